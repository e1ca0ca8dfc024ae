// Fitting a programme title to the main window's channel label (the label's own font, as the
// windows measure it) beside Qt's own elision of the same text in the same font, and beside
// drawing the whole text once with QPainter: the fitting should cost a few elisions, not hundreds.
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>

#include "platform/ui/application.h"
#include "platform/vcl/extctrls.h"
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

BENCHMARK(BM_FitTextToLabel);
BENCHMARK(BM_QtElidedText);
BENCHMARK(BM_QPainterDrawText);

}  // namespace
