// The analog TV tables against the tables as they are listed: every country, reception type and
// channel 0 to 130 is compared with this file's own expansion of the listed channel runs, and every
// country's standard, bandwidth, channel limits and code with the listed rows, so a mistyped entry
// in the library's tables shows. The listed rows below are kept as text, exactly as listed, and
// parsed here; the library's tables are typed out separately.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "medialib/analog_country_tables.h"
#include "medialib/quillon.h"
#include "tests/medialib_kit/export_binder.h"

namespace {

using medialibkit::linkedExports;

// ---- the tables as listed

// country indices | video standard (bit) | bandwidth MHz | broadcast channels | broadcast plan |
// cable channels | cable plan. Indices 135 and above name no country.
constexpr std::string_view kListedCountries = R"(
| 0, 2, 8-9, 11-13, 18, 22-23, 30, 32, 38-39, 42-43, 56-57, 60, 67-68, 70-71, 73-76, 89, 91-92, 97, 99, 108-109,
    112-114, 116-117, 120, 123, 125-126, 131, 133-134 | PAL_B (16) | 8 | 2-62 | 1 | 2-108 | 13 |
| 1, 58, 61-63 | PAL_B (16) | 8 | 2-69 | 2 | 2-69 | 2 |
| 3 | PAL_I (256) | 8 | 1-69 | 3 | 1-44 | 14 |
| 4-5, 10, 15, 20-21, 24, 26, 28-29, 33, 35-36, 44, 46-47, 50-51, 53, 64, 66, 69, 78-80, 83, 87, 90, 93-95, 98,
    103-105, 115, 122, 124, 128, 130 | NTSC_M (1) | 6 | 2-69 | 4 | 1-126 | 15 |
| 6 | PAL_N (1024) | 6 | 2-69 | 4 | 1-126 | 15 |
| 7 | PAL_B (16) | 7 | 1-69 | 5 | 1-69 | 16 |
| 14, 27, 34, 40-41, 45, 48-49, 72, 77, 85, 88, 100, 107, 118, 121, 132 | SECAM_L (262144) | 8 | 1-61 | 6 | 1-80 |
    17 |
| 16, 54, 111, 127 | PAL_I (256) | 8 | 1-69 | 7 | 1-44 | 14 |
| 17 | PAL_M (512) | 6 | 2-69 | 4 | 1-126 | 15 |
| 19 | SECAM_D (8192) | 8 | 2-75 | 8 | 2-74 | 18 |
| 25 | PAL_D (32) | 8 | 1-99 | 9 | 1-99 | 9 |
| 31, 82, 96, 129 | PAL_D (32) | 8 | 2-75 | 8 | 2-74 | 18 |
| 37 | SECAM_B (4096) | 8 | 2-62 | 1 | 2-108 | 13 |
| 52 | PAL_B (16) | 8 | 2-104 | 10 | 2-104 | 10 |
| 55 | PAL_B (16) | 8 | 2-75 | 8 | 2-74 | 18 |
| 59 | PAL_I (256) | 8 | 2-69 | 2 | 2-69 | 2 |
| 65, 106 | NTSC_M_J (2) | 6 | 1-62 | 11 | 13-63 | 19 |
| 81 | SECAM_B (4096) | 8 | 2-69 | 12 | 2-56 | 20 |
| 84 | PAL_B (16) | 6 | 2-69 | 4 | 1-126 | 15 |
| 86 | PAL_B (16) | 8 | 2-69 | 12 | 2-56 | 20 |
| 101 | PAL_D (32) | 8 | 1-69 | 7 | 1-44 | 14 |
| 102 | SECAM_D (8192) | 8 | 1-99 | 9 | 1-99 | 9 |
| 110 | NTSC_M (1) | 8 | 2-75 | 8 | 2-74 | 18 |
| 119 | NTSC_M (1) | 6 | 2-69 | 4 | 1-125 | 21 |
)";

