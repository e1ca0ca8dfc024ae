// The media-file build's rules against a scripted stream source (answers chosen by the test, every
// slot call recorded) and the kit's recording decoders and renderers: the stream-type codes choose
// the decoders, an H.264 decoder gets both switches on, sound alone leaves the video renderer
// unconnected, the analysis wait ends after 5000 ms of clock time and the event is taken back from
// the source before it is closed.
#include <gtest/gtest.h>

#include <optional>

#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "medialib/stream_source_contract.h"
#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/graph_fakes.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/medialib_kit/vmr_fakes.h"
#include "tests/medialib_kit/graph_access.h"

// Drives the media-file build export against an in-process source filter registered under this
// class id. The fixture's factory makes a new filter for each build and copies the current script
// into it, so a test fills the script first, builds, and then reads what happened. Results come
// from three places: the export's return values, the call logs of the source and fakes, and the
// library's component members with their pin connections. The fixture keeps its own reference to
// the newest source, so its log can still be read once a failed build has dropped the graph.
DEFINE_GUID(CLSID_ScriptedStreamSource, 0x2BEF97E5, 0xA045, 0x44F9, 0x90, 0x82, 0x0B, 0xD1, 0x32, 0xCF, 0xFD, 0x73);

namespace {

using medialib::Component;
using medialib::MyFilterGraph;
using medialibkit::SlotCall;

using medialibkit::gm;
using medialibkit::member;

// What the scripted source reports once its analysis is started.
struct Script {
  // The scripted source treats 21 as no stream: its present calls answer 0 for 21 and 1 for any
  // other code, including codes the build has no decoder for.
  DWORD videoType = 21;
  DWORD audioType = 21;
  BYTE text[3] = {0, 0, 0};
  bool signal = true;  // false: the analysis never ends
};

// Offers a single media type that carries a major type and nothing more. That is enough to
// negotiate a connection, and no samples are sent.
class ScriptedPin final : public CBaseOutputPin {
 public:
  ScriptedPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, const GUID& major)
      : CBaseOutputPin(NAME("scripted"), filter, lock, nullptr, name), major_(major) {}
  // S_FALSE is a success code, but the base class accepts a type on S_OK alone, so any other major
  // type is turned down.
  HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == major_ ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    // Ends the type enumeration after position 0; without it an enumerator would be given the same
    // type for ever.
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&major_);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Overwrites whatever the input pin asked for with one 4096-byte buffer, because an allocator
    // needs a non-zero count and size before the connection can complete.
    props->cBuffers = 1;
    props->cbBuffer = 4096;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(props, &actual);
  }

 private:
  GUID major_;
};

