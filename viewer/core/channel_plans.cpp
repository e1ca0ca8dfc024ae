/*
 * Answers tuning questions from fixed tables: the frequency and bandwidth of a terrestrial or
 * cable channel, the channel a frequency belongs to, and the data of BS and CS transponders.
 * Terrestrial regions are stored as runs of evenly spaced channels, and lookUp computes a
 * frequency from the run that holds the channel; the range and reverse searches are built by
 * trying channel after channel through that same path. Cable and satellite values are read
 * straight from arrays. Nothing here changes after initialisation, so calls may come in any order.
 */
#include "viewer/core/channel_plans.h"

#include <algorithm>
#include <cstring>

namespace viewer {
namespace {

// One run of channels: frequency = first frequency + (channel - first channel) x bandwidth.
struct Band {
  // Both ends belong to the band, so a single channel is written with the same number twice, as in
  // {14, 14, 482000, 8}.
  BYTE FirstChannel;
  BYTE LastChannel;
  DWORD FirstFrequency;  // kHz
  // This is also the step from one channel to the next. Channels spaced wider than their bandwidth
  // need separate bands.
  BYTE Bandwidth;        // MHz
};

// The counts say how many entries of each array are real. An unused place holds kNone and must
// stay outside the count: channel 0 would match it and be reported as found with frequency 0.
struct RegionPlan {
  BYTE VhfBandCount;
  Band Vhf[1];
  BYTE UhfBandCount;
  // A new band starts where the even spacing breaks. In region 1, channel 24 lies at 474000 + 11 x
  // 8000 = 562000 kHz, but channel 25 lies at 610000 instead of 570000.
  Band Uhf[3];
};

constexpr Band kNone{0, 0, 0, 0};
// Channel 5 is 177500 kHz and channel 20 is 177500 + 15 x 7000 = 282500 kHz, well below the UHF
// band that takes over at channel 21.
constexpr Band kVhf7Eu{5, 20, 177500, 7};
constexpr Band kUhf8Eu{21, 69, 474000, 8};
// Ends at channel 13 with 177000 + 6 x 6000 = 213000 kHz. The regions that use it go on with
// channel 14 in UHF.
constexpr Band kVhf6Am{7, 13, 177000, 6};
// Channel 14 is 473000 kHz here, while region 12 gives that frequency to channel 13. A channel
// number therefore means nothing without its region.
constexpr Band kUhf6Isdb{14, 59, 473000, 6};

// Region by region; region 2 lists its three channels as one-channel bands.
constexpr std::array<RegionPlan, kTerrestrialRegionCount> kTerrestrialPlans = {{
    {1, {{6, 27, 177500, 7}}, 1, {{28, 69, 529500, 7}, kNone, kNone}},                              // 0
    {1, {{6, 12, 171000, 8}}, 3, {{13, 24, 474000, 8}, {25, 57, 610000, 8}, {58, 68, 874000, 8}}},  // 1
    {0, {kNone}, 3, {{14, 14, 482000, 8}, {22, 22, 586000, 8}, {24, 24, 602000, 8}}},               // 2
    {0, {kNone}, 1, {kUhf8Eu, kNone, kNone}},                                                       // 3
    {1, {kVhf7Eu}, 1, {kUhf8Eu, kNone, kNone}},                                                     // 4
    {1, {kVhf7Eu}, 1, {kUhf8Eu, kNone, kNone}},                                                     // 5
    {1, {kVhf7Eu}, 1, {kUhf8Eu, kNone, kNone}},                                                     // 6
    {0, {kNone}, 1, {kUhf8Eu, kNone, kNone}},                                                       // 7
    {1, {kVhf7Eu}, 1, {kUhf8Eu, kNone, kNone}},                                                     // 8
    {1, {kVhf7Eu}, 1, {kUhf8Eu, kNone, kNone}},                                                     // 9
    {1, {kVhf6Am}, 1, {{14, 83, 473000, 6}, kNone, kNone}},                                         // 10
    {1, {kVhf6Am}, 1, {{14, 83, 473000, 6}, kNone, kNone}},                                         // 11
    {0, {kNone}, 1, {{13, 62, 473000, 6}, kNone, kNone}},                                           // 12
    {1, {kVhf6Am}, 1, {{14, 69, 473000, 6}, kNone, kNone}},                                         // 13
    {0, {kNone}, 0, {kNone, kNone, kNone}},                                                         // 14
    {0, {kNone}, 1, {kUhf6Isdb, kNone, kNone}},                                                     // 15
    {0, {kNone}, 1, {kUhf6Isdb, kNone, kNone}},                                                     // 16
    {0, {kNone}, 1, {kUhf6Isdb, kNone, kNone}},                                                     // 17
    {0, {kNone}, 1, {kUhf6Isdb, kNone, kNone}},                                                     // 18
}};

// Has to cover the highest channel of every plan, which is 83 in regions 10 and 11. The loops that
// use it count in a BYTE, so a limit of 255 would never let them end.
constexpr BYTE kLastScannedChannel = 125;

// Leaves the outputs untouched when no band holds the channel, which is why the callers zero them
// first. Region 1, channel 30 falls in the band starting at 25: 610000 + 5 x 8 x 1000 = 650000
// kHz, bandwidth 8.
DWORD lookUp(const Band* bands, BYTE bandCount, BYTE channel, DWORD* frequency, BYTE* bandwidth) {
  for (BYTE i = 0; i < bandCount; ++i) {
    const Band& b = bands[i];
    // The first band that holds the channel wins, so bands of one list must not overlap.
    if (channel < b.FirstChannel || channel > b.LastChannel) continue;
    *frequency = b.FirstFrequency + (channel - b.FirstChannel) * b.Bandwidth * 1000u;
    *bandwidth = b.Bandwidth;
    return 1;
  }
  return 0;
}

// The lower cable channels follow no single formula: channels 13 to 21 lie below channel 4, and
// channel 8 is only 4000 kHz above channel 7. They are listed one by one, and the regular rest is
// computed.
constexpr std::array<DWORD, kCatvChannelCount> catvFrequencies() {
  std::array<DWORD, kCatvChannelCount> f = {
      93143,  99143,  105143,                                                          // 1-3
      173143, 179143, 185143, 191143, 195143, 201143, 207143, 213143, 219143,          // 4-12
      111143, 117143, 123143, 129143, 135143, 141143, 147143, 153143, 159143, 167143,  // 13-22
  };
  // Channel n sits at index n - 1. Channel 23 gives 225143 kHz and channel 24 gives 231143;
  // without this loop these entries would stay 0.
  for (WORD channel = 23; channel <= kCatvChannelCount; ++channel) f[channel - 1] = 225143 + (channel - 23) * 6000;
  return f;
}

// Any output pointer may be null when the caller does not want that value. An index past the table
// returns 0 and writes nothing, so the outputs then keep their old contents.
DWORD transponder(const std::array<SatelliteTransponder, kSatelliteTransponderCount>& table, WORD index,
                  DWORD* frequency, DWORD* bandwidth, DWORD* symbolRate) {
  if (index >= table.size()) return 0;
  if (frequency) *frequency = table[index].Frequency;
  // Bandwidth and symbol rate are shared by all transponders of both tables; only the frequency
  // comes from the row.
  if (bandwidth) *bandwidth = kSatelliteBandwidth;
  if (symbolRate) *symbolRate = kSatelliteSymbolRate;
  return 1;
}

// An unknown index gives an empty name, not an error. For a terminated name `size` must exceed its
// length: "BS11" needs 5 bytes, and with 4 it fills the buffer without a closing zero.
void transponderName(const std::array<SatelliteTransponder, kSatelliteTransponderCount>& table, WORD index,
                     BYTE* destination, BYTE size) {
  if (!destination) return;
  // Clearing the whole buffer first supplies the zeros after a short name and the empty result for
  // a bad index.
  std::memset(destination, 0, size);
  if (index < table.size())
    std::memcpy(destination, table[index].Name, std::min<std::size_t>(size, kTransponderNameBytes));
}

BYTE tsidCount(const std::array<SatelliteTransponder, kSatelliteTransponderCount>& table, WORD index) {
  return index < table.size() ? table[index].TsidCount : 0;
}

// 0 stands for "no such entry", as no listed identifier is 0. With the BS table, index 11 and
// position 0 give 0x4770, while position 1 gives 0.
WORD tsid(const std::array<SatelliteTransponder, kSatelliteTransponderCount>& table, WORD index, BYTE position) {
  // The position is checked against the row's own count, since rows hold different numbers of
  // identifiers. The index test must come first, because the second test reads the row.
  if (index >= table.size() || position >= table[index].TsidCount) return 0;
  return table[index].Tsid[position];
}

}  // namespace

// The initialiser is a constant expression, so the table is filled before any dynamic
// initialisation in the program runs.
const std::array<DWORD, kCatvChannelCount> kCatvFrequencies = catvFrequencies();

// Callers address rows by position, so inserting or reordering rows changes what an index means.
// Neighbouring rows are 38360 kHz apart: 11727480 + 38360 = 11765840 for BS3.
const std::array<SatelliteTransponder, kSatelliteTransponderCount> kBsTransponders = {{
    {"BS1", 11727480, 3, {0x4010, 0x4011, 0x4012}},
    {"BS3", 11765840, 2, {0x4030, 0x4031}},
    {"BS5", 11804200, 2, {0x4450, 0x4451}},
    {"BS7", 11842560, 3, {0x4470, 0x4671, 0x4672}},
    {"BS9", 11880920, 3, {0x4090, 0x4091, 0x4092}},
    {"BS11", 11919280, 3, {0x46B1, 0x46B2, 0x46B3}},
    {"BS13", 11957640, 3, {0x40D0, 0x40D1, 0x46D2}},
    {"BS15", 11996000, 2, {0x40F1, 0x40F2}},
    {"BS17", 12034360, 2, {0x4310, 0x4311}},
    {"BS19", 12072720, 4, {0x4730, 0x4731, 0x4732, 0x4733}},
    {"BS21", 12111080, 3, {0x4750, 0x4751, 0x4752}},
    {"BS23", 12149440, 1, {0x4770}},
}};

// Rows are 40000 kHz apart and carry one identifier each, so only position 0 yields a value.
const std::array<SatelliteTransponder, kSatelliteTransponderCount> kCsTransponders = {{
    {"ND2", 12291000, 1, {0x6020}},
    {"ND4", 12331000, 1, {0x7040}},
    {"ND6", 12371000, 1, {0x7060}},
    {"ND8", 12411000, 1, {0x6080}},
    {"ND10", 12451000, 1, {0x60A0}},
    {"ND12", 12491000, 1, {0x70C0}},
    {"ND14", 12531000, 1, {0x70E0}},
    {"ND16", 12571000, 1, {0x7100}},
    {"ND18", 12611000, 1, {0x7120}},
    {"ND20", 12651000, 1, {0x7140}},
    {"ND22", 12691000, 1, {0x7160}},
    {"ND24", 12731000, 1, {0x7180}},
}};

// The frequencies are not in ascending order: they form three groups of three, each group rising
// by about 1286 kHz per step and starting lower than the one before. Code that reads them must not
// assume a sorted list.
const ThreeSegmentPlan ThreeSegmentFrequencyPlan = {
    kThreeSegmentChannelCount, {104143, 105429, 106714, 100000, 101286, 102571, 95714, 97000, 98286}};

// Prefecture by prefecture: the count, then the channels in scan order.
const std::array<PrefectureChannels, kPrefectureCount> PrefectureChannelList = {{
    {36, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
          31, 32, 33, 34, 35, 36, 38, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}},                              // 0
    {25, {13, 14, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 30, 32, 35, 36, 39, 40, 41, 42, 43, 45, 47, 49}},  // 1
    {32, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29,
          30, 31, 32, 33, 34, 35, 36, 43, 45, 46, 47, 48, 50, 52, 55, 57}},  // 2
    {32, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
          29, 30, 37, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51}},  // 3
    {41, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
          34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53}},  // 4
    {33, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 31,
          32, 33, 34, 35, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48}},  // 5
    {32, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
          29, 30, 33, 35, 36, 37, 38, 40, 41, 42, 44, 45, 46, 47, 49, 51}},                                  // 6
    {22, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 31, 34, 39, 40, 41, 42, 47, 49}},          // 7
    {18, {14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 29, 34, 35, 39, 46, 47}},                          // 8
    {24, {13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30, 33, 35, 36, 37, 38, 39, 42, 43, 45}},  // 9
    {16, {13, 17, 19, 21, 22, 23, 24, 25, 26, 32, 51, 52, 53, 55, 57, 61}},                                  // 10
    {9, {21, 22, 23, 24, 25, 26, 29, 30, 34}},                                                               // 11
    {16, {20, 21, 22, 23, 24, 25, 26, 27, 30, 32, 34, 37, 38, 39, 40, 41}},                                  // 12
    {23, {13, 15, 17, 18, 19, 21, 22, 23, 24, 25, 26, 30, 32, 34, 35, 36, 37, 38, 40, 44, 45, 48, 50}},      // 13
    {30, {13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27, 28,
          30, 31, 32, 33, 34, 36, 37, 38, 39, 42, 43, 44, 45, 47, 49}},                      // 14
    {20, {18, 20, 21, 22, 24, 27, 28, 29, 30, 36, 37, 38, 39, 40, 46, 47, 48, 49, 50, 51}},  // 15
    {32, {13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28, 29,
          30, 31, 32, 33, 36, 37, 38, 39, 41, 43, 45, 47, 49, 52, 53, 61}},                  // 16
    {19, {19, 20, 21, 22, 24, 26, 27, 28, 29, 30, 31, 32, 34, 36, 41, 42, 43, 44, 47}},      // 17
    {20, {13, 15, 17, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 36, 37, 39, 40, 41, 43}},  // 18
    {41, {13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 34, 35,
          36, 37, 39, 41, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 60}},  // 19
    {9, {14, 15, 16, 17, 24, 29, 30, 31, 32}},                                               // 20
    {36, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31,
          32, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49, 51, 52, 53}},                              // 21
    {20, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 29, 34, 39, 41, 43, 48, 49}},                      // 22
    {21, {13, 14, 15, 16, 17, 18, 19, 21, 22, 24, 27, 28, 29, 30, 31, 32, 33, 37, 44, 47, 48}},                  // 23
    {14, {13, 14, 15, 16, 17, 19, 20, 21, 26, 27, 29, 31, 44, 48}},                                              // 24
    {22, {13, 14, 15, 16, 17, 19, 21, 22, 23, 25, 27, 28, 29, 30, 31, 37, 39, 42, 43, 45, 47, 49}},              // 25
    {10, {13, 14, 15, 16, 17, 18, 21, 24, 27, 28}},                                                              // 26
    {15, {13, 14, 15, 16, 17, 20, 22, 26, 29, 30, 31, 32, 34, 46, 48}},                                          // 27
    {9, {13, 14, 15, 16, 17, 22, 26, 29, 31}},                                                                   // 28
    {18, {13, 14, 15, 16, 17, 20, 21, 23, 24, 28, 30, 32, 34, 36, 42, 44, 46, 47}},                              // 29
    {18, {13, 14, 15, 16, 19, 20, 23, 26, 27, 29, 30, 31, 33, 36, 38, 50, 51, 52}},                              // 30
    {23, {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 35, 37, 38, 41, 43, 44, 45, 50, 56}},          // 31
    {25, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 26, 27, 29, 30, 31, 32, 33, 34, 37, 38, 43, 45, 46, 47, 49}},  // 32
    {39, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
          33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51}},  // 33
    {38, {13, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 29, 30, 31, 32, 34, 36, 37,
          38, 39, 40, 41, 42, 43, 46, 47, 48, 49, 50, 51, 52, 53, 54, 56, 58, 59, 61}},  // 34
    {13, {14, 22, 26, 27, 28, 29, 31, 32, 34, 35, 36, 39, 40}},                          // 35
    {15, {13, 15, 17, 18, 20, 21, 24, 27, 28, 30, 32, 38, 45, 46, 51}},                  // 36
    {35, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 30, 31,
          32, 33, 34, 35, 36, 37, 39, 40, 41, 43, 47, 49, 51, 54, 57, 58, 61}},  // 37
    {26,
     {13, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 33, 34, 35, 36, 37, 41, 42, 45, 47}},  // 38
    {23, {13, 16, 17, 18, 20, 21, 22, 24, 26, 27, 28, 29, 30, 31, 32, 34, 39, 40, 42, 44, 52, 55, 58}},          // 39
    {3, {25, 33, 44}},                                                                                           // 40
    {16, {13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 34, 38, 40, 42, 45}},                                      // 41
    {23, {13, 14, 15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28, 30, 31, 40, 41, 42, 43, 47, 48, 49}},          // 42
    {17, {13, 14, 15, 16, 17, 18, 20, 22, 23, 25, 26, 29, 32, 33, 34, 42, 47}},                                  // 43
    {18, {13, 14, 15, 16, 17, 18, 19, 21, 28, 29, 30, 31, 37, 38, 43, 44, 45, 46}},                              // 44
    {25, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 29, 30, 34, 36, 37, 38, 39, 40, 41, 43, 47, 49}},  // 45
    {11, {13, 14, 15, 16, 17, 25, 30, 31, 32, 33, 36}},                                                          // 46
}};

