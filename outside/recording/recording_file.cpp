/*
 * Bytes collect in block_ and go to disk when it is full, before a seek and at close, so a write
 * error may show up only in a later call. Public methods take mu_, and flushLocked() expects it to
 * be held. A failure blocks further writes and seeks until the next successful open().
 */
#include "outside/recording/recording_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/file.h"
#include "platform/win32/status.h"

namespace outside {
namespace {

// Must directly follow the failed call, before another one changes the last error. Zero becomes
// E_FAIL because HRESULT_FROM_WIN32(0) is S_OK.
HRESULT lastErrorResult() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace

RecordingFile::~RecordingFile() { close(); }

HRESULT RecordingFile::open(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ != nullptr) return E_UNEXPECTED;
  std::u16string created;
  HANDLE h = win32::createNewFile(path, GENERIC_WRITE, FILE_SHARE_READ, created);
  if (h == INVALID_HANDLE_VALUE) return lastErrorResult();
  file_ = h;
  path_ = std::move(created);
  failure_ = S_OK;
  written_ = 0;
  block_.clear();
  block_.reserve(kBlockBytes);
  return S_OK;
}

HRESULT RecordingFile::flushLocked() {
  if (failure_ == S_OK && !block_.empty()) {
    if (const DWORD lost = win32::fileStillNamed(file_, path_); lost != ERROR_SUCCESS)
      failure_ = HRESULT_FROM_WIN32(lost);
  }
  std::size_t done = 0;
  while (done < block_.size() && failure_ == S_OK) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(block_.size() - done, 0x40000000));
    DWORD wrote = 0;
    if (!WriteFile(file_, block_.data() + done, chunk, &wrote, nullptr)) {
      failure_ = lastErrorResult();
    } else if (wrote == 0) {
      // Without this, a write that succeeds with no bytes would loop forever.
      failure_ = E_FAIL;
    }
    done += wrote;
  }
  // The block is emptied after a failure too, so the bytes not written are dropped.
  block_.clear();
  return failure_;
}

HRESULT RecordingFile::write(const BYTE* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ == nullptr) return VFW_E_WRONG_STATE;
  if (failure_ != S_OK) return failure_;
  // Counts bytes accepted, not file size: a header rewritten after a seek counts twice.
  written_ += length;
  while (length > 0) {
    // With 1048000 bytes gathered, a write of 1000 takes 576, flushes the full block and gathers
    // the other 424.
    const std::size_t take = std::min(length, kBlockBytes - block_.size());
    block_.insert(block_.end(), data, data + take);
    data += take;
    length -= take;
    if (block_.size() == kBlockBytes && flushLocked() != S_OK) return failure_;
  }
  return S_OK;
}

long long RecordingFile::seek(long long offset, int whence) {
  std::lock_guard<std::mutex> lock(mu_);
  // Gathered bytes belong at the old position, so they must go out before it moves.
  if (file_ == nullptr || failure_ != S_OK || flushLocked() != S_OK) return -1;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(file_, distance, &position, method)) {
    failure_ = lastErrorResult();
    return -1;
  }
  return position.QuadPart;
}

HRESULT RecordingFile::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_ == nullptr) return S_OK;
  // After an earlier failure nothing more is written, but the handle is still closed.
  HRESULT hr = failure_ == S_OK ? flushLocked() : failure_;
  if (!CloseHandle(file_) && hr == S_OK) hr = lastErrorResult();
  file_ = nullptr;
  block_.clear();
  block_.shrink_to_fit();
  return hr;
}

std::u16string RecordingFile::path() const {
  std::lock_guard<std::mutex> lock(mu_);
  return path_;
}

bool RecordingFile::isOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return file_ != nullptr;
}

unsigned long long RecordingFile::written() const {
  std::lock_guard<std::mutex> lock(mu_);
  return written_;
}

}  // namespace outside
