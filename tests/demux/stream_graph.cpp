/*
 * Joins a push source, the demultiplexer and its sinks into one graph, pushes data through it and
 * takes it apart again. Connections made through the graph are kept as pairs of raw pins in
 * m_links; data pins also go into m_pacedPins, whose queues pushWithoutLoss drains between
 * batches. run() starts the sinks present at that moment, so data pins are added before it, and
 * the destructor stops the filters before it disconnects. A pin deleted in between has to be
 * passed to forgetLinksOf, since both lists would otherwise keep a dangling pointer.
 */
#include "tests/demux/stream_graph.h"

#include <algorithm>
#include <thread>

namespace demuxtest {

StreamGraph::StreamGraph(bool connectRecord) {
  source->setBuffers(4, 64 * 1024);
  auto link = [this](IPin* out, IPin* in) {
    if (dshowkit::connectPins(out, in) == S_OK) m_links.emplace_back(out, in);
  };
  link(source->outputPin(), demux.pin(0));
  link(demux.pin(1), live->inputPin());
  if (connectRecord) link(demux.pin(2), record->inputPin());
}

StreamGraph::~StreamGraph() {
  stop();
  for (auto& [out, in] : m_links) dshowkit::disconnectPins(out, in);
}

std::vector<IBaseFilter*> StreamGraph::filters() {
  std::vector<IBaseFilter*> list = {source.get(), demux.filter(), live.get(), record.get()};
  for (auto& sink : dataSinks) list.push_back(sink.get());
  for (auto& sink : endOfStreamSinks) list.push_back(sink.get());
  return list;
}

Ref<EndOfStreamSink> StreamGraph::addEndOfStreamPin(const char16_t* name, const GUID& major, IPin** pin) {
  CMediaType type(&major);
  Ref<IPin> created;
  if (demux->CreateOutputPin(&type, const_cast<LPWSTR>(name), created.put()) != S_OK) return {};
  auto sink = EndOfStreamSink::create(major);
  if (dshowkit::connectPins(created.get(), sink->inputPin()) != S_OK) return {};
  m_links.emplace_back(created.get(), sink->inputPin());
  pace(created.get());
  endOfStreamSinks.push_back(sink);
  if (pin) *pin = created.get();
  return sink;
}

void StreamGraph::pushWithoutLoss(const std::vector<BYTE>& data, std::size_t sampleSize) {
  // Well inside the input and live queues (64 samples each); the data pins' queues hold far more
  // packets than a batch carries.
  constexpr std::size_t kSamplesPerBatch = 48;
  const std::size_t batchBytes = sampleSize * kSamplesPerBatch;
  source->setEndOfStream(false);
  // Counting from what the live sink already holds lets a second push into the same graph wait for
  // its own samples.
  std::size_t samples = live->sampleCount();
  for (std::size_t at = 0; at < data.size(); at += batchBytes) {
    const std::size_t n = std::min(batchBytes, data.size() - at);
    std::vector<BYTE> batch(data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + n));
    source->setData(std::move(batch), dshowkit::Chunking::fixed(sampleSize));
    if (source->deliverAll() != S_OK) return;
    // Rounded up, since the last sample may be short: 2,500 bytes at 1,000 a sample make 3.
    samples += (n + sampleSize - 1) / sampleSize;
    live->waitForSamples(samples);
    // The data pins keep their own pace: a pin thread starved on a busy machine would otherwise
    // fall batches behind until its queue is full and refuses copies.
    for (const auto& paced : m_pacedPins)
      while (paced.second->worker().queue().count() != 0) std::this_thread::yield();
  }
  source->pin().DeliverEndOfStream();
}

void StreamGraph::pace(IPin* created) {
  for (int i = 0; i < demux->dataPinCount(); ++i) {
    CTSDecryptDemuxStreamDataOutputPIN* pin = demux->dataPinAt(i);
    // The caller holds the interface pointer; the match gives the concrete pin, whose worker queue
    // can be read.
    if (static_cast<IPin*>(pin) == created) m_pacedPins.emplace_back(created, pin);
  }
}

Ref<dshowkit::RecordingSink> StreamGraph::addDataPin(const char16_t* name, const GUID& major, IPin** pin) {
  CMediaType type(&major);
  Ref<IPin> created;
  if (demux->CreateOutputPin(&type, const_cast<LPWSTR>(name), created.put()) != S_OK) return {};
  auto sink = dshowkit::RecordingSink::create();
  sink->accept(major);
  if (dshowkit::connectPins(created.get(), sink->inputPin()) != S_OK) return {};
  m_links.emplace_back(created.get(), sink->inputPin());
  pace(created.get());
  dataSinks.push_back(sink);
  if (pin) *pin = created.get();
  return sink;
}

void StreamGraph::forgetLinksOf(IPin* out) {
  std::erase_if(m_links, [out](const auto& link) { return link.first == out; });
  std::erase_if(m_pacedPins, [out](const auto& paced) { return paced.first == out; });
}

HRESULT StreamGraph::run() {
  dshowkit::FilterSet set(filters());
  // Set before the result is known, so that stop() also takes down a graph whose start failed
  // halfway.
  m_running = true;
  return set.run(0);
}

HRESULT StreamGraph::stop() {
  if (!m_running) return S_OK;
  m_running = false;
  dshowkit::FilterSet set(filters());
  // Steps down from running through paused to stopped, the order DirectShow's states follow.
  set.pause();
  return set.stop();
}

}  // namespace demuxtest
