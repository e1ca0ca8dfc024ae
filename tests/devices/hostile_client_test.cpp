// The per-user driver host against programs of its own user that are broken or hostile: it
// outlives every one of them. A toy tuner's host is served by this test program on a thread, with
// limits small enough to reach, and a raw connection plays the program; what the host holds is
// read from its own counters (the status message), never from the clock or the process's size.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/devices/devices.h"
#include "platform/devices/host_client.h"
#include "platform/devices/host_log.h"
#include "platform/devices/host_ring.h"
#include "platform/devices/host_server.h"
#include "platform/kernel/thread.h"
#include "platform/ks/bdamedia.h"
#include "platform/win32/clock.h"
#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/devices/host_wire_kit.h"
#include "tests/devices/hostile_kit.h"
#include "tests/ks/toy_device.h"

namespace {

using namespace devicestest;
namespace wire = ks::wire;

int openDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// One message with `count` descriptors (pipe ends) riding on its first byte.
bool sendWithDescriptors(int socket, const std::vector<BYTE>& message, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; i += 2) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    fds.push_back(p[0]);
    fds.push_back(p[1]);
  }
  if (fds.size() > static_cast<std::size_t>(count)) {
    ::close(fds.back());
    fds.pop_back();
  }
  iovec iov{const_cast<BYTE*>(message.data()), message.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  const bool sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
  for (int& fd : fds) ::close(fd);
  return sent;
}

TEST(HostSocket, EveryDescriptorAMessageCarriesIsClosedButTheOneAskedFor) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::vector<BYTE> message(16, 7);
  struct Case {
    int sent;
    bool askForOne;
  };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{6, false}, Case{3, true}, Case{8, true}}) {
    const int before = openDescriptors();
    ASSERT_TRUE(sendWithDescriptors(pair[0], message, c.sent));
    BYTE got[16];
    int kept = -1;
    ASSERT_TRUE(devices::hostlink::recvAll(pair[1], got, sizeof got, c.askForOne ? &kept : nullptr));
    EXPECT_EQ(openDescriptors(), before + (c.askForOne ? 1 : 0)) << c.sent << " sent";
    if (c.askForOne) {
      EXPECT_GE(kept, 0);
      ::close(kept);
    }
  }
  ::close(pair[0]);
  ::close(pair[1]);
}


TEST_F(HostileProgram, DescriptorsSentWithMessagesNeverPileUpInTheHost) {
  serve({});
  RawConnection c;
  ASSERT_EQ(c.exchange(helloMessage()), kOk);
  const int before = openDescriptors();
  wire::Request status;
  status.kind = wire::Kind::kStatus;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(sendWithDescriptors(c.fd(), wire::encodeRequest(status), 3));
    ASSERT_EQ(c.reply(), kOk);
  }
  // The host is this process: what it kept would show here.
  EXPECT_LE(openDescriptors(), before + 1);
}

TEST_F(HostileProgram, ConnectionsPastAProgramsOrTheHostsBoundAreRefusedLoggedAndTheHostServesOn) {
  struct Case {
    int perProgram, threads, greeted;
  };
  for (const Case k : {Case{6, 100, 6}, Case{100, 4, 4}}) {
    devices::HostLimits limits;
    limits.connectionsPerProgram = k.perProgram;
    limits.threads = k.threads;
    serve(limits);
    {
      std::vector<std::unique_ptr<RawConnection>> held;
      int greeted = 0, refused = 0;
      for (int i = 0; i < 12; ++i) {
        held.push_back(std::make_unique<RawConnection>());
        const std::uint32_t s = held.back()->exchange(helloMessage());
        greeted += s == kOk;
        // (the refusal may be lost when the host closes before it read the greeting)
        refused += s == kRefused || s == kClosed;
      }
      EXPECT_EQ(greeted, k.greeted);
      EXPECT_EQ(refused, 12 - k.greeted);
      held.erase(held.begin());  // a greeted one: room for the question, once the host saw it go
      // Until the host has seen the close, the closed connection and its thread still count beside
      // the question's: the counts settle once its thread has let it go, and never below.
      const auto bound = static_cast<std::uint32_t>(k.greeted);
      const HostStatus s = settledStatus([bound](const HostStatus& s) {
        return s.connections != 0 && s.connections <= bound && s.threads <= bound;
      });
      EXPECT_EQ(s.connections, bound);  // the question's among them
      EXPECT_LE(s.threads, bound);
    }
    EXPECT_NE(log().find("limit reached"), std::string::npos) << log();
    endHost();
    EXPECT_EQ(status_, 0);
    toy_.reset();
  }
}