// plan | runs "a-b: f + s per channel" (channel a has f MHz, each further channel s MHz more) or "a: f".
constexpr std::string_view kListedPlans = R"(
| 1 | 2-4: 48.25 + 7 per channel; 5-12: 175.25 + 7 per channel; 13-62: 471.25 + 8 per channel |
| 2 | 2-3: 53.75 + 8.5 per channel; 4-5: 82.25 + 93 per channel; 6-9: 183.25 + 9 per channel; 10-11: 217.25 + 7 per
    channel; 21-69: 471.25 + 8 per channel |
| 3 | 1-2: 43.25 + 9 per channel; 3-4: 60.25 + 115 per channel; 5-20: 183.25 + 8 per channel; 21-69: 471.25 + 8 per
    channel |
| 4 | 2-4: 55.25 + 6 per channel; 5-6: 77.25 + 6 per channel; 7-13: 175.25 + 6 per channel; 14-69: 471.25 + 6 per
    channel |
| 5 | 1-2: 57.25 + 7 per channel; 3-4: 86.25 + 9 per channel; 5-6: 102.25 + 73 per channel; 7-9: 182.25 + 7 per
    channel; 10-12: 209.25 + 7 per channel; 13-14: 46.25 + 137 per channel; 28-53: 527.25 + 7 per channel; 54-55:
    679.25 + 37 per channel; 56-69: 723.25 + 7 per channel |
| 6 | 1-2: 47.75 + 8 per channel; 3-4: 60.5 + 3.25 per channel; 5-10: 176 + 8 per channel; 21-61: 471.25 + 8 per
    channel |
| 7 | 1-3: 45.75 + 8 per channel; 4-20: 175.25 + 8 per channel; 21-69: 471.25 + 8 per channel |
| 8 | 2-4: 49.75 + 8 per channel; 5-6: 77.25 + 8 per channel; 7-29: 112.25 + 8 per channel; 30-41: 471.25 + 8 per
    channel; 42-74: 607.25 + 8 per channel; 75: 799.25 |
| 9 | 1-3: 49.75 + 8 per channel; 4-5: 77.25 + 8 per channel; 6-12: 168.25 + 8 per channel; 13-19: 112.25 + 8 per
    channel; 20-49: 224.25 + 8 per channel; 50-99: 471.25 + 8 per channel |
| 10 | 2-82: 48 + 8 per channel; 83-84: 796 - 92 per channel; 85-104: 712 + 8 per channel |
| 11 | 1-3: 91.25 + 6 per channel; 4-7: 171.25 + 6 per channel; 8-12: 193.25 + 6 per channel; 13-25: 477.25 + 6 per
    channel; 26-62: 549.25 + 6 per channel |
| 12 | 2-4: 48.25 + 7 per channel; 5-10: 175.25 + 7 per channel; 11-12: 219.25 + 5 per channel; 21-69: 471.25 + 8
    per channel |
| 13 | 2-9: 48.25 + 7 per channel; 10-37: 105.25 + 7 per channel; 38-108: 303.25 + 8 per channel |
| 14 | 1-3: 69.25 + 7 per channel; 4-13: 105.25 + 7 per channel; 14-23: 231.25 + 7 per channel; 24-44: 303.25 + 8
    per channel |
| 15 | 1-2: 73.25 - 18 per channel; 3-4: 61.25 + 6 per channel; 5-6: 77.25 + 6 per channel; 7-13: 175.25 + 6 per
    channel; 14-22: 121.25 + 6 per channel; 23-94: 217.25 + 6 per channel; 95-99: 91.25 + 6 per channel; 100-126:
    649.25 + 6 per channel |
