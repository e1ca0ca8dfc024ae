// The five-tuner board layer linked directly, driving the five-tuner board model through a device
// context on the model's USB face, on a virtual clock: what the driver core does with the board,
// call by call, without the driver host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drivers/boards/common/multituner.h"
#include "drivers/boards/five_tuner/five_tuner.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/thread.h"
#include "platform/usb/bus.h"
#include "platform/win32/clock.h"
#include "sim/boards/five_tuner/five_tuner_board.h"

namespace five_tuner_test {

constexpr ULONG kUhf27Hz = 557'143'000;
constexpr ULONG kUhf26Hz = 551'143'000;
constexpr ULONG kUhf28Hz = 563'143'000;  // nothing on air
constexpr std::uint8_t kStrength = 0x4B;

inline sim::broadcast::Catalogue testCatalogue() {
  return *sim::broadcast::Catalogue::parse(
      "557000000 6000000 0x7FE0 isdb-t ch27.ts\n"
      "551000000 6000000 0x7FE1 isdb-t ch26.ts\n");
}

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
  sim::FiveTunerBoard& board() { return board_; }
  win32::VirtualClock& clock() { return clock_; }
  NTSTATUS startStatus() const { return startStatus_; }
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }

 private:
  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::OnAir onAir_{testCatalogue()};
  sim::FiveTunerBoard board_{&onAir_, {IT9133FirmwareImage, kIT9133FirmwareLength}};
  usb::UsbBusDevice bus_;
  std::unique_ptr<DeviceContext> pdc_;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
};

// The device registered as the first capture device and its five tuners initialised.
class BoardOnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    FiveTuner_reset();
    bench_.board().setScenario({.locks = true, .strength = kStrength});
    observer_ = bench_.board().bridge().addGpioObserver([this](int chip, int line, bool level) {
      if (chip == 0) gpio_.push_back({line, level, bench_.nowMs()});
    });
    for (int n = 0; n < 5; ++n) {
      demodulators_[n].endeavour = &bench_.pdc()->endeavour;
      demodulators_[n].bridge = demodulators_[n].endeavour;
      demodulators_[n].brIdx = 0;
      demodulators_[n].tsSrcIdx = static_cast<BYTE>(n);
    }
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&config_, &bench_.pdc()->endeavour), 1u);
    for (BYTE n = 0; n < 5; ++n) ASSERT_EQ(MultiTuner_TunerInitialization(n, d(n)), 1u);
  }
  void TearDown() override {
    bench_.board().bridge().removeGpioObserver(observer_);
    FiveTuner_reset();
  }

  Demodulator* d(BYTE tuner) { return &demodulators_[tuner % 5]; }
  sim::It9133Model& chip(int slot) { return bench_.board().chip(slot); }

  ULONG powerOn(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 1, d(tuner)); }
  ULONG powerOff(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 0, d(tuner)); }
  ULONG tune(BYTE tuner, ULONG hz, USHORT bandwidth = 6000) {
    const MultiTunerTuneParameter p{hz, bandwidth, 0};
    return MultiTuner_TunerSetFrequency(tuner, &p, d(tuner));
  }
  // The lock request's answer and flag (7 when the flag was not written).
  std::pair<ULONG, ULONG> lock(BYTE tuner) {
    ULONG locked = 7;
    const ULONG answered = MultiTuner_TunerCheckLockStatus(tuner, &locked, d(tuner));
    return {answered, locked};
  }
  ULONG value(BYTE tuner, ULONG code) {
    ULONG v = 0xDEAD;
    EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(tuner, code, &v, d(tuner)), 1u);
    return v;
  }
  // The levels the GPIO lines 2 and 7 took since the last call.
  std::vector<GpioEvent> takeGpio() {
    std::vector<GpioEvent> out;
    for (const GpioEvent& e : gpio_)
      if (e.line == 2 || e.line == 7) out.push_back(e);
    gpio_.clear();
    return out;
  }

  Bench bench_;
  MultiTunerBoardConfig config_{};
  Demodulator demodulators_[5]{};
  std::vector<GpioEvent> gpio_;
  int observer_ = -1;
};

}  // namespace five_tuner_test
