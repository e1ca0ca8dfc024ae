// The front-end API: status by selection bits and the standard they reveal, PLP selection and
// listing, TS modes, the chip probe, the code translations, a record of another chip, and device
// replies that carry codes the tables do not know.
#include <cmath>

#include "tests/frontends_si2168b/front_end_on_bridge.h"

namespace si2168b_test {
namespace {

using Cts = sim::Si2168BModel::Cts;
using Scenario = sim::Si2168BScenario;
// How a code that a table does not list (-1) looks in the status record's unsigned fields, where
// the signed ones hold plain -1.
constexpr ULONG kUnknown = static_cast<ULONG>(-1);

// While the standard is unset, a full status returns 0 without touching the bus. Only the common
// selection on its own goes through, because it does not need to know the standard.
TEST_F(FrontEndOnBridge, BeforeAnyStandardOnlyTheCommonStatusCanBeRead) {
  clearEvents();
  SiLabs_FrontEndStatus status{};
  // A selection of 0 stands for the full status, as the DVB-T2 test below relies on, so it must be
  // turned down just like kSiLabsStatusAll.
  EXPECT_EQ(SiLabs_API_FE_status_selection(&fe_, &status, 0), 0);
  EXPECT_EQ(SiLabs_API_FE_status_selection(&fe_, &status, kSiLabsStatusAll), 0);
  EXPECT_TRUE(events().empty()) << "nothing is read while the standard is unset";

  // The common part is the single command 0x87. With no lock there is no standard to reveal, so
  // fe_.standard must still be unset afterwards.
  EXPECT_EQ(SiLabs_API_FE_status_selection(&fe_, &status, kSiLabsStatusCommon), 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"87 00"}));
  EXPECT_EQ(status.lock_b, 0u);
  EXPECT_EQ(status.error_count, 65535u);
  EXPECT_EQ(fe_.standard, kSiLabsStandardUnset);
}

// The scenario counts C/N in quarter dB, so 80 must read back as 20.0 dB and as 2000 in
// hundredths. The PLPs are pairs of id and type, and the third has id 7, so an index mistaken for
// an id shows up.
TEST_F(FrontEndOnBridge, AFullStatusOfALockedDvbt2SignalFillsTheRecordAndListsItsPlps) {
  chip_.setScenario({.cnQuarterDb = 80, .plps = {{0, 1}, {1, 2}, {7, 1}}});
  switchToDvbt2();
  ASSERT_EQ(lockTo(kDvbt2KHz, 8'000'000).result, 1);
  SiLabs_FrontEndStatus s{};
  ASSERT_EQ(SiLabs_API_FE_status_selection(&fe_, &s, 0), 1);
  EXPECT_EQ(s.standard, kSiLabsStandardDvbt2);
  EXPECT_EQ(s.lock_a, 1u);
  EXPECT_EQ(s.lock_b, 1u);
  EXPECT_EQ(s.c_n_100, 2000u);
  EXPECT_DOUBLE_EQ(s.c_n, 20.0);
  EXPECT_EQ(s.num_plp, 3);
  EXPECT_EQ(s.plp_id, 0u);
  EXPECT_EQ(s.constellation, 4u);    // QAM256
  EXPECT_EQ(s.fft_mode, 2u);
  EXPECT_EQ(s.guard_interval, 1u);
  EXPECT_EQ(s.code_rate, 3);
  EXPECT_EQ(s.pilot_pattern, 7u);
  EXPECT_EQ(s.t2_version, 121);
  EXPECT_EQ(s.identifier, 0x1234u);
  EXPECT_EQ(s.bandwidth_Hz, 8'000'000u);
  EXPECT_EQ(s.rate_b_mant, 15);
  EXPECT_EQ(s.rate_b_exp, 6);
  // The double is built from the mantissa and exponent read above: 15 and 6 give 15 / 10^8 =
  // 1.5e-7, so the power of ten is two more than the exponent field.
  EXPECT_DOUBLE_EQ(s.rate_b, 1.5e-7);
  EXPECT_EQ(s.rate_d_mant, 15);
  EXPECT_EQ(s.error_count, 0u);
  EXPECT_EQ(s.indicator1, 70);
  EXPECT_EQ(s.indicator2, 30);
  EXPECT_EQ(s.agc_level, 0x90u);
  EXPECT_EQ(s.clock_mode, 33u);  // clock mode 575
  EXPECT_EQ(s.ts_bit_rate, 24000u);
  EXPECT_EQ(fe_.standard, kSiLabsStandardDvbt2);

  // What the PLP query must return and leave in its outputs. Index 3 is past the three PLPs yet
  // succeeds with zeros, while 256 and -1 do not fit the index byte and fail.
  struct Plp {
    INT index, id, type, result;
  };
  // The API asks whatever index it is given; the list's end is the caller's to respect.
  const Plp plps[] = {{0, 0, 1, 0}, {1, 1, 2, 0}, {2, 7, 1, 0}, {3, 0, 0, 0}, {256, -9, -9, -1}, {-1, -9, -9, -1}};
  for (const Plp& p : plps) {
    // Reset on each pass to a value no reply here gives, so an output left untouched by a refused
    // index differs from one written as 0.
    INT id = -9, type = -9;
    EXPECT_EQ(SiLabs_API_GetPlpIdAndType(&fe_, 0, p.index, &id, &type), p.result) << p.index;
    EXPECT_EQ(id, p.id) << p.index;
    EXPECT_EQ(type, p.type) << p.index;
  }
}

