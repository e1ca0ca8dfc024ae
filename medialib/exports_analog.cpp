// Analog television: the country tables and the analog graph with its controls.
#include "medialib/analog_country_tables.h"
#include "medialib/analog_graph.h"
#include "medialib/export_frame.h"

using medialib::gatedCall;
using medialib::MyFilterGraph;

// Builds the analog chain on the non-digital base graph; a failure takes the whole graph down
// and leaves the flags clear.
BOOL QLN_AutoConstructFilterGraphForAnalogTV() {
  // The lambda's HRESULT is the build's own result on both paths, so what the teardown does or
  // returns never replaces the reason for a failure.
  return gatedCall<26>([](MyFilterGraph& gm) {
    const HRESULT hr = medialib::buildAnalogFrontChain(gm);
    if (SUCCEEDED(hr)) {
      // The front chain alone makes the analog graph playable; this export has no separate rear
      // step as digital TV does. Once the flag is set, QLN_ChangeDefaultMpegCodec stores nothing
      // until the flag is cleared again.
      gm.PlayableGraphBuilt = 1;
      return hr;
    }
    // True asks for the full teardown, as a failed digital front build does. The rear build passes
    // false because it keeps its front graph.
    gm.TearMyFilterGraph(true);
    // FrontGraphBuilt is cleared too, because the base graph that had set it went with the full
    // teardown.
    gm.FrontGraphBuilt = gm.PlayableGraphBuilt = gm.RecordingActive = 0;
    return hr;
  });
}

// The four table exports read constant tables only: no graph manager, no lock.
DWORD QLN_InquireAnalogTelevisionChannelFrequency(DWORD country, DWORD receptionType, DWORD channel) {
  // The result is in hertz, the same unit QLN_ATVSetFrequencyInHz takes.
  return medialib::analogChannelFrequencyHz(country, receptionType, channel);
}

// Answers for the country passed in, whatever country is configured in the graph manager, so no
// earlier set call is needed.
DWORD QLN_ATVGetCountryTVFormate(DWORD country) { return medialib::analogCountry(country).videoStandard; }

// Every output is optional: a null pointer skips that value and the others are still written. The
// result is TRUE in all cases, so it says nothing about whether the country was found.
BOOL QLN_ATVGetCountryTVBandwidthMinMaxChannelNumber(DWORD country, DWORD* bandwidthMHz, WORD* firstBroadcastChannel,
                                                     WORD* lastBroadcastChannel, WORD* firstCableChannel,
                                                     WORD* lastCableChannel) {
  // One lookup serves all five outputs, so the bandwidth and both channel ranges come from the
  // same entry.
  const medialib::AnalogCountry entries = medialib::analogCountry(country);
  if (bandwidthMHz != nullptr) *bandwidthMHz = entries.bandwidthMHz;
  if (firstBroadcastChannel != nullptr) *firstBroadcastChannel = entries.broadcast.firstChannel;
  if (lastBroadcastChannel != nullptr) *lastBroadcastChannel = entries.broadcast.lastChannel;
  if (firstCableChannel != nullptr) *firstCableChannel = entries.cable.firstChannel;
  if (lastCableChannel != nullptr) *lastCableChannel = entries.cable.lastChannel;
  return TRUE;
}

BOOL QLN_AnalogRadioGetMinMaxStepFrequency(DWORD* fmMin, DWORD* fmMax, DWORD* fmStep, DWORD* amMin, DWORD* amMax,
                                           DWORD* amStep) {
  // Lets a caller pass null for each value it does not want, for example to ask for the FM band
  // alone.
  const auto put = [](DWORD* out, DWORD value) {
    if (out != nullptr) *out = value;
  };
  put(fmMin, medialib::kFmRadioBand.minHz);
  put(fmMax, medialib::kFmRadioBand.maxHz);
  put(fmStep, medialib::kFmRadioBand.stepHz);
  put(amMin, medialib::kAmRadioBand.minHz);
  put(amMax, medialib::kAmRadioBand.maxHz);
  put(amStep, medialib::kAmRadioBand.stepHz);
  return TRUE;
}

BOOL QLN_ATVGetAvailableTVVideoFormats(DWORD* formats) {
  return gatedCall<51>([&](MyFilterGraph& gm) { return medialib::getAnalogVideoFormats(gm, formats); });
}

BOOL QLN_ATVGetAvailableTVAudioModes(DWORD* modes) {
  return gatedCall<52>([&](MyFilterGraph& gm) { return medialib::getAnalogAudioModes(gm, modes); });
}

BOOL QLN_ATVGetAvailableTunerModes(DWORD* modes) {
  return gatedCall<53>([&](MyFilterGraph& gm) { return medialib::getAnalogTunerModes(gm, modes); });
}

// The helper takes the configuration by reference, so null has to be turned into E_POINTER before
// the dereference.
BOOL QLN_ATVDevicePreconfig(AnalogDeviceConfig* config) {
  return gatedCall<54>([&](MyFilterGraph& gm) {
    return config != nullptr ? medialib::preconfigureAnalogDevice(gm, *config) : E_POINTER;
  });
}

