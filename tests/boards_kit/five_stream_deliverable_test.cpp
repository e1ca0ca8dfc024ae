// Each five-stream deliverable in the driver host with its manifest, against its board model,
// through the kernel-streaming proxy as a network provider drives it: five named tuner filters;
// every tuner tunes UHF 27 and 26 and, switched to ISDB-S with LNB power and a TSID, both streams
// of BS1; each locks, reports the model's C/N as strength and quality and delivers an unbroken run
// of its stream.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "drivers/it9300_lib/devproperty.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/boards_kit/five_stream_deliverables.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ksproxy/antenna_source.h"

namespace five_stream_test {
namespace {

using dshow::ComPtr;

constexpr ULONG kRfTunerNodeType = 0;
constexpr ULONG kUhf27KHz = 557143;
constexpr ULONG kUhf26KHz = 551143;
constexpr ULONG kBs1KHz = 1049480;  // after the dish's converter
constexpr ULONG kSwitchToIsdbS = 8;
constexpr ULONG kSwitchToIsdbT = 7;

template <typename T>
ComPtr<T> query(IUnknown* object, REFIID iid) {
  return dshow::queryInterface<T>(object, iid);
}

ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> e;
  filter->EnumPins(e.put());
  IPin* p = nullptr;
  ULONG n = 0;
  while (e && e->Next(1, &p, &n) == S_OK) {
    auto pin = ComPtr<IPin>::adopt(p);
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
  }
  return {};
}

// What a run of delivered packets shows: the transport stream id of its PAT (0 when none came),
// and how many packets broke their PID's continuity count.
struct RunCheck {
  std::size_t packets = 0;
  bool allSynced = true;
  std::uint16_t patTsid = 0;
  int discontinuities = 0;
};

RunCheck checkRun(const std::vector<dshowkit::RecordedSample>& samples, std::size_t from) {
  RunCheck r;
  std::map<std::uint16_t, int> lastCc;
  for (std::size_t s = from; s < samples.size(); ++s) {
    const std::vector<BYTE>& data = samples[s].data;
    for (std::size_t p = 0; p + 188 <= data.size(); p += 188) {
      const BYTE* pkt = data.data() + p;
      ++r.packets;
      if (pkt[0] != 0x47) {
        r.allSynced = false;
        continue;
      }
      const std::uint16_t pid = static_cast<std::uint16_t>((pkt[1] & 0x1F) << 8 | pkt[2]);
      const bool payload = pkt[3] & 0x10;
      const int cc = pkt[3] & 0x0F;
      if (pid == 0x1FFF) continue;
      if (payload) {
        auto it = lastCc.find(pid);
        if (it != lastCc.end() && ((it->second + 1) & 0x0F) != cc) ++r.discontinuities;
        lastCc[pid] = cc;
      }
      // The PAT's section: pointer field, table id 0, transport_stream_id after the length.
      if (pid == 0 && (pkt[1] & 0x40) && payload && !(pkt[3] & 0x20) && r.patTsid == 0) {
        const BYTE* section = pkt + 5 + pkt[4];
        if (section + 5 <= pkt + 188 && section[0] == 0x00)
          r.patTsid = static_cast<std::uint16_t>(section[3] << 8 | section[4]);
      }
    }
  }
  return r;
}

class FiveStreamDeliverable : public boardskit::BoardHostTest {
 protected:
  void beforeTeardown() override {
    if (graph_) {
      if (auto c = query<IMediaControl>(graph_.get(), IID_IMediaControl)) c->Stop();
    }
    graph_.reset();
    tuner_.reset();
  }

  sim::FiveStreamBoard& board() { return *boardskit::fiveStreamBoardOf(board_.get()); }
  void sleepMs(std::int64_t ms) {
    LARGE_INTEGER t = kerneltest::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
  }

