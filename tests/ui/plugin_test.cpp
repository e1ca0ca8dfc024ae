// GDI handles are the process's: a DC made in a plug-in is used and freed by its host.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/ui/gdi.h"
#include "tests/common/built_path.h"

namespace {

// Loads the plug-in, has it build a DC, then reads, measures and frees that DC on the host's side.
// The counts must rise by one DC, bitmap and font and return to the start, which shows both
// modules share one handle table.
TEST(GdiAcrossModules, ADcMadeInAPlugInIsDrawnOnAndDeletedByItsHost) {
  const auto before = ui::gdiObjectCounts();
  void* module = dlopen(testkit::builtPath(DTV_UI_TEST_PLUGIN).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto make = reinterpret_cast<HDC (*)()>(dlsym(module, "dtv_ui_test_plugin_make_dc"));
  ASSERT_NE(make, nullptr);
  HDC dc = make();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ui::gdiObjectCounts().dcs, before.dcs + 1);
  EXPECT_EQ(ui::gdiObjectCounts().bitmaps, before.bitmaps + 1);
  EXPECT_EQ(ui::gdiObjectCounts().fonts, before.fonts + 1);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255)) << "the plug-in's text is in the host's DC";
  SIZE extent{};
  EXPECT_TRUE(GetTextExtentPoint32W(dc, u"abc", 3, &extent));
  // Three characters in cells 4 wide.
  EXPECT_EQ(extent.cx, 12) << "the plug-in's font is selected";

  // The plug-in returned only the DC, so its font and bitmap handles are recovered from it before
  // DeleteDC.
  HGDIOBJ font = SelectObject(dc, GetStockObject(SYSTEM_FONT));
  HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(ui::gdiObjectCounts().total(), before.total());
  dlclose(module);
}

}  // namespace
