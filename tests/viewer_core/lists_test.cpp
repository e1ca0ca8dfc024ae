// The in-memory lists: deep copies, the EPG start order, the program lookups, the playing and
// active marks, and moving expired schedules on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/clock.h"
#include "platform/win32/systime.h"
#include "tests/ui_kit/virtual_time.h"
#include "viewer/core/lists.h"

namespace {

using namespace viewer;

// GoogleTest builds a new fixture object for each test, so the lists are set up empty before a
// test body and released after it, even when an assertion fails. ListsNotReady below uses plain
// TEST on purpose: it needs the state in which InitialInMemoryLists has not run or has been
// undone.
class ListsTest : public testing::Test {
 protected:
  ListsTest() { InitialInMemoryLists(); }
  ~ListsTest() override { UnInitialInMemoryLists(); }
};

// Builds an event on 6 March 2026. The name pointer is borrowed, so the caller's bytes have to
// outlive the event; the length counts bytes and no terminator is expected.
EPG_PROGRAM_INFO event(BYTE hour, BYTE minute, BYTE* name = nullptr, WORD nameLength = 0) {
  EPG_PROGRAM_INFO e;
  InitialEPGProgramInfo(&e);
  e.StartYear = 2026;
  e.StartMonth = 3;
  e.StartDay = 6;
  e.StartDayOfWeek = static_cast<BYTE>(hour % 7);  // plays no part in the order
  e.StartHour = hour;
  e.StartMinute = minute;
  e.pEventName = name;
  e.EventNameLength = nameLength;
  return e;
}

// One audio stream is set, in AudioPID[0], the slot that IsProgramListed compares together with
// the video PID. The key goes into VirtualChannelNumber, the field the lookups by key and by group
// read.
MPEG2_PROGRAM_INFO programWith(WORD serviceId, WORD key, WORD video = 0x100, WORD audio = 0x110) {
  MPEG2_PROGRAM_INFO p;
  InitialMPEG2ProgramInfo(&p);
  p.ProgramNumber = serviceId;
  p.VirtualChannelNumber = key;
  p.VideoPID = video;
  p.AudioPID[0] = audio;
  p.AudioCount = 1;
  return p;
}

// Start and end are taken as given: nothing here checks that the end is later, or that the day of
// the week suits the repeat mode.
SCHEDULE_LIST_INFO schedule(WORD id, SYSTEMTIME start, SYSTEMTIME end, DWORD mode) {
  SCHEDULE_LIST_INFO s;
  InitialScheduleListInfo(&s);
  s.RecordId = id;
  s.Start = start;
  s.End = end;
  s.RepeatMode = mode;
  return s;
}

// The arguments follow SYSTEMTIME's field order, so the day of the week comes before the day of
// the month, with 0 for Sunday. at(2026, 3, 5, 6, 22) is Friday 6 March at 22:00; swapping the two
// still compiles.
SYSTEMTIME at(WORD y, WORD mo, WORD dow, WORD d, WORD h, WORD mi = 0) { return SYSTEMTIME{y, mo, dow, d, h, mi, 0, 0}; }

TEST_F(ListsTest, EpgEventsMustStartLaterThanEveryListedEventAndAreDeepCopies) {
  BYTE name[] = {'N', 'e', 'w', 's'};
  EPG_PROGRAM_INFO first = event(10, 0, name, 4);
  EXPECT_EQ(AddEPGListItem(&first), 1u);
  name[0] = 'X';  // the list holds its own copy
  const EPG_PROGRAM_INFO second = event(11, 0);
  EXPECT_EQ(AddEPGListItem(&second), 1u);
  // The latest listed start is 11:00. 10:30 lies before it and 11:00 equals it, so both are
  // refused: a new start must be strictly later.
  for (const EPG_PROGRAM_INFO& refused : {event(10, 30), event(11, 0)}) EXPECT_EQ(AddEPGListItem(&refused), 0u);
  EXPECT_EQ(GetEPGListCount(), 2u);

  EPG_PROGRAM_INFO out{};
  // The item read out owns its own buffers, so the caller releases both name and text. This event
  // has no text, and delete[] on a null pointer does nothing.
  ASSERT_EQ(GetEPGListItem(0, &out), 1u);
  ASSERT_EQ(out.EventNameLength, 4);
  EXPECT_EQ(std::memcmp(out.pEventName, "News", 4), 0);
  delete[] out.pEventName;
  delete[] out.pEventText;
  // Two events fill positions 0 and 1, so position 2 is the first one out of range.
  EXPECT_EQ(GetEPGListItem(2, &out), 0u);

  SYSTEMTIME present{}, following{};
  ASSERT_EQ(GetEPGListPresentStartTime(&present), 1u);
  ASSERT_EQ(GetEPGListFollowingStartTime(&following), 1u);
  EXPECT_EQ(present.wHour, 10);
  EXPECT_EQ(following.wHour, 11);
  EXPECT_EQ(following.wMilliseconds, 0);

  // Moving the latest event earlier lets a later one in again; clearing forgets every start.
  const EPG_PROGRAM_INFO moved = event(10, 15);
  // An update is not held to the start order: position 1 goes back from 11:00 to 10:15. The latest
  // start is then 10:15, so 10:45 is accepted although 10:30 was refused earlier.
  UpdateEPGListItem(1, &moved);
  const EPG_PROGRAM_INFO between = event(10, 45);
  EXPECT_EQ(AddEPGListItem(&between), 1u);
  ClearEPGList();
  EXPECT_EQ(GetEPGListPresentStartTime(&present), 0u);
  // The 10:00 event would have been refused against 10:45. It is taken again because clearing also
  // drops the remembered latest start.
  EXPECT_EQ(AddEPGListItem(&first), 1u);
}

TEST(ListsNotReady, EveryOperationAnswersItsNeutralValue) {
  const MPEG2_PROGRAM_INFO p = programWith(1, 0x0401);
  const EPG_PROGRAM_INFO e = event(10, 0);
  EXPECT_EQ(AddEPGListItem(&e), 0u);
  // The call gives no result to look at, so the count on the next line shows that nothing was
  // stored.
  AddProgramListItem(1, 2, 0, &p);
  EXPECT_EQ(GetProgramListCount(), 0u);
  // The neutral answer here is 1, "listed", not 0 as in the other checks that return a DWORD. A
  // caller that adds whatever is unlisted therefore adds nothing.
  EXPECT_EQ(IsProgramListed(0, &p), 1u);
  EXPECT_EQ(FindProgramListIndexByKey(0x0401), -1);
  EXPECT_EQ(GetPlayingRecordIndex(), -1);
  EXPECT_EQ(GetActiveScheduleIndex(), -1);
  EXPECT_EQ(AdvanceExpiredSchedules(1), 0u);
}

TEST_F(ListsTest, ProgramLookupsByKeyGroupServiceAndStreams) {
  const MPEG2_PROGRAM_INFO a = programWith(0x400, 0x1A01, 0x100, 0x110);
  const MPEG2_PROGRAM_INFO b = programWith(0x401, 0x1A03, 0x200, 0x210);
  const MPEG2_PROGRAM_INFO c = programWith(0x402, 0x1B01, 0x300, 0x310);
  // The order of adding gives the positions used below: a is 0, b is 1 and c is 2.
  AddProgramListItem(500, 0x7FE0, 0, &a);
  AddProgramListItem(500, 0x7FE0, 0, &b);
  AddProgramListItem(600, 0x17FE0, 0, &c);  // listed with the low 16 bits of its TSID

  // A group is the high byte of the key, and the low byte of the argument is ignored: 0x1BFF asks
  // for group 0x1B and finds 0x1B01. A group without programs answers 0.
  EXPECT_EQ(FindProgramListHighestInGroup(0x1A00), 0x1A03);
  EXPECT_EQ(FindProgramListHighestInGroup(0x1BFF), 0x1B01);
  EXPECT_EQ(FindProgramListHighestInGroup(0x0C00), 0);
  EXPECT_EQ(FindProgramListIndexByKey(0x1A03), 1);
  EXPECT_EQ(FindProgramListIndexByKey(0x1A02), -1);

  DWORD frequency = 0, tsid = 0, kind = 9, position = 0;
  MPEG2_PROGRAM_INFO out;
  InitialMPEG2ProgramInfo(&out);
  ASSERT_EQ(FindProgramListItemByServiceId(0x402, &frequency, &tsid, &kind, &out, &position), 1u);
  EXPECT_EQ(frequency, 600u);
  EXPECT_EQ(tsid, 0x7FE0u);
  EXPECT_EQ(position, 2u);
  // The lookup filled `out` with buffers of its own, which have to be released here.
  freeProgramInfoBuffers(&out);

  struct Case {
    DWORD kind;
    MPEG2_PROGRAM_INFO program;
    DWORD listed;
  };
  // Each program has a key that is not listed, so a match can come only from the service id or the
  // streams. 0x200 with 0x210 are the streams of b; changing the audio PID alone to 0x211 is
  // enough to lose the match.
  const Case cases[] = {
      {0, programWith(0x401, 0x0001, 0x999, 0x998), 1},  // same service id
      {0, programWith(0x999, 0x0001, 0x200, 0x210), 1},  // same video and first audio
      {3, programWith(0x999, 0x0001, 0x200, 0x210), 0},  // satellite: service id only
      {0, programWith(0x999, 0x0001, 0x200, 0x211), 0},
  };
  for (const Case& k : cases) EXPECT_EQ(IsProgramListed(k.kind, &k.program), k.listed);
}

TEST_F(ListsTest, RemovingATransportComparesTheLow16BitsOfItsTsidAndRenumbers) {
  const MPEG2_PROGRAM_INFO p1 = programWith(1, 0x0401), p2 = programWith(2, 0x0402), p3 = programWith(3, 0x0403),
                           p4 = programWith(4, 0x0404);
  AddProgramListItem(500, 0xFFFF, 0, &p1);
  AddProgramListItem(600, 0xFFFF, 0, &p2);  // another frequency stays
  AddProgramListItem(500, 0xFFFFFFFF, 0, &p3);
  AddProgramListItem(500, 0x0001, 0, &p4);
  // The low 16 bits of 0xFFFFFFFF are 0xFFFF, so p1 and p3 both go. p2 has another frequency and
  // p4 another TSID. The survivors move from positions 1 and 3 to 0 and 1.
  RemoveProgramListTransport(500, 0xFFFFFFFF);
  ASSERT_EQ(GetProgramListCount(), 2u);
  EXPECT_EQ(FindProgramListIndexByKey(0x0402), 0);
  EXPECT_EQ(FindProgramListIndexByKey(0x0404), 1);
}

TEST_F(ListsTest, RemovingAScheduleKeepsTheActiveMarkOnItsNode) {
  for (WORD id = 1; id <= 3; ++id) {
    SCHEDULE_LIST_INFO s = schedule(id, at(2026, 3, 5, 5, 20), at(2026, 3, 5, 5, 21), 0);
    AddScheduleListItem(&s);
  }
  ASSERT_EQ(MarkScheduleActive(2), 1u);
  EXPECT_EQ(MarkScheduleActive(0), 0u);  // one active schedule at a time
  // Taking out position 1 moves the active schedule, id 3, from position 2 to 1. The mark has to
  // move with it, or it would point past the end of the list.
  EXPECT_EQ(RemoveScheduleListItem(1), 1u);
  EXPECT_EQ(GetActiveScheduleIndex(), 1);
  EXPECT_EQ(RemoveScheduleListItem(1), 0u);  // the active one stays
  // Two schedules are left, so position 5 is out of range and refused in the same way as the
  // active one.
  EXPECT_EQ(RemoveScheduleListItem(5), 0u);
  EXPECT_EQ(GetScheduleListCount(), 2u);
  SCHEDULE_LIST_INFO out{};
  ASSERT_EQ(GetScheduleListItem(1, &out), 1u);
  EXPECT_EQ(out.RecordId, 3);
  freeScheduleBuffers(&out);
  UnmarkScheduleActive(1);
  EXPECT_EQ(GetActiveScheduleIndex(), -1);
  EXPECT_EQ(RemoveScheduleListItem(1), 1u);
}

TEST_F(ListsTest, OneRecordingIsMarkedPlayingAtATime) {
  RECORD_LIST_INFO r{};
  InitialRecordListInfo(&r);
  WCHAR path[] = u"C:\\rec\\a.ts";
  r.pMediaPath = path;
  // The length counts the terminator: eleven characters and the closing zero make 12.
  r.MediaPathLength = 12;
  AddRecordListItem(&r);
  AddRecordListItem(&r);
  // With two recordings, positions 0 and 1 exist, so marking 2 is refused and leaves no mark
  // behind. The next call could not succeed otherwise.
  EXPECT_EQ(MarkRecordPlaying(2), 0u);
  ASSERT_EQ(MarkRecordPlaying(1), 1u);
  EXPECT_EQ(MarkRecordPlaying(0), 0u);
  EXPECT_EQ(GetPlayingRecordIndex(), 1);
  RECORD_LIST_INFO out{};
  ASSERT_EQ(GetRecordListItem(0, &out), 1u);
  EXPECT_EQ(std::u16string(out.pMediaPath), u"C:\\rec\\a.ts");
  // A different address proves the deep copy. It also matters for the next line, which frees the
  // buffer: `path` is an array on the stack.
  EXPECT_NE(out.pMediaPath, path);
  freeRecordInfoBuffers(&out);
  UnmarkRecordPlaying(1);
  EXPECT_EQ(GetPlayingRecordIndex(), -1);
  ClearRecordList();
  EXPECT_EQ(GetRecordListCount(), 0u);
}

TEST_F(ListsTest, ExpiredRepeatingSchedulesMoveToTheirNextPermittedDay) {
  // 2026-03-06 is a Friday.
  struct Case {
    const char* what;
    DWORD mode;
    SYSTEMTIME start, end, now, movedStart;
  };
  // The first row traced: Thursday's 20:00-21:00 moved one day is Friday 20:00-21:00, which is
  // over by 22:00, so it moves on to Saturday 7. Friday's weekday schedule skips the weekend to
  // Monday 9. In the weekly row the end equals the present time, and the start stays where it is.
  // The last row runs past midnight, and its Sunday start day decides the step to Saturday 28.
  const Case cases[] = {
      {"daily, ended yesterday, advanced at 22:00", 1, at(2026, 3, 4, 5, 20), at(2026, 3, 4, 5, 21),
       at(2026, 3, 5, 6, 22), at(2026, 3, 6, 7, 20)},
      {"Monday to Friday, ended Friday, advanced Saturday", 9, at(2026, 3, 5, 6, 20), at(2026, 3, 5, 6, 21),
       at(2026, 3, 6, 7, 10), at(2026, 3, 1, 9, 20)},
      {"daily, 40 days late", 1, at(2026, 1, 0, 25, 20), at(2026, 1, 0, 25, 21), at(2026, 3, 5, 6, 22),
       at(2026, 3, 6, 7, 20)},
      {"weekly Wednesday, ended at this very moment", 5, at(2026, 3, 3, 4, 20), at(2026, 3, 3, 4, 21),
       at(2026, 3, 3, 4, 21), at(2026, 3, 3, 4, 20)},
      {"Saturday and Sunday across a month end", 11, at(2026, 2, 0, 22, 23), at(2026, 2, 1, 23, 1),
       at(2026, 2, 1, 23, 2), at(2026, 2, 6, 28, 23)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new clock is made for each row and installed before the time is set, so a row cannot
    // inherit the time of the one before it.
    win32::VirtualClock clock;
    win32::ScopedClock use(clock);
    uikit::setLocalTime(clock, k.now);
    ClearScheduleList();
    SCHEDULE_LIST_INFO s = schedule(1, k.start, k.end, k.mode);
    AddScheduleListItem(&s);
    EXPECT_EQ(AdvanceExpiredSchedules(0), 1u);
    SCHEDULE_LIST_INFO out{};
    ASSERT_EQ(GetScheduleListItem(0, &out), 1u);
    EXPECT_EQ(out.Start.wYear, k.movedStart.wYear);
    EXPECT_EQ(out.Start.wMonth, k.movedStart.wMonth);
    EXPECT_EQ(out.Start.wDay, k.movedStart.wDay);
    EXPECT_EQ(out.Start.wDayOfWeek, k.movedStart.wDayOfWeek);
    EXPECT_EQ(out.Start.wHour, k.movedStart.wHour);
    EXPECT_EQ(out.End.wHour, k.end.wHour);
    freeScheduleBuffers(&out);
  }
}

TEST_F(ListsTest, ExpiredOneTimeSchedulesGoOnlyWhenAskedAndNothingMovesWhileOneIsActive) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  uikit::setLocalTime(clock, at(2026, 3, 5, 6, 22));
  SCHEDULE_LIST_INFO expired = schedule(1, at(2026, 3, 4, 5, 20), at(2026, 3, 4, 5, 21), 0);
  SCHEDULE_LIST_INFO pending = schedule(2, at(2026, 3, 6, 7, 20), at(2026, 3, 6, 7, 21), 1);
  SCHEDULE_LIST_INFO daily = schedule(3, at(2026, 3, 4, 5, 20), at(2026, 3, 4, 5, 21), 1);
  AddScheduleListItem(&expired);
  AddScheduleListItem(&pending);
  // The 0 asks to keep expired one-time schedules, and the other schedule is still to come, so
  // nothing changes and the answer is 0.
  EXPECT_EQ(AdvanceExpiredSchedules(0), 0u);
  EXPECT_EQ(GetScheduleListCount(), 2u);

  AddScheduleListItem(&daily);
  // Position 1 is the pending schedule. Its mark blocks the whole pass, including the expired
  // schedules that are not marked themselves.
  ASSERT_EQ(MarkScheduleActive(1), 1u);
  EXPECT_EQ(AdvanceExpiredSchedules(1), 0u);
  EXPECT_EQ(GetScheduleListCount(), 3u);
  UnmarkScheduleActive(1);

  // The one-time schedule goes and the daily one moves, yet the answer is 1, so the result is not
  // the sum of both changes.
  EXPECT_EQ(AdvanceExpiredSchedules(1), 1u);
  ASSERT_EQ(GetScheduleListCount(), 2u);
  SCHEDULE_LIST_INFO out{};
  ASSERT_EQ(GetScheduleListItem(1, &out), 1u);
  EXPECT_EQ(out.RecordId, 3);
  // From Thursday 5 March one day is not enough: Friday's 21:00 end has passed at 22:00. The next
  // is Saturday 7.
  EXPECT_EQ(out.Start.wDay, 7);
  freeScheduleBuffers(&out);
}

EPG_PROGRAM_INFO lasting(BYTE hour, BYTE minute, BYTE hours, BYTE minutes) {
  EPG_PROGRAM_INFO e = event(hour, minute);
  e.DurationHour = hours;
  e.DurationMinute = minutes;
  return e;
}

// A reading of the broadcast's clock taken now, saying `broadcast`.
BROADCAST_TIME_INFO readingNow(const SYSTEMTIME& broadcast) {
  // A reading pairs the broadcast's time with the computer's system time at its receipt, so that
  // its age can be worked out later. The virtual clock must be installed before this is called, or
  // the two times would not belong together.
  BROADCAST_TIME_INFO r{};
  r.Valid = 1;
  r.BroadcastTime = broadcast;
  GetSystemTimeAsFileTime(&r.ReceivedAt);
  return r;
}

TEST_F(ListsTest, TheEventOnAirFollowsTheBroadcastsClockWhereItDiffersFromTheComputers) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  uikit::setLocalTime(clock, at(2026, 3, 5, 6, 12, 10));
  ForgetBroadcastClock();
  // 12:00-14:00, 14:00-15:00, then nothing until 15:30-16:00.
  for (EPG_PROGRAM_INFO e : {lasting(12, 0, 2, 0), lasting(14, 0, 1, 0), lasting(15, 30, 0, 30)})
    ASSERT_EQ(AddEPGListItem(&e), 1u);