// Zeroed outputs together with a result of 0 mean that the region has no such UHF channel. An
// unknown region ends the same way, before the plan table is indexed.
DWORD GetUhfChannelFrequency(BYTE channel, BYTE region, DWORD* frequency, BYTE* bandwidth) {
  *frequency = 0;
  *bandwidth = 0;
  if (region >= kTerrestrialRegionCount) return 0;
  const RegionPlan& plan = kTerrestrialPlans[region];
  return lookUp(plan.Uhf, plan.UhfBandCount, channel, frequency, bandwidth);
}

// Works as the UHF lookup does, on the region's VHF band. Regions without one, such as 3 or 12,
// miss for every channel.
DWORD GetVhfChannelFrequency(BYTE channel, BYTE region, DWORD* frequency, BYTE* bandwidth) {
  *frequency = 0;
  *bandwidth = 0;
  if (region >= kTerrestrialRegionCount) return 0;
  const RegionPlan& plan = kTerrestrialPlans[region];
  return lookUp(plan.Vhf, plan.VhfBandCount, channel, frequency, bandwidth);
}

DWORD GetTerrestrialChannelFrequency(BYTE channel, BYTE region, DWORD* frequency, BYTE* bandwidth) {
  // UHF is tried only after VHF has missed. Channel 21 in region 4 misses VHF, then gets 474000
  // kHz from UHF. When both miss, the UHF call has zeroed the outputs again.
  return GetVhfChannelFrequency(channel, region, frequency, bandwidth) ||
                 GetUhfChannelFrequency(channel, region, frequency, bandwidth)
             ? 1
             : 0;
}

