/*
 * Builds the demultiplexer's part of a filter graph, with a recording sink behind each output pin,
 * and turns what the sinks saw into figures a test can check. build() must succeed before
 * reports() is called, and the figures have to be read before teardown() releases the filter and
 * the sinks. Trace texts take another path: the filter's threads hand them to a process-wide table
 * under a lock, and traces() prints it. As the receiver is shared by the process, only one
 * DemuxSide should exist at a time.
 */
#include "tests/sim_continuity/chain_demux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "filters/demux/trace.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/mpeg2.h"
#include "tests/demux/demux_support.h"

namespace chaintest {

namespace {

// The filter's trace goes to one receiver for the process; the filter's threads call it at once.
std::mutex g_traceLock;
std::map<std::string, std::size_t> g_traces;

void keepTrace(const char* text) {
  std::lock_guard lock(g_traceLock);
  ++g_traces[text];
}

}  // namespace

struct DemuxSide::Impl {
  // Made once COM and the platform's classes are up (the filter makes its clock by class id).
  std::optional<demuxtest::DemuxHandle> holder;
  // Valid only between build() making the holder and teardown() resetting it.
  demuxtest::DemuxHandle& demux() { return *holder; }
  // The three lists run in parallel: index i is the same stream in each, and also the number of
  // the filter's data pin.
  std::vector<ElementaryPin> pins;
  std::vector<dshowkit::Ref<IPin>> outputs;
  std::vector<dshowkit::Ref<dshowkit::RecordingSink>> sinks;
};

DemuxSide::DemuxSide() : impl_(std::make_unique<Impl>()) {
  {
    // Cleared before the receiver is set, so counts from an earlier object do not show up in this
    // one's traces.
    std::lock_guard lock(g_traceLock);
    g_traces.clear();
  }
  demux::setTraceReceiver(keepTrace);
}
DemuxSide::~DemuxSide() { demux::setTraceReceiver(nullptr); }

bool DemuxSide::build(IGraphBuilder* graph, IPin* upstream, const std::vector<ElementaryPin>& pins, int networkType,
                      std::uint16_t pcrPid) {
  dshow::registerBuiltinClasses();
  Impl& d = *impl_;
  d.holder.emplace();
  if (!d.demux().get()) {
    ADD_FAILURE() << "the demultiplexer could not be made";
    return false;
  }
  if (graph->AddFilter(d.demux().filter(), u"Demultiplexer") != S_OK ||
      graph->ConnectDirect(upstream, d.demux().pin(0), nullptr) != S_OK) {
    ADD_FAILURE() << "the tuner does not connect to the demultiplexer";
    return false;
  }
  for (const ElementaryPin& p : pins) {
    const GUID& major = p.kind == ElementaryPin::Kind::Video   ? MEDIATYPE_Video
                        : p.kind == ElementaryPin::Kind::Audio ? MEDIATYPE_Audio
                                                               : MEDIATYPE_Stream;
    CMediaType type(&major);
    dshowkit::Ref<IPin> out;
    if (d.demux()->CreateOutputPin(&type, const_cast<LPWSTR>(p.name.c_str()), out.put()) != S_OK) {
      ADD_FAILURE() << "no output pin";
      return false;
    }
    auto sink = dshowkit::RecordingSink::create();
    sink->accept(major);
    dshowkit::Ref<IMPEG2PIDMap> map;
    ULONG pids[] = {p.pid};
    if (graph->AddFilter(sink.get(), p.name.c_str()) != S_OK || graph->ConnectDirect(out.get(), sink->inputPin(), nullptr) != S_OK ||
        out->QueryInterface(IID_IMPEG2PIDMap, map.putVoid()) != S_OK || map->MapPID(1, pids, MEDIA_ELEMENTARY_STREAM) != S_OK) {
      ADD_FAILURE() << "the output pin does not connect or map";
      return false;
    }
    // Stored only once connected and mapped, and always as a pair, so teardown() can walk both
    // lists by one index after a build that stopped halfway.
    d.outputs.push_back(out);
    d.sinks.push_back(sink);
  }
  d.pins = pins;
  d.demux().control()->SetDTVNetworkType(networkType);
  d.demux().control()->SetElementaryStreamSyncPCRPID(pcrPid);
  return true;
}

// Needs a successful build(), since the pins it looks up for each sink are stored there last.
std::vector<PinReport> DemuxSide::reports() {
  std::vector<PinReport> out;
  for (std::size_t i = 0; i < impl_->sinks.size(); ++i) {
    auto& sink = *impl_->sinks[i].get();
    PinReport r;
    r.name = impl_->pins[i].name;
    r.flushes = sink.beginFlushCount();
    if (auto* pin = impl_->demux()->dataPinAt(static_cast<int>(i))) r.refused = pin->worker().refusedCount();
    // Presentation times in stream order; a picture may come up to two B-pictures early.
    const std::size_t reorder = impl_->pins[i].kind == ElementaryPin::Kind::Video ? 3 : 1;
    std::vector<std::int64_t> starts;
    // With a reorder of 3, times 0, 120, 40, 80 pass: at 80 only the 0 is three back. A following
    // 100 is counted, as 120 is by then three back. With 1, each time must exceed all before it,
    // so a repeated time counts too.
    std::int64_t settled = -1;  // the latest time of the samples `reorder` or more back
    for (const auto& s : sink.samples()) {
      ++r.samples;
      r.discontinuities += s.discontinuity;
      // Samples without a valid time still count as samples and discontinuities, but take no part
      // in the order check.
      if (s.timeResult != S_OK) continue;
      ++r.stamped;
      if (starts.size() >= reorder) settled = std::max(settled, starts[starts.size() - reorder]);
      if (!starts.empty() && s.start <= settled) ++r.outOfOrder;
      starts.push_back(s.start);
      if (r.firstStart < 0) r.firstStart = s.start;
      r.lastStart = std::max(r.lastStart, s.start);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string DemuxSide::traces() {
  std::lock_guard lock(g_traceLock);
  std::string out;
  for (const auto& [text, count] : g_traces) out += std::to_string(count) + " x " + text + "\n";
  return out;
}

std::uint32_t DemuxSide::continuityErrors() {
  DWORD n = 0;
  // Without a filter the answer is 0, which looks the same as a run without errors, so ask before
  // teardown().
  if (!impl_->holder) return 0;
  impl_->demux().control()->GetStreamDataErrorPackageContinuityCounter(&n);
  return n;
}

void DemuxSide::teardown(IGraphBuilder* graph) {
  Impl& d = *impl_;
  // Makes a second call, or one without a build, do nothing.
  if (!d.holder) return;
  for (std::size_t i = 0; i < d.sinks.size(); ++i) {
    // The graph's Disconnect acts on one pin only, so both ends of the connection are named.
    graph->Disconnect(d.outputs[i].get());
    graph->Disconnect(d.sinks[i]->inputPin());
    graph->RemoveFilter(d.sinks[i].get());
  }
  graph->Disconnect(d.demux().pin(0));
  graph->RemoveFilter(d.demux().filter());
  // The references to pins and sinks are dropped before the holder lets go of the filter they
  // belong to or were fed by.
  d.outputs.clear();
  d.sinks.clear();
  d.holder.reset();
}

}  // namespace chaintest