| 16 | 1-2: 57.25 + 7 per channel; 3-4: 86.25 + 9 per channel; 5-6: 102.25 + 73 per channel; 7-10: 182.25 + 7 per
    channel; 11-12: 216.25 + 7 per channel; 13-14: 46.25 + 137 per channel; 28-53: 527.25 + 7 per channel; 54-55:
    679.25 + 37 per channel; 56-69: 723.25 + 7 per channel |
| 17 | 1-7: 120 + 8 per channel; 8-80: 224 + 8 per channel |
| 18 | 2-4: 49.75 + 8 per channel; 5-6: 77.25 + 8 per channel; 7-29: 112.25 + 8 per channel; 30-41: 471.25 + 8 per
    channel; 42-74: 607.25 + 8 per channel |
| 19 | 13-20: 471.25 + 6 per channel; 21-25: 525.25 + 6 per channel; 26-62: 549.25 + 6 per channel; 63: 450.25 |
| 20 | 2-7: 48.25 + 7 per channel; 8-35: 105.25 + 7 per channel; 36-56: 303.25 + 8 per channel |
| 21 | 1-2: 73.25 - 18 per channel; 3-4: 61.25 + 6 per channel; 5-6: 77.25 + 6 per channel; 7-13: 175.25 + 6 per
    channel; 14-22: 121.25 + 6 per channel; 23-94: 217.25 + 6 per channel; 95-99: 91.25 + 6 per channel; 100-125:
    649.25 + 6 per channel |
)";

// code | country indices
constexpr std::string_view kListedCodes = R"(
| 0 | 1, 16, 19, 31, 52, 54-55, 58-59, 61, 63, 81-82, 86, 96, 101, 110-111, 116-117, 120, 123, 125-127, 129-131,
    133-134 |
| 1 | 122, 124, 128 |
| 7 | 102 |
| 20 | 37 |
| 32 | 13 |
| 33 | 14, 27, 34, 40-41, 45, 48-49, 72, 77, 85, 88, 100, 107, 118, 121, 132 |
| 34 | 112 |
| 39 | 62 |
| 43 | 8 |
| 45 | 32 |
| 47 | 89 |
| 49 | 42-43 |
| 52 | 46-47, 50-51, 53, 64, 66, 78, 90 |
| 54 | 6 |
| 55 | 17 |
| 60 | 73-74 |
| 61 | 7 |
| 63 | 5, 79-80, 83-84, 87, 93-95 |
| 65 | 109 |
| 81 | 65, 106 |
| 86 | 25 |
| 91 | 57 |
| 92 | 92 |
| 93 | 0 |
| 94 | 113 |
| 213 | 2 |
| 231 | 71 |
| 232 | 108 |
| 244 | 3 |
| 249 | 114 |
| 251 | 38 |
| 254 | 68 |
| 299 | 4, 10, 15, 20-21, 24, 26, 28-29, 33, 35-36, 44, 104 |
| 351 | 9, 97 |
| 354 | 23, 56 |
| 356 | 76 |
| 357 | 22, 30, 60 |
| 358 | 39 |
| 597 | 115 |
| 673 | 18 |
| 685 | 69, 98, 103, 105 |
| 880 | 12 |
| 886 | 119 |
| 960 | 75 |
| 962 | 67 |
| 965 | 70 |
| 968 | 91 |
| 973 | 11 |
| 974 | 99 |
)";

// ---- reading the listed rows

