// The per-user driver host's connections against programs that hold them without speaking, trickle
// their messages or flood its log, and a program's calls against a host that lives but says nothing.
// The host (one with no devices) is served by this test program on a thread with time-outs set
// small; what the host holds is read from its own counters and its log, and each case waits for
// the host's answer or its close, never for the clock.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/devices/devices.h"
#include "platform/devices/host_client.h"
#include "platform/devices/host_log.h"
#include "platform/devices/host_server.h"
#include "platform/devices/host_socket.h"
#include "platform/ks/text_bound.h"
#include "tests/devices/host_wire_kit.h"

namespace {

using namespace devicestest;
namespace wire = ks::wire;
namespace hostlink = devices::hostlink;

constexpr std::uint32_t kOk = 0;
constexpr auto kRefused = static_cast<std::uint32_t>(STATUS_INSUFFICIENT_RESOURCES);

// What a test waits for at most before it calls a hang a failure (a bound, never a pace).
constexpr auto kHang = std::chrono::seconds(60);

// Runs `f` and gives its result; a call that hangs ends the test program as failed, rather than
// holding the run until its time-out.
template <class F>
auto bounded(F f) -> decltype(f()) {
  auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(kHang) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not end";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return result.get();
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A receive on `c` that ends after kHang at most: a host that never closes fails the test.
void boundReceives(RawConnection& c) {
  const timeval bound{std::chrono::seconds(kHang).count(), 0};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

// Whether the host has let `c` go (its end closed, or reset with the message it left unread).
bool closedByHost(RawConnection& c) {
  BYTE b;
  const ssize_t n = ::recv(c.fd(), &b, 1, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A connection to the host being started, once it listens (its socket is there a moment before).
std::unique_ptr<RawConnection> listeningHost() {
  auto c = std::make_unique<RawConnection>();
  for (int i = 0; i < 6000 && !c->connected(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c = std::make_unique<RawConnection>();
  }
  EXPECT_TRUE(c->connected());
  return c;
}

class HostConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    char runtime[] = "/tmp/dtv-connections-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    ::setenv(hostlink::kModeVariable, "inprocess", 1);
  }
  void TearDown() override {
    keeper_.reset();
    end_ = true;  // the host ends once its last connection has gone
    if (server_.joinable()) server_.join();
    std::filesystem::remove_all(runtime_);
  }
  // Serves a host with no devices until the test ends (not until it has been idle, however slowly
  // the test runs); a connection of this program greets it.
  void serve(devices::HostLimits limits) {
    end_ = false;
    limits.endWhen = &end_;
    server_ = std::thread([this, limits] { devices::serveDriverHost(host_, limits); });
    keeper_ = listeningHost();
    ASSERT_EQ(keeper_->exchange(helloMessage()), kOk);
  }
  std::string log() { return fileText(hostlink::logPath()); }

  std::string runtime_;
  ks::DriverHost host_;
  std::thread server_;
  std::atomic<bool> end_{false};
  std::unique_ptr<RawConnection> keeper_;
};

// ---- connections that hold the host's threads without speaking

TEST_F(HostConnections, AConnectionThatDoesNotGreetWithinTheMessageTimeOutIsClosed) {
  devices::HostLimits limits;
  limits.messageTimeoutMs = 200;
  serve(limits);
  RawConnection silent, halfGreeting;
  boundReceives(silent);
  boundReceives(halfGreeting);
  std::vector<BYTE> part = helloMessage();
  part.resize(8);
  ASSERT_TRUE(halfGreeting.send(part));
  EXPECT_TRUE(closedByHost(silent));
  EXPECT_TRUE(closedByHost(halfGreeting));
  EXPECT_NE(log().find("no greeting within 200 ms"), std::string::npos) << log();
  // A greeted connection may stay quiet: the keeper is still served.
  EXPECT_EQ(settledStatus([](const HostStatus& s) { return s.connections == 2; }).connections,
            2u);  // the keeper and the question
}

// The other program of the next test: this program run again, which greets and asks the host's
// status once; its exit status says whether it was served.
constexpr char kOtherProgramVariable[] = "DTV_CONNECTIONS_OTHER_PROGRAM";

TEST(OtherProgram, IsServed) {
  if (!std::getenv(kOtherProgramVariable)) GTEST_SKIP() << "run by the thread-share test as another program";
  RawConnection c;
  wire::Request status;
  status.kind = wire::Kind::kStatus;
  ASSERT_EQ(c.exchange(helloMessage(99)), kOk);
  ASSERT_EQ(c.exchange(wire::encodeRequest(status)), kOk);
}

// Whether another program (another process) is served now.
bool otherProgramServed() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kOtherProgramVariable, "1", 1);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=OtherProgram.IsServed";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(HostConnections, ConnectionsOneProgramHoldsIdleOrHalfWayThroughAMessageLeaveAShareOfThreadsForAnother) {
  devices::HostLimits limits;
  limits.threads = 16;  // two of them kept for programs that hold at most one
  serve(limits);
  std::vector<std::unique_ptr<RawConnection>> held;
  int greeted = 1;  // the keeper
  for (int i = 0; i < 20; ++i) {
    held.push_back(std::make_unique<RawConnection>());
    const std::uint32_t s = held.back()->exchange(helloMessage());
    if (s != kOk) {
      // (the refusal may be lost when the host closes before it read the greeting)
      EXPECT_TRUE(s == kRefused || s == 0xFFFFFFFF) << s;
      held.pop_back();
      continue;
    }
    ++greeted;
    // Every other one holds half a header, renewed within the time-out as a hostile program would.
    if (i % 2) ASSERT_TRUE(held.back()->send(std::vector<BYTE>(6, 0x44)));
  }
  EXPECT_EQ(greeted, 14);
  // Held as they are, another program is served.
  EXPECT_TRUE(otherProgramServed());
  EXPECT_NE(log().find("are kept for programs that hold at most 1"), std::string::npos) << log();
}

// ---- a host short of descriptors or memory

// The host of the next tests: this program run again, a host with no devices whose descriptors or
// address space are bounded just above what it holds.
constexpr char kBoundedHostVariable[] = "DTV_CONNECTIONS_BOUNDED_HOST";

#if defined(DTV_ADDRESS_SANITIZER) || defined(DTV_THREAD_SANITIZER)
#define DTV_SANITIZED_ADDRESS_SPACE 1
#endif

rlim_t openDescriptors() {
  rlim_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(BoundedHost, Serve) {
  const char* bound = std::getenv(kBoundedHostVariable);
  if (!bound) GTEST_SKIP() << "run by the tests of a host short of descriptors or memory as their host";
  ks::DriverHost host;
  if (std::string_view(bound) == "descriptors") {
    // Its own (listener, lock, claim, spare, log) and a few connections.
    const rlimit limit{openDescriptors() + 8, openDescriptors() + 8};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  } else {
    const rlimit limit{static_cast<rlim_t>(addressSpaceBytes() + (24l << 20)), RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
  }
  std::exit(devices::serveDriverHost(host, {}));
}

class BoundedHostConnections : public HostConnections {
 protected:
  void serveBounded(const char* bound) {
    child_ = ::fork();
    if (child_ == 0) {
      ::setenv(kBoundedHostVariable, bound, 1);
      std::string exe = "/proc/self/exe", filter = "--gtest_filter=BoundedHost.Serve";
      char* argv[] = {exe.data(), filter.data(), nullptr};
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    listeningHost();
  }
  // The host ends once its last connection has gone.
  void ended() {
    int status = 0;
    ASSERT_EQ(::waitpid(child_, &status, 0), child_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  pid_t child_ = -1;
};

TEST_F(BoundedHostConnections, AConnectionRefusedForWantOfDescriptorsIsLoggedWithItsProgramAndTheSpareServesAgain) {
#ifdef DTV_SANITIZED_ADDRESS_SPACE
  GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own, and ends a host that has none left";
#endif
  serveBounded("descriptors");
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<RawConnection>> held;
    int refused = 0;
    for (int i = 0; i < 20 && refused < 2; ++i) {
      held.push_back(std::make_unique<RawConnection>());
      boundReceives(*held.back());
      if (held.back()->exchange(helloMessage()) != kOk) ++refused;
    }
    EXPECT_EQ(refused, 2) << "round " << round;
  }
  const std::string line = "out of file descriptors: a connection of program " + std::to_string(::getpid()) + " refused";
  EXPECT_NE(log().find(line), std::string::npos) << log();
  ended();
}

TEST_F(BoundedHostConnections, AMessageTheHostHasNoMemoryForFailsAloneAndItsConnectionGoesOn) {
#ifdef DTV_SANITIZED_ADDRESS_SPACE
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unbounded address space";
#endif
  serveBounded("memory");
  {
    RawConnection c;
    boundReceives(c);
    ASSERT_EQ(c.exchange(helloMessage()), kOk);
    std::vector<BYTE> large = wire::encodeHeader(static_cast<std::uint32_t>(wire::Kind::kIoctl), wire::kMaxPayload);
    large.resize(large.size() + wire::kMaxPayload, 0);
    EXPECT_EQ(c.exchange(large), kRefused);
    wire::Request status;
    status.kind = wire::Kind::kStatus;
    EXPECT_EQ(c.exchange(wire::encodeRequest(status)), kOk);
  }
  EXPECT_NE(log().find("no memory for a message"), std::string::npos) << log();
  ended();
}

// ---- messages that trickle

// A message's pieces each come within the time-out of the one before, the whole far past it: the
// connection is let go at the time-out from the message's first byte, on the path that keeps the
// payload and on the one that reads it past the program's budget alike.
TEST_F(HostConnections, AMessageTrickledPieceByPieceIsLetGoAtTheTimeOutFromItsFirstByte) {
  constexpr int kPieces = 40;
  constexpr std::uint32_t kPiece = 64 * 1024;
  struct Case {
    const char* path;
    std::int64_t budget;
  };
  for (const Case k : {Case{"kept", 256ll << 20}, Case{"over the budget", 128 << 10}}) {
    SCOPED_TRACE(k.path);
    devices::HostLimits limits;
    limits.messageTimeoutMs = 300;
    limits.bytesPerProgram = k.budget;
    serve(limits);
    RawConnection c;
    boundReceives(c);
    ASSERT_EQ(c.exchange(helloMessage()), kOk);
    std::vector<BYTE> message = wire::encodeHeader(static_cast<std::uint32_t>(wire::Kind::kIoctl), kPieces * kPiece);
    int sent = 0;
    for (; sent < kPieces; ++sent) {
      message.resize(message.size() + kPiece, 0);
      if (!c.send(message)) break;
      message.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the hostile program's pace
    }
    EXPECT_LT(sent, kPieces);
    EXPECT_TRUE(closedByHost(c));
    EXPECT_NE(log().find("stopped midway"), std::string::npos) << log();
    TearDown();
    SetUp();
  }
}

// Headers that claim the largest payload and send a little of it hold what came (the room a piece
// takes), not what they claim.
TEST_F(HostConnections, APayloadIsChargedAsItArrivesNotAtWhatItsHeaderClaims) {
  constexpr std::uint64_t kPiece = 64 * 1024;
  devices::HostLimits limits;
  limits.bytesPerProgram = 64ll << 20;
  serve(limits);
  std::vector<std::unique_ptr<RawConnection>> trickling;
  for (int i = 0; i < 3; ++i) {
    trickling.push_back(std::make_unique<RawConnection>());
    ASSERT_EQ(trickling.back()->exchange(helloMessage()), kOk);
    std::vector<BYTE> start = wire::encodeHeader(static_cast<std::uint32_t>(wire::Kind::kIoctl), wire::kMaxPayload);
    start.resize(start.size() + 100, 0);
    ASSERT_TRUE(trickling.back()->send(start));
  }
  const HostStatus s = settledStatus([](const HostStatus& s) { return s.bytes >= 3 * kPiece; });
  EXPECT_EQ(s.bytes, 3 * kPiece);
}

// This process's resident memory in bytes (the host serves on a thread of it).
std::int64_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Messages let go half-way, again and again on connections that come and go, leave the host no
// memory beyond what their program was charged: what held them goes back to the system when they
// go, not into the allocator's heaps of each serving thread.
TEST_F(HostConnections, MessagesLetGoHalfWayLeaveTheHostNoMemoryBehind) {
  constexpr int kConnections = 16;
  constexpr int kRounds = 4;
  constexpr std::uint32_t kClaimed = 4u << 20;
  constexpr std::size_t kSent = kClaimed - (64 << 10);
  devices::HostLimits limits;
  limits.bytesPerProgram = 512ll << 20;
  limits.messageTimeoutMs = 60000;  // the messages are let go by their programs, not the time-out
  serve(limits);
  std::vector<BYTE> message = wire::encodeHeader(static_cast<std::uint32_t>(wire::Kind::kIoctl), kClaimed);
  message.resize(message.size() + kSent, 0);
  std::int64_t before = 0;
  for (int round = 0; round < kRounds; ++round) {
    {
      std::vector<std::unique_ptr<RawConnection>> trickling;
      for (int i = 0; i < kConnections; ++i) {
        trickling.push_back(std::make_unique<RawConnection>());
        ASSERT_EQ(trickling.back()->exchange(helloMessage()), kOk);
        ASSERT_TRUE(trickling.back()->send(message));
      }
      // Every message's bytes have arrived (and been charged) before the connections go.
      settledStatus([](const HostStatus& s) { return s.bytes >= std::uint64_t{kConnections} * kSent; });
    }
    // The host has seen them go (the keeper and the question are all it serves): nothing is charged.
    EXPECT_EQ(settledStatus([](const HostStatus& s) { return s.bytes == 0 && s.connections == 2; }).bytes, 0u);
    if (round == 0) before = residentBytes();
  }
  // A round's messages came to 64 MiB. (Under a sanitizer the resident bytes are its shadow's and
  // quarantine's as much as the host's: only the charges above are read there.)
#ifndef DTV_SANITIZED_ADDRESS_SPACE
  EXPECT_LT(residentBytes() - before, 24ll << 20) << "resident bytes grew from " << before << " to " << residentBytes();
#else
  (void)before;
#endif
}

// The output buffer a call asks for (the decoder's word for it, a device's request's as a call's)
// is charged before the call is decoded: past the program's budget the call fails alone.
TEST_F(HostConnections, ACallsOutputBufferIsChargedBeforeItIsMade) {
  devices::HostLimits limits;
  limits.bytesPerProgram = 1 << 20;
  serve(limits);
  const auto call = [](wire::Kind kind, ULONG output) {
    wire::Request r;
    r.kind = kind;
    r.code = ks::IOCTL_KSHOST_ENUMERATE_FILTERS;
    r.handle = kind == wire::Kind::kIoctl ? 0 : 77;
    r.outputLength = output;
    return wire::encodeRequest(r);
  };
  struct Case {
    wire::Kind kind;
    ULONG output;
    std::uint32_t status;
  };
  for (const Case k : {Case{wire::Kind::kIoctl, 1 << 20, kRefused}, Case{wire::Kind::kDeviceIoctl, 1 << 20, kRefused},
                       Case{wire::Kind::kIoctl, 4096, kOk},
                       Case{wire::Kind::kDeviceIoctl, 4096, static_cast<std::uint32_t>(STATUS_INVALID_HANDLE)}}) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    SCOPED_TRACE(k.output);
    EXPECT_EQ(keeper_->exchange(call(k.kind, k.output)), k.status);
  }
  EXPECT_NE(log().find("a call with 1048576 bytes of output refused"), std::string::npos) << log();
}

// ---- the log

// A log of its own in a folder of its own, on a clock the test moves.
class HostLogLines : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/dtv-hostlog-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/driver-host.log";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::unique_ptr<devices::HostLog> open(std::size_t maxBytes = devices::HostLogLimits{}.maxBytes) {
    devices::HostLogLimits limits;
    limits.maxBytes = maxBytes;
    limits.window = std::chrono::seconds(10);
    return std::make_unique<devices::HostLog>(path_, limits, [this] { return now_; });
  }
  std::string folder_, path_;
  devices::HostLog::Clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(HostLogLines, AFloodOfProgramsHoldsBackNoOtherKindAndWhatItHeldIsSaidOnALineOfItsOwn) {
  auto log = open();
  // 300 programs connect twice each within a window: more keys than the table holds.
  for (int p = 0; p < 300; ++p)
    for (int i = 0; i < 2; ++i) log->limited("sessions " + std::to_string(p), "program " + std::to_string(p) + " connected");
  log->limited("killed 999", "program 999 went without closing its devices (killed or crashed)");
  std::string text = fileText(path_);
  EXPECT_NE(text.find("program 999 went without closing"), std::string::npos) << text;
  EXPECT_EQ(count(text, " connected"), static_cast<std::size_t>(devices::HostLogLimits{}.kindBurst));
  // Past the window the held lines are said, on a line of their own, and forgotten: a new program's
  // line is logged.
  now_ += std::chrono::seconds(11);
  log->limited("sessions 5000", "program 5000 connected");
  text = fileText(path_);
  const int held = 600 - devices::HostLogLimits{}.kindBurst;
  EXPECT_NE(text.find("Z " + std::to_string(held) +
                      " more sessions lines not logged within 10 s; the last: program 299 connected\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Z program 5000 connected\n"), std::string::npos) << text;
  EXPECT_EQ(count(text, "not logged"), 1u) << text;
}

// One program's long lines of control characters (each written four times as long) keep to their
// kind's bytes: a minute of them leaves the log unturned, and another kind's line in it.
TEST_F(HostLogLines, LongLinesOfOneKindKeepToItsBytesAndTheLogKeepsEveryonesLines) {
  auto log = open();
  log->write("device F1 (toy) present");
  const std::string serial(16 * 1024, '\x1b');
  for (int window = 0; window < 6; ++window) {
    for (int i = 0; i < 200; ++i)
      log->limited("plugs 77", "device " + serial + std::to_string(i) + " (toy) plugged by program 77: present");
    now_ += std::chrono::seconds(10);
    log->tick();
  }
  EXPECT_FALSE(std::filesystem::exists(path_ + ".old")) << "the log was turned over";
  const std::string text = fileText(path_);
  EXPECT_NE(text.find("device F1 (toy) present"), std::string::npos);
  EXPECT_LE(text.size(), 6 * (devices::HostLogLimits{}.kindBytes + 2 * 16 * 1024));
}

// A key is kept to its first 128 bytes: keys that differ only past them (a device's long serial)
// are one key, and its few lines a window are theirs together.
TEST_F(HostLogLines, KeysThatDifferOnlyPastTheirFirst128BytesAreOneKey) {
  auto log = open();
  const std::string serial(200, 's');
  for (int i = 0; i < devices::HostLogLimits{}.burst; ++i)
    for (const char* end : {"A", "B"}) log->limited("fault " + serial + end, "device " + serial + end + ": a fault");
  EXPECT_EQ(count(fileText(path_), ": a fault"), static_cast<std::size_t>(devices::HostLogLimits{}.burst));
}

// The host keeps to the log of the folder it serves: while that folder is gone and after one is made
// again under its name (another host's, which logs there), its lines go on to the file it holds.
TEST_F(HostLogLines, AHostsLinesStayOutOfTheLogOfAFolderMadeAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string runtime = folder_ + "/runtime";
  const std::string log = runtime + "/solvane-dtv/driver-host.log";
  EXPECT_EXIT(
      {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::filesystem::create_directory(runtime);
        devices::HostLog::keepToFirstFolder();
        devices::hostLog("serving here");
        std::filesystem::remove_all(runtime);
        devices::hostLog("program 1 left");  // no folder at all
        std::filesystem::create_directory(runtime);
        devices::hostLog("ending: no program");  // the folder made again
        devices::hostLogTick();
        std::_Exit(fileText(log).find("program") == std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The log's bounds are the host's table's: each, shrunk there, holds at its new value.
TEST_F(HostLogLines, ShrunkBoundsHoldAtTheirNewValues) {
  struct Case {
    const char* what;
    std::function<void(devices::HostLogLimits&)> shrink;
    std::function<void(devices::HostLog&)> write;
    std::string line;       // a line the log is to have
    std::size_t times;      // that many times
  };
  const Case cases[] = {
      {"lines per key", [](devices::HostLogLimits& l) { l.burst = 2; },
       [](devices::HostLog& log) {
         for (int i = 0; i < 5; ++i) log.write("device F1 (toy) present");
       },
       "device F1 (toy) present", 2},
      {"lines per kind", [](devices::HostLogLimits& l) { l.kindBurst = 3; },
       [](devices::HostLog& log) {
         for (int p = 0; p < 10; ++p) log.limited("sessions " + std::to_string(p), "program " + std::to_string(p) + " connected");
       },
       " connected", 3},
      {"lines of all kinds", [](devices::HostLogLimits& l) { l.totalBurst = 4, l.kindFloor = 1; },
       [](devices::HostLog& log) {
         for (const char* kind : {"alpha", "beta", "gamma"})
           for (int i = 0; i < 3; ++i) log.limited(std::string(kind) + " " + std::to_string(i), std::string(kind) + " line");
       },
       " line", 5},
      {"lines kept at the top", [](devices::HostLogLimits& l) { l.maxBytes = 400, l.topLines = 1; },
       [](devices::HostLog& log) {
         log.top("serving first");
         log.top("serving second");
         for (int i = 0; i < 20; ++i) log.limited("device " + std::to_string(i), "device " + std::to_string(i) + " present");
       },
       "kept from ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder_ + "/" + std::to_string(&c - cases) + ".log";
    devices::HostLogLimits limits;
    c.shrink(limits);
    devices::HostLog log(path, limits, [this] { return now_; });
    c.write(log);
    const std::string text = fileText(path);
    EXPECT_EQ(count(text, c.line), c.times) << text;
  }
}

// What a kind held back is said once its window has ended, with no later line to bring it.
TEST_F(HostLogLines, AHeldCountIsSaidAtTheEndOfItsWindow) {
  auto log = open();
  for (int i = 0; i < devices::HostLogLimits{}.burst + 5; ++i) log->write("device F1 (toy) present");
  log->tick();
  EXPECT_EQ(fileText(path_).find("not logged"), std::string::npos) << "said before its window ended";
  now_ += std::chrono::seconds(10);
  log->tick();
  EXPECT_NE(fileText(path_).find("Z 5 more device lines not logged within 10 s; the last: device F1 (toy) present\n"),
            std::string::npos)
      << fileText(path_);
}

TEST_F(HostLogLines, EveryKindOfLineIsLimitedAndOutsideTextIsEscaped) {
  auto log = open();
  // A device that comes back again and again, and a program's plug loop.
  for (int i = 0; i < 1000; ++i) {
    log->write("device F1 (toy) present");
    log->limited("plugs 77", "device P" + std::to_string(i) + " (toy) plugged by program 77: present");
  }
  // A serial with an end of line, ESC, TAB, BEL and NUL in it.
  constexpr char kSerial[] = "S\x1b[2J\t\a\0\nZ forged line";
  const std::string serial(kSerial, sizeof kSerial - 1);
  log->write("device " + serial + " (toy) present");
  const std::string text = fileText(path_);
  EXPECT_EQ(count(text, "F1 (toy) present"), static_cast<std::size_t>(devices::HostLogLimits{}.burst));
  EXPECT_EQ(count(text, "plugged by program 77"), static_cast<std::size_t>(devices::HostLogLimits{}.burst));
  EXPECT_NE(text.find("device S\\x1b[2J\\x09\\x07\\x00\\x0aZ forged line (toy) present\n"), std::string::npos) << text;
  EXPECT_EQ(count(text, "\n"), static_cast<std::size_t>(2 * devices::HostLogLimits{}.burst + 1)) << text;
}

// A line past the log's bound (a device's fault naming a firmware folder under a very long data
// folder) loses the middle of that path, with a mark: the device, the step and the advice stay.
TEST_F(HostLogLines, ALongLineLosesTheMiddleOfItsPathNotItsStepOrItsAdvice) {
  auto log = open();
  const std::string folder = "/home/u/" + std::string(40000, 'd') + "/solvane-dtv/firmware";
  log->write("device F1 (toy): the start failed while downloading firmware: the file " + folder +
             "/it9300.fw is missing; put the vendor's it9300.fw there, then plug the device in again");
  const std::string text = fileText(path_);
  EXPECT_LE(text.size(), 16u * 1024 + 64);
  EXPECT_NE(text.find("Z device F1 (toy): the start failed while downloading firmware: the file /home/u/ddd"),
            std::string::npos);
  EXPECT_NE(text.find("d" + std::string(ks::kLeftOutMark) + "d"), std::string::npos);
  EXPECT_NE(text.find("ddd/solvane-dtv/firmware/it9300.fw is missing; put the vendor's it9300.fw there, then plug "
                      "the device in again\n"),
            std::string::npos);
}

TEST_F(HostLogLines, TheLinesKeptAtTheTopBeginTheLogAgainEachTimeItIsRotated) {
  auto log = open(4096);
  log->top("serving /run/user/1000/solvane-dtv/driver-host.socket (process 4000)");
  for (int i = 0; i < 200; ++i) {
    now_ += std::chrono::seconds(11);  // nothing held back: each line is logged
    log->write("device D" + std::to_string(i) + " (toy) present, and a few words more to fill the log");
  }
  for (const std::string& file : {path_, path_ + ".old"}) {
    const std::string text = fileText(file);
    const std::size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos) << file;
    EXPECT_NE(text.substr(0, first).find("Z: serving /run/user/1000/solvane-dtv/driver-host.socket (process 4000)"),
              std::string::npos)
        << text;
    EXPECT_EQ(count(text, "serving"), 1u) << text;
  }
  EXPECT_NE(fileText(path_).find("D199 (toy) present"), std::string::npos);
}

TEST_F(HostConnections, ProgramsConnectingAndLeavingInAFloodAreLoggedAFewTimes) {
  serve({});
  constexpr int kSessions = 60;
  for (int i = 0; i < kSessions; ++i) {
    RawConnection c;
    ASSERT_EQ(c.exchange(helloMessage(1000 + i)), kOk);
  }
  // The host has seen every one go once it counts only the keeper and the question.
  settledStatus([](const HostStatus& s) { return s.connections == 2; });
  const std::string text = log();
  EXPECT_LE(count(text, " connected") + count(text, " left"), std::size_t{kSessions / 2}) << text;
}

// ---- a host that lives but says nothing

// A host that greets, then answers nothing; or, told to, answers statuses and (after `patience`
// of them) the call it held.
class QuietHost {
 public:
  explicit QuietHost(int patience = -1) : patience_(patience) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = hostlink::socketPath();
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    thread_ = std::thread([this] {
      for (;;) {
        const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) return;
        connections_.emplace_back([this, s] { serve(s); });
      }
    });
  }
  ~QuietHost() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    {
      std::lock_guard g(mu_);
      ending_ = true;
    }
    answered_.notify_all();
    for (std::thread& t : connections_) t.join();
    ::unlink(hostlink::socketPath().c_str());
  }

 private:
  void serve(int s) {
    for (;;) {
      BYTE head[wire::kHeaderSize];
      if (!hostlink::recvAll(s, head, sizeof head)) break;
      const wire::Header h = wire::decodeHeader(head);
      std::vector<BYTE> payload(h.length);
      if (!hostlink::recvAll(s, payload.data(), payload.size())) break;
      const auto kind = static_cast<wire::Kind>(h.word);
      if (kind == wire::Kind::kHello) {
        hostlink::sendReply(s, STATUS_SUCCESS, {});
        continue;
      }
      if (patience_ < 0) break;  // silent: holds the connection until the program lets it go
      if (kind == wire::Kind::kStatus) {
        hostlink::sendReply(s, STATUS_SUCCESS, std::vector<BYTE>(36));
        std::lock_guard g(mu_);
        ++statuses_;
        answered_.notify_all();
        continue;
      }
      // The call is answered once the program has asked `patience` times whether the host serves.
      std::unique_lock g(mu_);
      answered_.wait(g, [&] { return ending_ || statuses_ >= patience_; });
      g.unlock();
      hostlink::sendReply(s, STATUS_SUCCESS, {});
    }
    BYTE b;
    while (::recv(s, &b, 1, 0) > 0) {
    }
    ::close(s);
  }

  const int patience_;
  int listener_ = -1;
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mu_;
  std::condition_variable answered_;
  int statuses_ = 0;
  bool ending_ = false;
};

class SilentHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char runtime[] = "/tmp/dtv-silent-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    ::setenv(hostlink::kModeVariable, "shared", 1);
    ::setenv(hostlink::kProgramVariable, "/nonexistent", 1);  // a program that finds no host starts none
    // Only the question whether the host serves can end these calls: the reply time-out is an hour.
    ::setenv(hostlink::kReplyVariable, "3600000", 1);
    ::setenv(hostlink::kMessageTimeoutVariable, "200", 1);
  }
  void TearDown() override {
    for (const char* v : {hostlink::kProgramVariable, hostlink::kReplyVariable, hostlink::kMessageTimeoutVariable})
      ::unsetenv(v);
    std::filesystem::remove_all(runtime_);
  }
  std::string runtime_;
};

// Each call that waits by design (a device's request, a plug, an unplug, a collect without a
// time-out) and a listing end as the device gone.
TEST_F(SilentHost, EveryCallEndsAsTheDeviceGone) {
  QuietHost host;
  const ks::CollectRequest forever{INFINITE, 0};
  std::vector<BYTE> frame(4096);
  struct Case {
    const char* call;
    std::function<NTSTATUS(devices::HostClient&)> make;
  };
  const Case cases[] = {
      {"plug", [](devices::HostClient& c) { return c.plug("toy", "Q1"); }},
      {"unplug", [](devices::HostClient& c) { return c.unplug("Q1"); }},
      {"device request",
       [](devices::HostClient& c) {
         std::vector<BYTE> out;
         return c.deviceRequest(1, 1, 0x22, {}, 16, &out) == ERROR_DEVICE_NOT_CONNECTED ? STATUS_DEVICE_REMOVED
                                                                                         : STATUS_SUCCESS;
       }},
      {"collect",
       [&](devices::HostClient& c) {
         ULONG got = 0;
         return c.deviceIoControl(5, ks::IOCTL_KSHOST_COLLECT_FRAME, &forever, sizeof forever, frame.data(),
                                  static_cast<ULONG>(frame.size()), &got);
       }},
      {"listing",
       [](devices::HostClient& c) { return c.filters().empty() ? STATUS_DEVICE_REMOVED : STATUS_SUCCESS; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.call);
    auto client = devices::HostClient::connect(nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(bounded([&] { return k.make(*client); }), STATUS_DEVICE_REMOVED);
    EXPECT_FALSE(client->alive());
  }
}

// A host that stops answering is taken for gone, and the program says so in words, once: which
// host, for how long, where its log is and what to do. Its listings fail, whether the call itself
// went unanswered past the reply time-out or the question whether the host still serves did.
TEST_F(SilentHost, AProgramSaysOnceInWordsThatTheHostStoppedAnswering) {
  struct Case {
    const char* unanswered;
    const char* replyMs;
    const char* messageMs;
    const char* waited;
  };
  for (const Case& k : {Case{"the listing", "500", "3600000", "0.5"}, Case{"whether it serves", "3600000", "300", "0.3"}}) {
    SCOPED_TRACE(k.unanswered);
    ::setenv(hostlink::kReplyVariable, k.replyMs, 1);
    ::setenv(hostlink::kMessageTimeoutVariable, k.messageMs, 1);
    ::setenv(devices::kDevicesVariable, "", 1);
    QuietHost host;
    bounded([] {
      devices::start();
      return 0;
    });
    for (int listing = 0; listing < 3; ++listing)
      EXPECT_TRUE(bounded([] { return devices::attachedDevices(); }).empty());
    const std::string pid = std::to_string(::getpid());
    const std::string words = "the driver host (process " + pid + ") did not answer for " + k.waited +
                              " s, so its devices are left out for this program; its log is " + hostlink::logPath() +
                              ". End that host (kill " + pid + ", or kill -9 " + pid +
                              " if it stays): the next device listing starts a new one.";
    for (int asked = 0; asked < 2; ++asked) {
      const std::vector<std::string> said = bounded([] { return devices::messages(); });
      EXPECT_EQ(std::count(said.begin(), said.end(), words), 1) << testing::PrintToString(said);
      EXPECT_EQ(said.size(), 1u) << testing::PrintToString(said);
    }
    devices::stop();
    ::unsetenv(devices::kDevicesVariable);
  }
}

// A host that answers whether it serves is waited for as long as the call takes.
TEST_F(SilentHost, ACallToAHostThatSaysItServesWaitsForItsAnswer) {
  QuietHost host(3);
  auto client = devices::HostClient::connect(nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(bounded([&] { return client->plug("toy", "Q1"); }), STATUS_SUCCESS);
  EXPECT_TRUE(client->alive());
}

// A driver's property or method (a tune whose front end takes its firmware first, on a busy
// machine for minutes) takes as long as the device takes: a host that says it still serves is
// waited for past the reply time-out, and its devices stay this program's.
TEST_F(SilentHost, ADriversRequestToAHostThatSaysItServesOutlastsTheReplyTimeOut) {
  // The reply time-out passes before the program has asked its third time whether the host serves.
  ::setenv(hostlink::kReplyVariable, "300", 1);
  for (const ULONG code : {ULONG{IOCTL_KS_PROPERTY}, ULONG{IOCTL_KS_METHOD}}) {
    SCOPED_TRACE(code);
    QuietHost host(3);
    auto client = devices::HostClient::connect(nullptr);
    ASSERT_NE(client, nullptr);
    // A pin's run, whose power-up may set its tuner's chip up.
    KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    ULONG state = KSSTATE_RUN;
    ULONG returned = 0;
    EXPECT_EQ(bounded([&] {
                return client->deviceIoControl(7, code, &request, sizeof request, &state, sizeof state, &returned);
              }),
              STATUS_SUCCESS);
    EXPECT_TRUE(client->alive());
  }
}

}  // namespace
