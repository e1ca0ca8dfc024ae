// The video renderer plug-in: one component registered under both mixing-renderer class
// identifiers, answering the interfaces of the generation it was created as, always windowless.
// Its one input pin "VMR Input0" takes 32-bit RGB frames (VIDEOINFOHEADER, BI_RGB, top-down or
// bottom-up), one whole frame per sample. It keeps the latest frame and builds the composed picture
// from it: the processing amplifier, the stream's normalized output rectangle over the
// background colour, and the mixer bitmap (colour key, constant alpha; the alpha of its own when
// it carries one, and averaged where the window shows it smaller than its pixels) over that. Each
// frame and each repaint draws the composed picture, scaled from the source rectangle to the
// destination rectangle, into the clipping window (whose surface shows it); GetCurrentImage
// returns the picture without the mixer bitmap as a packed bottom-up DIB in task memory.
//
// A frame with a time is held until the graph clock reaches it (never drawn early); one that is
// later than a frame period after its time is dropped when the next frame is already waiting. While the graph has a clock, timed
// frames wait in a short queue that a presenting thread draws from at their times, so the decoder
// works ahead (as far as its buffers go) instead of waiting on each picture's time. Frames without a time, and every
// frame while the graph has no clock, are drawn as they arrive. While paused a frame waits for the
// run; a stop or a flush lets it go undrawn. A sample that carries a type of its own changes the
// format from that frame on, in the order the frames arrive: each frame keeps the format it came
// with, so a new size holds for the frames after it even when the frame that announced it was
// dropped late or by a flush. The quality properties (IQualProp) count frames drawn
// and dropped and measure the sync offset and the jitter; IVideoRendererStatus adds the largest
// offset and a log of the frames presented.
//
// Drawing composes at the destination's size into a drawing surface the renderer keeps (a memory
// DC with a DIB section) and copies that into the window; the frame buffer, the surface and the
// composition's working memory are kept from frame to frame. A change of what is shown (position,
// output rectangle, processing amplifier, mixer bitmap) is drawn at once, except while the graph
// runs with a frame on its way to the window: that frame draws it (and when a stop or flush takes
// the frame instead, the change is drawn then).
//
// Locks: the filter lock, then the play lock (playMu_), then the drawing lock (drawMu_), then mu_.
// A waiting Receive or presenter holds the play lock only between waits; the drawing lock is held
// only while composing and copying to the window.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "outside/ffmpeg_common/yuv_picture.h"
#include "outside/video_decoder/picture_convert.h"
#include "outside/video_renderer/compose.h"
#include "outside/video_renderer/video_renderer_status.h"
#include "platform/com/memory.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/quality.h"
#include "platform/dshow/vmr.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

using videorenderer::MixerBitmap;
using videorenderer::Picture;
using videorenderer::ProcAmp;

namespace {

// A top-down 32-bit RGB picture of width x height, as the drawing surfaces are made.
BITMAPINFO topDownRgb32(LONG width, LONG height) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = -height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  return bmi;
}

constexpr DWORD kMaxStreams = 16;
// The frame period when neither the sample nor the format says (30000/1001 Hz).
constexpr REFERENCE_TIME kDefaultFramePeriod = 333'667;
constexpr REFERENCE_TIME kMinFramePeriod = 5 * 10'000;  // 200 Hz
constexpr std::size_t kPresentLogSize = 4096;
// Timed frames waiting for their time.
constexpr std::size_t kPresentQueue = 4;
constexpr REFERENCE_TIME kTicksPerMs = 10'000;

// The frame geometry of an accepted media type: 32-bit RGB, or planar 4:2:0 (`planar`).
struct FrameFormat {
  LONG width = 0;
  LONG height = 0;
  bool topDown = false;
  std::optional<outside::YuvLayout> planar;
  std::size_t frameBytes() const { return planar ? planar->bytes() : static_cast<std::size_t>(width) * height * 4; }
};

// The format of a 32-bit RGB or planar video type, or nothing when the type is not one the renderer
// takes.
std::optional<FrameFormat> frameFormat(const AM_MEDIA_TYPE& mt) {
  if (auto planar = outside::yuvLayout(mt)) {
    if (planar->width > videorenderer::kMaxSide || planar->height > videorenderer::kMaxSide) return std::nullopt;
    return FrameFormat{planar->width, planar->height, true, planar};
  }
  if (mt.majortype != MEDIATYPE_Video || mt.subtype != MEDIASUBTYPE_RGB32 || mt.formattype != FORMAT_VideoInfo ||
      mt.pbFormat == nullptr || mt.cbFormat < sizeof(VIDEOINFOHEADER))
    return std::nullopt;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt.pbFormat, sizeof vih);
  const BITMAPINFOHEADER& bih = vih.bmiHeader;
  if (bih.biBitCount != 32 || bih.biCompression != BI_RGB || bih.biWidth <= 0 || bih.biHeight == 0 ||
      bih.biHeight == LONG{INT32_MIN})
    return std::nullopt;
  FrameFormat f{bih.biWidth, bih.biHeight < 0 ? -bih.biHeight : bih.biHeight, bih.biHeight < 0, std::nullopt};
  if (f.width > videorenderer::kMaxSide || f.height > videorenderer::kMaxSide) return std::nullopt;
  return f;
}

class VideoRenderer;

