// Filter and device loading: the fixed loaders with creation failing per class identifier, the
// renderer fall-backs, the text-stream renderer's callback, devices matched by name and path in
// each category (with the device-listing exports bound by ordinal), the BDA pin preparation of a
// tuner, and an enumerator that gives nothing.
#include "medialib/filter_loading.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <string>
#include <vector>

#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/text_stream_picture.h"
#include "platform/com/com.h"
#include "platform/dshow/audio_renderer.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/vmr.h"
#include "platform/win32/registry.h"
#include "platform/win32/trace.h"
#include "platform/win32/wstring.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/export_binder.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace {

using dshow::ComPtr;
using loadingkit::KitFilter;
using medialib::Component;
using medialib::FixedFilter;
using medialib::MyFilterGraph;

// Each test starts with an initialised library and an empty graph held by the graph manager. The
// helpers read the manager's Components and Loaded arrays directly, since the tests care about the
// two disagreeing: a filter can be held while its flag is still 0.
class Loading : public ::testing::Test {
 protected:
  // The order matters: the graph manager that gm() dereferences is there only after the library is
  // initialised. A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    ASSERT_EQ(gm().InitializeGraphBuilder(), S_OK);
  }
  void TearDown() override {
    // Creation failures are set through free functions and not through the fixture, so a test that
    // stops early would otherwise hand its failures to the next one.
    win32::clearClassCreateFailures();
    // The manager can be null when SetUp failed, hence the check. Both built flags are zeroed
    // before the library is uninitialised, so that it finds neither graph marked as built.
    if (MyFilterGraph* m = medialib::graphManager()) m->FrontGraphBuilt = m->PlayableGraphBuilt = 0;
    QLN_UninitializeComponent();
  }
  static MyFilterGraph& gm() { return *medialib::graphManager(); }
  static IUnknown* graph() { return gm().Components[medialib::indexOf(Component::FilterGraph)]; }
  static DWORD loaded(Component c) { return gm().Loaded[medialib::indexOf(c)]; }
  static IUnknown* member(Component c) { return gm().Components[medialib::indexOf(c)]; }
  // Gives GUID_NULL when the object has no IBaseFilter, so a comparison with a real class
  // identifier then fails instead of crashing.
  static CLSID classOf(IUnknown* filter) {
    CLSID clsid = GUID_NULL;
    if (auto f = dshow::queryInterface<IBaseFilter>(filter, IID_IBaseFilter)) f->GetClassID(&clsid);
    return clsid;
  }
  static bool inGraph(const std::u16string& name) {
    const auto names = loadingkit::filterNames(graph());
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // Compares whole lines, not parts of them. The trace keeps growing during a test, so a test that
  // repeats a call clears it first; otherwise an earlier line would satisfy the check.
  bool traced(const std::string& text) const { return std::find(trace.begin(), trace.end(), text) != trace.end(); }

  // Declared before the sink, whose callback writes into it. Members are destroyed in reverse
  // order, so the sink is gone before the vector is.
  std::vector<std::string> trace;
  win32::ScopedTraceSink sink{[this](std::string_view text) { trace.emplace_back(text); }};
};

// ---- the fixed components

struct FixedRow {
  FixedFilter filter;
  const char16_t* graphName;
  const char* failure;
};

