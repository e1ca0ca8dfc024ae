// ChannelBackup::Restore, apart from the copying and the undo at a start: it loads the lists and
// fills the views again, which the store's tools and fuzz targets link without.
#include "viewer/core/channel_backup.h"

#include "viewer/core/data_store.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"

namespace viewer {

DWORD ChannelBackup::Restore(std::u16string* why) {
  if (!held_) return 0;
  // The scan's channel files go, the kept ones take their place.
  DeleteProgramFiles();
  CloseScheduleFile();
  const std::u16string failed = PutBackKeptChannelFiles(names_);
  InitialDigitalTVRelatedFilesAndDataStructure();
  OpenScheduleFile();
  // The views and lists again from the files: the channels with their tabs, the schedules.
  ClearProgramListViewer();
  ClearEPGListViewer();
  ClearScheduleListViewer();
  ScheduleViewFilled = 0;
  DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();
  held_ = false;
  names_.clear();
  if (failed.empty()) return 1;
  *why = failed;
  return 0;
}

}  // namespace viewer
