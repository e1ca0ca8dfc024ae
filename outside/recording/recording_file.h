// The file every recording component writes through: created with CreateFileW (the platform's
// '\' paths, other readers allowed while it is written) and filled through WriteFile in large
// blocks. Every write is checked; the first failure sticks, so a full disk ends the recording with
// an error instead of a silently short file. A file another program removes or replaces while it
// is written fails the same way, at the next block: what would be written after it is lost to
// everyone who opens the name.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/types.h"

namespace outside {

class RecordingFile {
 public:
  // Bytes gathered before one WriteFile.
  static constexpr std::size_t kBlockBytes = 1 << 20;

  RecordingFile() = default;
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Creates the file, only as a new one: a file already under the name is left as it is and the
  // next free name is taken ("<stem>-2<extension>", win32::createNewFile); path() tells which. An
  // HRESULT from the platform's last error.
  HRESULT open(const std::u16string& path);
  // The file open() made, empty before.
  std::u16string path() const;
  // Appends; S_OK, or the sticky failure of an earlier or this write.
  HRESULT write(const BYTE* data, std::size_t length);
  // Moves the write position (a muxer going back to fill in its header); writes what is gathered
  // first. The new position, or -1 after a failure.
  long long seek(long long offset, int whence);
  // Writes what is gathered and closes; the first failure of the recording, or S_OK.
  HRESULT close();
  bool isOpen() const;
  // Bytes taken by write() since open.
  unsigned long long written() const;

 private:
  HRESULT flushLocked();

  mutable std::mutex mu_;
  HANDLE file_ = nullptr;
  std::u16string path_;
  std::vector<BYTE> block_;
  HRESULT failure_ = 0;
  unsigned long long written_ = 0;
};

}  // namespace outside
