#include "viewer/core/broadcast_text.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/system.h"
#include "platform/win32/codepage.h"
#include "viewer/core/language.h"

namespace viewer {

namespace {

// ---------------------------------------------------------------------------------------------
// DVB text

// Control codes that DVB texts carry between the characters and that are shown as spaces: CR/LF
// (0x8A), 0x89 and the shift codes some senders leave in.
constexpr bool isDvbControl(BYTE b) { return b == 0x89 || b == 0x8A || b == 0x0E || b == 0x0F; }
// The same codes in the two-byte tables (0x00 or 0xE0 before them) and in UTF-8 texts, where
// they are characters of their own: in a Chinese text, U+4E89 is a letter, not a control.
constexpr bool isDvbControlUnit(unsigned u) { return ((u >> 8) == 0x00 || (u >> 8) == 0xE0) && isDvbControl(u & 0xFF); }

struct DvbTable {
  UINT codePage;
  DWORD skip;
  bool twoByte;
};

// The character table a first byte below 0x20 selects. 0x10 takes its page from the third byte.
DvbTable dvbTable(BYTE selector, BYTE thirdByte) {
  if (selector >= 0x01 && selector <= 0x0B) return {28594u + selector, 1, false};  // ISO 8859-5 .. -15
  switch (selector) {
    case 0x10: return {28590u + thirdByte, 3, false};
    case 0x11: return {0, 1, true};
    case 0x12: return {949, 1, false};
    case 0x13: return {936, 1, false};
    case 0x14: return {950, 1, true};
    case 0x15: return {65001, 1, false};
    default: return {0, 1, false};
  }
}

// The pages whose every byte is one character on its own. Their conversion is taken byte by byte
// from MultiByteToWideChar once per page and kept, which gives the same text as converting the
// whole string and spares the page conversion on every EPG row.
using ByteTable = std::array<WCHAR, 256>;

const ByteTable* singleByteTable(UINT codePage) {
  if (codePage != 1252 && (codePage < 28591 || codePage > 28605)) return nullptr;
  static std::mutex lock;
  static std::map<UINT, std::unique_ptr<ByteTable>> tables;
  std::lock_guard guard(lock);
  auto& table = tables[codePage];
  if (!table) {
    auto made = std::make_unique<ByteTable>();
    (*made)[0] = 0;
    for (unsigned b = 1; b < 256; ++b) {
      const char c = static_cast<char>(b);
      WCHAR unit[2] = {};
      if (MultiByteToWideChar(codePage, 0, &c, 1, unit, 2) != 1) return nullptr;  // page missing here
      (*made)[b] = unit[0];
    }
    table = std::move(made);
  }
  return table.get();
}

void convertDvb(const BYTE* input, DWORD length, BYTE* scratch, WCHAR* output) {
  const char* text = reinterpret_cast<const char*>(scratch);
  if (input[0] >= 0x20) {
    const bool ended = std::memchr(input, 0, length) != nullptr;
    const UINT codePage = ended ? 0 : (IsdbtLocation >= 2 && IsdbtLocation <= 6) ? 1252 : 0;
    BroadcastCodePage = codePage;
    if (const ByteTable* table = singleByteTable(codePage)) {
      DWORD k = 0;
      for (DWORD i = 0; i < length; ++i)
        if (!isDvbControl(input[i])) output[k++] = (*table)[input[i]];
      return;
    }
    DWORD k = 0;
    for (DWORD i = 0; i < length && input[i] != 0x00; ++i)
      if (!isDvbControl(input[i])) scratch[k++] = input[i];
    MultiByteToWideChar(codePage, 0, text, -1, output, static_cast<int>(length + 2));
    return;
  }

  // A selector whose bytes are cut off selects nothing: the text stays empty.
  if (input[0] == 0x10 && length < 3) return;
  const DvbTable table = dvbTable(input[0], length >= 3 ? input[2] : 0);
  BroadcastCodePage = table.codePage;
  const DWORD rest = length - table.skip;
  const BYTE* body = input + table.skip;

  if (table.twoByte) {
    // Big-endian units; an odd last byte is no character.
    const DWORD units = rest / 2;
    for (DWORD u = 0; u < units; ++u) {
      const BYTE hi = body[2 * u];
      const BYTE lo = body[2 * u + 1];
      const unsigned unit = static_cast<unsigned>(hi << 8 | lo);
      output[u] = isDvbControlUnit(unit) ? u' ' : static_cast<WCHAR>(unit);
    }
    output[units] = 0;
    return;
  }

  // The controls become spaces up to the end of the text (the first 0x00), in our copy only:
  // the caller's bytes are the parser's records and must compare equal on the next scan.
  if (const ByteTable* page = singleByteTable(table.codePage)) {
    for (DWORD i = 0; i < rest && body[i] != 0x00; ++i) output[i] = (*page)[isDvbControl(body[i]) ? 0x20 : body[i]];
    return;
  }
  // In UTF-8 the bytes 0x89 and 0x8A are parts of characters: the controls are found among the
  // characters after the conversion instead.
  const bool utf8 = table.codePage == CP_UTF8;
  bool ended = false;
  for (DWORD i = 0; i < rest; ++i) {
    BYTE b = body[i];
    if (b == 0x00) ended = true;
    if (!ended && !utf8 && isDvbControl(b)) b = 0x20;
    scratch[i] = b;
  }
  MultiByteToWideChar(table.codePage, 0, text, -1, output, static_cast<int>(rest + 2));
  if (utf8)
    for (WCHAR* u = output; *u; ++u)
      if (isDvbControlUnit(*u)) *u = u' ';
}

// ---------------------------------------------------------------------------------------------
// ARIB STD-B24 8-unit code to Shift_JIS

enum class GraphicSet : BYTE {
  Kanji,
  Alphanumeric,
  Hiragana,
  Katakana,
  Mosaic,  // mosaic A to D
  ProportionalAlphanumeric,
  ProportionalHiragana,
  ProportionalKatakana,
  JisKatakana,  // JIS X 0201 katakana
  Drcs,
};

constexpr bool isKanjiFinal(BYTE f) { return f == 0x42 || f == 0x39 || f == 0x3A || f == 0x3B; }

// The set a one-byte designation's final byte names; false leaves the designation unchanged.
bool setOfFinal(BYTE f, GraphicSet* set) {
  if (isKanjiFinal(f)) {
    *set = GraphicSet::Kanji;
    return true;
  }
  switch (f) {
    case 0x4A: *set = GraphicSet::Alphanumeric; return true;
    case 0x30: *set = GraphicSet::Hiragana; return true;
    case 0x31: *set = GraphicSet::Katakana; return true;
    case 0x32: case 0x33: case 0x34: case 0x35: *set = GraphicSet::Mosaic; return true;
    case 0x36: *set = GraphicSet::ProportionalAlphanumeric; return true;
    case 0x37: *set = GraphicSet::ProportionalHiragana; return true;
    case 0x38: *set = GraphicSet::ProportionalKatakana; return true;
    case 0x49: *set = GraphicSet::JisKatakana; return true;
    default: return false;
  }
}

// Final bytes of a control sequence (CSI P... I... F): ARIB STD-B24 follows ECMA-48, where every
// byte 0x40 to 0x7E ends one, whether the sequence is one we act on or not.
constexpr bool isCsiFinal(BYTE b) { return b >= 0x40 && b <= 0x7E; }

// One JIS X 0208 pair (row byte j1, cell byte j2) to its two Shift_JIS bytes.
inline void jisToSjis(unsigned j1, unsigned j2, BYTE* out) {
  out[0] = static_cast<BYTE>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
  out[1] = static_cast<BYTE>((j1 & 1) ? j2 + (j2 < 0x60 ? 0x1F : 0x20) : j2 + 0x7E);
}

// What one byte of a one-byte set becomes in Shift_JIS: up to two bytes. GL (0x21-0x7E) and GR
// (0xA1-0xFF) bytes share one table per set; every other byte gives nothing.
struct SjisBytes {
  BYTE first = 0;
  BYTE second = 0;
  BYTE count = 0;
};
using SetTable = std::array<SjisBytes, 256>;

constexpr SjisBytes one(unsigned b) { return {static_cast<BYTE>(b), 0, 1}; }
constexpr SjisBytes two(unsigned a, unsigned b) { return {static_cast<BYTE>(a), static_cast<BYTE>(b), 2}; }

// Bytes past 0x79 (0xF9) are the half-width punctuation of code page 932 (0xA1 .. 0xA5).
constexpr SjisBytes hiragana(unsigned b) {
  if (b <= 0x76) return two(0x82, b + 0x7E);
  if (b <= 0x78) return two(0x81, b - 0x23);
  if (b == 0x79) return two(0x81, 0x5B);
  if (b <= 0x7E) return one(b + 0x27);
  if (b <= 0xF6) return two(0x82, b - 2);
  if (b <= 0xF8) return two(0x81, (b + 0x5D) & 0xFF);
  if (b == 0xF9) return two(0x81, 0x5B);
  return one(b - 0x59);
}
constexpr SjisBytes katakana(unsigned b) {
  if (b <= 0x5F) return two(0x83, b + 0x1F);
  if (b <= 0x76) return two(0x83, b + 0x20);
  if (b <= 0x78) return two(0x81, b - 0x25);
  if (b == 0x79) return two(0x81, 0x5B);
  if (b <= 0x7E) return one(b + 0x27);
  if (b <= 0xDF) return two(0x83, b - 0x61);
  if (b <= 0xF6) return two(0x83, b - 0x60);
  if (b <= 0xF8) return two(0x81, (b + 0x5B) & 0xFF);
  if (b == 0xF9) return two(0x81, 0x5B);
  return one(b - 0x59);
}
constexpr SjisBytes alphanumeric(unsigned b) { return one(b >= 0xA1 ? b - 0x80 : b); }

template <typename Map>
constexpr SetTable makeSetTable(Map map) {
  SetTable t{};
  for (unsigned b = 0x21; b <= 0x7E; ++b) t[b] = map(b);
  for (unsigned b = 0xA1; b <= 0xFF; ++b) t[b] = map(b);
  return t;
}
constexpr SetTable kAlphanumericTable = makeSetTable(alphanumeric);
constexpr SetTable kHiraganaTable = makeSetTable(hiragana);
constexpr SetTable kKatakanaTable = makeSetTable(katakana);
constexpr SetTable kDroppedTable{};  // mosaic, JIS X 0201 katakana and DRCS: not shown

// The table of a one-byte set; none for Kanji, whose characters take two bytes.
const SjisBytes* tableOf(GraphicSet set) {
  switch (set) {
    case GraphicSet::Kanji: return nullptr;
    case GraphicSet::Alphanumeric:
    case GraphicSet::ProportionalAlphanumeric: return kAlphanumericTable.data();
    case GraphicSet::Hiragana:
    case GraphicSet::ProportionalHiragana: return kHiraganaTable.data();
    case GraphicSet::Katakana:
    case GraphicSet::ProportionalKatakana: return kKatakanaTable.data();
    default: return kDroppedTable.data();
  }
}

class AribDecoder {
 public:
  AribDecoder(const BYTE* in, std::size_t n, std::string& out) : in_(in), n_(n), out_(out) {}

