// The driver host against programs of its own user that are broken or hostile, and a program
// against a host that is not what it should be: a toy tuner's host served by the test program on a
// thread with limits small enough to reach, raw connections that play the program, and a fake host
// that answers as a test's script says.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/devices.h"
#include "platform/devices/host_client.h"
#include "platform/devices/host_log.h"
#include "platform/devices/host_server.h"
#include "platform/kernel/irp.h"
#include "platform/ks/bdamedia.h"
#include "platform/win32/device_interface.h"
#include "tests/common/built_path.h"
#include "tests/devices/host_wire_kit.h"
#include "tests/devices/toy_host.h"

namespace devicestest {

constexpr std::uint32_t kOk = 0;
constexpr auto kRefused = static_cast<std::uint32_t>(STATUS_INSUFFICIENT_RESOURCES);
constexpr std::uint32_t kClosed = 0xFFFFFFFF;

// The toy minidriver this test's build made, for a ToyHost.
inline std::string toyDriver() { return testkit::builtPath(KS_TOY_DRIVER); }

// A handler for a present device interface that answers nothing.
class QuietDevice final : public win32::DeviceInterfaceHandler {
 public:
  void request(const win32::DeviceRequest&) override {}
};

// A device interface present at `path` for as long as this lives, served by `handler` (one that
// answers nothing unless another is given).
class PresentInterface {
 public:
  explicit PresentInterface(std::u16string path,
                            std::shared_ptr<win32::DeviceInterfaceHandler> handler = std::make_shared<QuietDevice>())
      : path_(std::move(path)) {
    win32::DeviceInterfaceEntry entry;
    entry.devicePath = path_;
    id_ = win32::registerDeviceInterface(entry, std::move(handler));
  }
  ~PresentInterface() { win32::removeDeviceInterface(id_); }
  PresentInterface(const PresentInterface&) = delete;
  PresentInterface& operator=(const PresentInterface&) = delete;
  // The message a program opens it with.
  std::vector<BYTE> openMessage() const {
    ks::wire::Request r;
    r.kind = ks::wire::Kind::kDeviceOpen;
    r.path = path_;
    return ks::wire::encodeRequest(r);
  }

