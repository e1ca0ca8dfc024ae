// The multi-tuner tables every board shares, through the test board: registration and tuner
// numbering, refusals of unknown tuner numbers, power ownership and the private codes, the
// initialisation counter, LNB bookkeeping, and the bridge GPIO write and read orders.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "drivers/boards/common/multituner.h"
#include "drivers/it9300_lib/error.h"
#include "platform/kernel/debug.h"
#include "tests/drivers_testboard/testboard.h"
#include "tests/it9300_lib/bridge_bench.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

// The board's tables outlive a single test, so they are reset both before and after each one;
// otherwise registrations and tuner numbers would carry over. The MultiTuner_ calls answer 1 for
// accepted and 0 for refused.
class MultiTunerTablesTest : public kerneltest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    TestBoard_reset();
  }
  void TearDown() override {
    TestBoard_reset();
    KernelTest::TearDown();
  }
  MultiTunerTables& tables() { return TestBoard_tables(); }
  // The address of a record identifies its device: registering the same record again counts as a
  // restart, while another record is a new device. Four can be registered at once, and the fifth
  // is there to be refused or to take a freed slot.
  std::array<MultiTunerBoardConfig, 5> configs_{};
  Demodulator demodulator_{};  // no bridge behind it: GPIO and chip accesses fail quietly
};

TEST_F(MultiTunerTablesTest, FourDevicesAreNumberedAndAFifthIsRefused) {
  for (int device = 0; device < 4; ++device) {
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[device], nullptr), 1u);
    const MultiTunerBoardConfig& c = configs_[device];
    EXPECT_EQ(c.chipCount, 1);
    // Wiring: TS sources 0..4 at positions 0..4, on TS ports 1, 2, 3, 4, 0.
    constexpr ULONG kPorts[] = {1, 2, 3, 4, 0};
    for (int source = 0; source < 5; ++source) {
      EXPECT_EQ(c.tsSourceConfig[0][source].existed, 1);
      // Numbers run on across devices, five to each: source 3 of device 2 is 2 * 5 + 3 = 13. The
      // lookup below must lead from that number back to device 2.
      EXPECT_EQ(c.tsSourceConfig[0][source].TunerDeviceID, device * 5 + source);
      EXPECT_EQ(c.tsSourceConfig[0][source].Chip_Type, CHIP_FOR_ISDBT);
      EXPECT_EQ(c.tsSourceConfig[0][source].tsPort, kPorts[source]);
      EXPECT_EQ(tables().captureDeviceIndex(static_cast<BYTE>(device * 5 + source)), device);
    }
  }
  // An arbitrary mark that registration would overwrite, as it sets chipCount to 1; finding 77
  // again shows that the refused record was not touched.
  configs_[4].chipCount = 77;
  EXPECT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[4], nullptr), 0u);
  EXPECT_EQ(configs_[4].chipCount, 77) << "a refused device's record is left alone";
  EXPECT_EQ(MultiTuner_GetTotalTunersInfo(nullptr, nullptr), 1u) << "a null record is accepted and ignored";
}

