// The digital TV graph built, run and torn down through the exports, around the system's
// demultiplexer and PSI/SI parser plug-ins, the data-broadcast browser stand-in, the null
// terminal, and recording fakes of the network provider, decoders and renderers. Tuners and
// receiver components are kit filters published as test devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <thread>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filters/demux/orrel_demux.h"
#include "medialib/channel_records.h"
#include "medialib/filter_loading.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/mpeg2.h"
#include "platform/ks/ks.h"
#include "platform/win32/trace.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/lineup.h"
#include "tests/common/built_path.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/file_fed_tuner.h"
#include "tests/medialib_kit/graph_fakes.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/medialib_kit/vmr_fakes.h"

namespace {

using dshow::ComPtr;
using loadingkit::KitFilter;
using loadingkit::Ref;
using medialib::Component;
using medialib::MyFilterGraph;

constexpr char16_t kTunerName[] = u"Kit BDA Tuner";
constexpr char16_t kTunerPath[] = u"\\\\?\\kit#tuner#0";
constexpr char16_t kRemoteName[] = u"Kit Remote";
constexpr char16_t kRemotePath[] = u"\\\\?\\kit#remote#0";

// A class for the callers' own chains: one input taking anything, one transport-stream output.
DEFINE_GUID(CLSID_KitChainFilter, 0x3C1A0F10, 0x2B44, 0x4D6E, 0x91, 0x0A, 0x6B, 0x2F, 0x11, 0x52, 0x7E, 0x01);

Ref<KitFilter> bdaTuner(std::vector<ULONG> pinTypes = {0, 1}) { return KitFilter::create({}, GUID_NULL, pinTypes); }

// A receiver component passing the transport stream on; `takesStream` false makes it refuse it.
Ref<KitFilter> receiver(bool takesStream) {
  return KitFilter::create({loadingkit::in(u"In", takesStream ? MEDIATYPE_Stream : MEDIATYPE_Video),
                            loadingkit::out(u"Out", MEDIATYPE_Stream)});
}

// A filter that counts the state changes it is asked for; `intermediate` makes its pause and run
// answer "not there yet" and its state query say so, as a renderer waiting for data does.
class StateProbe final : public CBaseFilter {
 public:
  static Ref<StateProbe> create() { return Ref<StateProbe>::share(new StateProbe); }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  HRESULT Run(REFERENCE_TIME t) override {
    ++runs;
    const HRESULT hr = CBaseFilter::Run(t);
    return FAILED(hr) || !intermediate ? hr : S_FALSE;
  }
  HRESULT Pause() override {
    ++pauses;
    const HRESULT hr = CBaseFilter::Pause();
    return FAILED(hr) || !intermediate ? hr : S_FALSE;
  }
  HRESULT Stop() override {
    ++stops;
    return CBaseFilter::Stop();
  }
  HRESULT GetState(DWORD ms, FILTER_STATE* state) override {
    stateWaits.push_back(ms);
    const HRESULT hr = CBaseFilter::GetState(ms, state);
    return FAILED(hr) || !intermediate ? hr : VFW_S_STATE_INTERMEDIATE;
  }
  int runs = 0, pauses = 0, stops = 0;
  bool intermediate = false;
  std::vector<DWORD> stateWaits;

 private:
  StateProbe() : CBaseFilter(NAME("State probe"), nullptr, &lock_, GUID_NULL) {}
  CCritSec lock_;
};

// The references an object holds now.
ULONG refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}
// A filter's, through its filter interface (filters reach IUnknown by more than one path).
template <typename T>
ULONG refs(T* filter) {
  return refs(static_cast<IUnknown*>(static_cast<IBaseFilter*>(filter)));
}

std::u16string pinName(IPin* pin) {
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

std::u16string filterName(IBaseFilter* f) {
  FILTER_INFO info{};
  f->QueryFilterInfo(&info);
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

std::vector<ComPtr<IBaseFilter>> filtersOf(IUnknown* graph) {
  std::vector<ComPtr<IBaseFilter>> out;
  auto fg = dshow::queryInterface<IFilterGraph>(graph, IID_IFilterGraph);
  ComPtr<IEnumFilters> e;
  if (!fg || FAILED(fg->EnumFilters(e.put()))) return out;
  IBaseFilter* f = nullptr;
  ULONG n = 0;
  while (e->Next(1, &f, &n) == S_OK) out.push_back(ComPtr<IBaseFilter>::adopt(f));
  return out;
}

std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* f) {
  std::vector<ComPtr<IPin>> out;
  ComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(e.put()))) return out;
  IPin* p = nullptr;
  ULONG n = 0;
  while (e->Next(1, &p, &n) == S_OK) out.push_back(ComPtr<IPin>::adopt(p));
  return out;
}

