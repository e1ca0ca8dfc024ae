// Split-and-route of bulk reads as the bridge sends them (five TS ports interleaved, each packet
// tagged, buffers of one unit misaligned by 128 bytes) into five slots' units and on into output
// frames, beside the plain cost of copying the same bytes twice (bulk buffer -> unit -> frame).
// The bus delivers at most about 53 MB/s at high speed.
#include <benchmark/benchmark.h>

#include <cstring>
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

struct Frames {
  std::vector<BYTE> frame = std::vector<BYTE>(kOutputFrameSize);
};

// The frame copy the driver makes for each full unit.
void copyToFrame(DeviceContext*, BYTE, const BYTE* unit, ULONG length, PVOID context) {
  auto* frames = static_cast<Frames*>(context);
  std::memcpy(frames->frame.data(), unit, length);
  benchmark::ClobberMemory();
}

std::vector<std::vector<BYTE>> pipeBuffers() {
  drivers_test::TaggedStream stream;
  stream.addFiller(128);
  stream.addPackets({1, 2, 3, 4, 0}, static_cast<std::uint32_t>(kBuffersInRing * kPacketsPerUnit / kSlots + 2));
  return stream.chunks(kUnitBufferSize);
}

void BM_SplitAndRoute(benchmark::State& state) {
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
  const auto source = pipeBuffers();
  std::vector<BYTE> buffer(kUnitBufferSize);
  Frames frames;
  std::size_t next = 0;
  for (auto _ : state) {
    // The bridge's bytes arrive in the bulk buffer (the splitter restores 0x47 in place).
    const auto& from = source[next++ % source.size()];
    std::memcpy(buffer.data(), from.data(), from.size());
    ParsingTSDataInURB(pdc.get(), buffer.data(), static_cast<ULONG>(from.size()), 0, copyToFrame, &frames);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kUnitBufferSize);
}
BENCHMARK(BM_SplitAndRoute);

// The floor: the same bytes copied twice, with the refill of the bulk buffer.
void BM_TwoCopyMemcpy(benchmark::State& state) {
  const auto source = pipeBuffers();
  std::vector<BYTE> buffer(kUnitBufferSize);
  std::vector<BYTE> unit(kUnitBufferSize);
  std::vector<BYTE> frame(kOutputFrameSize);
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& from = source[next++ % source.size()];
    std::memcpy(buffer.data(), from.data(), from.size());
    std::memcpy(unit.data(), buffer.data(), from.size());
    std::memcpy(frame.data(), unit.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kUnitBufferSize);
}
BENCHMARK(BM_TwoCopyMemcpy);

}  // namespace
