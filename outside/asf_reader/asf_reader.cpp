// The Windows Media ASF reader: IFileSourceFilter opens an ASF file (read through CreateFileW and
// ReadFile, held open while the reader lives); its pins "Video" and "Audio" carry the first video
// and audio streams decoded with libavcodec: top-down 32-bit RGB pictures, one whole picture per
// sample, and 48 kHz 16-bit stereo PCM, so the graph builder connects them straight to the
// renderers. Delivery, pacing and seeking are the playback source's.
#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

#include "outside/ffmpeg_common/av_handles.h"
#include "outside/stream_source/media_demux.h"
#include "outside/stream_source/playback_source.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/standard_classes.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/handle.h"

namespace {

using streamsource::MediaDemux;
using streamsource::SourcePin;

// The limit also bounds the picture arithmetic: 4096 by 4096 pixels of 4 bytes are 67,108,864
// bytes, which fits a LONG.
constexpr int kMaxDimension = 4096;
// The platform's result for a file of a type the reader does not read.
constexpr HRESULT kNotAnAsfFile = static_cast<HRESULT>(0x80040241);  // VFW_E_UNSUPPORTED_STREAM
constexpr int kOutputRate = 48000;
constexpr int kOutputChannels = 2;
constexpr int kOutputBlock = kOutputChannels * 2;
// One buffer of 65,536 bytes holds 16,384 stereo samples of 4 bytes, about 341 ms at 48 kHz.
constexpr LONG kAudioBufferBytes = 64 << 10;
constexpr LONG kBuffers = 8;

// Describes uncompressed pictures of one fixed size, 8,294,400 bytes for 1920 by 1080. The frame
// duration in the header stays zero; timing travels with the samples instead.
CMediaType pictureType(int width, int height) {
  CMediaType type;
  type.InitMediaType();
  type.SetType(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_RGB32);
  type.SetFormatType(&FORMAT_VideoInfo);
  type.SetTemporalCompression(FALSE);
  VIDEOINFOHEADER info{};
  info.rcSource = {0, 0, width, height};
  info.rcTarget = info.rcSource;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // The sign has to agree with picture(), which writes the first row first; a positive height
  // would show the image upside down.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  type.SetSampleSize(info.bmiHeader.biSizeImage);
  type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
  return type;
}

CMediaType soundType() {
  CMediaType type;
  type.InitMediaType();
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  // The byte rate works out as 48,000 times 4, or 192,000 bytes a second. These figures must match
  // what sound() has the converter produce.
  WAVEFORMATEX wave{WAVE_FORMAT_PCM, kOutputChannels, kOutputRate, kOutputRate * kOutputBlock, kOutputBlock, 16, 0};
  type.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave));
  return type;
}

// Gives null when the codec is unknown or any step fails; the owning pointer then frees the
// half-made context. Load treats null as a reason to try the next stream.
outside::CodecContextPtr openDecoder(const AVCodecParameters& parameters) {
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  if (codec == nullptr) return nullptr;
  outside::CodecContextPtr c(avcodec_alloc_context3(codec));
  if (!c || avcodec_parameters_to_context(c.get(), &parameters) < 0) return nullptr;
  // Tells the decoder the unit of the packet times that produce() passes in, and has to be set
  // before the codec is opened.
  c->pkt_timebase = outside::kReferenceTimeBase;
  if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
  return c;
}

}  // namespace

