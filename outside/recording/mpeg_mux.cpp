// The MPEG multiplexer plug-ins, one filter with a row each:
//   "Orrel's MPEG MUX"      the program-stream multiplexer: "Video" (MPEG-2 video) and "Audio"
//                           (MPEG audio or AC-3) take the elementary streams from the rear graph's
//                           tees as they are (nothing is re-encoded); libavformat's "vob" muxer
//                           (MPEG-2 program stream: MPEG-2 pack headers, as MPEG-2 video wants)
//   "Orrel's MPEG-2 Muxer"  the MPEG-2 multiplexer of the encoders' MPEG-2 video and MP3 audio;
//                           libavformat's "vob" muxer (MPEG-2 program stream)
// The program stream leaves on "Output" for a file writer. The muxer opens at the first sample
// after the filter leaves the stopped state, with a stream for each connected input, and closes
// (writing what it holds) when every connected input has ended or the graph leaves the running
// state: a graph stops its file writer first, which still takes samples while it is paused. Before
// closing, it has the encoders that feed it deliver what they still hold.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <cstring>
#include <mutex>
#include <vector>

#include "outside/recording/encoder_drain.h"
#include "outside/recording/mux_core.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/standard_classes.h"

// {EEC163B4-9F74-4B5A-8F12-150EE7A330BC}
DEFINE_GUID(CLSID_OrrelMpegMuxer, 0xEEC163B4, 0x9F74, 0x4B5A, 0x8F, 0x12, 0x15, 0x0E, 0xE7, 0xA3, 0x30, 0xBC);
// {AF76B26C-ECDE-4515-BB41-C149BBC362CE}
DEFINE_GUID(CLSID_OrrelMpeg2Muxer, 0xAF76B26C, 0xECDE, 0x4515, 0xBB, 0x41, 0xC1, 0x49, 0xBB, 0xC3, 0x62, 0xCE);
// MP3 audio (wave format tag 0x0055).
DEFINE_GUID(MEDIASUBTYPE_MP3, 0x00000055, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

namespace {

constexpr LONG kOutputBuffers = 4;
constexpr LONG kOutputBufferBytes = 64 * 1024;

// The picture size a video input's format block gives: the bitmap header of the MPEG-2 video
// info, else its source rectangle. The program stream itself carries no picture size (players read
// it from the sequence headers), but the muxer wants one.
constexpr std::size_t kSourceRightOffset = 8;
constexpr std::size_t kBitmapWidthOffset = 76;
constexpr std::size_t kFrameTimeOffset = 40;
constexpr int kFallbackWidth = 720;
constexpr int kFallbackHeight = 480;

template <typename T>
T formatField(const AM_MEDIA_TYPE& mt, std::size_t offset) {
  T v{};
  if (mt.pbFormat != nullptr && mt.cbFormat >= offset + sizeof v) std::memcpy(&v, mt.pbFormat + offset, sizeof v);
  return v;
}

std::pair<int, int> pictureSize(const AM_MEDIA_TYPE& mt) {
  auto at = [&](std::size_t offset) { return formatField<std::int32_t>(mt, offset); };
  if (mt.formattype == FORMAT_MPEG2Video) {
    for (std::size_t offset : {kBitmapWidthOffset, kSourceRightOffset}) {
      const int w = at(offset), h = std::abs(at(offset + 4));
      if (w > 0 && h > 0) return {w, h};
    }
  }
  return {kFallbackWidth, kFallbackHeight};
}

struct InputCodec {
  const GUID* major;
  const GUID* subtype;
  AVCodecID codec;
};

// What each multiplexer takes.
struct MuxRow {
  const CLSID* clsid;
  const WCHAR* name;
  const char* format;
  std::vector<InputCodec> video;
  std::vector<InputCodec> audio;
};

const MuxRow kMpegMux{&CLSID_OrrelMpegMuxer,
                               u"Orrel's MPEG MUX",
                               "vob",
                               {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO, AV_CODEC_ID_MPEG2VIDEO}},
                               {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3, AV_CODEC_ID_AC3},
                                {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO, AV_CODEC_ID_MP2},
                                {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload, AV_CODEC_ID_MP2}}};
const MuxRow kMpeg2Muxer{&CLSID_OrrelMpeg2Muxer,
                         u"Orrel's MPEG-2 Muxer",
                         "vob",
                         {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO, AV_CODEC_ID_MPEG2VIDEO}},
                         {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3, AV_CODEC_ID_MP3}}};

