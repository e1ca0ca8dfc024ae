// The graph manager's life through the library's exports: creation and its defaults, the failures
// of a second creation and of COM, the demultiplexer channel ids, the teardown and what it resets,
// and the exports that only store into the graph manager or answer fixed values.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "platform/win32/version.h"

namespace {

using medialib::DemuxChannelNode;
using medialib::MyFilterGraph;

// Each test starts and ends without a graph manager. The tests set the manager's flags by hand to
// pretend that graphs stand, so the fixture has to undo that before it uninitialises.
class GraphManagerLife : public ::testing::Test {
 protected:
  // This also runs after a failed ASSERT. The built flags are cleared first because no real graph
  // stands behind them, and the faked system version is put back so that the next test sees the
  // default one.
  void TearDown() override {
    if (MyFilterGraph* gm = medialib::graphManager()) gm->FrontGraphBuilt = gm->PlayableGraphBuilt = 0;
    QLN_UninitializeComponent();
    win32::resetReportedVersion();
  }
  // Valid only between initialisation and uninitialisation, as it dereferences without a check.
  // The pointer is fetched anew at each call, so a manager made again within one test is the one
  // seen.
  static MyFilterGraph& gm() { return *medialib::graphManager(); }
  static std::u16string name(const WCHAR* units) { return units; }
};

TEST_F(GraphManagerLife, InitialisationMakesOneManagerWithItsDefaults) {
  ASSERT_EQ(medialib::graphManager(), nullptr);
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  MyFilterGraph* first = medialib::graphManager();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->RunState, 2u);
  EXPECT_EQ(first->GraphKind, 5u);
  EXPECT_TRUE(first->flagsClear());
  EXPECT_EQ(name(first->TunerFriendlyName), u"Unknown !");
  EXPECT_EQ(name(first->RemoteDevicePath), u"Unknown !");
  EXPECT_EQ(first->H264VideoDecoder, CLSID_OutsideVideoDecoder);
  EXPECT_EQ(first->AacAudioDecoder, CLSID_OutsideAacAudioDecoder);
  EXPECT_EQ(first->MpegVideoDecoder, CLSID_OutsideVideoDecoder);
  EXPECT_EQ(first->MpegAudioDecoder, CLSID_OutsideMpegAudioDecoder);
  EXPECT_EQ(first->EpgServiceId, 0xFFFF);
  EXPECT_EQ(first->PcrPid, 0xFFFF);
  EXPECT_EQ(first->ZoomPercent, 100u);
  EXPECT_EQ(first->RendererKind, medialib::RendererKindCode::None);
  EXPECT_EQ((std::array<DWORD, 4>{first->Analog.Country, first->Analog.TunerMode, first->Analog.BandwidthMHz,
                                  first->Analog.SignalSource}),
            (std::array<DWORD, 4>{135, 0, 10, 3}));
  EXPECT_NE(medialib::jisConversionDecoder(), nullptr);

  // A mark on the first manager: if the refused second initialisation replaced or reset it, the
  // flag would no longer read 1.
  first->FrontGraphBuilt = 1;
  EXPECT_EQ(QLN_InitializeComponent(), FALSE);
  EXPECT_EQ(medialib::graphManager(), first);
  EXPECT_EQ(first->FrontGraphBuilt, 1u);
}

TEST_F(GraphManagerLife, UninitialisingTwiceIsHarmlessAndLeavesEveryGatedExportRefusing) {
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  QLN_UninitializeComponent();
  QLN_UninitializeComponent();
  EXPECT_EQ(medialib::graphManager(), nullptr);
  EXPECT_EQ(QLN_CheckDigitalTVNetworkType(), kNetworkTypeNone);
  // Without a manager a gated export answers FALSE, and the network type query answers its "none"
  // value.
  EXPECT_EQ(QLN_StartBurningMpegStream(), FALSE);
  // A new manager can be made again afterwards.
  EXPECT_EQ(QLN_InitializeComponent(), TRUE);
}

TEST_F(GraphManagerLife, AFailingComInitialisationLeavesNoManager) {
  // A thread already in the multithreaded apartment cannot enter a single-threaded one.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(QLN_InitializeComponent(), FALSE);
  EXPECT_EQ(medialib::graphManager(), nullptr);
  // Balances the test's own CoInitializeEx. The thread leaves the multithreaded apartment, so the
  // next initialisation can enter a single-threaded one.
  CoUninitialize();
  EXPECT_EQ(QLN_InitializeComponent(), TRUE);
}

