// The video window through the setting request's category 5 and the renderer exports, on the kit's
// recording renderers: windowless set-up, clipping window, position, zoom, aspect pair, repaint,
// maximise, the renderer's rebuild after a display change, the native size and the graphics
// vendor of the window's monitor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "medialib/filter_loading.h"
#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/quillon.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ui/d3d9.h"
#include "platform/ui/monitor.h"
#include "platform/ui/window.h"
#include "tests/dshow_kit/graph.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/medialib_kit/vmr_fakes.h"
#include "tests/medialib_kit/graph_access.h"

namespace {

using dshowkit::Ref;
using medialib::Component;
using medialib::MyFilterGraph;
using medialibkit::FakeVmr;

using medialibkit::gm;

// Value-initialisation leaves every field not named here at zero, so a plain request carries no
// caption refresh, no maximise flag and a 0:0 aspect pair; tests set the extra fields they need on
// the returned copy.
VideoWindowControl request(DWORD subOperation, HWND window) {
  VideoWindowControl r{};
  r.SubOperation = subOperation;
  r.Window = window;
  return r;
}

// The control block is taken by value and passed on by address, so the pointer in the request is
// good only until this returns, and the caller's block can be changed and sent again.
BOOL send(VideoWindowControl r) {
  MiscellaneousSettingRequest m{kSettingVideoWindow, &r};
  return QLN_MiscellaneousSetting(&m);
}

BOOL send(DWORD subOperation, HWND window) { return send(request(subOperation, window)); }

// Compares the floats exactly, with no tolerance: a zoom rectangle computed with rounding, rather
// than taken from equal constants, would not match.
bool sameRect(const NORMALIZEDRECT& a, const NORMALIZEDRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A library with a filter graph holding the kit renderer of `generation` (none when 0), and a
// video window; the flags say which graphs are "built".
class VideoWindow : public ::testing::Test {
 protected:
  // The library is shut down while the window still exists, and the window goes last. The handle
  // is not cleared here, so a test that calls this by hand must null it before the automatic call.
  void TearDown() override {
    QLN_UninitializeComponent();
    FakeVmr::unregisterClass(7);
    FakeVmr::unregisterClass(9);
    if (window != nullptr) DestroyWindow(window);
  }

  // Generation 9 registers both renderer classes, 7 only the older one and 0 neither, so the
  // choice is left to the library's own loading. A failed ASSERT leaves only this helper, and the
  // test body carries on.
  void start(int generation, bool playable = true, medialibkit::FakeVmrConfig config = {}) {
    if (generation == 9) FakeVmr::registerClass(9, config);
    if (generation != 0) FakeVmr::registerClass(7, config);
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    ASSERT_EQ(gm().InitializeGraphBuilder(), S_OK);
    if (generation != 0) {
      ASSERT_EQ(gm().LoadVideoRendererFilter(), S_OK);
      renderer = FakeVmr::live().back();
      // With both classes registered this proves that the newer one is preferred; with only 7
      // registered it proves the fallback.
      ASSERT_EQ(renderer->generation(), generation);
    }
    // The flags are written directly and no graph is really built. With playable false the library
    // sits at the stage where only the front graph exists.
    gm().FrontGraphBuilt = 1;
    gm().PlayableGraphBuilt = playable ? 1 : 0;
    window = ui::createWindow(RECT{0, 0, 640, 360});
  }

  loadingkit::IsolatedRegistry registry;
  Ref<FakeVmr> renderer;
  HWND window = nullptr;
};

TEST_F(VideoWindow, TheRendererIsSetUpWindowlessWithThePresetStreamCount) {
  // The rear graph must still count as unbuilt, because the preset is refused once it is built.
  start(9, false);
  EXPECT_EQ(QLN_PresetVideoAvailableStreamSource(3), TRUE);
  EXPECT_EQ(renderer->renderingMode(), VMR9Mode_Windowless);
  EXPECT_EQ(renderer->numberOfStreams(), 3u);
  EXPECT_EQ(gm().StreamSourceCount, 3u);
  // A refused count is kept as 0 for the rebuild.
  renderer->calls().fail("SetNumberOfStreams", E_INVALIDARG);
  EXPECT_EQ(QLN_PresetVideoAvailableStreamSource(4), FALSE);
  EXPECT_EQ(gm().StreamSourceCount, 0u);
}

TEST_F(VideoWindow, ZoomStepsThroughTheTableAndResetRestoresTheWholePicture) {
  start(9);
  ASSERT_EQ(send(0, window), TRUE);
  struct Step {
    DWORD subOperation;
    DWORD level;
    NORMALIZEDRECT rect;
  };
  // Sub-operation 4 steps up, 5 steps down and 3 resets. In these coordinates 0 to 1 is the whole
  // target, so level 80 spans 0.1 to 0.9, a factor of 0.8. Upwards the level is only a label: 120
  // spans -0.2 to 1.2, a factor of 1.4, and 180 spans -2 to 3, a factor of 5. The repeated 180 and
  // 20 rows show that the ends of the table hold instead of wrapping.
  const Step steps[] = {
      {4, 120, {-0.2f, -0.2f, 1.2f, 1.2f}},
      {4, 140, {-0.5f, -0.5f, 1.5f, 1.5f}},
      {4, 160, {-1, -1, 2, 2}},
      {4, 180, {-2, -2, 3, 3}},
      {4, 180, {-2, -2, 3, 3}},
      {3, 100, {0, 0, 1, 1}},
      {5, 80, {0.1f, 0.1f, 0.9f, 0.9f}},
      {5, 60, {0.2f, 0.2f, 0.8f, 0.8f}},
      {5, 40, {0.3f, 0.3f, 0.7f, 0.7f}},
      {5, 20, {0.4f, 0.4f, 0.6f, 0.6f}},
      {5, 20, {0.4f, 0.4f, 0.6f, 0.6f}},
      {3, 100, {0, 0, 1, 1}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "sub-operation " << s.subOperation << " to " << s.level);
    ASSERT_EQ(send(s.subOperation, window), TRUE);
    EXPECT_EQ(gm().ZoomPercent, s.level);
    EXPECT_TRUE(sameRect(renderer->outputRect(0), s.rect));
  }
  // A zoom the renderer refuses still moves the level.
  renderer->calls().fail("SetOutputRect", E_FAIL);
  EXPECT_EQ(send(4, window), FALSE);
  // The table ended with a reset to 100, so this is one step up, taken although the renderer kept
  // its old rectangle.
  EXPECT_EQ(gm().ZoomPercent, 120u);
}

TEST_F(VideoWindow, ThePictureFollowsTheClientRectangleAndAnUnchangedAspectPairDoesNothing) {
  start(9);
  ASSERT_EQ(send(0, window), TRUE);
  EXPECT_EQ(renderer->clippingWindow(), window);
  EXPECT_EQ(gm().VideoWindow, window);
  ASSERT_EQ(send(2, window), TRUE);
  const RECT client = renderer->destinationRect();
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 360);

  // Clearing the log drops the positioning done by sub-operation 2, so the counts below belong to
  // the aspect requests alone.
  renderer->calls().clearLog();
  auto aspect = request(7, window);
  aspect.AspectX = 4.0;
  aspect.AspectY = 3.0;
  // 4:3 is already the stored pair after initialisation, so the request succeeds without touching
  // the renderer. 16:9 then differs, is stored and positions the picture once; sending it again
  // leaves the count at 1.
  EXPECT_EQ(send(aspect), TRUE);
  EXPECT_EQ(renderer->calls().count("SetVideoPosition"), 0);
  aspect.AspectX = 16.0;
  aspect.AspectY = 9.0;
  EXPECT_EQ(send(aspect), TRUE);
  EXPECT_EQ(renderer->calls().count("SetVideoPosition"), 1);
  EXPECT_EQ(gm().AspectNumerator, 16.0);
  EXPECT_EQ(send(aspect), TRUE);
  EXPECT_EQ(renderer->calls().count("SetVideoPosition"), 1);

  // Repaint draws through a live DC of the window, released afterwards.
  ASSERT_EQ(send(8, window), TRUE);
  ASSERT_EQ(renderer->repaints().size(), 1u);
  EXPECT_EQ(renderer->repaints()[0].window, window);
  EXPECT_TRUE(renderer->repaints()[0].liveDc);
}

TEST_F(VideoWindow, WindowRequestsWaitForTheClippingWindowAndTheRearGraph) {
  start(9, false);
  // Before the rear graph (sub-operation 0 and 1 need only the front graph).
  for (DWORD op = 2; op <= 8; ++op) EXPECT_EQ(send(op, window), FALSE) << op;
  EXPECT_EQ(send(9, window), FALSE);
  EXPECT_EQ(send(0, window), TRUE);
  // Before the clipping window.
  gm().PlayableGraphBuilt = 1;
  // The clipping window was accepted just above. The failure now has to undo that state as well,
  // leaving both the flag and the stored window cleared, not the earlier values.
  renderer->calls().fail("SetVideoClippingWindow", E_INVALIDARG);
  EXPECT_EQ(send(0, window), FALSE);
  EXPECT_EQ(gm().ClippingWindowSet, 0u);
  EXPECT_EQ(gm().VideoWindow, nullptr);
  for (DWORD op = 2; op <= 8; ++op) EXPECT_EQ(send(op, window), FALSE) << op;
  // The counts run from the start of the test, so they show that the refused requests were stopped
  // before they reached the renderer.
  EXPECT_EQ(renderer->calls().count("SetOutputRect"), 0);
  EXPECT_EQ(renderer->calls().count("SetVideoPosition"), 0);
  // Unknown sub-operations and the ignored ones.
  EXPECT_EQ(send(27, window), FALSE);
  for (DWORD op : {21u, 22u, 24u}) EXPECT_EQ(send(op, window), TRUE) << op;
  // Without a graph manager flag the whole request is refused.
  gm().FrontGraphBuilt = 0;
  // Sub-operation 21 succeeded a moment ago, so this refusal can come only from the front graph
  // flag, which is checked even for ignored sub-operations.
  EXPECT_EQ(send(21, window), FALSE);
}

TEST_F(VideoWindow, OnlyTheOlderRendererServesTheWindowButIsNeverAdjusted) {
  start(7);
  EXPECT_EQ(gm().RendererKind, medialib::RendererKindCode::Vmr7);
  EXPECT_EQ(QLN_PresetVideoAvailableStreamSource(1), FALSE) << "the playable graph is built";
  gm().PlayableGraphBuilt = 0;
  EXPECT_EQ(QLN_PresetVideoAvailableStreamSource(1), TRUE);
  gm().PlayableGraphBuilt = 1;
  EXPECT_EQ(renderer->renderingMode(), VMRMode_Windowless);
  ASSERT_EQ(send(0, window), TRUE);
  EXPECT_EQ(send(4, window), TRUE);
  EXPECT_TRUE(sameRect(renderer->outputRect(0), {-0.2f, -0.2f, 1.2f, 1.2f}));
  EXPECT_EQ(send(2, window), TRUE);
  EXPECT_EQ(send(8, window), TRUE);
  DWORD w = 0, h = 0;
  EXPECT_EQ(QLN_GetClippingWindowNativeVideoSize(&w, &h), TRUE);
  EXPECT_EQ(w, 720u);
  EXPECT_EQ(h, 480u);
  // A non-zero start value makes the later 0 proof that the call wrote its answer.
  DWORD evr = 7;
  EXPECT_EQ(QLN_IsVideoRenderEVR(&evr), TRUE);
  EXPECT_EQ(evr, 0u);
  EXPECT_EQ(QLN_IsVideoRenderEVR(nullptr), FALSE);

  auto adjust = request(9, window);
  adjust.RendererAdjustValue = 10.0f;
  for (DWORD op = 9; op <= 12; ++op) {
    adjust.SubOperation = op;
    EXPECT_EQ(send(adjust), FALSE) << op;
  }
  // Distinct start values show that a refused query leaves the caller's array as it was.
  FLOAT range[4] = {1, 2, 3, 4};
  EXPECT_EQ(QLN_GetVideoRenderFilterProcAmpRange(0, range), FALSE);
  EXPECT_EQ(range[0], 1.0f);
  EXPECT_EQ(renderer->calls().count("SetProcAmpControl"), 0);
}

TEST_F(VideoWindow, WithoutARendererOnlyTheRepaintSucceeds) {
  start(0);
  EXPECT_EQ(send(0, window), FALSE);
  // Sub-operation 0 cannot succeed without a renderer, so the flag is forced. The refusals below
  // then come from the missing renderer and not from the clipping window check.
  gm().ClippingWindowSet = 1;
  EXPECT_EQ(send(8, window), TRUE);
  for (DWORD op : {2u, 3u, 4u, 7u}) {
    auto r = request(op, window);
    // The pair becomes 1:0, which differs from the stored one, so sub-operation 7 cannot succeed
    // early as unchanged.
    r.AspectX = 1.0;
    EXPECT_EQ(send(r), FALSE) << op;
  }
  EXPECT_EQ(QLN_PresetVideoAvailableStreamSource(1), FALSE);
}

TEST_F(VideoWindow, NativeSizesWithoutAUsablePictureAreRefused) {
  struct Case {
    LONG width;
    LONG height;
    BOOL result;
  };
  // The last two rows sit on either side of a large size: 65536 x 16384 is 1,073,741,824 pixels
  // and is refused, while 32768 x 32767 is 1,073,709,056, just 32,768 fewer, and is accepted. The
  // negative width must not come out as a huge unsigned one.
  const Case cases[] = {{720, 480, TRUE},   {0, 480, FALSE},       {720, 0, FALSE},
                        {-720, 480, FALSE}, {65536, 16384, FALSE}, {32768, 32767, TRUE}};
  start(9);
  ASSERT_EQ(send(0, window), TRUE);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    renderer->setNativeSize(c.width, c.height);
    DWORD w = 1, h = 1;
    EXPECT_EQ(QLN_GetClippingWindowNativeVideoSize(&w, &h), c.result);
    if (c.result) {
      EXPECT_EQ(w, static_cast<DWORD>(c.width));
      EXPECT_EQ(h, static_cast<DWORD>(c.height));
    } else {
      EXPECT_EQ(w, 1u);
    }
  }
  EXPECT_EQ(QLN_GetClippingWindowNativeVideoSize(nullptr, nullptr), FALSE);
}

