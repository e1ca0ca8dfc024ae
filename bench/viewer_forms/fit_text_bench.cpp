// Fitting a programme title to the main window's channel label (the label's own font, as the
// windows measure it) beside Qt's own elision of the same text in the same font, and beside
// drawing the whole text once with QPainter: the fitting should cost a few elisions, not hundreds.
// Also the menu lists' row recolouring: one 59-pixel band of a 255-row text image, over its scan
// lines (a selection or a freshly drawn row costs this once).
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>

#include "platform/ui/application.h"
#include "platform/vcl/extctrls.h"
#include "viewer/forms/MenuLists.h"
#include "viewer/forms/SkinText.h"

namespace {

constexpr int kLabelWidth = 301;

std::u16string longTitle() {
  std::u16string text;
  const std::u16string words = u"Evening news with weather, sports and the markets; ";
  while (text.size() < 511) text += words;
  text.resize(511);
  return text;
}

struct Setup {
  Setup() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::ensureApplication();
    label = new TLabel(nullptr);
    label->Font->Height = -16;
    label->Font->Style = TFontStyles() << fsBold;
  }
  TLabel* label;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_FitTextToLabel(benchmark::State& state) {
  TLabel* label = setup().label;
  const std::u16string text = longTitle();
  UnicodeString out;
  for (auto _ : state) benchmark::DoNotOptimize(forms::FitTextToLabel(text, label, 512, &out, kLabelWidth));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}

void BM_QtElidedText(benchmark::State& state) {
  const QFont font = setup().label->Font->qfont();
  const std::u16string text = longTitle();
  const QString qtext = QString::fromStdU16String(text);
  for (auto _ : state) {
    QFontMetrics metrics(font);
    benchmark::DoNotOptimize(metrics.elidedText(qtext, Qt::ElideRight, kLabelWidth));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}

void BM_QPainterDrawText(benchmark::State& state) {
  const QFont font = setup().label->Font->qfont();
  const QString qtext = QString::fromStdU16String(longTitle());
  QImage image(kLabelWidth, 24, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&image);
    p.setFont(font);
    p.drawText(0, 18, qtext);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(qtext.size() * 2));
}

void BM_RecolourRow(benchmark::State& state) {
  setup();
  TImage background(nullptr), text(nullptr), pad(nullptr), padOver(nullptr);
  forms::MenuListView list({59, 255, 225, 136, 307, 307, 171, 171, 32}, &background, {&text}, nullptr, &pad, &padOver,
                           [] { return 255 * 59 - 6; });
  list.reserveRows(255);
  TCanvas* canvas = text.Picture->Bitmap->Canvas;
  for (int y = 128 * 59; y < 129 * 59; y += 2)
    for (int x = 32; x < 236; x += 3) canvas->setPixel(x, y, clRed);
  int row = 128;
  for (auto _ : state) {
    list.recolourRow(&text, row, (row & 1) ? clBlack : clWhite);
    row ^= 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 59 * 236 * 4);
}

BENCHMARK(BM_FitTextToLabel);
BENCHMARK(BM_RecolourRow);
BENCHMARK(BM_QtElidedText);
BENCHMARK(BM_QPainterDrawText);

}  // namespace