TEST_F(MultiTunerTablesTest, AGoneDeviceGivesItsEntryBackAndTheNextDeviceTakesTheSlot) {
  for (int device = 0; device < 4; ++device) ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[device], nullptr), 1u);
  // Tuner 7 is source 2 of device 1 (5 + 2), and 12 is source 2 of device 2 (10 + 2). Releasing
  // device 1 must therefore clear the first and spare the second.
  ASSERT_EQ(MultiTuner_TunerInitialization(7, &demodulator_), 1u);
  ASSERT_EQ(MultiTuner_TunerInitialization(12, &demodulator_), 1u);
  EXPECT_EQ(tables().initializationCounter(), 2);

  MultiTuner_ReleaseDevice(&configs_[1]);
  EXPECT_FALSE(tables().owned(7)) << "the gone device's tuner numbers belong to nobody";
  EXPECT_FALSE(tables().initialized(7));
  EXPECT_EQ(tables().initializationCounter(), 1) << "the counter follows the flags it counts";
  EXPECT_TRUE(tables().owned(12));
  MultiTuner_ReleaseDevice(&configs_[1]);  // twice, or a record that holds no entry: nothing
  MultiTuner_ReleaseDevice(nullptr);

  // A new device (another record) takes the freed slot and its tuner numbers.
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[4], nullptr), 1u);
  // The freed slot is index 1, so its numbers start again at 1 * 5 = 5 even though the record is a
  // different one.
  EXPECT_EQ(configs_[4].tsSourceConfig[0][0].TunerDeviceID, 5);
  EXPECT_EQ(tables().captureDeviceIndex(7), 1);
  // Many more cycles never run out of entries.
  for (int cycle = 0; cycle < 100; ++cycle) {
    // The two records take turns: cycle 0 releases configs_[4] and registers configs_[1], cycle 1
    // does the reverse. Devices 0, 2 and 3 keep their entries, so one slot is free each time and a
    // single lost entry would refuse the next registration.
    MultiTuner_ReleaseDevice(&configs_[cycle % 2 == 0 ? 4 : 1]);
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[cycle % 2 == 0 ? 1 : 4], nullptr), 1u) << cycle;
  }
}

TEST_F(MultiTunerTablesTest, ARestartedDeviceKeepsItsIndexAndNumbers) {
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[0], nullptr), 1u);
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[1], nullptr), 1u);
  ASSERT_EQ(MultiTuner_TunerInitialization(7, &demodulator_), 1u);
  EXPECT_EQ(tables().initializationCounter(), 1);
  // Device 1 starts again: same index, same numbers, and its tuners start from scratch.
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[1], nullptr), 1u);
  EXPECT_EQ(configs_[1].tsSourceConfig[0][2].TunerDeviceID, 7);
  EXPECT_EQ(tables().captureDeviceIndex(7), 1);
  EXPECT_FALSE(tables().initialized(7));
  EXPECT_EQ(tables().initializationCounter(), 0) << "re-registration must not leave the counter behind";
}

TEST_F(MultiTunerTablesTest, UnregisteredTunerNumbersBelongToNoDevice) {
  // Before any device registers, tuner 0 is nobody's (its map row is empty, not device 0).
  EXPECT_EQ(tables().captureDeviceIndex(0), kTestBoardCaptureDevices);
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[0], nullptr), 1u);
  EXPECT_EQ(tables().captureDeviceIndex(0), 0);
  EXPECT_EQ(tables().captureDeviceIndex(5), kTestBoardCaptureDevices);
  EXPECT_EQ(tables().captureDeviceIndex(kNoTuner), kTestBoardCaptureDevices);

  ULONG u = 0;
  BYTE b = 0;
  MultiTunerTuneParameter p{557142000, 6000, 0};
  struct Case {
    const char* name;
    ULONG result;
  };
  const BYTE other = 5;  // a number of device 1, which never registered
  // The calls run here, from top to bottom, while the array is filled; the loop below only
  // compares the stored results and names the one that failed.
  const Case cases[] = {
      {"TunerInitialization", MultiTuner_TunerInitialization(other, &demodulator_)},
      {"TunerUnInitialization", MultiTuner_TunerUnInitialization(other, &demodulator_)},
      {"TunerSetFrequency", MultiTuner_TunerSetFrequency(other, &p, &demodulator_)},
      {"TunerCheckLockStatus", MultiTuner_TunerCheckLockStatus(other, &u, &demodulator_)},
      {"TunerGetStrength", MultiTuner_TunerGetStrength(other, &b, &demodulator_)},
      {"TunerGetQuality", MultiTuner_TunerGetQuality(other, &b, &demodulator_)},
      {"TunerPowerSaving", MultiTuner_TunerPowerSaving(other, 1, &demodulator_)},
      {"LNBPowerControl", MultiTuner_LNBPowerControl(other, 1, &demodulator_)},
      {"LNBPowerShortDetect", MultiTuner_LNBPowerShortDetect(other, &u, &demodulator_)},
      {"TunerSetTSID", MultiTuner_TunerSetTSID(other, 0x40F1, &demodulator_)},
      {"TunerPrivateIOControl", MultiTuner_TunerPrivateIOControl(other, 2, &demodulator_)},
      {"GetTunerPrivateIOValue", MultiTuner_GetTunerPrivateIOValue(other, 128, &u, &demodulator_)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, 0u) << c.name;
  // Kept out of the table because it answers 1 even for a tuner nobody registered.
  EXPECT_EQ(MultiTuner_SetoneSeg(other, 1, &demodulator_), 1u);
  // One of the calls above asked for power on; being refused, it must not have left a trace in the
  // power state.
  EXPECT_FALSE(tables().logicalPower(other));
}

