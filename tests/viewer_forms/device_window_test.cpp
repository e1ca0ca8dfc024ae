// The device selection window over FakeCore's enumeration (FakeQuillon's devices, the viewer
// core's list): free devices only, a row always selected (the device chosen last, else the first),
// the composed button, both close paths of the close box, the stay-on-top timer and the screenshot.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "platform/ui/screen_surface.h"
#include "tests/ui_kit/screenshot.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/devices.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/forms/Unit3.h"

namespace viewerforms {
namespace {

class DeviceWindow : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    if (!viewer::LanguageMenuHolder) viewer::LanguageMenuHolder = new TStringList;
    viewer::LanguageMenuHolder->Clear();
    for (int n = 0; n < 1000; ++n) viewer::LanguageMenuHolder->Add(n == 100 ? u"Select" : n == 157 ? u"Devices" : u"");
    forms::DestroyViewerForms();
    forms::CreateViewerForms();
    viewer::ForgetChosenDevice();  // a device an earlier case chose
    viewer::InitialInMemoryLists();
    quillon.devices = {{u"ISDB-T Alps Nim receiver", u"\\\\?\\usb#vid_048d&pid_9135#5&1a2b#{71985f48}"},
                       {u"ISDB-T Toshiba Nim receiver", u"\\\\?\\usb#vid_048d&pid_9135#5&3c4d#{71985f48}"}};
    viewer::EnumerateDigitalTVDevices();
    Form3->Show();
    time.pump();
  }
  void TearDown() override {
    viewer::UnInitialInMemoryLists();
    WindowsTest::TearDown();
  }
  std::vector<std::u16string> rows() const {
    std::vector<std::u16string> r;
    for (int i = 0; i < Form3->ListView_SelectDevice->Items->Count(); ++i)
      r.push_back(Form3->ListView_SelectDevice->Items->Item(i)->GetCaption());
    return r;
  }
  // The user selects a row (the list tells the window, as a click on it would).
  void selectRow(int i) {
    TListItem* item = Form3->ListView_SelectDevice->Items->Item(i);
    item->Selected = true;
    Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, item, true);
  }
  // The viewer's next start, up to its device listing: new windows and lists, no device chosen.
  static void startAgain() {
    viewer::ForgetChosenDevice();
    viewer::UnInitialInMemoryLists();
    forms::DestroyViewerForms();
    forms::CreateViewerForms();
    viewer::InitialInMemoryLists();
  }
  // The main window's close action ends in the application's shutdown.
  long closeOperations() const {
    long n = 0;
    for (const std::string& op : core.log) n += op == "ShutdownApplication";
    return n;
  }
  TPoint selectButton() const {
    return {Form3->Image_SelectDevice_Select_N->GetLeft() + 10, Form3->Image_SelectDevice_Select_N->GetTop() + 10};
  }
};

TEST_F(DeviceWindow, ADeviceInUseByAnotherViewerGetsNoRow) {
  ASSERT_EQ(rows(), (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_N->GetVisible());
  // Another viewer's main window carries device 1's identifier as its caption.
  const UnicodeString first = Form3->ListView_SelectDevice->Items->Item(0)->SubItems->Strings(0);
  ASSERT_FALSE(first.empty());
  Form1->Caption = first;
  viewer::EnumerateDigitalTVDevices();
  EXPECT_EQ(rows(), (std::vector<std::u16string>{u"2"})) << "the row keeps the device's position";
  // Every device in use: no rows and no Select button.
  Form1->Caption = u"";
  quillon.devices.pop_back();
  viewer::EnumerateDigitalTVDevices();
  Form1->Caption = Form3->ListView_SelectDevice->Items->Item(0)->SubItems->Strings(0);
  viewer::EnumerateDigitalTVDevices();
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(Form3->Image_SelectDevice_Select_N->GetVisible());
}

// No device chosen before, the window opens with the first row selected and Select alive; the
// right button does not press Select, the left chooses the selected row.
TEST_F(DeviceWindow, SelectChoosesTheSelectedRowWithTheLeftButton) {
  vcl::Input window(Form3);
  const TPoint at = selectButton();
  ASSERT_NE(Form3->ListView_SelectDevice->Selected(), nullptr);
  EXPECT_EQ(Form3->ListView_SelectDevice->Selected()->GetCaption(), u"1") << "the first device";
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_N->GetEnabled());

  selectRow(1);
  window.move(at.X, at.Y);
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_M->GetVisible());
  window.rightPress(at.X, at.Y);
  EXPECT_FALSE(Form3->Image_SelectDevice_Select_P->GetVisible()) << "the right button does not press it";
  window.rightRelease(at.X, at.Y);
  EXPECT_EQ(Form3->GetCaption(), u"MySolvaneTV");
  window.press(at.X, at.Y);
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_P->GetVisible());
  window.release(at.X, at.Y);
  EXPECT_FALSE(Form3->Image_SelectDevice_Select_P->GetVisible());
  EXPECT_EQ(Form3->GetCaption(), u"") << "the choice went to the core";
}

