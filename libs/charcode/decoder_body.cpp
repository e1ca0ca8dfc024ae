// The 8-unit code statement decoder: code extension (designation, invocation, single shifts, the
// default macros), the C0 and C1 control functions, control sequences, character sizes and the
// active position, and the characters handed to the instance's callbacks.
//
// Broadcast bytes drive every loop here, so each step consumes at least one byte, a construct cut
// off by the end of the input ends the run, and sizes that a sequence sets to 0 never reach a
// division or an advance of nothing.
#include "libs/charcode/decoder_body.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "libs/charcode/caption_store.h"
#include "libs/charcode/jis2unicode.h"

namespace charcode {
namespace {

constexpr DWORD kUnchanged = 0xFFFFFFFF;

struct DefaultDesignationRow {
  DWORD dataType;
  DWORD languageClass;
  DWORD g[4];
};

// Default designations by DataType and LanguageClass.
constexpr DefaultDesignationRow kDefaultDesignations[] = {
    {kDataCharacterString, 0, {kSetKanji, kSetAlphanumeric, kSetHiragana, kSetKatakana}},
    {kDataCharacterString, 1, {kSetAlphanumeric, kSetAlphanumeric, kSetLatin1, kSetLatin2}},
    {kDataSuperimpose, 0, {kSetDrcs1, kUnchanged, kSetKanji, kUnchanged}},
    {kDataSuperimpose, 1, {kSetAlphanumeric, kUnchanged, kSetLatin1, kUnchanged}},
    {kDataCaption, 0, {kSetKanji, kSetAlphanumeric, kSetHiragana, kSetMacro}},
    {kDataCaption, 1, {kSetAlphanumeric, kSetAlphanumeric, kSetLatin1, kSetLatin2}},
};

// The default macros 0x60-0x6F of the macro set: G0-G3, then GL = G0 and GR = G2.
constexpr DWORD kDefaultMacros[16][4] = {
    {0, 1, 2, 28},    // 0x60
    {0, 3, 2, 28},    // 0x61
    {0, 13, 2, 28},   // 0x62
    {4, 6, 7, 28},    // 0x63
    {4, 5, 7, 28},    // 0x64
    {4, 13, 7, 28},   // 0x65
    {13, 14, 15, 28}, // 0x66
    {16, 17, 18, 28}, // 0x67
    {19, 20, 21, 28}, // 0x68
    {22, 23, 24, 28}, // 0x69
    {25, 26, 27, 28}, // 0x6A
    {0, 14, 2, 28},   // 0x6B
    {0, 15, 2, 28},   // 0x6C
    {0, 16, 2, 28},   // 0x6D
    {3, 2, 1, 28},    // 0x6E
    {1, 4, 13, 28},   // 0x6F
};

struct FinalByteSet {
  BYTE finalByte;
  DWORD set;
};

// Final bytes of one-byte graphic sets (ESC 0x28-0x2B F).
constexpr FinalByteSet kOneByteSets[] = {
    {0x4A, kSetAlphanumeric},
    {0x30, kSetHiragana},
    {0x31, kSetKatakana},
    {0x32, kSetMosaicA},
    {0x33, kSetMosaicA + 1},
    {0x34, kSetMosaicA + 2},
    {0x35, kSetMosaicD},
    {0x36, kSetProportionalAlphanumeric},
    {0x37, kSetProportionalHiragana},
    {0x38, kSetProportionalKatakana},
    {0x49, kSetJisKatakana},
    {0x70, kSetMacro},
};

// Final bytes of the two-byte Kanji set (also the JIS compatible kanji planes and the additional
// symbols, which this decoder reads through the same table).
constexpr BYTE kKanjiFinalBytes[] = {0x42, 0x39, 0x3A, 0x3B};

struct DisplayFormatRow {
  DWORD code;  // even code: horizontal writing; code + 1: vertical writing
  DWORD width;
  DWORD height;
  DWORD horizontalSpacingH, verticalSpacingH;  // horizontal writing
  DWORD horizontalSpacingV, verticalSpacingV;  // vertical writing
};

constexpr DisplayFormatRow kDisplayFormats[] = {
    {6, 1920, 1080, 4, 24, 24, 4},
    {8, 960, 540, 4, 24, 24, 12},
    {10, 720, 480, 4, 16, 24, 8},
    {12, 1280, 720, 4, 24, 24, 4},
};

constexpr DWORD kCharacterSize = 36;
constexpr BYTE kScaleNormal = 1;
constexpr BYTE kScaleHalf = 0xFF;
constexpr BYTE kScaleDouble = 2;
constexpr DWORD kRepeatToLineEnd = 0xFFFFFFFF;
// A repeat to the end of the line stops at the wrap; this also bounds it where nothing wraps
// (scroll modes that never wrap, a character that does not advance).
constexpr DWORD kMaxLineRepeat = 1024;
// CSI numbers are display coordinates and sizes: nothing sensible is larger.
constexpr DWORD kMaxCsiNumber = 9999;
constexpr DWORD kMaxCsiParameters = 8;
// Positions and extents stay below this, so that adding a cell never overflows.
constexpr LONG kMaxPosition = 0x3FFFFFFF;

std::atomic<TraceFunction> traceFunction{nullptr};

DWORD scaled(DWORD value, BYTE scale) {
  if (scale == kScaleHalf) return value / 2;
  if (scale == kScaleDouble) return value * 2;
  return value;
}

BYTE clampByte(DWORD value) { return static_cast<BYTE>(std::min<DWORD>(value, 0xFF)); }

void updateCellSize(DecoderLocalInfo& local) {
  local.CellWidth = std::max<DWORD>(
      1, scaled(local.CharacterWidth, local.HorizontalScale) + scaled(local.HorizontalSpacing, local.HorizontalScale));
  local.CellHeight = std::max<DWORD>(
      1, scaled(local.CharacterHeight, local.VerticalScale) + scaled(local.VerticalSpacing, local.VerticalScale));
}

// The active position seen along the writing direction: "inline" runs along a line (x in
// horizontal writing, y down a column in vertical writing), "line" across the lines.
struct Axes {
  LONG& inl;
  LONG& line;
  LONG inlineStep;
  LONG lineStep;
  LONG inlineExtent;
  LONG lineExtent;
};

inline Axes axesOf(DecoderLocalInfo& local) {
  const LONG w = static_cast<LONG>(local.CellWidth);
  const LONG h = static_cast<LONG>(local.CellHeight);
  const LONG aw = static_cast<LONG>(std::min<DWORD>(local.DisplayAreaWidth, kMaxPosition));
  const LONG ah = static_cast<LONG>(std::min<DWORD>(local.DisplayAreaHeight, kMaxPosition));
  if (local.WritingDirection == 0) return Axes{local.ActivePositionX, local.ActivePositionY, w, h, aw, ah};
  return Axes{local.ActivePositionY, local.ActivePositionX, h, w, ah, aw};
}

// The code bytes of a kana set's character: 0x21-0x76 are the JIS kana row itself; the iteration
// marks and the prolonged sound mark come from row 0x21; 0x7A-0x7E are the five half-width
// symbols, one byte each. Returns how many code bytes there are.
DWORD kanaCode(BYTE code, BYTE jisRow, BYTE iterationCell, BYTE voicedIterationCell, BYTE (&bytes)[2]) {
  bytes[0] = jisRow;
  bytes[1] = code;
  if (code >= 0x7A) {
    bytes[0] = static_cast<BYTE>(0xA1 + (code - 0x7A));
    return 1;
  }
  if (code == 0x77) {
    bytes[0] = 0x21;
    bytes[1] = iterationCell;
  } else if (code == 0x78) {
    bytes[0] = 0x21;
    bytes[1] = voicedIterationCell;
  } else if (code == 0x79) {
    bytes[0] = 0x21;
    bytes[1] = 0x3C;
  }
  return 2;
}

constexpr BYTE kHiraganaRow = 0x24;
constexpr BYTE kKatakanaRow = 0x25;

bool kanjiDropped(BYTE row, BYTE cell) {
  return (row == 0x74 && cell > 0x26) || (row == 0x76 && cell >= 0x4C) || (row >= 0x77 && row <= 0x79);
}

// Accents and the large circle are drawn over the next character, in the same cell.
bool combines(const BYTE* code, DWORD codeLength) {
  if (codeLength != 2) return false;
  return (code[0] == 0x21 && code[1] >= 0x2D && code[1] <= 0x32) || (code[0] == 0x22 && code[1] == 0x7E);
}

// What a conversion writes for the characters of the Kanji and kana sets, worked out once from the
// code rules above and the conversion's code-to-UCS-2 mapping, so that a character costs a load or
// two.
//
// `run` serves the run loop of a conversion: for each pair of sets invoked into GL and GR (each one
// of the RunKind below), what each byte is. A UCS-2 unit (0x20 and above) is a one-byte character
// or a space; kRunKanjiLead the first byte of a kanji; kRunShift a locking shift; kRunStop ends the
// run.
enum RunKind : unsigned { kRunOther, kRunKanji, kRunAlphanumeric, kRunHiragana, kRunKatakana, kRunKinds };
constexpr WORD kRunStop = 0;
constexpr WORD kRunKanjiLead = 1;
constexpr WORD kRunShift = 2;

struct Ucs2Tables {
  WORD kanji[128][128];  // by first and second byte (low 7 bits); 0 = the code is dropped
  WORD alphanumeric[128];  // by code 0x21-0x7E
  WORD hiragana[128];
  WORD katakana[128];
  WORD run[kRunKinds * kRunKinds][256];  // by GL kind * kRunKinds + GR kind, then by byte
};

void fillRunHalf(const Ucs2Tables& t, RunKind kind, WORD* half) {
  for (unsigned code = 0x21; code <= 0x7E; ++code) {
    switch (kind) {
      case kRunKanji: half[code] = kRunKanjiLead; break;
      case kRunAlphanumeric: half[code] = t.alphanumeric[code]; break;
      case kRunHiragana: half[code] = t.hiragana[code]; break;
      case kRunKatakana: half[code] = t.katakana[code]; break;
      default: half[code] = kRunStop; break;
    }
  }
}

Ucs2Tables makeUcs2Tables() {
  Ucs2Tables t{};
  for (unsigned first = 0x21; first <= 0x7E; ++first) {
    for (unsigned second = 0; second < 128; ++second) {
      const BYTE code[2] = {static_cast<BYTE>(first), static_cast<BYTE>(second)};
      t.kanji[first][second] = kanjiDropped(code[0], code[1]) ? 0 : Ucs2OfCharacterCode(code, 2);
    }
  }
  for (unsigned code = 0x21; code <= 0x7E; ++code) {
    t.alphanumeric[code] = static_cast<WORD>(code);
    BYTE bytes[2];
    DWORD n = kanaCode(static_cast<BYTE>(code), kHiraganaRow, 0x35, 0x36, bytes);
    t.hiragana[code] = Ucs2OfCharacterCode(bytes, n);
    n = kanaCode(static_cast<BYTE>(code), kKatakanaRow, 0x33, 0x34, bytes);
    t.katakana[code] = Ucs2OfCharacterCode(bytes, n);
  }
  for (unsigned gl = 0; gl < kRunKinds; ++gl) {
    for (unsigned gr = 0; gr < kRunKinds; ++gr) {
      WORD* row = t.run[gl * kRunKinds + gr];
      fillRunHalf(t, static_cast<RunKind>(gl), row);
      fillRunHalf(t, static_cast<RunKind>(gr), row + 0x80);
      row[0x20] = 0x20;
      row[0x7F] = 0x20;  // DEL is a space too
      row[0x0E] = kRunShift;  // LS1
      row[0x0F] = kRunShift;  // LS0
      row[0x1B] = kRunShift;  // LS2, LS3, LS1R, LS2R, LS3R
    }
  }
  return t;
}

const Ucs2Tables& ucs2Tables() {
  static const Ucs2Tables tables = makeUcs2Tables();
  return tables;
}

RunKind runKind(DWORD set) {
  switch (set) {
    case kSetKanji: return kRunKanji;
    case kSetAlphanumeric:
    case kSetProportionalAlphanumeric: return kRunAlphanumeric;
    case kSetHiragana:
    case kSetProportionalHiragana: return kRunHiragana;
    case kSetKatakana:
    case kSetProportionalKatakana: return kRunKatakana;
    default: return kRunOther;
  }
}

// What a statement decoder produces: character records for the callbacks, or, for a conversion,
// the UCS-2 unit of each character written straight into a buffer.
enum class DecodeOutput { kRecords, kUcs2 };

template <DecodeOutput kMode>
class StatementDecoder {
  static constexpr bool kUcs2 = kMode == DecodeOutput::kUcs2;

