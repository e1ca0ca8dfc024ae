// Memory DCs, DIB sections, selection and deletion rules, fills and copies.
#include <gtest/gtest.h>

#include <QImage>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/ui/gdi.h"

namespace {

// Checks the GDI layer from outside, through handles, pixel memory and the counts in
// ui::gdiObjectCounts(). A typical test builds a 32-bit DIB section from this header, selects it
// into a memory DC, draws, and compares the pixels by pointer, GetPixel or ui::imageOfDc. Most
// bodies take the object count first and expect it back at the end, so a leaked handle fails the
// test that made it. Clean-up order matters: a bitmap must leave its DC, by reselecting the old
// object or by DeleteDC, before DeleteObject accepts it.
BITMAPINFO header32(LONG width, LONG height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  bi.bmiHeader.biSizeImage = static_cast<DWORD>(width * (height < 0 ? -height : height) * 4);
  return bi;
}

// Runs the same drawing over a bottom-up and a top-down DIB. DC coordinates count down from the
// top line in both; only the memory row behind that line differs.
TEST(DibSection, DrawingLandsInThePixelMemoryInTheHeadersRowOrder) {
  const auto before = ui::gdiObjectCounts().total();
  struct Case {
    LONG height;
    int memoryRowOfTopLine;
  };
  // A positive height stores the bottom line first, so the top of 3 lines is memory row 2; a
  // negative height stores the top line first, at row 0.
  for (const Case c : {Case{3, 2}, Case{-3, 0}}) {
    SCOPED_TRACE(c.height);
    const BITMAPINFO bi = header32(4, c.height);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    ASSERT_NE(old, nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT topLine{1, 0, 3, 1};
    EXPECT_EQ(FillRect(dc, &topLine, red), 1);
    const auto* pixels = static_cast<const DWORD*>(bits);
    for (int row = 0; row < 3; ++row)
      for (int x = 0; x < 4; ++x) {
        const bool painted = row == c.memoryRowOfTopLine && (x == 1 || x == 2);
        // A COLORREF holds red in its low byte, while a 32-bit DIB pixel holds it in bits 16 to
        // 23: RGB(255, 0, 0) is 0x000000FF as a colour and 0x00FF0000 in memory. The fill leaves
        // the top byte 0.
        EXPECT_EQ(pixels[row * 4 + x], painted ? 0x00FF0000u : 0u) << "row " << row << " x " << x;
      }
    // And the other way: what is written through the pointer is what the DC reads.
    static_cast<DWORD*>(bits)[c.memoryRowOfTopLine * 4 + 3] = 0x00123456;
    // The same byte swap in reverse: 0x00123456 in memory reads back with 0x12 as red.
    EXPECT_EQ(GetPixel(dc, 3, 0), RGB(0x12, 0x34, 0x56));

    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof(ds), &ds), static_cast<int>(sizeof(DIBSECTION)));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biHeight, c.height);
    // 4 pixels x 3 lines x 4 bytes; the sign of the height does not enter into the size.
    EXPECT_EQ(ds.dsBmih.biSizeImage, 48u);

    // The bitmap has to be out of the DC here, because it is deleted before the DC is.
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(dc));
  }
  EXPECT_EQ(ui::gdiObjectCounts().total(), before);
}

