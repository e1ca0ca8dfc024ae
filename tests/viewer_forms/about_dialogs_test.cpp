// The about window (close box following the window's width, the 250-ms close on the virtual
// clock, the link through the scripted shell) and the add-link dialog with its short message.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/screen_surface.h"
#include "platform/win32/sync.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/data_store.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit4.h"
#include "viewer/forms/Unit5.h"
#include "viewer/forms/Unit6.h"

namespace viewerforms {
namespace {

// Drives the about window, the add-link dialog and the short message with simulated mouse and
// keyboard input, and checks what is visible, what is stored and who holds the guide lock. Each
// test starts with rebuilt windows, fresh in-memory lists and a data folder of its own. Input goes
// through vcl::Input or straight to a handler; time.pump() then lets the windows catch up, and
// time.advance() moves the virtual clock where a delay matters. Sites are stored through the
// dialog itself and read back with the viewer's own list functions.
class AboutDialogs : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // Set before the windows are remade, so that they are built with the test's language lines in
    // place.
    setLanguageLines();
    remakeWindows();
    viewer::InitialInMemoryLists();
    viewer::SetDeviceDataFolder(folder.platform());
  }
  void TearDown() override {
    // The site file is closed before the temporary folder goes, which happens only when the
    // fixture's members are destroyed after TearDown.
    viewer::CloseIEPGFile();
    viewer::UnInitialInMemoryLists();
    WindowsTest::TearDown();
  }
  // Types the dialog's two texts and clicks its Start button through the mouse path.
  void addSite(const std::u16string& name, const std::u16string& address) {
    Form6->Edit_Internet_Name->Text = name;
    Form6->Edit_Internet_Address->Text = address;
    Form6->Show();
    time.pump();
    vcl::Input dialog(Form6);
    dialog.move(180, 150);
    dialog.click(180, 150);
    time.pump();
  }

  viewertest::TempFolder folder;
  uikit::ScriptedShell shell;
};

TEST_F(AboutDialogs, TheCloseBoxFollowsTheWindowWidth) {
  // The cases sit on both sides of each edge: at the window's initial width the box answers for x
  // from 313 to 330 and y from 4 to 19.
  struct Case {
    int x, y;
    bool shown;
  } cases[] = {{312, 10, false}, {313, 10, true}, {330, 10, true}, {331, 10, false},
               {320, 3, false},  {320, 4, true},  {320, 19, true}, {320, 20, false}};
  for (const Case& c : cases) {
    // Starts from the opposite state, so a handler that did nothing would fail in each case.
    Form4->Image_Help_Menu_Close_M->Visible = !c.shown;
    Form4->Image_Help_MenuMouseMove(nullptr, TShiftState(), c.x, c.y);
    EXPECT_EQ(Form4->Image_Help_Menu_Close_M->GetVisible(), c.shown) << c.x << "," << c.y;
  }
  // A narrower window moves the area with its right edge.
  Form4->SetBounds(0, 0, 300, 296);
  Form4->Image_Help_MenuMouseMove(nullptr, TShiftState(), 278, 10);
  EXPECT_TRUE(Form4->Image_Help_Menu_Close_M->GetVisible());
  // 313 was the first column inside the box at the initial width; in a window 300 wide it lies
  // past the right edge.
  Form4->Image_Help_MenuMouseMove(nullptr, TShiftState(), 313, 10);
  EXPECT_FALSE(Form4->Image_Help_Menu_Close_M->GetVisible());
}

TEST_F(AboutDialogs, TheHelpButtonOpensItAndTheCloseBoxClosesItAfter250VirtualMs) {
  Form1->Image_Help_MClick(nullptr);
  time.pump();
  ASSERT_TRUE(Form4->GetVisible());
  EXPECT_EQ(Form4->Label_CompanyInfo->GetCaption(), u"Solvane TV Utility");
  EXPECT_EQ(Form4->Label_SoftwareVersion->GetCaption(), u"Version : 2.J.M.T.10.1.10");
  vcl::Input about(Form4);
  about.move(320, 10);
  ASSERT_TRUE(Form4->Image_Help_Menu_Close_M->GetVisible());
  about.click(322, 10);
  EXPECT_TRUE(Form4->Image_Help_Menu_Close_P->GetVisible());
  EXPECT_FALSE(Form4->Image_Help_Menu_Close_M->GetVisible());
  // 249 ms and then 1 ms more pin the close to exactly 250 ms after the click.
  time.advance(249);
  EXPECT_TRUE(Form4->GetVisible()) << "the pressed close box shows for 250 ms";
  EXPECT_TRUE(Form4->Image_Help_Menu_Close_P->GetVisible());
  time.advance(1);
  EXPECT_FALSE(Form4->GetVisible());
  EXPECT_FALSE(Form4->Image_Help_Menu_Close_P->GetVisible());
  // Open again, it waits its own 250 ms.
  Form1->Image_Help_MClick(nullptr);
  // Four times the delay: a close left pending from the first opening would hide the window here.
  time.advance(1000);
  EXPECT_TRUE(Form4->GetVisible());
  Form4->Close();
}

