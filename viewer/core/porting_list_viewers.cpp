// The porting layer's list viewers: each keeps an in-memory list and the window rows showing it
// in step.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/held_call.h"
#include "platform/win32/file.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/porting_text.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit7.h"

namespace viewer {

// Turns program, recording, schedule, site and event records into list entries and, for those with
// a view, into window rows. A fill stores the record first, then builds its text and hands it to
// the forms; an update compares the new record with a copy of the listed one and redraws only on a
// difference. Filling a channel also enters it in its tab, the schedule editor's table and the
// index tables, so ClearProgramListViewer must come before a complete refill. List positions count
// from 0, while logical channels and event rows count from 1, hence the many steps of one between
// them.
ChannelIndexTable ChannelIndexTables;
WORD ChannelRowCount = 0;

DWORD GetChannelIndexEntry(WORD logicalChannel, WORD* physicalChannel, WORD* logical, WORD* virtualChannel) {
  // Both limits are tested because the count is a global that other code can write, while the
  // arrays end at 512. Channel 3 reads entry 2, and each output pointer may be null.
  if (logicalChannel == 0 || logicalChannel > ChannelRowCount || logicalChannel > kChannelIndexEntries) return 0;
  const std::size_t i = logicalChannel - 1u;
  if (physicalChannel) *physicalChannel = ChannelIndexTables.PhysicalChannel[i];
  if (logical) *logical = ChannelIndexTables.LogicalChannel[i];
  if (virtualChannel) *virtualChannel = ChannelIndexTables.VirtualChannel[i];
  return 1;
}

namespace {

// The tab showing channels of `kind`: the first whose kind it is. Channels of other networks
// (kind 5) go to the single list that the menu window sets up for them in tab 1; on the ISDB
// networks no tab has kind 5, so such a channel is in no tab. A kind beyond 5 (a damaged list
// file) is in none either: 6 marks the tabs not in use.
ChannelTabRecord* tabOfKind(DWORD kind) {
  if (kind > kNetworkKindNotISDB) return nullptr;
  for (ChannelTabRecord& tab : ChannelTabs)
    if (tab.Kind == kind) return &tab;
  return nullptr;
}

// Slots fill from the front and the first 0 is the free one. A channel already present leaves the
// tab and its count unchanged, which keeps repeated fills harmless, and a full tab drops the
// channel without notice. Channel 0 is never counted, as it matches the free slot in the first
// test.
void enterIntoTab(ChannelTabRecord& tab, WORD logicalChannel) {
  for (int slot = 0; slot < kChannelTabRows; ++slot) {
    if (tab.Channels[slot] == logicalChannel) return;
    if (tab.Channels[slot] == 0) {
      tab.Channels[slot] = logicalChannel;
      ++tab.ChannelCount;
      return;
    }
  }
}

// The schedule editor's channel table of a kind, -1 for none.
int scheduleTableOf(DWORD kind) {
  switch (kind) {
    case kNetworkKindOneSegment:
      return 0;
    // Full-segment and three-segment channels share one table.
    case kNetworkKindFullSegment:
    case kNetworkKindThreeSegment:
      return 1;
    case kNetworkKindBS:
      return 2;
    case kNetworkKindCS:
      return 3;
    default:
      return -1;
  }
}

bool isTerrestrialJapan(DWORD networkType) {
  return networkType == kNetworkTypeISDBT || networkType == kNetworkTypeISDBT3Way;
}

// The text of a program's row, with whether the name was a converted broadcast text.
RowName programRowText(const MPEG2_PROGRAM_INFO& program, DWORD networkKind, bool blankWhenTypeIs1317Only) {
  RowName name = convertBroadcastName(program.pServiceName, program.ServiceNameLength, true);
  const DWORD networkType = QLN_CheckDigitalTVNetworkType();
  // The flag chooses how widely digits are blanked: on the two terrestrial types only, or on every
  // network that has channel tabs.
  const bool blankType = blankWhenTypeIs1317Only ? isTerrestrialJapan(networkType) : hasChannelTabs(networkType);
  // Digits are blanked before the channel number is put in front; the other way round the number
  // itself would be blanked.
  if (name.converted && IsdbtLocation == 1 && blankType) blankDigits(name.text);
  if (networkKind == kNetworkKindOneSegment) appendOneSegmentSuffix(name.text);
  // Location 0 shows the name without a channel number.
  if (IsdbtLocation == 0) return name;
  if (networkKind == kNetworkKindBS || networkKind == kNetworkKindCS) {
    name.text = channelPrefixed(program.VirtualChannelNumber, name.text);
  } else {
    name.text = channelDotPrefixed(program.VirtualChannelNumber, name.text);
  }
  return name;
}

// Text beyond 95 characters is cut off, still terminated. The values must match the format's types
// exactly, since the format arrives as a plain pointer and a mismatch is undefined behaviour.
std::u16string formatted(const char* format, auto... values) {
  char text[96];
  std::snprintf(text, sizeof text, format, values...);
  return asciiText(text);
}

// The size a recorded file takes, as the recorded-file page shows it; empty when it cannot be
// measured.
std::u16string recordSizeText(const RECORD_LIST_INFO& record) {
  if (record.pMediaPath == nullptr) return u"0K";
  if (record.pMediaPath[0] == 0) return {};
  DWORD high = 0;
  // A low half equal to INVALID_FILE_SIZE can also belong to a real size, so only the last error
  // tells failure from success. It is cleared first so that an older error is not taken for this
  // call's.
  SetLastError(0);
  const DWORD low = GetCompressedFileSizeW(record.pMediaPath, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) return {};
  const unsigned long long bytes = (static_cast<unsigned long long>(high) << 32) | low;
  const unsigned long long k = bytes / 1024;
  // Anything under 1024 bytes, an empty file included, is shown as 1K.
  if (k == 0) return u"(1K)";
  if (k < 1024) return formatted("(%lluK)", k);
  const unsigned long long m = k / 1024;
  if (m < 1024) {
    // `r` is the rest in K beyond the whole megabytes. Fewer decimals are shown as the whole part
    // grows, and they are cut, not rounded: 1536K gives m = 1, r = 512 and "(1.500M)", while
    // 12800K gives m = 12, r = 512 and "(12.50M)".
    const unsigned long long r = k - m * 1024;
    if (m < 10) return formatted("(%llu.%03lluM)", m, r * 1000 / 1024);
    if (m < 100) return formatted("(%llu.%02lluM)", m, r * 100 / 1024);
    return formatted("(%llu.%01lluM)", m, r * 10 / 1024);
  }
  const unsigned long long g = m / 1024;
  // The rest is taken from `k` and not from `m`, so the K part is not lost. For 1572864K, g is 1
  // and r is 524288, which gives "(1.500G)".
  const unsigned long long r = k - g * 1024 * 1024;
  constexpr unsigned long long kPerG = 1024ull * 1024;
  if (g < 10) return formatted("(%llu.%03lluG)", g, r * 1000 / kPerG);
  if (g < 100) return formatted("(%llu.%02lluG)", g, r * 100 / kPerG);
  return formatted("(%llu.%01lluG)", g, r * 10 / kPerG);
}

bool sameBytes(const BYTE* a, const BYTE* b, std::size_t n) {
  // Zero length counts as equal whatever the pointers are. Otherwise a null buffer equals only
  // another null one, so memcmp never sees null.
  if (n == 0) return true;
  if (a == nullptr || b == nullptr) return a == b;
  return std::memcmp(a, b, n) == 0;
}

// What the parser's new record changes of the listed one: 0 nothing, 1 names and tables only,
// 2 the streams too.
int programDifference(const MPEG2_PROGRAM_INFO& a, const MPEG2_PROGRAM_INFO& b) {
  // Streams are tested first because their result outranks the others: a record that differs in
  // both streams and name must report 2.
  bool streams = a.PCRPID != b.PCRPID || a.VideoPID != b.VideoPID || a.VideoStreamType != b.VideoStreamType ||
                 a.AudioCount != b.AudioCount;
  if (!streams) {
    // The counts are equal at this point, so either one serves. The cap keeps a count larger than
    // the arrays from reading past them.
    const int n = std::min<int>(a.AudioCount, kMaxAudio);
    for (int i = 0; i < n; ++i)
      if (a.AudioPID[i] != b.AudioPID[i] || a.AudioStreamType[i] != b.AudioStreamType[i]) streams = true;
  }
  if (streams) return 2;
  // Each length is compared ahead of its bytes, so by the time sameBytes runs both lengths are
  // equal and the minimum shortens nothing.
  bool changed =
      a.VirtualChannelNumber != b.VirtualChannelNumber || a.TransportStreamNameLength != b.TransportStreamNameLength ||
      !sameBytes(a.pTransportStreamName, b.pTransportStreamName,
                 std::min(a.TransportStreamNameLength, b.TransportStreamNameLength)) ||
      a.PMTPID != b.PMTPID || a.ProgramNumber != b.ProgramNumber || a.ReservedPID1 != b.ReservedPID1 ||
      a.ReservedPID2 != b.ReservedPID2 || a.SuperimposePID != b.SuperimposePID ||
      a.PrivateDataCount != b.PrivateDataCount || a.DSMCCCount != b.DSMCCCount || a.CaptionCount != b.CaptionCount ||
      a.SelectedCaptionIndex != b.SelectedCaptionIndex || a.ServiceProviderNameLength != b.ServiceProviderNameLength ||
      !sameBytes(a.pServiceProviderName, b.pServiceProviderName,
                 std::min(a.ServiceProviderNameLength, b.ServiceProviderNameLength)) ||
      a.ServiceNameLength != b.ServiceNameLength ||
      !sameBytes(a.pServiceName, b.pServiceName, std::min(a.ServiceNameLength, b.ServiceNameLength)) ||
      a.EITPresentFollowingFlag != b.EITPresentFollowingFlag || a.EITScheduleFlag != b.EITScheduleFlag ||
      a.SuperimposePresent != b.SuperimposePresent || a.CaptionPresent != b.CaptionPresent ||
      a.FreeCAMode != b.FreeCAMode || a.PrivateDataPresent != b.PrivateDataPresent || a.DSMCCPresent != b.DSMCCPresent;
  // The PID arrays are searched only while no difference is known yet, each capped at its array
  // size as the audio streams are.
  if (!changed && a.CaptionCount == b.CaptionCount) {
    for (int i = 0; i < std::min<int>(a.CaptionCount, kMaxCaption); ++i)
      if (a.CaptionPID[i] != b.CaptionPID[i]) changed = true;
  }
  if (!changed && a.PrivateDataCount == b.PrivateDataCount) {
    for (int i = 0; i < std::min<int>(a.PrivateDataCount, kMaxPrivateData); ++i)
      if (a.PrivateDataPID[i] != b.PrivateDataPID[i]) changed = true;
  }
  if (!changed && a.DSMCCCount == b.DSMCCCount) {
    for (int i = 0; i < std::min<int>(a.DSMCCCount, kMaxDSMCC); ++i)
      if (a.DSMCCPID[i] != b.DSMCCPID[i] || a.DSMCCType[i] != b.DSMCCType[i]) changed = true;
  }
  return changed ? 1 : 0;
}

bool sameEvent(const EPG_PROGRAM_INFO& a, const EPG_PROGRAM_INFO& b) {
  // Start, duration, name and text alone decide. The lengths are compared before the buffers, so
  // the length of `a` is valid for `b` as well.
  return a.StartYear == b.StartYear && a.StartMonth == b.StartMonth && a.StartDay == b.StartDay &&
         a.StartHour == b.StartHour && a.StartMinute == b.StartMinute && a.StartSecond == b.StartSecond &&
         a.DurationHour == b.DurationHour && a.DurationMinute == b.DurationMinute &&
         a.DurationSecond == b.DurationSecond && a.EventNameLength == b.EventNameLength &&
         a.EventTextLength == b.EventTextLength && sameBytes(a.pEventName, b.pEventName, a.EventNameLength) &&
         sameBytes(a.pEventText, b.pEventText, a.EventTextLength);
}

// For copies filled by GetEPGListItem, whose buffers belong to the caller. Pointers and lengths
// are reset, so freeing the same record again does nothing.
void freeEvent(EPG_PROGRAM_INFO& e) {
  delete[] e.pEventName;
  delete[] e.pEventText;
  e.pEventName = nullptr;
  e.pEventText = nullptr;
  e.EventNameLength = 0;
  e.EventTextLength = 0;
}

}  // namespace

void ClearProgramListViewer() {
  Form11->ClearChannelList();
  Form2->ClearChannelList();
  ChannelIndexTables = {};
  // The index tables and the program list have to be emptied together: entry n - 1 stands for
  // channel n only while both are filled in step from the start.
  ChannelRowCount = 0;
  // The views are empty: the next fill from the stored channels is wanted.
  ProgramViewFilled = 0;
  ClearProgramList();
  Form7->ClearScheduleChannelTables();
}

void FillProgramListViewer(WORD physicalChannel, WORD logicalChannel, WORD virtualChannel, DWORD frequency,
                           DWORD transportStreamId, DWORD networkKind, const MPEG2_PROGRAM_INFO* program) {
  if (program == nullptr) return;
  // A kind without a tab or without a schedule table skips only that step; the channel is still
  // listed and gets its rows.
  if (ChannelTabRecord* tab = tabOfKind(networkKind)) enterIntoTab(*tab, logicalChannel);
  if (const int table = scheduleTableOf(networkKind); table >= 0) {
    Form7->AddScheduleChannel(static_cast<WORD>(table), logicalChannel);
  }
  AddProgramListItem(frequency, transportStreamId, networkKind, program);
  // Beyond 512 channels the program is still listed and drawn, but GetChannelIndexEntry finds
  // nothing for it.
  if (ChannelRowCount < kChannelIndexEntries) {
    ChannelIndexTables.PhysicalChannel[ChannelRowCount] = physicalChannel;
    ChannelIndexTables.LogicalChannel[ChannelRowCount] = logicalChannel;
    ChannelIndexTables.VirtualChannel[ChannelRowCount] = virtualChannel;
    ++ChannelRowCount;
  }
  // Whoever fills a row (the stored channels, a scan, its sorting), the views now hold the list:
  // filling them again from the stored channels, as file playback's tick does, would add every
  // row a second time.
  ProgramViewFilled = 1;
  const RowName row = programRowText(*program, networkKind, true);
  // Video counts as present only when both the PID and the stream type are set; either one missing
  // makes the row one without video.
  const BYTE hasVideo = program->VideoPID == kNoPID || program->VideoStreamType == STREAM_TYPE_NONE ? 0 : 1;
  Form11->AppendChannelRow(hasVideo, row.text, networkKind, LanguageFontName);
  // A tab's first row makes the list's tall pictures in each window (tens of megabytes in all):
  // the windows paint between the two.
  ui::keepWindowsPainted();
  Form2->AppendChannelRow(hasVideo, row.text, networkKind, LanguageFontName);
}

void FillRecordListViewer(const RECORD_LIST_INFO* record, DWORD playing) {
  if (record == nullptr) return;
  AddRecordListItem(record);
  if (playing) {
    // The record just added stands last in the list, so its position is the count less one. The
    // test keeps an empty list from wrapping to a huge index.
    const DWORD count = GetRecordListCount();
    if (count > 0) MarkRecordPlaying(count - 1);
  }
  // Past 256 rows a recording stays in the list, with its playing mark, but gets no row in the
  // window.
  if (RecordFileListState.RowCount >= 256) return;

  const std::u16string size = recordSizeText(*record);
  const std::u16string date =
      formatted("%d/%d/%d %02d:%02d-%02d/%02d %02d:%02d", record->Start.wYear, record->Start.wMonth, record->Start.wDay,
                record->Start.wHour, record->Start.wMinute, record->End.wMonth, record->End.wDay, record->End.wHour,
                record->End.wMinute);

  RowName channel = convertBroadcastName(record->pServiceName, record->ServiceNameLength, true);
  // The network kind stored with the recording decides the blanking, not the network in use now as
  // for channel rows.
  if (channel.converted && IsdbtLocation == 1 && record->NetworkKind == kNetworkKindFullSegment) {
    blankDigits(channel.text);
  }
  if (record->NetworkKind == kNetworkKindOneSegment) appendOneSegmentSuffix(channel.text);
  if (IsdbtLocation != 0) {
    // BS and CS recordings get the plain prefix only when a channel number is stored; number 0 and
    // all other kinds take the dotted form.
    if (record->VirtualChannel != 0 &&
        (record->NetworkKind == kNetworkKindBS || record->NetworkKind == kNetworkKindCS)) {
      channel.text = channelPrefixed(record->VirtualChannel, channel.text);
    } else {
      channel.text = channelDotPrefixed(record->VirtualChannel, channel.text);
    }
  }
  const RowName title = convertBroadcastName(record->pEventName, record->EventNameLength, true);
  // The row count serves as the position of the new row, just after those shown. The font follows
  // the title's conversion, not the channel name's.
  Form11->AppendRecordFileRow(RecordFileListState.RowCount, size, date, channel.text, title.text,
                              title.converted ? BroadcastTextFontName : LanguageFontName);
}

void ClearScheduleListViewer() {
  ClearScheduleList();
  Form11->ClearScheduleList();
}

void FillScheduleListViewer(const SCHEDULE_LIST_INFO* schedule, DWORD viewOnly) {
  if (schedule == nullptr) return;
  // Skipped for a schedule that is already listed, which would otherwise be entered a second time.
  if (viewOnly == 0) AddScheduleListItem(schedule);

  RowName name = convertBroadcastName(schedule->pBuffer2, schedule->Buffer2Length, false);
  const DWORD source = GetCurrentQuillonSource();
  // During file playback the network type saved from live viewing decides, in place of the type
  // the library reports.
  const bool blank = (source == kSourceLive && isTerrestrialJapan(QLN_CheckDigitalTVNetworkType())) ||
                     (source == kSourceFile && isTerrestrialJapan(SavedLiveNetworkType));
  if (name.converted && !name.text.empty() && IsdbtLocation == 1 && blank) blankDigits(name.text);
  // The suffix depends on the tab that holds the logical channel now, while the prefix below uses
  // the network kind stored in the schedule.
  if (Form11->GetChannelTabKind(schedule->LogicalChannel) == kNetworkKindOneSegment) {
    appendOneSegmentSuffix(name.text);
  }
  std::u16string channel;
  // Without a virtual channel number the logical channel number stands in for it.
  if (schedule->VirtualChannel == 0) {
    channel = channelPrefixed(schedule->LogicalChannel, name.text);
  } else if (schedule->NetworkKind == kNetworkKindBS || schedule->NetworkKind == kNetworkKindCS) {
    channel = channelPrefixed(schedule->VirtualChannel, name.text);
  } else {
    channel = channelDotPrefixed(schedule->VirtualChannel, name.text);
  }
  const SYSTEMTIME& s = schedule->Start;
  const SYSTEMTIME& e = schedule->End;
  const std::u16string time = formatted("%04d/%02d/%02d %02d:%02d - %02d/%02d %02d:%02d", s.wYear, s.wMonth, s.wDay,
                                        s.wHour, s.wMinute, e.wMonth, e.wDay, e.wHour, e.wMinute);
  Form11->AppendScheduleRow(channel, time, name.converted ? BroadcastTextFontName : LanguageFontName);
}

// Sites go into the list only; no row is drawn here.
void FillIEPGListViewer(const IEPG_LIST_INFO* site) {
  if (site != nullptr) AddIEPGListItem(site);
}

namespace {
// The present position the views were drawn with: 0 after the list is emptied, as the events
// arrive with the present one first.
DWORD presentShown = 0;
}  // namespace

void FollowEventOnAir() {
  SYSTEMTIME now{};
  // Until the broadcast's clock is known the views stay as they were drawn.
  if (!GetBroadcastClockTime(&now)) return;
  const DWORD present = GetEPGListOnAir().present;
  if (present == presentShown) return;
  // Remembered so that later calls return early until another event goes on air, which spares the
  // views a redraw on each call.
  presentShown = present;
  Form11->ReloadEPGRows(0);
  RefreshChannelDisplayOnEPGChange();
}

void ClearEPGListViewer() {
  // The remembered position refers to the list being emptied, so it goes back to 0 with it; a
  // stale one could hide a change in the next list or cause a needless redraw.
  presentShown = 0;
  ClearEPGList();
  Form11->ClearEPGList();
  Form11->UnhighlightChannelRow();
}

void AddEPGListViewerItem(const EPG_PROGRAM_INFO* event) {
  // The day's rows are loaded only when the list accepted the event.
  if (event != nullptr && AddEPGListItem(event)) Form11->LoadEPGEventsForDay(event);
}

void UpdateEPGListViewerItem(WORD index, const EPG_PROGRAM_INFO* event) {
  if (event == nullptr || index == 0) return;
  EPG_PROGRAM_INFO listed;
  // Sets the record up before GetEPGListItem fills it with buffers of its own, which freeEvent
  // releases below.
  InitialEPGProgramInfo(&listed);
  if (!GetEPGListItem(index - 1u, &listed)) return;  // nothing listed there: the view stays
  const bool same = sameEvent(listed, *event);
  // Freed as soon as the comparison is done, so the early return for an unchanged event leaks
  // nothing.
  freeEvent(listed);
  if (same) return;
  UpdateEPGListItem(index - 1u, event);
  // Only the start time and title are redrawn, though a change in duration or text also leads
  // here. The list takes the position from 0, the row its number from 1.
  const BYTE start[3] = {event->StartHour, event->StartMinute, event->StartSecond};
  WCHAR time[16] = {};
  FormatTimeDigits(start, 16, time, u':');
  const RowName title = convertBroadcastName(event->pEventName, event->EventNameLength, true);
  Form11->DrawEPGRowText(index, time, BroadcastTextFontName, title.text);
}

DWORD UpdateProgramListViewerItem(const MPEG2_PROGRAM_INFO* program, DWORD* streamsChanged) {
  if (streamsChanged) *streamsChanged = 0;
  if (program == nullptr) return 1;
  DWORD frequency = 0, tsid = 0, kind = 0, position = 0;
  MPEG2_PROGRAM_INFO listed;
  InitialMPEG2ProgramInfo(&listed);
  // The program is looked up by its service number alone; the frequency, transport stream, kind
  // and position come back from the listed entry.
  if (!FindProgramListItemByServiceId(program->ProgramNumber, &frequency, &tsid, &kind, &listed, &position)) {
    freeProgramInfoBuffers(&listed);
    return 1;
  }
  // On the networks with channel tabs only the selected row follows the broadcast: the program's
  // row in the menu window must be its tab's selected row.
  if (hasChannelTabs(QLN_CheckDigitalTVNetworkType())) {
    // Position 4 in the list is logical channel 5.
    const WORD logicalChannel = static_cast<WORD>(position + 1);
    const WORD row = Form11->GetChannelRowIndex(logicalChannel);
    const ChannelTabRecord* tab = tabOfKind(Form11->GetChannelTabKind(logicalChannel));
    // With no row, no tab or another row selected, the broadcast's change is left out of the list
    // as well as the window, and the result is 1 as for no change.
    if (row == kNoRow || tab == nullptr || tab->SelectedRow != row) {
      freeProgramInfoBuffers(&listed);
      return 1;
    }
  }
  const int difference = programDifference(*program, listed);
  // The copy was needed only for the comparison, and freeing it here covers both the unchanged and
  // the changed path.
  freeProgramInfoBuffers(&listed);
  if (difference == 0) return 1;
  // A change of names or tables alone leaves the flag at 0, so the caller can tell it from one
  // that affects the streams.
  if (difference == 2 && streamsChanged) *streamsChanged = 1;
  // The entry keeps its frequency, transport stream and kind; only the program record is replaced.
  UpdateProgramListItem(position, frequency, tsid, kind, program);
  const RowName row = programRowText(*program, kind, false);
  Form11->DrawChannelRowText(static_cast<WORD>(position), row.text,
                             row.converted ? BroadcastTextFontName : LanguageFontName);
  return 0;
}

DWORD CheckProgramListDuplicate(DWORD networkKind, const MPEG2_PROGRAM_INFO* program) {
  return IsProgramListed(networkKind, program);
}

void RemoveTransportFromProgramListViewer(DWORD frequency, DWORD transportStreamId) {
  RemoveProgramListTransport(frequency, transportStreamId);
}

WORD FindLogicalChannelOfProgram(WORD virtualChannel) {
  const LONG index = FindProgramListIndexByKey(virtualChannel);
  // A negative index means not found and becomes 0, which is no valid logical channel; index 0
  // becomes channel 1.
  return index < 0 ? 0 : static_cast<WORD>(index + 1);
}

DWORD GetPresentEPGEvent(EPG_PROGRAM_INFO* event, DWORD* found) {
  if (found) *found = 0;
  const DWORD count = GetEPGListCount();
  if (count == 0) return 1;
  // The first list entry is taken as the present event, without asking the clock. A null `event`
  // fails here only when the list has entries, as an empty list has already returned 1.
  if (event == nullptr || !GetEPGListItem(0, event)) return 0;
  if (found) *found = count;
  return 1;
}

DWORD GetFollowingEPGEvent(EPG_PROGRAM_INFO* event) {
  // Fewer than two events is a failure here, whereas GetPresentEPGEvent reports success for an
  // empty list.
  if (event == nullptr || GetEPGListCount() < 2) return 0;
  return GetEPGListItem(1, event);
}

}  // namespace viewer