// One object serves as filter, file source and stream source control. Most calls return what the
// log's record gives back, so a failure set with fail() for a slot reaches the build as that
// call's own result.
class ScriptedSource final : public CBaseFilter, public IFileSourceFilter, public IStreamSourceControl {
 public:
  explicit ScriptedSource(const Script& script)
      : CBaseFilter(NAME("scripted stream source"), nullptr, &lock_, CLSID_ScriptedStreamSource),
        script_(script),
        video_(this, &lock_, u"Video", MEDIATYPE_Video),
        audio_(this, &lock_, u"Audio", MEDIATYPE_Audio),
        caption_(this, &lock_, u"Caption", MEDIATYPE_Stream) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast picks the base whose method table the caller expects; the filter has several
    // IUnknown bases, so a plain this would not do.
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IID_IStreamSourceControl) return GetInterface(static_cast<IStreamSourceControl*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    CBasePin* pins[] = {&video_, &audio_, &caption_};
    return n >= 0 && n < 3 ? pins[n] : nullptr;
  }

  // Ignores the path, so no file has to exist for the source. The number 100 keeps this call apart
  // from the control interface's slots, 3 to 16.
  HRESULT Load(LPCOLESTR, const AM_MEDIA_TYPE*) override { return log_.record(100, {}); }
  HRESULT GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

  HRESULT SetMode(DWORD mode) override { return log_.record(3, {double(mode)}); }
  HRESULT GetVideoPresent(DWORD* p) override {
    *p = script_.videoType != 21;
    return log_.record(4, {});
  }
  // Gives the same answer for any index and fills in the stream type alone; the index asked for
  // shows up only in the log.
  HRESULT GetVideoStream(DWORD index, StreamSourceRecord* r) override {
    r->StreamType = script_.videoType;
    return log_.record(5, {double(index)});
  }
  HRESULT GetAudioPresent(DWORD* p) override {
    *p = script_.audioType != 21;
    return log_.record(6, {});
  }
  HRESULT GetAudioStream(DWORD index, StreamSourceRecord* r) override {
    r->StreamType = script_.audioType;
    return log_.record(7, {double(index)});
  }
  // Stores the handle without duplicating it, so the caller still owns it and must pass null
  // before closing it. The log holds 1 or 0 because handle values differ between runs.
  HRESULT SetAnalysisEvent(HANDLE event) override {
    event_ = event;
    return log_.record(8, {event != nullptr ? 1.0 : 0.0});
  }
  // Sets the event inside the call, so the build's later wait finds it already signalled. With
  // signal false or no event stored, that wait can end only by its timeout.
  HRESULT StartAnalysis() override {
    if (script_.signal && event_ != nullptr) SetEvent(event_);
    return log_.record(9, {});
  }
  HRESULT GetTextStreamFlags(BYTE* flags) override {
    std::copy(std::begin(script_.text), std::end(script_.text), flags);
    return log_.record(10, {});
  }
  HRESULT SetSpeed(double s) override { return log_.record(11, {s}); }
  HRESULT GetSpeed(double* s) override {
    *s = 1.0;
    return log_.record(12, {});
  }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT SetProgramHints(DWORD a, DWORD b, DWORD c, DWORD d) override {
    return log_.record(14, {double(a), double(b), double(c), double(d)});
  }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT SetLanguage(DWORD japanese) override { return log_.record(16, {double(japanese)}); }

  medialibkit::SlotLog& log() { return log_; }

 private:
  CCritSec lock_;
  Script script_;
  HANDLE event_ = nullptr;
  ScriptedPin video_, audio_, caption_;
  medialibkit::SlotLog log_;
};

// Installs the fakes and the source's factory before the library is initialised, and takes them
// away only after it is uninitialised, so the library never runs without the classes it creates.
class BuildRules : public ::testing::Test {
 protected:
  void SetUp() override {
    outside.emplace();
    graph.emplace();
    medialibkit::FakeVmr::registerClass(9);
    medialibkit::FakeAudioRenderer::registerClass();
    // The lambda reads the script when it is called, not when it is registered, so a test can
    // change it between builds without registering again.
    win32::registerBuiltinClass(CLSID_ScriptedStreamSource, [this](IUnknown* outer, REFIID riid, void** ppv) {
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      source = dshowkit::Ref<ScriptedSource>::share(new ScriptedSource(script));
      return source->NonDelegatingQueryInterface(riid, ppv);
    });
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  }
  void TearDown() override {
    QLN_UninitializeComponent();
    win32::unregisterBuiltinClass(CLSID_ScriptedStreamSource);
    medialibkit::FakeAudioRenderer::unregisterClass();
    medialibkit::FakeVmr::unregisterClass(9);
    source = {};
    graph.reset();
    outside.reset();
  }
  // The hints are fixed at types 3 and 8 whatever the script says. A script with 0 and 5 must
  // still give the MPEG decoders, which shows that the source's reported codes decide and not the
  // hints.
  BOOL build(DWORD mode, DWORD* audioOnly, DWORD* text) {
    if (QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0) != TRUE) return FALSE;
    return QLN_AutoConstructPlayMediaFileFilterGraph(mode, u"\\rec\\a.dts", audioOnly, &text[0], &text[1], &text[2], 3,
                                                     0x181, 8, 0x183, 1);
  }
  // True when at least one pin has a peer. Next returns each pin with a reference added, so every
  // pass releases it, even after a connected one was found.
  static bool connected(IUnknown* filter) {
    auto f = dshow::queryInterface<IBaseFilter>(filter, IID_IBaseFilter);
    dshow::ComPtr<IEnumPins> pins;
    if (!f || FAILED(f->EnumPins(pins.put()))) return false;
    IPin* p = nullptr;
    ULONG n = 0;
    bool any = false;
    while (pins->Next(1, &p, &n) == S_OK) {
      dshow::ComPtr<IPin> peer;
      any = any || SUCCEEDED(p->ConnectedTo(peer.put()));
      p->Release();
    }
    return any;
  }

  loadingkit::IsolatedRegistry registry;
  std::optional<medialibkit::OutsideFakes> outside;
  std::optional<medialibkit::GraphFakes> graph;
  Script script;
  dshowkit::Ref<ScriptedSource> source;
};

