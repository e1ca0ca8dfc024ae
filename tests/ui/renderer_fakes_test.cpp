// The media library's renderer, audio and capture fakes: what they answer and what they keep,
// including the alpha bitmap's pixels read from a GDI DC.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>

#include "platform/com/com.h"
#include "platform/ui/gdi.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/capture_fake.h"
#include "tests/medialib_kit/vmr_fakes.h"

namespace {

using medialibkit::FakeAudioRenderer;
using medialibkit::FakeCaptureFilter;
using medialibkit::FakeVmr;
using medialibkit::FakeVmrConfig;

// Exercises the fake video renderers, audio renderer and capture filter through the COM interfaces
// a caller would use, then compares the answers with what each fake recorded. Fakes are made
// either by registering a class and calling CoCreateInstance, or directly with create(), which
// also takes a configuration. Two rules recur: a refused call leaves the kept state unchanged, yet
// it still counts as a call. The fixture wraps each test in COM initialisation and checks
// afterwards that no fake is still live.
class RendererFakes : public testing::Test {
 protected:
  // SUCCEEDED also accepts S_FALSE, which CoInitialize returns when the thread is already
  // initialised.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  // Runs after the test body's local references are gone, so a fake still listed as live points to
  // a reference that was not released. Everything is unregistered whether or not the test
  // registered it, and COM is closed last.
  void TearDown() override {
    FakeVmr::unregisterClass(7);
    FakeVmr::unregisterClass(9);
    FakeAudioRenderer::unregisterClass();
    EXPECT_TRUE(FakeVmr::live().empty());
    EXPECT_TRUE(FakeAudioRenderer::live().empty());
    EXPECT_TRUE(FakeCaptureFilter::live().empty());
    CoUninitialize();
  }
};

// Asks the object for an interface and returns an empty Ref on failure, so callers can test the
// result as a bool. A successful query's reference is owned by the returned Ref.
template <typename T>
dshowkit::Ref<T> query(IUnknown* object, REFIID iid) {
  dshowkit::Ref<T> out;
  if (FAILED(object->QueryInterface(iid, out.putVoid()))) out.reset();
  return out;
}

TEST_F(RendererFakes, EachRendererAnswersOnlyItsGenerationsInterfacesAndNamesItsPin) {
  FakeVmr::registerClass(7);
  FakeVmr::registerClass(9);
  // The two tables run in parallel: index i is the same role in each generation, so the index
  // printed on failure identifies the interface.
  const IID* seven[] = {&IID_IVMRFilterConfig, &IID_IVMRWindowlessControl, &IID_IVMRMixerControl, &IID_IVMRMixerBitmap};
  const IID* nine[] = {&IID_IVMRFilterConfig9, &IID_IVMRWindowlessControl9, &IID_IVMRMixerControl9,
                       &IID_IVMRMixerBitmap9};
  struct Case {
    const CLSID* clsid;
    int generation;
  };
  for (const Case c : {Case{&CLSID_VideoMixingRenderer, 7}, Case{&CLSID_VideoMixingRenderer9, 9}}) {
    SCOPED_TRACE(c.generation);
    dshowkit::Ref<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid()), S_OK);
    for (int i = 0; i < 4; ++i) {
      // Both tables are tried on each filter: generation 7 must answer all four of the first and
      // refuse all four of the second, and generation 9 the reverse.
      EXPECT_EQ(bool(query<IUnknown>(filter.get(), *seven[i])), c.generation == 7) << i;
      EXPECT_EQ(bool(query<IUnknown>(filter.get(), *nine[i])), c.generation == 9) << i;
    }
    dshowkit::Ref<IPin> pin;
    EXPECT_EQ(filter->FindPin(kVmrInputPinName, pin.put()), S_OK);
    // Exactly one, in the second round too, because filter and pin are released at the end of each
    // round.
    ASSERT_EQ(FakeVmr::live().size(), 1u);
    EXPECT_EQ(FakeVmr::live()[0]->generation(), c.generation);
  }
}

