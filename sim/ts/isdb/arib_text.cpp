/*
 * Encodes Unicode text in the 8-bit character coding of ARIB broadcasts. UTF-8 and UTF-16 input is
 * widened to UTF-32, and encodeArib then works in two passes: the first gives each character a
 * code set and its GL bytes, the second writes those bytes with the shifts needed to reach the
 * set. AribWriter's methods just emit escape and shift bytes, so encodeArib itself tracks which
 * registers the receiver has in GL and GR. Kanji positions come from iconv's EUC-JP conversion.
 */
#include "sim/ts/isdb/arib_text.h"

#include <iconv.h>

#include <vector>

namespace sim::ts::isdb {
namespace {

constexpr uint8_t kDesignationIntermediate[4] = {0x28, 0x29, 0x2A, 0x2B};  // G0..G3

// A code point as UTF-8 (for the iconv lookup).
std::string toUtf8(char32_t c) {
    std::string s;
    if (c < 0x80) s += static_cast<char>(c);
    else if (c < 0x800) { s += static_cast<char>(0xC0 | (c >> 6)); s += static_cast<char>(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12)); s += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18)); s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F)); s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

enum class Unit { Control, Kanji, Alnum, Hira, Kata };
// These numbers must match the designations encodeArib writes at the start. Control has no
// register and would fall through to 3, so it has to be handled before this is called.
constexpr unsigned registerOf(Unit u) { return u == Unit::Kanji ? 0 : u == Unit::Alnum ? 1 : u == Unit::Hira ? 2 : 3; }

// Bytes are kept in GL form because the second pass decides whether a character goes through GR,
// which sets bit 7.
struct Coded {
    Unit unit;
    uint8_t b0;  // control byte, or GL code (first byte for kanji)
    uint8_t b1;  // second kanji byte
};

}  // namespace

bool isTwoByteSet(AribSet set) {
    return set == AribSet::Kanji || set == AribSet::JisCompatibleKanjiPlane1 || set == AribSet::JisCompatibleKanjiPlane2 ||
           set == AribSet::AdditionalSymbols;
}

// Assigns a set to a register without selecting it; a locking or single shift does that. A
// one-byte set in G1 is ESC 0x29 F, a two-byte set in G2 is ESC 0x24 0x2A F, where F is the enum's
// own value.
AribWriter& AribWriter::designate(unsigned g, AribSet set) {
    w_.u8(arib_code::kEsc);
    if (isTwoByteSet(set)) {
        w_.u8(0x24);
        if (g != 0) w_.u8(kDesignationIntermediate[g & 3]);  // G0 takes the short form ESC 0x24 F
    } else {
        w_.u8(kDesignationIntermediate[g & 3]);
    }
    w_.u8(static_cast<uint8_t>(set));
    return *this;
}

AribWriter& AribWriter::designateDrcs(unsigned g, uint8_t finalByte, bool twoByte) {
    w_.u8(arib_code::kEsc);
    if (twoByte) w_.u8(0x24);
    // The extra 0x20 marks the set as DRCS. Unlike designate, the register byte is written for a
    // two-byte set in G0 too.
    w_.u8(kDesignationIntermediate[g & 3]).u8(0x20).u8(finalByte);
    return *this;
}

AribWriter& AribWriter::lockGl(unsigned g) {
    switch (g & 3) {
        case 0: w_.u8(arib_code::kLs0); break;
        case 1: w_.u8(arib_code::kLs1); break;
        case 2: w_.u8(arib_code::kEsc).u8(arib_code::kLs2); break;
        default: w_.u8(arib_code::kEsc).u8(arib_code::kLs3); break;
    }
    return *this;
}

AribWriter& AribWriter::lockGr(unsigned g) {
    switch (g & 3) {
        case 1: w_.u8(arib_code::kEsc).u8(arib_code::kLs1r); break;
        case 2: w_.u8(arib_code::kEsc).u8(arib_code::kLs2r); break;
        case 3: w_.u8(arib_code::kEsc).u8(arib_code::kLs3r); break;
        default: break;  // G0 has no locking shift into GR
    }
    return *this;
}

