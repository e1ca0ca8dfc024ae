/*
 * Adapts the viewer to the tuner in use and shows the stored settings on the settings form.
 * Selecting a device looks its friendly name up in a table, which picks the driver provider and
 * raises global flags; the start, stop and frequency functions then consult those flags, so
 * selection has to come first. Bandwidth and modulation calls compare the current device's name
 * instead. The picture functions turn a filter's reported range and a stored value into a track
 * bar position.
 */
#include "viewer/core/device_porting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "viewer/core/af15.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/devices.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/Unit11.h"

namespace viewer {

// Raised by PortingLayer_SetDigitalTVDeviceDriverProvider and all cleared by
// PortingLayer_UnInitialDigitalTVDeviceOthers; this one also decides whether af15_exit is due.
DWORD AF9015DeviceFlag = 0;
DWORD FirstSignalFlag = 0;
DWORD SecondSignalFlag = 0;
DWORD MultiTunerDeviceFlag = 0;
DWORD FrequencyOffsetFlag = 0;

namespace {

constexpr std::u16string_view kAF9015 = u"AF9015 BDA Filter";

// Flags: first signal, multi-tuner, second signal, frequency offset.
#define DTV_NONE 0, 0, 0, 0
#define DTV_ALL_FOUR 1, 1, 1, 1
#define DTV_THREE 1, 1, 1, 0
// After the name come the prefix switch, the four flags and the provider number. Search stops at
// the first match, so a prefix that begins another row's name would have to stand after it. The
// ISDB-S rows leave the frequency offset clear.
constexpr DeviceNameRow kDeviceNames[] = {
    {kAF9015, false, DTV_NONE, 5},
    {u"XK206 BDA Tuner Filter", false, DTV_NONE, 4},
    {u"Solvane ISDB-T IT9175 BDA Filter", false, 1, 0, 0, 0, 3},
    {u"Solvane USB adapter BDA Tuner", false, DTV_NONE, 1},
    {u"Newport Media DVB-T TV Tuner", false, DTV_NONE, 1},
    {u"ISDB-T 1 Segment Fujitsu Tuner", false, DTV_NONE, 1},
    {u"ISDB-T 13 Segment Fujitsu Tuner", false, DTV_NONE, 1},
    {u"ISDB-T 1+3 Segment Newport Media Tuner", false, DTV_NONE, 1},
    {u"ISDB-T 1 Segment Newport Media NMI325 Tuner", false, DTV_NONE, 1},
    {u"BDA HMTRX7314 Digital Tuner", false, DTV_NONE, 1},
    {u"BDA HMTRX7315 Digital Tuner", false, DTV_NONE, 1},
    {u"CDMB-T LGS8GL5 receiver", false, DTV_NONE, 0},
    {u"ATSC LGDT3303 receiver", false, DTV_NONE, 0},
    {u"ISDB-T Alps Nim receiver", false, DTV_NONE, 0},
    {u"ISDB-T Alps TDPJ4 Nim receiver", false, DTV_NONE, 0},
    {u"ISDB-T NewPort Media Nim receiver", false, DTV_NONE, 0},
    {u"ISDB-T Japan Fujitsu Nim receiver", false, DTV_NONE, 0},
    {u"ISDB-T Brazil Fujitsu Nim receiver", false, DTV_NONE, 0},
    {u"ISDB-T Toshiba Nim receiver", false, DTV_NONE, 0},
    {u"HMTN3385W Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"HMTN3385WQ Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"HMTN3385WQ Multi Tuner ISDB-S BDA Filter", true, DTV_THREE, 3},
    {u"HMTR7341 Dual Mode ISDB BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"HMTNX3386 Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"HMTN3397 Multi Tuner Dual Mode ISDB BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"Solvane HMTRX7342 Multi Tuner ISDB-T BDA Filter", true, 1, 0, 0, 0, 3},
    {u"HMTRX7350 ISDB-T(ISDB-Tsb) BDA Filter", false, 1, 1, 0, 0, 3},
    {u"TQR6R8 Multi Tuner ISDB-S BDA Filter", true, DTV_THREE, 3},
    {u"TQR6R8 Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"TQR6NB8 Multi Tuner ISDB-S BDA Filter", true, DTV_THREE, 3},
    {u"TQR6NB8 Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"TQZ6R8 Multi Tuner ISDB-S BDA Filter", true, DTV_THREE, 3},
    {u"TQZ6R8 Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"TQZ6NB8 Multi Tuner ISDB-S BDA Filter", true, DTV_THREE, 3},
    {u"TQZ6NB8 Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"VOLQK7NB Multi Tuner Dual Mode ISDB BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"TQR6NB9 Multi Tuner ISDB-S BDA Filter", true, DTV_THREE, 3},
    {u"TQR6NB9 Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"TQZ6NB9 Multi Tuner ISDB-S BDA Filter", true, DTV_THREE, 3},
    {u"TQZ6NB9 Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"VOLQK2NB1 Multi Tuner Dual Mode ISDB BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"VOLQK2NB9 Multi Tuner Dual Mode ISDB BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"VOLQK2RX Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"VOLQK2RXO Multi Tuner Dual Mode ISDB BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"VOLQK2RXO Multi Tuner ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"VOLQK7R Multi Tuner Dual Mode ISDB BDA Filter", true, DTV_ALL_FOUR, 3},
    {u"HMTRX7363 ISDB-T BDA Filter", true, DTV_ALL_FOUR, 3},
};
#undef DTV_NONE
#undef DTV_ALL_FOUR
#undef DTV_THREE

// Whole names compare over at most 256 characters.
std::u16string_view boundedName(LPCWSTR name) {
  // Null becomes an empty name, which matches no row. The view returned below points into the
  // caller's string.
  if (name == nullptr) return {};
  std::size_t n = 0;
  while (n < 256 && name[n] != 0) ++n;
  return std::u16string_view(name, n);
}

bool isCurrentDevice(std::u16string_view name) { return boundedName(CurrentDeviceFriendlyName) == name; }

}  // namespace

// A prefix row also accepts a name with something after it, such as a trailing number; other rows
// need the whole name. The result points into the static table and must not be freed.
const DeviceNameRow* FindDeviceNameRow(std::u16string_view friendlyName) {
  for (const DeviceNameRow& row : kDeviceNames) {
    if (row.prefix ? friendlyName.starts_with(row.name) : friendlyName == row.name) return &row;
  }
  return nullptr;
}

void PortingLayer_SetDigitalTVDeviceDriverProvider(LPCWSTR friendlyName) {
  QLN_SetDigitalTVDeviceFilterFriendlyName(friendlyName);
  // Cleared so the previous device's values do not carry over when the new name has no row or a
  // row without them. The AF9015 and first-signal flags are not reset here and last until
  // PortingLayer_UnInitialDigitalTVDeviceOthers.
  MultiTunerDeviceFlag = 0;
  SecondSignalFlag = 0;
  FrequencyOffsetFlag = 0;
  const DeviceNameRow* row = FindDeviceNameRow(boundedName(friendlyName));
  if (row == nullptr) {
    QLN_SetDigitalTVDriverProvider(kProviderWhenUnknown);
    return;
  }
  if (row->name == kAF9015) AF9015DeviceFlag = 1;
  if (row->firstSignal) FirstSignalFlag = 1;
  if (row->multiTuner) MultiTunerDeviceFlag = 1;
  if (row->secondSignal) SecondSignalFlag = 1;
  if (row->frequencyOffset) FrequencyOffsetFlag = 1;
  QLN_SetDigitalTVDriverProvider(row->provider);
}

// Tests the name, not the flag, while the matching af15_exit depends on the flag; the provider
// function must therefore have seen the same name for the two to pair up.
void PortingLayer_InitialDigitalTVDeviceOthers(LPCWSTR friendlyName) {
  if (boundedName(friendlyName) == kAF9015) af15_init();
}

void PortingLayer_UnInitialDigitalTVDeviceOthers() {
  // Must precede the clearing below, which also makes a second call skip af15_exit.
  if (AF9015DeviceFlag) af15_exit();
  AF9015DeviceFlag = 0;
  FirstSignalFlag = 0;
  SecondSignalFlag = 0;
  MultiTunerDeviceFlag = 0;
  FrequencyOffsetFlag = 0;
}

void PortingLayer_StartMultiTunerDevice() {
  if (!MultiTunerDeviceFlag) return;
  QLN_MultiTunerDevicePrivateIOControl(1);
  QLN_MultiTunerDevicePrivateIOControl(2);
}

void PortingLayer_StopMultiTunerDevice() {
  if (MultiTunerDeviceFlag) QLN_MultiTunerDevicePrivateIOControl(3);
}

// With the flag raised 1000 becomes 1143; otherwise the frequency passes unchanged.
DWORD PortingLayer_GetDeviceTuningFrequency(DWORD frequency) {
  return FrequencyOffsetFlag ? frequency + 143 : frequency;
}

void PortingLayer_TuneDigitalTVDeviceOthers(const TuneChannelRequest* request) {
  if (request != nullptr && isCurrentDevice(kAF9015)) af15_SetBandWidth(request->Bandwidth);
}

// The value sent for full-segment (kind 0) depends on the device, 1 or 3, while one-segment (kind
// 1) sends 20 for both. Other kinds and other devices send nothing.
void PortingLayer_SetModulationTypeOthers(DWORD networkKind) {
  DWORD fullSegment = 0;
  if (isCurrentDevice(u"BDA ISDBT MSI2500 Digital Tuner")) {
    fullSegment = 1;
  } else if (isCurrentDevice(u"Conexant Polaris ISDB-T BDA Tuner (South America)")) {
    fullSegment = 3;
  } else {
    return;
  }
  if (networkKind == 0) {
    QLN_DTVSetModulationType(fullSegment);
  } else if (networkKind == 1) {
    QLN_DTVSetModulationType(20);
  }
}

// The range holds minimum, maximum, step and default, in that order. Each case picks a narrower
// span for the track bar; an unknown property returns false and leaves both outputs untouched.
bool NarrowPictureRange(DWORD property, const std::array<FLOAT, 4>& range, FLOAT* low, FLOAT* high) {
  const FLOAT min = range[0], max = range[1], def = range[3];
  switch (property) {
    // With minimum 0, maximum 100 and default 50 this gives 35 to 65.
    case 0:
      *low = min + (def - min) * 0.7f;
      *high = max - (max - def) * 0.7f;
      return true;
    // Puts the default midway and does not consult the maximum: minimum 0 and default 100 give 50
    // to 150.
    case 1:
      *low = min + (def - min) * 0.5f;
      *high = *low + (def - *low) * 2.0f;
      return true;
    // Keeps 40 percent of each side: -180 to 180 around 0 becomes -72 to 72.
    case 2:
      *low = def - (def - min) * 0.4f;
      *high = def + (max - def) * 0.4f;
      return true;
    case 3:
      *low = min;
      *high = min + (def - min) * 2.0f;
      return true;
    default:
      return false;
  }
}

bool PictureTrackBarPosition(DWORD property, const std::array<FLOAT, 4>& range, FLOAT stored, int* position) {
  const FLOAT step = range[2];
  FLOAT low = 0, high = 0;
  if (!NarrowPictureRange(property, range, &low, &high)) return false;
  // A step of 0 or an empty range would divide by zero: the position stays as it was.
  if (!(step != 0.0f) || !(high > low) || !std::isfinite(stored)) return false;
  // The position is the stored value's percentage of the narrowed span, cut toward zero; the step
  // cancels out. For property 0 with range 0, 100, 1, 50, a stored 45 gives 10 / 30, so 33. Values
  // outside the span go below 0 or above 100.
  const FLOAT numerator = (stored - low) / step * 1000.0f;
  const FLOAT denominator = (high - low) / step * 1000.0f;
  const double value = std::trunc(100.0 * static_cast<double>(numerator) / static_cast<double>(denominator));
  // Catches what the first test lets through, such as a NaN step. The clamp then keeps the
  // conversion to int in range.
  if (!std::isfinite(value)) return false;
  *position = static_cast<int>(std::clamp(value, -1.0e6, 1.0e6));
  return true;
}

void SetupVideoDecoderAndApplySettings() {
  ApplyStoredSettings();
  auto showPosition = [](TTrackBar* bar) {
    // Reads the position back from the bar, so the hint shows what the control holds.
    const std::string text = std::to_string(static_cast<int>(bar->Position));
    bar->Hint = UnicodeString(text.begin(), text.end());
  };

  TTrackBar* balance = Form11->TrackBar_Balance;
  // A balance of 0 lands on 25 and 10000 on 30.
  balance->Position = static_cast<int>(GetEnvironmentSettingCurrentAudioBalance() / 2000 + 25);
  showPosition(balance);

  const DWORD acceleration = GetEnvironmentSettingCurrentVideoDecoderAccelerationMode();
  Form11->ComboBox_VideoDecoderOption->ItemIndex = acceleration <= 2 ? static_cast<int>(acceleration) : 0;

  const DWORD voice = GetEnvironmentSettingCurrentVoiceType();
  // A larger value leaves the three buttons as they are, whereas an unknown acceleration mode
  // above falls back to item 0.
  if (voice <= 2) {
    Form11->RadioButton_Main->Checked = voice == 0;
    Form11->RadioButton_Main_Sub->Checked = voice == 1;
    Form11->RadioButton_Sub->Checked = voice == 2;
  }

  // Both arrays must follow the property numbers used by NarrowPictureRange: brightness 0,
  // contrast 1, hue 2, saturation 3.
  TTrackBar* const bars[4] = {Form11->TrackBar_Brightness, Form11->TrackBar_Contrast, Form11->TrackBar_Hue,
                              Form11->TrackBar_Saturation};
  const FLOAT stored[4] = {GetEnvironmentSettingCurrentDigitalBrightness(),
                           GetEnvironmentSettingCurrentDigitalContrast(), GetEnvironmentSettingCurrentDigitalHue(),
                           GetEnvironmentSettingCurrentDigitalSaturation()};
  DWORD status = 0;
  QLN_OrrelVaneGetVideoDecoderStatusDXVA(&status);
  for (DWORD property = 0; property < 4; ++property) {
    TTrackBar* bar = bars[property];
    // A nonzero status disables all four bars and leaves their positions and hints alone.
    if (status != 0) {
      bar->Enabled = false;
      continue;
    }
    bar->Enabled = true;
    std::array<FLOAT, 4> range{};
    int position = 0;
    // If the range cannot be read or used, the bar stays where it was and only its hint is
    // refreshed.
    if (QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(property, range.data()) &&
        PictureTrackBarPosition(property, range, stored[property], &position)) {
      bar->Position = position;
    }
    showPosition(bar);
  }
}

}  // namespace viewer
