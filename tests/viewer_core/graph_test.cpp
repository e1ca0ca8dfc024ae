// The graphs the viewer asks the media library for, captions and the data-broadcast browser
// around them, the audio streams, trick play and the views' filling, over FakeQuillon and the
// fake window layer on a set-up device in a temporary home.
#include "viewer/core/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/device_fixture.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/installation.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"

namespace {

using namespace viewer;
using Strings = std::vector<std::string>;

// Checks how the viewer builds, uses and tears down its graphs by comparing the calls logged by
// the fake library with the viewer's global state. The fixture describes a program with video, two
// audio streams, captions and a data carousel, so a build has something to map. A typical test
// builds a live or file graph, clears the log, performs one operation and compares the calls that
// follow. Many operations depend on the current source and on whether the graph runs, which tests
// set directly through the globals. The last tests store channels on disk and watch the views
// being filled from them.
constexpr auto& kFriendly = viewerkit::kDeviceFriendlyName;
constexpr auto& kPath = viewerkit::kDevicePath;

// Adds the current program and the log helpers to the device fixture. Most tests change this
// program or the globals first and build afterwards, since a build reads them.
class GraphTest : public viewerkit::DeviceFixture {
 protected:
  GraphTest() {
    // The current program: video 0x100 (MPEG-2), audio 0x110 and 0x111 (AAC), captions 0x130,
    // two data-carousel PIDs; a full-segment channel.
    MPEG2_PROGRAM_INFO& p = dataStore().currentProgramInfo;
    p.VideoPID = 0x100;
    p.VideoStreamType = 2;
    p.AudioCount = 2;
    p.AudioPID[0] = 0x110;
    p.AudioPID[1] = 0x111;
    p.AudioStreamType[0] = p.AudioStreamType[1] = 15;
    p.SelectedAudioIndex = 0;
    p.CaptionCount = 1;
    p.CaptionPID[0] = 0x130;
    p.DSMCCCount = 2;
    p.DSMCCPID[0] = 0x140;
    p.DSMCCPID[1] = 0x141;
    dataStore().currentProgramListInfo.NetworkKind = kNetworkKindFullSegment;
    // The two mode flags are opposites: here the viewer is in its window, not full screen.
    MainWindowMode = 1;
    FullScreenMode = 0;
    windows.clearLog();
  }
  // Puts back playback and view globals that would otherwise carry over from one test to another,
  // such as a speed left at reverse.
  void resetState() override {
    PlaySpeedIndex = kNormalPlaySpeedIndex;
    PlaySpeed = 1.0;
    ProgramViewFilled = 0;
    SetPlayFileNetworkType(0);
  }

