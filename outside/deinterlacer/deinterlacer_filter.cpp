// The video deinterlacer: 32-bit RGB pictures in, the same pictures deinterlaced out (top-down
// rows), in the mode its control interface sets (deinterlace.h lists the codes). A mode that
// changes while streaming takes effect at the next picture.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "medialib/outside_components.h"
#include "medialib/filter_loading.h"
#include "outside/deinterlacer/deinterlace.h"
#include "outside/ffmpeg_common/rgb_picture.h"
#include "outside/ffmpeg_common/stream_filter.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/formats.h"

namespace {

constexpr LONG kOutputBuffers = 3;

using outside::rgbLayout;

// The input's type made top-down.
CMediaType topDownType(const CMediaType& input) {
  // Works on a copy, so the input pin's type keeps its own direction. A negative height marks rows
  // as top-down: 576 and -576 both become -576. The format block must hold at least a
  // VIDEOINFOHEADER.
  CMediaType type(input);
  VIDEOINFOHEADER info;
  std::memcpy(&info, type.Format(), sizeof(info));
  info.bmiHeader.biHeight = -std::abs(info.bmiHeader.biHeight);
  std::memcpy(type.Format(), &info, sizeof(info));
  return type;
}

}  // namespace

// Process() runs a sample through deinterlace_, which calls deliver() for finished pictures before
// push() returns. deliver() therefore relies on the size, pending type and result that Process()
// has just set in the members.
class DeinterlacerFilter final : public outside::StreamFilter, public IDeinterlaceControl {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new DeinterlacerFilter(outer);
    if (phr) *phr = S_OK;
    return f;
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IDeinterlaceControl) return GetInterface(static_cast<IDeinterlaceControl*>(this), ppv);
    return StreamFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckInputType(const CMediaType& type) override {
    LONG w, h;
    bool td;
    return rgbLayout(type, &w, &h, &td) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = topDownType(input().CurrentMediaType());
    return S_OK;
  }
  // The output offers one type and accepts no other, so it depends on the input's current type.
  HRESULT CheckOutputType(const CMediaType& type) override {
    return type == topDownType(input().CurrentMediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // A 1920x1080 picture asks for 8294400 bytes. The lower bound of 1 keeps the request from being
  // zero when no size is known.
  void OutputBuffers(LONG* size, LONG* count) override {
    LONG w = 0, h = 0;
    bool td = true;
    rgbLayout(input().CurrentMediaType(), &w, &h, &td);
    *size = std::max<LONG>(w * h * 4, 1);
    *count = kOutputBuffers;
  }

  void StopStreaming() override { deinterlace_.reset(); }
  // Held pictures are dropped and not delivered, so none from before a seek can come out after it.
  void Flush() override { deinterlace_.reset(); }
  void Drain() override {
    deinterlace_.drain([this](const std::uint8_t* rgb, int stride, std::int64_t t, std::int64_t d) { deliver(rgb, stride, t, d); });
  }
  HRESULT Process(IMediaSample* sample) override {
    LONG width = 0, height = 0;
    bool topDown = true;
    CMediaType type = input().CurrentMediaType();
    AM_MEDIA_TYPE* changed = nullptr;
    // A sample may carry a new format; the returned block belongs to the caller and is deleted
    // once copied.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
      type = *changed;
      DeleteMediaType(changed);
    }
    if (!rgbLayout(type, &width, &height, &topDown)) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    if (length < width * height * 4) return S_OK;  // not a whole picture
    // The stored size starts at 0x0, so the first picture comes through here too, but a type equal
    // to the connected one is not announced again. If downstream refuses the new type, the picture
    // is dropped and the stored size stays, so the next picture asks again.
    if (width != outWidth_ || height != outHeight_) {
      // A new size goes downstream with the sample that first has it, when the renderer takes it.
      CMediaType next = topDownType(type);
      if (!(next == output().CurrentMediaType())) {
        if (!output().downstreamAccepts(next)) return S_OK;
        pendingType_ = next;
      }
      outWidth_ = width;
      outHeight_ = height;
    }
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    // Bottom-up input is walked backwards instead of being copied first. For 720x576 the first row
    // is at 575 * 2880 = 1656000 and the stride is -2880.
    const int stride = topDown ? width * 4 : -width * 4;
    const BYTE* first = topDown ? data : data + static_cast<std::ptrdiff_t>(height - 1) * width * 4;
    // The deinterlacer's own mode is set here, between pictures, so it cannot change in the middle
    // of a push().
    deinterlace_.setMode(mode_.load());
    // The callback returns nothing, so deliver() leaves its failure here for Process() to return.
    deliveryResult_ = S_OK;
    deinterlace_.push(first, stride, width, height, timed ? start : AV_NOPTS_VALUE, timed ? stop - start : 0,
                      [this](const std::uint8_t* rgb, int s, std::int64_t t, std::int64_t d) { deliver(rgb, s, t, d); });
    return deliveryResult_;
  }

  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT SetDeinterlaceMode(DWORD code) override {
    if (!outside::isDeinterlaceMode(code)) return E_INVALIDARG;
    // Callers may be on another thread than the stream, so the code goes into an atomic that
    // Process() reads at the next picture.
    mode_ = code;
    return S_OK;
  }

 private:
  explicit DeinterlacerFilter(LPUNKNOWN outer)
      : StreamFilter(NAME("Video deinterlacer"), outer, CLSID_OrrelDeinterlacer, u"Input", u"Output") {}

  void deliver(const std::uint8_t* rgb, int stride, std::int64_t time, std::int64_t duration) {
    // After one failure the remaining pictures of the same push are skipped, such as the second
    // field in field mode. Drain() does not clear the result, so a failed last picture also stops
    // the held ones.
    if (FAILED(deliveryResult_) || !output().IsConnected()) return;
    const LONG bytes = outWidth_ * outHeight_ * 4;
    IMediaSample* out = nullptr;
    HRESULT hr = OutputBuffer(bytes, &out);
    if (FAILED(hr)) {
      deliveryResult_ = hr;
      return;
    }
    BYTE* buffer = nullptr;
    out->GetPointer(&buffer);
    // Rows are copied singly because the source stride may be padded or, for bottom-up input
    // passed through in mode 1020, negative; the output is always tightly packed and top-down.
    for (LONG y = 0; y < outHeight_; ++y)
      std::memcpy(buffer + static_cast<std::ptrdiff_t>(y) * outWidth_ * 4, rgb + static_cast<std::ptrdiff_t>(y) * stride,
                  static_cast<std::size_t>(outWidth_) * 4);
    out->SetActualDataLength(bytes);
    out->SetSyncPoint(TRUE);
    if (time != AV_NOPTS_VALUE) {
      REFERENCE_TIME start = time, stop = time + duration;
      out->SetTime(&start, &stop);
    } else {
      out->SetTime(nullptr, nullptr);
    }
    // The new type goes on just the first sample of the new size and is then cleared; the pin
    // adopts it before that sample is delivered.
    if (pendingType_.IsValid()) {
      out->SetMediaType(&pendingType_);
      output().adoptType(pendingType_);
      pendingType_ = CMediaType();
    }
    hr = Deliver(out);
    out->Release();
    if (FAILED(hr)) deliveryResult_ = hr;
  }

  outside::Deinterlace deinterlace_;
  std::atomic<DWORD> mode_{outside::kDeinterlaceYadifFrame};
  LONG outWidth_ = 0, outHeight_ = 0;
  // Not valid while no change of type is waiting to be sent.
  CMediaType pendingType_;
  HRESULT deliveryResult_ = S_OK;
};

namespace {

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTypes},
};
// With this merit, automatic graph building passes the filter over, so it has to be added by its
// CLSID.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrrelDeinterlacer, u"Orrel Video Deinterlace", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Orrel Video Deinterlace", &CLSID_OrrelDeinterlacer, DeinterlacerFilter::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