std::string trim(std::string_view text) {
  // Strips spaces and no other whitespace, which is enough because the tables are cut at newlines
  // first. A text made of nothing but spaces gives an empty string, and rows() relies on that to
  // skip blank lines.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Empty parts are kept: "| 7 | 102 |" cut at '|' gives "", "7", "102", "", and rows() counts on
// the two outer empties. A text without the separator comes back as one part, so a cell such as
// "3" is a list of one.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(trim(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The table's rows as cells; a line that does not start with '|' continues the row above.
std::vector<std::vector<std::string>> rows(std::string_view table) {
  // The raw strings open and close with a newline, so splitting gives an empty first and last
  // line, which are skipped. Rows are joined before they are cut into cells, because a line break
  // may fall inside a cell.
  std::vector<std::string> joined;
  for (const std::string& line : split(table, '\n')) {
    if (line.empty()) continue;
    if (line.front() == '|') {
      joined.push_back(line);
    } else {
      // Needs a row already in `joined`, so a table has to begin with a line that starts with a
      // bar. In the row of country 14 the last line holds just "17 |"; without the join its cable
      // plan would be missing from cell 6.
      joined.back() += " " + line;
    }
  }
  std::vector<std::vector<std::string>> result;
  for (const std::string& line : joined) {
    // A row must start and also end with a bar. If the closing bar were left out, the part dropped
    // at the end would be the last real cell instead of an empty one.
    auto cells = split(line, '|');
    // Drop the empty cells outside the first and last bar.
    result.emplace_back(cells.begin() + 1, cells.end() - 1);
  }
  return result;
}

// Both ends are inclusive. A default Range is 0-0 and so still contains channel 0; "no channels"
// has to be told from something else, here a plan number of 0.
struct Range {
  DWORD first = 0;
  DWORD last = 0;
  bool contains(DWORD n) const { return n >= first && n <= last; }
};

// std::stoul stops at the first character that is not a digit, so "16)" reads as 16, which
// listedCountry() uses. A text with no leading number throws and fails the test that is parsing
// it.
DWORD number(const std::string& text) { return static_cast<DWORD>(std::stoul(text)); }

// "8-9" becomes {8, 9}, and a lone "75" becomes {75, 75}, so callers handle single values and runs
// alike.
Range range(const std::string& text) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) return {number(text), number(text)};
  return {number(text.substr(0, dash)), number(text.substr(dash + 1))};
}

// "0, 2, 8-9" becomes {0, 0}, {2, 2}, {8, 9}. A list broken over two lines has to keep the comma
// at the break, or the two neighbouring items would run into one.
std::vector<Range> indexList(const std::string& text) {
  std::vector<Range> list;
  for (const std::string& item : split(text, ',')) list.push_back(range(item));
  return list;
}

bool listed(const std::vector<Range>& list, DWORD index) {
  for (const Range& r : list)
    if (r.contains(index)) return true;
  return false;
}

// "48.25" MHz in Hz, without floating point.
DWORD megahertz(const std::string& text) {
  // The fraction is padded on the right to six digits to count in Hz. For "48.25" that is 48 *
  // 1,000,000 plus "25" padded to 250,000, giving 48,250,000; unpadded, the fraction would add a
  // mere 25 Hz. Without a point, substr takes the whole text.
  const auto point = text.find('.');
  DWORD hz = number(text.substr(0, point)) * 1'000'000;
  if (point != std::string::npos) {
    std::string fraction = text.substr(point + 1);
    fraction.resize(6, '0');
    hz += number(fraction);
  }
  return hz;
}

// The first channel of the run has startHz and each further one adds stepHz. The step is signed
// and wider than DWORD because plans 10, 15 and 21 contain runs that fall.
struct ListedRun {
  Range channels;
  DWORD startHz;
  long long stepHz;
};

using ListedPlan = std::vector<ListedRun>;

// Plan number to its runs (index 0 unused).
std::vector<ListedPlan> listedPlans() {
  // Starts with one empty plan so that plan n sits at index n. The check on cells[0] below holds
  // the rows to that order: a gap or a swapped row would attach later runs to the wrong plan
  // number.
  std::vector<ListedPlan> plans(1);
  for (const auto& cells : rows(kListedPlans)) {
    EXPECT_EQ(number(cells[0]), plans.size());
    ListedPlan plan;
    for (const std::string& runText : split(cells[1], ';')) {
      const auto colon = runText.find(':');
      // From "48.25 + 7 per channel" the stream reads "48.25", "+" and "7" and leaves the rest
      // unread. A single entry such as "75: 799.25" ends after the start, so sign stays empty and
      // the step stays 0.
      std::istringstream rest(runText.substr(colon + 1));
      std::string start, sign, step;
      rest >> start >> sign >> step;
      ListedRun run{range(runText.substr(0, colon)), megahertz(start), 0};
      // The sign is applied as long long before the multiplication. For "796 - 92" the step
      // becomes -92,000,000, which unsigned DWORD arithmetic could not hold.
      if (!sign.empty()) run.stepHz = (sign == "-" ? -1LL : 1LL) * megahertz(step);
      plan.push_back(run);
    }
    plans.push_back(plan);
  }
  return plans;
}

