// The five-stream board layer against the board model: power and GPIO timeline, the Sony context
// built on the first tune, ISDB-T and ISDB-S tunes with their lock waits in virtual time,
// statistics from the kept C/N, LNB supply, the standard switches, and the failures.
#include <gtest/gtest.h>

#include "tests/boards_five_stream/board_on_bridge.h"

namespace five_stream_test {
namespace {

using Space = sim::SonyDemodModel::Space;

TEST_F(BoardOnBridge, RegistrationWritesTheWiringAndEveryTunerStartsInIsdbT) {
  EXPECT_EQ(config_.chipCount, 1);
  EXPECT_EQ(config_.UART_Type, 0u);
  struct Row {
    BYTE address, bus;
    ULONG port;
  };
  const Row rows[] = {{0xCA, 1, 0}, {0xC8, 1, 1}, {0xD8, 1, 2}, {0xD8, 3, 3}, {0xC8, 3, 4}};
  for (int slot = 0; slot < 5; ++slot) {
    const TsSourceConfig& s = config_.tsSourceConfig[0][slot];
    SCOPED_TRACE(slot);
    EXPECT_EQ(s.existed, 1);
    EXPECT_EQ(s.TunerDeviceID, slot);
    EXPECT_EQ(s.Chip_Type, ULONG{CHIP_FOR_ISDBT});
    EXPECT_EQ(s.i2cAddress, rows[slot].address);
    EXPECT_EQ(s.i2cBus, rows[slot].bus);
    EXPECT_EQ(s.tsPort, rows[slot].port);
    EXPECT_EQ(value(static_cast<BYTE>(slot), TunerPrivateValue_Standard), kFiveStreamStandardIsdbT);
  }
  // Slot 0's initialisation switched the backend and the LNB supply off.
  EXPECT_EQ(bench_.board().bridge().gpioDriven(0, 7), std::optional<bool>(true));
  EXPECT_EQ(bench_.board().bridge().gpioDriven(0, 11), std::optional<bool>(false));
}

TEST_F(BoardOnBridge, AFirstTunePowersTheBackendBuildsTheContextAndLocksInVirtualTime) {
  takeGpio();
  const std::int64_t start = bench_.nowMs();
  ASSERT_EQ(powerOn(0), 1u);
  // Backend on, 100 ms, a 10 ms reset pulse, 10 ms.
  const std::vector<GpioEvent> timeline = takeGpio();
  ASSERT_EQ(timeline.size(), 3u);
  EXPECT_EQ(timeline[0].line, 7);
  EXPECT_FALSE(timeline[0].level);
  EXPECT_EQ(timeline[1].line, 2);
  EXPECT_FALSE(timeline[1].level);
  EXPECT_EQ(timeline[2].line, 2);
  EXPECT_TRUE(timeline[2].level);
  EXPECT_GE(timeline[1].ms - timeline[0].ms, 100);
  EXPECT_GE(timeline[2].ms - timeline[1].ms, 10);
  const std::int64_t powered = bench_.nowMs();
  EXPECT_GE(powered - start, 120);

  ASSERT_EQ(tune(0, kUhf27Hz), 1u);
  const std::int64_t firstTune = bench_.nowMs() - powered;
  EXPECT_EQ(locked(0), 1u);
  EXPECT_TRUE(demod(0).locked());
  EXPECT_EQ(helene(0).tunedKHz(), 557143u);
  EXPECT_FALSE(repeaterOpen(0));

  // A second tune on a built context: the HELENE's settling and bus time only.
  const std::int64_t before = bench_.nowMs();
  ASSERT_EQ(tune(0, kUhf26Hz), 1u);
  const std::int64_t retune = bench_.nowMs() - before;
  EXPECT_EQ(locked(0), 0u);  // channel 26 is not in this catalogue
  ASSERT_EQ(tune(0, kUhf27Hz), 1u);
  const std::int64_t relock = bench_.nowMs() - before - retune;
  EXPECT_EQ(locked(0), 1u);
  RecordProperty("power_up_ms", static_cast<int>(powered - start));
  RecordProperty("first_tune_to_lock_ms", static_cast<int>(firstTune));
  RecordProperty("tune_to_lock_ms", static_cast<int>(relock));
  std::printf("five-stream: power-up %lld ms, first tune to lock %lld ms, tune to lock %lld ms\n",
              static_cast<long long>(powered - start), static_cast<long long>(firstTune),
              static_cast<long long>(relock));
  EXPECT_GE(relock, 50);
  EXPECT_LT(relock, 100);
  EXPECT_GT(firstTune, relock);
  EXPECT_TRUE(i2c().collisions().empty());
}

TEST_F(BoardOnBridge, WithoutLockTheWaitEndsAtItsLimitAfterAtMostItsPollCount) {
  for (BYTE n : {0, 1}) ASSERT_EQ(powerOn(n), 1u);
  ASSERT_EQ(tune(0, kUhf27Hz), 1u);  // builds the context
  // ISDB-T on a channel with nothing on air: 1500 ms, at most 151 lock tests; the tune counts.
  i2c().clearLog();
  std::int64_t before = bench_.nowMs();
  EXPECT_EQ(tune(0, kUhf28Hz), 1u);
  std::int64_t waited = bench_.nowMs() - before;
  auto statusReads = [this] { return lockTests(0xCA); };
  EXPECT_GE(waited, 1500);
  EXPECT_LT(waited, 1600);
  EXPECT_LE(statusReads(), 151);
  EXPECT_GE(statusReads(), 100);
  EXPECT_EQ(locked(0), 0u);
  std::printf("five-stream: ISDB-T no lock after %lld ms, %d lock tests\n", static_cast<long long>(waited),
              statusReads());

  // ISDB-S with a TSID that BS1 does not carry: 1000 ms, at most 101 lock tests.
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(1, TunerPrivate_SwitchToIsdbS, d(1)), 1u);
  ASSERT_EQ(tune(1, kBs1Hz), 1u);
  i2c().clearLog();
  before = bench_.nowMs();
  EXPECT_EQ(MultiTuner_TunerSetTSID(1, 0x4099, d(1)), 1u);
  waited = bench_.nowMs() - before;
  const int reads = lockTests(0xC8);
  EXPECT_GE(waited, 1000);
  EXPECT_LT(waited, 1100);
  EXPECT_LE(reads, 101);
  EXPECT_EQ(locked(1), 0u);
  std::printf("five-stream: ISDB-S no lock after %lld ms, %d lock tests\n", static_cast<long long>(waited), reads);
  EXPECT_TRUE(i2c().collisions().empty());
}

TEST_F(BoardOnBridge, SatelliteTunesOnTheTsidAfterCodeEightAndCodeSevenGoesBack) {
  ASSERT_EQ(powerOn(2), 1u);
  // Code 8 before the first tune reaches an empty context: nothing on the bus, standard 14.
  i2c().clearLog();
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(2, TunerPrivate_SwitchToIsdbS, d(2)), 1u);
  EXPECT_TRUE(i2c().log().empty());
  EXPECT_EQ(value(2, TunerPrivateValue_Standard), kFiveStreamStandardIsdbS);
  // The first satellite tune builds the context and waits for the TSID.
  ASSERT_EQ(tune(2, kBs1Hz), 1u);
  EXPECT_EQ(helene(2).band(), sim::HeleneModel::Band::kNone);
  EXPECT_EQ(MultiTuner_LNBPowerControl(2, 1, d(2)), 1u);
  const std::int64_t before = bench_.nowMs();
  ASSERT_EQ(MultiTuner_TunerSetTSID(2, kBs1Tsid, d(2)), 1u);
  std::printf("five-stream: ISDB-S tune to lock %lld ms\n", static_cast<long long>(bench_.nowMs() - before));
  EXPECT_EQ(locked(2), 1u);
  EXPECT_EQ(demod(2).portTuning().tsid, kBs1Tsid);
  // The other stream of the carrier.
  ASSERT_EQ(MultiTuner_TunerSetTSID(2, 0x4011, d(2)), 1u);
  EXPECT_EQ(locked(2), 1u);
  EXPECT_EQ(demod(2).portTuning().tsid, 0x4011);
  // Code 7 tunes ISDB-T at the stored (satellite) frequency: nothing there; back to 11.
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(2, TunerPrivate_SwitchToIsdbT, d(2)), 1u);
  EXPECT_EQ(value(2, TunerPrivateValue_Standard), kFiveStreamStandardIsdbT);
  EXPECT_EQ(locked(2), 0u);
  EXPECT_FALSE(repeaterOpen(2));
  EXPECT_TRUE(i2c().collisions().empty());
}

