/*
 * Prepares the library, the renderers and the simulated cards for each analog graph test and reads
 * the resulting graph back. SetUp registers the plug-ins and renderer classes before the library
 * starts; build then publishes cards, selects one card's tuner by name and path, and constructs
 * the graph. TearDown undoes this in reverse, the cards going last. The connections function walks
 * the finished graph and describes it as text that tests can search.
 */
#include "tests/common/built_path.h"
#include "tests/medialib_analog/analog_kit.h"

#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/vmr_fakes.h"

namespace analogkit {

using dshow::ComPtr;

simanalog::CardSettings mainCard() {
  simanalog::CardSettings card;
  card.name = u"Main Card";
  return card;
}

void AnalogGraphTest::SetUp() {
  for (const char* plugin : {AVI_DECOMPRESSOR_PLUGIN, DEINTERLACER_PLUGIN})
    ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
#ifdef VIDEO_RENDERER_PLUGIN
  if (realVideoRenderer()) {
    ASSERT_EQ(win32::registerServer(testkit::builtPath(VIDEO_RENDERER_PLUGIN)), S_OK);
  }
#endif
  if (!realVideoRenderer()) medialibkit::FakeVmr::registerClass(9);
  medialibkit::FakeAudioRenderer::registerClass();
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);
}

// The library is shut down while the renderer classes and the cards still exist, since its graph
// may hold filters from both.
void AnalogGraphTest::TearDown() {
  QLN_UninitializeComponent();
  medialibkit::FakeAudioRenderer::unregisterClass();
  if (!realVideoRenderer()) medialibkit::FakeVmr::unregisterClass(9);
  devices.reset();
}

void AnalogGraphTest::publish(std::vector<simanalog::CardSettings> cards) { devices.emplace(std::move(cards)); }

// A failed ASSERT leaves only this function and *built keeps its old value, so callers start it at
// FALSE and check it afterwards. The cards must be published first, because the tuner's name and
// path are read from them.
void AnalogGraphTest::build(std::vector<simanalog::CardSettings> cards, std::size_t tunerCard, BOOL* built) {
  publish(std::move(cards));
  const std::u16string name = devices->friendlyName(tunerCard, simanalog::Part::Tuner);
  const std::u16string path = devices->devicePath(tunerCard, simanalog::Part::Tuner);
  QLN_SetMediaDeviceDedicated(name.c_str(), path.c_str());
  ASSERT_EQ(QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0), TRUE);
  *built = QLN_AutoConstructFilterGraphForAnalogTV();
}

void AnalogGraphTest::buildMain() {
  BOOL built = FALSE;
  build({mainCard()}, 0, &built);
  ASSERT_EQ(built, TRUE);
}

IUnknown* AnalogGraphTest::graph() { return gm().Components[medialib::indexOf(medialib::Component::FilterGraph)]; }

AnalogDeviceConfig AnalogGraphTest::config() {
  AnalogDeviceConfig c{};
  EXPECT_EQ(QLN_ATVGetDeviceConfig(&c), TRUE);
  return c;
}

namespace {

std::u16string nameOf(IBaseFilter* f) {
  FILTER_INFO info{};
  f->QueryFilterInfo(&info);
  // QueryFilterInfo hands out a counted reference to the graph; without this release each name
  // lookup would leak one.
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

std::u16string nameOf(IPin* p) {
  PIN_INFO info{};
  p->QueryPinInfo(&info);
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

}  // namespace

std::set<std::u16string> connections(IUnknown* graph) {
  std::set<std::u16string> out;
  ComPtr<IFilterGraph> fg;
  if (!graph || FAILED(graph->QueryInterface(IID_IFilterGraph, fg.putVoid()))) return out;
  ComPtr<IEnumFilters> filters;
  fg->EnumFilters(filters.put());
  for (IBaseFilter* f = nullptr; filters && filters->Next(1, &f, nullptr) == S_OK; f = nullptr) {
    // Next has already added a reference for the caller, so adopt takes it over without adding
    // another.
    ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::adopt(f);
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.put());
    for (IPin* p = nullptr; pins && pins->Next(1, &p, nullptr) == S_OK; p = nullptr) {
      ComPtr<IPin> pin = ComPtr<IPin>::adopt(p);
      PIN_DIRECTION dir;
      pin->QueryDirection(&dir);
      ComPtr<IPin> peer;
      // Only output pins are followed, so a connection is listed once, from its upstream end.
      if (dir != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(peer.put())) || !peer) continue;
      PIN_INFO info{};
      peer->QueryPinInfo(&info);
      out.insert(nameOf(filter.get()) + u"/" + nameOf(pin.get()) + u" -> " + nameOf(info.pFilter) + u"/" +
                 info.achName);
      // Released only after the text above has used the filter for its name.
      if (info.pFilter) info.pFilter->Release();
    }
  }
  return out;
}

}  // namespace analogkit