// Each case spoils a valid 4 x 4 header in one respect, so a refusal can be put down to that
// change alone. The largest case asks for 0x10000 x 0x10000 pixels of 4 bytes, which is 16 GiB.
TEST(DibSection, HeadersItCannotDrawGiveNoBitmapAndNoPointer) {
  struct Case {
    const char* what;
    void (*change)(BITMAPINFOHEADER&);
  };
  const Case cases[] = {
      {"24 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 24; }},
      {"bit fields", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; }},
      {"two planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
      {"short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
      {"no width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
      {"no height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
      {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -4; }},
      {"past 2 GiB", [](BITMAPINFOHEADER& h) { h.biWidth = h.biHeight = 0x10000; }},
  };
  const auto before = ui::gdiObjectCounts().total();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BITMAPINFO bi = header32(4, 4);
    c.change(bi.bmiHeader);
    // Starts as a non-null value that is not dereferenced, so the null check below shows that the
    // failing call itself cleared the pointer.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
  // A refused header must not leave a half-made bitmap in the counts.
  EXPECT_EQ(ui::gdiObjectCounts().total(), before);
}

// Follows one bitmap and one font through selection, refused deletion and release. The font is
// released by selecting another in its place, the bitmap by deleting its DC.
TEST(GdiObjects, SelectedObjectsCannotBeDeletedUntilTheirDcLetsGo) {
  const auto before = ui::gdiObjectCounts();
  const BITMAPINFO bi = header32(2, 2);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, ui::kTestCellFace);
  HDC dc = CreateCompatibleDC(nullptr);
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(ui::gdiObjectCounts().dcs, before.dcs + 2);
  EXPECT_EQ(ui::gdiObjectCounts().bitmaps, before.bitmaps + 1);
  EXPECT_EQ(ui::gdiObjectCounts().fonts, before.fonts + 1);

  HGDIOBJ stockBitmap = SelectObject(dc, bitmap);
  HGDIOBJ stockFont = SelectObject(dc, font);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), bitmap);
  // The refusal must leave the first DC's selection alone; the DeleteObject that follows still
  // finds the bitmap in use.
  EXPECT_EQ(SelectObject(other, bitmap), nullptr) << "a bitmap is in one DC at a time";
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(font));
  // SelectObject returns what it replaced, so this both confirms the font was current and frees it
  // for deletion.
  EXPECT_EQ(SelectObject(dc, stockFont), font);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font)) << "a handle is gone once deleted";

  // DeleteDC lets go of what it selected; the bitmap can go afterwards.
  (void)stockBitmap;
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  // Works only after DeleteDC(dc): the same call was refused above while the DC held the bitmap.
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_EQ(ui::gdiObjectCounts().total(), before.total());
  // Stock objects are never counted or freed.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
}

TEST(GdiObjects, HandlesAreProcessWideAcrossThreads) {
  const auto before = ui::gdiObjectCounts().total();
  const BITMAPINFO bi = header32(8, 8);
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  // Made on one thread (a renderer's), drawn on and deleted on another (the library's).
  std::thread maker([&] {
    void* bits = nullptr;
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc, bitmap);
    SetPixel(dc, 1, 1, RGB(1, 2, 3));
  });
  // The join orders the maker's writes to dc and bitmap before the reads below, so these plain
  // variables need no lock.
  maker.join();
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(1, 2, 3));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(ui::gdiObjectCounts().total(), before);
}

