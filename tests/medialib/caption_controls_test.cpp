// The caption, teletext, data-broadcast and voice exports on recording components: which method
// each export reaches with which arguments, the two-step rows, the caption values the graph
// manager keeps, and what a missing component gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "medialib/audio_voice_contract.h"
#include "medialib/bml_browser_contract.h"
#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/quillon.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace {

using medialib::Component;
using medialib::MyFilterGraph;
using medialibkit::SlotCall;
using medialibkit::SlotLog;

double address(const void* p) { return double(reinterpret_cast<std::uintptr_t>(p)); }

// A plain COM object answering one private interface and recording through a SlotLog.
template <typename Interface>
class Recording : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == iid_ || riid == IID_IUnknown) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack
  SlotLog& log() { return log_; }
  ULONG refs() const { return refs_; }

 protected:
  explicit Recording(REFIID iid) : iid_(iid) {}
  SlotLog log_;

 private:
  IID iid_;
  std::atomic<ULONG> refs_{1};
};

class RecordingBrowser final : public Recording<IBmlBrowserControl> {
 public:
  RecordingBrowser() : Recording(IID_IBmlBrowserControl) {}
  HRESULT Open(HWND window, DWORD value) override {
    return log_.record(3, {double(reinterpret_cast<std::uintptr_t>(window)), double(value)});
  }
  HRESULT Close() override { return log_.record(4, {}); }
  HRESULT Refresh(const RECT* paint) override {
    if (paint == nullptr) return log_.record(5, {});
    return log_.record(5, {double(paint->left), double(paint->top), double(paint->right), double(paint->bottom)});
  }
  HRESULT ScrollUp() override { return log_.record(6, {}); }
  HRESULT ScrollDown() override { return log_.record(7, {}); }
  HRESULT Select() override { return log_.record(8, {}); }
  HRESULT MouseDown(DWORD x, DWORD y) override { return log_.record(9, {double(x), double(y)}); }
  HRESULT ReturnToPrevious() override { return log_.record(10, {}); }
  HRESULT MouseMove(DWORD x, DWORD y) override { return log_.record(11, {double(x), double(y)}); }
  HRESULT PageUp() override { return log_.record(12, {}); }
  HRESULT PageDown() override { return log_.record(13, {}); }
  HRESULT GetKernelRunningStatus(DWORD* status) override {
    if (status != nullptr) *status = 1;
    return log_.record(14, {address(status)});
  }
};

class RecordingVoiceDecoder final : public Recording<IAudioDecoderVoiceControl> {
 public:
  RecordingVoiceDecoder() : Recording(IID_IAudioDecoderVoiceControl) {}
  HRESULT Reserved3() override { return log_.record(3, {}); }
  HRESULT SelectVoice(DWORD fixed, DWORD voice) override { return log_.record(4, {double(fixed), double(voice)}); }
};

class CaptionControls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    gm().FrontGraphBuilt = 1;
    gm().PlayableGraphBuilt = 1;
  }
  void TearDown() override {
    gm().releaseComponent(Component::TextStreamRenderer);
    gm().releaseComponent(Component::BmlBrowser);
    gm().releaseComponent(Component::CurrentAacAudioDecoder);
    gm().FrontGraphBuilt = gm().PlayableGraphBuilt = 0;
    QLN_UninitializeComponent();
  }
  static MyFilterGraph& gm() { return *medialib::graphManager(); }

  dshowkit::Ref<medialibkit::FakeTextStreamRenderer> addRenderer() {
    auto renderer = medialibkit::FakeTextStreamRenderer::create();
    gm().setComponent(Component::TextStreamRenderer, static_cast<IBaseFilter*>(renderer.get()));
    return renderer;
  }

  // Outlive the graph manager's references (released in TearDown).
  RecordingBrowser browser;
  RecordingVoiceDecoder decoder;
  RecordingVoiceDecoder notABrowser;
};

struct Row {
  const char* name;
  std::function<BOOL()> call;
  std::vector<SlotCall> want;
};

HWND window(std::uintptr_t v) { return reinterpret_cast<HWND>(v); }

