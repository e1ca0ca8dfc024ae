// What a user does with the keyboard and the mouse beyond the skinned buttons: a press on a window's
// drag surface that ends in the window system's move, Escape out of the video modes, the wheel on
// the lists, the guide and the volume, Ctrl+A in text fields, the hints of picture buttons.
#include <gtest/gtest.h>

#include "platform/win32/wstring.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/forms/Unit11.h"

namespace viewerforms {
namespace {

class Input : public WindowsTest {};

// A press on the menu window's background starts the window's move, whose release the window
// never sees (the window system or the move takes it): the bar's buttons still hover and click.
TEST_F(Input, BottomBarButtonsWorkAfterAPressOnTheBarsEmptySpace) {
  Form11->Show();
  Form11->SwitchToPage(0);
  time.pump();
  vcl::Input in(Form11);
  TImage* scanN = Form11->Skin->image(u"Image_Info_Main_ScanButton_N");
  ASSERT_TRUE(scanN->Showing());
  const int y = scanN->GetTop() + 10;
  in.move(20, y);
  in.click(20, y);  // the bar's empty left part
  const int x = scanN->GetLeft() + 10;
  in.move(x, y);
  EXPECT_TRUE(Form11->Skin->image(u"Image_Info_Main_ScanButton_M")->GetVisible()) << "hovers";
  in.click(x, y);
  EXPECT_TRUE(Form11->Panel_Page1_CHList_SubScanPanel->GetVisible()) << "clicks";
}

}  // namespace
}  // namespace viewerforms
