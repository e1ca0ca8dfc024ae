/*
 * Keeps the EPG list, the channel list and the playing program in step with what the parser finds
 * in the live stream, one step per call. The scan entry point takes both locks, asks for the
 * parser's state and then starts a job, watches a running one or takes in a finished one. A
 * run-time job yields the present and following events, a full EPG job the long list. The three
 * globals carry the state between calls. After a finished job the events are taken first, then the
 * programs are checked and, if needed, the transport is stored again, and last the next job is
 * chosen.
 */
#include "viewer/core/runtime_scan.h"

#include <algorithm>
#include <cstring>

#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/system_init.h"

namespace viewer {

// Kind of the job last started here. takeEPGItems goes by it to read the parser's items as present
// and following events or as the full list, so it has to change together with the trigger call.
DWORD EPGJobKind = 0;
// 1 asks afterJobEnded for a full EPG job in place of the next run-time one, for instance once the
// event list was found empty or was rebuilt.
DWORD FullEPGScanDue = 0;
// Highest parser item number the full job has already handed to the EPG list. A stopped parser
// with 0 here makes the scan ask for a full job.
DWORD FullEPGItemsShown = 0;

namespace {
constexpr DWORD kNoParsingType = 0xFFFFFFFF;
constexpr DWORD kUhfStart = 473000000;
// Stored by replaceTransport as baseband value and TSID of one-, three- and full-segment services,
// unless the transport keeps its own.
constexpr DWORD kNoSatelliteValue = 0xFFFFFFFF;
}  // namespace

// Chooses the parsing type from the network type, splitting some types by kind or frequency. Type
// 12 gives 11 at 473000000 and 12 at 472999999; type 17 gives 13, 11 or 12 for kind 0, 1 or
// anything else. Type 6 and types above 18 give kNoParsingType, which must not reach the library.
DWORD ChannelSIParsingType(DWORD networkType, DWORD networkKind, DWORD frequency) {
  switch (networkType) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 11:
      return networkType;
    case 12:
      return frequency < kUhfStart ? 12 : 11;
    case 13:
      return networkKind == 0 ? 13 : 11;
    case 17:
      return networkKind == 0 ? 13 : networkKind == 1 ? 11 : 12;
    case 14:
    case 15:
      // Tested first, since kinds 3 and 4 would otherwise fall through to 12, as they do for type
      // 17.
      if (networkKind == 3 || networkKind == 4) return 9;
      return networkKind == 0 ? 13 : networkKind == 1 ? 11 : 12;
    case 16:
      return 14;
    case 18:
      return 15;
    default:
      return kNoParsingType;
  }
}

// An unknown network type leaves the parser's setting alone. afterJobEnded and whileJobRuns call
// this before starting a job, so that the job runs with the type that fits the tuned channel.
void SetChannelSIParsingTypes(DWORD networkType, DWORD networkKind, DWORD frequency) {
  const DWORD type = ChannelSIParsingType(networkType, networkKind, frequency);
  if (type != kNoParsingType) QLN_SetChannelSIParsingType(type, 0);
}

namespace {

// The Gregorian calendar in full (the parser checks dates by it: 2100 has no 29 February).
int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) return 29;
  // The month indexes the table and must be 1 to 12. One caller tests it beforehand, the other
  // wraps 13 to 1.
  return kDays[month - 1];
}

}  // namespace

