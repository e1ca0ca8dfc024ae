// The viewer's languages and the one table of their window texts. Each language's file
// ("Menu_*.txt" in the install folder) is generated at build time from this table, one text per
// line in the language's code page; a line number the table does not hold stays empty in every
// file. The windows and the core address texts only by line number.
//
// Texts here are written in UTF-8; the generator converts each into its file's code page and
// refuses the build when one does not convert cleanly. English is read with the system code
// page (0), which differs from one computer to another, so its texts stay ASCII.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// Line numbers with a meaning in the core.
inline constexpr int kLineNoProgramName = 314;    // shown for a program that has no name
inline constexpr int kLineOneSegmentSuffix = 753;  // between "(1" and ")" after a one-segment name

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
     "name of a program without a name",
     {"No Name", "Ohne Namen", "Sans nom", "名称なし", "無名稱", "无名称", "Sem nome", "Sin nombre", "Senza nome"}},
    {kLineOneSegmentSuffix,
     "one-segment mark, shown as (1...) after the name",
     {"Seg", "Seg", "Seg", "セグ", "Seg", "Seg", "Seg", "Seg", "Seg"}},
};

}  // namespace viewer