// Affects just the next character. Single shifts exist for G2 and G3, and any register other than
// 2 is sent as SS3.
AribWriter& AribWriter::singleShift(unsigned g) {
    w_.u8((g & 3) == 2 ? arib_code::kSs2 : arib_code::kSs3);
    return *this;
}

namespace {

// One EUC-JP converter for a whole text (opening one per character would dominate the cost of
// encoding a schedule's worth of event texts).
class JisLookup {
public:
    // If the converter can't be opened, rowCell finds nothing and encodeArib writes its substitute
    // for characters that need a lookup.
    JisLookup() : cd_(iconv_open("EUC-JP", "UTF-8")) {}
    ~JisLookup() {
        if (ok()) iconv_close(cd_);
    }
    JisLookup(const JisLookup&) = delete;
    JisLookup& operator=(const JisLookup&) = delete;

    std::optional<std::pair<uint8_t, uint8_t>> rowCell(char32_t c) {
        if (!ok()) return std::nullopt;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        std::string in = toUtf8(c);
        char out[8] = {};
        char* inp = in.data();
        size_t inLeft = in.size();
        char* outp = out;
        size_t outLeft = sizeof out;
        size_t r = iconv(cd_, &inp, &inLeft, &outp, &outLeft);
        size_t n = sizeof out - outLeft;
        auto b0 = static_cast<uint8_t>(out[0]), b1 = static_cast<uint8_t>(out[1]);
        // Two bytes 0xA1-0xFE are JIS X 0208 (0x8E is half-width kana, 0x8F JIS X 0212: not carried).
        if (r == static_cast<size_t>(-1) || n != 2 || b0 < 0xA1 || b0 > 0xFE || b1 < 0xA1 || b1 > 0xFE) return std::nullopt;
        // EUC-JP is row and cell with 0xA0 added: U+3042 converts to 0xA4 0xA2, hence row 4, cell
        // 2.
        return std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(b0 - 0xA0), static_cast<uint8_t>(b1 - 0xA0)};
    }

private:
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

}  // namespace

std::optional<std::pair<uint8_t, uint8_t>> jisRowCell(char32_t c) {
    JisLookup lookup;
    return lookup.rowCell(c);
}

std::u32string utf8ToUtf32(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<uint8_t>(s[i]);
        // The lead byte's high bits give the length; 0 means it can't start a sequence.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // A bad lead byte or a sequence cut off by the end costs one byte and yields one
        // replacement character, so decoding resumes at the very next byte.
        if (n == 0 || i + n > s.size()) { out += U'\uFFFD'; ++i; continue; }
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        // Each further byte adds six bits: E3 81 82 goes 0x3, 0xC1, 0x3042.
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        out += c;
        i += n;
    }
    return out;
}

std::u32string utf16ToUtf32(std::u16string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t u = s[i];
        // A surrogate without its partner takes the other branch and is passed on as it is.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else {
            out += u;
        }
    }
    return out;
}