TEST_F(MultiTunerTablesTest, PowerOwnershipFollowsThePrivateCodes) {
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[0], nullptr), 1u);
  const BYTE t = 3;
  // Starts at a value the call would not answer, so a call that leaves it unwritten cannot pass.
  ULONG value = 99;
  ASSERT_EQ(MultiTuner_GetTunerPrivateIOValue(t, TunerPrivateValue_PowerSavingEnable, &value, &demodulator_), 1u);
  EXPECT_EQ(value, 1u) << "the driver owns power after registration";

  struct Step {
    const char* what;
    bool privateCode;
    ULONG code;  // private control code, or the on argument of TunerPowerSaving
    bool powerAfter;
  };
  // Each step starts from the state the one before left, so their order matters. Codes 1 and 0
  // give ownership to the user and back to the driver without switching power. Codes 2 and 3
  // switch on and off while the user owns power, and TunerPowerSaving does so while the driver
  // owns it.
  const Step steps[] = {
      {"code 2 while the driver owns power is ignored", true, 2, false},
      {"the driver powers the tuner", false, 1, true},
      {"code 3 while the driver owns power is ignored", true, 3, true},
      {"the user takes power", true, 1, true},
      {"the driver's power-off changes nothing", false, 0, true},
      {"code 3 powers off", true, 3, false},
      {"code 2 powers on", true, 2, true},
      {"the driver takes power back", true, 0, true},
      {"the driver powers off", false, 0, false},
  };
  for (const Step& s : steps) {
    const ULONG r = s.privateCode ? MultiTuner_TunerPrivateIOControl(t, s.code, &demodulator_)
                                  : MultiTuner_TunerPowerSaving(t, s.code, &demodulator_);
    // An ignored request answers 1 as well, so the result alone does not tell whether it took
    // effect; the power state below does.
    EXPECT_EQ(r, 1u) << s.what;
    EXPECT_EQ(tables().logicalPower(t), s.powerAfter) << s.what;
    value = 99;
    // Reads the state a second time through the private value call, which has to agree with the
    // tables.
    MultiTuner_GetTunerPrivateIOValue(t, TunerPrivateValue_LogicalPower, &value, &demodulator_);
    EXPECT_EQ(value, s.powerAfter ? 1u : 0u) << s.what;
  }
}

TEST_F(MultiTunerTablesTest, UnknownCodesAnswerAndChangeNothing) {
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[0], nullptr), 1u);
  ULONG value = 1234;
  // An unknown value code answers 1 but writes nothing, so a caller that needs to notice must
  // preset its variable. The known code after it replaces 1234 with 11.
  EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(1, 200, &value, &demodulator_), 1u);
  EXPECT_EQ(value, 1234u);
  EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(1, TunerPrivateValue_Standard, &value, &demodulator_), 1u);
  EXPECT_EQ(value, 11u);
  EXPECT_EQ(MultiTuner_TunerPrivateIOControl(1, 0x55, &demodulator_), 1u);
  // The unknown control code must neither hand power to the user nor switch it on.
  EXPECT_TRUE(tables().powerSavingEnabled(1));
  EXPECT_FALSE(tables().logicalPower(1));
}

