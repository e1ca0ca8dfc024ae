// One composition of a 1920 x 1080 frame for a 636 x 357 window. "Compositor" is what the renderer
// does for each frame and each repaint (composition straight at the window's size into memory it
// keeps); "Steps" is the composition it replaced (a copy of the frame, the processing amplifier, the
// full-size canvas with the bitmap blended in, then the scaling), which makes the same pixels.
// Arguments: the on-screen display's bitmap over the lower part (0/1), the processing amplifier
// away from its defaults (0/1).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "outside/video_renderer/compose.h"
#include "platform/ui/gdi.h"

namespace {

using videorenderer::Picture;

constexpr LONG kFrameWidth = 1920, kFrameHeight = 1080;
constexpr LONG kWindowWidth = 636, kWindowHeight = 357;

Picture noise(LONG width, LONG height, std::uint32_t seed) {
  Picture p = Picture::make(width, height);
  for (DWORD& px : p.pixels) {
    seed = seed * 1664525u + 1013904223u;
    px = seed >> 8 & 0xFFFFFF;
  }
  return p;
}

struct Fixture {
  explicit Fixture(const benchmark::State& state) {
    bitmap.pixels = noise(kFrameWidth, kFrameHeight / 4, 2);
    for (std::size_t i = 0; i < bitmap.pixels.pixels.size(); i += 2) bitmap.pixels.pixels[i] = 0xFF00FF;
    bitmap.destination = {0, 0.75f, 1, 1};
    bitmap.alpha = 0.8f;
    bitmap.keyed = true;
    bitmap.key = RGB(0xFF, 0x00, 0xFF);
    scene.video = &video;
    scene.bitmap = state.range(0) != 0 ? &bitmap : nullptr;
    if (state.range(1) != 0) scene.amp = videorenderer::ProcAmp{10.0f, 1.2f, 5.0f, 1.1f};
    scene.source = RECT{0, 0, kFrameWidth, kFrameHeight};
  }
  Picture video = noise(kFrameWidth, kFrameHeight, 1);
  videorenderer::MixerBitmap bitmap;
  videorenderer::Scene scene;
};

void Compositor(benchmark::State& state) {
  Fixture f(state);
  videorenderer::Compositor compositor;
  Picture window;
  for (auto _ : state) {
    compositor.compose(f.scene, kWindowWidth, kWindowHeight, window);
    benchmark::DoNotOptimize(window.pixels.data());
  }
  state.counters["window_pixels_per_s"] =
      benchmark::Counter(static_cast<double>(kWindowWidth) * kWindowHeight, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Compositor)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"osd", "procamp"})->Unit(benchmark::kMicrosecond);

void Steps(benchmark::State& state) {
  Fixture f(state);
  for (auto _ : state) {
    Picture video = f.video;
    videorenderer::applyProcAmp(video, f.scene.amp);
    Picture canvas = videorenderer::placeVideo(video, f.scene.output, f.scene.background);
    if (f.scene.bitmap) videorenderer::blendBitmap(canvas, *f.scene.bitmap);
    Picture window = videorenderer::scaleRegion(canvas, f.scene.source, kWindowWidth, kWindowHeight);
    benchmark::DoNotOptimize(window.pixels.data());
  }
  state.counters["window_pixels_per_s"] =
      benchmark::Counter(static_cast<double>(kWindowWidth) * kWindowHeight, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Steps)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"osd", "procamp"})->Unit(benchmark::kMicrosecond);

// A frame drawn to the window as the renderer presents it: the composition into the memory DC's
// DIB section it keeps, then BitBlt into the window's DC (here a memory DC of the window's size).
// Arguments: the window's width and height, and the picture's: a full-size RGB frame with the
// processing amplifier on, or a planar frame as the renderer has converted it (at the window's
// size, nothing to process).
void Present(benchmark::State& state) {
  const LONG width = static_cast<LONG>(state.range(0)), height = static_cast<LONG>(state.range(1));
  const LONG pictureWidth = static_cast<LONG>(state.range(2)), pictureHeight = static_cast<LONG>(state.range(3));
  Picture video = noise(pictureWidth, pictureHeight, 1);
  videorenderer::Scene scene;
  scene.video = &video;
  if (pictureWidth == kFrameWidth) scene.amp = videorenderer::ProcAmp{10.0f, 1.2f, 5.0f, 1.1f};
  scene.source = RECT{0, 0, pictureWidth, pictureHeight};
  auto dibOf = [](HDC dc, LONG w, LONG h, void** bits) {
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HBITMAP bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, bits, nullptr, 0);
    SelectObject(dc, bitmap);
    return bitmap;
  };
  HDC surface = CreateCompatibleDC(nullptr);
  HDC window = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  void* windowBits = nullptr;
  HBITMAP surfaceBitmap = dibOf(surface, width, height, &bits);
  HBITMAP windowBitmap = dibOf(window, width, height, &windowBits);
  videorenderer::Compositor compositor;
  for (auto _ : state) {
    compositor.compose(scene, width, height, static_cast<DWORD*>(bits), static_cast<std::size_t>(width));
    BitBlt(window, 0, 0, width, height, surface, 0, 0, SRCCOPY);
    benchmark::DoNotOptimize(windowBits);
    benchmark::ClobberMemory();
  }
  DeleteDC(surface);
  DeleteDC(window);
  DeleteObject(surfaceBitmap);
  DeleteObject(windowBitmap);
  state.counters["window_pixels_per_s"] =
      benchmark::Counter(static_cast<double>(width) * height, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Present)
    ->Args({kWindowWidth, kWindowHeight, kFrameWidth, kFrameHeight})
    ->Args({1920, 1080, kFrameWidth, kFrameHeight})
    ->Args({kWindowWidth, kWindowHeight, kWindowWidth, kWindowHeight})
    ->ArgNames({"w", "h", "pw", "ph"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