// Every connection of the graph as "upstream filter -> downstream filter"; the demultiplexer's
// outputs carry their pin name ("demux/Video -> ...").
std::set<std::u16string> connections(IUnknown* graph) {
  std::set<std::u16string> out;
  for (auto& f : filtersOf(graph)) {
    for (auto& p : pinsOf(f.get())) {
      PIN_DIRECTION dir;
      p->QueryDirection(&dir);
      ComPtr<IPin> peer;
      if (dir != PINDIR_OUTPUT || FAILED(p->ConnectedTo(peer.put())) || !peer) continue;
      PIN_INFO info{};
      peer->QueryPinInfo(&info);
      std::u16string up = filterName(f.get());
      if (up == u"Orrel's TS Decryptor And Demux") up = u"demux/" + pinName(p.get());
      out.insert(up + u" -> " + filterName(info.pFilter));
      if (info.pFilter) info.pFilter->Release();
    }
  }
  return out;
}

// Pins whose peer does not point back at them.
std::vector<std::u16string> halfConnectedPins(IUnknown* graph) {
  std::vector<std::u16string> out;
  for (auto& f : filtersOf(graph)) {
    for (auto& p : pinsOf(f.get())) {
      ComPtr<IPin> peer;
      if (FAILED(p->ConnectedTo(peer.put())) || !peer) continue;
      ComPtr<IPin> back;
      if (FAILED(peer->ConnectedTo(back.put())) || back.get() != p.get())
        out.push_back(filterName(f.get()) + u"/" + pinName(p.get()));
    }
  }
  return out;
}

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

// The PID of the first video PES packet start in a transport-stream file (0: none).
DWORD firstVideoPid(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 188> p{};
  while (in.read(reinterpret_cast<char*>(p.data()), p.size())) {
    if (p[0] != 0x47 || !(p[1] & 0x40)) continue;
    const std::size_t payload = (p[3] & 0x20) ? 5u + p[4] : 4u;
    if (!(p[3] & 0x10) || payload + 4 > p.size()) continue;
    if (p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1 && (p[payload + 3] & 0xF0) == 0xE0)
      return static_cast<DWORD>((p[1] & 0x1F) << 8 | p[2]);
  }
  return 0;
}

// Refuses to make `clsid` while it lives, or makes a kit filter of `make` in its place.
class FailingClass {
 public:
  explicit FailingClass(REFCLSID clsid, std::function<Ref<KitFilter>()> make = {}) : clsid_(clsid) {
    win32::registerBuiltinClass(clsid, [make](IUnknown*, REFIID riid, void** ppv) {
      *ppv = nullptr;
      return make ? make()->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    });
  }
  ~FailingClass() {
    win32::unregisterBuiltinClass(clsid_);
    dshow::registerBuiltinClasses();
  }

 private:
  CLSID clsid_;
};

const std::vector<std::u16string> kFrontFilters = {
    kTunerName,
    u"Orrel's Network Provider",
    u"Orrel's SI Parser",
    u"Orrel's TS Decryptor And Demux",
    u"Orrel's BML Browser",
    u"Kesp Text Stream Renderer Filter",
    u"Video Renderer",
    u"Audio Renderer",
};

class GraphBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* plugin : {DEMUX_PLUGIN, SIPARSER_PLUGIN, BML_PLUGIN, NULLTERMINAL_PLUGIN})
      ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
    registerFakes();
    medialibkit::FakeAudioRenderer::registerClass();
    chainClasses.add(CLSID_KitChainFilter, [] {
      return KitFilter::create({loadingkit::in(u"In"), loadingkit::out(u"Out", MEDIATYPE_Stream)}, CLSID_KitChainFilter);
    });
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  }
  void TearDown() override {
    QLN_UninitializeComponent();
    medialibkit::FakeAudioRenderer::unregisterClass();
    medialibkit::FakeVmr::unregisterClass(9);
  }
  static MyFilterGraph& gm() { return *medialib::graphManager(); }
  static IUnknown* graph() { return gm().Components[medialib::indexOf(Component::FilterGraph)]; }

  // Publishes a tuner (plus `more` devices), names it and builds the front graph for `type`.
  void buildFront(DWORD networkType, std::vector<loadingkit::TestDevice> more = {}) {
    fakes().setNetworkType(networkType);
    more.insert(more.begin(), {KSCATEGORY_BDA_NETWORK_TUNER, kTunerName, kTunerPath, [] { return bdaTuner(); }});
    devices.emplace(std::move(more));
    QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
    ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  }

  // A descriptor with its own PID array and id byte (0xAB until written).
  struct Channel {
    DWORD pid;
    BYTE id = 0xAB;
    std::u16string pin;
    DemuxChannelDescriptor d{};
  };
  std::unique_ptr<Channel> channel(DWORD code, std::u16string pin, DWORD pid, FilterChainEntry* extra = nullptr) {
    auto c = std::make_unique<Channel>();
    c->pid = pid;
    c->pin = std::move(pin);
    c->d = {code, 1, &c->pid, &c->id, c->pin.c_str(), extra};
    return c;
  }

  loadingkit::IsolatedRegistry registry;
  loadingkit::ClassTable chainClasses;
  medialibkit::OutsideFakes& outside() { return *outsideFakes; }
  medialibkit::GraphFakes& fakes() { return *graphFakes; }
  // Registers the fakes (again, after a test let a failing class take one's place).
  void registerFakes() {
    outsideFakes.reset();
    graphFakes.reset();
    outsideFakes.emplace();
    graphFakes.emplace();
    medialibkit::FakeVmr::registerClass(9);
  }

  std::optional<medialibkit::OutsideFakes> outsideFakes;
  std::optional<medialibkit::GraphFakes> graphFakes;
  std::optional<loadingkit::TestDevices> devices;
};

TEST_F(GraphBuild, TheFrontGraphFeedsParserCaptionsAndDataBroadcastFromTheTuner) {
  buildFront(13);
  EXPECT_EQ(gm().FrontGraphBuilt, 1u);
  EXPECT_EQ(gm().RunState, 2u);
  EXPECT_EQ(loadingkit::filterNames(graph()), kFrontFilters);
  EXPECT_EQ(connections(graph()), (std::set<std::u16string>{
                                      u"Orrel's Network Provider -> Kit BDA Tuner",
                                      u"Kit BDA Tuner -> Orrel's TS Decryptor And Demux",
                                      u"demux/Live Data Pin -> Orrel's SI Parser",
                                      u"demux/TS ttx -> Kesp Text Stream Renderer Filter",
                                      u"demux/BML Section -> Orrel's BML Browser",
                                  }));
  // "TS ttx" carries no PID yet (0xFFFF is the demultiplexer's "none"); "BML Section" its own.
  EXPECT_EQ(mappedPids(gm().component<IPin>(Component::DemuxTeletextPin)), std::vector<ULONG>{});
  EXPECT_EQ(mappedPids(gm().component<IPin>(Component::DemuxBmlSectionPin)), std::vector<ULONG>{0x1FC8});
  // The caption renderer is told it is live; the provider was asked for the network type and is
  // kept for tuning.
  const auto tsr = outside().renderers().at(0);
  EXPECT_EQ(tsr->log().count(23), 1);
  EXPECT_EQ(tsr->log().calls().back(), (medialibkit::SlotCall{23, {1}}));
  EXPECT_GE(fakes().providers().at(0)->log().count(4), 1);
  EXPECT_NE(gm().Components[medialib::indexOf(Component::NetworkProviderControl)], nullptr);
  // A second front build is refused while this one stands.
  EXPECT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), FALSE);
}