// Plan 10, channel 84 falls in the run 83-84: 796,000,000 + 1 * -92,000,000 = 704,000,000. A
// channel in a gap between runs gives 0, such as channel 15 of plan 2, whose runs jump from 10-11
// to 21-69.
DWORD listedFrequency(const ListedPlan& plan, DWORD channel) {
  for (const ListedRun& run : plan) {
    if (run.channels.contains(channel))
      return static_cast<DWORD>(run.startHz + static_cast<long long>(channel - run.channels.first) * run.stepHz);
  }
  return 0;
}

// The defaults are themselves expected values: an index that names no country is to report
// standard 0, bandwidth 10 and limits of 0. Changing them changes what the tests demand for 135
// and above.
struct ListedCountry {
  DWORD standard = 0;
  DWORD bandwidthMHz = 10;
  Range broadcast, cable;
  DWORD broadcastPlan = 0, cablePlan = 0;  // 0: none
};

// The listed entries of `country`; no country above 134.
ListedCountry listedCountry(DWORD country) {
  // The search goes on after a match, so that an index typed into two rows is reported instead of
  // the first row silently winning.
  std::optional<ListedCountry> found;
  for (const auto& cells : rows(kListedCountries)) {
    if (!listed(indexList(cells[0]), country)) continue;
    EXPECT_FALSE(found) << "country " << country << " is listed twice";
    const auto open = cells[1].find('(');
    // The values follow the member order of ListedCountry, not the column order: both ranges
    // (cells 3 and 5) come before both plans (cells 4 and 6). The standard is the number after the
    // bracket, so "PAL_B (16)" gives 16.
    found = ListedCountry{number(cells[1].substr(open + 1)), number(cells[2]), range(cells[3]), range(cells[5]),
                          number(cells[4]), number(cells[6])};
  }
  // A missing row is a failure just for indices that name a country. Larger ones are expected to
  // be absent and fall through to the defaults.
  if (country < medialib::kAnalogCountryCount) {
    EXPECT_TRUE(found) << "country " << country << " is not listed";
  }
  return found.value_or(ListedCountry{});
}

// Code 0 has a row of its own, and an index found in no row yields 0 as well, which is the value
// expected for indices past the last country.
DWORD listedCode(DWORD country) {
  std::optional<DWORD> code;
  for (const auto& cells : rows(kListedCodes)) {
    if (!listed(indexList(cells[1]), country)) continue;
    EXPECT_FALSE(code) << "country " << country << " has two codes";
    code = number(cells[0]);
  }
  return code.value_or(0);
}

// Every index a lookup is asked about: each country, the first index past them, and far beyond.
std::vector<DWORD> countriesAndBeyond() {
  // 0x10000 becomes 0 when cut to 16 bits, so a lookup that narrowed its index would answer with
  // the entries of country 0. 0xFFFFFFFF would turn into -1 in a signed comparison and slip under
  // an upper bound.
  std::vector<DWORD> indices;
  for (DWORD country = 0; country < medialib::kAnalogCountryCount; ++country) indices.push_back(country);
  for (DWORD beyond : {135u, 200u, 0x10000u, 0xFFFFFFFFu}) indices.push_back(beyond);
  return indices;
}