// The names and messages are written out here and not taken from kFixedFilters, so a changed
// string in the library shows up as a failure. The texts have to match to the character, including
// the space before each exclamation mark.
const FixedRow kFixedRows[] = {
    {FixedFilter::VideoInfiniteTee, u"Video Infinite Tee",
     "(MyFilterGraph::LoadVideoInfiniteTeeFilter) Couldn't Load Backend Infinite Tee Filter !"},
    {FixedFilter::AudioInfiniteTee, u"Audio Infinite Tee",
     "(MyFilterGraph::LoadAudioInfiniteTeeFilter) Couldn't Load Backend Infinite Tee Filter !"},
    {FixedFilter::TSFileWriter, u"Orrel's TS File Writer",
     "(MyFilterGraph::LoadTSFileWriterFilter) Couldn't Load Transport Stream File Writer Filter !"},
    {FixedFilter::PSFileWriter, u"Orrel's PS File Writer",
     "(MyFilterGraph::LoadPSFileWriterFilter) Couldn't Load Program Stream File Writer Filter !"},
    {FixedFilter::AVIDecompressor, u"Orrel AVI Decompressor",
     "(MyFilterGraph::LoadAVIDecompressorFilter) Couldn't Load AVI Decompressor Filter !"},
    {FixedFilter::AVIDecompressorForRecording, u"Orrel AVI Decompressor For Recording",
     "(MyFilterGraph::LoadAVIDecompressorFilterForRecording) Couldn't Load AVI Decompressor Filter !"},
    {FixedFilter::FileSourceAsynchronous, u"Async File Source",
     "(MyFilterGraph::LoadFileSourceAsynchronousFilter) Couldn't Load Asynchronous File Source Filter !"},
    {FixedFilter::ProgramStreamMpegMuxer, u"Orrel's MPEG MUX",
     "(MyFilterGraph::LoadProgramStreamMpegMuxer) Couldn't Load MPEG Muxer Filter !"},
    {FixedFilter::OrrelMpeg2VideoEncoder, u"Orrel's Mpeg-2 Video Encoder",
     "(MyFilterGraph::LoadOrrelMpeg2VideoEncoderFilter) Couldn't Load Mpeg-2 Video Encoder Filter !"},
    {FixedFilter::OrrelMp3AudioEncoder, u"Orrel's MP3 Audio Encoder",
     "(MyFilterGraph::LoadOrrelMp3AudioEncoderFilter) Couldn't Load MP3 Audio Encoder Filter !"},
    {FixedFilter::StreamFileWriter, u"Orrel's Stream File Writer",
     "(MyFilterGraph::LoadStreamFileWriterFilter) Couldn't Load Stream File Writer Filter !"},
    {FixedFilter::Mpeg2Muxer, u"Orrel's MPEG-2 Muxer",
     "(MyFilterGraph::LoadMpeg2MuxerFilter) Couldn't Load Orrel's MPEG-2 Muxer Filter !"},
    {FixedFilter::WMASFWriter, u"Orrel's ASF Writer",
     "(MyFilterGraph::LoadWMASFWriterFilter) Couldn't Load Orrel's ASF Writer Filter !"},
    {FixedFilter::WMASFReader, u"Orrel's ASF Reader",
     "(MyFilterGraph::LoadWMASFReaderFilter) Couldn't Load Orrel's ASF Reader Filter !"},
    {FixedFilter::NetworkProvider, u"Orrel's Network Provider",
     "(MyFilterGraph::LoadNetworkProvider) Couldn't Load Orrel Vane Network Provider Filter !"},
    {FixedFilter::BMLBrowser, u"Orrel's BML Browser",
     "(MyFilterGraph::LoadBMLBrowserFilter) Couldn't Load Orrel BML Browser Filter !"},
    {FixedFilter::SIParser, u"Orrel's SI Parser",
     "(MyFilterGraph::LoadSIParserFilter) Couldn't Load Orrel SI Parser Filter !"},
    {FixedFilter::TransportStreamDecryptDemux, u"Orrel's TS Decryptor And Demux",
     "(MyFilterGraph::LoadTransportStreamDecryptDemuxFilter) Couldn't Load TS Decrypt And Demux Filter !"},
    {FixedFilter::NullTerminal, u"Null Terminal",
     "(MyFilterGraph::LoadNullTerminalFilter) Couldn't Load Null Terminal Filter !"},
    {FixedFilter::Deinterlace, u"Orrel Video Deinterlace",
     "(MyFilterGraph::LoadDeinterlaceFilter) Couldn't Load Video Deinterlace Filter !"},
    {FixedFilter::MpegStreamSource, u"Orrel's Mpeg Stream Source",
     "(MyFilterGraph::LoadMpegStreamSourceFilter) Couldn't Load Mpeg Stream Source Filter !"},
};
// Only the number of rows is compared: a loader added to the library without a row here stops the
// build, but a row entered twice in place of another would not.
static_assert(std::size(kFixedRows) == medialib::kFixedFilters.size());

TEST_F(Loading, EachFixedLoaderLoadsItsClassUnderItsNameOrFailsWithItsMessage) {
  loadingkit::ClassTable classes;
  std::vector<CLSID> entered;
  for (const auto& row : medialib::kFixedFilters) {
    // Loaders may share a class identifier, so each identifier goes into the class table once,
    // however many rows name it.
    if (std::find(entered.begin(), entered.end(), row.clsid) != entered.end()) continue;
    classes.add(row.clsid);
    entered.push_back(row.clsid);
  }
  for (const FixedRow& expected : kFixedRows) {
    const auto& row = medialib::fixedFilterRow(expected.filter);
    SCOPED_TRACE(row.loader);
    EXPECT_EQ(std::u16string(row.graphName), expected.graphName);

    // The failing load comes first, while the row's member is still empty. The creation error has
    // to come back unchanged, with two lines traced: the general one from LoadFilterByCLSID and
    // the loader's own.
    win32::setClassCreateFailure(row.clsid, E_OUTOFMEMORY);
    trace.clear();
    EXPECT_EQ(gm().LoadFixedFilter(expected.filter), E_OUTOFMEMORY);
    EXPECT_EQ(loaded(row.member), 0u);
    EXPECT_EQ(member(row.member), nullptr);
    EXPECT_TRUE(traced(expected.failure));
    EXPECT_TRUE(traced("(MyFilterGraph::LoadFilterByCLSID) Could not Create Instance !"));
    // Clears the failure of this class alone. The same loader is then called again and must
    // succeed, so a failed attempt leaves nothing behind that blocks a later one.
    win32::clearClassCreateFailure(row.clsid);

    EXPECT_EQ(gm().LoadFixedFilter(expected.filter), S_OK);
    EXPECT_EQ(loaded(row.member), 1u);
    // The class is read back from the held filter itself, which shows that the member really
    // contains the class the row names and not just some filter.
    EXPECT_EQ(classOf(member(row.member)), row.clsid);
    EXPECT_TRUE(inGraph(expected.graphName));
  }
  // Everything loaded is taken out again by the full teardown.
  gm().TearMyFilterGraph(true);
  EXPECT_TRUE(std::all_of(gm().Loaded.begin(), gm().Loaded.end(), [](DWORD f) { return f == 0; }));
}