// Gives the instant the event ends. A start of 31 December 23:30:00 lasting 1:00:00 makes 88200
// seconds: one day is carried, day 32 becomes 1 January of the next year, and the 1800 seconds
// left give 00:30:00. When the start is not a real date and time, all fields stay 0.
SYSTEMTIME FullEPGReferenceTime(const EPG_PROGRAM_INFO& following) {
  SYSTEMTIME out{};
  // Broadcast data: a start that names no real instant gives no reference time at all.
  if (following.StartMonth < 1 || following.StartMonth > 12 || following.StartDay < 1 ||
      following.StartDay > daysInMonth(following.StartYear, following.StartMonth) || following.StartHour > 23 ||
      following.StartMinute > 59 || following.StartSecond > 59)
    return out;
  const unsigned long seconds = following.StartHour * 3600ul + following.StartMinute * 60ul + following.StartSecond +
                                following.DurationHour * 3600ul + following.DurationMinute * 60ul +
                                following.DurationSecond;
  out.wYear = following.StartYear;
  out.wMonth = following.StartMonth;
  unsigned long day = following.StartDay + seconds / 86400;
  // The length subtracted is that of the month being left, so it has to go before the month is
  // advanced.
  while (day > static_cast<unsigned long>(daysInMonth(out.wYear, out.wMonth))) {
    day -= daysInMonth(out.wYear, out.wMonth);
    if (++out.wMonth > 12) {
      out.wMonth = 1;
      ++out.wYear;
    }
  }
  out.wDay = static_cast<WORD>(day);
  const unsigned long timeOfDay = seconds % 86400;
  out.wHour = static_cast<WORD>(timeOfDay / 3600);
  out.wMinute = static_cast<WORD>(timeOfDay / 60 % 60);
  out.wSecond = static_cast<WORD>(timeOfDay % 60);
  out.wDayOfWeek = following.StartDayOfWeek;
  out.wMilliseconds = 0;
  return out;
}

namespace {

bool isPartialISDB(DWORD networkType) { return networkType == 11 || networkType == 12; }
// This set and the partial one do not overlap. A type in neither, such as 16 or 18, never has its
// transport stored again by afterJobEnded.
bool isFullISDB(DWORD networkType) {
  return networkType == 9 || networkType == 13 || networkType == 14 || networkType == 15 || networkType == 17;
}
// Transports whose one-segment services are stored apart from the main ones.
bool isMainServiceKind(DWORD kind) {
  return kind == kNetworkKindFullSegment || kind == kNetworkKindBS || kind == kNetworkKindCS;
}

// Length 0 is equal whatever the pointers are. With a length, a null on either side counts as
// different, so memcmp never gets one. Callers compare the two lengths first, because n has to
// hold for both buffers.
bool sameBytes(const BYTE* a, const BYTE* b, std::size_t n) {
  return n == 0 || (a != nullptr && b != nullptr && std::memcmp(a, b, n) == 0);
}

// One event of the parser, fetched into a record the parser allocates and released with it. The
// copy handed out never announces more name or text bytes than the record's buffers hold.
class ParserEvent {
 public:
  explicit ParserEvent(DWORD index) : record_(QLN_AllocateMemoryAndInitialForDesiredEPGInfo(index)) {
    if (record_ == nullptr) return;
    // The room is noted before the fetch, which may overwrite the lengths in the record. With 40
    // bytes allocated for the name and 60 announced by the fetch, the view says 40.
    const WORD nameRoom = record_->pEventName != nullptr ? record_->EventNameLength : 0;
    const WORD textRoom = record_->pEventText != nullptr ? record_->EventTextLength : 0;
    if (!QLN_GetInfomationEPG(index, record_)) return;
    // A shallow copy: the name and text pointers are still those of the parser's record, so
    // nothing obtained from get() may be used once this object is gone.
    view_ = *record_;
    view_.EventNameLength = std::min(view_.EventNameLength, nameRoom);
    view_.EventTextLength = std::min(view_.EventTextLength, textRoom);
    fetched_ = true;
  }
  ~ParserEvent() {
    // Needed after a failed fetch too, since the record was allocated all the same.
    if (record_ != nullptr) QLN_ReleaseMemoryOfEPGInfo(record_);
  }
  ParserEvent(const ParserEvent&) = delete;
  ParserEvent& operator=(const ParserEvent&) = delete;

  const EPG_PROGRAM_INFO* get() const { return fetched_ ? &view_ : nullptr; }

