// Inflate throughput of the library's own inflater beside zlib's on the same streams, in the same
// run (bytes processed = inflated bytes; the goal is at most three times zlib's time). Also the
// CRC-16 of caption data groups and the caption transport-packet path with a 64 KiB PES packet.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libs/charcode/aribcharcode.h"
#include "libs/charcode/caption_input.h"
#include "libs/charcode/inflate.h"
#include "libs/charcode/platform_layer.h"
#include "sim/ts/isdb/caption.h"
#include "sim/ts/pes.h"

namespace {

using namespace charcode;
using Bytes = std::vector<BYTE>;

// One input in both forms: stream is what the inflaters read, and the size of raw is what they
// must produce and what the byte rates count.
struct Sample {
  const char* name;
  Bytes raw;
  Bytes stream;  // zlib format
};

// Deflates in a single call. The output starts at deflateBound's worst case for these settings, so
// one Z_FINISH must reach Z_STREAM_END; anything else aborts. Window bits of 15 (positive) give
// the zlib header and Adler-32 trailer that uncompress expects.
Bytes compress(const Bytes& raw, int level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) std::abort();
  Bytes out(deflateBound(&z, raw.size()));
  z.next_in = const_cast<BYTE*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  // Cuts the worst-case buffer to the bytes really written, so that no padding follows the
  // trailer.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// 0: text-like (dynamic blocks, many matches); 1: caption-bitmap-like scanlines of palette indexes
// with long runs; 2: the same text with fixed codes; 3: noise (stored blocks).
const std::vector<Sample>& samples() {
  // Built once, on first use, from a fixed seed, so both inflaters get identical streams and runs
  // can be compared.
  static const std::vector<Sample> list = [] {
    std::mt19937 random(7);
    Bytes text;
    const char* words[] = {"caption ", "statement ", "the ", "data ", "unit ", "group ", "of ", "\n", "2024 "};
    // Whole words are appended, so the text can pass 1 MiB by up to 9 bytes (the longest word has
    // 10).
    while (text.size() < (1u << 20)) {
      const std::string w = words[random() % 9];
      text.insert(text.end(), w.begin(), w.end());
    }
    Bytes bitmap;
    const size_t width = 960;
    for (size_t y = 0; y < 540; ++y) {
      bitmap.push_back(0);  // filter byte
      BYTE colour = 0;
      for (size_t x = 0; x < width; ++x) {
        // A new colour is drawn for about one pixel in 40, and one draw in 16 repeats the old
        // colour, so runs average a little over 40 pixels within a row. Each row is 961 bytes with
        // its filter byte, 518,940 in all.
        if (random() % 40 == 0) colour = static_cast<BYTE>(random() % 16);
        bitmap.push_back(colour);
      }
    }
    Bytes noise(256 * 1024);
    for (BYTE& b : noise) b = static_cast<BYTE>(random());
    std::vector<Sample> s;
    s.push_back({"text", text, compress(text, 6, Z_DEFAULT_STRATEGY)});
    s.push_back({"bitmap", bitmap, compress(bitmap, 9, Z_DEFAULT_STRATEGY)});
    s.push_back({"text_fixed", text, compress(text, 6, Z_FIXED)});
    s.push_back({"noise_stored", noise, compress(noise, 0, Z_DEFAULT_STRATEGY)});
    return s;
  }();
  return list;
}

void BM_InflateOwn(benchmark::State& state) {
  const Sample& sample = samples()[static_cast<size_t>(state.range(0))];
  const InflateInputBuffer input{sample.stream.data(), static_cast<DWORD>(sample.stream.size()), nullptr};
  for (auto _ : state) {
    InflateOutput out{};
    // A failure or a wrong length ends the program, so no rate is reported for a partial inflate.
    if (InflateZlibStream(&input, &out) != kInflateOk || out.Used != sample.raw.size()) std::abort();
    benchmark::DoNotOptimize(out.Data);
    // FreeMemory takes the address of a void pointer, hence the copy. The output block is released
    // in every iteration, inside the timed loop.
    void* block = out.Data;
    FreeMemory(&block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.raw.size()));
  state.SetLabel(sample.name);
}
// The argument indexes samples(), so the range must follow the number of entries there.
BENCHMARK(BM_InflateOwn)->DenseRange(0, 3);

void BM_InflateZlib(benchmark::State& state) {
  const Sample& sample = samples()[static_cast<size_t>(state.range(0))];
  // Allocated once outside the loop, so zlib's time holds no output allocation.
  Bytes out(sample.raw.size());
  for (auto _ : state) {
    // uncompress reads the capacity from size and overwrites it with the inflated length, so it is
    // set anew each time.
    uLongf size = out.size();
    if (uncompress(out.data(), &size, sample.stream.data(), sample.stream.size()) != Z_OK) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.raw.size()));
  state.SetLabel(sample.name);
}
BENCHMARK(BM_InflateZlib)->DenseRange(0, 3);

void BM_CaptionCrc16(benchmark::State& state) {
  Bytes data(64 * 1024);
  // 31 is odd, so every 256 consecutive bytes hold each value once; index 9 gives 279, stored as
  // 23.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(CalculateCrc16(data.data(), static_cast<DWORD>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CaptionCrc16);

// Discards the character, so the timing holds no work by a receiver.
DWORD countCharacter(DWORD, const CharacterRecord*) { return 0; }

// A PES packet of about 64 KiB in about 350 transport packets, fed one packet per call.
void BM_CaptionTransportPackets(benchmark::State& state) {
  namespace isdb = sim::ts::isdb;
  std::vector<Bytes> groups;
  for (int g = 0; g < 4; ++g) {
    isdb::CaptionStatement s;
    Bytes text = {0x0C};
    // Two-byte codes with second bytes 0x21 to 0x7A. With the leading control byte a group has
    // 16,001 bytes of text, and four groups have 64,004, just under the 65,535 a PES length field
    // can express.
    for (int i = 0; i < 8000; ++i) text.insert(text.end(), {0x30, static_cast<BYTE>(0x21 + i % 90)});
    s.units.push_back({isdb::data_unit::kStatementBody, text});
    groups.push_back(isdb::DataGroup{.id = 1, .data = s.build()}.build());
  }
  const Bytes pes = isdb::captionPes(groups, 0).build();
  sim::ts::TsWriter writer;
  writer.writeAll(0x130, sim::ts::packetisePes(pes));
  const Bytes stream = writer.take();
  DecoderInfo* info = nullptr;
  if (!AribCharCodeAPI_CreateDecoder(&info)) std::abort();
  info->EntryParams.InputKind = kInputTransportStream;
  info->EntryParams.DataType = kDataCaption;
  info->OnCharacter = countCharacter;
  AribCharCodeAPI_SetDisplayArea(info, 0, 960, 540);
  for (auto _ : state) {
    // The same decoder takes the stream again in every iteration, so its setup stays outside the
    // timing.
    for (size_t at = 0; at < stream.size(); at += 188) {
      AribCharCodeAPI_Decoder(info, stream.data() + at, 188, 0, 0);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (stream.size() / 188)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  AribCharCodeAPI_DestroyDecoder(&info);
}
BENCHMARK(BM_CaptionTransportPackets);

}  // namespace