class RendererInputPin final : public CBaseInputPin {
 public:
  RendererInputPin(VideoRenderer* renderer, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override { return frameFormat(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT BreakConnect() override;

 private:
  VideoRenderer* renderer_;
};

class VideoRenderer final : public CBaseFilter,
                            public IAMFilterMiscFlags,
                            public IVMRFilterConfig,
                            public IVMRWindowlessControl,
                            public IVMRMixerControl,
                            public IVMRMixerBitmap,
                            public IVMRFilterConfig9,
                            public IVMRWindowlessControl9,
                            public IVMRMixerControl9,
                            public IVMRMixerBitmap9,
                            public IQualProp,
                            public IVideoRendererStatus {
 public:
  static CUnknown* CreateVmr9(LPUNKNOWN outer, HRESULT* phr) { return new VideoRenderer(outer, phr, 9); }
  static CUnknown* CreateVmr7(LPUNKNOWN outer, HRESULT* phr) { return new VideoRenderer(outer, phr, 7); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    if (riid == IID_IQualProp) return GetInterface(static_cast<IQualProp*>(this), ppv);
    if (riid == IID_IVideoRendererStatus) return GetInterface(static_cast<IVideoRendererStatus*>(this), ppv);
    if (generation_ == 9) {
      if (riid == IID_IVMRFilterConfig9) return GetInterface(static_cast<IVMRFilterConfig9*>(this), ppv);
      if (riid == IID_IVMRWindowlessControl9) return GetInterface(static_cast<IVMRWindowlessControl9*>(this), ppv);
      if (riid == IID_IVMRMixerControl9) return GetInterface(static_cast<IVMRMixerControl9*>(this), ppv);
      if (riid == IID_IVMRMixerBitmap9) return GetInterface(static_cast<IVMRMixerBitmap9*>(this), ppv);
    } else {
      if (riid == IID_IVMRFilterConfig) return GetInterface(static_cast<IVMRFilterConfig*>(this), ppv);
      if (riid == IID_IVMRWindowlessControl) return GetInterface(static_cast<IVMRWindowlessControl*>(this), ppv);
      if (riid == IID_IVMRMixerControl) return GetInterface(static_cast<IVMRMixerControl*>(this), ppv);
      if (riid == IID_IVMRMixerBitmap) return GetInterface(static_cast<IVMRMixerBitmap*>(this), ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  // ---- state: the stream's copies follow under the play lock, and a waiting frame wakes
  HRESULT Stop() override {
    CAutoLock lock(&filterLock_);
    {
      std::lock_guard g(playMu_);
      stopping_ = true;
      dropQueuedLocked();
    }
    wakeEvent_.Set();
    queueChanged_.notify_all();
    if (presenter_.joinable()) presenter_.join();
    const HRESULT hr = CBaseFilter::Stop();
    std::unique_lock g(playMu_);
    stopping_ = false;
    presenterExit_ = false;
    playState_ = m_State;
    drawPendingLocked(g);
    return hr;
  }
  HRESULT Pause() override {
    CAutoLock lock(&filterLock_);
    if (m_State == State_Stopped && !presenter_.joinable()) {
      {
        std::lock_guard g(playMu_);
        presenterExit_ = false;
      }
      presenter_ = win32::startClockThread([this] { presentLoop(); });
    }
    const HRESULT hr = CBaseFilter::Pause();
    std::unique_lock g(playMu_);
    playState_ = m_State;
    // Frames wait for the run now: a change left to them is drawn at once.
    drawPendingLocked(g);
    return hr;
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&filterLock_);
    const HRESULT hr = CBaseFilter::Run(tStart);
    {
      std::lock_guard g(playMu_);
      playState_ = m_State;
      playStart_ = m_tStart;
    }
    wakeEvent_.Set();
    return hr;
  }
  void beginFlush() {
    {
      std::unique_lock g(playMu_);
      flushing_ = true;
      dropQueuedLocked();
      // A frame being presented draws a pending change when it is done.
      if (!presenting_) drawPendingLocked(g);
    }
    wakeEvent_.Set();
    queueChanged_.notify_all();
  }
  // The end of the stream is told once the frames before it are presented.
  void endOfStream() {
    {
      std::lock_guard g(playMu_);
      if (!queue_.empty() || presenting_) {
        endPending_ = true;
        return;
      }
    }
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  // A timed frame while the graph has a clock waits in the queue (Receive waits for room); any
  // other is drawn at once.
  HRESULT receive(IMediaSample* sample, const std::optional<FrameFormat>& changed) {
    FrameFormat format;
    {
      std::lock_guard g(mu_);
      if (changed) arrivalFormat_ = *changed;
      format = arrivalFormat_;
    }
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop)) || m_pClock == nullptr) return takeFrame(sample, format);
    std::unique_lock lock(playMu_);
    win32::currentClock().waitUntil(lock, queueChanged_, win32::kNoDeadline, [this] {
      return queue_.size() < kPresentQueue || stopping_ || flushing_ || presenterExit_;
    });
    if (stopping_ || flushing_ || presenterExit_ || playState_ == State_Stopped) return S_FALSE;
    sample->AddRef();
    queue_.push_back({sample, format});
    queueChanged_.notify_all();
    return S_OK;
  }
  void endFlush() {
    std::lock_guard g(playMu_);
    flushing_ = false;
  }

  // ---- IQualProp
  HRESULT get_FramesDroppedInRenderer(int* frames) override { return quality(frames, [](const Quality& q) { return q.dropped; }); }
  HRESULT get_FramesDrawn(int* frames) override { return quality(frames, [](const Quality& q) { return q.drawn; }); }
  HRESULT get_AvgFrameRate(int* rate) override {
    return quality(rate, [](const Quality& q) {
      const REFERENCE_TIME span = q.lastDrawnAt - q.firstDrawnAt;
      return q.drawn > 1 && span > 0 ? static_cast<std::int64_t>((q.drawn - 1) * 100.0 * 10'000'000.0 / span) : 0;
    });
  }
  HRESULT get_Jitter(int* jitter) override {
    return quality(jitter, [](const Quality& q) { return deviationMs(q.intervals, q.intervalSum, q.intervalSquares); });
  }
  HRESULT get_AvgSyncOffset(int* average) override {
    return quality(average, [](const Quality& q) {
      return q.timed > 0 ? std::llround(q.offsetSum / q.timed / kTicksPerMs) : 0;
    });
  }
  HRESULT get_DevSyncOffset(int* deviation) override {
    return quality(deviation, [](const Quality& q) { return deviationMs(q.timed, q.offsetSum, q.offsetSquares); });
  }
  // ---- IVideoRendererStatus
  HRESULT GetLargestSyncOffset(LONGLONG* offset) override {
    if (offset == nullptr) return E_POINTER;
    std::lock_guard g(playMu_);
    *offset = quality_.largestOffset;
    return S_OK;
  }
  HRESULT GetPresentLog(PresentedFrame* frames, DWORD capacity, DWORD* count) override {
    if (count == nullptr || (frames == nullptr && capacity > 0)) return E_POINTER;
    std::lock_guard g(playMu_);
    const std::size_t n = std::min<std::size_t>(capacity, presented_.size());
    std::copy(presented_.end() - static_cast<std::ptrdiff_t>(n), presented_.end(), frames);
    *count = static_cast<DWORD>(n);
    return S_OK;
  }

  // ---- the input pin's side
  void setFormat(const FrameFormat& f, REFERENCE_TIME framePeriod) {
    std::lock_guard g(mu_);
    format_ = f;
    arrivalFormat_ = f;
    if (framePeriod > 0) framePeriod_ = framePeriod;
  }
  // Takes one frame in the format it arrived with; a sample shorter than a frame is dropped. A
  // planar frame is kept as it came (the sample is held until the next frame), to be converted
  // when it is drawn; an RGB frame is copied.
  HRESULT takeFrame(IMediaSample* sample, const FrameFormat& format) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return E_POINTER;
    bool logged = false;
    if (!holdUntilDue(sample, &logged)) return S_OK;
    DWORD centre = 0;
    // Never past the buffer, whatever length the sample claims.
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    HWND window = nullptr;
    IMediaSample* released = nullptr;
    {
      std::lock_guard g(mu_);
      if (format.width <= 0 || length < 0 || static_cast<std::size_t>(length) < format.frameBytes()) return S_OK;
      format_ = format;
      if (format_.planar) {
        sample->AddRef();
        released = std::exchange(held_, sample);
        heldData_ = data;
        frame_ = Picture{};
        centre = outside::yuvPixel(*format_.planar, heldData_, format_.width / 2, format_.height / 2);
      } else {
        released = std::exchange(held_, nullptr);
        heldData_ = nullptr;
        // The frame buffer is kept while the size stays.
        if (frame_.width != format_.width || frame_.height != format_.height) {
          frame_.width = format_.width;
          frame_.height = format_.height;
          frame_.pixels.resize(static_cast<std::size_t>(format_.width) * format_.height);
        }
        // The unused bytes are left as they came: the composition reads the colours alone.
        const std::size_t stride = static_cast<std::size_t>(format_.width) * 4;
        if (format_.topDown) {
          std::memcpy(frame_.pixels.data(), data, stride * format_.height);
        } else {
          for (LONG y = 0; y < format_.height; ++y)
            std::memcpy(&frame_.pixels[static_cast<std::size_t>(y) * format_.width],
                        data + stride * (format_.height - 1 - y), stride);
        }
        centre = frame_.pixels[static_cast<std::size_t>(format_.height / 2) * format_.width + format_.width / 2] &
                 0xFFFFFF;
      }
      window = window_;
    }
    if (released != nullptr) released->Release();
    if (logged) {
      std::lock_guard g(playMu_);
      if (!presented_.empty()) presented_.back().centre = centre;
    }
    if (window != nullptr) present(window, nullptr);
    return S_OK;
  }
  // Lets the planar frame kept go (the connection ends): its buffer goes back to its allocator.
  void dropHeldFrame() {
    IMediaSample* released = nullptr;
    {
      std::lock_guard g(mu_);
      released = std::exchange(held_, nullptr);
      heldData_ = nullptr;
    }
    if (released != nullptr) released->Release();
  }

  // ---- IVMRFilterConfig(9)
  HRESULT SetImageCompositor(IVMRImageCompositor*) override { return E_NOTIMPL; }
  HRESULT SetImageCompositor(IVMRImageCompositor9*) override { return E_NOTIMPL; }
  HRESULT SetNumberOfStreams(DWORD count) override {
    if (count == 0 || count > kMaxStreams) return E_INVALIDARG;
    CAutoLock lock(&filterLock_);
    if (pin_.IsConnected()) return VFW_E_WRONG_STATE;
    std::lock_guard g(mu_);
    streams_ = count;
    return S_OK;
  }
  HRESULT GetNumberOfStreams(DWORD* count) override { return loadLocked(streams_, count); }
  HRESULT SetRenderingPrefs(DWORD flags) override { return storeLocked(renderPrefs_, flags); }
  HRESULT GetRenderingPrefs(DWORD* flags) override { return loadLocked(renderPrefs_, flags); }
  // Windowless is the one mode this renderer has.
  HRESULT SetRenderingMode(DWORD mode) override { return mode == VMR9Mode_Windowless ? S_OK : E_INVALIDARG; }
  HRESULT GetRenderingMode(DWORD* mode) override {
    if (!mode) return E_POINTER;
    *mode = VMR9Mode_Windowless;
    return S_OK;
  }

  // ---- IVMRWindowlessControl(9)
  HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* arWidth, LONG* arHeight) override {
    if (!width && !height && !arWidth && !arHeight) return E_POINTER;
    std::lock_guard g(mu_);
    if (width) *width = format_.width;
    if (height) *height = format_.height;
    if (arWidth) *arWidth = format_.width;
    if (arHeight) *arHeight = format_.height;
    return S_OK;
  }
  HRESULT GetMinIdealVideoSize(LONG* width, LONG* height) override {
    return GetNativeVideoSize(width, height, nullptr, nullptr);
  }
  HRESULT GetMaxIdealVideoSize(LONG* width, LONG* height) override {
    return GetNativeVideoSize(width, height, nullptr, nullptr);
  }
  HRESULT SetVideoPosition(const RECT* source, const RECT* destination) override {
    if (!source && !destination) return E_POINTER;
    auto sane = [](const RECT& r) {
      return r.left >= 0 && r.top >= 0 && r.right >= r.left && r.bottom >= r.top &&
             r.right - r.left <= videorenderer::kMaxSide && r.bottom - r.top <= videorenderer::kMaxSide;
    };
    if ((source && !sane(*source)) || (destination && !sane(*destination))) return E_INVALIDARG;
    HWND window = nullptr;
    {
      std::lock_guard g(mu_);
      if (source) source_ = *source;
      if (destination) destination_ = *destination;
      window = window_;
    }
    if (window != nullptr) redraw(window);
    return S_OK;
  }
  HRESULT GetVideoPosition(RECT* source, RECT* destination) override {
    if (!source && !destination) return E_POINTER;
    std::lock_guard g(mu_);
    if (source) *source = sourceRectLocked();
    if (destination) *destination = destination_.value_or(RECT{});
    return S_OK;
  }
  HRESULT GetAspectRatioMode(DWORD* mode) override {
    if (!mode) return E_POINTER;
    *mode = VMR_ARMODE_NONE;
    return S_OK;
  }
  // The picture always fills the destination rectangle.
  HRESULT SetAspectRatioMode(DWORD mode) override { return mode == VMR_ARMODE_NONE ? S_OK : E_NOTIMPL; }
  HRESULT SetVideoClippingWindow(HWND hwnd) override {
    if (hwnd == nullptr || !IsWindow(hwnd)) return E_INVALIDARG;
    std::lock_guard g(mu_);
    window_ = hwnd;
    return S_OK;
  }
  HRESULT RepaintVideo(HWND hwnd, HDC hdc) override {
    if (hwnd == nullptr || hdc == nullptr) return E_POINTER;
    {
      std::lock_guard g(mu_);
      if (window_ == nullptr) return VFW_E_WRONG_STATE;
    }
    present(hwnd, hdc);
    return S_OK;
  }
  HRESULT DisplayModeChanged() override { return S_OK; }
  HRESULT GetCurrentImage(BYTE** dib) override {
    if (!dib) return E_POINTER;
    *dib = nullptr;
    Picture picture;
    {
      std::lock_guard draw(drawMu_);
      // A planar frame is converted whole, outside the lock the frames and settings take.
      const HeldFrame held = holdFrame();
      Picture still;
      if (held.sample != nullptr) {
        still = Picture::make(held.layout.width, held.layout.height);
        const bool converted = convert_.convert(held.layout, held.data, reinterpret_cast<std::uint8_t*>(still.pixels.data()),
                                                static_cast<int>(still.width * 4), still.width, still.height);
        held.sample->Release();
        if (!converted) return E_FAIL;
      }
      std::lock_guard g(mu_);
      const Picture& video = held.sample != nullptr ? still : frame_;
      if (video.empty()) return E_FAIL;
      // The whole picture at the video's own size, without the mixer bitmap: a still is the
      // picture, not the marks and captions an application lays over it on the screen.
      videorenderer::Scene scene = sceneLocked(video);
      scene.source = RECT{0, 0, video.width, video.height};
      scene.bitmap = nullptr;
      if (!compositor_.compose(scene, video.width, video.height, picture)) return E_FAIL;
    }
    const std::size_t bytes = picture.pixels.size() * 4;
    auto* out = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + bytes));
    if (!out) return E_OUTOFMEMORY;
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof bih;
    bih.biWidth = picture.width;
    bih.biHeight = picture.height;
    bih.biPlanes = 1;
    bih.biBitCount = 32;
    bih.biCompression = BI_RGB;
    bih.biSizeImage = static_cast<DWORD>(bytes);
    std::memcpy(out, &bih, sizeof bih);
    BYTE* row = out + sizeof bih;
    for (LONG y = picture.height - 1; y >= 0; --y) {
      for (LONG x = 0; x < picture.width; ++x, row += 4) {
        const DWORD px = picture.at(x, y);
        row[0] = px & 0xFF;
        row[1] = px >> 8 & 0xFF;
        row[2] = px >> 16 & 0xFF;
        row[3] = 0;
      }
    }
    *dib = out;
    return S_OK;
  }
  HRESULT SetBorderColor(COLORREF colour) override { return storeLocked(border_, colour); }
  HRESULT GetBorderColor(COLORREF* colour) override { return loadLocked(border_, colour); }
  HRESULT SetColorKey(COLORREF colour) override { return storeLocked(colourKey_, colour); }
  HRESULT GetColorKey(COLORREF* colour) override { return loadLocked(colourKey_, colour); }

  // ---- IVMRMixerControl(9)
  HRESULT SetAlpha(DWORD stream, float alpha) override {
    if (!(alpha >= 0.0f && alpha <= 1.0f)) return E_INVALIDARG;
    return storeStreamLocked(streamAlpha_, stream, alpha);
  }
  HRESULT GetAlpha(DWORD stream, float* alpha) override { return loadStreamLocked(streamAlpha_, stream, alpha); }
  HRESULT SetZOrder(DWORD stream, DWORD z) override { return storeStreamLocked(zOrder_, stream, z); }
  HRESULT GetZOrder(DWORD stream, DWORD* z) override { return loadStreamLocked(zOrder_, stream, z); }
  HRESULT SetOutputRect(DWORD stream, const NORMALIZEDRECT* rect) override {
    if (!rect) return E_POINTER;
    if (!videorenderer::validNormalizedRect(*rect)) return E_INVALIDARG;
    HWND window = nullptr;
    {
      std::lock_guard g(mu_);
      if (stream >= streams_) return E_INVALIDARG;
      outputRect_[stream] = *rect;
      window = window_;
    }
    if (window != nullptr) redraw(window);
    return S_OK;
  }
  HRESULT GetOutputRect(DWORD stream, NORMALIZEDRECT* rect) override {
    return loadStreamLocked(outputRect_, stream, rect);
  }
  HRESULT SetBackgroundClr(COLORREF colour) override { return storeLocked(background_, colour); }
  HRESULT GetBackgroundClr(COLORREF* colour) override { return loadLocked(background_, colour); }
  HRESULT SetMixingPrefs(DWORD prefs) override { return storeLocked(mixingPrefs_, prefs); }
  HRESULT GetMixingPrefs(DWORD* prefs) override { return loadLocked(mixingPrefs_, prefs); }
  // Every property named in dwFlags is checked against its range before any is taken.
  HRESULT SetProcAmpControl(DWORD stream, VMR9ProcAmpControl* control) override {
    if (!control) return E_POINTER;
    if (control->dwSize != sizeof(VMR9ProcAmpControl) || (control->dwFlags & ~ProcAmpControl9_Mask) != 0)
      return E_INVALIDARG;
    ProcAmp next;
    {
      std::lock_guard g(mu_);
      if (stream >= streams_) return E_INVALIDARG;
      next = procAmp_;
    }
    const struct {
      DWORD flag;
      float value;
      float* field;
    } rows[] = {{ProcAmpControl9_Brightness, control->Brightness, &next.brightness},
                {ProcAmpControl9_Contrast, control->Contrast, &next.contrast},
                {ProcAmpControl9_Hue, control->Hue, &next.hue},
                {ProcAmpControl9_Saturation, control->Saturation, &next.saturation}};
    for (const auto& row : rows) {
      if (!(control->dwFlags & row.flag)) continue;
      const auto* limits = videorenderer::procAmpLimits(row.flag);
      if (!(row.value >= limits->minimum && row.value <= limits->maximum)) return E_INVALIDARG;
      *row.field = row.value;
    }
    HWND window = nullptr;
    {
      std::lock_guard g(mu_);
      procAmp_ = next;
      window = window_;
    }
    if (window != nullptr) redraw(window);
    return S_OK;
  }
  HRESULT GetProcAmpControl(DWORD stream, VMR9ProcAmpControl* control) override {
    if (!control) return E_POINTER;
    if (control->dwSize != sizeof(VMR9ProcAmpControl)) return E_INVALIDARG;
    std::lock_guard g(mu_);
    if (stream >= streams_) return E_INVALIDARG;
    control->dwFlags = ProcAmpControl9_Mask;
    control->Brightness = procAmp_.brightness;
    control->Contrast = procAmp_.contrast;
    control->Hue = procAmp_.hue;
    control->Saturation = procAmp_.saturation;
    return S_OK;
  }
  HRESULT GetProcAmpControlRange(DWORD stream, VMR9ProcAmpControlRange* range) override {
    if (!range) return E_POINTER;
    const auto* limits = videorenderer::procAmpLimits(range->dwProperty);
    if (range->dwSize != sizeof(VMR9ProcAmpControlRange) || limits == nullptr) return E_INVALIDARG;
    {
      std::lock_guard g(mu_);
      if (stream >= streams_) return E_INVALIDARG;
    }
    range->MinValue = limits->minimum;
    range->MaxValue = limits->maximum;
    range->DefaultValue = limits->defaultValue;
    range->StepSize = limits->step;
    return S_OK;
  }

  // ---- IVMRMixerBitmap(9)
  HRESULT SetAlphaBitmap(const VMRALPHABITMAP* p) override { return takeBitmap(p, true); }
  HRESULT UpdateAlphaBitmapParameters(PVMRALPHABITMAP p) override { return takeBitmap(p, false); }
  HRESULT GetAlphaBitmapParameters(PVMRALPHABITMAP p) override { return readBitmap(p); }
  HRESULT SetAlphaBitmap(const VMR9AlphaBitmap* p) override { return takeBitmap(p, true); }
  HRESULT UpdateAlphaBitmapParameters(const VMR9AlphaBitmap* p) override { return takeBitmap(p, false); }
  HRESULT GetAlphaBitmapParameters(VMR9AlphaBitmap* p) override { return readBitmap(p); }

 private:
  VideoRenderer(LPUNKNOWN outer, HRESULT* phr, int generation);
  ~VideoRenderer() override {
    {
      std::lock_guard g(playMu_);
      stopping_ = true;
      dropQueuedLocked();
    }
    wakeEvent_.Set();
    if (presenter_.joinable()) presenter_.join();
    dropHeldFrame();
    std::lock_guard draw(drawMu_);
    releaseSurface(surface_);
    std::lock_guard copy(copyMu_);
    releaseSurface(copy_);
  }

  // A plain setting: stored and read under the lock; a getter given no place to write fails.
  template <class T>
  HRESULT storeLocked(T& field, T value) {
    std::lock_guard g(mu_);
    field = value;
    return S_OK;
  }
  template <class T>
  HRESULT loadLocked(const T& field, T* out) const {
    if (!out) return E_POINTER;
    std::lock_guard g(mu_);
    *out = field;
    return S_OK;
  }
  // A setting kept per input stream: a stream past the configured count is refused.
  template <class T>
  HRESULT storeStreamLocked(T (&fields)[kMaxStreams], DWORD stream, T value) {
    std::lock_guard g(mu_);
    if (stream >= streams_) return E_INVALIDARG;
    fields[stream] = value;
    return S_OK;
  }
  template <class T>
  HRESULT loadStreamLocked(const T (&fields)[kMaxStreams], DWORD stream, T* out) const {
    if (!out) return E_POINTER;
    std::lock_guard g(mu_);
    if (stream >= streams_) return E_INVALIDARG;
    *out = fields[stream];
    return S_OK;
  }

  // The mixer bitmap as both renderer generations describe it: the same fields under two struct names.
  template <class Bitmap>
  HRESULT takeBitmap(const Bitmap* p, bool whole) {
    if (!p) return E_POINTER;
    return setBitmap(p->dwFlags, p->hdc, p->pDDS != nullptr, p->rSrc, p->rDest, p->fAlpha, p->clrSrcKey, whole);
  }
  template <class Bitmap>
  HRESULT readBitmap(Bitmap* p) const {
    if (!p) return E_POINTER;
    std::lock_guard g(mu_);
    *p = Bitmap{};
    fillParameters(&p->dwFlags, &p->rSrc, &p->rDest, &p->fAlpha, &p->clrSrcKey);
    return S_OK;
  }

  RECT sourceRectLocked() const { return source_.value_or(RECT{0, 0, format_.width, format_.height}); }

  videorenderer::Scene sceneLocked(const Picture& video) const {
    videorenderer::Scene scene;
    scene.video = &video;
    scene.amp = procAmp_;
    scene.output = outputRect_[0];
    scene.background = background_;
    scene.bitmap = bitmap_.get();
    scene.source = sourceRectLocked();
    return scene;
  }

  // A change of what is shown: drawn now, or by the frame on its way to the window while the graph
  // runs.
  void redraw(HWND window) {
    {
      std::lock_guard g(playMu_);
      if (playState_ == State_Running && !stopping_ && !flushing_ && (presenting_ || !queue_.empty())) {
        std::lock_guard picture(mu_);
        redrawPending_ = true;
        return;
      }
    }
    present(window, nullptr);
  }
  // Draws a change that no frame has drawn since (the frames that were to draw it were dropped);
  // under the play lock, which it releases while drawing.
  void drawPendingLocked(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    HWND window = nullptr;
    {
      std::lock_guard g(mu_);
      if (redrawPending_) window = window_;
    }
    if (window != nullptr) present(window, nullptr);
    lock.lock();
  }

  // The memory DC and DIB section the picture is composed into before it is copied to the window.
  struct DrawSurface {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    DWORD* bits = nullptr;
    LONG width = 0;
    LONG height = 0;
  };
  // The surface at width x height, made anew only when the size changes; under its lock.
  static bool surfaceOfSize(DrawSurface& surface, LONG width, LONG height) {
    if (surface.bits != nullptr && surface.width == width && surface.height == height) return true;
    releaseSurface(surface);
    surface.dc = CreateCompatibleDC(nullptr);
    if (surface.dc == nullptr) return false;
    BITMAPINFO bmi = topDownRgb32(width, height);
    void* bits = nullptr;
    surface.bitmap = CreateDIBSection(surface.dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (surface.bitmap == nullptr || bits == nullptr) {
      releaseSurface(surface);
      return false;
    }
    surface.previous = SelectObject(surface.dc, surface.bitmap);
    surface.bits = static_cast<DWORD*>(bits);
    surface.width = width;
    surface.height = height;
    return true;
  }
  static void releaseSurface(DrawSurface& surface) {
    if (surface.dc != nullptr && surface.previous != nullptr) SelectObject(surface.dc, surface.previous);
    if (surface.bitmap != nullptr) DeleteObject(surface.bitmap);
    if (surface.dc != nullptr) DeleteDC(surface.dc);
    surface = DrawSurface{};
  }

  // The planar frame shown, referenced for a conversion outside the lock; no sample when the frame
  // is RGB (or there is none).
  struct HeldFrame {
    IMediaSample* sample = nullptr;
    const std::uint8_t* data = nullptr;
    outside::YuvLayout layout;
  };
  HeldFrame holdFrame() {
    std::lock_guard g(mu_);
    if (held_ == nullptr || !format_.planar) return {};
    held_->AddRef();
    return {held_, heldData_, *format_.planar};
  }

  // Draws the composed picture into `hdc`, or into the window's own DC when it is null. A planar
  // frame is converted once, to the size it is shown at where that is smaller than the picture, and
  // composed at the window's size under the drawing lock alone (with the settings and the mixer
  // bitmap of the moment); an RGB frame, which the next frame overwrites, is composed under mu_.
  void present(HWND window, HDC hdc) {
    std::lock_guard draw(drawMu_);
    std::optional<RECT> destination;
    RECT source{};
    {
      std::lock_guard g(mu_);
      if (frame_.empty() && held_ == nullptr) return;
      destination = destination_;
      source = sourceRectLocked();
    }
    RECT dst{};
    if (destination) {
      dst = *destination;
    } else if (!GetClientRect(window, &dst)) {
      return;
    }
    const LONG width = dst.right - dst.left, height = dst.bottom - dst.top;
    if (width <= 0 || height <= 0 || width > videorenderer::kMaxSide || height > videorenderer::kMaxSide) return;
    if (!surfaceOfSize(surface_, width, height)) return;
    const HeldFrame held = holdFrame();
    if (held.sample != nullptr) {
      RECT shown{};
      const bool converted = convertForWindow(held, source, width, height, &shown);
      held.sample->Release();
      if (!converted) return;
      videorenderer::Scene scene;
      std::shared_ptr<const MixerBitmap> bitmap;
      {
        std::lock_guard g(mu_);
        scene = sceneLocked(converted_);
        bitmap = bitmap_;
        // A change after this is left to the next frame again.
        redrawPending_ = false;
      }
      scene.source = shown;
      if (!compositor_.compose(scene, width, height, surface_.bits, static_cast<std::size_t>(width))) return;
    } else {
      std::lock_guard g(mu_);
      if (frame_.empty()) return;
      if (!compositor_.compose(sceneLocked(frame_), width, height, surface_.bits, static_cast<std::size_t>(width)))
        return;
      redrawPending_ = false;
    }
    HDC target = hdc != nullptr ? hdc : GetDC(window);
    if (target == nullptr) return;
    BitBlt(target, dst.left, dst.top, surface_.width, surface_.height, surface_.dc, 0, 0, SRCCOPY);
    if (hdc == nullptr) ReleaseDC(window, target);
  }

  // Converts the held planar frame into converted_, the whole picture scaled down on each side by
  // as much as the part `source` of it is larger than the window (never up), and gives the part
  // of the converted picture that `source` is. False when nothing of the picture is shown.
  bool convertForWindow(const HeldFrame& held, const RECT& source, LONG width, LONG height, RECT* shown) {
    const LONG w = held.layout.width, h = held.layout.height;
    const LONG left = std::max(source.left, LONG{0}), top = std::max(source.top, LONG{0});
    const LONG right = std::min(source.right, w), bottom = std::min(source.bottom, h);
    if (right <= left || bottom <= top) return false;
    const double kx = std::min(1.0, static_cast<double>(width) / (right - left));
    const double ky = std::min(1.0, static_cast<double>(height) / (bottom - top));
    const LONG cw = std::max(LONG{1}, static_cast<LONG>(std::lround(w * kx)));
    const LONG ch = std::max(LONG{1}, static_cast<LONG>(std::lround(h * ky)));
    if (converted_.width != cw || converted_.height != ch) converted_ = Picture::make(cw, ch);
    if (!convert_.convert(held.layout, held.data, reinterpret_cast<std::uint8_t*>(converted_.pixels.data()),
                          static_cast<int>(cw * 4), cw, ch))
      return false;
    auto at = [](LONG v, LONG from, LONG to) { return static_cast<LONG>(std::lround(static_cast<double>(v) * to / from)); };
    *shown = RECT{at(left, w, cw), at(top, h, ch), std::max(at(right, w, cw), at(left, w, cw) + 1),
                  std::max(at(bottom, h, ch), at(top, h, ch) + 1)};
    return true;
  }

  // A copy of `source` of the bitmap selected into `hdc`; an empty picture when it cannot be read.
  // The pixels pass through a bitmap kept from call to call: a new one of a whole picture each
  // time (an on-screen display at 1920 x 1080 is 8 MB) had every page of it written for the first
  // time inside the copy, which holds the windows' drawing lock, and the viewer's thread waited.
  // A copy leaves the colours; a 32-bit DIB section's alpha (what an alpha blend into it left) is
  // read from its pixels.
  Picture copyFromDc(HDC hdc, const RECT* source) {
    auto selected = GetCurrentObject(hdc, OBJ_BITMAP);
    BITMAP bm{};
    if (selected == nullptr || GetObjectW(selected, sizeof bm, &bm) < static_cast<int>(sizeof bm)) return {};
    RECT r = source ? *source : RECT{0, 0, bm.bmWidth, std::abs(bm.bmHeight)};
    if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || r.right > bm.bmWidth ||
        r.bottom > std::abs(bm.bmHeight))
      return {};
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    std::lock_guard g(copyMu_);
    if (!surfaceOfSize(copy_, w, h)) return {};
    Picture out;
    if (BitBlt(copy_.dc, 0, 0, w, h, hdc, r.left, r.top, SRCCOPY)) {
      out = Picture::make(w, h);
      const DWORD* px = copy_.bits;
      for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = px[i] & 0xFFFFFF;
      DIBSECTION ds{};
      if (GetObjectW(selected, sizeof ds, &ds) == static_cast<int>(sizeof ds) && ds.dsBm.bmBits != nullptr &&
          ds.dsBm.bmBitsPixel == 32 && ds.dsBm.bmWidthBytes >= ds.dsBm.bmWidth * 4) {
        const auto* bits = static_cast<const BYTE*>(ds.dsBm.bmBits);
        const LONG rows = std::abs(ds.dsBm.bmHeight);
        for (LONG y = 0; y < h; ++y) {
          const LONG row = ds.dsBmih.biHeight < 0 ? r.top + y : rows - 1 - (r.top + y);
          const BYTE* from =
              bits + static_cast<std::size_t>(row) * ds.dsBm.bmWidthBytes + static_cast<std::size_t>(r.left) * 4;
          for (LONG x = 0; x < w; ++x) {
            DWORD value;
            std::memcpy(&value, from + static_cast<std::size_t>(x) * 4, 4);
            out.pixels[static_cast<std::size_t>(y) * w + x] |= value & 0xFF000000u;
          }
        }
      }
    }
    return out;
  }

  // SetAlphaBitmap (`whole`) takes a new bitmap from a DC; UpdateAlphaBitmapParameters changes
  // the placement, alpha and key of the one it has (and takes new pixels when given a DC).
  HRESULT setBitmap(DWORD flags, HDC hdc, bool surface, const RECT& source, const NORMALIZEDRECT& destination,
                    float alpha, COLORREF key, bool whole) {
    if (flags & VMR9AlphaBitmap_Disable) {
      HWND window = nullptr;
      {
        std::lock_guard g(mu_);
        bitmap_.reset();
        window = window_;
      }
      if (window != nullptr) redraw(window);
      return S_OK;
    }
    const bool fromDc = (flags & VMR9AlphaBitmap_hDC) != 0;
    if (surface || (fromDc && hdc == nullptr) || (whole && !fromDc)) return E_INVALIDARG;
    if (!(alpha >= 0.0f && alpha <= 1.0f) || !videorenderer::validNormalizedRect(destination)) return E_INVALIDARG;
    std::optional<Picture> pixels;
    if (fromDc) {
      pixels = copyFromDc(hdc, (flags & VMR9AlphaBitmap_SrcRect) ? &source : nullptr);
      if (pixels->empty()) return E_INVALIDARG;
    }
    // What was only drawn on (GDI leaves alpha 0) is colours alone; a picture alpha-blended in
    // leaves its alpha, which it is shown by. Looked for before the lock the frames take.
    const bool ownAlpha =
        pixels && std::any_of(pixels->pixels.begin(), pixels->pixels.end(), [](DWORD px) { return px >> 24 != 0; });
    HWND window = nullptr;
    {
      std::lock_guard g(mu_);
      if (!pixels && !bitmap_) return E_INVALIDARG;
      MixerBitmap next = bitmap_ ? *bitmap_ : MixerBitmap{};
      if (pixels) {
        next.ownAlpha = ownAlpha;
        next.pixels = std::move(*pixels);
        sourceOfBitmap_ =
            (flags & VMR9AlphaBitmap_SrcRect) ? source : RECT{0, 0, next.pixels.width, next.pixels.height};
      }
      next.destination = destination;
      next.alpha = alpha;
      next.keyed = (flags & VMR9AlphaBitmap_SrcColorKey) != 0;
      next.key = key;
      next.version = ++bitmapVersion_;
      bitmap_ = std::make_shared<const MixerBitmap>(std::move(next));
      window = window_;
    }
    if (window != nullptr) redraw(window);
    return S_OK;
  }

  void fillParameters(DWORD* flags, RECT* source, NORMALIZEDRECT* destination, FLOAT* alpha, COLORREF* key) const {
    if (!bitmap_) {
      *flags = VMR9AlphaBitmap_Disable;
      return;
    }
    *flags = VMR9AlphaBitmap_SrcRect | (bitmap_->keyed ? VMR9AlphaBitmap_SrcColorKey : 0);
    *source = sourceOfBitmap_;
    *destination = bitmap_->destination;
    *alpha = bitmap_->alpha;
    *key = bitmap_->key;
  }

  // What the quality properties are made of; under the play lock.
  struct Quality {
    std::int64_t drawn = 0;
    std::int64_t dropped = 0;
    std::int64_t timed = 0;  // frames drawn on the clock
    double offsetSum = 0, offsetSquares = 0;
    REFERENCE_TIME largestOffset = 0;
    std::int64_t intervals = 0;
    double intervalSum = 0, intervalSquares = 0;
    REFERENCE_TIME firstDrawnAt = 0, lastDrawnAt = 0;  // the platform clock's time
  };
  template <typename F>
  HRESULT quality(int* out, F value) {
    if (out == nullptr) return E_POINTER;
    std::lock_guard g(playMu_);
    *out = static_cast<int>(std::clamp<std::int64_t>(value(quality_), INT32_MIN, INT32_MAX));
    return S_OK;
  }
  // Standard deviation in milliseconds of `n` values given their sum and sum of squares (ticks).
  static std::int64_t deviationMs(std::int64_t n, double sum, double squares) {
    if (n < 2) return 0;
    const double mean = sum / static_cast<double>(n);
    return std::llround(std::sqrt(std::max(0.0, squares / static_cast<double>(n) - mean * mean)) / kTicksPerMs);
  }
  // The graph clock's stream time; under the play lock.
  REFERENCE_TIME streamTimeLocked() {
    REFERENCE_TIME now = 0;
    if (m_pClock == nullptr || FAILED(m_pClock->GetTime(&now))) return 0;
    return now - playStart_;
  }
  // Holds a timed frame until the graph clock reaches its time (an advise of the clock), and says
  // whether to draw it: not when a stop or flush came first, nor when it was more than a frame
  // period late. Counts it either way.
  bool holdUntilDue(IMediaSample* sample, bool* logged) {
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    REFERENCE_TIME period = 0;
    {
      std::lock_guard g(mu_);
      period = framePeriod_;
    }
    // A sample's own length counts when it is a plausible frame period (a demultiplexer may stamp
    // its samples a tick long).
    if (timed && stop - start >= kMinFramePeriod) period = stop - start;
    std::unique_lock lock(playMu_);
    if (!timed || m_pClock == nullptr) {
      noteDrawnLocked(false, 0, 0);
      return true;
    }
    for (;;) {
      if (stopping_ || flushing_ || playState_ == State_Stopped) return false;
      if (playState_ == State_Running) {
        if (streamTimeLocked() >= start) break;
        DWORD_PTR cookie = 0;
        const bool advised = SUCCEEDED(m_pClock->AdviseTime(playStart_, start,
                                                            reinterpret_cast<HEVENT>(static_cast<HANDLE>(adviseEvent_)),
                                                            &cookie));
        lock.unlock();
        const HANDLE events[2] = {adviseEvent_, wakeEvent_};
        if (advised) WaitForMultipleObjects(2, events, FALSE, INFINITE);
        lock.lock();
        if (advised) m_pClock->Unadvise(cookie);
        if (!advised) break;  // a clock that cannot advise does not hold the stream
      } else {
        lock.unlock();
        wakeEvent_.Wait();
        lock.lock();
      }
    }
    const REFERENCE_TIME now = streamTimeLocked();
    // A frame more than a period late gives way to the next one when that is already waiting; the
    // newest frame there is is shown however late, so a stream that runs late still has a picture.
    if (now - start > period && !queue_.empty()) {
      ++quality_.dropped;
      return false;
    }
    noteDrawnLocked(true, start, now);
    *logged = true;
    return true;
  }
  void noteDrawnLocked(bool timed, REFERENCE_TIME sampleTime, REFERENCE_TIME presentedAt) {
    Quality& q = quality_;
    const REFERENCE_TIME at = win32::monotonicNow();
    if (q.drawn > 0) {
      const double interval = static_cast<double>(at - q.lastDrawnAt);
      ++q.intervals;
      q.intervalSum += interval;
      q.intervalSquares += interval * interval;
    } else {
      q.firstDrawnAt = at;
    }
    q.lastDrawnAt = at;
    ++q.drawn;
    if (!timed) return;
    const REFERENCE_TIME offset = std::max<REFERENCE_TIME>(presentedAt - sampleTime, 0);
    ++q.timed;
    q.offsetSum += static_cast<double>(offset);
    q.offsetSquares += static_cast<double>(offset) * static_cast<double>(offset);
    q.largestOffset = std::max(q.largestOffset, offset);
    presented_.push_back({sampleTime, presentedAt, at, 0});
    if (presented_.size() > kPresentLogSize) presented_.pop_front();
  }

  struct Queued {
    IMediaSample* sample;  // referenced
    FrameFormat format;    // the format it arrived with
  };
  void dropQueuedLocked() {
    for (Queued& q : queue_) q.sample->Release();
    queue_.clear();
    endPending_ = false;
    queueChanged_.notify_all();
  }
  // The presenting thread: woken by a queued frame or a stop, which ends it. Each frame is held to
  // its time and drawn (or dropped) by takeFrame.
  void presentLoop() {
    std::unique_lock lock(playMu_);
    for (;;) {
      win32::currentClock().waitUntil(lock, queueChanged_, win32::kNoDeadline,
                                      [this] { return !queue_.empty() || stopping_; });
      if (stopping_) break;
      Queued next = queue_.front();
      queue_.pop_front();
      presenting_ = true;
      queueChanged_.notify_all();
      lock.unlock();
      takeFrame(next.sample, next.format);
      next.sample->Release();
      lock.lock();
      presenting_ = false;
      if (queue_.empty()) drawPendingLocked(lock);
      if (queue_.empty() && endPending_) {
        endPending_ = false;
        lock.unlock();
        NotifyEvent(EC_COMPLETE, S_OK, 0);
        lock.lock();
      }
    }
    presenterExit_ = true;
    queueChanged_.notify_all();
  }

  const int generation_;
  CCritSec filterLock_;
  RendererInputPin pin_;

  std::mutex playMu_;  // the stream's state copies, the quality and the log
  CAMEvent adviseEvent_;
  CAMEvent wakeEvent_;  // a stop, a flush or the run
  bool stopping_ = false;
  bool flushing_ = false;
  FILTER_STATE playState_ = State_Stopped;
  REFERENCE_TIME playStart_ = 0;
  Quality quality_;
  std::deque<PresentedFrame> presented_;
  std::condition_variable queueChanged_;
  std::deque<Queued> queue_;
  bool presenting_ = false;
  bool endPending_ = false;
  bool presenterExit_ = false;
  std::thread presenter_;

  std::mutex drawMu_;  // the drawing surface, the compositor and the conversion of planar frames
  DrawSurface surface_;
  // A picture drawn smaller than it is was shown by the nearest pixel of each window pixel: the
  // two-tap filter costs no more than that and leaves fewer steps on edges.
  outside::PictureConvert convert_{SWS_FAST_BILINEAR};
  Picture converted_;  // the planar frame as last converted for the window
  std::mutex copyMu_;  // the bitmap the mixer bitmaps are copied through
  DrawSurface copy_;
  videorenderer::Compositor compositor_;

  mutable std::mutex mu_;  // everything below
  FrameFormat format_;         // of the frame shown
  FrameFormat arrivalFormat_;  // of the latest frame received
  REFERENCE_TIME framePeriod_ = kDefaultFramePeriod;
  Picture frame_;  // an RGB frame shown
  IMediaSample* held_ = nullptr;  // a planar frame shown, referenced
  const BYTE* heldData_ = nullptr;
  DWORD streams_ = 1;
  DWORD renderPrefs_ = 0;
  DWORD mixingPrefs_ = 0;
  HWND window_ = nullptr;
  std::optional<RECT> source_;
  std::optional<RECT> destination_;
  COLORREF border_ = 0;
  COLORREF colourKey_ = 0;
  COLORREF background_ = 0;
  NORMALIZEDRECT outputRect_[kMaxStreams];
  float streamAlpha_[kMaxStreams];
  DWORD zOrder_[kMaxStreams]{};
  ProcAmp procAmp_;
  // Shared with a composition in progress outside the lock; replaced, never changed, by a new one.
  std::shared_ptr<const MixerBitmap> bitmap_;
  std::uint64_t bitmapVersion_ = 0;  // of the bitmaps taken, the latest's
  RECT sourceOfBitmap_{};
  bool redrawPending_ = false;  // a change of the picture left for the next frame to draw
};

