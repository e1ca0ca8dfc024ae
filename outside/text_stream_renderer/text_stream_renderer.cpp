// The text-stream renderer: a filter whose input pin takes MPEG-2 transport stream samples (the
// demultiplexer's caption pin, or a file source), decodes ARIB captions and superimposed text on
// a thread of its own and hands each new picture to the registered bitmap callback as a memory
// DC holding a 32-bpp DIB with per-pixel (premultiplied) alpha, of the size the video-size call
// gave (960 x 540 until then). The callee owns the DC and the bitmap selected into it.
//
// A sample of one PES payload (the demultiplexer's caption pin) that carries a time is shown at
// that time on the graph's reference clock while the graph runs, with the pictures presented at
// the same time; transport packets and untimed samples are shown as they come.
//
// Display mode 2 hides the captions: one empty picture, then none until mode 0 or 1 shows the
// current caption again; decoding goes on meanwhile.
//
// Registering another callback (or none) waits for a callback in progress, so a caller that
// unregisters before it goes away is never called afterwards. Teletext, DVB subtitles and
// CEA-608 captions are accepted and not drawn; the teletext calls answer with no pages.
#include <QImage>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "medialib/outside_components.h"
#include "outside/text_stream_renderer/caption_page.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/pin.h"
#include "platform/ui/gdi.h"
#include "platform/win32/clock.h"

namespace {

constexpr WCHAR kInputPinName[] = u"Input";
constexpr DWORD kDefaultWidth = 960;
constexpr DWORD kDefaultHeight = 540;
constexpr DWORD kLargestSide = 4096;
// Samples waiting for the decoding thread; more are dropped (captions are a trickle).
constexpr std::size_t kQueueLimit = 1024;
// A caption due further ahead than this has a time that does not belong to the clock: it is shown
// at once rather than holding up the ones behind it.
constexpr REFERENCE_TIME kLongestHold = 10 * win32::kTicksPerSecond;
// The graph's clock may run at its own pace (the audio renderer's): a hold looks at it again this
// often.
constexpr std::int64_t kHoldSlice = 20 * win32::kTicksPerMs;

class TextStreamRenderer;

class TextInputPin final : public CBaseInputPin {
 public:
  TextInputPin(TextStreamRenderer* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt == nullptr) return E_POINTER;
    return pmt->majortype == MEDIATYPE_Stream && pmt->subtype == MEDIASUBTYPE_MPEG2_TRANSPORT ? S_OK
                                                                                             : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT BeginFlush() override;

 private:
  TextStreamRenderer* renderer_;
};

class TextStreamRenderer final : public CBaseFilter, public ITextStreamRendererControl {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new TextStreamRenderer(outer, phr); }

