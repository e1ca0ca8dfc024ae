// What the deliverable tests of the boards share: a tuner filter in a graph of its own (antenna,
// tuner, recording sink) driven through the proxy's BDA and property interfaces as a network
// provider drives it, and the check of a delivered run of packets.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "drivers/it9300_lib/devproperty.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ksproxy/antenna_source.h"

namespace boardskit::tuner_path {

using dshow::ComPtr;

template <typename T>
ComPtr<T> query(IUnknown* object, REFIID iid) {
  return dshow::queryInterface<T>(object, iid);
}

inline ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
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
// came), how many packets broke their PID's continuity count, and whether every sample was of the
// frame size asked for.
struct RunCheck {
  std::size_t packets = 0;
  bool allSynced = true;
  std::uint16_t patTsid = 0;
  int discontinuities = 0;
  bool unitFrames = true;
};

// `frameBytes` (when not 0) is the size each sample should have.
inline RunCheck checkRun(const std::vector<dshowkit::RecordedSample>& samples, std::size_t frameBytes = 0) {
  RunCheck r;
  std::map<std::uint16_t, int> lastCc;
  for (const dshowkit::RecordedSample& sample : samples) {
    const std::vector<BYTE>& data = sample.data;
    if (frameBytes != 0 && data.size() != frameBytes) r.unitFrames = false;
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

// What the tuner's signal statistics say (-1 where a value was not read).
struct Status {
  BOOLEAN locked = 0;
  LONG strength = -1, quality = -1;
};

// One tuner filter in a graph of its own: antenna, tuner, recording sink; running.
struct Path {
  // The node type of the RF tuner in the tuner filter's topology.
  static constexpr ULONG kRfTunerNodeType = 0;

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> tuner;
  dshowkit::Ref<dshowkit::RecordingSink> sink;
  dshowkit::Ref<ksproxytest::AntennaSource> antenna;

  // Starts `filter` in a new graph (a failed step is a fatal failure). Stop what ran before first,
  // before the filter is bound: the device's filter is bound once at a time.
  void start(ComPtr<IBaseFilter> filter) {
    tuner = std::move(filter);
    ASSERT_TRUE(tuner);
    sink = dshowkit::RecordingSink::create();
    antenna = ksproxytest::AntennaSource::create();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(antenna.get(), u"Antenna"), S_OK);
    ASSERT_EQ(graph->AddFilter(tuner.get(), u"Tuner"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(antenna->outputPin(), pinOf(tuner.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pinOf(tuner.get(), PINDIR_OUTPUT).get(), sink->inputPin(), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(graph.get(), IID_IMediaControl)->Run(), S_OK);
  }
  void stop() {
    if (graph) {
      if (auto c = query<IMediaControl>(graph.get(), IID_IMediaControl)) c->Stop();
    }
    graph.reset();
    tuner.reset();
  }

  ComPtr<IUnknown> tunerNode() const {
    auto topology = query<IBDA_Topology>(tuner.get(), IID_IBDA_Topology);
    ComPtr<IUnknown> node;
    if (topology) topology->GetControlNode(0, 1, kRfTunerNodeType, node.put());
    return node;
  }
  // A tune as the network provider commits it: bandwidth and frequency in one change.
  HRESULT tune(ULONG kHz, ULONG bandwidthMHz = 6) const {
    ComPtr<IUnknown> node = tunerNode();
    auto frequency = query<IBDA_FrequencyFilter>(node.get(), IID_IBDA_FrequencyFilter);
    auto device = query<IBDA_DeviceControl>(tuner.get(), IID_IBDA_DeviceControl);
    if (!frequency || !device) return E_NOINTERFACE;
    device->StartChanges();
    frequency->put_Bandwidth(bandwidthMHz);
    frequency->put_Frequency(kHz);
    return device->CommitChanges();
  }
  HRESULT set(REFGUID set, ULONG id, const void* data, ULONG size) const {
    auto props = query<IKsPropertySet>(tuner.get(), IID_IKsPropertySet);
    if (!props) return E_NOINTERFACE;
    return props->Set(set, id, nullptr, 0, const_cast<void*>(data), size);
  }
  HRESULT privateControl(ULONG code) const { return set(KSPROPSETID_TunerPrivateIOControl, 0, &code, sizeof code); }
  // A private value: the code, then the value read back (0xDEAD and a failure when refused).
  ULONG privateValue(ULONG code) const {
    auto props = query<IKsPropertySet>(tuner.get(), IID_IKsPropertySet);
    ULONG value = 0xDEAD;
    DWORD returned = 0;
    if (!props || FAILED(props->Set(KSPROPSETID_TunerPrivateIOControl, 1, nullptr, 0, &code, sizeof code)) ||
        FAILED(props->Get(KSPROPSETID_TunerPrivateIOControl, 1, nullptr, 0, &value, sizeof value, &returned)))
      ADD_FAILURE() << "value " << code;
    return value;
  }
  HRESULT lnbPower(bool on) const {
    const ULONG words[4] = {on ? 1u : 0u, 0, 0, 0};
    return set(KSPROPSETID_LnbControl, 0, words, sizeof words);
  }
  HRESULT tsid(USHORT id) const {
    const ULONG value = id;
    return set(KSPROPSETID_DeviceIoctl, kDeviceIoctlIsdbsTsid, &value, sizeof value);
  }
  // The signal statistics as they stand (the caller waits for the driver's refresh first).
  Status statistics() const {
    Status s;
    auto stats = query<IBDA_SignalStatistics>(tunerNode().get(), IID_IBDA_SignalStatistics);
    EXPECT_TRUE(stats);
    if (!stats) return s;
    stats->get_SignalLocked(&s.locked);
    stats->get_SignalStrength(&s.strength);
    stats->get_SignalQuality(&s.quality);
    return s;
  }
  std::size_t samples() const { return sink->sampleCount(); }
  // Checks that what arrived since sample `from` is an unbroken run of the stream `tsid`: three
  // samples at least, of 816 packets each.
  void expectStream(std::size_t from, std::uint16_t expectedTsid) const {
    sink->waitForSamples(from + 3);
    const RunCheck run = checkRun(sink->samples(from));
    EXPECT_GE(run.packets, 3u * 816);
    EXPECT_TRUE(run.allSynced);
    EXPECT_EQ(run.patTsid, expectedTsid);
    EXPECT_EQ(run.discontinuities, 0);
  }
};

// The board fixture with `N` tuner paths, and room for a second device of the board (plugged by
// the test, detached after the host is gone).
template <std::size_t N>
class PathsTest : public BoardHostTest {
 protected:
  void beforeTeardown() override {
    for (Path& p : paths_) p.stop();
  }
  void TearDown() override {
    BoardHostTest::TearDown();
    if (second_) second_->detach();
    second_.reset();
  }

  std::size_t samples(std::size_t slot = 0) const { return paths_[slot].samples(); }
  // Nothing arrives on the path for a second.
  void expectNoStream(std::size_t slot = 0) {
    const std::size_t before = samples(slot);
    sleepMs(1000);
    EXPECT_EQ(samples(slot), before);
  }

  Path paths_[N];
  std::unique_ptr<SimulatedBoard> second_;
};

}  // namespace boardskit::tuner_path
