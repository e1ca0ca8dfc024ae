// The per-user driver host against programs of its own user that are broken or hostile: it
// outlives every one of them. A toy tuner's host is served by this test program on a thread, with
// limits small enough to reach, and a raw connection plays the program; what the host holds is
// read from its own counters (the status message), never from the clock or the process's size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/devices/devices.h"
#include "platform/devices/host_log.h"
#include "platform/devices/host_server.h"
#include "platform/ks/bdamedia.h"
#include "tests/common/built_path.h"
#include "tests/devices/host_wire_kit.h"
#include "tests/ks/toy_device.h"

namespace {

using namespace devicestest;
namespace wire = ks::wire;

constexpr std::uint32_t kOk = 0;
constexpr auto kRefused = static_cast<std::uint32_t>(STATUS_INSUFFICIENT_RESOURCES);
constexpr std::uint32_t kClosed = 0xFFFFFFFF;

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

constexpr char kToyManifest[] = "driver toy_minidriver\nusb 1d19:0100 Toy BDA Receiver\n";

struct ToyHost {
  toy::ToyTunerDevice device;
  ks::DriverHost host;
  ULONG deviceId = 0;
  ToyHost() {
    auto manifest = ks::parseManifest(kToyManifest);
    EXPECT_TRUE(manifest && host.loadDriver(testkit::builtPath(KS_TOY_DRIVER), *manifest) == STATUS_SUCCESS &&
                host.plug(device, &deviceId) == STATUS_SUCCESS);
  }
};

class HostileProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char runtime[] = "/tmp/dtv-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    ::setenv(devices::hostlink::kIdleVariable, "100", 1);
    // A plug made through the host is the devices layer's, in this process: no devices of its own.
    ::setenv(devices::hostlink::kModeVariable, "inprocess", 1);
    ::setenv(devices::kDevicesVariable, "", 1);
  }
  void TearDown() override {
    if (server_.joinable()) server_.join();
    toy_.reset();
    std::filesystem::remove_all(runtime_);
  }
  void serve(const devices::HostLimits& limits) {
    toy_ = std::make_unique<ToyHost>();
    server_ = std::thread([this, limits] { status_ = devices::serveDriverHost(toy_->host, limits); });
    for (int i = 0; i < 1000 && !std::filesystem::exists(devices::hostlink::socketPath()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(devices::hostlink::socketPath()));
  }
  std::string log() {
    std::ifstream in(devices::hostlink::logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A greeted connection that holds the toy filter, and its running capture pin.
  struct Streaming {
    RawConnection c;
    ULONG filter = 0, capture = 0;
  };
  void openCapture(Streaming& s, bool run) {
    ASSERT_EQ(s.c.exchange(helloMessage()), kOk);
    std::vector<BYTE> out;
    const ULONG filterId = toy_->host.filters().front().filterId;
    ASSERT_EQ(s.c.exchange(ioctlMessage(0, ks::IOCTL_KSHOST_CREATE_FILTER, 4, bytesOf(filterId)), &out), kOk);
    std::memcpy(&s.filter, out.data() + 4, 4);
    s.capture = createCapture(s.c, s.filter);
    ASSERT_NE(s.capture, 0u);
    if (!run) return;
    for (ULONG state : {ULONG{KSSTATE_STOP}, ULONG{KSSTATE_RUN}}) {
      if (state == KSSTATE_STOP) continue;
      KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
      wire::Request r;
      r.kind = wire::Kind::kIoctl;
      r.handle = s.capture;
      r.code = IOCTL_KS_PROPERTY;
      r.input = bytesOf(p);
      r.outputLength = 4;
      r.flags = wire::kSendOutput;
      r.output = bytesOf(state);
      ASSERT_EQ(s.c.exchange(wire::encodeRequest(r)), kOk);
    }
  }
  static ULONG createCapture(RawConnection& c, ULONG filter) {
    const ks::PinCreateRequest request{1, 0, {sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM,
                                              KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
                                              KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT}};
    std::vector<BYTE> out;
    if (c.exchange(ioctlMessage(filter, ks::IOCTL_KSHOST_CREATE_PIN, 4, bytesOf(request)), &out) != kOk) return 0;
    ULONG pin = 0;
    std::memcpy(&pin, out.data() + 4, 4);
    return pin;
  }
  static std::vector<BYTE> openRingMessage(ULONG pin, std::uint32_t slotBytes) {
    wire::Request r;
    r.kind = wire::Kind::kOpenRing;
    r.handle = pin;
    r.ringBytes = slotBytes;
    return wire::encodeRequest(r);
  }
  static std::vector<BYTE> readMessage(ULONG pin, ULONG frameSize, ULONG count) {
    return ioctlMessage(pin, IOCTL_KS_READ_STREAM, 0, bytesOf(ks::ReadRequest{frameSize, count}));
  }

  std::string runtime_;
  std::unique_ptr<ToyHost> toy_;
  std::thread server_;
  int status_ = -1;
};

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
      HostStatus s = hostStatus();
      for (int i = 0; i < 500 && s.connections == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s = hostStatus();
      }
      EXPECT_EQ(s.connections, static_cast<std::uint32_t>(k.greeted));  // the question's among them
      EXPECT_LE(s.threads, static_cast<std::uint32_t>(k.greeted));
    }
    EXPECT_NE(log().find("limit reached"), std::string::npos) << log();
    server_.join();
    EXPECT_EQ(status_, 0);
    toy_.reset();
  }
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
    // 1,024 frames of 16 MiB; more frames than a pin keeps queued; more bytes than the program's.
    EXPECT_EQ(s.c.exchange(readMessage(s.capture, ks::kMaxFrameSize, ks::kMaxFramesPerRead)), kRefused);
    EXPECT_EQ(s.c.exchange(readMessage(s.capture, kFrame, wire::kMaxQueuedFrames + 1)), kRefused);
    EXPECT_EQ(s.c.exchange(readMessage(s.capture, 1 << 20, 9)), kRefused);
    EXPECT_EQ(hostStatus().bytes, 0u);
    // What a reader asks is served and counted until its frames are collected.
    ASSERT_EQ(s.c.exchange(readMessage(s.capture, kFrame, 8)), kOk);
    EXPECT_EQ(hostStatus().bytes, 8u * kFrame);
    for (int i = 0; i < 8; ++i) {
      const ks::CollectRequest collect{5000, 0};
      EXPECT_EQ(s.c.exchange(ioctlMessage(s.capture, ks::IOCTL_KSHOST_COLLECT_FRAME, kFrame + ks::kStreamHeaderWireSize,
                                          bytesOf(collect))),
                kOk);
    }
    EXPECT_EQ(hostStatus().bytes, 0u);
    // A ring is counted too, and goes with its pin's close.
    int fd = -1;
    ASSERT_EQ(s.c.exchange(openRingMessage(s.capture, kFrame + ks::kStreamHeaderWireSize), nullptr, &fd), kOk);
    ::close(fd);
    EXPECT_GT(hostStatus().bytes, 0u);
    EXPECT_EQ(s.c.exchange(ioctlMessage(s.capture, ks::IOCTL_KSHOST_CLOSE, 0, {})), kOk);
    EXPECT_EQ(hostStatus().bytes, 0u);
  }
  EXPECT_NE(log().find("limit reached: a read of 1024 frames"), std::string::npos) << log();
}

TEST_F(HostileProgram, HeadersThatClaimLargePayloadsAndMessagesThatStopMidwayAreLetGoAfterTheTimeOut) {
  devices::HostLimits limits;
  limits.messageTimeoutMs = 200;
  limits.bytesPerProgram = 64 << 20;
  serve(limits);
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
  const HostStatus after = hostStatus();
  EXPECT_EQ(after.connections, 1u);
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
  const HostStatus after = hostStatus();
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
  ToyHost second;
  EXPECT_EQ(devices::serveDriverHost(second.host, {}), 1);
  // The first still serves on its path.
  EXPECT_EQ(hostStatus().connections, 2u);
  EXPECT_NE(log().find("another driver host"), std::string::npos) << log();
}

TEST_F(HostileProgram, FreshDevicesPastAProgramsBoundAreNotPlugged) {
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

}  // namespace
