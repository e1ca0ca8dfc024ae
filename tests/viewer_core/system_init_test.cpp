// The start-up initialisation, the per-device set-up and shutdown over FakeQuillon, the registry
// stand-in and a temporary home; the sound and picture settings; the tools page's controls.
#include "viewer/core/system_init.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/file.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/installation.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/data_store.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/language.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/sound_picture.h"

namespace {

using namespace viewer;

constexpr char16_t kIdKey[] = u"HKCU\\Software\\Solvane\\Application\\DeviceIdentifierInformation";
constexpr char16_t kShellKey[] = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char16_t kFriendly[] = u"Solvane ISDB-T IT9175 BDA Filter";
// The instance name is the part between the second and the third "#", here AF0102020700001. It
// becomes a folder name below the data root, which deviceFolder and deviceHost spell out.
constexpr char16_t kPath[] = u"\\\\?\\usb#vid_048d&pid_9175#AF0102020700001#{71985f48-1ca1-11d3-9cc8-00c04f7971e0}";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so comparing two results says something only if the file exists.
std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets up a complete installation before the test body runs: the import table bound to the fake
// library, the install and documents folders on disk, a language file, and the registry values
// that point to them. The start-up itself is left to the test, so that it can alter the registry
// or make a step fail first.
class SystemTest : public ::testing::Test {
 protected:
  SystemTest() {
    BindQuillonImports(quillon.table(), u"Quillon");
    std::filesystem::create_directories(temp.host("install"));
    std::filesystem::create_directories(temp.host("docs"));
    std::ofstream(temp.host("install/Menu_ENG.txt")) << "line 0\n";
    auto& r = quillon.registry();
    viewerkit::writeInstallation(r, {install(), {}, 2});
    r.setString(kShellKey, u"Personal", temp.platform("docs"));
  }
  // Shutdown still calls the library through the bound imports, so the unbinding comes last. The
  // fakes are members and are destroyed only after this body, which keeps them usable throughout.
  // It also runs after tests that failed half-way or have shut down already, so UnInitialSystem
  // has to accept both.
  ~SystemTest() override {
    UnInitialSystem();
    ReleaseLanguageResources();
    UnbindQuillonImports();
  }
  std::u16string install() const { return temp.platform("install") + u"\\"; }
  // The folder as the viewer writes it, with a closing backslash: data root, instance name,
  // friendly name. deviceHost gives the same folder as a host path, for the standard file
  // functions.
  std::u16string deviceFolder() const {
    return temp.platform("docs") + u"\\SolvaneTV\\Private\\AF0102020700001\\" + kFriendly + u"\\";
  }
  std::string deviceHost(const std::string& file) const {
    return temp.host("docs/SolvaneTV/Private/AF0102020700001/") + "Solvane ISDB-T IT9175 BDA Filter/" + file;
  }

