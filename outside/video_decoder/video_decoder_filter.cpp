// The video decoder: MPEG-2 and H.264 elementary streams from a demultiplexer pin, decoded with
// libavcodec and converted to the renderer's 32-bit RGB, one whole top-down picture per sample
// with the time of the sample that brought it. The output pin is "Video Out" while the input
// carries MPEG-2 video and "Output Pin" otherwise.
//
// A picture of another size than the connection's goes downstream with its new type on the
// sample when the renderer takes it, and is scaled to the connection's size when it does not.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <algorithm>

#include "medialib/demux_media_types.h"
#include "medialib/outside_components.h"
#include "outside/ffmpeg_common/rgb_picture.h"
#include "outside/ffmpeg_common/yuv_picture.h"
#include "outside/ffmpeg_common/stream_filter.h"
#include "outside/video_decoder/picture_convert.h"
#include "outside/video_decoder/video_decode.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/formats.h"
#include "platform/win32/trace.h"

namespace {

using outside::PictureSettings;
using outside::VideoCodec;

// Where the picture size sits in the format blocks the demultiplexer's video types carry: the
// bitmap header of a VIDEOINFOHEADER (FORMAT_VideoInfo) or of the VIDEOINFOHEADER2 that begins an
// MPEG2VIDEOINFO (FORMAT_MPEG2Video).
constexpr std::size_t kVideoInfoBitmapOffset = 48;
constexpr std::size_t kVideoInfo2BitmapOffset = 72;
constexpr LONG kFallbackWidth = 720;
constexpr LONG kFallbackHeight = 480;
constexpr LONG kMaxDimension = outside::kMaxPictureDimension;
// Output buffers are made for the largest broadcast picture from the start, so a stream that turns
// out larger than its type says needs no new allocation.
constexpr LONG kInitialBufferBytes = 1920 * 1088 * 4;
// One of them stays with the renderer as the picture it shows (a planar picture is kept as it came,
// to be converted when drawn), the others carry the pictures decoded ahead.
constexpr LONG kOutputBuffers = 4;

LONG readLong(const BYTE* p) {
  return static_cast<LONG>(static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
                           static_cast<DWORD>(p[3]) << 24);
}

bool isVideoInput(const CMediaType& type, VideoCodec* codec) {
  if (*type.Type() != MEDIATYPE_Video) return false;
  if (*type.Subtype() == MEDIASUBTYPE_MPEG2_VIDEO) {
    *codec = VideoCodec::Mpeg2;
    return true;
  }
  if (*type.Subtype() == MEDIASUBTYPE_OrrelH264 || *type.Subtype() == MEDIASUBTYPE_H264) {
    *codec = VideoCodec::H264;
    return true;
  }
  if (*type.Subtype() == MEDIASUBTYPE_MP4V) {
    *codec = VideoCodec::Mpeg4;
    return true;
  }
  return false;
}

// The picture size an input type announces, within sane bounds; the fallback otherwise.
void announcedSize(const CMediaType& type, LONG* width, LONG* height) {
  *width = kFallbackWidth;
  *height = kFallbackHeight;
  std::size_t offset = 0;
  if (*type.FormatType() == FORMAT_MPEG2Video) offset = kVideoInfo2BitmapOffset;
  else if (*type.FormatType() == FORMAT_VideoInfo) offset = kVideoInfoBitmapOffset;
  else return;
  if (type.Format() == nullptr || type.FormatLength() < offset + 12) return;
  const LONG w = readLong(type.Format() + offset + 4);
  const LONG h = std::abs(readLong(type.Format() + offset + 8));
  if (w > 0 && w <= kMaxDimension && h > 0 && h <= kMaxDimension) {
    *width = w;
    *height = h;
  }
}

CMediaType rgbType(LONG width, LONG height, REFERENCE_TIME frameTime) {
  CMediaType type;
  type.InitMediaType();
  type.SetType(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_RGB32);
  type.SetFormatType(&FORMAT_VideoInfo);
  type.SetTemporalCompression(FALSE);
  type.SetSampleSize(static_cast<ULONG>(width) * static_cast<ULONG>(height) * 4);
  VIDEOINFOHEADER info{};
  info.rcSource = {0, 0, width, height};
  info.rcTarget = {0, 0, width, height};
  info.AvgTimePerFrame = frameTime;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
  return type;
}

using outside::rgbLayout;

}  // namespace