TEST_F(MultiTunerTablesTest, TheLastUninitialisedTunerResetsItsDevice) {
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[0], nullptr), 1u);
  ASSERT_EQ(MultiTuner_TunerInitialization(0, &demodulator_), 1u);
  ASSERT_EQ(MultiTuner_TunerInitialization(1, &demodulator_), 1u);
  ASSERT_EQ(MultiTuner_TunerInitialization(1, &demodulator_), 1u);
  EXPECT_EQ(tables().initializationCounter(), 2) << "a second initialisation of one tuner is not counted twice";
  // Gives the last uninitialisation something to undo: with the user owning power,
  // powerSavingEnabled(0) is false until the device is reset.
  MultiTuner_TunerPrivateIOControl(0, 1, &demodulator_);  // the user owns power
  MultiTuner_LNBPowerControl(0, 1, &demodulator_);
  EXPECT_TRUE(tables().lnbPowerState(0));
  // One call undoes both initialisations of tuner 1, since the flag and not the number of calls is
  // what counts.
  ASSERT_EQ(MultiTuner_TunerUnInitialization(1, &demodulator_), 1u);
  EXPECT_FALSE(tables().powerSavingEnabled(0)) << "one tuner is still initialised";
  ASSERT_EQ(MultiTuner_TunerUnInitialization(0, &demodulator_), 1u);
  EXPECT_EQ(tables().initializationCounter(), 0);
  // With no tuner left initialised, the device returns to its state after registration: the driver
  // owns power and the LNB supply is off.
  EXPECT_TRUE(tables().powerSavingEnabled(0));
  EXPECT_FALSE(tables().lnbPowerState(0));
  // Four devices of five tuners use the numbers 0 to 19, so 20 is the first one past the end.
  EXPECT_EQ(MultiTuner_TunerInitialization(20, &demodulator_), 0u) << "beyond the per-tuner tables";
}

TEST_F(MultiTunerTablesTest, LnbSupplyFollowsEveryRequestOfTheDevice) {
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[0], nullptr), 1u);
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[1], nullptr), 1u);
  // The result is the state of the device's supply after the request. Tuners 0 and 2 share device
  // 0: once both have asked for power, tuner 0 letting go leaves it on, and it goes off when tuner
  // 2 lets go too.
  EXPECT_TRUE(tables().requestLnbPower(0, true));
  EXPECT_TRUE(tables().requestLnbPower(2, true));
  EXPECT_FALSE(tables().lnbPowerState(5)) << "another device's supply is its own";
  EXPECT_TRUE(tables().requestLnbPower(0, false));
  EXPECT_FALSE(tables().requestLnbPower(2, false));
  // With the supply off the short detect answers power good without reading the line (the
  // demodulator here has no bridge, so a read would fail).
  ULONG good = 0;
  EXPECT_EQ(MultiTuner_LNBPowerShortDetect(0, &good, &demodulator_), 1u);
  EXPECT_EQ(good, 1u);
}

TEST_F(MultiTunerTablesTest, ScriptedRefusalsAndTheCallLog) {
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs_[0], nullptr), 1u);
  TestBoard_control()->refuse[TB_TunerInitialization] = 1;
  EXPECT_EQ(MultiTuner_TunerInitialization(2, &demodulator_), 0u);
  EXPECT_EQ(MultiTuner_TunerInitialization(2, &demodulator_), 1u);
  const TestBoardControl* c = TestBoard_control();
  // The registration is entry 0, the refused initialisation entry 1 and the accepted one entry 2,
  // so refused calls are logged too.
  ASSERT_EQ(c->callCount, 3);
  EXPECT_EQ(c->calls[1].function, TB_TunerInitialization);
  EXPECT_EQ(c->calls[2].tunerId, 2u);
}

// ---- bridge GPIO orders

