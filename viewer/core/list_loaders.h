// Loading the recording, schedule and TV-guide-site files into their lists and windows, and
// adding schedules and sites to both the file and the lists.
#pragma once

#include "platform/win32/types.h"
#include "viewer/core/data_store_records.h"

namespace viewer {

// Each list is loaded once per process; these say whether it has been.
extern DWORD RecordViewFilled;
extern DWORD ScheduleViewFilled;
extern DWORD IEPGViewFilled;

// Lists every ".OOO" of the device folder whose recording still exists; `playingPath` names the
// recorded file the playback graph holds now, or is null. A ".OOO" whose media file is gone is
// deleted; one that cannot be opened (a recording in progress) is left alone.
void FindAllRecordInfoFile(LPCWSTR playingPath);

void FindAllScheduleRecord(DWORD value);
void ClearSchedule();
void AddSchedule(SCHEDULE_LIST_INFO* entry);
void JustClearScheduleFile();
void JustAddScheduleToScheduleFile(SCHEDULE_LIST_INFO* entry);
void FindAllIEPGInfo();
void AddIEPG(IEPG_LIST_INFO* entry);

}  // namespace viewer
