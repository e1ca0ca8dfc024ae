// The menu window's tools page against FakeCore and FakeQuillon (its registry in memory): balance
// and picture bars on the decoder's narrowed ranges, hardware acceleration, the voice radios, the
// antenna group, Reset, the record folder chosen with the scripted folder dialog and stored by
// Select, and the screenshot of the page.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <fstream>
#include <string>

#include "platform/ui/screen_surface.h"
#include "platform/win32/path.h"
#include "platform/win32/wstring.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/language.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/window_language_lines.h"

namespace viewerforms {
namespace {

// SetUp seeds the install path under this key, and the tests read the record folder and the
// language back from it, so seeding and checking have to name the same key.
constexpr char16_t kAppKey[] = u"HKCU\\Software\\Solvane\\Application";

// Widens byte by byte, so the text must be plain 7-bit ASCII; a UTF-8 sequence of two bytes would
// turn into two wrong characters.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The windows' English text of a line, "L<n>" when the table has none.
std::u16string english(int n) {
  // A linear search by line number, since the position in the table is not the line number;
  // texts[0] is the English column.
  for (const viewer::LanguageLine& line : viewer::kWindowLanguageLines)
    if (line.line == n) return ascii(line.texts[0]);
  return ascii("L" + std::to_string(n));
}

// A folder as the folder box shows it: '/' between names.
std::u16string shown(const std::u16string& folder) { return win32::fromUtf8(win32::hostPath(folder)); }

// Nothing is checked against the target's size: it must hold text.size() + 1 characters. The
// terminator is written by hand because the copy ends with the last character of the text.
void setFolder(WCHAR* target, const std::u16string& text) {
  std::copy(text.begin(), text.end(), target);
  target[text.size()] = 0;
}

// File calls of the UI thread with an ordinary user's rights for the guard's life (root may
// write into read-only folders).
class Unprivileged {
 public:
  // The effective user stays root; only the ids Linux uses for this thread's file access change.
  // Moving the file-system user from 0 to another id also takes away root's right to pass over
  // permission bits, which is what makes a 0555 folder refuse writes. Without root the constructor
  // does nothing, as the bits apply already.
  Unprivileged() : root_(::geteuid() == 0) {
    if (!root_) return;
    ::setfsgid(65534);
    ::setfsuid(65534);
  }
  // Going back to user 0 is allowed because the effective user never stopped being 0. Everything
  // after the guard's scope, the temporary folder's removal included, runs with root's file rights
  // again.
  ~Unprivileged() {
    if (!root_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }

 private:
  // Decided once at construction, so the destructor undoes exactly what the constructor did.
  bool root_;
};

// Each test starts with newly built windows, the menu window open on the tools page and the record
// folder equal to the install folder. A test changes the stores or the fakes, calls FillToolsPage
// when the page has to read them again, then works the controls and checks both the controls and
// the stores.
class ToolsPage : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    core.setVideoPid(0x100);  // the core's records ready: its settings answer
    // The windows' English lines where the table has them, "L<n>" elsewhere.
    setLanguageLines(1600, english);
    // The closing backslash belongs to the value: Reset and the fallback of Select are compared
    // with this string character for character.
    install = folders.platform("install") + u"\\";
    std::filesystem::create_directories(folders.host("install"));
    setFolder(viewer::InstallPath, install);
    setFolder(viewer::RecordFolder, install);
    quillon.registry().setString(kAppKey, u"Install Path", install);
    // The windows are built again only now, after the language lines, folders and registry value
    // are in place, so anything they read while being built is this test's data.
    forms::DestroyViewerForms();
    forms::CreateViewerForms();
    Form1->SetBounds(300, 80, Form1->GetWidth(), Form1->GetHeight());
    Form1->Show();
    Form11->Show();
    // Page 2 is the tools page. Reset and Select, when the window itself is the sender, act only
    // while it is showing, so tests that want them ignored switch to another page first.
    Form11->SwitchToPage(2);
    time.pump();
  }
  // The caller names the type; it has to fit the control that carries this name.
  template <typename T>
  T* tool(const char16_t* name) const {
    return Form11->Skin->get<T>(name);
  }
  TEdit* edit() const { return tool<TEdit>(u"Edit_SetupPath"); }
  // Empty when no such value is stored, so comparing it with a folder also fails if nothing was
  // written.
  std::optional<std::u16string> storedFolder() {
    return quillon.registry().string(kAppKey, u"Default Record Path");
  }
  // Passes the window as the sender and leaves the page as it is, so the same call stores on the
  // tools page and stores nothing on page 0.
  void select() { Form11->Image_Info_Main_SlectButton_MClick(Form11); }