TEST_F(BoardOnBridge, ATsidOnAnIsdbTTunerIsKeptForTheNextSwitch) {
  ASSERT_EQ(powerOn(3), 1u);
  ASSERT_EQ(tune(3, kUhf27Hz), 1u);
  EXPECT_EQ(MultiTuner_TunerSetTSID(3, kBs1Tsid, d(3)), 0u);
  ASSERT_EQ(MultiTuner_TunerPrivateIOControl(3, TunerPrivate_SwitchToIsdbS, d(3)), 1u);
  // The satellite tune at the stored frequency asked for the stored stream.
  EXPECT_EQ(demod(3).reg(Space::kDemod, 0xC0, 0xE9), 0x40);
  EXPECT_EQ(demod(3).reg(Space::kDemod, 0xC0, 0xEA), 0x10);
  EXPECT_EQ(demod(3).activeSystem(), sim::SonyDemodModel::System::kIsdbS);
}

TEST_F(BoardOnBridge, StrengthAndQualityComeFromTheKeptCn) {
  ASSERT_EQ(powerOn(0), 1u);
  // Not ready or not built: zeros written, nothing on the bus.
  EXPECT_EQ(locked(1), 0u);
  EXPECT_EQ(signal(1), (std::pair<BYTE, BYTE>{0, 0}));
  EXPECT_EQ(signal(0), (std::pair<BYTE, BYTE>{0, 0}));

  struct Case {
    std::uint16_t word;  // the chip's C/N word
    BYTE strength, quality;
  };
  // 100 log10(w) rounded down, times 100, less 9031, in thousandths of a dB; kept in hundredths.
  const Case cases[] = {
      {400, 16, 96},  // 16.969 dB
      {548, 18, 36},  // 18.369 dB
      {1, 0, 0},         // below 0 dB counts as none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    sim::SonyScenario s;
    s.isdbtCn = c.word;
    demod(0).setScenario(s);
    ASSERT_EQ(tune(0, kUhf27Hz), 1u);
    EXPECT_EQ(signal(0), (std::pair<BYTE, BYTE>{c.strength, c.quality}));
  }
  // A failed reading reports no strength and leaves the kept C/N for the quality.
  sim::SonyScenario s;
  s.isdbtCn = 400;
  demod(0).setScenario(s);
  ASSERT_EQ(tune(0, kUhf27Hz), 1u);
  EXPECT_EQ(signal(0), (std::pair<BYTE, BYTE>{16, 96}));
  i2c().nakNext(-1, 1, 0xCA);
  EXPECT_EQ(signal(0), (std::pair<BYTE, BYTE>{0, 96}));
  i2c().clearFaults();
  // Off air: the monitor reports nothing, the last value stays.
  ASSERT_EQ(tune(0, kUhf28Hz), 1u);
  EXPECT_EQ(signal(0), (std::pair<BYTE, BYTE>{0, 96}));
}

