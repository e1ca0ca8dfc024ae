/*
 * Implements the Win32 file calls on POSIX descriptors: paths become host paths, errno values
 * become Win32 errors, and an OpenFile behind a HANDLE owns each descriptor. The OpenFile objects
 * are also listed in one process-wide vector, which CreateFileW, DeleteFileW and MoveFileExW check
 * under sharingLock() to apply sharing rules that POSIX does not have. Files are compared there by
 * device and inode, so different spellings of a path meet the same check, but only handles of this
 * process are seen. Searches read the whole folder in FindFirstFileW and then hand out the stored
 * entries.
 */
#include "platform/win32/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/device_interface.h"
#include "platform/win32/path.h"
#include "platform/win32/wstring.h"

namespace win32 {
namespace {

inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;

// What an open handle may do and what it lets others do, as the sharing rules see it.
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
// GENERIC_ALL is in all three masks, so a handle opened with it alone reads, writes and deletes.
// The right to append counts as writing.
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kDeleteRights = GENERIC_ALL | DELETE;

// Names a file independently of its path. Both numbers are needed, as inode numbers repeat from
// one file system to the next.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino}; }

class OpenFile;

// Every open file handle of the process, for the sharing checks. Guarded by sharingLock().
std::mutex& sharingLock() {
  static std::mutex lock;
  return lock;
}
// The pointers do not own their objects. An OpenFile takes itself off the list in its destructor,
// under the lock, so a loop that holds the lock meets only objects that still exist.
std::vector<OpenFile*>& openFiles() {
  static std::vector<OpenFile*> files;
  return files;
}

class OpenFile final : public KernelObject {
 public:
  OpenFile(int fd, FileIdentity identity, DWORD access, DWORD share, bool folder)
      : KernelObject(ObjectKind::File), fd_(fd), identity_(identity), access_(access), share_(share), folder_(folder) {}
  // Takes sharingLock(), which is not recursive: a thread that holds it must not drop the last
  // reference to an OpenFile. The object leaves the list before its descriptor is closed, so no
  // listed entry has a closed descriptor.
  ~OpenFile() override {
    {
      std::lock_guard<std::mutex> hold(sharingLock());
      auto& files = openFiles();
      files.erase(std::remove(files.begin(), files.end(), this), files.end());
    }
    ::close(fd_);
  }

  int fd() const { return fd_; }
  const FileIdentity& identity() const { return identity_; }
  bool folder() const { return folder_; }
  // False for folders whatever access was asked, so ReadFile refuses them and an open folder does
  // not demand read sharing from later opens. The same holds for canWrite, but not for canDelete.
  bool canRead() const { return !folder_ && (access_ & kReadRights) != 0; }
  bool canWrite() const { return !folder_ && (access_ & kWriteRights) != 0; }
  bool canDelete() const { return (access_ & kDeleteRights) != 0; }
  DWORD share() const { return share_; }

