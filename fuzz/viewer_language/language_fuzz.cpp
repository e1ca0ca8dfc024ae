// A language file is outside input: a hand edit, a wrong encoding or a truncated copy may leave
// anything in it. The first byte chooses the language (and so the file name and code page), the
// rest is the file; the reader splits it into lines and decodes each, and the lines are read
// back as texts and as bytes in the UI code page. Nothing may read or write out of bounds, leak
// or hang.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/win32/path.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/registry_settings.h"

namespace {

using namespace viewer;

const std::string& folder() {
  static const std::string f = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "dtv-language-fuzz-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()) ? pattern : "");
  }();
  return f;
}

bool setInstallFolder() {
  std::u16string path = win32::platformPath(folder());
  if (path.empty() || path.back() != u'\\') path += u'\\';
  if (path.size() >= kPathUnits) return false;
  std::copy(path.begin(), path.end(), InstallPath);
  InstallPath[path.size()] = 0;
  return true;
}

// The file the reader opens for `language`: its own row's, or the English one for a value
// without a row.
std::string fileNameOf(DWORD language) {
  const LanguageRow* row = &kLanguages[0];
  for (const LanguageRow& r : kLanguages)
    if (r.value == language) row = &r;
  const std::u16string_view name(row->fileName);
  return std::string(name.begin(), name.end());  // the names are ASCII
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = !folder().empty() && setInstallFolder();
  if (size < 1 || !ready) return 0;
  const DWORD language = data[0] % static_cast<DWORD>(kLanguageCount + 2);  // 0 and 10 have no row of their own
  ++data;
  --size;
  const std::string path = folder() + "/" + fileNameOf(language);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) __builtin_trap();
  }
  LoadLanguageMenuFile(language);
  if (!LanguageMenuHolder) __builtin_trap();
  // The viewer reads only its own lines: the first, the last and two in between, whatever the
  // file holds.
  for (TextLine line : {TextLine(0), TextLine(1), kLineNoProgramName, kLineOneSegmentSuffix, TextLine(1412)}) {
    LanguageText(line);
    LanguageLineBytes(line);
  }
  std::filesystem::remove(path);
  ReleaseLanguageResources();
  return 0;
}