 public:
  StatementDecoder(DecoderInfo* info, const BYTE* data, DWORD length, bool silent, Ucs2Output* ucs2 = nullptr)
      : info_(info), local_(info->LocalInfo), data_(data), length_(length), silent_(silent && !kUcs2),
        ucs2_(ucs2), tables_(kUcs2 ? &ucs2Tables() : nullptr) {}

  // Decodes from `position` to the end; `preScanAllowed` lets the layout pre-scan run once.
  void run(DWORD position, bool preScanAllowed) {
    pos_ = position;
    while (pos_ < length_) {
      if (local_.PreScanFlag && !silent_ && preScanAllowed) {
        preScanCaptionLayout();
        preScanAllowed = false;
      }
      if constexpr (kUcs2) {
        convertRun();
        if (pos_ >= length_) break;
      }
      const BYTE byte = data_[pos_];
      if (byte < 0x20) {
        c0ControlSet();
      } else if (byte >= 0x80 && byte <= 0xA0) {
        c1ControlSet();
      } else if (byte == 0x20 || byte == 0x7F) {
        ++pos_;
        if constexpr (kUcs2) {
          outputUnit(0x20, false);
        } else {
          static constexpr BYTE kSpace[1] = {0x20};
          outputCharacter(kSpace, 1, nullptr);
        }
      } else if (byte == 0xFF) {
        ++pos_;
      } else if (byte < 0x80) {
        graphicCharacter(local_.G[local_.GL & 3], byte, false);
        endSingleShift();
      } else {
        graphicCharacter(local_.G[local_.GR & 3], byte, true);
      }
    }
  }

