/*
 * Converts GUIDs between text, the in-memory struct and a 16-byte record form. One template parses
 * both narrow and UTF-16 text, while formatting is done once in narrow characters and then
 * widened. Text puts the most significant byte of the first three fields first and records put the
 * least significant first, so each direction has its own byte assembly.
 */
#include "platform/win32/guid.h"

#include <cstdio>

namespace win32 {
namespace {

int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <typename Char>
std::optional<GUID> parse(std::basic_string_view<Char> t) {
  // Braces add two characters to the bare 36, so 38 demands both; a single brace gives 37 and
  // fails the next length check.
  if (t.size() == 38) {
    if (t.front() != '{' || t.back() != '}') return std::nullopt;
    t = t.substr(1, 36);
  }
  if (t.size() != 36) return std::nullopt;
  BYTE raw[16];
  size_t n = 0;
  for (size_t i = 0; i < t.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a dash, t[i +
    // 1] stays in range and the 32 digits fill raw exactly.
    int hi = hexValue(t[i]);
    int lo = hexValue(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw[n++] = static_cast<BYTE>(hi << 4 | lo);
    i += 2;
  }
  GUID g{};
  g.Data1 = DWORD(raw[0]) << 24 | DWORD(raw[1]) << 16 | DWORD(raw[2]) << 8 | raw[3];
  g.Data2 = static_cast<WORD>(raw[4] << 8 | raw[5]);
  g.Data3 = static_cast<WORD>(raw[6] << 8 | raw[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = raw[8 + i];
  return g;
}

}  // namespace

std::optional<GUID> parseGuid(std::string_view text) { return parse(text); }
std::optional<GUID> parseGuid(std::u16string_view text) { return parse(text); }

std::string formatGuid(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string formatGuidW(const GUID& g) {
  std::string s = formatGuid(g);
  return std::u16string(s.begin(), s.end());
}

std::array<BYTE, 16> guidBytes(const GUID& g) {
  std::array<BYTE, 16> b{};
  // Shifts make the order independent of the host: 0x6B29FC40 becomes 40 FC 29 6B.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<BYTE>(g.Data1 >> (8 * i));
  b[4] = static_cast<BYTE>(g.Data2);
  b[5] = static_cast<BYTE>(g.Data2 >> 8);
  b[6] = static_cast<BYTE>(g.Data3);
  b[7] = static_cast<BYTE>(g.Data3 >> 8);
  for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
  return b;
}

GUID guidFromBytes(const BYTE* b) {
  GUID g{};
  g.Data1 = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
  g.Data2 = static_cast<WORD>(b[4] | b[5] << 8);
  g.Data3 = static_cast<WORD>(b[6] | b[7] << 8);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return g;
}

}  // namespace win32

int StringFromGUID2(REFGUID guid, LPWSTR buffer, int cchMax) {
  std::u16string s = win32::formatGuidW(guid);
  // The text has 38 units, so cchMax must be at least 39; on failure the buffer is left untouched.
  if (buffer == nullptr || cchMax < static_cast<int>(s.size()) + 1) return 0;
  for (size_t i = 0; i < s.size(); ++i) buffer[i] = s[i];
  buffer[s.size()] = 0;
  return static_cast<int>(s.size()) + 1;
}
