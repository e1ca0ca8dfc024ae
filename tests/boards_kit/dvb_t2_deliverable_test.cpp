// KRNT5137 in the driver host with its manifest, against the DVB-T/T2 board model, through the
// kernel-streaming proxy as a network provider drives it: two named tuner filters; path 0 tunes
// UHF 30, locks, reports the model's C/N as strength, lists and selects PLPs by the private codes
// and values and delivers an unbroken run of the stream; path 1 off air never locks; faults of
// either chip; the backend supply across both paths, power cycles and suspend.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "drivers/it9300_lib/devproperty.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/boards_kit/dvb_t2_deliverables.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ksproxy/antenna_source.h"

namespace dvb_t2_test {
namespace {

using dshow::ComPtr;

constexpr ULONG kRfTunerNodeType = 0;
constexpr ULONG kUhf30KHz = 546000;
constexpr ULONG kUhf31KHz = 554000;  // nothing on air
constexpr std::uint16_t kUhf30Tsid = 0x2001;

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

// What a run of delivered packets shows: the transport stream id of its first PAT (0 when none
// came), and how many packets broke their PID's continuity count.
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
      if (pid == 0x1FFF) continue;
      if (payload) {
        auto it = lastCc.find(pid);
        if (it != lastCc.end() && ((it->second + 1) & 0x0F) != (pkt[3] & 0x0F)) ++r.discontinuities;
        lastCc[pid] = pkt[3] & 0x0F;
      }
      if (pid == 0 && (pkt[1] & 0x40) && payload && !(pkt[3] & 0x20) && r.patTsid == 0) {
        const BYTE* section = pkt + 5 + pkt[4];
        if (section + 5 <= pkt + 188 && section[0] == 0x00)
          r.patTsid = static_cast<std::uint16_t>(section[3] << 8 | section[4]);
      }
    }
  }
  return r;
}

// One tuner filter in a graph of its own: antenna, tuner, recording sink; running.
struct Path {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> tuner;
  dshowkit::Ref<dshowkit::RecordingSink> sink;
  dshowkit::Ref<ksproxytest::AntennaSource> antenna;

  void stop() {
    if (graph) {
      if (auto c = query<IMediaControl>(graph.get(), IID_IMediaControl)) c->Stop();
    }
    graph.reset();
    tuner.reset();
  }
};

class DvbT2Deliverable : public boardskit::BoardHostTest {
 protected:
  void beforeTeardown() override {
    for (Path& p : paths_) p.stop();
  }

  sim::DvbT2Board& board() { return *boardskit::dvbT2BoardOf(board_.get()); }
  void sleepMs(std::int64_t ms) {
    LARGE_INTEGER t = kerneltest::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
  }
  std::optional<bool> supply() { return board().bridge().gpioDriven(0, sim::DvbT2Board::kSupplyLine); }

