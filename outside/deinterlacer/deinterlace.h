// Deinterlacing of 32-bit RGB pictures on libavfilter. The mode codes are those of the
// deinterlacer's control interface:
//   1020  none: pictures pass through as they are (woven fields)
//   1021  yadif, one picture per frame
//   1022  yadif, one picture per field (twice the frame rate)
//   1023  bwdif, one picture per frame
// Pictures are taken as top field first unless the stream says otherwise.
#pragma once

#include <cstdint>
#include <functional>

#include "outside/ffmpeg_common/av_handles.h"

namespace outside {

inline constexpr std::uint32_t kDeinterlaceNone = 1020;
inline constexpr std::uint32_t kDeinterlaceYadifFrame = 1021;
inline constexpr std::uint32_t kDeinterlaceYadifField = 1022;
inline constexpr std::uint32_t kDeinterlaceBwdifFrame = 1023;

bool isDeinterlaceMode(std::uint32_t code);

class Deinterlace {
 public:
  // A deinterlaced picture: its top-down rows of `stride` bytes, its time and duration (100 ns;
  // time AV_NOPTS_VALUE when the input had none).
  using PictureSink = std::function<void(const std::uint8_t* rgb, int stride, std::int64_t time, std::int64_t duration)>;

  void setMode(std::uint32_t code);
  std::uint32_t mode() const { return mode_; }

  // One top-down BGRA picture of width x height (rows `stride` bytes apart) with its time and
  // duration. Returns false when the filter graph cannot be made (the picture is then passed on
  // as it is).
  bool push(const std::uint8_t* rgb, int stride, int width, int height, std::int64_t time, std::int64_t duration,
            const PictureSink& sink);
  // Pictures the filter still holds (end of stream).
  void drain(const PictureSink& sink);
  void reset();

 private:
  bool build(int width, int height);
  void pull(const PictureSink& sink);

  std::uint32_t mode_ = kDeinterlaceYadifFrame;
  FilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int width_ = 0, height_ = 0;
  std::uint32_t builtMode_ = 0;
  std::int64_t lastDuration_ = 0;
  FramePtr in_{av_frame_alloc()};
  FramePtr out_{av_frame_alloc()};
};

}  // namespace outside
