/*
 * Makes a process's top-level windows findable by the user's other processes, through small binary
 * files in a shared folder. publish turns the entry list into bytes with serialize, writes them to
 * a temporary file and renames that into place; findInOtherProcesses lists the folder, reads
 * candidates back through parse and checks them against /proc before matching. Both hold a
 * TableLock on the same lock file while they touch the table. serialize and parse must agree field
 * by field, so a change to one needs the same change in the other.
 */
#include "platform/ui/window_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32/runtime.h"

namespace ui::windowtable {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char kMagic[8] = {'D', 'T', 'V', 'W', 'I', 'N', '1', '\n'};

// Shifting fixes little-endian order whatever the host: 0x1234 is stored as 34 12, which
// Reader::get(2) turns back into 0x1234.
void putU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void putU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Cuts the text at kMaxTextUnits before the length is written, so the count fits 16 bits and parse
// does not refuse the whole file for one long caption.
void putText(std::string& out, const std::u16string& text) {
  const std::size_t n = std::min(text.size(), kMaxTextUnits);
  putU16(out, static_cast<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) putU16(out, text[i]);
}

// Reads little-endian fields; a read past the end yields zeros and marks the reader bad.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t get(int bytes) {
    // pos_ stays at or below size_, so this subtraction cannot wrap. Moving to the end on failure
    // makes later field reads fail too, so a caller can read several fields and test bad() once.
    if (size_ - pos_ < static_cast<std::size_t>(bytes)) {
      bad_ = true;
      pos_ = size_;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += bytes;
    return v;
  }
  std::u16string text() {
    const std::size_t n = get(2);
    // The length is held against the bytes left before the string is allocated: with 10 bytes
    // left, at most 5 units pass. If get(2) itself failed, n is 0 and an empty string comes back
    // with bad_ already set.
    if (n > kMaxTextUnits || (size_ - pos_) / 2 < n) {
      bad_ = true;
      return {};
    }
    std::u16string s(n, u'\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(get(2));
    return s;
  }
  bool bad() const { return bad_; }
  bool atEnd() const { return pos_ == size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

std::string tableFolder() {
  const std::string runtime = win32::userRuntimeFolder();
  if (runtime.empty()) return {};
  const std::string folder = runtime + "/windows";
  ::mkdir(folder.c_str(), 0700);
  // mkdir's result is ignored because the folder normally exists already; what counts is what
  // stands there now. lstat does not follow a symbolic link, so a link, a plain file or another
  // user's folder gives an empty string.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  return folder;
}

// The table's lock: an advisory lock on a file beside the folder, held for one read or write.
class TableLock {
 public:
  explicit TableLock(const std::string& folder) {
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and, with it, the
    // lock.
    fd_ = ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~TableLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  // Reads to the end instead of asking for the size first, because files under /proc report a size
  // of 0.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxFileBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

bool matches(const std::u16string& value, const char16_t* wanted) {
  return !wanted || value == std::u16string_view(wanted);
}

}  // namespace

std::string serialize(const ProcessRecord& record) {
  std::string out(kMagic, sizeof kMagic);
  putU32(out, record.pid);
  putU64(out, record.startTime);
  // The largest record within these caps is 24 + 1024 * (8 + 2 * (2 + 2048)) = 4,206,616 bytes,
  // below kMaxFileBytes, so parse does not refuse it for its size.
  const std::size_t n = std::min(record.entries.size(), kMaxEntries);
  putU32(out, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    putU64(out, record.entries[i].handle);
    putText(out, record.entries[i].className);
    putText(out, record.entries[i].caption);
  }
  return out;
}

std::optional<ProcessRecord> parse(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof kMagic || size > kMaxFileBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0)
    return std::nullopt;
  Reader in(data + sizeof kMagic, size - sizeof kMagic);
  ProcessRecord record;
  record.pid = static_cast<std::uint32_t>(in.get(4));
  record.startTime = in.get(8);
  const std::uint64_t count = in.get(4);
  if (in.bad() || count > kMaxEntries) return std::nullopt;
  for (std::uint64_t i = 0; i < count && !in.bad(); ++i) {
    Entry e;
    e.handle = in.get(8);
    e.className = in.text();
    e.caption = in.text();
    record.entries.push_back(std::move(e));
  }
  // Bytes left over after the last entry make the record malformed as well.
  if (in.bad() || !in.atEnd()) return std::nullopt;
  return record;
}

std::uint64_t processStartTime(std::uint32_t pid) {
  auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  // The command name in parentheses may hold spaces and parentheses: fields follow the last ')'.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat->substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; fields.size() < 20 && in >> field;) fields.push_back(field);
  // fields[0] is the state (field 3 of the line); the start time is field 22. A zombie has
  // ended: its windows are gone.
  if (fields.size() < 20 || fields[0] == "Z") return 0;
  const std::string& start = fields[19];
  // Nineteen digits stay below 2^64 (about 1.8 * 10^19), so stoull cannot overflow, and the digit
  // check keeps it from throwing on other text.
  if (start.empty() || start.size() > 19 || !std::all_of(start.begin(), start.end(), isDigit)) return 0;
  return std::stoull(start);
}

bool publish(const std::vector<Entry>& entries) {
  const std::string folder = tableFolder();
  if (folder.empty()) return false;
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  const std::string path = folder + "/" + std::to_string(pid);
  TableLock lock(folder);
  if (!lock.held()) return false;
  if (entries.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  ProcessRecord record{pid, processStartTime(pid), entries};
  const std::string bytes = serialize(record);
  // findInOtherProcesses passes over this name because it is not all digits. The rename within one
  // folder then replaces the old file in a single step.
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != bytes.size() || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<Found> findInOtherProcesses(const char16_t* className, const char16_t* caption) {
  const std::string folder = tableFolder();
  if (folder.empty()) return std::nullopt;
  TableLock lock(folder);
  if (!lock.held()) return std::nullopt;
  std::vector<std::uint32_t> pids;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      // Keeps names that can be a process id: the largest, 4294967295, has 10 digits, so stoull
      // cannot overflow. ".", ".." and a temporary "123.new" drop out here.
      if (name.empty() || name.size() > 10 || !std::all_of(name.begin(), name.end(), isDigit)) continue;
      const unsigned long long pid = std::stoull(name);
      if (pid == 0 || pid > UINT32_MAX) continue;
      pids.push_back(static_cast<std::uint32_t>(pid));
    }
    ::closedir(dir);
  }
  // readdir promises no order; sorting makes the lowest matching process id win.
  std::sort(pids.begin(), pids.end());
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  for (std::uint32_t pid : pids) {
    if (pid == self) continue;
    const std::string path = folder + "/" + std::to_string(pid);
    auto bytes = readSmallFile(path);
    if (!bytes) continue;
    auto record = parse(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (!record || record->pid != pid) continue;
    const std::uint64_t started = processStartTime(pid);
    if (started == 0 || started != record->startTime) {
      // The process ended (or its id now names another one): its windows are gone.
      ::unlink(path.c_str());
      continue;
    }
    for (const Entry& e : record->entries)
      if (matches(e.className, className) && matches(e.caption, caption)) return Found{pid, e.handle};
  }
  return std::nullopt;
}

}  // namespace ui::windowtable
