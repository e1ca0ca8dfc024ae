// The device-access wrappers over the test board and the simulated bridge with five test
// frontend chips: a tune and a statistics refresh of one device never overlap, two tunes of two
// slots never interleave their frontend transfers, and the device logic reaches the chips.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/driver.h"
#include "drivers/it9300_lib/error.h"
#include "platform/kernel/wdm.h"
#include "sim/testchip/test_frontend_chip.h"
#include "sim/usb/i2c_bus.h"
#include "tests/drivers_testboard/testboard.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace {

struct ChipPlace {
  UCHAR bus;
  UCHAR address;
};
// Where the test board's five-source wiring puts each TS source's chip.
constexpr ChipPlace kChips[] = {{1, 0x20}, {1, 0x22}, {3, 0x24}, {3, 0x26}, {3, 0x28}};

class DeviceAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestBoard_reset();
    for (std::size_t i = 0; i < chips_.size(); ++i) {
      chips_[i].setOnAir({557143, 563143});
      i2c_.attach(kChips[i].bus, kChips[i].address, &chips_[i]);
    }
    bench_.model().setI2cBus(&i2c_);
    DeviceContext* pdc = bench_.pdc();
    KeInitializeMutex(&pdc->DeviceMutex, 0);
    DL_GetTsSourceInfo(pdc);
    ASSERT_EQ(DL_Initialize(pdc), Error_NO_ERROR);
    for (BYTE slot = 0; slot < 5; ++slot) {
      FilterSlot& fs = pdc->fc[slot];
      fs.demodulator = &pdc->demodulator[0][slot];
      fs.TunerID = pdc->boardConfig.tsSourceConfig[0][slot].TunerDeviceID;
      fs.frequencyMultiplier = 1000;
      fs.tsRunning = 1;
    }
    pdc->filterCount = 5;
    for (BYTE slot = 0; slot < 5; ++slot) ASSERT_EQ(DL_ApCtrl(pdc, slot, 1), Error_NO_ERROR);
  }
  void TearDown() override {
    DL_TunerUninitialize(bench_.pdc());
    bench_.model().setI2cBus(nullptr);
    TestBoard_reset();
  }

  // Runs each job on a kernel thread of its own and waits for all of them.
  void runConcurrently(std::vector<std::function<void()>> jobs) {
    std::vector<PVOID> threads;
    for (auto& job : jobs) {
      HANDLE handle = nullptr;
      ASSERT_EQ(PsCreateSystemThread(
                    &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                    [](PVOID context) {
                      (*static_cast<std::function<void()>*>(context))();
                      PsTerminateSystemThread(STATUS_SUCCESS);
                    },
                    &job),
                STATUS_SUCCESS);
      PVOID object = nullptr;
      ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &object, nullptr),
                STATUS_SUCCESS);
      ZwClose(handle);
      threads.push_back(object);
    }
    for (PVOID thread : threads) {
      KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
      ObDereferenceObject(thread);
    }
  }

  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  std::array<sim::TestFrontendChip, 5> chips_;
};

TEST_F(DeviceAccessTest, ATuneReachesTheSlotsChipAndLocks) {
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(DL_SetFreqBwISDBT(pdc, 2, 557143, 6000), Error_NO_ERROR);
  const auto tuned = chips_[2].tuned();
  EXPECT_EQ(tuned.frequencyKHz, 557143u);
  EXPECT_EQ(tuned.bandwidthKHz, 6000);
  EXPECT_TRUE(chips_[2].locked());
  EXPECT_EQ(chips_[0].tuned().tunes, 0);
  TestBoard_control()->strength = 70;
  TestBoard_control()->quality = 45;
  ASSERT_EQ(DL_GetStatistic(pdc), Error_NO_ERROR);
  EXPECT_EQ(pdc->demodulator[0][2].locked, 1u);
  EXPECT_EQ(pdc->demodulator[0][2].strength, 70);
  EXPECT_EQ(pdc->demodulator[0][2].quality, 45);
  EXPECT_EQ(pdc->demodulator[0][0].strength, 0) << "an untuned slot is not asked";

  ASSERT_EQ(DL_SetFreqBwISDBT(pdc, 2, 999000, 6000), Error_NO_ERROR);
  ASSERT_EQ(DL_GetStatistic(pdc), Error_NO_ERROR);
  EXPECT_EQ(pdc->demodulator[0][2].locked, 0u) << "nothing on air there";
}

TEST_F(DeviceAccessTest, ARefusedTuneIsAFailureAndLeavesNoChannel) {
  DeviceContext* pdc = bench_.pdc();
  TestBoard_control()->refuse[TB_TunerSetFrequency] = 1;
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc, 1, 557143, 6000), Error_BOARD_REFUSED);
  EXPECT_EQ(pdc->fc[1].tuned, 0);
  EXPECT_EQ(pdc->fc[1].currentFrequency, 0u);
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc, 9, 557143, 6000), Error_INVALID_SLOT);
}

