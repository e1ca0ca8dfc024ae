#include "viewer/core/record_files.h"

#include "medialib/quillon.h"
#include "platform/win32/file.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"

namespace viewer {

std::u16string KeepRecordingFileWritten(RECORD_LIST_INFO& record, const std::u16string& asked) {
  WCHAR path[kPathUnits] = {};
  RecordingFileRequest file{1, kPathUnits, path};
  MiscellaneousSettingRequest request{kSettingRecordingWrites, &file};
  if (!QLN_MiscellaneousSetting(&request) || path[0] == 0 || asked == path) return asked;
  delete[] record.pMediaPath;
  record.pMediaPath = nullptr;
  record.MediaPathLength = 0;
  KeepRecordMediaPath(record, path);
  return path;
}

HANDLE CreateRecordInfoFile(const std::u16string& media) {
  const std::size_t separator = media.find_last_of(u"\\/");
  std::u16string stem = media.substr(separator == std::u16string::npos ? 0 : separator + 1);
  if (const std::size_t dot = stem.find_last_of(u'.'); dot != std::u16string::npos && dot > 0) stem.resize(dot);
  const std::u16string path = std::u16string(DeviceDataFolder) + stem + u".OOO";
  if (path.size() >= kPathUnits) return INVALID_HANDLE_VALUE;
  std::u16string created;
  return win32::createNewFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, created);
}

}  // namespace viewer
