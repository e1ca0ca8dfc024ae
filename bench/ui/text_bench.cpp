// The list pictures of the menu window: 255 rows of 59 pixels drawn into one 236 x 15045 bitmap
// with the weight-600 face of the windows. TextOutW (through its DC, extent and background
// rules) beside QPainter::drawText of the same strings in the same font into a same-sized image;
// the goal is TextOutW within 1.5 x the plain QPainter time. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"

namespace {

constexpr int kWidth = 236;
constexpr int kRows = 255;
constexpr int kRowHeight = 59;
constexpr int kHeight = kRows * kRowHeight;  // 15045

std::vector<std::u16string> rowTexts() {
  std::vector<std::u16string> rows;
  for (int i = 0; i < kRows; ++i) {
    const std::string s = "CH " + std::to_string(i / 10 + 1) + "." + std::to_string(i % 10) + " Service " + std::to_string(i);
    rows.emplace_back(s.begin(), s.end());
  }
  return rows;
}

HFONT listFont() {
  return CreateFontW(16, 8, 0, 0, 600, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, 5,
                     DEFAULT_PITCH, u"Arial");
}

void BM_TextOutW(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::ensureApplication();
  const auto rows = rowTexts();
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, kWidth, kHeight);
  SelectObject(dc, bitmap);
  HFONT font = listFont();
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i)
      TextOutW(dc, 45, i * kRowHeight + 21, rows[i].c_str(), static_cast<int>(rows[i].size()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteObject(font);
}
BENCHMARK(BM_TextOutW)->Unit(benchmark::kMillisecond);

// The same rows with texts never drawn before in each pass (eight sets in turn, more than the
// layer keeps extents for): each text is measured and then drawn, as a first paint is.
void BM_TextOutWNewTexts(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::ensureApplication();
  std::vector<std::vector<std::u16string>> sets(8, rowTexts());
  for (std::size_t k = 0; k < sets.size(); ++k)
    for (auto& row : sets[k]) row += std::u16string(k + 1, u' ');
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, kWidth, kHeight);
  SelectObject(dc, bitmap);
  HFONT font = listFont();
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  std::size_t pass = 0;
  for (auto _ : state) {
    const auto& rows = sets[pass++ % sets.size()];
    for (int i = 0; i < kRows; ++i)
      TextOutW(dc, 45, i * kRowHeight + 21, rows[i].c_str(), static_cast<int>(rows[i].size()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteObject(font);
}
BENCHMARK(BM_TextOutWNewTexts)->Unit(benchmark::kMillisecond);

// The extents alone, of texts measured before (as TextOutW finds them once drawn).
void BM_GetTextExtentPoint32W(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::ensureApplication();
  const auto rows = rowTexts();
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = listFont();
  SelectObject(dc, font);
  SIZE size{};
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i)
      GetTextExtentPoint32W(dc, rows[i].c_str(), static_cast<int>(rows[i].size()), &size);
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  DeleteDC(dc);
  DeleteObject(font);
}
BENCHMARK(BM_GetTextExtentPoint32W)->Unit(benchmark::kMillisecond);

void BM_QPainterDrawText(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::ensureApplication();
  const auto rows = rowTexts();
  std::vector<QString> texts;
  for (const auto& r : rows) texts.push_back(QString::fromUtf16(r.data(), static_cast<qsizetype>(r.size())));
  // The very QFont the GDI layer made for the same CreateFontW call.
  HFONT font = listFont();
  QFont qfont;
  {
    std::lock_guard g(ui::detail::uiLock());
    qfont = std::static_pointer_cast<ui::detail::Font>(ui::detail::lookupObject(font))->face->qfont;
  }
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(0);
  const int ascent = QFontMetrics(qfont).ascent();
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setFont(qfont);
    painter.setPen(QColor(255, 255, 255));
    for (int i = 0; i < kRows; ++i) painter.drawText(45, i * kRowHeight + 21 + ascent, texts[i]);
    painter.end();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  DeleteObject(font);
}
BENCHMARK(BM_QPainterDrawText)->Unit(benchmark::kMillisecond);

}  // namespace