// These helpers fetch an export by number and take its type from the header's declaration. The
// compiler cannot tell whether number and declaration belong together, so the two have to be
// changed as a pair.
auto inquireFrequency() { return linkedExports().as<decltype(&QLN_InquireAnalogTelevisionChannelFrequency)>(47); }
auto countryFormat() { return linkedExports().as<decltype(&QLN_ATVGetCountryTVFormate)>(48); }
auto countryLimits() { return linkedExports().as<decltype(&QLN_ATVGetCountryTVBandwidthMinMaxChannelNumber)>(49); }
auto radioLimits() { return linkedExports().as<decltype(&QLN_AnalogRadioGetMinMaxStepFrequency)>(50); }

// ---- tests

TEST(AnalogCountryTables, KnownChannelsHaveTheirCarriersAndEverythingOutsideThePlansIsZero) {
  // The frequencies here are written out by hand and do not pass through the parser above, so a
  // mistake in the parser cannot hide in them.
  struct Case {
    DWORD country, receptionType, channel, hz;
    const char* why;
  };
  // Two rows traced: plan 11, channel 25 is 477.25 + 12 * 6 = 549.25 MHz, the very start of the
  // next run at 26, hence the repeat. Plan 8, channel 74 is 607.25 + 32 * 8 = 863.25 MHz, above
  // channel 75 at 799.25.
  const Case cases[] = {
      {0, 1, 5, 175'250'000, "broadcast plan 1"},
      {0, 2, 5, 69'250'000, "cable plan 13"},
      {4, 2, 1, 73'250'000, "cable plan 15 starts above its second channel"},
      {4, 2, 2, 55'250'000, "cable plan 15 steps down once"},
      {3, 1, 0, 0, "below the broadcast range"},
      {1, 1, 15, 0, "inside 2-69 but plan 2 has no entry"},
      {65, 1, 25, 549'250'000, "plan 11 channel 25"},
      {65, 1, 26, 549'250'000, "plan 11 channel 26 repeats channel 25"},
      {19, 1, 74, 863'250'000, "plan 8 channel 74"},
      {19, 1, 75, 799'250'000, "plan 8 channel 75 is a single entry"},
      {19, 2, 75, 0, "cable range of country 19 ends at 74"},
      {52, 1, 83, 796'000'000, "plan 10 channel 83"},
      {52, 1, 84, 704'000'000, "plan 10 channel 84 falls by 92 MHz"},
      {52, 1, 85, 712'000'000, "plan 10 climbs again"},
      {65, 2, 63, 450'250'000, "plan 19 channel 63"},
      {65, 2, 12, 0, "below the cable range of country 65"},
      {7, 1, 10, 209'250'000, "plan 5 channel 10"},
      {7, 2, 10, 203'250'000, "plan 16 channel 10"},
      {6, 3, 5, 0, "reception type 3"},
      {6, 0, 5, 0, "reception type 0"},
      {0, 1, 0x10005, 0, "a channel number that would wrap to 5 in 16 bits"},
      {0x10000, 1, 5, 0, "a country index that would wrap to 0 in 16 bits"},
      {135, 1, 0, 0, "no country"},
      {200, 2, 5, 0, "no country"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inquireFrequency()(c.country, c.receptionType, c.channel), c.hz)
        << "country " << c.country << " type " << c.receptionType << " channel " << c.channel << ": " << c.why;
  }
}

