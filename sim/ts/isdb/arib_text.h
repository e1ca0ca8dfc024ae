// Encoder of the ARIB 8-unit character code used in ISDB names, event texts and captions.
//
// The code has four graphic registers G0-G3, each designated a character set by an escape
// sequence, and two invocation areas: GL (bytes 0x21-0x7E) and GR (0xA1-0xFE), into which a
// register is invoked by a locking shift (or, for one character, a single shift). A decoder starts
// with G0 = kanji, G1 = alphanumerics, G2 = hiragana, G3 = katakana, GL = G0 and GR = G2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/ts/bytes.h"

namespace sim::ts::isdb {

// Final bytes of the graphic sets in their designation sequences.
enum class AribSet : uint8_t {
    Kanji = 0x42,                 // 2-byte, JIS X 0208 rows and cells
    Alphanumeric = 0x4A,
    Hiragana = 0x30,
    Katakana = 0x31,
    MosaicA = 0x32,
    MosaicB = 0x33,
    MosaicC = 0x34,
    MosaicD = 0x35,
    ProportionalAlphanumeric = 0x36,
    ProportionalHiragana = 0x37,
    ProportionalKatakana = 0x38,
    JisX0201Katakana = 0x49,
    JisCompatibleKanjiPlane1 = 0x39,  // 2-byte
    JisCompatibleKanjiPlane2 = 0x3A,  // 2-byte
    AdditionalSymbols = 0x3B,         // 2-byte
};
bool isTwoByteSet(AribSet set);

// Control codes of the 8-unit code.
namespace arib_code {
constexpr uint8_t kApr = 0x0D;   // active position return (new line)
constexpr uint8_t kLs1 = 0x0E;   // G1 -> GL
constexpr uint8_t kLs0 = 0x0F;   // G0 -> GL
constexpr uint8_t kSs2 = 0x19;   // G2 for the next character
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kSs3 = 0x1D;   // G3 for the next character
constexpr uint8_t kSp = 0x20;
// Second byte after ESC of the locking shifts that need an escape.
constexpr uint8_t kLs2 = 0x6E;   // G2 -> GL
constexpr uint8_t kLs3 = 0x6F;   // G3 -> GL
constexpr uint8_t kLs1r = 0x7E;  // G1 -> GR
constexpr uint8_t kLs2r = 0x7D;  // G2 -> GR
constexpr uint8_t kLs3r = 0x7C;  // G3 -> GR
// The geta mark (row 2 cell 14), written for characters that JIS X 0208 cannot carry.
constexpr uint8_t kGetaRow = 0x22, kGetaCell = 0x2E;
}  // namespace arib_code

// Low-level writer: designations, shifts and raw character bytes, for tests that need a given
// sequence of state changes.
class AribWriter {
public:
    // ESC sequence designating `set` to register g (0-3).
    AribWriter& designate(unsigned g, AribSet set);
    // A 1-byte DRCS set (0x41-0x4F for DRCS-1..15, 0x70 macro) or, with twoByte, DRCS-0 (0x40).
    AribWriter& designateDrcs(unsigned g, uint8_t finalByte, bool twoByte = false);
    AribWriter& lockGl(unsigned g);  // LS0, LS1, LS2, LS3
    AribWriter& lockGr(unsigned g);  // LS1R, LS2R, LS3R
    AribWriter& singleShift(unsigned g);  // SS2 or SS3
    AribWriter& byte(uint8_t b) { w_.u8(b); return *this; }
    AribWriter& bytes(std::initializer_list<uint8_t> b) { for (uint8_t x : b) w_.u8(x); return *this; }
    Bytes take() { return w_.take(); }

private:
    ByteWriter w_;
};

struct AribEncodeOptions {
    // Kana through the 1-byte hiragana and katakana sets (as broadcasters do); otherwise through
    // the kanji set's rows 4 and 5.
    bool kanaSets = true;
    // Kana runs are locked into GR (LS2R/LS3R); otherwise into GL (LS2/LS3) and GR is not used.
    bool kanaIntoGr = true;
    // A lone kana whose set is not invoked is written with a single shift (SS2/SS3).
    bool singleShiftLoneKana = true;
    // Start with explicit designations and invocations of the default state.
    bool writeDesignations = false;
};

// Encodes text. Deterministic rules, per character:
//  - space -> SP, '\n' -> APR;
//  - ASCII 0x21-0x7E except '\' and '~', and U+00A5 / U+203E -> alphanumeric set (G1);
//  - hiragana U+3041-U+3093, U+309D, U+309E -> hiragana set (G2), katakana U+30A1-U+30F6, U+30FD,
//    U+30FE -> katakana set (G3), codes = JIS X 0208 cell + 0x20 of rows 4 and 5; U+30FC (long
//    vowel) stays in the kana set of the character before it (code 0x79);
//  - any other character JIS X 0208 holds (row/cell via the EUC-JP coding) -> kanji set (G0) as
//    row + 0x20, cell + 0x20;
//  - anything else -> the geta mark.
// A set already invoked into GL or GR is written directly; otherwise a single shift (lone kana) or
// a locking shift invokes it first.
Bytes encodeArib(std::u32string_view text, const AribEncodeOptions& options = {});
Bytes encodeAribUtf8(std::string_view utf8, const AribEncodeOptions& options = {});
Bytes encodeAribUtf16(std::u16string_view utf16, const AribEncodeOptions& options = {});

// JIS X 0208 row and cell (1-94 each) of a character, from glibc's EUC-JP coding.
std::optional<std::pair<uint8_t, uint8_t>> jisRowCell(char32_t c);

std::u32string utf8ToUtf32(std::string_view s);
std::u32string utf16ToUtf32(std::u16string_view s);

}  // namespace sim::ts::isdb