  ~TextStreamRenderer() override {
    {
      std::lock_guard g(queueMu_);
      stopping_ = true;
    }
    queueReady_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITextStreamRendererControl) return GetInterface(static_cast<ITextStreamRendererControl*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  HRESULT Stop() override {
    const HRESULT hr = CBaseFilter::Stop();
    discardQueued();
    return hr;
  }

  // ---- teletext: accepted, nothing to show
  HRESULT OpenTeletext(DWORD, DWORD) override { return S_OK; }
  HRESULT TeletextPageUp() override { return S_OK; }
  HRESULT TeletextPageDown() override { return S_OK; }
  HRESULT TeletextRedPage() override { return S_OK; }
  HRESULT TeletextGreenPage() override { return S_OK; }
  HRESULT TeletextYellowPage() override { return S_OK; }
  HRESULT TeletextBluePage() override { return S_OK; }
  HRESULT TeletextFunctionKey(DWORD) override { return S_OK; }
  HRESULT GetTeletextPageCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GoToTeletextPage(DWORD) override { return S_OK; }
  HRESULT RefreshTeletextPage() override { return S_OK; }
  HRESULT CloseTeletext() override { return S_OK; }

  // ---- captions
  HRESULT EnableCaption(DWORD value) override {
    enabled_.store(value != 0);
    request(Job::Refresh);
    return S_OK;
  }
  HRESULT SetCaptionWindow(HWND window) override {
    window_.store(window);
    return S_OK;
  }
  HRESULT RefreshCaption() override {
    request(Job::Refresh);
    return S_OK;
  }
  HRESULT ResetCaption() override {
    request(Job::Reset);
    return S_OK;
  }
  HRESULT Reserved19() override { return S_OK; }
  HRESULT SetFontWeight(DWORD) override { return S_OK; }  // 900 or 100; the broadcast face has one weight
  HRESULT SetAutoLineFeed1(DWORD) override { return S_OK; }
  HRESULT SetAutoLineFeed2(DWORD) override { return S_OK; }
  HRESULT SetLiveSource(DWORD) override { return S_OK; }
  HRESULT SetCaptionValues(DWORD, DWORD) override { return S_OK; }
  // Mode 2 hides the captions (they go on being decoded); 0 and 1 show them again at once, 0 at
  // the video size it gives. The change takes its place among the samples queued before it.
  HRESULT SetDisplayMode(DWORD mode, DWORD width, DWORD height) override {
    if (mode > 2) return E_INVALIDARG;
    const HRESULT hr = mode == 0 && width != 0 && height != 0 ? storeSize(width, height) : S_OK;
    {
      std::lock_guard g(queueMu_);
      queue_.push_back(Job{.kind = Job::Display, .hide = mode == 2});
    }
    queueReady_.notify_one();
    return hr;
  }
  HRESULT SetBitmapCallback(TextStreamBitmapCallback callback) override {
    // Waits for a callback in progress: after this returns the old callee is not called again.
    std::lock_guard g(callbackMu_);
    callback_ = callback;
    return S_OK;
  }
  HRESULT SetVideoSize(DWORD width, DWORD height) override {
    const HRESULT hr = storeSize(width, height);
    if (SUCCEEDED(hr)) request(Job::Refresh);
    return hr;
  }
  HRESULT SetDecoderMode(DWORD) override { return S_OK; }
  HRESULT SetPageId(DWORD) override { return S_OK; }

  // `timed`: the sample is one PES payload whose presentation is `start` in stream time.
  void queueSample(const BYTE* data, std::size_t length, bool timed, REFERENCE_TIME start) {
    {
      std::lock_guard g(queueMu_);
      if (queue_.size() >= kQueueLimit) return;
      queue_.push_back(Job{Job::Packets, std::vector<BYTE>(data, data + length), timed, start});
    }
    queueReady_.notify_one();
  }
  // Drops the samples not yet shown, the one held for its time included.
  void discardQueued() {
    {
      std::lock_guard g(queueMu_);
      std::erase_if(queue_, [](const Job& j) { return j.kind == Job::Packets; });
      ++discards_;
    }
    queueReady_.notify_all();
  }

 private:
  struct Job {
    enum Kind { Packets, Refresh, Reset, Display } kind;
    std::vector<BYTE> bytes;
    bool timed = false;
    REFERENCE_TIME start = 0;
    bool hide = false;  // Display: captions hidden from now on
  };

  HRESULT storeSize(DWORD width, DWORD height) {
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return E_INVALIDARG;
    size_.store((static_cast<std::uint64_t>(width) << 32) | height);
    return S_OK;
  }

  TextStreamRenderer(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(NAME("Text stream renderer"), outer, &lock_, CLSID_TextStreamRenderer, phr), pin_(this, &lock_) {
    worker_ = std::thread([this] { run(); });
  }

  void request(Job::Kind kind) {
    {
      std::lock_guard g(queueMu_);
      queue_.push_back(Job{kind, {}});
    }
    queueReady_.notify_one();
  }

  // Holds a sample until `start` on the graph's clock while the graph runs. False when the
  // renderer stops or its queued samples were dropped meanwhile: the sample goes too.
  bool holdUntil(REFERENCE_TIME start, std::uint64_t discards) {
    for (;;) {
      bool running = false;
      REFERENCE_TIME base = 0;
      IReferenceClock* clock = nullptr;
      {
        CAutoLock hold(&lock_);
        running = m_State == State_Running;
        base = m_tStart;
        clock = m_pClock;
        if (clock != nullptr) clock->AddRef();
      }
      REFERENCE_TIME now = 0;
      const bool timed = running && clock != nullptr && SUCCEEDED(clock->GetTime(&now));
      if (clock != nullptr) clock->Release();
      if (!timed) return true;
      const REFERENCE_TIME ahead = base + start - now;
      if (ahead <= 0 || ahead > kLongestHold) return true;
      std::unique_lock lock(queueMu_);
      win32::Clock& platformClock = win32::currentClock();
      platformClock.waitUntil(lock, queueReady_, platformClock.monotonic() + std::min<std::int64_t>(ahead, kHoldSlice),
                              [&] { return stopping_ || discards_ != discards; });
      if (stopping_ || discards_ != discards) return false;
    }
  }

  void run() {
    tsr::CaptionPage page;
    bool shownEnabled = true;
    bool hidden = false;  // display mode 2
    for (;;) {
      Job job;
      std::uint64_t discards = 0;
      {
        std::unique_lock lock(queueMu_);
        queueReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        discards = discards_;
      }
      bool due = false;
      switch (job.kind) {
        case Job::Packets:
          if (job.timed && !holdUntil(job.start, discards)) continue;
          due = page.takeSample(job.bytes.data(), job.bytes.size());
          break;
        case Job::Reset:
          page.reset();
          due = true;
          break;
        case Job::Refresh:
          due = true;
          break;
        case Job::Display:
          hidden = job.hide;
          due = true;
          break;
      }
      const bool enabled = enabled_.load() && !hidden;
      // While captions are off or hidden one empty picture takes the last one away.
      if (!due || (!enabled && !shownEnabled)) continue;
      shownEnabled = enabled;
      deliver(page, enabled);
    }
  }

  void deliver(const tsr::CaptionPage& page, bool enabled) {
    std::lock_guard g(callbackMu_);
    if (callback_ == nullptr) return;
    const std::uint64_t size = size_.load();
    const DWORD width = size != 0 ? static_cast<DWORD>(size >> 32) : kDefaultWidth;
    const DWORD height = size != 0 ? static_cast<DWORD>(size) : kDefaultHeight;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down, as QImage rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
      DeleteDC(dc);
      return;
    }
    SelectObject(dc, bitmap);
    if (enabled && !page.empty()) {
      const QImage picture = page.paint(static_cast<int>(width), static_cast<int>(height));
      for (DWORD y = 0; y < height; ++y)
        std::memcpy(static_cast<BYTE*>(bits) + std::size_t{y} * width * 4, picture.constScanLine(static_cast<int>(y)),
                    std::size_t{width} * 4);
    }
    callback_(dc, width, height);
  }

  CCritSec lock_;
  TextInputPin pin_;
  std::atomic<bool> enabled_{true};
  std::atomic<HWND> window_{nullptr};
  std::atomic<std::uint64_t> size_{0};

  std::mutex callbackMu_;  // held while the callback runs
  TextStreamBitmapCallback callback_ = nullptr;

  std::mutex queueMu_;
  std::condition_variable queueReady_;
  std::deque<Job> queue_;
  std::uint64_t discards_ = 0;  // times the queued samples were dropped
  bool stopping_ = false;
  std::thread worker_;
};

TextInputPin::TextInputPin(TextStreamRenderer* filter, CCritSec* lock)
    : CBaseInputPin(NAME("Text stream input"), filter, lock, nullptr, kInputPinName), renderer_(filter) {}

HRESULT TextInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  // Transport packets carry the times of their chunk, not of the captions in them.
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timeResult = data[0] != 0x47 ? sample->GetTime(&start, &stop) : VFW_E_SAMPLE_TIME_NOT_SET;
  const bool timed = timeResult == S_OK || timeResult == VFW_S_NO_STOP_TIME;
  renderer_->queueSample(data, static_cast<std::size_t>(length), timed, start);
  return S_OK;
}

HRESULT TextInputPin::BeginFlush() {
  renderer_->discardQueued();
  return CBaseInputPin::BeginFlush();
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT}};
const AMOVIESETUP_PIN kPins[] = {{kInputPinName, TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes}};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_TextStreamRenderer, kTextStreamRendererName, MERIT_DO_NOT_USE, 1,
                                         kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kTextStreamRendererName, &CLSID_TextStreamRenderer, TextStreamRenderer::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
