// Throughput of the demultiplexer on a five-service stream: the whole filter with its threads
// (input copy, live copy, walk, routing, PES and section extraction on the data pins), the same
// work on one thread, PES and section extraction alone; beside memcpy of the same bytes, FFmpeg's
// MPEG-TS demuxer reading the stream and libdvbpsi gathering the same sections; and the cost of the
// per-packet traces while tracing is off.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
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
#include "filters/demux/trace.h"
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

// The traces that come with every PCR and every section, while nobody listens (no trace sink, no
// receiver, DTV_TRACE unset): what tracing costs the stream when it is off.
void BM_PerPacketTracesWhileOff(benchmark::State& state) {
  long long pcr = 0;
  for (auto _ : state) {
    demux::demuxTracef("CurrentProgramPCR %lld", ++pcr);
    demux::demuxTrace("CRC Check OK !");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_PerPacketTracesWhileOff);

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

// The whole filter in a graph, lossless: the input sample copied in, handed on and walked on the
// input thread, packets copied into the data pins' queues and made into samples on their threads.
// The source waits for room before each sample, as a file source would, so no queue refuses a
// copy; a pass ends when every sink has its end of stream, and each pin must have delivered
// exactly what the stream holds for it. Any refusal or difference fails the run.
class CountingPin;

class CountingSink final : public CBaseFilter {
 public:
  CountingSink();
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* inputPin();
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> endOfStream{0};
  // While set, every byte is kept as well (the checking pass).
  bool keep = false;
  std::vector<std::uint8_t> kept;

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
    const LONG length = sample->GetActualDataLength();
    if (m_sink->keep) {
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      m_sink->kept.insert(m_sink->kept.end(), data, data + length);
    }
    m_sink->bytes.fetch_add(static_cast<std::uint64_t>(length), std::memory_order_relaxed);
    return S_OK;
  }
  HRESULT EndOfStream() override {
    m_sink->endOfStream.fetch_add(1);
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

// What the stream holds for a pin, read straight from the packets: the payload of every PES of
// the PID after its header, or every section of the PID whose CRC holds.
std::vector<std::uint8_t> esBytesOf(std::uint16_t pid) {
  std::vector<std::uint8_t> out;
  const auto packets = packetsOfPid(pid);
  bool started = false;
  for (std::size_t at = 0; at < packets.size(); at += 188) {
    const std::uint8_t* p = packets.data() + at;
    const unsigned control = (p[3] >> 4) & 3;
    if (!(control & 1)) continue;
    std::size_t payload = control == 3 ? 5u + p[4] : 4u;
    if (payload >= 188) continue;
    if (p[1] & 0x40) {
      payload += 9u + p[payload + 8];
      started = true;
    }
    if (started && payload < 188) out.insert(out.end(), p + payload, p + 188);
  }
  return out;
}

std::vector<std::uint8_t> sectionBytesOf(std::uint16_t pid) {
  std::vector<std::uint8_t> carried;  // the section bytes from the first unit start on
  const auto packets = packetsOfPid(pid);
  for (std::size_t at = 0; at < packets.size(); at += 188) {
    const std::uint8_t* p = packets.data() + at;
    const std::uint8_t* payload = p + 4;
    if (p[1] & 0x40) {
      // Stuffing ends the bytes a packet carries: a pointer field leads to the next section.
      if (!carried.empty()) carried.insert(carried.end(), payload + 1, payload + 1 + payload[0]);
      carried.push_back(0xFF);
      carried.insert(carried.end(), payload + 1 + payload[0], p + 188);
    } else if (!carried.empty()) {
      carried.insert(carried.end(), payload, p + 188);
    }
  }
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  while (at + 3 <= carried.size()) {
    if (carried[at] == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t total = 3u + (static_cast<std::size_t>(carried[at + 1] & 0x0F) << 8 | carried[at + 2]);
    if (at + total > carried.size()) break;
    out.insert(out.end(), carried.begin() + static_cast<std::ptrdiff_t>(at),
               carried.begin() + static_cast<std::ptrdiff_t>(at + total));
    at += total;
  }
  return out;
}

void BM_DemuxFilter(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  dshow::registerBuiltinClasses();
  const auto& s = stream();
  constexpr std::size_t kSampleBytes = 188 * 816;  // the tuner's unit
  HRESULT hr = S_OK;
  auto* demux = static_cast<CTSDecryptDemux*>(CTSDecryptDemux::CreateInstance(nullptr, &hr));
  demux->NonDelegatingAddRef();
  auto source = dshowkit::TsPushSource::create();
  source->setBuffers(4, kSampleBytes);
  dshowkit::connectPins(source->outputPin(), demux->baseFilter()->GetPin(0));
  std::vector<CountingSink*> sinks;
  std::vector<std::vector<std::uint8_t>> expected;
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
    expected.push_back(kind == MEDIA_MPEG2_PSI ? sectionBytesOf(pid) : esBytesOf(pid));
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

  // Room for one more sample: it and every sample ahead of it in the input queue (and the one the
  // input thread may hold) could all go to one pin, one copy per packet.
  const std::uint32_t packetsPerSample = kSampleBytes / 188 + 1;
  auto roomForSample = [&] {
    const std::uint32_t ahead = demux->inputPin()->worker().queue().count() + 2;
    if (ahead > kInputQueueSamples) return false;
    for (int i = 0; i < demux->dataPinCount(); ++i) {
      auto& queue = demux->dataPinAt(i)->worker().queue();
      if (queue.count() + ahead * packetsPerSample > queue.capacity()) return false;
    }
    return true;
  };
  auto refused = [&] {
    std::uint64_t n = demux->inputPin()->worker().refusedCount();
    for (int i = 0; i < demux->dataPinCount(); ++i) n += demux->dataPinAt(i)->worker().refusedCount();
    return n;
  };
  // The source waits as a reader blocked on its file would: asleep, leaving the cores to the filter.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); };
  auto pass = [&] {
    for (auto* sink : sinks) sink->endOfStream = 0;
    for (std::size_t at = 0; at < s.size(); at += kSampleBytes) {
      const std::size_t length = std::min(kSampleBytes, s.size() - at);
      while (!roomForSample()) pause();
      IMediaSample* sample = nullptr;
      if (FAILED(source->pin().GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return false;
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::memcpy(data, s.data() + at, length);
      sample->SetActualDataLength(static_cast<LONG>(length));
      source->pin().Deliver(sample);
      sample->Release();
    }
    source->pin().DeliverEndOfStream();
    for (auto* sink : sinks) {
      while (sink->endOfStream.load() == 0) pause();
    }
    return true;
  };
  auto counts = [&] {
    std::vector<std::uint64_t> c;
    for (auto* sink : sinks) c.push_back(sink->bytes.load());
    return c;
  };

  // A checking pass first: every byte of every pin against the stream.
  std::string failure;
  for (auto* sink : sinks) sink->keep = true;
  graph.run(0);
  if (!pass()) failure = "the source could not deliver";
  graph.pause();
  graph.stop();
  for (std::size_t i = 0; i < sinks.size() && failure.empty(); ++i) {
    sinks[i]->keep = false;
    if (sinks[i]->kept != expected[i])
      failure = "pin " + std::to_string(i) + " delivered " + std::to_string(sinks[i]->kept.size()) +
                " bytes that differ from the " + std::to_string(expected[i].size()) + " the stream holds";
    std::vector<std::uint8_t>().swap(sinks[i]->kept);
  }

  // The processor time of every thread of the process while passes run: the filter's cost apart
  // from how the machine shares its cores.
  auto processCpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  double cpuSeconds = 0;
  for (auto _ : state) {
    if (!failure.empty()) break;
    state.PauseTiming();
    const auto before = counts();
    graph.run(0);
    state.ResumeTiming();
    const double cpuBefore = processCpu();
    if (!pass()) failure = "the source could not deliver";
    cpuSeconds += processCpu() - cpuBefore;
    state.PauseTiming();
    graph.pause();
    graph.stop();
    const auto after = counts();
    for (std::size_t i = 0; i < sinks.size() && failure.empty(); ++i) {
      if (after[i] - before[i] != expected[i].size())
        failure = "pin " + std::to_string(i) + " delivered " + std::to_string(after[i] - before[i]) + " bytes, not " +
                  std::to_string(expected[i].size());
    }
    state.ResumeTiming();
  }
  if (refused() != 0) failure = std::to_string(refused()) + " copies refused by full queues";
  if (!failure.empty()) state.SkipWithError(("lost data: " + failure).c_str());
  std::uint64_t perPass = 0;
  for (const auto& e : expected) perPass += e.size();
  setBytes(state, s.size());
  state.counters["delivered_MB_per_pass"] = static_cast<double>(perPass) / 1e6;
  if (state.iterations() > 0) {
    state.counters["cpu_ms_per_pass"] = cpuSeconds * 1e3 / static_cast<double>(state.iterations());
  }
  for (auto& [out, in] : links) dshowkit::disconnectPins(out, in);
  dshowkit::disconnectPins(source->outputPin(), demux->baseFilter()->GetPin(0));
  for (auto* sink : sinks) sink->Release();
  demux->NonDelegatingRelease();
  CoUninitialize();
}
BENCHMARK(BM_DemuxFilter)->UseRealTime();

}  // namespace