 private:
  std::u16string path_;
  std::uint64_t id_ = 0;
};

class HostileProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char runtime[] = "/tmp/dtv-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    // A plug made through the host is the devices layer's, in this process: no devices of its own.
    ::setenv(devices::hostlink::kModeVariable, "inprocess", 1);
    ::setenv(devices::kDevicesVariable, "", 1);
    // A program's calls give up on a host that does not answer after this.
    ::setenv(devices::hostlink::kReplyVariable, "300", 1);
  }
  void TearDown() override {
    endHost();
    toy_.reset();
    // The last work of the toy's pins ends here, not beside the program's exit.
    kernel::waitForWorkItems();
    std::filesystem::remove_all(runtime_);
  }
  // Serves the toy host on a thread until endHost(): the test host ends when the test is done with
  // it, not when it has been idle, however slowly the test runs.
  void serve(devices::HostLimits limits) {
    toy_ = std::make_unique<ToyHost>(toyDriver());
    EXPECT_TRUE(toy_->plugged);
    end_ = false;
    served_ = false;
    limits.endWhen = &end_;
    const int before = servingLines();
    server_ = std::thread([this, limits] {
      status_ = devices::serveDriverHost(toy_->host, limits);
      served_ = true;
    });
    // Up once it has logged that it serves (it listens by then); a host that could not serve has ended.
    while (servingLines() == before && !served_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(served_) << "the host ended with " << status_ << "\n" << log();
  }
  // Tells the host to end once its programs have gone, and waits for its end.
  void endHost() {
    end_ = true;
    if (server_.joinable()) server_.join();
  }
  std::string log() { return hostLogText(); }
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
    ASSERT_EQ(setState(s.c, s.capture, KSSTATE_RUN), kOk);
  }
  // A filter of `filterId` opened on `c` and a capture pin on it: the pin, or 0 when either is refused.
  static ULONG openFilterAndCapture(RawConnection& c, ULONG filterId) {
    std::vector<BYTE> out;
    if (c.exchange(ioctlMessage(0, ks::IOCTL_KSHOST_CREATE_FILTER, 4, bytesOf(filterId)), &out) != kOk ||
        out.size() < 8)
      return 0;
    ULONG filter = 0;
    std::memcpy(&filter, out.data() + 4, 4);
    return createCapture(c, filter);
  }
  // Sets the pin's state (the host steps through those between); the reply's status.
  static std::uint32_t setState(RawConnection& c, ULONG pin, KSSTATE to) {
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    ks::wire::Request r;
    r.kind = ks::wire::Kind::kIoctl;
    r.handle = pin;
    r.code = IOCTL_KS_PROPERTY;
    r.input = bytesOf(p);
    r.outputLength = 4;
    r.flags = ks::wire::kSendOutput;
    r.output = bytesOf(static_cast<ULONG>(to));
    return c.exchange(ks::wire::encodeRequest(r));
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
    ks::wire::Request r;
    r.kind = ks::wire::Kind::kOpenRing;
    r.handle = pin;
    r.ringBytes = slotBytes;
    return ks::wire::encodeRequest(r);
  }
  static std::vector<BYTE> readMessage(ULONG pin, ULONG frameSize, ULONG count) {
    return ioctlMessage(pin, IOCTL_KS_READ_STREAM, 0, bytesOf(ks::ReadRequest{frameSize, count}));
  }
  // Another program (a process of its own) does what a play needs: on one connection it greets,
  // lists the filters, opens the toy's filter and a capture pin with its ring (a pump); on a second
  // it greets and asks the host's status, as a program calls on one connection while it waits on
  // another; and, given a model, plugs a simulated device of it. 0 when every answer was a success,
  // else the number of the step that was not (10 more when the host closed or did not answer).
  int anotherProgramPlays(const std::string& plugsModel = {}) {
    const ULONG filterId = toy_->host.filters().front().filterId;
    const pid_t child = ::fork();
    if (child == 0) {
      // A host that never answers fails the test instead of hanging it.
      const timeval guard{60, 0};
      int step = 0;
      auto ask = [&](RawConnection& c, const std::vector<BYTE>& message, std::vector<BYTE>* out, int* fd = nullptr) {
        ++step;
        ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        const std::uint32_t status = c.exchange(message, out, fd);
        if (status == kClosed) ::_exit(10 + step);
        if (status != kOk) ::_exit(step);
      };
      std::vector<BYTE> out;
      RawConnection waits, calls;
      ask(waits, helloMessage(1), nullptr);
      ask(waits, ioctlMessage(0, ks::IOCTL_KSHOST_ENUMERATE_FILTERS, 64 * 1024, {}), &out);
      ask(waits, ioctlMessage(0, ks::IOCTL_KSHOST_CREATE_FILTER, 4, bytesOf(filterId)), &out);
      ULONG filter = 0, pin = 0;
      std::memcpy(&filter, out.data() + 4, 4);
      const ks::PinCreateRequest request{1, 0, {sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM,
                                                KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
                                                KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT}};
      ask(waits, ioctlMessage(filter, ks::IOCTL_KSHOST_CREATE_PIN, 4, bytesOf(request)), &out);
      std::memcpy(&pin, out.data() + 4, 4);
      int ring = -1;
      ask(waits, openRingMessage(pin, 4096 + ks::kStreamHeaderWireSize), nullptr, &ring);
      if (ring < 0) ::_exit(99);
      ask(calls, helloMessage(1), nullptr);
      ks::wire::Request status;
      status.kind = ks::wire::Kind::kStatus;
      ask(calls, ks::wire::encodeRequest(status), &out);
      if (!plugsModel.empty()) {
        ks::wire::Request plug;
        plug.kind = ks::wire::Kind::kPlug;
        plug.model = plugsModel;
        plug.serial = "ANOTHER";
        ask(calls, ks::wire::encodeRequest(plug), nullptr);
      }
      ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::string runtime_;
  std::unique_ptr<ToyHost> toy_;
  std::thread server_;
  std::atomic<bool> end_{false}, served_{false};
  std::atomic<int> status_{-1};
};

// A host that answers as its script says: silent, claiming a reply it never sends, handing over a
// ring that is not sealed, or a reply of its own making.
class FakeHost {
 public:
  struct Answer {
    bool silent = false;
    std::uint32_t status = 0;
    std::uint32_t claimed = 0;  // a payload length claimed and never sent
    int fd = -1;
    std::vector<BYTE> payload;  // the reply's payload
  };
  using Script = std::function<Answer(ks::wire::Kind, const std::vector<BYTE>&)>;

  explicit FakeHost(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = hostAddress();
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeHost() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (std::thread& t : connections_) t.join();
    ::unlink(devices::hostlink::socketPath().c_str());
  }
  std::vector<ks::wire::Kind> asked() {
    std::lock_guard g(mu_);
    return asked_;
  }

 private:
  void run() {
    for (;;) {
      const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) return;
      connections_.emplace_back([this, s] { serve(s); });
    }
  }
  void serve(int s) {
    for (;;) {
      BYTE head[ks::wire::kHeaderSize];
      if (!devices::hostlink::recvAll(s, head, sizeof head)) break;
      const ks::wire::Header h = ks::wire::decodeHeader(head);
      std::vector<BYTE> payload(h.length);
      if (!devices::hostlink::recvAll(s, payload.data(), payload.size())) break;
      const auto kind = static_cast<ks::wire::Kind>(h.word);
      {
        std::lock_guard g(mu_);
        asked_.push_back(kind);
      }
      const Answer a = script_(kind, payload);
      if (a.silent) {
        // Holds the connection until the program lets it go.
        BYTE b;
        while (::recv(s, &b, 1, 0) > 0) {
        }
        break;
      }
      if (a.claimed) devices::hostlink::sendAll(s, ks::wire::encodeHeader(a.status, a.claimed), a.fd);
      else devices::hostlink::sendReply(s, static_cast<NTSTATUS>(a.status), a.payload, a.fd);
      if (a.fd >= 0) ::close(a.fd);
    }
    ::close(s);
  }

  Script script_;
  int listener_ = -1;
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mu_;
  std::vector<ks::wire::Kind> asked_;
};

class UntrustedHost : public HostileProgram {
 protected:
  void SetUp() override {
    HostileProgram::SetUp();
    // A program that finds no host would start one: here the fake is the host, or nothing is.
    ::setenv(devices::hostlink::kModeVariable, "shared", 1);
    ::setenv(devices::hostlink::kProgramVariable, "/nonexistent", 1);
  }
  void TearDown() override {
    ::unsetenv(devices::hostlink::kProgramVariable);
    HostileProgram::TearDown();
  }
  static FakeHost::Answer greet(ks::wire::Kind kind) {
    FakeHost::Answer a;
    a.silent = kind != ks::wire::Kind::kHello;
    return a;
  }
};

}  // namespace devicestest
