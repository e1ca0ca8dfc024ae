// Bounded UTF-16 string helpers of the platform (WCHAR is char16_t here), and conversions
// between UTF-16 and UTF-8 for our own use at the edges (file names, trace, Qt).
//
// Every call that writes takes the capacity of its destination in characters, never writes past
// it, and always terminates what it wrote (when the capacity is at least 1).
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/status.h"
#include "platform/win32/types.h"

inline constexpr std::size_t STRSAFE_MAX_CCH = 2147483647;

// Length in characters, without the terminator; 0 for NULL.
int lstrlenW(LPCWSTR lpString);
// Copies at most iMaxLength - 1 characters and a terminator; returns lpString1, or NULL for a
// NULL argument or iMaxLength <= 0 (nothing written then).
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);

// S_OK; STRSAFE_E_INSUFFICIENT_BUFFER when the text was cut to fit (still terminated);
// STRSAFE_E_INVALID_PARAMETER for cchDest 0 or above STRSAFE_MAX_CCH (nothing written).
HRESULT StringCchCopyW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc);
// As StringCchCopyW, appending; STRSAFE_E_INVALID_PARAMETER also when pszDest holds no
// terminator within cchDest.
HRESULT StringCchCatW(LPWSTR pszDest, std::size_t cchDest, LPCWSTR pszSrc);
// Length of a string within cchMax characters: STRSAFE_E_INVALID_PARAMETER when it is longer.
HRESULT StringCchLengthW(LPCWSTR psz, std::size_t cchMax, std::size_t* pcchLength);

// Compares without regard to case of the ASCII letters (as the C runtime does in the "C"
// locale); <0, 0 or >0 in the order of the folded UTF-16 units.
int _wcsicmp(LPCWSTR string1, LPCWSTR string2);
int _wcsnicmp(LPCWSTR string1, LPCWSTR string2, std::size_t count);

namespace win32 {

// Length up to the terminator; `max` bounds the scan (the result is at most `max`).
std::size_t u16len(const WCHAR* s, std::size_t max = SIZE_MAX);

// UTF-16 to UTF-8: an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 to UTF-16: each ill-formed sequence (in the Unicode "maximal subpart" sense) becomes U+FFFD.
std::u16string fromUtf8(std::string_view text);

// Copies `text` into dest[cchDest] (cut to fit, always terminated when cchDest >= 1).
void copyBounded(WCHAR* dest, std::size_t cchDest, std::u16string_view text);

}  // namespace win32