 private:
  EPG_PROGRAM_INFO* record_;
  EPG_PROGRAM_INFO view_{};
  bool fetched_ = false;
};

// One program of the parser, the same way: counts beyond their arrays and selections beyond
// their counts are brought back in range, names to what their buffers hold.
class ParserProgram {
 public:
  explicit ParserProgram(DWORD index) : record_(QLN_AllocateMemoryAndInitialForDesiredChannelProgramInfo(index)) {
    if (record_ == nullptr) return;
    const WORD tsRoom = record_->pTransportStreamName != nullptr ? record_->TransportStreamNameLength : 0;
    const WORD providerRoom = record_->pServiceProviderName != nullptr ? record_->ServiceProviderNameLength : 0;
    const WORD serviceRoom = record_->pServiceName != nullptr ? record_->ServiceNameLength : 0;
    if (!QLN_GetProgramInfo(index, record_)) return;
    view_ = *record_;
    view_.TransportStreamNameLength = std::min(view_.TransportStreamNameLength, tsRoom);
    view_.ServiceProviderNameLength = std::min(view_.ServiceProviderNameLength, providerRoom);
    view_.ServiceNameLength = std::min(view_.ServiceNameLength, serviceRoom);
    // The cap comes before the index test, which relies on it: with a count of 3 an index of 3
    // becomes 0, and with a count of 0 the index is 0 as well.
    view_.AudioCount = std::min<WORD>(view_.AudioCount, kMaxAudio);
    if (view_.SelectedAudioIndex >= view_.AudioCount) view_.SelectedAudioIndex = 0;
    view_.CaptionCount = std::min<WORD>(view_.CaptionCount, kMaxCaption);
    if (view_.SelectedCaptionIndex >= view_.CaptionCount) view_.SelectedCaptionIndex = 0;
    view_.PrivateDataCount = std::min<WORD>(view_.PrivateDataCount, kMaxPrivateData);
    view_.DSMCCCount = std::min<WORD>(view_.DSMCCCount, kMaxDSMCC);
    fetched_ = true;
  }
  ~ParserProgram() {
    if (record_ != nullptr) QLN_ReleaseMemoryOfChannelProgramInfo(record_);
  }
  ParserProgram(const ParserProgram&) = delete;
  ParserProgram& operator=(const ParserProgram&) = delete;

  // Not const, because the calls that list and store a program take a pointer they may write
  // through. replaceTransport reads the virtual channel number back from this view afterwards.
  MPEG2_PROGRAM_INFO* get() { return fetched_ ? &view_ : nullptr; }