// Load chooses the streams, opens their decoders and hands demuxer and pins to the base class.
// From then on produce() turns compressed packets into outputs marked with a pin index, and
// resetReader() clears what the decoders and the converter still hold. The decoders, the scratch
// packet and the scratch frame are shared by these methods.
class AsfReader final : public streamsource::PlaybackSource, public IFileSourceFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    if (phr) *phr = S_OK;
    return new AsfReader(outer);
  }
  // Stopping has to happen here: when the base class's destructor runs, the decoders that
  // produce() uses are already destroyed.
  ~AsfReader() override { Stop(); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return PlaybackSource::NonDelegatingQueryInterface(riid, ppv);
  }

  // A reader takes one file in its life; a second Load after a success gives E_UNEXPECTED. A
  // failed one adopts nothing and leaves no decoder open, so Load can be called again.
  HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
    if (!pszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (hasDemux()) return E_UNEXPECTED;
    auto file = streamsource::FileByteSource::open(pszFileName);
    if (!file) {
      const DWORD error = GetLastError();
      // An error code of 0 would turn into S_OK through the macro, so it becomes E_FAIL instead.
      return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    auto demux = std::make_unique<MediaDemux>(std::move(file));
    if (!demux->open("asf")) return kNotAnAsfFile;
    demux->analyse({});
    std::vector<std::unique_ptr<SourcePin>> pins;
    AVFormatContext* ctx = demux->context();
    // Takes the first video and the first audio stream whose decoder opens. When one does not
    // open, the member stays null and a later stream of that kind gets its chance. Pictures
    // without a size or above the limit are passed over.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVCodecParameters& p = *ctx->streams[i]->codecpar;
      if (p.codec_type == AVMEDIA_TYPE_VIDEO && !m_video && p.width > 0 && p.width <= kMaxDimension && p.height > 0 &&
          p.height <= kMaxDimension) {
        m_video = openDecoder(p);
        if (!m_video) continue;
        m_width = p.width;
        m_height = p.height;
        demux->useVideoStream(static_cast<int>(i));
        // The index is the pin's place in the list, which follows the file's stream order: if the
        // sound comes first, Audio is 0 and Video is 1. Outputs carry this index, so it has to be
        // taken before the pin is added.
        m_videoPin = static_cast<int>(pins.size());
        const LONG frameBytes = static_cast<LONG>(m_width) * m_height * 4;
        pins.push_back(std::make_unique<SourcePin>(this, &m_lock, u"Video", pictureType(m_width, m_height), frameBytes, 3));
      } else if (p.codec_type == AVMEDIA_TYPE_AUDIO && !m_audio) {
        m_audio = openDecoder(p);
        if (!m_audio) continue;
        demux->useAudioStream(static_cast<int>(i));
        m_audioPin = static_cast<int>(pins.size());
        pins.push_back(std::make_unique<SourcePin>(this, &m_lock, u"Audio", soundType(), kAudioBufferBytes, kBuffers));
      }
    }
    if (pins.empty()) return kNotAnAsfFile;
    // The name is kept only once there is something to play. Both the demuxer and the pins are
    // given away in the next step and must not be used after it.
    m_name = pszFileName;
    adopt(std::move(demux), std::move(pins));
    return S_OK;
  }

  // The media type is optional for the caller; when asked for, it states just the major type, a
  // byte stream.
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    const HRESULT hr = dshow::taskCopyFileName(m_name, ppszFileName);
    if (FAILED(hr)) return hr;
    if (pmt) {
      CMediaType stream;
      stream.InitMediaType();
      stream.SetType(&MEDIATYPE_Stream);
      CopyMediaType(pmt, &stream);
    }
    return S_OK;
  }

 protected:
  // One packet can yield no frame, one or several, so the loop drains the decoder after every
  // packet. That also keeps room for the next send. A packet the decoder rejects is dropped
  // without an error.
  void produce(streamsource::Packet& packet, std::vector<streamsource::SourceOutput>& out) override {
    AVCodecContext* c = packet.kind == streamsource::StreamKind::Video ? m_video.get()
                        : packet.kind == streamsource::StreamKind::Audio ? m_audio.get()
                                                                          : nullptr;
    // The packet and frame are allocated in the constructor, which cannot report a failure, so
    // they are checked here.
    if (c == nullptr || !m_packet || !m_frame) return;
    // The data is copied because the decoder needs padding behind it, which av_new_packet adds.
    if (av_new_packet(m_packet.get(), static_cast<int>(packet.data.size())) < 0) return;
    std::memcpy(m_packet->data, packet.data.data(), packet.data.size());
    // A negative time means that none is known; the decoder must be told so, not given the number.
    m_packet->pts = packet.time >= 0 ? packet.time : AV_NOPTS_VALUE;
    const int sent = avcodec_send_packet(c, m_packet.get());
    av_packet_unref(m_packet.get());
    if (sent < 0) return;
    while (avcodec_receive_frame(c, m_frame.get()) >= 0) {
      if (c == m_video.get()) picture(*m_frame, out);
      else sound(*m_frame, out);
      av_frame_unref(m_frame.get());
    }
  }
  // Frames held back inside the decoders belong to the old position and would otherwise come out
  // after the jump. The converter holds samples too and is made anew by the next sound(). The
  // scaler keeps nothing from one picture to the next, so it stays.
  void resetReader() override {
    if (m_video) avcodec_flush_buffers(m_video.get());
    if (m_audio) avcodec_flush_buffers(m_audio.get());
    m_resampler.reset();
  }

 private:
  explicit AsfReader(LPUNKNOWN outer)
      : PlaybackSource(NAME("Orrel's ASF Reader"), outer, CLSID_WMAsfReader),
        m_packet(av_packet_alloc()),
        m_frame(av_frame_alloc()) {}

  // Prefers the time the decoder worked out, which can exist where the frame has no timestamp of
  // its own.
  static std::int64_t frameTime(const AVFrame& f) {
    return f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
  }

  // A decoded picture scaled to the stream's size as top-down 32-bit RGB.
  void picture(const AVFrame& f, std::vector<streamsource::SourceOutput>& out) {
    if (f.width <= 0 || f.height <= 0) return;
    // sws_getCachedContext returns the same context or frees it and makes another, so ownership is
    // released first; otherwise the old one would be freed twice. A picture whose size changes in
    // mid-stream is still scaled to the size the pin announced.
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), f.width, f.height, static_cast<AVPixelFormat>(f.format),
                                        m_width, m_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_scaler) return;
    streamsource::SourceOutput o;
    o.pin = m_videoPin;
    o.bytes.resize(static_cast<std::size_t>(m_width) * m_height * 4);
    // The scaler expects four planes and strides; packed BGRA uses only the first, with rows of
    // width times 4 bytes and no gap.
    std::uint8_t* planes[4] = {o.bytes.data(), nullptr, nullptr, nullptr};
    int strides[4] = {m_width * 4, 0, 0, 0};
    if (sws_scale(m_scaler.get(), f.data, f.linesize, 0, f.height, planes, strides) <= 0) return;
    o.time = frameTime(f);
    o.duration = f.pkt_duration > 0 ? f.pkt_duration : 0;
    out.push_back(std::move(o));
  }

  // Decoded sound as 48 kHz 16-bit stereo.
  void sound(const AVFrame& f, std::vector<streamsource::SourceOutput>& out) {
    // A frame of another layout, format or rate than the converter was made for gets a new one:
    // the converter reads as many planes as it was told of.
    const bool sameInput = m_inChannels == f.ch_layout.nb_channels && m_inFormat == f.format && m_inRate == f.sample_rate;
    if (!sameInput) m_resampler.reset();
    // Reached without a converter on the first frame, after a reset and after a change of input.
    // If making one fails, the frame is dropped and the next frame tries again, because the
    // pointer is still null.
    if (!m_resampler) {
      m_inChannels = f.ch_layout.nb_channels;
      m_inFormat = f.format;
      m_inRate = f.sample_rate;
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      SwrContext* s = nullptr;
      if (swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, kOutputRate, const_cast<AVChannelLayout*>(&f.ch_layout),
                              static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr) < 0 ||
          swr_init(s) < 0) {
        swr_free(&s);
        return;
      }
      m_resampler.reset(s);
    }
    // This is an upper bound that includes samples the converter still holds: 1024 samples at 44.1
    // kHz become about 1115. The buffer is sized for it and cut to the real count afterwards.
    const int room = swr_get_out_samples(m_resampler.get(), f.nb_samples);
    if (room <= 0) return;
    streamsource::SourceOutput o;
    o.pin = m_audioPin;
    o.bytes.resize(static_cast<std::size_t>(room) * kOutputBlock);
    std::uint8_t* planes[1] = {o.bytes.data()};
    // extended_data lists every plane, even for planar sound with more channels than the frame's
    // fixed array has room for.
    const int made = swr_convert(m_resampler.get(), planes, room, const_cast<const std::uint8_t**>(f.extended_data),
                                 f.nb_samples);
    if (made <= 0) return;
    o.bytes.resize(static_cast<std::size_t>(made) * kOutputBlock);
    o.time = frameTime(f);
    // In units of 100 ns: 1024 samples last 213,333, about 21.3 ms. The widening comes first
    // because 1024 times 10,000,000 already exceeds 32 bits.
    o.duration = static_cast<std::int64_t>(made) * 10'000'000 / kOutputRate;
    out.push_back(std::move(o));
  }

  std::u16string m_name;
  outside::CodecContextPtr m_video;
  outside::CodecContextPtr m_audio;
  outside::PacketPtr m_packet;
  outside::FramePtr m_frame;
  outside::SwsPtr m_scaler;
  outside::SwrPtr m_resampler;
  int m_width = 0;
  int m_height = 0;
  // The input that the current converter was made for. The starting format of -1 matches no real
  // sample format.
  int m_inChannels = 0;
  int m_inFormat = -1;
  int m_inRate = 0;
};

namespace {

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
// One entry that allows many instances covers both the video and the audio pin.
const AMOVIESETUP_PIN kPins[] = {{u"Output", FALSE, TRUE, FALSE, TRUE, &GUID_NULL, nullptr, 2, kOutputTypes}};
// This merit keeps the graph builder from picking the reader by itself; it has to be asked for by
// its class identifier.
const AMOVIESETUP_FILTER kSetup = {&CLSID_WMAsfReader, u"WM ASF Reader", MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

// The DirectShow base classes' class factory finds this table and its count by these exact global
// names.
CFactoryTemplate g_Templates[] = {
    {u"WM ASF Reader", &CLSID_WMAsfReader, AsfReader::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