TEST_F(GraphBuild, ReceiverComponentsAreTriedInOrderAndOnlyOneThatTakesTheTunerStays) {
  using loadingkit::TestDevice;
  const GUID cat = KSCATEGORY_BDA_RECEIVER_COMPONENT;
  struct Case {
    const char* name;
    std::vector<TestDevice> components;
    std::vector<std::u16string> made;  // receiver components created, in order
    std::u16string kept;               // empty: the tuner feeds the demultiplexer
  };
  const Case cases[] = {
      {"none installed", {}, {}, u""},
      {"only data-network components",
       {{cat, u"BDA MPE Filter", u"\\\\?\\mpe", [] { return receiver(true); }},
        {cat, u"BDA Slip De-Framer", u"\\\\?\\slip", [] { return receiver(true); }}},
       {},
       u""},
      {"the first refuses the tuner",
       {{cat, u"BDA MPE Filter", u"\\\\?\\mpe", [] { return receiver(true); }},
        {cat, u"Refusing Receiver", u"\\\\?\\r1", [] { return receiver(false); }},
        {cat, u"Kit Receiver", u"\\\\?\\r2", [] { return receiver(true); }}},
       {u"Refusing Receiver", u"Kit Receiver"},
       u"Kit Receiver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildFront(13, c.components);
    const auto made = devices->made();
    ASSERT_EQ(made.size(), c.made.size() + 1);  // the tuner first
    const auto names = loadingkit::filterNames(graph());
    const auto links = connections(graph());
    if (c.kept.empty()) {
      EXPECT_TRUE(links.count(u"Kit BDA Tuner -> Orrel's TS Decryptor And Demux"));
      EXPECT_EQ(names, kFrontFilters);
    } else {
      EXPECT_TRUE(links.count(u"Kit BDA Tuner -> " + c.kept));
      EXPECT_TRUE(links.count(c.kept + u" -> Orrel's TS Decryptor And Demux"));
      EXPECT_EQ(std::count(names.begin(), names.end(), c.kept), 1);
      for (const auto& other : c.made) {
        if (other != c.kept) {
          EXPECT_EQ(std::count(names.begin(), names.end(), other), 0);
        }
      }
      EXPECT_EQ(gm().Loaded[medialib::indexOf(Component::ReceiverComponent)], 1u);
    }
    QLN_TearFilterGraph(1);
    EXPECT_EQ(gm().FrontGraphBuilt, 0u);
    devices.reset();
  }
}

TEST_F(GraphBuild, AFailedFrontBuildTearsEverythingDownAndClearsTheFlags) {
  auto refusing = [] { return KitFilter::create({loadingkit::in(u"In", MEDIATYPE_Video)}); };
  struct Case {
    const char* name;
    CLSID failing;                // GUID_NULL: nothing refused
    std::vector<ULONG> pinTypes;  // the tuner's topology
    bool nameTuner;
    std::function<Ref<KitFilter>()> standIn = {};  // made in place of `failing` instead
  };
  // The device stays named after a failed build, so the unnamed case comes first.
  const Case cases[] = {
      {"tuner never named", GUID_NULL, {0, 1}, false},
      {"tuner with one pin type", GUID_NULL, {0}, true},
      {"tuner with three pin types", GUID_NULL, {0, 1, 2}, true},
      {"network provider", CLSID_OrrelNetworkProvider, {0, 1}, true},
      {"parser", CLSID_OrrelSIParser, {0, 1}, true},
      {"demultiplexer", CLSID_OrrelTSDecryptDemux, {0, 1}, true},
      {"data-broadcast browser", CLSID_OrrelBmlBrowser, {0, 1}, true},
      {"text-stream renderer", CLSID_TextStreamRenderer, {0, 1}, true},
      {"video renderer", CLSID_VideoMixingRenderer9, {0, 1}, true},
      {"provider without an antenna output", CLSID_OrrelNetworkProvider, {0, 1}, true, [] {
         return KitFilter::create({});
       }},
      {"parser refusing the live output", CLSID_OrrelSIParser, {0, 1}, true, refusing},
      {"browser refusing sections", CLSID_OrrelBmlBrowser, {0, 1}, true, refusing},
      {"provider without its private interface", CLSID_OrrelNetworkProvider, {0, 1}, true, [] {
         return KitFilter::create({loadingkit::out(u"Antenna Out", KSDATAFORMAT_TYPE_BDA_ANTENNA)});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FailingClass> refused;
    if (c.failing != GUID_NULL) refused.emplace(c.failing, c.standIn);
    const std::vector<ULONG> types = c.pinTypes;
    loadingkit::TestDevices tuners(
        {{KSCATEGORY_BDA_NETWORK_TUNER, kTunerName, kTunerPath, [types] { return bdaTuner(types); }}});
    if (c.nameTuner) QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
    EXPECT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), FALSE);
    EXPECT_EQ(gm().FrontGraphBuilt + gm().PlayableGraphBuilt + gm().RecordingActive, 0u);
    for (std::size_t i = 0; i < medialib::kComponentCount; ++i) {
      EXPECT_EQ(gm().Components[i], nullptr) << medialib::kComponents[i].what;
      EXPECT_EQ(gm().Loaded[i], 0u) << medialib::kComponents[i].what;
    }
    // Nothing the build made is still held by the graph or the library.
    for (const auto& tuner : tuners.made()) EXPECT_EQ(refs(tuner.get()), 2u);
    refused.reset();
    registerFakes();
  }
}

TEST_F(GraphBuild, TheToolAndNonDigitalGraphsNeedNoDemultiplexer) {
  medialibkit::FakeVmr::unregisterClass(9);
  loadingkit::TestDevices tuners({{KSCATEGORY_BDA_NETWORK_TUNER, kTunerName, kTunerPath, [] { return bdaTuner(); }},
                                  {KSCATEGORY_BDA_NETWORK_TUNER, kRemoteName, kRemotePath, [] { return bdaTuner(); }}});
  QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
  // The I2C tool graph: provider and tuner only, no renderer needed.
  ASSERT_EQ(QLN_OrrelVaneConstructFilterGraphForDeviceI2CTool(), TRUE);
  EXPECT_EQ(loadingkit::filterNames(graph()), (std::vector<std::u16string>{kTunerName, u"Orrel's Network Provider"}));
  EXPECT_EQ(connections(graph()), std::set<std::u16string>{u"Orrel's Network Provider -> Kit BDA Tuner"});
  EXPECT_EQ(gm().Components[medialib::indexOf(Component::NetworkProviderControl)], nullptr);
  EXPECT_EQ(gm().FrontGraphBuilt, 1u);
  QLN_TearFilterGraph(1);

  // The non-digital base fails without a video renderer, and takes what it built with it.
  EXPECT_EQ(QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0), FALSE);
  EXPECT_EQ(gm().FrontGraphBuilt, 0u);
  EXPECT_EQ(gm().Components[medialib::indexOf(Component::FilterGraph)], nullptr);

  // With a renderer it stands, and a named remote-control device is read through provider, device
  // and null terminal.
  medialibkit::FakeVmr::registerClass(9);
  ASSERT_EQ(QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0), TRUE);
  EXPECT_EQ(loadingkit::filterNames(graph()),
            (std::vector<std::u16string>{u"Orrel's Network Provider", u"Null Terminal", u"Video Renderer",
                                         u"Audio Renderer"}));
  QLN_TearFilterGraph(1);
  QLN_OrrelVaneSetRemoteControlDeviceDedicated(kRemoteName, kRemotePath);
  ASSERT_EQ(QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0), TRUE);
  EXPECT_EQ(connections(graph()), (std::set<std::u16string>{u"Orrel's Network Provider -> Kit Remote",
                                                            u"Kit Remote -> Null Terminal"}));
}

