// The real windows over the viewer core and the built media graph library (loaded as the viewer
// loads it), with the first supported tuner device's driver in the driver host and its simulated
// board plugged, on the fixture's auto-advancing virtual clock. The device window lists the
// device and its Select button chooses it, after which the live graph is built as the viewer's
// timer builds it; over two stored channels of the simulated broadcast the main window names the
// tuned service, a click on the other channel's row tunes it, and the running graph follows the
// display modes, the renderer drawing the picture into each mode's window. With no channel stored,
// an automatic scan from the menu window's scan page lists what the broadcast puts on air; a
// recording plays from the recorded-files page; the broadcast's guide fills the EPG page and a
// booking from it is stored in the schedules.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/com/com.h"
#include "platform/ui/monitor.h"
#include "platform/ui/screen_surface.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/vcl/input.h"
#include "platform/win32/module.h"
#include "platform/win32/thread.h"
#include "platform/win32/wstring.h"
#include "sim/broadcast/lineup.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_core/viewer_board_fixture.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/control_panels.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/runtime_scan.h"
#include "viewer/core/system_init.h"
#include "viewer/core/channel_scan.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/tabs/ChannelTabs.h"
#include "tests/viewer_app/windows_on_board_fixture.h"

namespace {

using namespace viewer;
using viewerapptest::kChannel26;
using viewerapptest::kChannel27;

class WindowsOnBoard : public viewerapptest::WindowsOnBoardFixture {};

TEST_P(WindowsOnBoard, TheDeviceWindowListsTheDeviceAndSelectBuildsItsGraph) {
  startViewer();
  ASSERT_FALSE(HasFatalFailure());
  // A row per tuner the library enumerates, numbered from 1.
  WORD devices = 0;
  viewer::QLN_QueryTotalDigitalTVDeviceAvailable(&devices);
  ASSERT_GE(devices, 1);
  ASSERT_EQ(Form3->ListView_SelectDevice->Items->Count(), devices);
  TListItem* row = Form3->ListView_SelectDevice->Items->Item(0);
  EXPECT_EQ(UnicodeString(row->GetCaption()), u"1");
  const std::u16string identifier = row->SubItems->Strings(0);
  EXPECT_EQ(identifier.substr(0, 8), GetParam().tunerName.substr(0, 8));
  EXPECT_EQ(identifier.substr(identifier.size() - 7), u"(Dev.0)");
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_N->GetVisible());
  // The title in the chosen language (English here).
  const std::u16string title = Form3->Label_SelectDevice_Title->GetCaption();
  EXPECT_FALSE(title.empty());
  EXPECT_TRUE(std::all_of(title.begin(), title.end(), [](char16_t c) { return c < 0x80; })) << "not English";

  chooseFirstDevice();
  EXPECT_EQ(CurrentDevice.InUse, 1);
  EXPECT_EQ(std::u16string(CurrentDeviceFriendlyName).substr(0, 8), GetParam().tunerName.substr(0, 8));
  EXPECT_EQ(UnicodeString(Form3->GetCaption()), u"");
  ASSERT_EQ(ConstructAndPlaySelectedDevice(), 1u);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(UnicodeString(Form1->GetCaption()), identifier) << "other viewers see the device in use";
  EXPECT_FALSE(Form3->GetVisible());
  EXPECT_TRUE(Form1->GetVisible());
  // With no channel stored the live bar offers no volume once the panels are set again (as after a
  // sleep and wake): the pad and its groove go together.
  SetNoGraphControlPanel();
  SetLiveTVControlPanel();
  EXPECT_FALSE(Form1->Image_VolumeBar_Pad_N->GetVisible());
  EXPECT_FALSE(Form1->Skin->image(u"Image_Live_VolumeTrack")->GetVisible()) << "a groove without its pad";
  EXPECT_TRUE(shell_.boxes.empty());
}

