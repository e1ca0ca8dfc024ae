// Throughput of the demultiplexer on a five-service stream: the whole filter with its threads
// (input copy, live copy, walk, routing, PES and section extraction on the data pins), the same
// work on one thread, PES and section extraction alone; beside memcpy of the same bytes, FFmpeg's
// MPEG-TS demuxer reading the stream and libdvbpsi gathering the same sections.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <libavformat/avformat.h>
}

#include "bench/demux/five_service_stream.h"
#include "filters/demux/data_processing.h"
#include "filters/demux/demux_filter.h"
#include "filters/demux/packet_walk.h"
#include "platform/com/com.h"
#include "platform/dshow/builtin.h"
#include "tests/dshow_kit/graph.h"
#include "tests/dshow_kit/ts_source.h"

namespace {

using demuxbench::fiveServiceStream;

const std::vector<std::uint8_t>& stream() {
  static const std::vector<std::uint8_t> s = fiveServiceStream(2);
  return s;
}

std::vector<std::uint8_t> packetsOfPid(std::uint16_t pid) {
  std::vector<std::uint8_t> out;
  const auto& s = stream();
  for (std::size_t at = 0; at + 188 <= s.size(); at += 188) {
    if ((((s[at + 1] & 0x1F) << 8) | s[at + 2]) == pid) out.insert(out.end(), s.begin() + at, s.begin() + at + 188);
  }
  return out;
}

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

class NullSink final : public demux::DemuxSampleSink {
 public:
  HRESULT allocate(DWORD size, const demux::DemuxOutputSampleParameter&, BYTE** data) override {
    if (m_buffer.size() < size) m_buffer.resize(size);
    m_open = true;
    *data = m_buffer.data();
    return S_OK;
  }
  HRESULT setDeliveryParameters(bool, REFERENCE_TIME, REFERENCE_TIME, BOOL, BOOL, BOOL) override { return S_OK; }
  HRESULT deliver(DWORD length) override {
    delivered += length;
    m_open = false;
    return S_OK;
  }
  void release() override { m_open = false; }
  bool isOpen() const override { return m_open; }
  void flushDownstream() override {}
  std::uint64_t delivered = 0;

 private:
  std::vector<BYTE> m_buffer;
  bool m_open = false;
};

class NoClock final : public demux::GraphClockReader {
 public:
  HRESULT graphClockTime(REFERENCE_TIME*) override { return VFW_E_NO_CLOCK; }
};

void BM_Memcpy(benchmark::State& state) {
  const auto& s = stream();
  std::vector<std::uint8_t> copy(s.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), s.data(), s.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, s.size());
}
BENCHMARK(BM_Memcpy);

// The engine's work on one thread: walk, route by PID, PES extraction on ten pins and section
// extraction on one, without the hand-over between threads.
void BM_EngineOneThread(benchmark::State& state) {
  const auto& s = stream();
  demux::DemuxSharedState shared;
  shared.basePcr = 1;
  shared.currentPcr = 1;
  NoClock clock;
  struct Pin {
    std::uint16_t pid;
    NullSink sink;
    std::unique_ptr<demux::DemuxDataProcessor> processor;
  };
  std::vector<std::unique_ptr<Pin>> pins;
  auto add = [&](std::uint16_t pid, DWORD kind, demux::PinMajorKind major) {
    auto pin = std::make_unique<Pin>();
    pin->pid = pid;
    pin->processor = std::make_unique<demux::DemuxDataProcessor>(shared, clock, pin->sink);
    pin->processor->setMajorKind(major);
    pin->processor->setContentKind(kind, demux::bufferSizeFor(kind, major));
    pins.push_back(std::move(pin));
  };
  for (int i = 0; i < demuxbench::kServices; ++i) {
    add(demuxbench::videoPid(i), MEDIA_ELEMENTARY_STREAM, demux::PinMajorKind::Video);
    add(demuxbench::audioPid(i), MEDIA_ELEMENTARY_STREAM, demux::PinMajorKind::Audio);
  }
  add(demuxbench::kEitPid, MEDIA_MPEG2_PSI, demux::PinMajorKind::Other);
  for (auto _ : state) {
    demux::PacketWalk walk;
    for (std::size_t at = 0; at < s.size(); at += demux::kTsPacketSize * 816) {
      const std::size_t n = std::min<std::size_t>(demux::kTsPacketSize * 816, s.size() - at);
      walk.walk(s.data() + at, n, [&](const BYTE* packet) {
        const USHORT pid = demux::tsPid(packet);
        for (auto& pin : pins) {
          if (pin->pid != pid) continue;
          bool delivered = false;
          if (FAILED(pin->processor->processPacket(packet, &delivered))) pin->processor->reset();
        }
      });
    }
  }
  std::uint64_t out = 0;
  for (auto& pin : pins) out += pin->sink.delivered;
  state.counters["delivered_MB"] = static_cast<double>(out) / 1e6;
  setBytes(state, s.size());
}
BENCHMARK(BM_EngineOneThread);