TEST_F(Loading, ANullClassFailsAtOnceAndAFailedAddKeepsTheFilterWithoutItsFlag) {
  loadingkit::ClassTable classes;
  classes.add(CLSID_OrrelDeinterlacer);
  // A null pointer and a pointer to CLSID_NULL are treated alike. The empty trace shows that both
  // are turned away before creation is tried, since a failed creation would have traced a line.
  EXPECT_EQ(gm().LoadFilterByCLSID(nullptr, Component::Deinterlacer, u"x"), E_FAIL);
  EXPECT_EQ(gm().LoadFilterByCLSID(&CLSID_NULL, Component::Deinterlacer, u"x"), E_FAIL);
  EXPECT_TRUE(trace.empty());
  // With the graph gone the filter can still be created but not added. The load returns E_FAIL,
  // the member keeps the new filter and the flag stays 0, so a non-null member alone does not
  // prove that a filter is in the graph.
  gm().releaseComponent(Component::FilterGraph);  // nothing to add to
  EXPECT_EQ(gm().LoadFixedFilter(FixedFilter::Deinterlace), E_FAIL);
  EXPECT_TRUE(traced("(MyFilterGraph::LoadFilterByCLSID) Unable to add filter to graph"));
  EXPECT_EQ(classOf(member(Component::Deinterlacer)), CLSID_OrrelDeinterlacer);
  EXPECT_EQ(loaded(Component::Deinterlacer), 0u);
}

TEST_F(Loading, TheGraphBuilderIsMadeOnceAndItsFailureIsReturned) {
  EXPECT_EQ(gm().InitializeGraphBuilder(), S_OK);  // both held already
  gm().releaseComponent(Component::FilterGraph);
  // Only the filter graph was released, so this is the one object the next call has to create, and
  // its creation error is returned as it is.
  win32::setClassCreateFailure(CLSID_FilterGraph, E_OUTOFMEMORY);
  EXPECT_EQ(gm().InitializeGraphBuilder(), E_OUTOFMEMORY);
  EXPECT_TRUE(
      traced("(MyFilterGraph::InitializeGraphBuilder) Could not create the instance of Filter Graph Manager !"));
  win32::clearClassCreateFailure(CLSID_FilterGraph);
  // The failed attempt is not remembered: the same call works as soon as the class can be created.
  EXPECT_EQ(gm().InitializeGraphBuilder(), S_OK);
  EXPECT_NE(graph(), nullptr);
}

// ---- renderers

