// What the menu window's pages keep for the user, driven by the user's clicks and keys: the scan
// page's channel field between openings, the live control bar while a recorded file is only
// selected (a double click plays it), and the record folder, shown as this system writes paths and
// reset into a folder of the viewer's own among the user's videos.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/path.h"
#include "platform/win32/wstring.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/registry_settings.h"
#include "viewer/forms/Unit11.h"

namespace viewerforms {
namespace {

constexpr char16_t kAppKey[] = u"HKCU\\Software\\Solvane\\Application";
constexpr char16_t kShellKey[] = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

class MenuPagesKeep : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    remake();
  }
  // The windows made again (they read the record folder when they are made).
  void remake() {
    showMenuWindowBesideMain();
    menu = vcl::Input(Form11);
  }
  // Where a control lies in the menu window's client area, (x, y) inside it.
  static TPoint inForm(TControl* c, int x, int y) {
    TPoint p{c->GetLeft() + x, c->GetTop() + y};
    for (TControl* parent = c->GetParent(); parent && !dynamic_cast<TForm*>(parent); parent = parent->GetParent()) {
      p.X += parent->GetLeft();
      p.Y += parent->GetTop();
    }
    return p;
  }
  // The user moves onto a skinned button's picture and clicks it.
  void clickButton(const char16_t* name) {
    TControl* c = Form11->Skin->get<TControl>(name);
    ASSERT_NE(c, nullptr);
    const TPoint p = inForm(c, c->GetWidth() / 2, c->GetHeight() / 2);
    menu.move(p.X, p.Y);
    menu.click(p.X, p.Y);
    time.pump();
  }
  TEdit* edit(const char16_t* name) const { return Form11->Skin->get<TEdit>(name); }

  viewertest::TempFolder folder;
  uikit::ScriptedShell shell;
  vcl::Input menu{nullptr};
};

// The channel a user typed on the manual scan is there again when the page opens again.
TEST_F(MenuPagesKeep, TheScanPagesChannelFieldKeepsWhatTheUserTyped) {
  useJapaneseTerrestrialDevice();
  Form11->SwitchToPage(0);
  time.pump();
  clickButton(u"Image_Info_Main_ScanButton_N");
  ASSERT_TRUE(Form11->Panel_Page1_CHList_SubScanPanel->GetVisible());
  clickButton(u"Image_MenulScan_Button_N");
  TEdit* field = edit(u"Edit_MenulScan_SlectFrequencyOrChannel");
  ASSERT_TRUE(field->GetVisible());
  EXPECT_EQ(std::u16string(field->GetText()), u"13") << "the configuration's first channel";
  QWidget* w = field->widget();
  w->setFocus();
  QTest::keyClick(w, Qt::Key_End);
  for (int i = 0; i < 4; ++i) QTest::keyClick(w, Qt::Key_Backspace);
  QTest::keyClicks(w, "27");
  EXPECT_EQ(std::u16string(field->GetText()), u"27");

  clickButton(u"Image_Info_Main_Ch_List_Button_N");
  ASSERT_FALSE(Form11->Panel_Page1_CHList_SubScanPanel->GetVisible());
  clickButton(u"Image_Info_Main_ScanButton_N");
  ASSERT_TRUE(Form11->Panel_Page1_CHList_SubScanPanel->GetVisible());
  EXPECT_EQ(std::u16string(field->GetText()), u"27");

  // Another device's configuration starts from its own first values.
  core.setIsdbtLocation(2);
  clickButton(u"Image_Info_Main_Ch_List_Button_N");
  clickButton(u"Image_Info_Main_ScanButton_N");
  EXPECT_EQ(std::u16string(field->GetText()), u"7");
}