void BM_PesExtraction(benchmark::State& state) {
  const auto packets = packetsOfPid(demuxbench::videoPid(0));
  demux::DemuxSharedState shared;
  shared.basePcr = 1;
  shared.currentPcr = 1;
  NoClock clock;
  NullSink sink;
  demux::DemuxDataProcessor processor(shared, clock, sink);
  processor.setMajorKind(demux::PinMajorKind::Video);
  processor.setContentKind(MEDIA_ELEMENTARY_STREAM, 65536);
  for (auto _ : state) {
    for (std::size_t at = 0; at < packets.size(); at += 188) {
      bool delivered = false;
      if (FAILED(processor.processPacket(packets.data() + at, &delivered))) processor.reset();
    }
  }
  state.counters["payload_MB"] = static_cast<double>(sink.delivered) / 1e6;
  setBytes(state, packets.size());
}
BENCHMARK(BM_PesExtraction);

void BM_SectionExtraction(benchmark::State& state) {
  const auto packets = packetsOfPid(demuxbench::kEitPid);
  demux::DemuxSharedState shared;
  NoClock clock;
  NullSink sink;
  demux::DemuxDataProcessor processor(shared, clock, sink);
  processor.setContentKind(MEDIA_MPEG2_PSI, 8192);
  for (auto _ : state) {
    for (std::size_t at = 0; at < packets.size(); at += 188) {
      bool delivered = false;
      processor.processPacket(packets.data() + at, &delivered);
    }
  }
  state.counters["section_MB"] = static_cast<double>(sink.delivered) / 1e6;
  setBytes(state, packets.size());
}
BENCHMARK(BM_SectionExtraction);

// libdvbpsi gathering the same sections (CRC checked in the callback, as ours are).
std::uint64_t g_dvbpsiSections = 0;
void gatherSection(dvbpsi_t*, dvbpsi_psi_section_t* section) {
  if (dvbpsi_ValidPSISection(section)) ++g_dvbpsiSections;
  dvbpsi_DeletePSISections(section);
}

void BM_LibdvbpsiSectionGather(benchmark::State& state) {
  auto packets = packetsOfPid(demuxbench::kEitPid);
  dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  handle->p_decoder = static_cast<dvbpsi_decoder_t*>(
      dvbpsi_decoder_new(gatherSection, 4096, true, sizeof(dvbpsi_decoder_t)));
  for (auto _ : state) {
    for (std::size_t at = 0; at < packets.size(); at += 188) dvbpsi_packet_push(handle, packets.data() + at);
  }
  dvbpsi_decoder_delete(handle->p_decoder);
  handle->p_decoder = nullptr;
  dvbpsi_delete(handle);
  state.counters["sections"] = static_cast<double>(g_dvbpsiSections);
  setBytes(state, packets.size());
}
BENCHMARK(BM_LibdvbpsiSectionGather);

// FFmpeg's MPEG-TS demuxer reading the stream from memory into packets.
struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

int readMemory(void* opaque, std::uint8_t* buf, int size) {
  auto* r = static_cast<MemoryReader*>(opaque);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), r->size - r->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, r->data + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

void BM_FFmpegMpegtsDemux(benchmark::State& state) {
  const auto& s = stream();
  av_log_set_level(AV_LOG_QUIET);
  const AVInputFormat* format = av_find_input_format("mpegts");
  for (auto _ : state) {
    MemoryReader reader{s.data(), s.size(), 0};
    constexpr int kBuffer = 188 * 816;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &reader, readMemory, nullptr, nullptr);
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->pb = io;
    ctx->flags |= AVFMT_FLAG_NOPARSE;  // packets as the demuxer finds them, as ours are
    if (avformat_open_input(&ctx, nullptr, format, nullptr) == 0) {
      AVPacket* packet = av_packet_alloc();
      while (av_read_frame(ctx, packet) >= 0) av_packet_unref(packet);
      av_packet_free(&packet);
      avformat_close_input(&ctx);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  setBytes(state, s.size());
}
BENCHMARK(BM_FFmpegMpegtsDemux);

// The whole filter in a graph: the input sample copied in, handed to the live output and walked
// on the input thread, packets copied into the data pins' queues and made into samples on their
// threads. An iteration ends when every data pin has delivered what the stream holds for it.
class CountingPin;

class CountingSink final : public CBaseFilter {
 public:
  CountingSink();
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* inputPin();
  std::atomic<std::uint64_t> bytes{0};

 private:
  CCritSec m_lock;
  std::unique_ptr<CountingPin> m_pin;
};

DEFINE_GUID(CLSID_BenchCountingSink, 0x3B1F6E20, 0x1C2D, 0x4E3F, 0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7);

class CountingPin final : public CBaseInputPin {
 public:
  CountingPin(CountingSink* sink, CCritSec* lock) : CBaseInputPin(NAME("Counting pin"), sink, lock, nullptr, u"In"), m_sink(sink) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    m_sink->bytes += static_cast<std::uint64_t>(sample->GetActualDataLength());
    return S_OK;
  }

 private:
  CountingSink* m_sink;
};