// The front end is switched to DVB-T2 but locks on a DVB-T signal. The status read has to end with
// the front end's standard at DVB-T, which decides what the later calls may read or ask.
TEST_F(FrontEndOnBridge, ADvbtLockMakesTheStandardDvbtAndPlpQueriesWriteNothing) {
  chip_.setScenario({.cnQuarterDb = 90, .dvbt = {{474'000, 8'000'000, 0x1001}}});
  switchToDvbt2();
  ASSERT_EQ(lockTo(474'000, 8'000'000).result, 1);
  SiLabs_FrontEndStatus s{};
  // The common status comes first: it reports the standard locked on, and the standard-specific
  // read below goes by that.
  ASSERT_EQ(SiLabs_API_FE_status_selection(&fe_, &s, kSiLabsStatusCommon), 1);
  EXPECT_EQ(s.lock_a, 1u);
  EXPECT_EQ(s.lock_b, 1u);
  EXPECT_EQ(fe_.standard, kSiLabsStandardDvbt);

  ASSERT_EQ(SiLabs_API_FE_status_selection(&fe_, &s, kSiLabsStatusStandard), 1);
  // 90 quarter dB is 22.5 dB, or 2250 hundredths.
  EXPECT_EQ(s.c_n_100, 2250u);
  EXPECT_EQ(s.constellation, 2u);  // QAM64
  EXPECT_EQ(s.code_rate_hp, 1u);
  EXPECT_EQ(s.fft_mode, 0u);
  EXPECT_EQ(s.guard_interval, 3u);
  EXPECT_EQ(s.hierarchy, 0u);
  EXPECT_EQ(s.num_plp, -1) << "no PLPs on DVB-T";
  EXPECT_EQ(s.code_rate, -1);

  // Drops the status traffic so that the empty list below speaks for the PLP query alone. On DVB-T
  // the query returns 0 and leaves its outputs alone, unlike the -1 for a bad index.
  clearEvents();
  INT id = -9, type = -9;
  EXPECT_EQ(SiLabs_API_GetPlpIdAndType(&fe_, 0, 0, &id, &type), 0);
  EXPECT_EQ(id, -9);
  EXPECT_EQ(type, -9);
  EXPECT_TRUE(events().empty());
}

// A PLP of -1 means automatic: the selection is followed by the restart command 0x85 and a wait of
// about 300 ms. A chosen id takes effect with the one command and no wait.
TEST_F(FrontEndOnBridge, AnAutomaticPlpRestartsAndSettlesWhileAChosenOneIsTakenAtOnce) {
  switchToDvbt2();
  struct Case {
    INT plp;
    INT result;
    std::vector<std::string> events;
    std::int64_t minMs, maxMs;
  };
  // The last byte of 0x52 is 1 for a chosen id and 0 for automatic, which keeps automatic apart
  // from PLP 0. An id of 255 still fits its byte (ff), but 256 is refused before anything is sent.
  const Case cases[] = {
      {-1, 0, {"52 00 00", "85"}, 300, 310},
      {0, 0, {"52 00 01"}, 0, 5},
      {255, 0, {"52 ff 01"}, 0, 5},
      {256, -1, {}, 0, 0},
  };
  for (const Case& c : cases) {
    clearEvents();
    const std::int64_t start = nowMs();
    EXPECT_EQ(SiLabs_API_SelectPlp(&fe_, c.plp), c.result) << c.plp;
    EXPECT_GE(nowMs() - start, c.minMs) << c.plp;
    EXPECT_LE(nowMs() - start, c.maxMs) << c.plp;
    EXPECT_EQ(events(), c.events) << c.plp;
  }
  // The command now ends in an error from the chip, and both the chosen and the automatic path
  // must pass that on as -1.
  chip_.setCts(Cts::kWithError);
  EXPECT_EQ(SiLabs_API_SelectPlp(&fe_, 3), -1);
  EXPECT_EQ(SiLabs_API_SelectPlp(&fe_, -1), -1);
}

// The value returned is a code of its own, neither the mode asked for nor the one written to
// property 0x1001: off returns 4 and writes 1. The unlisted mode 7 ends exactly like tristate,
// with 0 for both.
TEST_F(FrontEndOnBridge, TsModesSetTheOutputPropertiesAndAnUnknownModeTristates) {
  switchToDvbt2();
  struct Case {
    INT mode;
    INT result;
    std::uint16_t tsMode;                   // property 0x1001
    std::optional<std::uint16_t> parallel;  // property 0x1009 when written
  };
  // The parallel value adds up as strength 3 at bits 0 and 6, shape 2 at bits 4 and 10, and bit 12
  // for the inverted clock: 0x0003 + 0x00C0 + 0x0020 + 0x0800 + 0x1000 = 0x18E3. Shape 3 instead
  // of 2 adds 0x0010 and 0x0400, giving 0x1CF3.
  const Case cases[] = {
      {kSiLabsTsSerial, 1, 3, std::nullopt},
      {kSiLabsTsOff, 4, 1, std::nullopt},
      {kSiLabsTsParallel, 2, 6, 0x18E3},  // strengths 3, shapes 2, clock inverted
      {kSiLabsTsGpif, 3, 7, 0x1CF3},      // shapes 3
      {7, 0, 0, std::nullopt},
      {kSiLabsTsTristate, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the value written by the mode before cannot pass for one written
    // by this mode.
    chip_.setProperty(0x1009, 0);
    EXPECT_EQ(SiLabs_API_TS_Mode(&fe_, c.mode), c.result) << c.mode;
    EXPECT_EQ(chip_.property(0x1001).value_or(0), c.tsMode) << c.mode;
    if (c.parallel) {
      EXPECT_EQ(chip_.property(0x1009), c.parallel) << c.mode;
    }
    // The driver keeps its own copy of the property, which must agree with what the chip holds.
    EXPECT_EQ(api().prop.dd_ts_mode.mode, c.tsMode) << c.mode;
  }
}

// The probe works from a bare bus context instead of a front-end record, so the test builds one on
// the same demodulator.
TEST_F(FrontEndOnBridge, TheProbeFindsThePartAndGivesUpOnASilentChipAfterOneSecond) {
  L0_I2cContext i2c{};
  i2c.pDeviceExtension = &demodulator_;
  i2c.TunerDeviceID = 0;
  L0_Init(&i2c);
  struct Case {
    const char* name;
    Cts cts;
    bool nak;
    INT count;
    std::int64_t maxMs;
  };
  // A chip that acknowledges but never becomes ready costs one second for the whole probe, not one
  // per address. A missing chip is given up at once, since the NAK itself is the answer.
  const Case cases[] = {
      // The bus layer puts the even tuner's address on the bus, so every pass reaches the chip.
      {"answering chip", Cts::kAtOnce, false, 4, 40},
      {"chip that never clears to send", Cts::kNever, false, 0, 1020},
      {"no chip", Cts::kAtOnce, true, 0, 40},
  };
  for (const Case& c : cases) {
    chip_.setCts(c.cts);
    // Faults left from an earlier case would spoil this one. The 1000 NAKs are there to outlast
    // the probe, as with too few a later address would answer.
    i2c_.clearFaults();
    if (c.nak) i2c_.nakNext(1000);
    // Emptied per case, because the check at the end wants the "no chip" line exactly when this
    // case found nothing.
    traceLines().clear();
    // Starts at -1 to show that the probe writes the count even when it is 0.
    INT count = -1;
    INT codes[kSiLabsProbeMax] = {};
    INT addresses[kSiLabsProbeMax] = {};
    const std::int64_t start = nowMs();
    EXPECT_EQ(SiLabs_API_Auto_Detect_Demods(&i2c, &count, codes, addresses), c.count) << c.name;
    EXPECT_LE(nowMs() - start, c.maxMs) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    for (INT i = 0; i < c.count; ++i) {
      EXPECT_EQ(codes[i], 2168) << c.name;
      EXPECT_EQ(addresses[i], kSiLabsProbeAddresses[i]) << c.name;
    }
    EXPECT_EQ(traced("(SiLabs_API_Auto_Detect_Demods) no chip at this address !"), c.count == 0) << c.name;
  }
}

// Each entry point checks the record's chip before doing anything. The refusal value differs by
// call: it is -1 where 0 already has a meaning, such as tristate for the TS mode or success for
// the PLP selection.
TEST_F(FrontEndOnBridge, ARecordOfAnotherChipIsRefusedWithoutTouchingTheBus) {
  fe_.chip = 0x2183;
  clearEvents();
  SiLabs_FrontEndStatus status{};
  INT id = -9;
  EXPECT_EQ(SiLabs_API_SW_Init(&fe_, kEvenAddress, 0, 0), 0);
  EXPECT_EQ(SiLabs_API_switch_to_standard(&fe_, kSiLabsStandardDvbt2, 0), 0);
  // The API takes the frequency in Hz, whereas the fixture's lockTo takes kHz.
  EXPECT_EQ(SiLabs_API_LockToCarrier(&fe_, kSiLabsStandardDvbt2, 546'000'000, 8'000'000, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(SiLabs_API_FE_status_selection(&fe_, &status, kSiLabsStatusCommon), 0);
  EXPECT_EQ(SiLabs_API_TS_Mode(&fe_, kSiLabsTsSerial), -1);
  EXPECT_EQ(SiLabs_API_SelectPlp(&fe_, 0), -1);
  // The same variable serves as both outputs, so one check below covers either being written.
  EXPECT_EQ(SiLabs_API_GetPlpIdAndType(&fe_, 0, 0, &id, &id), -1);
  EXPECT_EQ(SiLabs_API_SetTerClock(&fe_, 0, 32, 16, 1), -1);
  EXPECT_EQ(SiLabs_API_HW_Connect(&fe_, 2), 0);
  EXPECT_EQ(SiLabs_API_TunerGateOn(&fe_), -1);
  EXPECT_EQ(id, -9);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(fe_.chip, 0x2183u);
}

TEST(SiLabsCodeTables, TranslateBothWaysAndAnUnlistedCodeIsMinusOne) {
  using T = SiLabs_CodeTable;
  struct Case {
    T table;
    INT code;
    INT expected;
  };
  // The two directions are not mirror images. Standard 4 goes out as 100, but 100 coming back is
  // unlisted; constellation -1 goes out as 0, but 0 coming back is -1. A change to one table
  // therefore does not carry over to the other.
  const Case cases[] = {
      {T::kStandardToChip, 0, 2},        {T::kStandardToChip, 1, 3},          {T::kStandardToChip, 4, 100},
      {T::kStandardToChip, 5, 7},        {T::kStandardToChip, 7, 1},          {T::kStandardToChip, 2, -1},
      {T::kStandardFromChip, 1, 7},      {T::kStandardFromChip, 2, 0},        {T::kStandardFromChip, 3, 1},
      {T::kStandardFromChip, 7, 5},      {T::kStandardFromChip, 100, -1},     {T::kStandardFromChip, 15, -1},
      {T::kConstellationToChip, -1, 0},  {T::kConstellationToChip, 0, 7},     {T::kConstellationToChip, 5, 3},
      {T::kConstellationToChip, 6, -1},  {T::kConstellationFromChip, 3, 5},   {T::kConstellationFromChip, 11, 4},
      {T::kConstellationFromChip, 0, -1}, {T::kStreamToChip, 1, 1},           {T::kStreamToChip, 2, -1},
      {T::kStreamFromChip, 0, 0},        {T::kFftFromChip, 11, 0},            {T::kFftFromChip, 15, 4},
      {T::kFftFromChip, 10, -1},         {T::kGuardIntervalFromChip, 7, 6},   {T::kGuardIntervalFromChip, 0, -1},
      {T::kCodeRateFromChip, 7, 5},      {T::kCodeRateFromChip, 10, 8},       {T::kCodeRateFromChip, 13, 11},
      {T::kCodeRateFromChip, 6, -1},     {T::kHierarchyFromChip, 5, 3},       {T::kHierarchyFromChip, 4, -1},
      {T::kPilotPatternFromChip, 0, 1},  {T::kPilotPatternFromChip, 7, 8},    {T::kPilotPatternFromChip, 8, -1},
      {T::kT2VersionFromChip, 0, 111},   {T::kT2VersionFromChip, 2, 131},     {T::kT2VersionFromChip, 3, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SiLabs_TranslateCode(c.table, c.code), c.expected) << static_cast<int>(c.table) << " " << c.code;
}

// The logarithm is a straight line between table points, shifted by the decade: 2.5e-3 is the
// point 2.5 (0.39794) less 3. Zero, negative numbers and NaN have no logarithm and give -1000.
TEST(SiLabsLog10, InterpolatesItsTableInEveryDecadeAndRefusesZero) {
  const struct {
    double value, expected;
  } cases[] = {
      {1.0, 0.0},   {10.0, 1.0},   {1e-7, -7.0},  {2.5e-3, -2.6020599913}, {0.1, -1.0},
      {1.2, (0.0413926852 + 0.1139433523) / 2},  // halfway between two points
      {3.3, (0.3979400087 + 0.6127838567) / 2},  {9.35e5, 5 + (0.9395192526 + 1.0) / 2},
      {0.0, -1000},  {-4.0, -1000}, {std::nan(""), -1000},
  };
  for (const auto& c : cases) EXPECT_NEAR(SiLabs_Log10(c.value), c.expected, 1e-9) << c.value;
  // The tolerance follows from the widest gap checked above: 3.3 lies midway between 2.5 and 4.1
  // and yields 0.5054, where the true value is 0.5185, an error of 0.013. A factor of 1.37 lands
  // on different mantissas from decade to decade.
  for (double v = 0.013; v < 2e6; v *= 1.37) EXPECT_NEAR(SiLabs_Log10(v), std::log10(v), 0.015) << v;
}

// The margin is C/N less a reference for the constellation. The rows imply 20 dB for 16-QAM, 23
// for the next code, 26 for 64-QAM and 32 for 256-QAM, so 24 dB on 256-QAM gives -8. An error rate
// above 1e-3 forces the quality to 0 but leaves the margin as it is.
TEST(SiLabsCableIndicators, AreEstimatedFromCnAndErrorRateOnlyWhenTheChipGaveNone) {
  const struct {
    const char* what;
    INT standard;
    ULONG constellation;  // 0 16-QAM .. 4 256-QAM
    double cn;
    INT berMant;  // -1: no error rate
    double ber;
    INT given;  // what the chip gave (-1 none)
    INT quality, margin;
  } cases[] = {
      {"64-QAM, clean and 6 dB above", kSiLabsStandardDvbc, 2, 32.0, 1, 1e-8, -1, 100, 6},
      {"64-QAM at the reference, BER 1e-5", kSiLabsStandardDvbc, 2, 26.0, 1, 1e-5, -1, 42, 0},
      {"256-QAM 8 dB short", kSiLabsStandardDvbc, 4, 24.0, -1, 0, -1, 0, -8},
      {"16-QAM 2 dB above, no error rate", kSiLabsStandardDvbc, 0, 22.0, -1, 0, -1, 90, 2},
      {"BER above 1e-3", kSiLabsStandardDvbc, 1, 30.0, 1, 2e-3, -1, 0, 7},
      {"the chip's own indicators stay", kSiLabsStandardDvbc, 2, 32.0, 1, 1e-8, 55, 55, 55},
      {"DVB-T2 is left alone", kSiLabsStandardDvbt2, 2, 32.0, 1, 1e-8, -1, -1, -1},
      {"unknown constellation", kSiLabsStandardDvbc, 5, 32.0, 1, 1e-8, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SiLabs_FrontEndStatus s{};
    s.standard = c.standard;
    s.constellation = c.constellation;
    s.c_n = c.cn;
    s.rate_b_mant = c.berMant;
    s.rate_b = c.ber;
    // Both indicators start from the same value: -1 asks for an estimate, and anything the chip
    // gave has to survive. The row with 55 has the inputs of the first row, which would otherwise
    // yield 100 and 6.
    s.indicator1 = s.indicator2 = c.given;
    SiLabs_EstimateCableIndicators(&s);
    EXPECT_EQ(s.indicator1, c.quality);
    EXPECT_EQ(s.indicator2, c.margin);
  }
}

// Planted replies stand in for the chip's own, to show that an unlisted code spoils just its own
// field and that the call still succeeds.
TEST_F(FrontEndOnBridge, RepliesWithCodesNoTableKnowsReadAsUnknownAndMoveNothingElse) {
  switchToDvbt2();
  ASSERT_EQ(lockTo(kDvbt2KHz, 8'000'000).result, 1);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> common;  // 0x87 after the status byte
    std::vector<std::uint8_t> dvbt2;   // 0x50 after the status byte
    INT standard;                      // the status's, and the front-end's after it
    INT numPlp;
    ULONG constellation, fft, pilot;
    INT codeRate, t2Version;
  };
  // In the second row constellation code 11 reads as 4, FFT code 11 as 0, pilot code 0 as 1 and
  // version code 0 as 111, while code rate 0 is unlisted. In the third, modulation 0x0C is
  // unlisted, so the standard becomes -1 and the DVB-T2 fields stay at 0 or -1, unread.
  const Case cases[] = {
      {"255 PLPs and every code unknown", {0, 0x06, 0x07}, {0, 0x06, 40, 0, 0, 0, 0, 0x3F, 0x0A, 255, 0x0F, 0xFF, 0},
       kSiLabsStandardDvbt2, 255, kUnknown, kUnknown, kUnknown, -1, -1},
      {"no PLPs", {0, 0x06, 0x07}, {0, 0x06, 40, 0, 0, 0, 0, 0x0B, 0x0B, 0, 0x00, 0x00, 5},
       kSiLabsStandardDvbt2, 0, 4, 0, 1, -1, 111},
      {"locked on a modulation no table knows", {0, 0x06, 0x0C}, {}, -1, -1, 0, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    // The status read moves the front end's standard, so it is put back for each case.
    fe_.standard = kSiLabsStandardDvbt2;
    chip_.plantReply(0x87, c.common);
    chip_.plantReply(0x50, c.dvbt2);
    SiLabs_FrontEndStatus s{};
    // Both parts in one call: the standard found by the common part decides whether the second is
    // read. The result is 1 even when the second part is skipped.
    EXPECT_EQ(SiLabs_API_FE_status_selection(&fe_, &s, kSiLabsStatusCommon | kSiLabsStatusStandard), 1) << c.name;
    EXPECT_EQ(s.standard, c.standard) << c.name;
    EXPECT_EQ(fe_.standard, c.standard) << c.name;
    EXPECT_EQ(s.num_plp, c.numPlp) << c.name;
    EXPECT_EQ(s.constellation, c.constellation) << c.name;
    EXPECT_EQ(s.fft_mode, c.fft) << c.name;
    EXPECT_EQ(s.pilot_pattern, c.pilot) << c.name;
    EXPECT_EQ(s.code_rate, c.codeRate) << c.name;
    EXPECT_EQ(s.t2_version, c.t2Version) << c.name;
  }
  // With the standard unknown there is nothing standard-specific to read, and a full status reads
  // nothing until the next lock request switches the standard again.
  SiLabs_FrontEndStatus s{};
  EXPECT_EQ(SiLabs_API_FE_status_selection(&fe_, &s, 0), 0);
}

}  // namespace
}  // namespace si2168b_test