// The range may have holes, so `last` - `first` + 1 can exceed `count`: region 2 gives count 3,
// first 14, last 24. A region without bands, such as 14, or an unknown one gives three zeros.
// Cable channels are not counted.
void GetRegionChannelRange(BYTE region, WORD* count, WORD* first, WORD* last) {
  *count = *first = *last = 0;
  for (BYTE channel = 1; channel <= kLastScannedChannel; ++channel) {
    DWORD frequency;
    BYTE bandwidth;
    if (!GetTerrestrialChannelFrequency(channel, region, &frequency, &bandwidth)) continue;
    // Runs before the count goes up, so only the first channel found is stored here.
    if (*count == 0) *first = channel;
    *last = channel;
    ++*count;
  }
}

// Only an exact match in kHz counts. In region 4, 474000 gives channel 21 and 475000 gives 0,
// which can mean "none" because channels start at 1.
BYTE FindChannelByFrequency(BYTE region, DWORD frequency) {
  DWORD f;
  BYTE bandwidth;
  // Below the limit the ISDB region is searched as cable only. Cable and terrestrial numbers
  // overlap, for example 14 is 117143 kHz on cable and 473000 in kUhf6Isdb, so the frequency must
  // be kept to tell them apart.
  if (region == kISDBRegion && frequency < kFirstISDBTerrestrialFrequency) {
    for (WORD channel = 1; channel <= kCatvChannelCount; ++channel)
      if (GetCatvChannelFrequency(static_cast<BYTE>(channel), &f, &bandwidth) && f == frequency)
        return static_cast<BYTE>(channel);
    return 0;
  }
  // The scan goes upwards, so the lowest matching channel would be returned.
  for (BYTE channel = 1; channel <= kLastScannedChannel; ++channel)
    if (GetTerrestrialChannelFrequency(channel, region, &f, &bandwidth) && f == frequency) return channel;
  return 0;
}