  // The log from `from` on, as "name detail".
  Strings log(std::size_t from = 0) const {
    Strings out;
    for (std::size_t i = from; i < quillon.calls.size(); ++i) {
      const auto& c = quillon.calls[i];
      // A call without details is logged by its bare name, so expected lists hold no trailing
      // space.
      out.push_back(c.detail.empty() ? c.name : c.name + " " + c.detail);
    }
    return out;
  }
  // Gives only the details of the general setting calls, without their name. In these, "cat" and
  // "sub" tell the settings apart; category 3 is the demultiplexer channel setting that the tests
  // below make fail.
  Strings settings() const {
    Strings out;
    for (const std::string& d : quillon.detailsOf("QLN_MiscellaneousSetting")) out.push_back(d);
    return out;
  }

};

// ---- graph construction

TEST_F(GraphTest, TheLiveGraphIsBuiltInItsOrderWithVideoAndAudioChannels) {
  quillon.calls.clear();
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  const Strings built = log();
  // Gives the place of an entry in the log, or the log's length when it is missing.
  auto at = [&](const std::string& entry) {
    return std::find(built.begin(), built.end(), entry) - built.begin();
  };
  const auto dedicated = at("QLN_SetMediaDeviceDedicated *, *");
  const auto front = at("QLN_AutoConstructFrontFilterGraphForDigitalTV 0");
  const auto preset = at("QLN_PresetVideoAvailableStreamSource 1");
  const auto window = at("QLN_MiscellaneousSetting cat 5 sub 0 window");
  // Process identifiers are logged in decimal: 0x100 is 256 and 0x110 is 272. Only the selected
  // audio stream is asked for, not the second one at 0x111.
  const auto rear = at("QLN_AutoConstructRearFilterGraphForDigitalTV Video type 2 pids 256; Audio type 15 pids 272");
  const auto network = at("QLN_CheckDigitalTVNetworkType");
  const auto browser = at("QLN_BMLOpen *, 0");
  const auto captions = at("QLN_SetCloseCaptionForISDBDeviceReceiver 1, 1, 0");
  // Checking only the last entry against the length is enough: the comparisons below place the
  // others before it, so a missing entry would break the chain.
  ASSERT_LT(captions, static_cast<std::ptrdiff_t>(built.size()));
  EXPECT_LT(dedicated, front);
  EXPECT_LT(front, preset);
  EXPECT_LT(preset, window);
  EXPECT_LT(window, rear);
  EXPECT_LT(rear, network);
  EXPECT_LT(network, browser);
  EXPECT_LT(browser, captions);
  EXPECT_EQ(SystemConstructFlag, 1u);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
  EXPECT_EQ(QuillonStatus, kStopped);  // built stopped: Play runs it
  EXPECT_EQ(IsISDBNetwork, 1u);
  EXPECT_EQ(BuiltVideoStreamType, 2u);
  EXPECT_EQ(BuiltAudioStreamType, 15u);
  EXPECT_EQ(MappedVideoPID, 0x100);
  EXPECT_EQ(MappedAudioPID, 0x110);
  EXPECT_EQ(VideoChannelId, 1);
  EXPECT_EQ(AudioChannelId, 2);
  EXPECT_EQ(MappedSubtitlePID, 0x130);
  EXPECT_EQ(SubtitleOpen, 1u);
  EXPECT_EQ(BMLOpened, 1u);
  EXPECT_NE(GraphVideoWindow, nullptr);

  // A non-ISDB device: no captions, the ISDB flag clear.
  DestructDirectShowFilterGraphic();
  // Only the answer of the network check changes. The build still succeeds, but captions stay
  // closed.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 5);
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  EXPECT_EQ(IsISDBNetwork, 0u);
  EXPECT_EQ(SubtitleOpen, 0u);
}

TEST_F(GraphTest, EachFailingStepLeavesNoGraph) {
  // The fault is kept as a function that can be switched on and off, so one loop covers both
  // failing calls and a failing setting.
  struct Case {
    const char* what;
    std::function<void(bool)> failing;
  };
  const Case cases[] = {
      {"front graph", [&](bool f) { quillon.fail("QLN_AutoConstructFrontFilterGraphForDigitalTV", f); }},
      {"video window", [&](bool f) { quillon.failSetting(kSettingVideoWindow, 0, f); }},
      {"rear graph", [&](bool f) { quillon.fail("QLN_AutoConstructRearFilterGraphForDigitalTV", f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A graph exists before: the failing build has torn it down.
    ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
    // Set to running by hand, so that the stopped state below has to come from the failed build.
    QuillonStatus = kRunning;
    c.failing(true);
    EXPECT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 0u);
    EXPECT_EQ(SystemConstructFlag, 0u);
    EXPECT_EQ(CurrentQuillonSource, kSourceNone);
    EXPECT_EQ(QuillonStatus, kStopped);
    EXPECT_EQ(SubtitleOpen, 0u);
    EXPECT_EQ(BMLOpened, 0u);
    // The fault is lifted before the loop goes round, because the next case starts with a build
    // that must succeed.
    c.failing(false);
    // Tearing down when no graph exists must be harmless and leave the state the same.
    DestructDirectShowFilterGraphic();
    EXPECT_EQ(CurrentQuillonSource, kSourceNone);
    EXPECT_EQ(QuillonStatus, kStopped);
  }
}

TEST_F(GraphTest, BuildingTwiceTearsTheFirstGraphDownWholeFirst) {
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  // A build does not map the carousel by itself, so it is mapped here to give the teardown
  // something to undo.
  SetupBMLDSMCCPID();
  ASSERT_EQ(BMLCarouselMapped, 1u);
  const std::size_t from = quillon.calls.size();
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  const Strings second = log(from);
  // The order matters: the carousel is unmapped, then the browser and the captions close, and only
  // then is the graph torn down. The identifiers 320 and 321 are 0x140 and 0x141.
  const Strings teardown(second.begin(), second.begin() + 5);
  EXPECT_EQ(teardown, (Strings{"QLN_MiscellaneousSetting cat 3 sub 7 pids 320 321", "QLN_BMLClose",
                               "QLN_SetCloseCaptionForISDBDeviceReceiver 0, 1, 0", "QLN_TearFilterGraph 1",
                               "QLN_SetMediaDeviceDedicated *, *"}));
  // The second build leaves the carousel unmapped; it needs another setup call, while captions are
  // open again at once.
  EXPECT_EQ(BMLCarouselMapped, 0u);
  EXPECT_EQ(SystemConstructFlag, 1u);
  EXPECT_EQ(SubtitleOpen, 1u);
}

TEST_F(GraphTest, AProgramWithoutVideoGetsAVideoChannelWithoutAPid) {
  dataStore().currentProgramInfo.VideoStreamType = kNoStreamType;
  dataStore().currentProgramInfo.VideoPID = kNoPid;
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  // The library is still asked for a video channel, with type 21 and the empty identifier 65535,
  // but the viewer records that no video type was built.
  EXPECT_EQ(quillon.detailsOf("QLN_AutoConstructRearFilterGraphForDigitalTV"),
            (Strings{"Video type 21 pids 65535; Audio type 15 pids 272"}));
  EXPECT_EQ(BuiltVideoStreamType, kNoStreamType);
}

TEST_F(GraphTest, UnmappingStopsAtTheFirstRefusal) {
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  quillon.calls.clear();
  quillon.failSetting(kSettingDemuxChannel, 0);
  UnmapCurrentProgramStreams();
  // The video unmap is refused, so the audio one is not even tried. Both identifiers stay
  // recorded, matching what the library still has mapped.
  EXPECT_EQ(settings(), (Strings{"cat 3 sub 0 ch 1 pids 256"}));
  EXPECT_EQ(MappedVideoPID, 0x100);
  EXPECT_EQ(MappedAudioPID, 0x110);

  quillon.failSetting(kSettingDemuxChannel, 0, false);
  SetupBMLDSMCCPID();
  quillon.calls.clear();
  UnmapAllProgramStreams();
  // Each channel is handled in two steps: sub 0 takes the old identifier off, then sub 1 sets the
  // empty one, 65535. Captions do the same with subs 5 and 6, where 304 is 0x130. The carousel
  // comes last.
  EXPECT_EQ(settings(), (Strings{"cat 3 sub 0 ch 1 pids 256", "cat 3 sub 1 ch 1 pids 65535",
                                 "cat 3 sub 0 ch 2 pids 272", "cat 3 sub 1 ch 2 pids 65535", "cat 3 sub 5 pids 304",
                                 "cat 3 sub 6 pids 65535", "cat 3 sub 7 pids 320 321"}));
  EXPECT_EQ(MappedVideoPID, kNoPid);
  EXPECT_EQ(MappedAudioPID, kNoPid);
  EXPECT_EQ(MappedSubtitlePID, kNoPid);
  EXPECT_EQ(BMLCarouselMapped, 0u);

  // A refused caption unmap leaves the carousel mapped.
  SetupBMLDSMCCPID();
  // The unmapping above cleared this identifier, so it is set by hand to give the caption step
  // something to unmap.
  MappedSubtitlePID = 0x130;
  quillon.failSetting(kSettingDemuxChannel, 5);
  UnmapAllProgramStreams();
  EXPECT_EQ(MappedSubtitlePID, 0x130);
  // The carousel comes after the captions in the order, so a refusal there ends the work before it
  // is reached.
  EXPECT_EQ(BMLCarouselMapped, 1u);
}

TEST_F(GraphTest, TheRearGraphAloneIsTornDown) {
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  QuillonStatus = kRunning;
  quillon.calls.clear();
  TearFilterGraphLocked();
  // The argument 0 asks for the rear part only; the full teardown sends 1. The viewer therefore
  // still counts the graph as built and live, merely stopped.
  EXPECT_EQ(log(), (Strings{"QLN_TearFilterGraph 0"}));
  EXPECT_EQ(QuillonStatus, kStopped);
  EXPECT_EQ(SystemConstructFlag, 1u);
  EXPECT_EQ(CurrentQuillonSource, kSourceLive);
}

// The guide button of both bars after a build: the menu window must stay reachable on a start
// with stored channels, where nothing else shows the button (its pictures all start hidden).
TEST_F(GraphTest, EveryBuildOffersTheGuideButtonOfTheMenuWindowsState) {
  TImage* const liveOn = Form1->Image_Live_Guid_On_N;
  TImage* const liveOff = Form1->Image_Live_Guid_Off_N;
  TImage* const playOn = Form1->Image_Play_Guid_On_N;
  TImage* const playOff = Form1->Image_Play_Guid_Off_N;
  // Joins the names of the visible pictures, so the comparison also fails when a bar shows both of
  // its pictures or neither.
  const auto offered = [&] {
    std::string shown;
    for (const auto& [picture, name] : {std::pair{liveOn, "live on"}, std::pair{liveOff, "live off"},
                                        std::pair{playOn, "play on"}, std::pair{playOff, "play off"}})
      if (picture->Visible()) shown += (shown.empty() ? "" : " ") + std::string(name);
    return shown;
  };
  struct Case {
    const char* what;
    bool menuShown, fullScreen, guideOnBefore, fileGraph;
    std::string expected;
  };
  // In the window, the menu window's visibility decides and the earlier picture is ignored, as the
  // fourth row shows. In full screen the picture shown before decides, although the menu window is
  // hidden.
  const Case cases[] = {
      {"a start: menu hidden, nothing offered yet", false, false, false, false, "live off play off"},
      {"the menu window open", true, false, false, false, "live on play on"},
      {"a recording played from the menu window", true, false, true, true, "live on play on"},
      {"the menu closed by other means than the button", false, false, true, false, "live off play off"},
      {"full screen remembers the menu window", false, true, true, false, "live on play on"},
      {"full screen with nothing offered yet", false, true, false, true, "live off play off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the graph of the row before, so that the row's own state is set up with no graph
    // present and only the build can change the pictures.
    DestructDirectShowFilterGraphic();
    Form11->Visible = c.menuShown;
    MainWindowMode = c.fullScreen ? 0 : 1;
    FullScreenMode = c.fullScreen ? 1 : 0;
    for (TImage* on : {liveOn, playOn}) on->Visible = c.guideOnBefore;
    // The off pictures start hidden in each row, so an expected "off" must have been shown by the
    // build.
    for (TImage* off : {liveOff, playOff}) off->Visible = false;
    if (c.fileGraph) {
      ASSERT_EQ(ConstructPlayFileDirectShowFilterGraph(u"C:\\rec\\a.dts", 2, 0x100, 15, 0x110, 0, nullptr, nullptr,
                                                       nullptr, nullptr),
                1u);
    } else {
      ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
    }
    EXPECT_EQ(offered(), c.expected);
  }
  // The form is global, so it is hidden again for whatever runs next.
  Form11->Visible = false;
}

TEST_F(GraphTest, AFileTheLibraryRefusesIsTriedInTheOtherModeBeforeTheBox) {
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  // Changed only after the live build, so the 14 saved below must have been asked for when the
  // file graph was started.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 14);
  // Mode 0 is refused and mode 1 accepted, so the build succeeds on its second attempt.
  quillon.fileGraph.refusedModes = {0};
  quillon.fileGraph.outValues = {0, 0, 1, 0};  // the file carries captions
  SetPlayFileNetworkType(kNetworkKindOneSegment);
  DWORD outs[4] = {};
  ASSERT_EQ(ConstructPlayFileDirectShowFilterGraph(u"C:\\rec\\557143000_20230507_210309.dts", 2, 0x100, 15, 0x110,
                                                   kNetworkKindOneSegment, &outs[0], &outs[1], &outs[2], &outs[3]),
            1u);
  EXPECT_EQ(SavedLiveNetworkType, 14u);
  EXPECT_EQ(quillon.detailsOf("QLN_AutoConstructPlayMediaFileFilterGraph"),
            (Strings{"mode 0 C:\\rec\\557143000_20230507_210309.dts video 2 256 audio 15 272 japanese 1",
                     "mode 1 C:\\rec\\557143000_20230507_210309.dts video 2 256 audio 15 272 japanese 1"}));
  // The preset is sent once per attempt, so the second mode does not rely on what was preset for
  // the first.
  EXPECT_EQ(quillon.callCount("QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph"), 2u);
  EXPECT_EQ(windows.ops("TForm10::ShowOpenFileFailed").size(), 0u);
  EXPECT_EQ(SystemConstructFlag, 1u);
  EXPECT_EQ(CurrentQuillonSource, kSourceFile);
  // The third value reported by the library is handed on through the third output pointer.
  EXPECT_EQ(outs[2], 1u);
  // Captions of a one-segment file: partial reception; no caption channel is mapped for a file.
  EXPECT_EQ(SubtitleOpen, 1u);
  EXPECT_EQ(quillon.detailsOf("QLN_SetCloseCaptionForISDBDeviceReceiver").back(), "1, 1, 1");
  EXPECT_EQ(quillon.calls.back().name, "QLN_SetTextStreamDisplayMode");

  // Both modes refused: the box, no graph.
  quillon.fileGraph.refusedModes = {0, 1};
  // The output pointers may be null, as here, when the caller does not need the values.
  EXPECT_EQ(ConstructPlayFileDirectShowFilterGraph(u"C:\\rec\\a.dts", 2, 0x100, 15, 0x110, 0, nullptr, nullptr,
                                                   nullptr, nullptr),
            0u);
  // This is the first box of the test: the earlier file that succeeded in mode 1 showed none.
  EXPECT_EQ(windows.ops("TForm10::ShowOpenFileFailed").size(), 1u);
  EXPECT_EQ(SavedLiveNetworkType, 14u);  // kept from the live graph
  EXPECT_EQ(SystemConstructFlag, 0u);
  EXPECT_EQ(CurrentQuillonSource, kSourceNone);
}

// ---- captions and the browser

TEST_F(GraphTest, CaptionsTakeTheLineFeedOfTheDisplayModeTheyOpenIn) {
  struct Case {
    DWORD mainWindow;
    DWORD fullScreen;
    const char* lineFeed;
  };
  // Full screen opens captions with "0, 1" and the window with "1, 2". The cases set the flags
  // before the build because the build is what opens the captions.
  for (const Case& c : {Case{0, 1, "0, 1"}, Case{1, 0, "1, 2"}}) {
    MainWindowMode = c.mainWindow;
    FullScreenMode = c.fullScreen;
    quillon.calls.clear();
    ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
    EXPECT_EQ(quillon.detailsOf("QLN_SetCloseCaptionAutoLineFeed"), (Strings{c.lineFeed}));
    // A later mode switch changes nothing while captions stay open.
    std::swap(MainWindowMode, FullScreenMode);
    OpenSubtitle();
    // The list still holds one entry: opening captions that are already open sends no new line
    // feed setting. The new mode would count only after the graph is torn down and built again.
    EXPECT_EQ(quillon.detailsOf("QLN_SetCloseCaptionAutoLineFeed"), (Strings{c.lineFeed}));
    DestructDirectShowFilterGraphic();
  }
}

TEST_F(GraphTest, OutsideJapanBothCaptionFlagsAreClear) {
  IsdbtLocation = 2;
  // Even with a one-segment channel the third flag stays 0, so the location outweighs the network
  // kind.
  dataStore().currentProgramListInfo.NetworkKind = kNetworkKindOneSegment;
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  DestructDirectShowFilterGraphic();
  // The first entry is the opening and the second the closing by the teardown.
  EXPECT_EQ(quillon.detailsOf("QLN_SetCloseCaptionForISDBDeviceReceiver"), (Strings{"1, 0, 0", "0, 0, 0"}));
  // The location is a global, so the value is put back for later tests.
  IsdbtLocation = 1;
}

TEST_F(GraphTest, TheCarouselIsMappedFromTheProgramsBoundedList) {
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  quillon.calls.clear();
  // No carousel: an empty list still counts as mapped when the library takes it.
  dataStore().currentProgramInfo.DSMCCCount = 0;
  SetupBMLDSMCCPID();
  EXPECT_EQ(BMLCarouselMapped, 1u);
  // A count beyond the list (from a broadcast table): the 32 PIDs the list holds.
  dataStore().currentProgramInfo.DSMCCCount = 900;
  SetupBMLDSMCCPID();
  const Strings requests = settings();
  // Three requests: mapping the empty list, unmapping that empty list, and mapping the bounded
  // one. A carousel that is already mapped is unmapped before it is mapped again.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "cat 3 sub 8 pids");
  EXPECT_EQ(requests[1], "cat 3 sub 7 pids");
  EXPECT_EQ(BMLCarouselPidCount, kCarouselPidSlots);
  // Counting spaces counts identifiers: four separate the five leading words, and one stands
  // before each identifier, 36 altogether.
  EXPECT_EQ(std::count(requests[2].begin(), requests[2].end(), ' '), 4 + 32);  // "cat 3 sub 8 pids" and 32 PIDs
  // A refused unmap leaves the carousel mapped and maps nothing new.
  quillon.failSetting(kSettingDemuxChannel, 7);
  quillon.calls.clear();
  SetupBMLDSMCCPID();
  // The single request is the refused unmap, so the old mapping and its flag still agree.
  EXPECT_EQ(settings().size(), 1u);
  EXPECT_EQ(BMLCarouselMapped, 1u);
  quillon.failSetting(kSettingDemuxChannel, 7, false);
}

TEST_F(GraphTest, BrowserOperationsReachTheLibraryOnlyOnTheLiveSourceWithTheBrowserOpen) {
  // Runs the same operations in three states: with no graph, on a live graph and on a file graph.
  // Only the live one may let calls through.
  auto operate = [] {
    const RECT paint{0, -140, 280, 300};
    RefreshBML(&paint);
    ScrollUpBML();
    ScorllDownBML();
    SelectBML();
    ReturnToPreviousBML();
    MouseDownBML(10, 20);
    MouseMoveBML(30, 40);
    SetupBMLDSMCCPID();
  };
  quillon.calls.clear();
  operate();  // no graph
  EXPECT_EQ(log(), Strings{});
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  EXPECT_TRUE(Form11->Image_BML_Scroll_Pad->Visible());
  quillon.calls.clear();
  operate();
  // The last entry maps the carousel without an unmap before it, because the build had not mapped
  // it.
  EXPECT_EQ(log(), (Strings{"QLN_BMLRefresh 0, -140, 280, 300", "QLN_BMLScrollUp", "QLN_BMLScrollDown", "QLN_BMLSelect",
                            "QLN_BMLReturnToPrevious", "QLN_BMLMouseDown 10, 20", "QLN_BMLMouseMove 30, 40",
                            "QLN_MiscellaneousSetting cat 3 sub 8 pids 320 321"}));
  // File playback: nothing.
  ASSERT_EQ(ConstructPlayFileDirectShowFilterGraph(u"C:\\a.dts", 2, 0x100, 15, 0x110, 0, nullptr, nullptr, nullptr,
                                                   nullptr),
            1u);
  EXPECT_FALSE(Form11->Image_BML_Scroll_Pad->Visible());
  quillon.calls.clear();
  operate();
  // Opening the browser is refused as well, so a file graph cannot get one by an explicit request.
  OpenBML();
  EXPECT_TRUE(quillon.calls.empty());
}

// ---- audio streams, voice, trick play

TEST_F(GraphTest, AudioStreamsCycleOnlyWithMoreThanOneOnARunningLiveGraph) {
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  // A reference into the store, so changes made here are what the switching functions see.
  MPEG2_PROGRAM_INFO& p = dataStore().currentProgramInfo;
  quillon.calls.clear();
  // A build leaves the graph stopped, so switching does nothing until the status is set to running
  // below.
  SwitchToNextAudioStream();  // stopped
  EXPECT_TRUE(quillon.calls.empty());
  QuillonStatus = kRunning;
  p.AudioCount = 1;
  SwitchToNextAudioStream();
  SelectAudioStream(0);
  EXPECT_TRUE(quillon.calls.empty());

  p.AudioCount = 3;
  p.SelectedAudioIndex = 2;
  SwitchToNextAudioStream();
  // From index 2 of three streams the next one wraps round to 0. The label counts from one, so it
  // reads 1/3.
  EXPECT_EQ(p.SelectedAudioIndex, 0);
  EXPECT_EQ(UnicodeString(Form1->Label_AudioCountNumber->Caption), u"1/3");
  EXPECT_EQ(quillon.callCount("QLN_SetHardwarePidFiltering"), 1u) << "played again";
  // Indexes run from 0 to 2 here; 3 is ignored instead of being wrapped or cut to the last stream.
  SelectAudioStream(3);  // beyond the streams
  EXPECT_EQ(p.SelectedAudioIndex, 0);
  SelectAudioStream(1);
  EXPECT_EQ(p.SelectedAudioIndex, 1);
  EXPECT_EQ(UnicodeString(Form1->Label_AudioCountNumber->Caption), u"2/3");
  // A count beyond the record's list (a broadcast table) cycles within the list.
  p.AudioCount = 300;
  p.SelectedAudioIndex = 7;
  SwitchToNextAudioStream();
  // Though 300 streams are claimed, index 7 is followed by 0, so the index stays inside the
  // record's list.
  EXPECT_EQ(p.SelectedAudioIndex, 0);
}

TEST_F(GraphTest, VoiceSelectionFollowsTheStoredSettingAndSavesOnlyWhenAsked) {
  // Reads the stored settings file afresh at each call, in binary, so it also serves for
  // comparisons after a change.
  const auto before = [&] {
    std::ifstream in(std::filesystem::path(temp.host("install")) / "AF0102020700001" /
                         "Solvane ISDB-T IT9175 BDA Filter" / "Environment.CCC",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  dataStore().environment.VoiceType = 2;
  WriteEnvironmentFile();
  const std::string stored = before();
  ASSERT_EQ(stored.size(), 80u);
  // With 0 as the second argument the mode is applied and remembered in memory, but the file keeps
  // the 2 written above.
  SetVoiceSelect(1, 0);
  EXPECT_EQ(quillon.detailsOf("QLN_OrrelVaneVoiceSelect"), (Strings{"1, 0"}));
  EXPECT_EQ(dataStore().environment.VoiceType, 1u);
  EXPECT_EQ(before(), stored);
  SetVoiceSelect(0, 1);
  // The voice type is the fifteenth four-byte field, so it starts at byte 56. Its first byte has
  // gone from 2 to 0, which proves that this call saved the file.
  EXPECT_EQ(before()[14 * 4], 0);
  SetVoiceSelect(2, 1);
  SetVoiceSelect(7, 1);  // no such mode
  // Mode 1 becomes the flags "1, 0", mode 0 becomes "0, 1" and mode 2 becomes "0, 0". Mode 7 sends
  // nothing and leaves the stored mode at 2.
  EXPECT_EQ(quillon.detailsOf("QLN_OrrelVaneVoiceSelect"), (Strings{"1, 0", "0, 1", "0, 0"}));
  EXPECT_EQ(dataStore().environment.VoiceType, 2u);
}

TEST_F(GraphTest, TrickPlayStepsThroughSevenSpeeds) {
  ASSERT_EQ(ConstructPlayFileDirectShowFilterGraph(u"C:\\a.dts", 2, 0x100, 15, 0x110, 0, nullptr, nullptr, nullptr,
                                                   nullptr),
            1u);
  // The graph has only been built, not played, so the step is ignored until the status says
  // running.
  StepPlayFileSpeed(1);  // stopped: nothing
  EXPECT_EQ(PlaySpeedIndex, kNormalPlaySpeedIndex);
  QuillonStatus = kRunning;

  // Step 3 back to 2: reverse, shown as 2, the graph paused at stream speed 1.0.
  PlayFileKeptPosition = 0x123456789;
  ReversePlayStep = 1;
  quillon.calls.clear();
  // An argument of 0 steps towards reverse and 1 steps forward.
  StepPlayFileSpeed(0);
  EXPECT_EQ(PlaySpeedIndex, 2u);
  EXPECT_EQ(PlaySpeed, -1.0);
  // The indicators are ready once the graph has played: the speed shows.
  EXPECT_EQ(log(), (Strings{"QLN_MiscellaneousSetting cat 7 sub 11 text << 2 colour 65535", "QLN_StopFilterGraph",
                            "QLN_SetHardwarePidFiltering 0",
                            "QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition 4886718345",
                            "QLN_SetPlayMediaFileTransmitSpeed 1", "QLN_PauseFilterGraph"}));
  EXPECT_EQ(QuillonStatus, kPaused);
  // The kept position is used up by one restart, which is why the next restart logged below goes
  // to 0.
  EXPECT_EQ(PlayFileKeptPosition, 0);
  EXPECT_EQ(ReversePlayStep, 0);

  // Forward to the top and once more: step 6 stays and restarts at 8.0.
  for (int i = 0; i < 4; ++i) StepPlayFileSpeed(1);
  EXPECT_EQ(PlaySpeedIndex, 6u);
  quillon.calls.clear();
  StepPlayFileSpeed(1);
  EXPECT_EQ(PlaySpeedIndex, 6u);
  EXPECT_EQ(PlaySpeed, 8.0);
  // A step beyond the top does not move the index but still restarts the graph, with the full
  // sequence of calls.
  EXPECT_EQ(log(), (Strings{"QLN_MiscellaneousSetting cat 7 sub 11 text >> 8 colour 65535", "QLN_StopFilterGraph",
                            "QLN_SetHardwarePidFiltering 0", "QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition 0",
                            "QLN_SetPlayMediaFileTransmitSpeed 8", "QLN_RunFilterGraph"}));
  EXPECT_EQ(QuillonStatus, kRunning);
  EXPECT_EQ(quillon.fileGraph.speed, 8.0);

  // Down to the bottom: step 0 stays, -4.0.
  for (int i = 0; i < 8; ++i) StepPlayFileSpeed(0);
  EXPECT_EQ(PlaySpeedIndex, 0u);
  EXPECT_EQ(PlaySpeed, -4.0);
  // The live source has no trick play.
  DestructDirectShowFilterGraphic();
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  QuillonStatus = kRunning;
  StepPlayFileSpeed(1);
  // The index is still the 0 left from file playback, so the step had no effect on the live graph.
  EXPECT_EQ(PlaySpeedIndex, 0u);
}

// ---- the views

TEST_F(GraphTest, TheChannelViewsFillOnceFromTheStoredChannels) {
  ASSERT_EQ(ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath), 1u);
  // These two views are marked as filled so that the calls below only have the channel view to
  // deal with.
  ScheduleViewFilled = 1;
  IEPGViewFilled = 1;
  // No channels on the live source: the channel-list page for an empty list, nothing filled.
  DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();
  EXPECT_EQ(ProgramViewFilled, 0u);
  EXPECT_TRUE(Form11->Visible());
  EXPECT_EQ(ChannelRowCount, 0);

  // One stored channel and an empty slot before it.
  MPEG2_PROGRAM_INFO program;
  InitialMPEG2ProgramInfo(&program);
  program.ProgramNumber = 0x400;
  program.VirtualChannelNumber = 0x0A01;
  // The virtual channel number is stored only with this program record. The channel written below
  // refers to it by the same frequency, transport stream and service number, and that is how
  // 0x0A01 reaches the table.
  ASSERT_EQ(AppendProgramInfoToTransportFile(557143000, 0x7FE8, &program), 1u);
  PROGRAM_LIST_INFO channel;
  InitialProgramListInfo(&channel);
  // Marks the slot as empty: it takes up a place in the list but gets no row.
  channel.Selectable = 0;
  channel.PhysicalChannel = 26;
  channel.Frequency = 551143000;
  channel.ServiceId = 0x410;
  ASSERT_EQ(WriteChannelInfoToProgramListFile(&channel), 1u);
  channel.Selectable = 1;
  channel.PhysicalChannel = 27;
  channel.Frequency = 557143000;
  channel.ServiceId = 0x400;
  channel.TransportStreamId = 0x7FE8;
  channel.NetworkKind = kNetworkKindFullSegment;
  ASSERT_EQ(WriteChannelInfoToProgramListFile(&channel), 1u);
  // The total counts stored slots, the empty one included, so it can be larger than the number of
  // rows.
  ASSERT_EQ(GetDigitalTVTotalChannelNumber(), 2);
  DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();
  EXPECT_EQ(ProgramViewFilled, 1u);
  ASSERT_EQ(ChannelRowCount, 1);
  // The table keeps the slot's number in the stored list, counted from one, not the row: row 0
  // leads to slot 2.
  EXPECT_EQ(ChannelIndexTables.LogicalChannel[0], 2);
  EXPECT_EQ(ChannelIndexTables.VirtualChannel[0], 0x0A01);
  DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();  // filled: nothing added
  EXPECT_EQ(ChannelRowCount, 1);

  DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer();
  EXPECT_EQ(ProgramViewFilled, 0u);
  // Clearing resets the filled marks as well as the rows; with the marks left set, the next fill
  // would add nothing.
  EXPECT_EQ(ScheduleViewFilled, 0u);
  EXPECT_EQ(ChannelRowCount, 0);
  IEPGViewFilled = 0;
}

// A scan's end sorts the stored channels and fills the views with them; file playback's tick fills
// the views from the stored channels while they are not filled. Both in turn (a scan, then a
// recording played back) once showed every channel twice, the second rows leading nowhere.
TEST_F(GraphTest, ChannelsAScanFilledAreNotFilledAgainWhileARecordingPlays) {
  // Marked as filled to keep these two views out of the test, which counts channel rows only.
  ScheduleViewFilled = 1;
  IEPGViewFilled = 1;
  MPEG2_PROGRAM_INFO program;
  InitialMPEG2ProgramInfo(&program);
  // Makes two distinct channels on one transport stream: services 0x400 and 0x800 with virtual
  // numbers 0x0101 and 0x0202.
  for (WORD n = 1; n <= 2; ++n) {
    program.ProgramNumber = static_cast<WORD>(0x400 * n);
    program.VirtualChannelNumber = static_cast<WORD>(0x0101 * n);
    ASSERT_EQ(AppendProgramInfoToTransportFile(557143000, 0x7FE8, &program), 1u);
    PROGRAM_LIST_INFO channel;
    InitialProgramListInfo(&channel);
    channel.Selectable = 1;
    channel.PhysicalChannel = 27;
    channel.Frequency = 557143000;
    channel.ServiceId = program.ProgramNumber;
    channel.TransportStreamId = 0x7FE8;
    channel.NetworkKind = kNetworkKindFullSegment;
    channel.VideoPID = static_cast<WORD>(0x100 * n);
    ASSERT_EQ(WriteChannelInfoToProgramListFile(&channel), 1u);
  }
  // Sorting also fills the views, so no separate fill is needed before the rows are counted.
  SortProgramListByVirtualChannelNumber();
  ASSERT_EQ(ChannelRowCount, 2);
  // Counts the calls that append a row, so a repeated fill is noticed even if the row counter
  // itself were reset.
  const std::size_t rowsAfterScan = windows.calls("TForm11::AppendChannelRow").size();
  ASSERT_EQ(rowsAfterScan, 2u);

  // Setting the source is enough to act as playback here; no file graph is built.
  CurrentQuillonSource = kSourceFile;
  DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();
  EXPECT_EQ(ChannelRowCount, 2);
  EXPECT_EQ(windows.calls("TForm11::AppendChannelRow").size(), rowsAfterScan);

  // Emptied views are filled again, once.
  DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer();
  EXPECT_EQ(ChannelRowCount, 0);
  DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();
  // The second call finds the view filled and adds nothing, so the count stays at 2 instead of
  // reaching 4.
  DigitalTVInitialProgramListViewrAndIEPGScheduleRecordListViewer();
  EXPECT_EQ(ChannelRowCount, 2);
  ScheduleViewFilled = 0;
  IEPGViewFilled = 0;
}

}  // namespace