TEST_F(VideoWindow, MaximiseWritesThePlacementAndKeepsTheFlagThatTookEffect) {
  start(9);
  auto r = request(1, window);
  // Any non-zero value maximises, and the value itself is stored, not reduced to 1.
  r.Maximize = 5;
  EXPECT_EQ(send(r), TRUE);
  EXPECT_TRUE(IsZoomed(window));
  EXPECT_EQ(gm().VideoWindowMaximized, 5u);
  r.Maximize = 0;
  EXPECT_EQ(send(r), TRUE);
  EXPECT_FALSE(IsZoomed(window));
  r.Window = reinterpret_cast<HWND>(0x1234);
  r.Maximize = 1;
  EXPECT_EQ(send(r), FALSE);
  // The request with an invalid handle asked for 1 and failed, so the 0 from the last successful
  // request stays.
  EXPECT_EQ(gm().VideoWindowMaximized, 0u);
}

TEST_F(VideoWindow, RefreshAsksTheCaptionRendererOnlyWhenAskedAndCaptionsAreOpen) {
  medialibkit::OutsideFakes outside;
  start(9);
  ASSERT_EQ(gm().LoadTextStreamRenderer(), S_OK);
  auto captions = outside.renderers().at(0);
  ASSERT_EQ(send(0, window), TRUE);
  auto r = request(2, window);
  r.RefreshCaptions = 1;
  r.RefreshReserved = 9;
  EXPECT_EQ(send(r), TRUE);
  EXPECT_EQ(captions->log().count(17), 0) << "captions are closed";
  // The pair is stored even though closed captions kept the renderer from being asked; later
  // refreshes depend on it.
  EXPECT_EQ(gm().RefreshPair[0], 1u);
  EXPECT_EQ(gm().RefreshPair[1], 9u);
  gm().CaptionEnable = 1;
  EXPECT_EQ(send(r), TRUE);
  EXPECT_EQ(captions->log().count(17), 1);
  // Its failure is the refresh's, and the position is left.
  captions->log().fail(17, E_FAIL);
  renderer->calls().clearLog();
  EXPECT_EQ(send(r), FALSE);
  // The caption renderer is asked before the picture is positioned, so its failure ends the
  // refresh with no positioning call.
  EXPECT_EQ(renderer->calls().count("SetVideoPosition"), 0);
  // A new aspect pair refreshes with the stored pair.
  auto aspect = request(7, window);
  aspect.AspectX = 2.0;
  aspect.AspectY = 1.0;
  EXPECT_EQ(send(aspect), FALSE);
  // The aspect request left its own RefreshCaptions at 0, yet the count rises from 2 to 3, because
  // the refresh it triggers uses the stored pair 1 and 9. The failure set above still applies,
  // hence the FALSE.
  EXPECT_EQ(captions->log().count(17), 3);
}

