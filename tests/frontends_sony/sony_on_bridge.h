// One Sony demodulator record driving the demodulator model on the simulated bridge's I2C bus 1,
// through the driver's porting callbacks and USB transport, on the bench's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include "drivers/frontends/sony/sony_dmd.h"
#include "drivers/frontends/sony/sony_dmd_config.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "sim/chips/common/on_air.h"
#include "sim/chips/sony/sony_demod_model.h"
#include "sim/usb/i2c_bus.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace sim {
// Failures print a write as space, bank, register and value.
inline void PrintTo(const SonyDemodModel::Write& w, std::ostream* os) {
  *os << (w.space == SonyDemodModel::Space::kDemod ? "{D " : "{C ") << std::hex << int{w.bank} << "/"
      << int{w.reg} << "=" << int{w.value} << std::dec << "}";
}
}  // namespace sim

namespace sony_test {

using Space = sim::SonyDemodModel::Space;
using Write = sim::SonyDemodModel::Write;
constexpr Space D = Space::kDemod;
constexpr Space C = Space::kControl;

// On air: one terrestrial channel and the BS1 carrier with two streams.
constexpr ULONG kCh27KHz = 557143;      // the tuner's setting for channel 27
constexpr ULONG kBs1KHz = 1049480;      // BS1 after the dish's converter
inline sim::broadcast::Catalogue testCatalogue() {
  return *sim::broadcast::Catalogue::parse(
      "557000000 6000000 0x7FE0 isdb-t ch27.ts\n"
      "11727480000 34500000 0x4010 isdb-s bs1_4010.ts\n"
      "11727480000 34500000 0x4011 isdb-s bs1_4011.ts\n");
}

// Register writes as a test spells them: a block is one entry per register.
class Writes {
 public:
  Writes& put(Space space, BYTE bank, BYTE reg, std::initializer_list<BYTE> bytes) {
    for (BYTE b : bytes) list_.push_back({space, bank, reg++, b});
    return *this;
  }
  Writes& add(const Writes& more) {
    list_.insert(list_.end(), more.list_.begin(), more.list_.end());
    return *this;
  }
  const std::vector<Write>& list() const { return list_; }

 private:
  std::vector<Write> list_;
};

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
  // Initialised and configured as the board does it, then the traffic forgotten.
  void configureLikeTheBoard() {
    ASSERT_EQ(sony_dmd_Initialize(&dmd_), kSonyResultOk);
    const std::pair<ULONG, LONG> calls[] = {{0, 0}, {1, 0}, {6, 1}, {7, 0}, {8, 3},
                                            {9, 3}, {10, 3}, {45, 1}, {20, 5}, {43, 3}};
    for (const auto& [id, value] : calls) ASSERT_EQ(sony_dmd_SetConfig(&dmd_, id, value), kSonyResultOk);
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
  sim::OnAir onAir_{testCatalogue()};
  sim::SonyDemodModel chip_{i2c_, kBus, kDemod, &onAir_};
  Demodulator demodulator_{};
  I2cPortingUser user_{};
  SonyI2c record_{};
  SonyDemodulator dmd_{};
};

}  // namespace sony_test
