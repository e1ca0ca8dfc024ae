// The Si2168B patch load on the simulated bridge: bridge commands per patch line beside the floor
// of one write and one one-byte poll per line (ratio 1 is the floor), and the virtual time a load
// takes when every bridge I2C transfer costs one millisecond (a USB round trip). The real time per
// load is the simulator's cost, not the driver's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "drivers/frontends/si2168b/si2168b_l1.h"
#include "drivers/frontends/si2168b/si2168b_patch.h"
#include "sim/chips/si2168b/si2168b_model.h"
#include "sim/usb/i2c_bus.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace {

constexpr int kFloorCommandsPerLine = 2;

using Lines = std::vector<std::vector<std::uint8_t>>;

struct Case {
  sim::Si2168BModel::PartInfo part;
  Lines lines;  // the patch writes of the image
};

Lines recordLines(const BYTE* image, std::size_t records) {
  Lines lines;
  for (std::size_t r = 0; r < records; ++r) {
    const BYTE* record = image + r * kSi2168BRecordSize;
    if (record[0] != 0) lines.emplace_back(record + 1, record + 1 + record[0]);
  }
  return lines;
}

Lines eightByteLines(const BYTE* image, std::size_t count) {
  Lines lines;
  for (std::size_t i = 0; i < count; ++i) lines.emplace_back(image + i * kSi2168BLineSize, image + (i + 1) * kSi2168BLineSize);
  return lines;
}

void runPatchLoad(benchmark::State& state, const Case& c) {
  it9300_test::BridgeBench bench;
  sim::I2cBus i2c;
  bench.model().setI2cBus(&i2c);
  i2c.setTimePerTransfer(&bench.clock(), win32::kTicksPerMs);
  sim::Si2168BModel chip(i2c, 3, 0xC8);
  chip.setPartInfo(c.part);
  chip.expectPatch(c.lines);
  Demodulator demodulator{};
  demodulator.endeavour = &bench.pdc()->endeavour;

  double commands = 0;
  double virtualMs = 0;
  std::int64_t loads = 0;
  for (auto _ : state) {
    Si2168B_Api api{};
    api.i2c.pDeviceExtension = &demodulator;
    Si2168B_L1_API_Init(&api, 0xC8);
    bench.model().clearLogs();
    i2c.clearLog();
    const std::int64_t start = bench.nowMs();
    if (Si2168B_PowerUpWithPatch(&api) != NO_Si2168B_ERROR || !chip.patchComplete()) {
      state.SkipWithError("the patch load failed");
      break;
    }
    virtualMs += static_cast<double>(bench.nowMs() - start);
    commands += static_cast<double>(bench.model().commands().size());
    ++loads;
  }
  if (loads == 0) return;
  // Nine bridge commands surround the lines: start clock, then power-up, part information, start and
  // revision, each with its poll.
  constexpr int kAroundTheLines = 9;
  const double lines = static_cast<double>(c.lines.size());
  const double perLine = (commands / static_cast<double>(loads) - kAroundTheLines) / lines;
  state.counters["lines"] = lines;
  state.counters["bridge_cmds_per_line"] = perLine;
  state.counters["floor_cmds_per_line"] = kFloorCommandsPerLine;
  state.counters["ratio"] = perLine / kFloorCommandsPerLine;
  state.counters["virtual_ms_per_load"] = virtualMs / static_cast<double>(loads);
}

void BM_PatchLoad_16_4_0b2(benchmark::State& state) {
  runPatchLoad(state, {sim::Si2168BModel::PartInfo::kPatch16_4_0b2,
                       recordLines(Si2168B_PATCH16_4_0b2, kSi2168BPatch16_4_0b2Records)});
}
void BM_PatchLoad_16_5_5b11(benchmark::State& state) {
  runPatchLoad(state, {sim::Si2168BModel::PartInfo::kPatch16_5_5b11,
                       recordLines(Si2168B_PATCH16_5_5b11, kSi2168BPatch16_5_5b11Records)});
}
void BM_PatchLoad_3_0b18(benchmark::State& state) {
  runPatchLoad(state, {sim::Si2168BModel::PartInfo::kPatch3_0b18,
                       eightByteLines(Si2168_PATCH_3_0b18, kSi2168BPatch3_0b18Lines)});
}
BENCHMARK(BM_PatchLoad_16_4_0b2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchLoad_16_5_5b11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchLoad_3_0b18)->Unit(benchmark::kMillisecond);

}  // namespace
