// The frequency plans: lookups at the band edges and a dump of every table against a fixture
// written out by hand from the plan tables.
#include "viewer/core/channel_plans.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace viewer;

struct TerrestrialCase {
  BYTE region;
  BYTE channel;
  DWORD frequency;  // 0 = none
  BYTE bandwidth;
};

TEST(ChannelPlans, TerrestrialLookupsFollowEachRegionsBands) {
  // Within a band the frequency rises by the channel width: region 12 goes from 473000 at channel
  // 13 to 473000 + 49 * 6000 = 767000 at channel 62. Region 4 changes width between channels 20
  // and 21, and region 2 has gaps at 15 and 23, so neither step nor continuity can be assumed
  // across a region.
  const TerrestrialCase cases[] = {
      {1, 24, 562000, 8},  {1, 25, 610000, 8},  {1, 58, 874000, 8},  {1, 12, 219000, 8}, {1, 69, 0, 0},
      {12, 13, 473000, 6}, {12, 62, 767000, 6}, {12, 63, 0, 0},      {12, 12, 0, 0},     {2, 14, 482000, 8},
      {2, 22, 586000, 8},  {2, 24, 602000, 8},  {2, 15, 0, 0},       {2, 23, 0, 0},      {0, 6, 177500, 7},
      {0, 28, 529500, 7},  {10, 7, 177000, 6},  {10, 83, 887000, 6}, {10, 84, 0, 0},     {14, 20, 0, 0},
      {19, 20, 0, 0},      {255, 20, 0, 0},     {4, 5, 177500, 7},   {4, 20, 282500, 7}, {4, 21, 474000, 8},
  };
  for (const TerrestrialCase& c : cases) {
    // The casts matter: a BYTE would be streamed as a character instead of a number.
    SCOPED_TRACE(testing::Message() << "region " << int(c.region) << " channel " << int(c.channel));
    // Starts at 99, so a failed lookup has to write the zeros expected below.
    DWORD f = 99;
    BYTE bw = 99;
    EXPECT_EQ(GetTerrestrialChannelFrequency(c.channel, c.region, &f, &bw), c.frequency ? 1u : 0u);
    EXPECT_EQ(f, c.frequency);  // zeroed on failure
    EXPECT_EQ(bw, c.bandwidth);
  }
  // VHF and UHF are separate plans: a UHF channel is not a VHF one.
  DWORD f = 1;
  BYTE bw = 1;
  // Channel 25 does exist in region 1, at 610000 kHz in the table above, so only the split between
  // the plans makes this fail.
  EXPECT_EQ(GetVhfChannelFrequency(25, 1, &f, &bw), 0u);
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(GetUhfChannelFrequency(7, 1, &f, &bw), 0u);
}

TEST(ChannelPlans, RegionRangesAndFrequencySearch) {
  WORD count = 9, first = 9, last = 9;
  GetRegionChannelRange(14, &count, &first, &last);
  EXPECT_EQ((std::array<WORD, 3>{count, first, last}), (std::array<WORD, 3>{0, 0, 0}));
  GetRegionChannelRange(2, &count, &first, &last);
  // The count is not last - first + 1 here: region 2 has 3 channels between 14 and 24. In region
  // 12, which has no gaps, 62 - 13 + 1 = 50 does hold.
  EXPECT_EQ((std::array<WORD, 3>{count, first, last}), (std::array<WORD, 3>{3, 14, 24}));
  GetRegionChannelRange(12, &count, &first, &last);
  EXPECT_EQ((std::array<WORD, 3>{count, first, last}), (std::array<WORD, 3>{50, 13, 62}));

  EXPECT_EQ(FindChannelByFrequency(12, 195143), 8);   // cable below the first UHF channel
  EXPECT_EQ(FindChannelByFrequency(12, 473000), 13);  // terrestrial from there on
  EXPECT_EQ(FindChannelByFrequency(12, 465143), 63);
  // One kHz off a cable channel finds nothing, since the search wants an exact match; 0 means no
  // channel.
  EXPECT_EQ(FindChannelByFrequency(12, 195144), 0);
  EXPECT_EQ(FindChannelByFrequency(13, 195143), 0);  // no cable outside region 12
  EXPECT_EQ(FindChannelByFrequency(1, 610000), 25);
  EXPECT_EQ(FindChannelByFrequency(0, 177500), 6);
}

