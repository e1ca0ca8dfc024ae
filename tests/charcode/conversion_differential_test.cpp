// The conversion's own path against the full decoder on the same input: the fuzz corpus, every
// two-byte code in GL and in GR, EPG text with each control function spliced in, and strings
// drawn at random from the same pieces. Output, result and the state left for the next
// conversion must all agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/charcode/conversion_check.h"

namespace {

using namespace charcode_check;
using Bytes = std::vector<BYTE>;

class ConversionDifferential : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pair_.make()); }
  // Converts with both paths; returns false (and reports) on the first difference.
  bool same(const Bytes& input, const std::string& what) {
    const std::string difference = conversionDifference(pair_, input.data(), static_cast<DWORD>(input.size()));
    EXPECT_EQ(difference, "") << what;
    return difference.empty();
  }
  ConversionPair pair_;
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes csi(const std::string& parameters, BYTE finalByte) {
  Bytes out = {0x9B};
  for (char c : parameters) out.push_back(static_cast<BYTE>(c));
  out.push_back(0x20);
  out.push_back(finalByte);
  return out;
}

// Programme text as broadcasters send it with the string designations: kanji in GL, hiragana in
// GR, katakana after LS3, alphanumerics after LS1, a full-width space, spaces, the iteration marks.
const Bytes kEpgText = {0x46, 0x7C, 0x4B, 0x5C, 0xA4, 0xCE, 0x37, 0x50, 0x3A, 0x51, 0x21, 0x21,  // 日本の経済　
                        0x1B, 0x6F, 0x25, 0x4B, 0x25, 0x65, 0x79, 0x0F,                          // ニュー
                        0x0E, 'N', 'H', ' ', '7', 0x0F, 0xA4, 0xF7, 0x21, 0x23,                  // NH 7ゝ。
                        0x20, 0x7F, 0xFA, 0xFE, 0x21, 0x2D, 0x30, 0x21};                      // ´亜 combined

TEST_F(ConversionDifferential, TheFuzzCorpusConvertsAlike) {
  const char* source = std::getenv("DTV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  size_t files = 0;
  for (const char* folder : {"charcode_decoder_fuzz", "charcode_bitmap_fuzz", "charcode_conversion_fuzz"}) {
    const std::filesystem::path dir = std::filesystem::path(source) / "fuzz/charcode/corpus" / folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream file(entry.path(), std::ios::binary);
      const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      ++files;
      if (!same(bytes, entry.path().string())) continue;
      // The decoder fuzz target's inputs start with two bytes of settings.
      if (bytes.size() > 2) same(Bytes(bytes.begin() + 2, bytes.end()), entry.path().string() + " +2");
    }
  }
  EXPECT_GE(files, 10u);
}

TEST_F(ConversionDifferential, EveryTwoByteCodeInGlAndGrConvertsAlike) {
  // Kanji in G1 invoked into GR as well: ESC $ ) B, LS1R.
  const Bytes kanjiIntoGr = {0x1B, 0x24, 0x29, 0x42, 0x1B, 0x7E};
  for (unsigned first = 0x21; first <= 0x7E; ++first) {
    Bytes gl;
    Bytes gr = kanjiIntoGr;
    for (unsigned second = 0x21; second <= 0x7E; ++second) {
      gl.insert(gl.end(), {static_cast<BYTE>(first), static_cast<BYTE>(second)});
      gr.insert(gr.end(), {static_cast<BYTE>(first | 0x80), static_cast<BYTE>(second | 0x80)});
    }
    if (!same(gl, "GL row " + std::to_string(first))) return;
    if (!same(gr, "GR row " + std::to_string(first))) return;
  }
  // A second byte that is no cell (a control, a space, DEL) is still taken as the cell.
  for (BYTE second : {0x00, 0x0E, 0x1B, 0x20, 0x7F, 0x80, 0x9B, 0xA0, 0xFF}) {
    same({0x30, second, 0x30, 0x21}, "second byte " + std::to_string(second));
  }
}

