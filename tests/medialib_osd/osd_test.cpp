// The on-screen display on the fake VMR9: slot texts and places with the fixed-cell test font, the
// composition with the text-stream renderer's pictures and the key colour, the layout call, and
// the renderer's pictures arriving on a thread of their own while requests and teardown run.
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <string>
#include <thread>

#include "medialib/graph_manager.h"
#include "medialib/osd.h"
#include "medialib/quillon.h"
#include "medialib/text_stream_picture.h"
#include "platform/ui/application.h"
#include "platform/ui/gdi.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/medialib_kit/vmr_fakes.h"
#include "tests/medialib_kit/graph_access.h"

namespace {

using medialib::Component;
using medialib::MyFilterGraph;

// A COLORREF holds red in its low byte (0x00BBGGRR), while the pixels read back are 0xAARRGGBB, so
// red is 0x0000FF when passed in a request and 0xFFFF0000 when checked in a picture. Mixing the
// two orders would swap red and blue.
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kGreen = 0x00FF00;
constexpr DWORD kOpaqueRed = 0xFFFF0000;
constexpr DWORD kOpaqueWhite = 0xFFFFFFFF;

using medialibkit::gm;

std::u16string text(const WCHAR* units) { return std::u16string(units); }

// A picture of the text-stream renderer: `width` x `height`, every pixel `argb` (premultiplied).
HDC makePicture(LONG width, LONG height, DWORD argb) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  // The negative height makes the bitmap top-down, and at 32 bits per pixel the rows need no
  // padding, so the pixels are exactly width * height consecutive DWORDs.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* p = static_cast<DWORD*>(bits);
  for (LONG i = 0; i < width * height; ++i) p[i] = argb;
  SelectObject(dc, bitmap);  // the display deletes both
  return dc;
}

class Osd : public ::testing::Test {
 protected:
  // Puts the library into the state of a built graph by hand: the fakes become its components and
  // the flags are set directly. This has to follow QLN_InitializeComponent, and each test still
  // has to call layout() before it expects a picture.
  void SetUp() override {
    ui::ensureApplication();
    medialib::SetOsdFontFaceForTesting(ui::kTestCellFace);
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    vmr = medialibkit::FakeVmr::create(9, {1920, 1080});
    gm().setComponent(Component::VideoRenderer, static_cast<IBaseFilter*>(vmr.get()));
    gm().RendererKind = medialib::RendererKindCode::Vmr9;
    renderer = medialibkit::FakeTextStreamRenderer::create();
    gm().setComponent(Component::TextStreamRenderer, static_cast<IBaseFilter*>(renderer.get()));
    gm().Loaded[medialib::indexOf(Component::TextStreamRenderer)] = 1;
    gm().FrontGraphBuilt = 1;
    gm().PlayableGraphBuilt = 1;
    gm().ClippingWindowSet = 1;
  }
  // Waiting comes first so that no picture is still being delivered on the renderer's thread while
  // the library shuts down. The GDI count is taken last, which makes every test of this fixture a
  // leak check as well.
  void TearDown() override {
    renderer->waitForPictures();
    QLN_UninitializeComponent();
    medialib::SetOsdFontFaceForTesting(nullptr);
    EXPECT_EQ(ui::gdiObjectCounts().total(), 0u) << "the display leaves no GDI object behind";
  }

  // Sends sub-operation 0. Entry 2 of the layout is the key colour and entry 3 the opacity in
  // percent, so the default 80 reaches the renderer as an alpha of 0.8; the other entries stay 0.
  BOOL layout(COLORREF key, DWORD opacity = 80) {
    OsdTextControl c{};
    c.SubOperation = 0;
    c.OsdLayout[2] = key;
    c.OsdLayout[3] = opacity;
    MiscellaneousSettingRequest r{kSettingOsdText, &c};
    return QLN_MiscellaneousSetting(&r);
  }
  // Sends one text operation. The control block lives on this stack frame, so it is valid only
  // during the call. Operations that clear a slot need no item and use the zeroed default.
  BOOL request(DWORD op, OsdTextItem item = {}) {
    OsdTextControl c{};
    c.SubOperation = op;
    c.TextItem = item;
    MiscellaneousSettingRequest r{kSettingOsdText, &c};
    return QLN_MiscellaneousSetting(&r);
  }
  // Slot n is set by operation 2 * n + 1 and cleared by 2 * n + 2: slot 0 uses 1 and 2, slot 7
  // uses 15 and 16. The tests that pass a bare number follow the same rule, for example 5 for the
  // time in slot 2 and 13 for the date in slot 6.
  BOOL setText(DWORD slot, const WCHAR* units, COLORREF fg = kWhite, COLORREF bg = 0) {
    OsdTextItem item{};
    item.Text = units;
    item.TextColour = fg;
    item.BackgroundColour = bg;
    return request(2 * slot + 1, item);
  }
  // The last alpha bitmap the renderer was given, top-down.
  QImage shown() {
    // With nothing mixed yet the result is a null image, so a test should make a successful
    // request before it reads pixels.
    const auto bitmaps = vmr->alphaBitmaps();
    return bitmaps.empty() ? QImage() : bitmaps.back().pixels;
  }
  DWORD pixel(int x, int y) { return shown().pixel(x, y); }