TEST_F(GraphBuild, ChannelsGetTheirDecodersTeesAndRenderersByNetworkType) {
  struct Case {
    DWORD networkType;
    std::set<std::u16string> links;  // the rear graph's connections
    std::vector<std::u16string> tees;
  };
  const Case cases[] = {
      {13,
       {u"demux/Video -> Orrel's Mpeg VIDEO Decoder", u"Orrel's Mpeg VIDEO Decoder -> Video Renderer",
        u"demux/Audio -> Orrel's AAC Audio Decoder", u"Orrel's AAC Audio Decoder -> Audio Renderer",
        u"demux/Audio2 -> Orrel's MPEG2 Audio Decoder", u"Orrel's MPEG2 Audio Decoder -> Audio Renderer 0001"},
       {}},
      {4,
       {u"demux/Video -> Video Infinite Tee", u"Video Infinite Tee -> Orrel's Mpeg VIDEO Decoder",
        u"Orrel's Mpeg VIDEO Decoder -> Video Renderer", u"demux/Audio -> Orrel's AAC Audio Decoder",
        u"Orrel's AAC Audio Decoder -> Audio Renderer", u"demux/Audio2 -> Audio Infinite Tee",
        u"Audio Infinite Tee -> Orrel's MPEG2 Audio Decoder", u"Orrel's MPEG2 Audio Decoder -> Audio Renderer 0001"},
       {u"Video Infinite Tee", u"Audio Infinite Tee"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.networkType);
    buildFront(c.networkType);
    const auto front = connections(graph());
    auto video = channel(1, u"Video", 0x111);
    auto audio = channel(8, u"Audio", 0x112);
    auto audio2 = channel(7, u"Audio2", 0x113);
    DemuxChannelDescriptor rear[] = {video->d, audio->d, audio2->d};
    ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(rear, 3), TRUE);
    EXPECT_EQ(gm().PlayableGraphBuilt, 1u);
    EXPECT_EQ(std::vector<BYTE>({video->id, audio->id, audio2->id}), std::vector<BYTE>({0, 1, 2}));
    auto links = connections(graph());
    for (const auto& l : front) links.erase(l);
    EXPECT_EQ(links, c.links);
    const auto names = loadingkit::filterNames(graph());
    for (const auto& tee : c.tees) EXPECT_EQ(std::count(names.begin(), names.end(), tee), 1);
    // The demultiplexer paces the graph.
    ComPtr<IReferenceClock> clock;
    auto mf = dshow::queryInterface<IMediaFilter>(graph(), IID_IMediaFilter);
    ASSERT_EQ(mf->GetSyncSource(clock.put()), S_OK);
    EXPECT_EQ(clock.get(), dshow::queryInterface<IReferenceClock>(gm().Components[medialib::indexOf(
                                                                     Component::Demultiplexer)],
                                                                 IID_IReferenceClock)
                               .get());
    EXPECT_EQ(mappedPids(gm().FindDemuxChannel(0)->OutputPin), std::vector<ULONG>{0x111});

    // The second audio channel's renderer leaves with it; the first keeps the graph's. Removing
    // the tee-fed channel frees the tee's input on both ends, so the channel can come back.
    ASSERT_EQ(QLN_ManualRemoveTransportStreamDemuxChannel(audio2->id), TRUE);
    ASSERT_EQ(QLN_ManualRemoveTransportStreamDemuxChannel(video->id), TRUE);
    EXPECT_EQ(halfConnectedPins(graph()), std::vector<std::u16string>{});
    const auto after = loadingkit::filterNames(graph());
    EXPECT_EQ(std::count(after.begin(), after.end(), u"Audio Renderer 0001"), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), u"Audio Renderer"), 1);
    EXPECT_TRUE(connections(graph()).count(u"Orrel's AAC Audio Decoder -> Audio Renderer"));
    auto again = channel(1, u"Video", 0x111);
    ASSERT_EQ(QLN_ManualCreateTransportStreamDemuxChannel(&again->d), TRUE);
    EXPECT_EQ(again->id, 0);
    EXPECT_TRUE(connections(graph()).count(c.tees.empty() ? u"demux/Video -> Orrel's Mpeg VIDEO Decoder"
                                                          : u"demux/Video -> Video Infinite Tee"));
    // An id not in use is removed "successfully".
    EXPECT_EQ(QLN_ManualRemoveTransportStreamDemuxChannel(9), TRUE);
    QLN_TearFilterGraph(1);
    devices.reset();
  }
}