  // Whether the silent pre-scan found text leaving the display area.
  bool overflowed() const { return overflowed_; }

 private:
  // True when `count` more bytes after the current one are there; otherwise the run ends.
  bool need(DWORD count) {
    if (length_ - pos_ > count) return true;
    pos_ = length_;
    return false;
  }

  void endSingleShift() {
    if (local_.SingleShift) {
      local_.GL = local_.SingleShiftSavedGL;
      local_.SingleShift = 0;
    }
  }

  void singleShift(DWORD g) {
    if (!local_.SingleShift) local_.SingleShiftSavedGL = local_.GL;
    local_.GL = g;
    local_.SingleShift = 1;
  }

  // ---- Position ---------------------------------------------------------------------------

  void nextLine(Axes& a) {
    a.inl = 0;
    if (a.line + a.lineStep > a.lineExtent) {
      a.line = a.lineStep;
      if (local_.WritingDirection != 0) local_.PreScanFlag = 1;  // the columns wrapped round
      if (silent_) overflowed_ = true;
    } else {
      a.line += a.lineStep;
    }
  }

  void activePositionForward() {
    Axes a = axesOf(local_);
    if (a.inl + a.inlineStep < a.inlineExtent) {
      a.inl += a.inlineStep;
    } else {
      nextLine(a);
    }
  }

  void activePositionBackward() {
    Axes a = axesOf(local_);
    if (a.inl >= a.inlineStep) {
      a.inl -= a.inlineStep;
    } else {
      a.inl = a.inlineExtent >= a.inlineStep ? (a.inlineExtent / a.inlineStep - 1) * a.inlineStep : 0;
    }
  }

  void activePositionDown() {
    Axes a = axesOf(local_);
    const LONG inl = a.inl;
    nextLine(a);
    a.inl = inl;
  }

  void activePositionUp() {
    Axes a = axesOf(local_);
    if (a.line - a.lineStep >= a.lineStep) {
      a.line -= a.lineStep;
    } else {
      a.line = std::max(a.lineStep, (a.lineExtent / a.lineStep) * a.lineStep);
    }
  }

  void activePositionReturn() {
    Axes a = axesOf(local_);
    nextLine(a);
  }

  void firstLine() {
    Axes a = axesOf(local_);
    a.inl = 0;
    a.line = a.lineStep;
  }

  // The top-left corner of the current cell in the plane.
  void cellCorner(const Axes& a, DWORD& x, DWORD& y) const {
    LONG px = 0;
    LONG py = 0;
    if (local_.WritingDirection == 0) {
      px = a.inl;
      py = a.line - a.lineStep;
    } else {
      px = a.lineExtent - a.line;
      py = a.inl;
    }
    x = local_.DisplayOriginX + static_cast<DWORD>(std::max<LONG>(px, 0));
    y = local_.DisplayOriginY + static_cast<DWORD>(std::max<LONG>(py, 0));
  }

  // ---- Characters -------------------------------------------------------------------------

  static bool rotatesInVerticalWriting(const BYTE* code, DWORD codeLength) {
    if (codeLength != 2) return false;
    const BYTE cell = code[1];
    if (code[0] == 0x21) {
      return cell == 0x31 || cell == 0x32 || (cell >= 0x3C && cell <= 0x3E) || (cell >= 0x41 && cell <= 0x43) ||
             (cell >= 0x4A && cell <= 0x5B) || cell == 0x61;
    }
    return code[0] == 0x7C && cell >= 0x50 && cell <= 0x53;
  }

  // One output step (repeated by RPC): wrap, report, advance. `report(cell, repeated)` hands the
  // character over in the cell the axes give.
  template <typename Report>
  void outputStep(bool combine, Report report) {
    const DWORD repeat = local_.RepeatCount;
    local_.RepeatCount = 0;
    const bool toLineEnd = repeat == kRepeatToLineEnd;
    const DWORD count = toLineEnd ? kMaxLineRepeat : (repeat == 0 ? 1 : repeat);
    const bool wraps = local_.CurrentScrollMode != 1 && local_.CurrentScrollMode != 2;
    for (DWORD i = 0; i < count; ++i) {
      Axes a = axesOf(local_);
      if (!combine && wraps && a.inl + a.inlineStep > a.inlineExtent) nextLine(a);
      if (!silent_) report(a, repeat != 0);
      if (combine) break;  // it does not advance, so a repeat would only redraw the same cell
      // Scroll modes that never wrap let a long line run on; hold it far outside any area.
      a.inl = std::min<LONG>(a.inl + a.inlineStep, kMaxPosition);
      if (toLineEnd && a.inl + a.inlineStep > a.inlineExtent) break;
    }
  }

  void outputCharacter(const BYTE* code, DWORD codeLength, const DrcsGlyph* glyph) {
    const bool combine = combines(code, codeLength);
    if constexpr (kUcs2) {
      // A DRCS character has no code point: the conversion writes nothing for it.
      const bool write = glyph == nullptr;
      const WORD unit = write ? Ucs2OfCharacterCode(code, codeLength) : 0;
      outputStep(combine, [&](const Axes&, bool) { writeUnit(write, unit); });
    } else {
      outputStep(combine,
                 [&](const Axes& a, bool repeated) { emit(a, code, codeLength, glyph, combine, repeated); });
    }
  }

  // Where `advances` characters in a row leave the active position (horizontal writing): the
  // same as taking outputStep's wrap and advance that many times, worked out a line at a time.
  void advanceCharacters(uint64_t advances) {
    if (advances == 0) return;
    const int64_t w = local_.CellWidth;
    const int64_t h = local_.CellHeight;
    const int64_t aw = std::min<DWORD>(local_.DisplayAreaWidth, kMaxPosition);
    const int64_t ah = std::min<DWORD>(local_.DisplayAreaHeight, kMaxPosition);
    int64_t x = local_.ActivePositionX;
    int64_t y = local_.ActivePositionY;
    const bool wraps = local_.CurrentScrollMode != 1 && local_.CurrentScrollMode != 2;
    if (!wraps) {
      // No wrap: the line runs on, held at the far limit.
      local_.ActivePositionX = static_cast<LONG>(std::min<int64_t>(x + static_cast<int64_t>(advances) * w, kMaxPosition));
      return;
    }
    // A character wraps first when x + w > aw, i.e. x > last; it then starts the next line at 0.
    const int64_t last = aw - w;
    if (x <= last) {
      const uint64_t fit = static_cast<uint64_t>((last - x) / w + 1);  // before the line is full
      const uint64_t taken = std::min(fit, advances);
      x += static_cast<int64_t>(taken) * w;
      advances -= taken;
      if (advances == 0) {
        local_.ActivePositionX = static_cast<LONG>(x);
        return;
      }
    }
    // Every further line starts with a wrap and holds `perLine` characters (one when even the
    // first does not fit).
    const uint64_t perLine = last >= 0 ? static_cast<uint64_t>(last / w + 1) : 1;
    const uint64_t lines = (advances + perLine - 1) / perLine;
    const uint64_t onLastLine = advances - (lines - 1) * perLine;
    local_.ActivePositionX = static_cast<LONG>(static_cast<int64_t>(onLastLine) * w);
    // Each wrap moves down a line, back to the first line when y + h > ah.
    const int64_t lastLine = ah - h;
    uint64_t wrapsLeft = lines;
    if (y <= lastLine) {
      const uint64_t down = static_cast<uint64_t>((lastLine - y) / h + 1);
      if (wrapsLeft <= down) {
        local_.ActivePositionY = static_cast<LONG>(y + static_cast<int64_t>(wrapsLeft) * h);
        return;
      }
      wrapsLeft -= down;
    }
    // The next wrap returns to the first line (y = h); from there the lines cycle.
    const uint64_t cycle = h <= lastLine ? static_cast<uint64_t>((lastLine - h) / h + 2) : 1;
    local_.ActivePositionY = static_cast<LONG>(h + static_cast<int64_t>((wrapsLeft - 1) % cycle) * h);
  }

