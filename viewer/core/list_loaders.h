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

// The loaders read every id from 1 to the stored count (or to the highest id present, when entries
// lie beyond the count) and list each one that reads; an id that reads nothing (missing or
// damaged) is traced and left out, and the ids after it still load.
void FindAllScheduleRecord(DWORD value);
void ClearSchedule();
// Stores the entry with the next id and adds it to the list and its window; 1 on success. An entry
// that cannot be stored is not listed: a message box tells the user why, the file stays as it was,
// and the result is 0.
DWORD AddSchedule(SCHEDULE_LIST_INFO* entry);
void JustClearScheduleFile();
// The file half of AddSchedule, without list or box: 1 when stored.
DWORD JustAddScheduleToScheduleFile(SCHEDULE_LIST_INFO* entry);
// Writes Schedule.SSS again from the schedule list, numbering the entries in list order. Every
// entry is copied before the file is emptied, so a copy that fails leaves the file as it was
// (result 0); 1 when every entry was written again.
DWORD RewriteScheduleFile();
void FindAllIEPGInfo();
// As AddSchedule, for a TV-guide site.
DWORD AddIEPG(IEPG_LIST_INFO* entry);

}  // namespace viewer