  uikit::VirtualTime time;
  uikit::ScriptedShell shell;
  viewerkit::FakeQuillon quillon;
  viewerkit::FakeWindows windows;
  viewertest::TempFolder temp;
};

// The identifier key is volatile: it outlives the program but not the machine's session. So the
// index 3 set by hand survives a second start, and after the simulated restart the key is created
// afresh with 0.
TEST_F(SystemTest, StartUpReadsSettingsAndMakesTheIdentifierKeyOnce) {
  ASSERT_EQ(InitialSystem(), 1u);
  EXPECT_TRUE(shell.boxes.empty());
  EXPECT_EQ(std::u16string(DataRootFolder), temp.platform("docs") + u"\\SolvaneTV\\Private\\");
  EXPECT_EQ(LanguageCode, 1u);
  EXPECT_EQ(IsdbtLocation, 2u);
  EXPECT_TRUE(quillon.registry().keyIsVolatile(kIdKey));
  EXPECT_EQ(quillon.registry().dword(kIdKey, u"DeviceIdentifierIndex"), 0u);
  EXPECT_EQ(quillon.callCount("QLN_InitializeComponent"), 1u);
  // Start-up has to close the keys it opened; one forgotten handle would show here.
  EXPECT_EQ(quillon.registry().openKeyCount(), 0u);

  // A second start in the same boot keeps the numbering.
  quillon.registry().setDword(kIdKey, u"DeviceIdentifierIndex", 3);
  ASSERT_EQ(InitialSystem(), 1u);
  EXPECT_EQ(quillon.registry().dword(kIdKey, u"DeviceIdentifierIndex"), 3u);
  // After a restart the key is made again, from 0.
  quillon.registry().reboot();
  ASSERT_EQ(InitialSystem(), 1u);
  EXPECT_EQ(quillon.registry().dword(kIdKey, u"DeviceIdentifierIndex"), 0u);
}

// Storing Personal as a number makes the value unusable as a path. The data root then becomes the
// install folder itself, without the SolvaneTV\\Private part, and the device folder follows below
// it.
TEST_F(SystemTest, WithoutADocumentsFolderTheDataRootIsTheInstallFolder) {
  quillon.registry().setDword(kShellKey, u"Personal", 1);  // not a string
  ASSERT_EQ(InitialSystem(), 1u);
  EXPECT_EQ(std::u16string(DataRootFolder), install());
  ASSERT_EQ(InitialSystemForSelectedDevice(kFriendly, kPath), 1u);
  EXPECT_EQ(std::u16string(DeviceDataFolder), install() + u"AF0102020700001\\" + kFriendly + u"\\");
}

// Lets one registry request fail per case and expects InitialSystem to return 0 after exactly one
// box. The two failures on closing a key are the ones whose box is topmost.
TEST_F(SystemTest, EachFailingStartUpStepShowsItsBox) {
  struct Case {
    const char* what;
    DWORD operation;
    const char16_t* name;  // value or key named by the failing request
    int nth;               // the nth matching request fails
    std::u16string text;
    bool topmost;
  };
  // The number picks one request among those that match. The application key is opened twice by
  // the same name, and the second opening has to fail. For the closing cases no name is given, so
  // closings of whatever key are counted: the third belongs to the application key, the fourth to
  // the identifier key. An added or dropped closing in the start-up code shifts these numbers.
  const Case cases[] = {
      {"application key", kRegistryOpenKey, u"Software\\Solvane\\Application", 2,
       u"Important Data Struct Not Found(1).", false},
      {"language", kRegistryGetDword, u"Language", 1, u"Get Important Information Failed(1).", false},
      {"location", kRegistryGetDword, u"ISDBT Location", 1, u"Get Important Information Failed(2).", false},
      {"closing the application key", kRegistryCloseKey, nullptr, 3, u"Close Important Information Failed.", true},
      {"identifier key", kRegistryCreateKey, nullptr, 1, u"Create Important Data Struct Failed.", false},
      {"closing the identifier key", kRegistryCloseKey, nullptr, 4, u"Close Important Information Failed.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell.boxes.clear();
    int seen = 0;
    // A value name takes precedence over a subkey, and a request with neither does not match a
    // case that names one. The counter rises only on a full match and is tested for equality, so a
    // single request fails and later ones go through.
    quillon.registry().failWhen = [&](const RegistryOperationRequest& r) {
      if (r.Operation != c.operation) return false;
      if (c.name) {
        const LPCWSTR named = r.ValueName ? r.ValueName : r.SubKey;
        if (!named || std::u16string(named) != c.name) return false;
      }
      return ++seen == c.nth;
    };
    EXPECT_EQ(InitialSystem(), 0u);
    // The lambda refers to the counter and the case of this pass, so it must be removed before
    // they go out of scope.
    quillon.registry().failWhen = nullptr;
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, c.text);
    EXPECT_EQ(shell.boxes[0].caption, u"Error");
    EXPECT_EQ((shell.boxes[0].type & MB_TOPMOST) != 0, c.topmost);
  }
  shell.boxes.clear();
  // Initialising the component is a library call and not a registry request, so it is made to fail
  // by its name, outside the table.
  quillon.fail("QLN_InitializeComponent");
  EXPECT_EQ(InitialSystem(), 0u);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].text, u"Initialize COM Components Failed.");
}