// While live television plays, a single click on a recorded file selects it and the live control
// bar stays; the double click plays it.
TEST_F(MenuPagesKeep, ASingleClickOnARecordedFileKeepsTheLiveBar) {
  viewer::SetDeviceDataFolder(folder.platform() + u"\\");
  for (const char* name : {"a", "b"}) {
    std::ofstream(folder.host(std::string(name) + ".ts")) << "media";
    std::u16string path = folder.platform(std::string(name) + ".ts");
    path.append(2, u'\0');
    viewer::RECORD_LIST_INFO r{};
    viewer::InitialRecordListInfo(&r);
    r.Start = SYSTEMTIME{2026, 3, 4, 5, 6, 20, 0, 0};
    r.End = SYSTEMTIME{2026, 3, 4, 5, 7, 20, 0, 0};
    r.pMediaPath = path.data();
    r.MediaPathLength = static_cast<DWORD>(path.size());
    const HANDLE h = viewer::OpenRecordInfoFile(folder.platform(std::string(name) + ".OOO").c_str());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(viewer::WriteRecordInfoFile(h, &r), 1u);
    viewer::CloseRecordInfoFile(h);
  }
  viewer::ClearRecordList();
  Form11->ClearRecordFileList();
  viewer::FindAllRecordInfoFile(nullptr);
  core.setSource(viewer::kSourceLive);
  core.setGraphBuilt(true);
  RecordFileListState.SelectedRow = kNoRow;
  Form11->SwitchToPage(4);
  time.pump();
  core.log.clear();

  TImage* rows = Form11->Skin->image(u"Image_RecFileListView_Main_Text");
  const TPoint row1 = inForm(rows, 100, 59 + 20);
  menu.move(row1.X, row1.Y);
  menu.click(row1.X, row1.Y);
  time.pump();
  EXPECT_EQ(RecordFileListState.SelectedRow, 1);
  EXPECT_EQ(std::count(core.log.begin(), core.log.end(), "SetPlayFileControlPanel"), 0)
      << "the live bar stays while live television plays";
  EXPECT_TRUE(Form1->Skin->get<TControl>(u"Panel_Live")->GetVisible()) << "the live bar stays while live television plays";
  EXPECT_FALSE(Form1->Skin->get<TControl>(u"Panel_PlayFile")->GetVisible());

  menu.doubleClick(row1.X, row1.Y);
  time.pump();
  EXPECT_NE(std::find(core.log.begin(), core.log.end(), "ConstructPlayFileDirectShowFilterGraph"), core.log.end());
}

// The tools page shows the record folder with '/' between names; Reset gives the folder of the
// viewer's own among the user's videos, made when missing.
TEST_F(MenuPagesKeep, TheRecordFolderShowsAsThisSystemWritesItAndResetGivesTheVideosFolder) {
  core.setVideoPid(0x100);
  const std::u16string install = folder.platform("install") + u"\\";
  std::filesystem::create_directories(folder.host("install"));
  std::copy(install.begin(), install.end(), viewer::InstallPath);
  viewer::InstallPath[install.size()] = 0;
  const std::u16string elsewhere = folder.platform("elsewhere") + u"\\";
  std::copy(elsewhere.begin(), elsewhere.end(), viewer::RecordFolder);
  viewer::RecordFolder[elsewhere.size()] = 0;
  quillon.registry().setString(kAppKey, u"Install Path", install);
  quillon.registry().setString(kShellKey, u"My Video", folder.platform("Videos"));
  remake();
  Form11->SwitchToPage(2);
  time.pump();
  TEdit* box = edit(u"Edit_SetupPath");
  EXPECT_EQ(std::u16string(box->GetText()), win32::fromUtf8(folder.host("elsewhere") + "/"));

  clickButton(u"Image_Info_Main_ResetButton_N");
  const std::u16string own = folder.platform("Videos") + u"\\SolvaneTV\\";
  EXPECT_EQ(std::u16string(viewer::RecordFolder), own);
  EXPECT_EQ(quillon.registry().string(kAppKey, u"Default Record Path"), own);
  EXPECT_TRUE(std::filesystem::is_directory(folder.host("Videos/SolvaneTV")));
  EXPECT_EQ(std::u16string(box->GetText()), win32::fromUtf8(folder.host("Videos/SolvaneTV") + "/"));
  EXPECT_EQ(std::u16string(box->GetText()).find(u'\\'), std::u16string::npos);
}

}  // namespace
}  // namespace viewerforms
