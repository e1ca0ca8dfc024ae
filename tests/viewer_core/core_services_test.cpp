// Everything the windows use of the core links: each operation, porting callback, timer procedure,
// global and lock by its name, and the records by their size.
#include <gtest/gtest.h>

#include "viewer/core/app_main.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/channel_plans.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/data_store_records.h"
#include "viewer/core/devices.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/osd_indicators.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/recording.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/sound_picture.h"
#include "viewer/core/text_fit.h"
#include "viewer/core/time_utilities.h"
#include "viewer/core/timers.h"

namespace {

using namespace viewer;

// One row of the table below: the spelling of an identifier beside its address. The spelling is
// there so that a failed check can say which identifier it was about, since an address alone would
// tell the reader nothing.
struct Named {
  // Points at a string literal made by DTV_NAMED, so it lives as long as the program and needs no
  // copy or release.
  const char* name;
  // Untyped on purpose: functions of many signatures, timer procedures, globals and locks all have
  // to fit in one array. The pointer is only compared with null, never called or read through, so
  // losing the type costs nothing here.
  const void* address;
};

// Builds a row from the bare identifier, so the label and the address cannot drift apart. The name
// must refer to exactly one function or object: the cast to const void* gives the compiler nothing
// to choose an overload by, so an overloaded function would not compile here. A volatile global
// would not compile either, because the cast may not drop volatile. The label keeps the spelling
// in the row even if that name is itself a macro, while the address is that of whatever the macro
// expands to.
#define DTV_NAMED(name) Named{#name, reinterpret_cast<const void*>(&name)}

// Most of this test happens before it runs. Taking an address needs a declaration, so a name
// dropped from the headers stops the compile, and it needs a definition, so a name declared but
// not defined stops the link. No listed function is called, so the test needs no device, graph,
// window or data file, and it also says nothing about what the functions do. Renaming or removing
// an operation means changing its row here as well.
TEST(CoreServices, EveryNameTheWindowsUseIsThere) {
  // The array takes its length from its rows, so a new name needs one new row and no count to
  // update. The names are written without qualification and are found through the using-directive
  // above, which is why a row can name something in the viewer namespace or at global scope. The
  // order of the rows has no effect on the result.
  const Named named[] = {
      DTV_NAMED(AddDaysToDate),
      DTV_NAMED(AddEPGListViewerItem),
      DTV_NAMED(AddIEPG),
      DTV_NAMED(AddSchedule),
      DTV_NAMED(ApplicationPreparingScheduleRecordItem),
      DTV_NAMED(ApplyAudioBalance),
      DTV_NAMED(ApplyStoredVolumeBar),
      DTV_NAMED(BMLCursorProcedure),
      DTV_NAMED(BMLOpened),
      DTV_NAMED(BroadcastTextCharset),
      DTV_NAMED(BroadcastTextFontName),
      DTV_NAMED(Capture),
      DTV_NAMED(ChangeChannel),
      DTV_NAMED(ChannelDown),
      DTV_NAMED(ChannelRowCount),
      DTV_NAMED(ChannelUp),
      DTV_NAMED(ChannelViewLock),
      DTV_NAMED(CheckDirectoryWritable),
      DTV_NAMED(CheckScheduleTimeOrder),
      DTV_NAMED(ClearEPGListViewer),
      DTV_NAMED(ClearPlaySpeedOSD),
      DTV_NAMED(ClearPlayingFileDisplay),
      DTV_NAMED(ClearProgramListViewer),
      DTV_NAMED(ClearRecordList),
      DTV_NAMED(ClearScheduleListViewer),
      DTV_NAMED(ClearSchedulePreparingOSD),
      DTV_NAMED(CloseBML),
      DTV_NAMED(ConstructAndPlaySelectedDevice),
      DTV_NAMED(ConstructDigitalTelevisionDirectShowFilterGraph),
      DTV_NAMED(ConstructPlayFileDirectShowFilterGraph),
      DTV_NAMED(ConvertString),
      DTV_NAMED(CreateDirectoryPath),
      DTV_NAMED(CurrentDeviceFriendlyName),
      DTV_NAMED(CurrentDevicePath),
      DTV_NAMED(CursorShown),
      DTV_NAMED(DestructDirectShowFilterGraphic),
      DTV_NAMED(DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer),
      DTV_NAMED(DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer),
      DTV_NAMED(DigitalTVScanProcedure),
      DTV_NAMED(EnumerateDigitalTVDevices),
      DTV_NAMED(FillProgramListViewer),
      DTV_NAMED(FillRecordListViewer),
      DTV_NAMED(FillScheduleListViewer),
      DTV_NAMED(FindAllRecordInfoFile),
      DTV_NAMED(FindAllScheduleRecord),
      DTV_NAMED(FinishActiveSchedule),
      DTV_NAMED(FitTextToWidth),
      DTV_NAMED(ForceStopDigitalTVScan),
      DTV_NAMED(FormatDateDigits),
      DTV_NAMED(FormatTimeDigits),
      DTV_NAMED(GetActiveScheduleIndex),
      DTV_NAMED(GetBMLPanelHandle),
      DTV_NAMED(GetBsTransponderCount),
      DTV_NAMED(GetBsTransponderName),
      DTV_NAMED(GetCsTransponderCount),
      DTV_NAMED(GetCsTransponderName),
      DTV_NAMED(GetCurrentChannelScanStatus),
      DTV_NAMED(GetCurrentNetworkType),
      DTV_NAMED(GetCurrentProgramAudioCount),
      DTV_NAMED(GetCurrentProgramAudioIndex),
      DTV_NAMED(GetCurrentProgramVideoPID),
      DTV_NAMED(GetCurrentQuillonSource),
      DTV_NAMED(GetCurrentQuillonStatus),
      DTV_NAMED(GetCurrentRecordStatus),
      DTV_NAMED(GetCurrentSystemConstructFlag),
      DTV_NAMED(GetDigitalTVCurrentLogicalChannelNumber),
      DTV_NAMED(GetDigitalTVTotalChannelNumber),
      DTV_NAMED(GetEPGListCount),
      DTV_NAMED(GetEPGListFollowingStartTime),
      DTV_NAMED(GetEPGListItem),
      DTV_NAMED(GetEPGListPresentStartTime),
      DTV_NAMED(GetEnvironmentSettingCurrentAudioBalance),
      DTV_NAMED(GetEnvironmentSettingCurrentDigitalBrightness),
      DTV_NAMED(GetEnvironmentSettingCurrentDigitalContrast),
      DTV_NAMED(GetEnvironmentSettingCurrentDigitalHue),
      DTV_NAMED(GetEnvironmentSettingCurrentDigitalSaturation),
      DTV_NAMED(GetEnvironmentSettingCurrentMuteStatus),
      DTV_NAMED(GetPlayingRecordIndex),
      DTV_NAMED(GetProgramListItem),
      DTV_NAMED(GetRecordListCount),
      DTV_NAMED(GetRecordListItem),
      DTV_NAMED(GetScheduleListCount),
      DTV_NAMED(GetScheduleListItem),
      DTV_NAMED(GetScheduleRepeatDayOffset),
      DTV_NAMED(GetTimeSpan),
      DTV_NAMED(GetVideoWindowHandle),
      DTV_NAMED(GetVolumeRange),
      DTV_NAMED(GraphRebuildRequest),
      DTV_NAMED(HideBMLScrollPad),
      DTV_NAMED(HighlightCurrentChannelInLists),
      DTV_NAMED(IEPGEditLock),
      DTV_NAMED(IncreaseScanFoundChannelCount),
      DTV_NAMED(InitialEPGProgramInfo),
      DTV_NAMED(InitialMPEG2ProgramInfo),
      DTV_NAMED(InitialRecordListInfo),
      DTV_NAMED(InitialScanProgress),
      DTV_NAMED(InitialScheduleListInfo),
      DTV_NAMED(IsISDBNetwork),
      DTV_NAMED(IsSameSystemTime),
      DTV_NAMED(IsSameTimeOfDay),
      DTV_NAMED(IsSystemTimeNotBefore),
      DTV_NAMED(IsSystemTimeWithin),
      DTV_NAMED(IsTimeOfDayNotAfter),
      DTV_NAMED(IsWindowedDisplayMode),
      DTV_NAMED(JustAddScheduleToScheduleFile),
      DTV_NAMED(JustClearScheduleFile),
      DTV_NAMED(LanguageCharset),
      DTV_NAMED(LanguageCodePage),
      DTV_NAMED(LanguageFontName),
      DTV_NAMED(LanguageMenuHolder),
      DTV_NAMED(MarkRecordPlaying),
      DTV_NAMED(MeasureText),
      DTV_NAMED(MouseDownBML),
      DTV_NAMED(MouseMoveBML),
      DTV_NAMED(OpenBML),
      DTV_NAMED(Pause),
      DTV_NAMED(Play),
      DTV_NAMED(PlayFileNetworkType),
      DTV_NAMED(PlayFilePositionProcedure),
      DTV_NAMED(PortingLayer_SetLNBPower),
      DTV_NAMED(PowerEventLock),
      DTV_NAMED(QuillonStatus),
      DTV_NAMED(RecordFolder),
      DTV_NAMED(RefreshBML),
      DTV_NAMED(RemoveScheduleListItem),
      DTV_NAMED(RepaintVideoWindow),
      DTV_NAMED(ResetMainWindowHoverImages),
      DTV_NAMED(ResetControlPanels),
      DTV_NAMED(RestoreChannelListTabAfterPlayFile),
      DTV_NAMED(ReturnToPreviousBML),
      DTV_NAMED(ReversePlayStep),
      DTV_NAMED(SavedLiveNetworkType),
      DTV_NAMED(ScheduleEditLock),
      DTV_NAMED(ScorllDownBML),
      DTV_NAMED(ScrollUpBML),
      DTV_NAMED(SelectAudioStream),
      DTV_NAMED(SelectBML),
      DTV_NAMED(SelectBroadcastTextFont),
      DTV_NAMED(SelectChannelListTabByCurrentChannel),
      DTV_NAMED(SelectDeviceByIdentifier),
      DTV_NAMED(SetChannelWithCheck),
      DTV_NAMED(SetChannelWithoutCheck),
      DTV_NAMED(SetLiveTVControlPanel),
      DTV_NAMED(SetNoGraphControlPanel),
      DTV_NAMED(SetPlayFileControlPanel),
      DTV_NAMED(SetPlayFileNetworkType),
      DTV_NAMED(SetScanProgressDone),
      DTV_NAMED(SetScanProgressNearlyDone),
      DTV_NAMED(SetVoiceSelect),
      DTV_NAMED(SetVolume),
      DTV_NAMED(SetVolumeBarPosition),
      DTV_NAMED(SetupChannelListTabs),
      DTV_NAMED(ShowBMLScrollPad),
      DTV_NAMED(ShowChannelListPageAfterBuild),
      DTV_NAMED(ShowLNBPowerError),
      DTV_NAMED(ShowOpenFileFailedAndWait),
      DTV_NAMED(ShowSignalQualityBars),
      DTV_NAMED(ShowSignalStrengthBars),
      DTV_NAMED(ShutdownApplication),
      DTV_NAMED(StartRecord),
      DTV_NAMED(StartedByScheduleMonitor),
      DTV_NAMED(StepPlayFileSpeed),
      DTV_NAMED(StepScanProgress),
      DTV_NAMED(Stop),
      DTV_NAMED(StopRecord),
      DTV_NAMED(SwitchToNextAudioStream),
      DTV_NAMED(Timer1Procedure),
      DTV_NAMED(UnmarkRecordPlaying),
      DTV_NAMED(UpdateEPGListViewerItem),
      DTV_NAMED(UpdateEnvironmentSetting),
      DTV_NAMED(UpdateProgramListViewerItem),
      DTV_NAMED(UpdateScheduleListItem),
      DTV_NAMED(VideoDecoderQualityAdjustment),
      DTV_NAMED(VolumeMute),
      DTV_NAMED(WakeTimer),
      DTV_NAMED(WakeVideoWorkaround),
  };
  // A defined function or object never has a null address, so once the program has linked this
  // loop is expected to pass; it gives the table a use and reports by name. EXPECT rather than
  // ASSERT lets it go on through the remaining rows after a failure.
  for (const Named& n : named) EXPECT_NE(n.address, nullptr) << n.name;
  // sizeof needs a complete type, so a record that is only forward-declared would fail to compile.
  // The operand is not evaluated, which means no record is constructed and no initial routine has
  // to run first.
  EXPECT_GT(sizeof(EPG_PROGRAM_INFO), 0u);
  EXPECT_GT(sizeof(IEPG_LIST_INFO), 0u);
  // A complete type is at least one byte long, so these comparisons hold for whatever fields the
  // record has. They do not pin a size: adding or reordering fields passes here, and the stored
  // layout has to be checked by tests that read and write real bytes.
  EXPECT_GT(sizeof(MPEG2_PROGRAM_INFO), 0u);
  EXPECT_GT(sizeof(PROGRAM_SCAN_PARAMETER), 0u);
  EXPECT_GT(sizeof(RECORD_LIST_INFO), 0u);
  // The zero is unsigned to match the type of sizeof and avoid a signed comparison warning inside
  // the macro.
  EXPECT_GT(sizeof(SCHEDULE_LIST_INFO), 0u);
}

}  // namespace
