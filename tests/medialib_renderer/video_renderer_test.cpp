// The video renderer plug-in, created by class identifier as the media library creates it and fed
// 32-bit RGB frames by a push source: the interfaces of each generation, the types it takes, the
// current image (output rectangle, processing amplifier; never the mixer bitmap) and the picture
// drawn into the clipping window with the mixer bitmap; on the graph clock, frames held to their time, late ones dropped,
// the quality properties, and changes of the picture left to the frame on its way to the window.
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "outside/ffmpeg_common/yuv_picture.h"
#include "outside/video_renderer/video_renderer_status.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/quality.h"
#include "platform/dshow/refclock.h"
#include "platform/dshow/vmr.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "platform/win32/clock.h"
#include "platform/win32/thread.h"
#include "tests/common/built_path.h"
#include "tests/dshow_kit/graph.h"
#include "tests/dshow_kit/ts_source.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/pattern_decoder.h"

namespace {

using dshow::ComPtr;
using dshowkit::Ref;
using medialibkit::kPatternHeight;
using medialibkit::kPatternWidth;
using medialibkit::patternPixel;

// A picture read back: top-down 0x00RRGGBB.
struct Image {
  LONG width = 0;
  LONG height = 0;
  std::vector<DWORD> pixels;
  DWORD at(LONG x, LONG y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

CMediaType rgbType(LONG width, LONG height, WORD bits = 32, DWORD compression = BI_RGB,
                   ULONG formatLength = sizeof(VIDEOINFOHEADER), const GUID& subtype = MEDIASUBTYPE_RGB32) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = bits;
  vih.bmiHeader.biCompression = compression;
  std::vector<BYTE> block(std::max<ULONG>(formatLength, sizeof vih));
  std::memcpy(block.data(), &vih, sizeof vih);
  mt.SetFormat(block.data(), formatLength);
  return mt;
}

// The bytes of a frame of `pixel`, in the row order the height's sign says.
std::vector<BYTE> frameBytes(LONG width, LONG height, const std::function<DWORD(LONG, LONG)>& pixel) {
  const LONG rows = height < 0 ? -height : height;
  std::vector<BYTE> out(static_cast<std::size_t>(width) * rows * 4);
  for (LONG y = 0; y < rows; ++y) {
    const LONG memoryRow = height < 0 ? y : rows - 1 - y;
    for (LONG x = 0; x < width; ++x) {
      const DWORD px = pixel(x, y);
      BYTE* p = &out[(static_cast<std::size_t>(memoryRow) * width + x) * 4];
      p[0] = px & 0xFF;
      p[1] = px >> 8 & 0xFF;
      p[2] = px >> 16 & 0xFF;
      p[3] = 0x7F;  // the unused byte is not looked at
    }
  }
  return out;
}

DWORD grey(BYTE v) { return DWORD{v} << 16 | DWORD{v} << 8 | v; }

BYTE channel(DWORD px, int shift) { return static_cast<BYTE>(px >> shift & 0xFF); }

class VideoRendererPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(win32::registerServer(testkit::builtPath(VIDEO_RENDERER_PLUGIN)), S_OK);
  }
  void TearDown() override {
    destroy();
    if (window) DestroyWindow(window);
    CoUninitialize();
  }

  // Stops and disconnects the pair (connected pins hold each other's filter) and lets it go.
  void destroy() {
    if (set) set->stop();
    set.reset();
    if (source && input) dshowkit::disconnectPins(source->outputPin(), input.get());
    windowless.reset();
    mixer.reset();
    bitmap.reset();
    input.reset();
    renderer.reset();
    source.reset();
  }