CountingSink::CountingSink()
    : CBaseFilter(NAME("Counting sink"), nullptr, &m_lock, CLSID_BenchCountingSink),
      m_pin(std::make_unique<CountingPin>(this, &m_lock)) {}
CBasePin* CountingSink::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }
IPin* CountingSink::inputPin() { return m_pin.get(); }

void BM_DemuxFilter(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  dshow::registerBuiltinClasses();
  const auto& s = stream();
  HRESULT hr = S_OK;
  auto* demux = static_cast<CTSDecryptDemux*>(CTSDecryptDemux::CreateInstance(nullptr, &hr));
  demux->NonDelegatingAddRef();
  auto source = dshowkit::TsPushSource::create();
  source->setBuffers(4, 188 * 816);
  dshowkit::connectPins(source->outputPin(), demux->baseFilter()->GetPin(0));
  std::vector<CountingSink*> sinks;
  std::vector<std::pair<IPin*, IPin*>> links;
  auto addPin = [&](const char16_t* name, const GUID& major, std::uint16_t pid, MEDIA_SAMPLE_CONTENT kind) {
    CMediaType type(&major);
    IPin* pin = nullptr;
    demux->CreateOutputPin(&type, const_cast<LPWSTR>(name), &pin);
    auto* sink = new CountingSink();
    sink->AddRef();
    dshowkit::connectPins(pin, sink->inputPin());
    links.emplace_back(pin, sink->inputPin());
    IMPEG2PIDMap* map = nullptr;
    pin->QueryInterface(IID_IMPEG2PIDMap, reinterpret_cast<void**>(&map));
    ULONG pids[] = {pid};
    map->MapPID(1, pids, kind);
    map->Release();
    pin->Release();
    sinks.push_back(sink);
  };
  const char16_t* names[] = {u"V0", u"A0", u"V1", u"A1", u"V2", u"A2", u"V3", u"A3", u"V4", u"A4"};
  for (int i = 0; i < demuxbench::kServices; ++i) {
    addPin(names[2 * i], MEDIATYPE_Video, demuxbench::videoPid(i), MEDIA_ELEMENTARY_STREAM);
    addPin(names[2 * i + 1], MEDIATYPE_Audio, demuxbench::audioPid(i), MEDIA_ELEMENTARY_STREAM);
  }
  addPin(u"EIT", MEDIATYPE_Stream, demuxbench::kEitPid, MEDIA_MPEG2_PSI);
  demux->SetElementaryStreamSyncPCRPID(demuxbench::kPcrPid);
  std::vector<IBaseFilter*> filters = {source.get(), demux->baseFilter()};
  for (auto* sink : sinks) filters.push_back(sink);
  dshowkit::FilterSet graph(filters);
  graph.run(0);
  source->setEndOfStream(false);
  source->setData(s, dshowkit::Chunking::fixed(188 * 816));

  // An iteration ends when the input queue and every data pin's queue are empty again.
  auto queued = [&] {
    std::uint32_t n = demux->inputPin()->worker().queue().count();
    for (int i = 0; i < demux->dataPinCount(); ++i) n += demux->dataPinAt(i)->worker().queue().count();
    return n;
  };
  auto total = [&] {
    std::uint64_t sum = 0;
    for (auto* sink : sinks) sum += sink->bytes.load();
    return sum;
  };
  const std::uint64_t before = total();
  for (auto _ : state) {
    source->deliverAll();
    while (queued() != 0) std::this_thread::yield();
  }
  const double perPass = static_cast<double>(total() - before) / static_cast<double>(state.iterations());
  setBytes(state, s.size());
  state.counters["delivered_MB_per_pass"] = perPass / 1e6;
  graph.pause();
  graph.stop();
  for (auto& [out, in] : links) dshowkit::disconnectPins(out, in);
  dshowkit::disconnectPins(source->outputPin(), demux->baseFilter()->GetPin(0));
  for (auto* sink : sinks) sink->Release();
  demux->NonDelegatingRelease();
  CoUninitialize();
}
BENCHMARK(BM_DemuxFilter)->UseRealTime();

}  // namespace