TEST(ChannelPlans, CableAndSatelliteLookupsLeaveOutputsAloneWhenTheyFail) {
  // Unlike the terrestrial lookups, which zero their outputs on failure, these must leave the 7s
  // in place. Cable channels count from 1 to 63, so 0 and 64 both fail.
  DWORD f = 7;
  BYTE bw = 7;
  EXPECT_EQ(GetCatvChannelCount(), 63);
  EXPECT_EQ(GetCatvChannelFrequency(0, &f, &bw), 0u);
  EXPECT_EQ(GetCatvChannelFrequency(64, &f, &bw), 0u);
  EXPECT_EQ(f, 7u);
  EXPECT_EQ(bw, 7);
  EXPECT_EQ(GetCatvChannelFrequency(22, &f, &bw), 1u);
  EXPECT_EQ(f, 167143u);
  EXPECT_EQ(bw, 6);

  DWORD freq = 1, band = 1, rate = 1;
  EXPECT_EQ(GetBsTransponder(12, &freq, &band, &rate), 0u);
  EXPECT_EQ(GetCsTransponder(12, &freq, &band, &rate), 0u);
  // The three values started at 1, so a sum of 3 shows that neither failed lookup wrote to them.
  EXPECT_EQ(freq + band + rate, 3u);
  EXPECT_EQ(GetCsTransponder(11, &freq, &band, &rate), 1u);
  EXPECT_EQ(freq, 12731000u);
  EXPECT_EQ(band, 34500u);
  EXPECT_EQ(rate, 28860u);

  BYTE name[8];
  std::memset(name, 0xAA, sizeof name);
  // A size of 3 is filled by the name alone with no terminator; a larger size is padded with
  // zeros, as the next call shows.
  GetBsTransponderName(0, name, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 3), "BS1");
  EXPECT_EQ(name[3], 0xAA);  // nothing beyond the size asked for
  GetBsTransponderName(0, name, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 8), std::string("BS1\0\0\0\0\0", 8));
  std::memset(name, 0xAA, sizeof name);
  // Index 12 is past the last transponder. The name is then cleared over the whole size, where the
  // frequency lookups leave their outputs untouched.
  GetCsTransponderName(12, name, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 8), std::string(8, '\0'));

  EXPECT_EQ(GetBsTransponderTsid(9, 3), 0x4733);
  // Transponder 0 has 3 TSIDs at positions 0 to 2, so position 3 yields 0 and not an error code.
  EXPECT_EQ(GetBsTransponderTsid(0, 3), 0);
  EXPECT_EQ(GetBsTransponderTsidCount(0), 3);
  EXPECT_EQ(GetBsTransponderTsidCount(12), 0);
  EXPECT_EQ(GetCsTransponderTsid(5, 0), 0x70C0);
  EXPECT_EQ(GetCsTransponderTsid(5, 1), 0);
}

