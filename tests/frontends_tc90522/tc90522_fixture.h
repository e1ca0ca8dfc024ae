// The TC90522 driver against its model on the bridge model's bus 2, reached through the bridge's
// I2C pass-through, with a register-file tuner behind each half's gateway and a small broadcast
// to lock to.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "drivers/frontends/tc90522/tc90522.h"
#include "sim/chips/common/on_air.h"
#include "sim/chips/tc90522/register_file_tuner.h"
#include "sim/chips/tc90522/tc90522_model.h"
#include "sim/usb/i2c_bus.h"
#include "tests/frontends_tc90522/tc90522_board.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace tc90522_test {

using Write = sim::Tc90522Model::Write;
using Scenario = sim::Tc90522Scenario;

inline constexpr std::uint32_t kCh27KHz = 557143;     // ISDB-T channel 27, as the R850 sets it
inline constexpr std::uint32_t kCh28KHz = 563143;     // nothing on air
inline constexpr std::uint32_t kBs1KHz = 1049480;     // BS-1 behind the dish's converter
inline constexpr std::uint16_t kBs1Tsid = 0x4010;

inline sim::broadcast::Catalogue testCatalogue() {
  return *sim::broadcast::Catalogue::parse(
      "557142857 6000000 0x7FE0 isdb-t ch27.ts\n"
      "11727480000 34500000 0x4010 isdb-s bs1.ts\n"
      "11727480000 34500000 0x4011 isdb-s bs1b.ts\n");
}

// Register writes of one half, as the chip takes them.
inline std::vector<Write> on(int half, std::initializer_list<std::pair<int, int>> regs) {
  std::vector<Write> w;
  for (auto [reg, value] : regs) w.push_back({half, static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(value)});
  return w;
}

inline std::vector<Write> operator+(std::vector<Write> a, const std::vector<Write>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Tc90522Test : public ::testing::Test {
 protected:
  static constexpr int kTunerRegisters = 64;

  Tc90522Test() {
    EXPECT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    bench_.model().setI2cBus(&i2c_);
    board_.registerDevice(0);
    board_.registerDevice(1);
    demod_.endeavour = bench_.endeavour();
    for (int h = 0; h < sim::Tc90522Model::kHalves; ++h) {
      sim::RegisterFileTuner& tuner = tuners_[h];
      chip_.setTuner(h, {sim::Tc90522Model::isPsk(h) ? sim::Tc90522Model::kRT710Address
                                                      : sim::Tc90522Model::kR850Address,
                         &tuner, [&tuner] { return tuner.tunedKHz(); }});
    }
  }
  ~Tc90522Test() override { bench_.model().setI2cBus(nullptr); }

  std::vector<Write> takeWrites() {
    std::vector<Write> w = chip_.writes();
    chip_.clearWrites();
    return w;
  }
  std::int64_t nowMs() { return bench_.nowMs(); }

  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  sim::OnAir onAir_{testCatalogue()};
  sim::Tc90522Model chip_{i2c_, &onAir_};
  std::array<sim::RegisterFileTuner, 4> tuners_{
      sim::RegisterFileTuner(kTunerRegisters), sim::RegisterFileTuner(kTunerRegisters),
      sim::RegisterFileTuner(kTunerRegisters), sim::RegisterFileTuner(kTunerRegisters)};
  TestBoard board_;
  Demodulator demod_{};
};

}  // namespace tc90522_test
