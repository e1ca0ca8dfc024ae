#include "viewer/core/record_files.h"

#include "medialib/quillon.h"
#include "platform/win32/file.h"
#include "viewer/core/data_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"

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

}  // namespace viewer