TEST_F(DeviceWindow, ADoubleClickChoosesTheSelectedRow) {
  selectRow(0);
  Form3->ListView_SelectDeviceDblClick(Form3->ListView_SelectDevice);
  EXPECT_EQ(Form3->GetCaption(), u"");
}

// The keys of the list and the window: the arrows, Home and End move the selection (Select comes
// alive with it), Enter chooses the selected device as Select does, in the list or in the window.
TEST_F(DeviceWindow, TheKeysMoveTheSelectionAndEnterChooses) {
  vcl::Input window(Form3);
  auto* list = static_cast<QTreeWidget*>(Form3->ListView_SelectDevice->widget());
  list->setFocus();
  for (const auto& [key, row] : {std::pair{Qt::Key_Down, 1}, std::pair{Qt::Key_Up, 0},
                                 std::pair{Qt::Key_End, 1}, std::pair{Qt::Key_Home, 0}, std::pair{Qt::Key_PageDown, 1},
                                 std::pair{Qt::Key_PageUp, 0}}) {
    window.key(key);
    ASSERT_NE(Form3->ListView_SelectDevice->Selected(), nullptr) << key;
    EXPECT_EQ(Form3->ListView_SelectDevice->Selected()->GetCaption(), row == 0 ? u"1" : u"2") << key;
  }
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_N->GetEnabled()) << "a row selected by the keys makes Select alive";
  window.key(Qt::Key_Down);
  ASSERT_EQ(Form3->ListView_SelectDevice->Selected()->GetCaption(), u"2");
  window.key(Qt::Key_Enter);
  EXPECT_EQ(Form3->GetCaption(), u"") << "Enter on the keypad chooses the selected device";
}

TEST_F(DeviceWindow, EnterInTheWindowChoosesTheSelectedDevice) {
  selectRow(0);
  Form3->ListView_SelectDevice->widget()->clearFocus();
  vcl::Input window(Form3);
  window.key(Qt::Key_Return);
  EXPECT_EQ(Form3->GetCaption(), u"");
}

// The next start lists the devices with the one chosen last already selected (not another tuner
// of the same board), Select alive; a row the user selects meanwhile stays selected as the listing
// changes.
TEST_F(DeviceWindow, TheDeviceChosenLastIsSelectedAtTheNextStart) {
  // A second tuner on the second device's board: the same device instance.
  quillon.devices.push_back({u"ISDB-T Alps Nim receiver", quillon.devices[1].path});
  viewer::EnumerateDigitalTVDevices();
  ASSERT_EQ(rows(), (std::vector<std::u16string>{u"1", u"2", u"3"}));
  ASSERT_NE(Form3->ListView_SelectDevice->Selected(), nullptr);
  EXPECT_EQ(Form3->ListView_SelectDevice->Selected()->GetCaption(), u"1") << "nothing chosen before: the first";
  selectRow(1);
  Form3->ListView_SelectDeviceDblClick(Form3->ListView_SelectDevice);
  ASSERT_EQ(Form3->GetCaption(), u"");

  // The next start: new windows, the devices listed afresh.
  startAgain();
  viewer::EnumerateDigitalTVDevices();
  Form3->Show();
  time.pump();
  const TListItem* selected = Form3->ListView_SelectDevice->Selected();
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->GetCaption(), u"2");
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_N->GetEnabled()) << "OK chooses it at once";

  // The user picks the other one; a device coming up keeps that choice.
  selectRow(0);
  quillon.devices.push_back({u"ISDB-T Alps Nim receiver", u"\\\\?\\usb#vid_048d&pid_9135#5&5e6f#{71985f48}"});
  viewer::EnumerateDigitalTVDevices();
  ASSERT_NE(Form3->ListView_SelectDevice->Selected(), nullptr);
  EXPECT_EQ(Form3->ListView_SelectDevice->Selected()->GetCaption(), u"1");
}

