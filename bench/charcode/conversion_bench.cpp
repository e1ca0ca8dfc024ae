// Throughput of the JIS to UCS-2 conversion on EPG-sized texts (programme names and descriptions
// of 80 to 500 bytes), beside glibc's EUC-JP converter on the same characters. Both report bytes
// of their own input per second and characters per second; ours includes the conversion lock,
// the buffer allocation and the decoder's serialisation, and so does the peer's allocation.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "libs/charcode/jis2unicode.h"

namespace {

using namespace charcode;

struct EpgText {
  std::vector<BYTE> arib;    // ARIB 8-unit code, string default designations
  std::vector<char> eucJp;   // the same characters in EUC-JP
  size_t characters = 0;
};

enum class Mode { Kanji, Alphanumeric, Katakana };

// Runs of kanji, hiragana, katakana and alphanumerics in the proportions of EPG descriptions.
std::vector<EpgText> makeEpgTexts() {
  std::mt19937 random(20);
  std::vector<EpgText> texts;
  for (int t = 0; t < 64; ++t) {
    EpgText text;
    const size_t target = 80 + random() % 421;
    Mode mode = Mode::Kanji;  // GL holds G0 (kanji); GR holds G2 (hiragana)
    auto setMode = [&](Mode wanted) {
      if (mode == wanted) return;
      if (wanted == Mode::Kanji) text.arib.push_back(0x0F);                                     // LS0
      if (wanted == Mode::Alphanumeric) text.arib.push_back(0x0E);                              // LS1
      if (wanted == Mode::Katakana) text.arib.insert(text.arib.end(), {0x1B, 0x6F});            // LS3
      mode = wanted;
    };
    while (text.arib.size() < target) {
      const unsigned kind = random() % 10;
      const unsigned run = 1 + random() % 6;
      for (unsigned i = 0; i < run; ++i) {
        if (kind < 4) {  // level-1 kanji
          const BYTE row = static_cast<BYTE>(0x30 + random() % 31);
          const BYTE cell = static_cast<BYTE>(0x21 + random() % 94);
          setMode(Mode::Kanji);
          text.arib.insert(text.arib.end(), {row, cell});
          text.eucJp.insert(text.eucJp.end(), {static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)});
        } else if (kind < 7) {  // hiragana through GR
          const BYTE cell = static_cast<BYTE>(0x21 + random() % 0x53);
          text.arib.push_back(static_cast<BYTE>(cell | 0x80));
          text.eucJp.insert(text.eucJp.end(), {static_cast<char>(0xA4), static_cast<char>(cell | 0x80)});
        } else if (kind < 8) {
          const BYTE cell = static_cast<BYTE>(0x21 + random() % 0x56);
          setMode(Mode::Katakana);
          text.arib.push_back(cell);
          text.eucJp.insert(text.eucJp.end(), {static_cast<char>(0xA5), static_cast<char>(cell | 0x80)});
        } else {
          static constexpr char kAlphanumerics[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz";
          const char c = kAlphanumerics[random() % (sizeof(kAlphanumerics) - 1)];
          setMode(Mode::Alphanumeric);
          text.arib.push_back(static_cast<BYTE>(c));
          text.eucJp.push_back(c);
        }
        ++text.characters;
      }
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

const std::vector<EpgText>& epgTexts() {
  static const std::vector<EpgText> texts = makeEpgTexts();
  return texts;
}

void BM_ConvertStringJIS2Unicode(benchmark::State& state) {
  DecoderInfo* decoder = nullptr;
  if (!CreateConversionDecoder(&decoder)) {
    state.SkipWithError("no decoder");
    return;
  }
  size_t bytes = 0;
  size_t characters = 0;
  for (auto _ : state) {
    for (const EpgText& text : epgTexts()) {
      WCHAR* buffer = nullptr;
      DWORD count = 0;
      ConvertStringJIS2UnicodeWithDecoder(decoder, text.arib.data(), static_cast<DWORD>(text.arib.size()), &buffer,
                                          &count);
      benchmark::DoNotOptimize(buffer);
      if (count / 2 != text.characters) state.SkipWithError("wrong number of characters");
      ReleaseConvertedStringBuffer(buffer);
      bytes += text.arib.size();
      characters += text.characters;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(characters));
  AribCharCodeAPI_DestroyDecoder(&decoder);
}
BENCHMARK(BM_ConvertStringJIS2Unicode);

void BM_GlibcIconvEucJpToUtf16(benchmark::State& state) {
  iconv_t converter = iconv_open("UTF-16LE", "EUC-JP");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open EUC-JP failed");
    return;
  }
  size_t bytes = 0;
  size_t characters = 0;
  for (auto _ : state) {
    for (const EpgText& text : epgTexts()) {
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      char* input = const_cast<char*>(text.eucJp.data());
      size_t inputLeft = text.eucJp.size();
      size_t capacity = 2 * text.eucJp.size();
      char* buffer = static_cast<char*>(std::calloc(capacity, 1));
      char* output = buffer;
      if (iconv(converter, &input, &inputLeft, &output, &capacity) == static_cast<size_t>(-1)) {
        state.SkipWithError("iconv failed");
      }
      benchmark::DoNotOptimize(buffer);
      std::free(buffer);
      bytes += text.eucJp.size();
      characters += text.characters;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(characters));
  iconv_close(converter);
}
BENCHMARK(BM_GlibcIconvEucJpToUtf16);

}  // namespace
