// The kernel-streaming property sets of analog capture drivers that programs reach through
// IKsPropertySet: the TV tuner set (mode capabilities and frequency) and the video decoder set
// (decoder status). The records keep the platform's byte layout: each begins with the KSPROPERTY
// header, and the instance data IKsPropertySet passes is the record after that header.
#pragma once

#include "platform/ks/ks.h"

DEFINE_GUID(PROPSETID_TUNER, 0x6A2E0605, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(PROPSETID_VIDCAP_VIDEODECODER, 0xC6E13350, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
            0x56);

// KSPROPERTY_TUNER.
inline constexpr ULONG KSPROPERTY_TUNER_CAPS = 0;
inline constexpr ULONG KSPROPERTY_TUNER_MODE_CAPS = 1;
inline constexpr ULONG KSPROPERTY_TUNER_MODE = 2;
inline constexpr ULONG KSPROPERTY_TUNER_STANDARD = 3;
inline constexpr ULONG KSPROPERTY_TUNER_FREQUENCY = 4;
inline constexpr ULONG KSPROPERTY_TUNER_INPUT = 5;
inline constexpr ULONG KSPROPERTY_TUNER_STATUS = 6;

// KS_TUNER_STRATEGY: how a tuner finds a station.
inline constexpr ULONG KS_TUNER_STRATEGY_PLL = 0x01;
inline constexpr ULONG KS_TUNER_STRATEGY_SIGNAL_STRENGTH = 0x02;
inline constexpr ULONG KS_TUNER_STRATEGY_DRIVER_TUNES = 0x04;

// KS_TUNER_TUNING_FLAGS.
inline constexpr ULONG KS_TUNER_TUNING_EXACT = 1;
inline constexpr ULONG KS_TUNER_TUNING_FINE = 2;
inline constexpr ULONG KS_TUNER_TUNING_COARSE = 3;

// KSPROPERTY_VIDEODECODER.
inline constexpr ULONG KSPROPERTY_VIDEODECODER_CAPS = 0;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_STANDARD = 1;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_STATUS = 2;
inline constexpr ULONG KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE = 3;

struct KSPROPERTY_TUNER_MODE_CAPS_S {
  KSPROPERTY Property;
  ULONG Mode;                // in: the AMTunerModeType asked about
  ULONG StandardsSupported;  // AnalogVideoStandard bits
  ULONG MinFrequency;        // Hz
  ULONG MaxFrequency;        // Hz
  ULONG TuningGranularity;   // Hz
  ULONG NumberOfInputs;
  ULONG SettlingTime;        // ms
  ULONG Strategy;            // KS_TUNER_STRATEGY
};
static_assert(sizeof(KSPROPERTY_TUNER_MODE_CAPS_S) == 56);

struct KSPROPERTY_TUNER_FREQUENCY_S {
  KSPROPERTY Property;
  ULONG Frequency;      // Hz
  ULONG LastFrequency;  // Hz, read only
  ULONG TuningFlags;    // KS_TUNER_TUNING_FLAGS
  ULONG VideoSubChannel;
  ULONG AudioSubChannel;
  ULONG Channel;
  ULONG Country;
};
static_assert(sizeof(KSPROPERTY_TUNER_FREQUENCY_S) == 52);

struct KSPROPERTY_VIDEODECODER_STATUS_S {
  KSPROPERTY Property;
  ULONG NumberOfLines;  // 525 or 625 lines detected
  ULONG SignalLocked;   // non-zero while the decoder is locked to a signal
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_STATUS_S) == 32);

// The instance data IKsPropertySet carries for a record: what follows its KSPROPERTY header.
template <typename Record>
void* instanceDataOf(Record* record) {
  return reinterpret_cast<BYTE*>(record) + sizeof(KSPROPERTY);
}
template <typename Record>
constexpr ULONG instanceSizeOf() {
  return static_cast<ULONG>(sizeof(Record) - sizeof(KSPROPERTY));
}
