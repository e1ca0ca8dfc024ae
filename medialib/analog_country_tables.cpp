// The analog television tables: the frequency plans, the countries and their telephone codes.
// Each is a constant table, one row per listed entry in list order; the lookups walk them, and
// compile-time checks keep every country in exactly one country row and at most one code row.
#include "medialib/analog_country_tables.h"

#include <initializer_list>

namespace medialib {

// Plans store video carrier frequencies in units of 10 kHz.
constexpr DWORD kPlanUnitHz = 10000;

struct FrequencyPlan {
  // A run of consecutive channels whose carriers change by the same step.
  struct Run {
    WORD firstChannel = 0;
    WORD lastChannel = 0;
    DWORD start = 0;  // carrier of firstChannel, 10 kHz units
    INT step = 0;     // added for each further channel, 10 kHz units (negative where carriers fall)

    constexpr INT carrier(DWORD channel) const {
      return static_cast<INT>(start) + static_cast<INT>(channel - firstChannel) * step;
    }
  };

  static constexpr BYTE kMaxRuns = 9;
  Run runs[kMaxRuns]{};
  BYTE runCount = 0;

  constexpr FrequencyPlan(std::initializer_list<Run> list) {
    for (const Run& run : list) runs[runCount++] = run;  // more than kMaxRuns does not compile
  }