TEST_F(CaptionControls, EveryRendererExportReachesItsSlotWithItsArguments) {
  auto renderer = addRenderer();
  gm().OsdWidth = 1280;
  gm().OsdHeight = 720;
  DWORD pages = 0;
  renderer->setPageCount(31);
  const std::vector<Row> rows = {
      {"OpenTeletext", [] { return QLN_OpenTeletext(7, 8); }, {{3, {7, 8}}}},
      {"PageUp", [] { return QLN_TELETEXTPageUp(); }, {{4, {}}}},
      {"PageDown", [] { return QLN_TELETEXTPageDown(); }, {{5, {}}}},
      {"Red", [] { return QLN_TeletextDisplayRedPage(); }, {{6, {}}}},
      {"Green", [] { return QLN_TeletextDisplayGreenPage(); }, {{7, {}}}},
      {"Yellow", [] { return QLN_TeletextDisplayYellowPage(); }, {{8, {}}}},
      {"Blue", [] { return QLN_TeletextDisplayBluePage(); }, {{9, {}}}},
      {"FunctionKey", [] { return QLN_TeletextFuntionKeyPress(0x31); }, {{10, {0x31}}}},
      {"PageCount", [&] { return QLN_GetTotalTELETEXTPage(&pages); }, {{11, {address(&pages)}}}},
      {"PageIndex", [] { return QLN_TeletextPageIndex(100); }, {{12, {100}}}},
      {"PageRefresh", [] { return QLN_TeletextCurrentPageRefresh(); }, {{13, {}}}},
      {"CloseTeletext", [] { return QLN_CloseTeletext(); }, {{14, {}}}},
      {"CaptionEnable", [] { return QLN_SetCloseCaptionForISDBDeviceReceiver(1, 2, 3); }, {{15, {1}}, {24, {2, 3}}}},
      {"CaptionWindow", [] { return QLN_SetCloseCaptionHandle(window(0x4242)); }, {{16, {0x4242}}}},
      {"CaptionRefresh", [] { return QLN_CloseCaptionRefresh(); }, {{17, {}}}},
      {"CaptionReset", [] { return QLN_CloseCaptionReset(); }, {{18, {}}}},
      {"FontThin", [] { return QLN_SetSubtitleTeletextFontType(0); }, {{20, {100}}}},
      {"FontBold", [] { return QLN_SetSubtitleTeletextFontType(1); }, {{20, {900}}}},
      {"FontFlag2", [] { return QLN_SetSubtitleTeletextFontType(2); }, {{20, {900}}}},
      {"AutoLineFeed", [] { return QLN_SetCloseCaptionAutoLineFeed(5, 6); }, {{21, {5}}, {22, {6}}}},
      {"DisplayMode0", [] { return QLN_SetTextStreamDisplayMode(0); }, {{25, {0, 1280, 720}}}},
      {"DisplayMode1", [] { return QLN_SetTextStreamDisplayMode(1); }, {{25, {1, 0, 0}}}},
      {"DisplayMode2", [] { return QLN_SetTextStreamDisplayMode(2); }, {{25, {2, 0, 0}}}},
      {"DisplayMode3", [] { return QLN_SetTextStreamDisplayMode(3); }, {}},
      {"DecoderMode", [] { return QLN_SetTextStreamDecoderMode(4); }, {{28, {4}}}},
      {"PageId", [] { return QLN_SetTextStreamPageID(0x888); }, {{29, {0x888}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = renderer->log().calls().size();
    EXPECT_EQ(row.call(), TRUE);
    const auto calls = renderer->log().calls();
    EXPECT_EQ(std::vector<SlotCall>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), row.want);
  }
  EXPECT_EQ(pages, 31u);
  EXPECT_EQ(gm().CaptionEnable, 1u);
  EXPECT_EQ(gm().CaptionWindow, window(0x4242));
}

TEST_F(CaptionControls, AFailingFirstStepSkipsTheSecondAndTheStoredValuesStand) {
  auto renderer = addRenderer();
  renderer->log().fail(15, E_FAIL);
  renderer->log().fail(16, E_FAIL);
  renderer->log().fail(21, E_UNEXPECTED);
  EXPECT_EQ(QLN_SetCloseCaptionForISDBDeviceReceiver(1, 2, 3), FALSE);
  EXPECT_EQ(QLN_SetCloseCaptionHandle(window(0x77)), FALSE);
  EXPECT_EQ(QLN_SetCloseCaptionAutoLineFeed(5, 6), FALSE);
  EXPECT_EQ(renderer->log().count(24), 0);
  EXPECT_EQ(renderer->log().count(22), 0);
  EXPECT_EQ(gm().CaptionEnable, 1u);
  EXPECT_EQ(gm().CaptionWindow, window(0x77));

  // A failing second step is the result too.
  renderer->log().fail(15, S_OK);
  renderer->log().fail(24, E_FAIL);
  EXPECT_EQ(QLN_SetCloseCaptionForISDBDeviceReceiver(0, 2, 3), FALSE);
  EXPECT_EQ(renderer->log().count(24), 1);
  EXPECT_EQ(gm().CaptionEnable, 0u);
}

TEST_F(CaptionControls, EveryBrowserExportReachesItsSlotAndReleasesTheInterface) {
  gm().setComponent(Component::BmlBrowser, &browser);
  const ULONG held = browser.refs();
  DWORD status = 0;
  // A paint of part of a panel dragged up past the window's top.
  const RECT paint{12, -70, 212, 374};
  const std::vector<Row> rows = {
      {"Open", [] { return QLN_BMLOpen(window(0x99), 3); }, {{3, {0x99, 3}}}},
      {"Close", [] { return QLN_BMLClose(); }, {{4, {}}}},
      {"Refresh", [&] { return QLN_BMLRefresh(&paint); }, {{5, {12, -70, 212, 374}}}},
      {"ScrollUp", [] { return QLN_BMLScrollUp(); }, {{6, {}}}},
      {"ScrollDown", [] { return QLN_BMLScrollDown(); }, {{7, {}}}},
      {"Select", [] { return QLN_BMLSelect(); }, {{8, {}}}},
      {"MouseDown", [] { return QLN_BMLMouseDown(10, 20); }, {{9, {10, 20}}}},
      {"Return", [] { return QLN_BMLReturnToPrevious(); }, {{10, {}}}},
      {"MouseMove", [] { return QLN_BMLMouseMove(30, 40); }, {{11, {30, 40}}}},
      {"PageUp", [] { return QLN_BMLPageUp(); }, {{12, {}}}},
      {"PageDown", [] { return QLN_BMLPageDown(); }, {{13, {}}}},
      {"Status", [&] { return QLN_BMLGetKernelRuningStatus(&status); }, {{14, {address(&status)}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = browser.log().calls().size();
    EXPECT_EQ(row.call(), TRUE);
    const auto calls = browser.log().calls();
    EXPECT_EQ(std::vector<SlotCall>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), row.want);
  }
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(browser.refs(), held);
  browser.log().fail(8, E_FAIL);
  EXPECT_EQ(QLN_BMLSelect(), FALSE);
  // A repaint without a rectangle is refused before the browser is asked.
  const std::size_t before = browser.log().calls().size();
  EXPECT_EQ(QLN_BMLRefresh(nullptr), FALSE);
  EXPECT_EQ(browser.log().calls().size(), before);
}

TEST_F(CaptionControls, VoiceSelectionPassesTheVoiceOnlyForFlagZero) {
  gm().setComponent(Component::CurrentAacAudioDecoder, &decoder);
  EXPECT_EQ(QLN_OrrelVaneVoiceSelect(0, 2), TRUE);
  EXPECT_EQ(QLN_OrrelVaneVoiceSelect(1, 2), TRUE);
  EXPECT_EQ(QLN_OrrelVaneVoiceSelect(7, 5), TRUE);
  EXPECT_EQ(decoder.log().calls(), (std::vector<SlotCall>{{4, {1, 2}}, {4, {0, 0}}, {4, {0, 0}}}));
  decoder.log().fail(4, E_FAIL);
  EXPECT_EQ(QLN_OrrelVaneVoiceSelect(0, 1), FALSE);
  // Voice selection needs a playable graph, not a front graph.
  gm().FrontGraphBuilt = 0;
  decoder.log().fail(4, S_OK);
  EXPECT_EQ(QLN_OrrelVaneVoiceSelect(0, 1), TRUE);
  gm().PlayableGraphBuilt = 0;
  EXPECT_EQ(QLN_OrrelVaneVoiceSelect(0, 1), FALSE);
}

TEST_F(CaptionControls, MissingComponentsFailExceptTheBrowser) {
  DWORD out = 0;
  for (BOOL result : {QLN_OpenTeletext(1, 2), QLN_TELETEXTPageUp(), QLN_GetTotalTELETEXTPage(&out),
                      QLN_CloseTeletext(), QLN_SetCloseCaptionForISDBDeviceReceiver(1, 0, 0),
                      QLN_SetCloseCaptionHandle(window(5)), QLN_SetSubtitleTeletextFontType(1),
                      QLN_SetCloseCaptionAutoLineFeed(1, 1), QLN_SetTextStreamDisplayMode(0),
                      QLN_SetTextStreamPageID(1), QLN_OrrelVaneVoiceSelect(0, 1)})
    EXPECT_EQ(result, FALSE);
  // Kept although nothing was there to take them.
  EXPECT_EQ(gm().CaptionEnable, 1u);
  EXPECT_EQ(gm().CaptionWindow, window(5));
  const RECT paint{0, 0, 1, 1};
  for (BOOL result : {QLN_BMLOpen(window(1), 0), QLN_BMLClose(), QLN_BMLMouseMove(1, 1), QLN_BMLRefresh(&paint),
                      QLN_BMLGetKernelRuningStatus(&out)})
    EXPECT_EQ(result, TRUE);
  // ...but a repaint without a rectangle is refused even then.
  EXPECT_EQ(QLN_BMLRefresh(nullptr), FALSE);
  EXPECT_EQ(out, 0u);
  // A component without the interface gives the query's failure.
  gm().setComponent(Component::BmlBrowser, &notABrowser);
  EXPECT_EQ(QLN_BMLClose(), FALSE);
  // Every row needs the front graph.
  gm().FrontGraphBuilt = 0;
  EXPECT_EQ(QLN_BMLClose(), FALSE);
  EXPECT_EQ(QLN_SetTextStreamDisplayMode(3), FALSE);
}

TEST_F(CaptionControls, AFullTearForgetsTheCaptionValues) {
  EXPECT_EQ(QLN_SetCloseCaptionHandle(window(5)), FALSE);
  EXPECT_EQ(QLN_SetCloseCaptionForISDBDeviceReceiver(1, 0, 0), FALSE);
  QLN_TearFilterGraph(0);
  EXPECT_EQ(gm().CaptionEnable, 1u);
  gm().FrontGraphBuilt = 1;
  QLN_TearFilterGraph(1);
  EXPECT_EQ(gm().CaptionEnable, 0u);
  EXPECT_EQ(gm().CaptionWindow, nullptr);
}

}  // namespace
