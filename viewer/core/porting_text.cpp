/*
 * Builds the UTF-16 texts of list rows from raw broadcast bytes and from names that are already
 * converted. convertBroadcastName picks one of two converters, and both hand back text already cut
 * to kRowTextUnits. The suffix and prefix helpers lengthen a text, so they cut it again
 * afterwards.
 */
#include "viewer/core/porting_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "viewer/core/broadcast_text.h"
#include "viewer/core/control_state.h"
#include "viewer/core/language.h"
#include "viewer/core/language_lines.h"
#include "viewer/core/quillon_imports.h"

namespace viewer {

std::u16string asciiText(const char* text) {
  std::u16string out;
  // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen to
  // 0xFFE9.
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

namespace {

void cut(std::u16string& text) {
  if (text.size() > kRowTextUnits) text.resize(kRowTextUnits);
}

std::u16string throughJis(const BYTE* bytes, std::size_t length) {
  WCHAR* buffer = nullptr;
  DWORD byteCount = 0;
  std::u16string text;
  if (QLN_ConvertStringJIS2Unicode(bytes, static_cast<DWORD>(length), &buffer, &byteCount) && buffer != nullptr) {
    // byteCount is in bytes, two per unit: 20 bytes give 10 units.
    const std::size_t units = std::min<std::size_t>(byteCount / 2, kRowTextUnits);
    text.assign(buffer, units);
    // The conversion's text is terminated; a zero inside ends it.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
  }
  // Released whenever a buffer came back, even if the call reported failure, and not before the
  // text has been copied out.
  if (buffer != nullptr) QLN_ReleaseConvertedStringBuffer(&buffer);
  return text;
}

std::u16string throughConvertString(const BYTE* bytes, std::size_t length) {
  // ConvertString writes up to length + 2 characters; the buffers follow the input's length
  // (names reach 512 bytes and more), and the row keeps its first 511 characters.
  const WORD n = static_cast<WORD>(std::min<std::size_t>(length, 0xFFFF));
  std::vector<BYTE> scratch(static_cast<std::size_t>(n) + 2);
  std::vector<WCHAR> output(static_cast<std::size_t>(n) + 2);
  ConvertString(bytes, n, scratch.data(), output.data());
  std::u16string text(output.data());
  cut(text);
  return text;
}

}  // namespace

RowName convertBroadcastName(const BYTE* bytes, std::size_t length, bool lineForMissing) {
  RowName name;
  if (bytes == nullptr || length == 0) {
    if (lineForMissing) {
      name.text = LanguageText(kLineNoProgramName);
      cut(name.text);
    }
    return name;
  }
  if (isISDBNetworkType(QLN_CheckDigitalTVNetworkType()) && IsdbtLocation == 1) {
    name.text = throughJis(bytes, length);
  } else {
    name.text = throughConvertString(bytes, length);
  }
  SelectBroadcastTextFont(BroadcastCodePage);
  // Set even when the conversion gives an empty text, so it tells which path ran, not whether
  // there is text.
  name.converted = true;
  return name;
}

void blankDigits(std::u16string& text) {
  for (char16_t& c : text) {
    if ((c >= u'0' && c <= u'9') || (c >= 0xFF10 && c <= 0xFF19)) c = u' ';
  }
}

// The cut applies to the finished text, so a name already 511 units long shows nothing of the
// suffix.
void appendOneSegmentSuffix(std::u16string& text) {
  text += u"(1";
  text += LanguageText(kLineOneSegmentSuffix);
  text += u")";
  cut(text);
}

std::u16string channelPrefixed(WORD number, const std::u16string& name) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "CH %u ", static_cast<unsigned>(number));
  std::u16string text = asciiText(prefix) + name;
  cut(text);
  return text;
}

std::u16string channelDotPrefixed(WORD virtualChannel, const std::u16string& name) {
  char prefix[20];
  // The high byte is the channel and the low byte the number within it: 0x1503 gives "CH 21.3 ".
  std::snprintf(prefix, sizeof prefix, "CH %u.%u ", static_cast<unsigned>(virtualChannel >> 8),
                static_cast<unsigned>(virtualChannel & 0xFF));
  std::u16string text = asciiText(prefix) + name;
  cut(text);
  return text;
}

}  // namespace viewer
