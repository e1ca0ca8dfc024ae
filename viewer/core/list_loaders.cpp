#include "viewer/core/list_loaders.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "filters/demux/ts_packet.h"
#include "platform/ui/shell.h"
#include "platform/win32/file.h"
#include "platform/win32/handle.h"
#include "platform/win32/path.h"
#include "platform/win32/status.h"
#include "platform/win32/systime.h"
#include "platform/win32/wstring.h"
#include "viewer/core/data_store.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/time_utilities.h"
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

// ---- recordings cut short

constexpr LONGLONG kPcrRange = 1LL << 33;
constexpr LONGLONG kPcrPerSecond = 90'000;
// How much of each end of a recording is looked through for a PCR: a second and more of any
// broadcast, which carries one at least every tenth of a second.
constexpr DWORD kPcrSearchBytes = 4u << 20;
constexpr std::size_t kPacket = demux::kTsPacketSize;

bool readAt(HANDLE file, ULONGLONG at, std::vector<BYTE>* bytes) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(at);
  DWORD got = 0;
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
  if (!ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr)) return false;
  bytes->resize(got);
  return true;
}

// A recording's media file opened to be read while a writer may still hold it, with its size.
HANDLE openRecording(const std::u16string& path, ULONGLONG* size) {
  if (path.empty() || path.size() >= kPathUnits) return INVALID_HANDLE_VALUE;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  *size = low == INVALID_FILE_SIZE && GetLastError() != 0 ? 0 : (ULONGLONG{high} << 32) | low;
  return file;
}

// The first offset below one packet at which three packets in a row start with the sync byte.
std::size_t syncOffset(const std::vector<BYTE>& head) {
  for (std::size_t s = 0; s < kPacket && s + 2 * kPacket < head.size(); ++s)
    if (head[s] == demux::kTsSyncByte && head[s + kPacket] == demux::kTsSyncByte &&
        head[s + 2 * kPacket] == demux::kTsSyncByte)
      return s;
  return kPacket;
}

bool pcrOf(const BYTE* packet, LONGLONG* pcr) {
  return packet[0] == demux::kTsSyncByte && !demux::tsErrorIndicator(packet) && demux::tsPcrBase(packet, pcr);
}

// The seconds between the first PCR of a transport-stream file and the last one on the same
// PID (the clock may wrap once between them); false when the file holds no PCR.
bool transportStreamSeconds(const std::u16string& path, DWORD* seconds) {
  ULONGLONG size = 0;
  const HANDLE file = openRecording(path, &size);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> head(static_cast<std::size_t>(std::min<ULONGLONG>(size, kPcrSearchBytes)));
  bool found = false;
  if (readAt(file, 0, &head)) {
    const std::size_t sync = syncOffset(head);
    LONGLONG first = 0, last = 0;
    USHORT pid = 0;
    bool haveFirst = false;
    for (std::size_t at = sync; at + kPacket <= head.size() && !haveFirst; at += kPacket) {
      if (!pcrOf(&head[at], &first)) continue;
      pid = demux::tsPid(&head[at]);
      haveFirst = true;
    }
    // The packets of the file's end, from the same sync: a crash may have cut the last one short.
    const ULONGLONG packets = haveFirst ? (size - sync) / kPacket : 0;
    const ULONGLONG tailPackets = std::min<ULONGLONG>(packets, kPcrSearchBytes / kPacket);
    std::vector<BYTE> tail(static_cast<std::size_t>(tailPackets * kPacket));
    if (haveFirst && readAt(file, sync + (packets - tailPackets) * kPacket, &tail)) {
      for (std::size_t n = tail.size() / kPacket; n > 0 && !found; --n) {
        const BYTE* packet = &tail[(n - 1) * kPacket];
        found = demux::tsPid(packet) == pid && pcrOf(packet, &last);
      }
    }
    // To the nearest second: the last PCR comes up to a tenth of a second before the end.
    if (found) *seconds = static_cast<DWORD>((((last - first + kPcrRange) % kPcrRange) + kPcrPerSecond / 2) / kPcrPerSecond);
  }
  CloseHandle(file);
  return found;
}

