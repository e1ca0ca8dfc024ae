// The L2 layer through the front-end API as the DVB-T/T2 board drives it: the command sequence of
// the first switch after power-up, the switches that follow, the lock to a carrier in virtual time,
// and parking the chip.
#include <algorithm>

#include "tests/frontends_si2168b/front_end_on_bridge.h"

namespace si2168b_test {
namespace {

using Scenario = sim::Si2168BScenario;

int countOf(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

// The log is not cleared first, so the list also shows that the set-up itself sent the chip
// nothing. Property writes carry the property number and value low byte first: "14 00 0a 10 78 00"
// sets 0x100A to 0x0078, with 8 for the bandwidth in the low nibble and 7 for DVB-T2 above it.
TEST_F(FrontEndOnBridge, TheFirstSwitchPowersUpPatchesConfiguresTwiceAndStartsDvbt2) {
  switchToDvbt2();
  const std::vector<std::string> expected = {
      "13",                                       // power down
      "c0 0d 01",                                 // gate on
      "StartHook",
      "ResumeHook",                               // the tuner's clock
      "c0 12 00 0c 3f 02 16 00 00 00 00 00 00",   // clock 575 with tuning capacitor 12
      "c0 06 01 0f 00 20 00 01",                  // power up from ROM, 16 MHz
      "02", "patch", "01 01", "11",               // part information, patch, start, revision
      "51 0a", "88 01 00 01 00", "89 11 06 12 00 00", "12 00 08",  // configuration for die 1
      "14 00 07 10 00 20", "14 00 0f 10 10 00", "14 00 01 03 0c 00",  // the three properties a patch leaves
      "51 0a", "88 01 00 01 00", "89 11 06 12 00 00", "12 00 08",  // the terrestrial configuration
      "c0 0d 01", "FefHook", "c0 0d 00",
      "14 00 0a 10 78 00",                        // 8 MHz, DVBT2
      "85",                                       // restart
      "c0 0d 00",                                 // gate off
  };
  EXPECT_EQ(events(), expected);
  EXPECT_TRUE(chip_.patchComplete());
  const Si2168B_FrontEnd& l2 = fe_.Si2168B_FE_Obj;
  // These flags decide what a later unforced switch may leave out, as the next test shows.
  EXPECT_EQ(l2.first_init_done, 1u);
  EXPECT_EQ(l2.Si2168B_init_done, 1u);
  EXPECT_EQ(l2.TER_init_done, 1u);
  EXPECT_EQ(l2.TER_tuner_init_done, 1u);
  EXPECT_EQ(l2.previous_standard, kSi2168BStandardDvbt2);
  EXPECT_FALSE(chip_.gateOpen());
}

// The demodulator stays initialised across the lock, so this switch sends no power-up, patch,
// property or restart. It only opens the gate for the tuner's clock hook and closes it again.
TEST_F(FrontEndOnBridge, AfterADvbtLockTheSwitchBackToDvbt2OnlyPassesTheTunerClock) {
  switchToDvbt2();
  chip_.setScenario({.dvbt = {{474'000, 8'000'000, 0x1001}}});
  ASSERT_EQ(lockTo(474'000, 8'000'000).result, 1);
  SiLabs_FrontEndStatus status{};
  ASSERT_EQ(SiLabs_API_FE_status_selection(&fe_, &status, kSiLabsStatusCommon), 1);
  // Pins the starting point: the record must say DVB-T here, or the switch below would not be a
  // change of standard.
  ASSERT_EQ(fe_.standard, kSiLabsStandardDvbt);

  clearEvents();
  EXPECT_EQ(SiLabs_API_switch_to_standard(&fe_, kSiLabsStandardDvbt2, 0), 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"c0 0d 01", "ResumeHook", "c0 0d 00"}));
  EXPECT_EQ(fe_.standard, kSiLabsStandardDvbt2);
}

// The last argument, 1, forces a full initialisation although the flags say it is done.
TEST_F(FrontEndOnBridge, AForcedSwitchRepeatsPowerUpPatchAndConfiguration) {
  switchToDvbt2();
  // The lock leaves automatic detection in property 0x100A, so the later count of "14 00 0a 10 78
  // 00" shows that the forced switch really writes DVB-T2 back.
  ASSERT_EQ(lockTo(kDvbt2KHz, 8'000'000).result, 1);
  clearEvents();
  EXPECT_EQ(SiLabs_API_switch_to_standard(&fe_, kSiLabsStandardDvbt2, 1), 1);
  const auto e = events();
  EXPECT_EQ(countOf(e, "StartHook"), 1) << "the tuner counts as new";
  EXPECT_EQ(countOf(e, "c0 06 01 0f 00 20 00 01"), 1) << "power-up from ROM";
  EXPECT_EQ(countOf(e, "patch"), 1);
  EXPECT_EQ(countOf(e, "12 00 08"), 2) << "configured inside the initialisation and for the terrestrial standard";
  EXPECT_EQ(countOf(e, "14 00 0a 10 78 00"), 1) << "the lock's automatic detection is replaced by DVB-T2";
  EXPECT_EQ(e.back(), "c0 0d 00");
  EXPECT_TRUE(chip_.patchComplete());
  // And the chip locks again.
  EXPECT_EQ(lockTo(kDvbt2KHz, 8'000'000).result, 1);
}

// A lock ends in one of three ways: the chip reports a lock, it reports that there is no signal,
// or time runs out at 2000 ms. Neither report is acted on before 100 ms.
TEST_F(FrontEndOnBridge, LockToCarrierLocksOnWhatIsOnAirAndGivesUpOnNothing) {
  struct Case {
    const char* name;
    Scenario scenario;
    std::uint32_t kHz;
    INT bandwidthHz;
    INT result;
    std::uint8_t modulation;  // reported by the last common status
    int gateOpenings;         // the tune's, and on a DVB-T2 lock one more
    std::uint8_t bwCode;      // BW of property 0x100A as written
    std::int64_t minMs, maxMs;
  };
  // The time windows follow from the scenario delays. A lock after 300 ms ends at 300 to 330. A
  // no-signal report after 50 ms still waits for the 100 ms minimum, while one after 500 ms ends
  // at about 500. With no report the full 2000 ms pass. A bandwidth of 1.7 MHz is written as code
  // 2; the others use their MHz number.
  const std::vector<Case> cases = {
      {"DVB-T at 8 MHz", {.lockDelayMs = 300, .dvbt = {{474'000, 8'000'000, 0x1001}}}, 474'000, 8'000'000, 1, 2, 1,
       8, 300, 330},
      {"DVB-T2 at 8 MHz", {.lockDelayMs = 300}, kDvbt2KHz, 8'000'000, 1, 7, 2, 8, 300, 330},
      {"DVB-T2 locked at once still waits the minimum", {}, kDvbt2KHz, 8'000'000, 1, 7, 2, 8, 100, 130},
      {"DVB-T at 6 MHz", {.dvbt = {{177'500, 6'000'000, 0x1002}}}, 177'500, 6'000'000, 1, 2, 1, 6, 100, 130},
      {"DVB-T at 1.7 MHz", {.dvbt = {{205'000, 1'700'000, 0x1003}}}, 205'000, 1'700'000, 1, 2, 1, 2, 100, 130},
      {"no signal, the chip says so after 50 ms", {.noSignalDelayMs = 50}, 600'000, 8'000'000, 0, 0, 1, 8, 100, 130},
      {"no signal, the chip says so only after 500 ms", {.noSignalDelayMs = 500}, 600'000, 8'000'000, 0, 0, 1, 8, 500,
       530},
      {"no signal and no word from the chip", {.noSignalFlag = false}, 600'000, 8'000'000, 0, 0, 1, 8, 2000, 2010},
      {"DVB-T2 asked for at 7 MHz", {}, kDvbt2KHz, 7'000'000, 0, 0, 1, 7, 100, 130},
      {"a chip that never locks", {.lock = Scenario::Lock::kNever}, kDvbt2KHz, 8'000'000, 0, 0, 1, 8, 2000, 2010},
  };
  // One switch serves the whole table, so the locks run back to back and a case also shows that
  // the previous one, failed or not, leaves the chip able to tune again.
  switchToDvbt2();
  for (const Case& c : cases) {
    chip_.setScenario(c.scenario);
    clearEvents();
    const LockResult r = lockTo(c.kHz, c.bandwidthHz);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(api().rsp.dd_status.modulation, c.modulation) << c.name;
    // The count is for this case alone, not a running total.
    EXPECT_EQ(chip_.gateOpenings(), c.gateOpenings) << c.name;
    EXPECT_GE(r.ms, c.minMs) << c.name;
    EXPECT_LE(r.ms, c.maxMs) << c.name;
    RecordProperty(std::string("lock_ms: ") + c.name, static_cast<int>(r.ms));
    // BW, automatic DVB-T/T2 detection, PLP 0 by hand.
    const std::uint16_t mode = chip_.property(0x100A).value_or(0);
    EXPECT_EQ(mode & 0x0F, c.bwCode) << c.name;
    // At 8 MHz the low twelve bits must be 0x2F8: the bandwidth code 8 plus 0x2F0 for automatic
    // detection, where a plain switch to DVB-T2 writes 0x078.
    EXPECT_EQ(mode & 0xFF0, 0x2F0) << c.name;
    EXPECT_EQ(countOf(events(), "52 00 01"), 1) << c.name;
    EXPECT_EQ(chip_.plpSelection().mode, 1) << c.name;
  }
}

// Order matters in the expected list: the outputs are parked while the chip still runs, and only
// then is it powered down. The gate commands can follow the power-down because they wait for no
// response.
TEST_F(FrontEndOnBridge, LeavingForAStandardWithoutTheDemodulatorParksAndPowersItDown) {
  switchToDvbt2();
  clearEvents();
  EXPECT_EQ(SiLabs_API_switch_to_standard(&fe_, 4, 0), 1);
  const std::vector<std::string> expected = {
      "14 00 0a 10 28 00", "85",                              // back to plain DVB-T, restart
      "88 01 01 01 01", "89 11 06 12 00 00", "12 01 01", "85",  // outputs parked
      "13",                                                   // power down
      "c0 0d 01", "ResumeHook", "c0 0d 00",
  };
  EXPECT_EQ(events(), expected);
  // The terrestrial set-up no longer counts as done, which matches a chip that is back at boot.
  EXPECT_EQ(fe_.Si2168B_FE_Obj.TER_init_done, 0u);
  EXPECT_EQ(fe_.standard, 4);
  EXPECT_EQ(chip_.state(), sim::Si2168BModel::State::kBoot);
}

// A failed switch must leave no flag claiming success. With the standard unset and both flags at
// 0, the next ordinary switch, which is not forced, runs the whole initialisation and loads the
// patch.
TEST_F(FrontEndOnBridge, ASwitchThatCannotPatchFailsAndTheNextOneFinishesIt) {
  chip_.setPartInfo(sim::Si2168BModel::PartInfo::kNone);
  EXPECT_EQ(SiLabs_API_switch_to_standard(&fe_, kSiLabsStandardDvbt2, 0), 0);
  EXPECT_EQ(fe_.standard, kSiLabsStandardUnset);
  EXPECT_EQ(fe_.Si2168B_FE_Obj.Si2168B_init_done, 0u);
  EXPECT_EQ(fe_.Si2168B_FE_Obj.first_init_done, 0u);

  chip_.setPartInfo(sim::Si2168BModel::PartInfo::kPatch16_4_0b2);
  switchToDvbt2();
  EXPECT_TRUE(chip_.patchComplete());
  EXPECT_EQ(lockTo(kDvbt2KHz, 8'000'000).result, 1);
}

// A pure calculation on the record, so it needs neither the bridge nor the chip model.
TEST(Si2168BMaxLockTime, CableTimeOutsFollowSymbolRateAndConstellation) {
  static Si2168B_FrontEnd l2{};
  // The defaults must be loaded before the calls, since the expected times belong to them.
  Si2168B_UserDefaults(&l2.demod.prop);  // AFC range 100 kHz
  struct Case {
    ULONG symbolRate;
    INT constellation;
    INT ms;
  };
  // A symbol rate of 0 gives a flat 5000 ms. At 6.9 million symbols a second the limit depends on
  // the constellation: code 9 gives 273 ms, 10 gives 307 and 0 gives the longest, 457.
  const Case cases[] = {{0, 9, 5000}, {6'900'000, 9, 273}, {6'900'000, 10, 307}, {6'900'000, 0, 457}};
  for (const Case& c : cases)
    EXPECT_EQ(Si2168B_L2_MaxLockTime(&l2, c.constellation, c.symbolRate), c.ms) << c.symbolRate << " " << c.constellation;
}

}  // namespace
}  // namespace si2168b_test