// Registers per line 1..16: input, output value, output enable, function on.
struct GpioLine {
  ULONG input, outputValue, outputEnable, functionOn;
};
constexpr GpioLine kGpioLines[16] = {
    {0xD8AE, 0xD8AF, 0xD8B0, 0xD8B1}, {0xD8B6, 0xD8B7, 0xD8B8, 0xD8B9}, {0xD8B2, 0xD8B3, 0xD8B4, 0xD8B5},
    {0xD8BE, 0xD8BF, 0xD8C0, 0xD8C1}, {0xD8BA, 0xD8BB, 0xD8BC, 0xD8BD}, {0xD8C6, 0xD8C7, 0xD8C8, 0xD8C9},
    {0xD8C2, 0xD8C3, 0xD8C4, 0xD8C5}, {0xD8CE, 0xD8CF, 0xD8D0, 0xD8D1}, {0xD8CA, 0xD8CB, 0xD8CC, 0xD8CD},
    {0xD8D6, 0xD8D7, 0xD8D8, 0xD8D9}, {0xD8D2, 0xD8D3, 0xD8D4, 0xD8D5}, {0xD8DE, 0xD8DF, 0xD8E0, 0xD8E1},
    {0xD8DA, 0xD8DB, 0xD8DC, 0xD8DD}, {0xD8E2, 0xD8E3, 0xD8E4, 0xD8E5}, {0xD8E6, 0xD8E7, 0xD8E8, 0xD8E9},
    {0xD8EA, 0xD8EB, 0xD8EC, 0xD8ED},
};

class GpioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unlike the table tests, this demodulator has a simulated bridge behind it. It borrows the
    // bench's pointer, so the bench is declared first and outlives it.
    demodulator_.endeavour = bench_.endeavour();
    // Drops what the bench's own setup sent; the failure test counts commands from zero.
    bench_.model().clearLogs();
  }
  it9300_test::BridgeBench bench_;
  Demodulator demodulator_{};
};

TEST_F(GpioTest, WritesAndReadsTouchEachLineInOrder) {
  for (BYTE line = 1; line <= 16; ++line) {
    const GpioLine& r = kGpioLines[line - 1];
    bench_.model().clearLogs();
    // The level passed is 5, yet the register must receive 1.
    ASSERT_TRUE(GPIOwrite(&demodulator_, 0, line, 5));
    using A = sim::BridgeModel::RegisterAccess;
    // The output value goes in before the output is enabled, so the line starts out driving the
    // wanted level. The function is switched on last.
    EXPECT_EQ(bench_.model().registerLog(),
              (std::vector<A>{{0, r.outputValue, 1, true}, {0, r.outputEnable, 1, true}, {0, r.functionOn, 1, true}}))
        << "line " << int(line);
    bench_.model().clearLogs();
    // The input is raised while level starts at 0, so the 1 can only come from the register read.
    bench_.model().setGpioInput(0, line, true);
    BYTE level = 0;
    ASSERT_TRUE(GPIOread(&demodulator_, 0, line, &level));
    EXPECT_EQ(level, 1);
    const auto log = bench_.model().registerLog();
    ASSERT_EQ(log.size(), 3u);
    // Reading goes the other way round: the function is switched on, the output is disabled so
    // that the line is not driven, and then the input is read.
    EXPECT_EQ(log[0], (A{0, r.functionOn, 1, true}));
    EXPECT_EQ(log[1], (A{0, r.outputEnable, 0, true}));
    // Checked by address and direction; the value that was read has already shown up in level.
    EXPECT_EQ(log[2].address, r.input);
    EXPECT_FALSE(log[2].write);
  }
}

TEST_F(GpioTest, AFailingAccessStopsTheSequenceAndPrints) {
  kernel::DebugCapture capture;
  BYTE level = 0;
  // 0 and 17 are the nearest numbers outside the valid range, one on each side.
  EXPECT_FALSE(GPIOwrite(&demodulator_, 0, 0, 1));
  EXPECT_FALSE(GPIOread(&demodulator_, 0, 17, &level));
  EXPECT_TRUE(bench_.model().commands().empty()) << "lines outside 1..16 send nothing";
  // Faults a single reply, so the first of the three register writes fails; output enable and
  // function on must then not be sent.
  bench_.model().injectReplyFault({sim::ReplyFault::Kind::kStatus, 2}, 1);
  EXPECT_FALSE(GPIOwrite(&demodulator_, 0, 3, 1));
  EXPECT_EQ(bench_.model().commands().size(), 1u) << "the sequence stops at the failing write";
  EXPECT_TRUE(capture.contains("GPIOwrite failed !!!"));
  EXPECT_TRUE(capture.contains("GPIOread failed !!!"));
}

}  // namespace
