// The provider plug-in, created by class identifier, on every driver deliverable that ships (one
// table, the board fixture's list): it connects to the driver's tuner through the kernel-streaming
// proxy, the tuner builds its topology and registers, tuning locks the channel on air, the status
// and the network type come from the driver, the parser's channel scan over the demultiplexer's
// live output lists the channel's services, and five seconds of the stream recorded beside the
// demultiplexer are whole. Pulling the plug mid-session makes the calls fail without hanging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#include "filters/demux/orrel_demux.h"
#include "filters/netprovider/iorrelnetworkprovider.h"
#include "filters/siparser/iorrelsiparser.h"
#include "platform/dshow/control.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/win32/registry.h"
#include "platform/win32/thread.h"
#include "platform/dshow/standard_filters.h"
#include "sim/broadcast/catalogue.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/boards_kit/tuner_path.h"
#include "tests/common/built_path.h"
#include "tests/dshow_kit/recording_sink.h"

namespace {

using dshow::ComPtr;

// The deliverable's first channel on air, as the viewer's plans tune it.
TuneChannelRequest onAir(const boardskit::BoardDeliverable& d) {
  return {d.onAirKHz.at(0), 1000, d.bandwidthMHz};
}

template <typename T>
ComPtr<T> query(IUnknown* object, REFIID iid) {
  return dshow::queryInterface<T>(object, iid);
}

ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION dir, const std::u16string& name = u"") {
  ComPtr<IEnumPins> e;
  filter->EnumPins(e.put());
  IPin* p = nullptr;
  ULONG n = 0;
  while (e && e->Next(1, &p, &n) == S_OK) {
    auto pin = ComPtr<IPin>::adopt(p);
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    if (info.pFilter) info.pFilter->Release();
    if (info.dir == dir && (name.empty() || name == info.achName)) return pin;
  }
  return {};
}

// Counts its references; stands for a device filter registering with the provider.
struct Probe final : IUnknown {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

// The plug-ins are registered in a registry of the test's own, for the whole program.
class PrivateRegistry : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("netprovider-board-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    win32::registryReload();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);

struct Service {
  WORD number, pmt, video, audio;
  bool operator==(const Service&) const = default;
};
void PrintTo(const Service& s, std::ostream* os) {
  *os << std::hex << "{" << s.number << ", pmt " << s.pmt << ", video " << s.video << ", audio " << s.audio << "}";
}

class ProviderOnBoard : public boardskit::BoardHostTest {
 protected:
  void beforePlug() override {
    broadcast_ = sim::broadcast::defaultBroadcastFolder();
    if (sim::broadcast::Catalogue::load(broadcast_)) board_->setBroadcastFolder(broadcast_);
  }
  void beforeTeardown() override {
    if (graph_) {
      if (auto c = query<IMediaControl>(graph_.get(), IID_IMediaControl)) c->Stop();
    }
    recording_.reset();
    parser_.reset();
    demux_.reset();
    provider_.reset();
    providerFilter_.reset();
    tuner_.reset();
    graph_.reset();
    for (const char* plugin : registered_) win32::unregisterServer(testkit::builtPath(plugin));
    CoFreeUnusedLibraries();
  }

  template <typename T>
  ComPtr<T> create(const char* plugin, REFCLSID clsid, REFIID iid) {
    if (std::find(registered_.begin(), registered_.end(), plugin) == registered_.end()) {
      EXPECT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
      registered_.push_back(plugin);
    }
    ComPtr<T> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.putVoid()), S_OK) << plugin;
    return object;
  }