TEST_F(GraphManagerLife, ChannelIdsGoLowestFirstAndNodesJoinAtTheTail) {
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  // Sixteen ids, 0 to 15, plus one node too many. The vector gets its full size at once because
  // the manager links the nodes by address, and growing it would move them.
  std::vector<DemuxChannelNode> nodes(17);
  for (BYTE id = 0; id < 16; ++id) EXPECT_EQ(gm().AllocateDemuxChannel(&nodes[id]), id);
  // A marker outside the range of ids, so a write by the refused allocation would show.
  nodes[16].ChannelId = 0x42;
  EXPECT_EQ(gm().AllocateDemuxChannel(&nodes[16]), medialib::kNoDemuxChannel);
  EXPECT_EQ(nodes[16].ChannelId, 0x42);  // not written, not linked
  EXPECT_EQ(nodes[15].Next, nullptr);

  EXPECT_EQ(gm().ReleaseDemuxChannel(3), &nodes[3]);
  EXPECT_EQ(gm().FindDemuxChannel(3), nullptr);
  DemuxChannelNode again;
  // Id 3 is the lowest free one, being the only one released, so the new node gets it.
  EXPECT_EQ(gm().AllocateDemuxChannel(&again), 3);
  EXPECT_EQ(gm().FindDemuxChannel(3), &again);
  EXPECT_EQ(nodes[15].Next, &again);  // creation order, not id order
  std::vector<BYTE> order;
  for (auto* n = gm().ChannelListHead; n != nullptr; n = n->Next) order.push_back(n->ChannelId);
  EXPECT_EQ(order, (std::vector<BYTE>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3}));
  EXPECT_EQ(gm().ReleaseDemuxChannel(0x20), nullptr);
  // This has to happen before the body ends: the nodes are destroyed there, while TearDown
  // uninitialises the manager afterwards and must not find them in its list.
  gm().ResetGraphManagerState();  // the nodes are the test's own
}

TEST_F(GraphManagerLife, TearingDownResetsOrKeepsTheStateByItsArgument) {
  struct Case {
    DWORD full;
    bool front, playable, recording;
    bool namesReset;
    DWORD frontAfter;
  };
  // The fields are full, front, playable, recording, namesReset, frontAfter. The second row shows
  // that a playable graph alone is enough for a full reset. The third shows that argument 0 drops
  // the playable graph and the recording but keeps the front graph and the names. In the last, the
  // argument is 1 and still the names stay.
  const Case cases[] = {
      {1, true, true, true, true, 0},    {1, false, true, false, true, 0},  {0, true, true, true, false, 1},
      {0, true, false, false, false, 1}, {1, false, false, true, false, 0},  // neither graph: nothing happens
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "full " << c.full << " F " << c.front << " P " << c.playable << " R "
                                    << c.recording);
    // Each case gets a manager of its own, so nothing that one teardown kept reaches the next.
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    // The names go in before the flags are set, because the tuner's setter ignores the call while
    // a graph stands.
    QLN_SetMediaDeviceDedicated(u"Tuner A", u"\\\\?\\usb#tuner-a");
    QLN_OrrelVaneSetRemoteControlDeviceDedicated(u"Remote", u"\\\\?\\usb#remote");
    gm().FrontGraphBuilt = c.front;
    gm().PlayableGraphBuilt = c.playable;
    gm().RecordingActive = c.recording;
    gm().ZoomPercent = 150;
    QLN_TearFilterGraph(c.full);
    EXPECT_EQ(name(gm().TunerFriendlyName), c.namesReset ? u"Unknown !" : u"Tuner A");
    EXPECT_EQ(name(gm().RemoteDevicePath), c.namesReset ? u"Unknown !" : u"\\\\?\\usb#remote");
    EXPECT_EQ(gm().ZoomPercent, c.namesReset ? 100u : 150u);
    EXPECT_EQ(gm().RunState, 2u);
    EXPECT_EQ(gm().FrontGraphBuilt, c.frontAfter);
    // The last case is left out: with neither graph flag set the teardown does nothing, so its
    // recording flag is still 1.
    if (c.front || c.playable) {
      EXPECT_EQ(gm().PlayableGraphBuilt, 0u);
      EXPECT_EQ(gm().RecordingActive, 0u);
    }
    gm().FrontGraphBuilt = gm().PlayableGraphBuilt = gm().RecordingActive = 0;
    QLN_UninitializeComponent();
  }
}

