// What the data store's loaders call in the porting layer: each callback fills or empties one
// window list together with its in-memory list. The porting layer defines them.
#pragma once

#include "filters/siparser/records.h"
#include "platform/win32/types.h"
#include "viewer/core/data_store_records.h"

namespace viewer {

// `playing` is 1 for the recording the playback graph holds now.
void FillRecordListViewer(const RECORD_LIST_INFO* record, DWORD playing);
// `value` is passed through from FindAllScheduleRecord.
void FillScheduleListViewer(const SCHEDULE_LIST_INFO* schedule, DWORD value);
void ClearScheduleListViewer();
void FillIEPGListViewer(const IEPG_LIST_INFO* site);
void ClearProgramListViewer();
void FillProgramListViewer(WORD physicalChannel, WORD logicalChannel, WORD virtualChannel, DWORD frequency,
                           DWORD transportStreamId, DWORD networkKind, const MPEG2_PROGRAM_INFO* program);

}  // namespace viewer