TEST_F(BuildRules, StreamTypeCodesChooseTheDecodersAndTheRenderersTheyFeed) {
  struct Case {
    DWORD video, audio;
    bool videoDecoder;
    bool h264;
    const CLSID* audioDecoder;  // null: none
    DWORD audioOnly;
  };
  // Code 2 is reported as present, since it is not 21, yet brings no video decoder and counts as
  // sound alone. Video 3 with audio 21 is the reverse: picture only, with audioOnly 0.
  const Case kCases[] = {
      {0, 5, true, false, &CLSID_OutsideMpegAudioDecoder, 0},
      {1, 8, true, false, &CLSID_OutsideAacAudioDecoder, 0},
      {3, 9, true, true, &CLSID_OutsideAacAudioDecoder, 0},
      {3, 21, true, true, nullptr, 0},
      {2, 6, false, false, &CLSID_OutsideMpegAudioDecoder, 1},
      {21, 8, false, false, &CLSID_OutsideAacAudioDecoder, 1},
      {21, 10, false, false, &CLSID_OutsideMpegAudioDecoder, 1},
      {21, 19, false, false, &CLSID_OutsideMpegAudioDecoder, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "video " << c.video << " audio " << c.audio);
    script = Script{c.video, c.audio};
    // The fakes keep earlier cases' decoders, so only growth is checked, and back() is then the
    // decoder this case made.
    const std::size_t decodersBefore = outside->decoders().size();
    const std::size_t audioBefore = graph->audioDecoders().size();
    // Starting at 9 makes an output the build never writes fail the checks below.
    DWORD audioOnly = 9, text[3] = {9, 9, 9};
    ASSERT_EQ(build(0, &audioOnly, text), TRUE);
    EXPECT_EQ(audioOnly, c.audioOnly);
    EXPECT_EQ(text[0] + text[1] + text[2], 0u);
    // The build's calls, in order; the event is taken back before the build closes it.
    const std::vector<SlotCall> expected = {{100, {}}, {3, {0}}, {14, {3, 0x181, 8, 0x183}}, {16, {1}}, {8, {1}},
                                            {9, {}},   {4, {}},  {5, {1}},                   {6, {}},  {7, {1}},
                                            {10, {}},  {8, {0}}};
    // The same twelve calls are expected in each case, so stream 1 of both kinds is read even when
    // the source has just reported none.
    EXPECT_EQ(source->log().calls(), expected);

    ASSERT_EQ(outside->decoders().size(), decodersBefore + (c.videoDecoder ? 1 : 0));
    if (c.videoDecoder) {
      auto& log = outside->decoders().back()->log();
      EXPECT_EQ(log.count(5) == 1 && log.count(6) == 1, c.h264);
      if (c.h264) {
        EXPECT_EQ(log.calls(), (std::vector<SlotCall>{{5, {1}}, {6, {1}}}));
      }
      EXPECT_EQ(member(Component::CurrentH264VideoDecoder) != nullptr, c.h264);
      EXPECT_EQ(member(Component::CurrentMpegVideoDecoder) != nullptr, !c.h264);
    }
    ASSERT_EQ(graph->audioDecoders().size(), audioBefore + (c.audioDecoder ? 1 : 0));
    if (c.audioDecoder) {
      CLSID made{};
      graph->audioDecoders().back()->GetClassID(&made);
      EXPECT_EQ(made, *c.audioDecoder);
      EXPECT_EQ(member(Component::CurrentAacAudioDecoder) != nullptr, *c.audioDecoder == CLSID_OutsideAacAudioDecoder);
    }
    EXPECT_EQ(connected(member(Component::VideoRenderer)), c.videoDecoder);
    EXPECT_EQ(connected(member(Component::AudioRenderer)), c.audioDecoder != nullptr);
    EXPECT_EQ(member(Component::TextStreamRenderer), nullptr);
    QLN_TearFilterGraph(1);
  }
}