  // Tuner `n` in a graph of its own: antenna, tuner, recording sink; running.
  void buildGraph(std::size_t n) {
    beforeTeardown();
    tuner_ = bindTuner(n);
    ASSERT_TRUE(tuner_);
    sink_ = dshowkit::RecordingSink::create();
    antenna_ = ksproxytest::AntennaSource::create();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.putVoid()),
              S_OK);
    ASSERT_EQ(graph_->AddFilter(antenna_.get(), u"Antenna"), S_OK);
    ASSERT_EQ(graph_->AddFilter(tuner_.get(), u"Tuner"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_.get(), u"Sink"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(antenna_->outputPin(), pinOf(tuner_.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pinOf(tuner_.get(), PINDIR_OUTPUT).get(), sink_->inputPin(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(graph_.get(), IID_IMediaControl)->Run(), S_OK);
  }
  ComPtr<IUnknown> tunerNode() {
    auto topology = query<IBDA_Topology>(tuner_.get(), IID_IBDA_Topology);
    ComPtr<IUnknown> node;
    if (topology) topology->GetControlNode(0, 1, kRfTunerNodeType, node.put());
    return node;
  }
  HRESULT tune(ULONG kHz) {
    ComPtr<IUnknown> node = tunerNode();
    auto frequency = query<IBDA_FrequencyFilter>(node.get(), IID_IBDA_FrequencyFilter);
    auto device = query<IBDA_DeviceControl>(tuner_.get(), IID_IBDA_DeviceControl);
    if (!frequency || !device) return E_NOINTERFACE;
    device->StartChanges();
    frequency->put_Bandwidth(6);
    frequency->put_Frequency(kHz);
    return device->CommitChanges();
  }
  HRESULT set(REFGUID set, ULONG id, const void* data, ULONG size) {
    auto props = query<IKsPropertySet>(tuner_.get(), IID_IKsPropertySet);
    if (!props) return E_NOINTERFACE;
    return props->Set(set, id, nullptr, 0, const_cast<void*>(data), size);
  }
  HRESULT privateControl(ULONG code) { return set(KSPROPSETID_TunerPrivateIOControl, 0, &code, sizeof code); }
  HRESULT lnbPower(bool on) {
    const ULONG words[4] = {on ? 1u : 0u, 0, 0, 0};
    return set(KSPROPSETID_LnbControl, 0, words, sizeof words);
  }
  HRESULT tsid(USHORT id) {
    const ULONG value = id;
    return set(KSPROPSETID_DeviceIoctl, kDeviceIoctlIsdbsTsid, &value, sizeof value);
  }
  struct Status {
    BOOLEAN locked = 0;
    LONG strength = -1, quality = -1;
  };
  // The statistics after the driver's one-second refresh has run twice.
  Status status() {
    sleepMs(2500);
    Status s;
    ComPtr<IUnknown> node = tunerNode();
    auto stats = query<IBDA_SignalStatistics>(node.get(), IID_IBDA_SignalStatistics);
    EXPECT_TRUE(stats);
    if (!stats) return s;
    stats->get_SignalLocked(&s.locked);
    stats->get_SignalStrength(&s.strength);
    stats->get_SignalQuality(&s.quality);
    return s;
  }
  // Checks that what arrived since sample `from` is an unbroken run of the stream `tsid`.
  void expectStream(std::size_t from, std::uint16_t expectedTsid) {
    sink_->waitForSamples(from + 3);
    const RunCheck run = checkRun(sink_->samples(), from);
    EXPECT_GE(run.packets, 3u * 816);
    EXPECT_TRUE(run.allSynced);
    EXPECT_EQ(run.patTsid, expectedTsid);
    EXPECT_EQ(run.discontinuities, 0);
  }

  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> tuner_;
  dshowkit::Ref<dshowkit::RecordingSink> sink_;
  dshowkit::Ref<ksproxytest::AntennaSource> antenna_;
};

TEST_P(FiveStreamDeliverable, LoadsWithItsManifestAndPublishesFiveNamedTunerFilters) {
  const std::string& name = GetParam().name;
  std::set<std::u16string> names;
  for (const ks::FilterInfo& f : host_->filters())
    if (f.category == KSCATEGORY_BDA_NETWORK_TUNER) names.insert(f.friendlyName);
  std::set<std::u16string> expected;
  for (int n = 0; n < 5; ++n)
    expected.insert(std::u16string(name.begin(), name.end()) + u" Multi Tuner Dual Mode ISDB BDA Filter #" +
                    static_cast<char16_t>(u'0' + n));
  EXPECT_EQ(names, expected);
  // The backend stays off until a tuner is powered.
  EXPECT_EQ(board().bridge().gpioDriven(0, sim::FiveStreamBoard::kSupplyLine), std::optional<bool>(true));
}

TEST_P(FiveStreamDeliverable, EveryTunerTunesBothChannelsAndBothStreamsOfBs1) {
  for (std::size_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    buildGraph(n);
    if (HasFatalFailure()) return;
    // Terrestrial: channel 27, then channel 26.
    for (const auto& [kHz, tsidOnAir] : {std::pair<ULONG, std::uint16_t>{kUhf27KHz, 0x7FE0}, {kUhf26KHz, 0x7FE1}}) {
      ASSERT_EQ(tune(kHz), S_OK) << kHz;
      const Status s = status();
      EXPECT_EQ(s.locked, 1);
      EXPECT_EQ(s.strength, static_cast<LONG>(boardskit::kFiveStreamStrength));
      EXPECT_EQ(s.quality, static_cast<LONG>(boardskit::kFiveStreamQuality));
      expectStream(sink_->sampleCount(), tsidOnAir);
    }
    // Satellite: the switch, LNB power, the carrier's frequency and each stream's TSID.
    ASSERT_EQ(privateControl(kSwitchToIsdbS), S_OK);
    ASSERT_EQ(lnbPower(true), S_OK);
    EXPECT_EQ(board().bridge().gpioDriven(0, sim::FiveStreamBoard::kLnbLine), std::optional<bool>(true));
    ASSERT_EQ(tune(kBs1KHz), S_OK);
    for (std::uint16_t id : {0x4010, 0x4011}) {
      ASSERT_EQ(tsid(id), S_OK) << id;
      const Status s = status();
      EXPECT_EQ(s.locked, 1);
      EXPECT_GT(s.strength, 0);
      expectStream(sink_->sampleCount(), id);
    }
    ASSERT_EQ(lnbPower(false), S_OK);
    ASSERT_EQ(privateControl(kSwitchToIsdbT), S_OK);
  }
  EXPECT_TRUE(board().i2c().collisions().empty());
}

TEST_P(FiveStreamDeliverable, AnOffAirChannelTunesWithoutLockOrStreamAndLeavesNoGateOpen) {
  buildGraph(2);
  ASSERT_EQ(tune(563143), S_OK);  // channel 28: nothing on air
  const Status s = status();
  EXPECT_EQ(s.locked, 0);
  const std::size_t samples = sink_->sampleCount();
  sleepMs(1000);
  EXPECT_EQ(sink_->sampleCount(), samples);
  for (int slot = 0; slot < 5; ++slot)
    EXPECT_FALSE(board().demod(slot).reg(sim::SonyDemodModel::Space::kControl, 0, 0x08) & 1) << slot;
  EXPECT_TRUE(board().i2c().collisions().empty());
}

TEST_P(FiveStreamDeliverable, AnUnknownChipIdOrATunerNakFailsTheTuneUntilTheChipAnswers) {
  auto noGateOpen = [this] {
    for (int slot = 0; slot < 5; ++slot)
      if (board().demod(slot).reg(sim::SonyDemodModel::Space::kControl, 0, 0x08) & 1) return false;
    return true;
  };
  // Chip id 0x92 on slot 1: the build fails, nothing locks or streams.
  board().demod(1).setChipId(0x92);
  buildGraph(1);
  tune(kUhf27KHz);
  EXPECT_EQ(status().locked, 0);
  EXPECT_EQ(sink_->sampleCount(), 0u);
  EXPECT_TRUE(noGateOpen());
  // The chip answers as it should: the next tune builds the context and locks.
  board().demod(1).setChipId(0x90);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  expectStream(sink_->sampleCount(), 0x7FE0);

  // Slot 3's HELENE does not answer: its tunes fail with the repeater closed, the other tuners at
  // 0xC0 on its bus are untouched.
  const sim::FiveStreamBoard::Slot slot3 = board().slot(3);
  board().i2c().nakNext(-1, slot3.bus, sim::HeleneModel::kAddress);
  buildGraph(3);
  tune(kUhf27KHz);
  EXPECT_EQ(status().locked, 0);
  EXPECT_EQ(sink_->sampleCount(), 0u);
  EXPECT_TRUE(noGateOpen());
  board().i2c().clearFaults();
  ASSERT_EQ(tune(kUhf26KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  expectStream(sink_->sampleCount(), 0x7FE1);
  EXPECT_TRUE(board().i2c().collisions().empty());
}

TEST_P(FiveStreamDeliverable, PowerOffOnAndSuspendResumeKeepEveryTunerTunable) {
  buildGraph(0);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  beforeTeardown();  // the graph stops: the tuner is switched off, and with it the backend
  EXPECT_EQ(board().bridge().gpioDriven(0, sim::FiveStreamBoard::kSupplyLine), std::optional<bool>(true));
  buildGraph(0);
  ASSERT_EQ(tune(kUhf26KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  // Suspended while the tuner runs: the driver switches it off and the device comes back with
  // every tuner off; the graph's next start powers it again.
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(board().bridge().gpioDriven(0, sim::FiveStreamBoard::kSupplyLine), std::optional<bool>(true));
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  buildGraph(0);
  ASSERT_EQ(tune(kUhf27KHz), S_OK);
  EXPECT_EQ(status().locked, 1);
  expectStream(sink_->sampleCount(), 0x7FE0);
  for (std::size_t n : {1u, 4u}) {
    SCOPED_TRACE(n);
    buildGraph(n);
    ASSERT_EQ(tune(kUhf27KHz), S_OK);
    EXPECT_EQ(status().locked, 1);
    expectStream(sink_->sampleCount(), 0x7FE0);
  }
  EXPECT_TRUE(board().i2c().collisions().empty());
}

INSTANTIATE_TEST_SUITE_P(FiveStream, FiveStreamDeliverable, ::testing::ValuesIn(boardskit::fiveStreamDeliverables()),
                         boardskit::deliverableName);

}  // namespace
}  // namespace five_stream_test
