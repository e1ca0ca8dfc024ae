// The records the viewer's windows show, kept in memory: the EPG events of the current service,
// the channel list's programs, the recordings, the schedules and the TV-guide sites, each list a
// chain of deep copies under its own lock. The tuner-device list is created and emptied here; its
// entries belong to the device start-up.
//
// Positions are a node's 0-based place in its list: appends take the count, every removal
// renumbers the rest. While the lists are not initialised every operation does nothing and
// returns 0 (-1 for an index result; IsProgramListed answers 1 so nothing gets added).
//
// Lock order: every operation takes exactly one list lock and never a second one.
#pragma once

#include "filters/siparser/records.h"
#include "platform/win32/sync.h"
#include "platform/win32/systime.h"
#include "platform/win32/types.h"
#include "viewer/core/data_store_records.h"

namespace viewer {

// Locks created once for the whole run by InitialInMemoryLists.
extern CRITICAL_SECTION EPGListLock;
extern CRITICAL_SECTION ProgramListLock;
extern CRITICAL_SECTION RecordListLock;
extern CRITICAL_SECTION ScheduleListLock;
extern CRITICAL_SECTION IEPGListLock;
extern CRITICAL_SECTION DeviceListLock;
extern CRITICAL_SECTION ChannelViewLock;   // the menu window's channel-list rows
extern CRITICAL_SECTION Timer1Lock;        // one whole 500-ms timer tick
extern CRITICAL_SECTION ScheduleEditLock;  // schedule editing in the editor and the menu window
extern CRITICAL_SECTION IEPGEditLock;      // adding a TV-guide site
extern CRITICAL_SECTION PowerEventLock;    // the power-broadcast handler

// The tuner-device list: its head and count live here, its entries are the device start-up's.
// The device start-up sets `DeviceListClear` so that shutdown can free them.
struct TunerDeviceNode;
extern TunerDeviceNode* DeviceListHead;
extern DWORD DeviceListCount;
extern void (*DeviceListClear)();

DWORD InMemoryListsReady();
void InitialInMemoryLists();
void UnInitialInMemoryLists();

// ---- EPG events of the current service, in strictly increasing start order
DWORD GetEPGListCount();
// 0 (nothing changed) when the event does not start later than every listed event.
DWORD AddEPGListItem(const EPG_PROGRAM_INFO* event);
void UpdateEPGListItem(DWORD position, const EPG_PROGRAM_INFO* event);
// Deep copy into *out; the caller frees its two buffers.
DWORD GetEPGListItem(DWORD position, EPG_PROGRAM_INFO* out);
// The starts of the present and following events (GetEPGListOnAir).
DWORD GetEPGListPresentStartTime(SYSTEMTIME* out);
DWORD GetEPGListFollowingStartTime(SYSTEMTIME* out);
void ClearEPGList();

// ---- the broadcast's clock of the transport received
// Takes a reading of the broadcast's clock (its time in the EPG list's time base and the
// computer's UTC time it came in at). A reading that is not valid, or that came in before the
// clock was last forgotten (the transport received before), is not taken.
void SetBroadcastClock(const BROADCAST_TIME_INFO* reading);
// Forgets the clock, as at a tune: the next transport's clock tables set it again.
void ForgetBroadcastClock();
// The broadcast's time now: its last reading moved on by the computer's time since. 0 when unknown.
DWORD GetBroadcastClockTime(SYSTEMTIME* now);

inline constexpr DWORD kNoEPGPosition = 0xFFFFFFFF;
// The events on air and next. With the broadcast's clock known: present is the event with
// start <= now < start + duration, following the event after it, or with none on air the first
// that starts later. Without it: positions 0 and 1, as the present/following table lists them.
// kNoEPGPosition where there is no such event.
struct EPGOnAir {
  DWORD present;
  DWORD following;
};
EPGOnAir GetEPGListOnAir();
// Deep copy of the present event into *out (the caller frees its two buffers); 0 when none.
DWORD GetEPGListPresentItem(EPG_PROGRAM_INFO* out);
// 1 when the broadcast's clock is known and the event has ended by it.
DWORD IsEPGEventOver(const EPG_PROGRAM_INFO* event);

// ---- channel list programs with their transport
DWORD GetProgramListCount();
void AddProgramListItem(DWORD frequency, DWORD tsid, DWORD kind, const MPEG2_PROGRAM_INFO* program);
void UpdateProgramListItem(DWORD position, DWORD frequency, DWORD tsid, DWORD kind, const MPEG2_PROGRAM_INFO* program);
DWORD GetProgramListItem(DWORD position, DWORD* frequency, DWORD* tsid, DWORD* kind, MPEG2_PROGRAM_INFO* program);
DWORD FindProgramListItemByServiceId(WORD serviceId, DWORD* frequency, DWORD* tsid, DWORD* kind,
                                     MPEG2_PROGRAM_INFO* program, DWORD* position);
DWORD IsProgramListed(DWORD kind, const MPEG2_PROGRAM_INFO* program);
LONG FindProgramListIndexByKey(WORD virtualChannel);
WORD FindProgramListHighestInGroup(WORD group);
// TSIDs are listed as 16 bits: the low 16 bits of `tsid` are compared.
void RemoveProgramListTransport(DWORD frequency, DWORD tsid);
void ClearProgramList();

// ---- recordings
DWORD GetRecordListCount();
LONG GetPlayingRecordIndex();
void AddRecordListItem(const RECORD_LIST_INFO* record);
DWORD GetRecordListItem(DWORD position, RECORD_LIST_INFO* out);
DWORD MarkRecordPlaying(DWORD position);
void UnmarkRecordPlaying(DWORD position);
void ClearRecordList();

// ---- schedules
DWORD GetScheduleListCount();
LONG GetActiveScheduleIndex();
void AddScheduleListItem(const SCHEDULE_LIST_INFO* schedule);
void UpdateScheduleListItem(DWORD position, const SCHEDULE_LIST_INFO* schedule);
DWORD GetScheduleListItem(DWORD position, SCHEDULE_LIST_INFO* out);
DWORD MarkScheduleActive(DWORD position);
void UnmarkScheduleActive(DWORD position);
// The active schedule is never removed.
DWORD RemoveScheduleListItem(DWORD position);
void ClearScheduleList();
// Moves every expired repeating schedule to its next permitted day, and drops expired one-time
// schedules when asked; does nothing while a schedule is active. 1 when anything changed.
DWORD AdvanceExpiredSchedules(DWORD removeExpiredOnce);

// ---- TV-guide sites
DWORD GetIEPGListCount();
void AddIEPGListItem(const IEPG_LIST_INFO* site);
DWORD GetIEPGListItem(DWORD position, IEPG_LIST_INFO* out);
void ClearIEPGList();

}  // namespace viewer