TEST_F(Loading, TheVideoRendererFallsBackFromVmr9ToVmr7) {
  loadingkit::ClassTable classes;
  classes.add(CLSID_VideoMixingRenderer9);
  classes.add(CLSID_VideoMixingRenderer);
  // Both classes are registered and only VMR9 is made to fail, so the load has to go on to VMR7
  // and still return S_OK. RendererKind records which of the two was taken.
  win32::setClassCreateFailure(CLSID_VideoMixingRenderer9, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(gm().LoadVideoRendererFilter(), S_OK);
  EXPECT_EQ(gm().RendererKind, medialib::RendererKindCode::Vmr7);
  EXPECT_EQ(classOf(member(Component::VideoRenderer)), CLSID_VideoMixingRenderer);
  EXPECT_EQ(loaded(Component::VideoRenderer), 1u);
  EXPECT_TRUE(inGraph(u"Video Renderer"));
  EXPECT_TRUE(traced("(MyFilterGraph::LoadVideoRendererFilter) Couldn't Load VMR9 Video Renderer !"));
  EXPECT_TRUE(traced("(MyFilterGraph::LoadVideoRendererFilter) Succeed Load VMR7 Video Renderer !"));

  gm().TearMyFilterGraph(true);
  ASSERT_EQ(gm().InitializeGraphBuilder(), S_OK);
  // The VMR9 failure from above is still in force, so with this one neither renderer can be
  // created. The load then returns the error and RendererKind goes back to None.
  win32::setClassCreateFailure(CLSID_VideoMixingRenderer, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(gm().LoadVideoRendererFilter(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(gm().RendererKind, medialib::RendererKindCode::None);
  EXPECT_EQ(loaded(Component::VideoRenderer), 0u);
  EXPECT_TRUE(traced("(MyFilterGraph::LoadVideoRendererFilter) Couldn't Load VMR7 Video Renderer !"));

  // With both classes available again VMR9 is chosen, which shows that it is tried first and that
  // the earlier fall-back does not stick.
  win32::clearClassCreateFailures();
  EXPECT_EQ(gm().LoadVideoRendererFilter(), S_OK);
  EXPECT_EQ(gm().RendererKind, medialib::RendererKindCode::Vmr9);
  EXPECT_EQ(classOf(member(Component::VideoRenderer)), CLSID_VideoMixingRenderer9);
}

TEST_F(Loading, AMissingAudioRendererNeverFailsTheBuild) {
  win32::setClassCreateFailure(CLSID_DSoundRender, REGDB_E_CLASSNOTREG);
  // The return value says nothing about whether there is sound: it is S_OK with and without a
  // renderer. Callers have to look at AudioRendererPresent, which is 0 here and 1 after the second
  // load.
  EXPECT_EQ(gm().LoadAudioRendererFilter(), S_OK);
  EXPECT_EQ(gm().AudioRendererPresent, 0u);
  EXPECT_EQ(loaded(Component::AudioRenderer), 0u);
  EXPECT_EQ(member(Component::AudioRenderer), nullptr);
  EXPECT_TRUE(traced("(MyFilterGraph::LoadAudioRendererFilter) Couldn't Load Audio Renderer !"));

  win32::clearClassCreateFailures();
  loadingkit::ClassTable classes;
  classes.add(CLSID_DSoundRender);
  EXPECT_EQ(gm().LoadAudioRendererFilter(), S_OK);
  EXPECT_EQ(gm().AudioRendererPresent, 1u);
  EXPECT_EQ(loaded(Component::AudioRenderer), 1u);
  EXPECT_TRUE(inGraph(u"Audio Renderer"));
}

// The renderer swaps pictures in on its own thread while the display takes them: a picture is
// never seen without its size (the sanitizer build of the threads watches the rest).
TEST_F(Loading, TakingTheCaptionPictureRacesTheRenderersCallbackSafely) {
  // Declared inside the test, so it is destroyed before the fixture's TearDown runs. That is why
  // the test tears the graph down itself at the end, while the fakes still exist.
  medialibkit::OutsideFakes fakes;
  ASSERT_EQ(gm().LoadTextStreamRenderer(), S_OK);
  ASSERT_EQ(fakes.renderers().size(), 1u);
  auto renderer = fakes.renderers().front();
  // Source of distinct non-null picture handles: 0x50000, then 0x50010, 0x50020 and so on. They
  // are only compared with null and never drawn with. The factory captures the counter by
  // reference, so deliveries must be over before the test returns.
  std::atomic<std::uintptr_t> next{0x50000};
  renderer->setPictureFactory([&](DWORD, DWORD) { return reinterpret_cast<HDC>(next.fetch_add(16)); });
  renderer->deliverPictures(300, 960, 540);
  int taken = 0;
  // The loop polls without waiting, so many rounds may find no picture; those are skipped and not
  // counted. Each picture that is taken must already carry the size it was delivered with, 960 by
  // 540.
  for (int i = 0; i < 3000; ++i) {
    const auto picture = medialib::takeTextStreamPicture();
    if (picture.picture == nullptr) continue;
    ++taken;
    EXPECT_EQ(picture.width, 960u);
    EXPECT_EQ(picture.height, 540u);
  }
  renderer->waitForPictures();
  // The loop can finish before the first picture arrives. Once the deliveries are over, a picture
  // not yet taken is still waiting here, so at least one is counted whatever the timing of the
  // threads.
  if (medialib::takeTextStreamPicture().picture != nullptr) ++taken;
  EXPECT_GE(taken, 1);
  gm().TearMyFilterGraph(true);
}

TEST_F(Loading, TheTextStreamRendererCallsTheLibraryBackWithItsPictures) {
  {
    // The inner scope ends the fakes before the second half, which registers a plain filter under
    // the renderer's class identifier instead.
    medialibkit::OutsideFakes fakes;
    ASSERT_EQ(gm().LoadTextStreamRenderer(), S_OK);
    EXPECT_EQ(loaded(Component::TextStreamRenderer), 1u);
    EXPECT_TRUE(inGraph(u"Kesp Text Stream Renderer Filter"));
    ASSERT_EQ(fakes.renderers().size(), 1u);
    auto renderer = fakes.renderers().front();
    EXPECT_EQ(renderer->log().count(26), 1);
    renderer->setPictureFactory([](DWORD, DWORD) { return reinterpret_cast<HDC>(0x4242); });
    renderer->deliverPictures(1, 960, 540);
    // Pictures are delivered asynchronously, so the test waits before taking one; without the wait
    // the take could come too early and return null.
    renderer->waitForPictures();
    const auto picture = medialib::takeTextStreamPicture();
    EXPECT_EQ(picture.picture, reinterpret_cast<HDC>(0x4242));
    EXPECT_EQ(picture.width, 960u);
    EXPECT_EQ(picture.height, 540u);
    gm().TearMyFilterGraph(true);
  }
  // A renderer without the private interface is in the graph but the load fails.
  ASSERT_EQ(gm().InitializeGraphBuilder(), S_OK);
  // This class table supplies a filter that lacks the private interface. The load reports
  // E_NOINTERFACE, yet the flag is 1 because the filter was added to the graph before the
  // interface was asked for.
  loadingkit::ClassTable classes;
  classes.add(CLSID_TextStreamRenderer);
  EXPECT_EQ(gm().LoadTextStreamRenderer(), E_NOINTERFACE);
  EXPECT_EQ(loaded(Component::TextStreamRenderer), 1u);
}

// ---- devices

DEFINE_GUID(CLSID_TestTuner, 0x3D0F6A52, 0x1C7E, 0x4B8A, 0x9E, 0x21, 0x20, 0x26, 0x12, 0x13, 0x00, 0x42);

// Three digital tuners (two of one name), an analog tuner and two capture devices.
std::vector<loadingkit::TestDevice> testDevices(std::function<loadingkit::Ref<KitFilter>()> makeTuner = {}) {
  // The order matters to the callers: the exports number the devices of a category from 1, so
  // digital index 3 is Tuner B. makeTuner goes to the three digital tuners only; left empty, they
  // are plain devices.
  return {
      {KSCATEGORY_BDA_NETWORK_TUNER, u"Tuner A", u"\\\\?\\usb#a1", makeTuner},
      {KSCATEGORY_BDA_NETWORK_TUNER, u"Tuner A", u"\\\\?\\usb#a2", makeTuner},
      {KSCATEGORY_BDA_NETWORK_TUNER, u"Tuner B", u"\\\\?\\usb#b1", makeTuner},
      {AM_KSCATEGORY_TVTUNER, u"Analog Tuner", u"\\\\?\\pci#x1", {}},
      {CLSID_VideoInputDeviceCategory, u"Camera", u"\\\\?\\usb#cam1", {}},
      {CLSID_VideoInputDeviceCategory, u"Capture", u"\\\\?\\usb#cap1", {}},
  };
}

// A registered filter in `category` whose entry has a device path but no friendly name: its
// property bag has nothing to match on.
void registerNamelessEntry(REFGUID category) {
  // This is the registry place where the system's device enumerator looks for filters registered
  // in a category. The key is written under HKEY_CLASSES_ROOT, so a caller needs an isolated
  // registry in place first.
  const std::u16string path = u"CLSID\\" + win32::formatGuidW(category) + u"\\Instance\\Nameless";
  HKEY key = nullptr;
  // A fatal assertion in a helper leaves only the helper; the calling test goes on without the
  // entry.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string value = u"\\\\?\\usb#nameless";
  // The size is in bytes and includes the terminating null: the path has 16 characters, so (16 +
  // 1) * 2 = 34.
  RegSetValueExW(key, u"DevicePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

const medialibkit::ExportBinder& exports() { return medialibkit::linkedExports(); }

TEST_F(Loading, TheListingExportsCountAndNameTheDevicesOfEachCategory) {
  loadingkit::TestDevices devices(testDevices());
  // Starts at a value the device list cannot give, so the check shows that the export really wrote
  // its result.
  WORD count = 99;
  // The ordinal picks the function and the cast supplies its signature. The compiler cannot check
  // that the two belong together, so a wrong pairing would call through the wrong type.
  exports().as<decltype(&QLN_QueryTotalDigitalTVDeviceAvailable)>(3)(&count);
  EXPECT_EQ(count, 3);
  exports().as<decltype(&QLN_QueryTotalAnalogTVDeviceAvailable)>(4)(&count);
  EXPECT_EQ(count, 1);

  struct Case {
    WORD ordinal;
    DWORD index;
    std::u16string friendlyName, displayName;
  };
  const std::u16string kept = u"(kept)";
  // Valid indexes run from 1 to the number of devices, so 0 and 4 are outside the three digital
  // tuners. 0x10001 checks that the index is not cut to 16 bits: cut, it would be 1 and name Tuner
  // A. A bad index sets the friendly name to "Unknown !" and leaves the display name untouched,
  // which the "(kept)" text makes visible.
  const Case cases[] = {
      {6, 1, u"Tuner A", u"\\\\?\\usb#a1"}, {6, 3, u"Tuner B", u"\\\\?\\usb#b1"},
      {6, 0, u"Unknown !", kept},           {6, 4, u"Unknown !", kept},
      {6, 0x10001, u"Unknown !", kept},     {7, 1, u"Analog Tuner", u"\\\\?\\pci#x1"},
      {7, 2, u"Unknown !", kept},           {8, 2, u"Capture", u"\\\\?\\usb#cap1"},
  };
  using Naming = decltype(&QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ordinal " << c.ordinal << " index " << c.index);
    WCHAR friendly[256], display[256];
    win32::copyBounded(friendly, 256, kept);
    win32::copyBounded(display, 256, kept);
    // Ordinals 6, 7 and 8 are called through one type, so the three naming exports must keep the
    // same signature.
    exports().as<Naming>(c.ordinal)(c.index, friendly, display);
    EXPECT_EQ(std::u16string(friendly), c.friendlyName);
    EXPECT_EQ(std::u16string(display), c.displayName);
  }
}

TEST_F(Loading, ADedicatedDeviceExistsOnlyWithBothNamesInTheSelectedCategory) {
  loadingkit::TestDevices devices(testDevices());
  using Check = decltype(&QLN_CheckMediaDeviceDedicatedExist);
  struct Case {
    DWORD selector;
    const char16_t* friendlyName;
    const char16_t* path;
    BOOL exists;
  };
  // Name and path must belong to the same device: Tuner A with the path of Tuner B is not found.
  // The comparison is case-sensitive, so "tuner a" fails too. Selectors 1 and 4 both find the
  // analog tuner, 5 looks among the capture devices, and null names give FALSE.
  const Case cases[] = {
      {0, u"Tuner A", u"\\\\?\\usb#a2", TRUE},
      {0, u"Tuner A", u"\\\\?\\usb#b1", FALSE},
      {0, u"tuner a", u"\\\\?\\usb#a1", FALSE},
      {1, u"Analog Tuner", u"\\\\?\\pci#x1", TRUE},
      {4, u"Analog Tuner", u"\\\\?\\pci#x1", TRUE},
      {5, u"Analog Tuner", u"\\\\?\\pci#x1", FALSE},
      {5, u"Camera", u"\\\\?\\usb#cam1", TRUE},
      {6, u"Camera", u"\\\\?\\usb#cam1", FALSE},
      {0, nullptr, nullptr, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector);
    trace.clear();
    EXPECT_EQ(exports().as<Check>(12)(c.selector, c.friendlyName, c.path), c.exists);
    // The message must appear for selector 6 alone. For the other rows its absence shows that
    // FALSE came from a search without a match and not from an unsupported category.
    EXPECT_EQ(traced("(MyFilterGraph::CheckMediaDeviceDedicatedExist) has not supported device category,yet !"),
              c.selector == 6);
  }
}

TEST_F(Loading, ADeviceWhoseNamesCannotBeReadIsSkipped) {
  // Comes first so that the nameless entry is written into it and so that it outlives the test
  // devices declared after it.
  loadingkit::IsolatedRegistry registry;
  registerNamelessEntry(KSCATEGORY_BDA_NETWORK_TUNER);
  loadingkit::TestDevices devices(testDevices());
  WORD count = 0;
  gm().CountingAvailableComponent(KSCATEGORY_BDA_NETWORK_TUNER, &count);
  // Counting does not read names, so the unreadable entry counts as well: 1 + 3 = 4. It therefore
  // takes up an index, and the tuners move to 2, 3 and 4.
  EXPECT_EQ(count, 4);  // the nameless entry is listed first
  WCHAR friendly[256], display[256];
  // Index 1 is now the nameless entry. Its friendly name falls back to "Unknown !", but the
  // display name is still filled in from the device path.
  gm().GetComponentFriendlyNameAndDisplayName(KSCATEGORY_BDA_NETWORK_TUNER, 1, friendly, display);
  EXPECT_EQ(std::u16string(friendly), u"Unknown !");
  EXPECT_EQ(std::u16string(display), u"\\\\?\\usb#nameless");
  EXPECT_TRUE(traced("(MyFilterGraph::GetComponentFriendlyNameAndDisplayName) IPropertyBag->Read method failed"));

  gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::DigitalTv);
  win32::copyBounded(gm().TunerFriendlyName, 256, u"Tuner B");
  win32::copyBounded(gm().TunerDevicePath, 256, u"\\\\?\\usb#b1");
  DWORD flag = 0;
  // The search has to step over the unreadable entry and go on to the last tuner. Stopping at the
  // first failed read would hide each device listed after it.
  EXPECT_EQ(gm().LoadFilterByFriendlyName(KSCATEGORY_BDA_NETWORK_TUNER, Component::DigitalTuner, u"Tuner B",
                                          u"\\\\?\\usb#b1", &flag),
            S_OK);
  EXPECT_EQ(flag, 1u);
  EXPECT_TRUE(inGraph(u"Tuner B"));
}

// A tuner reporting `types` topology pin types, with the given pins already.
std::function<loadingkit::Ref<KitFilter>()> tunerWith(std::vector<ULONG> types,
                                                      std::vector<loadingkit::PinSpec> pins = {}) {
  // Both vectors are captured by value because the factory runs later, when a device is bound, and
  // long after the arguments are gone. Each call makes a new filter.
  return [types, pins] { return KitFilter::create(pins, CLSID_TestTuner, types); };
}

TEST_F(Loading, TheDedicatedTunerIsMatchedByNameAndPathAndGetsItsTwoPins) {
  // The filter reports pin types 7 and 9 and starts without pins, so both have to be created, in
  // that order.
  loadingkit::TestDevices devices(testDevices(tunerWith({7, 9})));
  gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::DigitalTv);
  // Two tuners share the name "Tuner A", so only the path separates them; a match by name alone
  // would bind the first one.
  QLN_SetMediaDeviceDedicated(u"Tuner A", u"\\\\?\\usb#a2");
  ASSERT_EQ(gm().LoadTVDeviceFilter(), S_OK);
  EXPECT_EQ(loaded(Component::DigitalTuner), 1u);
  EXPECT_TRUE(inGraph(u"Tuner A"));
  ASSERT_EQ(devices.made().size(), 1u);  // only the matching device was bound
  auto tuner = devices.made().front();
  EXPECT_EQ(member(Component::DigitalTuner), static_cast<IBaseFilter*>(tuner.get()));
  EXPECT_EQ(tuner->createdPinTypes(), (std::vector<ULONG>{7, 9}));
  EXPECT_EQ(tuner->GetPinCount(), 2);

  // The right name with another device's path loads nothing.
  gm().TearMyFilterGraph(true);
  // The full teardown released the graph too, so it has to be made again before another load.
  ASSERT_EQ(gm().InitializeGraphBuilder(), S_OK);
  win32::copyBounded(gm().TunerDevicePath, 256, u"\\\\?\\usb#b1");
  trace.clear();
  EXPECT_EQ(gm().LoadTVDeviceFilter(), E_FAIL);
  EXPECT_EQ(loaded(Component::DigitalTuner), 0u);
  EXPECT_TRUE(traced("(MyFilterGraph::LoadTVDeviceFilter) Load TV Device Filter Failed !"));
}

TEST_F(Loading, ATunerNeedsExactlyTwoPinTypesAndKeepsThePinsItHas) {
  struct Case {
    std::vector<ULONG> types;
    std::vector<loadingkit::PinSpec> pins;
    HRESULT result;
    std::vector<ULONG> created;
  };
  // One type or three types fail before any pin is created. With two types, only missing pins are
  // added: a tuner with an input and an output gets none, and one with just its input gets type 9,
  // the second type, for the output.
  const Case cases[] = {
      {{7}, {}, E_FAIL, {}},
      {{7, 8, 9}, {}, E_FAIL, {}},
      {{7, 9}, {loadingkit::in(u"Antenna"), loadingkit::out(u"Transport", MEDIATYPE_Stream)}, S_OK, {}},
      {{7, 9}, {loadingkit::in(u"Antenna")}, S_OK, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.types.size() << " pin types, " << c.pins.size() << " pins");
    loadingkit::TestDevices devices(testDevices(tunerWith(c.types, c.pins)));
    // Does nothing in the first round, where SetUp's graph is still held. Later rounds need it
    // because each one ends with a full teardown.
    ASSERT_EQ(gm().InitializeGraphBuilder(), S_OK);
    gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::DigitalTv);
    win32::copyBounded(gm().TunerFriendlyName, 256, u"Tuner B");
    win32::copyBounded(gm().TunerDevicePath, 256, u"\\\\?\\usb#b1");
    trace.clear();
    EXPECT_EQ(gm().LoadTVDeviceFilter(), c.result);
    // Added before its pins were looked at: the teardown has it to remove.
    EXPECT_EQ(loaded(Component::DigitalTuner), 1u);
    EXPECT_TRUE(inGraph(u"Tuner B"));
    EXPECT_EQ(traced("(MyFilterGraph::LoadTVDeviceFilter) NumberOfPinType != 2"), c.types.size() != 2);
    ASSERT_EQ(devices.made().size(), 1u);
    EXPECT_EQ(devices.made().front()->createdPinTypes(), c.created);
    gm().TearMyFilterGraph(true);
  }
}

TEST_F(Loading, TheGraphKindChoosesTheTunerCategory) {
  loadingkit::TestDevices devices(testDevices());
  gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::AnalogTv);
  QLN_SetMediaDeviceDedicated(u"Analog Tuner", u"\\\\?\\pci#x1");
  EXPECT_EQ(gm().LoadTVDeviceFilter(), S_OK);
  EXPECT_EQ(loaded(Component::AnalogTuner), 1u);
  EXPECT_EQ(loaded(Component::DigitalTuner), 0u);

  // For a kind that needs no tuner the load succeeds without doing anything; the analog device
  // bound above stays the only one made.
  gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::MediaFilePlayback);
  EXPECT_EQ(gm().LoadTVDeviceFilter(), S_OK);
  EXPECT_EQ(devices.made().size(), 1u);  // nothing more was bound

  // The remote-control device: kind 1 only, on the digital tuners' category.
  EXPECT_EQ(gm().LoadTVRemoteControlDeviceFilter(2), E_FAIL);
  QLN_OrrelVaneSetRemoteControlDeviceDedicated(u"Tuner B", u"\\\\?\\usb#b1");
  trace.clear();
  // A plain device has no BDA topology to prepare.
  EXPECT_EQ(gm().LoadTVRemoteControlDeviceFilter(1), E_NOINTERFACE);
  // The flag is 1 although the load failed: the device was added before its topology was asked
  // for, so the teardown still has to remove it.
  EXPECT_EQ(loaded(Component::RemoteControlDevice), 1u);
  EXPECT_TRUE(traced("(MyFilterGraph::LoadTVRemoteControlDeviceFilter) Query IBDA_Topology Interface Failed !"));
}

// A device enumerator that answers every category with the given result and no enumerator.
class EmptyDeviceEnumerator final : public CUnknown, public ICreateDevEnum {
 public:
  explicit EmptyDeviceEnumerator(HRESULT answer)
      : CUnknown(NAME("Empty device enumerator"), nullptr), answer_(answer) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Apart from IUnknown this is the only interface offered; other requests go to the base class.
    if (riid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CreateClassEnumerator(REFCLSID, IEnumMoniker** ppEnumMoniker, DWORD) override {
    *ppEnumMoniker = nullptr;
    return answer_;
  }

 private:
  HRESULT answer_;
};

TEST_F(Loading, AnEnumeratorThatGivesNothingFailsEveryDeviceWalk) {
  // S_FALSE is the usual answer for an empty category and counts as success in a FAILED check, so
  // the library has to compare with S_OK. S_OK with a null enumerator needs a check of its own,
  // and the two cases trace different messages.
  for (HRESULT answer : {S_FALSE, S_OK}) {
    SCOPED_TRACE(testing::Message() << "answer " << answer);
    auto* empty = new EmptyDeviceEnumerator(answer);
    // A CUnknown object starts with a count of 0. The test takes a reference for the time of the
    // hand-over and drops it afterwards, which leaves the manager's component as the owner.
    empty->NonDelegatingAddRef();
    gm().setComponent(Component::DeviceEnumerator, static_cast<ICreateDevEnum*>(empty));
    empty->NonDelegatingRelease();
    trace.clear();
    // Starts at 1 to show that a failed search sets the caller's flag to 0 and does not just leave
    // it alone.
    DWORD flag = 1;
    EXPECT_EQ(gm().LoadFilterByFriendlyName(KSCATEGORY_BDA_NETWORK_TUNER, Component::DigitalTuner, u"Tuner A",
                                            u"\\\\?\\usb#a1", &flag),
              E_FAIL);
    EXPECT_EQ(flag, 0u);
    EXPECT_TRUE(traced(answer == S_OK ? "(MyFilterGraph::LoadFilterByFriendlyName) pIEnumMoniker == NULL"
                                      : "(MyFilterGraph::LoadFilterByFriendlyName) Can not CreateClassEnumerator"));
    gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::DigitalTv);
    EXPECT_EQ(gm().LoadTVDeviceFilter(), E_FAIL);  // no tuner, so no pins are looked for
    WORD count = 5;
    gm().CountingAvailableComponent(KSCATEGORY_BDA_NETWORK_TUNER, &count);
    EXPECT_EQ(count, 0);
    WCHAR friendly[256] = u"x", display[256] = u"y";
    gm().GetComponentFriendlyNameAndDisplayName(KSCATEGORY_BDA_NETWORK_TUNER, 1, friendly, display);
    EXPECT_EQ(std::u16string(friendly), u"Unknown !");
    // Here the display name is replaced as well. With an enumerator present and only the index out
    // of range, the listing test above finds it unchanged.
    EXPECT_EQ(std::u16string(display), u"Unknown !");
    EXPECT_EQ(gm().CheckMediaDeviceDedicatedExist(0, u"Tuner A", u"\\\\?\\usb#a1"), FALSE);
  }
}

}  // namespace