 private:
  int fd_;
  FileIdentity identity_;
  DWORD access_;
  DWORD share_;
  bool folder_;
};

// Would a new open with `access` and `share` conflict with `open`? Both sides must allow what the
// other asks for.
bool conflicts(const OpenFile& open, DWORD access, DWORD share) {
  // The first three tests ask whether the open handle allows the newcomer, the last three whether
  // the newcomer allows the open handle. Example: a handle open for writing that shares everything
  // still conflicts with a new reader that gives only FILE_SHARE_READ, through the canWrite test
  // below.
  if ((access & kReadRights) && !(open.share() & FILE_SHARE_READ)) return true;
  if ((access & kWriteRights) && !(open.share() & FILE_SHARE_WRITE)) return true;
  if ((access & kDeleteRights) && !(open.share() & FILE_SHARE_DELETE)) return true;
  if (open.canRead() && !(share & FILE_SHARE_READ)) return true;
  if (open.canWrite() && !(share & FILE_SHARE_WRITE)) return true;
  if (open.canDelete() && !(share & FILE_SHARE_DELETE)) return true;
  return false;
}


// ENOENT means a missing file when the folder it names is there, else a missing folder.
DWORD missingErrorFor(const std::string& host) {
  const auto slash = host.find_last_of('/');
  // Without a folder part, or directly under the root, the parent is taken to exist.
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  const std::string parent = host.substr(0, slash);
  // For "/rec/a.ts" this asks about "/rec": when it is a folder only the file is missing,
  // otherwise the path is.
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// Meant for the form "return failWith(error), FALSE": the comma sets the last error first and then
// yields the call's own failure value.
DWORD failWith(DWORD error) {
  SetLastError(error);
  return error;
}

std::string hostPathOf(LPCWSTR path) { return hostPath(std::u16string_view(path, u16len(path))); }

std::shared_ptr<OpenFile> fileOf(HANDLE handle) {
  // Device handles are of kind File as well; for them the cast gives null, and the file calls
  // answer ERROR_INVALID_HANDLE.
  return std::dynamic_pointer_cast<OpenFile>(lookupHandle(handle, ObjectKind::File));
}

FILETIME fileTimeOf(const struct timespec& ts) {
  // A FILETIME counts steps of 100 ns, so a second is 10,000,000 of them: 1.5 s after the Unix
  // epoch adds 10,000,000 + 5,000,000.
  const std::int64_t v = kUnixEpochAsFileTime + static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
  return makeFileTime(v);
}

DWORD attributesOf(const struct stat& st, std::string_view name) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  // Only the owner's write bit decides, not whether this process could write.
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name.front() == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  // FILE_ATTRIBUTE_NORMAL is valid only alone, so it stands in just when no other attribute was
  // set.
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

// Trailing slashes are dropped first, so "/a/.cfg/" gives ".cfg" and its hidden mark is still
// found. "/" gives an empty name, which attributesOf accepts.
std::string lastComponent(const std::string& host) {
  std::string p = host;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A search: the matching entries, taken at the first call.
class FileSearch final : public KernelObject {
 public:
  FileSearch() : KernelObject(ObjectKind::Other) {}
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the entry the next FindNextFileW returns; it equals the size when the search is used
  // up.
  std::size_t next = 0;
};

char16_t foldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

}  // namespace

// Takes the errno value, so read it before another call can change it. ENOENT always gives
// ERROR_FILE_NOT_FOUND here; callers that must tell a missing folder apart use missingErrorFor.
DWORD errorOfErrno(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case ENOSPC:
    case EDQUOT:  // the user's share of the disk is full
    case EFBIG:   // past the largest file the file system holds
      return ERROR_DISK_FULL;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EIO:  // the disk failed the read or write (bad media, a drive pulled out)
      return ERROR_IO_DEVICE;
    default:
      // An errno without a case of its own still gives a failure, never ERROR_SUCCESS.
      return ERROR_ACCESS_DENIED;
  }
}

bool fileNameMatches(std::u16string_view pattern, std::u16string_view name) {
  // Greedy match with one back-track point for the last '*': linear in practice, never recursive.
  std::size_t p = 0;
  std::size_t n = 0;
  // Stays npos until a '*' is met; a mismatch before that ends the match at once.
  std::size_t star = std::u16string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || foldCase(pattern[p]) == foldCase(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // The '*' takes no characters at first; each later mismatch makes it take one more. With
      // "*.txt" and "a.b.txt" the first dot matches, 't' fails against 'b', and the match starts
      // again behind the '*' until the second dot fits.
      star = p++;
      starName = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      // Goes back to just behind the last '*', with one more character of the name given to it.
      // Earlier '*' never need to be tried again.
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up here, so only '*' may be left over: "a?" does not match "a".
  return p == pattern.size();
}

namespace {

// The write-failure hook: the bytes WriteFile may still write, or -1 (no limit).
std::atomic<long long> g_writeAllowance{-1};

// How many of `wanted` bytes the hook lets through (all without a limit).
DWORD takeWriteAllowance(DWORD wanted) {
  long long left = g_writeAllowance.load();
  for (;;) {
    if (left < 0) return wanted;
    const long long take = std::min<long long>(left, wanted);
    // A failed exchange loads the current value into left and the loop computes again, so two
    // writers cannot spend the same bytes. With 10 left, a write of 8 gets 8 and the next one of 8
    // gets 2. The count then stays at 0 and does not reach the -1 that means no limit.
    if (g_writeAllowance.compare_exchange_weak(left, left - take)) return static_cast<DWORD>(take);
  }
}

}  // namespace

void failWritesAfter(unsigned long long bytes) {
  // The cap keeps the stored value positive; a count above the signed range would turn negative
  // and read as no limit.
  g_writeAllowance.store(static_cast<long long>(std::min<unsigned long long>(bytes, 1ull << 62)));
}

void clearWriteFailure() { g_writeAllowance.store(-1); }

std::u16string numberedFileName(std::u16string_view path, unsigned number) {
  // Numbers 0 and 1 both mean the plain name; the first suffix is "-2", so "rec\a.ts" with 2
  // becomes "rec\a-2.ts".
  if (number <= 1) return std::u16string(path);
  const std::size_t separator = path.find_last_of(u"\\/");
  // Dots before this index belong to folders: for "v1.2\rec" the last dot is in the folder name,
  // and the number goes to the end of "rec".
  const std::size_t nameStart = separator == std::u16string_view::npos ? 0 : separator + 1;
  std::size_t dot = path.find_last_of(u'.');
  // A name without an extension, or one that is only an extension (".profile"), gets the number at its end.
  if (dot == std::u16string_view::npos || dot <= nameStart) dot = path.size();
  const std::string digits = "-" + std::to_string(number);
  std::u16string numbered(path.substr(0, dot));
  numbered.append(digits.begin(), digits.end());
  numbered.append(path.substr(dot));
  return numbered;
}

HANDLE createNewFile(std::u16string_view path, DWORD access, DWORD share, std::u16string& created) {
  // Bounded: a folder holding this many recordings of one second is not a folder to fill further.
  constexpr unsigned kLastNumber = 999;
  // Empty after a failure. The path must not be a view into this string, which is cleared before
  // the path is read.
  created.clear();
  for (unsigned number = 1; number <= kLastNumber; ++number) {
    const std::u16string name = numberedFileName(path, number);
    // CREATE_NEW tests for the name and creates it in one step, so two callers that run at once
    // cannot end up with the same file.
    const HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      created = name;
      return h;
    }
    // Only a taken name leads to the next number; another error, such as a missing folder, would
    // come back for each of them.
    if (GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

DWORD fileStillNamed(HANDLE file, std::u16string_view path) {
  auto open = fileOf(file);
  if (!open) return ERROR_INVALID_HANDLE;
  struct stat named;
  // Looks at what the path names now, while fstat below looks at what the handle holds. They
  // differ once the file was renamed or deleted, or another one was put in its place.
  if (::stat(hostPath(path).c_str(), &named) != 0) return ERROR_FILE_NOT_FOUND;
  struct stat held;
  if (::fstat(open->fd(), &held) != 0) return errorOfErrno(errno);
  return identityOf(named) == identityOf(held) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DiskFlush DiskFlush::of(HANDLE file) {
  DiskFlush flush;
  auto open = fileOf(file);
  if (!open || !open->canWrite()) return flush;
  // A descriptor of its own lets the sync run after the HANDLE is closed. If the duplication
  // fails, fd_ is -1 and run() answers ERROR_INVALID_HANDLE.
  flush.fd_ = ::fcntl(open->fd(), F_DUPFD_CLOEXEC, 0);
  return flush;
}

// The source is left with -1, so only one of the two objects closes the descriptor.
DiskFlush::DiskFlush(DiskFlush&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DiskFlush& DiskFlush::operator=(DiskFlush&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DiskFlush::~DiskFlush() {
  if (fd_ >= 0) ::close(fd_);
}

// Works once: the descriptor is closed whatever fsync returned, and a second call gives
// ERROR_INVALID_HANDLE.
DWORD DiskFlush::run() {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // The error is taken before close, which may change errno.
  const DWORD result = ::fsync(fd_) == 0 ? ERROR_SUCCESS : errorOfErrno(errno);
  ::close(fd_);
  fd_ = -1;
  return result;
}

}  // namespace win32

using win32::OpenFile;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  // Device interface paths ("\\?\usb#...#{class}") name devices, not files.
  if (win32::isDeviceInterfacePath(lpFileName))
    return win32::openDeviceInterface(lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
  // The dispositions are consecutive numbers from CREATE_NEW to TRUNCATE_EXISTING, so two
  // comparisons cover them.
  if (lpFileName == nullptr || lpFileName[0] == u'\0' || dwCreationDisposition < CREATE_NEW ||
      dwCreationDisposition > TRUNCATE_EXISTING) {
    // An empty path gives ERROR_PATH_NOT_FOUND, even with a bad disposition; a null one gives
    // ERROR_INVALID_PARAMETER.
    SetLastError(lpFileName && lpFileName[0] == u'\0' ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string host = win32::hostPathOf(lpFileName);
  const bool wantsWrite = (dwDesiredAccess & win32::kWriteRights) != 0;
  const bool wantsRead = (dwDesiredAccess & win32::kReadRights) != 0;
  const bool backup = (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;

  // A folder: only for probing, with backup semantics, and only when it exists.
  struct stat st;
  if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!backup || dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
        dwCreationDisposition == TRUNCATE_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(win32::errorOfErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    struct stat fst;
    ::fstat(fd, &fst);
    // Held from the check until the new handle is on the list. Otherwise two opens at the same
    // time could both pass, neither seeing the other.
    std::unique_lock<std::mutex> hold(win32::sharingLock());
    for (const OpenFile* open : win32::openFiles()) {
      if (open->identity() == win32::identityOf(fst) && win32::conflicts(*open, dwDesiredAccess, dwShareMode)) {
        hold.unlock();
        ::close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
    }
    auto folder = std::make_shared<OpenFile>(fd, win32::identityOf(fst), dwDesiredAccess, dwShareMode, true);
    win32::openFiles().push_back(folder.get());
    hold.unlock();
    SetLastError(dwCreationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return win32::insertHandle(std::move(folder));
  }

  // POSIX needs some mode, so an open that asks for neither reading nor writing uses O_RDONLY.
  // ReadFile still refuses it, because canRead looks at the access that was asked for.
  const int mode = wantsWrite ? (wantsRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  bool existed = true;
  int fd = -1;
  // Open what is there first, so that a sharing conflict is found before anything changes; create
  // only when the disposition allows it. A file that appears in between is simply opened.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    if (dwCreationDisposition != CREATE_NEW) {
      // No O_TRUNC even for CREATE_ALWAYS and TRUNCATE_EXISTING: the contents may go only after
      // the sharing check below.
      fd = ::open(host.c_str(), mode | O_CLOEXEC);
      if (fd >= 0) break;
      if (errno != ENOENT) {
        SetLastError(win32::errorOfErrno(errno));
        return INVALID_HANDLE_VALUE;
      }
      if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) {
        SetLastError(win32::missingErrorFor(host));
        return INVALID_HANDLE_VALUE;
      }
    }
    // O_EXCL makes success mean that this call created the file, which decides the value of
    // existed.
    fd = ::open(host.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      existed = false;
      break;
    }
    // Something took the name after the open above failed; the second round opens it.
    if (errno == EEXIST && dwCreationDisposition != CREATE_NEW) continue;
    // The file need not exist for this open, so ENOENT here speaks of a folder on the way.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win32::errorOfErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Reached when both rounds found no file to open and yet a taken name, as a symbolic link to a
  // missing target gives.
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  struct stat fst;
  // Checked again on the descriptor itself, since the path may have come to name a folder after
  // the stat above.
  if (::fstat(fd, &fst) != 0 || S_ISDIR(fst.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  std::unique_lock<std::mutex> hold(win32::sharingLock());
  for (const OpenFile* open : win32::openFiles()) {
    if (open->identity() == win32::identityOf(fst) && win32::conflicts(*open, dwDesiredAccess, dwShareMode)) {
      hold.unlock();
      ::close(fd);
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
  }
  // Done with the lock still held and after the conflict check, so a refused open leaves the old
  // contents alone.
  if (existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING)) {
    if (!wantsWrite || ::ftruncate(fd, 0) != 0) {
      // Read before close, which may change errno.
      const DWORD error = wantsWrite ? win32::errorOfErrno(errno) : ERROR_ACCESS_DENIED;
      hold.unlock();
      ::close(fd);
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
  }
  auto file = std::make_shared<OpenFile>(fd, win32::identityOf(fst), dwDesiredAccess, dwShareMode, false);
  win32::openFiles().push_back(file.get());
  hold.unlock();
  // These opens succeed and still set ERROR_ALREADY_EXISTS, so callers must judge success by the
  // handle and not by the last error.
  const bool reportsExisting =
      existed && (dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return win32::insertHandle(std::move(file));
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  // Cleared first, so the early failures below report 0 bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto file = win32::fileOf(hFile);
  if (!file) return win32::failWith(ERROR_INVALID_HANDLE), FALSE;
  // Overlapped I/O is refused on files; it works only on device handles, through DeviceIoControl.
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) return win32::failWith(ERROR_INVALID_PARAMETER), FALSE;
  if (!file->canRead()) return win32::failWith(ERROR_ACCESS_DENIED), FALSE;
  auto* out = static_cast<BYTE*>(lpBuffer);
  DWORD done = 0;
  // read may return less than was asked, so the loop goes on until the buffer is full or the file
  // ends. A success with a smaller count therefore means the end of the file, and 0 bytes there is
  // still TRUE.
  while (done < nNumberOfBytesToRead) {
    const ssize_t n = ::read(file->fd(), out + done, nNumberOfBytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      return win32::failWith(win32::errorOfErrno(errno)), FALSE;
    }
    if (n == 0) break;  // the end of the file
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto file = win32::fileOf(hFile);
  if (!file) return win32::failWith(ERROR_INVALID_HANDLE), FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) return win32::failWith(ERROR_INVALID_PARAMETER), FALSE;
  if (!file->canWrite()) return win32::failWith(ERROR_ACCESS_DENIED), FALSE;
  const auto* in = static_cast<const BYTE*>(lpBuffer);
  DWORD done = 0;
  // Without a limit set this is the whole length. With 40 bytes left, a write of 100 puts 40 into
  // the file, reports 40 and fails with ERROR_DISK_FULL, as a disk that fills up midway would.
  const DWORD allowed = win32::takeWriteAllowance(nNumberOfBytesToWrite);
  while (done < allowed) {
    const ssize_t n = ::write(file->fd(), in + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return win32::failWith(win32::errorOfErrno(errno)), FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  if (allowed < nNumberOfBytesToWrite) return win32::failWith(ERROR_DISK_FULL), FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto file = win32::fileOf(hFile);
  if (!file || file->folder()) return win32::failWith(ERROR_INVALID_HANDLE), FALSE;
  if (dwMoveMethod > FILE_END) return win32::failWith(ERROR_INVALID_PARAMETER), FALSE;
  // The target is worked out here and set with SEEK_SET below, so that a negative or too large
  // position can be refused with its own error.
  const off_t base =
      dwMoveMethod == FILE_BEGIN ? 0 : ::lseek(file->fd(), 0, dwMoveMethod == FILE_END ? SEEK_END : SEEK_CUR);
  if (base < 0) return win32::failWith(win32::errorOfErrno(errno)), FALSE;
  const std::int64_t distance = liDistanceToMove.QuadPart;
  // From position 10, a move of -11 fails as a negative seek and -10 lands on 0. The upper test
  // subtracts instead of adding, so the test itself cannot overflow. A target past the end of the
  // file is allowed.
  if ((distance < 0 && base < -distance) || (distance > 0 && static_cast<std::int64_t>(base) > INT64_MAX - distance)) {
    return win32::failWith(distance < 0 ? win32::ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER), FALSE;
  }
  const off_t target = static_cast<off_t>(base + distance);
  if (::lseek(file->fd(), target, SEEK_SET) < 0) return win32::failWith(win32::errorOfErrno(errno)), FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  LARGE_INTEGER distance;
  if (lpDistanceToMoveHigh) {
    // The low half goes in as unsigned; sign extension would overwrite the high half. High 1 with
    // low 0 gives 4294967296, and high -1 with low -10 gives -10.
    distance.QuadPart =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                  static_cast<DWORD>(lDistanceToMove));
  } else {
    // Without a high half the distance is signed, so -10 moves back ten bytes.
    distance.QuadPart = lDistanceToMove;
  }
  auto file = win32::fileOf(hFile);
  if (!lpDistanceToMoveHigh && file && !file->folder()) {
    // Without a high half the new position must fit in 32 bits.
    const off_t now = ::lseek(file->fd(), 0, SEEK_CUR);
    // Asking for the end moves the file position, so the line below puts it back before the real
    // move.
    const off_t end = ::lseek(file->fd(), 0, SEEK_END);
    ::lseek(file->fd(), now, SEEK_SET);
    const std::int64_t base = dwMoveMethod == FILE_BEGIN ? 0 : dwMoveMethod == FILE_END ? end : now;
    // The limit is one below 0xFFFFFFFF, because that value is INVALID_SET_FILE_POINTER and would
    // read as a failure.
    if (base + distance.QuadPart > 0xFFFFFFFELL) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
  }
  LARGE_INTEGER position;
  if (!SetFilePointerEx(hFile, distance, &position, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position.QuadPart >> 32);
  // With a high half, a valid position can have the low half 0xFFFFFFFF. SetFilePointerEx has set
  // ERROR_SUCCESS by then, so GetLastError tells the two cases apart.
  return static_cast<DWORD>(position.QuadPart);
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = win32::fileOf(hFile);
  if (!file) return win32::failWith(ERROR_INVALID_HANDLE), INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return win32::failWith(win32::errorOfErrno(errno)), INVALID_FILE_SIZE;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of 5 GiB (0x140000000) gives high 1 and low 0x40000000. Without this pointer the caller
  // gets the low half only.
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  // Needed because a size whose low half is 0xFFFFFFFF looks the same as INVALID_FILE_SIZE.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto file = win32::fileOf(hFile);
  if (!file) return win32::failWith(ERROR_INVALID_HANDLE), FALSE;
  if (!file->canWrite()) return win32::failWith(ERROR_ACCESS_DENIED), FALSE;
  // The current position becomes the length, so callers move the pointer first. Behind the present
  // end the file grows, and the gap reads as zeros.
  const off_t at = ::lseek(file->fd(), 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(file->fd(), at) != 0) return win32::failWith(win32::errorOfErrno(errno)), FALSE;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = win32::fileOf(hFile);
  if (!file) return win32::failWith(ERROR_INVALID_HANDLE), FALSE;
  if (!file->canWrite()) return win32::failWith(ERROR_ACCESS_DENIED), FALSE;
  // Blocks until the data is on the device; DiskFlush does the same without needing the HANDLE to
  // stay open.
  if (::fsync(file->fd()) != 0) return win32::failWith(win32::errorOfErrno(errno)), FALSE;
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (lpFileName == nullptr) return win32::failWith(ERROR_INVALID_PARAMETER), FALSE;
  const std::string host = win32::hostPathOf(lpFileName);
  struct stat st;
  // lstat looks at a symbolic link itself, as unlink below removes the link and not its target.
  if (::lstat(host.c_str(), &st) != 0) {
    return win32::failWith(errno == ENOENT ? win32::missingErrorFor(host) : win32::errorOfErrno(errno)), FALSE;
  }
  if (S_ISDIR(st.st_mode)) return win32::failWith(ERROR_ACCESS_DENIED), FALSE;
  // Held over the unlink too, so no CreateFileW can put a handle on the list between the check and
  // the removal.
  std::lock_guard<std::mutex> hold(win32::sharingLock());
  for (const OpenFile* open : win32::openFiles()) {
    if (open->identity() == win32::identityOf(st) && !(open->share() & FILE_SHARE_DELETE)) {
      return win32::failWith(ERROR_SHARING_VIOLATION), FALSE;
    }
  }
  // Handles that do share delete keep working on the file, but its name is free at once.
  if (::unlink(host.c_str()) != 0) return win32::failWith(win32::errorOfErrno(errno)), FALSE;
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) return win32::failWith(ERROR_INVALID_PARAMETER), FALSE;
  const std::string from = win32::hostPathOf(lpExistingFileName);
  const std::string to = win32::hostPathOf(lpNewFileName);
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) {
    return win32::failWith(errno == ENOENT ? win32::missingErrorFor(from) : win32::errorOfErrno(errno)), FALSE;
  }
  struct stat target;
  const bool targetThere = ::lstat(to.c_str(), &target) == 0;
  // Tested here because rename would replace an existing file without asking.
  if (targetThere && !(dwFlags & MOVEFILE_REPLACE_EXISTING)) return win32::failWith(ERROR_ALREADY_EXISTS), FALSE;
  if (targetThere && S_ISDIR(target.st_mode)) return win32::failWith(ERROR_ACCESS_DENIED), FALSE;
  {
    // Either file held open without delete sharing stays where it is, as a delete would.
    std::lock_guard<std::mutex> hold(win32::sharingLock());
    for (const OpenFile* open : win32::openFiles()) {
      const bool held = open->identity() == win32::identityOf(st) ||
                        (targetThere && open->identity() == win32::identityOf(target));
      if (held && !(open->share() & FILE_SHARE_DELETE)) return win32::failWith(ERROR_SHARING_VIOLATION), FALSE;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      // The source was there a moment ago, so ENOENT is taken to mean the folder of the new name,
      // and the error is worked out from that path.
      return win32::failWith(errno == ENOENT ? win32::missingErrorFor(to) : win32::errorOfErrno(errno)), FALSE;
    }
  }
  if (dwFlags & MOVEFILE_WRITE_THROUGH) {
    // The new name lasts through a power cut once the folder that holds it is on the disk.
    const std::string::size_type slash = to.rfind('/');
    // "a.ts" gives ".", "/a.ts" gives "/" and "/rec/a.ts" gives "/rec".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The move has already happened, so a folder that cannot be opened or synced does not turn the
    // result into FALSE.
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (lpPathName == nullptr || lpPathName[0] == u'\0') return win32::failWith(ERROR_PATH_NOT_FOUND), FALSE;
  const std::string host = win32::hostPathOf(lpPathName);
  // Creates the last part only; missing parents are not made and give ERROR_PATH_NOT_FOUND.
  if (::mkdir(host.c_str(), 0777) == 0) return TRUE;
  switch (errno) {
    case EEXIST:
      // Given for a file of that name as well as for a folder. errorOfErrno would answer
      // ERROR_FILE_EXISTS instead.
      return win32::failWith(ERROR_ALREADY_EXISTS), FALSE;
    case ENOENT:
    case ENOTDIR:
      return win32::failWith(ERROR_PATH_NOT_FOUND), FALSE;
    default:
      return win32::failWith(win32::errorOfErrno(errno)), FALSE;
  }
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (lpPathName == nullptr) return win32::failWith(ERROR_INVALID_PARAMETER), FALSE;
  const std::string host = win32::hostPathOf(lpPathName);
  if (::rmdir(host.c_str()) == 0) return TRUE;
  // Needs its own test, since errorOfErrno has no case for it and would report
  // ERROR_ACCESS_DENIED.
  if (errno == ENOTEMPTY) return win32::failWith(win32::ERROR_DIR_NOT_EMPTY), FALSE;
  if (errno == ENOENT) return win32::failWith(win32::missingErrorFor(host)), FALSE;
  return win32::failWith(win32::errorOfErrno(errno)), FALSE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (lpFileName == nullptr) return win32::failWith(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES;
  const std::string host = win32::hostPathOf(lpFileName);
  struct stat st;
  // stat follows links, so the attributes are those of the target, while the hidden mark comes
  // from the name in the path.
  if (::stat(host.c_str(), &st) != 0) {
    return win32::failWith(errno == ENOENT ? win32::missingErrorFor(host) : win32::errorOfErrno(errno)),
           INVALID_FILE_ATTRIBUTES;
  }
  return win32::attributesOf(st, win32::lastComponent(host));
}

DWORD GetCompressedFileSizeW(LPCWSTR lpFileName, LPDWORD lpFileSizeHigh) {
  if (lpFileName == nullptr) return win32::failWith(ERROR_INVALID_PARAMETER), INVALID_FILE_SIZE;
  const std::string host = win32::hostPathOf(lpFileName);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    return win32::failWith(errno == ENOENT ? win32::missingErrorFor(host) : win32::errorOfErrno(errno)),
           INVALID_FILE_SIZE;
  }
  // The length of the file in bytes, and 0 for a folder. As in GetFileSize, the last error is
  // cleared so that a low half of 0xFFFFFFFF can be told from a failure.
  const auto size = static_cast<std::uint64_t>(S_ISDIR(st.st_mode) ? 0 : st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (lpFileName == nullptr || lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string_view whole(lpFileName, win32::u16len(lpFileName));
  // Wildcards count only after the last separator: "rec\*.ts" searches the folder "rec\" for
  // "*.ts", and a bare "*.ts" searches the current folder.
  const auto cut = whole.find_last_of(u"\\/");
  const std::u16string_view pattern = cut == std::u16string_view::npos ? whole : whole.substr(cut + 1);
  std::string folder = cut == std::u16string_view::npos ? std::string(".") : win32::hostPath(whole.substr(0, cut + 1));
  // A path that ends in a separator names no entry, so nothing can be found.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32::errorOfErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (folder.back() != '/') folder += '/';
  auto search = std::make_shared<win32::FileSearch>();
  std::vector<std::pair<std::u16string, WIN32_FIND_DATAW>> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::u16string name = win32::fromUtf8(entry->d_name);
    // A name of MAX_PATH units or more would leave no room in cFileName for its terminator, so it
    // is skipped. The entries "." and ".." are matched like the others.
    if (name.size() >= MAX_PATH || !win32::fileNameMatches(pattern, name)) continue;
    struct stat st;
    if (::stat((folder + entry->d_name).c_str(), &st) != 0) continue;  // gone, or a dangling link
    // Zero-filled, which also gives the terminator behind the name copied in below.
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = win32::attributesOf(st, entry->d_name);
    data.ftCreationTime = win32::fileTimeOf(st.st_ctim);
    data.ftLastAccessTime = win32::fileTimeOf(st.st_atim);
    data.ftLastWriteTime = win32::fileTimeOf(st.st_mtim);
    const auto size = static_cast<std::uint64_t>(S_ISDIR(st.st_mode) ? 0 : st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    std::copy(name.begin(), name.end(), data.cFileName);
    found.emplace_back(name, data);
  }
  ::closedir(dir);
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // readdir promises no order. Sorting by code unit makes the result repeatable, with capital
  // letters before small ones.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& f : found) search->entries.push_back(f.second);
  *lpFindFileData = search->entries[0];
  // Entry 0 went out with this call, so FindNextFileW goes on at 1.
  search->next = 1;
  SetLastError(ERROR_SUCCESS);
  return win32::insertHandle(std::move(search));
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto search = std::dynamic_pointer_cast<win32::FileSearch>(win32::lookupHandle(hFindFile));
  if (!search || lpFindFileData == nullptr) return win32::failWith(ERROR_INVALID_HANDLE), FALSE;
  // The normal end of a search loop, which callers tell from a real failure by
  // ERROR_NO_MORE_FILES. The list is not read again, so files created since the first call do not
  // show up and deleted ones still do.
  if (search->next >= search->entries.size()) return win32::failWith(ERROR_NO_MORE_FILES), FALSE;
  *lpFindFileData = search->entries[search->next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The type is checked before closing, so a file handle passed here by mistake stays open.
  if (!std::dynamic_pointer_cast<win32::FileSearch>(win32::lookupHandle(hFindFile))) {
    return win32::failWith(ERROR_INVALID_HANDLE), FALSE;
  }
  return CloseHandle(hFindFile);
}