TEST_F(RendererFakes, AlphaBitmapKeepsTheSourceRectanglesPixelsKeyAndAlpha) {
  // A bottom-up 4 x 3 DIB with a distinct value per pixel, alpha included.
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, 3, 1, 32, BI_RGB, 48, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // The alpha byte cycles through 0x00, 0x11 and 0x22 while the low bits hold the index: pixel 5
  // is 0x22000005. A capture that dropped alpha or mixed up rows would not match.
  for (int i = 0; i < 12; ++i) static_cast<DWORD*>(bits)[i] = 0x11000000u * static_cast<DWORD>(i % 3) + i;

  for (int generation : {7, 9}) {
    SCOPED_TRACE(generation);
    auto vmr = FakeVmr::create(generation);
    HRESULT hr;
    // Leaves out the left column and the bottom line, giving 3 x 2 pixels. Picture pixel (0, 0) of
    // the capture is then memory index 2 * 4 + 1 = 9, and (2, 1) is index 7.
    const RECT src{1, 0, 4, 2};
    // Each generation has its own structure and flags, and the argument's type selects the
    // SetAlphaBitmap overload.
    if (generation == 9) {
      const VMR9AlphaBitmap a{VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey, dc, nullptr, src, {0, 0, 1, 1},
                              0.8f, RGB(1, 2, 3), 0};
      hr = vmr->SetAlphaBitmap(&a);
    } else {
      const VMRALPHABITMAP a{VMRBITMAP_HDC | VMRBITMAP_SRCCOLORKEY, dc, nullptr, src, {0, 0, 1, 1}, 0.8f, RGB(1, 2, 3)};
      hr = vmr->SetAlphaBitmap(&a);
    }
    ASSERT_EQ(hr, S_OK);
    const auto captured = vmr->alphaBitmaps();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].colorKey, RGB(1, 2, 3));
    EXPECT_FLOAT_EQ(captured[0].alpha, 0.8f);
    EXPECT_FLOAT_EQ(captured[0].destination.right, 1.0f);
    ASSERT_EQ(captured[0].pixels.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)  // picture line y is memory row 2 - y
        EXPECT_EQ(captured[0].pixels.pixel(x, y), static_cast<const DWORD*>(bits)[(2 - y) * 4 + x + 1]);

    // A DC that is gone, or a source rectangle outside its bitmap, is refused.
    const VMR9AlphaBitmap stale{VMR9AlphaBitmap_hDC, reinterpret_cast<HDC>(0x42), nullptr, src, {0, 0, 1, 1}, 1, 0, 0};
    // The bitmap is 4 wide, so a right edge of 5 is one column too far.
    const VMR9AlphaBitmap outside{VMR9AlphaBitmap_hDC, dc, nullptr, RECT{0, 0, 5, 3}, {0, 0, 1, 1}, 1, 0, 0};
    if (generation == 9) {
      EXPECT_EQ(vmr->SetAlphaBitmap(&stale), E_INVALIDARG);
      EXPECT_EQ(vmr->SetAlphaBitmap(&outside), E_INVALIDARG);
    }
    // A forced failure takes precedence over the argument: the request below only disables the
    // bitmap and carries no DC.
    vmr->calls().fail("SetAlphaBitmap", E_FAIL);
    const VMRALPHABITMAP any{VMRBITMAP_DISABLE, nullptr, nullptr, {}, {}, 0, 0};
    EXPECT_EQ(vmr->SetAlphaBitmap(&any), E_FAIL);
    // Generation 9 made four calls (accepted, stale, outside, forced failure), generation 7 only
    // the first and last. Refused calls are counted as well.
    EXPECT_EQ(vmr->calls().count("SetAlphaBitmap"), generation == 9 ? 4 : 2);
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// Reads the image as a caller would: a 40-byte header followed directly by the rows. One round has
// the header report an image size of 0, which BI_RGB allows, while the pixels stay in place.
TEST_F(RendererFakes, CurrentImageIsAPackedBottomUpDibInTaskMemory) {
  for (bool sizeZero : {false, true}) {
    FakeVmrConfig config;
    config.nativeWidth = 6;
    config.nativeHeight = 4;
    config.imageSizeZero = sizeZero;
    auto vmr = FakeVmr::create(9, config);
    BYTE* dib = nullptr;
    ASSERT_EQ(vmr->GetCurrentImage(&dib), S_OK);
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof(h));
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 6);
    EXPECT_EQ(h.biHeight, 4);
    EXPECT_EQ(h.biBitCount, 32);
    EXPECT_EQ(h.biCompression, BI_RGB);
    // 6 x 4 pixels of 4 bytes.
    EXPECT_EQ(h.biSizeImage, sizeZero ? 0u : 96u);
    DWORD topLeft, bottomRight;
    // A row is 6 * 4 = 24 bytes and the bottom one comes first, so the top line starts after three
    // rows, at byte 40 + 72 = 112. The bottom right pixel is the sixth of the first row, at byte
    // 40 + 20 = 60.
    std::memcpy(&topLeft, dib + 40 + 3 * 24, 4);
    std::memcpy(&bottomRight, dib + 40 + 5 * 4, 4);
    EXPECT_EQ(topLeft, medialibkit::currentImagePixel(0, 0));
    EXPECT_EQ(bottomRight, medialibkit::currentImagePixel(5, 3));
    // The caller owns the returned block and must free it with the COM task allocator.
    CoTaskMemFree(dib);
  }
  // The bytes a test gives come back as they stand.
  FakeVmrConfig odd;
  // Three bytes are too few even for a header, so only the raw bytes may be read back here.
  odd.currentImageBytes = {1, 2, 3};
  auto vmr = FakeVmr::create(7, odd);
  BYTE* dib = nullptr;
  ASSERT_EQ(vmr->GetCurrentImage(&dib), S_OK);
  EXPECT_EQ(dib[2], 3);
  CoTaskMemFree(dib);
}

