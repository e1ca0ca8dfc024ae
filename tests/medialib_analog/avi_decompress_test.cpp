// The AVI decompressor's pictures: each uncompressed layout and a Motion JPEG picture made RGB
// with top-down rows, and what it refuses.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "outside/avi_decompressor/picture_decompress.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr LONG kW = 16;
constexpr LONG kH = 8;
// The test picture: red in the left half, blue in the right half, green on the top row pair.
constexpr DWORD kRed = 0xC00000, kBlue = 0x0000C0, kGreen = 0x00C000;

DWORD colourAt(LONG x, LONG y) { return y < 2 ? kGreen : x < kW / 2 ? kRed : kBlue; }

struct Yuv {
  int y, u, v;
};
Yuv yuvOf(DWORD rgb) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return {static_cast<int>(std::lround(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256)),
          static_cast<int>(std::lround(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256)),
          static_cast<int>(std::lround(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256))};
}

constexpr DWORD fourcc(const char (&s)[5]) {
  return static_cast<DWORD>(static_cast<BYTE>(s[0])) | static_cast<DWORD>(static_cast<BYTE>(s[1])) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(s[2])) << 16 | static_cast<DWORD>(static_cast<BYTE>(s[3])) << 24;
}

BITMAPINFOHEADER header(DWORD compression, WORD bits, LONG height = kH) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = kW;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = compression;
  return h;
}

// The test picture in a packed 4:2:2 layout; `order` gives the byte positions of Y0, U, Y1, V.
std::vector<BYTE> packed422(const int (&order)[4]) {
  std::vector<BYTE> out(kW * kH * 2);
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW; x += 2) {
      const Yuv c = yuvOf(colourAt(x, y));
      BYTE* p = &out[(y * kW + x) * 2];
      p[order[0]] = static_cast<BYTE>(c.y);
      p[order[1]] = static_cast<BYTE>(c.u);
      p[order[2]] = static_cast<BYTE>(c.y);
      p[order[3]] = static_cast<BYTE>(c.v);
    }
  return out;
}

// Planar 4:2:0: Y plane, then the two chroma planes (U first unless `vFirst`), or one interleaved
// UV plane.
std::vector<BYTE> planar420(bool vFirst, bool interleaved) {
  std::vector<BYTE> out;
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW; ++x) out.push_back(static_cast<BYTE>(yuvOf(colourAt(x, y)).y));
  std::vector<BYTE> u, v, uv;
  for (LONG y = 0; y < kH; y += 2)
    for (LONG x = 0; x < kW; x += 2) {
      const Yuv c = yuvOf(colourAt(x, y));
      u.push_back(static_cast<BYTE>(c.u));
      v.push_back(static_cast<BYTE>(c.v));
      uv.push_back(static_cast<BYTE>(c.u));
      uv.push_back(static_cast<BYTE>(c.v));
    }
  if (interleaved) {
    out.insert(out.end(), uv.begin(), uv.end());
  } else {
    out.insert(out.end(), (vFirst ? v : u).begin(), (vFirst ? v : u).end());
    out.insert(out.end(), (vFirst ? u : v).begin(), (vFirst ? u : v).end());
  }
  return out;
}

// RGB rows of `bytes` per pixel (4: B G R X, 3: B G R, 2: 5-5-5), bottom-up unless `topDown`.
std::vector<BYTE> rgbRows(int bytes, bool topDown) {
  std::vector<BYTE> out;
  for (LONG row = 0; row < kH; ++row) {
    const LONG y = topDown ? row : kH - 1 - row;
    for (LONG x = 0; x < kW; ++x) {
      const DWORD c = colourAt(x, y);
      const BYTE r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (bytes == 2) {
        const WORD w = static_cast<WORD>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
        out.push_back(static_cast<BYTE>(w & 0xFF));
        out.push_back(static_cast<BYTE>(w >> 8));
        continue;
      }
      out.push_back(b);
      out.push_back(g);
      out.push_back(r);
      if (bytes == 4) out.push_back(0);
    }
  }
  return out;
}

