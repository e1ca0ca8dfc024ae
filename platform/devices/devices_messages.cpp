// What the devices say: kept for messages(), and in the host's log where this process hosts them.
#include "platform/devices/devices_internal.h"

namespace devices {

namespace detail {

// This process runs the drivers (in-process, or as the per-user host): its messages go to the
// host's log as well.
bool g_hosting = false;

// A device's words: its own key in the host's log (so that another device's, or a program's
// plugs', hold none of them back), and a program's plug's under that program's plugs. `heading`
// heads its line in the log: what the message is about. The copy on stderr (the host's own log
// file when a program started the host) is escaped and bounded as the log's lines are.
// Keeps `message` for messages() (under g_mu): a device that fails the same way again and again (one
// on a bad cable) adds nothing to them, and past the host's messagesKept the oldest go.
void keep(std::string message) {
  if (std::find(g_messages.begin(), g_messages.end(), message) != g_messages.end()) return;
  g_messages.push_back(std::move(message));
  if (g_messages.size() > g_limits.messagesKept) g_messages.erase(g_messages.begin());
}

void say(std::string message, const std::string& key, const char* heading) {
  std::fprintf(stderr, "solvane-dtv: %s\n", loggedText(message).c_str());
  if (g_hosting) hostLogLimited(key, heading + message);
  keep(std::move(message));
}

// A shared host this program took for gone because it stopped answering, said once a host process
// (the program's next listings reach that same host again while it keeps its socket): on stderr at
// once, and kept for messages(). A call finds it on any thread, g_mu held or not, so the words wait
// here until messages() takes them in.
std::mutex g_silentMu;
std::set<pid_t> g_silentHosts;
std::vector<std::string> g_silentWords;

void hostSilent(pid_t host, const std::string& words) {
  std::lock_guard g(g_silentMu);
  if (!g_silentHosts.insert(host).second) return;
  std::fprintf(stderr, "solvane-dtv: %s\n", loggedText(words).c_str());
  g_silentWords.push_back(words);
}

// Words of a device: keyed in the host's log by the device, or by the program whose plug added it.
void sayOf(const Device& d, std::string message, const char* heading) {
  say(std::move(message), d.addedBy.empty() ? "start-up " + d.serial : "plugs " + d.addedBy, heading);
}

// Takes back the messages that begin with `start`: what they said no longer holds.
void unsay(const std::string& start) {
  std::erase_if(g_messages, [&](const std::string& m) { return m.starts_with(start); });
}

}  // namespace detail

using namespace detail;

void keepMessage(const std::string& words) {
  std::lock_guard g(g_silentMu);
  std::fprintf(stderr, "solvane-dtv: %s\n", loggedText(words).c_str());
  g_silentWords.push_back(words);
}

std::vector<std::string> messages() {
  std::shared_ptr<HostClient> client;
  std::vector<std::string> out;
  {
    std::lock_guard lock(g_mu);
    out = g_messages;
    client = sharedClient();
  }
  // The shared host's messages since this program's start (those of its start are here already).
  if (client) {
    std::vector<std::string> host = client->messages();
    for (std::string& m : host)
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
  }
  // A host that stopped answering (perhaps to that very question): kept from now on.
  std::vector<std::string> silent;
  {
    std::lock_guard g(g_silentMu);
    silent = std::exchange(g_silentWords, {});
  }
  if (!silent.empty()) {
    std::lock_guard lock(g_mu);
    for (const std::string& m : silent) {
      keep(m);
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
  }
  return out;
}

}  // namespace devices
