// Code-page conversions of the platform, on glibc iconv: MultiByteToWideChar and
// WideCharToMultiByte for the code pages the system uses.
//
// Pages: 0 (CP_ACP) and 1 (CP_OEMCP), which are 65001 here unless set otherwise (the settings
// DTV_ACP and DTV_OEMCP in the environment, or setAnsiCodePage/setOemCodePage in tests);
// 932 (Shift-JIS with the platform's NEC and IBM extensions), 936, 949, 950, 1252; the ISO-8859
// pages the platform has: 28591-28599, 28603 and 28605 (28600-28602 and 28604 do not exist there,
// so they fail here too, with ERROR_INVALID_PARAMETER); and 65001 (UTF-8).
//
// Results follow the platform: the count of units written (the terminator included when the
// source length is -1), the needed count when the destination size is 0, and 0 with
// GetLastError() set on failure. One difference: when the destination is too small
// (ERROR_INSUFFICIENT_BUFFER) nothing is written to it, so a zero-filled buffer stays a valid
// empty string instead of holding an unterminated piece.
#pragma once

#include "platform/win32/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_COMPOSITE = 0x2;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x4;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

inline constexpr DWORD WC_DISCARDNS = 0x10;
inline constexpr DWORD WC_SEPCHARS = 0x20;
inline constexpr DWORD WC_DEFAULTCHAR = 0x40;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// Flags: MB_PRECOMPOSED (the default) or MB_COMPOSITE (base characters followed by their
// combining marks), MB_ERR_INVALID_CHARS (fail with ERROR_NO_UNICODE_TRANSLATION on an invalid
// sequence; without it an invalid sequence gives the page's default character: U+FFFD, or U+30FB
// for 932). For 65001 given by number only 0 and MB_ERR_INVALID_CHARS are allowed
// (ERROR_INVALID_FLAGS otherwise); CP_ACP and CP_OEMCP accept every flag even when they are UTF-8.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// A character the page cannot hold becomes lpDefaultChar (or '?') and sets *lpUsedDefaultChar;
// without WC_NO_BEST_FIT_CHARS an accented letter first falls back to its base letter (best fit).
// WC_COMPOSITECHECK joins a base and a following combining mark into the precomposed character
// when the page holds it. For 65001 by number: flags 0 or WC_ERR_INVALID_CHARS, and both
// default-character arguments must be NULL (ERROR_INVALID_PARAMETER otherwise).
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT CodePage);

namespace win32 {
// What CP_ACP / CP_OEMCP stand for from now on (for tests; a page that is not valid is refused
// and false returned).
bool setAnsiCodePage(UINT codePage);
bool setOemCodePage(UINT codePage);
}  // namespace win32
