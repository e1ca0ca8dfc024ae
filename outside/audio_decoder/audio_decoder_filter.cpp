// The audio decoders: one filter class under two class identifiers, the AAC decoder (ADTS and
// LATM framing) and the MPEG audio decoder (MPEG-1 payload, MPEG-2 audio, AC-3 and DTS). Each
// decodes the elementary stream of a demultiplexer pin with libavcodec and delivers 48 kHz
// 16-bit stereo PCM with the time of the sample that brought each coded frame.
//
// Voice control, as the media library calls it: SelectVoice(1, 1) plays the first (main) voice of
// a two-channel stream on both channels, SelectVoice(1, 0) the second (sub) voice, and
// SelectVoice(0, 0) or any other voice plays both as they are.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "medialib/audio_voice_contract.h"
#include "medialib/demux_media_types.h"
#include "medialib/outside_components.h"
#include "outside/audio_decoder/audio_decode.h"
#include "outside/ffmpeg_common/stream_filter.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/standard_classes.h"

// Named, not anonymous: a class of this file outside this namespace holds these.
namespace audio_decoder_parts {

using outside::AudioFormat;
using outside::Voice;

constexpr LONG kOutputBufferBytes = 32 * 1024;
constexpr LONG kOutputBuffers = 8;
constexpr int kBytesPerFrame = outside::kOutputChannels * 2;

struct InputRow {
  const GUID* subtype;
  AudioFormat format;
};
constexpr InputRow kAacInputs[] = {
    {&MEDIASUBTYPE_OrrelAacAdts, AudioFormat::AacAdts},
    {&MEDIASUBTYPE_OrrelAacLatm, AudioFormat::AacLatm},
};
constexpr InputRow kMpegInputs[] = {
    {&MEDIASUBTYPE_MPEG1Payload, AudioFormat::MpegAudio},
    {&MEDIASUBTYPE_MPEG2_AUDIO, AudioFormat::MpegAudio},
    {&MEDIASUBTYPE_DOLBY_AC3, AudioFormat::Ac3},
    {&MEDIASUBTYPE_DTS, AudioFormat::Dts},
};

CMediaType pcmType() {
  CMediaType type;
  type.InitMediaType();
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  type.SetSampleSize(kBytesPerFrame);
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = outside::kOutputChannels;
  wave.nSamplesPerSec = outside::kOutputRate;
  wave.nBlockAlign = kBytesPerFrame;
  wave.nAvgBytesPerSec = outside::kOutputRate * kBytesPerFrame;
  wave.wBitsPerSample = 16;
  wave.cbSize = 0;
  type.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof(wave));
  return type;
}

}  // namespace audio_decoder_parts
using namespace audio_decoder_parts;

