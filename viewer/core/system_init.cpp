/*
 * Brings the viewer up in two stages and takes it down again. InitialSystem reads the registry
 * settings, picks the data root and starts the media library; InitialSystemForSelectedDevice then
 * picks the device's folder, opens its data files, makes the three locks and starts the system
 * timer. The second stage builds its folder from the data root, so it must run after the first.
 * UnInitialSystem stops the timer and tears down the graph before it deletes the locks and closes
 * the files. Two flags carry state between the stages: whether the locks exist, and whether a
 * failed set-up has already released the library.
 */
#include "viewer/core/system_init.h"

#include <string>

#include "platform/ui/dialog.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/channel_backup.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/devices.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/language.h"
#include "viewer/core/osd_indicators.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/trace.h"

namespace viewer {

WCHAR DataRootFolder[kFolderUnits];
WCHAR DeviceDataFolder[kFolderUnits];
DWORD LanguageCode = 0;
CRITICAL_SECTION GraphLock;
CRITICAL_SECTION PlaybackLock;
CRITICAL_SECTION ScanLock;
RECORD_LIST_INFO CurrentRecordInformation{};

namespace {

constexpr WCHAR kShellFoldersKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\";
constexpr WCHAR kDeviceIdentifierKey[] = u"Software\\Solvane\\Application\\DeviceIdentifierInformation";
constexpr WCHAR kPrivateFolder[] = u"\\SolvaneTV\\Private\\";

// Set after all three locks are made and cleared once they are deleted; ControlLockHold relies on
// it to know whether a lock can be entered.
bool locksReady = false;
UINT_PTR systemTimer = 0;
// A failed device set-up uninitialises the media library; the next choice of a device starts it
// again, so that the device plays once the cause (a folder that cannot be written) is mended.
bool libraryReleasedBySetup = false;

// Copies `text` into a folder buffer; false (buffer untouched) when it does not fit.
bool setFolder(WCHAR (&folder)[kFolderUnits], const std::u16string& text) {
  // A text of exactly kFolderUnits characters is refused too, because the terminator needs the
  // last place.
  if (text.size() >= kFolderUnits) return false;
  std::u16string(text).copy(folder, text.size());
  folder[text.size()] = u'\0';
  return true;
}

void freeRecordInformationBuffers() {
  // The lengths go to 0 together with the buffers, so that the record does not state a length for
  // a text that is gone.
  freeRecordInfoBuffers(&CurrentRecordInformation);
  CurrentRecordInformation.ProviderNameLength = 0;
  CurrentRecordInformation.ServiceNameLength = 0;
  CurrentRecordInformation.EventNameLength = 0;
  CurrentRecordInformation.EventTextLength = 0;
  CurrentRecordInformation.MediaPathLength = 0;
}

// The data root from the documents folder, else the install folder.
void pickDataRoot() {
  // The install folder goes in first, so each early way out below leaves a usable root.
  setFolder(DataRootFolder, InstallPath);
  HKEY key = nullptr;
  if (!RegistryOpenKey(HKEY_CURRENT_USER, kShellFoldersKey, &key)) return;
  WCHAR personal[kFolderUnits] = {};
  if (RegistryReadString(key, u"Personal", personal, kFolderUnits)) {
    const std::u16string root = std::u16string(personal) + kPrivateFolder;
    if (!setFolder(DataRootFolder, root)) setFolder(DataRootFolder, InstallPath);
  }
  RegistryCloseKey(key);
}

// The device's data folder: <data root><instance name>\<friendly name>\, else
// <install folder><friendly name>\. Either is created when missing (the files are made in it
// next, so a folder left uncreated would stop the device from ever starting).
void pickDeviceFolder(LPCWSTR friendlyName, LPCWSTR devicePath) {
  const std::u16string name = friendlyName ? friendlyName : u"";
  // An empty instance name skips the data root; so does a path that is too long or a folder that
  // cannot be created, and the install folder is used then.
  if (const std::u16string instance = DeviceFolderInstance(devicePath, DataRootFolder); !instance.empty()) {
    const std::u16string folder = std::u16string(DataRootFolder) + instance + u"\\" + name + u"\\";
    if (setFolder(DeviceDataFolder, folder) && CreateDirectoryPath(DeviceDataFolder)) return;
  }
  const std::u16string fallback = std::u16string(InstallPath) + name + u"\\";
  if (!setFolder(DeviceDataFolder, fallback)) setFolder(DeviceDataFolder, InstallPath);
  CreateDirectoryPath(DeviceDataFolder);
}

// Whether the data files must start again: on the first run after installation, or when the
// settings file is of another format version.
bool resetDue() {
  if (FirstRunFlag) return true;
  // A settings file that cannot be opened or read does not count as another version, so the data
  // files are kept in that case.
  if (!OpenEnvironmentFile()) return false;
  ENVIRONMENT_SETTING stored{};
  InitialEnvironmentDefaults(&stored);
  const bool read = ReadEnvironmentFile(&stored);
  CloseEnvironmentFile();
  return read && stored.FormatVersion != kEnvironmentFormatVersion;
}

void resetDataFiles() {
  if (OpenEnvironmentFile()) DeleteEnvironmentFile();
  if (OpenScheduleFile()) DeleteScheduleFile();
  if (OpenIEPGFile()) DeleteIEPGFile();
  // The list file is opened a second time after its deletion, now to receive the default list.
  if (OpenIEPGFile()) {
    WriteDefaultIEPGList();
    CloseIEPGFile();
  }
  InitialDigitalTVRelatedFilesAndDataStructure();
  DeleteProgramFiles();
}

// Returns 0 so that a caller can report, release the library and leave in one statement. Callers
// close the files they have opened before coming here.
DWORD deviceSetupFailed(LPCWSTR text) {
  ShowErrorBox(text);
  QLN_UninitializeComponent();
  libraryReleasedBySetup = true;
  return 0;
}

}  // namespace

DWORD ControlLocksReady() { return locksReady ? 1 : 0; }

// The choice is made once, at construction: the destructor leaves a lock only if this object
// entered it, even when the locks were made in between.
ControlLockHold::ControlLockHold(CRITICAL_SECTION& lock) : lock_(locksReady ? &lock : nullptr) {
  if (lock_) EnterCriticalSection(lock_);
}
ControlLockHold::~ControlLockHold() {
  if (lock_) LeaveCriticalSection(lock_);
}

DWORD InitialSystem() {
  SystemInitialised = 0;
  libraryReleasedBySetup = false;
  if (!ReadApplicationRegistrySettings()) return 0;
  pickDataRoot();

  HKEY key = nullptr;
  if (!RegistryOpenKey(HKEY_CURRENT_USER, kApplicationKey, &key)) {
    ShowErrorBox(u"Important Data Struct Not Found(1).");
    return 0;
  }
  DWORD location = 0;
  // The location is read only when the language was, so the message number below tells which of
  // the two values failed: (1) the language, (2) the location.
  const bool language = RegistryReadDword(key, u"Language", &LanguageCode);
  const bool locationRead = language && RegistryReadDword(key, u"ISDBT Location", &location);
  if (!language || !locationRead) {
    ShowErrorBox(language ? u"Get Important Information Failed(2)." : u"Get Important Information Failed(1).");
    RegistryCloseKey(key);
    return 0;
  }
  if (!RegistryCloseKey(key)) {
    ShowErrorBox(u"Close Important Information Failed.", true);
    return 0;
  }

  HKEY identifiers = nullptr;
  DWORD disposition = 0;
  // A volatile key is kept in memory and does not outlast the user's registry hive being unloaded.
  // The index is therefore set to 0 only when the key is new; a later start that finds the key
  // leaves the index as it stands.
  if (!RegistryCreateKey(HKEY_CURRENT_USER, kDeviceIdentifierKey, REG_OPTION_VOLATILE, &identifiers, &disposition)) {
    ShowErrorBox(u"Create Important Data Struct Failed.");
    return 0;
  }
  if (disposition == REG_CREATED_NEW_KEY) RegistryWriteDword(identifiers, u"DeviceIdentifierIndex", 0);
  if (!RegistryCloseKey(identifiers)) {
    ShowErrorBox(u"Close Important Information Failed.", true);
    return 0;
  }

  LoadLanguageMenuFile(LanguageCode);
  SelectLocationFont(location);
  if (!QLN_InitializeComponent()) {
    ShowErrorBox(u"Initialize COM Components Failed.");
    return 0;
  }
  return 1;
}

DWORD InitialSystemThunk() { return InitialSystem(); }

DWORD InitialSystemForSelectedDevice(LPCWSTR friendlyName, LPCWSTR devicePath) {
  // An earlier failed set-up has released the library, so it must be started again before this
  // device is used. The flag stays set if that fails, and the next choice of a device tries once
  // more.
  if (libraryReleasedBySetup) {
    if (!QLN_InitializeComponent()) {
      ShowErrorBox(u"Initialize COM Components Failed.");
      return 0;
    }
    libraryReleasedBySetup = false;
  }
  // The folder comes first because the steps after it work on the device's own files.
  pickDeviceFolder(friendlyName, devicePath);
  SetDeviceDataFolder(DeviceDataFolder);
  // A scan cut short by a crash is undone before anything reads the channel files it left.
  if (std::u16string why; !UndoUnfinishedScan(&why)) ShowErrorBox(why.c_str());
  // The reset comes after the unfinished scan is undone and before the files are opened for use
  // below.
  if (resetDue()) resetDataFiles();

  if (!InitialEnvironmentSetting(&dataStore().environment)) return deviceSetupFailed(u"System Initialization Failed.");
  if (!OpenScheduleFile()) {
    CloseEnvironmentFile();
    return deviceSetupFailed(u"Application Initialization Failed.");
  }
  if (!OpenIEPGFile()) {
    // Each failure from here on closes what the earlier steps opened, so a new attempt does not
    // start with files left open.
    CloseEnvironmentFile();
    CloseScheduleFile();
    return deviceSetupFailed(u"Application Initialization Failed.");
  }
  if (!InitialDigitalTVRelatedFilesAndDataStructure()) {
    CloseEnvironmentFile();
    CloseScheduleFile();
    CloseIEPGFile();
    CloseProgramFiles();
    return deviceSetupFailed(u"Application Initialization Failed.");
  }

  freeRecordInformationBuffers();
  // Choosing another device comes through here again; the locks are made only the first time,
  // since initialising a critical section twice is not allowed.
  if (!locksReady) {
    InitializeCriticalSection(&GraphLock);
    InitializeCriticalSection(&PlaybackLock);
    InitializeCriticalSection(&ScanLock);
    locksReady = true;
  }
  ResetErrorMessageState();
  // A timer without a window gets a new identifier from each SetTimer call, so the old one would
  // go on ticking beside the new one if it were not killed.
  if (systemTimer) KillTimer(nullptr, systemTimer);
  systemTimer = SetTimer(nullptr, 0, 1000, SystemPollTimerProc);
  // Set last, so the flag goes up only once files, locks and timer are all in place.
  SystemInitialised = 1;
  return 1;
}

void UnInitialSystem() {
  // A recording still running is finished first: its ".OOO" is written and the flag cleared.
  FinishRecordingOnTeardown();
  SystemInitialised = 0;
  if (systemTimer) {
    KillTimer(nullptr, systemTimer);
    systemTimer = 0;
  }
  freeRecordInformationBuffers();
  PortingLayer_StopMultiTunerDevice();
  PortingLayer_UnInitialDigitalTVDeviceOthers();
  ClearBMLDSMCCPID();
  CloseBML();
  CloseSubtitle();
  QLN_TearFilterGraph(1);
  QuillonStatus = kStopped;
  // The locks go after the timer and the graph, whose teardown above may still need them.
  if (locksReady) {
    DeleteCriticalSection(&GraphLock);
    DeleteCriticalSection(&PlaybackLock);
    DeleteCriticalSection(&ScanLock);
    locksReady = false;
  }
  CloseEnvironmentFile();
  CloseScheduleFile();
  CloseIEPGFile();
  CloseProgramFiles();
  // A failed device set-up has already uninitialised the library; a second call would not be
  // matched by an initialisation.
  if (!libraryReleasedBySetup) QLN_UninitializeComponent();
  libraryReleasedBySetup = false;
}

}  // namespace viewer
