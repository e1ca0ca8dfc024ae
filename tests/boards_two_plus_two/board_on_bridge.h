// The two-terrestrial two-satellite board layer linked directly, driving the board model through
// a device context on the model's USB face, on a virtual clock: what the driver core does with the
// board, call by call, without the driver host. On air: UHF 27 (ISDB-T) and BS1's streams 0x4010
// and 0x4011 (ISDB-S).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drivers/boards/common/multituner.h"
#include "drivers/boards/two_plus_two/two_plus_two.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/thread.h"
#include "platform/usb/bus.h"
#include "platform/win32/clock.h"
#include "sim/boards/two_plus_two/two_plus_two_board.h"

namespace two_plus_two_test {

constexpr ULONG kUhf27Hz = 557'143'000;
constexpr ULONG kUhf28Hz = 563'143'000;  // nothing on air
constexpr ULONG kBs1Hz = 1'049'480'000;  // after the dish's converter
constexpr USHORT kUhf27Tsid = 0x7FE0;

// C/N monitor readings: OFDM 16.49 dB, PSK 15.47 dB.
constexpr std::uint32_t kOfdmCnRaw = 160000;
constexpr std::uint32_t kPskCnRaw = 12000;

inline sim::broadcast::Catalogue testCatalogue() {
  using sim::broadcast::Network;
  sim::broadcast::Catalogue catalogue;
  catalogue.add({std::uint64_t{kUhf27Hz}, 6'000'000, kUhf27Tsid, Network::IsdbT, "uhf27.ts"});
  catalogue.add({11'727'480'000, 34'500'000, 0x4010, Network::IsdbS, "bs1_4010.ts"});
  catalogue.add({11'727'480'000, 34'500'000, 0x4011, Network::IsdbS, "bs1_4011.ts"});
  return catalogue;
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
    for (int half = 0; half < 4; ++half) {
      sim::Tc90522Scenario s;
      s.cn = sim::Tc90522Model::isPsk(half) ? kPskCnRaw : kOfdmCnRaw;
      board_.demod().setScenario(half, s);
    }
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
  sim::TwoPlusTwoBoard& board() { return board_; }
  NTSTATUS startStatus() const { return startStatus_; }
  win32::VirtualClock& clock() { return clock_; }
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }

 private:
  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::OnAir onAir_{testCatalogue()};
  sim::TwoPlusTwoBoard board_{sim::TwoPlusTwoBoard::kProductIdNb8, &onAir_};
  usb::UsbBusDevice bus_;
  std::unique_ptr<DeviceContext> pdc_;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
};

// The board registered and its four tuners initialised, as the core leaves them at device start.
class BoardOnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    TwoPlusTwo_reset();
    observer_ = bench_.board().bridge().addGpioObserver([this](int chip, int line, bool level) {
      if (chip == 0) gpio_.push_back({line, level, bench_.nowMs()});
    });
    demodulator_.endeavour = &bench_.pdc()->endeavour;
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&config_, &bench_.pdc()->endeavour), 1u);
    for (BYTE n = 0; n < 4; ++n) ASSERT_EQ(MultiTuner_TunerInitialization(n, d()), 1u);
    gpio_.clear();
  }
  void TearDown() override {
    bench_.board().bridge().removeGpioObserver(observer_);
    TwoPlusTwo_reset();
  }

  Demodulator* d() { return &demodulator_; }
  sim::TwoPlusTwoBoard& board() { return bench_.board(); }
  std::int64_t nowMs() { return bench_.nowMs(); }

  ULONG powerOn(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 1, d()); }
  ULONG powerOff(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 0, d()); }
  ULONG tune(BYTE tuner, ULONG hz) {
    const MultiTunerTuneParameter p{hz, 6000, 0};
    return MultiTuner_TunerSetFrequency(tuner, &p, d());
  }
  ULONG control(BYTE tuner, ULONG code) { return MultiTuner_TunerPrivateIOControl(tuner, code, d()); }
  ULONG lnb(BYTE tuner, bool on) { return MultiTuner_LNBPowerControl(tuner, on ? 1 : 0, d()); }
  ULONG locked(BYTE tuner) {
    ULONG lock = 7;
    return MultiTuner_TunerCheckLockStatus(tuner, &lock, d()) == 1 ? lock : 7;
  }
  // Lines 2, 7 and 11 as they changed since the last call.
  std::vector<GpioEvent> takeGpio() {
    std::vector<GpioEvent> out;
    for (const GpioEvent& e : gpio_)
      if (e.line == 2 || e.line == 7 || e.line == 11) out.push_back(e);
    gpio_.clear();
    return out;
  }
  std::optional<bool> line(int n) { return board().bridge().gpioDriven(0, n); }

  Bench bench_;
  MultiTunerBoardConfig config_{};
  Demodulator demodulator_{};
  std::vector<GpioEvent> gpio_;
  int observer_ = -1;
};

}  // namespace two_plus_two_test