TEST_F(AboutDialogs, ItOpensOverTheMainWindowAndEscapeClosesIt) {
  Form1->Show();
  // Moved away from the origin, so the centring is measured against the main window's own
  // position.
  Form1->SetBounds(30, 20, Form1->GetWidth(), Form1->GetHeight());
  time.pump();
  Form1->Image_Help_MClick(nullptr);
  time.pump();
  ASSERT_TRUE(Form4->GetVisible());
  // Centred (to a pixel of rounding) over the main window.
  EXPECT_NEAR(centreOf(Form4).X, centreOf(Form1).X, 1);
  EXPECT_NEAR(centreOf(Form4).Y, centreOf(Form1).Y, 1);
  vcl::Input about(Form4);
  about.key(Qt::Key_Escape);
  time.pump();
  EXPECT_FALSE(Form4->GetVisible());
  EXPECT_FALSE(Form4->Image_Help_Menu_Close_P->GetVisible());
  Form1->Hide();
}

TEST_F(AboutDialogs, TheLinkReachesTheShellWhateverItAnswers) {
  Form4->Show();
  time.pump();
  vcl::Input about(Form4);
  for (bool opens : {true, false}) {
    shell.shellExecuteSucceeds = opens;
    about.click(150, 270);
  }
  // Both clicks reach the shell, the refused one included, and neither closes the window.
  ASSERT_EQ(shell.executed.size(), 2u);
  EXPECT_EQ(shell.executed[0], kCompanyWebAddress);
  EXPECT_TRUE(Form4->GetVisible());
  Form4->Close();
}

TEST_F(AboutDialogs, TheAboutWindowMatchesItsGolden) {
  Form4->Show();
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form4->GetHandle()));
  uikit::CompareOptions options;
  // The texts, which follow the installed fonts.
  options.masks = {QRect(26, 72, 279, 36), QRect(16, 124, 289, 22), QRect(98, 262, 222, 19)};
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("about_window.png"), options));
  Form4->Close();
}

TEST_F(AboutDialogs, TheAddLinkDialogMatchesItsGolden) {
  Form6->Show();
  time.pump();
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form6->GetHandle()));
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("add_link_dialog.png")));
  Form6->Close();
}