// The device's data folder cannot be made (a file stands where the documents folder's viewer
// folder and the install folder's fallback would go; a read-only folder would not stop a test run
// as root): the choice fails with its box and the media library is released. Once the folder can
// be made, choosing the device again starts the library again, and the graph builds and plays, in
// the same process.
TEST_P(WindowsOnBoard, ADeviceWhoseDataFolderCannotBeMadePlaysOnceItCanWithoutARestart) {
  startViewer();
  ASSERT_FALSE(HasFatalFailure());
  DEVICE_LIST_INFO first{};
  ASSERT_TRUE(GetDeviceListItem(0, &first));
  const std::string fallback = "install/" + win32::toUtf8(first.FriendlyName);
  for (const std::string& blocked : {std::string("docs/SolvaneTV"), fallback})
    std::ofstream(temp_.host(blocked)) << "not a folder";
  chooseFirstDevice();
  EXPECT_EQ(CurrentDevice.InUse, 0);
  ASSERT_EQ(shell_.boxes.size(), 1u);
  EXPECT_EQ(shell_.boxes[0].text, u"System Initialization Failed.");
  EXPECT_TRUE(Form3->GetVisible());

  std::filesystem::remove(temp_.host("docs/SolvaneTV"));
  std::filesystem::remove(temp_.host(fallback));
  chooseFirstDevice();
  ASSERT_EQ(CurrentDevice.InUse, 1);
  EXPECT_TRUE(std::filesystem::is_directory(temp_.host("docs/SolvaneTV/Private")));
  LoadCurrentProgram(store(kChannel26));
  ASSERT_EQ(ConstructAndPlaySelectedDevice(), 1u);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_EQ(tunedKHz(), kChannel26.tunedKHz);
  const QImage picture = pictureIn(Form1->Panel_Video_Main_Panel->GetHandle());
  EXPECT_TRUE(showsPicture(picture)) << "no picture after the second choice: " << saved(picture, "second choice");
  EXPECT_EQ(shell_.boxes.size(), 1u);
}

TEST_P(WindowsOnBoard, TheMainWindowShowsTheTunedService) {
  startPlaying();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(tunedKHz(), kChannel26.tunedKHz);
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), logical26_);
  EXPECT_EQ(channelCaption(), kChannel26.caption);
  EXPECT_EQ(Form2->Skin->get<TLabel>(u"Label_FullScreenLiveMenu_ChAndServiceName")->GetCaption(), kChannel26.caption);
  EXPECT_TRUE(shell_.boxes.empty());
}

TEST_P(WindowsOnBoard, AClickOnAChannelsRowTunesItAndTheInformationFollows) {
  startPlaying();
  ASSERT_FALSE(HasFatalFailure());
  // The row of channel 27 in the tab that lists it.
  int tab = -1, row = -1;
  for (int t = 0; t < kChannelTabCount && tab < 0; ++t)
    for (int r = 0; r < ChannelTabs[t].RowCount; ++r)
      if (ChannelTabs[t].Channels[r] == logical27_) tab = t, row = r;
  ASSERT_GE(tab, 0) << "channel 27 has a row";
  EXPECT_EQ(ChannelTabs[tab].RowCount, 2);

  Form11->Image_CHListView_Main_Text4MouseDown(Form11->ChannelTabText(tab), mbLeft, TShiftState(), 100,
                                               row * 39 + 5);
  uikit::pumpLoop();
  EXPECT_EQ(GetDigitalTVCurrentLogicalChannelNumber(), logical27_);
  EXPECT_EQ(tunedKHz(), kChannel27.tunedKHz);
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_EQ(ChannelTabs[tab].SelectedRow, row);
  EXPECT_EQ(channelCaption(), kChannel27.caption);
  EXPECT_EQ(Form2->Skin->get<TLabel>(u"Label_FullScreenLiveMenu_ChAndServiceName")->GetCaption(), kChannel27.caption);
  EXPECT_TRUE(shell_.boxes.empty());
}