  dshowkit::Ref<medialibkit::FakeVmr> vmr;
  dshowkit::Ref<medialibkit::FakeTextStreamRenderer> renderer;
};

TEST(OsdTexts, TimeDateAndBarFormatsAndCuts) {
  WCHAR buffer[medialib::kOsdTextUnits];
  medialib::FormatOsdTime(9, 5, 0, buffer, std::size(buffer));
  EXPECT_EQ(text(buffer), u"09:05:00");
  medialib::FormatOsdDate(2026, 3, 7, buffer, std::size(buffer));
  EXPECT_EQ(text(buffer), u"03/07/2026");
  struct BarCase {
    BYTE length, filled;
    std::u16string expected;
  };
  // The filled part is limited to the length, so 9 of 3 gives three strokes. A length of 64 is
  // still accepted but loses one character to the terminator, leaving 1 stroke and 62 dots; from
  // 65 on the text is empty.
  const BarCase bars[] = {
      {10, 3, u"|||......."},
      {0, 0, u""},
      {3, 9, u"|||"},
      {64, 1, u"|" + std::u16string(62, u'.')},  // cut to what the slot holds, terminated
      {65, 0, u""},
      {255, 255, u""},
  };
  for (const BarCase& c : bars) {
    // The returned count leaves out the terminator, so it equals the length of the text even when
    // the bar was cut.
    const std::size_t n = medialib::FormatOsdBar(c.length, c.filled, buffer, std::size(buffer));
    EXPECT_EQ(text(buffer), c.expected) << int(c.length);
    EXPECT_EQ(n, c.expected.size());
  }
  // The pixel positions in the tests below are worked out from this 46 x 68 cell for 1920 x 1080;
  // a change of the font size moves all of them.
  EXPECT_EQ(medialib::OsdFontSizeFor(1920, 1080).width, 46);
  EXPECT_EQ(medialib::OsdFontSizeFor(1920, 1080).height, 68);
  EXPECT_EQ(medialib::OsdFontSizeFor(720, 480).width, 18);  // 17, made even
  EXPECT_EQ(medialib::OsdFontSizeFor(720, 480).height, 30);
}

TEST_F(Osd, RequestsNeedTheClippingWindowAndKnownSubOperations) {
  gm().ClippingWindowSet = 0;
  EXPECT_EQ(layout(0), FALSE);
  gm().ClippingWindowSet = 1;
  EXPECT_EQ(layout(0), TRUE);
  // Operations 1 to 16 are the set and clear pairs of the eight slots, so 17 is the first number
  // past them.
  EXPECT_EQ(request(17), FALSE);
  // The fake filter is still set as the component here; the renderer kind alone is enough to make
  // the request fail.
  gm().RendererKind = medialib::RendererKindCode::None;
  EXPECT_EQ(setText(0, u"A"), FALSE) << "without a renderer there is nothing to mix into";
}