  // A renderer of `clsid` fed by a source offering `type`.
  void create(const CMediaType& type = rgbType(kPatternWidth, -kPatternHeight),
              REFCLSID clsid = CLSID_VideoMixingRenderer9, LONG buffers = 2) {
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(renderer.put())),
              S_OK);
    ASSERT_EQ(renderer->FindPin(u"VMR Input0", input.put()), S_OK);
    source = dshowkit::TsPushSource::create();
    source->offer(type);
    source->setBuffers(buffers, 16 << 20);
    ASSERT_EQ(dshowkit::connectPins(source->outputPin(), input.get()), S_OK);
    set.emplace(std::vector<IBaseFilter*>{source.get(), renderer.get()});
    ASSERT_EQ(set->run(), S_OK);
    windowless = dshow::queryInterface<IVMRWindowlessControl9>(renderer.get(), IID_IVMRWindowlessControl9);
    mixer = dshow::queryInterface<IVMRMixerControl9>(renderer.get(), IID_IVMRMixerControl9);
    bitmap = dshow::queryInterface<IVMRMixerBitmap9>(renderer.get(), IID_IVMRMixerBitmap9);
    ASSERT_TRUE(windowless && mixer && bitmap);
  }

  HRESULT deliver(std::vector<BYTE> bytes) {
    const std::size_t n = bytes.size();
    source->setData(std::move(bytes), dshowkit::Chunking::fixed(n));
    return source->deliverAll();
  }
  HRESULT deliverPattern() {
    return deliver(frameBytes(kPatternWidth, -kPatternHeight, [](LONG x, LONG y) { return patternPixel(x, y); }));
  }

  // The renderer's current image, from its packed DIB.
  Image current() {
    BYTE* dib = nullptr;
    Image out;
    EXPECT_EQ(windowless->GetCurrentImage(&dib), S_OK);
    if (!dib) return out;
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, dib, sizeof bih);
    EXPECT_EQ(bih.biSize, 40u);
    EXPECT_EQ(bih.biBitCount, 32);
    EXPECT_EQ(bih.biCompression, BI_RGB);
    EXPECT_GT(bih.biHeight, 0) << "packed DIBs are bottom-up";
    EXPECT_EQ(bih.biSizeImage, static_cast<DWORD>(bih.biWidth * bih.biHeight * 4));
    out.width = bih.biWidth;
    out.height = bih.biHeight;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (LONG y = 0; y < out.height; ++y) {
      const BYTE* row = dib + sizeof bih + static_cast<std::size_t>(out.height - 1 - y) * out.width * 4;
      for (LONG x = 0; x < out.width; ++x) {
        const BYTE* p = row + x * 4;
        out.pixels[static_cast<std::size_t>(y) * out.width + x] = DWORD{p[2]} << 16 | DWORD{p[1]} << 8 | p[0];
      }
    }
    CoTaskMemFree(dib);
    return out;
  }

  // The picture as the renderer shows it in a clipping window of the video's size.
  Image shown() {
    Image out;
    if (!window) window = ui::createWindow(RECT{0, 0, kPatternWidth, kPatternHeight});
    EXPECT_EQ(windowless->SetVideoClippingWindow(window), S_OK);
    const RECT destination{0, 0, kPatternWidth, kPatternHeight};
    EXPECT_EQ(windowless->SetVideoPosition(nullptr, &destination), S_OK);
    HDC dc = GetDC(window);
    EXPECT_EQ(windowless->RepaintVideo(window, dc), S_OK);
    ReleaseDC(window, dc);
    const QImage client = ui::clientImage(window);
    out.width = kPatternWidth;
    out.height = kPatternHeight;
    for (LONG y = 0; y < out.height; ++y)
      for (LONG x = 0; x < out.width; ++x) out.pixels.push_back(client.pixel(x, y) & 0xFFFFFF);
    return out;
  }

  loadingkit::IsolatedRegistry registry;
  ComPtr<IBaseFilter> renderer;
  ComPtr<IPin> input;
  Ref<dshowkit::TsPushSource> source;
  std::optional<dshowkit::FilterSet> set;
  ComPtr<IVMRWindowlessControl9> windowless;
  ComPtr<IVMRMixerControl9> mixer;
  ComPtr<IVMRMixerBitmap9> bitmap;
  HWND window = nullptr;
};

TEST_F(VideoRendererPlugin, EachClassAnswersItsGenerationsInterfacesInWindowlessModeOnly) {
  struct Case {
    CLSID clsid;
    std::vector<IID> answered;
    std::vector<IID> refused;
  };
  const Case cases[] = {
      {CLSID_VideoMixingRenderer9,
       {IID_IVMRFilterConfig9, IID_IVMRWindowlessControl9, IID_IVMRMixerControl9, IID_IVMRMixerBitmap9},
       {IID_IVMRFilterConfig, IID_IVMRWindowlessControl, IID_IVMRMixerControl, IID_IVMRMixerBitmap}},
      {CLSID_VideoMixingRenderer,
       {IID_IVMRFilterConfig, IID_IVMRWindowlessControl, IID_IVMRMixerControl, IID_IVMRMixerBitmap},
       {IID_IVMRFilterConfig9, IID_IVMRWindowlessControl9, IID_IVMRMixerControl9, IID_IVMRMixerBitmap9}},
  };
  for (const Case& c : cases) {
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(
        CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(f.put())),
        S_OK);
    CLSID id{};
    f->GetClassID(&id);
    EXPECT_EQ(id, c.clsid);
    for (const IID& iid : c.answered) EXPECT_TRUE(dshow::queryInterface<IUnknown>(f.get(), iid));
    for (const IID& iid : c.refused) EXPECT_FALSE(dshow::queryInterface<IUnknown>(f.get(), iid));
  }
  ComPtr<IBaseFilter> f;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(f.put())),
            S_OK);
  auto config = dshow::queryInterface<IVMRFilterConfig9>(f.get(), IID_IVMRFilterConfig9);
  EXPECT_EQ(config->SetRenderingMode(VMR9Mode_Windowless), S_OK);
  EXPECT_EQ(config->SetRenderingMode(VMR9Mode_Windowed), E_INVALIDARG);
  EXPECT_EQ(config->SetNumberOfStreams(4), S_OK);
  EXPECT_EQ(config->SetNumberOfStreams(0), E_INVALIDARG);
  DWORD streams = 0;
  config->GetNumberOfStreams(&streams);
  EXPECT_EQ(streams, 4u);
}

