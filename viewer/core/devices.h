// The tuner devices: the list of devices the media library enumerates, which of them another
// viewer instance drives (its main window's caption is the device's identifier), the stable
// identifiers the schedule monitor names on the command line, the choice of a device, and
// building and playing the chosen one.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/types.h"

class TForm;

namespace viewer {

inline constexpr std::size_t kDeviceTextUnits = 256;
// Characters of the instance name in the device folder's name before longer names were kept whole
// (DeviceFolderInstance). The registry subkey and the fallback identifier take the whole name
// (DeviceInstanceKey).
inline constexpr std::size_t kFolderInstanceUnits = 17;

struct DEVICE_LIST_INFO {
  WORD DeviceNumber;  // 1-based, as the library numbers its devices
  WCHAR FriendlyName[kDeviceTextUnits];
  WCHAR DevicePath[kDeviceTextUnits];
  BYTE InUse;        // driven here (the current device) or by another instance
  HWND OtherWindow;  // the other instance's main window, or null
};

// The chosen device (InUse 1 once chosen); its names are the current device's.
extern DEVICE_LIST_INFO CurrentDevice;
extern WCHAR (&CurrentDeviceFriendlyName)[kDeviceTextUnits];
extern WCHAR (&CurrentDevicePath)[kDeviceTextUnits];
// No device chosen and no lost-picture notice (a new start of the core).
void ForgetChosenDevice();

// ---- the device list (under DeviceListLock; nothing while the lists are not initialised)
DWORD AddDeviceListItem(const DEVICE_LIST_INFO* record);
DWORD GetDeviceListItem(DWORD index, DEVICE_LIST_INFO* out);
DWORD SetDeviceListItem(DWORD index, const DEVICE_LIST_INFO* record);
void ClearDeviceList();

// The library's devices into the list and the free ones into the device window.
void EnumerateDigitalTVDevices();
// The number as decimal text.
void DeviceIndexToString(DWORD number, LPWSTR out, std::size_t capacity);
// "<friendly name>(Dev.<n>)", n handed out per instance name through the volatile registry key
// (afresh after every restart); "<friendly name>(<instance name>)" when the registry fails.
// Always writes a terminated identifier of at most capacity - 1 characters.
void BuildDeviceIdentifier(LPCWSTR friendlyName, LPCWSTR devicePath, LPWSTR out, std::size_t capacity);
// The text between the first two '#' that follow the first of the characters 'v', 'i', 'd',
// '_' in `path`, at most `maximum` characters of it, into `out` (maximum + 1 units, zeroed
// first). 1 when found, else 0 with `out` empty.
DWORD ExtractDeviceInstanceName(LPCWSTR path, LPWSTR out, std::size_t maximum);
// The whole instance name of `path` (as ExtractDeviceInstanceName finds it, without a bound): the
// registry subkey and the fallback identifier name a device by it, so devices whose names agree
// over their first 16 characters (a long serial and the host's "<serial>-2") are numbered apart,
// and a name of at most 16 characters is named as before. Empty when the path has none.
std::u16string DeviceInstanceKey(LPCWSTR path);
// The instance part of the device's data folder below `dataRoot` (which ends with '\'): the
// instance name, as it always was for a name of at most kFolderInstanceUnits characters. A longer
// name's folder was named by its first kFolderInstanceUnits characters, which every device agreeing
// over them shared; now it is the whole name, except for the one device that keeps the old folder
// (the first set up since, unless a device whose whole name is those characters claims its own
// folder back). The registry keeps which device that is.
std::u16string DeviceFolderInstance(LPCWSTR devicePath, const std::u16string& dataRoot);
// 1 when the friendly name is one of the supported devices'.
DWORD CheckSelectDeviceFirendlyName(LPCWSTR friendlyName);
// Chooses the first free, supported listed device whose identifier begins with `identifier` and
// sets the system up for it: 1, or 0 when there is none, the set-up failed (the device stays
// unchosen), or a device has been chosen already.
DWORD SelectDeviceByIdentifier(LPCWSTR identifier);
// Builds and plays the chosen device (while no graph exists): 1 when built, else 0. A failed
// build (the device or its service gone) shows the error window's lost-picture notice over the
// window the user watches, once, and returns at once: the timer builds again at its next tick.
DWORD ConstructAndPlaySelectedDevice();
// Puts the lost-picture notice up over the window the user watches, at once, when the device has
// gone from under a running graph; `recordingKept` says that the recording under way was ended
// and kept. Nothing when it is up already.
void ShowPictureLostNotice(bool recordingKept);
// Takes the lost-picture notice down (the timer calls it once the picture runs again).
void ClosePictureLostNotice();
// Whether the lost-picture notice is up.
bool PictureLostNoticeUp();
// The window the user watches: the video window of the display mode, the main window, or the
// device window before the first picture. What speaks to the user opens over it.
TForm* WindowInView();

}  // namespace viewer