 private:
  MPEG2_PROGRAM_INFO* record_;
  MPEG2_PROGRAM_INFO view_{};
  bool fetched_ = false;
};

// A deep copy of a listed event, freed with it.
struct ListedEvent {
  EPG_PROGRAM_INFO event;
  // By the time the destructor runs, both pointers must be null or come from new[], so whatever
  // fills the event has to allocate them that way.
  ListedEvent() { InitialEPGProgramInfo(&event); }
  ~ListedEvent() {
    delete[] event.pEventName;
    delete[] event.pEventText;
  }
  ListedEvent(const ListedEvent&) = delete;
  ListedEvent& operator=(const ListedEvent&) = delete;
};

// Everything but the day of week.
bool sameEvent(const EPG_PROGRAM_INFO& a, const EPG_PROGRAM_INFO& b) {
  return a.StartYear == b.StartYear && a.StartMonth == b.StartMonth && a.StartDay == b.StartDay &&
         a.StartHour == b.StartHour && a.StartMinute == b.StartMinute && a.StartSecond == b.StartSecond &&
         a.DurationHour == b.DurationHour && a.DurationMinute == b.DurationMinute &&
         a.DurationSecond == b.DurationSecond && a.Reserved == b.Reserved && a.ServiceID == b.ServiceID &&
         a.EventNameLength == b.EventNameLength && a.EventTextLength == b.EventTextLength &&
         sameBytes(a.pEventName, b.pEventName, a.EventNameLength) &&
         sameBytes(a.pEventText, b.pEventText, a.EventTextLength);
}

template <typename T, std::size_t N>
bool samePrefix(const T (&a)[N], const T (&b)[N], std::size_t count) {
  // The cap at N keeps the comparison inside the arrays when a count is larger than they are.
  // Entries past the count are ignored, so leftovers there do not make two programs differ.
  return std::equal(a, a + std::min(count, N), b);
}

// checkPrograms uses this to decide whether the playing program must be taken over and played
// again. A field added to the structure has to be compared here too, or a change in it goes
// unnoticed by that test.
bool sameProgram(const MPEG2_PROGRAM_INFO& a, const MPEG2_PROGRAM_INFO& b) {
  if (a.VirtualChannelNumber != b.VirtualChannelNumber || a.PMTPID != b.PMTPID || a.PCRPID != b.PCRPID ||
      a.ProgramNumber != b.ProgramNumber || a.VideoPID != b.VideoPID || a.VideoStreamType != b.VideoStreamType ||
      a.AudioCount != b.AudioCount || a.SelectedAudioIndex != b.SelectedAudioIndex ||
      a.ReservedPID1 != b.ReservedPID1 || a.ReservedPID2 != b.ReservedPID2 || a.SuperimposePID != b.SuperimposePID ||
      a.CaptionCount != b.CaptionCount || a.SelectedCaptionIndex != b.SelectedCaptionIndex ||
      a.PrivateDataCount != b.PrivateDataCount || a.DSMCCCount != b.DSMCCCount || a.Reserved != b.Reserved ||
      a.EITPresentFollowingFlag != b.EITPresentFollowingFlag || a.EITScheduleFlag != b.EITScheduleFlag ||
      a.SuperimposePresent != b.SuperimposePresent || a.CaptionPresent != b.CaptionPresent ||
      a.FreeCAMode != b.FreeCAMode || a.PrivateDataPresent != b.PrivateDataPresent ||
      a.DSMCCPresent != b.DSMCCPresent)
    return false;
  if (!samePrefix(a.AudioPID, b.AudioPID, a.AudioCount) ||
      !samePrefix(a.AudioStreamType, b.AudioStreamType, a.AudioCount) ||
      !samePrefix(a.CaptionPID, b.CaptionPID, a.CaptionCount) ||
      !samePrefix(a.PrivateDataPID, b.PrivateDataPID, a.PrivateDataCount) ||
      !samePrefix(a.DSMCCPID, b.DSMCCPID, a.DSMCCCount) || !samePrefix(a.DSMCCType, b.DSMCCType, a.DSMCCCount))
    return false;
  return a.TransportStreamNameLength == b.TransportStreamNameLength &&
         a.ServiceProviderNameLength == b.ServiceProviderNameLength && a.ServiceNameLength == b.ServiceNameLength &&
         sameBytes(a.pTransportStreamName, b.pTransportStreamName, a.TransportStreamNameLength) &&
         sameBytes(a.pServiceProviderName, b.pServiceProviderName, a.ServiceProviderNameLength) &&
         sameBytes(a.pServiceName, b.pServiceName, a.ServiceNameLength);
}

DWORD parserEventCount() {
  DWORD count = 0;
  // A failed query counts as no events and takes the same path as an empty result.
  if (!QLN_GetTotalEPGItem(&count)) return 0;
  return count;
}

DWORD parserProgramCount() {
  DWORD count = 0;
  if (!QLN_GetTotalScanningChannelProgramNumber(&count)) return 0;
  return count;
}

// A job that timed out is treated like a finished one: what it gathered is used and the next job
// may start.
bool jobEnded(DWORD status) { return status == PARSER_SCAN_DONE || status == PARSER_SCAN_TIME_OUT; }

void startRunTimeJob() {
  QLN_TrigerRunTimeInformationScan(GetCurrentProgramServiceID(), GetCurrentProgramPMTPID(),
                                   GetCurrentProgramVideoPID(), GetCurrentProgramAudioPID(),
                                   GetCurrentProgramPCRPID());
  EPGJobKind = kRunTimeInformationJob;
}

// The running recording keeps the name and text of the event on air, once per recording.
void captureRecordingEvent(const EPG_PROGRAM_INFO& event) {
  if (!RecordingFlag || RecordEventCaptured) return;
  RECORD_LIST_INFO& r = CurrentRecordInformation;
  // The record owns these buffers, so the former ones are freed before they are replaced. A length
  // is kept only together with a buffer; a null pointer goes with 0.
  delete[] r.pEventName;
  delete[] r.pEventText;
  r.pEventName = event.EventNameLength ? newByteBuffer(event.pEventName, event.EventNameLength) : nullptr;
  r.EventNameLength = r.pEventName ? event.EventNameLength : 0;
  r.pEventText = event.EventTextLength ? newByteBuffer(event.pEventText, event.EventTextLength) : nullptr;
  r.EventTextLength = r.pEventText ? event.EventTextLength : 0;
  RecordEventCaptured = 1;
}

// The present and following events of a finished run-time job into the EPG list: when the
// present event differs from the listed one the list is emptied and rebuilt, else the listed
// items follow the parser's. `dueOnRebuild`: a rebuilt list asks for a full EPG job.
void takeRunTimeItems(DWORD count, const EPG_PROGRAM_INFO& present, bool changed, bool dueOnRebuild) {
  // The parser numbers its items from 1, and item 1 is the present event. The decision made there
  // holds for the rest of the loop, which either adds the later items to the emptied list or
  // updates them in place.
  for (DWORD n = 1; n <= count; ++n) {
    ParserEvent item(n);
    const EPG_PROGRAM_INFO* event = item.get();
    if (event == nullptr) continue;
    if (n == 1) {
      // Comes before the comparison, so that a recording gets its event even when the list needs
      // no rebuild.
      captureRecordingEvent(*event);
      if (!changed && !sameEvent(present, *event)) changed = true;
      if (changed) {
        ClearEPGListViewer();
        AddEPGListViewerItem(event);
        RefreshChannelDisplayOnEPGChange();
        if (dueOnRebuild) FullEPGScanDue = 1;
      }
    } else if (changed) {
      AddEPGListViewerItem(event);
    } else {
      // The position is a WORD, so a larger number is held at 0xFFFF; a plain cast would turn
      // 65537 into 1.
      UpdateEPGListViewerItem(static_cast<WORD>(std::min<DWORD>(n, 0xFFFF)), event);
    }
  }
}

void addFullEPGItems() {
  const DWORD count = parserEventCount();
  // Takes just the items that are new since the last call, so it can run again and again while the
  // job goes on. With 20 shown and 26 in the parser, items 21 to 26 are added and 26 is
  // remembered.
  for (DWORD n = FullEPGItemsShown + 1; n <= count; ++n) {
    ParserEvent item(n);
    if (item.get() != nullptr) AddEPGListViewerItem(item.get());
  }
  if (count > FullEPGItemsShown) FullEPGItemsShown = count;
}

void takeEPGItems(DWORD networkType) {
  // The job kind does not matter here, since afterJobEnded starts nothing but run-time jobs in
  // this case. A count that differs from the listed one forces a rebuild even when the present
  // event is the same, and no full job is asked for.
  if (isPartialISDB(networkType) && IsISDBNetwork) {
    ListedEvent present;
    DWORD listed = 0;
    if (!GetPresentEPGEvent(&present.event, &listed)) return;
    const DWORD count = parserEventCount();
    takeRunTimeItems(count, present.event, count != listed, false);
  } else if (EPGJobKind == kRunTimeInformationJob) {
    const DWORD count = parserEventCount();
    if (count == 0) {
      // With no run-time events there is nothing to build on, so the next job is another run-time
      // one.
      FullEPGScanDue = 0;
      return;
    }
    ListedEvent present;
    DWORD listed = 0;
    if (!GetPresentEPGEvent(&present.event, &listed)) return;
    // Set before the items are taken, so the request stands even if the present event cannot be
    // fetched and the rebuild does not get to make it.
    if (listed == 0) FullEPGScanDue = 1;
    takeRunTimeItems(count, present.event, listed == 0, true);
  } else if (EPGJobKind == kFullEPGJob) {
    addFullEPGItems();
  }
}

// Makes the broadcast's copy of the current program current and plays it.
void adoptCurrentProgram(const MPEG2_PROGRAM_INFO& program) {
  // The argument points into parser memory that is released at the end of the caller's loop pass,
  // so the store needs its own copy. It comes first so that the display and Play follow the new
  // values.
  CopyMPEG2ProgramInfo(&dataStore().currentProgramInfo, &program);
  UpdateCurrentProgramListEntry(&program);
  RefreshChannelDisplayOnProgramChange();
  Play(PlayVideoWindow);
}

// A program with neither video nor audio has no say in the checks below.
bool kept(const MPEG2_PROGRAM_INFO& p) { return p.VideoPID != kNoPid || p.AudioCount != 0; }

struct ProgramCheck {
  bool currentPresent = false;
  bool anyKept = false;
  bool criticalMismatch = false;
  // Requires at least one program with streams, so a scan that found nothing does not cause the
  // stored transport to be thrown away.
  bool currentMissing() const { return !currentPresent && anyKept; }
};

ProgramCheck checkPrograms(DWORD count, DWORD kind) {
  ProgramCheck check;
  for (DWORD i = 1; i <= count; ++i) {
    ParserProgram fetched(i);
    MPEG2_PROGRAM_INFO* program = fetched.get();
    if (program == nullptr || !kept(*program)) continue;
    check.anyKept = true;
    // With no number here, or no name further down, the data is incomplete. The current program is
    // then counted as present, so that such data alone does not have the transport stored again.
    if (program->VirtualChannelNumber == 0) {
      check.currentPresent = true;
      continue;
    }
    // On these kinds one-segment services are passed over, but they have already counted towards
    // anyKept.
    if (isMainServiceKind(kind) && program->PMTPID >= kOneSegmentPmtPid) continue;
    if (program->ServiceNameLength == 0) {
      check.currentPresent = true;
      continue;
    }
    const bool isCurrent = program->ProgramNumber == dataStore().currentProgramInfo.ProgramNumber;
    DWORD critical = 0;
    if (UpdateProgramListViewerItem(program, &critical) == 0) {
      check.currentPresent = true;
      if (critical) check.criticalMismatch = true;
      if ((!isMainServiceKind(kind) || !critical) && isCurrent) adoptCurrentProgram(*program);
      // After a critical difference the rest need not be compared: on a full ISDB device
      // replaceTransport stores every program anew and plays one, which is also why the program
      // was not adopted just above.
      if (isMainServiceKind(kind) && critical) break;
      continue;
    }
    if (isCurrent) {
      check.currentPresent = true;
      // Adopting restarts playback, so it is done only when something really differs; otherwise
      // the picture would be interrupted after every finished job.
      if (!sameProgram(*program, dataStore().currentProgramInfo)) adoptCurrentProgram(*program);
    }
  }
  return check;
}

// A main service of the transport that the channel list does not hold yet.
bool transportGainedService(DWORD count, DWORD kind) {
  for (DWORD i = 1; i <= count; ++i) {
    ParserProgram fetched(i);
    const MPEG2_PROGRAM_INFO* program = fetched.get();
    if (program == nullptr || !kept(*program) || program->ServiceNameLength == 0) continue;
    // On a full-segment transport the virtual number must be at least 0x100, so 0x0FF does not
    // count and 0x100 does, and the PMT PID must lie below the one-segment range. Other kinds need
    // just a number other than 0.
    const bool main = kind == kNetworkKindFullSegment
                          ? program->VirtualChannelNumber >= 0x100 && program->PMTPID < kOneSegmentPmtPid
                          : program->VirtualChannelNumber != 0;
    if (main && !CheckProgramListDuplicate(kind, program)) return true;
  }
  return false;
}

// Stores the transport again from the parser's programs and plays the program that was current,
// or the first program of the new set. `ownKind`: every program keeps the transport's kind,
// baseband value and TSID.
void replaceTransport(DWORD count, bool ownKind) {
  // These values describe the current program, whose entries and file are removed below, so they
  // are all read before the first removal.
  const DWORD frequency = GetCurrentTuningFrequency();
  const DWORD tsid = GetCurrentTSID();
  const DWORD bandwidth = GetCurrentTuningBandwidth();
  const DWORD kind = GetCurrentNetworkType();
  const DWORD baseband = GetCurrentBasebandParameter();
  const WORD physicalChannel = GetCurrentProgramListWord8();
  const WORD logicalBefore = GetDigitalTVCurrentLogicalChannelNumber();

  ClearEPGListViewer();
  RemoveTransportFromProgramListViewer(frequency, tsid);
  RemoveTransportFromProgramList(frequency, tsid);
  DeleteTransportProgramFile(frequency, tsid);
  DeleteTransportListEntry(frequency, tsid);

  bool first = true;
  WORD firstVirtual = 0;
  for (DWORD i = 1; i <= count; ++i) {
    ParserProgram fetched(i);
    MPEG2_PROGRAM_INFO* program = fetched.get();
    if (program == nullptr) continue;
    DWORD storedKind = kind, storedBaseband = baseband, storedTsid = tsid;
    if (!ownKind) {
      // Sorts services by PMT PID as well as by kind: a one-segment service found on a
      // full-segment transport is stored as one-segment, apart from the main ones. BS and CS keep
      // kind, baseband value and TSID, while a kind not named here becomes kNetworkKindNotISDB and
      // keeps the other two.
      if (kind == kNetworkKindOneSegment || program->PMTPID >= kOneSegmentPmtPid) {
        storedKind = kNetworkKindOneSegment;
        storedBaseband = storedTsid = kNoSatelliteValue;
      } else if (kind == kNetworkKindFullSegment || kind == kNetworkKindThreeSegment) {
        storedBaseband = storedTsid = kNoSatelliteValue;
      } else if (kind != kNetworkKindBS && kind != kNetworkKindCS) {
        storedKind = kNetworkKindNotISDB;
      }
    }
    WORD logical = 0;
    WriteProgramInformationToRelativeFiles(physicalChannel, frequency, bandwidth, storedKind, storedBaseband,
                                           storedTsid, program, &logical);
    // The number it was stored under (a key-less service gets one on the way).
    if (first) {
      firstVirtual = program->VirtualChannelNumber;
      first = false;
    }
  }
  SortProgramListByVirtualChannelNumber();
  // Looked up after the sort, in the list's final order. When nothing was stored or no match is
  // found, the logical number from before the rebuild is loaded instead.
  const WORD found = first ? 0 : FindLogicalChannelOfProgram(firstVirtual);
  LoadCurrentProgram(found != 0 ? found : logicalBefore);
  SelectChannelListTabByCurrentChannel();
  Play(PlayVideoWindow);
  // The next job is to be a run-time one. The event list was emptied above, so that job finds
  // nothing listed and asks for the full job itself.
  FullEPGScanDue = 0;
}

void afterJobEnded(DWORD networkType) {
  // Has to come first, because the steps below may empty the event list or start a job that
  // replaces the parser's results.
  takeEPGItems(networkType);

  const DWORD kind = GetCurrentNetworkType();
  const DWORD count = parserProgramCount();
  const ProgramCheck check = checkPrograms(count, kind);
  if (isFullISDB(networkType) && isMainServiceKind(kind)) {
    // The cheap tests stand first, as the last one fetches the programs from the parser again. If
    // no program had streams, currentPresent is false and so is currentMissing(), and nothing is
    // replaced.
    const bool gained = check.currentPresent && !check.criticalMismatch && IsdbtLocation == 1 &&
                        transportGainedService(count, kind);
    if (check.currentMissing() || check.criticalMismatch || gained) replaceTransport(count, false);
  } else if (isPartialISDB(networkType) && check.currentMissing()) {
    replaceTransport(count, true);
  }

  // Asked again because the steps above may have restarted playback. If the parser is no longer at
  // rest, the next call of the scan deals with it.
  DWORD status = STOP_PARSER_SCAN;
  if (!QLN_CheckParserStatus(&status) || !jobEnded(status)) return;
  // Kind and frequency are read anew, since replaceTransport may have loaded another program.
  SetChannelSIParsingTypes(networkType, GetCurrentNetworkType(), GetCurrentTuningFrequency());
  if ((isPartialISDB(networkType) && IsISDBNetwork) || !FullEPGScanDue) {
    startRunTimeJob();
  } else if (GetCurrentNetworkType() == kNetworkKindOneSegment ||
             GetCurrentNetworkType() == kNetworkKindThreeSegment) {
    FullEPGScanDue = 0;
    startRunTimeJob();
  } else {
    // Stays all zero when there is no following event or its start is not a real time.
    SYSTEMTIME reference{};
    ListedEvent following;
    if (GetFollowingEPGEvent(&following.event)) reference = FullEPGReferenceTime(following.event);
    QLN_TrigerEPG(GetCurrentProgramServiceID(), reference, GetCurrentProgramPMTPID(), GetCurrentProgramVideoPID(),
                  GetCurrentProgramAudioPID(), GetCurrentProgramPCRPID());
    // The new job numbers its items from 1 again, so the count of those shown has to start over.
    FullEPGItemsShown = 0;
    FullEPGScanDue = 0;
    EPGJobKind = kFullEPGJob;
  }
}

void whileJobRuns(DWORD networkType) {
  DWORD changed = 0;
  if (EPGJobKind == kRunTimeInformationJob || EPGJobKind == kFullEPGJob) {
    // A failed query counts as no change, so the items go on being added.
    if (!QLN_OrrelVaneGetProgramChangeStatus(&changed)) changed = 0;
  }
  if ((IsISDBNetwork && !isFullISDB(networkType)) || EPGJobKind != kFullEPGJob) return;
  if (!changed) {
    addFullEPGItems();
    return;
  }
  // The program changed under a full job, so its list no longer fits. The job is stopped before
  // another is started, the list is emptied, and the flag brings the full job back once the
  // run-time one has ended.
  QLN_StopParsingEngine();
  ClearEPGListViewer();
  SetChannelSIParsingTypes(networkType, GetCurrentNetworkType(), GetCurrentTuningFrequency());
  startRunTimeJob();
  FullEPGScanDue = 1;
}

}  // namespace

