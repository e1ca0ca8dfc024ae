// What the install step leaves: the registry values a first start reads, and a playable
// still-capture sound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/registry.h"
#include "viewer/core/install_settings.h"

namespace {

std::u16string stringValue(HKEY key, LPCWSTR name) {
  WCHAR text[600] = {};
  DWORD bytes = sizeof text;
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return u"(none)";
  return text;
}

DWORD dwordValue(HKEY key, LPCWSTR name) {
  DWORD value = 0xDEAD;
  DWORD bytes = sizeof value;
  RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes);
  return value;
}

TEST(Install, WritesTheFiveValuesOfAFreshInstallation) {
  ASSERT_EQ(viewer::WriteInstallSettings(u"\\opt\\solvane", 4, 1), 1u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Solvane\\Application", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(stringValue(key, u"Install Path"), u"\\opt\\solvane\\");
  EXPECT_EQ(stringValue(key, u"Default Record Path"), u"\\opt\\solvane\\");
  EXPECT_EQ(dwordValue(key, u"Application Status"), 0u);
  EXPECT_EQ(dwordValue(key, u"Language"), 4u);
  EXPECT_EQ(dwordValue(key, u"ISDBT Location"), 1u);
  RegCloseKey(key);
}

TEST(Install, CaptureSoundIsAPcmWave) {
  const std::string wav = viewer::CaptureSoundBytes();
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(36, 4), "data");
  std::uint32_t riff = 0, data = 0;
  std::memcpy(&riff, wav.data() + 4, 4);
  std::memcpy(&data, wav.data() + 40, 4);
  EXPECT_EQ(riff, wav.size() - 8);
  EXPECT_EQ(data, wav.size() - 44);
}

}  // namespace