// A step the source or the H.264 decoder refuses ends the build with its failure; the export then
// tears the graph down.
TEST_F(BuildRules, ARefusedSourceSettingOrDecoderSwitchEndsTheBuild) {
  struct Case {
    const char* step;
    int sourceSlot;   // 0: none
    int decoderSlot;  // 0: none
  };
  const Case kCases[] = {{"mode", 3, 0}, {"hints", 14, 0}, {"language", 16, 0}, {"switch 1", 0, 5}, {"switch 2", 0, 6}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.step);
    // Type 3 selects the H.264 decoder, the one that receives switches 5 and 6; another video type
    // would never reach the refused step.
    script = Script{3, 8};
    outside.reset();
    // A fresh set of fakes carries over no failure set by an earlier case.
    outside.emplace();
    if (c.decoderSlot != 0) outside->failDecoderSlot(c.decoderSlot, E_INVALIDARG);
    // Captures the case by value because the registered factory outlives this pass of the loop.
    win32::registerBuiltinClass(CLSID_ScriptedStreamSource, [this, c](IUnknown* outer, REFIID riid, void** ppv) {
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      source = dshowkit::Ref<ScriptedSource>::share(new ScriptedSource(script));
      // The failure has to be set here: the source does not exist before the build asks for it,
      // and its settings are called within that same build.
      if (c.sourceSlot != 0) source->log().fail(c.sourceSlot, E_INVALIDARG);
      return source->NonDelegatingQueryInterface(riid, ppv);
    });
    DWORD audioOnly = 9, text[3] = {9, 9, 9};
    EXPECT_EQ(build(0, &audioOnly, text), FALSE);
    EXPECT_EQ(gm().FrontGraphBuilt, 0u);
    EXPECT_EQ(gm().PlayableGraphBuilt, 0u);
    // Nothing after the refused step: no analysis for a refused setting, no connection for a
    // refused switch.
    if (c.sourceSlot != 0) EXPECT_EQ(source->log().count(9), 0);
    if (c.decoderSlot != 0) EXPECT_FALSE(connected(member(Component::VideoRenderer)));
  }
}

TEST_F(BuildRules, TextFlagsBringTheCaptionRendererOnTheFileSide) {
  script = Script{1, 8, {0, 1, 0}};
  DWORD audioOnly = 9, text[3] = {9, 9, 9};
  ASSERT_EQ(build(0, &audioOnly, text), TRUE);
  EXPECT_EQ(text[0], 0u);
  EXPECT_EQ(text[1], 1u);
  EXPECT_EQ(text[2], 0u);
  ASSERT_FALSE(outside->renderers().empty());
  const auto calls = outside->renderers().back()->log().calls();
  // Searches for the call instead of comparing the whole log, so other calls to the renderer may
  // come before or after it.
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), SlotCall{23, {0}}) != calls.end());
  EXPECT_TRUE(connected(member(Component::TextStreamRenderer)));
  EXPECT_TRUE(connected(member(Component::VideoRenderer))) << "the renderers are connected whatever the flags say";
  QLN_TearFilterGraph(1);
}

TEST_F(BuildRules, AnAnalysisThatNeverEndsIsWaitedForFiveSecondsOfClockTime) {
  win32::VirtualClock clock;
  win32::installClock(&clock);
  // Lets the wait use up virtual time by itself; the test thread is inside the build and cannot
  // move the clock.
  clock.setAutoAdvance(true);
  script = Script{};
  script.signal = false;
  DWORD audioOnly = 9, text[3] = {9, 9, 9};
  const std::int64_t start = clock.monotonic();
  // Nothing reported: mode 1 allows no other reader.
  EXPECT_EQ(build(1, &audioOnly, text), FALSE);
  const std::int64_t waited = clock.monotonic() - start;
  EXPECT_GE(waited, 5000 * win32::kTicksPerMs);
  // The 100 ms of slack allows small extra waits but would catch a second full wait for the
  // analysis.
  EXPECT_LT(waited, 5100 * win32::kTicksPerMs);
  const auto calls = source->log().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (SlotCall{8, {0}})) << "the event is taken back from the source";
  EXPECT_EQ(gm().FrontGraphBuilt, 0u);
  win32::installClock(nullptr);
}

}  // namespace