TEST_F(RendererFakes, WindowlessSetUpPositionsAndProcAmpAreKept) {
  FakeVmrConfig config;
  // The leading 24 is the structure's own size, six 4-byte fields; the last field is a step of 0.
  config.procAmpRanges[ProcAmpControl9_Brightness] =
      VMR9ProcAmpControlRange{24, ProcAmpControl9_Brightness, -100.0f, 100.0f, 0.0f, 0.0f};
  auto vmr = FakeVmr::create(9, config);
  EXPECT_EQ(vmr->SetRenderingMode(VMR9Mode_Windowless), S_OK);
  EXPECT_EQ(vmr->SetNumberOfStreams(1), S_OK);
  EXPECT_EQ(vmr->renderingMode(), VMR9Mode_Windowless);
  const RECT client{0, 0, 503, 283};
  EXPECT_EQ(vmr->SetVideoPosition(nullptr, &client), S_OK);
  EXPECT_EQ(vmr->destinationRect().right, 503);
  // The output area is 0 to 1 on each axis, so -2 to 3 is five times its size, centred, and only
  // the middle fifth shows.
  const NORMALIZEDRECT zoom{-2, -2, 3, 3};
  EXPECT_EQ(static_cast<IVMRMixerControl9*>(vmr.get())->SetOutputRect(0, &zoom), S_OK);
  EXPECT_FLOAT_EQ(vmr->outputRect(0).left, -2.0f);
  LONG w = 0, h = 0;
  EXPECT_EQ(vmr->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
  // The configuration gave no native size, so this is the fake's default width.
  EXPECT_EQ(w, 720);
  vmr->setNativeSize(1920, 1080);
  EXPECT_EQ(vmr->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
  EXPECT_EQ(h, 1080);

  VMR9ProcAmpControlRange range{24, ProcAmpControl9_Brightness, 0, 0, 0, 0};
  ASSERT_EQ(vmr->GetProcAmpControlRange(0, &range), S_OK);
  EXPECT_FLOAT_EQ(range.StepSize, 0.0f) << "a step of 0 is passed on for the caller to deal with";
  EXPECT_FLOAT_EQ(range.MinValue, -100.0f);
  // A size field that does not match the structure is refused.
  range.dwSize = 20;
  EXPECT_EQ(vmr->GetProcAmpControlRange(0, &range), E_INVALIDARG);
  VMR9ProcAmpControl control{24, ProcAmpControl9_Hue, 0, 0, 12.5f, 0};
  EXPECT_EQ(vmr->SetProcAmpControl(0, &control), S_OK);
  // 0x10 lies outside the four property flags, which occupy the low four bits. The refused control
  // must not join the list checked next.
  control.dwFlags = 0x10;
  EXPECT_EQ(vmr->SetProcAmpControl(0, &control), E_INVALIDARG);
  ASSERT_EQ(vmr->procAmpControls().size(), 1u);
  EXPECT_FLOAT_EQ(vmr->procAmpControls()[0].Hue, 12.5f);

  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(vmr->RepaintVideo(reinterpret_cast<HWND>(0x10), dc), S_OK);
  DeleteDC(dc);
  // The handle is passed again after its DC was deleted. The call still succeeds, and the record
  // notes whether the DC was alive at the time of each call.
  EXPECT_EQ(vmr->RepaintVideo(reinterpret_cast<HWND>(0x10), dc), S_OK);
  ASSERT_EQ(vmr->repaints().size(), 2u);
  EXPECT_TRUE(vmr->repaints()[0].liveDc);
  EXPECT_FALSE(vmr->repaints()[1].liveDc);

  vmr->calls().fail("SetVideoClippingWindow", E_FAIL);
  EXPECT_EQ(vmr->SetVideoClippingWindow(reinterpret_cast<HWND>(0x10)), E_FAIL);
  EXPECT_EQ(vmr->clippingWindow(), nullptr);
}

TEST_F(RendererFakes, AudioRendererKeepsVolumeAndBalanceAndRefusesValuesOutOfRange) {
  FakeAudioRenderer::registerClass();
  dshowkit::Ref<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid()),
            S_OK);
  auto audio = query<IBasicAudio>(filter.get(), IID_IBasicAudio);
  ASSERT_TRUE(audio);
  struct Case {
    bool volume;
    LONG value;
    HRESULT hr;
  };
  // Volume runs from -10000 to 0 and balance from -10000 to 10000, so 1 and -10001 fall just
  // outside.
  const Case cases[] = {{true, -2500, S_OK},       {true, 0, S_OK},         {true, 1, E_INVALIDARG},
                        {true, -10001, E_INVALIDARG}, {false, 10000, S_OK}, {false, -10001, E_INVALIDARG}};
  for (const Case c : cases) EXPECT_EQ(c.volume ? audio->put_Volume(c.value) : audio->put_Balance(c.value), c.hr);
  auto fake = FakeAudioRenderer::live().at(0);
  // The last accepted volume; the refused 1 and -10001 came after it and changed nothing.
  EXPECT_EQ(fake->volume(), 0);
  EXPECT_EQ(fake->balance(), 10000);
  EXPECT_EQ(fake->calls().log().size(), 6u);
}

