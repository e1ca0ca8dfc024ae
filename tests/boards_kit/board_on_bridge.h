// A board layer linked directly, driving its board model through a device context on the model's
// USB face, on a virtual clock: what the driver core does with the board, call by call, without
// the driver host. Each board's tests describe their board by a wiring struct:
//
//   struct Wiring : boardskit::BridgeWiring {
//     using Board = sim::SomeBoard;
//     static sim::broadcast::Catalogue catalogue();           // what is on air
//     static Board makeBoard(sim::OnAir* onAir);             // the model, by its own constructor
//     static void reset();                                   // the board layer's state cleared
//     // and, where the defaults in BridgeWiring do not fit: kDemodulators, kTunersInitialised,
//     // kBandwidthKHz, kGpioLines, kClearGpioAfterInit, kSetsBridge, prepare(), arrange()
//   };
//
// and derive their fixture from BoardOnBridge<Wiring>, adding what is their own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "drivers/boards/common/multituner.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/thread.h"
#include "platform/usb/bus.h"
#include "platform/win32/clock.h"
#include "sim/broadcast/catalogue.h"
#include "sim/chips/common/on_air.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace boardskit {

// One GPIO level change as the board model saw it, with its clock time.
struct GpioEvent {
  int line;
  bool level;
  std::int64_t ms;
  bool operator==(const GpioEvent&) const = default;
};

// What a board's wiring leaves as it is unless it says otherwise.
struct BridgeWiring {
  // Demodulator records the fixture keeps: one per tuner, or one the tuners share.
  static constexpr int kDemodulators = 1;
  // Tuners initialised at set-up, as the core leaves them at device start (0: none).
  static constexpr int kTunersInitialised = 0;
  static constexpr USHORT kBandwidthKHz = 6000;
  // The GPIO lines takeGpio() reports.
  static constexpr std::array<int, 2> kGpioLines{2, 3};
  // Whether set-up forgets the levels the tuners' initialisation drove.
  static constexpr bool kClearGpioAfterInit = false;
  // Whether each demodulator record names the bridge as well as the endeavour.
  static constexpr bool kSetsBridge = false;
  // The model's scenario before the device starts.
  template <typename Board>
  static void prepare(Board&) {}
  // The model's scenario at each test's set-up, after the board layer's reset.
  template <typename Board>
  static void arrange(Board&) {}
};

// The board model on its USB face, a device context on it, the clock; the device started.
template <typename Wiring>
class BridgeBench {
 public:
  using Board = typename Wiring::Board;

  BridgeBench() : bus_(board_.device()), pdc_(std::make_unique<DeviceContext>()) {
    clock_.setAutoAdvance(true);
    Wiring::prepare(board_);
    it9300_test::wireDeviceContext(*pdc_, bus_);
    startStatus_ = USBC_StartDevice(pdc_.get());
  }
  ~BridgeBench() {
    board_.detach();
    kernel::waitForKernelThreads();
  }
  BridgeBench(const BridgeBench&) = delete;
  BridgeBench& operator=(const BridgeBench&) = delete;

  DeviceContext* pdc() { return pdc_.get(); }
  Board& board() { return board_; }
  win32::VirtualClock& clock() { return clock_; }
  NTSTATUS startStatus() const { return startStatus_; }
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }

 private:
  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::OnAir onAir_{Wiring::catalogue()};
  Board board_ = Wiring::makeBoard(&onAir_);
  usb::UsbBusDevice bus_;
  std::unique_ptr<DeviceContext> pdc_;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
};

// The device registered as the first capture device, its GPIO lines watched, and as many tuners
// initialised as the wiring says.
template <typename Wiring>
class BoardOnBridge : public ::testing::Test {
 protected:
  using Bench = BridgeBench<Wiring>;

  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    Wiring::reset();
    Wiring::arrange(bench_.board());
    observer_ = bench_.board().bridge().addGpioObserver([this](int chip, int line, bool level) {
      if (chip == 0) gpio_.push_back({line, level, bench_.nowMs()});
    });
    for (int n = 0; n < Wiring::kDemodulators; ++n) {
      demodulators_[n].endeavour = &bench_.pdc()->endeavour;
      if (Wiring::kSetsBridge) demodulators_[n].bridge = demodulators_[n].endeavour;
      demodulators_[n].brIdx = 0;
      demodulators_[n].tsSrcIdx = static_cast<BYTE>(n);
    }
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&config_, &bench_.pdc()->endeavour), 1u);
    for (BYTE n = 0; n < Wiring::kTunersInitialised; ++n) ASSERT_EQ(MultiTuner_TunerInitialization(n, d(n)), 1u);
    if (Wiring::kClearGpioAfterInit) gpio_.clear();
  }
  void TearDown() override {
    bench_.board().bridge().removeGpioObserver(observer_);
    Wiring::reset();
  }

  Demodulator* d(BYTE tuner = 0) { return &demodulators_[tuner % Wiring::kDemodulators]; }
  typename Wiring::Board& board() { return bench_.board(); }
  std::int64_t nowMs() { return bench_.nowMs(); }

  ULONG powerOn(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 1, d(tuner)); }
  ULONG powerOff(BYTE tuner) { return MultiTuner_TunerPowerSaving(tuner, 0, d(tuner)); }
  ULONG tune(BYTE tuner, ULONG hz, USHORT bandwidthKHz = Wiring::kBandwidthKHz) {
    MultiTunerTuneParameter p{hz, bandwidthKHz, 0};
    return MultiTuner_TunerSetFrequency(tuner, &p, d(tuner));
  }
  ULONG control(BYTE tuner, ULONG code) { return MultiTuner_TunerPrivateIOControl(tuner, code, d(tuner)); }
  ULONG lnb(BYTE tuner, bool on) { return MultiTuner_LNBPowerControl(tuner, on ? 1 : 0, d(tuner)); }
  // The lock flag, the request expected to be answered (7 when the flag was not written).
  ULONG locked(BYTE tuner) {
    ULONG lock = 7;
    EXPECT_EQ(MultiTuner_TunerCheckLockStatus(tuner, &lock, d(tuner)), 1u);
    return lock;
  }
  // Strength and quality, both requests expected to be answered.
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
  // The levels the wiring's GPIO lines took since the last call.
  std::vector<GpioEvent> takeGpio() {
    std::vector<GpioEvent> out;
    for (const GpioEvent& e : gpio_)
      if (std::find(Wiring::kGpioLines.begin(), Wiring::kGpioLines.end(), e.line) != Wiring::kGpioLines.end())
        out.push_back(e);
    gpio_.clear();
    return out;
  }
  std::optional<bool> line(int n) { return bench_.board().bridge().gpioDriven(0, n); }

  Bench bench_;
  MultiTunerBoardConfig config_{};
  Demodulator demodulators_[Wiring::kDemodulators]{};
  std::vector<GpioEvent> gpio_;
  int observer_ = -1;
};

}  // namespace boardskit
