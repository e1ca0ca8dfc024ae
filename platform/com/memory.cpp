/*
 * Provides task memory straight from the C heap and builds length-prefixed strings on the same
 * heap. A string's block starts with its byte length, and callers hold a pointer just past it.
 * Such a string must therefore be freed with SysFreeString, which steps back to the block's start,
 * and not with CoTaskMemFree.
 */
#include "platform/com/memory.h"

#include <cstdlib>
#include <cstring>

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv && cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb ? cb : 1);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace {

constexpr std::size_t kPrefixBytes = sizeof(DWORD);

// Room for the prefix, `units` characters and the terminator. The byte length must fit the
// 32-bit prefix.
BSTR allocateBstr(UINT units) {
  // The largest count accepted is 2147483643: its 4294967286 bytes fit the prefix, and adding 4
  // for the prefix and 2 for the terminator still stays below 2^32.
  if (units > (0xFFFFFFFFu - 8) / sizeof(OLECHAR)) return nullptr;
  const DWORD bytes = units * static_cast<DWORD>(sizeof(OLECHAR));
  auto* block = static_cast<BYTE*>(std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, kPrefixBytes);
  auto* text = reinterpret_cast<BSTR>(block + kPrefixBytes);
  text[units] = u'\0';
  return text;
}

DWORD prefixOf(BSTR s) {
  DWORD bytes;
  std::memcpy(&bytes, reinterpret_cast<const BYTE*>(s) - kPrefixBytes, kPrefixBytes);
  return bytes;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  UINT n = 0;
  while (psz[n]) ++n;
  return SysAllocStringLen(psz, n);
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  BSTR s = allocateBstr(ui);
  if (!s) return nullptr;
  if (strIn)
    std::memcpy(s, strIn, ui * sizeof(OLECHAR));
  else
    std::memset(s, 0, ui * sizeof(OLECHAR));
  return s;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<BYTE*>(bstrString) - kPrefixBytes);
}

// The prefix counts bytes, so three characters store 6 and give 3 here.
UINT SysStringLen(BSTR pbstr) { return pbstr ? prefixOf(pbstr) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? prefixOf(bstr) : 0; }