// Follows one device from set-up to shutdown. The flags for the locks and the system go to 1 and
// back to 0, and -1500 is the volume found in newly made settings.
TEST_F(SystemTest, DeviceSetUpMakesTheFolderFilesLocksAndTimer) {
  ASSERT_EQ(InitialSystem(), 1u);
  ASSERT_EQ(InitialSystemForSelectedDevice(kFriendly, kPath), 1u);
  EXPECT_EQ(std::u16string(DeviceDataFolder), deviceFolder());
  EXPECT_TRUE(std::filesystem::exists(deviceHost("Environment.CCC")));
  EXPECT_TRUE(std::filesystem::exists(deviceHost("ProgramList.AAA")));
  EXPECT_EQ(ControlLocksReady(), 1u);
  EXPECT_EQ(SystemInitialised, 1u);
  EXPECT_EQ(GetEnvironmentSettingCurrentVolumeValue(), -1500);

  UnInitialSystem();
  EXPECT_EQ(ControlLocksReady(), 0u);
  EXPECT_EQ(SystemInitialised, 0u);
  EXPECT_EQ(quillon.detailsOf("QLN_TearFilterGraph"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(quillon.callCount("QLN_UninitializeComponent"), 1u);
  // The files are closed: they can be deleted now.
  EXPECT_TRUE(DeleteFileW((deviceFolder() + u"Environment.CCC").c_str()));
  UnInitialSystem();  // again: nothing left to undo, nothing fails
  // The graph is torn down on each call, even when nothing is set up, hence two calls in the log
  // after the second shutdown.
  EXPECT_EQ(quillon.callCount("QLN_TearFilterGraph"), 2u);
}

// Without a "#" in the path there is no instance name. The device folder then lies directly below
// the install folder, although a documents folder is available, and the instance level is left
// out.
TEST_F(SystemTest, ADevicePathWithoutInstanceNameUsesTheInstallFolder) {
  ASSERT_EQ(InitialSystem(), 1u);
  ASSERT_EQ(InitialSystemForSelectedDevice(kFriendly, u"no instance here"), 1u);
  EXPECT_EQ(std::u16string(DeviceDataFolder), install() + kFriendly + u"\\");
  // Made, so the device's files can be kept there.
  EXPECT_TRUE(std::filesystem::exists(temp.host("install/Solvane ISDB-T IT9175 BDA Filter/Environment.CCC")));
}

// The first set-up only serves to create the device folder. After the shutdown has closed the
// files, they are overwritten with older content, and the second set-up has to notice the version
// and start over.
TEST_F(SystemTest, AnOlderFormatVersionResetsTheDataFiles) {
  ASSERT_EQ(InitialSystem(), 1u);
  ASSERT_EQ(InitialSystemForSelectedDevice(kFriendly, kPath), 1u);
  // The device's files from an older version: settings 210109, a schedule, no guide sites.
  UnInitialSystem();
  ENVIRONMENT_SETTING old{};
  // Starts from the defaults, so that only the version and the volume differ. The volume -300 is
  // there to be lost: finding -1500 again afterwards shows that the old settings were not carried
  // over.
  InitialEnvironmentDefaults(&old);
  old.FormatVersion = 210109;
  old.Volume = -300;
  const auto stored = storeEnvironment(old);
  std::ofstream(deviceHost("Environment.CCC"), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(stored.data()), stored.size());
  // A count of 1 in two bytes. The length is given explicitly because the string would otherwise
  // end at the zero byte and only one byte would be written.
  std::ofstream(deviceHost("Schedule.SSS"), std::ios::binary | std::ios::trunc) << std::string("\x01\x00", 2);
  std::ofstream(deviceHost("IEPG.iii"), std::ios::binary | std::ios::trunc);

  ASSERT_EQ(InitialSystem(), 1u);
  ASSERT_EQ(InitialSystemForSelectedDevice(kFriendly, kPath), 1u);
  // The guide-site file was empty, so the default sites must have been written; the schedule count
  // drops from 1 to 0.
  EXPECT_EQ(ReadIEPGCount(), kDefaultIEPGSiteCount);
  EXPECT_EQ(ReadScheduleCount(), 0);
  EXPECT_EQ(GetEnvironmentSettingCurrentVolumeValue(), -1500);
  EXPECT_EQ(GetDigitalTVTotalChannelNumber(), 0);
  ENVIRONMENT_SETTING now{};
  ASSERT_TRUE(ReadEnvironmentFile(&now));
  EXPECT_EQ(now.FormatVersion, kEnvironmentFormatVersion);
}

// The settings file is opened before the schedule file fails, so there is something to undo. The
// checks come before UnInitialSystem, which shows that the failing set-up itself closes the file,
// shuts down the component and leaves no locks.
TEST_F(SystemTest, AFailingSetUpStepClosesWhatItOpened) {
  ASSERT_EQ(InitialSystem(), 1u);
  // The schedule file cannot be opened: a folder stands where it should be.
  std::filesystem::create_directories(deviceHost("Schedule.SSS"));
  EXPECT_EQ(InitialSystemForSelectedDevice(kFriendly, kPath), 0u);
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].text, u"Application Initialization Failed.");
  EXPECT_EQ(quillon.callCount("QLN_UninitializeComponent"), 1u);
  EXPECT_EQ(ControlLocksReady(), 0u);
  EXPECT_TRUE(DeleteFileW((deviceFolder() + u"Environment.CCC").c_str()));
  UnInitialSystem();  // after a failed set-up: no lock deleted that was never made
}