TEST_F(Osd, TopRightGroupKeepsItsPlaceWhenRecGoes) {
  ASSERT_EQ(layout(0), TRUE);
  EXPECT_EQ(gm().OsdWidth, 1920u);
  EXPECT_EQ(gm().OsdHeight, 1080u);
  // "REC" is drawn before the time because the time is placed to the left of it, using the width
  // "REC" was drawn with.
  ASSERT_EQ(setText(7, u"REC", kRed), TRUE);
  // Second is left at 0 by the initialisation, which gives the ":00" at the end of the expected
  // text.
  OsdTextItem time{};
  time.Hour = 9;
  time.Minute = 5;
  time.TextColour = kWhite;
  ASSERT_EQ(request(5, time), TRUE);
  EXPECT_EQ(text(gm().Osd.Slots[2].Text), u"09:05:00");
  // Cells of 46 x 68; margins 1920 / 36 = 53 and 1080 / 30 = 36; drawn width = extent + 24.
  const int recX = 1920 - 53 - 3 * 46;           // 1729
  // "REC" counts here with its drawn width of 138 + 24 = 162, although its own left edge above is
  // found from its 138 pixels of cells alone. The eight characters of the time take 8 * 46 = 368
  // more.
  const int timeX = 1920 - 53 - (138 + 24) - 8 * 46;  // 1337
  EXPECT_EQ(pixel(recX, 36), kOpaqueRed);
  // The pixel just left of the text has to be empty: together with the check before it this fixes
  // the left edge to the exact column.
  EXPECT_EQ(pixel(recX - 1, 36), 0u);
  EXPECT_EQ(pixel(timeX, 36), kOpaqueWhite);
  EXPECT_EQ(pixel(timeX - 1, 36), 0u);
  EXPECT_EQ(pixel(timeX, 36 + 67), 0u) << "the cell's last row shows the (transparent) background";

  // Operation 16 is 2 * 7 + 2, the clearing of slot 7. The time must still leave the 162 pixels
  // free, or it would jump to the right whenever "REC" goes.
  ASSERT_EQ(request(16), TRUE);  // "REC" goes
  EXPECT_EQ(pixel(recX, 36), 0u);
  EXPECT_EQ(pixel(timeX, 36), kOpaqueWhite) << "the time stays where it was";
  const auto last = vmr->alphaBitmaps().back();
  EXPECT_EQ(last.flags, DWORD{VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey});
  EXPECT_FLOAT_EQ(last.alpha, 0.8f);
  EXPECT_EQ(last.colorKey, 0u);
  EXPECT_EQ(last.source.right, 1920);
  EXPECT_EQ(last.source.bottom, 1080);
  // The destination is in fractions of the video area, not in pixels, so 1.0 is its right edge.
  EXPECT_FLOAT_EQ(last.destination.right, 1.0f);
}

TEST_F(Osd, RightTextSitsOneDrawnHeightOfTheDateBelowTheMargin) {
  ASSERT_EQ(layout(0), TRUE);
  OsdTextItem date{};
  date.Year = 2026;
  date.Month = 3;
  date.Day = 7;
  date.TextColour = kWhite;
  ASSERT_EQ(request(13, date), TRUE);
  EXPECT_EQ(text(gm().Osd.Slots[6].Text), u"03/07/2026");
  ASSERT_EQ(setText(3, u"AB", kRed), TRUE);
  // The top margin of 36, one cell height of 68 and a gap of 1080 / 100 = 10 add up to 114. The
  // check one row higher proves that the text does not start earlier.
  const int y = 36 + 68 + 1080 / 100;  // 114
  const int x = 1920 - 53 - 2 * 46;
  EXPECT_EQ(pixel(x, y), kOpaqueRed);
  EXPECT_EQ(pixel(x, y - 1), 0u);
  // The bar at seven eighths of the height, centred on its drawn width just measured:
  // (1920 - (10 * 46 + 24) - 1920 / 18) / 2 = 665.
  OsdTextItem bar{};
  bar.BarLength = 10;
  bar.BarFilled = 3;
  bar.TextColour = kWhite;
  ASSERT_EQ(request(9, bar), TRUE);
  EXPECT_EQ(text(gm().Osd.Slots[4].Text), u"|||.......");
  // The slot's drawn width is stored as it is drawn; the first draw used 0.
  EXPECT_EQ(gm().Osd.Slots[4].DrawnWidth, 10u * 46 + 24);
  // Row 945 is 1080 * 7 / 8, and the empty column 664 next to it fixes the left edge of the bar.
  EXPECT_EQ(pixel(665, 945), kOpaqueWhite);
  EXPECT_EQ(pixel(664, 945), 0u);
}

TEST_F(Osd, LongTextsAreCutAndTerminated) {
  ASSERT_EQ(layout(0), TRUE);
  // 70 characters are more than a slot holds; 63 remain, and the last unit is kept for the
  // terminator.
  const std::u16string longText(70, u'x');
  ASSERT_EQ(setText(1, longText.c_str()), TRUE);
  EXPECT_EQ(text(gm().Osd.Slots[1].Text), std::u16string(63, u'x'));
}