  // A conversion's common case in one loop: a run of spaces, characters of the Kanji,
  // alphanumeric and kana sets and the locking shifts between them, in horizontal writing, with
  // no repeat, single shift or clear screen pending. The run writes the characters' units and
  // counts the ones that advance; the active position then moves as that many output steps would
  // move it. It stops at the first byte it does not take (another control, another set, a
  // construct cut off by the end), which the general loop then decodes.
  void convertRun() {
    if (local_.WritingDirection != 0 || local_.RepeatCount != 0 || local_.SingleShift || local_.ClearScreen) return;
    const BYTE* const data = data_;
    const DWORD length = length_;
    DWORD pos = pos_;
    // Each character takes at least one byte, so with this much room no write can be refused
    // (a conversion's buffer holds a unit per input byte; repeats may have filled it before).
    if (ucs2_->Capacity - ucs2_->Units < length - pos) return;
    const Ucs2Tables& tables = *tables_;
    WCHAR* out = ucs2_->Buffer + ucs2_->Units;
    WCHAR* const outStart = out;
    DWORD combined = 0;  // characters drawn in the next one's cell: they do not advance

    // The sets stay designated for the whole run; only the invocations change.
    const RunKind kinds[4] = {runKind(local_.G[0]), runKind(local_.G[1]), runKind(local_.G[2]),
                              runKind(local_.G[3])};
    DWORD gl = local_.GL & 3;
    DWORD gr = local_.GR & 3;
    const WORD* run = nullptr;
    auto lanes = [&] { run = tables.run[kinds[gl] * kRunKinds + kinds[gr]]; };
    auto putKanji = [&](BYTE first, BYTE second, WORD unit) {
      *out = static_cast<WCHAR>(unit);
      out += unit != 0 ? 1 : 0;  // 0: a dropped code, no character
      if (first <= 0x22 && unit != 0) {
        const BYTE bytes[2] = {first, second};
        if (combines(bytes, 2)) ++combined;
      }
    };
    // The locking shift at `pos`; false when the escape starts something else.
    auto lockingShift = [&] {
      const BYTE byte = data[pos];
      if (byte == 0x0E || byte == 0x0F) {  // LS1, LS0
        gl = byte == 0x0E ? 1 : 0;
        ++pos;
      } else if (length - pos >= 2 && data[pos + 1] >= 0x7C && data[pos + 1] <= 0x7E) {
        gr = 0x7Fu - data[pos + 1];  // LS3R, LS2R, LS1R
        pos += 2;
      } else if (length - pos >= 2 && (data[pos + 1] == 0x6E || data[pos + 1] == 0x6F)) {
        gl = data[pos + 1] - 0x6Cu;  // LS2, LS3
        pos += 2;
      } else {
        return false;  // a designation, or cut off: the general loop
      }
      lanes();
      return true;
    };

    lanes();
    while (pos < length) {
      const BYTE byte = data[pos];
      const WORD entry = run[byte];
      if (entry >= 0x20) {  // a one-byte character or a space
        ++pos;
        *out++ = static_cast<WCHAR>(entry);
      } else if (entry == kRunKanjiLead) {
        if (length - pos < 2) break;  // a dangling first byte: the general loop drops it
        const BYTE first = static_cast<BYTE>(byte & 0x7F);
        const BYTE second = static_cast<BYTE>(data[pos + 1] & 0x7F);
        pos += 2;
        putKanji(first, second, tables.kanji[first][second]);
      } else if (entry != kRunShift || !lockingShift()) {
        break;
      }
    }
    pos_ = pos;
    local_.GL = gl;
    local_.GR = gr;
    const DWORD written = static_cast<DWORD>(out - outStart);
    ucs2_->Units += written;
    advanceCharacters(written - combined);
  }

  // A conversion's character, given by its UCS-2 unit.
  void outputUnit(WORD unit, bool combine) {
    outputStep(combine, [&](const Axes&, bool) { writeUnit(true, unit); });
  }

  // What the conversion's character callback does with a character, less the record: the clear
  // screen still announces the area first.
  void writeUnit(bool write, WORD unit) {
    if (local_.ClearScreen) {
      local_.ClearScreen = 0;
      NotifyAreaChange(info_);
    }
    if (write && ucs2_->Units < ucs2_->Capacity) ucs2_->Buffer[ucs2_->Units++] = static_cast<WCHAR>(unit);
  }

  // The size, position, cell, colour and attribute fields that the character and DRCS records share.
  template <typename Record>
  void fillCellFields(Record& record, DWORD x, DWORD y, DWORD rotate, bool repeated, bool combine) const {
    record.CharacterWidth = clampByte(scaled(local_.CharacterWidth, local_.HorizontalScale));
    record.HorizontalSpacing = clampByte(scaled(local_.HorizontalSpacing, local_.HorizontalScale));
    record.CharacterHeight = clampByte(scaled(local_.CharacterHeight, local_.VerticalScale));
    record.VerticalSpacing = clampByte(scaled(local_.VerticalSpacing, local_.VerticalScale));
    record.X = x;
    record.Y = y;
    record.CellWidth = local_.CellWidth;
    record.CellHeight = local_.CellHeight;
    record.ForegroundColor = local_.ForegroundColor;
    record.BackgroundColor = local_.BackgroundColor;
    record.HalfToneForegroundColor = local_.HalfToneForegroundColor;
    record.HalfToneBackgroundColor = local_.HalfToneBackgroundColor;
    record.FlashingMode = local_.FlashingMode;
    record.ConcealMode = local_.ConcealMode;
    record.Rotate = rotate;
    record.HighlightMode = local_.HighlightMode;
    record.RepeatMarker = repeated ? 1 : 0;
    record.Combine = combine ? 1 : 0;
  }

