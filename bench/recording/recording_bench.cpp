// The demultiplexer's record output as the stream file writer receives it (units of 816
// transport packets) written to a file: through the recording file layer, and through write()
// of the same bytes in the same chunks. Each iteration records 64 MiB into a new file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outside/recording/recording_file.h"
#include "platform/win32/path.h"

namespace {

// Times filling one file by two routes and reports wall-clock throughput, so the cost of the
// recording layer shows as the gap between the two figures. Both benchmarks write the same cached
// block from chunk() kChunksPerFile times to a path from target(), with opening and closing inside
// the timed loop. Each removes its file once, after the loop.
constexpr std::size_t kChunk = 816 * 188;
// The division rounds down: 67,108,864 / 153,408 gives 437 chunks, or 67,039,296 bytes, so the
// throughput is computed from this product and not from 64 MiB.
constexpr std::size_t kChunksPerFile = (64u << 20) / kChunk;

const std::vector<BYTE>& chunk() {
  static const std::vector<BYTE> data = [] {
    std::vector<BYTE> d(kChunk);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = i % 188 == 0 ? 0x47 : static_cast<BYTE>(i * 31);
    return d;
  }();
  return data;
}

std::filesystem::path target(const char* name) {
  // The process id keeps two simultaneous runs from writing to the same file.
  return std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
}

void BM_RecordingFileWriter(benchmark::State& state) {
  const auto path = target("recording_bench_writer_");
  const std::u16string name = win32::platformPath(path.string());
  for (auto _ : state) {
    outside::RecordingFile file;
    if (file.open(name) != S_OK) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("cannot create the file");
      break;
    }
    for (std::size_t i = 0; i < kChunksPerFile; ++i) file.write(chunk().data(), kChunk);
    if (file.close() != S_OK) state.SkipWithError("a write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunksPerFile * kChunk));
  std::filesystem::remove(path);
}
BENCHMARK(BM_RecordingFileWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWrite(benchmark::State& state) {
  const auto path = target("recording_bench_plain_");
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    for (std::size_t i = 0; i < kChunksPerFile; ++i) {
      std::size_t done = 0;
      // write() may accept only part of a request: after 100,000 of 153,408 bytes, the next call
      // asks for the remaining 53,408 from that offset.
      while (done < kChunk) {
        const ssize_t n = ::write(fd, chunk().data() + done, kChunk - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunksPerFile * kChunk));
  std::filesystem::remove(path);
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
