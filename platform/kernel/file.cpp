/*
 * Maps kernel drive paths onto a host folder and carries out create, read and write there with
 * POSIX calls. ZwCreateFile turns the UTF-16 name into a host path, opens it and stores the
 * descriptor with the granted rights in a shared KernelFile behind a handle. ZwReadFile and
 * ZwWriteFile look the handle up, check the stored right and hold the file's own mutex during the
 * transfer. A new root affects later mappings only, since open files keep their descriptors.
 */
#include "platform/kernel/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/internal.h"

namespace kernel::detail {

// Held by shared_ptr: a read or write in progress has its own reference, so the descriptor closes
// only after the last user lets go.
struct KernelFile {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  std::mutex mu;  // serialises writes at the current position
  ~KernelFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace kernel::detail

namespace {

std::mutex g_rootMutex;
std::string g_root;

// The first two variables count as unset when empty; a missing HOME falls back to /tmp.
std::string defaultRoot() {
  if (const char* r = std::getenv("DTV_KERNEL_FILE_ROOT"); r && *r) return r;
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) return std::string(d) + "/solvane_dtv/drives";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.local/share/solvane_dtv/drives";
}

// Folds ASCII letters only, which is enough for the prefixes and drive letters compared here. File
// names keep their case.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool startsWithFolded(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (fold(s[i]) != fold(prefix[i])) return false;
  return true;
}

// UTF-16 to UTF-8; false on an unpaired surrogate.
bool appendUtf8(std::string& out, std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      // Joins a surrogate pair, and ++i consumes its low half. D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    // The lead byte tells the sequence length and each following byte carries six bits: 0xE9
    // becomes C3 A9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// ENOENT alone cannot tell a missing file from a missing folder, so the caller passes in whether
// the parent directory exists.
NTSTATUS statusFromErrno(int e, bool parentMissing) {
  switch (e) {
    case ENOENT:
      return parentMissing ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR:
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case EEXIST:
      return STATUS_OBJECT_NAME_COLLISION;
    case EACCES:
    case EPERM:
    case EISDIR:
      return STATUS_ACCESS_DENIED;
    // This is how open with O_NOFOLLOW refuses a symbolic link as the last component.
    case ELOOP:
      return STATUS_OBJECT_NAME_INVALID;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return STATUS_INSUFFICIENT_RESOURCES;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// Gives null for an unknown handle and also for one whose entry holds no file, so callers need a
// single test.
std::shared_ptr<kernel::detail::KernelFile> fileOf(HANDLE handle) {
  kernel::detail::HandleEntry entry;
  if (!kernel::detail::findHandle(handle, &entry)) return nullptr;
  return entry.file;
}

}  // namespace

namespace kernel {

void setFileRoot(std::string root) {
  std::lock_guard g(g_rootMutex);
  g_root = std::move(root);
}

std::string fileRoot() {
  std::lock_guard g(g_rootMutex);
  // The default is worked out on first use and then kept, so later changes to the environment have
  // no effect. Setting an empty root brings the default back.
  if (g_root.empty()) g_root = defaultRoot();
  return g_root;
}

std::string mapKernelPath(std::u16string_view path) {
  static constexpr std::u16string_view kPrefixes[] = {u"\\??\\", u"\\DosDevices\\", u"\\GLOBAL??\\"};
  bool matched = false;
  for (std::u16string_view prefix : kPrefixes) {
    if (startsWithFolded(path, prefix)) {
      path.remove_prefix(prefix.size());
      matched = true;
      break;
    }
  }
  // "X:" then at least one name.
  if (!matched || path.size() < 4 || path[1] != u':' || (path[2] != u'\\' && path[2] != u'/')) return {};
  const char16_t drive = fold(path[0]);
  if (drive < u'a' || drive > u'z') return {};
  std::string out = fileRoot();
  out += '/';
  out += static_cast<char>(drive);
  path.remove_prefix(3);
  std::size_t names = 0;
  while (!path.empty()) {
    std::size_t end = path.find_first_of(u"\\/");
    std::u16string_view name = path.substr(0, end);
    path.remove_prefix(end == std::u16string_view::npos ? path.size() : end + 1);
    // Doubled separators and "." add nothing and are not counted as names.
    if (name.empty() || name == u".") continue;
    // The explicit length 2 keeps the NUL in the search set. A NUL inside a counted name would
    // otherwise cut the host path short when it is passed as a C string.
    if (name == u".." || name.find_first_of(std::u16string_view(u":\0", 2)) != std::u16string_view::npos) return {};
    out += '/';
    if (!appendUtf8(out, name)) return {};
    ++names;
  }
  // A path with no real name, such as "C:\.\", is refused, so the drive folder itself is not
  // opened as a file.
  return names ? out : std::string();
}

}  // namespace kernel

VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  std::size_t n = 0;
  if (source)
    while (source[n]) ++n;
  // The text is not copied, so source must outlive destination. Both lengths are in bytes: "abc"
  // gives Length 6 and MaximumLength 8, which includes the terminator.
  destination->Buffer = const_cast<PWSTR>(source);
  destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  destination->MaximumLength = source ? static_cast<USHORT>((n + 1) * sizeof(WCHAR)) : 0;
}

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG, ULONG, ULONG createDisposition,
                      ULONG, PVOID, ULONG) {
  ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
  // This is the one failure that leaves ioStatusBlock unwritten; later ones go through fail().
  // *fileHandle is set only on success.
  if (!fileHandle || !objectAttributes || !objectAttributes->ObjectName || !ioStatusBlock)
    return STATUS_INVALID_PARAMETER;
  const UNICODE_STRING& name = *objectAttributes->ObjectName;
  // Length is in bytes and the name need not be terminated, so the view is built from the count.
  const std::string hostPath =
      kernel::mapKernelPath(std::u16string_view(name.Buffer ? name.Buffer : u"", name.Length / sizeof(WCHAR)));
  auto fail = [&](NTSTATUS s) {
    ioStatusBlock->Status = s;
    ioStatusBlock->Information = 0;
    return s;
  };
  if (hostPath.empty()) return fail(STATUS_OBJECT_NAME_INVALID);

  const bool canRead = desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool canWrite = desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  int flags = O_CLOEXEC | O_NOFOLLOW;
  // With neither right requested the file still opens read-only, but canRead stays false and
  // ZwReadFile refuses the handle.
  flags |= canRead && canWrite ? O_RDWR : canWrite ? O_WRONLY : O_RDONLY;
  switch (createDisposition) {
    case FILE_OPEN: break;
    case FILE_CREATE: flags |= O_CREAT | O_EXCL; break;
    case FILE_OPEN_IF: flags |= O_CREAT; break;
    case FILE_OVERWRITE: flags |= O_TRUNC; break;
    case FILE_SUPERSEDE:
    case FILE_OVERWRITE_IF: flags |= O_CREAT | O_TRUNC; break;
    default: return fail(STATUS_INVALID_PARAMETER);
  }
  // POSIX leaves O_TRUNC on a read-only open undefined, so truncating dispositions require write
  // access.
  if ((flags & O_TRUNC) && !canWrite) return fail(STATUS_ACCESS_DENIED);

  // The drive folder itself always exists, as a drive does; folders below it must be made first.
  const std::filesystem::path host(hostPath);
  std::error_code ec;
  const std::string root = kernel::fileRoot();
  // hostPath is the root, a slash, then the drive letter, which therefore sits at root.size() + 1:
  // root /data and /data/c/x give /data/c.
  const std::filesystem::path drive = std::filesystem::path(root) / hostPath.substr(root.size() + 1, 1);
  std::filesystem::create_directories(drive, ec);

  struct stat before {};
  // Checked before open, because afterwards the file exists either way and FILE_CREATED could not
  // be told from FILE_OPENED.
  const bool existed = ::lstat(hostPath.c_str(), &before) == 0;
  int fd = ::open(hostPath.c_str(), flags, 0644);
  if (fd < 0) {
    // Saved at once, since the directory check below may change errno.
    const int e = errno;
    const bool parentMissing = !std::filesystem::is_directory(host.parent_path(), ec);
    return fail(statusFromErrno(e, parentMissing));
  }
  auto file = std::make_shared<kernel::detail::KernelFile>();
  file->fd = fd;
  file->canRead = canRead;
  file->canWrite = canWrite;
  *fileHandle = kernel::detail::insertHandle({nullptr, std::move(file)});
  ioStatusBlock->Status = STATUS_SUCCESS;
  // Superseding an existing file truncates it just as overwriting does; only the reported value
  // differs.
  if (!existed) ioStatusBlock->Information = FILE_CREATED;
  else if (createDisposition == FILE_SUPERSEDE) ioStatusBlock->Information = FILE_SUPERSEDED;
  else if (flags & O_TRUNC) ioStatusBlock->Information = FILE_OVERWRITTEN;
  else ioStatusBlock->Information = FILE_OPENED;
  return STATUS_SUCCESS;
}

NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer,
                     ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
  ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
  auto file = fileOf(fileHandle);
  if (!file) return STATUS_INVALID_HANDLE;
  if (!file->canWrite) return STATUS_ACCESS_DENIED;
  std::lock_guard g(file->mu);
  const BYTE* p = static_cast<const BYTE*>(buffer);
  ULONG written = 0;
  // A null or negative byteOffset selects the current position, marked here by -1. Writes at a
  // given offset use pwrite, which leaves that position alone.
  off_t offset = byteOffset && byteOffset->QuadPart >= 0 ? static_cast<off_t>(byteOffset->QuadPart) : -1;
  // Continues after a short write: if 600 of 1000 bytes go through, the next call starts at p +
  // 600 and, with an offset, at offset + 600.
  while (written < length) {
    ssize_t n = offset >= 0 ? ::pwrite(file->fd, p + written, length - written, offset + written)
                            : ::write(file->fd, p + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      NTSTATUS s = errno == ENOSPC ? STATUS_INSUFFICIENT_RESOURCES : STATUS_UNSUCCESSFUL;
      // Information reports the bytes that reached the file before the error.
      if (ioStatusBlock) {
        ioStatusBlock->Status = s;
        ioStatusBlock->Information = written;
      }
      return s;
    }
    written += static_cast<ULONG>(n);
  }
  if (ioStatusBlock) {
    ioStatusBlock->Status = STATUS_SUCCESS;
    ioStatusBlock->Information = written;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer,
                    ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
  ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
  auto file = fileOf(fileHandle);
  if (!file) return STATUS_INVALID_HANDLE;
  if (!file->canRead) return STATUS_ACCESS_DENIED;
  std::lock_guard g(file->mu);
  ssize_t n;
  // Only an interrupted call is repeated. A short read is returned as it is, with its count in
  // Information.
  do {
    n = byteOffset && byteOffset->QuadPart >= 0
            ? ::pread(file->fd, buffer, length, static_cast<off_t>(byteOffset->QuadPart))
            : ::read(file->fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  // Zero bytes mean end of file only when some were asked for; a zero-length read succeeds.
  NTSTATUS s = n < 0 ? STATUS_UNSUCCESSFUL : (n == 0 && length > 0) ? STATUS_END_OF_FILE : STATUS_SUCCESS;
  if (ioStatusBlock) {
    ioStatusBlock->Status = s;
    ioStatusBlock->Information = n > 0 ? static_cast<ULONG_PTR>(n) : 0;
  }
  return s;
}