  viewertest::TempFolder folders;
  uikit::ScriptedShell shell;
  std::u16string install;
};

TEST_F(ToolsPage, TheBalanceBarShowsTheStoredBalanceAndSetsItsOwn) {
  // 3000 lies between two positions of the bar. The numbers here fit a centre of 25 and 2000 a
  // step: 3000 / 2000 is cut to 1, giving 26, while 26 read back would be 2000. A fill that wrote
  // its position back would therefore show up in the next check but one.
  viewer::dataStore().environment.Balance = 3000;
  Form11->FillToolsPage();
  EXPECT_EQ(Form11->TrackBar_Balance->Position, 26);
  EXPECT_EQ(viewer::dataStore().environment.Balance, 3000) << "filling keeps the stored value";
  // One step below the centre: (24 - 25) * 2000 = -2000. Unlike the fill, a move of the bar does
  // store.
  Form11->TrackBar_Balance->Position = 24;
  EXPECT_EQ(viewer::dataStore().environment.Balance, -2000);
  EXPECT_EQ(UnicodeString(Form11->TrackBar_Balance->Hint), u"24");
}

TEST_F(ToolsPage, PictureBarsSpanTheNarrowedRanges) {
  struct Case {
    DWORD index;
    std::array<FLOAT, 4> range;
    FLOAT low, high;
  } ranges[] = {{0, {0, 200, 1, 100}, 70, 130},
                {1, {0, 200, 1, 100}, 50, 150},
                {2, {-180, 180, 1, 0}, -72, 72},
                {3, {0, 100, 1, 50}, 0, 100}};
  // Each index is narrowed by its own rule: 0 to 200 becomes 70 to 130 for index 0 but 50 to 150
  // for index 1, index 2 keeps two fifths of each side, and index 3 keeps its whole range.
  for (const Case& c : ranges) {
    FLOAT low = 0, high = 0;
    // Asserted, because low and high mean something only after a successful call.
    ASSERT_TRUE(viewer::NarrowPictureRange(c.index, c.range, &low, &high));
    EXPECT_FLOAT_EQ(low, c.low) << c.index;
    EXPECT_FLOAT_EQ(high, c.high) << c.index;
  }

  // Only indexes 0 and 3 get a range. Contrast has none, which is the case of a bar that must
  // neither be moved by the fill nor store anything.
  quillon.procAmp[0] = std::array<FLOAT, 4>{0, 200, 1, 100};
  quillon.procAmp[3] = std::array<FLOAT, 4>{0, 100, 1, 50};
  viewer::ENVIRONMENT_SETTING& e = viewer::dataStore().environment;
  e.Brightness = 100;
  e.Saturation = 50;
  e.Contrast = 7;
  Form11->TrackBar_Contrast->Position = 33;
  Form11->FillToolsPage();
  // 100 lies halfway between 70 and 130, so the bar stands at 50 of 100.
  EXPECT_EQ(Form11->TrackBar_Brightness->Position, 50);
  EXPECT_EQ(Form11->TrackBar_Contrast->Position, 33) << "no range: the bar stays";
  EXPECT_EQ(e.Brightness, 100);
  Form11->TrackBar_Brightness->Position = 75;
  // 70 + 75 * (130 - 70) / 100 = 115.
  EXPECT_FLOAT_EQ(e.Brightness, 115);
  Form11->TrackBar_Saturation->Position = 1;
  // The range 0 to 100 is not narrowed, so position and value are the same number.
  EXPECT_FLOAT_EQ(e.Saturation, 1);
  // The bar was set to 33 above, yet the stored 7 remains: without a range a move has no value to
  // store.
  EXPECT_EQ(e.Contrast, 7);
}

TEST_F(ToolsPage, HardwareAccelerationDisablesThePictureBarsAndResetKeepsThem) {
  // The range is there on purpose, so that acceleration alone can be the reason for the disabled
  // bars.
  quillon.procAmp[0] = std::array<FLOAT, 4>{0, 200, 1, 100};
  quillon.dxvaStatus = 1;
  viewer::ENVIRONMENT_SETTING& e = viewer::dataStore().environment;
  e.Brightness = 88;
  e.Balance = 6000;
  // Position 30 is where 88 belongs on 70 to 130 (70 + 30 * 60 / 100 = 88), so bar and store agree
  // before Reset and any change to either is seen.
  Form11->TrackBar_Brightness->Position = 30;
  Form11->FillToolsPage();
  EXPECT_FALSE(Form11->TrackBar_Brightness->Enabled);
  EXPECT_FALSE(Form11->TrackBar_Saturation->Enabled);
  // The folder, the skip seconds, the voice and the balance all start away from their defaults, so
  // each check after Reset proves a real change.
  setFolder(viewer::RecordFolder, u"\\elsewhere\\");
  CMSkipSeconds = 25;
  VoiceSelection = 2;
  Form11->Image_Info_Main_ResetButton_MClick(Form11);
  EXPECT_EQ(Form11->TrackBar_Brightness->Position, 30);
  EXPECT_FLOAT_EQ(e.Brightness, 88);
  EXPECT_EQ(Form11->TrackBar_Balance->Position, 25);
  EXPECT_EQ(e.Balance, 0);
  EXPECT_EQ(VoiceSelection, 1u);
  EXPECT_EQ(e.VoiceType, 1u);
  EXPECT_TRUE(Form11->RadioButton_Main_Sub->Checked);
  EXPECT_EQ(CMSkipSeconds, 17);
  EXPECT_EQ(std::u16string(viewer::RecordFolder), install);
  EXPECT_EQ(std::u16string(edit()->Text), shown(install));
  // Reset writes the folder to the registry itself; no Select is needed.
  EXPECT_EQ(storedFolder(), install);

  // Without acceleration Reset applies the defaults.
  quillon.dxvaStatus = 0;
  // The same button once acceleration is off: the bars are enabled again and brightness goes to
  // 100, the middle of its range.
  Form11->Image_Info_Main_ResetButton_MClick(nullptr);
  EXPECT_TRUE(Form11->TrackBar_Brightness->Enabled);
  EXPECT_EQ(Form11->TrackBar_Brightness->Position, 50);
  EXPECT_FLOAT_EQ(e.Brightness, 100);
}

TEST_F(ToolsPage, ResetActsOnlyOnTheToolsPageOrFromTheCore) {
  CMSkipSeconds = 25;
  Form11->SwitchToPage(4);
  // With the window as sender, Reset looks at the page and leaves the 25 alone on page 4; the null
  // sender below skips that test and restores 17.
  Form11->Image_Info_Main_ResetButton_MClick(Form11);
  EXPECT_EQ(CMSkipSeconds, 25);
  Form11->Image_Info_Main_ResetButton_MClick(nullptr);
  EXPECT_EQ(CMSkipSeconds, 17);
}

TEST_F(ToolsPage, VoiceRadiosSelectTheVoiceAndTheBarsPictures) {
  core.setSource(viewer::kSourceLive);
  for (DWORD location : {1u, 2u}) {
    core.setIsdbtLocation(location);
    // Hidden again for each location, or pictures shown in the first round would still be visible
    // in the second, where none may appear.
    for (const char16_t* name : {u"Image_SelectVoiceButton_Main_JAP_N", u"Image_SelectVoiceButton_Sub_JAP_N",
                                 u"Image_SelectVoiceButton_M_S_JAP_N"})
      image(name)->Visible = false;
    struct Click {
      TRadioButton* radio;
      DWORD voice;
      const char16_t* shown;
    } clicks[] = {{Form11->RadioButton_Main, 0, u"Image_SelectVoiceButton_Main_JAP_N"},
                  {Form11->RadioButton_Sub, 2, u"Image_SelectVoiceButton_Sub_JAP_N"},
                  {Form11->RadioButton_Main_Sub, 1, u"Image_SelectVoiceButton_M_S_JAP_N"}};
    for (const Click& c : clicks) {
      c.radio->Click();
      EXPECT_EQ(VoiceSelection, c.voice);
      // The voice changes at both locations, but its picture on the control bar appears at
      // location 1 only.
      EXPECT_EQ(image(c.shown)->GetVisible(), location == 1) << location << " " << c.voice;
    }
  }
  // Each round ends with RadioButton_Main_Sub, so its picture is the one left in the full-screen
  // window.
  EXPECT_TRUE(Form2->Image_FullScreen_SelectVoiceButton_M_S_JAP_N->GetVisible());
  EXPECT_FALSE(Form2->Image_FullScreen_SelectVoiceButton_Sub_JAP_N->GetVisible());
}

TEST_F(ToolsPage, AntennaPowerIsOfferedOnSatelliteNetworksOnly) {
  for (DWORD type : {13u, 9u, 15u}) {
    quillon.setResult("QLN_CheckDigitalTVNetworkType", type);
    // Set to on in each round, so for type 13 the unchecked On button comes from the network type
    // and not from the power state.
    AntennaPowerOn = 1;
    Form11->FillToolsPage();
    const bool offered = type != 13;
    EXPECT_EQ(Form11->GroupBox_AntennaPower->Enabled, offered) << type;
    EXPECT_EQ(Form11->RadioButton_AntennaPower_On->Enabled, offered) << type;
    EXPECT_EQ(Form11->RadioButton_AntennaPower_On->Checked, offered) << type;
    EXPECT_FALSE(Form11->RadioButton_AntennaPower_Off->Checked) << type;
  }
  // The loop ended on type 15, which leaves the group enabled for the click. Clearing the calls
  // makes the count below the click's own.
  quillon.calls.clear();
  Form11->RadioButton_AntennaPower_Off->Click();
  EXPECT_EQ(AntennaPowerOn, 0u);
  EXPECT_EQ(quillon.callCount("QLN_DigitalTelevisionDeviceSetLNBPower"), 1u);
}

TEST_F(ToolsPage, SelectStoresAWritableFolderWithItsSeparator) {
  std::filesystem::create_directories(folders.host("rec"));
  // Typed without a separator at the end; Select has to add it in all three places checked below.
  edit()->Text = folders.platform("rec");
  select();
  const std::u16string expected = folders.platform("rec") + u"\\";
  EXPECT_EQ(std::u16string(viewer::RecordFolder), expected);
  EXPECT_EQ(std::u16string(edit()->Text), shown(expected));
  EXPECT_EQ(storedFolder(), expected);
  EXPECT_FALSE(std::filesystem::exists(folders.host("rec/Test.ZZZ"))) << "the probe is gone";

  // A missing folder is created with its parents.
  edit()->Text = folders.platform("new/deeper");
  select();
  EXPECT_TRUE(std::filesystem::is_directory(folders.host("new/deeper")));
  EXPECT_EQ(storedFolder(), folders.platform("new/deeper") + u"\\");
}

TEST_F(ToolsPage, SelectFallsBackToTheInstallationFolder) {
  // A plain file where a folder is needed makes "plain/sub" impossible to create. The other path
  // holds a single name of 600 characters, more than the 255 bytes Linux file systems commonly
  // allow.
  std::ofstream(folders.host("plain")) << "a file";
  const std::u16string longFolder = folders.platform("") + u"\\" + std::u16string(600, u'x');
  for (const std::u16string& typed : {folders.platform("plain/sub"), longFolder}) {
    // Another folder is put in for each round, so finding the install folder afterwards proves
    // that Select replaced it.
    setFolder(viewer::RecordFolder, u"\\before\\");
    edit()->Text = typed;
    select();
    EXPECT_EQ(std::u16string(viewer::RecordFolder), install);
    EXPECT_EQ(std::u16string(edit()->Text), shown(install));
    EXPECT_EQ(storedFolder(), install);
  }
  // Select elsewhere stores nothing.
  Form11->SwitchToPage(0);
  // This folder exists and would be accepted, so only the page can be what keeps "kept" in the
  // registry.
  edit()->Text = folders.platform("install");
  quillon.registry().setString(kAppKey, u"Default Record Path", u"kept");
  select();
  EXPECT_EQ(storedFolder(), u"kept");
}

TEST_F(ToolsPage, TheFolderButtonRefusesAFolderItCannotWrite) {
  std::filesystem::create_directories(folders.host("ok"));
  std::filesystem::create_directories(folders.host("readonly"));
  ::chmod(folders.host("readonly").c_str(), 0555);
  // The folder the edit box must return to after a refusal; it differs from the typed text, so the
  // two cannot be confused.
  setFolder(viewer::RecordFolder, install);
  edit()->Text = u"typed";

  shell.queueFolder(std::nullopt);
  Form11->Image_Tool_SetupPathButton_MClick(nullptr);
  EXPECT_EQ(std::u16string(edit()->Text), u"typed") << "cancelled: nothing changes";
  ASSERT_EQ(shell.folderRequests.size(), 1u);
  // The dialog is opened on the text in the edit box, not on the stored record folder.
  EXPECT_EQ(shell.folderRequests[0], u"typed");

  shell.queueFolder(folders.platform("ok"));
  Form11->Image_Tool_SetupPathButton_MClick(nullptr);
  EXPECT_EQ(std::u16string(edit()->Text), shown(folders.platform("ok") + u"\\"));
  EXPECT_TRUE(shell.boxes.empty());

  shell.queueFolder(folders.platform("readonly"));
  {
    // The guard covers the button's call alone: root could write into the folder in spite of its
    // mode, and the refusal would never come.
    Unprivileged user;
    Form11->Image_Tool_SetupPathButton_MClick(nullptr);
  }
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].caption, u"Warning");
  EXPECT_EQ(shell.boxes[0].text, english(333));
  // The type combines several flags, so only this bit is compared.
  EXPECT_EQ(shell.boxes[0].type & MB_TOPMOST, MB_TOPMOST);
  EXPECT_EQ(std::u16string(edit()->Text), shown(install)) << "the current record folder comes back";
  EXPECT_EQ(std::u16string(viewer::RecordFolder), install) << "only Select stores a folder";
}

