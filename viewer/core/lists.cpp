/*
 * Holds the process-wide lists of EPG events, programs, recordings, schedules and TV-guide sites,
 * together with a running estimate of the broadcast's time. Records enter and leave as deep
 * copies, so callers and lists never share a text buffer, and a position is simply an index into
 * the list's vector. Each list is read and changed under its own critical section. Those locks
 * exist only between InitialInMemoryLists and UnInitialInMemoryLists, which is why the list
 * functions test listsReady before entering one. The clock has a separate mutex and decides which
 * EPG events count as present and following.
 */
#include "viewer/core/lists.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "viewer/core/time_utilities.h"

namespace viewer {

// None of these may be entered before InitialInMemoryLists or after UnInitialInMemoryLists.
CRITICAL_SECTION EPGListLock;
CRITICAL_SECTION ProgramListLock;
CRITICAL_SECTION RecordListLock;
CRITICAL_SECTION ScheduleListLock;
CRITICAL_SECTION IEPGListLock;
CRITICAL_SECTION DeviceListLock;
CRITICAL_SECTION ChannelViewLock;
CRITICAL_SECTION Timer1Lock;
CRITICAL_SECTION ScheduleEditLock;
CRITICAL_SECTION IEPGEditLock;
CRITICAL_SECTION PowerEventLock;

TunerDeviceNode* DeviceListHead = nullptr;
DWORD DeviceListCount = 0;
// May stay null. When set, UnInitialInMemoryLists calls it with DeviceListLock held, before it
// resets the head and the count.
void (*DeviceListClear)() = nullptr;

namespace {

// Creation and deletion both walk this table, so a lock left out of it would be entered
// uninitialized.
CRITICAL_SECTION* const kAllLocks[] = {&EPGListLock,   &ProgramListLock,  &RecordListLock, &ScheduleListLock,
                                       &IEPGListLock,  &DeviceListLock,   &ChannelViewLock, &Timer1Lock,
                                       &ScheduleEditLock, &IEPGEditLock, &PowerEventLock};

// True exactly while the critical sections exist.
bool listsReady = false;
// Position of the marked recording, or -1 for none; guarded by RecordListLock.
LONG playingRecordIndex = -1;
// Position of the marked schedule, or -1 for none; guarded by ScheduleListLock. It has to follow
// its entry when an earlier one is erased.
LONG activeScheduleIndex = -1;

// Holds a critical section for a scope, so every early return releases it. Critical sections are
// recursive, so a thread that already holds one may construct a second Held on it; the update
// functions rely on this when they call replace.
class Held {
 public:
  explicit Held(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~Held() { LeaveCriticalSection(&cs_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};

// ---- deep copies: each buffer gets exactly its length (one terminating unit more); a buffer
// that cannot be allocated is kept as length 0 and no pointer.

template <typename Length>
void copyBytes(BYTE*& target, Length& targetLength, const BYTE* source, Length sourceLength) {
  // The old target pointer is overwritten, not freed. After the struct assignment in deepCopy it
  // is the source's own pointer, and freeing it would destroy the source.
  target = source && sourceLength ? newByteBuffer(source, sourceLength) : nullptr;
  targetLength = target ? sourceLength : 0;
}

template <typename Length>
void copyText(WCHAR*& target, Length& targetLength, const WCHAR* source, Length sourceLength) {
  target = source && sourceLength ? newTextBuffer(source, sourceLength) : nullptr;
  targetLength = target ? sourceLength : 0;
}

// The assignment copies the plain fields but also the source's pointers; the calls after it swap
// those for private buffers. A pointer field added to the record needs its own call here, or two
// records would free the same buffer. Buffers that the target held before are not released, so it
// must come in without any. The other overloads work the same way.
void deepCopy(EPG_PROGRAM_INFO* t, const EPG_PROGRAM_INFO& s) {
  *t = s;
  copyBytes(t->pEventName, t->EventNameLength, s.pEventName, s.EventNameLength);
  copyBytes(t->pEventText, t->EventTextLength, s.pEventText, s.EventTextLength);
}
void deepCopy(MPEG2_PROGRAM_INFO* t, const MPEG2_PROGRAM_INFO& s) {
  *t = s;
  copyBytes(t->pTransportStreamName, t->TransportStreamNameLength, s.pTransportStreamName,
            s.TransportStreamNameLength);
  copyBytes(t->pServiceProviderName, t->ServiceProviderNameLength, s.pServiceProviderName,
            s.ServiceProviderNameLength);
  copyBytes(t->pServiceName, t->ServiceNameLength, s.pServiceName, s.ServiceNameLength);
}
void deepCopy(RECORD_LIST_INFO* t, const RECORD_LIST_INFO& s) {
  *t = s;
  copyBytes(t->pProviderName, t->ProviderNameLength, s.pProviderName, s.ProviderNameLength);
  copyBytes(t->pServiceName, t->ServiceNameLength, s.pServiceName, s.ServiceNameLength);
  copyBytes(t->pEventName, t->EventNameLength, s.pEventName, s.EventNameLength);
  copyBytes(t->pEventText, t->EventTextLength, s.pEventText, s.EventTextLength);
  copyText(t->pMediaPath, t->MediaPathLength, s.pMediaPath, s.MediaPathLength);
}
void deepCopy(SCHEDULE_LIST_INFO* t, const SCHEDULE_LIST_INFO& s) {
  *t = s;
  copyBytes(t->pBuffer1, t->Buffer1Length, s.pBuffer1, s.Buffer1Length);
  copyBytes(t->pBuffer2, t->Buffer2Length, s.pBuffer2, s.Buffer2Length);
  copyBytes(t->pBuffer3, t->Buffer3Length, s.pBuffer3, s.Buffer3Length);
  copyBytes(t->pBuffer4, t->Buffer4Length, s.pBuffer4, s.Buffer4Length);
}
void deepCopy(IEPG_LIST_INFO* t, const IEPG_LIST_INFO& s) {
  *t = s;
  copyText(t->pName, t->NameLength, s.pName, s.NameLength);
  copyText(t->pAddress, t->AddressLength, s.pAddress, s.AddressLength);
}

// Overloaded by record type so that FreeRecord can serve all five lists with one template.
void freeBuffers(EPG_PROGRAM_INFO* r) {
  delete[] r->pEventName;
  delete[] r->pEventText;
}
void freeBuffers(MPEG2_PROGRAM_INFO* r) { freeProgramInfoBuffers(r); }
void freeBuffers(RECORD_LIST_INFO* r) { freeRecordInfoBuffers(r); }
void freeBuffers(SCHEDULE_LIST_INFO* r) { freeScheduleBuffers(r); }
void freeBuffers(IEPG_LIST_INFO* r) { freeIEPGBuffers(r); }

// Deleter for list records: the buffers go first, because their pointers are read from the record
// itself.
struct FreeRecord {
  template <typename T>
  void operator()(T* r) const {
    freeBuffers(r);
    delete r;
  }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeRecord>;

// Gives null only when the record itself cannot be allocated. A text buffer that fails leaves a
// usable record with that field empty.
template <typename T>
Owned<T> ownedCopy(const T& source) {
  Owned<T> r(new (std::nothrow) T);
  if (r) deepCopy(r.get(), source);
  return r;
}

// A list node: its position is its index in the list's vector.
template <typename T>
struct Node {
  // Null after a replacement whose copy could not be allocated; the node stays so that later
  // positions do not shift.
  Owned<T> record;
  DWORD frequency = 0;  // program list
  // Stored already masked, so anything compared with it must be masked too.
  DWORD tsid = 0;       // program list, 16 bits
  DWORD kind = 0;       // program list
  DWORD flag = 0;       // playing recording, active schedule
};

template <typename T>
struct List {
  std::vector<Node<T>> nodes;
  // The record at a position, or null when no node has it or the node has none.
  T* at(DWORD position) { return position < nodes.size() ? nodes[position].record.get() : nullptr; }
};

List<EPG_PROGRAM_INFO> epgList;
List<MPEG2_PROGRAM_INFO> programList;
List<RECORD_LIST_INFO> recordList;
List<SCHEDULE_LIST_INFO> scheduleList;
List<IEPG_LIST_INFO> iepgList;

// Start instants compared as one number; day of week and milliseconds play no part. Events are
// appended in start order, so the latest start decides whether a new one is refused.
using StartKey = std::uint64_t;
constexpr StartKey kNoStart = 0;
// Highest key in epgList, or kNoStart when it is empty; guarded by EPGListLock.
StartKey epgLatestStart = kNoStart;

// Packs the fields from year down to second so that a plain comparison orders them by time. Each
// multiplier exceeds the largest value of the field below it, so lower fields cannot spill over:
// an hour adds 4096 and a day 131072, while 23:59:59 comes to only 98043.
StartKey startKey(const EPG_PROGRAM_INFO& e) {
  StartKey k = e.StartYear;
  k = k * 16 + (e.StartMonth & 0x0F);
  k = k * 32 + (e.StartDay & 0x1F);
  k = k * 32 + (e.StartHour & 0x1F);
  k = k * 64 + (e.StartMinute & 0x3F);
  k = k * 64 + (e.StartSecond & 0x3F);
  return k + 1;  // above kNoStart
}

// Scans the whole list, because replacing the latest event can lower the maximum. The caller must
// hold EPGListLock.
void recomputeLatestStart() {
  epgLatestStart = kNoStart;
  for (const auto& n : epgList.nodes)
    if (n.record) epgLatestStart = std::max(epgLatestStart, startKey(*n.record));
}

SYSTEMTIME startTime(const EPG_PROGRAM_INFO& e) {
  // Follows SYSTEMTIME's member order, in which the day of week comes before the day.
  return SYSTEMTIME{e.StartYear, e.StartMonth, e.StartDayOfWeek, e.StartDay, e.StartHour, e.StartMinute,
                    e.StartSecond, 0};
}

DWORD startAt(DWORD position, SYSTEMTIME* out) {
  if (!listsReady || !out) return 0;
  Held hold(EPGListLock);
  const EPG_PROGRAM_INFO* e = epgList.at(position);
  if (!e) return 0;
  *out = startTime(*e);
  return 1;
}

// Counts nodes, including any whose record is null, so a position below the count can still fail
// to read.
template <typename T>
DWORD countOf(CRITICAL_SECTION& lock, List<T>& list) {
  if (!listsReady) return 0;
  Held hold(lock);
  return static_cast<DWORD>(list.nodes.size());
}

// The new entry's position is the old count. If memory runs out the entry is dropped and the list
// stays as it was.
template <typename T>
void append(CRITICAL_SECTION& lock, List<T>& list, const T* record) {
  if (!listsReady || !record) return;
  Held hold(lock);
  if (Owned<T> copy = ownedCopy(*record)) list.nodes.push_back(Node<T>{std::move(copy)});
}

// Swaps only the record; the node's flag and transport values stay.
template <typename T>
void replace(CRITICAL_SECTION& lock, List<T>& list, DWORD position, const T* record) {
  if (!listsReady || !record) return;
  Held hold(lock);
  if (position >= list.nodes.size()) return;
  // The old record is freed before the new one is copied, so `record` must not point into the
  // list.
  list.nodes[position].record.reset();
  list.nodes[position].record = ownedCopy(*record);
}

// On success the caller owns the buffers in `out` and must free them; on 0 `out` is untouched.
template <typename T>
DWORD copyOut(CRITICAL_SECTION& lock, List<T>& list, DWORD position, T* out) {
  if (!listsReady || !out) return 0;
  Held hold(lock);
  const T* r = list.at(position);
  if (!r) return 0;
  deepCopy(out, *r);
  return 1;
}

// Resets no state kept beside the list, so the EPG, recording and schedule lists have clear
// functions of their own.
template <typename T>
void clear(CRITICAL_SECTION& lock, List<T>& list) {
  if (!listsReady) return;
  Held hold(lock);
  list.nodes.clear();
}

// Marks one node of a list; `index` remembers which.
template <typename T>
DWORD mark(CRITICAL_SECTION& lock, List<T>& list, LONG& index, DWORD position) {
  if (!listsReady) return 0;
  Held hold(lock);
  // One mark per list at a time: a second is refused until the first is removed.
  if (!list.at(position) || index != -1) return 0;
  index = static_cast<LONG>(position);
  list.nodes[position].flag = 1;
  return 1;
}

template <typename T>
void unmark(CRITICAL_SECTION& lock, List<T>& list, LONG& index, DWORD position) {
  if (!listsReady) return;
  Held hold(lock);
  if (!list.at(position) || index == -1) return;
  index = -1;
  list.nodes[position].flag = 0;
}

// ---- repeating schedules

constexpr DWORD kOneDay = 1;
// Permitted start days per repeat mode, bit d for day of week d (0 Sunday .. 6 Saturday).
constexpr std::array<std::uint8_t, 12> kRepeatDays = {
    0x00,                    // 0 once
    0x7F,                    // 1 every day
    0x01, 0x02, 0x04, 0x08,  // 2..5 weekly Sunday .. Wednesday
    0x10, 0x20, 0x40,        // 6..8 weekly Thursday .. Saturday
    0x3E,                    // 9 Monday to Friday
    0x7E,                    // 10 Monday to Saturday
    0x41,                    // 11 Saturday and Sunday
};
// One day in file-time units of 100 nanoseconds.
constexpr std::int64_t kFileTimeDay = 864'000'000'000LL;

// Whole days by which start and end must move so that the end is not before now and the start
// falls on a permitted day; 0 for a mode without days or times that cannot be compared.
DWORD repeatDayOffset(const SCHEDULE_LIST_INFO& s, const SYSTEMTIME& now) {
  // Also keeps an unknown mode from indexing past the table.
  if (s.RepeatMode == 0 || s.RepeatMode >= kRepeatDays.size()) return 0;
  SYSTEMTIME end = s.End, current = now;
  // Without this, an end at 20:00:00.000 and a present time of 20:00:00.500 would count as late
  // and cost a whole day.
  end.wMilliseconds = current.wMilliseconds = 0;
  FILETIME endTime, nowTime;
  if (!SystemTimeToFileTime(&end, &endTime) || !SystemTimeToFileTime(&current, &nowTime)) return 0;
  const std::int64_t late = win32::fileTimeValue(nowTime) - win32::fileTimeValue(endTime);
  // Rounds up to whole days: one second late gives 1, exactly 24 hours gives 1, and a second more
  // gives 2.
  std::int64_t days = late > 0 ? (late + kFileTimeDay - 1) / kFileTimeDay : 0;
  const std::uint8_t permitted = kRepeatDays[s.RepeatMode];
  // Seven consecutive days cover every weekday. In mode 9, a Friday start whose end passed an hour
  // ago begins at 1 day (Saturday), passes 2 (Sunday) and returns 3 (Monday). A weekly Sunday
  // entry in the same state runs to the last step and returns 7.
  for (int step = 0; step < 7; ++step, days += kOneDay) {
    const int day = static_cast<int>((s.Start.wDayOfWeek % 7 + days) % 7);
    // The caller narrows the result to a WORD, so a larger offset becomes 0 instead of being cut
    // off.
    if (permitted >> day & 1) return days <= 0xFFFF ? static_cast<DWORD>(days) : 0;
  }
  return 0;
}

}  // namespace

DWORD InMemoryListsReady() { return listsReady ? 1 : 0; }

// The broadcast's clock as at start-up: none, and no reading refused.
static void resetBroadcastClock();

// A repeated call does nothing, which protects filled lists and locks already in use.
void InitialInMemoryLists() {
  if (listsReady) return;
  resetBroadcastClock();
  epgList.nodes.clear();
  programList.nodes.clear();
  recordList.nodes.clear();
  scheduleList.nodes.clear();
  iepgList.nodes.clear();
  epgLatestStart = kNoStart;
  DeviceListHead = nullptr;
  DeviceListCount = 0;
  playingRecordIndex = -1;
  activeScheduleIndex = -1;
  for (CRITICAL_SECTION* cs : kAllLocks) InitializeCriticalSection(cs);
  // Set last, because the list functions enter the locks as soon as they see it true.
  listsReady = true;
}

// The clear functions do nothing once listsReady is false, so they must run first. The locks go
// last, and by then no other thread may hold or be waiting for one.
void UnInitialInMemoryLists() {
  if (!listsReady) return;
  resetBroadcastClock();
  ClearEPGList();
  ClearProgramList();
  ClearRecordList();
  ClearScheduleList();
  ClearIEPGList();
  {
    Held hold(DeviceListLock);
    if (DeviceListClear) DeviceListClear();
    DeviceListHead = nullptr;
    DeviceListCount = 0;
  }
  listsReady = false;
  for (CRITICAL_SECTION* cs : kAllLocks) DeleteCriticalSection(cs);
}

// ---- EPG

DWORD GetEPGListCount() { return countOf(EPGListLock, epgList); }

// Accepts only an event that starts later than every one listed, so a repeat of the same event
// returns 0, as does a failed allocation.
DWORD AddEPGListItem(const EPG_PROGRAM_INFO* event) {
  if (!listsReady || !event) return 0;
  Held hold(EPGListLock);
  const StartKey start = startKey(*event);
  if (start <= epgLatestStart) return 0;
  Owned<EPG_PROGRAM_INFO> copy = ownedCopy(*event);
  if (!copy) return 0;
  epgList.nodes.push_back(Node<EPG_PROGRAM_INFO>{std::move(copy)});
  // Raised only after the event is stored, so one that failed for lack of memory can be offered
  // again.
  epgLatestStart = start;
  return 1;
}

void UpdateEPGListItem(DWORD position, const EPG_PROGRAM_INFO* event) {
  if (!listsReady || !event) return;
  Held hold(EPGListLock);
  if (position >= epgList.nodes.size()) return;
  // Enters EPGListLock a second time on this thread; the outer hold keeps the replacement and the
  // new maximum one step for other threads.
  replace(EPGListLock, epgList, position, event);
  recomputeLatestStart();
}

DWORD GetEPGListItem(DWORD position, EPG_PROGRAM_INFO* out) { return copyOut(EPGListLock, epgList, position, out); }
DWORD GetEPGListPresentStartTime(SYSTEMTIME* out) { return startAt(GetEPGListOnAir().present, out); }
DWORD GetEPGListFollowingStartTime(SYSTEMTIME* out) { return startAt(GetEPGListOnAir().following, out); }

void ClearEPGList() {
  if (!listsReady) return;
  Held hold(EPGListLock);
  epgList.nodes.clear();
  // Without this reset, the events just removed would be refused when they are added again.
  epgLatestStart = kNoStart;
}

// ---- the broadcast's clock

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// A standard mutex rather than one of the critical sections, so the clock also works while the
// lists are not ready.
std::mutex clockLock;
BROADCAST_TIME_INFO clockReading{};
// System time of the last ForgetBroadcastClock; 0 refuses no reading.
std::int64_t clockForgottenAt = 0;

// The event's start and end as file-time values; false for a start that is no date and time.
bool eventSpan(const EPG_PROGRAM_INFO& e, std::int64_t* start, std::int64_t* end) {
  // Working in file time carries the end across midnight: a start at 23:30 lasting one hour ends
  // at 00:30 the next day.
  const SYSTEMTIME s = startTime(e);
  FILETIME ft{};
  // Fails for fields that form no real date, such as month 0.
  if (!SystemTimeToFileTime(&s, &ft)) return false;
  *start = win32::fileTimeValue(ft);
  *end = *start + kTicksPerSecond * (e.DurationHour * 3600 + e.DurationMinute * 60 + e.DurationSecond);
  return true;
}

// Advances the last reading by the system time that has passed since it arrived. A reading of
// 20:00:00 received when the PC showed 20:00:07 gives 20:05:00 when the PC shows 20:05:07, so a
// wrong PC clock does not matter as long as it is not changed in between.
bool clockNow(std::int64_t* now) {
  BROADCAST_TIME_INFO reading{};
  {
    // Held only for the copy, so that the time and its arrival stamp belong to the same reading.
    std::lock_guard<std::mutex> hold(clockLock);
    reading = clockReading;
  }
  if (!reading.Valid) return false;
  SYSTEMTIME broadcast = reading.BroadcastTime;
  broadcast.wMilliseconds = 0;
  FILETIME at{};
  if (!SystemTimeToFileTime(&broadcast, &at)) return false;
  FILETIME system{};
  GetSystemTimeAsFileTime(&system);
  *now = win32::fileTimeValue(at) + (win32::fileTimeValue(system) - win32::fileTimeValue(reading.ReceivedAt));
  return true;
}

}  // namespace

static void resetBroadcastClock() {
  std::lock_guard<std::mutex> hold(clockLock);
  clockReading = BROADCAST_TIME_INFO{};
  clockForgottenAt = 0;
}

void SetBroadcastClock(const BROADCAST_TIME_INFO* reading) {
  if (reading == nullptr || !reading->Valid) return;
  std::lock_guard<std::mutex> hold(clockLock);
  // Drops a reading that arrived before the clock was forgotten but is only delivered now;
  // otherwise it would bring the discarded time back.
  if (win32::fileTimeValue(reading->ReceivedAt) < clockForgottenAt) return;
  clockReading = *reading;
}

// Unlike resetBroadcastClock, this remembers the moment, so that SetBroadcastClock can turn away
// older readings.
void ForgetBroadcastClock() {
  FILETIME system{};
  GetSystemTimeAsFileTime(&system);
  std::lock_guard<std::mutex> hold(clockLock);
  clockReading = BROADCAST_TIME_INFO{};
  clockForgottenAt = win32::fileTimeValue(system);
}

DWORD GetBroadcastClockTime(SYSTEMTIME* now) {
  std::int64_t t = 0;
  // A negative value has no calendar date and would turn into a huge unsigned file time.
  if (now == nullptr || !clockNow(&t) || t < 0) return 0;
  const FILETIME ft = win32::makeFileTime(t);
  return FileTimeToSystemTime(&ft, now) ? 1 : 0;
}

EPGOnAir GetEPGListOnAir() {
  EPGOnAir onAir{kNoEPGPosition, kNoEPGPosition};
  if (!listsReady) return onAir;
  std::int64_t now = 0;
  // Read before EPGListLock is taken, so the two locks are never held together.
  const bool clock = clockNow(&now);
  Held hold(EPGListLock);
  const DWORD count = static_cast<DWORD>(epgList.nodes.size());
  // Without a clock, the first two positions stand for present and following.
  if (!clock) {
    if (count > 0) onAir.present = 0;
    if (count > 1) onAir.following = 1;
    return onAir;
  }
  // Relies on the list being in start order, as it stops at the first event that can follow. With
  // events 20:00-21:00 and 21:00-22:00, 20:30 gives positions 0 and 1. In a gap between events
  // present stays unset and the next one to start is following. Events already over match neither
  // test, and those without a readable start are skipped.
  for (DWORD i = 0; i < count; ++i) {
    std::int64_t start = 0, end = 0;
    const EPG_PROGRAM_INFO* e = epgList.at(i);
    if (e == nullptr || !eventSpan(*e, &start, &end)) continue;
    if (onAir.present != kNoEPGPosition || start > now) {
      onAir.following = i;
      break;
    }
    // The end is exclusive: at exactly 21:00 an event ending then is no longer present.
    if (now < end) onAir.present = i;
  }
  return onAir;
}

DWORD GetEPGListPresentItem(EPG_PROGRAM_INFO* out) {
  const DWORD present = GetEPGListOnAir().present;
  return present == kNoEPGPosition ? 0 : GetEPGListItem(present, out);
}

// A result of 0 can also mean that there is no clock or no valid start, so it does not prove that
// the event is still to run.
DWORD IsEPGEventOver(const EPG_PROGRAM_INFO* event) {
  std::int64_t now = 0, start = 0, end = 0;
  if (event == nullptr || !clockNow(&now) || !eventSpan(*event, &start, &end)) return 0;
  return end <= now ? 1 : 0;
}

// ---- programs

DWORD GetProgramListCount() { return countOf(ProgramListLock, programList); }

// Does not look for duplicates; IsProgramListed answers that question.
void AddProgramListItem(DWORD frequency, DWORD tsid, DWORD kind, const MPEG2_PROGRAM_INFO* program) {
  if (!listsReady || !program) return;
  Held hold(ProgramListLock);
  if (Owned<MPEG2_PROGRAM_INFO> copy = ownedCopy(*program))
    programList.nodes.push_back(Node<MPEG2_PROGRAM_INFO>{std::move(copy), frequency, tsid & 0xFFFF, kind});
}

void UpdateProgramListItem(DWORD position, DWORD frequency, DWORD tsid, DWORD kind,
                           const MPEG2_PROGRAM_INFO* program) {
  if (!listsReady || !program) return;
  Held hold(ProgramListLock);
  if (position >= programList.nodes.size()) return;
  Node<MPEG2_PROGRAM_INFO>& n = programList.nodes[position];
  n.frequency = frequency;
  n.tsid = tsid & 0xFFFF;
  n.kind = kind;
  // Enters the held lock again, so no reader sees the new transport values beside the old program.
  replace(ProgramListLock, programList, position, program);
}

namespace {
// Each output is optional; callers pass null for what they do not need.
void transportOut(const Node<MPEG2_PROGRAM_INFO>& n, DWORD* frequency, DWORD* tsid, DWORD* kind) {
  if (frequency) *frequency = n.frequency;
  if (tsid) *tsid = n.tsid;
  if (kind) *kind = n.kind;
}
}  // namespace

DWORD GetProgramListItem(DWORD position, DWORD* frequency, DWORD* tsid, DWORD* kind, MPEG2_PROGRAM_INFO* program) {
  if (!listsReady || !program) return 0;
  Held hold(ProgramListLock);
  const MPEG2_PROGRAM_INFO* r = programList.at(position);
  if (!r) return 0;
  transportOut(programList.nodes[position], frequency, tsid, kind);
  deepCopy(program, *r);
  return 1;
}

// Returns the first match in list order, even if the same service id is listed again under another
// transport. The caller owns the buffers placed in `program`.
DWORD FindProgramListItemByServiceId(WORD serviceId, DWORD* frequency, DWORD* tsid, DWORD* kind,
                                     MPEG2_PROGRAM_INFO* program, DWORD* position) {
  if (!listsReady || !program) return 0;
  Held hold(ProgramListLock);
  for (std::size_t i = 0; i < programList.nodes.size(); ++i) {
    const auto& n = programList.nodes[i];
    if (!n.record || n.record->ProgramNumber != serviceId) continue;
    transportOut(n, frequency, tsid, kind);
    deepCopy(program, *n.record);
    if (position) *position = static_cast<DWORD>(i);
    return 1;
  }
  return 0;
}

DWORD IsProgramListed(DWORD kind, const MPEG2_PROGRAM_INFO* program) {
  // Answers "listed" when nothing can be checked, so a caller that adds on 0 adds nothing.
  if (!listsReady || !program) return 1;
  Held hold(ProgramListLock);
  // For BS and CS only the program number counts. For other kinds, sharing both the video PID and
  // the first audio PID is enough: with program 1 listed on PIDs 256 and 272, program 2 on the
  // same pair counts as listed.
  const bool satellite = kind == kNetworkKindBS || kind == kNetworkKindCS;
  for (const auto& n : programList.nodes) {
    const MPEG2_PROGRAM_INFO* r = n.record.get();
    if (!r) continue;
    if (r->ProgramNumber == program->ProgramNumber) return 1;
    if (!satellite && r->VideoPID == program->VideoPID && r->AudioPID[0] == program->AudioPID[0]) return 1;
  }
  return 0;
}

LONG FindProgramListIndexByKey(WORD virtualChannel) {
  if (!listsReady) return -1;
  Held hold(ProgramListLock);
  for (std::size_t i = 0; i < programList.nodes.size(); ++i) {
    const MPEG2_PROGRAM_INFO* r = programList.nodes[i].record.get();
    if (r && r->VirtualChannelNumber == virtualChannel) return static_cast<LONG>(i);
  }
  return -1;
}

// The high byte is the group and the low byte of `group` is ignored. With 0x0501, 0x0503 and
// 0x0601 listed, 0x0500 gives 0x0503; a group without entries gives 0.
WORD FindProgramListHighestInGroup(WORD group) {
  if (!listsReady) return 0;
  Held hold(ProgramListLock);
  WORD highest = 0;
  for (const auto& n : programList.nodes)
    if (n.record && (n.record->VirtualChannelNumber >> 8) == (group >> 8))
      highest = std::max(highest, n.record->VirtualChannelNumber);
  return highest;
}

void RemoveProgramListTransport(DWORD frequency, DWORD tsid) {
  if (!listsReady) return;
  Held hold(ProgramListLock);
  // Both values must match, and the id is masked as it was when stored. Positions of the programs
  // behind a removed one shift down, so positions held by callers go stale.
  std::erase_if(programList.nodes,
                [&](const auto& n) { return n.frequency == frequency && n.tsid == (tsid & 0xFFFF); });
}

void ClearProgramList() { clear(ProgramListLock, programList); }

// ---- recordings

DWORD GetRecordListCount() { return countOf(RecordListLock, recordList); }

LONG GetPlayingRecordIndex() {
  if (!listsReady) return -1;
  Held hold(RecordListLock);
  return playingRecordIndex;
}

void AddRecordListItem(const RECORD_LIST_INFO* record) { append(RecordListLock, recordList, record); }
DWORD GetRecordListItem(DWORD position, RECORD_LIST_INFO* out) {
  return copyOut(RecordListLock, recordList, position, out);
}
DWORD MarkRecordPlaying(DWORD position) { return mark(RecordListLock, recordList, playingRecordIndex, position); }
void UnmarkRecordPlaying(DWORD position) { unmark(RecordListLock, recordList, playingRecordIndex, position); }

void ClearRecordList() {
  if (!listsReady) return;
  Held hold(RecordListLock);
  recordList.nodes.clear();
  // A mark left behind would make MarkRecordPlaying refuse every recording of the refilled list.
  playingRecordIndex = -1;
}

// ---- schedules

DWORD GetScheduleListCount() { return countOf(ScheduleListLock, scheduleList); }

LONG GetActiveScheduleIndex() {
  if (!listsReady) return -1;
  Held hold(ScheduleListLock);
  return activeScheduleIndex;
}

void AddScheduleListItem(const SCHEDULE_LIST_INFO* schedule) { append(ScheduleListLock, scheduleList, schedule); }
void UpdateScheduleListItem(DWORD position, const SCHEDULE_LIST_INFO* schedule) {
  replace(ScheduleListLock, scheduleList, position, schedule);
}
DWORD GetScheduleListItem(DWORD position, SCHEDULE_LIST_INFO* out) {
  return copyOut(ScheduleListLock, scheduleList, position, out);
}
DWORD MarkScheduleActive(DWORD position) {
  return mark(ScheduleListLock, scheduleList, activeScheduleIndex, position);
}
void UnmarkScheduleActive(DWORD position) { unmark(ScheduleListLock, scheduleList, activeScheduleIndex, position); }

DWORD RemoveScheduleListItem(DWORD position) {
  if (!listsReady) return 0;
  Held hold(ScheduleListLock);
  if (position >= scheduleList.nodes.size()) return 0;
  // The active schedule cannot be removed; it has to be unmarked first.
  if (activeScheduleIndex == static_cast<LONG>(position)) return 0;
  scheduleList.nodes.erase(scheduleList.nodes.begin() + position);
  // Keeps the mark on the same entry: with 4 active, removing 2 leaves it at 3.
  if (activeScheduleIndex > static_cast<LONG>(position)) --activeScheduleIndex;
  return 1;
}

void ClearScheduleList() {
  if (!listsReady) return;
  Held hold(ScheduleListLock);
  scheduleList.nodes.clear();
  // As for recordings, a stale index would block MarkScheduleActive, and AdvanceExpiredSchedules
  // as well.
  activeScheduleIndex = -1;
}

DWORD AdvanceExpiredSchedules(DWORD removeExpiredOnce) {
  if (!listsReady) return 0;
  Held hold(ScheduleListLock);
  // Does nothing while a schedule is active, so the erasing below never has to correct
  // activeScheduleIndex.
  if (activeScheduleIndex != -1 || scheduleList.nodes.empty()) return 0;
  SYSTEMTIME now;
  GetLocalTime(&now);
  DWORD changed = 0;
  for (auto it = scheduleList.nodes.begin(); it != scheduleList.nodes.end();) {
    SCHEDULE_LIST_INFO* s = it->record.get();
    if (!s || !IsSystemTimeNotBefore(&now, &s->End)) {
      ++it;
      continue;
    }
    if (s->RepeatMode == 0) {
      // Expired one-time entries that are kept do not count as a change.
      if (removeExpiredOnce) {
        // erase returns the next element, so the iterator is not advanced again on this path.
        it = scheduleList.nodes.erase(it);
        changed = 1;
      } else {
        ++it;
      }
      continue;
    }
    if (const DWORD days = repeatDayOffset(*s, now)) {
      // Copies, because the targets of the two calls are the fields being read. Both move by the
      // same number of days, which preserves the schedule's length.
      const SYSTEMTIME start = s->Start, end = s->End;
      AddDaysToDate(&s->Start, &start, static_cast<WORD>(days));
      AddDaysToDate(&s->End, &end, static_cast<WORD>(days));
    }
    changed = 1;
    ++it;
  }
  return changed;
}

// ---- TV-guide sites

DWORD GetIEPGListCount() { return countOf(IEPGListLock, iepgList); }
void AddIEPGListItem(const IEPG_LIST_INFO* site) { append(IEPGListLock, iepgList, site); }
DWORD GetIEPGListItem(DWORD position, IEPG_LIST_INFO* out) { return copyOut(IEPGListLock, iepgList, position, out); }
// The plain clear is enough here, since no index or key is kept beside this list.
void ClearIEPGList() { clear(IEPGListLock, iepgList); }

}  // namespace viewer
