// Small wrappers the registry tests share.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32/registry.h"

inline constexpr LONG kOk = ERROR_SUCCESS;
constexpr LONG code(DWORD e) { return static_cast<LONG>(e); }

// Creates (or opens) a key; fails the test when that fails.
inline HKEY createKey(HKEY parent, const char16_t* path, DWORD options = REG_OPTION_NON_VOLATILE,
                      DWORD* disposition = nullptr) {
  HKEY h = nullptr;
  EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &h, disposition), kOk);
  return h;
}

inline LONG setDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

inline std::optional<DWORD> getDword(HKEY key, const char16_t* name) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != kOk) return std::nullopt;
  if (type != REG_DWORD || size != 4) return std::nullopt;
  return value;
}

// Writes the string with its terminator, as callers of the platform do.
inline LONG setString(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
  std::u16string s(text);
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(s.c_str()),
                        static_cast<DWORD>((s.size() + 1) * sizeof(char16_t)));
}

// The raw units stored (terminator included when it was written).
inline std::optional<std::u16string> getUnits(HKEY key, const char16_t* name, DWORD* typeOut = nullptr) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != kOk) return std::nullopt;
  std::u16string s(size / 2, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &size) != kOk)
    return std::nullopt;
  if (typeOut) *typeOut = type;
  return s;
}

inline HKEY openKey(HKEY parent, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
  HKEY h = nullptr;
  return RegOpenKeyExW(parent, path, 0, sam, &h) == kOk ? h : nullptr;
}