TEST_F(VideoRendererPlugin, TheInputTakesWhole32BitRgbFramesOnly) {
  struct Case {
    const char* name;
    CMediaType type;
    bool accepted;
  };
  const Case cases[] = {
      {"top-down", rgbType(320, -240), true},
      {"bottom-up", rgbType(320, 240), true},
      {"24-bit", rgbType(320, -240, 24), false},
      {"bit fields", rgbType(320, -240, 32, BI_BITFIELDS), false},
      {"no width", rgbType(0, -240), false},
      {"no height", rgbType(320, 0), false},
      {"short format block", rgbType(320, -240, 32, BI_RGB, 60), false},
      {"too wide", rgbType(70000, -2), false},
      {"other subtype", rgbType(320, -240, 32, BI_RGB, sizeof(VIDEOINFOHEADER), MEDIATYPE_Video), false},
  };
  create();
  for (const Case& c : cases) EXPECT_EQ(input->QueryAccept(&c.type) == S_OK, c.accepted) << c.name;
}

// Planar 4:2:0 frames (as the decoder hands them on) are shown in their colours, in the current
// image at their own size and in a window larger or smaller than they are; each frame is kept only
// until the next (two buffers carry three frames).
TEST_F(VideoRendererPlugin, PlanarFramesAreShownInTheirColoursAndKeptOnlyUntilTheNext) {
  constexpr LONG kWidth = 64, kHeight = 48;
  const outside::YuvLayout layout{kWidth, kHeight, false, false};
  const CMediaType type = outside::yuvType(layout, 0);
  create(type, CLSID_VideoMixingRenderer9, 2);
  // Left half white, right half `right` (studio-range BT.601 luma, Cb, Cr).
  auto frame = [&](BYTE y, BYTE cb, BYTE cr) {
    std::vector<BYTE> bytes(layout.bytes());
    for (LONG row = 0; row < kHeight; ++row)
      for (LONG x = 0; x < kWidth; ++x) bytes[static_cast<std::size_t>(row) * kWidth + x] = x < kWidth / 2 ? 235 : y;
    BYTE* cbPlane = bytes.data() + layout.lumaBytes();
    BYTE* crPlane = cbPlane + layout.chromaBytes();
    for (std::size_t row = 0; row < layout.chromaHeight(); ++row)
      for (std::size_t x = 0; x < layout.chromaWidth(); ++x) {
        const bool left = x < layout.chromaWidth() / 2;
        cbPlane[row * layout.chromaWidth() + x] = left ? 128 : cb;
        crPlane[row * layout.chromaWidth() + x] = left ? 128 : cr;
      }
    return bytes;
  };
  struct Colour {
    BYTE y, cb, cr;
    DWORD rgb;
  };
  const Colour colours[] = {{81, 90, 240, 0xFF0000}, {145, 54, 34, 0x00FF00}, {41, 240, 110, 0x0000FF}};
  auto near = [](DWORD px, DWORD want) {
    for (int shift : {0, 8, 16})
      if (std::abs(int{channel(px, shift)} - int{channel(want, shift)}) > 8) return false;
    return true;
  };
  for (const Colour& c : colours) {
    SCOPED_TRACE(c.rgb);
    ASSERT_EQ(deliver(frame(c.y, c.cb, c.cr)), S_OK);
    const Image still = current();
    ASSERT_EQ(still.width, kWidth);
    ASSERT_EQ(still.height, kHeight);
    EXPECT_TRUE(near(still.at(8, 24), 0xFFFFFF)) << std::hex << still.at(8, 24);
    EXPECT_TRUE(near(still.at(56, 24), c.rgb)) << std::hex << still.at(56, 24);
    // A window larger than the frame, then one smaller.
    const Image large = shown();
    EXPECT_TRUE(near(large.at(kPatternWidth / 8, kPatternHeight / 2), 0xFFFFFF));
    EXPECT_TRUE(near(large.at(kPatternWidth * 7 / 8, kPatternHeight / 2), c.rgb))
        << std::hex << large.at(kPatternWidth * 7 / 8, kPatternHeight / 2);
    const RECT small{0, 0, kWidth / 4, kHeight / 4};
    ASSERT_EQ(windowless->SetVideoPosition(nullptr, &small), S_OK);
    const QImage client = ui::clientImage(window);
    EXPECT_TRUE(near(client.pixel(1, 6) & 0xFFFFFF, 0xFFFFFF));
    EXPECT_TRUE(near(client.pixel(kWidth / 4 - 2, 6) & 0xFFFFFF, c.rgb)) << std::hex << client.pixel(kWidth / 4 - 2, 6);
  }
}

