// The on-screen display at 1920 x 1080: composing the text slots and a caption picture into the
// mixing surface, and the video renderer blending that mixer bitmap (colour key, 80 % opacity)
// over a frame, beside a plain QPainter composition of the same layers and a memcpy of the frame
// in the same run. Bytes per second count one 1920 x 1080 x 4 frame per iteration.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstring>
#include <vector>

#include "medialib/graph_manager.h"
#include "medialib/osd.h"
#include "medialib/quillon.h"
#include "outside/video_renderer/compose.h"
#include "platform/ui/application.h"
#include "platform/ui/gdi.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int64_t kFrameBytes = int64_t{kWidth} * kHeight * 4;

// A caption picture of the text-stream renderer's default size: a line of text on a band.
HDC captionPicture() {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 960, -540, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, bitmap);
  QImage view(static_cast<uchar*>(bits), 960, 540, QImage::Format_ARGB32_Premultiplied);
  view.fill(Qt::transparent);
  QPainter p(&view);
  p.fillRect(QRect(100, 440, 760, 60), QColor(0, 0, 0, 128));
  p.setPen(Qt::white);
  p.setFont(QFont("Noto Sans CJK JP", 40));
  p.drawText(QRect(100, 440, 760, 60), Qt::AlignCenter, QString::fromUtf8("字幕テスト 12時00分01秒"));
  return dc;
}

// A graph manager with the display made, five slots set and a caption picture held.
medialib::MyFilterGraph& preparedDisplay() {
  ui::ensureApplication();
  if (medialib::graphManager() == nullptr) QLN_InitializeComponent();
  medialib::MyFilterGraph& gm = *medialib::graphManager();
  EnterCriticalSection(&medialib::osdLock());
  if (!gm.Osd.SurfacesExist) {
    gm.CreateOsdSurfaces(kWidth, kHeight);
    OsdTextItem item{};
    item.TextColour = 0xFFFFFF;
    item.Text = u"REC";
    gm.SetupOSDTextToOsdScriptSurface(15, &item);
    item.Hour = 12;
    gm.SetupOSDTextToOsdScriptSurface(5, &item);
    item.Year = 2026;
    item.Month = 3;
    item.Day = 7;
    gm.SetupOSDTextToOsdScriptSurface(13, &item);
    item.Text = u"Channel 27";
    gm.SetupOSDTextToOsdScriptSurface(11, &item);
    item.BarLength = 20;
    item.BarFilled = 7;
    gm.SetupOSDTextToOsdScriptSurface(9, &item);
    gm.Osd.RendererPicture = captionPicture();
    gm.Osd.RendererPictureWidth = 960;
    gm.Osd.RendererPictureHeight = 540;
  }
  LeaveCriticalSection(&medialib::osdLock());
  return gm;
}

videorenderer::MixerBitmap mixerBitmapOf(const medialib::MyFilterGraph& gm) {
  videorenderer::MixerBitmap bitmap;
  bitmap.pixels = videorenderer::Picture::make(kWidth, kHeight);
  // The renderer copies the caller's bitmap, top-down.
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(&bitmap.pixels.at(0, y), gm.Osd.Mixing.Pixels + std::size_t(kHeight - 1 - y) * kWidth, kWidth * 4);
  bitmap.alpha = 0.8f;
  bitmap.keyed = true;
  bitmap.key = 0;
  return bitmap;
}