// The language list offers the nine languages by their own names, on the one the next start takes;
// a choice other than the language in use says it shows from the next start, and Select stores
// only "Language" (the record folder, the channels and bookings stay as they are).
TEST_F(ToolsPage, TheLanguageListStoresAChoiceForTheNextStart) {
  // Codes count from 1 and list entries from 0: code 1 is entry 0, and entry 3 is stored as 4.
  viewer::LanguageCode = 1;
  quillon.registry().setDword(kAppKey, u"Language", 1);
  quillon.registry().setString(kAppKey, u"Default Record Path", install);
  Form11->FillToolsPage();
  auto* list = tool<TComboBox>(u"ComboBox_Language");
  auto* note = tool<TStaticText>(u"StaticText_LanguageNextStart");
  const char16_t* names[] = {u"English",  u"Deutsch",   u"Français", u"日本語",  u"繁體中文",
                             u"简体中文", u"Português", u"Español",  u"Italiano"};
  ASSERT_EQ(list->Items->Count(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(std::u16string(list->Items->Strings(i)), names[i]);
  EXPECT_EQ(list->ItemIndex, 0);
  EXPECT_FALSE(note->GetVisible());
  EXPECT_EQ(std::u16string(tool<TGroupBox>(u"GroupBox_Language")->Caption), english(1560));

  // The user chooses Japanese: the note shows; nothing is stored before Select.
  list->combo()->setCurrentIndex(3);
  list->combo()->activated(3);
  EXPECT_TRUE(note->GetVisible());
  EXPECT_EQ(std::u16string(note->Caption), english(1561));
  EXPECT_EQ(quillon.registry().dword(kAppKey, u"Language"), 1u);
  select();
  EXPECT_EQ(quillon.registry().dword(kAppKey, u"Language"), 4u);
  EXPECT_EQ(viewer::LanguageCode, 1u) << "the windows keep their language until the next start";
  EXPECT_EQ(storedFolder(), install);

  // Opened again, the page shows the language of the next start, and says so; Reset keeps it.
  Form11->FillToolsPage();
  EXPECT_EQ(list->ItemIndex, 3);
  EXPECT_TRUE(note->GetVisible());
  // Reset restores the other defaults but leaves the language waiting for the next start.
  Form11->Image_Info_Main_ResetButton_MClick(Form11);
  EXPECT_EQ(quillon.registry().dword(kAppKey, u"Language"), 4u);

  // Back to the language in use: the note goes.
  list->combo()->setCurrentIndex(0);
  list->combo()->activated(0);
  EXPECT_FALSE(note->GetVisible());
  select();
  EXPECT_EQ(quillon.registry().dword(kAppKey, u"Language"), 1u);
}

TEST_F(ToolsPage, TheToolsPageMatchesItsGolden) {
  Form11->FillToolsPage();
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form11->GetHandle()));
  // Saved before the comparison, so the picture is there to look at when the match fails.
  shot.save(QString::fromStdString(::testing::TempDir() + "tools_page.png"));
  uikit::CompareOptions options;
  // The title, and the record folder, which is the test's own temporary folder.
  options.masks = {QRect(6, 2, 251, 23), QRect(6 + 7 + 60, 48 + 281 + 26, 151, 24)};
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("tools_page.png"), options));
}

}  // namespace
}  // namespace viewerforms