// The codec an input type carries; AV_CODEC_ID_NONE when the input does not take it.
AVCodecID codecOf(const std::vector<InputCodec>& table, const AM_MEDIA_TYPE& mt) {
  for (const InputCodec& row : table)
    if (mt.majortype == *row.major && mt.subtype == *row.subtype) return row.codec;
  return AV_CODEC_ID_NONE;
}

class MpegMux;

class MuxInputPin final : public CBaseInputPin {
 public:
  MuxInputPin(MpegMux* mux, CCritSec* lock, LPCWSTR name, AVMediaType kind,
              const std::vector<InputCodec>* codecs);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return codecOf(*m_codecs, *pmt) != AV_CODEC_ID_NONE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  AVCodecID codec(const AM_MEDIA_TYPE& mt) const { return codecOf(*m_codecs, mt); }
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  AVMediaType kind() const { return m_kind; }

 private:
  MpegMux* m_mux;
  AVMediaType m_kind;
  const std::vector<InputCodec>* m_codecs;
};

class MuxOutputPin final : public CBaseOutputPin {
 public:
  MuxOutputPin(CBaseFilter* filter, CCritSec* lock) : CBaseOutputPin(NAME("PS mux output"), filter, lock, nullptr, u"Output") {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Stream && pmt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM ? S_OK
                                                                                             : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Stream);
    pMediaType->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
    pRequest->cBuffers = std::max(pRequest->cBuffers, kOutputBuffers);
    pRequest->cbBuffer = std::max(pRequest->cbBuffer, kOutputBufferBytes);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer > 0 ? S_OK : E_FAIL;
  }
};

class MpegMux final : public CBaseFilter {
 public:
  template <const MuxRow& Row>
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new MpegMux(Row, outer, phr);
  }

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &m_video;
    if (n == 1) return &m_audio;
    if (n == 2) return &m_output;
    return nullptr;
  }

  HRESULT Pause() override {
    // State changes come from the graph's thread alone, so the state read here stays as it is.
    if (m_State == State_Running) drainEncoders();
    CAutoLock lock(&m_lock);
    if (m_State == State_Stopped) {
      std::lock_guard<std::mutex> open(m_openMu);
      m_streams.clear();
      m_streamOf = {-1, -1};
      m_ended = 0;
      for (MuxInputPin* pin : {&m_video, &m_audio}) {
        if (!pin->IsConnected()) continue;
        const CMediaType& mt = pin->CurrentMediaType();
        outside::MuxCore::StreamSpec spec;
        spec.type = pin->kind();
        spec.codec = pin->codec(mt);
        if (pin->kind() == AVMEDIA_TYPE_VIDEO) {
          std::tie(spec.width, spec.height) = pictureSize(mt);
          if (mt.formattype == FORMAT_MPEG2Video)
            spec.frameTime = formatField<REFERENCE_TIME>(mt, kFrameTimeOffset);
        }
        if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(WAVEFORMATEX) && mt.pbFormat != nullptr) {
          WAVEFORMATEX wave{};
          std::memcpy(&wave, mt.pbFormat, sizeof wave);
          spec.sampleRate = static_cast<int>(wave.nSamplesPerSec);
          spec.channels = wave.nChannels;
          // One sample carries one audio frame: 1536 samples of AC-3, 1152 of MPEG layer II.
          if (spec.sampleRate > 0)
            spec.frameTime = (spec.codec == AV_CODEC_ID_AC3 ? 1536 : 1152) * REFERENCE_TIME{10'000'000} / spec.sampleRate;
        }
        m_streamOf[pin == &m_video ? 0 : 1] = static_cast<int>(m_streams.size());
        m_streams.push_back(spec);
      }
      m_streaming = true;
    } else if (m_State == State_Running) {
      // Leaving the running state: what the muxer holds goes out while the writer still takes it.
      m_core.close();
    }
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    {
      std::lock_guard<std::mutex> open(m_openMu);
      m_streaming = false;
    }
    m_core.close();
    return CBaseFilter::Stop();
  }

  HRESULT receive(MuxInputPin* pin, IMediaSample* sample) {
    const int stream = m_streamOf[pin == &m_video ? 0 : 1];
    if (stream < 0) return E_UNEXPECTED;
    {
      std::lock_guard<std::mutex> open(m_openMu);
      if (!m_streaming) return VFW_E_WRONG_STATE;
      if (!m_core.isOpen()) {
        const HRESULT hr = m_core.open(m_row.format, m_streams, [this](const BYTE* data, std::size_t length) {
          return deliver(data, length);
        });
        if (FAILED(hr)) return hr;
      }
    }
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const LONG length = sample->GetActualDataLength();
    if (length < 0 || length > sample->GetSize()) return E_INVALIDARG;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    return m_core.write(stream, data, static_cast<std::size_t>(length), timed, start,
                        sample->IsSyncPoint() == S_OK);
  }

  HRESULT endOfStream() {
    int connected = 0;
    for (MuxInputPin* pin : {&m_video, &m_audio}) connected += pin->IsConnected() ? 1 : 0;
    if (++m_ended < connected) return S_OK;
    m_core.close();
    return m_output.DeliverEndOfStream();
  }

 private:
  MpegMux(const MuxRow& row, LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(NAME("MPEG multiplexer"), outer, &m_lock, *row.clsid, phr),
        m_row(row),
        m_video(this, &m_lock, u"Video", AVMEDIA_TYPE_VIDEO, &row.video),
        m_audio(this, &m_lock, u"Audio", AVMEDIA_TYPE_AUDIO, &row.audio),
        m_output(this, &m_lock) {}

  // Each encoder connected to an input codes and delivers what it holds, without the filter lock
  // (its samples come in through the pins as any other).
  void drainEncoders() {
    for (MuxInputPin* pin : {&m_video, &m_audio}) {
      IPin* upstream = pin->GetConnected();
      if (upstream == nullptr) continue;
      PIN_INFO info{};
      if (FAILED(upstream->QueryPinInfo(&info)) || info.pFilter == nullptr) continue;
      IOrrelEncoderDrain* drain = nullptr;
      if (SUCCEEDED(info.pFilter->QueryInterface(IID_IOrrelEncoderDrain, reinterpret_cast<void**>(&drain)))) {
        drain->DrainNow();
        drain->Release();
      }
      info.pFilter->Release();
    }
  }

  // Hands the muxer's bytes to the output in buffers of the agreed size.
  HRESULT deliver(const BYTE* data, std::size_t length) {
    while (length > 0) {
      IMediaSample* sample = nullptr;
      HRESULT hr = m_output.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr) || sample == nullptr) return FAILED(hr) ? hr : E_FAIL;
      BYTE* buffer = nullptr;
      sample->GetPointer(&buffer);
      const std::size_t n = std::min<std::size_t>(length, static_cast<std::size_t>(sample->GetSize()));
      std::memcpy(buffer, data, n);
      sample->SetActualDataLength(static_cast<LONG>(n));
      hr = m_output.Deliver(sample);
      sample->Release();
      if (FAILED(hr)) return hr;
      data += n;
      length -= n;
    }
    return S_OK;
  }

  const MuxRow& m_row;
  CCritSec m_lock;
  MuxInputPin m_video;
  MuxInputPin m_audio;
  MuxOutputPin m_output;
  outside::MuxCore m_core;
  std::mutex m_openMu;
  bool m_streaming = false;
  std::vector<outside::MuxCore::StreamSpec> m_streams;
  std::array<int, 2> m_streamOf{-1, -1};
  std::atomic<int> m_ended{0};
};

