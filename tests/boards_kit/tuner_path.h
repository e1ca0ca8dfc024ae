// What the deliverable tests of the TC90522 boards share: a tuner filter in a graph of its own
// (antenna, tuner, recording sink) and the check of a delivered run of packets.
#pragma once

#include <map>
#include <vector>

#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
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
// came), and how many packets broke their PID's continuity count.
struct RunCheck {
  std::size_t packets = 0;
  bool allSynced = true;
  std::uint16_t patTsid = 0;
  int discontinuities = 0;
};

inline RunCheck checkRun(const std::vector<dshowkit::RecordedSample>& samples, std::size_t from) {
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

}  // namespace boardskit::tuner_path
