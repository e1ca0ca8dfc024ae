/*
 * Keeps the per-user registry values a start of the viewer needs, chooses a language and location
 * from the desktop's locale, and generates the capture click. PrepareStartSettings leads: with a
 * complete set of values it only corrects the install path, otherwise it passes DesktopLanguage's
 * choice to WriteInstallSettings. StartLanguage follows the same split without writing.
 * Completeness is judged by the presence of a fixed list of values, so an interrupted first
 * install is repeated whole. The sound functions stand apart and build a WAV file in memory before
 * writing it.
 */
#include "viewer/core/install_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>

#include "platform/win32/registry.h"
#include "viewer/core/registry_settings.h"

namespace viewer {

namespace {

bool setString(HKEY key, LPCWSTR name, const std::u16string& text) {
  // The size is in bytes and includes the terminating zero: "ab" is stored as (2 + 1) * 2 = 6
  // bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool setDword(HKEY key, LPCWSTR name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

// Lowest byte first, as WAV headers require: 22050 is 0x5622 and goes out as 22 56.
void putLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The values a start cannot do without, each written by a first install.
constexpr const char16_t* kStartValues[] = {u"Install Path", u"Application Status", u"Default Record Path",
                                            u"ISDBT Location"};

// Only presence is tested: with null buffers the query returns neither type nor data, so a value
// of the wrong type still counts.
bool hasStartValues(HKEY key) {
  for (const char16_t* name : kStartValues)
    if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
  return true;
}

}  // namespace

bool InstallSettingsComplete() {
  // A user who never started the viewer has no settings: asking the store would make its folder.
  if (!win32::registryUserStoreExists()) return false;
  HKEY key = nullptr;
  // Opening, unlike RegCreateKeyExW, does not create the key, so asking leaves no trace.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kApplicationKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  const bool complete = hasStartValues(key);
  RegCloseKey(key);
  return complete;
}

DWORD WriteInstallSettings(const std::u16string& installFolder, DWORD language, DWORD location,
                           bool* firstInstall) {
  std::u16string folder = installFolder;
  if (folder.empty() || folder.back() != u'\\') folder.push_back(u'\\');
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kApplicationKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return 0;
  }
  // A first install cut short between its values (a crash, a full disk) left a set no start can
  // use: it counts as no install, and is written whole.
  const bool first = !hasStartValues(key);
  // Tells which kind of install was attempted, even if a write below fails.
  if (firstInstall) *firstInstall = first;
  // "Language" is not among the values that mark a complete set. Being written first, and stopping
  // the chain when it fails, it is in place before a first install can become complete.
  bool written = setDword(key, u"Language", language);
  if (first) {
    // The chain stops at the first failed write. The values after it stay missing, so the next
    // call sees an incomplete set and writes everything again.
    written = written && setString(key, u"Install Path", folder) && setDword(key, u"Application Status", 0) &&
              setString(key, u"Default Record Path", folder) &&
              setDword(key, u"ISDBT Location", location == kKeepLocation ? 1 : location);
  } else if (location != kKeepLocation) {
    written = written && setDword(key, u"ISDBT Location", location);
  }
  RegCloseKey(key);
  return written ? 1 : 0;
}

// "pt_BR.UTF-8" is cut to "pt_BR" and split into "pt" and "BR", giving language 7 and location 2.
// A name that matches no row keeps language 1 with `known` false, which tells it apart from real
// English.
LocaleChoice LanguageOfLocale(const std::string& locale) {
  // language[_territory][.codeset][@modifier]
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  const std::string modifier = locale.find('@') == std::string::npos ? "" : locale.substr(locale.find('@') + 1);
  // A hyphen also separates, so "zh-Hant" works like "zh_Hant".
  const std::size_t cut = name.find_first_of("_-");
  const std::string language = name.substr(0, cut);
  const std::string territory = cut == std::string::npos ? "" : name.substr(cut + 1);
  struct Row {
    const char* language;
    DWORD value;
  };
  // 5 has no row: Chinese first gets 6 here, and the test for traditional characters below
  // replaces it.
  static constexpr Row kRows[] = {{"en", 1}, {"de", 2}, {"fr", 3}, {"ja", 4}, {"zh", 6},
                                  {"pt", 7}, {"es", 8}, {"it", 9}};
  LocaleChoice choice;
  for (const Row& row : kRows) {
    if (language != row.language) continue;
    choice.known = true;
    choice.language = row.value;
  }
  // Chinese in the traditional characters: Taiwan, Hong Kong, Macao, or the script named.
  if (language == "zh" && (territory == "TW" || territory == "HK" || territory == "MO" || territory.starts_with("Hant") ||
                           modifier == "Hant"))
    choice.language = 5;
  // Depends on the territory alone: "en_BR" gives English with location 2.
  if (territory == "BR") choice.location = 2;  // the locations with a country of their own: Japan (1), Brazil (2)
  return choice;
}

LocaleChoice DesktopLanguage() {
  // An unset variable reads as empty, so both cases are passed over alike.
  auto variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = variable(name);
    if (!locale.empty()) break;
  }
  // Returning here, before LANGUAGE is read, is what makes a "C" locale override that list.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
  // The location is where the locale's territory is; the language may come from LANGUAGE's list.
  const LocaleChoice own = LanguageOfLocale(locale);
  LocaleChoice choice;
  choice.location = own.location;
  const std::string list = variable("LANGUAGE");
  // With LANG "pt_BR.UTF-8" and LANGUAGE "nl:de:en", "nl" is unknown and skipped, "de" gives
  // language 2, and the location stays 2 from the locale. Empty entries are skipped as unknown.
  for (std::size_t start = 0; start < list.size();) {
    // After the last entry find returns npos, which min turns into the end of the list; `start`
    // then passes the size and the loop ends.
    const std::size_t end = std::min(list.find(':', start), list.size());
    const LocaleChoice listed = LanguageOfLocale(list.substr(start, end - start));
    if (listed.known) {
      choice.language = listed.language;
      choice.known = true;
      return choice;
    }
    start = end + 1;
  }
  if (own.known) {
    choice.language = own.language;
    choice.known = true;
  }
  return choice;
}