TEST_F(Osd, KeyColourBackgroundsAreTransparentOverCaptions) {
  // Key colour 0: the black text background is transparent.
  ASSERT_EQ(layout(0), TRUE);
  ASSERT_EQ(setText(5, u"A", kWhite, 0), TRUE);
  EXPECT_EQ(pixel(53, 36), kOpaqueWhite);
  // Column 45 is the last one of the 46 pixel cell. The glyph does not cover it, so this check
  // reads the text background and not the letter.
  EXPECT_EQ(pixel(53 + 45, 36), 0u);

  // A green key colour: a caption picture shows through the key-coloured background.
  ASSERT_EQ(layout(kGreen), TRUE);
  constexpr DWORD kOpaqueBlue = 0xFF0000FF;
  // The picture is handed over directly, and the text request after it gives the composition that
  // holds both the caption and the text.
  gm().SwapTextRendererDC(makePicture(960, 540, kOpaqueBlue), 960, 540);
  ASSERT_EQ(setText(5, u"A", kWhite, kGreen), TRUE);
  EXPECT_EQ(pixel(53, 36), kOpaqueWhite);
  EXPECT_EQ(pixel(53 + 45, 36), kOpaqueBlue) << "the text background does not cover the captions";
  // This point lies outside 960 x 540, so it is blue only if the caption picture was stretched to
  // the full 1920 x 1080.
  EXPECT_EQ(pixel(1000, 700), kOpaqueBlue);
  EXPECT_EQ(vmr->alphaBitmaps().back().colorKey, kGreen);
}

TEST_F(Osd, LayoutRebuildsOnlyForANewNativeSize) {
  ASSERT_EQ(layout(0), TRUE);
  EXPECT_EQ(renderer->log().count(27), 1);
  const HDC textDc = gm().Osd.Text.Dc;
  // The number of bitmaps given to the renderer so far; a layout call for the same size may change
  // the key colour and the opacity but must not add one.
  const std::size_t mixes = vmr->alphaBitmaps().size();
  ASSERT_EQ(layout(kRed, 50), TRUE);
  EXPECT_EQ(gm().OsdKeyColour, kRed);
  EXPECT_EQ(gm().OsdOpacityPercent, 50);
  EXPECT_EQ(gm().Osd.Text.Dc, textDc);
  EXPECT_EQ(vmr->alphaBitmaps().size(), mixes);
  EXPECT_EQ(renderer->log().count(27), 1);

  ASSERT_EQ(setText(0, u"hello"), TRUE);
  // Taken while the key colour is red and the opacity 50. It is compared with a later picture at
  // the same size, so the layout call that returns to 1920 x 1080 has to use the same values
  // again.
  const QImage atFirstSize = shown();
  vmr->setNativeSize(720, 480);
  ASSERT_EQ(layout(0), TRUE);
  EXPECT_EQ(gm().OsdWidth, 720u);
  EXPECT_EQ(renderer->log().calls().back(), (medialibkit::SlotCall{27, {720, 480}}));
  // The old surfaces went to the renderer empty before they changed size.
  const auto handedOver = vmr->alphaBitmaps().back();
  EXPECT_EQ(handedOver.pixels.width(), 1920);
  // Row 36 + 78 is 114, the same start as 36 + 68 + 10 in the date test. The bitmap handed over
  // still has the old width but nothing is drawn at this point.
  EXPECT_EQ(handedOver.pixels.pixel(53, 36 + 78), 0u);
  EXPECT_EQ(text(gm().Osd.Slots[0].Text), u"hello") << "slots keep their texts across sizes";

  // A native size of 0 changes nothing.
  vmr->setNativeSize(0, 0);
  ASSERT_EQ(layout(0), TRUE);
  EXPECT_EQ(gm().OsdWidth, 720u);

  // Back at the first size the surfaces take their bitmaps again, drawn afresh; a third size makes
  // one bitmap per surface and lets the oldest go.
  EXPECT_EQ(gm().Osd.Text.Dc, textDc) << "a size change keeps the DCs";
  // Each surface keeps the bitmap in use and one spare from the size before. The two handles are
  // noted to show that going back to the first size swaps them and creates nothing.
  const HBITMAP small = gm().Osd.Text.Bitmap;
  const HBITMAP large = gm().Osd.Text.Spare;
  const auto objects = ui::gdiObjectCounts();
  vmr->setNativeSize(1920, 1080);
  ASSERT_EQ(layout(kRed, 50), TRUE);
  EXPECT_EQ(gm().Osd.Text.Bitmap, large);
  EXPECT_EQ(gm().Osd.Text.Spare, small);
  EXPECT_EQ(ui::gdiObjectCounts().bitmaps, objects.bitmaps);
  ASSERT_EQ(setText(0, u"hello"), TRUE);
  EXPECT_EQ(shown(), atFirstSize) << "drawn afresh, nothing left of the 720 x 480 text";
  vmr->setNativeSize(1280, 720);
  ASSERT_EQ(layout(0), TRUE);
  // The 1920 x 1080 bitmap becomes the spare and the 720 x 480 one is deleted as the 1280 x 720
  // one is made, so the number of bitmaps stays the same.
  EXPECT_EQ(gm().Osd.Text.Spare, large);
  EXPECT_EQ(ui::gdiObjectCounts().bitmaps, objects.bitmaps);
  EXPECT_EQ(ui::gdiObjectCounts().dcs, objects.dcs);
}