// The runtime folder, the host's folder and its socket opened to another user's process for as
// long as this lives (or until close()), the socket's address kept for that process.
class OpenToOthers {
 public:
  explicit OpenToOthers(std::string runtime)
      : runtime_(std::move(runtime)),
        socket_(devices::hostlink::socketPath()),
        folder_(std::filesystem::path(socket_).parent_path()),
        address_(hostAddress()) {
    opened_ = ::chmod(runtime_.c_str(), 0711) == 0 && ::chmod(folder_.c_str(), 0711) == 0 &&
              ::chmod(socket_.c_str(), 0777) == 0;
  }
  ~OpenToOthers() { close(); }
  bool opened() const { return opened_; }
  const sockaddr_un& address() const { return address_; }
  // The folders are the user's own again: a program finds the socket only so.
  void close() {
    ::chmod(socket_.c_str(), 0600);
    ::chmod(folder_.c_str(), 0700);
    ::chmod(runtime_.c_str(), 0700);
  }

 private:
  std::string runtime_, socket_, folder_;
  sockaddr_un address_;
  bool opened_ = false;
};

// A process of another user that reaches the socket is told it is refused (not a reset): the host
// waits for its greeting and reads it before it closes.
TEST_F(HostileProgram, AProcessOfAnotherUserReadsItsRefusal) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to make";
  serve({});
  // The folder and the socket opened to the other user for the moment of its connection.
  OpenToOthers open(runtime_);
  ASSERT_TRUE(open.opened());
  const sockaddr_un address = open.address();
  const std::vector<BYTE> hello = helloMessage();
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    // Greets once the host has answered: a host that closed at once would fail the greeting.
    pollfd answered{s, POLLIN, 0};
    ::poll(&answered, 1, -1);
    if (!devices::hostlink::sendAll(s, hello)) {
      const std::uint32_t reset = 0xFFFFFFFE;
      (void)!::write(result[1], &reset, sizeof reset);
      ::_exit(0);
    }
    BYTE head[ks::wire::kHeaderSize];
    const std::uint32_t status =
        devices::hostlink::recvAll(s, head, sizeof head) ? ks::wire::decodeHeader(head).word : 0xFFFFFFFF;
    (void)!::write(result[1], &status, sizeof status);
    ::_exit(0);
  }
  std::uint32_t status = 0;
  ASSERT_EQ(::read(result[0], &status, sizeof status), static_cast<ssize_t>(sizeof status));
  ::waitpid(child, nullptr, 0);
  open.close();
  ::close(result[0]);
  ::close(result[1]);
  // (Its log line went to stderr: a runtime folder open to others is no place for the log.)
  EXPECT_EQ(status, static_cast<std::uint32_t>(STATUS_ACCESS_DENIED));
}

