// The digital front graph built through the exports on the real chain: the test board's driver in
// the driver host, its tuner through the kernel-streaming proxy, and the system's network
// provider, demultiplexer, PSI/SI parser and data-broadcast browser plug-ins. Only the caption
// renderer and the renderers are fakes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/mpeg2.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/common/built_path.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/medialib_kit/vmr_fakes.h"

namespace {

using dshow::ComPtr;
using medialib::Component;

// QueryFilterInfo returns the graph with a reference added, so it is released here; otherwise each
// name lookup would keep the graph alive. The filter must not be null.
std::u16string nameOf(IBaseFilter* f) {
  FILTER_INFO info{};
  f->QueryFilterInfo(&info);
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

// Every connection as "upstream -> downstream", the demultiplexer's outputs by pin name.
std::set<std::u16string> connections(IUnknown* graph) {
  // A set, so the order in which the graph lists its filters does not matter. It stays empty when
  // the object is no filter graph or cannot be enumerated.
  std::set<std::u16string> out;
  auto fg = dshow::queryInterface<IFilterGraph>(graph, IID_IFilterGraph);
  ComPtr<IEnumFilters> filters;
  if (!fg || FAILED(fg->EnumFilters(filters.put()))) return out;
  IBaseFilter* f = nullptr;
  ULONG n = 0;
  while (filters->Next(1, &f, &n) == S_OK) {
    // Next hands over a reference of its own, so the pointer is adopted without adding another.
    // The pins below are handled the same way.
    auto filter = ComPtr<IBaseFilter>::adopt(f);
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.put());
    IPin* p = nullptr;
    while (pins->Next(1, &p, &n) == S_OK) {
      auto pin = ComPtr<IPin>::adopt(p);
      PIN_INFO info{};
      pin->QueryPinInfo(&info);
      if (info.pFilter) info.pFilter->Release();
      ComPtr<IPin> peer;
      // Only output pins are followed, so each connection is entered once and not from both ends.
      // Unconnected pins are skipped.
      if (info.dir != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(peer.put())) || !peer) continue;
      PIN_INFO peerInfo{};
      peer->QueryPinInfo(&peerInfo);
      std::u16string up = nameOf(filter.get());
      // The demultiplexer feeds several filters, so its outputs are told apart by pin name: the
      // entry reads "demux/BML Section", not the filter's own name.
      if (up == u"Orrel's TS Decryptor And Demux") up = u"demux/" + std::u16string(info.achName);
      out.insert(up + u" -> " + nameOf(peerInfo.pFilter));
      // QueryPinInfo added a reference to the owning filter. It is released only after the name
      // has been read.
      if (peerInfo.pFilter) peerInfo.pFilter->Release();
    }
  }
  return out;
}

// An empty result can mean that the pin has no PID map, that the map could not be enumerated, or
// that nothing is mapped.
std::vector<ULONG> mappedPids(IPin* pin) {
  std::vector<ULONG> pids;
  auto map = dshow::queryInterface<IMPEG2PIDMap>(pin, IID_IMPEG2PIDMap);
  ComPtr<IEnumPIDMap> e;
  if (!map || FAILED(map->EnumPIDMap(e.put()))) return pids;
  e->Reset();
  PID_MAP entry{};
  ULONG fetched = 0;
  while (e->Next(1, &entry, &fetched) == S_OK) pids.push_back(entry.ulPID);
  return pids;
}

class FrontOnBoard : public boardskit::BoardHostTest {
 protected:
  // Runs while the fixture's host is still up. The library goes first because it holds the
  // filters; then the classes are unregistered, and unused plug-in modules are unloaded last, when
  // their objects are gone.
  void beforeTeardown() override {
    QLN_UninitializeComponent();
    // The fixture's apartment again, for its own uninitialisation.
    if (apartmentSwapped_) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    medialibkit::FakeAudioRenderer::unregisterClass();
    medialibkit::FakeVmr::unregisterClass(9);
    for (const char* plugin : kPlugins) win32::unregisterServer(testkit::builtPath(plugin));
    CoFreeUnusedLibraries();
  }

  static constexpr const char* kPlugins[] = {ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN,
                                             ORRELSIPARSER_PLUGIN, ORRELBMLBROWSER_PLUGIN};
  // Set only once the fixture's apartment has been left. If registration fails before that, the
  // teardown must not enter it a second time.
  bool apartmentSwapped_ = false;
  loadingkit::IsolatedRegistry registry_;
  medialibkit::OutsideFakes outside_;
};

TEST_P(FrontOnBoard, TheFrontGraphRunsFromProviderThroughTunerAndDemultiplexerToTheParser) {
  for (const char* plugin : kPlugins)
    ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
  medialibkit::FakeVmr::registerClass(9);
  medialibkit::FakeAudioRenderer::registerClass();
  // The library enters a single-threaded apartment of its own, as in the viewer.
  CoUninitialize();
  apartmentSwapped_ = true;
  ASSERT_EQ(QLN_InitializeComponent(), TRUE);

  WCHAR friendly[256] = {}, path[256] = {};
  // Device numbers start at 1, so this is the first digital tuner. Its path is passed on together
  // with its name, since a dedicated device is matched by both.
  QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(1, friendly, path);
  ASSERT_EQ(std::u16string(friendly), GetParam().tunerName);
  QLN_SetMediaDeviceDedicated(friendly, path);
  ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);

  auto& gm = *medialib::graphManager();
  IUnknown* graph = gm.Components[medialib::indexOf(Component::FilterGraph)];
  const std::u16string tuner(friendly);
  // The whole set is compared, so an additional connection fails the test just as a missing one
  // does.
  EXPECT_EQ(connections(graph), (std::set<std::u16string>{
                                    u"Orrel's Network Provider -> " + tuner,
                                    tuner + u" -> Orrel's TS Decryptor And Demux",
                                    u"demux/Live Data Pin -> Orrel's SI Parser",
                                    u"demux/TS ttx -> Kesp Text Stream Renderer Filter",
                                    u"demux/BML Section -> Orrel's BML Browser",
                                }));
  // The data-broadcast pin carries exactly one PID after the build, while the teletext pin is
  // connected but has none mapped yet.
  EXPECT_EQ(mappedPids(gm.component<IPin>(Component::DemuxBmlSectionPin)), std::vector<ULONG>{0x1FC8});
  EXPECT_EQ(mappedPids(gm.component<IPin>(Component::DemuxTeletextPin)), std::vector<ULONG>{});
  // The test board's tuners receive ISDB-T, and the provider kept for tuning says so.
  auto* provider = gm.component<IOrrelNetworkProvider>(Component::NetworkProviderControl);
  ASSERT_NE(provider, nullptr);
  DWORD type = 0;
  EXPECT_EQ(provider->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, gm.ProviderNetworkType());
  EXPECT_NE(type, static_cast<DWORD>(DTV_NETWORK_UNKNOWN));

  QLN_TearFilterGraph(1);
  // The manager outlives the teardown, so gm can still be read. The graph pointer above was only
  // borrowed and must not be used from here on.
  EXPECT_EQ(gm.FrontGraphBuilt, 0u);
  EXPECT_EQ(gm.Components[medialib::indexOf(Component::FilterGraph)], nullptr);
}

// Runs for the first deliverable only, which supplies the tuner name expected above.
INSTANTIATE_TEST_SUITE_P(TestBoard, FrontOnBoard, ::testing::Values(boardskit::deliverables().front()),
                         boardskit::deliverableName);

}  // namespace
