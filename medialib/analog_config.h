// The graph manager's analog configuration: what the analog controls were last given (each
// stored before the device is asked, so a refusing device still leaves it) and the country's
// entries copied from the country tables.
#pragma once

#include "medialib/analog_country_tables.h"
#include "platform/win32/types.h"

namespace medialib {

// Signal sources of the analog controls.
inline constexpr DWORD kAnalogSourceTuner = 0;
inline constexpr DWORD kAnalogSourceComposite = 1;
inline constexpr DWORD kAnalogSourceSVideo = 2;

// Tuner modes of the analog controls (a mask of them where the device lists its modes).
inline constexpr DWORD kAnalogTunerTvAntenna = 1;
inline constexpr DWORD kAnalogTunerTvCable = 2;
inline constexpr DWORD kAnalogTunerFmRadio = 4;
inline constexpr DWORD kAnalogTunerAmRadio = 8;

struct AnalogConfiguration {
  DWORD Country = kAnalogCountryCount;  // no country
  DWORD TunerMode = 0;
  DWORD BandwidthMHz = kNoCountryBandwidthMHz;
  DWORD SignalSource = 3;  // none chosen yet
  DWORD AudioOutput = 0;
  DWORD TunerDeviceIndex = 0;
  WORD Channel = 0;
  DWORD LastFrequencyHz = 0;
  // From the country tables when a country is set.
  ReceptionPlan Broadcast;
  ReceptionPlan Cable;
  DWORD VideoStandard = kVideoStandardNone;
};

}  // namespace medialib
