// The integrated tuner: LO, offset, band and bandwidth codes by table; the tune's register writes
// and the initialisation's calibration against the model, with its waits in virtual time.
#include <gtest/gtest.h>

#include "tests/frontends_it9133/it9133_fixture.h"

namespace it9133_test {
namespace {

using Model = sim::It9133Model;

// Checks the tuner arithmetic first without a chip, then the same values as they land in the
// model's registers. The pure tests use this helper, which gives types 0 and 1 their own K and R
// and any other type the third pair. The It9133Tuner tests drive SetFrequency and Initialize over
// the bridge and look at register contents, write order, stop points after a failure and elapsed
// virtual time. Presets and zero-read counts set on the chip stay in force for later steps of the
// same test.
IT9133Context tunerContext(BYTE type) {
  static const ULONG k[] = {2000, 20480, 640};
  static const ULONG r[] = {3, 18, 1};
  IT9133Context c{};
  c.tunerType = type;
  c.tunerK = k[type < 2 ? type : 2];
  c.tunerR = r[type < 2 ? type : 2];
  std::copy(IT9133BandEdgeTable, IT9133BandEdgeTable + kIT9133BandEdges, c.bandEdges);
  return c;
}

// The value is the fraction plus band x 8192, kept to 16 bits. For 321000 kHz that is 6 x 3 x
// 321000 / 2000 = 2889, plus 6 x 8192 = 52041. Band 8 adds 65536, which drops out, so there the
// value equals the fraction.
TEST(It9133TunerValues, LoValuesFollowTheBandsAndRoundAtHalfTheReference) {
  struct Case {
    ULONG kHz;
    BYTE band;
    ULONG divider;
    ULONG fraction;
    USHORT value;
  };
  const Case cases[] = {
      {642000, 8, 2, 1926, 1926},        // 2 x 3 x 642000 / 2000, remainder 0
      {573000, 7, 4, 3438, 3438 + 7 * 8192},  // a band edge belongs to the band below
      {573001, 8, 2, 1719, 1719},
      {642166, 8, 2, 1926, 1926},        // remainder 996: down
      {642167, 8, 2, 1927, 1927},        // remainder 1002: up
      {321000, 6, 6, 2889, 52041},
      {50000, 0, 48, 3600, 3600},
  };
  const IT9133Context c = tunerContext(0);
  for (const Case& t : cases) {
    BYTE band = 0xEE;
    ULONG divider = 0;
    ULONG fraction = 0;
    EXPECT_EQ(IT9133Tuner_ComputeLO(&c, t.kHz, &band, &divider, &fraction), t.value) << t.kHz;
    EXPECT_EQ(band, t.band) << t.kHz;
    EXPECT_EQ(divider, t.divider) << t.kHz;
    EXPECT_EQ(fraction, t.fraction) << t.kHz;
  }
}

// Small calibration bytes raise the LO fraction and larger ones lower it by 64 minus the byte.
// Type 0 with 40: 24 x 9 x 2 / 32 = 13.5, cut to 13, gives 1926 - 13 = 1913. Type 2 already
// subtracts at 6: 2006 - 58 = 1948.
TEST(It9133TunerValues, OffsetsByTunerTypeAndCalibrationByte) {
  struct Case {
    BYTE type;
    BYTE calibration;
    USHORT value;
  };
  const Case cases[] = {
      {0, 16, 1935},  // 1926 + 9 x 16 x 2 / 32
      {0, 0, 1926},   {0, 40, 1913}, {0, 255, 1890},  // 64 - 255 taken modulo 256
      {1, 6, 1135},   {1, 40, 1105},  {2, 6, 1948}, {2, 200, 1886},
  };
  for (const Case& t : cases) {
    const IT9133Context c = tunerContext(t.type);
    EXPECT_EQ(IT9133Tuner_ComputeOffset(&c, 642000, t.calibration), t.value)
        << int{t.type} << "/" << int{t.calibration};
  }
}

TEST(It9133TunerValues, BandAndBandwidthCodes) {
  // Each upper limit belongs to its own band: 440000 is still code 0 and 440001 is code 1. Above
  // 782000 the last code holds up to the largest ULONG.
  const std::pair<ULONG, BYTE> bands[] = {{440000, 0}, {440001, 1}, {484000, 1}, {533000, 2}, {587000, 3},
                                          {642000, 4}, {645001, 5}, {782000, 6}, {782001, 7}, {0xFFFFFFFF, 7}};
  for (const auto& [kHz, code] : bands) EXPECT_EQ(IT9133Tuner_GetBandCode(kHz), code) << kHz;
  // Only exact table widths get their own code; others such as 6100 or 0 fall back to 6, the code
  // of 8000.
  const std::pair<USHORT, BYTE> widths[] = {{5000, 0}, {5500, 1}, {6000, 2}, {6500, 3}, {7000, 4},
                                            {7500, 5}, {8000, 6}, {8500, 7}, {6100, 6}, {0, 6}};
  for (const auto& [kHz, code] : widths) EXPECT_EQ(IT9133Tuner_GetBandwidthCode(kHz), code) << kHz;
  // A band index past the last one, 8, still yields the divider 2.
  EXPECT_EQ(IT9133Tuner_GetDivider(9), 2u);
}

class It9133Tuner : public It9133OnBridge {
 protected:
  // The base SetUp must run first, since it replaces context_ and would zero these fields. They
  // are set by hand because the SetFrequency tests do not run Initialize.
  void SetUp() override {
    It9133OnBridge::SetUp();
    context_.tunerType = 0;
    context_.tunerK = 2000;
    context_.tunerR = 3;
  }
  // Joins a register pair with the low byte at the lower address.
  std::uint16_t word(std::uint16_t low) { return chip_.reg(8, low) | chip_.reg(8, low + 1) << 8; }
  std::vector<std::uint32_t> ofdmWriteAddresses() {
    std::vector<std::uint32_t> out;
    for (const auto& w : chip_.writes())
      if (w.processor == 8) out.push_back(w.address);
    return out;
  }
};

TEST_F(It9133Tuner, The642MHzTuneWritesBandBandwidthOffsetAndBothLos) {
  // Calibration byte 16 turns the LO fraction 1926 into the offset 1935 expected below.
  chip_.setReg(8, 0xED81, 16);
  chip_.setReg(8, 0xEC4C, 0xFF);
  ASSERT_EQ(IT9133Tuner_SetFrequency(&context_, 6000, 642000), 0u);
  EXPECT_EQ(chip_.reg(8, 0x0160), 4);
  EXPECT_EQ(chip_.reg(8, 0xEC56), 2);
  EXPECT_EQ(chip_.reg(8, 0xEC4C), 0xEF);  // bit 4 cleared, bit 3 set, the rest kept
  EXPECT_EQ(chip_.reg(8, 0xEC4D) | chip_.reg(8, 0xEC4E) << 8, 1935);
  EXPECT_EQ(word(0x015E), 1926);
  // The second LO, for 321000 kHz: band code 0, band 6.
  EXPECT_EQ(chip_.reg(8, 0x01E3), 0);
  EXPECT_EQ(word(0x01E1), 52041);
  // The order matters as well as the values: band code, bandwidth, RF bits, offset, first LO, then
  // the second LO with its band code ahead of its two bytes.
  EXPECT_EQ(ofdmWriteAddresses(), (std::vector<std::uint32_t>{0x0160, 0xEC56, 0xEC4C, 0xEC4D, 0xEC4E, 0x015E,
                                                              0x015F, 0x01E3, 0x01E1, 0x01E2}));
}

TEST_F(It9133Tuner, RfBit3FollowsTheFrequencyAndGpio8TheChannelPlanMode) {
  struct Case {
    ULONG kHz;
    BYTE start;
    BYTE rf;
    BYTE gpio;
  };
  // Both thresholds are tested on either side. From 312000 kHz bit 3 is set, below it is cleared,
  // and bit 4 is cleared either way, so 0xFF becomes 0xE7. The GPIO bit drops to 0 between 176143
  // and 176142.
  const Case cases[] = {
      {312000, 0x10, 0x08, 1}, {311999, 0xFF, 0xE7, 1}, {176143, 0x00, 0x00, 1}, {176142, 0x18, 0x00, 0},
  };
  chip_.setReg(8, 0x01DC, 1);
  for (const Case& c : cases) {
    chip_.setReg(8, 0xEC4C, c.start);
    // Bit 0 starts opposite to the expected level, so a tune that skips the GPIO write fails; the
    // 0xF0 part shows that the other bits are kept.
    chip_.setReg(0, 0xD8CF, 0xF0 | (c.gpio ^ 1));
    ASSERT_EQ(IT9133Tuner_SetFrequency(&context_, 6100, c.kHz), 0u);
    EXPECT_EQ(chip_.reg(8, 0xEC4C), c.rf) << c.kHz;
    EXPECT_EQ(chip_.reg(0, 0xD8CF), 0xF0 | c.gpio) << c.kHz;
    EXPECT_EQ(chip_.reg(8, 0xEC56), 6);
  }
  // In any other mode the GPIO is left alone.
  chip_.setReg(8, 0x01DC, 0);
  chip_.setReg(0, 0xD8CF, 0x00);
  ASSERT_EQ(IT9133Tuner_SetFrequency(&context_, 6000, 600000), 0u);
  EXPECT_EQ(chip_.reg(0, 0xD8CF), 0x00);
}

TEST_F(It9133Tuner, AFailedWriteEndsTheTune) {
  // Replies: two reads, the band code and bandwidth writes; the RF write fails.
  chip_.setReplyFault(Model::ReplyFault::kBadChecksum, 1, 0, 4);
  EXPECT_EQ(IT9133Tuner_SetFrequency(&context_, 6000, 642000), IT9133_ERROR_CHECKSUM);
  // The RF write is in the list because the model logs a write before it answers; the offset and
  // LO writes must not follow.
  EXPECT_EQ(ofdmWriteAddresses(), (std::vector<std::uint32_t>{0x0160, 0xEC56, 0xEC4C}));
}

TEST_F(It9133Tuner, InitialisationCalibratesTheSeventhEdgeAndWritesTheCalibrationByte) {
  struct Case {
    BYTE type;
    BYTE dividerIndex;
    USHORT count;
    ULONG k;
    ULONG r;
    BYTE calibration;
    ULONG edge;
  };
  // The edge is K x count / (divider x R), rounded down. Index 6 selects divider 6, index 5
  // selects 8 and index 8 selects 2. The last row takes the largest 16-bit count: 640 x 65535 / 2
  // = 20971200.
  const Case cases[] = {
      {0, 6, 4005, 2000, 3, 16, 445000},     // 2000 x 4005 / (6 x 3)
      {1, 5, 1000, 20480, 18, 6, 142222},    // 20480000 / (8 x 18)
      {7, 8, 0xFFFF, 640, 1, 6, 20971200},  // divider 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.type});
    chip_.setPreset(8, 0xEC86, c.type);
    chip_.setPreset(8, 0xED03, c.dividerIndex);
    chip_.setPreset(8, 0xED23, static_cast<BYTE>(c.count));
    chip_.setPreset(8, 0xED24, static_cast<BYTE>(c.count >> 8));
    // A fresh context per case keeps one case's K, R and edge from passing for the next one's
    // result.
    IT9133Context ctx = contextFor(kBus, kAddress);
    ASSERT_EQ(IT9133Tuner_Initialize(&ctx), 0u);
    EXPECT_EQ(ctx.tunerType, c.type);
    EXPECT_EQ(ctx.tunerK, c.k);
    EXPECT_EQ(ctx.tunerR, c.r);
    EXPECT_EQ(ctx.bandEdges[6], c.edge);
    // The neighbouring edge must keep its table value, as only edge 6 is calibrated.
    EXPECT_EQ(ctx.bandEdges[7], 573000u);
    EXPECT_EQ(chip_.reg(8, 0xED81), c.calibration);
  }
  // Channel-plan mode 1 makes the chip's GPIO line 8 an enabled output.
  chip_.setReg(8, 0x01DC, 1);
  chip_.setReg(0, 0xD8D0, 0x40);
  ASSERT_EQ(IT9133Tuner_Initialize(&context_), 0u);
  // Bit 0 is added while the 0x40 already present survives.
  EXPECT_EQ(chip_.reg(0, 0xD8D0), 0x41);
  EXPECT_EQ(chip_.reg(0, 0xD8D1), 0x01);
}

TEST_F(It9133Tuner, CalibrationPollsAndWaitsInVirtualTime) {
  // Counts reads since the last clearLogs by the register address, which sits high byte first in
  // payload bytes 4 and 5.
  auto readsOf = [this](std::uint16_t address) {
    int n = 0;
    for (const auto& c : commandsWithCode(IT9133_CMD_READ_REGISTERS))
      if (c.processor == 8 && static_cast<std::uint16_t>(c.payload[4] << 8 | c.payload[5]) == address)
        ++n;
    return n;
  };
  // The count reads 0 three times: three polls of 2 ms.
  chip_.setZeroReads(8, 0xED23, 3);
  chip_.setZeroReads(8, 0xED24, 3);
  std::int64_t start = bench_.nowMs();
  ASSERT_EQ(IT9133Tuner_Initialize(&context_), 0u);
  EXPECT_EQ(bench_.nowMs() - start, 6);
  // The first read comes before any wait, so three 2 ms waits go with four reads.
  EXPECT_EQ(readsOf(0xED23), 4);
  EXPECT_EQ(context_.bandEdges[6], 445000u);

  // Chip 0x9175 version 1: a fixed 50 ms instead of polling 0xEC82.
  chip_.setPreset(0, 0x1222, 1);
  chip_.setPreset(0, 0x1223, 0x75);
  chip_.setPreset(0, 0x1224, 0x91);
  // With this many zeros a poll of 0xEC82 would time out, so success shows the register is
  // skipped. The remaining zeros also serve the version 2 step.
  chip_.setZeroReads(8, 0xEC82, 1000);
  clearLogs();
  start = bench_.nowMs();
  ASSERT_EQ(IT9133Tuner_Initialize(&context_), 0u);
  EXPECT_EQ(bench_.nowMs() - start, 50);
  EXPECT_EQ(readsOf(0xEC82), 0);

  // Version 2 of that chip polls 0xEC82, which stays 0: 49 polls, 98 ms.
  chip_.setPreset(0, 0x1222, 2);
  clearLogs();
  start = bench_.nowMs();
  EXPECT_EQ(IT9133Tuner_Initialize(&context_), IT9133_ERROR_CALIBRATION);
  EXPECT_EQ(bench_.nowMs() - start, 98);
  EXPECT_EQ(readsOf(0xEC82), 50);

  // A count stuck at 0: 49 polls, 98 ms, and nothing after it.
  chip_.setZeroReads(8, 0xED23, 1000);
  chip_.setZeroReads(8, 0xED24, 1000);
  clearLogs();
  start = bench_.nowMs();
  EXPECT_EQ(IT9133Tuner_Initialize(&context_), IT9133_ERROR_CALIBRATION);
  EXPECT_EQ(bench_.nowMs() - start, 98);
  EXPECT_EQ(readsOf(0xED23), 50);
  // Initialisation writes nothing to the chip until it has a nonzero count.
  EXPECT_TRUE(chip_.writes().empty());
}

TEST_F(It9133Tuner, TheDescriptionRunsTheTunerThroughItsCallbacks) {
  EXPECT_EQ(IT9133TunerDescription.ifFrequencyHz, 0);
  EXPECT_EQ(IT9133TunerDescription.spectrumInversion, 0u);
  EXPECT_EQ(IT9133TunerDescription.linkF641, 0x70);
  ASSERT_EQ(IT9133TunerDescription.initialize(&context_), 0u);
  EXPECT_EQ(IT9133TunerDescription.finalize(&context_), 0u);
  // The bandwidth is cut to 16 bits: 0x10000 + 6000 is 6000.
  ASSERT_EQ(IT9133TunerDescription.setFrequency(&context_, 0x10000 + 6000, 642000), 0u);
  EXPECT_EQ(chip_.reg(8, 0xEC56), 2);
  EXPECT_EQ(word(0x015E), 1926);
}

}  // namespace
}  // namespace it9133_test
