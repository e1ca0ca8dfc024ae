/*
 * Loads text files into lists of UTF-16 lines and supplies the exception and file test that go
 * with them. Loading runs in two steps: the file is read whole as raw bytes, then decoded and
 * split into lines, so text already in memory can enter at the second step.
 */
#include "platform/vcl/classes.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/win32/path.h"
#include "platform/win32/wstring.h"

Exception::Exception(const UnicodeString& message) : std::runtime_error(win32::toUtf8(message)), message_(message) {}

void TStringList::LoadFromFile(const UnicodeString& fileName) {
  std::ifstream in(win32::hostPath(fileName), std::ios::binary);
  if (!in) throw Exception(u"Cannot open file \"" + fileName + u"\". Check that it exists and can be read.");
  LoadFromText(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

void TStringList::LoadFromText(const std::string& bytes) {
  UnicodeString text;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    const bool little = b[0] == 0xFF;
    // Stops before an odd last byte, which is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(little ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1]);
  } else {
    const std::size_t skip = bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
    text = win32::fromUtf8(std::string_view(bytes).substr(skip));
  }
  lines_.clear();
  UnicodeString line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines_.push_back(line);
      line.clear();
      // Takes CR LF as one line end; otherwise it would add an empty line.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += c;
    }
  }
  // Text after the last line end still counts; "a\n" yields one line, not two.
  if (!line.empty()) lines_.push_back(line);
}

const UnicodeString& TStringList::Strings(int index) const {
  if (index < 0 || index >= Count())
    throw Exception(u"List index out of bounds (" + win32::fromUtf8(std::to_string(index)) + u")");
  return lines_[static_cast<std::size_t>(index)];
}

bool FileExists(const UnicodeString& fileName) {
  struct stat st {};
  return ::stat(win32::hostPath(fileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
