#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sim/bridge/bridge_model.h"
#include "sim/chips/sony/sony_demod_model.h"
#include "sim/usb/i2c_bus.h"

namespace {

// The three ways into a chip model at once, as a running device has them: the driver's transfers,
// the stream asking each port's source under the bridge's lock, and GPIO writes whose observers
// run under that lock too. Nothing may deadlock or race.
TEST(ChipHarnessThreads, TransfersPortSourcesAndSupplyChangesRunTogether) {
  sim::BridgeModel bridge;
  sim::I2cBus i2c;
  sim::OnAir onAir(*sim::broadcast::Catalogue::parse("557000000 6000000 0x7FE0 isdb-t ch27.ts\n"));
  sim::SonyDemodModel chip(i2c, 1, 0xC8, &onAir);
  chip.watchPower(bridge, {.chip = 0, .supplyLine = 7, .supplyOnLevel = false});
  chip.connectPort(bridge, 0);
  bridge.setReg(0, 0xDA4C, 1);
  chip.setTunerFrequency(557143);

  std::atomic<bool> stop{false};
  std::thread driver([&] {
    const std::vector<std::vector<BYTE>> steps = {
        {0x00, 0x00}, {0x17, 0x06}, {0x08, 0x01}, {0x08, 0x00}};  // control space
    while (!stop) {
      for (const auto& s : steps) i2c.write(1, 0xCC, s);
      i2c.write(1, 0xC8, std::vector<BYTE>{0x00, 0x00});
      i2c.write(1, 0xC8, std::vector<BYTE>{0xFE, 0x01});
      i2c.write(1, 0xC8, std::vector<BYTE>{0xC3, 0x00});
      BYTE status = 0;
      i2c.write(1, 0xC8, std::vector<BYTE>{0x00, 0x60});
      i2c.write(1, 0xC8, std::vector<BYTE>{0x10});
      i2c.read(1, 0xC8, std::span(&status, 1));
    }
  });
  std::thread stream([&] {
    while (!stop) bridge.streamingPorts();
  });
  for (int i = 0; i < 2000; ++i) {
    bridge.setReg(0, 0xD8C3, i % 2);  // line 7's output value
    bridge.setReg(0, 0xD8C4, 1);
    bridge.setReg(0, 0xD8C5, 1);
    chip.setTunerFrequency(i % 3 == 0 ? 563143 : 557143);
    (void)chip.portTuning();
  }
  stop = true;
  driver.join();
  stream.join();
  EXPECT_TRUE(i2c.collisions().empty());
}

}  // namespace
