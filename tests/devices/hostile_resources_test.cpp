// What a hostile program of the user can make the per-user host hold, and what a program takes
// from the host on trust: a frame collected on several connections at once goes to one of them and
// is counted back once; a program's rings (each with its pump thread) and the filters, pins and
// devices it opens are bounded, and a second program is served while the first holds all it may;
// the lengths a host says it returned never reach past the buffer the program gave (the proxy's
// stream over such a host: tests/ksproxy/streaming_test.cpp).
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/host_client.h"
#include "platform/devices/host_ring.h"
#include "platform/devices/host_server.h"
#include "platform/win32/device_interface.h"
#include "tests/devices/host_wire_kit.h"
#include "tests/devices/hostile_kit.h"
#include "tests/ks/host_fixture.h"

namespace {

using namespace devicestest;
namespace wire = ks::wire;

constexpr ULONG kFrame = 4096;
constexpr auto kNoMore = static_cast<std::uint32_t>(STATUS_NO_MORE_ENTRIES);
constexpr auto kBadParameter = static_cast<std::uint32_t>(STATUS_INVALID_PARAMETER);

std::vector<BYTE> collectMessage(ULONG pin, ULONG timeoutMs) {
  return ioctlMessage(pin, ks::IOCTL_KSHOST_COLLECT_FRAME, kFrame + ks::kStreamHeaderWireSize,
                      bytesOf(ks::CollectRequest{timeoutMs, 0}));
}

// ---- one frame, several collectors

// The driver host alone, on the virtual clock: collectors that wait on the same frame.
class SharedFrame : public kstest::HostTest {};

TEST_F(SharedFrame, AFrameSeveralCollectorsWaitOnGoesToOneOfThemAndTheOthersFindTheQueueEmpty) {
  const ULONG filter = openFilter();
  const ULONG capture = openCapture(filter);
  ASSERT_EQ(setState(capture, KSSTATE_RUN), STATUS_SUCCESS);
  device_.holdData = true;
  ASSERT_EQ(submitReads(capture, 1), STATUS_SUCCESS);
  constexpr int kCollectors = 4;
  std::vector<NTSTATUS> results(kCollectors, STATUS_PENDING);
  std::vector<std::thread> collectors;
  for (int i = 0; i < kCollectors; ++i)
    collectors.emplace_back([&, i] {
      win32::ClockThread registered;
      results[i] = collect(capture, nullptr, INFINITE);
    });
  clock_.waitForBlocked(kCollectors + 1);  // the collectors and the driver's stream thread
  device_.queueIn(toy::kStreamEndpoint, toy::chunk(0));
  for (std::thread& t : collectors) t.join();
  EXPECT_EQ(std::count(results.begin(), results.end(), STATUS_SUCCESS), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), STATUS_NO_MORE_ENTRIES), kCollectors - 1);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

// Through the server: connections of one session collect on one pin as its frames complete one by
// one. Each frame is handed out once, so what the program holds is counted back exactly: the pin's
// bound of queued frames holds.
TEST_F(HostileProgram, FramesCollectedOnSeveralConnectionsOfOneSessionAreEachHandedOutOnce) {
  serve({});
  Streaming s;
  openCapture(s, true);
  ASSERT_FALSE(HasFatalFailure());
  const std::uint64_t opened = hostStatus().bytes;
  toy_->device.holdData = true;
  constexpr ULONG kFrames = 8;
  ASSERT_EQ(s.c.exchange(readMessage(s.capture, kFrame, kFrames)), kOk);
  constexpr int kCollectors = 6;
  std::mutex mu;
  std::condition_variable changed;
  int handed = 0, unexpected = 0;
  auto count = [&](int* n) {
    std::lock_guard g(mu);
    ++*n;
    changed.notify_all();
  };
  std::vector<std::thread> collectors;
  for (int i = 0; i < kCollectors; ++i)
    collectors.emplace_back([&] {
      RawConnection c;
      if (c.exchange(helloMessage()) != kOk) return count(&unexpected);
      // Until the pin's queue is empty: every frame has been handed to some collector.
      for (;;) {
        const std::uint32_t status = c.exchange(collectMessage(s.capture, 60000));
        if (status == kNoMore) return;
        count(status == kOk ? &handed : &unexpected);
        if (status != kOk) return;
      }
    });
  // One frame at a time, the next once the last has been handed out: the collectors wait on it
  // together.
  for (ULONG i = 0; i < kFrames; ++i) {
    std::unique_lock g(mu);
    const int before = handed;
    g.unlock();
    toy_->device.queueIn(toy::kStreamEndpoint, toy::chunk(i));
    g.lock();
    changed.wait(g, [&] { return handed != before || unexpected != 0; });
  }
  for (std::thread& t : collectors) t.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(handed, static_cast<int>(kFrames));
  EXPECT_EQ(hostStatus().bytes, opened);
  // The pin's bound is whole: as many frames as it keeps queued, and not one more.
  ASSERT_EQ(s.c.exchange(readMessage(s.capture, kFrame, static_cast<ULONG>(devices::HostLimits{}.framesPerPin))), kOk);
  EXPECT_EQ(s.c.exchange(readMessage(s.capture, kFrame, 1)), kRefused);
}