// The display-change rebuild on a graph of a decoder and the renderer.
class DisplayChange : public VideoWindow {
 protected:
  // The order matters: the stream count has to be preset before the rear graph flag goes up, and
  // the decoder must be in the graph before its output is connected. The slot tells the library
  // which kind of decoder it holds, independently of the pin's name.
  void build(LPCWSTR decoderPin, Component slot) {
    start(9, false);
    ASSERT_EQ(QLN_PresetVideoAvailableStreamSource(2), TRUE) << "preset while only the front graph is built";
    gm().PlayableGraphBuilt = 1;
    decoder = medialibkit::FakeVideoDecoder::create(decoderPin);
    auto* graph = gm().component<IGraphBuilder>(Component::FilterGraph);
    ASSERT_EQ(graph->AddFilter(decoder.get(), u"Kit Video Decoder"), S_OK);
    gm().setComponent(slot, static_cast<IBaseFilter*>(decoder.get()));
    ASSERT_EQ(dshowkit::connectPins(decoder->outputPin(), renderer->inputPin()), S_OK);
    ASSERT_EQ(send(0, window), TRUE);
  }
  // The renderer the decoder's output feeds now.
  IPin* fedRendererPin() {
    dshow::ComPtr<IPin> peer;
    decoder->outputPin()->ConnectedTo(peer.put());
    return peer.get();
  }
  Ref<medialibkit::FakeVideoDecoder> decoder;
};

