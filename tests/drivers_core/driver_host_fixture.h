// The test driver deliverable (driver core + test board) in the driver host against the simulated
// bridge with five test frontend chips, driven only through the host's byte entry, as the
// kernel-streaming proxy drives it. Each chip's TS port streams the bridge's synthetic stream
// while the chip is powered (its tuner is on).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/registry.h"
#include "platform/ks/bdamedia.h"
#include "platform/ks/host.h"
#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"
#include "sim/testchip/test_frontend_chip.h"
#include "sim/usb/i2c_bus.h"
#include "tests/common/built_path.h"
#include "tests/drivers_testboard/testboard.h"
#include "tests/kernel/kernel_fixture.h"

namespace drivers_test {

inline constexpr char kTestDriverManifest[] = "driver VU35ROD\nusb 1209:0001 Test BDA Receiver\n";
inline constexpr ULONG kFrameSize = 816 * 188 + 188;
inline constexpr ULONG kUnitSize = 816 * 188;
// The test board's wiring: slot (filter) i is TS source i on port kSourcePort[i], chip at kChipAt[i].
inline constexpr int kSourcePort[] = {1, 2, 3, 4, 0};
struct ChipAt {
  UCHAR bus;
  UCHAR address;
};
inline constexpr ChipAt kChipAt[] = {{1, 0x20}, {1, 0x22}, {3, 0x24}, {3, 0x26}, {3, 0x28}};
inline constexpr std::uint32_t kStreamFrequencyKHz = 557143;

struct Frame {
  KSSTREAM_HEADER header{};
  std::vector<BYTE> data;
};

struct FilterPins {
  ULONG filter = 0;
  ULONG antenna = 0;
  ULONG transport = 0;
};

class DriverHostTest : public kerneltest::KernelTest {
 protected:
  // Bytes per second each streaming port adds to the bulk pipe.
  static constexpr std::uint64_t kPortRate = 2'000'000;

  void SetUp() override {
    KernelTest::SetUp();
    kernel::clearMachineValues();
    model_.setBroadcastFolder("");
    for (std::size_t i = 0; i < chips_.size(); ++i) {
      chips_[i].setOnAir({kStreamFrequencyKHz});
      i2c_.attach(kChipAt[i].bus, kChipAt[i].address, &chips_[i]);
      sim::TestFrontendChip* chip = &chips_[i];
      model_.setPortSource(kSourcePort[i], [chip] {
        const auto t = chip->tuned();
        return sim::PortTuning{t.powered, kStreamFrequencyKHz, 0};
      });
    }
    model_.setI2cBus(&i2c_);
    host_ = std::make_unique<ks::DriverHost>();
    auto manifest = ks::parseManifest(kTestDriverManifest);
    ASSERT_TRUE(manifest);
    const std::string driver = testkit::builtPath(DRIVERS_TEST_DRIVER);
    ASSERT_EQ(host_->loadDriver(driver, *manifest), STATUS_SUCCESS);
    void* module = dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto reset = reinterpret_cast<void (*)()>(dlsym(module, "TestBoard_reset"));
    auto control = reinterpret_cast<TestBoardControl* (*)()>(dlsym(module, "TestBoard_control"));
    dlclose(module);
    ASSERT_TRUE(reset && control);
    reset();
    board_ = control();
    board_->preset = TB_FiveIsdbT;
    beforePlug();
    ASSERT_EQ(host_->plug(device_, &deviceId_), STATUS_SUCCESS);
  }
  // Board and bridge settings a test needs at device start.
  virtual void beforePlug() {}
  void TearDown() override {
    host_.reset();
    for (int port = 0; port < 5; ++port) model_.setPortSource(port, nullptr);
    model_.setI2cBus(nullptr);
    kernel::clearMachineValues();
    KernelTest::TearDown();
  }

  NTSTATUS io(ULONG handle, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
              ULONG* returned = nullptr) {
    ULONG ignored = 0;
    return host_->deviceIoControl(handle, code, in, inLength, out, outLength, returned ? returned : &ignored);
  }
  NTSTATUS property(ULONG handle, const GUID& set, ULONG id, ULONG flags, void* data, ULONG length,
                    ULONG* returned = nullptr) {
    KSPROPERTY p{set, id, flags};
    return io(handle, IOCTL_KS_PROPERTY, &p, sizeof p, data, length, returned);
  }
  NTSTATUS nodeProperty(ULONG handle, ULONG node, const GUID& set, ULONG id, ULONG flags, void* data, ULONG length,
                        ULONG* returned = nullptr) {
    KSP_NODE p{{set, id, flags | KSPROPERTY_TYPE_TOPOLOGY}, node, 0};
    return io(handle, IOCTL_KS_PROPERTY, &p, sizeof p, data, length, returned);
  }
  NTSTATUS method(ULONG handle, const GUID& set, ULONG id, void* data, ULONG length, ULONG* returned = nullptr) {
    KSMETHOD m{set, id, KSMETHOD_TYPE_SEND};
    return io(handle, IOCTL_KS_METHOD, &m, sizeof m, data, length, returned);
  }

