// Analog television: the country tables and the analog graph with its controls.
#include "medialib/analog_country_tables.h"
#include "medialib/export_frame.h"

using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_AutoConstructFilterGraphForAnalogTV() { return gatedNotBuilt<26>(); }

// The four table exports read constant tables only: no graph manager, no lock.
DWORD QLN_InquireAnalogTelevisionChannelFrequency(DWORD country, DWORD receptionType, DWORD channel) {
  return medialib::analogChannelFrequencyHz(country, receptionType, channel);
}

DWORD QLN_ATVGetCountryTVFormate(DWORD country) { return medialib::analogCountry(country).videoStandard; }

BOOL QLN_ATVGetCountryTVBandwidthMinMaxChannelNumber(DWORD country, DWORD* bandwidthMHz, WORD* firstBroadcastChannel,
                                                     WORD* lastBroadcastChannel, WORD* firstCableChannel,
                                                     WORD* lastCableChannel) {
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

BOOL QLN_ATVGetAvailableTVVideoFormats(DWORD* formats) { return gatedNotBuilt<51>(); }

BOOL QLN_ATVGetAvailableTVAudioModes(DWORD* modes) { return gatedNotBuilt<52>(); }

BOOL QLN_ATVGetAvailableTunerModes(DWORD* modes) { return gatedNotBuilt<53>(); }

BOOL QLN_ATVDevicePreconfig(AnalogDeviceConfig* config) { return gatedNotBuilt<54>(); }

BOOL QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber(DWORD* bandwidthMHz, WORD* firstBroadcastChannel,
                                                                WORD* lastBroadcastChannel, WORD* firstCableChannel,
                                                                WORD* lastCableChannel) {
  return gatedNotBuilt<55>();
}

BOOL QLN_ATVSetCountryAndInitialRelatedInnerInformation(DWORD country) { return gatedNotBuilt<56>(); }

BOOL QLN_ATVSetSignalSource(DWORD source) { return gatedNotBuilt<57>(); }

BOOL QLN_ATVSetAudioOutput(DWORD audioMode) { return gatedNotBuilt<58>(); }

BOOL QLN_ATVSetTunerMode(DWORD tunerMode) { return gatedNotBuilt<59>(); }

BOOL QLN_ATVSetTvAntennaType(DWORD inputType) { return gatedNotBuilt<60>(); }

BOOL QLN_ATVSetTunerDeviceIndex(DWORD index) { return gatedNotBuilt<61>(); }

BOOL QLN_ATVSetVideoFormat(DWORD videoStandard) { return gatedNotBuilt<62>(); }

BOOL QLN_ATVSetFrequencyInHz(DWORD frequencyHz) { return gatedNotBuilt<63>(); }

BOOL QLN_ATVTuneChannelNumber(DWORD channel) { return gatedNotBuilt<64>(); }

BOOL QLN_ATVGetDeviceConfig(AnalogDeviceConfig* config) { return gatedNotBuilt<65>(); }

BOOL QLN_ATVGetDeviceLastTuningFrequency(DWORD* frequencyHz) { return gatedNotBuilt<66>(); }

BOOL QLN_ATVCheckChannelLock(DWORD* locked) { return gatedNotBuilt<67>(); }

BOOL QLN_ATVObtainChannelTuningAVFrequencyInformation(AnalogChannelFrequencies* frequencies) {
  return gatedNotBuilt<68>();
}

BOOL QLN_ATVCheckVideoPresent(DWORD* present) { return gatedNotBuilt<69>(); }

BOOL QLN_ATVGetAudioStandard(DWORD* standard) { return gatedNotBuilt<70>(); }

BOOL QLN_ATVSoftwareResetDevice() { return gatedNotBuilt<71>(); }