  // Provider and the deliverable's named tuner filter (or the one at `position`) in a new graph,
  // connected.
  void buildFront(std::optional<std::size_t> position = std::nullopt) {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.putVoid()),
              S_OK);
    providerFilter_ = create<IBaseFilter>(ORRELNETWORKPROVIDER_PLUGIN, CLSID_OrrelNetworkProvider, IID_IBaseFilter);
    ASSERT_TRUE(providerFilter_);
    provider_ = query<IOrrelNetworkProvider>(providerFilter_.get(), IID_IOrrelNetworkProvider);
    tuner_ = position ? bindTuner(*position) : bindTuner();
    ASSERT_TRUE(provider_ && tuner_);
    ASSERT_EQ(graph_->AddFilter(providerFilter_.get(), u"Orrel Network Provider"), S_OK);
    ASSERT_EQ(graph_->AddFilter(tuner_.get(), u"Tuner"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pinOf(providerFilter_.get(), PINDIR_OUTPUT).get(),
                                    pinOf(tuner_.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
  }

  // A tee after the tuner feeding the demultiplexer (with the parser on its live output) and a
  // recording sink.
  void buildRear() {
    demux_ = create<IBaseFilter>(ORRELTSDECRYPTDEMUX_PLUGIN, CLSID_OrrelTSDecryptDemux, IID_IBaseFilter);
    auto parserFilter = create<IBaseFilter>(ORRELSIPARSER_PLUGIN, CLSID_OrrelSIParser, IID_IBaseFilter);
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.putVoid()), S_OK);
    recording_ = dshowkit::RecordingSink::create();
    ASSERT_TRUE(demux_ && parserFilter);
    parser_ = query<IOrrelSIParser>(parserFilter.get(), IID_IOrrelSIParser);
    ASSERT_EQ(graph_->AddFilter(tee.get(), u"Tee"), S_OK);
    ASSERT_EQ(graph_->AddFilter(demux_.get(), u"Demux"), S_OK);
    ASSERT_EQ(graph_->AddFilter(parserFilter.get(), u"Parser"), S_OK);
    ASSERT_EQ(graph_->AddFilter(recording_.get(), u"Recording"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pinOf(tuner_.get(), PINDIR_OUTPUT).get(), pinOf(tee.get(), PINDIR_INPUT).get(),
                                    nullptr),
              S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pinOf(tee.get(), PINDIR_OUTPUT, u"Output1").get(),
                                    pinOf(demux_.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pinOf(tee.get(), PINDIR_OUTPUT, u"Output2").get(), recording_->inputPin(), nullptr),
              S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pinOf(demux_.get(), PINDIR_OUTPUT, u"Live Data Pin").get(),
                                    pinOf(parserFilter.get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
  }

  // A channel scan of the parser with `parsingType`: the programs it lists.
  std::vector<Service> scan(DWORD parsingType) {
    std::vector<Service> services;
    EXPECT_EQ(parser_->SetSIParsingType(parsingType, 0), S_OK);
    EXPECT_EQ(parser_->TrigerChannelParser(), S_OK);
    DWORD parserStatus = PARSER_SCAN_RUNNING;
    for (int i = 0; i < 600 && parserStatus != PARSER_SCAN_DONE && parserStatus != PARSER_SCAN_TIME_OUT; ++i) {
      Sleep(100);
      parser_->GetParserStatus(&parserStatus);
    }
    EXPECT_EQ(parserStatus, PARSER_SCAN_DONE) << "parsing type " << parsingType;
    DWORD count = 0;
    EXPECT_EQ(parser_->GetChannelProgramNumber(&count), S_OK);
    for (DWORD i = 1; i <= count; ++i) {
      MPEG2_PROGRAM_INFO info{};
      EXPECT_EQ(parser_->GetProgramInfo(i, &info), S_OK);
      services.push_back({info.ProgramNumber, info.PMTPID, info.VideoPID,
                          static_cast<WORD>(info.AudioCount ? info.AudioPID[0] : 0)});
    }
    return services;
  }

  std::string broadcast_;
  std::vector<const char*> registered_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> providerFilter_;
  ComPtr<IOrrelNetworkProvider> provider_;
  ComPtr<IBaseFilter> tuner_;
  ComPtr<IBaseFilter> demux_;
  ComPtr<IOrrelSIParser> parser_;
  dshowkit::Ref<dshowkit::RecordingSink> recording_;
};

TEST_P(ProviderOnBoard, TunesLocksScansAndRecordsFiveSecondsOfTheChannelOnAir) {
  auto catalogue = sim::broadcast::Catalogue::load(broadcast_);
  if (!catalogue) GTEST_SKIP() << "no generated broadcast in " << broadcast_;
  const boardskit::BoardDeliverable& d = GetParam();
  const TuneChannelRequest channel = onAir(d);
  const bool isdb = d.networkType != DTV_NETWORK_COFDM;
  const auto* onAirStream = catalogue->find(isdb ? sim::broadcast::Network::IsdbT : sim::broadcast::Network::DvbT2,
                                            std::uint64_t{channel.Frequency} * 1000, 500'000);
  ASSERT_NE(onAirStream, nullptr);
  buildFront();
  buildRear();
  // The tuner registered when its antenna pin connected: the next registration gets id 1.
  auto network = query<IBDA_NetworkProvider>(providerFilter_.get(), IID_IBDA_NetworkProvider);
  Probe probe;
  ULONG id = 99;
  ASSERT_EQ(network->RegisterDeviceFilter(&probe, &id), S_OK);
  EXPECT_EQ(id, 1u);
  network->UnRegisterDeviceFilter(id);

  ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Run(), S_OK);
  ASSERT_EQ(provider_->TuneChannel(&channel), S_OK);
  TuneChannelRequest stored{};
  ASSERT_EQ(provider_->GetTuneChannelRequest(&stored), S_OK);
  EXPECT_EQ(stored.Frequency, channel.Frequency);

  TuningChannelStatus status{};
  for (int i = 0; i < 50 && (status.TunerLock == 0 || status.DemodulatorLock == 0); ++i) {
    Sleep(100);
    ASSERT_EQ(provider_->GetTuningChannelStatus(&status), S_OK);
  }
  EXPECT_EQ(status.TunerLock, 1u);
  EXPECT_EQ(status.DemodulatorLock, 1u);
  EXPECT_EQ(status.Strength, d.strength);
  EXPECT_EQ(status.Quality, d.quality);

  DWORD type = 0;
  ASSERT_EQ(provider_->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, d.networkType);

  // Five seconds of the stream as the recording side of the tee took it: whole packets of the
  // stream on air, without a gap.
  const std::size_t from = recording_->sampleCount();
  Sleep(5000);
  const boardskit::tuner_path::RunCheck run = boardskit::tuner_path::checkRun(recording_->samples(from));
  EXPECT_GE(run.packets, 5u * 1000) << "five seconds of a multiplex of at least 1,000 packets a second";
  EXPECT_TRUE(run.allSynced);
  EXPECT_EQ(run.patTsid, onAirStream->tsid);
  EXPECT_EQ(run.discontinuities, 0);

  if (isdb) {
    // The full-segment service with the network type's own parsing rules (one-segment services,
    // PMT PIDs from 0x1FC8 on, are not programs of an ISDB-T scan), then the one-segment service
    // as one-segment reception scans it.
    EXPECT_THAT(scan(type), ::testing::ElementsAre(Service{0x0400, 0x01F0, 0x0100, 0x0110}));
    EXPECT_THAT(scan(DTV_NETWORK_ISDB_T_MODE_11), ::testing::ElementsAre(Service{0x0418, 0x1FC8, 0x0181, 0x0183}));
  } else {
    EXPECT_THAT(scan(type), ::testing::ElementsAre(Service{0x2011, 0x0100, 0x0111, 0x0112},
                                                   Service{0x2012, 0x0200, 0x0211, 0x0212}));
  }
}

TEST_P(ProviderOnBoard, BadRequestsAndAPulledPlugFailWithoutHangingAndTearDownCleanly) {
  buildFront();
  ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Run(), S_OK);
  // The driver refuses what it cannot tune; nothing hangs.
  for (DWORD bandwidth : {0u, 0xFFFFFFFFu}) {
    const TuneChannelRequest odd{GetParam().onAirKHz.at(0), 1000, bandwidth};
    provider_->TuneChannel(&odd);
  }
  const TuneChannelRequest channel = onAir(GetParam());
  ASSERT_EQ(provider_->TuneChannel(&channel), S_OK);

  // The device goes while its frontend is being tuned, then stays gone for the status reads.
  board_->pullPlugDuringNextTune();
  const TuneChannelRequest other{channel.Frequency - 6000, 1000, channel.Bandwidth};
  EXPECT_TRUE(FAILED(provider_->TuneChannel(&other)));
  TuningChannelStatus status{5, 5, 5, 5};
  provider_->GetTuningChannelStatus(&status);
  Sleep(1500);  // the driver's statistics timer meets the missing device too
  provider_->GetTuningChannelStatus(&status);
  ASSERT_EQ(host_->unplug(deviceId_), STATUS_SUCCESS);
  EXPECT_TRUE(FAILED(provider_->TuneChannel(&other)));
  EXPECT_TRUE(FAILED(provider_->GetTuningChannelStatus(&status)));
  DWORD type = 0;
  EXPECT_EQ(provider_->GetBDADeviceNetworkType(&type), S_OK);
}

class SatelliteProviderOnBoard : public ProviderOnBoard {
 protected:
  bool satellite() const override { return true; }
};

TEST_P(SatelliteProviderOnBoard, AnIsdbSTunerIsNetworkTypeNine) {
  buildFront(GetParam().satelliteTuner);
  DWORD type = 0;
  ASSERT_EQ(provider_->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, DTV_NETWORK_ISDB_S);
}

INSTANTIATE_TEST_SUITE_P(Boards, ProviderOnBoard, boardskit::allDeliverables(), boardskit::deliverableName);
INSTANTIATE_TEST_SUITE_P(Boards, SatelliteProviderOnBoard, boardskit::allDeliverables(), boardskit::deliverableName);

}  // namespace