// ---- sound and picture

class SoundTest : public SystemTest {
 protected:
  // Runs both start-up steps and then forgets the library calls they made, so settings() returns
  // only what the test sends. The results are not checked here, since ASSERT cannot be used in a
  // constructor.
  SoundTest() {
    InitialSystem();
    InitialSystemForSelectedDevice(kFriendly, kPath);
    quillon.calls.clear();
  }
  std::vector<std::string> settings() const { return quillon.detailsOf("QLN_MiscellaneousSetting"); }
  // Reads the file itself, not the settings in memory, which is how the tests tell a changed value
  // from a saved one.
  std::string environmentBytes() const { return bytesOf(deviceHost("Environment.CCC")); }
};

// The results fit a scale with 300 units for ten levels, starting at -3000: 55 counts as five
// tens, -3000 + 5 * 300 = -1500. Level 250 ends at 0, the value for full volume. The last value is
// also read back from the file, because SetVolume saves at once.
TEST_F(SoundTest, VolumeLevelsMapToTheAudioScale) {
  SetVolume(55);
  SetVolume(250);
  SetVolume(0);
  EXPECT_EQ(settings(),
            (std::vector<std::string>{"cat 6 sub 1 value -1500", "cat 6 sub 1 value 0", "cat 6 sub 1 value -3000"}));
  EXPECT_EQ(GetEnvironmentSettingCurrentVolumeValue(), -3000);
  ENVIRONMENT_SETTING stored{};
  ASSERT_TRUE(ReadEnvironmentFile(&stored));
  EXPECT_EQ(stored.Volume, -3000);
}

// Muting is not a toggle: a second call sends -10000 again and the status stays 1. That value lies
// well below -3000, the lowest that a volume level gives. Level 30 sends -3000 + 3 * 300 = -2100
// in a single request and clears the mute flag in the file too.
TEST_F(SoundTest, MuteHoldsUntilTheNextVolume) {
  VolumeMute();
  VolumeMute();
  EXPECT_EQ(settings(), (std::vector<std::string>{"cat 6 sub 1 value -10000", "cat 6 sub 1 value -10000"}));
  EXPECT_EQ(GetEnvironmentSettingCurrentMuteStatus(), 1u);
  quillon.calls.clear();
  SetVolume(30);  // one call unmutes and sets the volume
  EXPECT_EQ(settings(), (std::vector<std::string>{"cat 6 sub 1 value -2100"}));
  EXPECT_EQ(GetEnvironmentSettingCurrentMuteStatus(), 0u);
  ENVIRONMENT_SETTING stored{};
  ASSERT_TRUE(ReadEnvironmentFile(&stored));
  EXPECT_EQ(stored.Mute, 0u);
}

