// The first byte chooses the container (libavformat's probe, as the splitters open a file, or the
// MPEG program stream or AVI demuxer forced, so that mutated files stay in the demuxer they came
// from) and whether to seek; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "outside/mpeg_splitter/splitter_streams.h"
#include "outside/stream_source/media_demux.h"

namespace {

constexpr int kMaxPackets = 4000;
const char* const kContainers[] = {nullptr, "mpeg", "avi", "mpegvideo"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  streamsource::MediaDemux demux(std::make_unique<streamsource::MemoryByteSource>(data + 1, size - 1));
  if (!demux.open(kContainers[control & 3])) return 0;
  const mpegsplitter::ChosenStreams chosen = mpegsplitter::chooseStreams(demux);
  if (!chosen.video && !chosen.audio) return 0;
  streamsource::Packet packet;
  for (int i = 0; i < kMaxPackets && demux.next(&packet) > 0; ++i) {
    if (i == 20 && (control & 4) != 0) demux.seek(demux.analysis().duration / 2);
  }
  return 0;
}
