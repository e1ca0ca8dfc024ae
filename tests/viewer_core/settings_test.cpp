// The application's registry settings at start-up: a fresh installation and the starts after it,
// and every failing step with its own box.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"

namespace {

constexpr char16_t kKey[] = u"HKCU\\Software\\Solvane\\Application";
constexpr char16_t kShellKey[] = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(viewer::BindQuillonImports(quillon.table(), u"Quillon"));
    quillon.registry().setString(kKey, u"Install Path", u"\\opt\\solvane\\");
    quillon.registry().setDword(kKey, u"Application Status", 0);
  }
  void TearDown() override { viewer::UnbindQuillonImports(); }

  uikit::ScriptedShell shell;
  viewerkit::FakeQuillon quillon;
};

TEST_F(Settings, AFreshInstallationRecordsToTheInstallFolderAndTheNextStartKeepsWhatIsStored) {
  viewer::ResetRequest = 0;
  ASSERT_EQ(viewer::ReadApplicationRegistrySettings(), 1u);
  EXPECT_EQ(std::u16string(viewer::InstallPath), u"\\opt\\solvane\\");
  EXPECT_EQ(std::u16string(viewer::RecordFolder), u"\\opt\\solvane\\");
  EXPECT_EQ(viewer::FirstRunFlag, 1u);
  EXPECT_EQ(viewer::ResetRequest, 1u);
  EXPECT_EQ(quillon.registry().dword(kKey, u"Application Status"), 1u);
  EXPECT_EQ(quillon.registry().string(kKey, u"Default Record Path"), u"\\opt\\solvane\\");
  EXPECT_EQ(quillon.registry().openKeyCount(), 0u);

  // The user picks another record folder; the next start reads it and is no first run.
  quillon.registry().setString(kKey, u"Default Record Path", u"\\home\\me\\Videos\\");
  viewer::ResetRequest = 0;
  ASSERT_EQ(viewer::ReadApplicationRegistrySettings(), 1u);
  EXPECT_EQ(std::u16string(viewer::RecordFolder), u"\\home\\me\\Videos\\");
  EXPECT_EQ(viewer::FirstRunFlag, 0u);
  EXPECT_EQ(viewer::ResetRequest, 0u);
  EXPECT_TRUE(shell.boxes.empty());
}

// A fresh installation records into a folder of the viewer's own among the user's videos, made
// when missing (and made again when it went); a folder the settings name otherwise stays.
TEST_F(Settings, AFreshInstallationRecordsIntoItsOwnFolderAmongTheUsersVideos) {
  viewertest::TempFolder temp;
  const std::u16string videos = temp.platform("Videos");
  const std::u16string own = videos + u"\\SolvaneTV\\";
  quillon.registry().setString(kShellKey, u"My Video", videos);
  ASSERT_EQ(viewer::ReadApplicationRegistrySettings(), 1u);
  EXPECT_EQ(std::u16string(viewer::RecordFolder), own);
  EXPECT_EQ(quillon.registry().string(kKey, u"Default Record Path"), own);
  EXPECT_TRUE(std::filesystem::is_directory(temp.host("Videos/SolvaneTV")));

  std::filesystem::remove_all(temp.host("Videos"));
  ASSERT_EQ(viewer::ReadApplicationRegistrySettings(), 1u);
  EXPECT_EQ(viewer::FirstRunFlag, 0u);
  EXPECT_TRUE(std::filesystem::is_directory(temp.host("Videos/SolvaneTV")));

  // A folder the user chose (or an older start wrote) is kept, and not made by the viewer.
  const std::u16string chosen = temp.platform("elsewhere") + u"\\";
  quillon.registry().setString(kKey, u"Default Record Path", chosen);
  ASSERT_EQ(viewer::ReadApplicationRegistrySettings(), 1u);
  EXPECT_EQ(std::u16string(viewer::RecordFolder), chosen);
  EXPECT_FALSE(std::filesystem::exists(temp.host("elsewhere")));
  EXPECT_TRUE(shell.boxes.empty());
}