WORD GetCatvChannelCount() { return kCatvChannelCount; }

// Unlike the terrestrial lookups, a channel outside 1 to kCatvChannelCount leaves both outputs
// unwritten, so they may be read only after a result of 1.
DWORD GetCatvChannelFrequency(BYTE channel, DWORD* frequency, BYTE* bandwidth) {
  if (channel < 1 || channel > kCatvChannelCount) return 0;
  *frequency = kCatvFrequencies[channel - 1];
  *bandwidth = 6;
  return 1;
}

// Transponder indexes start at 0 and end one below this count, whereas cable channels start at 1.
WORD GetBsTransponderCount() { return kSatelliteTransponderCount; }
DWORD GetBsTransponder(WORD index, DWORD* frequency, DWORD* bandwidth, DWORD* symbolRate) {
  return transponder(kBsTransponders, index, frequency, bandwidth, symbolRate);
}
void GetBsTransponderName(WORD index, BYTE* destination, BYTE size) {
  transponderName(kBsTransponders, index, destination, size);
}
BYTE GetBsTransponderTsidCount(WORD index) { return tsidCount(kBsTransponders, index); }
// Positions run from 0 to one below GetBsTransponderTsidCount for the same index; anything beyond
// gives 0.
WORD GetBsTransponderTsid(WORD index, BYTE position) { return tsid(kBsTransponders, index, position); }

WORD GetCsTransponderCount() { return kSatelliteTransponderCount; }
// Indexes belong to the CS table alone: index 0 is ND2 at 12291000 kHz here, but BS1 at 11727480
// in GetBsTransponder.
DWORD GetCsTransponder(WORD index, DWORD* frequency, DWORD* bandwidth, DWORD* symbolRate) {
  return transponder(kCsTransponders, index, frequency, bandwidth, symbolRate);
}
void GetCsTransponderName(WORD index, BYTE* destination, BYTE size) {
  transponderName(kCsTransponders, index, destination, size);
}
BYTE GetCsTransponderTsidCount(WORD index) { return tsidCount(kCsTransponders, index); }
WORD GetCsTransponderTsid(WORD index, BYTE position) { return tsid(kCsTransponders, index, position); }

}  // namespace viewer
