// Broadcast text and list texts of the viewer beside their plain peers:
// - an ARIB 8-unit EPG text through ConvertString beside glibc iconv CP932 -> UTF-16 of the same
//   text in Shift_JIS (the decoder does the ARIB step on top of the same page conversion);
// - a DVB Latin text (ISO 8859-15 selector) through ConvertString beside iconv ISO-8859-15;
// - FitTextToWidth of 511 characters beside QFontMetrics::elidedText in the same face and size
//   (both make their font on each call, as a list row does).
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/gdi.h"
#include "platform/win32/codepage.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/language.h"
#include "viewer/core/text_fit.h"

namespace {

// An event text of about 2 KB as EPG sends it: kanji in G0, hiragana in GR, katakana through
// single shifts, digits and Latin words in alphanumeric between locking shifts, spaces.
std::vector<BYTE> aribEventText() {
  std::vector<BYTE> text;
  const BYTE kanji[] = {0x30, 0x21, 0x46, 0x7C, 0x4B, 0x5C, 0x45, 0x37, 0x35, 0x24, 0x4A, 0x73};
  const BYTE hiragana[] = {0xA2, 0xA4, 0xA6, 0xCE, 0xC7, 0xB9, 0xA1, 0xCB};
  const BYTE katakana[] = {0x25, 0x4B, 0x65, 0x3C, 0x39};
  int i = 0;
  while (text.size() < 2000) {
    text.insert(text.end(), kanji + (i % 3) * 4, kanji + (i % 3) * 4 + 4);
    text.insert(text.end(), hiragana, hiragana + 3 + i % 5);
    for (BYTE k : katakana) {
      text.push_back(0x1D);  // single shift G3 (katakana)
      text.push_back(k);
    }
    text.insert(text.end(), {0x0E, 'N', 'H', 'K', ' ', '2', '0', '2', '3', 0x0F, 0x20});
    ++i;
  }
  return text;
}

std::vector<BYTE> dvbLatinText() {
  std::vector<BYTE> text = {0x0B};  // ISO 8859-15
  const std::string words = "Journal t\xE9l\xE9vis\xE9 : \xE9" "dition sp\xE9" "ciale, m\xE9t\xE9o et sports \xA4 ";
  while (text.size() < 2000) text.insert(text.end(), words.begin(), words.end());
  return text;
}

void convertWith(benchmark::State& state, DWORD location, const std::vector<BYTE>& text) {
  viewer::IsdbtLocation = location;
  std::vector<BYTE> scratch(text.size() + 2);
  std::vector<WCHAR> output(text.size() + 2);
  for (auto _ : state) {
    viewer::ConvertString(text.data(), static_cast<WORD>(text.size()), scratch.data(), output.data());
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void iconvWith(benchmark::State& state, const char* page, const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-16LE", page);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv lacks the page");
    return;
  }
  std::vector<char> output(bytes.size() * 2 + 4);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(bytes.data());
    std::size_t left = bytes.size();
    char* dst = output.data();
    std::size_t room = output.size();
    iconv(cd, &src, &left, &dst, &room);
    benchmark::DoNotOptimize(output.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_ConvertStringArib(benchmark::State& state) { convertWith(state, 1, aribEventText()); }

void BM_IconvCp932(benchmark::State& state) {
  // The same text in Shift_JIS: what the decoder hands to the page conversion.
  const auto arib = aribEventText();
  std::vector<BYTE> scratch(arib.size() + 2);
  std::vector<WCHAR> text(arib.size() + 2);
  viewer::IsdbtLocation = 1;
  viewer::ConvertString(arib.data(), static_cast<WORD>(arib.size()), scratch.data(), text.data());
  std::string sjis(arib.size() * 2, '\0');
  const int n = WideCharToMultiByte(932, 0, text.data(), -1, sjis.data(), static_cast<int>(sjis.size()), nullptr, nullptr);
  sjis.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  iconvWith(state, "CP932", sjis);
}

void BM_ConvertStringDvbLatin(benchmark::State& state) { convertWith(state, 3, dvbLatinText()); }

void BM_IconvIso8859_15(benchmark::State& state) {
  const auto dvb = dvbLatinText();
  iconvWith(state, "ISO-8859-15", std::string(dvb.begin() + 1, dvb.end()));
}

constexpr int kFitWidth = 300;
constexpr int kFitHeight = 16;

std::u16string longRowText() {
  std::u16string text;
  const std::u16string words = u"Evening news with weather, sports and the markets; ";
  while (text.size() < 511) text += words;
  text.resize(511);
  return text;
}

void BM_FitTextToWidth(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::ensureApplication();
  viewer::LanguageCodePage = 0;
  const std::u16string text = longRowText();
  HDC dc = CreateCompatibleDC(nullptr);
  WCHAR out[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(viewer::FitTextToWidth(dc, "Arial", 0, kFitHeight, kFitWidth, text.c_str(), out, 512));
  }
  DeleteDC(dc);
}

void BM_QtElidedText(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::ensureApplication();
  const std::u16string text = longRowText();
  const QString qtext = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  for (auto _ : state) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(kFitHeight);
    font.setWeight(QFont::DemiBold);
    QFontMetrics metrics(font);
    benchmark::DoNotOptimize(metrics.elidedText(qtext, Qt::ElideRight, kFitWidth));
  }
}

BENCHMARK(BM_ConvertStringArib);
BENCHMARK(BM_IconvCp932);
BENCHMARK(BM_ConvertStringDvbLatin);
BENCHMARK(BM_IconvIso8859_15);
BENCHMARK(BM_FitTextToWidth);
BENCHMARK(BM_QtElidedText);

}  // namespace