// The last argument decides about saving. With 0 the value is sent and kept in memory while the
// file stays as it was; with 1 the file is written.
TEST_F(SoundTest, BalanceAndPictureSaveOnlyWhenAsked) {
  const std::string before = environmentBytes();
  ApplyAudioBalance(-5000, 0);
  EXPECT_EQ(GetEnvironmentSettingCurrentAudioBalance(), -5000);
  EXPECT_EQ(environmentBytes(), before);
  VideoDecoderQualityAdjustment(2, 0.5f, 0);
  EXPECT_EQ(GetEnvironmentSettingCurrentDigitalHue(), 0.5f);
  EXPECT_EQ(environmentBytes(), before);
  ApplyPictureAdjustment(4, 0.25f, 1);  // no such picture value
  EXPECT_EQ(environmentBytes(), before);
  // Two requests for three calls: picture value 4 does not exist, so it sends nothing, and it
  // saves nothing although saving was asked for.
  EXPECT_EQ(settings(), (std::vector<std::string>{"cat 6 sub 0 value -5000", "cat 5 sub 19 value 0.5"}));
  // The balance is the same as before, yet the file changes, because until now the value was held
  // in memory only.
  ApplyAudioBalance(-5000, 1);
  EXPECT_NE(environmentBytes(), before);
}

// Level 100 gives 0, which differs from the -1500 after set-up, so the check can tell that the
// value was taken over despite the refusal.
TEST_F(SoundTest, ARefusedRequestStillStoresTheValue) {
  quillon.failSetting(kSettingAudio, 1);
  SetVolume(100);
  EXPECT_EQ(GetEnvironmentSettingCurrentVolumeValue(), 0);
}

TEST_F(SoundTest, ToolsPageControlsFollowTheStoredSettingsAndTheDecoder) {
  dataStore().environment.InitialStartFlag = 0;  // not the first run: the stored values stay
  dataStore().environment.Balance = -5000;
  dataStore().environment.VoiceType = 2;
  // The box gets only two entries, 0 and 1, so 7 is no valid choice and entry 0 is selected
  // instead. The box is put on 1 beforehand to make that visible.
  dataStore().environment.VideoAccelerationMode = 7;
  dataStore().environment.Brightness = 100.0f;
  Form11->ComboBox_VideoDecoderOption->Items->Add(u"0");
  Form11->ComboBox_VideoDecoderOption->Items->Add(u"1");
  Form11->ComboBox_VideoDecoderOption->ItemIndex = 1;
  for (TTrackBar* bar : {Form11->TrackBar_Brightness, Form11->TrackBar_Contrast, Form11->TrackBar_Hue,
                         Form11->TrackBar_Saturation, Form11->TrackBar_Balance}) {
    bar->Max = 100;
    // A mark that none of the expected results share: a bar still at 7 afterwards was left alone.
    bar->Position = 7;
  }
  // The first two numbers are the ends of the range and the third is the step. Brightness 100 in a
  // range from 0 to 200 lies half-way, which is position 50 on a bar with maximum 100. For
  // contrast the step is 0, so no position is worked out and the bar stays at 7, though its hint
  // is still filled in.
  quillon.procAmp[0] = std::array<FLOAT, 4>{0.0f, 200.0f, 1.0f, 100.0f};
  quillon.procAmp[1] = std::array<FLOAT, 4>{0.0f, 200.0f, 0.0f, 100.0f};  // step 0
  SetupVideoDecoderAndApplySettings();
  // In whole numbers -5000 / 2000 is -2, and 25 is added to it.
  EXPECT_EQ(Form11->TrackBar_Balance->Position(), 23);  // -5000 / 2000 + 25
  EXPECT_EQ(UnicodeString(Form11->TrackBar_Balance->Hint), u"23");
  EXPECT_EQ(Form11->ComboBox_VideoDecoderOption->ItemIndex(), 0);
  EXPECT_TRUE(Form11->RadioButton_Sub->Checked());
  EXPECT_FALSE(Form11->RadioButton_Main->Checked());
  EXPECT_EQ(Form11->TrackBar_Brightness->Position(), 50);
  EXPECT_EQ(UnicodeString(Form11->TrackBar_Brightness->Hint), u"50");
  EXPECT_EQ(Form11->TrackBar_Contrast->Position(), 7);  // the range gives no position
  EXPECT_EQ(UnicodeString(Form11->TrackBar_Contrast->Hint), u"7");
  EXPECT_TRUE(Form11->TrackBar_Hue->Enabled());

  quillon.dxvaStatus = 1;  // hardware acceleration: the picture controls are off
  SetupVideoDecoderAndApplySettings();
  EXPECT_FALSE(Form11->TrackBar_Hue->Enabled());
  EXPECT_FALSE(Form11->TrackBar_Brightness->Enabled());
}

