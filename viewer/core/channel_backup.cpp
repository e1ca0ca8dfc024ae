// The channel files a scan replaces, copied into a folder of their own for the scan's length and
// renamed back when it must be undone. Every file that lands under its own name lands by a rename
// of a whole file, so a crash at any point leaves either the copies with their list, or the list
// of the scan that replaced them.
#include "viewer/core/channel_backup.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/handle.h"
#include "platform/win32/path.h"
#include "platform/win32/status.h"
#include "platform/win32/wstring.h"
#include "viewer/core/data_store.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/program_store.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/trace.h"

namespace viewer {

namespace {

constexpr char16_t kKeptFolderName[] = u"ChannelsKept";
constexpr char16_t kListName[] = u"Kept.lst";
constexpr DWORD kCopyChunkBytes = 64u << 10;
// Far beyond the list of any channel set (a few names of 20 characters each per transport).
constexpr DWORD kMaxListBytes = 1u << 20;
constexpr std::size_t kMaxNameUnits = 255;

std::u16string keptFolder() { return dataStore().folder + kKeptFolderName + u"\\"; }
std::u16string listPath() { return keptFolder() + kListName; }

bool exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A path as the user's file manager shows it.
std::u16string linuxPath(const std::u16string& path) { return win32::fromUtf8(win32::hostPath(path)); }

// The names of the entries of `folder` (ending in '\') that `pattern` matches, "." and ".." left out.
std::vector<std::u16string> namesIn(const std::u16string& folder, std::u16string_view pattern) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW((folder + std::u16string(pattern)).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::u16string name(found.cFileName, win32::u16len(found.cFileName, MAX_PATH));
    if (name != u"." && name != u"..") names.push_back(std::move(name));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

// The names, in the device data folder, of the channel files the store has open now.
std::vector<std::u16string> channelFileNames() {
  std::vector<std::u16string> names = {u"ProgramList.AAA", u"TransportList.BBB", u"Schedule.SSS"};
  const std::size_t folderUnits = dataStore().folder.size();
  for (const TransportFileEntry& e : dataStore().transportFiles)
    if (e.Frequency != 0) names.push_back(TransportProgramFileName(e.Frequency, e.TransportStreamId).substr(folderUnits));
  return names;
}

// A name the list may give: a plain file name of the data folder, one of the channel files.
bool channelFileName(const std::u16string& name) {
  if (name.empty() || name.size() > kMaxNameUnits || name == u"." || name == u"..") return false;
  if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == u'\\' || c == u'/' || c == u':'; }))
    return false;
  return name == u"ProgramList.AAA" || name == u"TransportList.BBB" || name == u"Schedule.SSS" ||
         (name.size() > 4 && name.compare(name.size() - 4, 4, u".fre") == 0);
}

std::u16string writeAll(HANDLE out, const BYTE* bytes, DWORD size) {
  DWORD put = 0;
  if (size != 0 && (!WriteFile(out, bytes, size, &put, nullptr) || put != size)) return DescribeFileError(GetLastError());
  return {};
}

// A copy of the file; a file never written is copied as the empty file the store would create.
std::u16string copyFile(const std::u16string& from, const std::u16string& to) {
  if (from.size() >= kPathUnits) return MessageText(1474);
  const HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) return DescribeFileError(GetLastError());
  const std::u16string failed = WriteWholeThenRename(to, [&](HANDLE out) -> std::u16string {
    if (in == INVALID_HANDLE_VALUE) return {};
    std::vector<BYTE> chunk(kCopyChunkBytes);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in, chunk.data(), kCopyChunkBytes, &got, nullptr)) return DescribeFileError(GetLastError());
      if (got == 0) return {};
      if (std::u16string why = writeAll(out, chunk.data(), got); !why.empty()) return why;
    }
  });
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  return failed;
}

std::u16string writeList(const std::vector<std::u16string>& names) {
  std::string text;
  for (const std::u16string& name : names) text += win32::toUtf8(name) + "\n";
  return WriteWholeThenRename(listPath(), [&](HANDLE out) {
    return writeAll(out, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
  });
}

// The names the list gives; a line that names no channel file is passed over.
std::vector<std::u16string> readList() {
  std::vector<std::u16string> names;
  const std::u16string path = listPath();
  if (path.size() >= kPathUnits) return names;
  const HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return names;
  const DWORD size = GetFileSize(in, nullptr);
  std::string text;
  if (size != INVALID_FILE_SIZE && size <= kMaxListBytes) {
    text.resize(size);
    DWORD got = 0;
    if (size != 0 && (!ReadFile(in, text.data(), size, &got, nullptr) || got != size)) text.clear();
  }
  CloseHandle(in);
  // The names already taken, so a list of many short lines is read in one pass.
  std::unordered_set<std::u16string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::u16string name = win32::fromUtf8(std::string_view(text).substr(start, end - start));
    if (channelFileName(name) && seen.insert(name).second) names.push_back(name);
    else if (end > start) DebugPrint("(ChannelBackup) a line of the kept list names no channel file; passed over");
    start = end + 1;
  }
  return names;
}