  // The carrier of `channel` in 10 kHz units; 0 when no run holds it.
  constexpr DWORD entry(DWORD channel) const {
    for (BYTE i = 0; i < runCount; ++i) {
      const Run& run = runs[i];
      if (channel >= run.firstChannel && channel <= run.lastChannel) return static_cast<DWORD>(run.carrier(channel));
    }
    return 0;
  }
};

namespace {

// ---- frequency plans: channel runs {first, last, start, step}, carriers in 10 kHz units

constexpr FrequencyPlan kFrequencyPlans[] = {
    // 1
    {{2, 4, 4825, 700}, {5, 12, 17525, 700}, {13, 62, 47125, 800}},
    // 2
    {{2, 3, 5375, 850}, {4, 5, 8225, 9300}, {6, 9, 18325, 900}, {10, 11, 21725, 700}, {21, 69, 47125, 800}},
    // 3
    {{1, 2, 4325, 900}, {3, 4, 6025, 11500}, {5, 20, 18325, 800}, {21, 69, 47125, 800}},
    // 4
    {{2, 4, 5525, 600}, {5, 6, 7725, 600}, {7, 13, 17525, 600}, {14, 69, 47125, 600}},
    // 5
    {{1, 2, 5725, 700},
     {3, 4, 8625, 900},
     {5, 6, 10225, 7300},
     {7, 9, 18225, 700},
     {10, 12, 20925, 700},
     {13, 14, 4625, 13700},
     {28, 53, 52725, 700},
     {54, 55, 67925, 3700},
     {56, 69, 72325, 700}},
    // 6
    {{1, 2, 4775, 800}, {3, 4, 6050, 325}, {5, 10, 17600, 800}, {21, 61, 47125, 800}},
    // 7
    {{1, 3, 4575, 800}, {4, 20, 17525, 800}, {21, 69, 47125, 800}},
    // 8: channel 75 lies below channel 74
    {{2, 4, 4975, 800},
     {5, 6, 7725, 800},
     {7, 29, 11225, 800},
     {30, 41, 47125, 800},
     {42, 74, 60725, 800},
     {75, 75, 79925, 0}},
    // 9
    {{1, 3, 4975, 800},
     {4, 5, 7725, 800},
     {6, 12, 16825, 800},
     {13, 19, 11225, 800},
     {20, 49, 22425, 800},
     {50, 99, 47125, 800}},
    // 10: channels 83 and 84 fall by 92 MHz
    {{2, 82, 4800, 800}, {83, 84, 79600, -9200}, {85, 104, 71200, 800}},
    // 11: channel 26 repeats channel 25
    {{1, 3, 9125, 600}, {4, 7, 17125, 600}, {8, 12, 19325, 600}, {13, 25, 47725, 600}, {26, 62, 54925, 600}},
    // 12
    {{2, 4, 4825, 700}, {5, 10, 17525, 700}, {11, 12, 21925, 500}, {21, 69, 47125, 800}},
    // 13
    {{2, 9, 4825, 700}, {10, 37, 10525, 700}, {38, 108, 30325, 800}},
    // 14
    {{1, 3, 6925, 700}, {4, 13, 10525, 700}, {14, 23, 23125, 700}, {24, 44, 30325, 800}},
    // 15: channel 2 lies below channel 1
    {{1, 2, 7325, -1800},
     {3, 4, 6125, 600},
     {5, 6, 7725, 600},
     {7, 13, 17525, 600},
     {14, 22, 12125, 600},
     {23, 94, 21725, 600},
     {95, 99, 9125, 600},
     {100, 126, 64925, 600}},
    // 16: plan 5 but for channel 10 (203.25 MHz here, 209.25 there)
    {{1, 2, 5725, 700},
     {3, 4, 8625, 900},
     {5, 6, 10225, 7300},
     {7, 10, 18225, 700},
     {11, 12, 21625, 700},
     {13, 14, 4625, 13700},
     {28, 53, 52725, 700},
     {54, 55, 67925, 3700},
     {56, 69, 72325, 700}},
    // 17
    {{1, 7, 12000, 800}, {8, 80, 22400, 800}},
    // 18
    {{2, 4, 4975, 800}, {5, 6, 7725, 800}, {7, 29, 11225, 800}, {30, 41, 47125, 800}, {42, 74, 60725, 800}},
    // 19: channel 63 lies below channel 13
    {{13, 20, 47125, 600}, {21, 25, 52525, 600}, {26, 62, 54925, 600}, {63, 63, 45025, 0}},
    // 20
    {{2, 7, 4825, 700}, {8, 35, 10525, 700}, {36, 56, 30325, 800}},
    // 21: plan 15 ending at channel 125
    {{1, 2, 7325, -1800},
     {3, 4, 6125, 600},
     {5, 6, 7725, 600},
     {7, 13, 17525, 600},
     {14, 22, 12125, 600},
     {23, 94, 21725, 600},
     {95, 99, 9125, 600},
     {100, 125, 64925, 600}},
};

constexpr BYTE kPlanCount = sizeof(kFrequencyPlans) / sizeof(kFrequencyPlans[0]);
static_assert(kPlanCount == 21);

// Every plan's runs climb in channel order without overlapping, and every carrier is above 0.
constexpr bool plansAreWellFormed() {
  for (const FrequencyPlan& plan : kFrequencyPlans) {
    for (BYTE i = 0; i < plan.runCount; ++i) {
      const FrequencyPlan::Run& run = plan.runs[i];
      if (run.firstChannel > run.lastChannel) return false;
      if (i > 0 && run.firstChannel <= plan.runs[i - 1].lastChannel) return false;
      for (DWORD channel = run.firstChannel; channel <= run.lastChannel; ++channel) {
        if (run.carrier(channel) <= 0) return false;
      }
    }
  }
  return true;
}
static_assert(plansAreWellFormed());

// ---- sets of country indices, written as the lists are: {0, 2, {8, 9}} is 0, 2 and 8 to 9

struct IndexRange {
  WORD first = 0;
  WORD last = 0;
  constexpr IndexRange() = default;
  constexpr IndexRange(WORD only) : first(only), last(only) {}  // NOLINT: a lone index is a range
  constexpr IndexRange(WORD from, WORD to) : first(from), last(to) {}
};

class IndexSet {
 public:
  constexpr IndexSet(std::initializer_list<IndexRange> list) {
    for (const IndexRange& range : list) ranges_[count_++] = range;  // more than kMaxRanges does not compile
  }

  constexpr WORD highest() const {
    WORD top = 0;
    for (BYTE i = 0; i < count_; ++i) top = ranges_[i].last > top ? ranges_[i].last : top;
    return top;
  }

  constexpr bool contains(DWORD index) const {
    for (BYTE i = 0; i < count_; ++i) {
      if (index >= ranges_[i].first && index <= ranges_[i].last) return true;
    }
    return false;
  }