TEST_F(DisplayChange, TheRendererIsReplacedAndTheGraphComesBackInTheStateItWasIn) {
  struct Case {
    const char* name;
    LPCWSTR pin;
    Component slot;
    medialib::RunStateCode state;
  };
  // The second row puts a decoder with the other pin name in the MPEG slot, so finding the output
  // pin cannot rest on the slot alone.
  const Case cases[] = {
      {"running MPEG", kMpegDecoderOutputPinName, Component::CurrentMpegVideoDecoder, medialib::RunStateCode::Running},
      {"paused MPEG named like H.264", kDecoderOutputPinName, Component::CurrentMpegVideoDecoder,
       medialib::RunStateCode::Paused},
      {"stopped H.264", kDecoderOutputPinName, Component::CurrentH264VideoDecoder, medialib::RunStateCode::Stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.pin, c.slot);
    if (c.state == medialib::RunStateCode::Running) {
      ASSERT_EQ(gm().PlayMyFilterGraph(), S_OK);
    }
    if (c.state == medialib::RunStateCode::Paused) {
      ASSERT_EQ(gm().PauseMyFilerGraph(), S_OK);
    }
    // Holding a reference keeps the old renderer's address from being reused, which would make the
    // inequality below meaningless.
    const auto old = renderer;
    ASSERT_EQ(send(26, window), TRUE);
    const auto now = FakeVmr::live().back();
    EXPECT_NE(now.get(), old.get());
    EXPECT_EQ(fedRendererPin(), now->inputPin());
    EXPECT_EQ(gm().component<IBaseFilter>(Component::VideoRenderer), static_cast<IBaseFilter*>(now.get()));
    EXPECT_EQ(gm().RunState, static_cast<DWORD>(c.state));
    // The 2 was preset in build on the old renderer; the new one gets it from the count the
    // library kept.
    EXPECT_EQ(now->numberOfStreams(), 2u);
    EXPECT_EQ(now->renderingMode(), VMR9Mode_Windowless);
    EXPECT_EQ(now->clippingWindow(), window);
    EXPECT_EQ(now->destinationRect().right, 640);
    const auto names = loadingkit::filterNames(gm().Components[medialib::indexOf(Component::FilterGraph)]);
    // Exactly one entry means that the old renderer was taken out of the graph and not merely
    // disconnected.
    EXPECT_EQ(std::count(names.begin(), names.end(), u"Video Renderer"), 1);
    // Each case calls start again, so the fixture is taken down by hand. The references are
    // dropped and the window nulled, since the automatic TearDown still runs after the last case
    // and would otherwise destroy a dead handle.
    TearDown();
    decoder.reset();
    renderer.reset();
    window = nullptr;
  }
}