DWORD StartLanguage() {
  HKEY key = nullptr;
  // The order matters: the completeness test goes first, so the key is not opened for a user
  // without a settings store.
  if (!InstallSettingsComplete() ||
      RegOpenKeyExW(HKEY_CURRENT_USER, kApplicationKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return DesktopLanguage().language;
  DWORD language = 0;
  DWORD type = 0;
  DWORD bytes = sizeof language;
  const LSTATUS read = RegQueryValueExW(key, u"Language", nullptr, &type, reinterpret_cast<BYTE*>(&language), &bytes);
  RegCloseKey(key);
  // The number is used only if it was stored as a whole DWORD; with another type or size the
  // desktop's language takes its place.
  return read == ERROR_SUCCESS && type == REG_DWORD && bytes == sizeof language ? language : DesktopLanguage().language;
}

DWORD PrepareStartSettings(const std::u16string& installFolder, bool* firstStart) {
  std::u16string folder = installFolder;
  // The same trailing separator that WriteInstallSettings adds, so the comparison with the stored
  // path below holds for an unchanged folder.
  if (folder.empty() || folder.back() != u'\\') folder.push_back(u'\\');
  HKEY key = nullptr;
  // A set a first start left half-written is no install: it is written whole below.
  if (InstallSettingsComplete() &&
      RegOpenKeyExW(HKEY_CURRENT_USER, kApplicationKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    WCHAR text[kPathUnits] = {};
    // One unit is held back, so the zeroed buffer ends in a zero even if the stored string does
    // not.
    DWORD bytes = sizeof text - sizeof(WCHAR);
    DWORD type = 0;
    const bool present = RegQueryValueExW(key, u"Install Path", nullptr, &type, reinterpret_cast<BYTE*>(text),
                                          &bytes) == ERROR_SUCCESS;
    if (present) {
      if (firstStart) *firstStart = false;
      // An equal path needs no write. The comparison is exact, so a difference in letter case
      // alone causes the path to be stored again.
      const bool written = (type == REG_SZ && std::u16string(text) == folder) || setString(key, u"Install Path", folder);
      RegCloseKey(key);
      return written ? 1 : 0;
    }
    RegCloseKey(key);
  }
  // The location from here is 1 or 2, not kKeepLocation, so it is written as it stands.
  const LocaleChoice desktop = DesktopLanguage();
  return WriteInstallSettings(folder, desktop.language, desktop.location, firstStart);
}

std::string CaptureSoundBytes() {
  constexpr std::uint32_t kRate = 22050;
  // 22050 / 10 gives 2205 samples, which makes 4410 bytes of data.
  constexpr std::uint32_t kSamples = kRate / 10;  // 100 ms
  std::string samples;
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    // A 1.5 kHz tone that dies away: a camera-like click.
    const double t = static_cast<double>(i) / kRate;
    // The factor 0.6 keeps samples within about 19660 either way, inside the 16-bit range. The
    // decay reaches e^-4, about 0.02, at the end, so the click stops without an audible step.
    const double value = std::sin(2 * std::numbers::pi * 1500 * t) * std::exp(-t * 40) * 0.6;
    // Going through int16_t first keeps negative samples in two's complement: -1 becomes FF FF.
    putLittleEndian(samples, static_cast<std::uint16_t>(static_cast<std::int16_t>(value * 32767)), 2);
  }
  std::string file = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's header make 36. With 4410 bytes of data the field holds 4446.
  putLittleEndian(file, static_cast<std::uint32_t>(36 + samples.size()), 4);
  // The space after "fmt" is part of the four-character chunk name.
  file += "WAVEfmt ";
  putLittleEndian(file, 16, 4);
  putLittleEndian(file, 1, 2);  // PCM
  putLittleEndian(file, 1, 2);  // mono
  putLittleEndian(file, kRate, 4);
  // Bytes per second, then bytes per sample frame and bits per sample. The three must agree with
  // the rate and the mono 16-bit format: 22050 * 2 = 44100.
  putLittleEndian(file, kRate * 2, 4);
  putLittleEndian(file, 2, 2);
  putLittleEndian(file, 16, 2);
  file += "data";
  putLittleEndian(file, static_cast<std::uint32_t>(samples.size()), 4);
  return file + samples;
}

DWORD WriteCaptureSound(const std::string& path) {
  // Binary mode keeps sample bytes that equal a line feed from being translated.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = CaptureSoundBytes();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also shows here, because the stream then stays in its failed state through the
  // write.
  return out.good() ? 1 : 0;
}

}  // namespace viewer
