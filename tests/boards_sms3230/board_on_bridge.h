// The SMS3230 board layer linked directly, driving the board model through a device context on
// the model's USB face, on a virtual clock: what the driver core does with the board, call by
// call, without the driver host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drivers/boards/common/multituner.h"
#include "drivers/boards/sms3230/sms3230_board.h"
#include "drivers/frontends/sms3230/sms3230.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/thread.h"
#include "platform/usb/bus.h"
#include "platform/win32/clock.h"
#include "sim/boards/sms3230/sms3230_board.h"
#include "tests/frontends_sms3230/sms3230_on_bridge.h"

namespace sms3230_board_test {

constexpr ULONG kUhf27Hz = 557'142'857;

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
  sim::Sms3230Board& board() { return board_; }
  NTSTATUS startStatus() const { return startStatus_; }
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }

 private:
  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::OnAir onAir_{sms3230_test::testCatalogue()};
  sim::Sms3230Board board_{&onAir_, sim::Sms3230Model::Config{.image = sms3230_test::carriedPayload()}};
  usb::UsbBusDevice bus_;
  std::unique_ptr<DeviceContext> pdc_;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
};

// The device registered as the first capture device (tuner 0), not yet initialised.
class BoardOnBridge : public ::testing::Test {
 protected:
  static constexpr BYTE kTuner = 0;

  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    Sms3230Board_reset();
    observer_ = bench_.board().bridge().addGpioObserver([this](int chip, int line, bool level) {
      if (chip == 0) gpio_.push_back({line, level, bench_.nowMs()});
    });
    demodulator_.endeavour = &bench_.pdc()->endeavour;
    demodulator_.bridge = demodulator_.endeavour;
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&config_, &bench_.pdc()->endeavour), 1u);
  }
  void TearDown() override {
    bench_.board().bridge().removeGpioObserver(observer_);
    Sms3230Board_reset();
  }

  sim::Sms3230Model& chip() { return bench_.board().receiver(); }
  Demodulator* d() { return &demodulator_; }
  ULONG initialise() { return MultiTuner_TunerInitialization(kTuner, d()); }
  ULONG powerOn() { return MultiTuner_TunerPowerSaving(kTuner, 1, d()); }
  ULONG powerOff() { return MultiTuner_TunerPowerSaving(kTuner, 0, d()); }
  ULONG privateControl(ULONG code) { return MultiTuner_TunerPrivateIOControl(kTuner, code, d()); }
  ULONG tune(ULONG hz) {
    const MultiTunerTuneParameter p{hz, 0, 0};
    return MultiTuner_TunerSetFrequency(kTuner, &p, d());
  }
  ULONG value(ULONG code) {
    ULONG v = 0xDEAD;
    EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(kTuner, code, &v, d()), 1u);
    return v;
  }
  // Tune requests the receiver got since the last call.
  std::vector<sim::Sms3230Model::Message> takeTunes() {
    std::vector<sim::Sms3230Model::Message> out;
    for (const auto& m : chip().requests())
      if (m.type == kSms3230Tune) out.push_back(m);
    chip().clearRequests();
    return out;
  }
  std::vector<GpioEvent> takeGpio() {
    std::vector<GpioEvent> out;
    for (const GpioEvent& e : gpio_)
      if (e.line == 2 || e.line == 3) out.push_back(e);
    gpio_.clear();
    return out;
  }

  Bench bench_;
  MultiTunerBoardConfig config_{};
  Demodulator demodulator_{};
  std::vector<GpioEvent> gpio_;
  int observer_ = -1;
};

}  // namespace sms3230_board_test
