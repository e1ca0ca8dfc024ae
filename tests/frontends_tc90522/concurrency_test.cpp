// Two threads reading through the tuner gateways of one capture device: each read's address write,
// armed read address and read stay together on the bus, and each thread gets its own tuner's
// registers back, never a register of the half another thread's transfer put in between.
#include <thread>

#include "platform/win32/clock.h"
#include "tests/frontends_tc90522/tc90522_fixture.h"

namespace tc90522_test {
namespace {

using GatewayThreads = Tc90522Test;

TEST_F(GatewayThreads, GatewayReadsOfOneDeviceNeverInterleave) {
  constexpr int kRounds = 150;
  constexpr BYTE kLength = 8;
  for (int r = 0; r < kLength; ++r) {
    tuners_[0].setRegister(static_cast<BYTE>(r), static_cast<BYTE>(0x10 + r));
    tuners_[2].setRegister(static_cast<BYTE>(r), static_cast<BYTE>(0x20 + r));
  }
  ASSERT_EQ(TC90522DemodulatorOFDM_I2C_Write(&demod_, 0, 0x00, 0xEE), 1u);
  i2c_.clearLog();

  // Reads the tuner of `id` over and over; with `registerReads`, also a register of OFDM 0 after
  // each round, a transfer to the half the other thread reads its tuner through.
  auto reader = [this](BYTE id, BYTE first, bool registerReads, int* bad) {
    return [=, this] {
      for (int round = 0; round < kRounds; ++round) {
        TunerRegisterBlock block{};
        block.Len = kLength;
        if (R850_I2C_Read_Len(&demod_, id, &block) != 1) ++*bad;
        for (int r = 0; r < kLength; ++r)
          if (block.Data[r] != first + r) ++*bad;
        if (registerReads) {
          BYTE value = 0;
          if (TC90522DemodulatorOFDM_I2C_Read(&demod_, 0, 0x00, &value) != 1 || value != 0xEE) ++*bad;
        }
      }
    };
  };
  int badA = 0;
  int badB = 0;
  std::thread a = win32::startClockThread(reader(0, 0x10, false, &badA));
  std::thread b = win32::startClockThread(reader(2, 0x20, true, &badB));
  a.join();
  b.join();
  EXPECT_EQ(badA, 0);
  EXPECT_EQ(badB, 0);

  // On the bus: every gateway address write is followed at once by its armed read address and
  // the read, on the same half.
  const auto log = i2c_.log();
  int gatewayReads = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].read || log[i].data.size() != 3 || log[i].data[0] != 0xFE) continue;
    ++gatewayReads;
    ASSERT_LT(i + 2, log.size());
    EXPECT_EQ(log[i + 1].data, (std::vector<BYTE>{0xFE, 0xF9})) << "transfer " << i;
    EXPECT_EQ(log[i + 1].address, log[i].address);
    EXPECT_TRUE(log[i + 2].read) << "transfer " << i;
    EXPECT_EQ(log[i + 2].address & 0xFE, log[i].address);
  }
  EXPECT_EQ(gatewayReads, 2 * kRounds);
}

}  // namespace
}  // namespace tc90522_test