 private:
  static constexpr BYTE kMaxRanges = 32;
  IndexRange ranges_[kMaxRanges]{};
  BYTE count_ = 0;
};

// ---- countries

struct CountryRow {
  IndexSet countries;
  DWORD videoStandard;
  DWORD bandwidthMHz;
  WORD broadcastFirst, broadcastLast;
  BYTE broadcastPlan;  // plan number, 1-based
  WORD cableFirst, cableLast;
  BYTE cablePlan;
};

// {countries}, standard, bandwidth MHz, broadcast channels and plan, cable channels and plan.
constexpr CountryRow kCountryRows[] = {
    {{0, 2, {8, 9}, {11, 13}, 18, {22, 23}, 30, 32, {38, 39}, {42, 43}, {56, 57}, 60, {67, 68}, {70, 71},
      {73, 76}, 89, {91, 92}, 97, 99, {108, 109}, {112, 114}, {116, 117}, 120, 123, {125, 126}, 131, {133, 134}},
     kVideoStandardPalB, 8, 2, 62, 1, 2, 108, 13},
    {{1, 58, {61, 63}}, kVideoStandardPalB, 8, 2, 69, 2, 2, 69, 2},
    {{3}, kVideoStandardPalI, 8, 1, 69, 3, 1, 44, 14},
    {{{4, 5}, 10, 15, {20, 21}, 24, 26, {28, 29}, 33, {35, 36}, 44, {46, 47}, {50, 51}, 53, 64, 66, 69, {78, 80},
      83, 87, 90, {93, 95}, 98, {103, 105}, 115, 122, 124, 128, 130},
     kVideoStandardNtscM, 6, 2, 69, 4, 1, 126, 15},
    {{6}, kVideoStandardPalN, 6, 2, 69, 4, 1, 126, 15},
    {{7}, kVideoStandardPalB, 7, 1, 69, 5, 1, 69, 16},
    {{14, 27, 34, {40, 41}, 45, {48, 49}, 72, 77, 85, 88, 100, 107, 118, 121, 132},
     kVideoStandardSecamL, 8, 1, 61, 6, 1, 80, 17},
    {{16, 54, 111, 127}, kVideoStandardPalI, 8, 1, 69, 7, 1, 44, 14},
    {{17}, kVideoStandardPalM, 6, 2, 69, 4, 1, 126, 15},
    {{19}, kVideoStandardSecamD, 8, 2, 75, 8, 2, 74, 18},
    {{25}, kVideoStandardPalD, 8, 1, 99, 9, 1, 99, 9},
    {{31, 82, 96, 129}, kVideoStandardPalD, 8, 2, 75, 8, 2, 74, 18},
    {{37}, kVideoStandardSecamB, 8, 2, 62, 1, 2, 108, 13},
    {{52}, kVideoStandardPalB, 8, 2, 104, 10, 2, 104, 10},
    {{55}, kVideoStandardPalB, 8, 2, 75, 8, 2, 74, 18},
    {{59}, kVideoStandardPalI, 8, 2, 69, 2, 2, 69, 2},
    {{65, 106}, kVideoStandardNtscMJ, 6, 1, 62, 11, 13, 63, 19},
    {{81}, kVideoStandardSecamB, 8, 2, 69, 12, 2, 56, 20},
    {{84}, kVideoStandardPalB, 6, 2, 69, 4, 1, 126, 15},
    {{86}, kVideoStandardPalB, 8, 2, 69, 12, 2, 56, 20},
    {{101}, kVideoStandardPalD, 8, 1, 69, 7, 1, 44, 14},
    {{102}, kVideoStandardSecamD, 8, 1, 99, 9, 1, 99, 9},
    {{110}, kVideoStandardNtscM, 8, 2, 75, 8, 2, 74, 18},
    {{119}, kVideoStandardNtscM, 6, 2, 69, 4, 1, 125, 21},
};

// ---- telephone country codes

struct CountryCodeRow {
  DWORD code;
  IndexSet countries;
};

constexpr CountryCodeRow kCountryCodeRows[] = {
    {0,
     {1, 16, 19, 31, 52, {54, 55}, {58, 59}, 61, 63, {81, 82}, 86, 96, 101, {110, 111}, {116, 117}, 120, 123,
      {125, 127}, {129, 131}, {133, 134}}},
    {1, {122, 124, 128}},
    {7, {102}},
    {20, {37}},
    {32, {13}},
    {33, {14, 27, 34, {40, 41}, 45, {48, 49}, 72, 77, 85, 88, 100, 107, 118, 121, 132}},
    {34, {112}},
    {39, {62}},
    {43, {8}},
    {45, {32}},
    {47, {89}},
    {49, {{42, 43}}},
    {52, {{46, 47}, {50, 51}, 53, 64, 66, 78, 90}},
    {54, {6}},
    {55, {17}},
    {60, {{73, 74}}},
    {61, {7}},
    {63, {5, {79, 80}, {83, 84}, 87, {93, 95}}},
    {65, {109}},
    {81, {65, 106}},
    {86, {25}},
    {91, {57}},
    {92, {92}},
    {93, {0}},
    {94, {113}},
    {213, {2}},
    {231, {71}},
    {232, {108}},
    {244, {3}},
    {249, {114}},
    {251, {38}},
    {254, {68}},
    {299, {4, 10, 15, {20, 21}, 24, 26, {28, 29}, 33, {35, 36}, 44, 104}},
    {351, {9, 97}},
    {354, {23, 56}},
    {356, {76}},
    {357, {22, 30, 60}},
    {358, {39}},
    {597, {115}},
    {673, {18}},
    {685, {69, 98, 103, 105}},
    {880, {12}},
    {886, {119}},
    {960, {75}},
    {962, {67}},
    {965, {70}},
    {968, {91}},
    {973, {11}},
    {974, {99}},
};

// ---- where the device support library's copy differs

struct BandwidthDifference {
  AnalogTableCopy copy;
  WORD country;
  BYTE bandwidthMHz;
};

constexpr BandwidthDifference kBandwidthDifferences[] = {
    {AnalogTableCopy::DeviceSupportLibrary, 7, 8},
};

// ---- the tables hold together

template <typename Row, std::size_t N>
constexpr int rowsHolding(const Row (&rows)[N], DWORD country) {
  int count = 0;
  for (const Row& row : rows) count += row.countries.contains(country) ? 1 : 0;
  return count;
}

// Each country index has exactly one country row and at most one code; nothing above 134 has either.
constexpr bool countriesAreListedOnce() {
  for (DWORD country = 0; country < kAnalogCountryCount; ++country) {
    if (rowsHolding(kCountryRows, country) != 1 || rowsHolding(kCountryCodeRows, country) > 1) return false;
  }
  for (const CountryRow& row : kCountryRows) {
    if (row.countries.highest() >= kAnalogCountryCount) return false;
  }
  for (const CountryCodeRow& row : kCountryCodeRows) {
    if (row.countries.highest() >= kAnalogCountryCount) return false;
  }
  return true;
}
static_assert(countriesAreListedOnce());

constexpr bool plansAreKnown() {
  for (const CountryRow& row : kCountryRows) {
    if (row.broadcastPlan < 1 || row.broadcastPlan > kPlanCount) return false;
    if (row.cablePlan < 1 || row.cablePlan > kPlanCount) return false;
  }
  return true;
}
static_assert(plansAreKnown());

const CountryRow* findCountryRow(DWORD country) {
  if (country >= kAnalogCountryCount) return nullptr;
  for (const CountryRow& row : kCountryRows) {
    if (row.countries.contains(country)) return &row;
  }
  return nullptr;
}

const FrequencyPlan* planNumbered(BYTE number) { return &kFrequencyPlans[number - 1]; }

}  // namespace

DWORD ReceptionPlan::frequencyHz(DWORD channel) const {
  if (plan == nullptr || channel < firstChannel || channel > lastChannel) return 0;
  return plan->entry(channel) * kPlanUnitHz;
}

AnalogCountry analogCountry(DWORD country, AnalogTableCopy copy) {
  AnalogCountry entries;
  const CountryRow* row = findCountryRow(country);
  if (row == nullptr) return entries;
  entries.videoStandard = row->videoStandard;
  entries.bandwidthMHz = row->bandwidthMHz;
  for (const BandwidthDifference& difference : kBandwidthDifferences) {
    if (difference.copy == copy && difference.country == country) entries.bandwidthMHz = difference.bandwidthMHz;
  }
  entries.broadcast = {row->broadcastFirst, row->broadcastLast, planNumbered(row->broadcastPlan)};
  entries.cable = {row->cableFirst, row->cableLast, planNumbered(row->cablePlan)};
  entries.countryCode = analogCountryCode(country);
  return entries;
}

DWORD analogChannelFrequencyHz(DWORD country, DWORD receptionType, DWORD channel) {
  const AnalogCountry entries = analogCountry(country);
  switch (receptionType) {
    case kReceptionBroadcast:
      return entries.broadcast.frequencyHz(channel);
    case kReceptionCable:
      return entries.cable.frequencyHz(channel);
    default:
      return 0;
  }
}

DWORD analogCountryCode(DWORD country) {
  if (country >= kAnalogCountryCount) return 0;
  for (const CountryCodeRow& row : kCountryCodeRows) {
    if (row.countries.contains(country)) return row.code;
  }
  return 0;
}

}  // namespace medialib