  void emit(const Axes& a, const BYTE* code, DWORD codeLength, const DrcsGlyph* glyph, bool combine,
            bool repeated) {
    if (local_.ClearScreen) {
      local_.ClearScreen = 0;
      NotifyAreaChange(info_);
    }
    DWORD x = 0;
    DWORD y = 0;
    cellCorner(a, x, y);
    const DWORD rotate = local_.WritingDirection != 0 && rotatesInVerticalWriting(code, codeLength) ? 1 : 0;
    if (glyph == nullptr) {
      if (info_->OnCharacter == nullptr) return;
      CharacterRecord record{};
      record.Code = code;
      record.CodeLength = static_cast<BYTE>(codeLength);
      fillCellFields(record, x, y, rotate, repeated, combine);
      info_->OnCharacter(info_->InstanceId, &record);
      return;
    }
    if (info_->OnDrcsCharacter == nullptr) return;
    DrcsCharacterRecord record{};
    record.Pattern = glyph->Pattern;
    record.PatternLength = glyph->PatternLength;
    record.Depth = glyph->Depth;
    record.GlyphWidth = glyph->Width;
    record.GlyphHeight = glyph->Height;
    fillCellFields(record, x, y, rotate, repeated, combine);
    info_->OnDrcsCharacter(info_->InstanceId, &record);
  }

  void kanaCharacter(BYTE code, BYTE jisRow, BYTE iterationCell, BYTE voicedIterationCell) {
    if constexpr (kUcs2) {
      // No kana code combines with the next character.
      outputUnit(jisRow == kHiraganaRow ? tables_->hiragana[code] : tables_->katakana[code], false);
    } else {
      BYTE bytes[2];
      const DWORD n = kanaCode(code, jisRow, iterationCell, voicedIterationCell, bytes);
      outputCharacter(bytes, n, nullptr);
    }
  }

  void drcsCharacter(DWORD code) {
    const BYTE width = clampByte(scaled(local_.CharacterWidth, local_.HorizontalScale));
    const BYTE height = clampByte(scaled(local_.CharacterHeight, local_.VerticalScale));
    const DrcsGlyph* glyph = FindDrcsGlyph(&info_->DrcsStore, code, width, height);
    if (glyph == nullptr) return;
    const BYTE bytes[2] = {static_cast<BYTE>(code >> 8), static_cast<BYTE>(code)};
    outputCharacter(bytes, 2, glyph);
  }

  void graphicCharacter(DWORD set, BYTE byte, bool fromGR) {
    const BYTE code = static_cast<BYTE>(byte & 0x7F);
    if (set == kSetKanji || set == kSetDrcs0) {
      if (!need(1)) return;  // a dangling first byte is dropped
      const BYTE second = static_cast<BYTE>(data_[pos_ + 1] & 0x7F);
      pos_ += 2;
      if (set == kSetDrcs0) {
        drcsCharacter((static_cast<DWORD>(code) << 8) | second);
        return;
      }
      const BYTE bytes[2] = {code, second};
      if constexpr (kUcs2) {
        const WORD unit = tables_->kanji[code][second];
        if (unit != 0) outputUnit(unit, combines(bytes, 2));
      } else {
        if (!kanjiDropped(code, second)) outputCharacter(bytes, 2, nullptr);
      }
      return;
    }
    ++pos_;
    switch (set) {
      case kSetAlphanumeric:
      case kSetProportionalAlphanumeric: {
        if constexpr (kUcs2) {
          outputUnit(code, false);
        } else {
          outputCharacter(&code, 1, nullptr);
        }
        return;
      }
      case kSetLatin1:
      case kSetLatin2:
      case kSetLatinReserved: {
        outputCharacter(&byte, 1, nullptr);
        return;
      }
      case kSetHiragana:
      case kSetProportionalHiragana:
        kanaCharacter(code, kHiraganaRow, 0x35, 0x36);
        return;
      case kSetKatakana:
      case kSetProportionalKatakana:
        kanaCharacter(code, kKatakanaRow, 0x33, 0x34);
        return;
      case kSetMacro:
        if (!fromGR && code >= 0x60 && code <= 0x6F) applyMacro(code - 0x60);
        return;
      default:
        break;
    }
    if (set >= kSetDrcs1 && set <= kSetDrcs15) {
      drcsCharacter(((set + 52) << 8) | code);
    }
    // Mosaic sets and JIS X 0201 katakana are not shown.
  }

  void applyMacro(DWORD index) {
    for (DWORD g = 0; g < 4; ++g) local_.G[g] = kDefaultMacros[index][g];
    local_.GL = 0;
    local_.GR = 2;
    local_.SingleShift = 0;
  }

  // ---- Code extension ---------------------------------------------------------------------

  static bool oneByteSet(BYTE finalByte, DWORD& set) {
    for (const FinalByteSet& row : kOneByteSets) {
      if (row.finalByte == finalByte) {
        set = row.set;
        return true;
      }
    }
    return false;
  }

  static bool kanjiFinal(BYTE finalByte) {
    return std::find(std::begin(kKanjiFinalBytes), std::end(kKanjiFinalBytes), finalByte) !=
           std::end(kKanjiFinalBytes);
  }

  static bool oneByteDrcs(BYTE finalByte, DWORD& set) {
    if (finalByte >= 0x41 && finalByte <= 0x4F) {
      set = kSetDrcs1 + (finalByte - 0x41);
      return true;
    }
    if (finalByte == 0x70) {
      set = kSetMacro;
      return true;
    }
    return false;
  }

  // ESC sequences: locking shifts into GL and GR, and designations into G0-G3.
  void designationAndShiftControl() {
    if (!need(1)) return;
    const BYTE first = data_[pos_ + 1];
    switch (first) {
      case 0x6E: local_.GL = 2; pos_ += 2; return;  // LS2
      case 0x6F: local_.GL = 3; pos_ += 2; return;  // LS3
      case 0x7E: local_.GR = 1; pos_ += 2; return;  // LS1R
      case 0x7D: local_.GR = 2; pos_ += 2; return;  // LS2R
      case 0x7C: local_.GR = 3; pos_ += 2; return;  // LS3R
      default: break;
    }
    if (first >= 0x28 && first <= 0x2B) {
      const DWORD g = first - 0x28;
      if (!need(2)) return;
      const BYTE second = data_[pos_ + 2];
      DWORD set = 0;
      if (second == 0x20) {
        if (!need(3)) return;
        if (oneByteDrcs(data_[pos_ + 3], set)) local_.G[g] = set;
        pos_ += 4;
        return;
      }
      if (oneByteSet(second, set)) local_.G[g] = set;
      pos_ += 3;
      return;
    }
    if (first == 0x24) {
      if (!need(2)) return;
      const BYTE second = data_[pos_ + 2];
      if (kanjiFinal(second)) {
        local_.G[0] = kSetKanji;
        pos_ += 3;
        return;
      }
      if (second >= 0x28 && second <= 0x2B) {
        const DWORD g = second - 0x28;
        if (!need(3)) return;
        const BYTE third = data_[pos_ + 3];
        if (third == 0x20) {
          // Two-byte DRCS: ESC 0x24 I 0x20 F, five bytes with its final byte.
          if (!need(4)) return;
          local_.G[g] = kSetDrcs0;
          pos_ += 5;
          return;
        }
        if (g == 0) {
          local_.G[0] = kSetDrcs0;
        } else if (kanjiFinal(third)) {
          local_.G[g] = kSetKanji;
        }
        pos_ += 4;
        return;
      }
      pos_ += 3;
      return;
    }
    pos_ += 2;  // unknown: what was read is consumed, nothing changes
  }

