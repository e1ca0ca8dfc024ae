// GUID with the platform's layout (16 bytes, first three fields little-endian on disk and in
// property requests), parsing and formatting of the "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" form.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// The platform's definition macro; `DEFINE_GUID(name, l, w1, w2, b1..b8)` gives an inline constant.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

namespace win32 {

// Parses "{6B29FC40-CA47-1067-B31D-00DD010662DA}" (braces optional, any case).
std::optional<GUID> parseGuid(std::string_view text);
std::optional<GUID> parseGuid(std::u16string_view text);
// Upper-case, with braces: the form the registry keys use.
std::string formatGuid(const GUID& g);
std::u16string formatGuidW(const GUID& g);

// The 16 bytes as they travel in records (first three fields little-endian).
std::array<BYTE, 16> guidBytes(const GUID& g);
GUID guidFromBytes(const BYTE* bytes16);

}  // namespace win32

// StringFromGUID2: writes the braced form with its terminator; returns the units written
// (39) or 0 when cchMax is too small.
int StringFromGUID2(REFGUID guid, LPWSTR buffer, int cchMax);
