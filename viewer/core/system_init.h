// The frame of the viewer's use of the media library and of a device's data files: the start-up
// initialisation, the per-device set-up (data folder, file reset, files, control-layer locks,
// the 1-second system timer) and the shutdown that undoes both.
#pragma once

#include "platform/win32/sync.h"
#include "platform/win32/types.h"
#include "viewer/core/data_store_records.h"

namespace viewer {

inline constexpr std::size_t kFolderUnits = 512;

// The data root: the documents folder + "\SolvaneTV\Private\", or the install folder.
extern WCHAR DataRootFolder[kFolderUnits];
// The selected device's data folder (every data file lives there).
extern WCHAR DeviceDataFolder[kFolderUnits];
// The "Language" setting.
extern DWORD LanguageCode;

// The control-layer locks, made by the per-device set-up and deleted at shutdown: graph
// construction and changes; play, pause, stop and the system timer's tick; the channel scans.
extern CRITICAL_SECTION GraphLock;
extern CRITICAL_SECTION PlaybackLock;
extern CRITICAL_SECTION ScanLock;
// 1 while the three locks exist.
DWORD ControlLocksReady();

// Holds one of the control-layer locks for a scope; does nothing while the locks do not exist
// (before a device is set up), so a caller on the UI thread never enters a lock never made.
class ControlLockHold {
 public:
  explicit ControlLockHold(CRITICAL_SECTION& lock);
  ~ControlLockHold();
  ControlLockHold(const ControlLockHold&) = delete;
  ControlLockHold& operator=(const ControlLockHold&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

// The recording-information record the recorder fills (its five buffers are emptied here).
extern RECORD_LIST_INFO CurrentRecordInformation;

// Settings, data root, device-identifier key, language and fonts, the media library: 1, or 0
// after telling the user what failed.
DWORD InitialSystem();
DWORD InitialSystemThunk();
// The selected device's folder, files, locks and system timer: 1, or 0 after telling the user,
// with the files opened so far closed and the media library uninitialised.
DWORD InitialSystemForSelectedDevice(LPCWSTR friendlyName, LPCWSTR devicePath);
// Undoes what the two set up; safe after a failed or missing set-up and when called again.
void UnInitialSystem();

}  // namespace viewer