  void run() {
    // Every input byte gives at most two output bytes.
    out_.resize(2 * n_);
    dst_ = reinterpret_cast<BYTE*>(out_.data());
    while (pos_ < n_) {
      // Characters are never control bytes: with no control sequence, skip or single shift open,
      // a run of one-byte characters goes straight through the tables of GL and GR.
      if (!(timeOpen_ || csiOpen_ || skipping_)) fastRun();
      if (pos_ >= n_) break;
      if (!step()) break;
    }
    out_.resize(static_cast<std::size_t>(dst_ - reinterpret_cast<BYTE*>(out_.data())));
  }

 private:
  std::size_t left() const { return n_ - pos_; }
  BYTE at(std::size_t k) const { return in_[pos_ + k]; }
  // A sequence of `count` bytes: consumed, or false (the text ends) when it runs past the end.
  bool take(std::size_t count) {
    if (left() < count) return false;
    pos_ += count;
    return true;
  }
  // GL and GR refer to one of the designation buffers G0 to G3 (or, in the alternate state, to a
  // fixed set), so a designation into the buffer in use changes the set at once.
  void invokeGl(BYTE buffer) {
    gl_ = buffer;
    singleShift_ = false;
  }
  void singleShift(BYTE buffer) {
    if (!singleShift_) savedSingle_ = gl_;
    gl_ = buffer;
    singleShift_ = true;
  }