TEST_F(GraphBuild, ChannelEdgeCasesUndoTheChannelAndKeepTheOthers) {
  buildFront(13);
  auto video = channel(3, u"Video", 0x111);
  ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(&video->d, 1), TRUE);
  // The H.264 decoder was set up for live input.
  const auto decoder = outside().decoders().at(0);
  EXPECT_EQ(decoder->log().calls(),
            (std::vector<medialibkit::SlotCall>{{5, {1}}, {6, {0}}}));
  EXPECT_EQ(gm().Components[medialib::indexOf(Component::CurrentH264VideoDecoder)],
            static_cast<IUnknown*>(static_cast<IBaseFilter*>(decoder.get())));
  const auto before = connections(graph());

  // A stream type without a decoder: success, nothing made, the id byte untouched.
  auto data = channel(2, u"Data", 0x200);
  EXPECT_EQ(QLN_ManualCreateTransportStreamDemuxChannel(&data->d), TRUE);
  EXPECT_EQ(data->id, 0xAB);
  // No id byte: refused before anything is made.
  auto noId = channel(8, u"Audio", 0x112);
  noId->d.ChannelIdOut = nullptr;
  EXPECT_EQ(gm().CreateDemuxChannelDecoderChain(&noId->d), E_POINTER);
  // A pin name the demultiplexer refuses.
  auto longName = channel(8, std::u16string(65, u'a'), 0x112);
  EXPECT_EQ(gm().CreateDemuxChannelDecoderChain(&longName->d), E_INVALIDARG);
  EXPECT_EQ(longName->id, 0xAB);
  EXPECT_EQ(connections(graph()), before);
  EXPECT_EQ(outside().decoders().size(), 1u);

  // A caller's chain of two: demultiplexer -> first -> second, no decoder, no renderer.
  FilterChainEntry second{u"Second", CLSID_KitChainFilter, nullptr};
  FilterChainEntry first{u"First", CLSID_KitChainFilter, &second};
  auto chained = channel(8, u"Chain", 0x300, &first);
  ASSERT_EQ(QLN_ManualCreateTransportStreamDemuxChannel(&chained->d), TRUE);
  auto links = connections(graph());
  for (const auto& l : before) links.erase(l);
  EXPECT_EQ(links, (std::set<std::u16string>{u"demux/Chain -> First", u"First -> Second"}));
  EXPECT_TRUE(fakes().audioDecoders().empty());

  // Fill the channels up; the seventeenth writes 0xFF and is undone.
  std::vector<std::unique_ptr<Channel>> more;
  for (int i = 2; i < 16; ++i) {
    FilterChainEntry* one = new FilterChainEntry{u"Sink", CLSID_KitChainFilter, nullptr};
    more.push_back(channel(2 + 6, u"Pin" + std::u16string(1, char16_t(u'a' + i)), 0x400 + i, one));
    ASSERT_EQ(QLN_ManualCreateTransportStreamDemuxChannel(&more.back()->d), TRUE) << i;
    delete one;
  }
  const auto full = loadingkit::filterNames(graph());
  // An audio channel: the video renderer's one input is taken already.
  auto seventeenth = channel(8, u"Audio17", 0x500);
  EXPECT_EQ(QLN_ManualCreateTransportStreamDemuxChannel(&seventeenth->d), FALSE);
  EXPECT_EQ(seventeenth->id, 0xFF);
  EXPECT_EQ(loadingkit::filterNames(graph()), full);
  EXPECT_EQ(halfConnectedPins(graph()), std::vector<std::u16string>{});
  EXPECT_EQ(gm().DefaultAudioRendererInUse, 0u);
  ComPtr<IPin> gone;
  EXPECT_NE(gm().component<IBaseFilter>(Component::Demultiplexer)->FindPin(u"Audio17", gone.put()), S_OK);

  // The codec queries count MPEG video channels from 1.
  BYTE count = 0xEE;
  EXPECT_EQ(QLN_GetVideoCodecTotalExistence(&count), TRUE);
  EXPECT_EQ(count, 0);  // only an H.264 channel
  ASSERT_EQ(QLN_ManualRemoveTransportStreamDemuxChannel(video->id), TRUE);
  auto mpeg = channel(1, u"Mpeg", 0x111);
  ASSERT_EQ(QLN_ManualCreateTransportStreamDemuxChannel(&mpeg->d), TRUE);
  EXPECT_EQ(QLN_GetVideoCodecTotalExistence(&count), TRUE);
  EXPECT_EQ(count, 1);
  IBaseFilter* got = nullptr;
  EXPECT_EQ(QLN_GetVideoCodecInterface(0, &got), FALSE);
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(QLN_GetVideoCodecInterface(1, &got), TRUE);
  EXPECT_EQ(filterName(got), u"Orrel's Mpeg VIDEO Decoder");
  got->Release();
  EXPECT_EQ(QLN_GetVideoCodecInterface(2, &got), FALSE);
}