// The live graph follows the display modes: each transition hands the mode's window to the
// library's renderer while the graph keeps running, and the core names that window.
TEST_P(WindowsOnBoard, TheLivePictureMovesThroughTheDisplayModes) {
  startPlaying();
  ASSERT_FALSE(HasFatalFailure());
  const HWND mainVideo = Form1->Panel_Video_Main_Panel->GetHandle();
  const HWND fullScreen = Form2->GetHandle();
  const HWND windowed = Form12->Panel_Video_Main_Panel->GetHandle();
  HWND current = nullptr;
  GetVideoWindowHandle(&current);
  ASSERT_EQ(current, mainVideo);
  struct Step {
    const char* name;
    void (*transition)();
    HWND window;
    DWORD main, full, windowed;
  };
  const Step steps[] = {
      {"full screen", [] { Form1->Panel_Video_Main_PanelDblClick(nullptr); }, fullScreen, 0, 1, 0},
      {"back from full screen", [] { Form2->FormDblClick(nullptr); }, mainVideo, 1, 0, 0},
      {"windowed video", [] { Form1->EnterWindowedVideoMode(); }, windowed, 0, 0, 1},
      {"back from windowed video", [] { Form12->SwitchDisplayMode(); }, mainVideo, 1, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.transition();
    uikit::pumpLoop();
    EXPECT_EQ(MainWindowMode, step.main);
    EXPECT_EQ(FullScreenMode, step.full);
    EXPECT_EQ(WindowedVideoMode, step.windowed);
    GetVideoWindowHandle(&current);
    EXPECT_EQ(current, step.window);
    EXPECT_EQ(CurrentVideoWindow, step.window);
    EXPECT_EQ(QuillonStatus, kRunning);
    // The renderer draws the running picture into the mode's window, and goes on drawing.
    const QImage first = pictureIn(step.window);
    QImage later = first;
    for (int i = 0; i < 100 && later == first; ++i) {
      live(100);
      later = ui::clientImage(step.window);
    }
    EXPECT_TRUE(showsPicture(first)) << "no picture in the window: " << saved(first, step.name);
    EXPECT_TRUE(showsPicture(later)) << saved(later, step.name);
    EXPECT_NE(later, first) << "the picture stands still: " << saved(later, step.name);
  }
  EXPECT_TRUE(shell_.boxes.empty());
}

// The menu window's scan page on the device chosen and its live graph built with no channel
// stored: an automatic scan with one-segment reception on finds every service the simulated
// broadcast puts on air for the tuner's network (the device's first tuner is a terrestrial one:
// the full-segment and one-segment services of both ISDB-T channels), lists each in the tab of its
// kind, closes the page and plays.
TEST_P(WindowsOnBoard, AnAutomaticScanFromTheScanPageListsTheServicesOnAirInTheirTabs) {
  startViewer();
  ASSERT_FALSE(HasFatalFailure());
  chooseFirstDevice();
  ASSERT_EQ(CurrentDevice.InUse, 1);
  ASSERT_EQ(ConstructAndPlaySelectedDevice(), 1u);
  ASSERT_EQ(GetDigitalTVTotalChannelNumber(), 0);
  const DWORD networkType = viewer::QLN_CheckDigitalTVNetworkType();
  ASSERT_EQ(networkType, 15u) << "the tabs of a dual-mode ISDB device";

  Form1->GuideOn();
  uikit::pumpLoop();
  ASSERT_TRUE(Form11->GetVisible());
  Form11->Image_Info_Main_ScanButton_MClick(nullptr);
  ASSERT_TRUE(Form11->Skin->get<TControl>(u"Panel_Scan_AutoScan")->GetVisible()) << "the automatic mode at first";
  TImage* oneSegOff = Form11->Skin->image(u"Image_AutoScan_1Seg_DigitalRadio_Disable");
  ASSERT_TRUE(oneSegOff->GetVisible()) << "one-segment reception offered, off";
  oneSegOff->OnClick(oneSegOff);
  ASSERT_TRUE(Form11->Skin->image(u"Image_AutoScan_1Seg_DigitalRadio_Enable")->GetVisible());
  // The bar moves while the scan runs.
  int barsSeen = 0;
  Application->onEachRound = [&] {
    if (Form11->Skin->get<TProgressBar>(u"ProgressBar_Scan")->Position > 0) ++barsSeen;
  };
  Form11->Image_Scan_StartScan_MClick(nullptr);
  Application->onEachRound = nullptr;
  EXPECT_GT(barsSeen, 0);
  EXPECT_EQ(ScanRunning, 0u);
  // Every service of the ISDB-T transports, once, in the tab of its kind.
  std::set<std::pair<WORD, DWORD>> expected;  // service id, kind
  for (const auto& t : sim::broadcast::lineup())
    if (t.network == sim::broadcast::Network::IsdbT)
      for (const auto& service : t.services)
        expected.emplace(service.serviceId, service.oneSeg ? kNetworkKindOneSegment : kNetworkKindFullSegment);
  std::set<std::pair<WORD, DWORD>> stored;
  const WORD total = GetDigitalTVTotalChannelNumber();
  EXPECT_EQ(total, expected.size());
  for (WORD logical = 1; logical <= total; ++logical) {
    PROGRAM_LIST_INFO info;
    InitialProgramListInfo(&info);
    ASSERT_EQ(ReadProgramListInfo(logical, &info), 1u);
    stored.emplace(info.ServiceId, info.NetworkKind);
    int tab = -1, row = -1;
    ASSERT_TRUE(forms::tabs::FindChannel(logical, &tab, &row)) << "channel " << logical << " has a row";
    EXPECT_EQ(ChannelTabs[tab].Kind, info.NetworkKind) << "service " << info.ServiceId;
    // The row shows the service's name as broadcast.
    BYTE name[256] = {};
    DWORD length = 0;
    GetLogicalChannelServiceName(logical, sizeof name, name, &length);
    EXPECT_GT(length, 0u) << "service " << info.ServiceId;
  }
  EXPECT_EQ(stored, expected);
  for (DWORD kind : {kNetworkKindFullSegment, kNetworkKindOneSegment}) {
    const ChannelTabRecord* tab = forms::tabs::TabOfKind(kind);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->RowCount, 2) << "kind " << kind;
  }
  // The page closes onto the list, and the first channel plays in the main window.
  EXPECT_EQ(ScanPanelVisible, 0);
  EXPECT_TRUE(Form11->Skin->image(u"Image_ChList_S")->GetVisible());
  EXPECT_EQ(QuillonStatus, kRunning);
  // The window as the user sees it the moment the scan is over (no round of the loop yet): each
  // row of the tab on show has its channel's text, black on the stripes or white on the bar.
  {
    const QImage shot = uikit::grabWidget(ui::widgetOf(Form11->GetHandle()));
    int tab = 0;
    while (tab < kChannelTabCount && !Form11->ChannelTabText(tab)->GetVisible()) ++tab;
    ASSERT_LT(tab, kChannelTabCount) << "a tab's rows are on show";
    const ChannelTabRecord* shown = &ChannelTabs[tab];
    TImage* rows = Form11->ChannelTabText(tab);
    QPoint origin(rows->GetLeft(), rows->GetTop());
    for (TControl* c = rows->GetParent(); c && c != Form11; c = c->GetParent()) origin += QPoint(c->GetLeft(), c->GetTop());
    for (int r = 0; r < shown->RowCount && (r + 1) * 39 <= 191; ++r) {
      int ink = 0;
      for (int y = 4; y < 20; ++y)
        for (int x = 45; x < 200; ++x) {
          const QRgb c = shot.pixel(origin + QPoint(x, r * 39 + y));
          ink += qGray(c) < 100 || (c & 0xFFFFFF) == 0xFFFFFF;
        }
      EXPECT_GT(ink, 20) << "row " << r << " shows no text: " << saved(shot, "scanned channel list");
    }
  }
  EXPECT_TRUE(showsPicture(pictureIn(Form1->Panel_Video_Main_Panel->GetHandle())));
  EXPECT_TRUE(shell_.boxes.empty());
}