RendererInputPin::RendererInputPin(VideoRenderer* renderer, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Video renderer input"), renderer, lock, phr, kVmrInputPinName), renderer_(renderer) {}

HRESULT RendererInputPin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    if (auto f = frameFormat(*pmt)) {
      VIDEOINFOHEADER vih;
      std::memcpy(&vih, pmt->pbFormat, sizeof vih);
      renderer_->setFormat(*f, vih.AvgTimePerFrame);
    }
  }
  return hr;
}

HRESULT RendererInputPin::BeginFlush() {
  renderer_->beginFlush();
  return CBaseInputPin::BeginFlush();
}

HRESULT RendererInputPin::BreakConnect() {
  renderer_->dropHeldFrame();
  return CBaseInputPin::BreakConnect();
}

HRESULT RendererInputPin::EndFlush() {
  renderer_->endFlush();
  return CBaseInputPin::EndFlush();
}

HRESULT RendererInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  std::optional<FrameFormat> changed;
  AM_MEDIA_TYPE* type = nullptr;
  if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
    changed = frameFormat(*type);
    if (changed) m_mt = *type;
    DeleteMediaType(type);
  }
  return renderer_->receive(sample, changed);
}

HRESULT RendererInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  renderer_->endOfStream();
  return S_OK;
}

