#include "outside/avi_decompressor/picture_decompress.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "outside/ffmpeg_common/av_handles.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace outside {
// Named, not anonymous: a class of this file outside this namespace holds these.
namespace picture_decompress_parts {

constexpr DWORD fourcc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | static_cast<DWORD>(static_cast<BYTE>(b)) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(c)) << 16 | static_cast<DWORD>(static_cast<BYTE>(d)) << 24;
}

// The uncompressed layouts taken, by FourCC (or BI_RGB with a bit count).
struct RawLayout {
  DWORD compression;
  WORD bitCount;  // 0: any
  AVPixelFormat format;
  bool swapChroma;  // YV12: V before U
  bool pairedColumns;  // two pixels share their chroma: the width must be even
};
constexpr RawLayout kRawLayouts[] = {
    {BI_RGB, 32, AV_PIX_FMT_BGR0, false, false},
    {BI_RGB, 24, AV_PIX_FMT_BGR24, false, false},
    {BI_RGB, 16, AV_PIX_FMT_RGB555LE, false, false},
    {fourcc('Y', 'U', 'Y', '2'), 0, AV_PIX_FMT_YUYV422, false, true},
    {fourcc('Y', 'U', 'Y', 'V'), 0, AV_PIX_FMT_YUYV422, false, true},
    {fourcc('U', 'Y', 'V', 'Y'), 0, AV_PIX_FMT_UYVY422, false, true},
    {fourcc('Y', 'V', 'Y', 'U'), 0, AV_PIX_FMT_YVYU422, false, true},
    {fourcc('I', '4', '2', '0'), 0, AV_PIX_FMT_YUV420P, false, true},
    {fourcc('I', 'Y', 'U', 'V'), 0, AV_PIX_FMT_YUV420P, false, true},
    {fourcc('Y', 'V', '1', '2'), 0, AV_PIX_FMT_YUV420P, true, true},
    {fourcc('N', 'V', '1', '2'), 0, AV_PIX_FMT_NV12, false, true},
};

const RawLayout* rawLayout(const BITMAPINFOHEADER& h) {
  for (const RawLayout& r : kRawLayouts) {
    if (r.compression == h.biCompression && (r.bitCount == 0 || r.bitCount == h.biBitCount)) return &r;
  }
  return nullptr;
}

// The decoder libavcodec has for a FourCC, or null.
const AVCodec* decoderFor(DWORD compression) {
  const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
  const AVCodecID id = av_codec_get_id(tags, compression);
  return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
}

bool sizeTaken(const BITMAPINFOHEADER& h) {
  return h.biWidth > 0 && h.biWidth <= kMaxPictureSide && h.biHeight != 0 && std::abs(h.biHeight) <= kMaxPictureSide;
}

// Whether an uncompressed picture of `h` fits the layout: swscale reads chroma of pixel pairs
// whole, so an odd width would take it past the end of each row (and of the sample); a header
// that gives its picture size must give room for the whole picture.
bool layoutHolds(const RawLayout& r, const BITMAPINFOHEADER& h) {
  if (r.pairedColumns && h.biWidth % 2 != 0) return false;
  const int needed = av_image_get_buffer_size(r.format, h.biWidth, std::abs(h.biHeight), 1);
  return needed > 0 && (h.biSizeImage == 0 || h.biSizeImage >= static_cast<DWORD>(needed));
}

// A swscale context with the input layout it was made for.
struct PictureScaler {
  std::unique_ptr<SwsContext, SwsDeleter> context;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  bool fullRange = false;
};

}  // namespace picture_decompress_parts
using namespace picture_decompress_parts;

struct PictureDecompressor::State {
  const RawLayout* raw = nullptr;
  bool bottomUp = false;
  CodecContextPtr decoder;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  PictureScaler scaler;
  std::vector<BYTE> rgb;
  std::vector<BYTE> padded;  // the sample with padding behind it for the decoder or swscale
};

PictureDecompressor::PictureDecompressor() = default;
PictureDecompressor::~PictureDecompressor() = default;

bool PictureDecompressor::accepts(const BITMAPINFOHEADER& header) {
  if (!sizeTaken(header)) return false;
  if (const RawLayout* raw = rawLayout(header)) return layoutHolds(*raw, header);
  return header.biCompression != BI_RGB && header.biHeight > 0 && decoderFor(header.biCompression) != nullptr;
}