// The result is compared with the fixture character for character, so a change of wording, spacing
// or order here needs the same change in the fixture.
std::string dumpPlans() {
  std::ostringstream out;
  char line[256];
  for (BYTE region = 0; region < kTerrestrialRegionCount; ++region) {
    WORD count, first, last;
    GetRegionChannelRange(region, &count, &first, &last);
    out << "region " << int(region) << ": count " << count << " first " << first << " last " << last << "\n";
    // An int counter, because a BYTE could never exceed 255 and the loop would not end.
    for (int channel = 1; channel <= 255; ++channel) {
      DWORD f;
      BYTE bw;
      const bool vhf = GetVhfChannelFrequency(static_cast<BYTE>(channel), region, &f, &bw);
      // UHF is tried only when VHF has failed. That failure zeroed f and bw, and a successful UHF
      // lookup fills them again before they are printed.
      if (!vhf && !GetUhfChannelFrequency(static_cast<BYTE>(channel), region, &f, &bw)) continue;
      std::snprintf(line, sizeof line, "  %s %d: %u kHz %d MHz\n", vhf ? "vhf" : "uhf", channel, f, bw);
      out << line;
    }
  }
  out << "catv: count " << GetCatvChannelCount() << "\n";
  // The bounds keep to the valid numbers, because a failed cable lookup would leave f and bw
  // unset.
  for (int channel = 1; channel <= GetCatvChannelCount(); ++channel) {
    DWORD f;
    BYTE bw;
    GetCatvChannelFrequency(static_cast<BYTE>(channel), &f, &bw);
    std::snprintf(line, sizeof line, "  %d: %u kHz %d MHz\n", channel, f, bw);
    out << line;
  }
  // The getters are passed in so that both satellite tables share one layout. They take indexes
  // from 0, unlike the channel numbers above.
  const auto satellites = [&](const char* title, WORD count, auto get, auto name, auto tsidCount, auto tsid) {
    out << title << ": count " << count << "\n";
    for (WORD i = 0; i < count; ++i) {
      DWORD f, band, rate;
      get(i, &f, &band, &rate);
      // One byte more than the 5 asked for, and zeroed: a name that fills all 5 gets no terminator
      // from the getter, so the sixth byte ends the string for snprintf.
      BYTE text[6] = {};
      name(i, text, 5);
      std::snprintf(line, sizeof line, "  %d %s %u kHz %u kHz %u kBd tsids", i, reinterpret_cast<char*>(text), f, band,
                    rate);
      out << line;
      for (BYTE p = 0; p < tsidCount(i); ++p) {
        std::snprintf(line, sizeof line, " 0x%04X", tsid(i, p));
        out << line;
      }
      out << "\n";
    }
  };
  satellites("bs", GetBsTransponderCount(), GetBsTransponder, GetBsTransponderName, GetBsTransponderTsidCount,
             GetBsTransponderTsid);
  satellites("cs", GetCsTransponderCount(), GetCsTransponder, GetCsTransponderName, GetCsTransponderTsidCount,
             GetCsTransponderTsid);
  out << "three-segment: count " << ThreeSegmentFrequencyPlan.Count << "\n";
  for (int i = 0; i < ThreeSegmentFrequencyPlan.Count; ++i)
    out << "  " << i + 1 << ": " << ThreeSegmentFrequencyPlan.Frequency[i] << " kHz\n";
  out << "prefectures: count " << PrefectureChannelList.size() << "\n";
  for (std::size_t p = 0; p < PrefectureChannelList.size(); ++p) {
    const PrefectureChannels& row = PrefectureChannelList[p];
    out << "  " << p << ": " << row.Count << ":";
    // Runs over the unused slots too: a nonzero channel past Count prints a marker, so a wrong
    // Count or a stray entry shows in the dump instead of going unseen.
    for (std::size_t i = 0; i < kMaxPrefectureChannels; ++i) {
      if (i < row.Count)
        out << " " << int(row.Channel[i]);
      else if (row.Channel[i] != 0)
        out << " (slot " << i << " not empty)";
    }
    out << "\n";
  }
  return out.str();
}

TEST(ChannelPlans, EveryTableMatchesTheFixture) {
  std::ifstream in(CHANNEL_PLANS_FIXTURE);
  // Stops here when the file cannot be opened, rather than reporting the whole dump as a
  // difference from an empty text.
  ASSERT_TRUE(in) << "missing fixture " << CHANNEL_PLANS_FIXTURE;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(dumpPlans(), expected.str());
}

}  // namespace