// The plans are parsed once, ahead of the loops, while the country row is looked up anew for each
// index. Channel 130 lies past the highest listed channel, 126, so the upper edge of each range is
// crossed too.
TEST(AnalogCountryTables, EveryCountryReceptionAndChannelMatchesTheListedRuns) {
  const std::vector<ListedPlan> plans = listedPlans();
  // 21 listed plans plus the empty one at index 0. The assertion stops the test early, since
  // plans.at() below would throw on a plan number that was not parsed.
  ASSERT_EQ(plans.size(), 22u);
  for (DWORD country : countriesAndBeyond()) {
    const ListedCountry listedEntries = listedCountry(country);
    // Types 1 (broadcast) and 2 (cable) have a range and a plan; any other type has neither.
    struct Reception {
      Range channels;
      DWORD plan;
    };
    // Indexed by reception type. Entries 0 and 3 keep plan 0, and so do all four for an index that
    // names no country, so the expected frequency is 0 throughout.
    const Reception receptions[4] = {
        {}, {listedEntries.broadcast, listedEntries.broadcastPlan}, {listedEntries.cable, listedEntries.cablePlan}, {}};
    for (DWORD type = 0; type <= 3; ++type) {
      const Reception& reception = receptions[type];
      for (DWORD channel = 0; channel <= 130; ++channel) {
        const DWORD expected = reception.plan != 0 && reception.channels.contains(channel)
                                   ? listedFrequency(plans.at(reception.plan), channel)
                                   : 0;
        // Asserts instead of expecting, so one wrong table entry ends the test at its first
        // channel and does not flood the log from the nested loops.
        ASSERT_EQ(inquireFrequency()(country, type, channel), expected)
            << "country " << country << " type " << type << " channel " << channel;
      }
    }
  }
}