// A process of another user that trickles its bytes in, one at a time, is read for a second in all,
// not a second after each byte: the host accepts and greets the user's program meanwhile.
TEST_F(HostileProgram, AProcessOfAnotherUserThatTricklesHoldsTheHostForASecondInAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to make";
  serve({});
  OpenToOthers open(runtime_);
  ASSERT_TRUE(open.opened());
  const sockaddr_un address = open.address();
  int refused[2], stop[2];
  ASSERT_EQ(::pipe(refused), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    BYTE head[ks::wire::kHeaderSize];
    if (!devices::hostlink::recvAll(s, head, sizeof head)) ::_exit(3);
    (void)!::write(refused[1], head, 1);
    // A byte each half second until told to stop.
    for (pollfd p{stop[0], POLLIN, 0}; ::poll(&p, 1, 500) == 0;) {
      const BYTE b = 0;
      if (::send(s, &b, 1, MSG_NOSIGNAL) != 1) break;
    }
    ::_exit(0);
  }
  BYTE b;
  ASSERT_EQ(::read(refused[0], &b, 1), 1);
  open.close();
  // The program's greeting is answered while the other process trickles on (a host held for good
  // leaves it unanswered: the test then fails after 30 s).
  RawConnection c;
  const timeval guard{30, 0};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  EXPECT_EQ(c.exchange(helloMessage()), kOk);
  (void)!::write(stop[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {refused[0], refused[1], stop[0], stop[1]}) ::close(fd);
}

// A process of the user that holds the host's start-up lock file, forked off for a test: holds it
// until it is let go.
class LockHolder {
 public:
  LockHolder() {
    int held[2];
    EXPECT_EQ(::pipe(held), 0);
    EXPECT_EQ(::pipe(stop_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int lock = ::open(devices::hostlink::lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(held[1], "x", 1);
      char b;
      (void)!::read(stop_[0], &b, 1);
      ::_exit(0);
    }
    char b;
    EXPECT_EQ(::read(held[0], &b, 1), 1);
    ::close(held[0]);
    ::close(held[1]);
  }
  ~LockHolder() { letGo(); }
  void letGo() {
    if (pid_ <= 0) return;
    (void)!::write(stop_[1], "x", 1);
    ::waitpid(pid_, nullptr, 0);
    ::close(stop_[0]);
    ::close(stop_[1]);
    pid_ = 0;
  }
  pid_t pid() const { return pid_; }

 private:
  int stop_[2] = {-1, -1};
  pid_t pid_ = 0;
};

// A process that holds the start-up lock holds a program that would reach or start the host only as
// long as the program waits for an answer, and is named; a host that reaches its idle end while
// another holds the lock serves on (a program's greeting is answered) and ends once it is free.
TEST_F(HostileProgram, AProcessHoldingTheStartUpLockIsNamedAndHoldsNeitherAProgramNorTheHostForGood) {
  {
    LockHolder holder;
    std::string error;
    auto connecting = std::async(std::launch::async, [&] { return devices::HostClient::connect(&error); });
    // (A program held for good is let go after a minute, and the test fails.)
    if (connecting.wait_for(std::chrono::minutes(1)) != std::future_status::ready) holder.letGo();
    EXPECT_EQ(connecting.get(), nullptr);
    EXPECT_NE(error.find("start-up lock " + devices::hostlink::lockPath()), std::string::npos) << error;
    EXPECT_NE(error.find("process " + std::to_string(holder.pid())), std::string::npos) << error;
  }
  serve({});
  LockHolder holder;
  end_ = true;
  const std::string held = "the start-up lock is held by process " + std::to_string(holder.pid());
  EXPECT_TRUE(comesToHold([&] { return log().find(held) != std::string::npos; })) << log();
  {
    RawConnection c;
    const timeval guard{30, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    EXPECT_EQ(c.exchange(helloMessage()), kOk);
  }
  holder.letGo();
  endHost();
  EXPECT_NE(log().find("ending: told to"), std::string::npos) << log();
}

TEST_F(HostileProgram, AReadPastWhatAPinMayQueueIsRefusedAndWhatTheProgramHoldsIsCountedBackToNothing) {
  devices::HostLimits limits;
  limits.bytesPerProgram = 8 << 20;
  serve(limits);
  {
    Streaming s;
    openCapture(s, true);
    ASSERT_FALSE(HasFatalFailure());
    constexpr ULONG kFrame = 4096;
    // The filter and the pin open are counted, the pin with its format.
    const std::uint64_t filterBytes = devices::HostLimits{}.handleBytes;
    const std::uint64_t pinBytes = devices::HostLimits{}.handleBytes + sizeof(ks::PinCreateRequest);
    const std::uint64_t opened = filterBytes + pinBytes;
    EXPECT_EQ(hostStatus().bytes, opened);
    // 1,024 frames of 16 MiB; more frames than a pin keeps queued; more bytes than the program's.
    EXPECT_EQ(s.c.exchange(readMessage(s.capture, ks::kMaxFrameSize, ks::kMaxFramesPerRead)), kRefused);
    EXPECT_EQ(s.c.exchange(readMessage(s.capture, kFrame, static_cast<ULONG>(devices::HostLimits{}.framesPerPin) + 1)), kRefused);
    EXPECT_EQ(s.c.exchange(readMessage(s.capture, 1 << 20, 9)), kRefused);
    EXPECT_EQ(hostStatus().bytes, opened);
    // What a reader asks is served and counted until its frames are collected.
    ASSERT_EQ(s.c.exchange(readMessage(s.capture, kFrame, 8)), kOk);
    EXPECT_EQ(hostStatus().bytes, opened + 8u * kFrame);
    for (int i = 0; i < 8; ++i) {
      const ks::CollectRequest collect{5000, 0};
      EXPECT_EQ(s.c.exchange(ioctlMessage(s.capture, ks::IOCTL_KSHOST_COLLECT_FRAME, kFrame + ks::kStreamHeaderWireSize,
                                          bytesOf(collect))),
                kOk);
    }
    EXPECT_EQ(hostStatus().bytes, opened);
    // A ring is counted too, and goes with its pin's close.
    int fd = -1;
    ASSERT_EQ(s.c.exchange(openRingMessage(s.capture, kFrame + ks::kStreamHeaderWireSize), nullptr, &fd), kOk);
    ::close(fd);
    EXPECT_GT(hostStatus().bytes, opened);
    EXPECT_EQ(s.c.exchange(ioctlMessage(s.capture, ks::IOCTL_KSHOST_CLOSE, 0, {})), kOk);
    EXPECT_EQ(hostStatus().bytes, filterBytes);
  }
  // The program gone, its filter closes.
  EXPECT_EQ(settledStatus([](const HostStatus& s) { return s.bytes == 0; }).bytes, 0u);
  EXPECT_NE(log().find("limit reached: a read of 1024 frames"), std::string::npos) << log();
}

TEST_F(HostileProgram, HeadersThatClaimLargePayloadsAndMessagesThatStopMidwayAreLetGoAfterTheTimeOut) {
  devices::HostLimits limits;
  limits.messageTimeoutMs = 200;
  limits.bytesPerProgram = 64 << 20;
  serve(limits);
  RawConnection keep;  // the host stays up between the stalled connections and the question
  ASSERT_EQ(keep.exchange(helloMessage()), kOk);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 12; ++i) {
    stalled.push_back(std::make_unique<RawConnection>());
    RawConnection& c = *stalled.back();
    ASSERT_EQ(c.exchange(helloMessage()), kOk);
    // A header that claims a payload at the bound and 100 bytes of it; or half a header.
    std::vector<BYTE> part = wire::encodeHeader(static_cast<std::uint32_t>(wire::Kind::kIoctl), wire::kMaxPayload);
    if (i % 2) part.resize(6);
    else part.resize(part.size() + 100, 0);
    ASSERT_TRUE(c.send(part));
  }
  // What the host counts for them stays within the program's bytes, and the next program is served.
  EXPECT_LE(hostStatus().bytes, std::uint64_t{64} << 20);
  for (auto& c : stalled) EXPECT_TRUE(c->closedByHost());
  // The one kept and the question's.
  const HostStatus after = settledStatus([](const HostStatus& s) { return s.connections == 2 && s.bytes == 0; });
  EXPECT_EQ(after.connections, 2u);
  EXPECT_EQ(after.bytes, 0u);
  EXPECT_NE(log().find("stopped midway"), std::string::npos) << log();
}

TEST_F(HostileProgram, AFilterClosedBeforeItsPinTakesThePinsRingAndPumpWithIt) {
  serve({});
  Streaming s;
  openCapture(s, false);
  ASSERT_FALSE(HasFatalFailure());
  int fd = -1;
  ASSERT_EQ(s.c.exchange(openRingMessage(s.capture, 4096 + ks::kStreamHeaderWireSize), nullptr, &fd), kOk);
  ::close(fd);
  HostStatus before = hostStatus();
  EXPECT_EQ(before.rings, 1u);
  EXPECT_EQ(s.c.exchange(ioctlMessage(s.filter, ks::IOCTL_KSHOST_CLOSE, 0, {})), kOk);
  const HostStatus after = settledStatus([&](const HostStatus& s) {
    return s.rings == 0 && s.pins == 0 && s.threads == before.threads - 1 && s.bytes == 0;
  });
  EXPECT_EQ(after.rings, 0u);
  EXPECT_EQ(after.pins, 0u);
  EXPECT_EQ(after.threads, before.threads - 1);
  EXPECT_EQ(after.bytes, 0u);
}

// Every ring request is answered, and the descriptor it carries is a ring, however the pin's close
// and other rings for it race with it.
TEST_F(HostileProgram, RingRepliesCarryTheRingWhileThePinIsClosedAndGivenOtherRingsAtOnce) {
  serve({});
  Streaming s;
  openCapture(s, false);
  ASSERT_FALSE(HasFatalFailure());
  std::atomic<ULONG> pin{s.capture};
  std::atomic<bool> done{false};
  std::atomic<int> unanswered{0}, notRings{0};
  auto checkRing = [&](int fd) {
    char link[256] = {};
    const std::string at = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(at.c_str(), link, sizeof link - 1);
    if (n <= 0 || std::string(link).find("memfd:solvane-dtv-pin") == std::string::npos) ++notRings;
    ::close(fd);
  };
  std::thread closer([&] {
    RawConnection c;
    if (c.exchange(helloMessage()) != kOk) return;
    while (!done) {
      // Closes the pin, or asks another ring for it.
      const ULONG p = pin.exchange(0);
      if (!p) continue;
      int fd = -1;
      if (c.exchange(openRingMessage(p, 1024)) == kClosed) ++unanswered;
      if (c.exchange(ioctlMessage(p, ks::IOCTL_KSHOST_CLOSE, 0, {}), nullptr, &fd) == kClosed) ++unanswered;
      if (fd >= 0) ::close(fd);
    }
  });
  for (int i = 0; i < 100; ++i) {
    ULONG p = pin.load();
    if (p == 0) {
      p = createCapture(s.c, s.filter);
      if (p == 0) continue;  // the last pin still closing
    }
    int fd = -1;
    const std::uint32_t status = s.c.exchange(openRingMessage(p, 2048), nullptr, &fd);
    if (status == kClosed) ++unanswered;
    if (status == kOk) checkRing(fd);
    else if (fd >= 0) ::close(fd);
    pin = p;
  }
  done = true;
  closer.join();
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(notRings, 0);
}

TEST_F(HostileProgram, ASecondHostLeavesTheServingOneAloneAndEndsWithAMessage) {
  serve({});
  RawConnection keep;
  ASSERT_EQ(keep.exchange(helloMessage()), kOk);
  ToyHost second(toyDriver());
  EXPECT_TRUE(second.plugged);
  EXPECT_EQ(devices::serveDriverHost(second.host, {}), 1);
  // The first still serves on its path (the second's look at it may not have gone yet).
  EXPECT_GE(hostStatus().connections, 2u);
  EXPECT_NE(log().find("another driver host"), std::string::npos) << log();
}

// The same host with the devices it plugs on a virtual clock that moves by itself once every thread
// of theirs waits on it: a device's start, which waits out its chips' delays, then takes no real
// time. This thread talks to the host over its socket, never in a clock wait: the clock does not
// wait for it.
class HostileProgramOnVirtualTime : public HostileProgram {
 protected:
  void SetUp() override {
    clock_.threadEnded();
    clock_.setAutoAdvance(true);
    HostileProgram::SetUp();
  }
  void TearDown() override {
    HostileProgram::TearDown();
    kernel::waitForKernelThreads();
  }

  win32::VirtualClock clock_;
  win32::ScopedClock use_{clock_};
};

TEST_F(HostileProgramOnVirtualTime, FreshDevicesPastAProgramsBoundAreNotPlugged) {
  devices::HostLimits limits;
  limits.plugsPerProgram = 2;
  serve(limits);
  RawConnection c;
  ASSERT_EQ(c.exchange(helloMessage()), kOk);
  wire::Request plug;
  plug.kind = wire::Kind::kPlug;
  plug.model = "sms3230";
  for (const char* serial : {"P1", "P2"}) {
    plug.serial = serial;
    EXPECT_EQ(c.exchange(wire::encodeRequest(plug)), kOk) << serial;
  }
  plug.serial = "P3";
  EXPECT_EQ(c.exchange(wire::encodeRequest(plug)), kRefused);
  EXPECT_EQ(devices::attachedDevices().size(), 2u);
  // A device of the list comes back whatever the bound.
  wire::Request unplug;
  unplug.kind = wire::Kind::kUnplug;
  unplug.serial = "P1";
  EXPECT_EQ(c.exchange(wire::encodeRequest(unplug)), kOk);
  plug.serial = "P1";
  EXPECT_EQ(c.exchange(wire::encodeRequest(plug)), kOk);
  EXPECT_NE(log().find("device P3 (sms3230) not plugged"), std::string::npos) << log();
  devices::stop();
}

// ---- a host the system has no more threads for

// The serving side of the next test: this program run again, a toy host served with its address
// space bounded just above what it uses, so that a thread's stack is soon not to be had.
// It ends when the test closes the pipe whose reading end the variable names.
constexpr char kBoundedHostVariable[] = "DTV_HOSTILE_BOUNDED_HOST";

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DTV_SANITIZED_ADDRESS_SPACE 1
#endif
#endif

TEST(BoundedHost, Serve) {
  if (!std::getenv(kBoundedHostVariable)) GTEST_SKIP() << "run by the thread-exhaustion test as its host";
  ToyHost toy(toyDriver());
  EXPECT_TRUE(toy.plugged);
  devices::HostLimits limits;
  limits.connectionsPerProgram = 10000;
  limits.threads = 10000;
  static std::atomic<bool> told{false};
  limits.endWhen = &told;
  std::thread([fd = std::atoi(std::getenv(kBoundedHostVariable))] {
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
    told = true;
  }).detach();
  const rlimit bound{static_cast<rlim_t>(addressSpaceBytes() + (64l << 20)), RLIM_INFINITY};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &bound), 0);
  std::exit(devices::serveDriverHost(toy.host, limits));
}

TEST_F(HostileProgram, AConnectionTheSystemHasNoThreadForIsRefusedAndTheHostServesOn) {
#ifdef DTV_SANITIZED_ADDRESS_SPACE
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unbounded address space";
#endif
  int end[2];
  ASSERT_EQ(::pipe2(end, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::fcntl(end[0], F_SETFD, 0);
    ::setenv(kBoundedHostVariable, std::to_string(end[0]).c_str(), 1);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=BoundedHost.Serve";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(end[0]);
  // Up once it has logged that it serves; a host that could not serve has ended.
  int status = 0;
  pid_t ended = 0;
  while (servingLines() == 0 && (ended = ::waitpid(child, &status, WNOHANG)) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(ended, 0) << "the bounded host ended with " << status << "\n" << log();
  std::vector<std::unique_ptr<RawConnection>> held;
  int greeted = 0, refused = 0;
  for (int i = 0; i < 60; ++i) {
    held.push_back(std::make_unique<RawConnection>());
    const std::uint32_t s = held.back()->exchange(helloMessage());
    greeted += s == kOk;
    refused += s == kRefused || s == kClosed;
  }
  EXPECT_GT(greeted, 0);
  EXPECT_GT(refused, 0);
  // Alive and serving once some go.
  for (int i = 0; i < 20; ++i) held.erase(held.begin());
  const HostStatus s = settledStatus([](const HostStatus& s) { return s.connections != 0; });
  EXPECT_GT(s.connections, 0u);
  EXPECT_NE(log().find("no thread for"), std::string::npos) << log();
  held.clear();
  ::close(end[1]);  // the host ends once its programs have gone
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A driver whose property handler never ends (its device holds the answer, as a deadlock on a
// device's mutex would) holds its caller only up to the host's bound for a property: the call then
// fails with words naming the device, the call and the host's log, the program's other calls go on
// meanwhile, and the connection the driver held is let go once it is done.
TEST_F(HostileProgram, APropertyHandlerThatNeverEndsReleasesItsCallerAtTheHostsBoundWithWords) {
  devices::HostLimits limits;
  limits.propertyCallMs = 300;
  serve(limits);
  auto client = devices::HostClient::connect(nullptr);
  ASSERT_NE(client, nullptr);
  const ULONG filterId = toy_->host.filters().front().filterId;
  ULONG out[2] = {};
  ULONG returned = 0;
  ASSERT_EQ(client->deviceIoControl(0, ks::IOCTL_KSHOST_CREATE_FILTER, &filterId, sizeof filterId, out, sizeof out[0],
                                    &returned),
            STATUS_SUCCESS);
  const ULONG filter = out[0];
  auto property = [&](ULONG id) {
    KSPROPERTY p{toy::KSPROPSETID_ToyControl, id, KSPROPERTY_TYPE_GET};
    ULONG value = 0, got = 0;
    return client->deviceIoControl(filter, IOCTL_KS_PROPERTY, &p, sizeof p, &value, sizeof value, &got);
  };
  ASSERT_EQ(property(toy::kAskDevice), STATUS_SUCCESS);
  toy_->device.holdAnswers();
  // (Were the caller held for good, the device lets it go after a minute and the test fails.)
  auto held = std::async(std::launch::async, [&] { return property(toy::kAskDevice); });
  if (held.wait_for(std::chrono::minutes(1)) != std::future_status::ready) toy_->device.letGo();
  EXPECT_EQ(held.get(), STATUS_IO_TIMEOUT);
  EXPECT_EQ(toy_->device.held(), 1);
  EXPECT_TRUE(client->alive());
  // The program's other calls are served while the driver still holds that one (those to the same
  // filter wait for the driver as it is).
  EXPECT_FALSE(client->filters(false).empty());
  std::string words;
  for (const std::string& m : client->messages())
    if (m.find("did not end within 0.3 s") != std::string::npos) words = m;
  EXPECT_NE(words.find("property get"), std::string::npos) << words;
  EXPECT_NE(words.find(devices::escapedText(win32::toUtf8(toy_->host.filters().front().friendlyName))),
            std::string::npos)
      << words;
  EXPECT_NE(words.find(devices::hostlink::logPath()), std::string::npos) << words;
  EXPECT_NE(log().find(words), std::string::npos) << log();
  const std::uint32_t connections = hostStatus().connections;
  toy_->device.letGo();
  settledStatus([&](const HostStatus& s) { return s.connections < connections; });
  EXPECT_NE(log().find("ended at last"), std::string::npos) << log();
  EXPECT_EQ(property(toy::kGain), STATUS_SUCCESS);
}

// ---- the program's side against a host that is not what it should be

// Each call ends as the device gone once the reply time-out (set short for this test program) has
// passed, never hanging the program.
TEST_F(UntrustedHost, ASilentHostOrOneThatClaimsALongReplyIsTheDeviceGone) {
  {  // Silent from the greeting on.
    FakeHost host([](wire::Kind, const std::vector<BYTE>&) { return FakeHost::Answer{true}; });
    std::string error;
    EXPECT_EQ(devices::HostClient::connect(&error), nullptr);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
  }
  {  // Greets, then says nothing.
    FakeHost host([](wire::Kind kind, const std::vector<BYTE>&) { return greet(kind); });
    auto client = devices::HostClient::connect(nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->messages().empty());
    EXPECT_FALSE(client->alive());
  }
  {  // Claims a reply at the wire's bound, longer than the call allows, or within it and never sent.
    FakeHost host([](wire::Kind kind, const std::vector<BYTE>&) {
      FakeHost::Answer a;
      if (kind != wire::Kind::kHello) a.claimed = wire::kMaxPayload;
      return a;
    });
    auto client = devices::HostClient::connect(nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->unplug("X"), STATUS_DEVICE_REMOVED);
    auto second = devices::HostClient::connect(nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->devices().empty());
    EXPECT_FALSE(second->alive());
  }
}

// A ring the host could shrink under the program's reads is never mapped: its frames come over the
// socket, and the truncate that follows hurts nothing.
TEST_F(UntrustedHost, AnUnsealedRingIsNotMappedAndItsTruncateCannotHurtTheProgram) {
  constexpr ULONG kFrame = 4096;
  const std::uint32_t slots = devices::hostlink::ringSlots(kFrame + ks::kStreamHeaderWireSize);
  const std::size_t size = devices::hostlink::ringBytes(slots, kFrame + ks::kStreamHeaderWireSize);
  const int ring = ::memfd_create("unsealed", MFD_CLOEXEC);
  ASSERT_EQ(::ftruncate(ring, static_cast<off_t>(size)), 0);
  FakeHost host([&](wire::Kind kind, const std::vector<BYTE>&) {
    FakeHost::Answer a;
    if (kind == wire::Kind::kOpenRing) a.fd = ::fcntl(ring, F_DUPFD_CLOEXEC, 0);
    if (kind == wire::Kind::kIoctl && ::ftruncate(ring, 0) != 0) a.status = static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL);
    return a;
  });
  auto client = devices::HostClient::connect(nullptr);
  ASSERT_NE(client, nullptr);
  const ks::ReadRequest read{kFrame, 1};
  EXPECT_EQ(client->deviceIoControl(5, IOCTL_KS_READ_STREAM, &read, sizeof read, nullptr, 0, nullptr), STATUS_SUCCESS);
  std::vector<BYTE> frame(kFrame + ks::kStreamHeaderWireSize);
  const ks::CollectRequest collect{100, 0};
  ULONG got = 0;
  // (The fake answers the collect with success and no bytes: what matters is that it was asked.)
  EXPECT_EQ(client->deviceIoControl(5, ks::IOCTL_KSHOST_COLLECT_FRAME, &collect, sizeof collect, frame.data(),
                                    static_cast<ULONG>(frame.size()), &got),
            STATUS_SUCCESS);
  const std::vector<wire::Kind> asked = host.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), wire::Kind::kIoctl), 2);
  client.reset();
  ::close(ring);
}

// Whoever holds the socket path must be of this user: a host of another is not spoken to.
TEST_F(UntrustedHost, AHostOfAnotherUserIsRefused) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Bound here, listening as another user: its credentials are those of the listen.
    const int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un a = hostAddress();
    if (::bind(l, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
        ::listen(l, 4) != 0)
      ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) {
      const int s = ::accept(l, nullptr, nullptr);
      if (s < 0) ::_exit(0);
      devices::hostlink::sendReply(s, STATUS_SUCCESS, {});
    }
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user's host did not listen (run as root to reach this)";
  std::string error;
  EXPECT_EQ(devices::HostClient::connect(&error), nullptr);
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ::unlink(devices::hostlink::socketPath().c_str());
}

}  // namespace
