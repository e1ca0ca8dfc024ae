// Filling the menu window's four channel tabs with 255 rows each (text fitted and drawn, icon
// copied, the tall text pictures growing as rows come), beside drawing the same texts with a plain
// QPainter into a QImage of the same size: the rows should cost at most twice the plain drawing.
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "bench/viewer_forms/row_bench.h"
#include "viewer/core/language.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace {

using rowbench::kRows;
using rowbench::rowTexts;

void prepare() {
  static const bool ready = [] {
    rowbench::makeForms();
    // The first text of a face loads its font files: that belongs to start-up, not to a list.
    ChannelTabs[0].Kind = 0;
    Form11->AppendChannelRow(1, u"CH 1.1 Warm-up", 0, viewer::LanguageFontName);
    return true;
  }();
  (void)ready;
}

void BM_FillFourChannelTabs(benchmark::State& state) {
  prepare();
  const std::vector<UnicodeString> texts = rowTexts();
  const DWORD kinds[4] = {0, 1, 3, 4};
  for (auto _ : state) {
    state.PauseTiming();
    forms::tabs::ResetAll();
    for (int t = 0; t < 4; ++t) ChannelTabs[t].Kind = kinds[t];
    Form11->ClearChannelList();
    state.ResumeTiming();
    for (DWORD kind : kinds)
      for (const UnicodeString& text : texts) Form11->AppendChannelRow(1, text, kind, viewer::LanguageFontName);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4 * kRows);
}

void BM_QPainterSameTexts(benchmark::State& state) {
  prepare();
  const std::vector<UnicodeString> texts = rowTexts();
  std::vector<QString> qtexts;
  for (const UnicodeString& t : texts) qtexts.push_back(QString::fromStdU16String(t));
  QFont font(QString::fromStdU16String(viewer::LanguageFontName));
  font.setPixelSize(16);
  font.setWeight(QFont::DemiBold);
  for (auto _ : state) {
    for (int t = 0; t < 4; ++t) {
      QImage image(236, kRows * 39, QImage::Format_RGB32);
      image.fill(0xFFFEFEFE);
      QPainter p(&image);
      p.setFont(font);
      for (int r = 0; r < kRows; ++r) p.drawText(45, r * 39 + 18, qtexts[r]);
      benchmark::DoNotOptimize(image.bits());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4 * kRows);
}

BENCHMARK(BM_FillFourChannelTabs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QPainterSameTexts)->Unit(benchmark::kMillisecond);

}  // namespace