  // Filter `slot` (filters are published in slot order) with both pins, the transport pin with the
  // host's clock unless `clock` is false.
  FilterPins open(int slot, bool clock = true) {
    FilterPins f;
    const auto filters = host_->filters();
    std::vector<ULONG> tuners;
    for (const auto& info : filters)
      if (info.category == KSCATEGORY_BDA_NETWORK_TUNER) tuners.push_back(info.filterId);
    EXPECT_LT(static_cast<std::size_t>(slot), tuners.size());
    if (static_cast<std::size_t>(slot) >= tuners.size()) return f;
    ULONG id = tuners[static_cast<std::size_t>(slot)];
    EXPECT_EQ(io(0, ks::IOCTL_KSHOST_CREATE_FILTER, &id, sizeof id, &f.filter, sizeof f.filter), STATUS_SUCCESS);
    KSDATAFORMAT antenna{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_BDA_ANTENNA, KSDATAFORMAT_SUBTYPE_NONE,
                         KSDATAFORMAT_SPECIFIER_NONE};
    KSDATAFORMAT transport{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM,
                           KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT};
    ks::PinCreateRequest a{0, 0, antenna};
    EXPECT_EQ(io(f.filter, ks::IOCTL_KSHOST_CREATE_PIN, &a, sizeof a, &f.antenna, sizeof f.antenna), STATUS_SUCCESS);
    ks::PinCreateRequest t{1, 0, transport};
    EXPECT_EQ(io(f.filter, ks::IOCTL_KSHOST_CREATE_PIN, &t, sizeof t, &f.transport, sizeof f.transport),
              STATUS_SUCCESS);
    if (clock) {
      ULONG on = 1;
      EXPECT_EQ(property(f.transport, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET, &on,
                         sizeof on),
                STATUS_SUCCESS);
    }
    return f;
  }
  NTSTATUS setState(ULONG pin, KSSTATE state) {
    ULONG s = state;
    return property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, &s, sizeof s);
  }
  // Both pins one state at a time, the antenna pin (the state machine) first.
  NTSTATUS goTo(const FilterPins& f, KSSTATE to) {
    NTSTATUS status = setState(f.antenna, to);
    if (!NT_SUCCESS(status)) return status;
    return setState(f.transport, to);
  }
  // Up to RUN; `frames` output frames are queued on the transport pin once it has left STOP.
  NTSTATUS run(const FilterPins& f, ULONG frames = 0) {
    for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE}) {
      const NTSTATUS status = goTo(f, s);
      if (!NT_SUCCESS(status)) return status;
    }
    if (frames != 0) {
      const NTSTATUS status = submitFrames(f.transport, frames);
      if (!NT_SUCCESS(status)) return status;
    }
    return goTo(f, KSSTATE_RUN);
  }
  void stop(const FilterPins& f) {
    for (KSSTATE s : {KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP}) {
      EXPECT_EQ(setState(f.transport, s), STATUS_SUCCESS);
      EXPECT_EQ(setState(f.antenna, s), STATUS_SUCCESS);
    }
  }
  void closeAll(const FilterPins& f) {
    io(f.transport, ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0);
    io(f.antenna, ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0);
    io(f.filter, ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0);
  }
  NTSTATUS submitFrames(ULONG pin, ULONG count, ULONG size = kFrameSize) {
    ks::ReadRequest r{size, count};
    return io(pin, IOCTL_KS_READ_STREAM, &r, sizeof r, nullptr, 0);
  }
  NTSTATUS collect(ULONG pin, Frame* frame, ULONG timeoutMs = 20000) {
    ks::CollectRequest c{timeoutMs, 0};
    std::vector<BYTE> out(ks::kStreamHeaderWireSize + kFrameSize);
    ULONG returned = 0;
    const NTSTATUS s = io(pin, ks::IOCTL_KSHOST_COLLECT_FRAME, &c, sizeof c, out.data(),
                          static_cast<ULONG>(out.size()), &returned);
    if (frame != nullptr && NT_SUCCESS(s) && returned >= ks::kStreamHeaderWireSize) {
      frame->header = ks::decodeStreamHeader(out.data());
      frame->data.assign(out.begin() + ks::kStreamHeaderWireSize, out.begin() + returned);
    }
    return s;
  }
  void sleepMs(std::int64_t ms) {
    LARGE_INTEGER t = kerneltest::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
  }

  sim::BridgeModel model_;
  sim::I2cBus i2c_;
  std::array<sim::TestFrontendChip, 5> chips_;
  sim::BridgeUsbDevice device_{model_, usbConfig()};
  std::unique_ptr<ks::DriverHost> host_;
  TestBoardControl* board_ = nullptr;
  ULONG deviceId_ = 0;

 private:
  static sim::BridgeUsbDevice::Config usbConfig() {
    sim::BridgeUsbDevice::Config c;
    c.streamChunkBytes = kUnitSize;
    c.streamBytesPerSecond = kPortRate;
    return c;
  }
};

}  // namespace drivers_test