  // Without the broadcast's clock the list's first two events are present and following.
  EXPECT_EQ(GetEPGListOnAir().present, 0u);
  EXPECT_EQ(GetEPGListOnAir().following, 1u);
  SYSTEMTIME t{};
  EXPECT_EQ(GetBroadcastClockTime(&t), 0u);

  constexpr DWORD kNone = kNoEPGPosition;
  struct Case {
    const char* what;
    SYSTEMTIME broadcast;
    DWORD present, following;
  };
  // An event holds its start but not its end, so 14:00 belongs to the second one. In the gap at
  // 15:10 nothing is present and the next event is still following. The last row shows that the
  // date counts, not just the time of day.
  const Case cases[] = {
      {"before the first event", at(2026, 3, 5, 6, 11, 0), kNone, 0},
      {"at the first start", at(2026, 3, 5, 6, 12, 0), 0, 1},
      {"a second before its end", SYSTEMTIME{2026, 3, 5, 6, 13, 59, 59, 0}, 0, 1},
      {"at its end, the next one's start", at(2026, 3, 5, 6, 14, 0), 1, 2},
      {"between two events", at(2026, 3, 5, 6, 15, 10), kNone, 2},
      {"in the last event", at(2026, 3, 5, 6, 15, 45), 2, kNone},
      {"after every event", at(2026, 3, 5, 6, 16, 0), kNone, kNone},
      {"on the next day", at(2026, 3, 6, 7, 12, 30), kNone, kNone},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const BROADCAST_TIME_INFO r = readingNow(k.broadcast);
    SetBroadcastClock(&r);
    EXPECT_EQ(GetEPGListOnAir().present, k.present);
    EXPECT_EQ(GetEPGListOnAir().following, k.following);
  }

