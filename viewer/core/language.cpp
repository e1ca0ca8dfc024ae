/*
 * Turns the text file of the chosen language into a list indexed by line number and keeps the
 * global font, character set and code page values that go with it. Loading picks a row of
 * kLanguages, sets the UI font values, reads the whole file, splits its bytes into lines and
 * decodes each line to UTF-16. The lookups then read that list: LanguageText gives the plain line,
 * MessageText adds an English fallback and fills in values, and LanguageLineBytes converts back to
 * the UI code page. The broadcast font is chosen apart from this, by location or by code page. All
 * of it is shared global state without a lock, and the lookups find text only between a load and
 * ReleaseLanguageResources.
 */
#include "viewer/core/language.h"

#include <string_view>

#include "platform/ui/application.h"
#include "platform/win32/codepage.h"
#include "platform/win32/file.h"
#include "platform/win32/handle.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/registry_settings.h"

namespace viewer {

TStringList* LanguageMenuHolder = nullptr;
std::u16string LanguageFontName;
BYTE LanguageCharset = 0;
UINT LanguageCodePage = 0;
std::u16string BroadcastTextFontName;
BYTE BroadcastTextCharset = 0;
UINT BroadcastCodePage = 0;
DWORD IsdbtLocation = 0;

namespace {

constexpr WCHAR kLanguageFileMissing[] = u"Dependent Language File Not Found !";

// Converts in two passes: the first call, without a buffer, returns the number of UTF-16 units,
// the second fills a string of that size. The length is passed explicitly, so no terminator is
// counted. Empty input returns early because the Win32 call treats a length of 0 as an error; a
// failed conversion also gives an empty string.
std::u16string decode(std::string_view bytes, UINT codePage) {
  if (bytes.empty()) return {};
  const int n = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(codePage, 0, bytes.data(), n, nullptr, 0);
  if (units <= 0) return {};
  std::u16string text(static_cast<std::size_t>(units), u'\0');
  if (MultiByteToWideChar(codePage, 0, bytes.data(), n, text.data(), units) != units) return {};
  return text;
}

std::u16string faceName(const char* bytes, UINT codePage) { return decode(bytes, codePage); }

// Location rows: 1 Japan, 2 to 6 the Latin-alphabet regions, anything else.
struct LocationRow {
  UINT codePage;
  const char* faceBytes;
  UINT faceCodePage;
  BYTE charSet;
};
constexpr LocationRow kJapanLocation{932, kJapaneseFace, 65001, 128};
constexpr LocationRow kLatinLocation{1252, kArial, 65001, 238};
constexpr LocationRow kOtherLocation{0, kArial, 65001, 0};

struct BroadcastFontRow {
  UINT codePage;
  const char* faceBytes;
  UINT faceCodePage;
  BYTE charSet;
};
// The first column is the page of the text to show, the third the page of the face name's own
// bytes. They differ for 936: its face name is still decoded with 950, while its character set is
// 134.
constexpr BroadcastFontRow kBroadcastFonts[] = {
    {932, kJapaneseFace, 65001, 128},
    {936, kMingLiuFace, 950, 134},
    {950, kMingLiuFace, 950, 136},
};
constexpr BroadcastFontRow kOtherBroadcastFont{0, kArial, 65001, 238};

// True only when the file was read to its end. After a failed read `bytes` may hold a part of the
// file, so the caller must not use it.
bool readWholeFile(const std::u16string& path, std::string* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char chunk[16384];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of 0 bytes marks the end of the file.
    if (got == 0) break;
    bytes->append(chunk, got);
  }
  CloseHandle(file);
  return ok;
}

// Lines end at CR LF, LF or CR; a last line without an end counts. None of the pages' trail
// bytes is a CR or LF, so the split is safe before decoding.
void fillList(TStringList& list, const std::string& bytes, UINT codePage) {
  list.Clear();
  std::size_t start = 0;
  const std::size_t n = bytes.size();
  while (start < n) {
    std::size_t end = start;
    while (end < n && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    // Blank lines are added too, and a line that cannot be decoded is added as empty, because a
    // text's position in the list is its identifier: one dropped line would shift every text after
    // it.
    list.Add(decode(std::string_view(bytes).substr(start, end - start), codePage));
    // CR LF must count as one end. For "a", CR, LF, LF, "b" the first line ends at 1, this step
    // moves `end` to 2 and `start` becomes 3; the lone LF there gives an empty line, and "b"
    // follows as the third.
    if (end < n && bytes[end] == '\r' && end + 1 < n && bytes[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

}  // namespace

void LoadLanguageMenuFile(DWORD language) {
  if (!LoadLanguageFile(language, InstallPath)) ShowErrorBox(kLanguageFileMissing);
}

bool LoadLanguageFile(DWORD language, const std::u16string& folder) {
  // Created once and refilled by later loads, so the pointer stays the same until
  // ReleaseLanguageResources.
  if (!LanguageMenuHolder) LanguageMenuHolder = new TStringList;

  const LanguageRow* row = nullptr;
  for (const auto& r : kLanguages)
    if (r.value == language) row = &r;
  if (row) {
    LanguageFontName = faceName(row->faceBytes, row->faceCodePage);
    LanguageCharset = row->charSet;
    LanguageCodePage = row->codePage;
  } else {
    // The row still supplies the file name and locale; the character set is set apart because the
    // English row itself has 0, not 238.
    row = &kLanguages[0];  // the English file, in the Latin character set
    LanguageFontName = faceName(kArial, 65001);
    LanguageCharset = 238;
    LanguageCodePage = 0;
  }

  // Qt's own dialogs (the open-file dialog) speak the language too.
  ui::useToolkitLanguage(row->locale);

  const std::u16string path = folder + row->fileName;
  std::string bytes;
  // The list is touched only after a complete read. The font, character set, code page and toolkit
  // language have already changed by this point, also when false is returned.
  if (!readWholeFile(path, &bytes)) return false;
  fillList(*LanguageMenuHolder, bytes, LanguageCodePage);
  return true;
}

void SelectLocationFont(DWORD location) {
  // Location 1 gives page 932, 2 to 6 give 1252, and 0 or 7 and above give 0.
  const LocationRow& row = location == 1 ? kJapanLocation
                           : (location >= 2 && location <= 6) ? kLatinLocation
                                                              : kOtherLocation;
  IsdbtLocation = location;
  BroadcastCodePage = row.codePage;
  BroadcastTextFontName = faceName(row.faceBytes, row.faceCodePage);
  BroadcastTextCharset = row.charSet;
}

void SelectBroadcastTextFont(UINT codePage) {
  // Stays in use when no row matches: page 1252, for example, gets Arial with character set 238.
  const BroadcastFontRow* row = &kOtherBroadcastFont;
  for (const auto& r : kBroadcastFonts)
    if (r.codePage == codePage) row = &r;
  BroadcastTextFontName = faceName(row->faceBytes, row->faceCodePage);
  BroadcastTextCharset = row->charSet;
}

UnicodeString LanguageText(TextLine line) {
  const int n = line.number();
  // A language file shorter than the line number is normal input here and gives an empty text, as
  // does a list not yet loaded.
  if (!LanguageMenuHolder || n < 0 || n >= LanguageMenuHolder->Count()) return {};
  return LanguageMenuHolder->Strings(n);
}

std::u16string MessageText(TextLine line, std::initializer_list<std::u16string_view> values) {
  std::u16string text = LanguageText(line);
  if (text.empty()) {
    // Reached when the list has no text for the line. The loop does not stop at a match, so a line
    // number must occur once in the table, or the texts would be joined. A line without a row
    // leaves the text empty.
    for (const LanguageLine& row : kLanguageLines) {
      if (row.line != line.number()) continue;
      for (const char* p = row.texts[0]; *p; ++p) text += static_cast<char16_t>(*p);  // English is ASCII
    }
  }
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character below '1' gives a negative difference, which becomes a huge index and fails the
    // range test. With the value "45", "%1% done" becomes "45% done": "%1" has index 0, while the
    // second "%" is followed by a space and is copied as it stands. A "%" at the very end gets
    // values.size() and is copied too.
    const std::size_t index = i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - u'1') : values.size();
    if (text[i] == u'%' && index < values.size()) {
      // Values go straight to the output and are not scanned again, so a path that contains "%2"
      // stays as it is.
      out += values.begin()[index];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::u16string ErrorCaption() {
  // The error window's title: the same word in every language.
  const std::u16string caption = LanguageText(1437);
  return caption.empty() ? std::u16string(u"Error") : caption;
}

std::string LanguageLineBytes(TextLine line) {
  const UnicodeString text = LanguageText(line);
  if (text.empty()) return {};
  const int n = static_cast<int>(text.size());
  // The last two arguments must stay null: for page 65001, which the German and French rows use,
  // the Win32 call fails when either is set.
  const int size = WideCharToMultiByte(LanguageCodePage, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(LanguageCodePage, 0, text.data(), n, bytes.data(), size, nullptr, nullptr) != size) return {};
  return bytes;
}

void ReleaseLanguageResources() {
  delete LanguageMenuHolder;
  // With the pointer null, later lookups return empty texts, a second release deletes nothing, and
  // a new load creates a fresh list.
  LanguageMenuHolder = nullptr;
  LanguageFontName.clear();
  BroadcastTextFontName.clear();
}

}  // namespace viewer
