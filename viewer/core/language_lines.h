// The viewer's languages and the one table of their window texts. Each language's file
// ("Menu_*.txt" in the install folder) is generated at build time from this table, one text per
// line in the language's code page; a line number the table does not hold stays empty in every
// file. The windows and the core address texts only through a TextLine (below).
//
// Texts here are written in UTF-8; the generator converts each into its file's code page and
// refuses the build when one does not convert cleanly. English is read with the system code
// page (0), which differs from one computer to another, so its texts stay ASCII.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace viewer {

inline constexpr std::size_t kLanguageCount = 9;

// One row per "Language" registry value 1 to 9; any other value falls back to the English file
// with character set 238 (see LoadLanguageMenuFile).
struct LanguageRow {
  std::uint32_t value;
  const char16_t* fileName;
  // The UI face name as bytes in `faceCodePage` (the Traditional Chinese face is known by its
  // name in code page 950).
  const char* faceBytes;
  std::uint32_t faceCodePage;
  std::uint8_t charSet;
  std::uint32_t codePage;  // 0: the system code page
};

inline constexpr char kArial[] = "Arial";
inline constexpr char kJapaneseFace[] = "FZGothic_JIS&ARIB STD-B24";
// 細明體 in code page 950.
inline constexpr char kMingLiuFace[] = "\xB2\xD3\xA9\xFA\xC5\xE9";

inline constexpr std::array<LanguageRow, kLanguageCount> kLanguages = {{
    {1, u"Menu_ENG.txt", kArial, 65001, 0, 0},
    {2, u"Menu_G.txt", kArial, 65001, 238, 65001},
    {3, u"Menu_F.txt", kArial, 65001, 238, 65001},
    {4, u"Menu_J.txt", kJapaneseFace, 65001, 128, 932},
    {5, u"Menu_TC.txt", kMingLiuFace, 950, 136, 950},
    {6, u"Menu_SC.txt", kArial, 65001, 134, 936},
    {7, u"Menu_P.txt", kArial, 65001, 238, 1252},
    {8, u"Menu_S.txt", kArial, 65001, 238, 1252},
    {9, u"Menu_I.txt", kArial, 65001, 238, 1252},
}};

// Every line of the files that the viewer reads, in ascending order. The windows and the core
// address a text only through a TextLine, and the compiler makes a TextLine only from a number of
// this list: a read of any other line does not build, and a line here without its text in every
// file fails the language tests.
inline constexpr int kReadLines[] = {
    1,   2,   3,   4,   5,   6,   7,   11,  16,  17,  21,  22,  23,  25,  26,  27,  33,  36,  37,  39,  41,
    46,  47,  83,  84,  85,  86,  87,  88,  89,  90,  92,  100, 108, 110, 113, 114, 115, 116, 118, 119, 127,
    128, 129, 131, 135, 136, 138, 141, 152, 157, 175, 183, 199, 200, 215, 218, 227, 229, 237, 240, 269, 270,
    272, 287, 294, 303, 311, 312, 314, 315, 316, 321, 323, 325, 326, 327, 328, 333, 337, 342, 344, 346, 347,
    348, 349, 350, 351, 352, 354, 355, 356, 357, 358, 359, 360, 361, 362, 363, 364, 366, 367, 368, 369, 370,
    371, 372, 373, 374, 375, 376, 377, 378, 379, 380, 381, 382, 383, 384, 385, 386, 387, 388, 389, 390, 391,
    392, 393, 394, 395, 396, 397, 398, 399, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412,
    750, 753, 754, 924, 942, 944, 945, 946, 947, 948, 949, 950, 951, 952, 957, 958, 959, 960, 965, 966, 967,
    976, 1412, 1420, 1422, 1423, 1424, 1425, 1426, 1427, 1428, 1430, 1431, 1432, 1433, 1434, 1435, 1436, 1437,
    1438, 1439, 1440, 1441, 1442, 1530,
};

constexpr bool IsReadLine(int number) {
  for (int line : kReadLines)
    if (line == number) return true;
  return false;
}

// Not constexpr: reached only for a number missing from kReadLines, which stops the build there.
void LanguageLineNotInReadLines();

// The number of a line the viewer reads; 0 (a line no window reads) stands for "no line" in the
// tables that have an optional text and reads as the empty text. Tables that hold TextLines are
// constexpr: a compiler may leave the check out of a merely const table's initializer.
class TextLine {
 public:
  constexpr TextLine() = default;
  consteval TextLine(int number) : number_(number) {  // NOLINT: numbers are written as numbers
    if (number != 0 && !IsReadLine(number)) LanguageLineNotInReadLines();
  }
  constexpr int number() const { return number_; }
  constexpr operator int() const { return number_; }  // NOLINT: used where a line number is

 private:
  int number_ = 0;
};

// A run of consecutive lines (the weekdays, the areas) as an array, each checked as above.
template <int First, std::size_t Count>
consteval std::array<TextLine, Count> TextLineRun() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<TextLine, Count>{TextLine(First + static_cast<int>(I))...};
  }(std::make_index_sequence<Count>{});
}

// Line numbers with a meaning in several places.
inline constexpr TextLine kLineNoProgramName = 314;     // shown for missing information
inline constexpr TextLine kLineOneSegmentSuffix = 753;  // between "(1" and ")" after a one-segment name
// Sunday to Saturday, by the day of the week 0 to 6.
inline constexpr std::array<TextLine, 7> kWeekdayLines = TextLineRun<1, 7>();

struct LanguageLine {
  int line;
  const char* meaning;
  // UTF-8, in the order of kLanguages: English, German, French, Japanese, Traditional Chinese,
  // Simplified Chinese, Portuguese, Spanish, Italian.
  std::array<const char*, kLanguageCount> texts;
};

// In ascending line order.
inline constexpr LanguageLine kLanguageLines[] = {
    {kLineNoProgramName,
     "shown for missing information: a program without a name, an event or recording without text",
     {"No information", "Keine Angaben", "Aucune information", "情報なし", "無資訊", "无信息", "Sem informação",
      "Sin información", "Nessuna informazione"}},
    {kLineOneSegmentSuffix,
     "one-segment mark, shown as (1...) after the name",
     {"Seg", "Seg", "Seg", "セグ", "Seg", "Seg", "Seg", "Seg", "Seg"}},
};

}  // namespace viewer
