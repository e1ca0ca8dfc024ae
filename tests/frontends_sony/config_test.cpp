/*
 * Checks how configuration values, each given as an id and a signed number, end up either as
 * register writes on the simulated chip or as fields of the demodulator record, and how the output
 * operations later use both. The first tests call the configuration directly after initialisation
 * and compare result, chip writes and stored fields. The later ones start from a fixture that has
 * already applied a fixed list of ten settings, then switch the output mode and float or drive the
 * output pins. Tests set the record's state by hand, so the refusals can be reached without moving
 * the chip itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "drivers/frontends/sony/sony_dmd_config.h"
#include "tests/frontends_sony/sony_on_bridge.h"

namespace sony_test {
namespace {

struct ConfigCase {
  ULONG state;
  ULONG id;
  LONG value;
  ULONG result;
  std::vector<Write> writes;  // bank selects left out
};

// Runs the rows in order on one chip and one record, so register contents carry over from row to
// row. The last two rows depend on that: id 17 leaves 0x03 in control register 0x86, and id 18
// must add 0x08 to it, giving 0x0B. Reordering them changes the expected bytes. The clock code
// rounds to nearest: 2795 * 375 / 512 is 2047.1 and gives 0x7FF, while 2796 gives 2047.85, which
// rounds to 2048 and no longer fits 11 bits.
TEST_F(SonyOnBridge, SetConfigChecksStateIdAndRangeThenWritesTheRegisters) {
  initialise();
  const ConfigCase cases[] = {
      // States: ids of idle only are refused while active; nothing configures outside idle and active.
      {3, 0, 0, kSonyResultWrongState, {}},
      {3, 45, 1, kSonyResultOk, {{D, 0xA0, 0xB9, 0x01}}},
      {0, 45, 1, kSonyResultWrongState, {}},
      {1, 45, 1, kSonyResultWrongState, {}},
      {4, 45, 1, kSonyResultWrongState, {}},
      {2, 59, 0, kSonyResultNotSupported, {}},
      {3, 59, 0, kSonyResultNotSupported, {}},
      // Ranges.
      {2, 23, 3, kSonyResultOutOfRange, {}},
      {2, 23, 2, kSonyResultOk, {{D, 0x10, 0xCD, 0x28}}},
      {2, 20, 0, kSonyResultOutOfRange, {}},
      {2, 20, 6, kSonyResultOutOfRange, {}},
      {2, 20, 5, kSonyResultOk, {}},
      {2, 43, 0, kSonyResultOk, {}},
      {2, 9, 32, kSonyResultOutOfRange, {}},
      {2, 9, -1, kSonyResultOutOfRange, {}},
      {2, 8, 31, kSonyResultOk, {{D, 0x00, 0xC6, 0x1F}, {D, 0x60, 0x52, 0x1F}}},
      // The clock code: 375/512 of the value, in 11 bits.
      {2, 36, 1, kSonyResultOk, {{D, 0x10, 0x82, 0x00}, {D, 0x10, 0x83, 0x01}}},
      {2, 36, 2795, kSonyResultOk, {{D, 0x10, 0x82, 0x07}, {D, 0x10, 0x83, 0xFF}}},
      {2, 36, 2796, kSonyResultOutOfRange, {}},
      {2, 36, 0, kSonyResultOutOfRange, {}},
      {2, 39, -5, kSonyResultOutOfRange, {}},
      {2, 14, 0x1000, kSonyResultOk, {{D, 0x00, 0xB7, 0x01}, {D, 0x00, 0xB2, 0x10}, {D, 0x00, 0xB3, 0x00}}},
      {2, 14, 0x1001, kSonyResultOutOfRange, {}},
      // Values spread over bit fields.
      {2, 16, 2, kSonyResultOk, {{D, 0x00, 0x95, 0x28}, {D, 0x00, 0x96, 0xAA}, {D, 0x00, 0x97, 0xAA}}},
      {2, 34, 0x1234, kSonyResultOk, {{D, 0x60, 0x5B, 0x12}, {D, 0x60, 0x5C, 0x34}}},
      {2, 34, -1, kSonyResultOk, {{D, 0x60, 0x5B, 0x7F}, {D, 0x60, 0x5C, 0xFF}}},
      {2, 5, 0, kSonyResultOk, {{D, 0x00, 0xCB, 0x01}}},
      {2, 40, 1, kSonyResultOk, {{D, 0x63, 0x3B, 0x80}}},
      // The control address; masked writes keep the neighbouring fields.
      {3, 17, 7, kSonyResultOk, {{C, 0x00, 0x86, 0x03}}},
      {3, 18, 2, kSonyResultOk, {{C, 0x00, 0x86, 0x0B}}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " id " << c.id << " value " << c.value);
    // The state is forced in the record alone. The chip stays as initialisation left it, which is
    // enough because the check reads the record.
    dmd_.state = c.state;
    forget();
    EXPECT_EQ(sony_dmd_SetConfig(&dmd_, c.id, c.value), c.result);
    EXPECT_EQ(registerWrites(), c.writes);
    // A row without writes must cause no traffic whatsoever, so bank selects and reads count here
    // too. This covers the refusals as well as ids 20 and 43, which succeed but only store a value
    // in the record.
    if (c.writes.empty()) {
      EXPECT_TRUE(i2c_.log().empty());
    }
  }
  EXPECT_EQ(sony_dmd_SetConfig(nullptr, 0, 0), kSonyResultBadArgument);
}

// Walks the ids that are kept in the record rather than on the chip, through pointers to members
// so that one loop serves many fields. Some ids are reduced to a flag (-9, 5, 9 and 3 are each
// stored as 1), while others keep the number, such as 0xAB for id 11.
TEST_F(SonyOnBridge, RecordOptionsAreStoredAsTheyWillBeRead) {
  initialise();
  const struct {
    ULONG id;
    LONG value;
    ULONG SonyDemodulator::*field;
    ULONG stored;
  } words[] = {
      {20, 4, &SonyDemodulator::isdbtTsClockSelect, 4}, {21, 2, &SonyDemodulator::isdbtTableEnable, 2},
      {24, -9, &SonyDemodulator::config24, 1},          {43, 0, &SonyDemodulator::isdbsTsClockSelect, 0},
      {44, 5, &SonyDemodulator::isdbsStartFlag, 1},
  };
  for (const auto& w : words) {
    EXPECT_EQ(sony_dmd_SetConfig(&dmd_, w.id, w.value), kSonyResultOk);
    EXPECT_EQ(dmd_.*w.field, w.stored) << w.id;
  }
  const struct {
    ULONG id;
    LONG value;
    BYTE SonyDemodulator::*field;
    BYTE stored;
  } bytes[] = {
      {7, 9, &SonyDemodulator::tsClockTableRow, 1}, {11, 0xAB, &SonyDemodulator::tsClockWord, 0xAB},
      {13, 3, &SonyDemodulator::config13, 1},       {25, 0, &SonyDemodulator::config25, 0},
      {50, 7, &SonyDemodulator::config50, 7},
  };
  for (const auto& b : bytes) {
    EXPECT_EQ(sony_dmd_SetConfig(&dmd_, b.id, b.value), kSonyResultOk);
    EXPECT_EQ(dmd_.*b.field, b.stored) << b.id;
  }
  EXPECT_TRUE(i2c_.log().empty());
  // The single entry is the gate mode that initialisation saved.
  EXPECT_EQ(dmd_.regSettingCount, 1) << "record options are not register settings";
}

// A register read of the record that fails, with the porting layer's incomplete-chain number, for
// one register.
BYTE g_failingRegister = 0;
// Matches on the register number alone, whatever the address or bank. A masked write with a
// partial mask has to read first, so failing the read is enough to make that write fail before
// anything is sent to the register.
ULONG readRegisterFailingOne(SonyI2c* i2c, BYTE address, BYTE reg, BYTE* data, ULONG size) {
  if (reg == g_failingRegister) return kSonyResultNullArgument;
  return I2C_OrrelPorting_ReadRegister(i2c, address, reg, data, size);
}

// Id 8 writes two registers, 0xC6 in bank 0x00 and then 0x52 in bank 0x60. With reads of 0x52
// failing, the first write stands and is listed after the gate mode, and the second adds no entry,
// hence a count of 2. There is no rollback. The error number depends on the id: 8 and 17 hand on
// what the read returned, 18 and 19 turn it into the I2C error.
TEST_F(SonyOnBridge, AFailedWriteEndsTheIdWithTheWritesBeforeItDoneAndListed) {
  initialise();
  record_.ReadRegister = readRegisterFailingOne;
  g_failingRegister = 0x52;
  EXPECT_EQ(sony_dmd_SetConfig(&dmd_, 8, 3), kSonyResultNullArgument) << "passed through";
  EXPECT_EQ(chip_.reg(D, 0x00, 0xC6), 0x03);
  ASSERT_EQ(dmd_.regSettingCount, 2);
  EXPECT_EQ(dmd_.regSettings[1].reg, 0xC6);
  g_failingRegister = 0x86;
  EXPECT_EQ(sony_dmd_SetConfig(&dmd_, 17, 1), kSonyResultNullArgument);
  EXPECT_EQ(sony_dmd_SetConfig(&dmd_, 18, 1), kSonyResultI2cError) << "ids 18 and 19 report 2";
  EXPECT_EQ(sony_dmd_SetConfig(&dmd_, 19, 1), kSonyResultI2cError);
  g_failingRegister = 0;
}

// What the board sets right after initialisation, in its order.
constexpr struct {
  ULONG id;
  LONG value;
} kBoardConfig[] = {{0, 0}, {1, 0}, {6, 1}, {7, 0}, {8, 3}, {9, 3}, {10, 3}, {45, 1}, {20, 5}, {43, 3}};

// Starts each test from the initialised chip plus the ten settings, with the transfer log emptied.
// An ASSERT that fails in SetUp makes gtest skip the test body, so the tests may rely on every
// setting having been accepted.
class SonyBoardConfig : public SonyOnBridge {
 protected:
  void SetUp() override {
    SonyOnBridge::SetUp();
    initialise();
    for (const auto& c : kBoardConfig) ASSERT_EQ(sony_dmd_SetConfig(&dmd_, c.id, c.value), kSonyResultOk) << c.id;
    forget();
  }
};

// Follows the ten ids to their destinations. Ids 7, 20 and 43 go to the record. Ids 0 and 1 merge
// into one entry for 0xC4 with mask 0x88, and id 8 fills two registers, so seven ids yield seven
// register entries.
TEST_F(SonyBoardConfig, TheBoardsTenCallsLeaveTheOutputOnOneSerialLine) {
  EXPECT_EQ(chip_.reg(D, 0x00, 0xC4), 0x80) << "bit 7 set, bit 3 clear";
  EXPECT_EQ(chip_.reg(D, 0x00, 0xC5), 0x01);
  EXPECT_EQ(chip_.reg(D, 0x00, 0xC6), 0x03);
  EXPECT_EQ(chip_.reg(D, 0x60, 0x52), 0x03);
  EXPECT_EQ(chip_.reg(D, 0x00, 0xC8), 0x03);
  EXPECT_EQ(chip_.reg(D, 0x00, 0xC9), 0x03);
  EXPECT_EQ(chip_.reg(D, 0xA0, 0xB9), 0x01);
  EXPECT_EQ(dmd_.tsClockTableRow, 0);
  EXPECT_EQ(dmd_.isdbtTsClockSelect, 5u);
  EXPECT_EQ(dmd_.isdbsTsClockSelect, 3u);
  EXPECT_EQ(dmd_.regSettingCount, 8) << "the gate mode and seven registers (ids 0 and 1 share 0xC4)";
  EXPECT_EQ(dmd_.regSettings[1].mask, 0x88);

  // Hi-Z then acts on line 0 only.
  EXPECT_EQ(sony_dmd_SetTsPinsHiZ(&dmd_, 0), kSonyResultOk);
  EXPECT_EQ(chip_.reg(D, 0x00, 0x81), 0xFE);
  EXPECT_EQ(sony_dmd_SetTsPinsHiZ(&dmd_, 1), kSonyResultOk);
  EXPECT_EQ(chip_.reg(D, 0x00, 0x81), 0xFF);
  EXPECT_EQ(registerWrites(), (std::vector<Write>{{D, 0x00, 0x81, 0xFE}, {D, 0x00, 0x81, 0xFF}}));
}

// Compares the complete write sequence, order included: 0x32 is cleared before 0x33 changes and
// set again afterwards. For ISDB-S the stored column 3 replaces the ISDB-T column 5, which changes
// 0x33 from 0x02 to 0x00 and leaves 0xD9 and 0xD1 as they were.
TEST_F(SonyBoardConfig, TheOutputModeTakesTheBoardsCellsFromTheClockTable) {
  ASSERT_EQ(sony_dmd_SetTsOutputMode(&dmd_, kSonySystemIsdbT), kSonyResultOk);
  EXPECT_EQ(registerWrites(), (std::vector<Write>{{D, 0x00, 0xD3, 0x01},
                                                  {D, 0x00, 0xDE, 0x00},
                                                  {D, 0x00, 0xDA, 0x00},
                                                  {D, 0x00, 0xC4, 0x80},
                                                  {D, 0x00, 0xD1, 0x02},
                                                  {D, 0x00, 0xD9, 0x10},
                                                  {D, 0x00, 0x32, 0x00},
                                                  {D, 0x00, 0x33, 0x02},
                                                  {D, 0x00, 0x32, 0x01},
                                                  {D, 0x10, 0x66, 0x01},
                                                  {D, 0x40, 0x66, 0x01}}));
  ASSERT_EQ(sony_dmd_SetTsOutputMode(&dmd_, kSonySystemIsdbS), kSonyResultOk);
  EXPECT_EQ(chip_.reg(D, 0x00, 0x33), 0x00) << "ISDB-S: column 3";
  EXPECT_EQ(chip_.reg(D, 0x00, 0xD9), 0x10);
  EXPECT_EQ(chip_.reg(D, 0x00, 0xD1), 0x02);
  EXPECT_EQ(dmd_.regSettingCount, 8) << "the output mode is not a register setting";
}

// Setting id 0 to 1 takes the output off the clock table, so the word stored by id 11 decides. A
// word of 0 selects 0x08 for 0xD9 with 0xD3 set and 0xDA clear; a word of 0x20 goes into 0xD9
// itself and swaps the two flags.
TEST_F(SonyBoardConfig, WithoutTheClockTableTheOutputRunsOnItsOwnClockWord) {
  ASSERT_EQ(sony_dmd_SetConfig(&dmd_, 0, 1), kSonyResultOk);  // bit 7 of 0xC4 clear
  struct Case {
    LONG clockWord;
    BYTE d9, d3, da;
  } const cases[] = {{0, 0x08, 1, 0}, {0x20, 0x20, 0, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(sony_dmd_SetConfig(&dmd_, 11, c.clockWord), kSonyResultOk);
    forget();
    ASSERT_EQ(sony_dmd_SetTsOutputMode(&dmd_, kSonySystemIsdbT), kSonyResultOk);
    EXPECT_EQ(chip_.reg(D, 0x00, 0xD9), c.d9);
    EXPECT_EQ(chip_.reg(D, 0x00, 0xD3), c.d3);
    EXPECT_EQ(chip_.reg(D, 0x00, 0xDA), c.da);
    for (const Write& w : registerWrites()) EXPECT_TRUE(w.reg != 0xC4 && w.reg != 0xD1) << "the line registers stay";
  }
  // All eight lines float and are driven together.
  ASSERT_EQ(sony_dmd_SetTsPinsHiZ(&dmd_, 0), kSonyResultOk);
  EXPECT_EQ(chip_.reg(D, 0x00, 0x81), 0x00);
  // One serial line on line 7.
  ASSERT_EQ(sony_dmd_SetConfig(&dmd_, 0, 0), kSonyResultOk);
  ASSERT_EQ(sony_dmd_SetConfig(&dmd_, 1, 1), kSonyResultOk);
  // The previous call left all eight bits of 0x81 clear. Floating now touches bit 7 alone, so the
  // register becomes 0x80 and the other seven bits keep their value.
  ASSERT_EQ(sony_dmd_SetTsPinsHiZ(&dmd_, 1), kSonyResultOk);
  EXPECT_EQ(chip_.reg(D, 0x00, 0x81), 0x80);
}

// Covers the refusals in order: wrong state without traffic, a system without an output mode,
// failing transfers, null records. Clearing the device extension breaks every later transfer in
// the test, so the checks that need a working bus come before it.
TEST_F(SonyBoardConfig, TheOutputOperationsNeedAnInitialisedChipAndReportFailures) {
  for (ULONG state : {kSonyStateCreated, kSonyStateSleep, kSonyStateInvalid}) {
    dmd_.state = state;
    EXPECT_EQ(sony_dmd_SetTsOutputMode(&dmd_, kSonySystemIsdbT), kSonyResultWrongState);
    EXPECT_EQ(sony_dmd_SetTsPinsHiZ(&dmd_, 1), kSonyResultWrongState);
  }
  EXPECT_TRUE(i2c_.log().empty());
  dmd_.state = kSonyStateActive;
  EXPECT_EQ(sony_dmd_SetTsOutputMode(&dmd_, kSonySystemNone), kSonyResultNotSupported);
  user_.puserDeviceExtension = nullptr;
  EXPECT_EQ(sony_dmd_SetTsPinsHiZ(&dmd_, 1), kSonyResultI2cError);
  EXPECT_EQ(sony_dmd_SetTsOutputMode(&dmd_, kSonySystemIsdbT), kSonyResultI2cError) << "the bank select gives 2";
  EXPECT_EQ(sony_dmd_SetTsOutputMode(nullptr, kSonySystemIsdbT), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_SetTsPinsHiZ(nullptr, 0), kSonyResultBadArgument);
}

}  // namespace
}  // namespace sony_test