// The system clock of the program-stream pack header at `p` (00 00 01 BA, in its MPEG-2 or MPEG-1
// form) in 90-kHz units; false for anything else or a header cut by the end of the bytes.
bool packClock(const BYTE* p, std::size_t left, LONGLONG* scr) {
  constexpr std::size_t kPackHeaderBytes = 12;  // the start code and the MPEG-1 header, the shorter
  if (left < kPackHeaderBytes || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA) return false;
  const BYTE* b = p + 4;
  if ((b[0] & 0xC4) == 0x44 && (b[2] & 0x04) && (b[4] & 0x04)) {  // MPEG-2: '01', markers
    *scr = (LONGLONG{b[0] & 0x38} << 27) | (LONGLONG{b[0] & 0x03} << 28) | (LONGLONG{b[1]} << 20) |
           (LONGLONG{b[2] & 0xF8} << 12) | (LONGLONG{b[2] & 0x03} << 13) | (LONGLONG{b[3]} << 5) | (b[4] >> 3);
    return true;
  }
  if ((b[0] & 0xF1) == 0x21 && (b[2] & 0x01) && (b[4] & 0x01)) {  // MPEG-1: '0010', markers
    *scr = (LONGLONG{b[0] & 0x0E} << 29) | (LONGLONG{b[1]} << 22) | (LONGLONG{b[2] & 0xFE} << 14) |
           (LONGLONG{b[3]} << 7) | (b[4] >> 1);
    return true;
  }
  return false;
}

// The seconds between the first and the last pack of a program-stream file (the clock may wrap
// once between them); false when the file holds no pack.
bool programStreamSeconds(const std::u16string& path, DWORD* seconds) {
  ULONGLONG size = 0;
  const HANDLE file = openRecording(path, &size);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::size_t ends = static_cast<std::size_t>(std::min<ULONGLONG>(size, kPcrSearchBytes));
  std::vector<BYTE> head(ends), tail(ends);
  LONGLONG first = 0, last = 0;
  bool haveFirst = false, found = false;
  if (readAt(file, 0, &head)) {
    for (std::size_t at = 0; at < head.size() && !haveFirst; ++at) haveFirst = packClock(&head[at], head.size() - at, &first);
  }
  // A crash may have cut the last pack short: the last whole header counts.
  if (haveFirst && readAt(file, size - tail.size(), &tail)) {
    for (std::size_t n = tail.size(); n > 0 && !found; --n) found = packClock(&tail[n - 1], tail.size() - (n - 1), &last);
  }
  if (found) *seconds = static_cast<DWORD>((((last - first + kPcrRange) % kPcrRange) + kPcrPerSecond / 2) / kPcrPerSecond);
  CloseHandle(file);
  return found;
}