  // The broadcast is 2 h 10 min ahead of the computer: 14:20 there while the computer says 12:10.
  const BROADCAST_TIME_INFO ahead = readingNow(at(2026, 3, 5, 6, 14, 20));
  // The table ended with a reading of 7 March, so this one sets the broadcast's clock back a day.
  // It is accepted.
  SetBroadcastClock(&ahead);
  ASSERT_EQ(GetBroadcastClockTime(&t), 1u);
  EXPECT_EQ(t.wHour * 100 + t.wMinute, 1420);
  EXPECT_EQ(GetEPGListOnAir().present, 1u);
  SYSTEMTIME start{};
  ASSERT_EQ(GetEPGListPresentStartTime(&start), 1u);
  EXPECT_EQ(start.wHour, 14);
  ASSERT_EQ(GetEPGListFollowingStartTime(&start), 1u);
  EXPECT_EQ(start.wHour * 100 + start.wMinute, 1530);
  EPG_PROGRAM_INFO present;
  InitialEPGProgramInfo(&present);
  ASSERT_EQ(GetEPGListPresentItem(&present), 1u);
  EXPECT_EQ(present.StartHour, 14);
  delete[] present.pEventName;
  delete[] present.pEventText;
  const EPG_PROGRAM_INFO first = lasting(12, 0, 2, 0);
  const EPG_PROGRAM_INFO second = lasting(14, 0, 1, 0);
  // At 14:20 the 12:00 event of two hours ended twenty minutes ago, while the 14:00 event runs
  // until 15:00.
  EXPECT_EQ(IsEPGEventOver(&first), 1u);
  EXPECT_EQ(IsEPGEventOver(&second), 0u);