  // The common bytes without the general step: one-byte characters through the tables of GL and
  // GR, Kanji pairs in GL, spaces, locking shifts of GL, and single shifts to a kana set for one
  // character. Leaves at the first byte that needs the general step (or one that would end it).
  void fastRun() {
    const BYTE* p = in_ + pos_;
    const BYTE* const end = in_ + n_;
    BYTE* d = dst_;
    // Designations are escape sequences, which end the run, so the sets stay as they are here.
    const SjisBytes* grTable = tableOf(sets_[gr_]);
    const SjisBytes* glTable = singleShift_ ? nullptr : tableOf(sets_[gl_]);
    bool glKanji = !singleShift_ && sets_[gl_] == GraphicSet::Kanji;
    while (p < end) {
      const BYTE b = *p;
      if (b >= 0xA1) {
        if (!grTable) break;
        d[0] = grTable[b].first;
        d[1] = grTable[b].second;
        d += grTable[b].count;
        ++p;
      } else if (b >= 0x21 && b <= 0x7E) {
        if (glTable) {
          d[0] = glTable[b].first;
          d[1] = glTable[b].second;
          d += glTable[b].count;
          ++p;
        } else if (glKanji && end - p >= 2) {
          if (b <= 0x73 || (b == 0x74 && p[1] <= 0x26)) {
            jisToSjis(b, p[1], d);
            d += 2;
          }
          p += 2;
        } else {
          break;
        }
      } else if (b == 0x20) {
        ++p;
      } else if (b == 0x0E || b == 0x0F) {
        invokeGl(b == 0x0E ? 1 : 0);
        glTable = tableOf(sets_[gl_]);
        glKanji = sets_[gl_] == GraphicSet::Kanji;
        ++p;
      } else if ((b == 0x19 || b == 0x1D) && !singleShift_ && end - p >= 2 && p[1] >= 0x21 && p[1] <= 0x7E &&
                 isKana(sets_[b == 0x19 ? 2 : 3])) {
        // A single shift for one kana character: GL is back where it was afterwards.
        const SjisBytes& e = tableOf(sets_[b == 0x19 ? 2 : 3])[p[1]];
        d[0] = e.first;
        d[1] = e.second;
        d += e.count;
        p += 2;
      } else {
        break;
      }
    }
    pos_ = static_cast<std::size_t>(p - in_);
    dst_ = d;
  }