class VideoDecoderFilter final : public outside::StreamFilter, public IVideoDecoderControl {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* filter = new VideoDecoderFilter(outer);
    if (phr) *phr = S_OK;
    return filter;
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IVideoDecoderControl) return GetInterface(static_cast<IVideoDecoderControl*>(this), ppv);
    return StreamFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // ---- pins
  HRESULT CheckInputType(const CMediaType& type) override {
    VideoCodec codec;
    return isVideoInput(type, &codec) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetInputType(const CMediaType& type) override {
    VideoCodec codec;
    if (!isVideoInput(type, &codec)) return VFW_E_TYPE_NOT_ACCEPTED;
    announcedSize(type, &announcedWidth_, &announcedHeight_);
    std::lock_guard stream(m_streamLock);
    if (!decode_ || decode_->codec() != codec) {
      decode_.emplace(codec, frameThreads_);
      decode_->setWaitForKeyPicture(waitForKey_);
      openFailureReported_ = false;
    }
    output().rename(codec == VideoCodec::Mpeg2 ? kMpegDecoderOutputPinName : kDecoderOutputPinName);
    return decode_->ready() ? S_OK : E_FAIL;
  }
  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = rgbType(announcedWidth_, announcedHeight_, 0);
    return S_OK;
  }
  HRESULT CheckOutputType(const CMediaType& type) override {
    LONG w, h;
    bool topDown;
    return rgbLayout(type, &w, &h, &topDown) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  void OutputBuffers(LONG* size, LONG* count) override {
    LONG w = 0, h = 0;
    bool topDown = true;
    rgbLayout(output().CurrentMediaType(), &w, &h, &topDown);
    *size = std::max(kInitialBufferBytes, w * h * 4);
    *count = kOutputBuffers;
  }

  // ---- streaming
  void StartStreaming() override { openFailureReported_ = false; }
  void StopStreaming() override {
    if (decode_) decode_->reset();
  }
  void Flush() override {
    if (decode_) decode_->reset();
  }
  void Drain() override {
    if (decode_) decode_->drain([this](const AVFrame& f) { deliverPicture(f); });
  }
  HRESULT Process(IMediaSample* sample) override {
    received_.fetch_add(1, std::memory_order_relaxed);
    if (!decode_) return S_OK;
    if (const int error = decode_->openResult(); error != 0) return openFailed(error);
    // A break in the stream (another channel, a jump): nothing after it is built on the pictures
    // before it, so they are let go and, as at the start, pictures wait for a key picture.
    if (sample->IsDiscontinuity() == S_OK) decode_->reset();
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    if (length <= 0) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = sample->GetTime(&start, &stop);
    const std::int64_t time = SUCCEEDED(timed) ? start : AV_NOPTS_VALUE;
    {
      std::lock_guard g(settingsLock_);
      convert_.setSettings(settings_);
    }
    deliveryResult_ = S_OK;
    decode_->feed(data, static_cast<std::size_t>(length), time, [this](const AVFrame& f) { deliverPicture(f); });
    return deliveryResult_;
  }

  // ---- IVideoDecoderControl
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  // 1: pictures before the first key picture are not shown (a live stream is entered anywhere).
  HRESULT SetDecoderSwitch1(DWORD value) override {
    std::lock_guard stream(m_streamLock);
    waitForKey_ = value != 0;
    if (decode_) decode_->setWaitForKeyPicture(waitForKey_);
    return S_OK;
  }
  // 1: frame-threaded decoding, for files; 0: slice threads only, for the least delay.
  HRESULT SetDecoderSwitch2(DWORD value) override {
    std::lock_guard stream(m_streamLock);
    frameThreads_ = value != 0;
    if (decode_) decode_->setFrameThreads(frameThreads_);
    openFailureReported_ = false;
    return S_OK;
  }
  // Kept and reported back to nobody: no decoding option hangs on it here.
  HRESULT SetDecoderSetting(DWORD value) override {
    decoderSetting_ = value;
    return S_OK;
  }
  HRESULT SetPictureSetting1(FLOAT value) override { return setPicture(0, value); }
  HRESULT SetPictureSetting2(FLOAT value) override { return setPicture(1, value); }
  HRESULT SetPictureSetting3(FLOAT value) override { return setPicture(2, value); }
  HRESULT SetPictureSetting4(FLOAT value) override { return setPicture(3, value); }
  HRESULT GetPictureSettingRange(DWORD kind, DecoderPictureRange* range) override {
    if (range == nullptr) return E_POINTER;
    if (kind > 3) return E_INVALIDARG;
    const auto& r = outside::kPictureSettingRanges[kind];
    *range = {r.minimum, r.maximum, r.step, r.defaultValue};
    return S_OK;
  }
  HRESULT GetReceivedDataCounter(DWORD* counter) override {
    if (counter == nullptr) return E_POINTER;
    *counter = received_.load(std::memory_order_relaxed);
    return S_OK;
  }
  // Decoding is done in software: no hardware acceleration.
  HRESULT GetHardwareAccelerationStatus(DWORD* status) override {
    if (status == nullptr) return E_POINTER;
    *status = 0;
    return S_OK;
  }

 private:
  explicit VideoDecoderFilter(LPUNKNOWN outer)
      : StreamFilter(NAME("Video decoder"), outer, CLSID_OutsideVideoDecoder, u"Video In", kDecoderOutputPinName) {}

  HRESULT setPicture(int kind, FLOAT value) {
    const auto& r = outside::kPictureSettingRanges[kind];
    if (!(value >= r.minimum && value <= r.maximum)) return E_INVALIDARG;  // NaN too
    std::lock_guard g(settingsLock_);
    float* fields[4] = {&settings_.brightness, &settings_.contrast, &settings_.hue, &settings_.saturation};
    *fields[kind] = value;
    return S_OK;
  }

  // A 4:2:0 picture goes down as it was decoded, for the renderer to convert once at the size it
  // draws it, while the renderer takes that and no picture setting is to be applied on the way;
  // any other goes down as 32-bit RGB.
  void deliverPicture(const AVFrame& frame) {
    if (FAILED(deliveryResult_) || !output().IsConnected()) return;
    const CMediaType& current = output().CurrentMediaType();
    const std::optional<outside::YuvLayout> currentPlanar = outside::yuvLayout(current);
    LONG width = 0, height = 0;
    bool topDown = true;
    if (currentPlanar) {
      width = currentPlanar->width;
      height = currentPlanar->height;
    } else if (!rgbLayout(current, &width, &height, &topDown)) {
      return;
    }
    CMediaType changed;
    std::optional<outside::YuvLayout> planar = planarLayout(frame);
    if (planar && !(currentPlanar && *currentPlanar == *planar)) {
      CMediaType wanted = outside::yuvType(*planar, decode_->frameDuration());
      if (output().downstreamAccepts(wanted)) changed = wanted;
      else planar.reset();
    }
    if (!planar && (currentPlanar || frame.width != width || frame.height != height)) {
      // A picture of another size goes down with its own type when the renderer takes it; one
      // beyond the largest the decoder describes is scaled to the connection's size.
      if (frame.width <= kMaxDimension && frame.height <= kMaxDimension) {
        CMediaType wanted = rgbType(frame.width, frame.height, decode_->frameDuration());
        if (output().downstreamAccepts(wanted)) {
          changed = wanted;
          width = frame.width;
          height = frame.height;
          topDown = true;
        }
      }
      if (currentPlanar && !changed.IsValid()) return;
    }
    const LONG bytes = planar ? static_cast<LONG>(planar->bytes()) : width * height * 4;
    IMediaSample* out = nullptr;
    HRESULT hr = OutputBuffer(bytes, &out);
    if (FAILED(hr)) {
      deliveryResult_ = hr;
      return;
    }
    BYTE* buffer = nullptr;
    out->GetPointer(&buffer);
    if (planar) {
      copyPlanes(frame, *planar, buffer);
    } else {
      const int stride = topDown ? width * 4 : -width * 4;
      BYTE* first = topDown ? buffer : buffer + static_cast<std::ptrdiff_t>(height - 1) * width * 4;
      if (!convert_.convert(frame, first, stride, width, height)) {
        out->Release();
        return;
      }
    }
    out->SetActualDataLength(bytes);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(FALSE);
    out->SetPreroll(FALSE);
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
      REFERENCE_TIME start = frame.best_effort_timestamp;
      const std::int64_t duration = decode_->frameDuration();
      REFERENCE_TIME stop = start + duration + duration * frame.repeat_pict / 2;
      out->SetTime(&start, &stop);
    } else {
      out->SetTime(nullptr, nullptr);
    }
    if (changed.IsValid()) {
      out->SetMediaType(&changed);
      output().adoptType(changed);
    }
    hr = Deliver(out);
    out->Release();
    if (hr != S_OK) deliveryResult_ = FAILED(hr) ? hr : S_OK;
  }

  // The planar layout `frame` goes down in, or nothing when it goes as RGB.
  std::optional<outside::YuvLayout> planarLayout(const AVFrame& frame) const {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    if ((format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) || frame.width <= 0 || frame.height <= 0 ||
        frame.width > kMaxDimension || frame.height > kMaxDimension || !(convert_.settings() == PictureSettings{}))
      return std::nullopt;
    return outside::YuvLayout{frame.width, frame.height, outside::rawValue(frame.colorspace) == AVCOL_SPC_BT709,
                              format == AV_PIX_FMT_YUVJ420P ||
                                  outside::rawValue(frame.color_range) == AVCOL_RANGE_JPEG};
  }
  static void copyPlanes(const AVFrame& frame, const outside::YuvLayout& layout, BYTE* buffer) {
    const std::size_t widths[3] = {static_cast<std::size_t>(layout.width), layout.chromaWidth(), layout.chromaWidth()};
    const std::size_t heights[3] = {static_cast<std::size_t>(layout.height), layout.chromaHeight(),
                                    layout.chromaHeight()};
    BYTE* to = buffer;
    for (int plane = 0; plane < 3; ++plane) {
      const std::uint8_t* from = frame.data[plane];
      for (std::size_t y = 0; y < heights[plane]; ++y, to += widths[plane], from += frame.linesize[plane])
        std::memcpy(to, from, widths[plane]);
    }
  }

  // The codec opens in the background, after the connection has succeeded: when it fails (its
  // threads or memory were not to be had) the graph is told once a run, as a streaming error, and
  // the samples are refused, rather than the graph running on without a picture.
  HRESULT openFailed(int error) {
    const HRESULT hr = error == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_FAIL;
    if (!openFailureReported_) {
      openFailureReported_ = true;
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(error, text, sizeof text);
      const std::string message =
          std::string("(VideoDecoder::Receive) The codec could not be opened: ") + text + "; no picture is decoded !";
      OutputDebugStringA(message.c_str());
      NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
  }

  std::optional<outside::VideoDecode> decode_;
  bool openFailureReported_ = false;  // under the stream lock
  outside::PictureConvert convert_;
  LONG announcedWidth_ = kFallbackWidth;
  LONG announcedHeight_ = kFallbackHeight;
  bool waitForKey_ = true;
  bool frameThreads_ = false;
  std::atomic<DWORD> decoderSetting_{0};
  std::atomic<DWORD> received_{0};
  std::mutex settingsLock_;
  PictureSettings settings_;
  HRESULT deliveryResult_ = S_OK;
};

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_OrrelH264},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_MP4V}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Video In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 4, kInputTypes},
    {u"Output Pin", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutputTypes},
};
// A normal merit: the graph builder joins a splitter's MPEG-2, H.264 or MPEG-4 pin to it by itself
// (an AVI file rendered straight from its source).
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OutsideVideoDecoder, u"Orrel Video Decoder", MERIT_NORMAL, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Orrel Video Decoder", &CLSID_OutsideVideoDecoder, VideoDecoderFilter::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