// ---- what one program holds, and a second program beside it

// A program that queues frames at its pins and never reads them holds at each pin the frames the
// pin keeps and no more, counted as its own (the host's frames and their bytes are its, and the
// refusal names it), while another program plays; once it has gone, its frames are given back.
TEST_F(HostileProgram, FramesAProgramQueuesAndNeverReadsStopAtEachPinsBoundAsItsOwnAndAreFreedWhenItGoes) {
  devices::HostLimits limits;
  limits.framesPerPin = 8;
  serve(limits);
  const ULONG filterId = toy_->host.filters().front().filterId;
  const HostStatus idle = hostStatus();
  constexpr std::uint32_t kPins = 3;
  {
    RawConnection c;
    ASSERT_EQ(c.exchange(helloMessage()), kOk);
    for (std::uint32_t i = 0; i < kPins; ++i) {
      const ULONG pin = HostileProgram::openFilterAndCapture(c, filterId);
      ASSERT_NE(pin, 0u);
      // Paused: the frames queued stay queued.
      ASSERT_EQ(HostileProgram::setState(c, pin, KSSTATE_PAUSE), kOk);
      int queued = 0;
      while (queued < 100 && c.exchange(readMessage(pin, kFrame, 3)) == kOk) queued += 3;
      EXPECT_EQ(queued, 6);
      EXPECT_EQ(c.exchange(readMessage(pin, kFrame, 2)), kOk);
      EXPECT_EQ(c.exchange(readMessage(pin, kFrame, 1)), kRefused);
    }
    const std::uint64_t opened = kPins * (2 * devices::HostLimits{}.handleBytes + sizeof(ks::PinCreateRequest));
    HostStatus held = hostStatus();
    EXPECT_EQ(held.frames, kPins * 8);
    EXPECT_EQ(held.bytes, idle.bytes + opened + kPins * 8 * kFrame);
    const std::string refusal = "program " + std::to_string(::getpid()) +
                                ": limit reached: a read of 1 frames of 4096 bytes refused (8 queued at its pin, "
                                "which keeps at most 8)";
    EXPECT_NE(log().find(refusal), std::string::npos) << log();
    EXPECT_EQ(anotherProgramPlays(), 0) << log();
    // It holds them all the while.
    held = hostStatus();
    EXPECT_EQ(held.frames, kPins * 8);
  }
  // Gone with its pins open and their frames queued.
  const HostStatus gone =
      settledStatus([&](const HostStatus& s) { return s.frames == 0 && s.bytes == idle.bytes && s.pins == 0; });
  EXPECT_EQ(gone.frames, 0u);
  EXPECT_EQ(gone.bytes, idle.bytes);
  EXPECT_EQ(gone.pins, 0u);
}

