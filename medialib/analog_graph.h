// Analog television: the front chain of an analog capture device (TV tuner, crossbar, TV audio,
// capture device, each found in its device category), the controls that reach it through the
// standard analog capture interfaces and property sets, and the preconfiguration that takes the
// capture outputs through tees, the AVI decompressor and the deinterlacer to the renderers.
//
// Every operation runs inside an export's ApiLock on the graph manager; each returns an HRESULT
// (the frequency set its own 0/1/2 result) and stores its setting in the analog configuration
// before it asks the device.
#pragma once

#include "medialib/graph_manager.h"
#include "platform/win32/types.h"

// What QLN_ATVDevicePreconfig applies and QLN_ATVGetDeviceConfig reports.
struct AnalogDeviceConfig {
  DWORD SignalSource;
  DWORD Country;
  DWORD TunerMode;
  DWORD AudioOutput;
  DWORD TunerDeviceIndex;
};
static_assert(sizeof(AnalogDeviceConfig) == 20);

// The carriers of the channel the tuner is on, in Hz.
struct AnalogChannelFrequencies {
  DWORD VideoFrequency;
  DWORD AudioFrequency;
};
static_assert(sizeof(AnalogChannelFrequencies) == 8);

namespace medialib {

// Results of setAnalogFrequency.
enum class AnalogFrequencyResult : DWORD { Tuned = 0, Failed = 1, OutOfRange = 2 };

// Tuner, crossbar, TV audio and capture device connected in that order (GraphKind 0 first).
HRESULT buildAnalogFrontChain(MyFilterGraph& gm);

HRESULT setAnalogCountry(MyFilterGraph& gm, DWORD country);
HRESULT setAnalogSignalSource(MyFilterGraph& gm, DWORD source);
HRESULT setAnalogAudioOutput(MyFilterGraph& gm, DWORD audioOutput);
HRESULT setAnalogTunerMode(MyFilterGraph& gm, DWORD tunerMode);
HRESULT setAnalogAntennaType(MyFilterGraph& gm, DWORD antennaType);
HRESULT setAnalogTunerDeviceIndex(MyFilterGraph& gm, DWORD index);
HRESULT setAnalogVideoFormat(MyFilterGraph& gm, DWORD videoStandard);
AnalogFrequencyResult setAnalogFrequency(MyFilterGraph& gm, DWORD frequencyHz);
HRESULT tuneAnalogChannel(MyFilterGraph& gm, DWORD channel);

// Reads; each writes 0 to its out value before it asks the device.
HRESULT getAnalogVideoFormats(MyFilterGraph& gm, DWORD* formats);
HRESULT getAnalogAudioModes(MyFilterGraph& gm, DWORD* modes);
HRESULT getAnalogTunerModes(MyFilterGraph& gm, DWORD* modes);
HRESULT checkAnalogChannelLock(MyFilterGraph& gm, DWORD* locked);
HRESULT checkAnalogVideoPresent(MyFilterGraph& gm, DWORD* present);
HRESULT getAnalogAudioStandard(MyFilterGraph& gm, DWORD* standard);
HRESULT resetAnalogDevice(MyFilterGraph& gm);
HRESULT getAnalogChannelFrequencies(MyFilterGraph& gm, AnalogChannelFrequencies* frequencies);

// Applies a whole configuration, then connects the capture outputs to the renderers.
HRESULT preconfigureAnalogDevice(MyFilterGraph& gm, const AnalogDeviceConfig& config);

}  // namespace medialib
