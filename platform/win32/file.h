// Files and folders of the user-mode platform: CreateFileW with access, sharing and disposition,
// ReadFile, WriteFile, SetFilePointer, GetFileSize, SetEndOfFile, DeleteFileW, the FindFirstFileW
// family, CreateDirectoryW, GetCompressedFileSizeW and GetFileAttributesW. Every user-mode caller
// (the viewer's data store, still capture, recording and playback) goes through this one layer.
//
// Paths come in the platform's form ('\' separators, UTF-16) and are turned into host paths by
// win32::hostPath; stored settings hold host paths written with '\', so "\home\me\Videos\" names
// /home/me/Videos/.
//
// Sharing is kept as the platform keeps it, within the process: every open handle remembers the
// access it was opened for and the sharing it grants, and an open that conflicts with a handle
// already open on the same file fails with ERROR_SHARING_VIOLATION (32). DeleteFileW fails the
// same way while a handle that does not share delete access is open, where a plain unlink would
// take the name away from a recording still being written. Other processes are not seen.
//
// Handles are closed with CloseHandle (search handles with FindClose). Overlapped I/O is not
// supported: the OVERLAPPED argument must be null.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/access.h"
#include "platform/win32/handle.h"
#include "platform/win32/systime.h"
#include "platform/win32/types.h"

// Dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes and flags.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// SetFilePointer.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

inline constexpr DWORD MAX_PATH = 260;

struct OVERLAPPED;  // not supported; callers pass null
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// Opens or creates a file, or with FILE_FLAG_BACKUP_SEMANTICS a folder (for probing; a folder
// handle reads and writes nothing). INVALID_HANDLE_VALUE on failure, with the reason in
// GetLastError: 2 no such file, 3 no such folder on the way, 5 access denied (also a folder
// opened without the flag), 32 sharing violation, 80 CREATE_NEW on an existing file. On success
// the last error is 183 when OPEN_ALWAYS or CREATE_ALWAYS found the file, else 0.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// At the handle's position; *read is short (0 at the end) when the file ends first. FALSE with
// ERROR_ACCESS_DENIED on a handle not opened for reading.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// With lpDistanceToMoveHigh null the distance is a signed 32-bit value and positions must fit in
// 32 bits; otherwise the two halves form a signed 64-bit distance and the high half of the new
// position is written back. INVALID_SET_FILE_POINTER with the last error set on failure (131 for
// a position before the start); as on the platform, a caller with a high half tells a position
// whose low half is 0xFFFFFFFF from a failure by GetLastError() == 0.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
// Low half of the size; the high half through lpFileSizeHigh when given. INVALID_FILE_SIZE with
// the last error set on failure.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Cuts or extends the file to the handle's position.
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);

// Fails with ERROR_SHARING_VIOLATION while a handle on the file that does not share delete access
// is open in the process; ERROR_ACCESS_DENIED for a folder.
BOOL DeleteFileW(LPCWSTR lpFileName);
// Gives the file a new name, in one step: another process sees the old file or the new one under
// the new name, never a part of either. With MOVEFILE_REPLACE_EXISTING a file already there is
// replaced (ERROR_ALREADY_EXISTS without it); MOVEFILE_WRITE_THROUGH returns once the new name is
// on the disk. Both names must lie on one file system. ERROR_SHARING_VIOLATION while either file
// is open in the process without delete sharing.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// ERROR_ALREADY_EXISTS (183) when the folder is there, ERROR_PATH_NOT_FOUND when its parent is
// not, ERROR_ACCESS_DENIED when the parent cannot be written.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
DWORD GetFileAttributesW(LPCWSTR lpFileName);
// The space the file takes: its size here (no compressed or sparse files are written through this
// layer). INVALID_FILE_SIZE with the last error set when the file cannot be found.
DWORD GetCompressedFileSizeW(LPCWSTR lpFileName, LPDWORD lpFileSizeHigh);

// `lpFileName` is a folder followed by a name pattern ("\home\me\data\*.OOO"); '*' stands for any
// run of characters and '?' for one, compared without regard to case, as the platform compares
// file names. The entries are those present at the first call, in name order ("." and ".." when
// the pattern matches them). INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the folder is missing. Names longer than MAX_PATH - 1 units are
// left out.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

namespace win32 {

// Whether a file name matches a search pattern the way FindFirstFileW matches it.
bool fileNameMatches(std::u16string_view pattern, std::u16string_view name);

// The error a failed Linux file call (its errno) is told as: what the system's callers word for
// the user, so a reason must not stand for another (a full quota is a full disk, not a refusal).
DWORD errorOfErrno(int e);

// Creates a file that is new (CREATE_NEW): a file already there is never opened, so never emptied
// or written over. When the name is taken the next free one is used: "<stem>-2<extension>", then
// "-3" and on, which keep the extension and sort among the names around it (the extension is what
// follows the last '.' of the last part of the path). `created` receives the name of the file
// made. INVALID_HANDLE_VALUE with the reason in GetLastError when the file cannot be made, or
// ERROR_FILE_EXISTS when no free name is left.
HANDLE createNewFile(std::u16string_view path, DWORD access, DWORD share, std::u16string& created);
// The "<stem>-<number><extension>" form of `path` that createNewFile tries as its number'th name
// (the path itself for 1).
std::u16string numberedFileName(std::u16string_view path, unsigned number);

// Whether `path` still names the file open as `file`: ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when
// another program has removed it or put another file under its name (what the handle writes then
// is lost to whoever opens the name). One fstat and one stat.
DWORD fileStillNamed(HANDLE file, std::u16string_view path);

// A flush of the file open as `file` to the disk (FlushFileBuffers' step), to be run later on any
// thread: it holds a descriptor of the file of its own, not a handle, so the file's handles open,
// share, close and are deleted as before meanwhile; closed when run or dropped. Empty when `file`
// is no open file that can be written.
class DiskFlush {
 public:
  DiskFlush() = default;
  static DiskFlush of(HANDLE file);
  DiskFlush(DiskFlush&& other) noexcept;
  DiskFlush& operator=(DiskFlush&& other) noexcept;
  ~DiskFlush();
  explicit operator bool() const { return fd_ >= 0; }
  // The file's bytes put on the disk: ERROR_SUCCESS, or the reason they could not be. Once.
  DWORD run();

 private:
  int fd_ = -1;
};

// Test hook, a disk that fills up: after `bytes` more bytes have been written through WriteFile
// in the process, every write stops there and fails with ERROR_DISK_FULL (the bytes before the
// limit are written and counted). clearWriteFailure ends it.
void failWritesAfter(unsigned long long bytes);
void clearWriteFailure();

}  // namespace win32