  // The clock runs on with the computer's: 45 minutes later the broadcast says 15:05.
  clock.advanceMs(45 * 60 * 1000);
  // 14:20 and 45 minutes make 15:05, after the second event's end at 15:00 and before the third's
  // start at 15:30. No new reading was set: the age of the old one gives the time.
  EXPECT_EQ(GetEPGListOnAir().present, kNone);
  EXPECT_EQ(GetEPGListOnAir().following, 2u);

  // A tune forgets the clock, and a reading taken before it belongs to the transport before.
  ForgetBroadcastClock();
  EXPECT_EQ(GetEPGListOnAir().present, 0u);
  // `ahead` was received 45 virtual minutes before the clock was forgotten, so it is turned down
  // and the list falls back to its first two events.
  SetBroadcastClock(&ahead);
  EXPECT_EQ(GetBroadcastClockTime(&t), 0u);
  EXPECT_EQ(GetEPGListOnAir().present, 0u);
  // The virtual clock has not moved since ForgetBroadcastClock, so a reading received at that very
  // moment already counts.
  const BROADCAST_TIME_INFO after = readingNow(at(2026, 3, 5, 6, 15, 40));
  SetBroadcastClock(&after);
  EXPECT_EQ(GetEPGListOnAir().present, 2u);
}

}  // namespace