// Two devices this viewer does not support come first in the system's list, then more tuners
// than the list shows at once. The rows keep the devices' positions, so the first row reads 3: the
// list is at its top all the same (nothing above its first row). At the next start the device
// chosen last, far down, is selected and scrolled into view.
TEST_F(DeviceWindow, TheListOpensAtItsTopAndShowsTheDeviceChosenLast) {
  quillon.devices = {{u"KRNT5137 DVB-T/T2 BDA Filter #0", u"\\\\?\\usb#vid_0ccd#5&0a#{71985f48}"},
                     {u"KRNT5137 DVB-T/T2 BDA Filter #1", u"\\\\?\\usb#vid_0ccd#5&0b#{71985f48}"}};
  for (int n = 0; n < 24; ++n) {
    const std::u16string serial(1, static_cast<char16_t>(u'a' + n));
    quillon.devices.push_back({u"ISDB-T Alps Nim receiver", u"\\\\?\\usb#vid_048d&pid_9135#5&" + serial + u"#{71985f48}"});
  }
  viewer::EnumerateDigitalTVDevices();
  time.pump();
  QTreeWidget* tree = Form3->ListView_SelectDevice->tree();
  ASSERT_EQ(Form3->ListView_SelectDevice->Items->Count(), 24);
  EXPECT_EQ(rows().front(), u"3") << "the devices keep their positions; the unsupported two get no row";
  ASSERT_GT(tree->verticalScrollBar()->maximum(), 0) << "more rows than the list shows";
  EXPECT_EQ(tree->verticalScrollBar()->value(), 0);
  EXPECT_EQ(tree->visualItemRect(tree->topLevelItem(0)).top(), 0) << "the first row right under the header";

  selectRow(23);
  Form3->ListView_SelectDeviceDblClick(Form3->ListView_SelectDevice);
  startAgain();
  // As the viewer starts: the window shows, then the devices are listed.
  Form3->Show();
  time.pump();
  viewer::EnumerateDigitalTVDevices();
  time.pump();
  tree = Form3->ListView_SelectDevice->tree();
  const TListItem* selected = Form3->ListView_SelectDevice->Selected();
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->GetCaption(), u"26");
  const QRect row = tree->visualItemRect(tree->topLevelItem(23));
  EXPECT_TRUE(tree->viewport()->rect().contains(row)) << "the device chosen last is in view";
}

// No device chosen before, or the one chosen last not (yet) listed: the first row is selected and
// in view, the list scrolled to its top. The device chosen last, coming up later, takes over; a row
// the user selected stays.
TEST_F(DeviceWindow, TheFirstRowIsSelectedUntilTheDeviceChosenLastComesUp) {
  std::vector<viewerkit::FakeQuillon::Device> devices;
  for (int n = 0; n < 24; ++n) {
    const std::u16string serial(1, static_cast<char16_t>(u'a' + n));
    devices.push_back({u"ISDB-T Alps Nim receiver", u"\\\\?\\usb#vid_048d&pid_9135#5&" + serial + u"#{71985f48}"});
  }
  quillon.devices = devices;
  viewer::EnumerateDigitalTVDevices();
  selectRow(20);
  Form3->ListView_SelectDeviceDblClick(Form3->ListView_SelectDevice);
  ASSERT_EQ(Form3->GetCaption(), u"");

  // The next start: the window shows scrolled down (as a list refilled may be), then lists the
  // devices; the one chosen last is not there yet.
  startAgain();
  quillon.devices.resize(10);
  Form3->Show();
  time.pump();
  viewer::EnumerateDigitalTVDevices();
  QTreeWidget* tree = Form3->ListView_SelectDevice->tree();
  tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum());
  quillon.devices.resize(18);
  viewer::EnumerateDigitalTVDevices();
  time.pump();
  ASSERT_NE(Form3->ListView_SelectDevice->Selected(), nullptr);
  EXPECT_EQ(Form3->ListView_SelectDevice->Selected()->GetCaption(), u"1") << "the first";
  EXPECT_TRUE(Form3->Image_SelectDevice_Select_N->GetEnabled());
  EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualItemRect(tree->topLevelItem(0)))) << "the first in view";

  // The device chosen last comes up: it is selected, in view.
  quillon.devices = devices;
  viewer::EnumerateDigitalTVDevices();
  time.pump();
  ASSERT_NE(Form3->ListView_SelectDevice->Selected(), nullptr);
  EXPECT_EQ(Form3->ListView_SelectDevice->Selected()->GetCaption(), u"21");
  EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualItemRect(tree->topLevelItem(20)))) << "in view";

  // A row the user selects stays as devices come and go.
  selectRow(2);
  quillon.devices.pop_back();
  viewer::EnumerateDigitalTVDevices();
  ASSERT_NE(Form3->ListView_SelectDevice->Selected(), nullptr);
  EXPECT_EQ(Form3->ListView_SelectDevice->Selected()->GetCaption(), u"3");
}

