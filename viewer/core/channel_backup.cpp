// The channel files a scan replaces, kept in memory for the scan's length (a few hundred kilobytes
// at most: 828 bytes and the names per program). Read through the platform's files, as the store
// writes them; written back whole over whatever the scan left.
#include "viewer/core/channel_backup.h"

#include "platform/win32/file.h"
#include "platform/win32/handle.h"
#include "platform/win32/status.h"
#include "platform/win32/wstring.h"
#include "viewer/core/data_store.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/trace.h"

namespace viewer {

namespace {

// Far beyond any channel file the viewer writes; a larger one is not kept.
constexpr DWORD kMaxKeptFileBytes = 16u << 20;

std::vector<std::u16string> channelFilePaths() {
  const std::u16string& folder = dataStore().folder;
  std::vector<std::u16string> paths = {folder + u"ProgramList.AAA", folder + u"TransportList.BBB",
                                       folder + u"Schedule.SSS"};
  for (const TransportFileEntry& e : dataStore().transportFiles)
    if (e.Frequency != 0) paths.push_back(TransportProgramFileName(e.Frequency, e.TransportStreamId));
  return paths;
}

bool readWhole(const std::u16string& path, std::vector<BYTE>* bytes) {
  if (path.size() >= kPathUnits) return false;
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A file never written is kept as the empty file the store would create.
    bytes->clear();
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  const DWORD size = GetFileSize(h, nullptr);
  bool ok = size != INVALID_FILE_SIZE && size <= kMaxKeptFileBytes;
  if (ok) {
    bytes->resize(size);
    DWORD got = 0;
    ok = size == 0 || (ReadFile(h, bytes->data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(h);
  return ok;
}

bool writeWhole(const std::u16string& path, const std::vector<BYTE>& bytes) {
  if (path.size() >= kPathUnits) return false;
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = bytes.empty() ||
                  (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size());
  CloseHandle(h);
  return ok;
}

}  // namespace

void ChannelBackup::Take() {
  Drop();
  if (GetDigitalTVTotalChannelNumber() == 0) return;
  for (const std::u16string& path : channelFilePaths()) {
    KeptFile kept{path, {}};
    if (!readWhole(path, &kept.bytes)) {
      // A list that cannot be kept whole is not kept at all: half of it put back would be worse.
      DebugPrint("(ChannelBackup) %s cannot be read; the channels are not kept aside", win32::toUtf8(path).c_str());
      Drop();
      return;
    }
    files_.push_back(std::move(kept));
  }
  held_ = true;
}

DWORD ChannelBackup::Restore() {
  if (!held_) return 0;
  // The scan's channel files go, the kept ones take their place.
  DeleteProgramFiles();
  CloseScheduleFile();
  DWORD result = 1;
  for (const KeptFile& kept : files_) {
    if (writeWhole(kept.path, kept.bytes)) continue;
    DebugPrint("(ChannelBackup) %s cannot be written back", win32::toUtf8(kept.path).c_str());
    result = 0;
  }
  InitialDigitalTVRelatedFilesAndDataStructure();
  OpenScheduleFile();
  // The views and lists again from the files: the channels with their tabs, the schedules.
  ClearProgramListViewer();
  ClearEPGListViewer();
  ClearScheduleListViewer();
  ScheduleViewFilled = 0;
  DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();
  Drop();
  return result;
}

void ChannelBackup::Drop() {
  held_ = false;
  files_.clear();
}

}  // namespace viewer