TEST_F(GraphBuild, RunPauseAndStopReachTheGraphOnlyOnAChange) {
  buildFront(13);
  auto probe = StateProbe::create();
  ASSERT_EQ(gm().component<IGraphBuilder>(Component::FilterGraph)->AddFilter(probe.get(), u"Probe"), S_OK);
  struct Step {
    BOOL (*call)();
    DWORD runState;
    int runs, pauses, stops;
  };
  const Step steps[] = {
      {&QLN_RunFilterGraph, 0, 1, 1, 0},   {&QLN_RunFilterGraph, 0, 1, 1, 0},   {&QLN_PauseFilterGraph, 1, 1, 2, 0},
      {&QLN_PauseFilterGraph, 1, 1, 2, 0}, {&QLN_StopFilterGraph, 2, 1, 2, 1},  {&QLN_StopFilterGraph, 2, 1, 2, 1},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].call(), TRUE);
    EXPECT_EQ(gm().RunState, steps[i].runState);
    EXPECT_EQ(std::vector<int>({probe->runs, probe->pauses, probe->stops}),
              std::vector<int>({steps[i].runs, steps[i].pauses, steps[i].stops}));
  }
  // A filter still on its way: Run answers S_FALSE, the graph is given a second to settle and Run
  // is asked again; the graph counts as running.
  probe->intermediate = true;
  probe->stateWaits.clear();
  EXPECT_EQ(QLN_RunFilterGraph(), TRUE);
  EXPECT_EQ(gm().RunState, 0u);
  ASSERT_EQ(probe->stateWaits.size(), 1u);
  EXPECT_LE(probe->stateWaits[0], 1000u);
  EXPECT_GE(probe->stateWaits[0], 900u);
  // Run, pause and stop are refused while recording.
  gm().RecordingActive = 1;
  EXPECT_EQ(QLN_StopFilterGraph(), FALSE);
  EXPECT_EQ(gm().RunState, 0u);
  gm().RecordingActive = 0;
  // A full teardown stops the graph and sweeps the probe, which no loader flagged.
  QLN_TearFilterGraph(1);
  EXPECT_EQ(gm().RunState, 2u);
  EXPECT_EQ(probe->stops, 2);
  FILTER_INFO info{};
  probe->QueryFilterInfo(&info);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(refs(probe.get()), 1u);
}

