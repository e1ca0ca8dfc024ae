#include "viewer/core/record_files.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "medialib/quillon.h"
#include "platform/win32/file.h"
#include "viewer/core/data_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"
#include "viewer/core/trace.h"

namespace viewer {

namespace {

// The file the running recording writes as the library tells it, empty when it cannot tell.
std::u16string fileTold() {
  WCHAR path[kPathUnits] = {};
  RecordingFileRequest file{1, kPathUnits, path};
  MiscellaneousSettingRequest request{kSettingRecordingWrites, &file};
  if (!QLN_MiscellaneousSetting(&request)) return {};
  return path;
}

}  // namespace

std::u16string KeepRecordingFileWritten(RECORD_LIST_INFO& record, const std::u16string& asked) {
  const std::u16string path = fileTold();
  if (path.empty() || asked == path) return asked;
  delete[] record.pMediaPath;
  record.pMediaPath = nullptr;
  record.MediaPathLength = 0;
  KeepRecordMediaPath(record, path);
  return path;
}

namespace {

// Whether the description at `path` names `media`.
bool describes(const std::u16string& path, const std::u16string& media) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  RECORD_LIST_INFO r{};
  const bool read = ReadRecordInfoFile(file, &r) != 0;
  CloseHandle(file);
  const bool same = read && r.pMediaPath != nullptr && media == r.pMediaPath;
  freeRecordInfoBuffers(&r);
  return same;
}

}  // namespace

HANDLE CreateRecordInfoFile(const std::u16string& media) {
  const std::size_t separator = media.find_last_of(u"\\/");
  std::u16string stem = media.substr(separator == std::u16string::npos ? 0 : separator + 1);
  if (const std::size_t dot = stem.find_last_of(u'.'); dot != std::u16string::npos && dot > 0) stem.resize(dot);
  const std::u16string path = std::u16string(DeviceDataFolder) + stem + u".OOO";
  if (path.size() >= kPathUnits) return INVALID_HANDLE_VALUE;
  // The library made the media file new just now, so a description that names it was left by a
  // recording whose file has since been removed: it describes nothing any more, and the list would
  // show it as this recording. It goes (the list's loading removes such descriptions the same way).
  // Without the library's word the file may be another's, and its description stays.
  const bool madeNewHere = fileTold() == media;
  for (unsigned number = 1; madeNewHere; ++number) {
    const std::u16string taken = win32::numberedFileName(path, number);
    if (GetFileAttributesW(taken.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    if (describes(taken, media)) DeleteFileW(taken.c_str());
  }
  std::u16string created;
  return win32::createNewFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, created);
}

namespace {

// The flushes asked for, and the one thread that makes them in turn. It ends when none is left
// and starts again with the next.
class FlushQueue {
 public:
  ~FlushQueue() { waitAll(); }
  void add(win32::DiskFlush flush) {
    std::lock_guard lock(mu_);
    flushes_.push_back(std::move(flush));
    if (running_) return;
    if (worker_.joinable()) worker_.join();
    running_ = true;
    worker_ = std::thread([this] { run(); });
  }
  void waitAll() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return !running_; });
    if (worker_.joinable()) worker_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!flushes_.empty()) {
      win32::DiskFlush flush = std::move(flushes_.front());
      flushes_.pop_front();
      lock.unlock();
      if (const DWORD error = flush.run(); error != ERROR_SUCCESS)
        DebugPrint("(Recording) the recording's description cannot be put on the disk: %u", error);
      lock.lock();
    }
    running_ = false;
    done_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable done_;
  std::deque<win32::DiskFlush> flushes_;
  bool running_ = false;
  std::thread worker_;
};

FlushQueue& flushQueue() {
  static FlushQueue queue;
  return queue;
}

}  // namespace

void FlushRecordInfoFileAside(HANDLE file) {
  win32::DiskFlush flush = win32::DiskFlush::of(file);
  if (!flush) {
    DebugPrint("(Recording) the recording's description cannot be put on the disk: it is not open for writing");
    return;
  }
  flushQueue().add(std::move(flush));
}

void WaitForRecordInfoFlushes() { flushQueue().waitAll(); }

}  // namespace viewer