TEST_F(Osd, RendererPicturesAreOwnedAndOddOnesAreHarmless) {
  ASSERT_EQ(layout(0), TRUE);
  // Counted after the layout call, so the display's own DCs are in the number and any difference
  // comes from the pictures.
  const auto before = ui::gdiObjectCounts().dcs;
  medialib::ReceiveTextStreamPicture(makePicture(64, 32, 0xFF102030), 64, 32);
  EXPECT_EQ(pixel(10, 10), 0xFF102030u) << "stretched over the whole display";
  medialib::ReceiveTextStreamPicture(makePicture(64, 32, 0xFF405060), 64, 32);
  EXPECT_EQ(ui::gdiObjectCounts().dcs, before + 1) << "the previous picture's DC was deleted";
  // Sizes that do not fit the picture, 0 and 65535, show nothing and keep the DC owned.
  for (DWORD size : {0u, 65535u}) {
    // Each round hands over a new DC while the one before it is deleted, so the count stays one
    // above the start even though nothing can be shown.
    medialib::ReceiveTextStreamPicture(makePicture(64, 32, 0xFF405060), size, size);
    EXPECT_EQ(pixel(10, 10), 0u) << size;
    EXPECT_EQ(ui::gdiObjectCounts().dcs, before + 1) << size;
  }
  // A null DC takes the captions away.
  medialib::ReceiveTextStreamPicture(nullptr, 64, 32);
  EXPECT_EQ(ui::gdiObjectCounts().dcs, before);
  EXPECT_EQ(pixel(10, 10), 0u);
  // Pictures before any surface exists are held and composed later.
  QLN_TearFilterGraph(1);
  // The teardown deletes the display's own DCs too, so the count falls to 0 and not just to the
  // number noted at the start.
  EXPECT_EQ(ui::gdiObjectCounts().dcs, 0u);
}

TEST_F(Osd, PicturesRaceRequests) {
  vmr->setNativeSize(320, 180);
  ASSERT_EQ(layout(0), TRUE);
  ASSERT_EQ(renderer->SetBitmapCallback(&medialib::ReceiveTextStreamPicture), S_OK);
  // Every delivery needs a picture of its own because the receiver deletes the DC it is given. The
  // colour is premultiplied: no channel is larger than the alpha of 0x80.
  renderer->setPictureFactory([](DWORD w, DWORD h) { return makePicture(LONG(w), LONG(h), 0x80402010); });
  renderer->deliverPictures(40, 160, 90);
  for (int i = 0; i < 30; ++i) {
    // i % 8 goes through all eight slots, and each text is cleared straight after it is set, so
    // both kinds of request overlap with the 40 pictures arriving.
    EXPECT_EQ(setText(i % 8, u"race"), TRUE);
    EXPECT_EQ(request(2 * (i % 8) + 2), TRUE);
  }
  // All deliveries have to end before the teardown; a picture arriving after it could still be
  // held when the objects are counted.
  renderer->waitForPictures();
  QLN_TearFilterGraph(1);
  EXPECT_EQ(ui::gdiObjectCounts().total(), 0u);
}

}  // namespace