TEST_F(GraphBuild, TearingTheRearKeepsTheFrontAndRepeatedBuildsLeaveNothingBehind) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    buildFront(4);
    auto video = channel(1, u"Video", 0x111);
    auto audio = channel(6, u"Audio", 0x112);
    auto audio2 = channel(8, u"Audio2", 0x113);
    DemuxChannelDescriptor rear[] = {video->d, audio->d, audio2->d};
    ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(rear, 3), TRUE);
    ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
    QLN_TearFilterGraph(0);
    EXPECT_EQ(gm().RunState, 2u);
    EXPECT_EQ(gm().PlayableGraphBuilt, 0u);
    EXPECT_EQ(gm().FrontGraphBuilt, 1u);
    EXPECT_EQ(gm().DefaultAudioRendererInUse, 0u);
    EXPECT_EQ(gm().ChannelListHead, nullptr);
    EXPECT_EQ(loadingkit::filterNames(graph()), kFrontFilters);
    EXPECT_EQ(halfConnectedPins(graph()), std::vector<std::u16string>{});
    for (Component c : {Component::VideoTee, Component::AudioTee, Component::CurrentMpegVideoDecoder})
      EXPECT_EQ(gm().Components[medialib::indexOf(c)], nullptr);
    // A new rear graph may follow.
    DemuxChannelDescriptor again[] = {video->d};
    ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(again, 1), TRUE);
    EXPECT_EQ(video->id, 0);
    // A failing rear build takes back only the rear part.
    auto bad = channel(8, std::u16string(65, u'x'), 0x114);
    gm().PlayableGraphBuilt = 0;
    EXPECT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(&bad->d, 1), FALSE);
    EXPECT_EQ(loadingkit::filterNames(graph()), kFrontFilters);

    ComPtr<IUnknown> heldGraph(graph());
    QLN_TearFilterGraph(1);
    EXPECT_EQ(gm().FrontGraphBuilt, 0u);
    EXPECT_EQ(std::u16string(gm().TunerFriendlyName), u"Unknown !");
    for (std::size_t i = 0; i < medialib::kComponentCount; ++i) EXPECT_EQ(gm().Components[i], nullptr);
    EXPECT_EQ(refs(heldGraph.get()), 1u);
    for (const auto& made : devices->made()) EXPECT_EQ(refs(made.get()), 2u);
    devices.reset();
  }
  for (const auto& p : fakes().providers()) EXPECT_EQ(refs(p.get()), 2u);
  for (const auto& d : fakes().audioDecoders()) EXPECT_EQ(refs(d.get()), 2u);
  for (const auto& r : outside().renderers()) EXPECT_EQ(refs(r.get()), 2u);
}

TEST_F(GraphBuild, AFileFedTunerPlaysADvbBroadcastThroughTheTeeToTheDecoder) {
  const auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  ASSERT_TRUE(catalogue) << "the simulated broadcast is generated by the build";
  const sim::broadcast::CatalogueEntry* entry = nullptr;
  for (const auto& e : catalogue->entries())
    if (e.network == sim::broadcast::Network::DvbT2 && entry == nullptr) entry = &e;
  ASSERT_NE(entry, nullptr);
  const DWORD videoPid = firstVideoPid(catalogue->path(*entry));
  ASSERT_NE(videoPid, 0u);
  auto tuner = medialibkit::FileFedBdaTuner::create(catalogue->path(*entry));
  medialibkit::PublishedTuner published(tuner.get(), kTunerName, kTunerPath);

  fakes().setNetworkType(DTV_NETWORK_COFDM);
  QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
  ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  auto video = channel(1, u"Video", videoPid);
  ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(&video->d, 1), TRUE);
  EXPECT_TRUE(connections(graph()).count(u"Video Infinite Tee -> Orrel's Mpeg VIDEO Decoder"));

  // The demultiplexer times elementary streams by the programme's PCR, as the viewer tells it.
  auto demux = dshow::queryInterface<IOrrelTSDecryptDemux>(
      gm().Components[medialib::indexOf(Component::Demultiplexer)], IID_IOrrelTSDecryptDemux);
  ASSERT_TRUE(demux);
  ASSERT_EQ(demux->SetElementaryStreamSyncPCRPID(sim::broadcast::kPcrPid), S_OK);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  const auto decoder = outside().decoders().at(0);
  DWORD received = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (received == 0 && std::chrono::steady_clock::now() < deadline) {
    decoder->GetReceivedDataCounter(&received);
    if (received == 0) std::this_thread::yield();
  }
  EXPECT_GT(received, 0u) << "the video PID reaches the decoder through the tee";
  EXPECT_GT(tuner->delivered(), 0u);
  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
  QLN_TearFilterGraph(1);
  EXPECT_EQ(refs(tuner.get()), 2u);  // ours and the publication's
}

}  // namespace
