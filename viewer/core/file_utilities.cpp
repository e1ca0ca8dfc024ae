/*
 * Tests whether a folder accepts writes, creates directory paths level by level, replaces a file
 * in one step and turns platform error numbers into message texts. Both write tests go through
 * probeError: CheckDirectoryWritable reduces its answer to 1 or 0, while FolderWriteError keeps
 * the error number, which DescribeFileError can put into words. WriteWholeThenRename words its own
 * failures through DescribeFileError too. No state is kept between calls.
 */
#include "viewer/core/file_utilities.h"

#include <cstring>
#include <string>

#include "platform/win32/file.h"
#include "platform/win32/status.h"
#include "platform/win32/version.h"
#include "platform/win32/wstring.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/trace.h"

namespace viewer {
namespace {

constexpr char kProbeBytes[4] = {'T', 'E', 'S', 'T'};

bool folderExists(const std::u16string& prefix) {
  // A directory can be opened by CreateFileW only with FILE_FLAG_BACKUP_SEMANTICS; without it
  // existing folders would look missing.
  HANDLE h = CreateFileW(prefix.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Writes the probe bytes into `probePath` (created when missing), reads them back and deletes the
// probe: 0 when they came back, else the error that stopped it.
DWORD probeError(LPCWSTR probePath) {
  HANDLE h = CreateFileW(probePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Taken before DebugPrint, which could change the thread's last error.
    const DWORD error = GetLastError();
    DebugPrint("(CheckDirectoryWritable) the probe cannot be opened: %u", error);
    // 0 means success to the callers, so a failure that left no error number must be given one.
    return error != 0 ? error : ERROR_ACCESS_DENIED;
  }
  DWORD written = 0;
  // A short write counts as a failure, and as a full disk when no error number was left. The
  // number is read before the handle is closed and the probe deleted.
  if (!WriteFile(h, kProbeBytes, sizeof kProbeBytes, &written, nullptr) || written != sizeof kProbeBytes) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    DeleteFileW(probePath);
    return error != 0 ? error : ERROR_DISK_FULL;
  }
  char back[sizeof kProbeBytes] = {};
  DWORD read = 0;
  // The write left the file pointer at 4, so it must go back to the start before reading.
  // SetFilePointer returns the new position, hence the comparison with 0.
  const bool readOk = SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 &&
                      ReadFile(h, back, sizeof back, &read, nullptr) && read == sizeof back;
  CloseHandle(h);
  DeleteFileW(probePath);
  return readOk && std::memcmp(back, kProbeBytes, sizeof back) == 0 ? 0 : ERROR_ACCESS_DENIED;
}

}  // namespace

DWORD CheckDirectoryWritable(LPCWSTR probePath) {
  if (probePath == nullptr || probePath[0] == u'\0') return 0;
  // The low byte is the major version: 5 is answered here with 1, 6 goes on to the probe.
  if ((GetVersion() & 0xFF) <= 5) return 1;
  return probeError(probePath) == 0 ? 1 : 0;
}

DWORD FolderWriteError(const std::u16string& folder) {
  std::u16string path = folder;
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  // A path of separators alone is stripped to nothing and ends here.
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Only "not found" answers, or none at all, mean a missing folder; others, such as access
    // denied, reach the caller unchanged.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == 0 ? ERROR_PATH_NOT_FOUND : error;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return kErrorNotAFolder;
  // A hidden name of our own: the probe never meets a file of the user's.
  return probeError((path + u"\\.solvane-write-probe").c_str());
}

DWORD CreateDirectoryPath(LPCWSTR path) {
  if (path == nullptr || path[0] == u'\0') return 0;
  std::u16string copy(path, win32::u16len(path));
  // The loop acts only at separators, so the last level needs one after it to be handled.
  if (copy.back() != u'\\') copy += u'\\';
  bool creating = false;
  // "C:\a\b" gives the prefixes "C:\", "C:\a\" and "C:\a\b\". If the first two exist, only the
  // third is created. When a level fails, those created before it remain.
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] != u'\\') continue;
    const std::u16string prefix = copy.substr(0, i + 1);
    if (!creating && folderExists(prefix)) continue;
    creating = true;  // from the first missing level on, every level is new
    if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
      DebugPrint("(CreateDirectoryPath) a level cannot be created: %u", GetLastError());
      return 0;
    }
  }
  return 1;
}

std::u16string DescribeFileError(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL: return MessageText(1454);
    case ERROR_IO_DEVICE: return MessageText(1700);
    case ERROR_ACCESS_DENIED: return MessageText(1455);
    case ERROR_PATH_NOT_FOUND: return MessageText(1456);
    case kErrorNotAFolder: return MessageText(1457);
    case ERROR_SHARING_VIOLATION: return MessageText(1458);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND: return MessageText(1459);
    // Numbers without a case of their own, 0 included, get this text.
    default: return MessageText(1460);
  }
}

std::u16string WriteWholeThenRename(const std::u16string& path, const std::function<std::u16string(HANDLE)>& fill) {
  // The new file lies in the same folder as its target, so the rename stays on one volume; the
  // move flags below do not allow a copy to another.
  const std::u16string passing = path + u".new";
  // Four units are added to the path, and one must remain for the terminating zero. Nothing has
  // been touched yet when this refuses.
  if (passing.size() >= kPathUnits) return MessageText(1474);
  // CREATE_ALWAYS empties a ".new" file left by an interrupted run.
  const HANDLE out = CreateFileW(passing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  if (out == INVALID_HANDLE_VALUE) return DescribeFileError(GetLastError());
  std::u16string failed = fill(out);
  // The bytes must be on the disk before the rename, or a crash could leave the final name on
  // incomplete data.
  if (failed.empty() && !FlushFileBuffers(out)) failed = DescribeFileError(GetLastError());
  // The handle was opened without sharing, so the rename would fail while it is open. `fill` must
  // therefore leave closing it to this function.
  CloseHandle(out);
  if (failed.empty() && !MoveFileExW(passing.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    failed = DescribeFileError(GetLastError());
  if (!failed.empty()) DeleteFileW(passing.c_str());
  return failed;
}

}  // namespace viewer
