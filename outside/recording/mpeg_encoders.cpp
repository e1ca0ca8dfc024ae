// The MPEG encoder plug-ins of the MPEG A/V recording, on libavcodec:
//   "Orrel's Mpeg-2 Video Encoder"  32-bit RGB pictures (the AVI decompressor's, rows top-down or
//                                   bottom-up) in, MPEG-2 video out, one coded picture per sample
//   "Orrel's MP3 Audio Encoder"     16-bit PCM in (mono or stereo), MP3 out, one frame per sample
// Output samples carry the time of what they code: the picture's own time, or for sound the time
// of the first PCM sample plus the samples coded before. The end of the stream drains the encoder,
// and so does the multiplexer downstream when the recording stops (encoder_drain.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "outside/ffmpeg_common/av_handles.h"
#include "outside/ffmpeg_common/stream_filter.h"
#include "outside/recording/encoder_drain.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/media_type.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

// {AB6F48F0-7237-49B2-88A6-BE75FB5B5441}
DEFINE_GUID(CLSID_OrrelMpeg2VideoEncoder, 0xAB6F48F0, 0x7237, 0x49B2, 0x88, 0xA6, 0xBE, 0x75, 0xFB, 0x5B, 0x54, 0x41);
// {0269FC65-DC92-4D25-AAB4-6C75BA4B03CB}
DEFINE_GUID(CLSID_OrrelMp3AudioEncoder, 0x0269FC65, 0xDC92, 0x4D25, 0xAA, 0xB4, 0x6C, 0x75, 0xBA, 0x4B, 0x03, 0xCB);
// MP3 audio (wave format tag 0x0055).
DEFINE_GUID(MEDIASUBTYPE_MP3, 0x00000055, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

namespace {

using outside::CodecContextPtr;
using outside::FramePtr;
using outside::PacketPtr;
using outside::SwsPtr;

constexpr LONG kOutputBuffers = 4;
constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;

// What both encoders share: an output type of one fixed subtype, made when the input connects;
// the codec objects of one streaming run; and delivery of every packet the codec has ready, each
// timed by the encoder.
class EncoderFilter : public outside::StreamFilter, public IOrrelEncoderDrain {
 public:
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Lets the multiplexer reach DrainNow by asking the filter for this interface.
    if (riid == IID_IOrrelEncoderDrain) return GetInterface(static_cast<IOrrelEncoderDrain*>(this), ppv);
    return StreamFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT DrainNow() override {
    // Held across the drain and the restart, so that no other holder of the stream lock meets a
    // codec that is half replaced.
    std::lock_guard stream(m_streamLock);
    if (!codec_) return S_OK;
    Drain();
    // A drained codec takes nothing more: the next pictures or sound start a fresh one.
    StopStreaming();
    // If this fails, codec_ stays empty and Process drops what comes in.
    StartStreaming();
    return S_OK;
  }

  HRESULT GetOutputType(int position, CMediaType* type) override {
    // There is a single output type, and it has content only once SetInputType has built it for
    // the connected input.
    if (position > 0 || !input().IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *type = output_;
    return S_OK;
  }
  // Compares the major type and subtype only; the format block plays no part in the answer.
  HRESULT CheckOutputType(const CMediaType& type) override {
    return input().IsConnected() && *type.Type() == *outputMajor_ && *type.Subtype() == *outputSubtype_
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The derived classes call this and then drop their own state. An empty codec_ is what tells
  // Process, Drain and DrainNow that no run is in progress.
  void StopStreaming() override {
    codec_.reset();
    frame_.reset();
    packet_.reset();
  }

 protected:
  EncoderFilter(ObjectName name, LPUNKNOWN outer, REFCLSID clsid, const GUID* outputMajor, const GUID* outputSubtype)
      : StreamFilter(name, outer, clsid, u"Input", u"Output"), outputMajor_(outputMajor), outputSubtype_(outputSubtype) {}

  // The media times of the packet just received and whether it starts a point to decode from.
  virtual void TimePacket(const AVPacket& packet, REFERENCE_TIME* start, REFERENCE_TIME* stop, bool* syncPoint) = 0;

  // Runs after every frame sent and takes out all that is ready: EAGAIN means that the codec wants
  // more input, AVERROR_EOF that a drain is complete. Each packet becomes one output sample.
  HRESULT deliverPackets() {
    for (;;) {
      const int r = avcodec_receive_packet(codec_.get(), packet_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return E_FAIL;
      REFERENCE_TIME start = 0, stop = 0;
      bool syncPoint = true;
      // Must be called once per packet and in order, because the video encoder takes one entry off
      // its queue of times on each call.
      TimePacket(*packet_, &start, &stop, &syncPoint);
      IMediaSample* out = nullptr;
      HRESULT hr = OutputBuffer(packet_->size, &out);
      if (SUCCEEDED(hr)) {
        BYTE* buffer = nullptr;
        out->GetPointer(&buffer);
        std::memcpy(buffer, packet_->data, static_cast<std::size_t>(packet_->size));
        out->SetActualDataLength(packet_->size);
        out->SetTime(&start, &stop);
        out->SetSyncPoint(syncPoint);
        hr = Deliver(out);
        // The reference obtained with the buffer is given back whether or not the delivery
        // succeeded.
        out->Release();
      }
      // Released before the result is checked, so a failed delivery leaves no data behind in the
      // reused packet.
      av_packet_unref(packet_.get());
      if (FAILED(hr)) return hr;
    }
  }

  // Built by SetInputType in the derived class.
  CMediaType output_;
  CodecContextPtr codec_;
  FramePtr frame_;
  PacketPtr packet_;

 private:
  const GUID* outputMajor_;
  const GUID* outputSubtype_;
};

// ---- MPEG-2 video

constexpr LONG kMaxPictureSide = 4096;
// About 29.97 pictures a second, for inputs that state no picture time.
constexpr REFERENCE_TIME kDefaultFrameTime = 333667;
constexpr std::int64_t kVideoBitRate = 4'000'000;
constexpr int kGopSize = 15;

// The frame rates MPEG-2 video can state; a picture rate is coded as the nearest.
constexpr AVRational kMpegFrameRates[] = {{24000, 1001}, {24, 1}, {25, 1},      {30000, 1001},
                                          {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};

// The picture time has to be above 0, which SetInputType sees to. 400000 gives 25 and 333667 gives
// 30000/1001, while a slow input such as 1,000,000, ten pictures a second, still gets the lowest
// rate, 24000/1001. The choice does not alter the times on the output samples.
AVRational nearestMpegRate(REFERENCE_TIME frameTime) {
  const double fps = static_cast<double>(kUnitsPerSecond) / static_cast<double>(frameTime);
  AVRational best = kMpegFrameRates[0];
  for (AVRational r : kMpegFrameRates)
    if (std::fabs(av_q2d(r) - fps) < std::fabs(av_q2d(best) - fps)) best = r;
  return best;
}

// Accepts uncompressed 32-bit pictures. `info` may be filled even when the answer is false, so
// callers use it only after true.
bool rgbHeader(const CMediaType& type, VIDEOINFOHEADER* info) {
  if (*type.Type() != MEDIATYPE_Video || *type.Subtype() != MEDIASUBTYPE_RGB32 ||
      *type.FormatType() != FORMAT_VideoInfo || type.Format() == nullptr || type.FormatLength() < sizeof(VIDEOINFOHEADER))
    return false;
  std::memcpy(info, type.Format(), sizeof *info);
  const LONG w = info->bmiHeader.biWidth, h = info->bmiHeader.biHeight;
  // The height is negative for top-down rows and is bounded in both directions, so its absolute
  // value stays in range. The sides have to be even because 4:2:0 chroma has half the width and
  // height.
  return info->bmiHeader.biBitCount == 32 && info->bmiHeader.biCompression == BI_RGB && w > 0 && w <= kMaxPictureSide &&
         h != 0 && h >= -kMaxPictureSide && h <= kMaxPictureSide && w % 2 == 0 && h % 2 == 0;
}

class Mpeg2VideoEncoder final : public EncoderFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    if (phr) *phr = S_OK;
    return new Mpeg2VideoEncoder(outer);
  }

  HRESULT CheckInputType(const CMediaType& type) override {
    VIDEOINFOHEADER info;
    return rgbHeader(type, &info) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetInputType(const CMediaType& type) override {
    VIDEOINFOHEADER info;
    // Checked before any member changes, so a refused type leaves the earlier values in place.
    if (!rgbHeader(type, &info)) return VFW_E_TYPE_NOT_ACCEPTED;
    width_ = info.bmiHeader.biWidth;
    height_ = std::abs(info.bmiHeader.biHeight);
    // Remembered for Process, since the output type states a positive height for either row order.
    topDown_ = info.bmiHeader.biHeight < 0;
    frameTime_ = info.AvgTimePerFrame > 0 ? info.AvgTimePerFrame : kDefaultFrameTime;
    output_.InitMediaType();
    output_.SetType(&MEDIATYPE_Video);
    output_.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    output_.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER out{};
    out.AvgTimePerFrame = frameTime_;
    out.dwBitRate = static_cast<DWORD>(kVideoBitRate);
    out.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    out.bmiHeader.biWidth = width_;
    out.bmiHeader.biHeight = height_;
    out.rcSource = {0, 0, width_, height_};
    out.rcTarget = out.rcSource;
    output_.SetFormat(reinterpret_cast<const BYTE*>(&out), sizeof out);
    // Coded pictures differ in size, so the type promises no fixed sample size.
    output_.SetVariableSize();
    return S_OK;
  }
  // Allows two bytes a pixel and at least 65,536 bytes: 320 by 240 gives 153,600, while 160 by 120
  // would give 38,400 and is raised. The largest accepted picture needs 33,554,432, which fits a
  // LONG.
  void OutputBuffers(LONG* size, LONG* count) override {
    *size = std::max<LONG>(width_ * height_ * 2, 64 * 1024);
    *count = kOutputBuffers;
  }

  // Returns nothing, so success shows in codec_ alone. It is set after the scaler, frame and
  // packet are ready; an earlier return leaves it empty, and Process then takes samples without
  // coding them.
  void StartStreaming() override {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (codec == nullptr || !input().IsConnected()) return;
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return;
    const AVRational rate = nearestMpegRate(frameTime_);
    c->width = width_;
    c->height = height_;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->framerate = rate;
    c->time_base = av_inv_q(rate);
    c->bit_rate = kVideoBitRate;
    c->gop_size = kGopSize;
    c->max_b_frames = 0;  // coded order is display order: each output sample keeps its picture's time
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return;
    // Both sides have the same size; only the colour layout changes.
    sws_.reset(sws_getContext(width_, height_, AV_PIX_FMT_BGRA, width_, height_, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                              nullptr, nullptr, nullptr));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!sws_ || !frame_ || !packet_) return;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width_;
    frame_->height = height_;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return;
    codec_ = std::move(c);
    nextPts_ = 0;
    // lastTime_ is left alone, so untimed pictures that follow a DrainNow continue from the last
    // one delivered.
    times_.clear();
  }
  void StopStreaming() override {
    EncoderFilter::StopStreaming();
    sws_.reset();
    times_.clear();
  }

  HRESULT Process(IMediaSample* sample) override {
    if (!codec_ || !output().IsConnected()) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    const std::size_t needed = stride * static_cast<std::size_t>(height_);
    // The smaller of the two, so a stated length beyond the buffer does not lead to reading past
    // it.
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    if (length < 0 || static_cast<std::size_t>(length) < needed) return S_OK;  // not a whole picture
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    // The encoder can still refer to the picture sent before, so the frame needs a buffer of its
    // own before it is filled again.
    if (av_frame_make_writable(frame_.get()) < 0) return E_OUTOFMEMORY;
    // For bottom-up rows at 320 by 240, reading starts at byte 305,920, the last row in memory,
    // and steps back 1280 bytes a row.
    const uint8_t* rows[1] = {topDown_ ? data : data + stride * static_cast<std::size_t>(height_ - 1)};
    const int strides[1] = {topDown_ ? static_cast<int>(stride) : -static_cast<int>(stride)};
    sws_scale(sws_.get(), rows, strides, 0, height_, frame_->data, frame_->linesize);
    // The pts merely numbers the pictures for the codec; their real times wait in times_.
    frame_->pts = nextPts_++;
    // An untimed picture is placed one picture time after the newest one waiting, or after the
    // last one delivered when none waits.
    times_.push_back(timed ? start : (times_.empty() ? lastTime_ + frameTime_ : times_.back() + frameTime_));
    if (avcodec_send_frame(codec_.get(), frame_.get()) < 0) return E_FAIL;
    return deliverPackets();
  }
  void Drain() override {
    if (!codec_) return;
    // The null frame makes the codec give up all it holds, and deliverPackets then runs until
    // AVERROR_EOF.
    avcodec_send_frame(codec_.get(), nullptr);
    deliverPackets();
  }

 private:
  explicit Mpeg2VideoEncoder(LPUNKNOWN outer)
      : EncoderFilter(NAME("MPEG-2 video encoder"), outer, CLSID_OrrelMpeg2VideoEncoder, &MEDIATYPE_Video,
                      &MEDIASUBTYPE_MPEG2_VIDEO) {}

  void TimePacket(const AVPacket& packet, REFERENCE_TIME* start, REFERENCE_TIME* stop, bool* syncPoint) override {
    // Without B-pictures packets leave in the order the pictures came.
    *start = times_.empty() ? lastTime_ + frameTime_ : times_.front();
    // Process adds one entry for each picture, so taking one off for each packet keeps times and
    // pictures paired.
    if (!times_.empty()) times_.erase(times_.begin());
    lastTime_ = *start;
    *stop = *start + frameTime_;
    *syncPoint = (packet.flags & AV_PKT_FLAG_KEY) != 0;
  }

  LONG width_ = 0, height_ = 0;
  bool topDown_ = true;
  REFERENCE_TIME frameTime_ = kDefaultFrameTime;
  SwsPtr sws_;
  std::int64_t nextPts_ = 0;
  std::vector<REFERENCE_TIME> times_;
  // One default picture time before 0, so at that picture time an untimed first picture starts at
  // 0.
  REFERENCE_TIME lastTime_ = -kDefaultFrameTime;
};

// ---- MP3 audio

constexpr std::int64_t kAudioBitRate = 128'000;
// The sample rates that MP3 has; sound at another rate is refused rather than resampled.
constexpr int kLameRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

bool pcmFormat(const CMediaType& type, WAVEFORMATEX* wave) {
  if (*type.Type() != MEDIATYPE_Audio || *type.Subtype() != MEDIASUBTYPE_PCM ||
      *type.FormatType() != FORMAT_WaveFormatEx || type.Format() == nullptr || type.FormatLength() < sizeof(WAVEFORMATEX))
    return false;
  std::memcpy(wave, type.Format(), sizeof *wave);
  const bool rateOk = std::find(std::begin(kLameRates), std::end(kLameRates), static_cast<int>(wave->nSamplesPerSec)) !=
                      std::end(kLameRates);
  // The block size has to be 2 bytes per channel, as Process splits the data by the channel count
  // alone.
  return rateOk && wave->wBitsPerSample == 16 && (wave->nChannels == 1 || wave->nChannels == 2) &&
         wave->nBlockAlign == wave->nChannels * 2;
}

class Mp3AudioEncoder final : public EncoderFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    if (phr) *phr = S_OK;
    return new Mp3AudioEncoder(outer);
  }

  HRESULT CheckInputType(const CMediaType& type) override {
    WAVEFORMATEX wave;
    return pcmFormat(type, &wave) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetInputType(const CMediaType& type) override {
    if (!pcmFormat(type, &wave_)) return VFW_E_TYPE_NOT_ACCEPTED;
    output_.InitMediaType();
    output_.SetType(&MEDIATYPE_Audio);
    output_.SetSubtype(&MEDIASUBTYPE_MP3);
    output_.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX out{};
    out.wFormatTag = 0x0055;
    out.nChannels = wave_.nChannels;
    out.nSamplesPerSec = wave_.nSamplesPerSec;
    // 128,000 bits a second are 16,000 bytes.
    out.nAvgBytesPerSec = static_cast<DWORD>(kAudioBitRate / 8);
    out.nBlockAlign = 1;
    output_.SetFormat(reinterpret_cast<const BYTE*>(&out), sizeof out);
    output_.SetVariableSize();
    return S_OK;
  }
  // Leaves ample room for a coded frame: 1152 samples at 44,100 Hz and 128,000 bits a second make
  // about 418 bytes.
  void OutputBuffers(LONG* size, LONG* count) override {
    *size = 16 * 1024;
    *count = kOutputBuffers;
  }

  void StartStreaming() override {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (codec == nullptr || !input().IsConnected()) return;
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return;
    c->sample_rate = static_cast<int>(wave_.nSamplesPerSec);
    av_channel_layout_default(&c->ch_layout, wave_.nChannels);
    // Planar 16-bit keeps the PCM values as they are; only the interleaving has to be undone.
    c->sample_fmt = AV_SAMPLE_FMT_S16P;
    c->bit_rate = kAudioBitRate;
    c->time_base = {1, c->sample_rate};
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return;
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    // encodeWhole cuts the sound into blocks of frame_size, and a size of 0 would keep its loop
    // from ending.
    if (!frame_ || !packet_ || c->frame_size <= 0) return;
    codec_ = std::move(c);
    pending_.assign(wave_.nChannels, {});
    // Forgets the old start, so after DrainNow the time of the next sample begins a new count.
    haveStart_ = false;
    sent_ = 0;
  }
  void StopStreaming() override {
    EncoderFilter::StopStreaming();
    pending_.clear();
  }

  HRESULT Process(IMediaSample* sample) override {
    if (!codec_ || !output().IsConnected()) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    if (length <= 0) return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    // Only the first sample of a run sets the start, and one without a time sets it to 0. Later
    // output times come from the count of samples coded, so gaps in the input are not carried
    // over.
    if (!haveStart_ && SUCCEEDED(sample->GetTime(&start, &stop))) {
      haveStart_ = true;
      start_ = start;
    } else if (!haveStart_) {
      haveStart_ = true;
      start_ = 0;
    }
    const std::size_t channels = wave_.nChannels;
    // Ten bytes of stereo make two whole sample frames; the two bytes left over are dropped.
    const std::size_t frames = static_cast<std::size_t>(length) / (channels * 2);
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t ch = 0; ch < channels; ++ch) {
        std::int16_t v;
        // Reads the value without assuming that the buffer is aligned for 16-bit access.
        std::memcpy(&v, data + (i * channels + ch) * 2, 2);
        pending_[ch].push_back(v);
      }
    }
    return encodeWhole(false);
  }
  void Drain() override {
    if (!codec_) return;
    // The leftover sound has to go in before the null frame, after which the codec accepts
    // nothing.
    encodeWhole(true);
    avcodec_send_frame(codec_.get(), nullptr);
    deliverPackets();
  }

 private:
  explicit Mp3AudioEncoder(LPUNKNOWN outer)
      : EncoderFilter(NAME("MP3 audio encoder"), outer, CLSID_OrrelMp3AudioEncoder, &MEDIATYPE_Audio, &MEDIASUBTYPE_MP3) {}

  // Codes every whole frame gathered (and at the end the rest, padded with silence).
  HRESULT encodeWhole(bool last) {
    const std::size_t frameSize = static_cast<std::size_t>(codec_->frame_size);
    // The queues are equally long, so the first speaks for all.
    while (!pending_.empty() && (pending_[0].size() >= frameSize || (last && !pending_[0].empty()))) {
      // Set anew for each block, because av_frame_unref below clears these fields along with the
      // buffer.
      frame_->nb_samples = codec_->frame_size;
      frame_->format = codec_->sample_fmt;
      av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
      if (av_frame_get_buffer(frame_.get(), 0) < 0) return E_OUTOFMEMORY;
      for (std::size_t ch = 0; ch < pending_.size(); ++ch) {
        auto& q = pending_[ch];
        const std::size_t n = std::min(frameSize, q.size());
        auto* plane = reinterpret_cast<std::int16_t*>(frame_->data[ch]);
        std::copy(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n), plane);
        // Zeros are needed only for the final block: 500 samples left for a block of 1152 are
        // followed by 652 of them.
        std::fill(plane + n, plane + frameSize, std::int16_t{0});
        q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
      }
      // The position in samples, matching the time base of one tick per sample; TimePacket turns
      // it into media time.
      frame_->pts = sent_;
      sent_ += codec_->frame_size;
      const int r = avcodec_send_frame(codec_.get(), frame_.get());
      // Drops this side's reference only. The next block gets a new buffer, so data the codec
      // still refers to is not overwritten.
      av_frame_unref(frame_.get());
      if (r < 0) return E_FAIL;
      const HRESULT hr = deliverPackets();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  void TimePacket(const AVPacket& packet, REFERENCE_TIME* start, REFERENCE_TIME* stop, bool* syncPoint) override {
    // A missing or negative pts counts as 0, so no output starts before the first sound. At 48,000
    // Hz a pts of 1152 lies 240,000 units, or 24 milliseconds, after start_, and a frame of 1152
    // samples lasts just as long.
    const std::int64_t pts = packet.pts == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(packet.pts, 0);
    *start = start_ + av_rescale(pts, kUnitsPerSecond, codec_->sample_rate);
    *stop = *start + av_rescale(codec_->frame_size, kUnitsPerSecond, codec_->sample_rate);
    *syncPoint = true;
  }

  WAVEFORMATEX wave_{};
  // Sound waiting to fill a codec frame, one queue per channel; empty when no run is in progress.
  std::vector<std::vector<std::int16_t>> pending_;
  bool haveStart_ = false;
  REFERENCE_TIME start_ = 0;
  std::int64_t sent_ = 0;
};

const AMOVIESETUP_MEDIATYPE kVideoIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_MEDIATYPE kVideoOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
const AMOVIESETUP_PIN kVideoPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideoIn},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideoOut},
};
const AMOVIESETUP_MEDIATYPE kAudioIn[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_MEDIATYPE kAudioOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3}};
const AMOVIESETUP_PIN kAudioPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAudioIn},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAudioOut},
};
// Only placed by name.
const AMOVIESETUP_FILTER kVideoSetup = {&CLSID_OrrelMpeg2VideoEncoder, u"Orrel's Mpeg-2 Video Encoder",
                                        MERIT_DO_NOT_USE, 2, kVideoPins};
const AMOVIESETUP_FILTER kAudioSetup = {&CLSID_OrrelMp3AudioEncoder, u"Orrel's MP3 Audio Encoder", MERIT_DO_NOT_USE,
                                        2, kAudioPins};

}  // namespace

// Both encoders live in one module, and each entry ties a CLSID to its creator and its
// registration data.
CFactoryTemplate g_Templates[] = {
    {u"Orrel's Mpeg-2 Video Encoder", &CLSID_OrrelMpeg2VideoEncoder, Mpeg2VideoEncoder::CreateInstance, nullptr,
     &kVideoSetup},
    {u"Orrel's MP3 Audio Encoder", &CLSID_OrrelMp3AudioEncoder, Mp3AudioEncoder::CreateInstance, nullptr,
     &kAudioSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
