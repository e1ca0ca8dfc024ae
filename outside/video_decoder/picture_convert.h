// Conversion of decoded pictures to the renderer's 32-bit RGB (top-down rows of blue, green, red,
// unused), with the decoder's picture settings applied on the way: brightness, contrast and
// saturation in swscale's colour conversion, hue as a rotation of the colour-difference planes.
#pragma once

#include <cstdint>
#include <vector>

#include "outside/ffmpeg_common/av_handles.h"
#include "outside/ffmpeg_common/yuv_picture.h"

namespace outside {

// The picture settings in the units the decoder's control interface uses.
struct PictureSettings {
  float brightness = 0.0f;    // -100 .. 100, 0 leaves the picture as it is
  float contrast = 100.0f;    // 0 .. 200 percent
  float hue = 0.0f;           // -180 .. 180 degrees
  float saturation = 100.0f;  // 0 .. 200 percent
  bool operator==(const PictureSettings&) const = default;
};

struct SettingRange {
  float minimum, maximum, step, defaultValue;
};
// Ranges of the four settings in the order above.
inline constexpr SettingRange kPictureSettingRanges[4] = {
    {-100.0f, 100.0f, 1.0f, 0.0f},
    {0.0f, 200.0f, 1.0f, 100.0f},
    {-180.0f, 180.0f, 1.0f, 0.0f},
    {0.0f, 200.0f, 1.0f, 100.0f},
};

// The swscale flags both the decoder and its benchmark peer convert with.
inline constexpr int kPictureScaleFlags = SWS_BILINEAR;

class PictureConvert {
 public:
  // `flags`: the swscale flags a picture is scaled with (sizes that stay convert alike).
  explicit PictureConvert(int flags = kPictureScaleFlags) : flags_(flags) {}
  void setSettings(const PictureSettings& settings) { settings_ = settings; }
  const PictureSettings& settings() const { return settings_; }

  // Writes `frame` scaled to width x height into `rgb` (rows `stride` bytes apart). False when
  // the frame's format cannot be converted.
  bool convert(const AVFrame& frame, std::uint8_t* rgb, int stride, int width, int height);
  // The same for a planar picture of `layout` at `data` (the settings' hue aside).
  bool convert(const YuvLayout& layout, const std::uint8_t* data, std::uint8_t* rgb, int stride, int width,
               int height);

 private:
  // The source's geometry and colour as swscale takes them.
  struct Source {
    int width, height;
    AVPixelFormat format;
    bool bt709, fullRange;
  };
  bool scale(const Source& source, const std::uint8_t* const planes[4], const int strides[4], std::uint8_t* rgb,
             int stride, int width, int height);
  bool rotateHue(const AVFrame& frame, const std::uint8_t* planes[4], int strides[4]);

  int flags_;
  SwsPtr sws_;
  PictureSettings settings_;
  PictureSettings applied_;
  bool appliedValid_ = false;
  bool appliedBt709_ = false;
  bool appliedFullRange_ = false;
  std::vector<std::uint8_t> chroma_;
};

}  // namespace outside
