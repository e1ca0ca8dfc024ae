/*
 * Finds where the per-user driver host keeps its socket, lock, log and pid files, and moves whole
 * messages over a Unix stream socket. Both sendAll and, through it, sendReply end in sendFrom,
 * which loops until the bytes are out; recvAll is the matching loop for reading. Stream sockets
 * keep no message boundaries, so a reader has to know how many bytes to ask for. No state is held
 * between calls: a sender that does not wait keeps the returned offset itself and passes it back
 * in.
 */
#include "platform/devices/host_socket.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/ks/text_bound.h"
#include "platform/win32/runtime.h"

namespace devices::hostlink {

bool inProcess() {
  const char* mode = std::getenv(kModeVariable);
  return mode && std::string_view(mode) == "inprocess";
}

namespace {

// Without a runtime folder the result stays empty rather than becoming "/name" at the root;
// connectTo refuses an empty path.
std::string inFolder(const char* name) {
  const std::string folder = win32::userRuntimeFolder();
  return folder.empty() ? std::string{} : folder + "/" + name;
}

}  // namespace

int settingMs(const char* variable, int fallback) {
  const char* v = std::getenv(variable);
  if (!v || !*v) return fallback;
  // Text that is no number reads as 0, not as the fallback. Negative values also become 0, and the
  // ceiling is one day (86400000), which fits an int.
  return static_cast<int>(std::clamp<long>(std::strtol(v, nullptr, 10), 0, 24L * 3600 * 1000));
}

std::string secondsText(std::int64_t ms) {
  char text[32];
  // 5000 gives "5"; 300 gives "0.3".
  if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%lld", static_cast<long long>(ms / 1000));
  else std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000);
  return text;
}

std::string lockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // /proc/locks: "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>".
    char id[64];
    // Device numbers are hexadecimal with at least two digits and the inode is decimal, as the
    // kernel prints them, so that the comparison below can be one of plain text.
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream words(line);
      std::string number, kind, mode, access, pid, file;
      // A process still waiting for the lock is listed with "->" before FLOCK, so its line fails
      // the kind test and only a holder matches.
      if (!(words >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK" || file != id) continue;
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      std::getline(comm, name);
      return "process " + pid + (name.empty() ? std::string() : " (" + ks::escapedText(name) + ")");
    }
  }
  return "another process";
}

std::string socketPath() { return inFolder("driver-host.socket"); }
std::string lockPath() { return inFolder("driver-host.lock"); }
std::string logPath() { return inFolder("driver-host.log"); }
std::string pidPath() { return inFolder("driver-host.pid"); }

int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes.
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

long long sendFrom(int socket, const std::vector<BYTE>& head, const std::vector<BYTE>& payload, std::size_t offset,
                   int fd, bool wait) {
  const std::size_t total = head.size() + payload.size();
  while (offset < total) {
    iovec iov[2];
    int parts = 0;
    if (offset < head.size()) iov[parts++] = {const_cast<BYTE*>(head.data() + offset), head.size() - offset};
    // Offset counts through head and payload as one run: with a head of 8 bytes, offset 20 skips
    // the head and starts at payload byte 12.
    const std::size_t from = offset > head.size() ? offset - head.size() : 0;
    if (from < payload.size()) iov[parts++] = {const_cast<BYTE*>(payload.data() + from), payload.size() - from};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(parts);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    // Attached only at offset 0, so a later round or a resumed call does not pass the descriptor
    // twice. With no bytes to send, the loop never runs and no descriptor goes out.
    if (fd >= 0 && offset == 0) {
      std::memset(control, 0, sizeof control);
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE, which would by
    // default end the process.
    const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (n < 0 && errno == EINTR) continue;
    // A full socket buffer is no failure here: the caller gets the offset reached and can go on
    // from it.
    if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return -1;
    offset += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(offset);
}

bool sendAll(int socket, const std::vector<BYTE>& data, int fd) {
  return sendFrom(socket, data, {}, 0, fd, true) == static_cast<long long>(data.size());
}

bool recvAll(int socket, BYTE* data, std::size_t length, int* fd, int timeoutMs) {
  if (fd) *fd = -1;
  // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  std::size_t got = 0;
  while (got < length) {
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{socket, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    iovec iov{data + got, length - got};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for a few descriptors: those past the room are dropped by the kernel, these are closed.
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of stream. A descriptor received before a failure stays in *fd, and the caller
    // has to close it.
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
      // Every descriptor the message carries is ours now: one is kept by a reader that expects
      // it, each other is closed at once (the sender may pass as many as fit).
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int passed = -1;
        std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
        if (fd && *fd < 0) *fd = passed;
        else ::close(passed);
      }
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool sendReply(int socket, NTSTATUS status, const std::vector<BYTE>& payload, int fd) {
  std::vector<BYTE> message = ks::wire::encodeHeader(static_cast<std::uint32_t>(status),
                                                     static_cast<std::uint32_t>(payload.size()));
  // Header and payload go out as one buffer, so a passed descriptor travels with the header's
  // first byte.
  message.insert(message.end(), payload.begin(), payload.end());
  return sendAll(socket, message, fd);
}

}  // namespace devices::hostlink