// Each control function with its parameters, as it may sit inside programme text.
std::vector<std::pair<std::string, Bytes>> controlFunctions() {
  std::vector<std::pair<std::string, Bytes>> list;
  for (unsigned c = 0x00; c <= 0x1F; ++c) {
    list.push_back({"C0 " + std::to_string(c), {static_cast<BYTE>(c), 0x41, 0x42}});
  }
  for (unsigned c = 0x80; c <= 0xA0; ++c) {
    list.push_back({"C1 " + std::to_string(c), {static_cast<BYTE>(c), 0x41}});
    list.push_back({"C1 " + std::to_string(c) + " 0x20", {static_cast<BYTE>(c), 0x20, 0x48}});
  }
  for (BYTE p : {0x40, 0x41, 0x43, 0x7F}) list.push_back({"RPC " + std::to_string(p), {0x98, p}});
  list.push_back({"MACRO definition", {0x95, 0x40, 0x30, 0x21, 0x95, 0x4F}});
  list.push_back({"TIME", {0x9D, 0x29, 0x31, 0x40}});
  for (BYTE i : {0x28, 0x29, 0x2A, 0x2B}) {
    for (BYTE f : {0x4A, 0x30, 0x31, 0x32, 0x36, 0x37, 0x38, 0x49, 0x70, 0x42}) {
      list.push_back({"ESC one-byte set", {0x1B, i, f}});
    }
    list.push_back({"ESC DRCS", {0x1B, i, 0x20, 0x41}});
    list.push_back({"ESC macro set", {0x1B, i, 0x20, 0x70}});
    list.push_back({"ESC two-byte DRCS", {0x1B, 0x24, i, 0x20, 0x40}});
    list.push_back({"ESC kanji", {0x1B, 0x24, i, 0x42}});
  }
  for (BYTE f : {0x39, 0x3A, 0x3B, 0x42, 0x40}) list.push_back({"ESC $ F", {0x1B, 0x24, f}});
  for (BYTE s : {0x6E, 0x6F, 0x7C, 0x7D, 0x7E, 0x21}) list.push_back({"ESC shift", {0x1B, s}});
  // The macro set in G3 (as captions have it), then each default macro through SS3.
  for (BYTE m = 0x60; m <= 0x6F; ++m) list.push_back({"macro " + std::to_string(m), {0x1B, 0x2B, 0x20, 0x70, 0x1D, m}});
  // Layout: display formats of both writing directions, areas, sizes, spacing, positions, scroll.
  const std::pair<std::string, BYTE> sequences[] = {
      {"7", 0x53},      {"10", 0x53},     {"5", 0x53},      {"9", 0x53},      {"12", 0x53},
      {"120;60", 0x56}, {"0;0", 0x56},    {"18;18", 0x57},  {"0;0", 0x57},    {"0", 0x58},
      {"9", 0x59},      {"20;30", 0x5F},  {"100;200", 0x61}, {"1;5", 0x67},   {"2", 0x67},
      {"4;9", 0x67},    {"3", 0x6E},      {"1", 0x42},      {"99999999999", 0x56}};
  for (const auto& [parameters, finalByte] : sequences) {
    list.push_back({"CSI " + parameters + " " + std::to_string(finalByte), csi(parameters, finalByte)});
  }
  // A small area with repeats to the end of the line: the repeat count follows the position.
  list.push_back({"area and repeat", concat({csi("10", 0x53), csi("130;200", 0x56), {0x30, 0x21, 0x98, 0x40}})});
  list.push_back({"vertical repeat", concat({csi("11", 0x53), csi("200;130", 0x56), {0x98, 0x40}})});
  list.push_back({"no-wrap scroll repeat", concat({csi("1", 0x67), {0x98, 0x40}})});
  list.push_back({"clear screen", {0x0C}});
  list.push_back({"cut CSI", {0x9B, 0x31, 0x32}});
  list.push_back({"cut ESC", {0x1B}});
  return list;
}

TEST_F(ConversionDifferential, EpgTextWithEveryControlFunctionConvertsAlike) {
  const auto controls = controlFunctions();
  for (const auto& [name, control] : controls) {
    for (size_t at : {size_t{0}, size_t{4}, size_t{5}, size_t{14}, kEpgText.size() - 1, kEpgText.size()}) {
      Bytes input(kEpgText.begin(), kEpgText.begin() + static_cast<ptrdiff_t>(at));
      input.insert(input.end(), control.begin(), control.end());
      input.insert(input.end(), kEpgText.begin() + static_cast<ptrdiff_t>(at), kEpgText.end());
      if (!same(input, name + " at " + std::to_string(at))) return;
      // The state the control left (an area, a designation) reaches the next conversion too.
      if (!same(kEpgText, name + " then plain text")) return;
    }
  }
}

TEST_F(ConversionDifferential, RandomMixturesOfTextAndControlsConvertAlike) {
  const auto controls = controlFunctions();
  std::mt19937 random(29);
  for (int n = 0; n < 3000; ++n) {
    Bytes input;
    const int pieces = 1 + static_cast<int>(random() % 12);
    for (int p = 0; p < pieces; ++p) {
      switch (random() % 4) {
        case 0: {
          const auto& control = controls[random() % controls.size()].second;
          input.insert(input.end(), control.begin(), control.end());
          break;
        }
        case 1: {
          const size_t from = random() % kEpgText.size();
          input.insert(input.end(), kEpgText.begin() + static_cast<ptrdiff_t>(from), kEpgText.end());
          break;
        }
        default:
          for (unsigned i = random() % 8; i > 0; --i) input.push_back(static_cast<BYTE>(random()));
          break;
      }
    }
    if (!same(input, "mixture " + std::to_string(n))) return;
  }
}

TEST_F(ConversionDifferential, RepeatsThatFillTheBufferConvertAlike) {
  // RPC 63 of one character in a 4-byte input: the buffer holds 4 units, the rest is not written,
  // and what follows the repeat still finds the buffer full.
  same({0x98, 0x7F, 0x30, 0x21}, "repeat beyond the buffer");
  same({0x98, 0x7F, 0x30, 0x21, 0xA4, 0xA2, 0x30, 0x22}, "repeat then text");
  same({}, "empty input");
}

}  // namespace