  static bool isKana(GraphicSet set) {
    return set == GraphicSet::Hiragana || set == GraphicSet::Katakana || set == GraphicSet::ProportionalHiragana ||
           set == GraphicSet::ProportionalKatakana;
  }

  // One step; false ends the text.
  bool step() {
    const BYTE b = at(0);
    switch (b) {
      case 0x0E: invokeGl(1); return take(1);
      case 0x0F: invokeGl(0); return take(1);
      case 0x19: singleShift(2); return take(1);
      case 0x1D: singleShift(3); return take(1);
      case 0x16: return take(2);
      case 0x1C: return take(3);
      case 0x8B: return take(2);
      case 0x1B: return escape();
      case 0x90: case 0x92: case 0x9D:
        if (left() >= 2 && at(1) == 0x20) return take(3);
        if (b == 0x9D) {
          timeOpen_ = true;
          return take(1);
        }
        return take(2);
      case 0x91: case 0x93: case 0x94: case 0x95: case 0x97: case 0x98: return take(2);
      case 0x9B: csiOpen_ = true; return take(1);
      default: break;
    }
    if (timeOpen_) {
      if (b >= 0x40 && b <= 0x43) timeOpen_ = false;
      return take(1);
    }
    if (csiOpen_) {
      if (b >= 0x30 && b <= 0x35 && left() >= 3 && at(1) == 0x20 && at(2) == 0x69) alternate(b);
      if (isCsiFinal(b)) csiOpen_ = false;
      return take(1);
    }
    if (skipping_) return take(1);
    if (b >= 0x21 && b <= 0x7E) return character(sets_[gl_], b, false);
    if (b >= 0xA1) return character(sets_[gr_], b, true);
    return take(1);
  }