TEST_F(HostileProgram, AProgramsRingsAreBoundedSoThatASecondProgramIsServedWhileItHoldsThemAll) {
  devices::HostLimits limits;
  limits.threads = 24;
  limits.ringsPerProgram = 6;
  serve(limits);
  RawConnection c;
  ASSERT_EQ(c.exchange(helloMessage()), kOk);
  const ULONG filterId = toy_->host.filters().front().filterId;
  auto openPin = [&] { return HostileProgram::openFilterAndCapture(c, filterId); };
  // Slots too small for a frame make no ring.
  const ULONG first = openPin();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(c.exchange(openRingMessage(first, 1)), kBadParameter);
  EXPECT_EQ(c.exchange(openRingMessage(first, devices::hostlink::kMinSlotBytes - 1)), kBadParameter);
  // Rings, one per pin, until one is refused; a new ring for a pin that has one replaces it.
  int rings = 0;
  std::uint32_t refusal = kOk;
  for (ULONG pin = first; pin != 0 && rings < 40; pin = openPin()) {
    int fd = -1;
    refusal = c.exchange(openRingMessage(pin, kFrame + ks::kStreamHeaderWireSize), nullptr, &fd);
    if (fd >= 0) ::close(fd);
    if (refusal != kOk) break;
    ++rings;
  }
  EXPECT_EQ(rings, limits.ringsPerProgram);
  EXPECT_EQ(refusal, kRefused);
  int fd = -1;
  EXPECT_EQ(c.exchange(openRingMessage(first, kFrame + ks::kStreamHeaderWireSize), nullptr, &fd), kOk);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(hostStatus().rings, static_cast<std::uint32_t>(limits.ringsPerProgram));
  // The hostile program holds every ring it may: another program is served all the same.
  EXPECT_EQ(anotherProgramPlays(), 0);
  const std::string text = log();
  EXPECT_NE(text.find("limit reached: 6 rings; another refused"), std::string::npos) << text;
  EXPECT_NE(text.find("a ring of 1-byte slots refused"), std::string::npos) << text;
}

