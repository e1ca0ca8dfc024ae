/*
 * Copies, appends, measures, compares and converts UTF-16 text within given bounds. Length scans
 * go through u16len, whose result equals the bound when no terminator was found; the StringCch
 * calls take that as text that does not fit. The conversions decode one character at a time and
 * encode it again, so malformed input turns into replacement characters and the rest of the text
 * still comes through.
 */
#include "platform/win32/wstring.h"

#include <algorithm>

#include "platform/win32/utf8.h"

int lstrlenW(LPCWSTR lpString) {
  if (lpString == nullptr) return 0;
  // The bound keeps the count within the range of int.
  return static_cast<int>(win32::u16len(lpString, static_cast<std::size_t>(INT32_MAX)));
}

LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (lpString1 == nullptr || lpString2 == nullptr || iMaxLength <= 0) return nullptr;
  const std::size_t cap = static_cast<std::size_t>(iMaxLength);
  const std::size_t n = win32::u16len(lpString2, cap - 1);
  std::copy_n(lpString2, n, lpString1);
  lpString1[n] = 0;
  return lpString1;
}

HRESULT StringCchCopyW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc) {
  if (pszDest == nullptr || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  if (pszSrc == nullptr) pszSrc = u"";
  // With cchDest 4, "abc" gives n = 3 and is copied with its terminator, while "abcd" gives n = 4
  // and is cut to "abc".
  const std::size_t n = win32::u16len(pszSrc, cchDest);
  if (n < cchDest) {
    std::copy_n(pszSrc, n + 1, pszDest);
    return S_OK;
  }
  std::copy_n(pszSrc, cchDest - 1, pszDest);
  pszDest[cchDest - 1] = 0;
  return STRSAFE_E_INSUFFICIENT_BUFFER;
}

HRESULT StringCchCatW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc) {
  if (pszDest == nullptr || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  const std::size_t used = win32::u16len(pszDest, cchDest);
  if (used == cchDest) return STRSAFE_E_INVALID_PARAMETER;
  // The space passed on includes the slot of the old terminator, which the copy overwrites. It is
  // at least 1, since used is below cchDest here.
  return StringCchCopyW(pszDest + used, cchDest - used, pszSrc);
}

HRESULT StringCchLengthW(LPCWSTR psz, std::size_t cchMax, std::size_t* pcchLength) {
  if (psz == nullptr || cchMax > STRSAFE_MAX_CCH) {
    if (pcchLength) *pcchLength = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  const std::size_t n = win32::u16len(psz, cchMax);
  // Equality means no terminator within cchMax, so a string of exactly cchMax characters fails
  // too.
  if (n == cchMax) {
    if (pcchLength) *pcchLength = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  if (pcchLength) *pcchLength = n;
  return S_OK;
}

namespace {
WCHAR foldAscii(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c; }
}  // namespace

int _wcsnicmp(LPCWSTR a, LPCWSTR b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const WCHAR x = foldAscii(a[i]);
    const WCHAR y = foldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
    // Both units are equal here, so a zero ends both strings. This is what stops the scan for
    // _wcsicmp, which passes no real limit.
    if (x == 0) return 0;
  }
  return 0;
}

int _wcsicmp(LPCWSTR a, LPCWSTR b) { return _wcsnicmp(a, b, SIZE_MAX); }

namespace win32 {

std::size_t u16len(const WCHAR* s, std::size_t max) {
  std::size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = utf16::next(text, i);
    utf8::append(out, cp);
  }
  return out;
}

std::u16string fromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  // The decoder moves i by at least one byte even on an ill-formed sequence, so the loop ends.
  while (i < text.size()) {
    const char32_t cp = utf8::next(p, text.size(), i);
    utf16::append(out, cp == utf8::kInvalid ? U'\uFFFD' : cp);
  }
  return out;
}

void copyBounded(WCHAR* dest, std::size_t cchDest, std::u16string_view text) {
  if (dest == nullptr || cchDest == 0) return;
  const std::size_t n = std::min(text.size(), cchDest - 1);
  std::copy_n(text.data(), n, dest);
  dest[n] = 0;
}

}  // namespace win32