TEST_F(Settings, EachFailingStepShowsItsOwnBoxAndGivesZero) {
  struct Case {
    DWORD operation;
    const char16_t* name;  // value or sub-key the failing request names
    const char16_t* text;
    bool topmost;
  };
  const Case cases[] = {
      {kRegistryOpenKey, nullptr, u"Important Data Struct Not Found(2).", false},
      {kRegistryGetString, u"Install Path", u"Get Important Information Failed(3).", false},
      {kRegistryGetDword, u"Application Status", u"Get Important Information Failed(4).", false},
      {kRegistrySetString, u"Default Record Path", u"Set Important Information Failed.", true},
      {kRegistrySetDword, u"Application Status", u"Set Important Information Failed.", true},
      {kRegistryGetString, u"Default Record Path", u"Get Important Information Failed(8).", true},
      {kRegistryCloseKey, nullptr, u"Close Important Information Failed.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    quillon.registry().setDword(kKey, u"Application Status", 0);
    shell.boxes.clear();
    quillon.registry().failWhen = [&](const RegistryOperationRequest& r) {
      if (r.Operation != c.operation) return false;
      return c.name == nullptr || (r.ValueName && std::u16string(r.ValueName) == c.name);
    };
    EXPECT_EQ(viewer::ReadApplicationRegistrySettings(), 0u);
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, c.text);
    EXPECT_EQ(shell.boxes[0].caption, u"Error");
    EXPECT_EQ((shell.boxes[0].type & MB_TOPMOST) != 0, c.topmost);
    quillon.registry().failWhen = nullptr;
    // No key handle is left open behind a failed step (the close itself may be what failed).
    if (c.operation != kRegistryCloseKey) {
      EXPECT_EQ(quillon.registry().openKeyCount(), 0u);
    }
  }
}

TEST_F(Settings, AMissingKeyOrValueIsReportedLikeAFailedRead) {
  quillon.registry().setValue(kKey, u"Install Path", REG_DWORD, {1, 0, 0, 0});
  EXPECT_EQ(viewer::ReadApplicationRegistrySettings(), 0u);
  viewerkit::FakeQuillon empty;  // a store without the application key
  ASSERT_TRUE(viewer::BindQuillonImports(empty.table(), u"Quillon"));
  EXPECT_EQ(viewer::ReadApplicationRegistrySettings(), 0u);
  ASSERT_EQ(shell.boxes.size(), 2u);
  EXPECT_EQ(shell.boxes[0].text, u"Get Important Information Failed(3).");
  EXPECT_EQ(shell.boxes[1].text, u"Important Data Struct Not Found(2).");
}

TEST_F(Settings, StoredPathsComeBackTerminatedAndNeverOverrunTheBuffer) {
  // A value written by the registry operation is 256 units without a terminator when the text
  // filled them; one written by something else may be longer than the viewer's 512 units.
  const std::u16string longPath(300, u'a');
  HKEY key = nullptr;
  ASSERT_EQ(viewer::RegistryOpenKey(HKEY_CURRENT_USER, u"Software\\Solvane\\Application", &key), 1u);
  ASSERT_EQ(viewer::RegistryWriteString(key, u"Install Path", longPath.c_str()), 1u);
  ASSERT_EQ(viewer::ReadApplicationRegistrySettings(), 1u);
  EXPECT_EQ(std::u16string(viewer::InstallPath), longPath.substr(0, 256));

  quillon.registry().setString(kKey, u"Install Path", std::u16string(600, u'b'));
  WCHAR buffer[viewer::kPathUnits + 8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(viewer::RegistryReadString(key, u"Install Path", buffer, viewer::kPathUnits), 0u);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(buffer[viewer::kPathUnits], u'#');  // nothing written past the buffer
  viewer::RegistryCloseKey(key);
}

}  // namespace