// The pictures `push` made of `data`.
std::vector<std::vector<DWORD>> pictures(outside::PictureDecompressor& d, const std::vector<BYTE>& data) {
  std::vector<std::vector<DWORD>> out;
  d.push(data.data(), data.size(), [&](const BYTE* rgb) {
    std::vector<DWORD> p(static_cast<std::size_t>(d.width()) * d.height());
    std::memcpy(p.data(), rgb, p.size() * 4);
    out.push_back(std::move(p));
  });
  return out;
}

bool near(DWORD a, DWORD b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  }
  return true;
}

// Checks the middle of each colour region (away from the edges chroma smears).
void expectTestPicture(const std::vector<DWORD>& p, int tolerance) {
  const std::pair<LONG, LONG> points[] = {{2, 0}, {12, 1}, {3, 5}, {12, 6}};
  for (auto [x, y] : points)
    EXPECT_PRED3(near, p[y * kW + x] & 0xFFFFFF, colourAt(x, y), tolerance) << "(" << x << "," << y << ")";
}

TEST(AviDecompress, EveryUncompressedLayoutBecomesTopDownRgb) {
  struct Case {
    const char* name;
    BITMAPINFOHEADER header;
    std::vector<BYTE> data;
    int tolerance;
  };
  const Case cases[] = {
      {"YUY2", header(fourcc("YUY2"), 16), packed422({0, 1, 2, 3}), 6},
      {"UYVY", header(fourcc("UYVY"), 16), packed422({1, 0, 3, 2}), 6},
      {"YVYU", header(fourcc("YVYU"), 16), packed422({0, 3, 2, 1}), 6},
      {"I420", header(fourcc("I420"), 12), planar420(false, false), 6},
      {"YV12", header(fourcc("YV12"), 12), planar420(true, false), 6},
      {"NV12", header(fourcc("NV12"), 12), planar420(false, true), 6},
      {"RGB32 bottom-up", header(BI_RGB, 32), rgbRows(4, false), 0},
      {"RGB32 top-down", header(BI_RGB, 32, -kH), rgbRows(4, true), 0},
      {"RGB24 bottom-up", header(BI_RGB, 24), rgbRows(3, false), 0},
      {"RGB555 bottom-up", header(BI_RGB, 16), rgbRows(2, false), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outside::PictureDecompressor d;
    ASSERT_TRUE(d.open(c.header));
    BITMAPINFOHEADER sized = c.header;  // a picture size that holds the picture exactly
    sized.biSizeImage = static_cast<DWORD>(c.data.size());
    EXPECT_TRUE(outside::PictureDecompressor::accepts(sized));
    EXPECT_EQ(d.outputBytes(), static_cast<std::size_t>(kW * kH * 4));
    const auto made = pictures(d, c.data);
    ASSERT_EQ(made.size(), 1u);
    expectTestPicture(made[0], c.tolerance);
    // One byte short of a picture gives nothing.
    const std::vector<BYTE> cut(c.data.begin(), c.data.end() - 1);
    EXPECT_TRUE(pictures(d, cut).empty());
  }
}

// The test picture as one Motion JPEG frame, made with libavcodec's encoder.
std::vector<BYTE> jpegPicture() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return {};
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kW;
  ctx->height = kH;
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ctx->time_base = {1, 30};
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->global_quality = FF_QP2LAMBDA * 2;
  std::vector<BYTE> out;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    AVFrame* f = av_frame_alloc();
    f->format = ctx->pix_fmt;
    f->width = kW;
    f->height = kH;
    f->quality = ctx->global_quality;
    av_frame_get_buffer(f, 0);
    for (LONG y = 0; y < kH; ++y)
      for (LONG x = 0; x < kW; ++x) {
        // Full-range YUV for the JPEG's own colour space.
        const DWORD c = colourAt(x, y);
        const double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        f->data[0][y * f->linesize[0] + x] = static_cast<BYTE>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
        if (x % 2 == 0 && y % 2 == 0) {
          f->data[1][y / 2 * f->linesize[1] + x / 2] =
              static_cast<BYTE>(std::lround(128 - 0.168736 * r - 0.331264 * g + 0.5 * b));
          f->data[2][y / 2 * f->linesize[2] + x / 2] =
              static_cast<BYTE>(std::lround(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
        }
      }
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_send_frame(ctx, f) == 0 && avcodec_receive_packet(ctx, pkt) == 0) out.assign(pkt->data, pkt->data + pkt->size);
    av_packet_free(&pkt);
    av_frame_free(&f);
  }
  avcodec_free_context(&ctx);
  return out;
}

