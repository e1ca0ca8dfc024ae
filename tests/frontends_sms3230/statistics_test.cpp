// Lock, strength and quality from the statistics response, and responses too short to say them.
#include "tests/frontends_sms3230/sms3230_on_bridge.h"

namespace sms3230_test {
namespace {

// Each row drives both conversions, but they are independent: the strength depends on the RSSI
// alone and the quality on the SNR alone, so a row pairs two unrelated inputs.
TEST(SignalLevels, StrengthFollowsRssiAndQualityFollowsSnrClampedToZeroAndHundred) {
  struct Case {
    LONG rssi, snr;
    BYTE strength, quality;
  };
  // Strength is the RSSI plus 100, held to 0..100: -60 gives 40, -99 gives 1, and 12 would give
  // 112 but stops at 100. Quality is not one straight line: going from 25 to 29 adds 12 points,
  // while the single step from 29 to 30 adds 7 and reaches the top.
  const Case cases[] = {
      {-60, 25, 40, 81}, {-60, 35, 40, 100}, {-120, 30, 0, 100}, {-100, 29, 0, 93}, {-99, 10, 1, 33},
      {0, 0, 100, 0},    {12, 1, 100, 3},    {-1, -5, 99, 0},    {-50, -30, 50, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sms3230_StrengthFromRssi(c.rssi), c.strength) << c.rssi;
    EXPECT_EQ(Sms3230_QualityFromSnr(c.snr), c.quality) << c.snr;
  }
}

// The buffer size and the length the message claims are separate arguments, so a test can make
// them disagree in either direction. The size must be at least 6, because the length field is
// written without a bounds check.
std::vector<BYTE> statistics(std::uint16_t length, std::uint16_t lengthField) {
  std::vector<BYTE> m(length, 0);
  // Writes a little-endian word and drops the bytes that fall past the end. In a 60-byte buffer
  // the words at 76 and 176 therefore vanish without an error.
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4 && at + i < m.size(); ++i) m[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  put(0, 654);
  m[4] = static_cast<BYTE>(lengthField);
  m[5] = static_cast<BYTE>(lengthField >> 8);
  put(24, 1);
  put(32, static_cast<std::uint32_t>(-3));
  put(36, static_cast<std::uint32_t>(-70));
  put(76, 2);
  put(176, 12);
  return m;
}

TEST(StatisticsParse, FieldsBeyondTheMessageReadZeroAndTooShortAMessageSaysNothing) {
  Sms3230Statistics s{};
  std::vector<BYTE> m = statistics(184, 184);
  ASSERT_TRUE(Sms3230_ParseStatistics(m.data(), static_cast<ULONG>(m.size()), &s));
  EXPECT_EQ(s.lockWord, 1u);
  EXPECT_EQ(s.snr, -3);
  EXPECT_EQ(s.rssi, -70);
  EXPECT_EQ(s.layers, 2u);
  EXPECT_EQ(s.layer1Segments, 12u);
  // The length field says 100: the layer 1 fields lie beyond the message.
  m = statistics(184, 100);
  // The word at 76 ends at 80, inside the claimed 100 bytes; the one at 176 does not, although the
  // buffer still holds 12 there. As s is reused, the zero also shows that the 12 from the first
  // parse was overwritten.
  ASSERT_TRUE(Sms3230_ParseStatistics(m.data(), static_cast<ULONG>(m.size()), &s));
  EXPECT_EQ(s.layers, 2u);
  EXPECT_EQ(s.layer1Segments, 0u);
  // A length field beyond what was read is bounded by the buffer.
  m = statistics(60, 0xFFFF);
  ASSERT_TRUE(Sms3230_ParseStatistics(m.data(), static_cast<ULONG>(m.size()), &s));
  EXPECT_EQ(s.rssi, -70);
  EXPECT_EQ(s.layers, 0u);
  // Up to RSSI the message must reach.
  m = statistics(184, 39);
  // RSSI occupies bytes 36 to 39, so 40 is the shortest usable length and 39 misses by one byte.
  EXPECT_FALSE(Sms3230_ParseStatistics(m.data(), static_cast<ULONG>(m.size()), &s));
  // The previous parse left -70 here, so zero means the output is cleared on failure too.
  EXPECT_EQ(s.rssi, 0);
  // Four bytes end before the length field at offset 4, so the buffer size has to be checked
  // before that field is read.
  EXPECT_FALSE(Sms3230_ParseStatistics(m.data(), 4, &s));
}

class Statistics : public Sms3230OnBridge {
 protected:
  void SetUp() override {
    Sms3230OnBridge::SetUp();
    // Tunes are refused until start-up has succeeded, so each test here begins with running
    // firmware and an emptied request log.
    ASSERT_EQ(startUp(), 1u);
  }
  ULONG check(ULONG* locked) { return Sms3230CoreAPI_CheckLockStatus(&demodulator_, kTuner, locked); }
};

TEST_F(Statistics, AChannelOnAirLocksWithTheScenariosLevels) {
  // 7 is neither locked nor unlocked, so the zero below must have been written by the call, even
  // though the call fails.
  ULONG locked = 7;
  EXPECT_EQ(check(&locked), 0u) << "not tuned yet";
  EXPECT_EQ(locked, 0u);
  EXPECT_TRUE(received(653).empty());

  ASSERT_EQ(tune(557142857, 0), 1u);
  ASSERT_EQ(check(&locked), 1u);
  EXPECT_EQ(locked, 1u);
  EXPECT_EQ(state().strength, 40);
  EXPECT_EQ(state().quality, 81);
  EXPECT_EQ(state().snr, 25);

  // The lock survives levels that convert to zero: it is read from its own word and not derived
  // from strength or quality.
  chip_.setScenario({.snrDb = -5, .rssiDbm = -120});
  ASSERT_EQ(check(&locked), 1u);
  EXPECT_EQ(locked, 1u);
  EXPECT_EQ(state().strength, 0);
  EXPECT_EQ(state().quality, 0) << "a negative SNR does not wrap";
  EXPECT_EQ(state().snr, -5);
}

TEST_F(Statistics, OffAirShortAndLostResponsesReadUnlocked) {
  ASSERT_EQ(tune(557142857, 0), 1u);
  ULONG locked = 0;
  ASSERT_EQ(check(&locked), 1u);
  ASSERT_EQ(locked, 1u);

  // A 654 cut before its levels: unlocked, levels cleared.
  chip_.setStatisticsLength(36);
  // The receiver did answer, so the call succeeds and reports no lock. Only a missing answer makes
  // the call itself fail.
  EXPECT_EQ(check(&locked), 1u);
  EXPECT_EQ(locked, 0u);
  EXPECT_EQ(state().strength, 0);
  EXPECT_EQ(state().quality, 0);
  chip_.setStatisticsLength(0);

  // Nothing on air there.
  ASSERT_EQ(tune(600142857, 0), 1u);
  EXPECT_EQ(check(&locked), 1u);
  EXPECT_EQ(locked, 0u);

  // No answer at all: the request failed.
  ASSERT_EQ(tune(557142857, 0), 1u);
  // The channel is one that locked before, so the zeros below come from the lost answer and not
  // from the frequency.
  chip_.dropReplies(1);
  locked = 1;
  EXPECT_EQ(check(&locked), 0u);
  EXPECT_EQ(locked, 0u);
  EXPECT_EQ(Sms3230CoreAPI_CheckLockStatus(&demodulator_, kTuner, nullptr), 0u);
}

}  // namespace
}  // namespace sms3230_test