MuxInputPin::MuxInputPin(MpegMux* mux, CCritSec* lock, LPCWSTR name, AVMediaType kind,
                         const std::vector<InputCodec>* codecs)
    : CBaseInputPin(NAME("MPEG mux input"), mux, lock, nullptr, name), m_mux(mux), m_kind(kind), m_codecs(codecs) {}

HRESULT MuxInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  hr = m_mux->receive(this, pSample);
  if (FAILED(hr) && hr != VFW_E_WRONG_STATE) {
    m_bRunTimeError = TRUE;
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

HRESULT MuxInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_mux->endOfStream();
}

const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Video", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideoTypes},
    {u"Audio", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 3, kAudioTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_MEDIATYPE kMp3Types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3}};
const AMOVIESETUP_PIN kMpeg2Pins[] = {
    {u"Video", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideoTypes},
    {u"Audio", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kMp3Types},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutputTypes},
};
// Only placed by name.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrrelMpegMuxer, u"Orrel's MPEG MUX", MERIT_DO_NOT_USE, 3, kPins};
const AMOVIESETUP_FILTER kMpeg2Setup = {&CLSID_OrrelMpeg2Muxer, u"Orrel's MPEG-2 Muxer", MERIT_DO_NOT_USE, 3,
                                        kMpeg2Pins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Orrel's MPEG MUX", &CLSID_OrrelMpegMuxer, MpegMux::CreateInstance<kMpegMux>, nullptr,
     &kFilterSetup},
    {u"Orrel's MPEG-2 Muxer", &CLSID_OrrelMpeg2Muxer, MpegMux::CreateInstance<kMpeg2Muxer>, nullptr,
     &kMpeg2Setup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