// A handler that holds the caller of each request (the host's thread that serves it) until the
// gate opens, and never answers either.
class GatedDevice final : public win32::DeviceInterfaceHandler {
 public:
  void request(const win32::DeviceRequest&) override {
    std::unique_lock g(mu_);
    ++held_;
    changed_.notify_all();
    changed_.wait(g, [&] { return open_; });
  }
  // Waits until more than `n` requests have come (false if none does within a minute: the host
  // answered the request itself).
  bool waitPast(int n) {
    std::unique_lock g(mu_);
    return changed_.wait_for(g, std::chrono::minutes(1), [&] { return held_ > n; });
  }
  int held() {
    std::lock_guard g(mu_);
    return held_;
  }
  void open(bool open = true) {
    std::lock_guard g(mu_);
    open_ = open;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int held_ = 0;
  bool open_ = false;
};

// A device that answers each request with as many bytes as it asks for.
class FullAnswerDevice final : public win32::DeviceInterfaceHandler {
 public:
  void request(const win32::DeviceRequest& r) override {
    win32::completeDeviceRequest(r.id, ERROR_SUCCESS, std::vector<BYTE>(r.outputLength, 0x5a));
  }
};

std::vector<BYTE> deviceIoctlMessage(const std::vector<BYTE>& opened, ULONG outputLength, std::uint64_t id) {
  wire::Request request;
  request.kind = wire::Kind::kDeviceIoctl;
  std::memcpy(&request.handle, opened.data(), 4);
  request.code = 0x22;
  request.outputLength = outputLength;
  request.request = id;
  return wire::encodeRequest(request);
}

// A reply the program has not read counts against it (a program that asks and never reads holds
// what it asked for in its own bytes), and the requests a program had queued when it went are
// dropped, not served for no one.
TEST_F(HostileProgram, AReplyCountsAgainstItsProgramUntilReadAndAGoneProgramsQueuedRequestsAreDropped) {
  const PresentInterface full(u"\\\\?\\hid#full_answer#1#{4d1e55b2-f16f-11cf-88cb-001111000034}",
                              std::make_shared<FullAnswerDevice>());
  const auto gate = std::make_shared<GatedDevice>();
  const PresentInterface gated(u"\\\\?\\hid#gated_queue#1#{4d1e55b2-f16f-11cf-88cb-001111000035}", gate);
  struct OpenAtEnd {
    GatedDevice& gate;
    ~OpenAtEnd() { gate.open(); }
  } const openAtEnd{*gate};
  serve({});
  RawConnection c;
  ASSERT_EQ(c.exchange(helloMessage()), kOk);
  std::vector<BYTE> opened;
  ASSERT_EQ(c.exchange(full.openMessage(), &opened), kOk);
  ASSERT_EQ(opened.size(), 4u);
  const std::uint64_t before = hostStatus().bytes;
  constexpr ULONG kAnswer = 4 << 20;
  ASSERT_TRUE(c.send(deviceIoctlMessage(opened, kAnswer, 1)));
  // The reply's head has come: the host is sending the rest, more than the socket holds.
  BYTE head[wire::kHeaderSize];
  ASSERT_EQ(::recv(c.fd(), head, sizeof head, MSG_PEEK | MSG_WAITALL), static_cast<ssize_t>(sizeof head));
  // (What the socket took at once is the system's, a few hundred KiB at most; the rest is charged
  // as the host's send goes on.)
  const auto charged = [&](const HostStatus& s) { return s.bytes >= before + kAnswer / 2; };
  EXPECT_TRUE(charged(settledStatus(charged))) << "a reply not yet read is counted";
  ASSERT_EQ(c.reply(), kOk);
  EXPECT_EQ(settledStatus([&](const HostStatus& s) { return s.bytes == before; }).bytes, before);

  {
    // A request the gated device holds, and a plug behind it; the program goes before either is
    // answered.
    RawConnection q;
    ASSERT_EQ(q.exchange(helloMessage()), kOk);
    std::vector<BYTE> held;
    ASSERT_EQ(q.exchange(gated.openMessage(), &held), kOk);
    const int waiting = gate->held();
    ASSERT_TRUE(q.send(deviceIoctlMessage(held, 16, 2)));
    wire::Request plug;
    plug.kind = wire::Kind::kPlug;
    plug.model = "sms3230";
    plug.serial = "QUEUED";
    ASSERT_TRUE(q.send(wire::encodeRequest(plug)));
    ASSERT_TRUE(gate->waitPast(waiting));
  }
  gate->open();
  // The host has let the gone connection go (this program's and the question's are left).
  EXPECT_EQ(settledStatus([](const HostStatus& s) { return s.connections == 2; }).connections, 2u);
  EXPECT_EQ(log().find("QUEUED"), std::string::npos) << log();
  for (const devices::AttachedDevice& d : devices::attachedDevices(false)) EXPECT_NE(d.serial, "QUEUED");
}

TEST_F(HostileProgram, FiltersPinsAndDevicesAProgramOpensAreChargedToItAndPastItsBytesRefusedAlone) {
  devices::HostLimits limits;
  // Six opens, and room for the messages that ask for them.
  limits.bytesPerProgram = 6 * devices::HostLimits{}.handleBytes + (32 << 10);
  serve(limits);
  const PresentInterface device(u"\\\\?\\hid#quiet_probe#1#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  RawConnection c;
  ASSERT_EQ(c.exchange(helloMessage()), kOk);
  const ULONG filterId = toy_->host.filters().front().filterId;
  auto openFilter = [&](ULONG* handle) {
    std::vector<BYTE> out;
    const std::uint32_t status = c.exchange(ioctlMessage(0, ks::IOCTL_KSHOST_CREATE_FILTER, 4, bytesOf(filterId)), &out);
    if (handle && out.size() >= 8) std::memcpy(handle, out.data() + 4, 4);
    return status;
  };
  auto openDevice = [&](ULONG* handle) {
    std::vector<BYTE> out;
    const std::uint32_t status = c.exchange(device.openMessage(), &out);
    if (handle && out.size() >= 4) std::memcpy(handle, out.data(), 4);
    return status;
  };
  // Two devices, four filters: no pin, filter or device more.
  ULONG filter = 0, deviceHandle = 0;
  ASSERT_EQ(openDevice(&deviceHandle), kOk);
  ASSERT_EQ(openDevice(nullptr), kOk);
  ASSERT_EQ(openFilter(&filter), kOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(openFilter(nullptr), kOk);
  EXPECT_EQ(hostStatus().bytes, std::uint64_t{6} * devices::HostLimits{}.handleBytes);
  EXPECT_EQ(HostileProgram::createCapture(c, filter), 0u);
  EXPECT_EQ(openFilter(nullptr), kRefused);
  EXPECT_EQ(openDevice(nullptr), kRefused);
  // Another program opens what this one may not.
  EXPECT_EQ(anotherProgramPlays(), 0);
  // What is closed is given back.
  wire::Request close;
  close.kind = wire::Kind::kDeviceClose;
  close.handle = deviceHandle;
  EXPECT_EQ(c.exchange(wire::encodeRequest(close)), kOk);
  EXPECT_EQ(openFilter(nullptr), kOk);
  EXPECT_EQ(c.exchange(ioctlMessage(filter, ks::IOCTL_KSHOST_CLOSE, 0, {})), kOk);
  EXPECT_EQ(openDevice(nullptr), kOk);
  const std::string text = log();
  EXPECT_NE(text.find("limit reached: a pin not opened"), std::string::npos) << text;
  EXPECT_NE(text.find("limit reached: a filter not opened"), std::string::npos) << text;
  EXPECT_NE(text.find("limit reached: a device not opened"), std::string::npos) << text;
}

// A program that reconnects in a loop, never with more than three quarters of its connections
// open, is never refused: one it has closed no longer counts, though the host lets it go only once
// the device request it was serving has seen it gone (within a tenth of a second).
TEST_F(HostileProgram, AProgramsClosedConnectionsNoLongerCountAgainstItsOwn) {
  serve({});
  const PresentInterface device(u"\\\\?\\hid#quiet_reconnect#1#{4d1e55b2-f16f-11cf-88cb-001111000032}");
  RawConnection c;
  ASSERT_EQ(c.exchange(helloMessage()), kOk);
  std::vector<BYTE> out;
  ASSERT_EQ(c.exchange(device.openMessage(), &out), kOk);
  wire::Request request;
  request.kind = wire::Kind::kDeviceIoctl;
  std::memcpy(&request.handle, out.data(), 4);
  request.code = 0x22;
  request.outputLength = 16;
  const int kOpen = devices::HostLimits{}.connectionsPerProgram * 3 / 4;
  int refused = 0;
  for (int round = 0; round < 8; ++round) {
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < kOpen; ++i) {
      waiting.push_back(std::make_unique<RawConnection>());
      if (waiting.back()->exchange(helloMessage()) != kOk) {
        ++refused;
        continue;
      }
      // A request the device never answers: the host serves it until it sees the program gone.
      request.request = static_cast<std::uint64_t>(round) * kOpen + i + 1;
      EXPECT_TRUE(waiting.back()->send(wire::encodeRequest(request)));
    }
  }
  EXPECT_EQ(refused, 0) << log();
}

// One runaway program takes all it can of one thing the host bounds (its threads, by connections,
// by connections it closed while their threads still serve them, or by rings' pumps; its bytes, by
// handles, by messages under way or by frames queued at its pins; its own connections, rings and bytes; the devices it plugs,
// and the devices listed): what is kept of each is enough for another program to list and play
// beside it (and, beside one that plugged all it may, to plug), while the runaway still holds all
// it took (its next taking is still refused after the other's).
TEST_F(HostileProgram, BesideOneRunawayProgramAnotherListsAndPlaysWhicheverBoundItReaches) {
  const PresentInterface device(u"\\\\?\\hid#quiet_runaway#1#{4d1e55b2-f16f-11cf-88cb-001111000031}");
  const auto gate = std::make_shared<GatedDevice>();
  const PresentInterface gated(u"\\\\?\\hid#gated_runaway#1#{4d1e55b2-f16f-11cf-88cb-001111000033}", gate);
  // However the test ends, the threads the gate holds are let go before the host is told to end.
  struct OpenAtEnd {
    GatedDevice& gate;
    ~OpenAtEnd() { gate.open(); }
  } const openAtEnd{*gate};
  // Takes one more on `c` (or a connection of its own, kept in `held`); false once refused.
  using More = std::function<bool(RawConnection& c, std::vector<std::unique_ptr<RawConnection>>& held, ULONG filterId)>;
  const More connection = [](RawConnection&, std::vector<std::unique_ptr<RawConnection>>& held, ULONG) {
    held.push_back(std::make_unique<RawConnection>());
    return held.back()->exchange(helloMessage()) == kOk;
  };
  // A connection that leaves a request with the gated device and is closed once the host's thread
  // serving it is held there: the program never has more than one connection open, while the
  // threads of those it closed still serve them.
  std::uint64_t reconnects = 0;
  const More reconnection = [&](RawConnection& c, std::vector<std::unique_ptr<RawConnection>>&, ULONG) {
    std::vector<BYTE> out;
    if (c.exchange(gated.openMessage(), &out) != kOk || out.size() < 4) return false;
    RawConnection next;
    if (next.exchange(helloMessage()) != kOk) return false;
    wire::Request request;
    request.kind = wire::Kind::kDeviceIoctl;
    std::memcpy(&request.handle, out.data(), 4);
    request.code = 0x22;
    request.outputLength = 16;
    request.request = ++reconnects;
    const int before = gate->held();
    return next.send(wire::encodeRequest(request)) && gate->waitPast(before);
  };
  const More ring = [](RawConnection& c, std::vector<std::unique_ptr<RawConnection>>&, ULONG filterId) {
    const ULONG pin = HostileProgram::openFilterAndCapture(c, filterId);
    int fd = -1;
    const bool opened =
        pin != 0 && c.exchange(openRingMessage(pin, kFrame + ks::kStreamHeaderWireSize), nullptr, &fd) == kOk;
    if (fd >= 0) ::close(fd);
    return opened;
  };
  // A pin of its own, paused, with as many frames queued as a pin keeps, never read.
  const More frames = [](RawConnection& c, std::vector<std::unique_ptr<RawConnection>>&, ULONG filterId) {
    const ULONG pin = HostileProgram::openFilterAndCapture(c, filterId);
    return pin != 0 && HostileProgram::setState(c, pin, KSSTATE_PAUSE) == kOk &&
           c.exchange(readMessage(pin, 64 << 10, static_cast<ULONG>(devices::HostLimits{}.framesPerPin))) == kOk;
  };
  const More deviceOpened = [&](RawConnection& c, std::vector<std::unique_ptr<RawConnection>>&, ULONG) {
    return c.exchange(device.openMessage()) == kOk;
  };
  // A message of a megabyte on a connection of its own, but for its last byte: the host holds what
  // came until the message's time-out. Taken or refused (the greeting, or the message) once the
  // host has read all that was sent (nothing of it is left in the socket).
  const More message = [](RawConnection&, std::vector<std::unique_ptr<RawConnection>>& held, ULONG) {
    constexpr std::uint32_t kLength = 1 << 20;
    held.push_back(std::make_unique<RawConnection>());
    RawConnection& m = *held.back();
    if (m.exchange(helloMessage()) != kOk) return false;
    const std::uint64_t before = hostStatus().bytes;
    std::vector<BYTE> bytes = wire::encodeHeader(static_cast<std::uint32_t>(wire::Kind::kIoctl), kLength);
    bytes.resize(bytes.size() + kLength - 1, 0);
    if (!m.send(bytes)) return false;
    int unread = 1;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::ioctl(m.fd(), SIOCOUTQ, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // (Half of it: what the greeting held may be given back only now.)
    return hostStatus().bytes >= before + kLength / 2;
  };
  // A simulated board of a fresh serial (one whose start takes little real time).
  int plugs = 0;
  const More plug = [&](RawConnection& c, std::vector<std::unique_ptr<RawConnection>>&, ULONG) {
    wire::Request r;
    r.kind = wire::Kind::kPlug;
    r.model = "five_tuner";
    r.serial = "RUNAWAY" + std::to_string(++plugs);
    return c.exchange(wire::encodeRequest(r)) == kOk;
  };
  struct Runaway {
    const char* takes;
    devices::HostLimits limits;
    More more;
    int most = 1000;  // takings past which the bound is taken to be missing
    const char* otherPlugs = "";  // a model the other program plugs beside it
  };
  devices::HostLimits threads;
  threads.threads = 64;
  threads.ringsPerProgram = 64;
  devices::HostLimits reconnecting = threads;
  reconnecting.connectionsPerProgram = 4;
  devices::HostLimits bytes;
  bytes.bytes = bytes.bytesPerProgram = 16 << 20;
  devices::HostLimits messages = bytes;
  messages.messageTimeoutMs = 60000;  // the messages under way are held for the whole case
  devices::HostLimits rings;
  rings.ringsPerProgram = 6;
  devices::HostLimits programBytes;
  programBytes.bytesPerProgram = 8 * devices::HostLimits{}.handleBytes;
  devices::HostLimits plugsPerProgram;
  plugsPerProgram.plugsPerProgram = 2;
  devices::HostLimits listed;
  listed.attachedDevices = 2;
  const Runaway runaways[] = {
      {"the host's threads, by connections", threads, connection},
      {"the host's threads, by connections closed while their threads still serve", reconnecting, reconnection},
      {"the host's threads, by rings", threads, ring},
      {"the host's bytes, by devices opened", bytes, deviceOpened},
      {"the host's bytes, by messages under way", messages, message},
      {"the host's bytes, by frames queued at pins never read", bytes, frames},
      {"its connections", {}, connection},
      {"its rings", rings, ring},
      {"its bytes", programBytes, deviceOpened},
      {"its plugs", plugsPerProgram, plug, 8, "five_tuner"},
      {"the devices listed", listed, plug, 8},
  };
  for (const Runaway& runaway : runaways) {
    SCOPED_TRACE(runaway.takes);
    gate->open(false);
    serve(runaway.limits);
    {
      RawConnection c;
      ASSERT_EQ(c.exchange(helloMessage()), kOk);
      std::vector<std::unique_ptr<RawConnection>> held;
      const ULONG filterId = toy_->host.filters().front().filterId;
      int taken = 0;
      while (taken < runaway.most && runaway.more(c, held, filterId)) ++taken;
      EXPECT_LT(taken, runaway.most) << "never refused";
      EXPECT_GT(taken, 0);
      EXPECT_EQ(anotherProgramPlays(runaway.otherPlugs), 0) << log();
      // The runaway held the bound all the while: its next taking is refused still.
      EXPECT_FALSE(runaway.more(c, held, filterId));
      EXPECT_NE(log().find("limit reached"), std::string::npos) << log();
    }
    // The threads held by the gated device see their programs gone.
    gate->open();
    devices::stop();
    TearDown();
    SetUp();
  }
}

// ---- lengths a host returns

constexpr ULONG kImpostorReturned = 0x7FFFFFFF;

// A same-user impostor hands a sealed ring, large enough, whose slot says it returned far more than
// a slot holds; or answers over the socket with such a word and a few bytes.
TEST_F(UntrustedHost, TheBytesAHostSaysItReturnedAreNeverMoreThanTheCallsBufferHeld) {
  const std::uint32_t slotBytes = kFrame + ks::kStreamHeaderWireSize;
  const std::uint32_t slots = devices::hostlink::ringSlots(slotBytes);
  const std::size_t size = devices::hostlink::ringBytes(slots, slotBytes);
  const int ring = ::memfd_create("impostor", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(::ftruncate(ring, static_cast<off_t>(size)), 0);
  ASSERT_EQ(::fcntl(ring, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ring, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const devices::hostlink::SlotHeader slot{0, kImpostorReturned};
  std::memcpy(devices::hostlink::ringSlot(mapped, slotBytes, 0), &slot, sizeof slot);
  reinterpret_cast<devices::hostlink::RingControl*>(mapped)->written.store(1);
  constexpr ULONG kRingPin = 5, kSocketPin = 6;
  FakeHost host([&](wire::Kind kind, const std::vector<BYTE>& payload) {
    FakeHost::Answer a;
    if (kind == wire::Kind::kOpenRing) a.fd = ::fcntl(ring, F_DUPFD_CLOEXEC, 0);
    if (kind == wire::Kind::kIoctl && payload.size() >= 4) {
      ULONG handle = 0;
      std::memcpy(&handle, payload.data(), 4);
      if (handle == kSocketPin) {
        a.payload = bytesOf(kImpostorReturned);
        a.payload.resize(4 + 10, 0x5A);
      }
    }
    return a;
  });
  auto client = devices::HostClient::connect(nullptr);
  ASSERT_NE(client, nullptr);
  const ks::ReadRequest read{kFrame, 1};
  ASSERT_EQ(client->deviceIoControl(kRingPin, IOCTL_KS_READ_STREAM, &read, sizeof read, nullptr, 0, nullptr),
            STATUS_SUCCESS);
  std::vector<BYTE> frame(slotBytes);
  const ks::CollectRequest collect{100, 0};
  struct Case {
    ULONG pin;
    ULONG outputLength;
    ULONG most;  // what the call may say it returned
  };
  for (const Case k : {Case{kRingPin, slotBytes, slotBytes}, Case{kSocketPin, slotBytes, 10}, Case{kSocketPin, 10, 10}}) {
    ULONG got = 0;
    EXPECT_EQ(client->deviceIoControl(k.pin, ks::IOCTL_KSHOST_COLLECT_FRAME, &collect, sizeof collect, frame.data(),
                                      k.outputLength, &got),
              STATUS_SUCCESS);
    EXPECT_LE(got, k.most) << "pin " << k.pin << ", " << k.outputLength << " bytes asked";
  }
  client.reset();
  ::munmap(mapped, size);
  ::close(ring);
}

}  // namespace