  void start(std::size_t n) {
    Path& p = paths_[n];
    p.stop();
    p.tuner = bindTuner(n);
    ASSERT_TRUE(p.tuner);
    p.sink = dshowkit::RecordingSink::create();
    p.antenna = ksproxytest::AntennaSource::create();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, p.graph.putVoid()),
              S_OK);
    ASSERT_EQ(p.graph->AddFilter(p.antenna.get(), u"Antenna"), S_OK);
    ASSERT_EQ(p.graph->AddFilter(p.tuner.get(), u"Tuner"), S_OK);
    ASSERT_EQ(p.graph->AddFilter(p.sink.get(), u"Sink"), S_OK);
    ASSERT_EQ(p.graph->ConnectDirect(p.antenna->outputPin(), pinOf(p.tuner.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_EQ(p.graph->ConnectDirect(pinOf(p.tuner.get(), PINDIR_OUTPUT).get(), p.sink->inputPin(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(p.graph.get(), IID_IMediaControl)->Run(), S_OK);
  }
  ComPtr<IUnknown> tunerNode(std::size_t n) {
    auto topology = query<IBDA_Topology>(paths_[n].tuner.get(), IID_IBDA_Topology);
    ComPtr<IUnknown> node;
    if (topology) topology->GetControlNode(0, 1, kRfTunerNodeType, node.put());
    return node;
  }
  HRESULT tune(std::size_t n, ULONG kHz, ULONG bandwidthMHz = 8) {
    ComPtr<IUnknown> node = tunerNode(n);
    auto frequency = query<IBDA_FrequencyFilter>(node.get(), IID_IBDA_FrequencyFilter);
    auto device = query<IBDA_DeviceControl>(paths_[n].tuner.get(), IID_IBDA_DeviceControl);
    if (!frequency || !device) return E_NOINTERFACE;
    device->StartChanges();
    frequency->put_Bandwidth(bandwidthMHz);
    frequency->put_Frequency(kHz);
    return device->CommitChanges();
  }
  HRESULT privateControl(std::size_t n, ULONG code) {
    auto props = query<IKsPropertySet>(paths_[n].tuner.get(), IID_IKsPropertySet);
    if (!props) return E_NOINTERFACE;
    return props->Set(KSPROPSETID_TunerPrivateIOControl, 0, nullptr, 0, &code, sizeof code);
  }
  // A private value: the code, then the value read back.
  ULONG privateValue(std::size_t n, ULONG code) {
    auto props = query<IKsPropertySet>(paths_[n].tuner.get(), IID_IKsPropertySet);
    ULONG value = 0xDEAD;
    DWORD returned = 0;
    if (!props || FAILED(props->Set(KSPROPSETID_TunerPrivateIOControl, 1, nullptr, 0, &code, sizeof code)) ||
        FAILED(props->Get(KSPROPSETID_TunerPrivateIOControl, 1, nullptr, 0, &value, sizeof value, &returned)))
      ADD_FAILURE() << "value " << code;
    return value;
  }
  struct Status {
    BOOLEAN locked = 0;
    LONG strength = -1, quality = -1;
  };
  // The statistics after the driver's one-second refresh has run twice.
  Status status(std::size_t n) {
    sleepMs(2500);
    Status s;
    auto stats = query<IBDA_SignalStatistics>(tunerNode(n).get(), IID_IBDA_SignalStatistics);
    EXPECT_TRUE(stats);
    if (!stats) return s;
    stats->get_SignalLocked(&s.locked);
    stats->get_SignalStrength(&s.strength);
    stats->get_SignalQuality(&s.quality);
    return s;
  }
  void expectStream(std::size_t n, std::size_t from) {
    paths_[n].sink->waitForSamples(from + 3);
    const RunCheck run = checkRun(paths_[n].sink->samples(), from);
    EXPECT_GE(run.packets, 3u * 816);
    EXPECT_TRUE(run.allSynced);
    EXPECT_EQ(run.patTsid, kUhf30Tsid);
    EXPECT_EQ(run.discontinuities, 0);
  }
  void expectNoStream(std::size_t n) {
    const std::size_t samples = paths_[n].sink->sampleCount();
    sleepMs(1000);
    EXPECT_EQ(paths_[n].sink->sampleCount(), samples);
  }
  std::size_t samples(std::size_t n) { return paths_[n].sink->sampleCount(); }

  Path paths_[2];
};

TEST_P(DvbT2Deliverable, LoadsWithItsManifestAndPublishesTwoNamedTunerFilters) {
  std::set<std::u16string> names;
  for (const ks::FilterInfo& f : host_->filters())
    if (f.category == KSCATEGORY_BDA_NETWORK_TUNER) names.insert(f.friendlyName);
  EXPECT_EQ(names, (std::set<std::u16string>{u"KRNT5137 DVB-T/T2 BDA Filter #0", u"KRNT5137 DVB-T/T2 BDA Filter #1"}));
  // The backend stays off until a path is powered.
  EXPECT_EQ(supply(), std::optional<bool>(true));
}

TEST_P(DvbT2Deliverable, PathZeroLocksStreamsAndSelectsPlpsWhilePathOneOffAirNeverLocks) {
  sim::Si2168BScenario s = boardskit::dvbT2Scenario();
  s.plps = {{0, 1}, {4, 1}};
  board().demod(0).setScenario(s);
  start(0);
  if (HasFatalFailure()) return;
  // Before any tune the chip is not asked: the choice does nothing.
  ASSERT_EQ(privateControl(0, 32 + 4 * 256), S_OK);
  struct Row {
    ULONG code;
    ULONG before;
    ULONG tuned;
  };
  const Row rows[] = {{130, 255, 255}, {144, 0, 2}, {145, 0, 0}, {145 + 256, 0, 4}, {145 + 2 * 256, 0, 0},
                      {146, 0xFF, 0xFF}};
  for (const Row& r : rows) EXPECT_EQ(privateValue(0, r.code), r.before) << r.code;

  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  const Status locked = status(0);
  EXPECT_EQ(locked.locked, 1);
  EXPECT_EQ(locked.strength, static_cast<LONG>(boardskit::kDvbT2Strength));
  EXPECT_EQ(locked.quality, static_cast<LONG>(boardskit::kDvbT2Quality));
  expectStream(0, samples(0));
  for (const Row& r : rows) EXPECT_EQ(privateValue(0, r.code), r.tuned) << r.code;
  ASSERT_EQ(privateControl(0, 32 + 4 * 256), S_OK);
  EXPECT_EQ(privateValue(0, 146), 4u);
  EXPECT_EQ(board().demod(0).plpSelection().id, 4);
  ASSERT_EQ(privateControl(0, 17), S_OK);
  EXPECT_EQ(privateValue(0, 130), 5u);

  // Path 1 powered and tuned off air: never locks, delivers nothing; path 0 keeps its lock and
  // stream, and each R850 stays on its own frequency.
  start(1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(1, kUhf31KHz), S_OK);
  EXPECT_EQ(status(1).locked, 0);
  expectNoStream(1);
  EXPECT_EQ(status(0).locked, 1);
  expectStream(0, samples(0));
  EXPECT_EQ(board().tunerRfKHz(0), kUhf30KHz);
  EXPECT_EQ(board().tunerRfKHz(1), kUhf31KHz);
}

TEST_P(DvbT2Deliverable, APartWithoutPatchImageOrAnR850NakLeavesNoLockAndNoStream) {
  board().demod(1).setPartInfo(sim::Si2168BModel::PartInfo::kNone);
  start(1);
  if (HasFatalFailure()) return;
  tune(1, kUhf30KHz);
  EXPECT_EQ(status(1).locked, 0);
  expectNoStream(1);

  start(0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  EXPECT_EQ(status(0).locked, 1);
  // Path 0's R850 does not answer: the tune is refused before the demodulator is touched.
  board().i2c().clearLog();
  board().i2c().nakNext(-1, sim::DvbT2Board::kBus, sim::DvbT2Board::kWiring[0].tunerAddress);
  tune(0, kUhf31KHz);
  board().i2c().clearFaults();
  for (const sim::I2cTransfer& t : board().i2c().log())
    EXPECT_FALSE(!t.read && (t.address & 0xFE) == sim::DvbT2Board::kWiring[0].demodAddress);
  EXPECT_EQ(board().tunerRfKHz(0), kUhf30KHz);
}

TEST_P(DvbT2Deliverable, BackendSupplyFollowsBothPathsAndSuspendResumePatchesAgain) {
  start(0);
  if (HasFatalFailure()) return;
  start(1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  EXPECT_EQ(status(0).locked, 1);
  EXPECT_EQ(supply(), std::optional<bool>(false));
  // LNB requests do nothing on this board.
  const ULONG words[4] = {1, 0, 0, 0};
  auto props = query<IKsPropertySet>(paths_[0].tuner.get(), IID_IKsPropertySet);
  ASSERT_TRUE(props);
  props->Set(KSPROPSETID_LnbControl, 0, nullptr, 0, const_cast<ULONG*>(words), sizeof words);
  paths_[0].stop();
  EXPECT_EQ(supply(), std::optional<bool>(false));  // path 1 still powered
  paths_[1].stop();
  EXPECT_EQ(supply(), std::optional<bool>(true));

  start(0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  EXPECT_EQ(status(0).locked, 1);
  ASSERT_EQ(host_->suspend(deviceId_, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(supply(), std::optional<bool>(true));
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  board().demod(0).clearLog();
  start(0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tune(0, kUhf30KHz), S_OK);
  EXPECT_GT(board().demod(0).patchLines(), 0);
  EXPECT_EQ(status(0).locked, 1);
  expectStream(0, samples(0));
}

INSTANTIATE_TEST_SUITE_P(DvbT2, DvbT2Deliverable, ::testing::ValuesIn(boardskit::dvbT2Deliverables()),
                         boardskit::deliverableName);

}  // namespace
}  // namespace dvb_t2_test