TEST_F(VideoRendererPlugin, TheCurrentImageIsTheLatestWholeFrameAsAPackedDib) {
  struct Case {
    const char* name;
    LONG height;
  };
  for (const Case& c : {Case{"top-down", -kPatternHeight}, Case{"bottom-up", kPatternHeight}}) {
    SCOPED_TRACE(c.name);
    create(rgbType(kPatternWidth, c.height));
    BYTE* dib = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(windowless->GetCurrentImage(&dib), E_FAIL) << "no frame yet";
    EXPECT_EQ(dib, nullptr);
    LONG w = 0, h = 0;
    EXPECT_EQ(windowless->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
    EXPECT_EQ(w, kPatternWidth);
    EXPECT_EQ(h, kPatternHeight);
    ASSERT_EQ(deliver(frameBytes(kPatternWidth, c.height, [](LONG x, LONG y) { return patternPixel(x, y); })), S_OK);
    const Image image = current();
    ASSERT_EQ(image.width, kPatternWidth);
    ASSERT_EQ(image.height, kPatternHeight);
    for (LONG y = 0; y < kPatternHeight; y += 7)
      for (LONG x = 0; x < kPatternWidth; x += 5) ASSERT_EQ(image.at(x, y), patternPixel(x, y)) << x << "," << y;
    // A sample shorter than a frame is dropped; the last frame stays.
    auto bytes = frameBytes(kPatternWidth, c.height, [](LONG, LONG) { return grey(9); });
    bytes.resize(bytes.size() - 4);
    EXPECT_EQ(deliver(bytes), S_OK);
    EXPECT_EQ(current().at(0, 0), patternPixel(0, 0));
    destroy();
  }
}

TEST_F(VideoRendererPlugin, TheOutputRectangleZoomsAndShrinksOverTheBackground) {
  create();
  ASSERT_EQ(deliverPattern(), S_OK);
  // Enlarged five times: the middle fifth fills the picture.
  const NORMALIZEDRECT zoomed{-2, -2, 3, 3};
  ASSERT_EQ(mixer->SetOutputRect(0, &zoomed), S_OK);
  Image image = current();
  for (LONG y : {10L, 100L, 130L, 230L})
    for (LONG x : {10L, 150L, 170L, 310L})
      EXPECT_EQ(image.at(x, y), patternPixel(128 + x / 5, 96 + y / 5)) << x << "," << y;
  // Shrunk into the middle fifth: the background around it.
  ASSERT_EQ(mixer->SetBackgroundClr(RGB(0, 0, 255)), S_OK);
  const NORMALIZEDRECT shrunk{0.4f, 0.4f, 0.6f, 0.6f};
  ASSERT_EQ(mixer->SetOutputRect(0, &shrunk), S_OK);
  image = current();
  EXPECT_EQ(image.at(0, 0), 0x0000FFu);
  EXPECT_EQ(image.at(127, 120), 0x0000FFu);
  EXPECT_EQ(image.at(130, 98), patternPixel(10, 10));
  EXPECT_EQ(image.at(190, 142), patternPixel(310, 230));
  // Rectangles without an inside, and streams beyond the count, are refused.
  const NORMALIZEDRECT flat{0.5f, 0, 0.5f, 1};
  EXPECT_EQ(mixer->SetOutputRect(0, &flat), E_INVALIDARG);
  EXPECT_EQ(mixer->SetOutputRect(1, &zoomed), E_INVALIDARG);
  EXPECT_EQ(mixer->SetOutputRect(0, nullptr), E_POINTER);
}

TEST_F(VideoRendererPlugin, TheProcessingAmplifierWorksInLumaAndChroma) {
  create();
  ASSERT_EQ(
      deliver(frameBytes(kPatternWidth, -kPatternHeight, [](LONG x, LONG) { return x < 160 ? grey(100) : 0xC03020u; })),
      S_OK);
  VMR9ProcAmpControl amp{sizeof amp, ProcAmpControl9_Brightness, 20.0f, 0, 0, 0};
  ASSERT_EQ(mixer->SetProcAmpControl(0, &amp), S_OK);
  EXPECT_EQ(current().at(0, 0), grey(120));
  // Saturation 0 leaves only luma; contrast 2 doubles it about black.
  amp = {sizeof amp, ProcAmpControl9_Brightness | ProcAmpControl9_Saturation | ProcAmpControl9_Contrast, 0, 2.0f, 0, 0};
  ASSERT_EQ(mixer->SetProcAmpControl(0, &amp), S_OK);
  Image image = current();
  EXPECT_EQ(image.at(0, 0), grey(184));
  const DWORD coloured = image.at(200, 0);
  EXPECT_EQ(channel(coloured, 16), channel(coloured, 8));
  EXPECT_EQ(channel(coloured, 8), channel(coloured, 0));
  // A hue turn of 180 degrees on a grey changes nothing; on a colour it moves the hue.
  amp = {sizeof amp, ProcAmpControl9_Mask, 0, 1, 180, 1};
  ASSERT_EQ(mixer->SetProcAmpControl(0, &amp), S_OK);
  image = current();
  EXPECT_EQ(image.at(0, 0), grey(100));
  EXPECT_LT(channel(image.at(200, 0), 16), channel(image.at(200, 0), 0)) << "red turned towards blue";
  // Values outside the range are refused as a whole.
  amp = {sizeof amp, ProcAmpControl9_Brightness | ProcAmpControl9_Hue, 10, 1, 400, 1};
  EXPECT_EQ(mixer->SetProcAmpControl(0, &amp), E_INVALIDARG);
  VMR9ProcAmpControl now{sizeof now};
  ASSERT_EQ(mixer->GetProcAmpControl(0, &now), S_OK);
  EXPECT_EQ(now.Brightness, 0.0f);
  EXPECT_EQ(now.Hue, 180.0f);
  VMR9ProcAmpControlRange range{sizeof range, ProcAmpControl9_Brightness};
  ASSERT_EQ(mixer->GetProcAmpControlRange(0, &range), S_OK);
  EXPECT_EQ(range.MinValue, -100.0f);
  EXPECT_EQ(range.MaxValue, 100.0f);
  EXPECT_EQ(range.DefaultValue, 0.0f);
  EXPECT_GT(range.StepSize, 0.0f);
  range.dwProperty = ProcAmpControl9_Brightness | ProcAmpControl9_Hue;
  EXPECT_EQ(mixer->GetProcAmpControlRange(0, &range), E_INVALIDARG);
}

// A memory DC holding a bitmap of `width` x `height` filled by `pixel` (0x00RRGGBB).
struct BitmapDc {
  BitmapDc(LONG width, LONG height, const std::function<DWORD(LONG, LONG)>& pixel) {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* px = static_cast<DWORD*>(bits);
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) px[y * width + x] = pixel(x, y);
    old = SelectObject(dc, bitmap);
  }
  ~BitmapDc() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

TEST_F(VideoRendererPlugin, TheMixerBitmapIsBlendedWhereverItIsNotTheKeyColour) {
  create();
  ASSERT_EQ(deliver(frameBytes(kPatternWidth, -kPatternHeight, [](LONG, LONG) { return grey(100); })), S_OK);
  constexpr DWORD kKey = 0xFF00FF;
  // Left half the key colour, right half white.
  BitmapDc osd(64, 48, [](LONG x, LONG) { return x < 32 ? kKey : 0xFFFFFFu; });
  VMR9AlphaBitmap p{};
  p.dwFlags = VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey;
  p.hdc = osd.dc;
  p.rDest = {0.5f, 0.5f, 1.0f, 1.0f};
  p.fAlpha = 0.5f;
  p.clrSrcKey = RGB(0xFF, 0x00, 0xFF);
  ASSERT_EQ(bitmap->SetAlphaBitmap(&p), S_OK);
  Image image = shown();
  EXPECT_EQ(image.at(10, 10), grey(100)) << "outside the bitmap";
  EXPECT_EQ(image.at(170, 130), grey(100)) << "key colour";
  EXPECT_EQ(image.at(300, 230), grey(178)) << "(255 + 100) / 2, rounded";
  EXPECT_EQ(current().at(300, 230), grey(100)) << "the current image (a still) is the picture without the bitmap";
  // New parameters without new pixels: opaque, no key.
  p.dwFlags = 0;
  p.hdc = nullptr;
  p.fAlpha = 1.0f;
  ASSERT_EQ(bitmap->UpdateAlphaBitmapParameters(&p), S_OK);
  image = shown();
  EXPECT_EQ(image.at(170, 130), kKey);
  EXPECT_EQ(image.at(300, 230), 0xFFFFFFu);
  VMR9AlphaBitmap read{};
  ASSERT_EQ(bitmap->GetAlphaBitmapParameters(&read), S_OK);
  EXPECT_EQ(read.fAlpha, 1.0f);
  EXPECT_EQ(read.rSrc.right, 64);
  // A source rectangle outside the bitmap, an alpha beyond 1 or a surface are refused.
  p.dwFlags = VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcRect;
  p.hdc = osd.dc;
  p.rSrc = {0, 0, 65, 48};
  EXPECT_EQ(bitmap->SetAlphaBitmap(&p), E_INVALIDARG);
  p.rSrc = {32, 0, 64, 48};
  p.fAlpha = 1.5f;
  EXPECT_EQ(bitmap->SetAlphaBitmap(&p), E_INVALIDARG);
  p.fAlpha = 1.0f;
  ASSERT_EQ(bitmap->SetAlphaBitmap(&p), S_OK);
  EXPECT_EQ(shown().at(170, 130), 0xFFFFFFu) << "only the white half, stretched";
  p.dwFlags = VMR9AlphaBitmap_Disable;
  ASSERT_EQ(bitmap->SetAlphaBitmap(&p), S_OK);
  EXPECT_EQ(shown().at(300, 230), grey(100));
  ASSERT_EQ(bitmap->GetAlphaBitmapParameters(&read), S_OK);
  EXPECT_EQ(read.dwFlags, VMR9AlphaBitmap_Disable);
}

// A bitmap something was alpha-blended into (the captions over the on-screen display's key colour)
// shows by its own alpha: a caption's black edge stays though black is the key.
TEST_F(VideoRendererPlugin, AMixerBitmapWithAlphaOfItsOwnShowsByIt) {
  create();
  ASSERT_EQ(deliver(frameBytes(kPatternWidth, -kPatternHeight, [](LONG, LONG) { return grey(100); })), S_OK);
  // Left half an opaque black edge, right half the black key as nothing drew there.
  BitmapDc osd(64, 48, [](LONG x, LONG) { return x < 32 ? 0xFF000000u : 0x00000000u; });
  VMR9AlphaBitmap p{};
  p.dwFlags = VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey;
  p.hdc = osd.dc;
  p.rDest = {0.0f, 0.0f, 1.0f, 1.0f};
  p.fAlpha = 1.0f;
  p.clrSrcKey = RGB(0, 0, 0);
  ASSERT_EQ(bitmap->SetAlphaBitmap(&p), S_OK);
  const Image image = shown();
  EXPECT_EQ(image.at(40, 100), 0x000000u) << "the edge";
  EXPECT_EQ(image.at(280, 100), grey(100)) << "the key";
}

// What a surface attached to the clipping window was handed.
class RecordingSurface final : public ui::WindowSurface {
 public:
  void present(HWND, const QImage& client, const QRect&) override {
    last = client.copy();
    ++presents;  // after the picture, for a thread that waits for the count
  }
  // Waits (in virtual time) until `count` pictures were presented.
  void waitFor(int count) const {
    for (int i = 0; i < 10'000 && presents.load() < count; ++i) Sleep(10);
  }
  std::atomic<int> presents = 0;
  QImage last;
};

TEST_F(VideoRendererPlugin, FramesAndRepaintsAreDrawnIntoTheClippingWindowAtTheDestination) {
  create();
  window = ui::createWindow(RECT{0, 0, 640, 480});
  RecordingSurface surface;
  ui::attachSurface(window, &surface);
  EXPECT_EQ(windowless->SetVideoClippingWindow(reinterpret_cast<HWND>(0x77)), E_INVALIDARG);
  ASSERT_EQ(windowless->SetVideoClippingWindow(window), S_OK);
  const RECT destination{0, 0, 640, 480};
  ASSERT_EQ(windowless->SetVideoPosition(nullptr, &destination), S_OK);
  ASSERT_EQ(deliverPattern(), S_OK);
  ASSERT_GE(surface.presents.load(), 1);
  // Twice the size: pixel (2x, 2y) of the window shows pixel (x, y) of the picture.
  for (LONG y : {5L, 70L, 200L})
    for (LONG x : {5L, 90L, 300L})
      EXPECT_EQ(surface.last.pixel(2 * x, 2 * y) & 0xFFFFFF, patternPixel(x, y)) << x << "," << y;

  // A repaint into a DC of the window, with a source rectangle of the top-left quarter.
  const RECT source{0, 0, 160, 120};
  ASSERT_EQ(windowless->SetVideoPosition(&source, nullptr), S_OK);
  HDC dc = GetDC(window);
  ASSERT_EQ(windowless->RepaintVideo(window, dc), S_OK);
  ReleaseDC(window, dc);
  const QImage client = ui::clientImage(window);
  EXPECT_EQ(client.pixel(600, 400) & 0xFFFFFF, patternPixel(150, 100));
  RECT src{}, dst{};
  ASSERT_EQ(windowless->GetVideoPosition(&src, &dst), S_OK);
  EXPECT_EQ(src.right, 160);
  EXPECT_EQ(dst.right, 640);
  ui::attachSurface(window, nullptr);
}

// ---- presentation on the graph clock (virtual time)

class VideoRendererTiming : public VideoRendererPlugin {
 protected:
  void SetUp() override {
    clock.setAutoAdvance(true);
    VideoRendererPlugin::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                               graphClock.putVoid()),
              S_OK);
    // Buffers for every frame a test has waiting at once.
    create(rgbType(kPatternWidth, -kPatternHeight), CLSID_VideoMixingRenderer9, 8);
    quality = dshow::queryInterface<IQualProp>(renderer.get(), IID_IQualProp);
    status = dshow::queryInterface<IVideoRendererStatus>(renderer.get(), IID_IVideoRendererStatus);
    ASSERT_TRUE(quality && status);
    // Run again on the clock, with stream time 0 now.
    ASSERT_EQ(set->stop(), S_OK);
    ASSERT_EQ(set->setSyncSource(graphClock.get()), S_OK);
    start = win32::monotonicNow();
    ASSERT_EQ(set->run(start), S_OK);
  }
  void TearDown() override {
    quality.reset();
    status.reset();
    if (set) set->setSyncSource(nullptr);
    VideoRendererPlugin::TearDown();
    graphClock.reset();
  }
  // `count` frames timed from `firstMs` (stream time) a frame period apart, delivered at once.
  HRESULT deliverFrames(int count, REFERENCE_TIME firstMs, LONG width = kPatternWidth, LONG height = -kPatternHeight) {
    const auto one = frameBytes(width, height, [](LONG x, LONG y) { return patternPixel(x, y); });
    std::vector<BYTE> all;
    for (int i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
    source->setTimestamps(firstMs * win32::kTicksPerMs, kPeriod);
    source->setData(std::move(all), dshowkit::Chunking::fixed(one.size()));
    return source->deliverAll();
  }
  // Waits (in virtual time) until `count` frames were drawn or dropped.
  void waitForFrames(int count) {
    for (int i = 0; i < 10'000; ++i) {
      if (property(&IQualProp::get_FramesDrawn) + property(&IQualProp::get_FramesDroppedInRenderer) >= count) return;
      Sleep(10);
    }
  }
  int property(HRESULT (IQualProp::*get)(int*)) {
    int v = -1;
    EXPECT_EQ((quality.get()->*get)(&v), S_OK);
    return v;
  }
  std::vector<PresentedFrame> log() {
    std::vector<PresentedFrame> frames(64);
    DWORD n = 0;
    EXPECT_EQ(status->GetPresentLog(frames.data(), static_cast<DWORD>(frames.size()), &n), S_OK);
    frames.resize(n);
    return frames;
  }
  REFERENCE_TIME streamNow() const { return win32::monotonicNow() - start; }

  static constexpr REFERENCE_TIME kPeriod = 40 * win32::kTicksPerMs;
  win32::VirtualClock clock;
  win32::ScopedClock useClock{clock};
  ComPtr<IReferenceClock> graphClock;
  ComPtr<IQualProp> quality;
  ComPtr<IVideoRendererStatus> status;
  REFERENCE_TIME start = 0;
};

TEST_F(VideoRendererTiming, FramesAreHeldToTheirTimeOnTheGraphClockNeverShownEarly) {
  ASSERT_EQ(deliverFrames(10, 100), S_OK);
  waitForFrames(10);
  // The last frame waited for its time, 100 + 9 * 40 ms.
  EXPECT_GE(streamNow(), 460 * win32::kTicksPerMs);
  EXPECT_EQ(property(&IQualProp::get_FramesDrawn), 10);
  EXPECT_EQ(property(&IQualProp::get_FramesDroppedInRenderer), 0);
  EXPECT_EQ(property(&IQualProp::get_AvgSyncOffset), 0);
  EXPECT_EQ(property(&IQualProp::get_DevSyncOffset), 0);
  EXPECT_EQ(property(&IQualProp::get_Jitter), 0);
  EXPECT_EQ(property(&IQualProp::get_AvgFrameRate), 2500);  // 25 frames a second
  LONGLONG largest = -1;
  EXPECT_EQ(status->GetLargestSyncOffset(&largest), S_OK);
  EXPECT_EQ(largest, 0);
  const auto frames = log();
  ASSERT_EQ(frames.size(), 10u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].sampleTime, (100 + 40 * static_cast<REFERENCE_TIME>(i)) * win32::kTicksPerMs);
    EXPECT_EQ(frames[i].presentedAt, frames[i].sampleTime) << "frame " << i;
  }
  EXPECT_EQ(current().at(3, 4), patternPixel(3, 4));
}

