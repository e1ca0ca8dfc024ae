// The write sequences of initialisation, reset, channel search, transport stream id and partial
// reception as the chip takes them, the waits of the search, and where a failed write stops them.
#include "platform/kernel/pool.h"
#include "tests/frontends_tc90522/tc90522_fixture.h"

namespace tc90522_test {
namespace {

// Expected traces compare by plain equality, so order, repeats and the half number that on() puts
// into each entry all count; a reordered write fails just as a wrong value does.
const std::vector<Write> kStage1Ofdm0 =
    on(0, {{0xB0, 0xA0}, {0xB2, 0x3D}, {0xB3, 0x25}, {0xB4, 0x8B}, {0xB5, 0x4B}, {0xB6, 0x3F},
           {0xB7, 0xFF}, {0xB8, 0xC0}, {0x03, 0x00}, {0x1D, 0xA8}, {0x1F, 0x00}});
const std::vector<Write> kStage1Psk1 =
    on(3, {{0x13, 0x00}, {0x15, 0x00}, {0x17, 0x00}, {0x1C, 0x80}, {0x1D, 0x00}, {0x1F, 0x22}});
// The halves come in the order 0, 2, 1, 3. The entry at index 3 is half 2's 0x75, which the test
// of ignored failures erases by that position, so a write added before it moves that index.
const std::vector<Write> kStage2 = on(0, {{0x0E, 0x77}, {0x0F, 0x13}, {0x75, 0x00}}) + on(2, {{0x75, 0x00}}) +
                                   on(1, {{0x07, 0x31}, {0x08, 0x77}, {0x04, 0x02}}) + on(3, {{0x04, 0x02}});

using Sequences = Tc90522Test;

// Id 7 divides by 4 into device 1, half 3. Its initialisation must still write the common
// registers of the other halves, because the stage-2 flag belongs to the device and not to the
// half.
TEST_F(Sequences, StageOneOnTheOwnHalfAndStageTwoOncePerBackendPowerCycle) {
  // PSK 1 of the second capture device comes first: its stage 1, then the common registers
  // through all four halves.
  ASSERT_EQ(TC90522_Initialization(&demod_, 7), 1u);
  EXPECT_EQ(takeWrites(), kStage1Psk1 + kStage2);
  EXPECT_TRUE(board_.stage2(1));
  EXPECT_FALSE(board_.stage2(0));

  // Id 4 is half 0 of the same device 1, whose flag id 7 has set, so only stage 1 is due.
  // takeWrites() empties the log, which leaves just this call's writes to compare.
  ASSERT_EQ(TC90522_Initialization(&demod_, 4), 1u);
  EXPECT_EQ(takeWrites(), kStage1Ofdm0);

  // After the backend was off, the first half initialised writes them again.
  board_.clearStage2(1);
  ASSERT_EQ(TC90522_Initialization(&demod_, 4), 1u);
  EXPECT_EQ(takeWrites(), kStage1Ofdm0 + kStage2);
}

// The two stages treat a NAK differently: stage 2 carries on and still sets its flag, while stage
// 1 returns 0 at the first failed write and never reaches stage 2.
TEST_F(Sequences, StageTwoIgnoresItsFailuresButStageOneStopsAtItsFirst) {
  chip_.setNakRegister(2, 0x75);
  ASSERT_EQ(TC90522_Initialization(&demod_, 0), 1u);
  std::vector<Write> expected = kStage1Ofdm0 + kStage2;
  // The model does not log a NAKed write. Stage 1 has 11 entries, so index 11 + 3 = 14 is the
  // refused one, and the stage-2 writes behind it stay expected.
  expected.erase(expected.begin() + static_cast<long>(kStage1Ofdm0.size()) + 3);  // OFDM 1's 0x75
  EXPECT_EQ(takeWrites(), expected);
  EXPECT_TRUE(board_.stage2(0));

  chip_.setNakRegister(2, 0xB4);
  board_.clearStage2(0);
  EXPECT_EQ(TC90522_Initialization(&demod_, 2), 0u);
  EXPECT_EQ(takeWrites(), on(2, {{0xB0, 0xA0}, {0xB2, 0x3D}, {0xB3, 0x25}}));
  // The flag must stay clear after a failed stage 1, so that a later initialisation still writes
  // the common registers.
  EXPECT_FALSE(board_.stage2(0));
}

TEST_F(Sequences, ResetAndChannelSearchWriteTheirHalfsTables) {
  struct Case {
    BYTE id;
    std::vector<Write> reset;
    std::vector<Write> search;
    std::int64_t searchMs;
  };
  const Case cases[] = {
      {2, on(2, {{0x01, 0x50}, {0x47, 0x30}, {0x25, 0x00}, {0x20, 0x00}, {0x23, 0x4D}, {0x76, 0x0C}}),
       on(2, {{0x23, 0x4C}, {0x01, 0x50}, {0x71, 0x21}, {0x72, 0x25}, {0x75, 0x08}}), 600},
      {1, on(1, {{0x0A, 0x00}, {0x10, 0xB0}, {0x11, 0x02}, {0x03, 0x01}, {0x8E, 0x06}, {0xA3, 0xF7}}),
       on(1, {{0x0A, 0xFF}, {0x10, 0xB2}, {0x11, 0x00}, {0x03, 0x01}}), 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(TC90522_ResetInternal(&demod_, c.id), 1u);
    EXPECT_EQ(takeWrites(), c.reset);
    const std::int64_t start = nowMs();
    ASSERT_EQ(TC90522_ChannelSearch(&demod_, c.id), 1u);
    // The bench's clock is virtual and moves only when every thread waits, so the difference is
    // exactly the waits of the search and can be compared without a tolerance.
    EXPECT_EQ(nowMs() - start, c.searchMs);
    EXPECT_EQ(takeWrites(), c.search);
  }
}

TEST_F(Sequences, ANakInMidSequenceStopsAtTheFirstFailureWithZero) {
  struct Case {
    const char* name;
    int half;
    BYTE nakRegister;
    // A plain function pointer is enough because the lambdas capture nothing; each one fixes its
    // own id and arguments.
    ULONG (*run)(Demodulator*);
    // Holds the writes ahead of the refused register. It is empty where the first write of the
    // sequence is the one that fails.
    std::vector<Write> written;
  };
  const Case cases[] = {
      {"OFDM reset", 0, 0x20, [](Demodulator* d) { return TC90522_ResetInternal(d, 0); },
       on(0, {{0x01, 0x50}, {0x47, 0x30}, {0x25, 0x00}})},
      {"PSK reset", 3, 0x8E, [](Demodulator* d) { return TC90522_ResetInternal(d, 3); },
       on(3, {{0x0A, 0x00}, {0x10, 0xB0}, {0x11, 0x02}, {0x03, 0x01}})},
      {"OFDM search", 0, 0x71, [](Demodulator* d) { return TC90522_ChannelSearch(d, 0); },
       on(0, {{0x23, 0x4C}, {0x01, 0x50}})},
      {"PSK search", 1, 0x0A, [](Demodulator* d) { return TC90522_ChannelSearch(d, 1); }, {}},
      {"TSID high byte", 1, 0x8F, [](Demodulator* d) { return TC90522_SetTSID(d, 1, 0x4010); }, {}},
      {"TSID low byte", 1, 0x90, [](Demodulator* d) { return TC90522_SetTSID(d, 1, 0x4010); }, on(1, {{0x8F, 0x40}})},
      {"partial reception restart", 0, 0x01, [](Demodulator* d) { return TC90522_SetPartialReceiption(d, 0, 1); },
       on(0, {{0x23, 0x4C}})},
      {"partial reception layers", 2, 0x72, [](Demodulator* d) { return TC90522_SetPartialReceiption(d, 2, 1); },
       on(2, {{0x23, 0x4C}, {0x01, 0x50}, {0x71, 0x23}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_.setNakRegister(c.half, c.nakRegister);
    EXPECT_EQ(c.run(&demod_), 0u);
    EXPECT_EQ(takeWrites(), c.written);
    // Half 1 serves three cases in a row, so its NAK is taken away before the next case picks
    // another register.
    chip_.setNakRegister(c.half, std::nullopt);
  }
}

// The id is split high byte first: 0x4011 gives 0x40 to 0x8F and 0x11 to 0x90. An even id is an
// OFDM half and is refused with 0 before anything is sent.
TEST_F(Sequences, TransportStreamIdGoesToAPskHalfOnly) {
  EXPECT_EQ(TC90522_SetTSID(&demod_, 3, 0x4011), 1u);
  EXPECT_EQ(takeWrites(), on(3, {{0x8F, 0x40}, {0x90, 0x11}}));
  EXPECT_EQ(TC90522_SetTSID(&demod_, 2, 0x4011), 0u);
  EXPECT_TRUE(takeWrites().empty());
}

// Both directions start with the first two writes of the OFDM channel search and differ only in
// 0x71, 0x72 and 0x75. Switching off sends the whole search table, so the two must be changed
// together.
TEST_F(Sequences, PartialReceptionOnAndOffEndsAtTheChannelSearchValues) {
  ASSERT_EQ(TC90522_SetPartialReceiption(&demod_, 2, 1), 1u);
  EXPECT_EQ(takeWrites(), on(2, {{0x23, 0x4C}, {0x01, 0x50}, {0x71, 0x23}, {0x72, 0x6C}, {0x75, 0x09}}));
  ASSERT_EQ(TC90522_SetPartialReceiption(&demod_, 2, 0), 1u);
  EXPECT_EQ(takeWrites(), on(2, {{0x23, 0x4C}, {0x01, 0x50}, {0x71, 0x21}, {0x72, 0x25}, {0x75, 0x08}}));
  EXPECT_EQ(chip_.reg(2, 0x71), 0x21);
  EXPECT_EQ(chip_.reg(2, 0x72), 0x25);
  EXPECT_EQ(chip_.reg(2, 0x75), 0x08);

  EXPECT_EQ(TC90522_SetPartialReceiption(&demod_, 3, 1), 0u);  // a PSK half has none
  EXPECT_TRUE(takeWrites().empty());
}

TEST_F(Sequences, EachIdReachesItsHalfAndNoOtherIdSendsAnything) {
  struct Case {
    BYTE id;
    BYTE address;
  };
  // The address is 0x20 + 2 x (id mod 4), so id 7 gives 0x26. Odd ids go through the OFDM function
  // as well, which shows that the id alone picks the half.
  for (const Case& c : {Case{0, 0x20}, Case{1, 0x22}, Case{2, 0x24}, Case{3, 0x26}, Case{4, 0x20}, Case{5, 0x22},
                        Case{7, 0x26}}) {
    SCOPED_TRACE(int{c.id});
    i2c_.clearLog();
    ASSERT_EQ(TC90522DemodulatorOFDM_I2C_Write(&demod_, c.id, 0x30, 0x01), 1u);
    const auto log = i2c_.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bus, 2);
    EXPECT_EQ(log[0].address, c.address);
    EXPECT_EQ(log[0].data, (std::vector<BYTE>{0x30, 0x01}));
  }

  // The board divides an id by 4: 9 gives the unregistered device 2, while 32 gives 8, one past
  // the last device. Neither has a mutex, and the calls must return 0 with the bus untouched.
  i2c_.clearLog();
  BYTE value = 0;
  TunerRegister reg{0x05, 0x01};
  // Capture device 2 is not registered; 32 and above are no tuner.
  EXPECT_EQ(TC90522DemodulatorPSK_I2C_Write(&demod_, 9, 0x30, 0x01), 0u);
  EXPECT_EQ(TC90522DemodulatorPSK_I2C_Read(&demod_, 9, 0x30, &value), 0u);
  EXPECT_EQ(RT710_I2C_Write(&demod_, 9, &reg), 0u);
  EXPECT_EQ(TC90522_Initialization(&demod_, 32), 0u);
  EXPECT_EQ(TC90522_ResetInternal(&demod_, 33), 0u);
  EXPECT_EQ(TC90522_ChannelSearch(&demod_, 255), 0u);
  EXPECT_TRUE(i2c_.log().empty());
}

TEST_F(Sequences, ARegisterReadIsOneWriteReadOfOneByte) {
  // Writes a value other than the 0 that the variable starts with, so a read that stored nothing
  // would show.
  ASSERT_EQ(TC90522DemodulatorOFDM_I2C_Write(&demod_, 2, 0x47, 0x5A), 1u);
  i2c_.clearLog();
  BYTE value = 0;
  ASSERT_EQ(TC90522DemodulatorOFDM_I2C_Read(&demod_, 2, 0x47, &value), 1u);
  EXPECT_EQ(value, 0x5A);
  const auto log = i2c_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].read);
  EXPECT_EQ(log[0].data, std::vector<BYTE>{0x47});
  EXPECT_TRUE(log[1].read);
  EXPECT_EQ(log[1].data.size(), 1u);

  i2c_.nakNext(1, 2, 0x24);
  EXPECT_EQ(TC90522DemodulatorOFDM_I2C_Read(&demod_, 2, 0x47, &value), 0u);
  EXPECT_EQ(TC90522DemodulatorOFDM_I2C_Read(&demod_, 2, 0x47, nullptr), 0u);
}

TEST_F(Sequences, WithoutSupplyTheChipNaksAndComesBackAtPowerOnValues) {
  sim::BridgeModel& bridge = bench_.model();
  // Both lines get their working levels before the chip starts to watch them, so it is powered for
  // the initialisation below.
  bridge.setGpioInput(0, 7, false);  // backend supply on (active low)
  bridge.setGpioInput(0, 2, true);   // reset released
  chip_.watchPower(bridge, {.chip = 0, .supplyLine = 7, .supplyOnLevel = false, .resetLine = 2,
                            .resetActiveLevel = false});
  ASSERT_EQ(TC90522_Initialization(&demod_, 0), 1u);
  EXPECT_EQ(chip_.reg(0, 0xB2), 0x3D);

  bridge.setGpioInput(0, 7, true);
  EXPECT_EQ(TC90522_ResetInternal(&demod_, 0), 0u);
  bridge.setGpioInput(0, 7, false);
  // The power cycle lost the 0x3D that initialisation wrote, although the chip answers again. This
  // is why the stage-2 flag has to be cleared whenever the backend was off.
  EXPECT_EQ(chip_.reg(0, 0xB2), 0x00);
  EXPECT_EQ(TC90522_ResetInternal(&demod_, 0), 1u);
}

}  // namespace
}  // namespace tc90522_test