// Does one step and returns without waiting for a job to finish. GraphLock is taken before
// ScanLock and both are held to the end; code that needs both must take them in this order, or two
// threads can block each other.
void DigitalTVRunTimeChannelInformationScan() {
  ControlLockHold graph(GraphLock);
  ControlLockHold scan(ScanLock);
  if (CurrentQuillonSource != kSourceLive) return;
  BROADCAST_TIME_INFO clock{};
  // If the broadcast time cannot be had, the clock is left as it was. It is set before the event
  // on air is followed.
  if (QLN_GetBroadcastTime(&clock)) SetBroadcastClock(&clock);
  FollowEventOnAir();
  const DWORD networkType = QLN_CheckDigitalTVNetworkType();
  DWORD status = STOP_PARSER_SCAN;
  if (!QLN_CheckParserStatus(&status)) return;
  switch (status) {
    case PARSER_SCAN_DONE:
    case PARSER_SCAN_TIME_OUT:
      afterJobEnded(networkType);
      break;
    case STOP_PARSER_SCAN:
      startRunTimeJob();
      // No full list has been taken yet, so one is asked for as soon as this run-time job ends.
      if (FullEPGItemsShown == 0) FullEPGScanDue = 1;
      break;
    case PARSER_SCAN_RUNNING:
      whileJobRuns(networkType);
      break;
    default:
      break;
  }
}

}  // namespace viewer