TEST_F(DeviceWindow, TheSelectButtonIsComposedForItsText) {
  Form3->ComposeSelectButton(u"Select", 28, 14);
  EXPECT_EQ(Form3->Image_SelectDevice_Select_N->GetWidth(), 50);
  EXPECT_EQ(Form3->Image_SelectDevice_Select_N->Picture->Width(), 50);
  EXPECT_EQ(Form3->SelectTextLeft(), 13) << "11 x 1.25, cut toward zero";
  for (TImage* picture : {Form3->Image_SelectDevice_Select_N, Form3->Image_SelectDevice_Select_M,
                          Form3->Image_SelectDevice_Select_P})
    EXPECT_EQ(picture->GetLeft(), 552 - 50 - 20);
  EXPECT_EQ(Form3->Image_SelectDevice_Select_M->GetHint(), u"Select");
}

TEST_F(DeviceWindow, TheCloseBoxRunsTheMainWindowsCloseOnceForEitherButton) {
  vcl::Input window(Form3);
  window.move(530, 18);
  ASSERT_TRUE(Form3->Image_SelectDevice_Close_M->GetVisible());
  // The right button: the release runs the main window's close, the click action does not run.
  window.rightPress(530, 18);
  EXPECT_TRUE(Form3->Image_SelectDevice_Close_P->GetVisible());
  window.rightRelease(530, 18);
  EXPECT_FALSE(Form3->Image_SelectDevice_Close_P->GetVisible());
  EXPECT_EQ(closeOperations(), 1);
  EXPECT_TRUE(Form3->GetVisible());

  // The left button: the click closes this window first, then the release runs the close once.
  core.clearLog();
  window.move(530, 18);
  window.click(530, 18);
  EXPECT_FALSE(Form3->GetVisible());
  EXPECT_EQ(closeOperations(), 1);
  // Outside the close area the mouse-over picture goes.
  Form3->Show();
  window.move(530, 18);
  window.move(522, 18);
  EXPECT_FALSE(Form3->Image_SelectDevice_Close_M->GetVisible());
}

TEST_F(DeviceWindow, TheTimerKeepsTheVisibleWindowOnTop) {
  EXPECT_EQ(Form3->FormStyle, fsNormal);
  time.advance(200);
  EXPECT_EQ(Form3->FormStyle, fsStayOnTop);
}

TEST_F(DeviceWindow, TheListIsInABoldElevenPixelFont) {
  const QFont font = Form3->ListView_SelectDevice->tree()->font();
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_TRUE(font.bold());
}

TEST_F(DeviceWindow, TheDeviceWindowMatchesItsGolden) {
  const QImage shot = uikit::grabWidget(ui::widgetOf(Form3->GetHandle()));
  uikit::CompareOptions options;
  // The texts, which follow the installed fonts.
  options.masks = {QRect(12, 9, 109, 17), QRect(43, 48, 300, 14), QRect(20, 78, 509, 187)};
  EXPECT_TRUE(uikit::matchesGolden(shot, golden("device_window.png"), options));
}

}  // namespace
}  // namespace viewerforms
