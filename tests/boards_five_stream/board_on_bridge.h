// The five-stream board layer linked directly, driving the five-stream board model (first wiring)
// through a device context on the model's USB face, on a virtual clock: what the driver core
// does with the board, call by call, without the driver host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drivers/boards/common/multituner.h"
#include "drivers/boards/five_stream/five_stream.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/thread.h"
#include "platform/usb/bus.h"
#include "platform/win32/clock.h"
#include "sim/boards/five_stream/five_stream_board.h"
#include "tests/frontends_sony/sony_on_bridge.h"

namespace five_stream_test {

constexpr ULONG kUhf27Hz = 557'143'000;
constexpr ULONG kUhf26Hz = 551'143'000;
constexpr ULONG kUhf28Hz = 563'143'000;  // nothing on air
constexpr ULONG kBs1Hz = 1'049'480'000;  // BS1 after the dish's converter
constexpr USHORT kBs1Tsid = 0x4010;

// One GPIO level change as the board model saw it, with its clock time.
struct GpioEvent {
  int line;
  bool level;
  std::int64_t ms;
  bool operator==(const GpioEvent&) const = default;
};

class Bench {
 public:
  Bench() : bus_(board_.device()), pdc_(std::make_unique<DeviceContext>()) {
    clock_.setAutoAdvance(true);
    pdc_->NextDeviceObject = bus_.physicalDeviceObject();
    pdc_->PhysicalDeviceObject = bus_.physicalDeviceObject();
    Endeavour& e = pdc_->endeavour;
    e.userData = pdc_.get();
    e.busType = IT9300_BUS_USB;
    e.maxCommandLength = IT9300_MAX_COMMAND_LENGTH;
    e.chipCount = 1;
    e.gator[0].existed = 1;
    e.gator[0].i2cAddress = IT9300_CHIP0_I2C_ADDRESS;
    pdc_->commandTimeout = 5;
    startStatus_ = USBC_StartDevice(pdc_.get());
  }
  ~Bench() {
    board_.detach();
    kernel::waitForKernelThreads();
  }
  DeviceContext* pdc() { return pdc_.get(); }
  sim::FiveStreamBoard& board() { return board_; }
  win32::VirtualClock& clock() { return clock_; }
  NTSTATUS startStatus() const { return startStatus_; }
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }

 private:
  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::OnAir onAir_{sony_test::testCatalogue()};
  sim::FiveStreamBoard board_{sim::FiveStreamBoard::Wiring::kVolqk2nb9, &onAir_};
  usb::UsbBusDevice bus_;
  std::unique_ptr<DeviceContext> pdc_;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
};

class BoardOnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    FiveStream_reset();
    observer_ = bench_.board().bridge().addGpioObserver([this](int chip, int line, bool level) {
      if (chip == 0) gpio_.push_back({line, level, bench_.nowMs()});
    });
    for (int n = 0; n < 5; ++n) {
      demodulators_[n].endeavour = &bench_.pdc()->endeavour;
      demodulators_[n].brIdx = 0;
      demodulators_[n].tsSrcIdx = static_cast<BYTE>(n);
    }
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&config_, &bench_.pdc()->endeavour), 1u);
    for (BYTE n = 0; n < 5; ++n) ASSERT_EQ(MultiTuner_TunerInitialization(n, d(n)), 1u);
  }
  void TearDown() override {
    bench_.board().bridge().removeGpioObserver(observer_);
    FiveStream_reset();
  }

  Demodulator* d(BYTE tuner) { return &demodulators_[tuner % 5]; }
  sim::SonyDemodModel& demod(int slot) { return bench_.board().demod(slot); }
  sim::HeleneModel& helene(int slot) { return bench_.board().tuner(slot); }
  sim::I2cBus& i2c() { return bench_.board().i2c(); }

  ULONG powerOn(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 1, d(tuner)); }
  ULONG powerOff(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 0, d(tuner)); }
  ULONG tune(BYTE tuner, ULONG hz) {
    const MultiTunerTuneParameter p{hz, 6000, 0};
    return MultiTuner_TunerSetFrequency(tuner, &p, d(tuner));
  }
  ULONG locked(BYTE tuner) {
    ULONG lock = 7;
    EXPECT_EQ(MultiTuner_TunerCheckLockStatus(tuner, &lock, d(tuner)), 1u);
    return lock;
  }
  std::pair<BYTE, BYTE> signal(BYTE tuner) {
    BYTE strength = 0xEE, quality = 0xEE;
    EXPECT_EQ(MultiTuner_TunerGetStrength(tuner, &strength, d(tuner)), 1u);
    EXPECT_EQ(MultiTuner_TunerGetQuality(tuner, &quality, d(tuner)), 1u);
    return {strength, quality};
  }
  ULONG value(BYTE tuner, ULONG code) {
    ULONG v = 0xDEAD;
    EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(tuner, code, &v, d(tuner)), 1u);
    return v;
  }
  // Lock tests of the last wait on the demodulator at `address`: its reads after the soft reset.
  int lockTests(BYTE address) {
    const std::vector<sim::I2cTransfer> log = i2c().log();
    int n = 0;
    for (const sim::I2cTransfer& t : log) {
      if ((t.address & 0xFE) != address) continue;
      if (!t.read && t.data.size() >= 2 && t.data[0] == 0xFE) n = 0;
      n += t.read;
    }
    return n;
  }
  bool repeaterOpen(int slot) { return demod(slot).reg(sim::SonyDemodModel::Space::kControl, 0, 0x08) & 1; }
  // The levels the GPIO lines took since the last call (lines 2, 7 and 11 only).
  std::vector<GpioEvent> takeGpio() {
    std::vector<GpioEvent> out;
    for (const GpioEvent& e : gpio_)
      if (e.line == 2 || e.line == 7 || e.line == 11) out.push_back(e);
    gpio_.clear();
    return out;
  }

  Bench bench_;
  MultiTunerBoardConfig config_{};
  Demodulator demodulators_[5]{};
  std::vector<GpioEvent> gpio_;
  int observer_ = -1;
};

}  // namespace five_stream_test