// Every file of the kept folder goes, then the folder. The list goes first: without it the copies
// are no one's list.
void clearKeptFolder() {
  const std::u16string folder = keptFolder();
  if (folder.size() + kMaxNameUnits >= kPathUnits) return;
  DeleteFileW(listPath().c_str());
  for (const std::u16string& name : namesIn(folder, u"*")) DeleteFileW((folder + name).c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

// A copy already back is passed over, so a put-back cut short ends at the next one.
std::u16string PutBackKeptChannelFiles(const std::vector<std::u16string>& names) {
  const std::u16string folder = keptFolder();
  std::u16string failed;
  for (const std::u16string& name : names) {
    const std::u16string kept = folder + name;
    const std::u16string target = dataStore().folder + name;
    if (kept.size() >= kPathUnits || target.size() >= kPathUnits || !exists(kept)) continue;
    if (MoveFileExW(kept.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) continue;
    const std::u16string reason = DescribeFileError(GetLastError());
    DebugPrint("(ChannelBackup) %s cannot be put back", win32::toUtf8(name).c_str());
    failed += (failed.empty() ? u"" : u", ") + name + u" (" + reason + u")";
  }
  if (!failed.empty()) return MessageText(1471, {failed, linuxPath(folder)});
  clearKeptFolder();
  return {};
}

bool ChannelBackup::Take(std::u16string* why) {
  held_ = false;
  names_.clear();
  if (ChannelsKeptAside()) {
    *why = MessageText(1472, {linuxPath(keptFolder())});
    return false;
  }
  // Copies without their list are what a copy cut short left: no one's.
  clearKeptFolder();
  if (GetDigitalTVTotalChannelNumber() == 0) return true;
  const std::u16string folder = keptFolder();
  std::u16string failed;
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    failed = kKeptFolderName + (u" (" + DescribeFileError(GetLastError()) + u")");
  const std::vector<std::u16string> names = channelFileNames();
  for (std::size_t i = 0; failed.empty() && i < names.size(); ++i) {
    if (const std::u16string reason = copyFile(dataStore().folder + names[i], folder + names[i]); !reason.empty())
      failed = names[i] + u" (" + reason + u")";
  }
  if (failed.empty()) {
    if (const std::u16string reason = writeList(names); !reason.empty()) failed = kListName + (u" (" + reason + u")");
  }
  if (!failed.empty()) {
    DebugPrint("(ChannelBackup) the channels cannot be copied aside: %s", win32::toUtf8(failed).c_str());
    clearKeptFolder();
    *why = MessageText(1473, {failed, linuxPath(dataStore().folder)});
    return false;
  }
  held_ = true;
  names_ = names;
  return true;
}

bool ChannelBackup::Drop() {
  if (!held_) return true;
  // The scan's list is on the disk before the copies of the one it replaces go.
  if (!FlushProgramFiles() || StoreWriteError() != 0) {
    DebugPrint("(ChannelBackup) the scan's channel files are not all on the disk; the list before it stays aside");
    return false;
  }
  clearKeptFolder();
  held_ = false;
  names_.clear();
  return true;
}

DWORD UndoUnfinishedScan(std::u16string* why) {
  if (!ChannelsKeptAside()) {
    clearKeptFolder();
    return 1;
  }
  std::vector<std::u16string> names = readList();
  if (names.empty()) {
    // A list that names nothing readable: the copies in the folder are the list.
    for (std::u16string& name : namesIn(keptFolder(), u"*"))
      if (channelFileName(name)) names.push_back(std::move(name));
  }
  if (names.empty()) {
    // Nothing to put back: the files the scan left are all there is, and they stay.
    DebugPrint("(ChannelBackup) a scan did not end, but nothing of the list before it is aside; its files stay");
    clearKeptFolder();
    return 1;
  }
  DebugPrint("(ChannelBackup) a scan did not end; the %zu channel files from before it are put back", names.size());
  // The transport files of the unfinished scan go; those of the kept list are renamed over theirs.
  const std::u16string& folder = dataStore().folder;
  const std::unordered_set<std::u16string> named(names.begin(), names.end());
  if (folder.size() + kMaxNameUnits < kPathUnits) {
    for (const std::u16string& name : namesIn(folder, u"*.fre"))
      if (!named.count(name)) DeleteFileW((folder + name).c_str());
  }
  const std::u16string failed = PutBackKeptChannelFiles(names);
  if (failed.empty()) return 1;
  *why = failed;
  return 0;
}

bool ChannelsKeptAside() { return listPath().size() < kPathUnits && exists(listPath()); }

}  // namespace viewer