// ---- the current channel's tab (needs a set-up device: the current channel is the store's)

TEST_F(SoundTest, TheCurrentChannelsTabAndRowAreSelected) {
  // Channel 3 is the current one and stands in the second tab, in row 1 behind channel 2. The
  // first tab holds channel 1 alone.
  dataStore().programListHead.ChannelCount = 3;
  dataStore().programListHead.CurrentChannel = 3;
  ChannelTabs[0].Kind = 0;
  ChannelTabs[1].Kind = 1;
  ChannelTabs[0].Channels[0] = 1;
  ChannelTabs[1].Channels[0] = 2;
  ChannelTabs[1].Channels[1] = 3;
  // Set-up may have left entries in the log, and the checks below compare its whole content.
  windows.clearLog();

  quillon.setResult("QLN_CheckDigitalTVNetworkType", 4);  // no channel tabs on this network
  SelectChannelListTabByCurrentChannel();
  EXPECT_TRUE(windows.log.empty());

  // With a network that has tabs, the same call now finds channel 3 in the tab of kind 1. Both tab
  // variables and the two tab pictures have to agree with that.
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
  SelectChannelListTabByCurrentChannel();
  EXPECT_EQ(DisplayedChannelTabKind, 1u);
  EXPECT_EQ(SelectedChannelTabKind, 1u);
  EXPECT_FALSE(Form11->Image_SelectCHListView1_P->Visible());
  EXPECT_TRUE(Form11->Image_SelectCHListView2_P->Visible());
  ASSERT_EQ(windows.ops(), (std::vector<std::string>{"TForm11::SelectChannelListTab"}));
  EXPECT_EQ(windows.log[0].args[0], u"1");

  // After a play on channel 1: the selection leaves tab 2 and the first tab shows row 0.
  windows.clearLog();
  dataStore().programListHead.CurrentChannel = 1;
  HighlightCurrentChannelInLists();
  // The order matters: the old selection is cleared first, then the other tab is shown, and the
  // row is selected last, in the tab that is now visible.
  EXPECT_EQ(windows.ops(), (std::vector<std::string>{"TForm11::ClearChannelSelection", "TForm11::ShowTabOfKind",
                                                     "TForm11::SelectChannelRow"}));
  EXPECT_EQ(windows.log[2].args[0], u"0");
  EXPECT_EQ(SelectedChannelTabKind, 0u);
  EXPECT_EQ(ChannelTabs[0].SelectedRow, 0);

  // A channel in no tab changes nothing.
  windows.clearLog();
  dataStore().programListHead.CurrentChannel = 9;
  HighlightCurrentChannelInLists();
  EXPECT_TRUE(windows.log.empty());
}

}  // namespace
