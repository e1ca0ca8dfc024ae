// A plug-in that draws through its host's GDI layer: it makes a DC with a bitmap and a font and
// hands the DC to the host, which draws on it and deletes everything.
#include "platform/ui/gdi.h"

extern "C" __attribute__((visibility("default"))) HDC dtv_ui_test_plugin_make_dc() {
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 16, 8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  SelectObject(dc, CreateFontW(8, 4, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, ui::kTestCellFace));
  SetTextColor(dc, RGB(0, 0, 255));
  TextOutW(dc, 0, 0, u"ab", 2);
  return dc;
}
