/*
 * Exercises the base layer of the demodulator driver against a simulated chip: power-on, idling,
 * the gate to the tuner, soft reset, the list of saved register settings, raw I2C writes, and the
 * small math and stopwatch helpers. Initialisation ties these together, as it powers the chip on,
 * sets and saves the gate mode, reads the chip id and replays the saved list. Most tests force a
 * state or inject a bus fault, then compare the result code, the record's state and the exact
 * writes. The list, block write, logarithm and stopwatch tests need no chip and build their own
 * objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/sony/sony_dmd.h"
#include "tests/frontends_sony/sony_on_bridge.h"

namespace sony_test {
namespace {

// ---- bring-up

// Power-on on the control address, the tuner gate mode (saved in the register-setting list), and
// its replay after the chip id.
const std::vector<Write> kPowerOnAndGate = {
    {C, 0x00, 0x00, 0x00}, {C, 0x00, 0x10, 0x01}, {C, 0x00, 0x18, 0x01}, {C, 0x00, 0x28, 0x13},
    {C, 0x00, 0x17, 0x01}, {C, 0x00, 0x1D, 0x00}, {C, 0x00, 0x14, 0x01}, {C, 0x00, 0x1C, 0x03},
    {C, 0x00, 0x50, 0x00}, {C, 0x00, 0x10, 0x00}, {C, 0x00, 0x00, 0x00}, {C, 0x00, 0x1A, 0x01},
};

// Compares the writes with bank selects included, so the list shows a select before each group of
// accesses. The gate mode appears twice: once when it is set, which also saves it, and once when
// the list is replayed. Saving therefore has to come before the replay.
TEST_F(SonyOnBridge, InitialisationBringsTheChipToIdle) {
  const std::int64_t startMs = bench_.nowMs();
  ASSERT_EQ(sony_dmd_Initialize(&dmd_), kSonyResultOk);
  EXPECT_EQ(dmd_.state, kSonyStateIdle);
  EXPECT_EQ(dmd_.system, kSonySystemNone);
  EXPECT_EQ(dmd_.chipId, 0x90u);
  EXPECT_GE(bench_.nowMs() - startMs, 6) << "the power-on waits of 4, 1 and 1 ms";

  std::vector<Write> expected = kPowerOnAndGate;
  expected.push_back({D, 0x00, 0x00, 0x00});  // the chip id's bank
  expected.push_back({C, 0x00, 0x00, 0x00});  // the list's replay
  expected.push_back({C, 0x00, 0x1A, 0x01});
  EXPECT_EQ(chip_.writes(), expected);
  EXPECT_EQ(dmd_.regSettingCount, 1);
  EXPECT_EQ(chip_.reg(C, 0x00, 0x1A), 0x01);
}

// A count of -1 keeps the fault active until it is cleared, so the demodulation address refuses
// every transfer. Initialisation still succeeds because the chip id can be read on the control
// address and the saved list holds just the gate mode, which lives there too.
TEST_F(SonyOnBridge, AChipSilentOnItsDemodulationAddressIsIdentifiedOnItsControlAddress) {
  i2c_.nakNext(-1, kBus, kDemod);
  ASSERT_EQ(sony_dmd_Initialize(&dmd_), kSonyResultOk);
  EXPECT_EQ(dmd_.state, kSonyStateIdle);
  EXPECT_EQ(dmd_.chipId, 0x90u);
  const std::vector<sim::I2cTransfer> log = i2c_.log();
  ASSERT_GE(log.size(), 3u);
  // The chip id: the refused select, the select on the control address, the register read.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const sim::I2cTransfer& t) {
    return t.address == kControl && t.read;
  }));
  // Proves that the fault was really in force: not one transfer to the demodulation address went
  // through.
  EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const sim::I2cTransfer& t) {
    return t.address == kDemod && t.result == sim::I2cResult::Ok;
  }));
}

struct RefusalCase {
  const char* what;
  BYTE chipId;
  ULONG clockMode;
  ULONG result;
  ULONG state;
};

// Reuses one record, so each row starts from the state the previous one left. The last row starts
// idle and ends as created, which shows that initialisation sets the state back before it powers
// the chip on. An unknown chip id is found only after power-on and gives the invalid state
// instead.
TEST_F(SonyOnBridge, UnknownChipsAndClockModesAreRefused) {
  const RefusalCase cases[] = {
      {"second chip id", 0x91, 1, kSonyResultOk, kSonyStateIdle},
      {"unknown chip id", 0x92, 1, kSonyResultNotSupported, kSonyStateInvalid},
      {"clock mode 2", 0x90, 2, kSonyResultOk, kSonyStateIdle},
      {"clock mode 3", 0x90, 3, kSonyResultNotSupported, kSonyStateCreated},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    chip_.setChipId(c.chipId);
    dmd_.clockMode = c.clockMode;
    // Clears the log per row. The write comparison after the loop therefore sees the last row
    // alone, so the row with clock mode 3 has to stay last.
    forget();
    EXPECT_EQ(sony_dmd_Initialize(&dmd_), c.result);
    EXPECT_EQ(dmd_.state, c.state);
  }
  // Clock mode 3 stops after the bank select and five control writes, before register 0x14.
  EXPECT_EQ(chip_.writes(), std::vector<Write>(kPowerOnAndGate.begin(), kPowerOnAndGate.begin() + 6));
}

// A record whose one-register write fails for one register with the porting layer's
// incomplete-chain number.
BYTE g_failingWrite = 0;
// Replaces the record's one-register write and lets all other registers through to the real
// function, so initialisation runs normally up to the chosen register.
ULONG writeOneFailingOne(SonyI2c* i2c, BYTE address, BYTE reg, BYTE value) {
  if (reg == g_failingWrite) return kSonyResultNullArgument;
  return sony_i2c_WriteOne(i2c, address, reg, value);
}

// Separates the two failure phases. Before power-on is complete the record stays created and any
// error becomes the I2C error; afterwards the state becomes invalid and the error number is handed
// on unchanged.
TEST_F(SonyOnBridge, AFailedPowerOnLeavesTheRecordCreatedAndAFailedGateModeLeavesItInvalid) {
  i2c_.nakNext(-1, kBus, kControl);
  EXPECT_EQ(sony_dmd_Initialize(&dmd_), kSonyResultI2cError);
  EXPECT_EQ(dmd_.state, kSonyStateCreated);
  i2c_.clearFaults();

  record_.WriteOneRegister = writeOneFailingOne;
  g_failingWrite = 0x28;  // a power-on write: any failure there counts as an I2C failure
  EXPECT_EQ(sony_dmd_Initialize(&dmd_), kSonyResultI2cError);
  EXPECT_EQ(dmd_.state, kSonyStateCreated);
  g_failingWrite = 0x1A;  // the gate mode, after the power-on: its result passes through
  EXPECT_EQ(sony_dmd_Initialize(&dmd_), kSonyResultNullArgument);
  EXPECT_EQ(dmd_.state, kSonyStateInvalid);
  // The flag reads 1 although the register write behind it failed.
  EXPECT_EQ(dmd_.tunerOnGate, 1u);
  // The global outlives this fixture, so it is put back for whatever test runs next.
  g_failingWrite = 0;
}

// Shows why settings are saved at all. The power cycle returns 0xA0/0xB9 to 0x00, and nothing
// restores it until initialisation replays the list, which then brings back both the gate mode and
// the saved bit.
TEST_F(SonyOnBridge, AfterABackendPowerCycleTheInitialisationReplaysTheSettings) {
  // The five-stream board's wiring: backend supply on GPIO 7 (low = on), reset on GPIO 2 (low).
  bench_.model().setGpioInput(0, 2, true);
  chip_.watchPower(bench_.model(), {.chip = 0, .supplyLine = 7, .supplyOnLevel = false, .resetLine = 2,
                                    .resetActiveLevel = false});
  initialise();
  ASSERT_EQ(sony_dmd_SetAndSaveRegisterBits(&dmd_, kDemod, 0xA0, 0xB9, 0x01, 0x01), kSonyResultOk);

  ASSERT_TRUE(GPIOwrite(&demodulator_, 0, 7, 1));  // backend off
  // With the supply off the chip does not answer, so the write fails. The same setting was saved
  // by the call before, so the list still holds it for the replay.
  EXPECT_EQ(sony_dmd_SetAndSaveRegisterBits(&dmd_, kDemod, 0xA0, 0xB9, 0x01, 0x01), kSonyResultI2cError);
  ASSERT_TRUE(GPIOwrite(&demodulator_, 0, 7, 0));
  // The reset line is active low: 0 holds the chip in reset and the following 1 releases it.
  ASSERT_TRUE(GPIOwrite(&demodulator_, 0, 2, 0));
  ASSERT_TRUE(GPIOwrite(&demodulator_, 0, 2, 1));
  EXPECT_EQ(chip_.reg(D, 0xA0, 0xB9), 0x00) << "back at power-on values";

  ASSERT_EQ(sony_dmd_Initialize(&dmd_), kSonyResultOk);
  EXPECT_EQ(chip_.reg(D, 0xA0, 0xB9), 0x01);
  EXPECT_EQ(chip_.reg(C, 0x00, 0x1A), 0x01);
}

// ---- idle, repeater, soft reset

struct IdleCase {
  const char* what;
  ULONG state;
  ULONG system;
  ULONG result;
  ULONG stateAfter;
  std::vector<Write> writes;
};

// Idle is a no-op when already idle, wakes a sleeping chip and replays the saved list, and refuses
// the created and invalid states without changing them. An active record is stopped according to
// its system; system 5 has no stop routine, so the record ends up invalid without any traffic.
TEST_F(SonyOnBridge, IdleActsByState) {
  initialise();
  const IdleCase cases[] = {
      {"idle: nothing to do", kSonyStateIdle, kSonySystemNone, kSonyResultOk, kSonyStateIdle, {}},
      {"created", kSonyStateCreated, kSonySystemNone, kSonyResultWrongState, kSonyStateCreated, {}},
      {"invalid", kSonyStateInvalid, kSonySystemNone, kSonyResultWrongState, kSonyStateInvalid, {}},
      {"asleep: wake and replay",
       kSonyStateSleep,
       kSonySystemNone,
       kSonyResultOk,
       kSonyStateIdle,
       {{C, 0x00, 0x00, 0x00}, {C, 0x00, 0x1C, 0x03}, {C, 0x00, 0x10, 0x00}, {C, 0x00, 0x00, 0x00},
        {C, 0x00, 0x1A, 0x01}}},
      {"active with a system that has no stop", kSonyStateActive, 5, kSonyResultNotSupported, kSonyStateInvalid, {}},
  };
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.what);
    dmd_.state = c.state;
    dmd_.system = c.system;
    forget();
    EXPECT_EQ(sony_dmd_Idle(&dmd_), c.result);
    EXPECT_EQ(dmd_.state, c.stateAfter);
    EXPECT_EQ(chip_.writes(), c.writes);
    // Equal counts mean that every transfer in the log was one of the expected writes.
    EXPECT_EQ(i2c_.log().size(), c.writes.size()) << "no reads either";
  }
  // A wake-up that fails on its first transfer also leaves the record invalid, as the chip may be
  // half awake.
  dmd_.state = kSonyStateSleep;
  i2c_.nakNext(1, kBus, kControl);
  EXPECT_EQ(sony_dmd_Idle(&dmd_), kSonyResultI2cError);
  EXPECT_EQ(dmd_.state, kSonyStateInvalid);
}

// Any non-zero argument opens the gate: 7 is written as 0x01. The comparison includes bank
// selects, so the two bare writes to 0x08 prove that none is sent.
TEST_F(SonyOnBridge, TheRepeaterOpensTheTunerGateWithoutABankSelect) {
  initialise();
  EXPECT_EQ(sony_dmd_I2cRepeaterEnable(&dmd_, 7), kSonyResultOk);
  EXPECT_TRUE(chip_.tunerGate().open());
  EXPECT_EQ(sony_dmd_I2cRepeaterEnable(&dmd_, 0), kSonyResultOk);
  EXPECT_FALSE(chip_.tunerGate().open());
  EXPECT_EQ(chip_.writes(), (std::vector<Write>{{C, 0x00, 0x08, 0x01}, {C, 0x00, 0x08, 0x00}}));

  // With the gate mode off the repeater is left alone.
  ASSERT_EQ(sony_dmd_SetTunerGateMode(&dmd_, 0), kSonyResultOk);
  EXPECT_EQ(dmd_.tunerOnGate, 0u);
  EXPECT_EQ(chip_.reg(C, 0x00, 0x1A), 0x00);
  EXPECT_EQ(dmd_.regSettingCount, 1) << "the gate mode's entry is updated in place";
  forget();
  EXPECT_EQ(sony_dmd_I2cRepeaterEnable(&dmd_, 1), kSonyResultOk);
  EXPECT_TRUE(i2c_.log().empty());

  // Sets the flag directly, because changing the gate mode through its function would cause
  // transfers of its own. The single fault then hits the repeater write.
  dmd_.tunerOnGate = 1;
  i2c_.nakNext(1, kBus, kControl);
  EXPECT_EQ(sony_dmd_I2cRepeaterEnable(&dmd_, 1), kSonyResultI2cError);
}

// The reset writes 0xFE and then clears 0xC3, the register that a retune or a stop sets to 1 to
// switch the output off. A reset is thus also what switches the output back on.
TEST_F(SonyOnBridge, TheSoftResetRunsOnlyOnAnActiveDemodulator) {
  initialise();
  EXPECT_EQ(sony_dmd_SoftReset(&dmd_), kSonyResultWrongState);
  EXPECT_TRUE(i2c_.log().empty());
  dmd_.state = kSonyStateActive;
  EXPECT_EQ(sony_dmd_SoftReset(&dmd_), kSonyResultOk);
  EXPECT_EQ(chip_.writes(), (std::vector<Write>{{D, 0x00, 0x00, 0x00}, {D, 0x00, 0xFE, 0x01}, {D, 0x00, 0xC3, 0x00}}));
  i2c_.nakNext(1, kBus, kDemod);
  EXPECT_EQ(sony_dmd_SoftReset(&dmd_), kSonyResultI2cError);
}

// Each entry point gets a null in turn and must return before touching the bus. The refused create
// calls leave the record as the fixture made it, so the defaults can still be checked at the end.
// Initialisation must not run in this test, or the state would no longer be created.
TEST_F(SonyOnBridge, NullRecordsAreRefusedBeforeAnyTransfer) {
  ULONG value = 0;
  const SonyDemodCreateParam param{1, kDemod, 1};
  EXPECT_EQ(sony_dmd_Create(nullptr, &param, &record_), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_Create(&dmd_, nullptr, &record_), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_Create(&dmd_, &param, nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_Initialize(nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_Idle(nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_ReadChipId(&dmd_, nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_ReadChipId(nullptr, &value), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_I2cRepeaterEnable(nullptr, 1), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_SoftReset(nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_dmd_SetTunerGateMode(nullptr, 1), kSonyResultBadArgument);
  EXPECT_EQ(sony_regset_Add(nullptr, 0, 0, 0, 0, 0), kSonyResultBadArgument);
  EXPECT_EQ(sony_regset_Apply(nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_i2c_WriteOne(nullptr, kDemod, 0, 0), kSonyResultBadArgument);
  EXPECT_EQ(sony_i2c_WriteMasked(nullptr, kDemod, 0, 0, 0xFF), kSonyResultBadArgument);
  EXPECT_TRUE(i2c_.log().empty());
  // Created: the defaults.
  EXPECT_EQ(dmd_.controlAddress, kControl);
  EXPECT_EQ(dmd_.tsClockTableRow, 1);
  EXPECT_EQ(dmd_.isdbtBandwidthWord[0], 0x12EEEFu);
  EXPECT_EQ(dmd_.isdbtBandwidthWord[2], 0x195555u);
  EXPECT_EQ(dmd_.isdbtTsClockSelect, 1u);
  EXPECT_EQ(dmd_.config50, 1);
  EXPECT_EQ(dmd_.state, kSonyStateCreated);
}

// ---- register-setting list

struct Added {
  // The arguments of one add call, in the order the function takes them.
  BYTE address, bank, reg, value, mask;
};
// A sequence of adds and the complete list that must result, in order of first appearance.
struct RegsetCase {
  const char* what;
  std::vector<Added> adds;
  std::vector<SonyRegSetting> entries;
};

// Compares all five fields, so an entry with the right value but a wrong mask counts as different.
bool operator==(const SonyRegSetting& a, const SonyRegSetting& b) {
  return a.address == b.address && a.bank == b.bank && a.reg == b.reg && a.value == b.value && a.mask == b.mask;
}

// An entry is identified by address, bank and register together. Adding to an existing one
// replaces the bits under the new mask and joins the masks: 0x0A under 0x0F followed by 0xB0 under
// 0xF0 gives 0xBA under 0xFF. Bits outside the mask are dropped before storing, so 0xFF under 0x0C
// is kept as 0x0C.
TEST(SonyRegset, LaterWritesMergeIntoTheEntryOfTheirRegister) {
  const RegsetCase cases[] = {
      {"two nibbles",
       {{0xC8, 0x10, 0x20, 0x0A, 0x0F}, {0xC8, 0x10, 0x20, 0xB0, 0xF0}},
       {{0xC8, 0x10, 0x20, 0xBA, 0xFF}}},
      {"the latest value wins under its mask",
       {{0xC8, 0x10, 0x20, 0x0A, 0x0F}, {0xC8, 0x10, 0x20, 0x05, 0x0F}},
       {{0xC8, 0x10, 0x20, 0x05, 0x0F}}},
      {"value kept under its mask", {{0xC8, 0x10, 0x20, 0xFF, 0x0C}}, {{0xC8, 0x10, 0x20, 0x0C, 0x0C}}},
      {"another bank, another address",
       {{0xC8, 0x10, 0x20, 1, 0xFF}, {0xC8, 0x11, 0x20, 2, 0xFF}, {0xCC, 0x10, 0x20, 3, 0xFF}},
       {{0xC8, 0x10, 0x20, 1, 0xFF}, {0xC8, 0x11, 0x20, 2, 0xFF}, {0xCC, 0x10, 0x20, 3, 0xFF}}},
  };
  for (const RegsetCase& c : cases) {
    SCOPED_TRACE(c.what);
    SonyDemodulator dmd{};
    for (const Added& a : c.adds) EXPECT_EQ(sony_regset_Add(&dmd, a.address, a.bank, a.reg, a.value, a.mask), 0u);
    ASSERT_EQ(dmd.regSettingCount, c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_TRUE(dmd.regSettings[i] == c.entries[i]) << i;
  }
}

// Fills the list with registers 0 to 99, so register 100 finds no room. Register 99 can still be
// changed, which requires the search for an existing entry to come before the check for a full
// list.
TEST(SonyRegset, TheHundredAndFirstRegisterIsRefusedButMergesStillWork) {
  SonyDemodulator dmd{};
  for (int i = 0; i < kSonyRegSettingEntries; ++i)
    ASSERT_EQ(sony_regset_Add(&dmd, 0xC8, 0x10, static_cast<BYTE>(i), 1, 0xFF), kSonyResultOk);
  EXPECT_EQ(sony_regset_Add(&dmd, 0xC8, 0x10, 100, 1, 0xFF), kSonyResultListFull);
  EXPECT_EQ(dmd.regSettingCount, kSonyRegSettingEntries);
  EXPECT_EQ(sony_regset_Add(&dmd, 0xC8, 0x10, 99, 2, 0xFF), kSonyResultOk);
  EXPECT_EQ(dmd.regSettings[99].value, 2);
}

// The chip is written before the setting is saved. A full list is therefore reported as an error
// although the register already holds 0x5A; the setting is just not in the list and would not be
// replayed.
TEST_F(SonyOnBridge, AFullListStillLetsTheRegisterBeWritten) {
  initialise();  // the gate mode holds one entry
  // Starts at 1 because the gate mode already takes one of the hundred places.
  for (int i = 1; i < kSonyRegSettingEntries; ++i) {
    const SonyRegSetting e{kDemod, 0x30, static_cast<BYTE>(i), static_cast<BYTE>(i), 0xFF};
    ASSERT_EQ(sony_regset_Add(&dmd_, e.address, e.bank, e.reg, e.value, e.mask), kSonyResultOk);
  }
  forget();
  EXPECT_EQ(sony_dmd_SetAndSaveRegisterBits(&dmd_, kDemod, 0x31, 0x40, 0x5A, 0xFF), kSonyResultListFull);
  EXPECT_EQ(chip_.reg(D, 0x31, 0x40), 0x5A);
  EXPECT_EQ(dmd_.regSettingCount, kSonyRegSettingEntries);
  dmd_.state = kSonyStateCreated;
  EXPECT_EQ(sony_dmd_SetAndSaveRegisterBits(&dmd_, kDemod, 0x31, 0x41, 0x5A, 0xFF), kSonyResultWrongState);
}

// The replay honours each entry's mask. For 0x10/0x20 the chip holds 0xA0 and the entry is 0x05
// under 0x0F, so the result is 0xA5, which takes one read. Entries with mask 0xFF are written
// without reading.
TEST_F(SonyOnBridge, TheListReplaysInOrderAndStopsAtTheFirstFailure) {
  initialise();
  ASSERT_EQ(sony_regset_Add(&dmd_, kDemod, 0x10, 0x20, 0x05, 0x0F), kSonyResultOk);
  ASSERT_EQ(sony_regset_Add(&dmd_, kDemod, 0x11, 0x21, 0x77, 0xFF), kSonyResultOk);
  // The chip lost its values but for the upper nibble of 0x10/0x20, which the replay keeps.
  const BYTE preset[] = {0x00, 0x10};
  const BYTE upper[] = {0x20, 0xA0};
  ASSERT_EQ(i2c_.write(kBus, kDemod, preset), sim::I2cResult::Ok);
  ASSERT_EQ(i2c_.write(kBus, kDemod, upper), sim::I2cResult::Ok);
  forget();
  EXPECT_EQ(sony_regset_Apply(&dmd_), kSonyResultOk);
  EXPECT_EQ(registerWrites(),
            (std::vector<Write>{{C, 0x00, 0x1A, 0x01}, {D, 0x10, 0x20, 0xA5}, {D, 0x11, 0x21, 0x77}}));
  EXPECT_EQ(reads(), 1) << "only the partial mask reads first";

  forget();
  // The gate mode on the control address still goes through. The first entry on the demodulation
  // address fails, and the one after it is not attempted.
  i2c_.nakNext(-1, kBus, kDemod);
  EXPECT_EQ(sony_regset_Apply(&dmd_), kSonyResultI2cError);
  EXPECT_EQ(registerWrites(), (std::vector<Write>{{C, 0x00, 0x1A, 0x01}}));
  i2c_.clearFaults();
}

// ---- I2C access

TEST_F(SonyOnBridge, MaskedWritesSendOnlyWhatTheMaskNeeds) {
  // The masked write sends no bank select of its own, so the test first selects bank 0x00 by hand
  // and then loads 0x95 with 0xC3.
  initialise();
  const BYTE preset[] = {0x00, 0x00};
  const BYTE value[] = {0x95, 0xC3};
  ASSERT_EQ(i2c_.write(kBus, kDemod, preset), sim::I2cResult::Ok);
  ASSERT_EQ(i2c_.write(kBus, kDemod, value), sim::I2cResult::Ok);
  struct Case {
    BYTE mask;
    BYTE value;
    std::size_t transfers;
    BYTE after;
  } const cases[] = {
      {0x00, 0xFF, 0, 0xC3},  // nothing on the wire
      {0xFF, 0x3C, 1, 0x3C},  // one write, no read
      {0x0F, 0x05, 3, 0x35},  // register number, read, write
  };
  // The rows build on each other: 0xC3 is left alone, then replaced by 0x3C, and 0x05 under 0x0F
  // turns that into 0x35.
  for (const Case& c : cases) {
    forget();
    EXPECT_EQ(sony_i2c_WriteMasked(&record_, kDemod, 0x95, c.value, c.mask), kSonyResultOk);
    EXPECT_EQ(i2c_.log().size(), c.transfers);
    EXPECT_EQ(chip_.reg(D, 0x00, 0x95), c.after);
  }
  i2c_.nakNext(1, kBus, kDemod);
  EXPECT_EQ(sony_i2c_WriteMasked(&record_, kDemod, 0x95, 0, 0x0F), kSonyResultI2cError);
  // The porting layer's own number passes through.
  user_.puserDeviceExtension = nullptr;
  EXPECT_EQ(sony_i2c_WriteMasked(&record_, kDemod, 0x95, 0, 0x0F), kSonyResultNullArgument);
  EXPECT_EQ(sony_i2c_WriteOne(&record_, kDemod, 0x95, 0), kSonyResultNullArgument);
}

// A record whose plain write only counts what it is given.
struct CapturedWrite {
  std::vector<BYTE> bytes;
  BYTE mode = 0;
  int calls = 0;
};
CapturedWrite g_captured;
// Stands in for the bus, so the test can look at the exact bytes handed down, without a chip.
ULONG captureWrite(SonyI2c*, BYTE, const BYTE* data, ULONG size, BYTE mode) {
  g_captured.bytes.assign(data, data + size);
  g_captured.mode = mode;
  ++g_captured.calls;
  return kSonyResultOk;
}

// The limit applies to the data alone. The register number goes in front, so 128 data bytes make a
// transfer of 129, with 0x9F first and data byte 127 last. A longer block is refused before the
// write function is called, so the call count stays at 1.
TEST(SonyI2cBlock, AcceptsAHundredAndTwentyEightBytesAndRefusesMore) {
  SonyI2c record{};
  record.Write = captureWrite;
  std::vector<BYTE> data(129);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
  g_captured = {};
  EXPECT_EQ(sony_i2c_WriteBlock(&record, 0xC8, 0x9F, data.data(), 128), kSonyResultOk);
  ASSERT_EQ(g_captured.bytes.size(), 129u);
  EXPECT_EQ(g_captured.bytes[0], 0x9F);
  EXPECT_EQ(g_captured.bytes[128], 127);
  EXPECT_EQ(g_captured.mode, 3);
  EXPECT_EQ(sony_i2c_WriteBlock(&record, 0xC8, 0x9F, data.data(), 129), kSonyResultBadArgument);
  EXPECT_EQ(sony_i2c_WriteBlock(nullptr, 0xC8, 0x9F, data.data(), 1), kSonyResultBadArgument);
  EXPECT_EQ(g_captured.calls, 1);
}

// ---- stopwatch and logarithms

TEST(SonyMath, Logarithms) {
  struct Case {
    ULONG x;
    ULONG log2;
    ULONG log10;
  } const cases[] = {
      {0, 0, 0},       {1, 0, 0},         {2, 100, 30},      {3, 158, 48},     {8, 300, 90},
      {9, 317, 95},    {10, 332, 100},    {33, 504, 152},    {100, 664, 200},  {1024, 1000, 301},
      {1000000, 1993, 600}, {0xFFFFFFFF, 3198, 963},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sony_math_Log2x100(c.x), c.log2) << c.x;
    EXPECT_EQ(sony_math_Log10x100(c.x), c.log10) << c.x;
  }
}

// Start is taken 5 ms before the low 32 bits of the millisecond count wrap, and 12 ms later they
// read 7. Unsigned subtraction still gives 12, since 7 - (2^32 - 5) is 12 modulo 2^32.
TEST(SonyStopwatch, MeasuresVirtualTimeAcrossTheThirtyTwoBitWrap) {
  win32::VirtualClock clock;
  win32::ScopedClock scoped(clock);
  // Five milliseconds before the millisecond count passes 2^32.
  clock.setSystemTime(((std::int64_t{7} << 32) - 5) * win32::kTicksPerMs);
  ULONG stopwatch = 0;
  ULONG elapsed = 0;
  ASSERT_EQ(sony_stopwatch_Start(&stopwatch), kSonyResultOk);
  clock.advanceMs(12);
  ASSERT_EQ(sony_stopwatch_Elapsed(&stopwatch, &elapsed), kSonyResultOk);
  EXPECT_EQ(elapsed, 12u);

  // From here the virtual clock moves by itself when code waits. The sleep counts from its own
  // call and not from the start of the stopwatch, so the total is 12 + 40 = 52.
  clock.setAutoAdvance(true);
  ASSERT_EQ(sony_stopwatch_Sleep(&stopwatch, 40), kSonyResultOk);
  ASSERT_EQ(sony_stopwatch_Elapsed(&stopwatch, &elapsed), kSonyResultOk);
  EXPECT_EQ(elapsed, 52u);
  EXPECT_EQ(sony_stopwatch_Start(nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_stopwatch_Elapsed(&stopwatch, nullptr), kSonyResultBadArgument);
  EXPECT_EQ(sony_stopwatch_Sleep(nullptr, 1), kSonyResultBadArgument);
}

}  // namespace
}  // namespace sony_test