// A recording made on the live channel is listed on the recorded-files page; a double click on
// its row plays it: the file graph runs and the renderer draws the recorded picture into the main
// window's video panel.
TEST_P(WindowsOnBoard, ADoubleClickOnTheRecordedFilesPagePlaysARecording) {
  // The pointer over the row's first line, and a double click there.
  recordAndPlayIt();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(RecordFileListState.SelectedRow, 0);
  EXPECT_EQ(GetPlayingRecordIndex(), 0);
  EXPECT_EQ(CurrentQuillonSource, kSourceFile);
  EXPECT_EQ(QuillonStatus, kRunning);
  const HWND video = Form1->Panel_Video_Main_Panel->GetHandle();
  const QImage first = pictureIn(video);
  QImage later = first;
  for (int i = 0; i < 100 && later == first; ++i) {
    live(100);
    later = ui::clientImage(video);
  }
  EXPECT_TRUE(showsPicture(first)) << "no picture in the window: " << saved(first, "recording");
  EXPECT_NE(later, first) << "the recording stands still: " << saved(later, "recording");
  EXPECT_TRUE(shell_.boxes.empty());
}

// The broadcast's guide on the menu window's EPG page, the wall clock at the broadcast's start:
// the run-time scan (stepped as the viewer's 500-ms timer steps it) brings the present and
// following events, then the full guide, and the page lists the following events of the day; the
// page's booking button stores the selected event in Schedule.SSS and the schedule page lists it.
TEST_P(WindowsOnBoard, TheEPGPageListsTheGuideAndABookingLandsInTheSchedules) {
  clock_.setSystemTime(win32::kUnixEpochAsFileTime + sim::broadcast::kStartUtc * win32::kTicksPerSecond);
  EPGJobKind = FullEPGScanDue = FullEPGItemsShown = 0;
  startPlaying();
  ASSERT_FALSE(HasFatalFailure());
  Form1->GuideOn();
  Form11->SwitchToPage(1);
  uikit::pumpLoop();
  const auto stepUntil = [](const std::function<bool()>& done, int seconds) {
    for (int ms = 0; ms < seconds * 1000; ms += 500) {
      live(500);
      DigitalTVRunTimeChannelInformationScan();
      if (done()) return true;
    }
    return false;
  };
  ASSERT_TRUE(stepUntil([] { return GetEPGListCount() >= 2; }, 10)) << "no present and following events";
  uikit::pumpLoop();
  EXPECT_GE(EPGListState.RowCount, 1) << "the following event has a row";
  const WORD afterFollowing = EPGListState.RowCount;
  ASSERT_TRUE(stepUntil([] { return FullEPGItemsShown > 0 && EPGJobKind == kRunTimeInformationJob; }, 120))
      << "the full guide did not come within 120 s";
  uikit::pumpLoop();
  EXPECT_GT(EPGListState.RowCount, afterFollowing) << "the rest of the day's guide";
  // A press on the first row selects it; the booking button books it.
  ASSERT_EQ(ReadScheduleCount(), 0);
  Form11->Image_EPGListView_Main_TextMouseDown(nullptr, mbLeft, TShiftState(), 100, 10);
  EXPECT_EQ(EPGListState.SelectedRow, 0);
  TImage* book = Form11->Skin->image(u"Image_EPG_Inc_To_SchREC_Button_M");
  book->OnMouseUp(book, mbLeft, TShiftState(), 5, 5);
  uikit::pumpLoop();
  EXPECT_TRUE(shell_.boxes.empty()) << "a coming event: no warning";
  ASSERT_EQ(GetScheduleListCount(), 1u);
  SCHEDULE_LIST_INFO booked;
  InitialScheduleListInfo(&booked);
  ASSERT_EQ(GetScheduleListItem(0, &booked), 1u);
  EXPECT_EQ(booked.LogicalChannel, logical26_);
  EXPECT_EQ(booked.Start.wSecond, 1) << "a second into the event";
  EXPECT_EQ(booked.End.wSecond, 0);
  EXPECT_EQ(ScheduleListState.RowCount, 1);
  // Schedule.SSS holds it.
  EXPECT_EQ(ReadScheduleCount(), 1);
  SCHEDULE_LIST_INFO stored;
  InitialScheduleListInfo(&stored);
  ASSERT_EQ(ReadScheduleRecord(booked.RecordId, &stored), 1u);
  EXPECT_EQ(stored.LogicalChannel, booked.LogicalChannel);
  EXPECT_EQ(std::memcmp(&stored.Start, &booked.Start, sizeof stored.Start), 0);
  EXPECT_EQ(std::memcmp(&stored.End, &booked.End, sizeof stored.End), 0);
  freeScheduleBuffers(&stored);
  freeScheduleBuffers(&booked);
}

INSTANTIATE_TEST_SUITE_P(Boards, WindowsOnBoard, ::testing::ValuesIn(viewertest::firstSupportedDeliverable()),
                         boardskit::deliverableName);

}  // namespace
