// The Si2168B stack on the simulated bridge: a chip model on bus 3 at the even tuner's address
// (and one at the odd tuner's), reached through the bridge I2C wrappers as the DVB-T/T2 board reaches
// them. Every bus transfer takes one millisecond of virtual time, so a poll that never sees CTS
// times out in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/frontends/si2168b/si2168b_l1.h"
#include "drivers/frontends/si2168b/si2168b_patch.h"
#include "drivers/frontends/si2168b/si2168b_properties.h"
#include "drivers/frontends/si2168b/si2168b_trace.h"
#include "sim/chips/common/on_air.h"
#include "sim/chips/si2168b/si2168b_model.h"
#include "sim/usb/i2c_bus.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace si2168b_test {

inline constexpr BYTE kBus = 3;
inline constexpr BYTE kEvenAddress = 0xC8;
inline constexpr BYTE kOddAddress = 0xCE;

// On air for the tests: one DVB-T2 stream of 8 MHz at 546 MHz.
inline constexpr std::uint32_t kDvbt2KHz = 546'000;
inline constexpr std::uint16_t kDvbt2Tsid = 0x2001;
sim::broadcast::Catalogue testCatalogue();

// The stack's trace lines while a test runs.
inline std::vector<std::string>& traceLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void captureTrace(const char* line) { traceLines().emplace_back(line); }
inline bool traced(const std::string& needle) {
  for (const std::string& line : traceLines())
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

// The lines of a patch image as the chip must receive them.
std::vector<std::vector<std::uint8_t>> recordLines(const BYTE* image, std::size_t records);
std::vector<std::vector<std::uint8_t>> eightByteLines(const BYTE* image, std::size_t lines);

class Si2168BOnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    bench_.model().setI2cBus(&i2c_);
    i2c_.setTimePerTransfer(&bench_.clock(), win32::kTicksPerMs);
    demodulator_.endeavour = &bench_.pdc()->endeavour;
    initApi(api_, 0);
    traceLines().clear();
    previousSink_ = Si2168B_SetTraceSink(captureTrace);
  }
  void TearDown() override {
    Si2168B_SetTraceSink(previousSink_);
    bench_.model().setI2cBus(nullptr);
  }

  void initApi(Si2168B_Api& api, BYTE tuner) {
    api = Si2168B_Api{};
    api.i2c.pDeviceExtension = &demodulator_;
    api.i2c.TunerDeviceID = tuner;
    ASSERT_EQ(Si2168B_L1_API_Init(&api, kEvenAddress), NO_Si2168B_ERROR);
  }
  // Clock and power-up from ROM, as the first step of a patch load does.
  void bootChip() {
    api_.cmd.power_up.reset = 1;
    api_.cmd.power_up.image = 0;
    ASSERT_EQ(Si2168B_WAKEUP(&api_), NO_Si2168B_ERROR);
  }
  std::size_t transfers() const { return i2c_.log().size(); }
  std::int64_t nowMs() { return bench_.nowMs(); }

  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  sim::OnAir onAir_{testCatalogue()};
  sim::Si2168BModel chip_{i2c_, kBus, kEvenAddress, &onAir_};
  Demodulator demodulator_{};
  Si2168B_Api api_{};
  Si2168B_TraceSink previousSink_ = nullptr;
};

}  // namespace si2168b_test
