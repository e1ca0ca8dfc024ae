#include "viewer/core/list_loaders.h"

#include <string>

#include "platform/win32/file.h"
#include "platform/win32/handle.h"
#include "platform/win32/status.h"
#include "platform/win32/wstring.h"
#include "viewer/core/data_store.h"
#include "viewer/core/porting_callbacks.h"

namespace viewer {

DWORD RecordViewFilled = 0;
DWORD ScheduleViewFilled = 0;
DWORD IEPGViewFilled = 0;

namespace {

enum class MediaFile { Present, InUse, Gone, Unknown };

// Looks for the recording's media file without creating it (the path comes from a stored file).
// A folder that cannot be reached says nothing about the recording, so only a missing file in a
// reachable folder counts as gone.
MediaFile probeMediaFile(const std::u16string& path) {
  if (path.empty()) return MediaFile::Gone;
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return MediaFile::Present;
  }
  switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION: return MediaFile::InUse;
    case ERROR_FILE_NOT_FOUND: return MediaFile::Gone;
    default: return MediaFile::Unknown;
  }
}

std::u16string mediaPathOf(const RECORD_LIST_INFO& r) {
  if (!r.pMediaPath) return {};
  return std::u16string(r.pMediaPath, win32::u16len(r.pMediaPath, r.MediaPathLength));
}

// One ".OOO": read it, then list, delete or leave it by what became of its media file.
void takeRecordInfoFile(const std::u16string& infoPath, LPCWSTR playingPath) {
  const HANDLE file = OpenRecordInfoFile(infoPath.c_str());
  if (file == INVALID_HANDLE_VALUE) return;  // held by a recording in progress, or unreadable
  RECORD_LIST_INFO record{};
  InitialRecordListInfo(&record);
  const DWORD size = GetFileSize(file, nullptr);
  const bool read = size == 0 || ReadRecordInfoFile(file, &record);
  CloseRecordInfoFile(file);
  if (!read) {  // a damaged description is kept for a later look, not deleted
    freeRecordInfoBuffers(&record);
    return;
  }
  const std::u16string media = mediaPathOf(record);
  switch (probeMediaFile(media)) {
    case MediaFile::Present: FillRecordListViewer(&record, 0); break;
    case MediaFile::InUse: FillRecordListViewer(&record, playingPath && media == playingPath ? 1 : 0); break;
    case MediaFile::Gone: DeleteFileW(infoPath.c_str()); break;
    case MediaFile::Unknown: break;
  }
  freeRecordInfoBuffers(&record);
}

}  // namespace

void FindAllRecordInfoFile(LPCWSTR playingPath) {
  const std::u16string folder = dataStore().folder;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder + u"*.OOO").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      takeRecordInfoFile(folder + std::u16string(found.cFileName, win32::u16len(found.cFileName, MAX_PATH)),
                         playingPath);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RecordViewFilled = 1;
}

void FindAllScheduleRecord(DWORD value) {
  ScheduleViewFilled = 1;
  const WORD count = ReadScheduleCount();
  SCHEDULE_LIST_INFO entry{};
  InitialScheduleListInfo(&entry);
  for (DWORD id = 1; id <= count; ++id) {
    if (!ReadScheduleRecord(static_cast<WORD>(id), &entry)) break;  // the count overstates the file
    FillScheduleListViewer(&entry, value);
    freeScheduleBuffers(&entry);
  }
  freeScheduleBuffers(&entry);
}

void JustClearScheduleFile() {
  DeleteScheduleFile();
  OpenScheduleFile();
}

void ClearSchedule() {
  JustClearScheduleFile();
  ClearScheduleListViewer();
  ScheduleViewFilled = 0;
}

void JustAddScheduleToScheduleFile(SCHEDULE_LIST_INFO* entry) {
  if (!entry) return;
  const WORD count = ReadScheduleCount();
  if (count == 0xFFFF) return;  // no id left
  entry->RecordId = static_cast<WORD>(count + 1);
  WriteScheduleCount(entry->RecordId);
  AppendScheduleRecord(entry);
}

void AddSchedule(SCHEDULE_LIST_INFO* entry) {
  if (!entry) return;
  const WORD before = ReadScheduleCount();
  JustAddScheduleToScheduleFile(entry);
  if (ReadScheduleCount() != before) FillScheduleListViewer(entry, 0);
}

void FindAllIEPGInfo() {
  IEPGViewFilled = 1;
  const WORD count = ReadIEPGCount();
  IEPG_LIST_INFO entry{};
  InitialIEPGListInfo(&entry);
  for (DWORD id = 1; id <= count; ++id) {
    if (!ReadIEPGRecord(static_cast<WORD>(id), &entry)) break;
    FillIEPGListViewer(&entry);
    freeIEPGBuffers(&entry);
  }
  freeIEPGBuffers(&entry);
}

void AddIEPG(IEPG_LIST_INFO* entry) {
  if (!entry) return;
  const WORD count = ReadIEPGCount();
  if (count == 0xFFFF) return;
  entry->SiteId = static_cast<WORD>(count + 1);
  WriteIEPGCount(entry->SiteId);
  AppendIEPGRecord(entry);
  FillIEPGListViewer(entry);
}

}  // namespace viewer
