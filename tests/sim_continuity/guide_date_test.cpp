// The feed on a chosen date: the parser's EPG scan of the simulated ISDB-T channel finds the guide
// from that day (Japan time) to three days on, and the TOT gives that time; on another date the
// same scan finds the same guide moved to it.
#include <gtest/gtest.h>

#include <chrono>

#include "sim/bridge/ts_feed.h"
#include "sim/ts/dvb/time.h"
#include "tests/siparser/program_reader.h"
#include "tests/siparser/rig.h"
#include "tests/sim_broadcast/ts_scan.h"

namespace {

using namespace siparser_test;

// ISDB-T channel 26 and its full-segment service.
constexpr std::uint32_t kChannelKHz = 551'143;
constexpr DWORD kServiceId = 0x0420, kPmtPid = 0x01F0, kVideoPid = 0x0100, kAudioPid = 0x0110, kPcrPid = 0x01FF;
constexpr std::int64_t kJst = 9 * 3600, kDay = 86400;

struct Civil {
  int year;
  unsigned month, day;
};
Civil civil(std::int64_t seconds) {
  using namespace std::chrono;
  const year_month_day d{sys_days{days{seconds / kDay}}};
  return {static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())};
}

std::int64_t startOf(const EPG_PROGRAM_INFO& e) {
  return sim::ts::dvb::secondsFromCivil(e.StartYear, e.StartMonth, e.StartDay, e.StartHour, e.StartMinute, e.StartSecond);
}

class GuideDate : public testing::TestWithParam<std::int64_t> {};

TEST_P(GuideDate, TheEpgScanFindsThreeDaysFromTheClocksDateAndTheTotGivesItsTime) {
  const std::int64_t utc = GetParam();
  ParserRig rig;
  rig.clock().setSystemTime(win32::kUnixEpochAsFileTime + utc * win32::kTicksPerSecond);
  // Three seconds of the feed: every table's copies, the schedule whole.
  sim::TsFeed feed;
  feed.setSource(0, [] { return sim::PortTuning{true, kChannelKHz, 0}; });
  std::array<sim::PortRegisters, sim::TsFeed::kPorts> registers{};
  registers[0].enabled = true;
  std::vector<std::uint8_t> stream = feed.read(12'000 * 188, registers);
  ASSERT_EQ(stream.size(), 12'000u * 188);

  const auto scanned = bcscan::scan(stream, {0x0014});
  const auto tot = scanned.table(0x0014, 0x73);
  ASSERT_FALSE(tot.empty());
  EXPECT_EQ(bcscan::mjdBcd(&tot[0]->bytes[3]), utc + kJst) << "Japan time";

  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(13, 0);
  rig.setStream(stream);
  ASSERT_EQ(p->TrigerEPGParser(kServiceId, kPmtPid, kVideoPid, kAudioPid, kPcrPid), S_OK);
  EXPECT_EQ(rig.feedUntilJobEnds(), PARSER_SCAN_DONE);
  DWORD total = 0;
  ASSERT_EQ(p->GetTotalEPGItem(&total), S_OK);
  EXPECT_EQ(total, 72u) << "three days of eight-hour rounds of eight programmes";
  std::int64_t first = INT64_MAX, end = INT64_MIN;
  for (DWORD i = 1; i <= total; ++i) {
    const ReadEvent e = readEvent(p, i);
    EXPECT_EQ(e.info.ServiceID, kServiceId);
    first = std::min(first, startOf(e.info));
    end = std::max(end, startOf(e.info) + e.info.DurationHour * 3600 + e.info.DurationMinute * 60 + e.info.DurationSecond);
  }
  // Midnight of the clock's day in Japan to midnight three days on.
  const std::int64_t day0 = (utc + kJst) / kDay * kDay;
  const Civil want = civil(day0);
  const Civil got = civil(first);
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(first, day0);
  EXPECT_EQ(end, day0 + 3 * kDay);
}

// A winter evening in Japan, and a summer night that is already the next morning there.
INSTANTIATE_TEST_SUITE_P(Dates, GuideDate,
                         testing::Values(sim::ts::dvb::secondsFromCivil(2026, 12, 13, 10, 0, 0),
                                         sim::ts::dvb::secondsFromCivil(2027, 7, 4, 22, 30, 0)));

}  // namespace