class AudioDecoderFilter final : public outside::StreamFilter, public IAudioDecoderVoiceControl {
 public:
  template <bool Aac>
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* filter = Aac ? new AudioDecoderFilter(outer, CLSID_OutsideAacAudioDecoder, kAacInputs)
                       : new AudioDecoderFilter(outer, CLSID_OutsideMpegAudioDecoder, kMpegInputs);
    if (phr) *phr = S_OK;
    return filter;
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAudioDecoderVoiceControl) return GetInterface(static_cast<IAudioDecoderVoiceControl*>(this), ppv);
    return StreamFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // ---- pins
  HRESULT CheckInputType(const CMediaType& type) override {
    return formatOf(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetInputType(const CMediaType& type) override {
    const auto format = formatOf(type);
    if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard stream(m_streamLock);
    if (!decode_ || decode_->format() != *format) decode_.emplace(*format);
    decode_->selectVoice(voice_.load());
    return decode_->ready() ? S_OK : E_FAIL;
  }
  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = pcmType();
    return S_OK;
  }
  HRESULT CheckOutputType(const CMediaType& type) override {
    return type == pcmType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  void OutputBuffers(LONG* size, LONG* count) override {
    *size = kOutputBufferBytes;
    *count = kOutputBuffers;
  }

  // ---- streaming
  void StopStreaming() override {
    if (decode_) decode_->reset();
    nextTime_ = AV_NOPTS_VALUE;
  }
  void Flush() override {
    if (decode_) decode_->reset();
    nextTime_ = AV_NOPTS_VALUE;
  }
  void Drain() override {
    if (decode_) decode_->drain([this](const std::int16_t* pcm, int frames, std::int64_t time) { deliverPcm(pcm, frames, time); });
  }
  HRESULT Process(IMediaSample* sample) override {
    if (!decode_) return S_OK;
    // A break in the stream (another channel, a jump): the frame the parser holds and what the
    // decoder carries over belong to the stream before it, and so does the running time.
    if (sample->IsDiscontinuity() == S_OK) {
      decode_->reset();
      nextTime_ = AV_NOPTS_VALUE;
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    if (length <= 0) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    const std::int64_t time = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : AV_NOPTS_VALUE;
    decode_->selectVoice(voice_.load());
    deliveryResult_ = S_OK;
    decode_->feed(data, static_cast<std::size_t>(length), time,
                  [this](const std::int16_t* pcm, int frames, std::int64_t t) { deliverPcm(pcm, frames, t); });
    stereo_ = decode_->sourceChannels() >= 2;
    return deliveryResult_;
  }

  // ---- IAudioDecoderVoiceControl
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT SelectVoice(DWORD fixed, DWORD voice) override {
    voice_ = fixed == 0 ? Voice::Both : voice == 1 ? Voice::First : voice == 0 ? Voice::Second : Voice::Both;
    return S_OK;
  }
  HRESULT GetStereoFlag(DWORD* stereo) override {
    if (stereo == nullptr) return E_POINTER;
    *stereo = stereo_.load() ? 1 : 0;
    return S_OK;
  }

 private:
  template <std::size_t N>
  AudioDecoderFilter(LPUNKNOWN outer, REFCLSID clsid, const InputRow (&inputs)[N])
      : StreamFilter(NAME("Audio decoder"), outer, clsid, u"Audio In", u"Output Pin"), inputs_(inputs), inputCount_(N) {}

  std::optional<AudioFormat> formatOf(const CMediaType& type) const {
    if (*type.Type() != MEDIATYPE_Audio) return std::nullopt;
    for (std::size_t i = 0; i < inputCount_; ++i)
      if (*type.Subtype() == *inputs_[i].subtype) return inputs_[i].format;
    return std::nullopt;
  }

  // A coded frame that began inside a sample carries no time of its own: it follows the one
  // before it.
  void deliverPcm(const std::int16_t* pcm, int frames, std::int64_t time) {
    REFERENCE_TIME start = time != AV_NOPTS_VALUE ? time : nextTime_;
    while (frames > 0 && SUCCEEDED(deliveryResult_) && output().IsConnected()) {
      const int part = std::min(frames, static_cast<int>(kOutputBufferBytes / kBytesPerFrame));
      IMediaSample* out = nullptr;
      HRESULT hr = OutputBuffer(part * kBytesPerFrame, &out);
      if (FAILED(hr)) {
        deliveryResult_ = hr;
        return;
      }
      BYTE* buffer = nullptr;
      out->GetPointer(&buffer);
      std::memcpy(buffer, pcm, static_cast<std::size_t>(part) * kBytesPerFrame);
      out->SetActualDataLength(part * kBytesPerFrame);
      out->SetSyncPoint(TRUE);
      if (start != AV_NOPTS_VALUE) {
        REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(part) * 10'000'000 / outside::kOutputRate;
        out->SetTime(&start, &stop);
        start = stop;
        nextTime_ = stop;
      } else {
        out->SetTime(nullptr, nullptr);
      }
      hr = Deliver(out);
      out->Release();
      if (FAILED(hr)) deliveryResult_ = hr;
      pcm += static_cast<std::size_t>(part) * outside::kOutputChannels;
      frames -= part;
    }
  }

  const InputRow* inputs_;
  std::size_t inputCount_;
  std::optional<outside::AudioDecode> decode_;
  std::atomic<Voice> voice_{Voice::Both};
  std::atomic<bool> stereo_{false};
  HRESULT deliveryResult_ = S_OK;
  REFERENCE_TIME nextTime_ = AV_NOPTS_VALUE;
};

namespace {

const AMOVIESETUP_MEDIATYPE kAacTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_OrrelAacAdts},
                                           {&MEDIATYPE_Audio, &MEDIASUBTYPE_OrrelAacLatm}};
const AMOVIESETUP_MEDIATYPE kMpegTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
                                            {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
                                            {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
                                            {&MEDIATYPE_Audio, &MEDIASUBTYPE_DTS}};
const AMOVIESETUP_MEDIATYPE kPcmTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kAacPins[] = {
    {u"Audio In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kAacTypes},
    {u"Output Pin", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPcmTypes},
};
const AMOVIESETUP_PIN kMpegPins[] = {
    {u"Audio In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 4, kMpegTypes},
    {u"Output Pin", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPcmTypes},
};
// Normal merits: the graph builder joins a splitter's sound pin to them by itself.
const AMOVIESETUP_FILTER kAacSetup = {&CLSID_OutsideAacAudioDecoder, u"Orrel AAC Audio Decoder", MERIT_NORMAL, 2,
                                      kAacPins};
const AMOVIESETUP_FILTER kMpegSetup = {&CLSID_OutsideMpegAudioDecoder, u"Orrel MPEG Audio Decoder", MERIT_NORMAL, 2,
                                       kMpegPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Orrel AAC Audio Decoder", &CLSID_OutsideAacAudioDecoder, AudioDecoderFilter::CreateInstance<true>, nullptr,
     &kAacSetup},
    {u"Orrel MPEG Audio Decoder", &CLSID_OutsideMpegAudioDecoder, AudioDecoderFilter::CreateInstance<false>, nullptr,
     &kMpegSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
