// One Sony demodulator record driving the demodulator model on the simulated bridge's I2C bus 1,
// through the driver's porting callbacks and USB transport, on the bench's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "drivers/frontends/sony/sony_dmd.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "sim/chips/sony/sony_demod_model.h"
#include "sim/usb/i2c_bus.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace sony_test {

using Space = sim::SonyDemodModel::Space;
using Write = sim::SonyDemodModel::Write;
constexpr Space D = Space::kDemod;
constexpr Space C = Space::kControl;

class SonyOnBridge : public ::testing::Test {
 protected:
  static constexpr BYTE kBus = 1;
  static constexpr BYTE kDemod = 0xC8;
  static constexpr BYTE kControl = kDemod + 4;

  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    bench_.model().setI2cBus(&i2c_);
    demodulator_.endeavour = &bench_.pdc()->endeavour;
    I2cInitializeBusMutexes(0);
    user_ = {&demodulator_, kBus, 0};
    record_ = {I2C_OrrelPorting_Read, I2C_OrrelPorting_Write, I2C_OrrelPorting_ReadRegister, sony_i2c_WriteBlock,
               sony_i2c_WriteOne, 0, 0, &user_};
    // What the board passes: clock mode 1, the slot's address, the tuner behind the repeater.
    const SonyDemodCreateParam param{1, kDemod, 1};
    ASSERT_EQ(sony_dmd_Create(&dmd_, &param, &record_), kSonyResultOk);
  }
  void TearDown() override { bench_.model().setI2cBus(nullptr); }

  // Creates and initialises, then forgets the traffic.
  void initialise() {
    ASSERT_EQ(sony_dmd_Initialize(&dmd_), kSonyResultOk);
    ASSERT_EQ(dmd_.state, kSonyStateIdle);
    forget();
  }
  void forget() {
    chip_.clearWrites();
    i2c_.clearLog();
  }
  // The register writes the chip took, bank selects left out.
  std::vector<Write> registerWrites() const {
    std::vector<Write> out;
    for (const Write& w : chip_.writes())
      if (w.reg != 0x00) out.push_back(w);
    return out;
  }
  int reads() const {
    int n = 0;
    for (const sim::I2cTransfer& t : i2c_.log()) n += t.read;
    return n;
  }

  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  sim::SonyDemodModel chip_{i2c_, kBus, kDemod, nullptr};
  Demodulator demodulator_{};
  I2cPortingUser user_{};
  SonyI2c record_{};
  SonyDemodulator dmd_{};
};

}  // namespace sony_test
