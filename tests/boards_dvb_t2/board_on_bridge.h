// The DVB-T/T2 board layer linked directly, driving the board model through a device context on
// the model's USB face, on a virtual clock: what the driver core does with the board, call by
// call, without the driver host. One DVB-T2 stream is on air: UHF 30 (546 MHz, 8 MHz).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drivers/boards/common/multituner.h"
#include "drivers/boards/dvb_t2/dvb_t2.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/thread.h"
#include "platform/usb/bus.h"
#include "platform/win32/clock.h"
#include "sim/boards/dvb_t2/dvb_t2_board.h"

namespace dvb_t2_test {

constexpr ULONG kUhf30Hz = 546'000'000;
constexpr ULONG kUhf31Hz = 554'000'000;  // nothing on air
constexpr USHORT kTsid = 0x2001;

inline sim::broadcast::Catalogue testCatalogue() {
  sim::broadcast::Catalogue catalogue;
  catalogue.add({std::uint64_t{kUhf30Hz}, 8'000'000, kTsid, sim::broadcast::Network::DvbT2, "dvbt2_ch30.ts"});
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
  sim::DvbT2Board& board() { return board_; }
  NTSTATUS startStatus() const { return startStatus_; }
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }

 private:
  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::OnAir onAir_{testCatalogue()};
  sim::DvbT2Board board_{&onAir_};
  usb::UsbBusDevice bus_;
  std::unique_ptr<DeviceContext> pdc_;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
};

class BoardOnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    DvbT2_reset();
    observer_ = bench_.board().bridge().addGpioObserver([this](int chip, int line, bool level) {
      if (chip == 0) gpio_.push_back({line, level, bench_.nowMs()});
    });
    for (int n = 0; n < 2; ++n) {
      demodulators_[n].endeavour = &bench_.pdc()->endeavour;
      demodulators_[n].brIdx = 0;
      demodulators_[n].tsSrcIdx = static_cast<BYTE>(n);
    }
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&config_, &bench_.pdc()->endeavour), 1u);
    for (BYTE n = 0; n < 2; ++n) ASSERT_EQ(MultiTuner_TunerInitialization(n, d(n)), 1u);
    gpio_.clear();
  }
  void TearDown() override {
    bench_.board().bridge().removeGpioObserver(observer_);
    DvbT2_reset();
  }

  Demodulator* d(BYTE tuner) { return &demodulators_[tuner % 2]; }
  sim::Si2168BModel& demod(int path) { return bench_.board().demod(path); }
  sim::R850Model& r850(int path) { return bench_.board().tuner(path); }
  sim::I2cBus& i2c() { return bench_.board().i2c(); }
  std::int64_t nowMs() { return bench_.nowMs(); }

  ULONG powerOn(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 1, d(tuner)); }
  ULONG powerOff(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 0, d(tuner)); }
  ULONG tune(BYTE tuner, ULONG hz, USHORT bandwidthKHz = 8000) {
    const MultiTunerTuneParameter p{hz, bandwidthKHz, 0};
    return MultiTuner_TunerSetFrequency(tuner, &p, d(tuner));
  }
  ULONG control(BYTE tuner, ULONG code) { return MultiTuner_TunerPrivateIOControl(tuner, code, d(tuner)); }
  ULONG locked(BYTE tuner) {
    ULONG lock = 7;
    EXPECT_EQ(MultiTuner_TunerCheckLockStatus(tuner, &lock, d(tuner)), 1u);
    return lock;
  }
  ULONG value(BYTE tuner, ULONG code) {
    ULONG v = 0xDEAD;
    EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(tuner, code, &v, d(tuner)), 1u);
    return v;
  }
  // The levels lines 2, 3 and 14 took since the last call.
  std::vector<GpioEvent> takeGpio() {
    std::vector<GpioEvent> out;
    for (const GpioEvent& e : gpio_)
      if (e.line == 2 || e.line == 3 || e.line == 14) out.push_back(e);
    gpio_.clear();
    return out;
  }

  Bench bench_;
  MultiTunerBoardConfig config_{};
  Demodulator demodulators_[2]{};
  std::vector<GpioEvent> gpio_;
  int observer_ = -1;
};

}  // namespace dvb_t2_test
