// A started device with the test board's five ISDB-T sources, each with its test frontend chip on
// the simulated bridge's I2C buses, the five filter slots wired as DeviceStart wires them
// (frequencies in kHz, multiplier 1000) and every tuner powered.
#pragma once

#include <gtest/gtest.h>

#include <array>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/error.h"
#include "sim/testchip/test_frontend_chip.h"
#include "sim/usb/i2c_bus.h"
#include "tests/drivers_testboard/testboard.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace drivers_test {

struct ChipPlace {
  UCHAR bus;
  UCHAR address;
};
// Where the test board's five-source wiring puts each TS source's chip, and its TS port.
inline constexpr ChipPlace kChips[] = {{1, 0x20}, {1, 0x22}, {3, 0x24}, {3, 0x26}, {3, 0x28}};
inline constexpr int kPortOfSlot[] = {1, 2, 3, 4, 0};
inline constexpr std::uint32_t kOnAirKHz[] = {557143, 563143};

class FiveTunerDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    TestBoard_reset();
    for (std::size_t i = 0; i < chips_.size(); ++i) {
      chips_[i].setOnAir({kOnAirKHz[0], kOnAirKHz[1]});
      i2c_.attach(kChips[i].bus, kChips[i].address, &chips_[i]);
    }
    bench_.model().setI2cBus(&i2c_);
    DeviceContext* pdc = bench_.pdc();
    KeInitializeMutex(&pdc->DeviceMutex, 0);
    DL_GetTsSourceInfo(pdc);
    pdc->PacketMode = PacketMode_SYNCBYTE;
    ASSERT_EQ(DL_Initialize(pdc), Error_NO_ERROR);
    for (BYTE slot = 0; slot < 5; ++slot) {
      FilterSlot& fs = pdc->fc[slot];
      fs.demodulator = &pdc->demodulator[0][slot];
      fs.TunerID = pdc->boardConfig.tsSourceConfig[0][slot].TunerDeviceID;
      fs.frequencyMultiplier = 1000;
      fs.tsRunning = 1;
      fs.tsPort = pdc->endeavour.tsSource[0][slot].tsPort;
      fs.syncByte = pdc->endeavour.tsSource[0][slot].syncByte;
    }
    pdc->filterCount = 5;
    for (BYTE slot = 0; slot < 5; ++slot) ASSERT_EQ(DL_ApCtrl(pdc, slot, 1), Error_NO_ERROR);
  }
  void TearDown() override {
    DL_TunerUninitialize(bench_.pdc());
    bench_.model().setI2cBus(nullptr);
    TestBoard_reset();
  }
  DeviceContext* pdc() { return bench_.pdc(); }
  int boardCalls(ULONG function) const {
    const TestBoardControl* c = TestBoard_control();
    int n = 0;
    for (int i = 0; i < c->callCount && i < kTestBoardLogSize; ++i) n += c->calls[i].function == function;
    return n;
  }

  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  std::array<sim::TestFrontendChip, 5> chips_;
};

}  // namespace drivers_test