TEST(AnalogCountryTables, EveryCountryHasItsListedStandardBandwidthAndChannelLimits) {
  for (DWORD country : countriesAndBeyond()) {
    SCOPED_TRACE("country " + std::to_string(country));
    const ListedCountry expected = listedCountry(country);
    EXPECT_EQ(countryFormat()(country), expected.standard);
    // Filled with values that no row lists, so an output the export fails to write shows up as a
    // mismatch. The call is to return TRUE for unknown indices as well.
    DWORD bandwidth = 0xDEAD;
    WORD limits[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
    EXPECT_EQ(countryLimits()(country, &bandwidth, &limits[0], &limits[1], &limits[2], &limits[3]), TRUE);
    EXPECT_EQ(bandwidth, expected.bandwidthMHz);
    EXPECT_EQ(limits[0], expected.broadcast.first);
    EXPECT_EQ(limits[1], expected.broadcast.last);
    EXPECT_EQ(limits[2], expected.cable.first);
    EXPECT_EQ(limits[3], expected.cable.last);
  }
}

// The code is reachable in two ways, through its own lookup and as a field of the full country
// entry. Both are held to the same listed value so that they cannot drift apart.
TEST(AnalogCountryTables, EveryCountryHasItsListedCodeAndNoCountryHasNone) {
  for (DWORD country : countriesAndBeyond()) {
    EXPECT_EQ(medialib::analogCountryCode(country), listedCode(country)) << "country " << country;
    EXPECT_EQ(medialib::analogCountry(country).countryCode, listedCode(country)) << "country " << country;
  }
}

TEST(AnalogCountryTables, TheSupportLibraryCopyDiffersOnlyInTheBandwidthOfCountry7) {
  using medialib::AnalogTableCopy;
  for (DWORD country : countriesAndBeyond()) {
    SCOPED_TRACE("country " + std::to_string(country));
    const auto ours = medialib::analogCountry(country, AnalogTableCopy::MediaGraphLibrary);
    const auto theirs = medialib::analogCountry(country, AnalogTableCopy::DeviceSupportLibrary);
    // Country 7 is the one exception: 8 MHz in the support library's copy against 7 in the other.
    // Standard, code, limits and frequencies are compared without exception.
    EXPECT_EQ(theirs.bandwidthMHz, country == 7 ? 8u : ours.bandwidthMHz);
    EXPECT_EQ(theirs.videoStandard, ours.videoStandard);
    EXPECT_EQ(theirs.countryCode, ours.countryCode);
    for (const auto& [mine, other] :
         {std::pair{ours.broadcast, theirs.broadcast}, std::pair{ours.cable, theirs.cable}}) {
      EXPECT_EQ(other.firstChannel, mine.firstChannel);
      EXPECT_EQ(other.lastChannel, mine.lastChannel);
      for (DWORD channel = 0; channel <= 130; ++channel)
        EXPECT_EQ(other.frequencyHz(channel), mine.frequencyHz(channel));
    }
  }
  // The loop compares the copies with each other and does not pin the 7 itself, so it is checked
  // here. Calling without a copy argument also shows that the default is not the support library's
  // table.
  EXPECT_EQ(medialib::analogCountry(7).bandwidthMHz, 7u);
}

TEST(AnalogCountryTables, NoCountryReportsBandwidth10AndNoChannelsAndStillSucceeds) {
  DWORD bandwidth = 0;
  // Starts from 1 because the expected limits are 0; starting from 0, a skipped write would go
  // unnoticed. The bitwise OR further down is 0 only if all four limits are.
  WORD limits[4] = {1, 1, 1, 1};
  EXPECT_EQ(countryLimits()(200, &bandwidth, &limits[0], &limits[1], &limits[2], &limits[3]), TRUE);
  EXPECT_EQ(bandwidth, 10u);
  EXPECT_EQ(limits[0] | limits[1] | limits[2] | limits[3], 0);
  EXPECT_EQ(countryFormat()(200), 0u);
}

TEST(AnalogCountryTables, TheLimitExportsWriteOnlyThroughTheirNonNullPointers) {
  // No out pointer at all, then each alone: the others stay untouched and nothing is dereferenced.
  for (int only = -1; only < 6; ++only) {
    SCOPED_TRACE("only out " + std::to_string(only));
    DWORD bandwidth = 0xDEAD;
    WORD limits[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
    EXPECT_EQ(countryLimits()(4, only == 0 ? &bandwidth : nullptr, only == 1 ? &limits[0] : nullptr,
                              only == 2 ? &limits[1] : nullptr, only == 3 ? &limits[2] : nullptr,
                              only == 4 ? &limits[3] : nullptr),
              TRUE);
    EXPECT_EQ(bandwidth, only == 0 ? 6u : 0xDEADu);
    const WORD expected[4] = {2, 69, 1, 126};
    // Output 0 is the bandwidth, so limit i belongs to round i + 1. The expected numbers are the
    // row of country 4: 6 MHz, broadcast 2-69, cable 1-126.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(limits[i], only == i + 1 ? expected[i] : 0xBEEF);

    // 7 is none of the expected radio values, so an untouched slot cannot be mistaken for a
    // written one.
    DWORD radio[6] = {7, 7, 7, 7, 7, 7};
    const DWORD radioExpected[6] = {87'500'000, 108'000'000, 100'000, 531'000, 1'700'000, 1'000};
    DWORD* outs[6];
    for (int i = 0; i < 6; ++i) outs[i] = only == i ? &radio[i] : nullptr;
    EXPECT_EQ(radioLimits()(outs[0], outs[1], outs[2], outs[3], outs[4], outs[5]), TRUE);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(radio[i], outs[i] ? radioExpected[i] : 7u);
  }
}

TEST(AnalogCountryTables, TheRadioBandsAreFmBy100kHzAndAmBy1kHz) {
  // The outputs come as two groups of lowest, highest and step, all in Hz: FM first, then AM. Here
  // all six are requested together, where the test above asks for one at a time.
  DWORD v[6] = {};
  EXPECT_EQ(radioLimits()(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), TRUE);
  EXPECT_EQ(v[0], 87'500'000u);
  EXPECT_EQ(v[1], 108'000'000u);
  EXPECT_EQ(v[2], 100'000u);
  EXPECT_EQ(v[3], 531'000u);
  EXPECT_EQ(v[4], 1'700'000u);
  EXPECT_EQ(v[5], 1'000u);
}

}  // namespace
