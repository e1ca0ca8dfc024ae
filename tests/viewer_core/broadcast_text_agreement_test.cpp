// The viewer's ARIB conversion against the character decoder library on designations made after
// an invocation: both must read GL and GR through the designation buffers G0 to G3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/charcode/jis2unicode.h"
#include "viewer/core/broadcast_text.h"
#include "viewer/core/language.h"

namespace {

std::u16string viewerText(const std::vector<BYTE>& input) {
  viewer::IsdbtLocation = 1;
  std::vector<BYTE> bytes = input;
  std::vector<BYTE> scratch(bytes.size() + 2);
  std::vector<WCHAR> output(bytes.size() + 2);
  viewer::ConvertString(bytes.data(), static_cast<WORD>(bytes.size()), scratch.data(), output.data());
  return std::u16string(output.data());
}

// A fresh instance for each text: the library keeps its designations from one conversion to the next.
std::u16string libraryText(const std::vector<BYTE>& input) {
  charcode::DecoderInfo* decoder = nullptr;
  if (!charcode::CreateConversionDecoder(&decoder)) return u"(no decoder)";
  WCHAR* buffer = nullptr;
  DWORD count = 0;
  std::u16string text = u"(conversion failed)";
  if (charcode::ConvertStringJIS2UnicodeWithDecoder(decoder, input.data(), static_cast<DWORD>(input.size()), &buffer,
                                                    &count)) {
    text.assign(buffer, count / 2);
    charcode::ReleaseConvertedStringBuffer(buffer);
  }
  charcode::AribCharCodeAPI_DestroyDecoder(&decoder);
  return text;
}

std::string hex(const std::vector<BYTE>& bytes) {
  std::string out;
  static const char digits[] = "0123456789ABCDEF";
  for (BYTE b : bytes) out += std::string{digits[b >> 4], digits[b & 15], ' '};
  return out;
}

// Every invocation, then a designation of each set into each buffer, then characters in the
// invoked half: the designation counts at once when it names the buffer in use.
TEST(BroadcastTextAgreement, DesignationsAfterEveryInvocationMatchTheLibrary) {
  struct Invocation {
    std::vector<BYTE> bytes;
    int buffer;
    bool right;  // GR rather than GL
  };
  const Invocation invocations[] = {
      {{0x0F}, 0, false},       {{0x0E}, 1, false},       {{0x1B, 0x6E}, 2, false}, {{0x1B, 0x6F}, 3, false},
      {{0x1B, 0x7E}, 1, true}, {{0x1B, 0x7D}, 2, true}, {{0x1B, 0x7C}, 3, true},
  };
  const BYTE finals[] = {0x42, 0x4A, 0x30, 0x31};  // Kanji, alphanumeric, hiragana, katakana
  unsigned compared = 0;
  for (const Invocation& inv : invocations) {
    for (int g = 0; g < 4; ++g) {
      for (BYTE f : finals) {
        // Kanji in GR is dropped by the viewer's conversion by design.
        if (inv.right && f == 0x42 && g == inv.buffer) continue;
        std::vector<BYTE> input = inv.bytes;
        if (f == 0x42) {
          if (g == 0) input.insert(input.end(), {0x1B, 0x24, 0x42});
          else input.insert(input.end(), {0x1B, 0x24, static_cast<BYTE>(0x28 + g), 0x42});
        } else {
          input.insert(input.end(), {0x1B, static_cast<BYTE>(0x28 + g), f});
        }
        const BYTE high = inv.right ? 0x80 : 0x00;
        for (BYTE b : {0x30, 0x21, 0x24, 0x22}) input.push_back(static_cast<BYTE>(b | high));
        const std::u16string expected = libraryText(input);
        EXPECT_EQ(viewerText(input), expected) << hex(input);
        EXPECT_FALSE(expected.empty()) << hex(input);
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 7u * 4u * 4u - 3u);
}

}  // namespace