TEST_F(AboutDialogs, TheAddLinkDialogStoresASiteOfAtLeastEightAddressCharacters) {
  struct Case {
    const char16_t* name;
    const char16_t* address;
    bool stored;
  } cases[] = {
      {u"Guide", u"http://a", true},   // exactly 8
      {u"Guide", u"http://", false},   // 7
      {u"", u"http://guide.example/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address, c.address + std::char_traits<char16_t>::length(c.address)));
    // Taken anew for each case, because the site stored by the first case stays in the list for
    // the later ones.
    const DWORD before = viewer::GetIEPGListCount();
    // A refused case leaves the short message open; closing it makes the visibility checked below
    // belong to this case alone.
    Form5->Close();
    addSite(c.name, c.address);
    EXPECT_EQ(viewer::GetIEPGListCount(), before + (c.stored ? 1 : 0));
    EXPECT_EQ(Form6->GetVisible(), !c.stored) << "a refused input leaves the dialog open";
    EXPECT_EQ(Form5->GetVisible(), !c.stored);
    if (!c.stored) {
      EXPECT_EQ(Form5->Main_Message_Label->GetCaption(), u"L362");
    }
  }
  // The stored record: lengths count the two closing zeros.
  viewer::IEPG_LIST_INFO site{};
  // Only the first case was stored, so its site is record 1.
  ASSERT_EQ(viewer::ReadIEPGRecord(1, &site), 1u);
  EXPECT_EQ(site.NameLength, 7u);
  EXPECT_EQ(site.AddressLength, 10u);
  EXPECT_EQ(std::u16string(site.pAddress, 8), u"http://a");
  // Reading fills the record with buffers that the caller has to free.
  viewer::freeIEPGBuffers(&site);
  EXPECT_FALSE(win32::criticalSectionOwnedByCaller(&viewer::IEPGEditLock));
}

TEST_F(AboutDialogs, TheSiteIsAddedUnderTheGuideLockAndAFailedStoreSaysSo) {
  // A folder that cannot hold the site file: the core's box tells the user, inside the lock.
  viewer::SetDeviceDataFolder(folder.platform("missing/deeper"));
  bool lockedWhileTelling = false;
  // Runs while the box is open. Ownership is asked for the calling thread, so this holds only if
  // the box is shown by the thread that took the lock.
  shell.whileOpen = [&] { lockedWhileTelling = win32::criticalSectionOwnedByCaller(&viewer::IEPGEditLock); };
  addSite(u"Guide", u"http://guide.example/");
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_TRUE(lockedWhileTelling);
  // The failure path must release the lock too, and the site that could not be stored must not be
  // counted.
  EXPECT_FALSE(win32::criticalSectionOwnedByCaller(&viewer::IEPGEditLock));
  EXPECT_EQ(viewer::GetIEPGListCount(), 0u);
}

// Enter does what the default button does and Escape what the close box does, the keys pressed
// in the dialog's field as a user typing there presses them.
TEST_F(AboutDialogs, EnterPressesTheDefaultButtonAndEscapeTheCloseBox) {
  // The short message never stores anything; in the dialog only the two Enter keys do.
  struct Case {
    TForm* window;
    int key;
    bool stored;
  } cases[] = {
      {Form6, Qt::Key_Escape, false}, {Form6, Qt::Key_Return, true}, {Form6, Qt::Key_Enter, true},
      {Form5, Qt::Key_Escape, false}, {Form5, Qt::Key_Return, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window == Form6 ? "add-link dialog, " : "short message, ") +
                 (c.key == Qt::Key_Escape ? "Escape" : "Enter"));
    const DWORD before = viewer::GetIEPGListCount();
    if (c.window == Form6) {
      // Valid texts for Escape as well, so that nothing being stored is due to the key and not to
      // a refused input.
      Form6->Edit_Internet_Name->Text = u"Guide";
      Form6->Edit_Internet_Address->Text = u"http://guide.example/";
      Form6->Show();
      // Focus is set after Show, since a control can take it only in a visible window.
      Form6->Edit_Internet_Address->SetFocus();
    } else {
      Form5->ShowShortMessage();
    }
    time.pump();
    ASSERT_TRUE(c.window->GetVisible());
    vcl::Input(c.window).key(c.key);
    time.pump();
    EXPECT_FALSE(c.window->GetVisible());
    EXPECT_EQ(viewer::GetIEPGListCount(), before + (c.stored ? 1 : 0));
  }
}

TEST_F(AboutDialogs, TheShortMessageClosesByItsEnterButtonOrItsCloseBox) {
  Form5->ShowShortMessage();
  time.pump();
  vcl::Input box(Form5);
  // A right press on Enter does nothing; a left click shows the pressed picture and closes.
  box.move(260, 100);
  box.rightPress(260, 100);
  EXPECT_FALSE(Form5->Skin->image(u"Image_Short_Message_Menu_Enter_P")->GetVisible());
  box.rightRelease(260, 100);
  // Press and release are sent apart, so the pressed picture can be seen between them.
  box.press(260, 100);
  EXPECT_TRUE(Form5->Skin->image(u"Image_Short_Message_Menu_Enter_P")->GetVisible());
  box.release(260, 100);
  // Closed on release without advancing the clock, unlike the about window's close box.
  EXPECT_FALSE(Form5->GetVisible());

  Form5->ShowShortMessage();
  box.move(300, 15);
  ASSERT_TRUE(Form5->Image_Short_Message_Menu_Close_M->GetVisible());
  box.rightPress(300, 15);
  EXPECT_TRUE(Form5->Image_Short_Message_Menu_Close_P->GetVisible()) << "any button presses the close box";
  box.rightRelease(300, 15);
  // The right button shows the pressed picture but its release does not close the message; the
  // left click below does.
  EXPECT_TRUE(Form5->GetVisible());
  box.click(300, 15);
  EXPECT_FALSE(Form5->GetVisible());
}

}  // namespace
}  // namespace viewerforms
