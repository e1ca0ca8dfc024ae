// Analog television by country: for each country index the video standard, the channel
// bandwidth, the broadcast (antenna) and cable channel ranges with their channel-to-frequency
// plans, and the telephone country code the analog tuner is given; and the analog radio bands.
//
// The tables are constant data and need neither the graph manager nor a lock. The media graph
// library reads them through its table exports and copies a country's entries into its analog
// configuration; the device support library carries the same tables, which differ only where
// its copy says so (AnalogTableCopy).
#pragma once

#include "platform/win32/types.h"

namespace medialib {

// Country indices 0 to 134 name a country; any higher index selects none.
inline constexpr DWORD kAnalogCountryCount = 135;

// Reception types of the channel lookup.
inline constexpr DWORD kReceptionBroadcast = 1;
inline constexpr DWORD kReceptionCable = 2;

// The video standard bits of the analog capture interfaces that the countries use.
inline constexpr DWORD kVideoStandardNone = 0;
inline constexpr DWORD kVideoStandardNtscM = 0x1;
inline constexpr DWORD kVideoStandardNtscMJ = 0x2;
inline constexpr DWORD kVideoStandardPalB = 0x10;
inline constexpr DWORD kVideoStandardPalD = 0x20;
inline constexpr DWORD kVideoStandardPalI = 0x100;
inline constexpr DWORD kVideoStandardPalM = 0x200;
inline constexpr DWORD kVideoStandardPalN = 0x400;
inline constexpr DWORD kVideoStandardSecamB = 0x1000;
inline constexpr DWORD kVideoStandardSecamD = 0x2000;
inline constexpr DWORD kVideoStandardSecamL = 0x40000;

// The bandwidth reported for no country.
inline constexpr DWORD kNoCountryBandwidthMHz = 10;

// A channel-to-frequency plan (defined with the tables).
struct FrequencyPlan;

// One way of receiving a country: the channel numbers it may tune and the plan that maps them.
// No country (or no plan) is the range 0-0 without a plan.
struct ReceptionPlan {
  WORD firstChannel = 0;
  WORD lastChannel = 0;
  const FrequencyPlan* plan = nullptr;

  // The video carrier of `channel` in Hz; 0 outside the range or where the plan has no entry.
  DWORD frequencyHz(DWORD channel) const;
};

// What the tables say of one country index.
struct AnalogCountry {
  DWORD videoStandard = kVideoStandardNone;
  DWORD bandwidthMHz = kNoCountryBandwidthMHz;
  ReceptionPlan broadcast;
  ReceptionPlan cable;
  DWORD countryCode = 0;  // international telephone code, 0 where none is assigned
};

// Which library's copy of the tables a lookup reads. The device support library's copy differs
// from the media graph library's in a few entries only (see the .cpp).
enum class AnalogTableCopy : BYTE { MediaGraphLibrary, DeviceSupportLibrary };

// The entries of `country`; an index of 135 or more gives no country (standard 0, bandwidth 10,
// both ranges 0-0 without a plan, code 0).
AnalogCountry analogCountry(DWORD country, AnalogTableCopy copy = AnalogTableCopy::MediaGraphLibrary);

// The video carrier in Hz of `channel` for `country` received as `receptionType` (1 broadcast,
// 2 cable); 0 for no country, another reception type, a channel out of range or without an entry.
DWORD analogChannelFrequencyHz(DWORD country, DWORD receptionType, DWORD channel);

// The telephone country code the analog tuner is given for `country`; 0 for an index not listed.
DWORD analogCountryCode(DWORD country);

// The analog radio bands, in Hz.
struct RadioBand {
  DWORD minHz;
  DWORD maxHz;
  DWORD stepHz;
};
inline constexpr RadioBand kFmRadioBand{87'500'000, 108'000'000, 100'000};
inline constexpr RadioBand kAmRadioBand{531'000, 1'700'000, 1'000};

}  // namespace medialib