  bool escape() {
    if (left() < 2) return false;
    const BYTE b1 = at(1);
    switch (b1) {
      case 0x6E: invokeGl(2); return take(2);
      case 0x6F: invokeGl(3); return take(2);
      case 0x7E: gr_ = 1; return take(2);
      case 0x7D: gr_ = 2; return take(2);
      case 0x7C: gr_ = 3; return take(2);
      default: break;
    }
    if (b1 >= 0x28 && b1 <= 0x2B) {
      if (left() < 3) return false;
      GraphicSet& g = sets_[b1 - 0x28];
      if (at(2) == 0x20) {
        if (left() < 4) return false;
        g = GraphicSet::Drcs;
        return take(4);
      }
      setOfFinal(at(2), &g);
      return take(3);
    }
    if (b1 == 0x24) {
      if (left() < 3) return false;
      const BYTE b2 = at(2);
      if (isKanjiFinal(b2)) {
        sets_[0] = GraphicSet::Kanji;
        return take(3);
      }
      if (b2 == 0x28) {
        if (left() < 5) return false;
        sets_[0] = GraphicSet::Drcs;
        return take(5);
      }
      if (b2 >= 0x29 && b2 <= 0x2B) {
        if (left() < 4) return false;
        GraphicSet& g = sets_[b2 - 0x28];
        if (at(3) == 0x20) {
          if (left() < 5) return false;
          g = GraphicSet::Drcs;
          return take(5);
        }
        if (isKanjiFinal(at(3))) g = GraphicSet::Kanji;
        return take(4);
      }
      // An unknown two-byte designation: its final byte goes with it.
      return take(3);
    }
    // An escape the code does not define: the escape and the byte after it are dropped, so the
    // text always moves on.
    return take(2);
  }

  // The digit of a CSI "n 0x20 0x69" sequence (alternate character set).
  void alternate(BYTE digit) {
    switch (digit) {
      case 0x30: case 0x34:
        if (alternate_) skipping_ = true;
        else alternate_ = true;
        break;
      case 0x31: case 0x35:
        if (alternate_) skipping_ = false;
        break;
      case 0x32:
        if (alternate_) {
          skipping_ = true;
        } else {
          savedGl_ = gl_;
          savedGr_ = gr_;
          gl_ = kAlternateGl;
          gr_ = kAlternateGr;
          alternate_ = true;
        }
        break;
      case 0x33:
        if (alternate_) {
          skipping_ = false;
        } else {
          gl_ = savedGl_;
          gr_ = savedGr_;
        }
        break;
      default: break;
    }
  }

  bool character(GraphicSet set, BYTE b, bool inGr) {
    switch (set) {
      case GraphicSet::Kanji: {
        // A character that starts on the last byte ends the text.
        if (left() < 2) return false;
        if (!inGr) {
          const BYTE j1 = b;
          const BYTE j2 = at(1);
          if (j1 <= 0x73 || (j1 == 0x74 && j2 <= 0x26)) {
            jisToSjis(j1, j2, dst_);
            dst_ += 2;
          }
        }
        return take(2);
      }
      case GraphicSet::Alphanumeric:
      case GraphicSet::ProportionalAlphanumeric:
        put(kAlphanumericTable[b]);
        return take(1);
      case GraphicSet::Hiragana:
      case GraphicSet::ProportionalHiragana:
        put(kHiraganaTable[b]);
        endSingleShift(inGr);
        return take(1);
      case GraphicSet::Katakana:
      case GraphicSet::ProportionalKatakana:
        put(kKatakanaTable[b]);
        endSingleShift(inGr);
        return take(1);
      default:  // mosaic, JIS X 0201 katakana and DRCS characters are not shown
        return take(1);
    }
  }

