// The porting layer: every effect the control layer has on the windows, and every question it
// asks of them, goes through these free functions. They update the in-memory lists and call the
// window operations, on the UI thread, without a lock; none blocks but
// ShowOpenFileFailedAndWait.
#pragma once

#include "filters/siparser/records.h"
#include "platform/win32/types.h"
#include "viewer/core/data_store_records.h"

namespace viewer {

// ---- the channel-key tables: per channel entered since the last clear, its physical channel
// word (+8 of its PROGRAM_LIST_INFO), logical channel and virtual channel number. Channel n's
// entry is n - 1 while the list is filled in channel order. At most 512 entries.
inline constexpr WORD kChannelIndexEntries = 512;
struct ChannelIndexTable {
  WORD PhysicalChannel[kChannelIndexEntries];
  WORD LogicalChannel[kChannelIndexEntries];
  WORD VirtualChannel[kChannelIndexEntries];
};
extern ChannelIndexTable ChannelIndexTables;
// Entries in use.
extern WORD ChannelRowCount;
// The entry of logical channel `logicalChannel` (1-based); 0 and nothing written when there is
// none (channel 0, beyond the entries in use or beyond 512).
DWORD GetChannelIndexEntry(WORD logicalChannel, WORD* physicalChannel, WORD* logical, WORD* virtualChannel);

// ---- scan progress
void InitialScanProgress(WORD steps);
void StepScanProgress();
void SetScanProgressNearlyDone();
void SetScanProgressDone();
void IncreaseScanFoundChannelCount();
// The bar's position (0 to 100).
DWORD GetScanProgressPosition();

// ---- list viewers
void ClearProgramListViewer();
void FillProgramListViewer(WORD physicalChannel, WORD logicalChannel, WORD virtualChannel, DWORD frequency,
                           DWORD transportStreamId, DWORD networkKind, const MPEG2_PROGRAM_INFO* program);
// `playing` is 1 for the recording the playback graph holds now.
void FillRecordListViewer(const RECORD_LIST_INFO* record, DWORD playing);
void ClearScheduleListViewer();
// `viewOnly` 1: the schedule is already listed, only its row is drawn.
void FillScheduleListViewer(const SCHEDULE_LIST_INFO* schedule, DWORD viewOnly);
void FillIEPGListViewer(const IEPG_LIST_INFO* site);
void ClearEPGListViewer();
void AddEPGListViewerItem(const EPG_PROGRAM_INFO* event);
// `index` is 1-based.
void UpdateEPGListViewerItem(WORD index, const EPG_PROGRAM_INFO* event);
// 1 when nothing changed (or the program is not listed), 0 when the listed program was replaced;
// *streamsChanged 1 when its PCR, video or audio streams differ.
DWORD UpdateProgramListViewerItem(const MPEG2_PROGRAM_INFO* program, DWORD* streamsChanged);
DWORD CheckProgramListDuplicate(DWORD networkKind, const MPEG2_PROGRAM_INFO* program);
void RemoveTransportFromProgramListViewer(DWORD frequency, DWORD transportStreamId);
// 1-based position of the program with that virtual channel number, 0 when none.
WORD FindLogicalChannelOfProgram(WORD virtualChannel);
// Deep copies (the caller frees the two buffers). Present: *found is the list's count, 0 when the
// list is empty (result 1 then); 0 when the copy fails.
DWORD GetPresentEPGEvent(EPG_PROGRAM_INFO* event, DWORD* found);
DWORD GetFollowingEPGEvent(EPG_PROGRAM_INFO* event);
// Once the broadcast's clock is known: when the event on air by it is another than the views
// show, the channel information and the guide's rows are drawn again.
void FollowEventOnAir();

// ---- display
// The video panel of the one display mode set; with none or several, the application's own
// (hidden) window, which DestroyApplicationWindow closes at shutdown.
void GetVideoWindowHandle(HWND* window);
void DestroyApplicationWindow();
DWORD IsWindowedDisplayMode();
void RefreshChannelDisplayOnProgramChange();
void RefreshChannelDisplayOnEPGChange();
void RefreshMainVideoPanel();
// Paints the video panel of the display mode black: the picture of a graph torn down does not
// stay on it.
void ClearVideoWindow();
HWND GetBMLPanelHandle();
void ShowBMLScrollPad();
void HideBMLScrollPad();
void ShowAudioStreamIndex(WORD count, WORD index);
void GetVolumeRange(DWORD* maximum, BYTE* step);
void SetVolumeBarPosition(LONG volume);
void ApplyStoredVolumeBar(LONG volume);
void ShowSignalQualityBars(BYTE value);
void ShowSignalStrengthBars(BYTE value);
void ShowChannelListPageAfterBuild();
void ShowGuideButtonAfterBuild();
void SetupChannelListTabs();
void SelectChannelListTabByCurrentChannel();
void HighlightCurrentChannelInLists();
void RestoreChannelListTabAfterPlayFile();
void ClearPlayingFileDisplay();
void ShowLNBPowerError(DWORD show);

// ---- control hooks
void PumpApplicationMessages();
void ResetChannelListScroll();
void ResetPlaybackWatchdogCounters();
void RefreshPanelsAfterChannelChange();
void GetStartedByScheduleMonitor(DWORD* value);
void SetStartedByScheduleMonitor(DWORD value);
HINSTANCE GetApplicationInstance();
void UpdateCurrentProgramListEntry(const MPEG2_PROGRAM_INFO* program);
void ShowOpenFileFailedAndWait();
void PortingLayer_SetLNBPower();
void SetTextStreamDisplayMode();
DWORD ResetErrorMessageState();

}  // namespace viewer