bool PictureDecompressor::open(const BITMAPINFOHEADER& header) {
  close();
  if (!accepts(header)) return false;
  auto s = std::make_unique<State>();
  width_ = header.biWidth;
  height_ = std::abs(header.biHeight);
  s->raw = rawLayout(header);
  // RGB rows run bottom-up unless the height is negative; YUV rows always run top-down.
  s->bottomUp = s->raw != nullptr && header.biCompression == BI_RGB && header.biHeight > 0;
  if (s->raw == nullptr) {
    const AVCodec* codec = decoderFor(header.biCompression);
    s->decoder.reset(avcodec_alloc_context3(codec));
    if (!s->decoder) return false;
    s->decoder->width = width_;
    s->decoder->height = height_;
    s->decoder->codec_tag = header.biCompression;
    if (avcodec_open2(s->decoder.get(), codec, nullptr) < 0) return false;
    s->frame.reset(av_frame_alloc());
    s->packet.reset(av_packet_alloc());
    if (!s->frame || !s->packet) return false;
  }
  s->rgb.resize(outputBytes());
  state_ = std::move(s);
  return true;
}

void PictureDecompressor::close() {
  state_.reset();
  width_ = height_ = 0;
}

void PictureDecompressor::reset() {
  if (state_ && state_->decoder) avcodec_flush_buffers(state_->decoder.get());
}

namespace {

// The decoders' full-range ("J") layouts as their plain layouts with the range said apart, as
// swscale wants them.
AVPixelFormat plainLayout(AVPixelFormat format, bool* fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      *fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      *fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      *fullRange = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      *fullRange = true;
      return AV_PIX_FMT_YUV440P;
    default:
      return format;
  }
}

// Converts planes of `format` (width x height; `fullRange` for YUV of the whole 0-255 range) into
// `rgb`; false when swscale cannot.
bool toRgb(PictureScaler& s, AVPixelFormat format, bool fullRange, const uint8_t* const planes[4],
           const int strides[4], int width, int height, BYTE* rgb) {
  format = plainLayout(format, &fullRange);
  if (!s.context || s.format != format || s.fullRange != fullRange) {
    s.context.reset(sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGR0,
                                   SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    s.format = format;
    s.fullRange = fullRange;
    if (s.context) {
      const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
      sws_setColorspaceDetails(s.context.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
  }
  if (!s.context) return false;
  uint8_t* out[4] = {rgb, nullptr, nullptr, nullptr};
  const int outStride[4] = {width * 4, 0, 0, 0};
  return sws_scale(s.context.get(), planes, strides, 0, height, out, outStride) == height;
}

}  // namespace

void PictureDecompressor::push(const BYTE* data, std::size_t length, const Emit& emit) {
  if (!state_ || data == nullptr) return;
  State& s = *state_;
  if (s.raw != nullptr) {
    const int needed = av_image_get_buffer_size(s.raw->format, width_, height_, 1);
    if (needed <= 0 || length < static_cast<std::size_t>(needed)) return;  // not a whole picture
    // swscale's vector code reads a little past the end of a line, and past the end of the last
    // one into whatever follows the sample: the picture is taken into a buffer with padding behind
    // it, as a compressed sample is.
    s.padded.assign(data, data + needed);
    s.padded.resize(static_cast<std::size_t>(needed) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* planes[4] = {};
    int strides[4] = {};
    if (av_image_fill_arrays(planes, strides, s.padded.data(), s.raw->format, width_, height_, 1) < 0) return;
    if (s.raw->swapChroma) std::swap(planes[1], planes[2]);
    if (s.bottomUp) {
      planes[0] += static_cast<std::ptrdiff_t>(height_ - 1) * strides[0];
      strides[0] = -strides[0];
    }
    const uint8_t* const in[4] = {planes[0], planes[1], planes[2], planes[3]};
    if (toRgb(s.scaler, s.raw->format, false, in, strides, width_, height_, s.rgb.data())) emit(s.rgb.data());
    return;
  }
  if (length == 0 || length > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return;
  s.padded.assign(data, data + length);
  s.padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  s.packet->data = s.padded.data();
  s.packet->size = static_cast<int>(length);
  if (avcodec_send_packet(s.decoder.get(), s.packet.get()) < 0) return;
  while (avcodec_receive_frame(s.decoder.get(), s.frame.get()) == 0) {
    AVFrame& f = *s.frame;
    // Only pictures of the size the stream announced fit the output.
    if (f.width == width_ && f.height == height_ &&
        toRgb(s.scaler, static_cast<AVPixelFormat>(f.format), rawValue(f.color_range) == AVCOL_RANGE_JPEG, f.data, f.linesize,
              width_, height_, s.rgb.data()))
      emit(s.rgb.data());
    av_frame_unref(s.frame.get());
  }
}

}  // namespace outside