  // ---- C0 ---------------------------------------------------------------------------------

  void c0ControlSet() {
    const BYTE byte = data_[pos_];
    switch (byte) {
      case 0x08: activePositionBackward(); break;  // APB
      case 0x09: activePositionForward(); break;   // APF
      case 0x0A: activePositionDown(); break;      // APD
      case 0x0B: activePositionUp(); break;        // APU
      case 0x0C: local_.ClearScreen = 1; break;    // CS
      case 0x0D: activePositionReturn(); break;    // APR
      case 0x0E: local_.GL = 1; break;             // LS1
      case 0x0F: local_.GL = 0; break;             // LS0
      case 0x16: {                                 // PAPF
        if (!need(1)) return;
        const DWORD steps = data_[pos_ + 1] & 0x3F;
        for (DWORD i = 0; i < steps; ++i) activePositionForward();
        pos_ += 2;
        return;
      }
      case 0x19: singleShift(2); break;  // SS2
      case 0x1D: singleShift(3); break;  // SS3
      case 0x1B: designationAndShiftControl(); return;
      case 0x1C: {  // APS: line P1, column P2
        if (!need(2)) return;
        const DWORD lines = data_[pos_ + 1] & 0x3F;
        const DWORD columns = data_[pos_ + 2] & 0x3F;
        AribTrace("(AribCharCode Lib)(C0ControlSet) 0x1c APS X", columns);
        AribTrace("(AribCharCode Lib)(C0ControlSet) 0x1c APS Y", lines);
        firstLine();
        for (DWORD i = 0; i < lines; ++i) activePositionDown();
        Axes a = axesOf(local_);
        a.inl = 0;
        for (DWORD i = 0; i < columns; ++i) activePositionForward();
        pos_ += 3;
        return;
      }
      default: break;  // other C0 bytes are ignored
    }
    ++pos_;
  }

  // ---- C1 ---------------------------------------------------------------------------------

  void colourControl() {
    if (!need(1)) return;
    const BYTE p1 = data_[pos_ + 1];
    if (p1 == 0x20) {
      if (!need(2)) return;
      const BYTE p2 = data_[pos_ + 2];
      if (p2 >= 0x40 && p2 <= 0x4F) local_.Palette = static_cast<BYTE>(p2 - 0x40);
      pos_ += 3;
      return;
    }
    const BYTE base = static_cast<BYTE>(local_.Palette * 16);
    if (p1 >= 0x48 && p1 <= 0x4F) {
      local_.ForegroundColor = static_cast<BYTE>(base + (p1 - 0x40));
    } else if (p1 >= 0x50 && p1 <= 0x5F) {
      local_.BackgroundColor = static_cast<BYTE>(base + (p1 - 0x50));
    } else if (p1 >= 0x60 && p1 <= 0x6F) {
      local_.HalfToneForegroundColor = static_cast<BYTE>(base + (p1 - 0x60));
    } else if (p1 >= 0x70 && p1 <= 0x7F) {
      local_.HalfToneBackgroundColor = static_cast<BYTE>(base + (p1 - 0x70));
    }
    pos_ += 2;
  }

  void sizeControl(BYTE horizontal, BYTE vertical) {
    local_.HorizontalScale = horizontal;
    local_.VerticalScale = vertical;
    updateCellSize(local_);
  }

  // MACRO: a definition (P1 0x40 or 0x41) runs to MACRO 0x4F; this decoder keeps only the
  // default macros, so the definition is skipped.
  void macroControl() {
    if (!need(1)) return;
    const BYTE p1 = data_[pos_ + 1];
    pos_ += 2;
    if (p1 != 0x40 && p1 != 0x41) return;
    while (pos_ + 1 < length_) {
      if (data_[pos_] == 0x95 && data_[pos_ + 1] == 0x4F) {
        pos_ += 2;
        return;
      }
      ++pos_;
    }
    pos_ = length_;
  }

  void timeControl() {
    if (!need(1)) return;
    const BYTE p1 = data_[pos_ + 1];
    if (p1 == 0x20 || p1 == 0x28) {
      if (!need(2)) return;
      pos_ += 3;
      return;
    }
    if (p1 == 0x29) {
      // Presentation-time form: parameters up to a final byte 0x40-0x43.
      DWORD i = pos_ + 2;
      while (i < length_ && !(data_[i] >= 0x40 && data_[i] <= 0x43)) ++i;
      pos_ = i < length_ ? i + 1 : length_;
      return;
    }
    pos_ += 2;
  }

  // One-byte parameter controls; `store` may be null when the value is not kept.
  template <typename T>
  void parameterControl(T* store) {
    if (!need(1)) return;
    if (store != nullptr) *store = static_cast<T>(data_[pos_ + 1]);
    pos_ += 2;
  }

  void c1ControlSet() {
    const BYTE byte = data_[pos_];
    if (byte <= 0x87) {  // BKF ... WHF
      local_.ForegroundColor = static_cast<BYTE>(local_.Palette * 16 + (byte - 0x80));
      ++pos_;
      return;
    }
    switch (byte) {
      case 0x88: sizeControl(kScaleHalf, kScaleHalf); ++pos_; return;      // SSZ
      case 0x89: sizeControl(kScaleHalf, kScaleNormal); ++pos_; return;    // MSZ
      case 0x8A: sizeControl(kScaleNormal, kScaleNormal); ++pos_; return;  // NSZ
      case 0x8B: {                                                         // SZX
        if (!need(1)) return;
        const BYTE p = data_[pos_ + 1];
        if (p == 0x41) sizeControl(kScaleNormal, kScaleDouble);
        if (p == 0x44) sizeControl(kScaleDouble, kScaleNormal);
        if (p == 0x45) sizeControl(kScaleDouble, kScaleDouble);
        pos_ += 2;
        return;
      }
      case 0x90: colourControl(); return;                        // COL
      case 0x91: parameterControl(&local_.FlashingMode); return;  // FLC
      case 0x92: {                                               // CDC
        if (!need(1)) return;
        if (data_[pos_ + 1] == 0x20) {
          if (!need(2)) return;
          local_.ConcealMode = data_[pos_ + 2];
          pos_ += 3;
          return;
        }
        local_.ConcealMode = data_[pos_ + 1];
        pos_ += 2;
        return;
      }
      case 0x93: parameterControl(&local_.PatternPolarity); return;  // POL
      case 0x94: parameterControl(&local_.WritingMode); return;      // WMM
      case 0x95: macroControl(); return;                             // MACRO
      case 0x97: parameterControl(&local_.HighlightMode); return;    // HLC
      case 0x98: {                                                   // RPC
        if (!need(1)) return;
        const BYTE p = data_[pos_ + 1];
        if (p == 0x40) {
          local_.RepeatCount = kRepeatToLineEnd;
        } else if (p > 0x40 && p <= 0x7F) {
          local_.RepeatCount = p - 0x40u;
        }
        pos_ += 2;
        return;
      }
      case 0x99: local_.Underline = 0; ++pos_; return;  // SPL
      case 0x9A: local_.Underline = 1; ++pos_; return;  // STL
      case 0x9B: controlSequence(); return;              // CSI
      case 0x9D: timeControl(); return;                  // TIME
      default: ++pos_; return;                           // not used in this code
    }
  }