TEST_F(VideoRendererTiming, AFrameLaterThanAFramePeriodGivesWayToTheNextALateOneWithinItIsDrawnAndMeasured) {
  clock.advanceMs(1000);
  // Frames at 900 (100 ms late), 940 (60 ms), 980 (20 ms), 1020 and 1060 ms, all waiting (paused)
  // before the run goes on.
  ASSERT_EQ(set->pause(), S_OK);
  ASSERT_EQ(deliverFrames(5, 900), S_OK);
  ASSERT_EQ(set->run(start), S_OK);
  waitForFrames(5);
  EXPECT_EQ(property(&IQualProp::get_FramesDroppedInRenderer), 2);
  EXPECT_EQ(property(&IQualProp::get_FramesDrawn), 3);
  LONGLONG largest = 0;
  EXPECT_EQ(status->GetLargestSyncOffset(&largest), S_OK);
  EXPECT_EQ(largest, 20 * win32::kTicksPerMs);
  EXPECT_EQ(property(&IQualProp::get_AvgSyncOffset), 7);  // (20 + 0 + 0) / 3
  const auto frames = log();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].sampleTime, 980 * win32::kTicksPerMs);
  EXPECT_EQ(frames[0].presentedAt, 1000 * win32::kTicksPerMs);
}

// A change of size announced by a frame that is then dropped late (as after a channel change to a
// smaller picture) still holds for the frames after it, which carry no type of their own: they
// are shown at the new size, not dropped as short frames of the old one nor read in its layout.
TEST_F(VideoRendererTiming, ASizeChangeHoldsForTheFramesAfterItWhenItsFrameIsDroppedLate) {
  constexpr LONG kWidth = kPatternWidth / 2, kHeight = kPatternHeight / 2;
  clock.advanceMs(1000);
  ASSERT_EQ(set->pause(), S_OK);
  source->changeTypeAtFirstSample(rgbType(kWidth, -kHeight));
  ASSERT_EQ(deliverFrames(5, 900, kWidth, -kHeight), S_OK);
  ASSERT_EQ(set->run(start), S_OK);
  waitForFrames(5);
  EXPECT_EQ(property(&IQualProp::get_FramesDroppedInRenderer), 2);
  EXPECT_EQ(property(&IQualProp::get_FramesDrawn), 3);
  LONG w = 0, h = 0;
  EXPECT_EQ(windowless->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  const Image shown = current();
  ASSERT_EQ(shown.width, kWidth);
  ASSERT_EQ(shown.height, kHeight);
  for (LONG y : {LONG{0}, LONG{7}, kHeight - 1})
    for (LONG x : {LONG{0}, LONG{13}, kWidth - 1}) EXPECT_EQ(shown.at(x, y), patternPixel(x, y)) << x << "," << y;
}

TEST_F(VideoRendererTiming, TheNewestFrameIsShownHoweverLateSoALateStreamKeepsAPicture) {
  clock.advanceMs(1000);
  ASSERT_EQ(deliverFrames(1, 500), S_OK);
  waitForFrames(1);
  EXPECT_EQ(property(&IQualProp::get_FramesDrawn), 1);
  EXPECT_EQ(property(&IQualProp::get_FramesDroppedInRenderer), 0);
  EXPECT_EQ(property(&IQualProp::get_AvgSyncOffset), 500);
}

TEST_F(VideoRendererTiming, APausedFrameWaitsForTheRunAndAStopLetsAWaitingFrameGoUndrawn) {
  ASSERT_EQ(set->pause(), S_OK);
  source->setEndOfStream(false);
  const auto one = frameBytes(kPatternWidth, -kPatternHeight, [](LONG x, LONG y) { return patternPixel(x, y); });
  source->setTimestamps(0, kPeriod);
  source->setData(one, dshowkit::Chunking::fixed(one.size()));
  source->startStreaming();
  clock.waitForBlocked(1);  // the presenting thread, waiting for the run
  clock.advanceMs(500);
  EXPECT_EQ(property(&IQualProp::get_FramesDrawn), 0) << "nothing is drawn while paused";
  // Run with the frame's time still ahead: it is drawn when the clock reaches it.
  const REFERENCE_TIME runAt = win32::monotonicNow();
  ASSERT_EQ(set->run(runAt), S_OK);
  ASSERT_EQ(source->joinStreaming(), S_OK);
  waitForFrames(1);
  EXPECT_EQ(property(&IQualProp::get_FramesDrawn), 1);
  // A frame a second ahead, then a stop: it goes undrawn and the stream ends.
  source->setTimestamps((win32::monotonicNow() - runAt) + 1000 * win32::kTicksPerMs, kPeriod);
  source->setData(one, dshowkit::Chunking::fixed(one.size()));
  source->startStreaming();
  source->joinStreaming();
  clock.waitForBlocked(2);  // the presenting thread and the clock's advise thread
  ASSERT_EQ(set->stop(), S_OK);
  EXPECT_EQ(property(&IQualProp::get_FramesDrawn), 1);
  EXPECT_EQ(property(&IQualProp::get_FramesDroppedInRenderer), 0);
}

// A change of the picture while a frame is on its way to the window is left to that frame (the
// caller is not held up composing); a stop that takes the frame instead draws the change.
TEST_F(VideoRendererTiming, AChangeWhileAFrameIsOnItsWayIsDrawnByThatFrameOrByTheStopThatDropsIt) {
  window = ui::createWindow(RECT{0, 0, kPatternWidth, kPatternHeight});
  RecordingSurface surface;
  ui::attachSurface(window, &surface);
  ASSERT_EQ(windowless->SetVideoClippingWindow(window), S_OK);
  const RECT destination{0, 0, kPatternWidth, kPatternHeight};
  ASSERT_EQ(windowless->SetVideoPosition(nullptr, &destination), S_OK);
  ASSERT_EQ(mixer->SetBackgroundClr(RGB(0, 0, 255)), S_OK);
  const auto one = frameBytes(kPatternWidth, -kPatternHeight, [](LONG x, LONG y) { return patternPixel(x, y); });
  // A frame a second ahead, waiting for its time.
  auto frameAhead = [&] {
    source->setTimestamps(streamNow() + 1000 * win32::kTicksPerMs, kPeriod);
    source->setData(one, dshowkit::Chunking::fixed(one.size()));
    source->startStreaming();
    ASSERT_EQ(source->joinStreaming(), S_OK);
    clock.waitForBlocked(2);  // the presenting thread and the clock's advise thread
  };
  source->setEndOfStream(false);
  frameAhead();
  surface.waitFor(1);
  ASSERT_EQ(surface.presents.load(), 1);
  EXPECT_EQ(surface.last.pixel(0, 0) & 0xFFFFFF, patternPixel(0, 0));

  frameAhead();
  const NORMALIZEDRECT shrunk{0.4f, 0.4f, 0.6f, 0.6f};
  ASSERT_EQ(mixer->SetOutputRect(0, &shrunk), S_OK);
  EXPECT_EQ(surface.presents.load(), 1) << "left to the waiting frame";
  EXPECT_EQ(current().at(0, 0), 0x0000FFu) << "the change itself holds at once";
  surface.waitFor(2);
  ASSERT_EQ(surface.presents.load(), 2);
  EXPECT_EQ(surface.last.pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(surface.last.pixel(130, 98) & 0xFFFFFF, patternPixel(10, 10));

  frameAhead();
  const NORMALIZEDRECT whole{0, 0, 1, 1};
  ASSERT_EQ(mixer->SetOutputRect(0, &whole), S_OK);
  EXPECT_EQ(surface.presents.load(), 2);
  ASSERT_EQ(set->stop(), S_OK);
  EXPECT_EQ(property(&IQualProp::get_FramesDrawn), 2) << "the waiting frame goes undrawn";
  ASSERT_EQ(surface.presents.load(), 3) << "the change is drawn by the stop";
  EXPECT_EQ(surface.last.pixel(0, 0) & 0xFFFFFF, patternPixel(0, 0));
  // Stopped, a change is drawn at once.
  ASSERT_EQ(mixer->SetOutputRect(0, &shrunk), S_OK);
  EXPECT_EQ(surface.presents.load(), 4);
  ui::attachSurface(window, nullptr);
}

}  // namespace
