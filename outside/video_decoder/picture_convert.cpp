/*
 * Turns planar decoded pictures into scaled BGRA rows through one cached swscale context. Both
 * convert overloads reduce their input to plane pointers, strides and a Source, then meet in
 * scale, which sets the colour details again when the settings, matrix or range differ from those
 * last applied. Hue has no swscale control, so the frame overload first lets rotateHue swap in
 * turned chroma planes. The context, the applied values and the chroma buffer are members without
 * a lock, so calls on one object must not overlap.
 */
#include "outside/video_decoder/picture_convert.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace outside {

namespace {

// Percent to 16.16 fixed point, as swscale takes it: 100 gives 65536 (unchanged contrast or
// saturation), -50 gives -32768.
int fixed16(float percentOfOne) { return static_cast<int>(std::lround(percentOfOne * 65536.0 / 100.0)); }

}  // namespace

bool PictureConvert::convert(const AVFrame& frame, std::uint8_t* rgb, int stride, int width, int height) {
  const std::uint8_t* planes[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
  int strides[4] = {frame.linesize[0], frame.linesize[1], frame.linesize[2], frame.linesize[3]};
  if (settings_.hue != 0.0f && !rotateHue(frame, planes, strides)) {
    // A format without 8-bit colour-difference planes keeps its hue.
  }
  // Any matrix other than BT.709, unspecified included, takes swscale's default coefficients, and
  // an unspecified range counts as limited.
  const Source source{frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                      rawValue(frame.colorspace) == AVCOL_SPC_BT709, rawValue(frame.color_range) == AVCOL_RANGE_JPEG};
  return scale(source, planes, strides, rgb, stride, width, height);
}

bool PictureConvert::convert(const YuvLayout& layout, const std::uint8_t* data, std::uint8_t* rgb, int stride,
                             int width, int height) {
  const YuvPlanes p = yuvPlanes(layout, data);
  const std::uint8_t* planes[4] = {p.y, p.cb, p.cr, nullptr};
  const int chroma = static_cast<int>(layout.chromaWidth());
  const int strides[4] = {static_cast<int>(layout.width), chroma, chroma, 0};
  const Source source{static_cast<int>(layout.width), static_cast<int>(layout.height), AV_PIX_FMT_YUV420P, layout.bt709,
                      layout.fullRange};
  return scale(source, planes, strides, rgb, stride, width, height);
}

bool PictureConvert::scale(const Source& source, const std::uint8_t* const planes[4], const int strides[4],
                           std::uint8_t* rgb, int stride, int width, int height) {
  SwsContext* before = sws_.get();
  // The call frees the old context or hands it back, so ownership is released first; otherwise
  // sws_ would free it a second time.
  SwsContext* now = sws_getCachedContext(sws_.release(), source.width, source.height, source.format, width, height,
                                         AV_PIX_FMT_BGRA, flags_, nullptr, nullptr, nullptr);
  sws_.reset(now);
  if (!now) return false;
  if (now != before) appliedValid_ = false;
  if (!appliedValid_ || !(applied_ == settings_) || appliedBt709_ != source.bt709 ||
      appliedFullRange_ != source.fullRange) {
    int* invTable = nullptr;
    int srcRange = 0;
    int* table = nullptr;
    int dstRange = 0;
    int brightness = 0, contrast = 0, saturation = 0;
    // Read for the destination's table and range, which are passed back unchanged below.
    if (sws_getColorspaceDetails(now, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
      sws_setColorspaceDetails(now, sws_getCoefficients(source.bt709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT),
                               source.fullRange ? 1 : 0, table, dstRange, fixed16(settings_.brightness),
                               fixed16(settings_.contrast), fixed16(settings_.saturation));
    }
    applied_ = settings_;
    appliedBt709_ = source.bt709;
    appliedFullRange_ = source.fullRange;
    appliedValid_ = true;
  }
  std::uint8_t* dst[4] = {rgb, nullptr, nullptr, nullptr};
  const int dstStride[4] = {stride, 0, 0, 0};
  return sws_scale(now, planes, strides, 0, source.height, dst, dstStride) == height;
}

bool PictureConvert::rotateHue(const AVFrame& frame, const std::uint8_t* planes[4], int strides[4]) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  // Packed, RGB, deeper than 8-bit and interleaved chroma are turned away; NV12 fails because both
  // its chroma components lie in plane 1.
  if (d == nullptr || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & AV_PIX_FMT_FLAG_RGB) || d->nb_components < 3 ||
      d->comp[1].depth != 8 || d->comp[1].plane != 1 || d->comp[2].plane != 2)
    return false;
  // Rounded up, so an odd size keeps its last chroma sample: 5 luma columns at 4:2:0 give 3.
  const int cw = AV_CEIL_RSHIFT(frame.width, d->log2_chroma_w);
  const int ch = AV_CEIL_RSHIFT(frame.height, d->log2_chroma_h);
  chroma_.resize(static_cast<std::size_t>(cw) * ch * 2);
  std::uint8_t* u = chroma_.data();
  std::uint8_t* v = u + static_cast<std::size_t>(cw) * ch;
  const double angle = settings_.hue * 3.14159265358979323846 / 180.0;
  // Sine and cosine with 12 fraction bits, 4096 being 1.0.
  const int c = static_cast<int>(std::lround(std::cos(angle) * 4096));
  const int s = static_cast<int>(std::lround(std::sin(angle) * 4096));
  for (int y = 0; y < ch; ++y) {
    const std::uint8_t* su = frame.data[1] + static_cast<std::ptrdiff_t>(y) * frame.linesize[1];
    const std::uint8_t* sv = frame.data[2] + static_cast<std::ptrdiff_t>(y) * frame.linesize[2];
    std::uint8_t* du = u + static_cast<std::size_t>(y) * cw;
    std::uint8_t* dv = v + static_cast<std::size_t>(y) * cw;
    for (int x = 0; x < cw; ++x) {
      const int cu = su[x] - 128;
      const int cv = sv[x] - 128;
      // Rotation about the neutral 128, so greys stay grey. At 90 degrees the pair 148, 128
      // becomes 128, 148. At 45 degrees 255, 255 would give 307 in the second plane, hence the
      // clamp.
      du[x] = static_cast<std::uint8_t>(std::clamp(((cu * c - cv * s) >> 12) + 128, 0, 255));
      dv[x] = static_cast<std::uint8_t>(std::clamp(((cu * s + cv * c) >> 12) + 128, 0, 255));
    }
  }
  // These point into chroma_, so they hold only until the next rotation resizes it.
  planes[1] = u;
  planes[2] = v;
  strides[1] = cw;
  strides[2] = cw;
  return true;
}

}  // namespace outside