// Gated counterpart of QLN_ATVGetCountryTVBandwidthMinMaxChannelNumber: it takes no country and
// reports the ranges held in the graph manager's Analog configuration instead of reading the
// table. Null outputs are skipped here too, and the lambda returns S_OK even if all five are null.
BOOL QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber(DWORD* bandwidthMHz, WORD* firstBroadcastChannel,
                                                                WORD* lastBroadcastChannel, WORD* firstCableChannel,
                                                                WORD* lastCableChannel) {
  return gatedCall<55>([&](MyFilterGraph& gm) {
    const medialib::AnalogConfiguration& a = gm.Analog;
    if (bandwidthMHz != nullptr) *bandwidthMHz = a.BandwidthMHz;
    if (firstBroadcastChannel != nullptr) *firstBroadcastChannel = a.Broadcast.firstChannel;
    if (lastBroadcastChannel != nullptr) *lastBroadcastChannel = a.Broadcast.lastChannel;
    if (firstCableChannel != nullptr) *firstCableChannel = a.Cable.firstChannel;
    if (lastCableChannel != nullptr) *lastCableChannel = a.Cable.lastChannel;
    return S_OK;
  });
}

BOOL QLN_ATVSetCountryAndInitialRelatedInnerInformation(DWORD country) {
  return gatedCall<56>([&](MyFilterGraph& gm) { return medialib::setAnalogCountry(gm, country); });
}

BOOL QLN_ATVSetSignalSource(DWORD source) {
  return gatedCall<57>([&](MyFilterGraph& gm) { return medialib::setAnalogSignalSource(gm, source); });
}

BOOL QLN_ATVSetAudioOutput(DWORD audioMode) {
  return gatedCall<58>([&](MyFilterGraph& gm) { return medialib::setAnalogAudioOutput(gm, audioMode); });
}

BOOL QLN_ATVSetTunerMode(DWORD tunerMode) {
  return gatedCall<59>([&](MyFilterGraph& gm) { return medialib::setAnalogTunerMode(gm, tunerMode); });
}

BOOL QLN_ATVSetTvAntennaType(DWORD inputType) {
  return gatedCall<60>([&](MyFilterGraph& gm) { return medialib::setAnalogAntennaType(gm, inputType); });
}

BOOL QLN_ATVSetTunerDeviceIndex(DWORD index) {
  return gatedCall<61>([&](MyFilterGraph& gm) { return medialib::setAnalogTunerDeviceIndex(gm, index); });
}

BOOL QLN_ATVSetVideoFormat(DWORD videoStandard) {
  return gatedCall<62>([&](MyFilterGraph& gm) { return medialib::setAnalogVideoFormat(gm, videoStandard); });
}

// Only a tuned frequency (result 0) is a success; 1 (the tuner failed) and 2 (out of its range)
// are not.
BOOL QLN_ATVSetFrequencyInHz(DWORD frequencyHz) {
  return gatedCall<63>([&](MyFilterGraph& gm) {
    // Folds the three results into two: Tuned becomes S_OK, while a failed tuner and an
    // out-of-range frequency both become E_FAIL. A direct cast would not do, since 1 and 2 are not
    // negative and would pass as successful HRESULTs.
    return medialib::setAnalogFrequency(gm, frequencyHz) == medialib::AnalogFrequencyResult::Tuned ? S_OK : E_FAIL;
  });
}

// Takes a channel number rather than a frequency, and hands on the helper's result without the
// folding that QLN_ATVSetFrequencyInHz needs.
BOOL QLN_ATVTuneChannelNumber(DWORD channel) {
  return gatedCall<64>([&](MyFilterGraph& gm) { return medialib::tuneAnalogChannel(gm, channel); });
}

// Reports the settings held in the graph manager without querying the device.
BOOL QLN_ATVGetDeviceConfig(AnalogDeviceConfig* config) {
  return gatedCall<65>([&](MyFilterGraph& gm) {
    if (config == nullptr) return E_POINTER;
    // The initialiser below is positional: signal source, country, tuner mode, audio output,
    // device index. It has to follow the member order of AnalogDeviceConfig, because swapping two
    // members of the same type would still compile and report wrong values.
    const medialib::AnalogConfiguration& a = gm.Analog;
    *config = AnalogDeviceConfig{a.SignalSource, a.Country, a.TunerMode, a.AudioOutput, a.TunerDeviceIndex};
    return S_OK;
  });
}

// Returns the remembered LastFrequencyHz and does not ask the tuner, so it is no proof of a
// present lock; QLN_ATVCheckChannelLock is the call for that.
BOOL QLN_ATVGetDeviceLastTuningFrequency(DWORD* frequencyHz) {
  return gatedCall<66>([&](MyFilterGraph& gm) {
    if (frequencyHz == nullptr) return E_POINTER;
    *frequencyHz = gm.Analog.LastFrequencyHz;
    return S_OK;
  });
}

BOOL QLN_ATVCheckChannelLock(DWORD* locked) {
  return gatedCall<67>([&](MyFilterGraph& gm) { return medialib::checkAnalogChannelLock(gm, locked); });
}

BOOL QLN_ATVObtainChannelTuningAVFrequencyInformation(AnalogChannelFrequencies* frequencies) {
  return gatedCall<68>([&](MyFilterGraph& gm) { return medialib::getAnalogChannelFrequencies(gm, frequencies); });
}

BOOL QLN_ATVCheckVideoPresent(DWORD* present) {
  return gatedCall<69>([&](MyFilterGraph& gm) { return medialib::checkAnalogVideoPresent(gm, present); });
}

BOOL QLN_ATVGetAudioStandard(DWORD* standard) {
  return gatedCall<70>([&](MyFilterGraph& gm) { return medialib::getAnalogAudioStandard(gm, standard); });
}

BOOL QLN_ATVSoftwareResetDevice() {
  return gatedCall<71>([](MyFilterGraph& gm) { return medialib::resetAnalogDevice(gm); });
}
