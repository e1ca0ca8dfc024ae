// Filling the full-screen channel-list overlay's four tabs with 255 rows each (emptied first: the
// tall text pictures filled black; then each row's text fitted and drawn, its icon copied),
// beside drawing the same texts with a plain QPainter into four QImages of the same size, each
// filled black first: the rows should cost at most twice the plain drawing.
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "bench/viewer_forms/row_bench.h"
#include "viewer/core/language.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace {

using rowbench::kRows;
using rowbench::rowTexts;
constexpr int kRowHeight = 27;
constexpr int kWidth = 293;

void prepare() { rowbench::makeForms(); }

void BM_FillOverlayFourTabs(benchmark::State& state) {
  prepare();
  const std::vector<UnicodeString> texts = rowTexts();
  const DWORD kinds[4] = {0, 1, 3, 4};
  forms::tabs::ResetAll();
  for (int t = 0; t < 4; ++t) ChannelTabs[t].Kind = kinds[t];
  for (auto _ : state) {
    Form2->ClearChannelList();
    for (DWORD kind : kinds)
      for (const UnicodeString& text : texts) Form2->AppendChannelRow(1, text, kind, viewer::LanguageFontName);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4 * kRows);
}

void BM_QPainterOverlaySameTexts(benchmark::State& state) {
  prepare();
  const std::vector<UnicodeString> texts = rowTexts();
  std::vector<QString> qtexts;
  for (const UnicodeString& t : texts) qtexts.push_back(QString::fromStdU16String(t));
  QFont font(QString::fromStdU16String(viewer::LanguageFontName));
  font.setPixelSize(16);
  font.setWeight(QFont::DemiBold);
  for (auto _ : state) {
    for (int t = 0; t < 4; ++t) {
      QImage image(kWidth, kRows * kRowHeight, QImage::Format_RGB32);
      image.fill(0xFF000000);
      QPainter p(&image);
      p.setFont(font);
      p.setPen(QColor(0xAE, 0xAE, 0xAE));
      for (int r = 0; r < kRows; ++r) p.drawText(45, r * kRowHeight + 17, qtexts[r]);
      benchmark::DoNotOptimize(image.bits());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4 * kRows);
}

BENCHMARK(BM_FillOverlayFourTabs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainterOverlaySameTexts)->Unit(benchmark::kMillisecond);

}  // namespace