TEST_F(BoardOnBridge, AHeleneNakFailsTheTuneAndClosesTheRepeater) {
  for (BYTE n : {0, 1, 2}) ASSERT_EQ(powerOn(n), 1u);
  ASSERT_EQ(tune(1, kUhf27Hz), 1u);
  ASSERT_EQ(tune(2, kUhf27Hz), 1u);
  i2c().clearCollisions();
  // Slot 0's HELENE stops answering in the middle of its first initialisation.
  i2c().nakNext(-1, 1, 0xC0);
  EXPECT_EQ(tune(0, kUhf27Hz), 0u);
  EXPECT_FALSE(repeaterOpen(0));
  EXPECT_EQ(locked(0), 0u);
  i2c().clearFaults();
  // Nothing else on the bus answers at 0xC0 for the other slots; the context is built on the next tune.
  ASSERT_EQ(tune(1, kUhf27Hz), 1u);
  EXPECT_EQ(locked(1), 1u);
  ASSERT_EQ(tune(0, kUhf27Hz), 1u);
  EXPECT_EQ(locked(0), 1u);
  // A NAK during a later tune: 0, repeater closed, the stored frequency kept for code 7.
  i2c().nakNext(1, 1, 0xC0);
  EXPECT_EQ(tune(0, kUhf26Hz), 0u);
  EXPECT_FALSE(repeaterOpen(0));
  EXPECT_FALSE(demod(0).locked());
  EXPECT_TRUE(i2c().collisions().empty());
}

TEST_F(BoardOnBridge, AnUnknownChipIdFailsTheBuildWhichTheNextTuneRetries) {
  ASSERT_EQ(powerOn(4), 1u);
  demod(4).setChipId(0x92);
  EXPECT_EQ(tune(4, kUhf27Hz), 0u);
  EXPECT_EQ(locked(4), 0u);
  EXPECT_EQ(helene(4).transfers(), 0);
  EXPECT_EQ(FiveStream_tuner(4).SystemTunerContextCreatedFlag, 0u);
  demod(4).setChipId(0x90);
  EXPECT_EQ(tune(4, kUhf27Hz), 1u);
  EXPECT_EQ(locked(4), 1u);
}

