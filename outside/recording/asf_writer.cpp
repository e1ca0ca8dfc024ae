// The ASF writer plug-in: inputs "Video Input 01" (32-bit RGB or YUY2 pictures) and "Audio Input
// 01" (16-bit PCM, mono or stereo) are encoded with libavcodec's Windows Media Video 8 (wmv2) and
// Windows Media Audio 2 (wmav2) and written with libavformat's "asf" muxer to the file named
// through IFileSinkFilter, by way of the recording file (CreateFileW/WriteFile). The profile given
// through IConfigAsfWriter sets the picture size, frame rate and quality (its stream 1 is the
// video stream); without one the writer's own profile holds. The file and the encoders open as the
// filter leaves the stopped state; the stop drains the encoders and completes the file's header.
// The file's time line begins at the first timed sample either input takes, so a writer that joins
// a graph which has long been running starts its file at 0 as one started with the graph does.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "outside/ffmpeg_common/av_handles.h"
#include "outside/recording/mux_core.h"
#include "outside/recording/recording_file.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/asf_writer_config.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/standard_classes.h"
#include "platform/dshow/taskmem.h"

// The first field is a FourCC: its bytes in memory are 59 55 59 32, the letters YUY2.
DEFINE_GUID(MEDIASUBTYPE_YUY2, 0x32595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

namespace {

using outside::CodecContextPtr;
using outside::FramePtr;
using outside::PacketPtr;
using outside::SwsPtr;

constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
constexpr LONG kMaxPictureSide = 4096;
constexpr std::int64_t kVideoBitRate = 1'000'000;
constexpr std::int64_t kAudioBitRate = 128'000;

// What a profile decides about the recording.
struct AsfSettings {
  LONG width = 320;
  LONG height = 240;
  // In units of 100 nanoseconds, about 30 pictures a second; it stays in force when a profile
  // states no picture time.
  REFERENCE_TIME frameTime = 333333;
  DWORD quality = 75;
};

// How the pictures of a connected input lie in memory; encodePicture derives the row stride and
// direction from it.
struct PictureFormat {
  AVPixelFormat pixels = AV_PIX_FMT_NONE;
  LONG width = 0, height = 0;
  bool bottomUp = false;
  int bytesPerPixel = 0;
};

// Fills `out` only when the type is accepted. CheckMediaType uses it to judge a type and
// openEncoder to read the connected one, so the two cannot disagree.
bool pictureFormat(const CMediaType& type, PictureFormat* out) {
  if (*type.Type() != MEDIATYPE_Video || *type.FormatType() != FORMAT_VideoInfo || type.Format() == nullptr ||
      type.FormatLength() < sizeof(VIDEOINFOHEADER))
    return false;
  VIDEOINFOHEADER info;
  std::memcpy(&info, type.Format(), sizeof info);
  PictureFormat f;
  f.width = info.bmiHeader.biWidth;
  f.height = std::abs(info.bmiHeader.biHeight);
  if (f.width <= 0 || f.width > kMaxPictureSide || f.height == 0 || f.height > kMaxPictureSide) return false;
  if (*type.Subtype() == MEDIASUBTYPE_RGB32 && info.bmiHeader.biBitCount == 32) {
    f.pixels = AV_PIX_FMT_BGRA;
    f.bytesPerPixel = 4;
    // A positive height in an RGB bitmap header means that the bottom row comes first. YUY2 rows
    // run top-down whatever the sign, so bottomUp stays false for them.
    f.bottomUp = info.bmiHeader.biHeight > 0;
  } else if (*type.Subtype() == MEDIASUBTYPE_YUY2 && f.width % 2 == 0) {
    // Two neighbouring pixels share their chroma in a group of four bytes, hence the even width.
    f.pixels = AV_PIX_FMT_YUYV422;
    f.bytesPerPixel = 2;
  } else {
    return false;
  }
  *out = f;
  return true;
}

bool soundFormat(const CMediaType& type, WAVEFORMATEX* wave) {
  if (*type.Type() != MEDIATYPE_Audio || *type.Subtype() != MEDIASUBTYPE_PCM ||
      *type.FormatType() != FORMAT_WaveFormatEx || type.Format() == nullptr || type.FormatLength() < sizeof(WAVEFORMATEX))
    return false;
  std::memcpy(wave, type.Format(), sizeof *wave);
  // The block size has to agree with the channels, 2 bytes for mono and 4 for stereo, because
  // encodeSound steps through the data on that assumption.
  return wave->wBitsPerSample == 16 && (wave->nChannels == 1 || wave->nChannels == 2) &&
         wave->nBlockAlign == wave->nChannels * 2 && wave->nSamplesPerSec >= 8000 && wave->nSamplesPerSec <= 48000;
}

class AsfWriter;

// One input and its encoder. Samples are encoded on the thread that brings them, under the
// encoder's lock; the stop drains the encoder under the same lock.
class AsfInputPin final : public CBaseInputPin {
 public:
  AsfInputPin(AsfWriter* writer, CCritSec* lock, LPCWSTR name, bool video);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;

  // Opens the encoder for the connected type and `settings`; the stream parameters go to `spec`.
  HRESULT openEncoder(const AsfSettings& settings, outside::MuxCore::StreamSpec* spec,
                      AVCodecParameters* parameters);
  void setStream(int index) { m_stream = index; }
  // Drains the encoder into the muxer and frees it.
  void closeEncoder();

 private:
  HRESULT encodePicture(const BYTE* data, LONG length, bool timed, REFERENCE_TIME start);
  HRESULT encodeSound(const BYTE* data, LONG length, bool timed, REFERENCE_TIME start, bool last);
  HRESULT sendAndWrite(AVFrame* frame);

  AsfWriter* m_writer;
  bool m_video;
  // Guards the codec objects and the timing state below. Stop takes it while holding the filter's
  // lock, so code running under it must not ask for the filter's lock, or two threads could wait
  // for each other.
  std::mutex m_encoderMu;
  CodecContextPtr m_codec;
  SwsPtr m_sws;
  // Reused for every picture; sound gets a new frame for each block instead.
  FramePtr m_frame;
  PacketPtr m_packet;
  PictureFormat m_picture;
  WAVEFORMATEX m_wave{};
  // The muxer's index for this input, handed out by Pause.
  int m_stream = -1;
  // The pts of the last picture; -1 lets an untimed first picture get 0.
  std::int64_t m_lastPts = -1;
  bool m_haveStart = false;
  REFERENCE_TIME m_start = 0;
  // Sound waiting to fill a codec block, one queue per channel, all equally long.
  std::vector<std::vector<float>> m_pending;
  // Samples per channel handed to the encoder so far, padding included.
  std::int64_t m_sent = 0;
};

// Owns both inputs, the muxer and the file, and opens and closes them in Pause and Stop. m_lock
// covers the state and the settings. The time origin has a mutex of its own, so that a streaming
// thread can read it without waiting for a state change that may in turn be waiting for that
// thread.
class AsfWriter final : public CBaseFilter, public IFileSinkFilter, public IConfigAsfWriter2, public IAMFilterMiscFlags {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new AsfWriter(outer, phr); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    // IConfigAsfWriter2 extends this interface, so one implementation answers both requests.
    if (riid == IID_IConfigAsfWriter) return GetInterface(static_cast<IConfigAsfWriter*>(this), ppv);
    if (riid == IID_IConfigAsfWriter2) return GetInterface(static_cast<IConfigAsfWriter2*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  // Marks the filter as an end point, so the graph waits for its EC_COMPLETE before it reports the
  // end of the stream.
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_videoPin : n == 1 ? &m_audioPin : nullptr; }

  HRESULT Pause() override;
  HRESULT Stop() override;

  // IFileSinkFilter
  HRESULT SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
    if (name == nullptr) return E_POINTER;
    if (name[0] == 0) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    // Pause opens the file by this name, so a change during a recording could not take effect.
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_name = name;
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* pmt) override {
    if (name == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    // The file being written: a name that was taken gave way to the next free one.
    const HRESULT hr = dshow::taskCopyFileName(m_file.isOpen() ? m_file.path() : m_name, name);
    if (FAILED(hr)) return hr;
    if (pmt != nullptr) *pmt = AM_MEDIA_TYPE{};
    return S_OK;
  }

  // IConfigAsfWriter
  HRESULT ConfigureFilterUsingProfileId(DWORD) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfileId(DWORD*) override { return E_NOTIMPL; }
  HRESULT ConfigureFilterUsingProfileGuid(REFGUID) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfileGuid(GUID*) override { return E_NOTIMPL; }
  HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) override;
  HRESULT GetCurrentProfile(IWMProfile** profile) override {
    if (profile == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    *profile = m_profile.get();
    // Without a configured profile there is no object to hand out, although the default settings
    // are in force. Otherwise the caller receives a reference of its own and has to release it.
    if (*profile == nullptr) return E_FAIL;
    (*profile)->AddRef();
    return S_OK;
  }
  // IConfigAsfWriter2
  HRESULT StreamNumFromPin(IPin*, WORD*) override { return E_NOTIMPL; }
  HRESULT SetParam(DWORD param, DWORD value1, DWORD) override {
    CAutoLock lock(&m_lock);
    if (param == AM_CONFIGASFWRITER_PARAM_AUTOINDEX) return m_autoIndex = value1, S_OK;
    if (param == AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS) return m_dontCompress = value1, S_OK;
    // Encoding takes a single pass, so switching multipass off is accepted and switching it on is
    // not.
    if (param == AM_CONFIGASFWRITER_PARAM_MULTIPASS) return value1 == 0 ? S_OK : E_NOTIMPL;
    return E_INVALIDARG;
  }
  HRESULT GetParam(DWORD param, DWORD* value1, DWORD* value2) override {
    if (value1 == nullptr) return E_POINTER;
    if (value2 != nullptr) *value2 = 0;
    CAutoLock lock(&m_lock);
    if (param == AM_CONFIGASFWRITER_PARAM_AUTOINDEX) return *value1 = m_autoIndex, S_OK;
    if (param == AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS) return *value1 = m_dontCompress, S_OK;
    if (param == AM_CONFIGASFWRITER_PARAM_MULTIPASS) return *value1 = 0, S_OK;
    return E_INVALIDARG;
  }
  HRESULT ResetMultiPassState() override { return S_OK; }

  outside::MuxCore& mux() { return m_mux; }
  // A timed sample's start on the file's time line (set by the first one either input takes).
  REFERENCE_TIME sinceOrigin(REFERENCE_TIME start) {
    // Both inputs' threads come here, and whichever brings the first timed sample sets the origin.
    // With an origin of 600,000,000 a start of 600,333,333 becomes 333,333, and a start before the
    // origin becomes 0 rather than negative.
    std::lock_guard<std::mutex> lock(m_originMu);
    if (!m_haveOrigin) {
      m_haveOrigin = true;
      m_origin = start;
    }
    return std::max<REFERENCE_TIME>(start - m_origin, 0);
  }

 private:
  AsfWriter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(NAME("ASF writer"), outer, &m_lock, CLSID_WMAsfWriter, phr),
        m_videoPin(this, &m_lock, u"Video Input 01", true),
        m_audioPin(this, &m_lock, u"Audio Input 01", false) {}
  void closeAll();

  // Declared before the pins, which are given its address, so it is destroyed after them.
  CCritSec m_lock;
  AsfInputPin m_videoPin;
  AsfInputPin m_audioPin;
  std::u16string m_name;
  AsfSettings m_settings;
  dshow::ComPtr<IWMProfile> m_profile;
  DWORD m_autoIndex = 1;
  DWORD m_dontCompress = 0;
  // Declared before the muxer, whose callbacks write into it, so the muxer is destroyed first.
  outside::RecordingFile m_file;
  outside::MuxCore m_mux;
  std::mutex m_originMu;
  bool m_haveOrigin = false;
  REFERENCE_TIME m_origin = 0;
};

// ---- profile

HRESULT AsfWriter::ConfigureFilterUsingProfile(IWMProfile* profile) {
  if (profile == nullptr) return E_POINTER;
  CAutoLock lock(&m_lock);
  // Pause reads the settings when it opens the encoders, so they may change only while the filter
  // is stopped.
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  dshow::ComPtr<IWMStreamConfig> stream;
  // Index 1 has to hold the video stream; a stream of another kind fails the format check below.
  HRESULT hr = profile->GetStream(1, stream.put());
  if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_INVALIDARG;
  auto props = dshow::queryInterface<IWMMediaProps>(stream.get(), IID_IWMMediaProps);
  if (!props) return E_INVALIDARG;
  DWORD size = 0;
  // Asked without a buffer, the call reports only the size it needs; the second call fills the
  // buffer. A size too small for the structure or above 1,048,576 bytes is refused before anything
  // is allocated.
  hr = props->GetMediaType(nullptr, &size);
  if (FAILED(hr) || size < sizeof(WM_MEDIA_TYPE) || size > 1 << 20) return FAILED(hr) ? hr : E_INVALIDARG;
  std::vector<BYTE> buffer(size);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
  hr = props->GetMediaType(type, &size);
  if (FAILED(hr)) return hr;
  const BYTE* format = type->pbFormat;
  // The format block has to lie wholly inside the buffer. Its start is checked first, and only
  // then is its length compared with the bytes left after that start.
  if (type->formattype != FORMAT_VideoInfo || format == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER) ||
      format < buffer.data() || format > buffer.data() + buffer.size() ||
      type->cbFormat > static_cast<std::size_t>(buffer.data() + buffer.size() - format))
    return E_INVALIDARG;
  VIDEOINFOHEADER video;
  std::memcpy(&video, format, sizeof video);
  AsfSettings settings;
  settings.width = video.bmiHeader.biWidth;
  settings.height = std::abs(video.bmiHeader.biHeight);
  // The encoder's 4:2:0 pictures carry chroma at half the width and height, hence the even sides.
  if (settings.width <= 0 || settings.width > kMaxPictureSide || settings.height <= 0 ||
      settings.height > kMaxPictureSide || settings.width % 2 || settings.height % 2)
    return E_INVALIDARG;
  if (video.AvgTimePerFrame > 0) settings.frameTime = video.AvgTimePerFrame;
  if (auto videoProps = dshow::queryInterface<IWMVideoMediaProps>(stream.get(), IID_IWMVideoMediaProps)) {
    DWORD quality = 0;
    if (SUCCEEDED(videoProps->GetQuality(&quality)) && quality <= 100) settings.quality = quality;
  }
  // Nothing is stored until every check has passed, so a refused profile leaves the earlier
  // settings and profile in force.
  m_settings = settings;
  // The new reference is taken before the old one goes, so configuring the same profile object
  // twice cannot destroy it in between.
  profile->AddRef();
  m_profile = dshow::ComPtr<IWMProfile>::adopt(profile);
  return S_OK;
}

// ---- states

HRESULT AsfWriter::Pause() {
  CAutoLock lock(&m_lock);
  // Only the step out of the stopped state opens anything; going from running to paused leaves the
  // recording as it is.
  if (m_State != State_Stopped) return CBaseFilter::Pause();
  if (m_name.empty()) return E_FAIL;
  if (!m_videoPin.IsConnected() && !m_audioPin.IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_file.open(m_name);
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> origin(m_originMu);
    // Each recording takes a new origin from its own first timed sample.
    m_haveOrigin = false;
  }
  std::vector<outside::MuxCore::StreamSpec> specs;
  std::vector<AVCodecParameters*> parameters;
  int index = 0;
  // Sound is opened first, so with both inputs connected it becomes stream 0 and video stream 1; a
  // lone input is stream 0.
  for (AsfInputPin* pin : {&m_audioPin, &m_videoPin}) {
    if (!pin->IsConnected()) continue;
    AVCodecParameters* p = avcodec_parameters_alloc();
    outside::MuxCore::StreamSpec spec;
    hr = p ? pin->openEncoder(m_settings, &spec, p) : E_OUTOFMEMORY;
    // Stored before the result is looked at, so that the parameters of an input that failed are
    // freed as well.
    parameters.push_back(p);
    if (FAILED(hr)) break;
    spec.parameters = p;
    specs.push_back(spec);
    pin->setStream(index++);
  }
  if (SUCCEEDED(hr)) {
    // The muxer has no file of its own: its bytes and seeks go through these callbacks to m_file.
    hr = m_mux.open(
        "asf", specs, [this](const BYTE* data, std::size_t length) { return m_file.write(data, length); },
        [this](long long offset, int whence) { return m_file.seek(offset, whence); });
  }
  // The parameters are needed only until the muxer has opened, and they are freed on success and
  // failure alike; a null entry does no harm.
  for (AVCodecParameters* p : parameters) avcodec_parameters_free(&p);
  // The base class changes the state last, once encoders, muxer and file are ready, because the
  // inputs accept samples from then on.
  if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  if (FAILED(hr)) closeAll();
  return hr;
}

// Undoes a start that failed partway; an input whose encoder was not opened returns at once from
// closeEncoder.
void AsfWriter::closeAll() {
  m_videoPin.closeEncoder();
  m_audioPin.closeEncoder();
  m_mux.close();
  m_file.close();
}

HRESULT AsfWriter::Stop() {
  CAutoLock lock(&m_lock);
  // Comes first because the inputs refuse new samples once the state is stopped. A sample already
  // past that check is either encoded before the drain or turned away after it, as both sides take
  // the encoder's lock.
  HRESULT hr = CBaseFilter::Stop();
  // No sample is taken now: what the encoders hold goes into the file, then its index and header.
  m_videoPin.closeEncoder();
  m_audioPin.closeEncoder();
  // Completing the recording still writes through m_file, so the file is closed after the muxer.
  const HRESULT muxed = m_mux.close();
  const HRESULT closed = m_file.close();
  // The earliest failure is the one reported: the base class's, then the muxer's, then the file's.
  // The later steps run in any case.
  if (SUCCEEDED(hr)) hr = FAILED(muxed) ? muxed : closed;
  return hr;
}

// ---- inputs

AsfInputPin::AsfInputPin(AsfWriter* writer, CCritSec* lock, LPCWSTR name, bool video)
    : CBaseInputPin(NAME("ASF writer input"), writer, lock, nullptr, name), m_writer(writer), m_video(video) {}

HRESULT AsfInputPin::CheckMediaType(const CMediaType* pmt) {
  if (m_video) {
    PictureFormat f;
    return pictureFormat(*pmt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  WAVEFORMATEX wave;
  return soundFormat(*pmt, &wave) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AsfInputPin::openEncoder(const AsfSettings& settings, outside::MuxCore::StreamSpec* spec,
                                 AVCodecParameters* parameters) {
  std::lock_guard<std::mutex> lock(m_encoderMu);
  const CMediaType& mt = CurrentMediaType();
  const AVCodec* codec = avcodec_find_encoder(m_video ? AV_CODEC_ID_WMV2 : AV_CODEC_ID_WMAV2);
  if (codec == nullptr) return E_FAIL;
  CodecContextPtr c(avcodec_alloc_context3(codec));
  if (!c) return E_OUTOFMEMORY;
  if (m_video) {
    // Read again here, because CheckMediaType keeps nothing of the types it judges.
    if (!pictureFormat(mt, &m_picture)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Rounded to a whole rate: 333333 gives 30 and 400000 gives 25. Picture times above two
    // seconds would round to 0, so the rate is held at 1 or more.
    const int fps = std::max(1, static_cast<int>(std::lround(static_cast<double>(kUnitsPerSecond) /
                                                             static_cast<double>(settings.frameTime))));
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, so a pts counts pictures.
    c->time_base = {1, fps};
    c->framerate = {fps, 1};
    c->bit_rate = kVideoBitRate;
    c->gop_size = fps;
    // Quality 100 is the finest quantiser, 0 the coarsest.
    c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER;
    // Integer arithmetic maps the quality to a quantiser from 2 to 31: 100 gives 2, the default 75
    // gives 2 + 725 / 100 = 9, and 0 gives 31.
    c->global_quality = FF_QP2LAMBDA * (2 + static_cast<int>((100 - settings.quality) * 29 / 100));
    // Converts the pixel layout and scales to the profile's size in one step.
    m_sws.reset(sws_getContext(m_picture.width, m_picture.height, m_picture.pixels, settings.width, settings.height,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_sws) return E_FAIL;
    spec->type = AVMEDIA_TYPE_VIDEO;
  } else {
    if (!soundFormat(mt, &m_wave)) return VFW_E_TYPE_NOT_ACCEPTED;
    c->sample_rate = static_cast<int>(m_wave.nSamplesPerSec);
    av_channel_layout_default(&c->ch_layout, m_wave.nChannels);
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = kAudioBitRate;
    // One tick is one sample, so encodeSound can use sample counts as pts.
    c->time_base = {1, c->sample_rate};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    spec->type = AVMEDIA_TYPE_AUDIO;
  }
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return E_FAIL;
  // Copied after the codec is open, since opening it produces the extradata that belongs in the
  // file's header.
  if (avcodec_parameters_from_context(parameters, c.get()) < 0) return E_FAIL;
  if (m_video) spec->frameRate = c->framerate;
  m_frame.reset(av_frame_alloc());
  m_packet.reset(av_packet_alloc());
  if (!m_frame || !m_packet) return E_OUTOFMEMORY;
  if (m_video) {
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = c->width;
    m_frame->height = c->height;
    if (av_frame_get_buffer(m_frame.get(), 0) < 0) return E_OUTOFMEMORY;
  }
  // Set only when everything else is ready, because Receive takes an empty m_codec to mean that
  // this input cannot encode.
  m_codec = std::move(c);
  m_lastPts = -1;
  m_haveStart = false;
  m_sent = 0;
  // One empty queue per channel for sound, none for video.
  m_pending.assign(m_video ? 0 : m_wave.nChannels, {});
  return S_OK;
}

// Hands one frame to the encoder and writes every packet that is then ready, possibly none. A null
// frame says that no more will come, and the loop then ends with AVERROR_EOF instead of EAGAIN.
HRESULT AsfInputPin::sendAndWrite(AVFrame* frame) {
  if (avcodec_send_frame(m_codec.get(), frame) < 0) return E_FAIL;
  for (;;) {
    const int r = avcodec_receive_packet(m_codec.get(), m_packet.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
    if (r < 0) return E_FAIL;
    // The packet's times are in the codec's time base, so that goes along with it.
    const HRESULT hr = m_writer->mux().writeEncoded(m_stream, m_packet.get(), m_codec->time_base);
    // Released before the result is checked, because m_packet is used again for the next packet.
    av_packet_unref(m_packet.get());
    if (FAILED(hr)) return hr;
  }
}

HRESULT AsfInputPin::encodePicture(const BYTE* data, LONG length, bool timed, REFERENCE_TIME start) {
  const std::size_t stride = static_cast<std::size_t>(m_picture.width) * static_cast<std::size_t>(m_picture.bytesPerPixel);
  // A buffer shorter than a whole picture is dropped without an error. For RGB32 at 320 by 240 the
  // stride is 1280 and the least length 307,200 bytes.
  if (static_cast<std::size_t>(length) < stride * static_cast<std::size_t>(m_picture.height)) return S_OK;
  // The encoder may still refer to the previous picture's buffer; this gives the frame one of its
  // own before it is overwritten.
  if (av_frame_make_writable(m_frame.get()) < 0) return E_OUTOFMEMORY;
  // Bottom-up pictures are read from their last row with a negative stride, which turns them over
  // during the conversion without an extra copy.
  const uint8_t* rows[1] = {m_picture.bottomUp ? data + stride * static_cast<std::size_t>(m_picture.height - 1) : data};
  const int strides[1] = {m_picture.bottomUp ? -static_cast<int>(stride) : static_cast<int>(stride)};
  sws_scale(m_sws.get(), rows, strides, 0, m_picture.height, m_frame->data, m_frame->linesize);
  std::int64_t pts = m_lastPts + 1;
  if (timed) {
    if (!m_haveStart) {
      m_haveStart = true;
      m_start = start;
    }
    // Rounds to the nearest tick: at 30 pictures a second, 1,000,000 units become 3. The result
    // may not fall below the last pts plus one, so two pictures that round to the same tick get
    // consecutive values.
    pts = std::max(pts, av_rescale(std::max<REFERENCE_TIME>(start - m_start, 0), m_codec->time_base.den,
                                   kUnitsPerSecond * m_codec->time_base.num));
  }
  m_lastPts = pts;
  m_frame->pts = pts;
  return sendAndWrite(m_frame.get());
}

HRESULT AsfInputPin::encodeSound(const BYTE* data, LONG length, bool timed, REFERENCE_TIME start, bool last) {
  // Only the first sample's time counts. Later positions follow from the number of samples sent,
  // so gaps between the input samples do not show in the pts.
  if (!m_haveStart) {
    m_haveStart = true;
    m_start = timed ? start : 0;
    m_sent = 0;
  }
  const std::size_t channels = m_pending.size();
  // Bytes at the end that do not make up one value for every channel are left out.
  const std::size_t frames = channels == 0 ? 0 : static_cast<std::size_t>(length) / (channels * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t ch = 0; ch < channels; ++ch) {
      std::int16_t v;
      std::memcpy(&v, data + (i * channels + ch) * 2, 2);
      // Interleaved 16-bit values become one float queue per channel: -32768 turns into -1.0 and
      // 16384 into 0.5.
      m_pending[ch].push_back(static_cast<float>(v) / 32768.0f);
    }
  }
  // A codec that takes blocks of any size reports 0; without the lower limit of 1 the loop below
  // would never end.
  const std::size_t frameSize = static_cast<std::size_t>(std::max(m_codec->frame_size, 1));
  // The first queue speaks for all, as they grow and shrink together. Sound that does not fill a
  // block waits for the next call unless `last` is set.
  while (channels > 0 && (m_pending[0].size() >= frameSize || (last && !m_pending[0].empty()))) {
    // A new frame for each block, so that nothing the encoder still refers to is overwritten.
    FramePtr frame(av_frame_alloc());
    if (!frame) return E_OUTOFMEMORY;
    frame->nb_samples = static_cast<int>(frameSize);
    frame->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&frame->ch_layout, &m_codec->ch_layout);
    if (av_frame_get_buffer(frame.get(), 0) < 0) return E_OUTOFMEMORY;
    for (std::size_t ch = 0; ch < channels; ++ch) {
      auto& q = m_pending[ch];
      const std::size_t n = std::min(frameSize, q.size());
      auto* plane = reinterpret_cast<float*>(frame->data[ch]);
      std::copy(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n), plane);
      // Only the final block can be short: 500 samples left for a block of 2048 are followed by
      // 1548 zeros.
      std::fill(plane + n, plane + frameSize, 0.0f);
      q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The start is converted to samples and the samples already sent are added. A start of
    // 5,000,000 at 44,100 Hz gives 22,050, and after a block of 2048 the next one gets 24,098.
    frame->pts = av_rescale(m_start, m_codec->sample_rate, kUnitsPerSecond) + m_sent;
    m_sent += static_cast<std::int64_t>(frameSize);
    const HRESULT hr = sendAndWrite(frame.get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT AsfInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE ends here too: the base class returns it during a flush, when samples are to be
  // dropped.
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = pSample->GetActualDataLength();
  if (length < 0 || length > pSample->GetSize()) return E_INVALIDARG;
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
  if (timed) start = m_writer->sinceOrigin(start);
  {
    std::lock_guard<std::mutex> lock(m_encoderMu);
    // A sample that passed the base class's check just before a stop can get here after
    // closeEncoder has run.
    if (!m_codec) return VFW_E_WRONG_STATE;
    hr = m_video ? encodePicture(data, length, timed, start) : encodeSound(data, length, timed, start, false);
  }
  if (FAILED(hr)) {
    // Makes the base class refuse later samples, while the event tells the graph to abort. Both
    // happen after the encoder's lock has been released.
    m_bRunTimeError = TRUE;
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

HRESULT AsfInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // The encoder stays open here; what it still holds is written by Stop.
  m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

void AsfInputPin::closeEncoder() {
  std::lock_guard<std::mutex> lock(m_encoderMu);
  // Already closed or never opened, so there is nothing to drain.
  if (!m_codec) return;
  // The leftover sound has to go in first, as a padded block, since the encoder takes no frame
  // after the null one.
  if (!m_video) encodeSound(nullptr, 0, false, 0, true);
  sendAndWrite(nullptr);
  m_codec.reset();
  m_sws.reset();
  m_frame.reset();
  m_packet.reset();
  m_pending.clear();
}

const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Video Input 01", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kVideoTypes},
    {u"Audio Input 01", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAudioTypes},
};
// The merit keeps automatic graph building from choosing this filter; it has to be added on
// purpose.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_WMAsfWriter, u"Orrel's ASF Writer", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

// The class factory looks a filter up here by its CLSID and makes it through CreateInstance.
CFactoryTemplate g_Templates[] = {
    {u"Orrel's ASF Writer", &CLSID_WMAsfWriter, AsfWriter::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