void BM_OsdCompose(benchmark::State& state) {
  medialib::MyFilterGraph& gm = preparedDisplay();
  for (auto _ : state) {
    // Each request redraws the slots into the cleared text surface, then composes.
    gm.ClearOsdSurface();
    gm.RedrawOsdText();
    gm.DrawOsdSurfaces();
    benchmark::DoNotOptimize(gm.Osd.Mixing.Pixels[0]);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_OsdCompose)->Unit(benchmark::kMillisecond);

void BM_OsdComposeAndBlend(benchmark::State& state) {
  medialib::MyFilterGraph& gm = preparedDisplay();
  videorenderer::Picture frame = videorenderer::Picture::make(kWidth, kHeight, 0x00406080);
  for (auto _ : state) {
    gm.ClearOsdSurface();
    gm.RedrawOsdText();
    gm.DrawOsdSurfaces();
    videorenderer::blendBitmap(frame, mixerBitmapOf(gm));
    benchmark::DoNotOptimize(frame.pixels[0]);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_OsdComposeAndBlend)->Unit(benchmark::kMillisecond);

// A change of the picture's size, each iteration the other way between 1920 x 1080 and 720 x 480:
// the surfaces follow the new size, the slots are drawn again and composed (what the display does
// when the native video size changes, without the renderer).
void BM_OsdSizeChange(benchmark::State& state) {
  medialib::MyFilterGraph& gm = preparedDisplay();
  bool large = true;
  for (auto _ : state) {
    large = !large;
    EnterCriticalSection(&medialib::osdLock());
    gm.CreateOsdSurfaces(large ? kWidth : 720, large ? kHeight : 480);
    gm.ClearOsdSurface();
    gm.RedrawOsdText();
    gm.DrawOsdSurfaces();
    LeaveCriticalSection(&medialib::osdLock());
    benchmark::DoNotOptimize(gm.Osd.Mixing.Pixels[0]);
  }
  EnterCriticalSection(&medialib::osdLock());
  gm.CreateOsdSurfaces(kWidth, kHeight);
  LeaveCriticalSection(&medialib::osdLock());
}
BENCHMARK(BM_OsdSizeChange)->Unit(benchmark::kMillisecond);

// The renderer's part alone: the mixer bitmap it holds blended over one frame.
void BM_RendererBlend(benchmark::State& state) {
  medialib::MyFilterGraph& gm = preparedDisplay();
  gm.DrawOsdSurfaces();
  const videorenderer::MixerBitmap bitmap = mixerBitmapOf(gm);
  videorenderer::Picture frame = videorenderer::Picture::make(kWidth, kHeight, 0x00406080);
  for (auto _ : state) {
    videorenderer::blendBitmap(frame, bitmap);
    benchmark::DoNotOptimize(frame.pixels[0]);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_RendererBlend)->Unit(benchmark::kMillisecond);

// The same layers with QPainter alone: text drawn onto a transparent layer, the caption picture
// stretched under it, the result drawn over the frame at 80 %.
void BM_QPainterPeer(benchmark::State& state) {
  ui::ensureApplication();
  QImage caption(960, 540, QImage::Format_ARGB32_Premultiplied);
  caption.fill(Qt::transparent);
  {
    QPainter p(&caption);
    p.fillRect(QRect(100, 440, 760, 60), QColor(0, 0, 0, 128));
    p.setPen(Qt::white);
    p.setFont(QFont("Noto Sans CJK JP", 40));
    p.drawText(QRect(100, 440, 760, 60), Qt::AlignCenter, QString::fromUtf8("字幕テスト 12時00分01秒"));
  }
  QImage text(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  QImage mixing(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  QImage frame(kWidth, kHeight, QImage::Format_RGB32);
  frame.fill(QColor(0x40, 0x60, 0x80));
  QFont font("DejaVu Sans");
  font.setPixelSize(68);
  font.setBold(true);
  const QString texts[] = {"REC", "12:00:00", "03/07/2026", "Channel 27", "|||||||............."};
  for (auto _ : state) {
    text.fill(Qt::transparent);
    {
      QPainter p(&text);
      p.setFont(font);
      int y = 36;
      for (const QString& s : texts) {
        p.fillRect(QRect(1000, y, 800, 78), Qt::black);
        p.setPen(Qt::white);
        p.drawText(QPoint(1000, y + 68), s);
        y += 120;
      }
    }
    mixing.fill(Qt::transparent);
    {
      QPainter p(&mixing);
      p.drawImage(QRect(0, 0, kWidth, kHeight), caption);
      p.drawImage(0, 0, text);
    }
    {
      QPainter p(&frame);
      p.setOpacity(0.8);
      p.drawImage(0, 0, mixing);
    }
    benchmark::DoNotOptimize(frame.constBits()[0]);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_QPainterPeer)->Unit(benchmark::kMillisecond);

void BM_FrameMemcpy(benchmark::State& state) {
  std::vector<DWORD> from(std::size_t(kWidth) * kHeight, 0x00406080);
  std::vector<DWORD> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to[0]);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
