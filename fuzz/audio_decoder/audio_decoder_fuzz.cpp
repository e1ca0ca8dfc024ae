// The audio decoders' input path on arbitrary bytes: the first byte chooses the format, the voice
// and the cut of the stream into samples.
#include <cstddef>
#include <cstdint>

#include "outside/audio_decoder/audio_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  av_log_set_level(AV_LOG_QUIET);
  constexpr outside::AudioFormat kFormats[] = {outside::AudioFormat::AacAdts, outside::AudioFormat::AacLatm,
                                               outside::AudioFormat::MpegAudio, outside::AudioFormat::Ac3,
                                               outside::AudioFormat::Dts};
  const std::uint8_t control = data[0];
  outside::AudioDecode decode(kFormats[(control & 7) % 5]);
  decode.selectVoice(static_cast<outside::Voice>((control >> 3) % 3));
  const std::size_t chunk = 1 + (control >> 5) * 61;
  std::uint64_t total = 0;
  const auto sink = [&](const std::int16_t* pcm, int frames, std::int64_t) {
    for (int i = 0; i < frames * 2; ++i) total += static_cast<std::uint16_t>(pcm[i]);
  };
  ++data;
  --size;
  for (std::size_t at = 0; at < size; at += chunk) decode.feed(data + at, std::min(chunk, size - at), -1, sink);
  decode.drain(sink);
  return total == 1 ? 1 : 0;
}