TEST_F(DisplayChange, AFailedStepStillRestoresTheRunState) {
  build(kMpegDecoderOutputPinName, Component::CurrentMpegVideoDecoder);
  ASSERT_EQ(gm().PlayMyFilterGraph(), S_OK);
  // With neither class registered the old renderer can be removed but no new one created, so the
  // rebuild breaks midway: the slot ends up empty while the graph is set running again.
  FakeVmr::unregisterClass(9);
  FakeVmr::unregisterClass(7);
  EXPECT_EQ(send(26, window), FALSE);
  EXPECT_EQ(gm().RunState, static_cast<DWORD>(medialib::RunStateCode::Running));
  EXPECT_EQ(gm().component<IBaseFilter>(Component::VideoRenderer), nullptr);
  // The next one rebuilds from the decoder again.
  FakeVmr::registerClass(9);
  EXPECT_EQ(send(26, window), FALSE) << "no renderer to disconnect";
}

TEST_F(VideoWindow, AnAudioOnlyGraphRebuildsNothingOnADisplayChange) {
  start(9);
  ASSERT_EQ(gm().PlayMyFilterGraph(), S_OK);
  ASSERT_EQ(send(0, window), TRUE);
  const auto before = FakeVmr::live().size();
  // No decoder slot is filled, so there is nothing to reconnect: the request succeeds, no renderer
  // is created, and the clipping window count stays at the 1 from sub-operation 0.
  EXPECT_EQ(send(26, window), TRUE);
  EXPECT_EQ(FakeVmr::live().size(), before);
  EXPECT_EQ(gm().RunState, static_cast<DWORD>(medialib::RunStateCode::Running));
  EXPECT_EQ(renderer->calls().count("SetVideoClippingWindow"), 1);
}