TEST_F(GraphManagerLife, AChangedMpegDecoderPairSurvivesAFullTeardownAndIsRefusedOverAPlayableGraph) {
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  // {11223344-5566-7788-99AA-BBCCDDEEFF00} as four u32 in memory order.
  const CLSID video{0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
  // On a little-endian machine Data2 0x5566 and Data3 0x7788 read together as 0x77885566, the
  // bytes 99 AA BB CC as 0xCCBBAA99, and DD EE FF 00 as 0x00FFEEDD. The last four arguments form
  // the audio identifier in the same way, so its Data1 is 1.
  QLN_ChangeDefaultMpegCodec(0x11223344, 0x77885566, 0xCCBBAA99, 0x00FFEEDD, 1, 2, 3, 4);
  EXPECT_EQ(gm().MpegVideoDecoder, video);
  EXPECT_EQ(gm().MpegAudioDecoder.Data1, 1u);
  EXPECT_EQ(gm().H264VideoDecoder, CLSID_OutsideVideoDecoder);  // pair 1 stays
  gm().FrontGraphBuilt = 1;
  // The full teardown resets the names and the zoom but not this choice of decoder. The front
  // graph's flag is set because without a graph the teardown would do nothing and prove nothing.
  QLN_TearFilterGraph(1);
  EXPECT_EQ(gm().MpegVideoDecoder, video);

  gm().PlayableGraphBuilt = 1;
  // With the playable flag set the call is ignored, and the pair from before stays.
  QLN_ChangeDefaultMpegCodec(5, 6, 7, 8, 9, 10, 11, 12);
  EXPECT_EQ(gm().MpegVideoDecoder, video);
}

TEST_F(GraphManagerLife, DedicatedDeviceNamesAreStoredOnlyInPairsAndCutToTheirBuffers) {
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  // With one half of the pair missing the whole call is ignored, so the name given is not stored
  // either.
  QLN_SetMediaDeviceDedicated(u"Only a name", nullptr);
  EXPECT_EQ(name(gm().TunerFriendlyName), u"Unknown !");
  const std::u16string longName(300, u'x');
  QLN_SetMediaDeviceDedicated(longName.c_str(), u"path");
  // The 300 units are cut to 255, which leaves room for the terminator in a buffer of 256.
  EXPECT_EQ(name(gm().TunerFriendlyName), std::u16string(255, u'x'));
  EXPECT_EQ(name(gm().TunerDevicePath), u"path");
  // Not while a graph stands: the graph was built for the device named before.
  gm().FrontGraphBuilt = 1;
  QLN_SetMediaDeviceDedicated(u"Other", u"other path");
  EXPECT_EQ(name(gm().TunerDevicePath), u"path");
}

TEST_F(GraphManagerLife, TheStubsMarkFlagsAndNothingElse) {
  EXPECT_EQ(QLN_AutoConstructDvCameraAndVCRFilterGraph(), FALSE);  // no manager to mark
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  EXPECT_EQ(QLN_AutoConstructDvCameraAndVCRFilterGraph(), TRUE);
  // The flag is set although the test has connected nothing. Later calls take it as a standing
  // playable graph.
  EXPECT_EQ(gm().PlayableGraphBuilt, 1u);
  EXPECT_EQ(QLN_StartBurningMpegStream(), TRUE);
  EXPECT_EQ(gm().RecordingActive, 1u);
  EXPECT_EQ(QLN_RunFilterGraph(), FALSE);  // refused while recording
  EXPECT_EQ(QLN_StopBurningMpegStream(), TRUE);
  EXPECT_EQ(gm().RecordingActive, 0u);
  EXPECT_EQ(QLN_SetPATInformationForSpecialISDBT1SegmentDeviceReceiver(7), TRUE);
  EXPECT_EQ(QLN_StartRecordBitStream(1), TRUE);
  EXPECT_EQ(QLN_StopRecordBitStream(), TRUE);
  gm().FrontGraphBuilt = 1;
  SYSTEMTIME untouched{};
  // A marker year: even with the front graph marked as built the call fails, and it leaves the
  // caller's structure as it was.
  untouched.wYear = 1999;
  EXPECT_EQ(QLN_GetLocalTime(&untouched), FALSE);
  EXPECT_EQ(untouched.wYear, 1999);
  // Starts at 9 so that the 0 is known to be written.
  WORD captureCount = 9;
  QLN_QueryTotalCaptureDeviceAvailable(&captureCount);
  EXPECT_EQ(captureCount, 0);
}

// Counts references; stands in for a component the graph manager holds.
struct CountedComponent final : IUnknown {
  // The count starts at the test's own reference, so 1 means that the manager holds none and 2
  // that it holds one.
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    // Clears the out pointer before failing, as COM asks, so a caller does not use a stale one.
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // There is no delete at zero: the objects live on the test's stack, and their counts are read
  // after the manager has let go.
  ULONG Release() override { return --refs; }
};

TEST_F(GraphManagerLife, HeldComponentsAreReleasedByTheFullTeardownAndByUninitialisation) {
  CountedComponent tuner, renderer;
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  // The manager takes a reference of its own, from 1 to 2, and the full teardown below has to
  // bring each count back to 1.
  gm().setComponent(medialib::Component::DigitalTuner, &tuner);
  gm().setComponent(medialib::Component::VideoRenderer, &renderer);
  EXPECT_EQ(tuner.refs, 2u);
  gm().FrontGraphBuilt = 1;
  QLN_TearFilterGraph(1);
  EXPECT_EQ(tuner.refs, 1u);
  EXPECT_EQ(renderer.refs, 1u);
  // Held a second time because the teardown emptied the place. Uninitialisation now has a
  // reference to give back, and the count goes 1, 2, 1.
  gm().setComponent(medialib::Component::VideoRenderer, &renderer);
  QLN_UninitializeComponent();
  EXPECT_EQ(renderer.refs, 1u);
}

TEST_F(GraphManagerLife, DeviceNamesReadUnknownWithoutAManager) {
  std::array<WCHAR, 256> friendly, display;
  // The fill shows which buffer is written: the friendly name gets the fallback text, while the
  // display name keeps its marks.
  friendly.fill(u'#');
  display.fill(u'#');
  QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(0, friendly.data(), display.data());
  EXPECT_EQ(std::u16string(friendly.data()), u"Unknown !");
  EXPECT_EQ(display[0], u'#');
  WORD count = 5;
  QLN_QueryTotalDigitalTVDeviceAvailable(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(GraphManagerLife, TheCapabilityRecordIsFixedWithOrWithoutAManager) {
  // The order matters: the first round runs with no manager, and the second makes one that stays
  // until TearDown.
  for (bool manager : {false, true}) {
    if (manager) {
      ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    }
    std::array<DWORD, 12> words;
    // A pattern that is not in the expected record, so a word left unwritten would show. Reading
    // the record as twelve plain DWORDs compares all 48 bytes, whatever the fields are called.
    words.fill(0xAAAAAAAA);
    QLN_QuerySelectedTVDeviceCapability(reinterpret_cast<SelectedTVDeviceCapability*>(words.data()));
    EXPECT_EQ(words, (std::array<DWORD, 12>{18, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
}

TEST_F(GraphManagerLife, TheStreamCountersReadZeroWithTheFrontGraphAlone) {
  DWORD counter = 77;
  EXPECT_EQ(QLN_GetDTVRuningReceivingDataCounter(&counter), FALSE);
  EXPECT_EQ(counter, 77u);  // no manager: untouched
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  EXPECT_EQ(QLN_GetDTVStreamDataErrorPackageContinuityCounter(&counter), FALSE);
  EXPECT_EQ(counter, 0u);  // written before the gate refuses
  gm().FrontGraphBuilt = 1;
  // Set back to 77 before each call, so each zero is a fresh write and not the last one's result.
  counter = 77;
  EXPECT_EQ(QLN_GetDTVRuningReceivingDataCounter(&counter), TRUE);
  EXPECT_EQ(counter, 0u);
  counter = 77;
  EXPECT_EQ(QLN_GetDTVStreamDataErrorPackageContinuityCounter(&counter), TRUE);
  EXPECT_EQ(counter, 0u);
  // A null counter is accepted once the front graph is marked as built.
  EXPECT_EQ(QLN_GetDTVStreamDataErrorPackageContinuityCounter(nullptr), TRUE);
}

TEST_F(GraphManagerLife, TheSystemVersionQueryReportsNtSixOrLater) {
  struct Case {
    std::optional<win32::ReportedVersion> version;
    DWORD flag, major, minor;
  };
  // The flag needs both the NT platform and a major version of at least 6. Thus 5.1 gives 0, 10.0
  // gives 1, and a non-NT system reporting 6.0 gives 0 though its numbers are passed on. With no
  // version to report the three values are 0, and the call still answers TRUE.
  const Case cases[] = {
      {win32::kDefaultReportedVersion, 1, 6, 2},
      {win32::ReportedVersion{VER_PLATFORM_WIN32_NT, 10, 0, 19045}, 1, 10, 0},
      {win32::ReportedVersion{VER_PLATFORM_WIN32_NT, 5, 1, 2600}, 0, 5, 1},
      {win32::ReportedVersion{VER_PLATFORM_WIN32_WINDOWS, 6, 0, 0}, 0, 6, 0},
      {std::nullopt, 0, 0, 0},
  };
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  for (const Case& c : cases) {
    win32::setReportedVersion(c.version);
    // None of the expected values is 9, so one left unwritten would fail.
    DWORD flag = 9, major = 9, minor = 9;
    EXPECT_EQ(QLN_IsOperationSystemVista(&flag, &major, &minor), TRUE);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    // The two version pointers may be null. The flag is the one that is needed, as the call with
    // three nulls after the loop fails.
    EXPECT_EQ(QLN_IsOperationSystemVista(&flag, nullptr, nullptr), TRUE);
  }
  EXPECT_EQ(QLN_IsOperationSystemVista(nullptr, nullptr, nullptr), FALSE);
}

}  // namespace
