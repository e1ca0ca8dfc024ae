// What the install step leaves: the registry values a first start reads, an install again on a user
// who has the viewer (a change of language), which keeps the user's channels, bookings and record
// folder, and a playable still-capture sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/registry.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/device_fixture.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/data_store.h"
#include "viewer/core/graph.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"

namespace {

constexpr char16_t kAppKey[] = u"Software\\Solvane\\Application";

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

void forgetInstallation() { RegDeleteTreeW(HKEY_CURRENT_USER, kAppKey); }

TEST(Install, WritesTheFiveValuesOfAFreshInstallation) {
  forgetInstallation();
  bool first = false;
  ASSERT_EQ(viewer::WriteInstallSettings(u"\\opt\\solvane", 4, 1, &first), 1u);
  EXPECT_TRUE(first);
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

// A first install cut between two of its values (after "Install Path", before "Application
// Status") left a set no start can use: it is not complete, and the next install (the viewer's own
// at its start, or the installer's) writes it whole as a first install.
TEST(Install, AFirstInstallationCutBetweenItsValuesIsWrittenWholeAgain) {
  forgetInstallation();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD language = 4;
  const std::u16string folder = u"\\opt\\solvane\\";
  RegSetValueExW(key, u"Language", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&language), sizeof language);
  RegSetValueExW(key, u"Install Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
  EXPECT_FALSE(viewer::InstallSettingsComplete());
  bool first = false;
  ASSERT_EQ(viewer::WriteInstallSettings(u"\\opt\\solvane", 4, viewer::kKeepLocation, &first), 1u);
  EXPECT_TRUE(first);
  EXPECT_TRUE(viewer::InstallSettingsComplete());
  EXPECT_EQ(dwordValue(key, u"Application Status"), 0u);
  EXPECT_EQ(stringValue(key, u"Default Record Path"), u"\\opt\\solvane\\");
  EXPECT_EQ(dwordValue(key, u"ISDBT Location"), 1u);
  RegCloseKey(key);
  // A whole set is a user's: an install again changes only the language.
  ASSERT_EQ(viewer::WriteInstallSettings(u"\\elsewhere", 1, viewer::kKeepLocation, &first), 1u);
  EXPECT_FALSE(first);

  // The viewer's own start mends a cut set the same way.
  forgetInstallation();
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"Install Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  ASSERT_EQ(viewer::PrepareStartSettings(u"\\opt\\solvane", &first), 1u);
  EXPECT_TRUE(first);
  EXPECT_TRUE(viewer::InstallSettingsComplete());
  forgetInstallation();
}

// The desktop's locale, as a first start finds it in the environment; put back as it was.
class Locale {
 public:
  explicit Locale(const std::vector<std::pair<const char*, const char*>>& values) {
    for (const char* name : kNames) {
      const char* before = std::getenv(name);
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  ~Locale() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

using LocaleValues = std::vector<std::pair<const char*, const char*>>;

struct FirstStartCase {
  LocaleValues locale;
  DWORD language;
  DWORD location;
};

// A first start takes the desktop's language, and the location where the list has its country.
TEST(Install, AFirstStartTakesTheDesktopsLanguage) {
  const FirstStartCase cases[] = {
      {{{"LANG", "ja_JP.UTF-8"}}, 4, 1},
      {{{"LANG", "de_DE.UTF-8"}}, 2, 1},
      {{{"LANG", "zh_TW.UTF-8"}}, 5, 1},
      {{{"LANG", "C"}}, 1, 1},
      {{}, 1, 1},
      {{{"LANG", "zh_CN.UTF-8"}}, 6, 1},
      {{{"LANG", "zh_HK.UTF-8"}}, 5, 1},
      {{{"LANG", "pt_BR.UTF-8"}}, 7, 2},
      {{{"LANG", "fr_CA"}}, 3, 1},
      {{{"LANG", "es_MX.UTF-8"}}, 8, 1},
      {{{"LANG", "it_IT@euro"}}, 9, 1},
      {{{"LANG", "ko_KR.UTF-8"}}, 1, 1},  // none of the nine: English
      {{{"LANG", "C.UTF-8"}}, 1, 1},
      // LC_ALL before LC_MESSAGES before LANG; LANGUAGE's list first, its first known language.
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}}, 4, 1},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, 3, 1},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ko:it:de"}}, 9, 1},
      {{{"LANG", "pt_BR.UTF-8"}, {"LANGUAGE", "es"}}, 8, 2},  // the location is the locale's
      // LANGUAGE is not read under the C locale.
      {{{"LANG", "C"}, {"LANGUAGE", "ja"}}, 1, 1},
  };
  for (const FirstStartCase& c : cases) {
    const Locale locale(c.locale);
    forgetInstallation();
    bool first = false;
    ASSERT_EQ(viewer::PrepareStartSettings(u"\\usr\\share\\solvane-dtv", &first), 1u);
    EXPECT_TRUE(first);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kAppKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    std::string described;
    for (const auto& [name, value] : c.locale) described += std::string(name) + "=" + value + " ";
    EXPECT_EQ(dwordValue(key, u"Language"), c.language) << described;
    EXPECT_EQ(dwordValue(key, u"ISDBT Location"), c.location) << described;
    EXPECT_EQ(stringValue(key, u"Install Path"), u"\\usr\\share\\solvane-dtv\\");
    EXPECT_EQ(dwordValue(key, u"Application Status"), 0u);
    RegCloseKey(key);
  }
  forgetInstallation();
}

// A later start keeps the language the user chose, whatever the desktop says, and reads the files
// of the program it is (an install after a run from a build tree): only "Install Path" follows.
TEST(Install, ALaterStartKeepsTheChosenLanguage) {
  forgetInstallation();
  ASSERT_EQ(viewer::WriteInstallSettings(u"\\build\\viewer", 9, 3), 1u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kAppKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const DWORD started = 1;
  RegSetValueExW(key, u"Application Status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&started), sizeof started);
  const std::u16string records = u"\\home\\me\\Videos\\mine\\";
  RegSetValueExW(key, u"Default Record Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(records.c_str()),
                 static_cast<DWORD>((records.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);

  const Locale locale(LocaleValues{{"LANG", "ja_JP.UTF-8"}});
  bool first = true;
  ASSERT_EQ(viewer::PrepareStartSettings(u"\\usr\\share\\solvane-dtv\\", &first), 1u);
  EXPECT_FALSE(first);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kAppKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(dwordValue(key, u"Language"), 9u);
  EXPECT_EQ(dwordValue(key, u"ISDBT Location"), 3u);
  EXPECT_EQ(dwordValue(key, u"Application Status"), 1u);
  EXPECT_EQ(stringValue(key, u"Default Record Path"), records);
  EXPECT_EQ(stringValue(key, u"Install Path"), u"\\usr\\share\\solvane-dtv\\");
  RegCloseKey(key);
  forgetInstallation();
}

// What a start says before its windows (its help, a refused option) is in the language they will
// show: the one complete settings hold, the user's choice even against the desktop, else the
// desktop's. Asking creates no settings for a user who has none.
TEST(Install, AStartSpeaksTheChosenLanguageElseTheDesktops) {
  const Locale german(LocaleValues{{"LANG", "de_DE.UTF-8"}});
  forgetInstallation();
  EXPECT_EQ(viewer::StartLanguage(), 2u);
  ASSERT_EQ(viewer::WriteInstallSettings(u"\\opt\\solvane", 4, 1), 1u);
  EXPECT_EQ(viewer::StartLanguage(), 4u);
  ASSERT_EQ(viewer::WriteInstallSettings(u"\\opt\\solvane", 1, viewer::kKeepLocation), 1u);
  EXPECT_EQ(viewer::StartLanguage(), 1u);
  {
    const Locale none(LocaleValues{});
    EXPECT_EQ(viewer::StartLanguage(), 1u);
  }
  // A first start cut short: the next one installs in the desktop's language.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kAppKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValueW(key, u"ISDBT Location");
  RegCloseKey(key);
  EXPECT_EQ(viewer::StartLanguage(), 2u);
  forgetInstallation();

  const char* const saved = std::getenv("XDG_CONFIG_HOME");
  const std::string before = saved ? saved : "";
  viewertest::TempFolder temp;
  ::setenv("XDG_CONFIG_HOME", temp.host("config").c_str(), 1);
  win32::registryReload();
  EXPECT_EQ(viewer::StartLanguage(), 2u);
  EXPECT_FALSE(std::filesystem::exists(temp.host("config")));
  if (saved)
    ::setenv("XDG_CONFIG_HOME", before.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  win32::registryReload();
}

// The installer writes the platform's store; the viewer core here reads FakeQuillon's. Between
// the two the application's values are carried across, as one store would hold them.
constexpr const char16_t* kStrings[] = {u"Install Path", u"Default Record Path"};
constexpr const char16_t* kDwords[] = {u"Application Status", u"Language", u"ISDBT Location"};
constexpr char16_t kFakeAppKey[] = u"HKCU\\Software\\Solvane\\Application";

void carryToViewer(viewerkit::FakeRegistry& viewerStore) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kAppKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  for (const char16_t* name : kStrings) viewerStore.setString(kFakeAppKey, name, stringValue(key, name));
  for (const char16_t* name : kDwords) viewerStore.setDword(kFakeAppKey, name, dwordValue(key, name));
  RegCloseKey(key);
}

void carryToInstaller(const viewerkit::FakeRegistry& viewerStore) {
  forgetInstallation();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const char16_t* name : kStrings) {
    const std::u16string text = viewerStore.string(kFakeAppKey, name).value_or(u"");
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  }
  for (const char16_t* name : kDwords) {
    const DWORD value = viewerStore.dword(kFakeAppKey, name).value_or(0);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  RegCloseKey(key);
}

constexpr auto& kFriendly = viewerkit::kDeviceFriendlyName;
constexpr auto& kPath = viewerkit::kDevicePath;

// The viewer's start and end over FakeQuillon, as far as the data files and settings go.
class Reinstall : public ::testing::Test {
 protected:
  Reinstall() {
    viewer::BindQuillonImports(quillon.table(), u"Quillon");
    std::filesystem::create_directories(temp.host("install"));
    std::filesystem::create_directories(temp.host("records"));
    for (const char* name : {"ENG", "G", "F", "J", "TC", "SC", "P", "S", "I"})
      std::ofstream(temp.host("install/Menu_") + name + ".txt") << "line 0\n";
  }
  ~Reinstall() override {
    forgetInstallation();
    viewer::UnbindQuillonImports();
  }

  void start() {
    ASSERT_EQ(viewer::InitialSystem(), 1u);
    ASSERT_EQ(viewer::InitialSystemForSelectedDevice(kFriendly, kPath), 1u);
    viewer::InitialInMemoryLists();
    viewer::ScheduleViewFilled = 0;  // a new process
    viewer::FindAllScheduleRecord(0);
  }
  void stop() {
    viewer::UnInitialInMemoryLists();
    viewer::UnInitialSystem();
    viewer::ReleaseLanguageResources();
  }

  uikit::VirtualTime time;
  uikit::ScriptedShell shell;
  viewerkit::FakeQuillon quillon;
  viewerkit::FakeWindows windows;
  viewertest::TempFolder temp;
};

// Installed, started, given channels, a booking and a record folder of the user's, then installed
// again with each other language: every start after finds them as they were, in the new language.
TEST_F(Reinstall, AnotherLanguageKeepsTheChannelsTheBookingsAndTheRecordFolder) {
  forgetInstallation();
  const std::u16string install = temp.platform("install") + u"\\";
  const std::u16string records = temp.platform("records") + u"\\";
  ASSERT_EQ(viewer::WriteInstallSettings(install, 1, viewer::kKeepLocation), 1u);
  carryToViewer(quillon.registry());
  start();
  WORD logical = 0;
  for (WORD i = 0; i < 2; ++i) {
    MPEG2_PROGRAM_INFO p;
    viewer::InitialMPEG2ProgramInfo(&p);
    p.ProgramNumber = static_cast<WORD>(0x400 + i);
    p.PMTPID = static_cast<WORD>(0x1F0 + i);
    p.VideoPID = static_cast<WORD>(0x100 + 0x100 * i);
    p.VideoStreamType = 2;
    viewer::WriteProgramInformationToRelativeFiles(30, 557'143'000, 6, viewer::kNetworkKindFullSegment, 0, 0x7FE0, &p,
                                                   &logical);
  }
  ASSERT_EQ(viewer::GetDigitalTVTotalChannelNumber(), 2);
  viewer::SCHEDULE_LIST_INFO booking;
  viewer::InitialScheduleListInfo(&booking);
  booking.LogicalChannel = 2;
  booking.Start = uikit::localTime(2027, 1, 8, 10, 30);
  booking.End = uikit::localTime(2027, 1, 8, 11, 0);
  ASSERT_EQ(viewer::AddSchedule(&booking), 1u);
  quillon.registry().setString(kFakeAppKey, u"Default Record Path", records);
  quillon.registry().setDword(kFakeAppKey, u"ISDBT Location", 3);
  stop();

  for (DWORD language : {2u, 4u, 5u, 1u}) {
    SCOPED_TRACE(language);
    carryToInstaller(quillon.registry());
    bool first = true;
    ASSERT_EQ(viewer::WriteInstallSettings(install, language, viewer::kKeepLocation, &first), 1u);
    EXPECT_FALSE(first);
    carryToViewer(quillon.registry());
    start();
    EXPECT_EQ(viewer::FirstRunFlag, 0u);
    EXPECT_EQ(viewer::LanguageCode, language);
    EXPECT_EQ(viewer::GetDigitalTVTotalChannelNumber(), 2);
    EXPECT_EQ(viewer::GetScheduleListCount(), 1u);
    EXPECT_EQ(std::u16string(viewer::RecordFolder), records);
    EXPECT_EQ(quillon.registry().dword(kFakeAppKey, u"ISDBT Location"), 3u);
    stop();
  }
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
