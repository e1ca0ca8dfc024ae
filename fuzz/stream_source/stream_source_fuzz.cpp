// The first byte chooses the program hints and whether the container comes from the recording
// rules or from libavformat's probe; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "outside/stream_source/media_demux.h"
#include "outside/stream_source/stream_types.h"

namespace {

// Bounds the read loop, so an input still ends when the seek makes packets come round again.
constexpr int kMaxPackets = 4000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::uint8_t* file = data + 1;
  const std::size_t length = size - 1;
  const char* container = streamsource::recordingContainerOf(file, length);
  // A null name passed to open would mean the probe, which inputs with bit 0 clear already cover.
  if ((control & 1) != 0 && container == nullptr) return 0;

  streamsource::MediaDemux demux(std::make_unique<streamsource::MemoryByteSource>(file, length));
  if (!demux.open((control & 1) != 0 ? container : nullptr)) return 0;
  streamsource::ProgramHints hints;
  if ((control & 2) != 0) {
    // The top four bits shift both PIDs together: control 0x32 has bit 1 set and 0x32 >> 4 = 3,
    // giving video 0x103 and audio 0x104.
    hints.videoPid = 0x100 + (control >> 4);
    hints.audioPid = 0x101 + (control >> 4);
  }
  hints.japanese = (control & 4) != 0;
  const streamsource::Analysis analysis = demux.analyse(hints);
  AVFormatContext* ctx = demux.context();
  CMediaType type;
  // A negative index means no such stream was chosen, so it must be tested before it indexes
  // streams.
  if (analysis.videoIndex >= 0) streamsource::videoTypeOf(*ctx->streams[analysis.videoIndex]->codecpar, &type);
  if (analysis.audioIndex >= 0) streamsource::audioTypeOf(*ctx->streams[analysis.audioIndex]->codecpar, &type);

  // Declared outside the loop so that its value carries over from one caption packet to the next.
  BYTE counter = 0;
  streamsource::Packet packet;
  for (int i = 0; i < kMaxPackets && demux.next(&packet) > 0; ++i) {
    if (packet.kind == streamsource::StreamKind::Audio && analysis.audioIndex >= 0)
      streamsource::addAdtsHeader(*ctx->streams[analysis.audioIndex]->codecpar, packet.data);
    if (packet.kind == streamsource::StreamKind::Caption) {
      const auto packets = streamsource::captionTransportPackets(packet.data, packet.time, 0x130, &counter);
      // The output must be whole 188-byte transport packets; an empty result passes too.
      if (packets.size() % 188 != 0) __builtin_trap();
    }
    // Runs at most once, after the 51st packet is handled.
    if (i == 50 && (control & 8) != 0) demux.seek(analysis.duration / 2);
  }
  return 0;
}