TEST_F(VideoWindow, TheVendorIsTheOneOfTheAdapterDrivingTheWindowsMonitor) {
  ui::setDisplays({
      {RECT{0, 0, 1920, 1080}, {}, true, u"", {"first", 0x10DE, 1}},
      {RECT{1920, 0, 3840, 1080}, {}, false, u"", {"second", 0x1002, 2}},
  });
  start(9);
  // Its left edge at 2000 lies within 1920 to 3840, so it is on the second display, while the
  // fixture's window at 0 is on the first.
  HWND second = ui::createWindow(RECT{2000, 100, 2640, 460});
  WORD vendor = 0;
  EXPECT_EQ(QLN_GetGraphicCardVendorCode(second, &vendor), TRUE);
  EXPECT_EQ(vendor, 0x1002);
  EXPECT_EQ(QLN_GetGraphicCardVendorCode(window, &vendor), TRUE);
  EXPECT_EQ(vendor, 0x10DE);
  EXPECT_EQ(QLN_GetGraphicCardVendorCode(window, nullptr), FALSE);
  ui::setDirect3DAvailable(false);
  EXPECT_EQ(QLN_GetGraphicCardVendorCode(second, &vendor), TRUE);
  // Without Direct3D the call still succeeds and reports vendor 0, overwriting the earlier value;
  // callers must treat 0 as unknown.
  EXPECT_EQ(vendor, 0);
  ui::setDirect3DAvailable(true);
  // A count of zero shows that every query released the Direct3D object it created.
  EXPECT_EQ(ui::direct3DObjectCount(), 0);
  DestroyWindow(second);
  // The display list outlives the fixture, so it is put back here for the tests that follow.
  ui::useScreenDisplays();
}

}  // namespace
