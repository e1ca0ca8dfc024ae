// FindWindowW across processes through the per-user window table, and the table's reader on
// damaged files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/ui/message.h"
#include "platform/ui/window_table.h"
#include "tests/common/built_path.h"

namespace {

// The peer process, driven through two pipes.
class Peer {
 public:
  Peer() {
    const std::string peer = testkit::builtPath(DTV_WINDOW_PEER);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(peer.c_str(), peer.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toPeer_ = ::fdopen(in[1], "w");
    fromPeer_ = ::fdopen(out[0], "r");
  }
  ~Peer() {
    if (toPeer_) std::fclose(toPeer_);
    if (fromPeer_) std::fclose(fromPeer_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // Sends a command and waits for the peer's "ok".
  bool command(const std::string& line) {
    if (!toPeer_ || !fromPeer_) return false;
    std::fprintf(toPeer_, "%s\n", line.c_str());
    std::fflush(toPeer_);
    char answer[16] = {};
    return std::fgets(answer, sizeof answer, fromPeer_) != nullptr && std::string(answer) == "ok\n";
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* toPeer_ = nullptr;
  FILE* fromPeer_ = nullptr;
};

TEST(WindowTable, AnotherProcessesWindowIsFoundUntilRetitledClosedOrKilled) {
  Peer peer;
  ASSERT_TRUE(peer.command("create TForm1 DeviceA"));
  const HWND found = FindWindowW(u"TForm1", u"DeviceA");
  EXPECT_NE(found, nullptr);
  EXPECT_FALSE(IsWindow(found));  // it stands for the other process's window only
  EXPECT_EQ(FindWindowW(u"TForm1", u"DeviceA"), found);
  EXPECT_EQ(FindWindowW(u"TForm2", u"DeviceA"), nullptr);

  ASSERT_TRUE(peer.command("title DeviceB"));
  EXPECT_EQ(FindWindowW(u"TForm1", u"DeviceA"), nullptr);
  EXPECT_NE(FindWindowW(u"TForm1", u"DeviceB"), nullptr);

  ASSERT_TRUE(peer.command("close"));
  EXPECT_EQ(FindWindowW(u"TForm1", u"DeviceB"), nullptr);

  ASSERT_TRUE(peer.command("create TForm1 DeviceC"));
  EXPECT_NE(FindWindowW(u"TForm1", u"DeviceC"), nullptr);
  peer.kill();
  EXPECT_EQ(FindWindowW(u"TForm1", u"DeviceC"), nullptr);
}

TEST(WindowTable, AFileOfAReusedProcessIdIsNotTakenForTheRunningProcess) {
  // A file left by a process that has ended, under the id of one that runs now (ours is skipped
  // as our own, so use the parent's): the start time tells them apart.
  const std::uint32_t pid = static_cast<std::uint32_t>(::getppid());
  ui::windowtable::ProcessRecord stale{pid, ui::windowtable::processStartTime(pid) + 1, {{1, u"TForm1", u"Old"}}};
  ASSERT_NE(ui::windowtable::processStartTime(pid), 0u);
  const std::string bytes = ui::windowtable::serialize(stale);
  const std::string path = std::string(getenv("XDG_RUNTIME_DIR")) + "/solvane-dtv/windows/" + std::to_string(pid);
  ASSERT_TRUE(ui::windowtable::publish({}));  // makes the folder
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  EXPECT_EQ(FindWindowW(u"TForm1", u"Old"), nullptr);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);  // dropped
}

TEST(WindowTable, TheReaderTakesWholeRecordsOnly) {
  const ui::windowtable::ProcessRecord record{42, 7, {{0x57004, u"TForm1", u"Caption"}, {1, u"", u""}}};
  const std::string good = ui::windowtable::serialize(record);
  auto parsed = ui::windowtable::parse(reinterpret_cast<const std::uint8_t*>(good.data()), good.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pid, 42u);
  ASSERT_EQ(parsed->entries.size(), 2u);
  EXPECT_EQ(parsed->entries[0].caption, u"Caption");

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string hugeCount = good;
  hugeCount[20] = '\xFF';  // count, low byte ...
  hugeCount[23] = '\x7F';  // ... and high byte: far more entries than there are
  std::string longText = good;
  longText[32] = '\xFF';  // first class name length low byte
  longText[33] = '\xFF';
  std::string badMagic = good;
  badMagic[0] = 'X';
  const Case cases[] = {
      {"cut in the middle of an entry", good.substr(0, good.size() - 3)},
      {"cut in the header", good.substr(0, 10)},
      {"bytes after the last entry", good + "x"},
      {"count beyond the limit", hugeCount},
      {"text length beyond what is left", longText},
      {"another magic", badMagic},
      {"empty", ""},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ui::windowtable::parse(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()))
        << c.what;
}

}  // namespace