TEST_F(DeviceAccessTest, ATuneAndAStatisticsRefreshNeverOverlap) {
  DeviceContext* pdc = bench_.pdc();
  TestBoard_control()->tuneDelayMs = 500;  // the settling pause a tune holds the device for
  ASSERT_EQ(DL_SetFreqBwISDBT(pdc, 0, 557143, 6000), Error_NO_ERROR);
  runConcurrently({
      [pdc] {
        for (int i = 0; i < 6; ++i) DL_SetFreqBwISDBT(pdc, 0, i % 2 ? 557143 : 563143, 6000);
      },
      [pdc] {
        for (int i = 0; i < 6; ++i) DL_SetFreqBwISDBT(pdc, 3, 563143, 6000);
      },
      [pdc] {
        for (int i = 0; i < 12; ++i) {
          DL_GetStatistic(pdc);
          DelayMs(100);
        }
      },
  });
  EXPECT_EQ(TestBoard_control()->overlaps, 0);
  int statisticsCalls = 0;
  for (int i = 0; i < TestBoard_control()->callCount && i < kTestBoardLogSize; ++i)
    statisticsCalls += TestBoard_control()->calls[i].function == TB_TunerCheckLockStatus;
  EXPECT_GT(statisticsCalls, 0);
}

TEST_F(DeviceAccessTest, TwoSlotsTuningAtOnceNeverInterleaveTheirTransfers) {
  DeviceContext* pdc = bench_.pdc();
  i2c_.clearLog();
  runConcurrently({
      [pdc] {
        for (int i = 0; i < 8; ++i) DL_SetFreqBwISDBT(pdc, 2, 557143, 6000);
      },
      [pdc] {
        for (int i = 0; i < 8; ++i) DL_SetFreqBwISDBT(pdc, 4, 563143, 6000);
      },
  });
  // Each tune is two writes to its chip (the channel registers, then the tune command) and the
  // lock check after it (the status register address, then its read).
  const auto log = i2c_.log();
  ASSERT_EQ(log.size(), 64u);
  for (std::size_t i = 0; i < log.size(); i += 4) {
    for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(log[i].address & 0xFE, log[i + k].address & 0xFE) << "transfer " << i;
    EXPECT_EQ(log[i + 1].data.front(), 0x09);
    EXPECT_TRUE(log[i + 3].read);
  }
  EXPECT_EQ(chips_[2].tuned().tunes, 8);
  EXPECT_EQ(chips_[4].tuned().frequencyKHz, 563143u);
}

TEST_F(DeviceAccessTest, PowerDownWithTwoTunersOnRemembersThemAndComesBackWithAllOff) {
  DeviceContext* pdc = bench_.pdc();
  for (BYTE slot : {0, 2, 4}) ASSERT_EQ(DL_ApCtrl(pdc, slot, 0), Error_NO_ERROR);
  KSDEVICE device{};
  device.Context = pdc;
  SetPower(&device, nullptr, PowerDeviceD3, PowerDeviceD0);
  for (BYTE slot = 0; slot < 5; ++slot) {
    EXPECT_EQ(pdc->fc[slot].poweredBeforeSuspend, slot == 1 || slot == 3 ? 1 : 0) << int(slot);
    EXPECT_EQ(pdc->fc[slot].tunerPowered, 0) << int(slot);
    EXPECT_FALSE(chips_[slot].tuned().powered) << int(slot);
  }
  EXPECT_EQ(pdc->poweredDown, 1);
  EXPECT_EQ(pdc->setPowerInProgress, 1);
  EXPECT_EQ(pdc->powerReady, 0);
  EXPECT_EQ(bench_.model().reg(0, 0xF491) & 0x24, 0x24);

  SetPower(&device, nullptr, PowerDeviceD0, PowerDeviceD3);
  EXPECT_EQ(pdc->poweredDown, 0);
  EXPECT_EQ(pdc->setPowerInProgress, 0);
  EXPECT_EQ(pdc->powerReady, 1);
  EXPECT_EQ(pdc->commandTimeout, 5) << "a power-up re-initialisation uses the long command time-out";
  EXPECT_EQ(bench_.model().reg(0, 0xF491) & 0x24, 0);
  for (BYTE slot = 0; slot < 5; ++slot) EXPECT_EQ(pdc->fc[slot].tunerPowered, 0) << int(slot);

  // The same state again changes nothing but re-marks the device powered.
  pdc->powerReady = 0;
  SetPower(&device, nullptr, PowerDeviceD0, PowerDeviceD0);
  EXPECT_EQ(pdc->powerReady, 1);
}

}  // namespace