  // ---- Control sequences ------------------------------------------------------------------

  void controlSequence() {
    DWORD parameters[kMaxCsiParameters] = {};
    DWORD count = 0;
    DWORD current = 0;
    bool digits = false;
    DWORD i = pos_ + 1;
    BYTE finalByte = 0;
    bool haveFinal = false;
    while (i < length_) {
      const BYTE b = data_[i++];
      if (b >= 0x30 && b <= 0x39) {
        current = std::min<DWORD>(current * 10 + (b - 0x30), kMaxCsiNumber);
        digits = true;
      } else if (b == 0x3B || b == 0x20) {
        if (count < kMaxCsiParameters) parameters[count] = current;
        ++count;
        current = 0;
        digits = false;
        if (b == 0x20) {
          if (i < length_) {
            finalByte = data_[i++];
            haveFinal = true;
          }
          break;
        }
      } else {
        // A final byte without the intermediate space.
        if (digits) {
          if (count < kMaxCsiParameters) parameters[count] = current;
          ++count;
        }
        finalByte = b;
        haveFinal = true;
        break;
      }
    }
    pos_ = haveFinal ? i : length_;
    if (!haveFinal) return;
    count = std::min(count, kMaxCsiParameters);
    applyControlSequence(finalByte, parameters, count);
  }

  void applyControlSequence(BYTE finalByte, const DWORD* p, DWORD count) {
    switch (finalByte) {
      case 0x53: {  // SWF
        if (count < 1) return;
        const DWORD format = p[0] <= 4 ? p[0] : (p[0] <= 12 ? p[0] + 1 : p[0]);
        const DWORD plane = info_->GlobalInfo.CurrentPlane % kPlaneCount;
        SetupPlaneDisplayFormat(info_, plane, format);
        if (silent_) {
          copyPlaneLayout();
        } else {
          ResetPlane(info_);
          NotifyAreaChange(info_);
        }
        return;
      }
      case 0x56:  // SDF
        if (count < 2) return;
        local_.DisplayAreaWidth = p[0];
        local_.DisplayAreaHeight = p[1];
        if (!silent_) NotifyAreaChange(info_);
        return;
      case 0x57:  // SSM
        if (count < 2) return;
        local_.CharacterWidth = p[0];
        local_.CharacterHeight = p[1];
        updateCellSize(local_);
        return;
      case 0x58:  // SHS
        if (count < 1) return;
        local_.HorizontalSpacing = p[0];
        updateCellSize(local_);
        return;
      case 0x59:  // SVS
        if (count < 1) return;
        local_.VerticalSpacing = p[0];
        updateCellSize(local_);
        return;
      case 0x5F:  // SDP
        if (count < 2) return;
        local_.DisplayOriginX = p[0];
        local_.DisplayOriginY = p[1];
        if (!silent_) NotifyAreaChange(info_);
        return;
      case 0x61: {  // ACPS: the active position in dots within the plane
        if (count < 2) return;
        const LONG x = static_cast<LONG>(p[0]) - static_cast<LONG>(std::min<DWORD>(local_.DisplayOriginX, kMaxCsiNumber));
        const LONG y = static_cast<LONG>(p[1]) - static_cast<LONG>(std::min<DWORD>(local_.DisplayOriginY, kMaxCsiNumber));
        if (local_.WritingDirection == 0) {
          local_.ActivePositionX = std::max<LONG>(x, 0);
          local_.ActivePositionY = std::max<LONG>(y, 0);
        } else {
          local_.ActivePositionX =
              std::max<LONG>(static_cast<LONG>(std::min<DWORD>(local_.DisplayAreaWidth, kMaxCsiNumber)) - x, 0);
          local_.ActivePositionY = std::max<LONG>(y, 0);
        }
        return;
      }
      case 0x67:  // SCR
        local_.CurrentScrollMode = count >= 1 && p[0] >= 1 && p[0] <= 4 ? p[0] : 0;
        local_.CurrentScrollSpeed = count >= 2 ? p[1] : 0;
        if (silent_) return;
        AribTrace("(AribCharCode Lib)(C1CSIControlSet) 0x67 SCR pDecoderInfo->LocalInfo.CurrentScrollMode",
                  local_.CurrentScrollMode);
        AribTrace("(AribCharCode Lib)(C1CSIControlSet) 0x67 SCR pDecoderInfo->LocalInfo.CurrentScrollSpeed",
                  local_.CurrentScrollSpeed);
        if (info_->OnNotify != nullptr) {
          NotifyRecord record{};
          record.Kind = kNotifyScroll;
          record.Parameter[0] = local_.CurrentScrollMode;
          record.Parameter[1] = local_.CurrentScrollSpeed;
          info_->OnNotify(info_->InstanceId, &record);
        }
        return;
      case 0x6E:  // RCS
        if (count >= 1) local_.RasterColor = clampByte(p[0]);
        return;
      default:
        return;  // consumed and ignored
    }
  }

  // In the pre-scan, SWF changes only the layout, not the designations or callbacks.
  void copyPlaneLayout() {
    const PlaneInfo& plane = info_->GlobalInfo.Plane[info_->GlobalInfo.CurrentPlane % kPlaneCount];
    local_.WritingDirection = plane.WritingDirection;
    local_.DisplayAreaWidth = plane.DisplayAreaWidth;
    local_.DisplayAreaHeight = plane.DisplayAreaHeight;
    local_.CharacterWidth = plane.CharacterWidth;
    local_.CharacterHeight = plane.CharacterHeight;
    local_.HorizontalSpacing = plane.HorizontalSpacing;
    local_.VerticalSpacing = plane.VerticalSpacing;
    updateCellSize(local_);
    firstLine();
  }

  // ---- Layout pre-scan --------------------------------------------------------------------

  // Walks the rest of the statement on a copy of the decoding state without reporting anything,
  // to learn whether the text leaves the display area (vertical captions that wrap their columns
  // round). The real state is left as it was; the pre-scan runs once per statement.
  void preScanCaptionLayout() {
    const DecoderLocalInfo saved = local_;
    const PlaneInfo savedPlanes[kPlaneCount] = {info_->GlobalInfo.Plane[0], info_->GlobalInfo.Plane[1],
                                                info_->GlobalInfo.Plane[2]};
    StatementDecoder<DecodeOutput::kRecords> scan(info_, data_, length_, true);
    scan.run(pos_, false);
    Axes a = axesOf(local_);
    info_->GlobalInfo.PreScanLayoutOverflow = scan.overflowed() ? 1 : 0;
    info_->GlobalInfo.PreScanLineCount = static_cast<DWORD>(std::max<LONG>(a.line / a.lineStep, 0));
    local_ = saved;
    for (DWORD i = 0; i < kPlaneCount; ++i) info_->GlobalInfo.Plane[i] = savedPlanes[i];
    local_.PreScanFlag = 0;
  }

