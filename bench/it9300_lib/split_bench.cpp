// Split-and-route of bulk reads as the bridge sends them (five TS ports interleaved, each packet
// tagged, buffers of one unit misaligned by 128 bytes) into five slots' output frames (each packet
// written into its slot's frame straight), beside the plain cost of copying the same bytes twice
// (bulk buffer -> unit -> frame).
// The bus delivers at most about 53 MB/s at high speed. The split and route prints its rate as a
// ratio to the two copies' (run first) beside the goal.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "drivers/it9300_lib/device.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/filter_context.h"
#include "tests/drivers_core/tagged_stream.h"

namespace {

constexpr int kSlots = 5;
constexpr int kPorts[kSlots] = {1, 2, 3, 4, 0};
constexpr std::size_t kBuffersInRing = 8;
// The split and route's goal: at least this share of the two plain copies' rate.
constexpr double kRatioGoal = 0.75;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes per CPU second of the two plain copies, for the ratio the split and route prints.
double g_twoCopyRate = 0;

// Bytes per CPU second over a benchmark's loop: iterations of one bulk buffer each.
double rateOf(const benchmark::State& state, double cpuSeconds) {
  return cpuSeconds > 0 ? static_cast<double>(state.iterations()) * kUnitBufferSize / cpuSeconds : 0;
}

// An output frame per slot, as each slot's pin has its own queued.
struct Frames {
  std::vector<std::vector<BYTE>> frame = std::vector<std::vector<BYTE>>(kSlots, std::vector<BYTE>(kOutputFrameSize));
};

// The driver's frame for each new unit: its packets are written into it straight.
BYTE* frameForUnit(DeviceContext*, BYTE slot, PVOID context) { return static_cast<Frames*>(context)->frame[slot].data(); }

// A full unit: one written into its frame is done; one gathered in the unit buffer is copied in.
void copyToFrame(DeviceContext*, BYTE slot, const BYTE* unit, ULONG length, PVOID context) {
  auto* frames = static_cast<Frames*>(context);
  if (unit != frames->frame[slot].data()) std::memcpy(frames->frame[slot].data(), unit, length);
  benchmark::ClobberMemory();
}

std::vector<std::vector<BYTE>> pipeBuffers(std::initializer_list<int> ports = {1, 2, 3, 4, 0}) {
  drivers_test::TaggedStream stream;
  stream.addFiller(128);
  stream.addPackets(ports, static_cast<std::uint32_t>(kBuffersInRing * kPacketsPerUnit / ports.size() + 2));
  return stream.chunks(kUnitBufferSize);
}

// The floor (run first, for the ratio): the same bytes copied twice, with the refill of the bulk buffer.
void BM_TwoCopyMemcpy(benchmark::State& state) {
  const auto source = pipeBuffers();
  std::vector<BYTE> buffer(kUnitBufferSize);
  std::vector<BYTE> unit(kUnitBufferSize);
  std::vector<BYTE> frame(kOutputFrameSize);
  // Escaped, so the copies into them are not dropped as unread (ClobberMemory alone does not reach
  // memory nothing else can see).
  benchmark::DoNotOptimize(buffer.data());
  benchmark::DoNotOptimize(unit.data());
  benchmark::DoNotOptimize(frame.data());
  std::size_t next = 0;
  const double before = threadCpuSeconds();
  for (auto _ : state) {
    const auto& from = source[next++ % source.size()];
    std::memcpy(buffer.data(), from.data(), from.size());
    std::memcpy(unit.data(), buffer.data(), from.size());
    std::memcpy(frame.data(), unit.data(), from.size());
    benchmark::ClobberMemory();
  }
  g_twoCopyRate = rateOf(state, threadCpuSeconds() - before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kUnitBufferSize);
}
BENCHMARK(BM_TwoCopyMemcpy);

void splitAndRoute(benchmark::State& state, std::initializer_list<int> ports) {
  auto pdc = std::make_unique<DeviceContext>();
  KSFILTER filters[kSlots]{};
  FilterContext contexts[kSlots]{};
  pdc->filterCount = kSlots;
  pdc->PacketMode = PacketMode_SYNCBYTE;
  for (int i = 0; i < kSlots; ++i) {
    FilterSlot& fs = pdc->fc[i];
    fs.syncByte = drivers_test::TaggedStream::tagOf(kPorts[i]);
    fs.tsPort = static_cast<ULONG>(kPorts[i]);
    fs.pinState = KSSTATE_RUN;
    filters[i].Context = &contexts[i];
    fs.streamingFilter = &filters[i];
  }
  const auto source = pipeBuffers(ports);
  std::vector<BYTE> buffer(kUnitBufferSize);
  Frames frames;
  std::size_t next = 0;
  const double before = threadCpuSeconds();
  for (auto _ : state) {
    // The bridge's bytes arrive in the bulk buffer.
    const auto& from = source[next++ % source.size()];
    std::memcpy(buffer.data(), from.data(), from.size());
    ParsingTSDataInURB(pdc.get(), buffer.data(), static_cast<ULONG>(from.size()), 0, copyToFrame, &frames,
                       frameForUnit);
  }
  const double rate = rateOf(state, threadCpuSeconds() - before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kUnitBufferSize);
  if (g_twoCopyRate > 0) {
    state.counters["ratio_to_two_memcpy"] = rate / g_twoCopyRate;
    state.counters["ratio_goal"] = kRatioGoal;
  }
}
void BM_SplitAndRoute(benchmark::State& state) { splitAndRoute(state, {1, 2, 3, 4, 0}); }
BENCHMARK(BM_SplitAndRoute);

// One source, as a single-tuner device sends: every packet in a row goes to the same slot.
void BM_SplitAndRouteOneSource(benchmark::State& state) { splitAndRoute(state, {1}); }
BENCHMARK(BM_SplitAndRouteOneSource);

// The same copies without the routing: each packet copied to its port's unit in turn, a full unit
// to the frame. What the split and route costs beyond this is its bookkeeping.
void BM_InterleavedCopies(benchmark::State& state) {
  const auto source = pipeBuffers();
  std::vector<BYTE> buffer(kUnitBufferSize);
  std::vector<std::vector<BYTE>> units(kSlots, std::vector<BYTE>(kUnitBufferSize));
  std::vector<BYTE> frame(kOutputFrameSize);
  benchmark::DoNotOptimize(buffer.data());
  benchmark::DoNotOptimize(frame.data());
  for (auto& unit : units) benchmark::DoNotOptimize(unit.data());
  std::size_t counts[kSlots] = {};
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& from = source[next++ % source.size()];
    std::memcpy(buffer.data(), from.data(), from.size());
    for (ULONG k = 0; k + 1 < kPacketsPerUnit; ++k) {
      const std::size_t port = k % kSlots;
      std::memcpy(units[port].data() + counts[port] * kTsPacketSize, buffer.data() + 128 + k * kTsPacketSize,
                  kTsPacketSize);
      if (++counts[port] == kPacketsPerUnit) {
        counts[port] = 0;
        std::memcpy(frame.data(), units[port].data(), kUnitBufferSize);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kUnitBufferSize);
}
BENCHMARK(BM_InterleavedCopies);

}  // namespace
