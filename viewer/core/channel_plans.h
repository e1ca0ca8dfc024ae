// The frequency plans the channel scan walks: rule-based terrestrial plans for 19 regions, the
// 63-channel cable plan, the BS and CS transponders with their names and transport stream ids, the
// 3-segment plan and the terrestrial channels of each prefecture, with the lookups over them.
//
// Terrestrial and cable frequencies are centre frequencies in kHz; bandwidths are whole MHz.
// Satellite frequencies are downlink kHz. Region 12 owns the cable, 3-segment, satellite and
// prefecture tables. All lookups are free functions without state.
#pragma once

#include <array>
#include <cstddef>

#include "platform/win32/types.h"

namespace viewer {

inline constexpr BYTE kTerrestrialRegionCount = 19;
inline constexpr BYTE kISDBRegion = 12;
inline constexpr WORD kCatvChannelCount = 63;
inline constexpr WORD kSatelliteTransponderCount = 12;
inline constexpr DWORD kSatelliteBandwidth = 34500;   // kHz
inline constexpr DWORD kSatelliteSymbolRate = 28860;  // kBd
inline constexpr std::size_t kTransponderNameBytes = 5;
inline constexpr std::size_t kMaxTransponderTsids = 4;
inline constexpr std::size_t kPrefectureCount = 47;
inline constexpr std::size_t kMaxPrefectureChannels = 41;
inline constexpr WORD kThreeSegmentChannelCount = 9;

// Region 12 frequencies below this one are looked up in the cable plan.
inline constexpr DWORD kFirstISDBTerrestrialFrequency = 473000;

struct SatelliteTransponder {
  char Name[kTransponderNameBytes];  // zero-padded ASCII
  DWORD Frequency;                   // downlink kHz
  BYTE TsidCount;
  WORD Tsid[kMaxTransponderTsids];  // empty slots 0
};

struct PrefectureChannels {
  DWORD Count;
  BYTE Channel[kMaxPrefectureChannels];  // UHF channels of region 12; empty slots 0
};

struct ThreeSegmentPlan {
  WORD Count;
  DWORD Frequency[kThreeSegmentChannelCount];  // kHz, addressed 1-based
};

extern const std::array<SatelliteTransponder, kSatelliteTransponderCount> kBsTransponders;
extern const std::array<SatelliteTransponder, kSatelliteTransponderCount> kCsTransponders;
extern const std::array<DWORD, kCatvChannelCount> kCatvFrequencies;  // channel 1 first
extern const ThreeSegmentPlan ThreeSegmentFrequencyPlan;
extern const std::array<PrefectureChannels, kPrefectureCount> PrefectureChannelList;

// Terrestrial lookups: both outputs are zeroed first; 1 when the region's plan has the channel.
DWORD GetUhfChannelFrequency(BYTE channel, BYTE region, DWORD* frequency, BYTE* bandwidth);
DWORD GetVhfChannelFrequency(BYTE channel, BYTE region, DWORD* frequency, BYTE* bandwidth);
// VHF first, then UHF.
DWORD GetTerrestrialChannelFrequency(BYTE channel, BYTE region, DWORD* frequency, BYTE* bandwidth);
// Over channels 1..125: how many have a frequency, the first and the last (all 0 when none).
void GetRegionChannelRange(BYTE region, WORD* count, WORD* first, WORD* last);
// The channel whose centre frequency is exactly `frequency`, else 0. Region 12 below 473000 kHz
// searches the cable plan.
BYTE FindChannelByFrequency(BYTE region, DWORD frequency);

// Cable and satellite lookups leave their outputs untouched when they fail.
WORD GetCatvChannelCount();
DWORD GetCatvChannelFrequency(BYTE channel, DWORD* frequency, BYTE* bandwidth);

WORD GetBsTransponderCount();
DWORD GetBsTransponder(WORD index, DWORD* frequency, DWORD* bandwidth, DWORD* symbolRate);
// Zeroes `size` bytes of the destination, then copies min(size, 5) bytes of the name.
void GetBsTransponderName(WORD index, BYTE* destination, BYTE size);
BYTE GetBsTransponderTsidCount(WORD index);
WORD GetBsTransponderTsid(WORD index, BYTE position);

WORD GetCsTransponderCount();
DWORD GetCsTransponder(WORD index, DWORD* frequency, DWORD* bandwidth, DWORD* symbolRate);
void GetCsTransponderName(WORD index, BYTE* destination, BYTE size);
BYTE GetCsTransponderTsidCount(WORD index);
WORD GetCsTransponderTsid(WORD index, BYTE position);

}  // namespace viewer