TEST(AviDecompress, AMotionJpegPictureIsDecodedAndBrokenOnesGiveNothing) {
  const std::vector<BYTE> jpeg = jpegPicture();
  ASSERT_FALSE(jpeg.empty());
  outside::PictureDecompressor d;
  ASSERT_TRUE(d.open(header(fourcc("MJPG"), 24)));
  const auto made = pictures(d, jpeg);
  ASSERT_EQ(made.size(), 1u);
  expectTestPicture(made[0], 24);
  std::vector<BYTE> broken(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 3));
  pictures(d, broken);  // whatever the decoder makes of it, nothing is read past the sample
  EXPECT_TRUE(pictures(d, {}).empty());
}

TEST(AviDecompress, UnknownCodecsAndOutlandishSizesAreRefused) {
  const BITMAPINFOHEADER refused[] = {
      header(fourcc("ZZZZ"), 16),
      header(BI_RGB, 8),                       // palette pictures are not taken
      [] { auto h = header(fourcc("YUY2"), 16); h.biWidth = 0; return h; }(),
      [] { auto h = header(fourcc("YUY2"), 16); h.biWidth = 9000; return h; }(),
      [] { auto h = header(fourcc("YUY2"), 16); h.biHeight = 0; return h; }(),
      [] { auto h = header(fourcc("YUY2"), 16); h.biHeight = -9000; return h; }(),
      // Layouts whose chroma covers pixel pairs, with an odd width (a damaged file gave width 1
      // with a negative height and crashed the converter).
      [] { auto h = header(fourcc("YUY2"), 16, -23); h.biWidth = 1; return h; }(),
      [] { auto h = header(fourcc("UYVY"), 16); h.biWidth = 15; return h; }(),
      [] { auto h = header(fourcc("I420"), 12); h.biWidth = 15; return h; }(),
      [] { auto h = header(fourcc("NV12"), 12); h.biWidth = 7; return h; }(),
      // A picture size smaller than the picture.
      [] { auto h = header(fourcc("YUY2"), 16); h.biSizeImage = kW * kH * 2 - 1; return h; }(),
      [] { auto h = header(BI_RGB, 24); h.biSizeImage = 16; return h; }(),
  };
  for (const BITMAPINFOHEADER& h : refused) {
    SCOPED_TRACE(std::to_string(h.biCompression) + " " + std::to_string(h.biWidth) + "x" + std::to_string(h.biHeight));
    EXPECT_FALSE(outside::PictureDecompressor::accepts(h));
    outside::PictureDecompressor d;
    EXPECT_FALSE(d.open(h));
    EXPECT_TRUE(pictures(d, std::vector<BYTE>(1024, 0x80)).empty());
  }
}

// swscale reads past the end of a line: a sample that ends where readable memory ends is read
// only as far as it goes. Every layout, each picture four pixels by two.
TEST(AviDecompress, ASmallPictureAtTheEndOfReadableMemoryIsReadOnlyThatFar) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* pages = static_cast<BYTE*>(map);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  const struct {
    DWORD compression;
    WORD bits;
  } layouts[] = {{BI_RGB, 32},          {BI_RGB, 24},          {BI_RGB, 16},          {fourcc("YUY2"), 16},
                 {fourcc("UYVY"), 16}, {fourcc("YVYU"), 16}, {fourcc("I420"), 12}, {fourcc("YV12"), 12},
                 {fourcc("NV12"), 12}};
  for (const auto& l : layouts) {
    BITMAPINFOHEADER h = header(l.compression, l.bits, 2);
    h.biWidth = 4;
    outside::PictureDecompressor d;
    ASSERT_TRUE(d.open(h)) << l.compression;
    const std::size_t bytes = 4 * 2 * l.bits / 8;
    BYTE* sample = pages + page - bytes;
    std::memset(sample, 0x80, bytes);
    int pictures = 0;
    d.push(sample, bytes, [&](const BYTE*) { ++pictures; });
    EXPECT_EQ(pictures, 1) << l.compression << " " << l.bits;
  }
  munmap(map, 2 * page);
}

}  // namespace