TEST_F(RendererFakes, CaptureProcAmpPassesAStepOfZeroAndChecksItsRanges) {
  auto ranges = FakeCaptureFilter::defaultRanges();
  // Replaces one default range with -64 to 64 and a step of 0, which GetRange must report
  // unchanged.
  ranges[VideoProcAmp_Brightness] = medialibkit::ProcAmpRange{-64, 64, 0, 0, VideoProcAmp_Flags_Manual};
  auto capture = FakeCaptureFilter::create(ranges);
  auto amp = query<IAMVideoProcAmp>(static_cast<IBaseFilter*>(capture.get()), IID_IAMVideoProcAmp);
  ASSERT_TRUE(amp);
  LONG lo, hi, step, def, caps;
  ASSERT_EQ(amp->GetRange(VideoProcAmp_Brightness, &lo, &hi, &step, &def, &caps), S_OK);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(lo, -64);
  // The default ranges have no entry for gain, so it counts as unsupported.
  EXPECT_EQ(amp->GetRange(VideoProcAmp_Gain, &lo, &hi, &step, &def, &caps), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, 10, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, 65, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  // The value is in range, but flags of 0 name neither manual nor automatic control.
  EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, 1, 0), E_INVALIDARG);
  LONG value = 0, flags = 0;
  EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 10);
  // One accepted setting is kept, though all three Set calls are counted.
  ASSERT_EQ(capture->settings().size(), 1u);
  EXPECT_EQ(capture->calls().count("Set("), 3);
}

}  // namespace
