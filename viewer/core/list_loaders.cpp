#include "viewer/core/list_loaders.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/shell.h"
#include "platform/win32/file.h"
#include "platform/win32/handle.h"
#include "platform/win32/status.h"
#include "platform/win32/wstring.h"
#include "viewer/core/data_store.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/trace.h"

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

// The playing file is this recording's when both paths agree over the record's stored path
// length (which counts the two terminating zeros when the viewer wrote it).
bool isPlayingRecording(const RECORD_LIST_INFO& r, LPCWSTR playingPath) {
  if (playingPath == nullptr || r.pMediaPath == nullptr) return false;
  for (DWORD i = 0; i < r.MediaPathLength; ++i) {
    if (playingPath[i] != r.pMediaPath[i]) return false;
    if (playingPath[i] == u'\0') return true;
  }
  return true;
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
    case MediaFile::InUse: FillRecordListViewer(&record, isPlayingRecording(record, playingPath) ? 1 : 0); break;
    case MediaFile::Gone: DeleteFileW(infoPath.c_str()); break;
    case MediaFile::Unknown: break;
  }
  freeRecordInfoBuffers(&record);
}

// Ids that read nothing, traced once each: a run of consecutive ids makes one line.
class SkippedIds {
 public:
  SkippedIds(const char* function, const char* what) : function_(function), what_(what) {}
  void add(WORD id) {
    if (first_ != 0 && id == last_ + 1) {
      last_ = id;
      return;
    }
    flush();
    first_ = last_ = id;
  }
  void flush() {
    if (first_ == 0) return;
    if (first_ == last_)
      DebugPrint("(%s) %s %u reads nothing and is not listed", function_, what_, first_);
    else
      DebugPrint("(%s) %ss %u to %u read nothing and are not listed", function_, what_, first_, last_);
    first_ = 0;
  }

 private:
  const char* function_;
  const char* what_;
  unsigned first_ = 0, last_ = 0;
};

// Why a file could not be written, in the user's words, with the platform's error number.
std::u16string describeFileError(DWORD error) {
  std::u16string why;
  switch (error) {
    case ERROR_ACCESS_DENIED: why = u"access denied"; break;
    case ERROR_DISK_FULL: why = u"the disk is full"; break;
    case ERROR_SHARING_VIOLATION: why = u"another program holds the file"; break;
    case ERROR_PATH_NOT_FOUND: why = u"the folder does not exist"; break;
    default: why = u"the system refused the write"; break;
  }
  return why + u", error " + win32::fromUtf8(std::to_string(error));
}

// The box for an entry that was not stored; the list and its window are left without it.
void tellNotSaved(std::u16string_view what, std::u16string_view file, std::u16string_view many,
                  std::u16string_view again) {
  const DWORD error = GetLastError();
  std::u16string text(what);
  text += u" was not saved: ";
  if (error == kErrorListFull) {
    text += u"the list already holds the most ";
    text += many;
    text += u" it can keep (65535). Delete some, then ";
  } else {
    text += file;
    text += u" in the device data folder could not be written (";
    text += describeFileError(error);
    text += u"). Make sure the folder can be written and the disk has space, then ";
  }
  text += again;
  text += u".";
  MessageBoxW(nullptr, text.c_str(), u"Error", MB_OK | MB_ICONERROR);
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
  SkippedIds skipped("FindAllScheduleRecord", "schedule");
  ReadScheduleRecords(ReadScheduleCount(), [&](WORD id, const SCHEDULE_LIST_INFO* entry) {
    if (!entry) return skipped.add(id);
    FillScheduleListViewer(entry, value);
  });
  skipped.flush();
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

DWORD JustAddScheduleToScheduleFile(SCHEDULE_LIST_INFO* entry) { return StoreNewScheduleRecord(entry); }

DWORD RewriteScheduleFile() {
  // Copies first: the file is emptied only once nothing can be lost by it.
  const DWORD count = GetScheduleListCount();
  std::vector<SCHEDULE_LIST_INFO> copies(count);
  DWORD copied = 0;
  for (; copied < count; ++copied) {
    InitialScheduleListInfo(&copies[copied]);
    if (!GetScheduleListItem(copied, &copies[copied])) break;
  }
  DWORD result = 0;
  if (copied == count) {
    JustClearScheduleFile();
    result = 1;
    for (SCHEDULE_LIST_INFO& entry : copies)
      if (!JustAddScheduleToScheduleFile(&entry)) result = 0;
    if (!result) DebugPrint("(RewriteScheduleFile) Schedule.SSS could not take every schedule again");
  } else {
    DebugPrint("(RewriteScheduleFile) schedule %u of %u could not be copied; Schedule.SSS is left as it was", copied,
               count);
  }
  for (DWORD i = 0; i < copied && i < count; ++i) freeScheduleBuffers(&copies[i]);
  return result;
}

DWORD AddSchedule(SCHEDULE_LIST_INFO* entry) {
  if (!entry) return 0;
  if (!JustAddScheduleToScheduleFile(entry)) {
    tellNotSaved(u"The schedule", u"Schedule.SSS", u"schedules", u"add the schedule again");
    return 0;
  }
  FillScheduleListViewer(entry, 0);
  return 1;
}

void FindAllIEPGInfo() {
  IEPGViewFilled = 1;
  SkippedIds skipped("FindAllIEPGInfo", "guide site");
  ReadIEPGRecords(ReadIEPGCount(), [&](WORD id, const IEPG_LIST_INFO* entry) {
    if (!entry) return skipped.add(id);
    FillIEPGListViewer(entry);
  });
  skipped.flush();
}

DWORD AddIEPG(IEPG_LIST_INFO* entry) {
  if (!entry) return 0;
  if (!StoreNewIEPGRecord(entry)) {
    tellNotSaved(u"The TV guide site", u"IEPG.iii", u"sites", u"add the site again");
    return 0;
  }
  FillIEPGListViewer(entry);
  return 1;
}

}  // namespace viewer
