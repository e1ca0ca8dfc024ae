// The video decoder's input path on arbitrary bytes: the first byte chooses the codec, the cut
// of the stream into samples and the picture settings; every picture is converted to 32-bit RGB.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/video_decoder/picture_convert.h"
#include "outside/video_decoder/video_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  av_log_set_level(AV_LOG_QUIET);
  const std::uint8_t control = data[0];
  outside::VideoDecode decode((control & 1) ? outside::VideoCodec::H264 : outside::VideoCodec::Mpeg2);
  decode.setWaitForKeyPicture(control & 2);
  outside::PictureConvert convert;
  outside::PictureSettings settings;
  settings.brightness = (control & 4) ? 40.0f : 0.0f;
  settings.hue = (control & 8) ? 90.0f : 0.0f;
  convert.setSettings(settings);
  const std::size_t chunk = 1 + (control >> 4) * 37;
  std::vector<std::uint8_t> rgb;
  const auto sink = [&](const AVFrame& frame) {
    // Larger pictures than any broadcast are scaled down, as the filter does for a renderer that
    // keeps its size.
    const bool large = static_cast<std::int64_t>(frame.width) * frame.height > 1920 * 1088;
    const int w = large ? 320 : frame.width;
    const int h = large ? 180 : frame.height;
    rgb.resize(static_cast<std::size_t>(w) * h * 4);
    convert.convert(frame, rgb.data(), w * 4, w, h);
  };
  ++data;
  --size;
  std::int64_t time = 0;
  for (std::size_t at = 0; at < size; at += chunk, time += 333'667)
    decode.feed(data + at, std::min(chunk, size - at), time, sink);
  decode.drain(sink);
  return 0;
}