VideoRenderer::VideoRenderer(LPUNKNOWN outer, HRESULT* phr, int generation)
    : CBaseFilter(NAME("Video Renderer"), outer, &filterLock_,
                  generation == 9 ? CLSID_VideoMixingRenderer9 : CLSID_VideoMixingRenderer, phr),
      generation_(generation),
      pin_(this, &filterLock_, phr) {
  std::fill(std::begin(outputRect_), std::end(outputRect_), NORMALIZEDRECT{0, 0, 1, 1});
  std::fill(std::begin(streamAlpha_), std::end(streamAlpha_), 1.0f);
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN kPins[] = {{u"VMR Input0", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes}};
const AMOVIESETUP_FILTER kVmr9Setup = {&CLSID_VideoMixingRenderer9, u"Video Mixing Renderer 9", MERIT_DO_NOT_USE, 1,
                                       kPins};
const AMOVIESETUP_FILTER kVmr7Setup = {&CLSID_VideoMixingRenderer, u"Video Mixing Renderer", MERIT_DO_NOT_USE, 1,
                                       kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Video Mixing Renderer 9", &CLSID_VideoMixingRenderer9, VideoRenderer::CreateVmr9, nullptr, &kVmr9Setup},
    {u"Video Mixing Renderer", &CLSID_VideoMixingRenderer, VideoRenderer::CreateVmr7, nullptr, &kVmr7Setup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

namespace {

__attribute__((constructor)) void onLoad() { DllEntryPoint(nullptr, 1, nullptr); }
__attribute__((destructor)) void onUnload() { DllEntryPoint(nullptr, 0, nullptr); }

}  // namespace