TEST_F(BoardOnBridge, TheLastTunerOffSwitchesTheBackendOffAfterItsSleepAndTheNextTuneRebuilds) {
  for (BYTE n : {0, 3}) {
    ASSERT_EQ(powerOn(n), 1u);
    ASSERT_EQ(tune(n, kUhf27Hz), 1u);
  }
  takeGpio();
  ASSERT_EQ(powerOff(0), 1u);
  EXPECT_TRUE(takeGpio().empty());  // tuner 3 still powered
  EXPECT_EQ(helene(0).tunedKHz(), 0u);  // asleep
  helene(3).clearWrites();
  ASSERT_EQ(powerOff(3), 1u);
  EXPECT_FALSE(helene(3).writes().empty());  // the sleep reached the chip before the supply went
  const std::vector<GpioEvent> off = takeGpio();
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].line, 7);
  EXPECT_TRUE(off[0].level);
  EXPECT_FALSE(demod(3).powered());
  EXPECT_EQ(value(3, TunerPrivateValue_LogicalPower), 0u);
  EXPECT_EQ(tune(3, kUhf27Hz), 0u);  // not ready

  ASSERT_EQ(powerOn(3), 1u);
  helene(3).clearWrites();
  ASSERT_EQ(tune(3, kUhf27Hz), 1u);
  EXPECT_GT(helene(3).writes().size(), 2u);  // initialised again
  EXPECT_EQ(locked(3), 1u);
}

TEST_F(BoardOnBridge, TheLnbSupplyStaysOnWhileAnyTunerAsksAndPowerGoodReadsLineTen) {
  for (BYTE n : {0, 1}) ASSERT_EQ(powerOn(n), 1u);
  ULONG good = 9;
  ASSERT_EQ(MultiTuner_LNBPowerShortDetect(0, &good, d(0)), 1u);
  EXPECT_EQ(good, 1u);
  ASSERT_EQ(MultiTuner_LNBPowerControl(0, 1, d(0)), 1u);
  ASSERT_EQ(MultiTuner_LNBPowerControl(1, 1, d(1)), 1u);
  EXPECT_EQ(bench_.board().bridge().gpioDriven(0, 11), std::optional<bool>(true));
  bench_.board().setLnbShort(true);
  ASSERT_EQ(MultiTuner_LNBPowerShortDetect(0, &good, d(0)), 1u);
  EXPECT_EQ(good, 0u);
  bench_.board().setLnbShort(false);
  ASSERT_EQ(MultiTuner_LNBPowerControl(0, 0, d(0)), 1u);
  EXPECT_EQ(bench_.board().bridge().gpioDriven(0, 11), std::optional<bool>(true));
  ASSERT_EQ(powerOff(1), 1u);  // withdraws tuner 1's request
  EXPECT_EQ(bench_.board().bridge().gpioDriven(0, 11), std::optional<bool>(false));
  ASSERT_EQ(MultiTuner_LNBPowerShortDetect(0, &good, d(0)), 1u);
  EXPECT_EQ(good, 1u);
}

TEST_F(BoardOnBridge, ReinitialisingTheDeviceAfterPowerKeepsEveryTunerTunable) {
  // The user owns power (code 1), so the tuners stay powered across the device's return to full
  // power, where the core initialises every tuner again and slot 0 switches the backend off.
  for (BYTE n = 0; n < 5; ++n) {
    ASSERT_EQ(MultiTuner_TunerPrivateIOControl(n, TunerPrivate_UserPowerControl, d(n)), 1u);
    ASSERT_EQ(MultiTuner_TunerPrivateIOControl(n, TunerPrivate_UserPowerOn, d(n)), 1u);
    ASSERT_EQ(tune(n, kUhf27Hz), 1u);
  }
  for (BYTE n = 0; n < 5; ++n) ASSERT_EQ(MultiTuner_TunerInitialization(n, d(n)), 1u);
  EXPECT_FALSE(demod(0).powered());
  for (BYTE n = 0; n < 5; ++n) {
    SCOPED_TRACE(static_cast<int>(n));
    EXPECT_EQ(tune(n, kUhf27Hz), 0u);  // unpowered: refused rather than sent to a dead chip
    ASSERT_EQ(MultiTuner_TunerPrivateIOControl(n, TunerPrivate_UserPowerOn, d(n)), 1u);
    ASSERT_EQ(tune(n, kUhf27Hz), 1u);
    EXPECT_EQ(locked(n), 1u);
  }
  EXPECT_TRUE(i2c().collisions().empty());
}

TEST_F(BoardOnBridge, UnknownTunersAndCodesAreHandledAsTheInterfaceSays) {
  ULONG v = 0x1234;
  EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(7, TunerPrivateValue_Standard, &v, d(0)), 0u);  // no device 1
  EXPECT_EQ(MultiTuner_TunerInitialization(20, d(0)), 0u);
  EXPECT_EQ(MultiTuner_SetoneSeg(99, 1, d(0)), 1u);
  EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(0, 200, &v, d(0)), 1u);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(MultiTuner_TunerPrivateIOControl(0, 99, d(0)), 1u);
  EXPECT_EQ(value(0, TunerPrivateValue_PowerSavingEnable), 1u);
  EXPECT_EQ(MultiTuner_TunerSetTSID(0, 1, d(0)), 0u);  // not powered
}

}  // namespace
}  // namespace five_stream_test