// Passes DCs through a locked queue, with drawing on one thread and blending and deletion on the
// other, so handle creation and deletion overlap in time. Ownership of the DC and its bitmap moves
// with the queue entry; the font stays with the renderer.
TEST(GdiObjects, ARendererThreadDrawsTextWhileAnotherComposesAndFreesItsDcs) {
  const auto before = ui::gdiObjectCounts().total();
  HDC target = CreateCompatibleDC(nullptr);
  const BITMAPINFO big = header32(64, 32);
  void* targetBits = nullptr;
  HBITMAP targetBitmap = CreateDIBSection(nullptr, &big, DIB_RGB_COLORS, &targetBits, nullptr, 0);
  HGDIOBJ oldTarget = SelectObject(target, targetBitmap);
  constexpr int kRounds = 20;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<HDC> handed;
  // As a caption renderer does: draws each picture into a DC of its own and hands the DC over.
  std::thread renderer([&] {
    HFONT font = CreateFontW(-14, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    for (int i = 0; i < kRounds; ++i) {
      const BITMAPINFO bi = header32(64, 32);
      void* bits = nullptr;
      HDC dc = CreateCompatibleDC(nullptr);
      HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
      SelectObject(dc, bitmap);
      HGDIOBJ oldFont = SelectObject(dc, font);
      SetTextColor(dc, RGB(255, 255, 255));
      TextOutW(dc, 1, 1, u"字幕 caption", 10);
      // The font serves all 20 pictures and is deleted by this thread while DCs may still be
      // queued. Left selected in one of them, it could not be deleted and the final count would be
      // off.
      SelectObject(dc, oldFont);
      // Taken after the drawing, so the lock covers only the hand-over and the two threads can
      // work on different pictures at once.
      std::lock_guard g(mu);
      handed.push_back(dc);
      cv.notify_one();
    }
    DeleteObject(font);
  });
  // The library: composes each picture and deletes its DC and bitmap.
  for (int i = 0; i < kRounds; ++i) {
    HDC dc;
    {
      std::unique_lock g(mu);
      // The predicate covers spurious wake-ups and pictures pushed before this thread began to
      // wait.
      cv.wait(g, [&] { return !handed.empty(); });
      dc = handed.front();
      handed.pop_front();
    }
    // Constant alpha 255 adds no fading of its own; AC_SRC_ALPHA makes each source pixel's alpha
    // count.
    EXPECT_TRUE(AlphaBlend(target, 0, 0, 64, 32, dc, 0, 0, 64, 32, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
    // The queue carries only the DC, so the bitmap's handle must be fetched while the DC still
    // exists.
    HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(bitmap));
  }
  // The renderer deletes its font after the last hand-over, so the count is settled only once it
  // has ended.
  renderer.join();
  SelectObject(target, oldTarget);
  DeleteObject(targetBitmap);
  DeleteDC(target);
  EXPECT_EQ(ui::gdiObjectCounts().total(), before);
}

TEST(BitBlt, CopiesClippedToBothBitmapsAndWritesAlphaZero) {
  const BITMAPINFO bi = header32(4, 4);
  void* srcBits = nullptr;
  void* dstBits = nullptr;
  HDC src = CreateCompatibleDC(nullptr);
  HDC dst = CreateCompatibleDC(nullptr);
  HBITMAP sb = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &srcBits, nullptr, 0);
  HBITMAP db = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &dstBits, nullptr, 0);
  HGDIOBJ so = SelectObject(src, sb);
  HGDIOBJ dop = SelectObject(dst, db);
  // Every source pixel is distinct and non-zero with alpha 0xFF, so a copied pixel differs from
  // the untouched zeros and a kept alpha would show.
  for (int i = 0; i < 16; ++i) static_cast<DWORD*>(srcBits)[i] = 0xFF000000u | static_cast<DWORD>(i + 1);
  // Two pixels off each bitmap's edge: only the 2 x 2 overlap is copied.
  EXPECT_TRUE(BitBlt(dst, 2, 2, 4, 4, src, 0, 0, SRCCOPY));
  const QImage s = ui::imageOfDc(src);
  const QImage d = ui::imageOfDc(dst);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Destination (3, 2) comes from source (1, 0), with the alpha byte cleared. Pixels left of
      // or above (2, 2) stay 0.
      const QRgb expected = (x >= 2 && y >= 2) ? (s.pixel(x - 2, y - 2) & 0x00FFFFFFu) : 0u;
      EXPECT_EQ(d.pixel(x, y), expected) << x << "," << y;
    }
  EXPECT_FALSE(BitBlt(dst, 0, 0, 1, 1, src, 0, 0, 0x00EE0086 /* SRCPAINT */));
  SelectObject(src, so);
  SelectObject(dst, dop);
  DeleteObject(sb);
  DeleteObject(db);
  DeleteDC(src);
  DeleteDC(dst);
}

// Source and destination overlap in one bitmap, so a copy that walks the wrong way would read
// pixels it has already replaced.
TEST(BitBlt, ACopyWithinOneBitmapReadsEachPixelBeforeItIsWrittenOver) {
  struct Case {
    LONG height;  // negative: top-down rows
    int dx, dy;
  };
  // Both row orders are needed because they reverse the direction in memory: moving by (1, 1)
  // shifts a pixel 4 places back when rows are bottom-up (-5 + 1) and 6 places on when top-down (5
  // + 1).
  for (const Case c : {Case{5, 1, 1}, Case{5, -1, -1}, Case{-5, 1, 1}, Case{-5, -1, -1}, Case{5, 2, -1},
                       Case{-5, -2, 1}, Case{5, 0, 2}, Case{-5, 0, -2}}) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << ", by " << c.dx << "," << c.dy);
    const BITMAPINFO bi = header32(5, c.height);
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ was = SelectObject(dc, bitmap);
    for (int i = 0; i < 25; ++i) static_cast<DWORD*>(bits)[i] = 0xFF000000u | static_cast<DWORD>(i + 1);
    const QImage before = ui::imageOfDc(dc);
    // The whole picture moved by (dx, dy): what moves off the edge is clipped.
    EXPECT_TRUE(BitBlt(dc, c.dx, c.dy, 5, 5, dc, 0, 0, SRCCOPY));
    const QImage after = ui::imageOfDc(dc);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        // The pixel that should have landed here. For a move by (1, 1), (0, 0) would come from
        // (-1, -1), outside the picture, so it keeps its old value, alpha 0xFF included; copied
        // pixels get alpha 0.
        const int fx = x - c.dx, fy = y - c.dy;
        const bool copied = fx >= 0 && fy >= 0 && fx < 5 && fy < 5;
        EXPECT_EQ(after.pixel(x, y), copied ? before.pixel(fx, fy) & 0x00FFFFFFu : before.pixel(x, y)) << x << "," << y;
      }
    SelectObject(dc, was);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
}

}  // namespace
