// What differs per tuner device, decided from the tuner filter's friendly name when a graph is
// built: the driver provider the network provider uses, the capability flags that the signal
// bars, multi-tuner controls and scan frequencies read, the calls two outside device families
// need, and the tools page's picture and sound controls once playing starts.
#pragma once

#include <array>
#include <string_view>

#include "platform/win32/types.h"

struct TuneChannelRequest;

namespace viewer {

// Capability flags, 0 or 1; all cleared when the device's graph goes.
extern DWORD AF9015DeviceFlag;  // the vendor library's clean-up is due at teardown
extern DWORD FirstSignalFlag;   // with SecondSignalFlag: the bars show the quality value
extern DWORD SecondSignalFlag;
extern DWORD MultiTunerDeviceFlag;  // private start and stop controls are sent
extern DWORD FrequencyOffsetFlag;   // ISDB-T scan frequencies get +143 kHz

// One row of the friendly-name table, tried in order.
struct DeviceNameRow {
  std::u16string_view name;
  bool prefix;  // the name may go on after the row's text
  DWORD firstSignal, multiTuner, secondSignal, frequencyOffset;
  DWORD provider;
};
inline constexpr DWORD kProviderWhenUnknown = 5;
// The row a friendly name matches, or null.
const DeviceNameRow* FindDeviceNameRow(std::u16string_view friendlyName);

void PortingLayer_SetDigitalTVDeviceDriverProvider(LPCWSTR friendlyName);
void PortingLayer_InitialDigitalTVDeviceOthers(LPCWSTR friendlyName);
void PortingLayer_UnInitialDigitalTVDeviceOthers();
void PortingLayer_StartMultiTunerDevice();
void PortingLayer_StopMultiTunerDevice();
// kHz in, kHz out.
DWORD PortingLayer_GetDeviceTuningFrequency(DWORD frequency);
void PortingLayer_TuneDigitalTVDeviceOthers(const TuneChannelRequest* request);
void PortingLayer_SetModulationTypeOthers(DWORD networkKind);
// Re-applies the stored settings and sets the tools page's balance, decoder option, voice and
// picture controls from the stored values and the video decoder's ranges.
void SetupVideoDecoderAndApplySettings();

// The track-bar position (0 to 100) of a stored picture value within the decoder's range
// {minimum, maximum, step, default} of `property` (0 brightness, 1 contrast, 2 hue, 3 saturation),
// after the range is narrowed round the default. False when the range gives no position (a step
// of 0, or a narrowed maximum not above the minimum).
bool PictureTrackBarPosition(DWORD property, const std::array<FLOAT, 4>& range, FLOAT stored, int* position);
// The part of a picture control's range {minimum, maximum, step, default} that its track bar
// spans (property 0 brightness, 1 contrast, 2 hue, 3 saturation); false for another property.
bool NarrowPictureRange(DWORD property, const std::array<FLOAT, 4>& range, FLOAT* low, FLOAT* high);

}  // namespace viewer