Bytes encodeArib(std::u32string_view text, const AribEncodeOptions& o) {
    // Classify every character first, so runs (and lone kana) are known before shifts are chosen.
    std::vector<Coded> coded;
    JisLookup jis;
    for (char32_t c : text) {
        Unit prev = coded.empty() ? Unit::Control : coded.back().unit;
        if (c == U' ') { coded.push_back({Unit::Control, arib_code::kSp, 0}); continue; }
        if (c == U'\n') { coded.push_back({Unit::Control, arib_code::kApr, 0}); continue; }
        if (c >= 0x21 && c <= 0x7E && c != U'\\' && c != U'~') { coded.push_back({Unit::Alnum, static_cast<uint8_t>(c), 0}); continue; }
        if (c == 0x00A5) { coded.push_back({Unit::Alnum, 0x5C, 0}); continue; }
        if (c == 0x203E) { coded.push_back({Unit::Alnum, 0x7E, 0}); continue; }
        if (c == U'\\') c = 0xFF3C;  // the alphanumeric set has yen and overline in those places
        if (c == U'~') c = 0x301C;
        if (o.kanaSets) {
            // The iteration marks and the long vowel mark lie outside rows 4 and 5 of JIS X 0208,
            // so without these cases they would be sent as kanji and break a kana run.
            if (c == 0x309D || c == 0x30FD) { coded.push_back({c == 0x309D ? Unit::Hira : Unit::Kata, 0x77, 0}); continue; }
            if (c == 0x309E || c == 0x30FE) { coded.push_back({c == 0x309E ? Unit::Hira : Unit::Kata, 0x78, 0}); continue; }
            // The long vowel mark exists in both kana sets and takes the one before it, which
            // avoids a shift.
            if (c == 0x30FC && (prev == Unit::Hira || prev == Unit::Kata)) { coded.push_back({prev, 0x79, 0}); continue; }
        }
        auto rc = jis.rowCell(c);
        if (!rc) { coded.push_back({Unit::Kanji, arib_code::kGetaRow, arib_code::kGetaCell}); continue; }
        auto [row, cell] = *rc;
        // Rows 4 and 5 hold the kana in the same order as the one-byte sets, so the cell alone
        // gives the code: row 4, cell 2 becomes 0x22.
        if (o.kanaSets && row == 4 && cell <= 83) { coded.push_back({Unit::Hira, static_cast<uint8_t>(cell + 0x20), 0}); continue; }
        if (o.kanaSets && row == 5 && cell <= 86) { coded.push_back({Unit::Kata, static_cast<uint8_t>(cell + 0x20), 0}); continue; }
        coded.push_back({Unit::Kanji, static_cast<uint8_t>(row + 0x20), static_cast<uint8_t>(cell + 0x20)});
    }

    AribWriter w;
    // The receiver's assumed starting state. With writeDesignations off nothing announces it, so
    // the receiver must already have these sets in place.
    unsigned gl = 0, gr = 2;
    if (o.writeDesignations) {
        w.designate(0, AribSet::Kanji).designate(1, AribSet::Alphanumeric).designate(2, AribSet::Hiragana).designate(3, AribSet::Katakana);
        w.lockGl(0).lockGr(2);
    }
    for (size_t i = 0; i < coded.size(); ++i) {
        const Coded& c = coded[i];
        if (c.unit == Unit::Control) { w.byte(c.b0); continue; }
        unsigned g = registerOf(c.unit);
        // A character is lone if neither neighbour is of its unit; spaces and line breaks count as
        // a different unit.
        bool lone = (i == 0 || coded[i - 1].unit != c.unit) && (i + 1 == coded.size() || coded[i + 1].unit != c.unit);
        // With kana kept out of GR, GR is never used, even for the G2 it holds at the start.
        bool grUsable = o.kanaIntoGr;
        bool inGr = false;
        // The order runs from no extra bytes (set already in GL or GR) through a one-byte single
        // shift to a locking shift.
        if (gl == g) {
            // already in GL
        } else if (grUsable && gr == g) {
            inGr = true;
        } else if (g >= 2 && lone && o.singleShiftLoneKana) {
            // gl and gr stay unchanged, since the receiver falls back to its locked sets after
            // this character.
            w.singleShift(g);  // the character follows as a GL code
        } else if (g >= 2 && o.kanaIntoGr) {
            w.lockGr(g);
            gr = g;
            inGr = true;
        } else {
            // Reached by kanji and alphanumerics, and by kana when the options keep it out of GR
            // and no single shift applies. gr is 2 or 3 throughout, so G0 and G1 always go through
            // GL.
            w.lockGl(g);
            gl = g;
        }
        uint8_t high = inGr ? 0x80 : 0x00;
        w.byte(c.b0 | high);
        if (c.unit == Unit::Kanji) w.byte(c.b1 | high);
    }
    return w.take();
}

Bytes encodeAribUtf8(std::string_view utf8, const AribEncodeOptions& o) { return encodeArib(utf8ToUtf32(utf8), o); }
Bytes encodeAribUtf16(std::u16string_view utf16, const AribEncodeOptions& o) { return encodeArib(utf16ToUtf32(utf16), o); }

}  // namespace sim::ts::isdb
