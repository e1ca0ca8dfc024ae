// Pictures of a video capture or AVI stream made into 32-bit RGB: uncompressed pictures (packed
// and planar YUV, RGB of 15, 24 and 32 bits, bottom-up or top-down) are converted with swscale;
// pictures under a codec's FourCC that libavcodec decodes (Motion JPEG, DV, ...) are decoded
// first. The output is top-down rows of blue, green, red and one unused byte, as wide as the
// input, with no padding between rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32/types.h"

namespace outside {

// The largest picture side taken.
inline constexpr LONG kMaxPictureSide = 8192;

class PictureDecompressor {
 public:
  PictureDecompressor();
  ~PictureDecompressor();
  PictureDecompressor(const PictureDecompressor&) = delete;
  PictureDecompressor& operator=(const PictureDecompressor&) = delete;

  // Whether pictures of this header can be made RGB (the header as an AVI or capture format
  // block gives it: size, bit count, compression FourCC or BI_RGB). An uncompressed layout that
  // shares chroma between pixel pairs needs an even width, and a picture size the header gives
  // must hold the whole picture.
  static bool accepts(const BITMAPINFOHEADER& header);

  // Prepares for pictures of `header`; false when they cannot be made RGB.
  bool open(const BITMAPINFOHEADER& header);
  void close();
  // Drops what a decoder holds (a flush).
  void reset();

  LONG width() const { return width_; }
  LONG height() const { return height_; }
  std::size_t outputBytes() const { return static_cast<std::size_t>(width_) * height_ * 4; }

  // Makes one input sample into pictures: `emit` receives each finished picture (outputBytes()
  // bytes, top-down). A sample shorter than an uncompressed picture, or one the decoder cannot
  // read, gives nothing.
  using Emit = std::function<void(const BYTE* rgb)>;
  void push(const BYTE* data, std::size_t length, const Emit& emit);

 private:
  struct State;
  std::unique_ptr<State> state_;
  LONG width_ = 0;
  LONG height_ = 0;
};

}  // namespace outside
