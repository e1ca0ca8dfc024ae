// A HELENE behind the Sony demodulator's repeater on the simulated bridge's I2C bus 1, with the
// tuner driver's records created as the board creates them (crystal 0, address 0xC0, flags 0).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "drivers/frontends/helene/helene.h"
#include "sim/chips/helene/helene_model.h"
#include "tests/frontends_sony/sony_on_bridge.h"

namespace sim {
// Failures print a write as its register and bytes.
inline void PrintTo(const HeleneModel::Write& w, std::ostream* os) {
  *os << "{0x" << std::hex << int{w.reg} << ":";
  for (std::uint8_t b : w.data) *os << " " << int{b};
  *os << std::dec << "}";
}
}  // namespace sim

namespace helene_test {

using sony_test::kBs1KHz;
using sony_test::kCh27KHz;
using HeleneWrite = sim::HeleneModel::Write;
using HeleneWrites = std::vector<HeleneWrite>;

class HeleneOnBridge : public sony_test::SonyOnBridge {
 protected:
  void SetUp() override {
    SonyOnBridge::SetUp();
    ASSERT_EQ(sony_tuner_helene_Create(&terr_, &sat_, 0, kHeleneI2cAddress, &record_, 0, &helene_), kSonyResultOk);
  }

  // The demodulator configured like the board and its repeater left open.
  void openRepeater() {
    configureLikeTheBoard();
    ASSERT_EQ(sony_dmd_I2cRepeaterEnable(&dmd_, 1), kSonyResultOk);
    forgetTuner();
  }
  // ... and the tuner initialised (asleep).
  void initialiseTuner() {
    openRepeater();
    ASSERT_EQ(sony_tuner_helene_terr_Initialize(&terr_), kSonyResultOk);
    ASSERT_EQ(helene_.state, kHeleneStateSleep);
    forgetTuner();
  }
  void forgetTuner() {
    tuner_.clearWrites();
    forget();
  }
  // The tuner's register writes, the bare register-number writes of its reads left out.
  HeleneWrites tunerWrites() const {
    HeleneWrites out;
    for (const HeleneWrite& w : tuner_.writes())
      if (!w.data.empty()) out.push_back(w);
    return out;
  }
  // The transfers that went to the tuner's address, reads included.
  std::size_t tunerTransfers() const {
    std::size_t n = 0;
    for (const sim::I2cTransfer& t : i2c_.log()) n += (t.address & 0xFE) == kHeleneI2cAddress;
    return n;
  }

  sim::HeleneModel tuner_{i2c_, kBus, chip_};
  TerrestrialTunerInterface terr_{};
  SatelliteTunerInterface sat_{};
  SonyHelene helene_{};
};

// What every band leaves behind when it goes to sleep.
inline const HeleneWrites kTerrestrialToSleep = {
    {0x74, {0x02}}, {0x67, {0x00}}, {0x5E, {0x15, 0x00, 0x00}}, {0x88, {0x00}}, {0x87, {0xC0}}};
inline const HeleneWrites kSatelliteToSleep = {{0x15, {0x02}}, {0x43, {0x07}}, {0x0C, {0x14, 0x00, 0x00}},
                                               {0x01, {0x00}}, {0x05, {0x00}}, {0x04, {0xC0}}};

}  // namespace helene_test
