/*
 * Each callback first appends an entry to one shared log and then hands its data to the matching
 * in-memory list function, so a test can check both the calls, in order, and the lists they leave.
 * The log lasts for the whole process, so a test that counts entries must clear it first.
 */
#include "tests/viewer_core/porting_recorder.h"

#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"

namespace viewertest {
std::vector<PortingCall>& portingCalls() {
  static std::vector<PortingCall> calls;
  return calls;
}
}  // namespace viewertest

namespace viewer {

using viewertest::portingCalls;

void FillRecordListViewer(const RECORD_LIST_INFO* record, DWORD playing) {
  std::u16string path;
  if (record->pMediaPath) path = record->pMediaPath;
  portingCalls().push_back({"FillRecordListViewer", playing, 0, path});
  AddRecordListItem(record);
}
void FillScheduleListViewer(const SCHEDULE_LIST_INFO* schedule, DWORD value) {
  portingCalls().push_back({"FillScheduleListViewer", value, schedule->RecordId, {}});
  AddScheduleListItem(schedule);
}
void ClearScheduleListViewer() {
  portingCalls().push_back({"ClearScheduleListViewer"});
  ClearScheduleList();
}
void FillIEPGListViewer(const IEPG_LIST_INFO* site) {
  std::u16string name;
  // The name is taken by its given length, so it need not end in a zero; a null name is logged as
  // empty text.
  if (site->pName) name.assign(site->pName, site->NameLength);
  portingCalls().push_back({"FillIEPGListViewer", site->SiteId, 0, name});
  AddIEPGListItem(site);
}
void ClearProgramListViewer() {
  portingCalls().push_back({"ClearProgramListViewer"});
  ClearProgramList();
}
// Frequency, transport id and network kind are not logged; they reach only the list.
void FillProgramListViewer(WORD, WORD logicalChannel, WORD virtualChannel, DWORD frequency, DWORD tsid, DWORD kind,
                           const MPEG2_PROGRAM_INFO* program) {
  portingCalls().push_back({"FillProgramListViewer", logicalChannel, virtualChannel, {}});
  AddProgramListItem(frequency, tsid, kind, program);
}

}  // namespace viewer