  DecoderInfo* info_;
  DecoderLocalInfo& local_;
  const BYTE* data_;
  DWORD length_;
  DWORD pos_ = 0;
  bool silent_;
  bool overflowed_ = false;
  Ucs2Output* ucs2_;
  const Ucs2Tables* tables_;
};

}  // namespace

void AribTrace(const char* text, DWORD value) {
  TraceFunction function = traceFunction.load();
  if (function != nullptr) function(text, value);
}

void SetAribCharCodeTrace(TraceFunction function) { traceFunction.store(function); }

void SetDefaultDesignation(DecoderInfo* info) {
  DecoderLocalInfo& local = info->LocalInfo;
  for (const DefaultDesignationRow& row : kDefaultDesignations) {
    if (row.dataType != info->EntryParams.DataType || row.languageClass != info->EntryParams.LanguageClass) continue;
    for (DWORD g = 0; g < 4; ++g) {
      if (row.g[g] != kUnchanged) local.G[g] = row.g[g];
    }
    break;
  }
  local.GL = 0;
  local.GR = 2;
  local.SingleShift = 0;
  local.SingleShiftSavedGL = 0;
}

void SetupPlaneDisplayFormat(DecoderInfo* info, DWORD plane, DWORD format) {
  if (plane >= kPlaneCount) return;
  PlaneInfo& p = info->GlobalInfo.Plane[plane];
  p.DisplayFormat = format;
  p.CharacterWidth = kCharacterSize;
  p.CharacterHeight = kCharacterSize;
  p.DisplayOriginX = 0;
  p.DisplayOriginY = 0;
  for (const DisplayFormatRow& row : kDisplayFormats) {
    if (format != row.code && format != row.code + 1) continue;
    const bool vertical = format == row.code + 1;
    p.WritingDirection = vertical ? 1 : 0;
    p.FormatWidth = row.width;
    p.FormatHeight = row.height;
    p.DisplayAreaWidth = row.width;
    p.DisplayAreaHeight = row.height;
    p.HorizontalSpacing = vertical ? row.horizontalSpacingV : row.horizontalSpacingH;
    p.VerticalSpacing = vertical ? row.verticalSpacingV : row.verticalSpacingH;
    return;
  }
  // Any other format code gives an empty area.
  p.WritingDirection = 0;
  p.FormatWidth = 0;
  p.FormatHeight = 0;
  p.DisplayAreaWidth = 0;
  p.DisplayAreaHeight = 0;
}

void ResetPlane(DecoderInfo* info) {
  SetDefaultDesignation(info);
  DecoderLocalInfo& local = info->LocalInfo;
  const PlaneInfo& plane = info->GlobalInfo.Plane[info->GlobalInfo.CurrentPlane % kPlaneCount];
  local.DisplayFormat = plane.DisplayFormat;
  local.WritingDirection = plane.WritingDirection;
  local.FormatWidth = plane.FormatWidth;
  local.FormatHeight = plane.FormatHeight;
  local.DisplayAreaWidth = plane.DisplayAreaWidth;
  local.DisplayAreaHeight = plane.DisplayAreaHeight;
  local.DisplayOriginX = plane.DisplayOriginX;
  local.DisplayOriginY = plane.DisplayOriginY;
  local.CharacterWidth = plane.CharacterWidth;
  local.CharacterHeight = plane.CharacterHeight;
  local.HorizontalSpacing = plane.HorizontalSpacing;
  local.VerticalSpacing = plane.VerticalSpacing;
  local.ForegroundColor = 7;
  local.BackgroundColor = 8;
  local.HalfToneForegroundColor = 15;
  local.HalfToneBackgroundColor = 30;
  local.Palette = 0;
  local.HorizontalScale = kScaleNormal;
  local.VerticalScale = kScaleNormal;
  local.RepeatCount = 0;
  local.CurrentScrollMode = 0;
  local.CurrentScrollSpeed = 0;
  local.FlashingMode = 0;
  local.ConcealMode = 0;
  local.HighlightMode = 0;
  local.PatternPolarity = 0;
  local.WritingMode = 0;
  local.Underline = 0;
  updateCellSize(local);
  // The active position is the bottom of the first cell (the far edge of the first column).
  if (local.WritingDirection == 0) {
    local.ActivePositionX = 0;
    local.ActivePositionY = static_cast<LONG>(local.CellHeight);
  } else {
    local.ActivePositionX = static_cast<LONG>(local.CellWidth);
    local.ActivePositionY = 0;
    local.PreScanFlag = 1;
  }
}

void NotifyAreaChange(DecoderInfo* info) {
  if (info->OnAreaChange == nullptr) return;
  const DecoderLocalInfo& local = info->LocalInfo;
  AreaRecord record{local.TimeHigh,       local.TimeLow,        local.FormatWidth,      local.FormatHeight,
                    local.DisplayOriginX, local.DisplayOriginY, local.DisplayAreaWidth, local.DisplayAreaHeight};
  info->OnAreaChange(info->InstanceId, &record);
}

DWORD DataGroupFollowed(const DecoderInfo* info, DWORD dataGroupId) {
  // Caption statements: only the language the instance follows, in the current group set.
  const DWORD language = dataGroupId & 0x0F;
  const DWORD set = (dataGroupId >> 5) & 1;
  const BYTE wanted = info->EntryParams.CurrentSetLanguageID;
  if (set != info->GlobalInfo.CurrentDataGroupSet) return 0;
  if (language != 0 && wanted != 0 && language != wanted) return 0;
  return 1;
}

namespace {

template <DecodeOutput kMode>
DWORD decodeBody(DecoderInfo* info, const BYTE* data, DWORD length, DWORD timeHigh, DWORD timeLow,
                 DWORD dataGroupId, Ucs2Output* ucs2) {
  if (info == nullptr || (data == nullptr && length != 0)) return 0;
  if (dataGroupId != 0 && !DataGroupFollowed(info, dataGroupId)) return 0;
  ResetPlane(info);
  info->LocalInfo.TimeHigh = timeHigh;
  info->LocalInfo.TimeLow = timeLow;
  info->GlobalInfo.StatementMarked = 1;
  StatementDecoder<kMode> decoder(info, data, length, false, ucs2);
  decoder.run(0, true);
  info->LocalInfo.PreScanFlag = 0;
  return 1;
}

}  // namespace

DWORD AribCharCodeDecoderBody(DecoderInfo* info, const BYTE* data, DWORD length, DWORD timeHigh,
                              DWORD timeLow, DWORD dataGroupId) {
  return decodeBody<DecodeOutput::kRecords>(info, data, length, timeHigh, timeLow, dataGroupId, nullptr);
}

DWORD AribCharCodeConvertBody(DecoderInfo* info, const BYTE* data, DWORD length, Ucs2Output* output) {
  if (output == nullptr) return 0;
  return decodeBody<DecodeOutput::kUcs2>(info, data, length, 0, 0, 0, output);
}

}  // namespace charcode