bool endsWith(const std::u16string& text, std::u16string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A description that was never finished (its end its start, its length 0: the recording was cut
// short) gets the end and length its media file shows: a transport stream's from its first and
// last PCR, a program stream's from its first and last pack. true when the description changed.
bool completeCutRecording(RECORD_LIST_INFO* record) {
  if (!record || !IsSameSystemTime(&record->Start, &record->End) || record->Length.wHour != 0 ||
      record->Length.wMinute != 0 || record->Length.wSecond != 0)
    return false;
  const std::u16string media = mediaPathOf(*record);
  DWORD seconds = 0;
  const bool measured = endsWith(media, u".dts")   ? transportStreamSeconds(media, &seconds)
                        : endsWith(media, u".mpg") ? programStreamSeconds(media, &seconds)
                                                   : false;
  if (!measured || seconds == 0) return false;
  FILETIME start{};
  if (!SystemTimeToFileTime(&record->Start, &start)) return false;
  const FILETIME end = win32::makeFileTime(win32::fileTimeValue(start) + LONGLONG{seconds} * 10'000'000);
  if (!FileTimeToSystemTime(&end, &record->End)) return false;
  GetTimeSpan(&record->Length, &record->Start, &record->End);
  DebugPrint("(FindAllRecordInfoFile) a recording cut short runs %u s", seconds);
  return true;
}

// A description left empty (the viewer stopped before it was written), rebuilt from its file name
// ("<Hz>_<YYYYMMDD>_<hhmmss>.OOO") when the recording of that name is in the record folder: start,
// media path and, from the file, end and length. The channel's names are not known.
bool rebuildRecordFromInfoName(const std::u16string& infoPath, RECORD_LIST_INFO* record) {
  if (!record) return false;
  const std::size_t slash = infoPath.find_last_of(u"\\/");
  const std::u16string name = infoPath.substr(slash == std::u16string::npos ? 0 : slash + 1);
  if (!endsWith(name, u".OOO")) return false;
  const std::string base = win32::toUtf8(name.substr(0, name.size() - 4));
  unsigned frequency = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char rest = 0;
  if (std::sscanf(base.c_str(), "%u_%4u%2u%2u_%2u%2u%2u%c", &frequency, &year, &month, &day, &hour, &minute, &second,
                  &rest) != 7)
    return false;
  SYSTEMTIME start{static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day), static_cast<WORD>(hour),
                   static_cast<WORD>(minute), static_cast<WORD>(second), 0};
  FILETIME check{};
  if (!SystemTimeToFileTime(&start, &check) || !FileTimeToSystemTime(&check, &start)) return false;
  // The recording is a transport stream or a program stream, by the program it recorded.
  std::u16string media;
  for (const char16_t* extension : {u".dts", u".mpg"}) {
    const std::u16string candidate = std::u16string(RecordFolder, win32::u16len(RecordFolder, kPathUnits)) +
                                     win32::fromUtf8(base) + extension;
    if (candidate.size() < kPathUnits && GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
      media = candidate;
      break;
    }
  }
  if (media.empty()) return false;
  SetRecordStart(*record, start);
  record->End = start;
  record->Length = SYSTEMTIME{};
  if (!KeepRecordMediaPath(*record, media)) return false;
  completeCutRecording(record);
  return true;
}

// A description completed after a crash goes back to its file whole: written under a passing
// name, then renamed over the old one.
void rewriteRecordInfoFile(const std::u16string& infoPath, const RECORD_LIST_INFO& record) {
  const std::u16string failed = WriteWholeThenRename(infoPath, [&](HANDLE file) {
    return WriteRecordInfoFile(file, &record) ? std::u16string() : DescribeFileError(GetLastError());
  });
  if (!failed.empty()) {
    DebugPrint("(FindAllRecordInfoFile) a completed description cannot be written back (%s); it is completed again "
               "later", win32::toUtf8(failed).c_str());
  }
}

// A recording to list, and whether it is the one playing.
struct ListedRecord {
  RECORD_LIST_INFO record;
  DWORD playing;
};

// One ".OOO": read it, then list, delete or leave it by what became of its media file. A
// recording cut short by a crash is completed from its media file first.
void takeRecordInfoFile(const std::u16string& infoPath, LPCWSTR playingPath, std::vector<ListedRecord>* listed) {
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
  bool completed = size == 0 && rebuildRecordFromInfoName(infoPath, &record);
  const std::u16string media = mediaPathOf(record);
  const MediaFile state = probeMediaFile(media);
  if (state == MediaFile::Present) completed = completeCutRecording(&record) || completed;
  if (completed) rewriteRecordInfoFile(infoPath, record);
  switch (state) {
    case MediaFile::Present: listed->push_back({record, 0}); return;
    case MediaFile::InUse:
      listed->push_back({record, isPlayingRecording(record, playingPath) ? 1u : 0u});
      return;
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

// The box for an entry that was not stored; the list and its window are left without it.
// `fileLine` tells of the file that could not be written, `fullLine` of a list that is full.
void tellNotSaved(std::u16string_view file, TextLine fileLine, TextLine fullLine) {
  const DWORD error = GetLastError();
  const std::u16string text =
      error == kErrorListFull
          ? MessageText(fullLine)
          : MessageText(fileLine, {win32::fromUtf8(win32::hostPath(dataStore().folder + std::u16string(file))),
                                   DescribeFileError(error)});
  MessageBoxW(nullptr, text.c_str(), ErrorCaption().c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

void FindAllRecordInfoFile(LPCWSTR playingPath) {
  const std::u16string folder = dataStore().folder;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder + u"*.OOO").c_str(), &found);
  std::vector<ListedRecord> listed;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      takeRecordInfoFile(folder + std::u16string(found.cFileName, win32::u16len(found.cFileName, MAX_PATH)),
                         playingPath, &listed);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // The files are named by frequency first; the list goes by the time each recording began.
  std::stable_sort(listed.begin(), listed.end(), [](const ListedRecord& a, const ListedRecord& b) {
    return !IsSystemTimeNotBefore(&a.record.Start, &b.record.Start);
  });
  for (ListedRecord& l : listed) {
    FillRecordListViewer(&l.record, l.playing);
    freeRecordInfoBuffers(&l.record);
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
    tellNotSaved(u"Schedule.SSS", 1475, 1476);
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
    tellNotSaved(u"IEPG.iii", 1477, 1478);
    return 0;
  }
  FillIEPGListViewer(entry);
  return 1;
}

}  // namespace viewer
