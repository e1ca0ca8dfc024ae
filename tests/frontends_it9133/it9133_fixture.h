// One IT9133 model on the simulated bridge's bus 3 at 0x38, and the driver context that reaches it
// through the bridge's I2C pass-through.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "drivers/frontends/it9133/it9133.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "sim/chips/it9133/it9133_model.h"
#include "sim/usb/i2c_bus.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace it9133_test {

// Puts one chip model behind the simulated bridge, so driver calls made with context_ travel over
// the bridge's I2C path and end in chip_'s registers and logs. SetUp wires the bus and model
// before any driver call and TearDown unhooks them; tests then arrange chip_, call the driver and
// compare registers, logs or virtual time.
inline constexpr BYTE kBus = 3;
inline constexpr BYTE kAddress = 0x38;

class It9133OnBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    bench_.model().setI2cBus(&i2c_);
    i2c_.attach(kBus, kAddress, &chip_);
    chip_.setExpectedImage({IT9133FirmwareImage, kIT9133FirmwareLength});
    demodulator_.endeavour = bench_.endeavour();
    demodulator_.bridge = bench_.endeavour();
    I2cInitializeBusMutexes(0);
    context_ = contextFor(kBus, kAddress);
  }
  // The bridge model holds a raw pointer to i2c_, which is destroyed before bench_, so the pointer
  // must be cleared here.
  void TearDown() override {
    i2c_.detach(kBus, kAddress);
    bench_.model().setI2cBus(nullptr);
  }

  // Every context gets its own copy of the band edges, because tuner initialisation overwrites
  // edge 6.
  IT9133Context contextFor(BYTE bus, BYTE address) {
    IT9133Context c{};
    c.device = &demodulator_;
    c.bus = bus;
    c.i2cAddress = address;
    c.captureDeviceIndex = 0;
    std::copy(IT9133BandEdgeTable, IT9133BandEdgeTable + kIT9133BandEdges, c.bandEdges);
    return c;
  }

  // The bytes of every bridge I2C write that reached the bus, in order.
  std::vector<std::vector<BYTE>> busWrites() const {
    std::vector<std::vector<BYTE>> out;
    for (const sim::I2cTransfer& t : i2c_.log())
      if (!t.read) out.push_back(t.data);
    return out;
  }
  std::vector<sim::It9133Model::Command> commandsWithCode(std::uint16_t code) const {
    std::vector<sim::It9133Model::Command> out;
    for (const auto& c : chip_.commands())
      if (c.code == code) out.push_back(c);
    return out;
  }
  // Register contents survive this; only the records of earlier traffic go.
  void clearLogs() {
    i2c_.clearLog();
    chip_.clearLog();
  }

  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  sim::It9133Model chip_;
  Demodulator demodulator_{};
  IT9133Context context_{};
};

}  // namespace it9133_test
