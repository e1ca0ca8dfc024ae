// Writes the viewer's nine language files from the table of language lines: make_language_files
// <folder>. Each text goes into its file in the language's code page, one per line (CR LF), line n
// at line number n; lines the table does not hold stay empty. Fails, naming the line, when a text
// does not convert cleanly into its page.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/win32/codepage.h"
#include <algorithm>
#include <vector>

#include "viewer/core/language_lines.h"
#include "viewer/forms/window_language_lines.h"

namespace {

bool toUtf16(const std::string& utf8, std::u16string* text) {
  if (utf8.empty()) {
    text->clear();
    return true;
  }
  const int n = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, nullptr, 0);
  if (units <= 0) return false;
  text->assign(static_cast<std::size_t>(units), u'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, text->data(), units) == units;
}

// The text in `codePage`, checked by converting it back. Code page 0 is the system's, which is
// not known here: only ASCII is the same in all of them.
bool encode(const std::string& utf8, std::uint32_t codePage, std::string* bytes) {
  std::u16string text;
  if (!toUtf16(utf8, &text)) return false;
  for (char16_t c : text)
    if (c == u'\r' || c == u'\n' || (codePage == 0 && c >= 0x80)) return false;
  if (codePage == 0 || codePage == CP_UTF8) {
    *bytes = utf8;
    return true;
  }
  bytes->clear();
  if (text.empty()) return true;
  const int n = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  const int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), n, nullptr, 0, nullptr, &usedDefault);
  if (size <= 0 || usedDefault) return false;
  bytes->assign(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), n, bytes->data(), size, nullptr,
                          &usedDefault) != size ||
      usedDefault)
    return false;
  std::u16string back(text.size() * 2, u'\0');
  const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes->data(), size, back.data(),
                                        static_cast<int>(back.size()));
  return units > 0 && back.substr(0, static_cast<std::size_t>(units)) == text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_language_files <output folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  // The core's lines and the windows' lines, in one ascending order.
  std::vector<const viewer::LanguageLine*> lines;
  for (const auto& line : viewer::kLanguageLines) lines.push_back(&line);
  for (const auto& line : viewer::kWindowLanguageLines) lines.push_back(&line);
  std::stable_sort(lines.begin(), lines.end(), [](const auto* a, const auto* b) { return a->line < b->line; });
  for (std::size_t lang = 0; lang < viewer::kLanguageCount; ++lang) {
    const auto& row = viewer::kLanguages[lang];
    std::string name;
    for (const char16_t* p = row.fileName; *p; ++p) name += static_cast<char>(*p);
    std::string file;
    int next = 0;
    for (const viewer::LanguageLine* entry : lines) {
      const viewer::LanguageLine& line = *entry;
      if (line.line < next) {
        std::fprintf(stderr, "make_language_files: line %d is out of order or twice in the table\n", line.line);
        return 1;
      }
      for (; next < line.line; ++next) file += "\r\n";
      std::string bytes;
      if (!encode(line.texts[lang], row.codePage, &bytes)) {
        std::fprintf(stderr, "make_language_files: line %d (%s) of %s does not convert into code page %u\n",
                     line.line, line.meaning, name.c_str(), static_cast<unsigned>(row.codePage));
        return 1;
      }
      file += bytes;
      file += "\r\n";
      ++next;
    }
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) {
      std::fprintf(stderr, "make_language_files: cannot write %s; check that the folder exists and is writable\n",
                   path.c_str());
      return 1;
    }
  }
  return 0;
}