  // Both bytes are stored and the position moves by the count: the buffer has two bytes for every
  // input byte, so there is always room.
  void put(const SjisBytes& e) {
    dst_[0] = e.first;
    dst_[1] = e.second;
    dst_ += e.count;
  }

  void endSingleShift(bool inGr) {
    if (inGr || !singleShift_) return;
    gl_ = savedSingle_;
    singleShift_ = false;
  }

  const BYTE* in_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::string& out_;
  BYTE* dst_ = nullptr;

  // The designation buffers G0 to G3, then the two sets the alternate state invokes directly;
  // GL, GR and their saved copies are indexes into this array.
  static constexpr BYTE kAlternateGl = 4;
  static constexpr BYTE kAlternateGr = 5;
  GraphicSet sets_[6] = {GraphicSet::Kanji,    GraphicSet::Alphanumeric, GraphicSet::Hiragana,
                         GraphicSet::Katakana, GraphicSet::Alphanumeric, GraphicSet::Katakana};
  BYTE gl_ = 0;
  BYTE gr_ = 2;
  BYTE savedSingle_ = 0;
  BYTE savedGl_ = 0;
  BYTE savedGr_ = 2;
  bool singleShift_ = false;
  bool csiOpen_ = false;
  bool timeOpen_ = false;
  bool alternate_ = false;
  bool skipping_ = false;
};

void convertArib(const BYTE* input, DWORD length, WCHAR* output) {
  std::string sjis;
  AribDecoder(input, length, sjis).run();
  BroadcastCodePage = 932;
  if (sjis.empty()) return;
  // Each character came from at least one input byte, so the text fits before the terminator.
  MultiByteToWideChar(932, 0, sjis.data(), static_cast<int>(sjis.size()), output, static_cast<int>(length + 1));
}

void writeTwoDigits(WCHAR* out, unsigned value) {
  out[0] = static_cast<WCHAR>(u'0' + value / 10 % 10);
  out[1] = static_cast<WCHAR>(u'0' + value % 10);
}

}  // namespace

void ConvertString(const BYTE* input, WORD length, BYTE* scratch, WCHAR* output) {
  if (output) std::memset(output, 0, (static_cast<std::size_t>(length) + 2) * sizeof(WCHAR));
  if (!input || !scratch || !output || length == 0) return;
  if (IsdbtLocation == 1) {
    convertArib(input, length, output);
  } else {
    std::memset(scratch, 0, static_cast<std::size_t>(length) + 2);
    convertDvb(input, length, scratch, output);
  }
}

DWORD ConvertJisToSjis(const BYTE* jis, DWORD count, BYTE* output, WORD offset) {
  if (count % 2 != 0) return 0;
  BYTE* out = output + offset;
  for (DWORD i = 0; i < count; i += 2) jisToSjis(jis[i], jis[i + 1], out + i);
  return 1;
}

void FormatDateDigits(const BroadcastDate* date, DWORD size, WCHAR* output, WCHAR separator) {
  if (!output) return;
  std::memset(output, 0, static_cast<std::size_t>(size) * sizeof(WCHAR));
  if (!date || size < 12) return;
  writeTwoDigits(output, date->month);
  output[2] = separator;
  writeTwoDigits(output + 3, date->day);
  output[5] = separator;
  writeTwoDigits(output + 6, date->year / 100);
  writeTwoDigits(output + 8, date->year);
  output[10] = 0;
}

void FormatTimeDigits(const BYTE* time, DWORD size, WCHAR* output, WCHAR separator) {
  if (!output) return;
  std::memset(output, 0, static_cast<std::size_t>(size) * sizeof(WCHAR));
  if (!time || size < 10) return;
  writeTwoDigits(output, time[0]);
  output[2] = separator;
  writeTwoDigits(output + 3, time[1]);
  output[5] = separator;
  writeTwoDigits(output + 6, time[2]);
  output[8] = 0;
}

void GetScreenSize(DWORD* width, DWORD* height) {
  if (width) *width = static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN));
  if (height) *height = static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN));
}

}  // namespace viewer
