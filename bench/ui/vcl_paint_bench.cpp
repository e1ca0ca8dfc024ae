// A skinned window's repaint: a form paints 200 picture buttons (47 x 26, every other one
// keyed), walking its controls in creation order, beside QPainter drawing the same 200 prepared
// images at the same places into a same-sized image. The goal is the form within twice the bare
// QPainter time. A third figure is the whole WM_PAINT path (background, controls, hand-over to
// the window's surface). Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/message.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"

namespace {

constexpr int kControls = 200;
constexpr int kW = 47, kH = 26;
constexpr int kFormW = 20 * kW, kFormH = 10 * kH;

struct Scene {
  std::unique_ptr<TForm> form;
  std::vector<QImage> images;  // what QPainter draws: the same pixels, keyed ones with alpha
  std::vector<QPoint> at;
};

Scene& scene() {
  static Scene s = [] {
    ui::ensureApplication();
    Scene sc;
    sc.form = std::make_unique<TForm>(u"TBenchForm");
    sc.form->SetBounds(0, 0, kFormW, kFormH);
    for (int i = 0; i < kControls; ++i) {
      auto* img = new TImage(sc.form.get());
      img->SetBounds((i % 20) * kW, (i / 20) * kH, kW, kH);
      TBitmap* b = img->Picture->Bitmap;
      b->SetSize(kW, kH);
      b->Canvas->Brush->Color = static_cast<TColor>(0x203040 + i * 0x010203);
      b->Canvas->FillRect(Rect(0, 0, kW, kH));
      b->Canvas->Brush->Color = 0xFEFEFE;
      b->Canvas->FillRect(Rect(0, 0, 3, 3));
      b->Canvas->FillRect(Rect(0, kH - 3, 3, kH));
      img->Transparent = i % 2 == 1;
      QImage q = b->image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      if (img->Transparent)
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x)
            if ((q.pixel(x, y) & 0xFFFFFF) == 0xFEFEFE) q.setPixel(x, y, 0);
      sc.images.push_back(
          q.convertToFormat(img->Transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32));
      sc.at.emplace_back(img->GetLeft(), img->GetTop());
    }
    return sc;
  }();
  return s;
}

void BM_FormPaints200Controls(benchmark::State& state) {
  Scene& s = scene();
  QImage target(kFormW, kFormH, QImage::Format_RGB32);
  const QRect all(0, 0, kFormW, kFormH);
  for (auto _ : state) {
    QPainter p(&target);
    s.form->paintControls(p, all);
  }
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_FormPaints200Controls)->Unit(benchmark::kMicrosecond);

void BM_QPainterDraws200Images(benchmark::State& state) {
  Scene& s = scene();
  QImage target(kFormW, kFormH, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&target);
    for (int i = 0; i < kControls; ++i)
      p.drawImage(s.at[static_cast<std::size_t>(i)], s.images[static_cast<std::size_t>(i)]);
  }
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_QPainterDraws200Images)->Unit(benchmark::kMicrosecond);

void BM_FormWholePaintMessage(benchmark::State& state) {
  Scene& s = scene();
  const HWND h = s.form->GetHandle();
  for (auto _ : state) {
    InvalidateRect(h, nullptr, FALSE);
    UpdateWindow(h);
  }
  state.SetItemsProcessed(state.iterations() * kControls);
}
BENCHMARK(BM_FormWholePaintMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
