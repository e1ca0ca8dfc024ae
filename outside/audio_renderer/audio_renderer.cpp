// The audio renderer, under the platform's DirectSound renderer identifier: one input pin that
// takes PCM in a WAVEFORMATEX (converted to 48 kHz 16-bit stereo when it is not), IBasicAudio
// volume and balance, and an output. With an audio device (device_output.h) the sound plays there
// and the device paces the stream. Without one (as on a build machine) a silent sink stands in: it
// counts what it plays, holding each sample until the graph clock is within a short lead of its
// time, so an upstream filter runs in step with the clock as it would behind a sound card; a
// sample without a time follows the one before it.
//
// The renderer is a reference clock (the graph takes it as its clock): its time is what the sink has
// played. With a device it follows the frames heard (those the device has taken less those its
// buffer and sound server still hold), running on the platform clock between its reports and while
// nothing plays; the silent sink plays on the platform clock itself, so there the clock is the
// platform's. The clock never goes back.
//
// Every instance stands alone; a graph may hold several (one per audio channel).
//
// Locks: the filter lock, then the play lock (m_playLock). A waiting Receive holds the play lock
// only between waits; it never waits with it held.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "outside/audio_renderer/audio_renderer_status.h"
#include "outside/audio_renderer/device_output.h"
#include "outside/ffmpeg_common/av_handles.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/audio_renderer.h"
#include "platform/dshow/control.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/refclock.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

constexpr int kRate = 48000;
constexpr LONG kMinVolume = -10000;  // hundredths of a decibel
constexpr LONG kMaxBalance = 10000;
// How far ahead of the clock a sample is taken: about what a sound card's buffer holds.
constexpr REFERENCE_TIME kLead = 200 * win32::kTicksPerMs;
constexpr WORD kMaxChannels = 8;
// How far a device's sound may stray from its time before silence or a cut puts it back.
constexpr REFERENCE_TIME kSyncTolerance = 10 * win32::kTicksPerMs;
// The most silence put before a sample; a sample further ahead than this plays as it comes.
constexpr REFERENCE_TIME kMaxSilence = 2 * win32::kTicksPerSecond;

// The PCM layout a format block describes, when it is one the renderer can play.
struct PcmLayout {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  bool operator==(const PcmLayout&) const = default;
};

bool pcmLayout(const CMediaType& type, PcmLayout* layout) {
  if (*type.Type() != MEDIATYPE_Audio || *type.Subtype() != MEDIASUBTYPE_PCM || *type.FormatType() != FORMAT_WaveFormatEx ||
      type.Format() == nullptr || type.FormatLength() < sizeof(WAVEFORMATEX))
    return false;
  WAVEFORMATEX w;
  std::memcpy(&w, type.Format(), sizeof(w));
  if (w.wFormatTag != WAVE_FORMAT_PCM || w.nChannels == 0 || w.nChannels > kMaxChannels || w.nSamplesPerSec < 8000 ||
      w.nSamplesPerSec > 192000 || (w.wBitsPerSample != 8 && w.wBitsPerSample != 16 && w.wBitsPerSample != 32) ||
      w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8)
    return false;
  *layout = {w.nChannels, static_cast<int>(w.nSamplesPerSec), w.wBitsPerSample};
  return true;
}

AVSampleFormat sampleFormat(int bits) {
  return bits == 8 ? AV_SAMPLE_FMT_U8 : bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
}

// How long the clock runs on the platform clock past the device's last report before it waits for
// the next (the device reports as it takes frames, every few milliseconds while it plays).
constexpr REFERENCE_TIME kDeviceReportSpan = 50 * win32::kTicksPerMs;

// The renderer's reference clock: its time is the owner's (what the sink has played).
class SinkClock final : public CBaseReferenceClock {
 public:
  SinkClock(LPUNKNOWN owner, std::function<REFERENCE_TIME()> time)
      : CBaseReferenceClock(NAME("Audio renderer clock"), owner, nullptr, true), m_time(std::move(time)) {}
  ~SinkClock() override { StopAdviseThread(); }

 protected:
  REFERENCE_TIME GetPrivateTime() override { return m_time(); }

 private:
  std::function<REFERENCE_TIME()> m_time;
};

class AudioRenderer;

class AudioInputPin final : public CBaseInputPin {
 public:
  AudioInputPin(AudioRenderer* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    PcmLayout layout;
    return pmt != nullptr && pcmLayout(*pmt, &layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  AudioRenderer* m_renderer;
};

class AudioRenderer final : public CBaseFilter, public IBasicAudio, public IAudioRendererStatus {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* r = new AudioRenderer(outer);
    if (phr) *phr = S_OK;
    return r;
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
    if (riid == IID_IAudioRendererStatus) return GetInterface(static_cast<IAudioRendererStatus*>(this), ppv);
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(m_clock.get()), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  HRESULT Stop() override {
    CAutoLock lock(&m_filterLock);
    {
      std::lock_guard g(m_playLock);
      m_stopping = true;
      dropQueued();
    }
    if (m_device) m_device->stop();
    {
      std::lock_guard g(m_playLock);
      if (m_device) m_deviceQueued = m_device->played();
    }
    m_wakeEvent.Set();
    const HRESULT hr = CBaseFilter::Stop();
    std::lock_guard g(m_playLock);
    m_stopping = false;
    m_playState = m_State;
    return hr;
  }
  // The device output is opened as streaming begins, on the thread that runs the graph.
  HRESULT Pause() override {
    CAutoLock lock(&m_filterLock);
    if (m_State == State_Stopped) {
      if (!m_deviceTried) {
        m_deviceTried = true;
        m_device = outside::DeviceOutput::open();
        m_deviceForClock = m_device.get();
      }
      if (m_device) m_device->resume();
    }
    const HRESULT hr = CBaseFilter::Pause();
    std::lock_guard g(m_playLock);
    m_playState = m_State;
    return hr;
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_filterLock);
    const HRESULT hr = CBaseFilter::Run(tStart);
    {
      std::lock_guard g(m_playLock);
      m_playState = m_State;
      m_playStart = m_tStart;
    }
    m_wakeEvent.Set();
    return hr;
  }

  // ---- IDispatch: not offered
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, void*, void*, UINT*) override { return E_NOTIMPL; }

  // ---- IBasicAudio
  HRESULT put_Volume(LONG volume) override {
    if (volume < kMinVolume || volume > 0) return E_INVALIDARG;
    m_volume = volume;
    return S_OK;
  }
  HRESULT get_Volume(LONG* volume) override {
    if (volume == nullptr) return E_POINTER;
    *volume = m_volume;
    return S_OK;
  }
  HRESULT put_Balance(LONG balance) override {
    if (balance < -kMaxBalance || balance > kMaxBalance) return E_INVALIDARG;
    m_balance = balance;
    return S_OK;
  }
  HRESULT get_Balance(LONG* balance) override {
    if (balance == nullptr) return E_POINTER;
    *balance = m_balance;
    return S_OK;
  }

  // ---- IAudioRendererStatus
  HRESULT GetReceivedFrames(ULONGLONG* frames) override {
    if (frames == nullptr) return E_POINTER;
    std::lock_guard g(m_playLock);
    *frames = m_received;
    return S_OK;
  }
  HRESULT GetPlayedFrames(ULONGLONG* frames) override {
    if (frames == nullptr) return E_POINTER;
    std::lock_guard g(m_playLock);
    if (m_device) {
      *frames = heardOf(*m_device);
      return S_OK;
    }
    const std::uint64_t partial = playedOfQueued();  // moves whole samples into m_played first
    *frames = m_played + partial;
    return S_OK;
  }
  HRESULT GetOutputKind(DWORD* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = m_device ? kAudioOutputDevice : kAudioOutputSilent;
    return S_OK;
  }

  // ---- from the pin
  HRESULT setInput(const CMediaType& type) {
    PcmLayout layout;
    if (!pcmLayout(type, &layout)) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard g(m_playLock);
    m_layout = layout;
    m_swr.reset();
    if (layout == PcmLayout{2, kRate, 16}) return S_OK;
    SwrContext* s = nullptr;
    AVChannelLayout in{};
    av_channel_layout_default(&in, layout.channels);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const int r = swr_alloc_set_opts2(&s, &stereo, AV_SAMPLE_FMT_S16, kRate, &in, sampleFormat(layout.bits), layout.rate,
                                      0, nullptr);
    av_channel_layout_uninit(&in);
    if (r < 0 || swr_init(s) < 0) {
      swr_free(&s);
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_swr.reset(s);
    return S_OK;
  }

  HRESULT render(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    const LONG length = std::clamp<LONG>(sample->GetActualDataLength(), 0, sample->GetSize());
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    std::unique_lock lock(m_playLock);
    const int blockAlign = m_layout.channels * m_layout.bits / 8;
    if (blockAlign <= 0) return S_OK;
    const int inFrames = length / blockAlign;
    std::uint64_t frames = static_cast<std::uint64_t>(inFrames);
    if (m_swr) {
      const int room = swr_get_out_samples(m_swr.get(), inFrames);
      if (room <= 0) return S_OK;
      m_pcm.resize(static_cast<std::size_t>(room) * 2);
      std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(m_pcm.data())};
      const std::uint8_t* in[1] = {data};
      const int made = swr_convert(m_swr.get(), out, room, in, inFrames);
      frames = made > 0 ? static_cast<std::uint64_t>(made) : 0;
    }
    if (frames == 0) return S_OK;
    if (m_device) {
      // While paused the stream waits for the run; a stop or flush lets the sample go.
      while (m_playState == State_Paused && !m_stopping && !m_flushing) {
        lock.unlock();
        m_wakeEvent.Wait();
        lock.lock();
      }
      if (m_stopping || m_flushing || m_playState == State_Stopped) return S_FALSE;
      const auto* pcm = m_swr ? m_pcm.data() : reinterpret_cast<const std::int16_t*>(data);
      float left = 1.0f, right = 1.0f;
      gains(&left, &right);
      // A timed sample is heard at its time on the clock: silence fills the time before it, and
      // the part that is already late is left out.
      std::uint64_t silence = 0, skip = 0;
      if (timed && m_pClock != nullptr && m_playState == State_Running) {
        // Everything handed over and not heard yet is heard before this sample.
        const std::uint64_t heard = heardOf(*m_device);
        const std::uint64_t queued = m_deviceQueued > heard ? m_deviceQueued - heard : 0;
        const REFERENCE_TIME heardAt = streamTime() + static_cast<REFERENCE_TIME>(queued) * win32::kTicksPerSecond / kRate;
        const REFERENCE_TIME ahead = start - heardAt;
        if (ahead > kSyncTolerance && ahead <= kMaxSilence)
          silence = static_cast<std::uint64_t>(ahead) * kRate / win32::kTicksPerSecond;
        else if (ahead < -kSyncTolerance)
          skip = std::min<std::uint64_t>(frames, static_cast<std::uint64_t>(-ahead) * kRate / win32::kTicksPerSecond);
      }
      m_received += frames;
      m_deviceQueued = std::max(m_deviceQueued, m_device->played()) + silence + (frames - skip);
      lock.unlock();  // the device paces the stream: the play waits while its ring is full
      static const std::vector<std::int16_t> kSilence(2 * kRate / 10, 0);
      for (std::uint64_t left_ = silence; left_ > 0;) {
        const auto n = std::min<std::uint64_t>(left_, kSilence.size() / 2);
        if (!m_device->play(kSilence.data(), static_cast<int>(n), 1.0f, 1.0f)) return S_FALSE;
        left_ -= n;
      }
      if (skip >= frames) return S_OK;
      return m_device->play(pcm + 2 * skip, static_cast<int>(frames - skip), left, right) ? S_OK : S_FALSE;
    }
    if (m_pClock == nullptr) {
      m_received += frames;
      m_played += frames;
      return S_OK;
    }
    // A sample without a time plays right after the one before, as on a sound card; after a gap
    // it plays from now.
    if (!timed) {
      const REFERENCE_TIME now = streamTime();
      start = m_nextValid && m_nextStart > now ? m_nextStart : now;
    }
    m_nextStart = start + static_cast<REFERENCE_TIME>(frames) * win32::kTicksPerSecond / kRate;
    m_nextValid = true;
    // Held until the clock is near the sample's time (an advise of the graph clock), or until a
    // stop or flush; while paused the sample waits for the run.
    for (;;) {
      if (m_stopping || m_flushing || m_playState == State_Stopped) return S_FALSE;
      if (m_playState == State_Running) {
        if (start - kLead - streamTime() <= 0) break;
        DWORD_PTR cookie = 0;
        const bool advised = SUCCEEDED(m_pClock->AdviseTime(m_playStart, start - kLead, reinterpret_cast<HEVENT>(static_cast<HANDLE>(m_adviseEvent)), &cookie));
        lock.unlock();
        const HANDLE events[2] = {m_adviseEvent, m_wakeEvent};
        if (advised) WaitForMultipleObjects(2, events, FALSE, INFINITE);
        lock.lock();
        if (advised) m_pClock->Unadvise(cookie);
        if (!advised) break;  // a clock that cannot advise does not hold the stream
      } else {
        lock.unlock();
        m_wakeEvent.Wait();
        lock.lock();
      }
    }
    m_received += frames;
    m_queue.push_back({start, frames});
    return S_OK;
  }

  void beginFlush() {
    if (m_device) m_device->flush();
    {
      std::lock_guard g(m_playLock);
      m_flushing = true;
      dropQueued();
      if (m_device) m_deviceQueued = m_device->played();
    }
    m_wakeEvent.Set();
  }
  void endFlush() {
    std::lock_guard g(m_playLock);
    m_flushing = false;
  }
  void endOfStream() { NotifyEvent(EC_COMPLETE, S_OK, 0); }

 private:
  friend class AudioInputPin;
  struct Queued {
    REFERENCE_TIME start;
    std::uint64_t frames;
  };

  explicit AudioRenderer(LPUNKNOWN outer)
      : CBaseFilter(NAME("Audio renderer"), outer, &m_filterLock, CLSID_DSoundRender), m_pin(this, &m_filterLock),
        m_clock(std::make_unique<SinkClock>(GetOwner(), [this] { return sinkTime(); })) {}
  ~AudioRenderer() override { m_clock.reset(); }

  // The clock's time: the platform clock's, moved on by the device's frames while it plays.
  REFERENCE_TIME sinkTime() {
    const REFERENCE_TIME now = win32::monotonicNow();
    std::lock_guard g(m_clockLock);
    REFERENCE_TIME t = m_clockTime + (now - m_clockMonotonic);
    if (outside::DeviceOutput* device = m_deviceForClock.load()) {
      const std::uint64_t played = heardOf(*device);
      if (played != m_clockPlayed) {
        // A report after a stall (or the first) anchors the device's frames where the clock is.
        if (now - m_clockReportAt > kDeviceReportSpan) {
          m_anchorTime = m_clockTime;
          m_anchorPlayed = m_clockPlayed;
        }
        m_clockPlayed = played;
        m_clockReportAt = now;
      }
      if (now - m_clockReportAt <= kDeviceReportSpan) {
        const REFERENCE_TIME position =
            m_anchorTime + static_cast<REFERENCE_TIME>((m_clockPlayed - m_anchorPlayed) * win32::kTicksPerSecond / kRate);
        t = position + (now - m_clockReportAt);
      }
    }
    t = std::max(t, m_clockTime);
    m_clockTime = t;
    m_clockMonotonic = now;
    return t;
  }

  // Frames the device has sounded: taken less still held.
  // The two are read apart: a pair read while the device took more is read again, and the last
  // try errs low (the frames taken before the held count was read).
  static std::uint64_t heardOf(const outside::DeviceOutput& device) {
    std::uint64_t taken = device.played();
    for (int tries = 0;; ++tries) {
      const std::uint64_t held = device.held();
      const std::uint64_t after = device.played();
      if (after == taken || tries == 2) return taken - std::min(held, taken);
      taken = after;
    }
  }

  // Volume (hundredths of a decibel) and balance (the other side attenuated by as much) as gains.
  void gains(float* left, float* right) const {
    const float volume = std::pow(10.0f, static_cast<float>(m_volume.load()) / 2000.0f);
    const LONG balance = m_balance.load();
    *left = volume * (balance > 0 ? std::pow(10.0f, static_cast<float>(-balance) / 2000.0f) : 1.0f);
    *right = volume * (balance < 0 ? std::pow(10.0f, static_cast<float>(balance) / 2000.0f) : 1.0f);
  }
  // The graph clock's stream time; the clock changes only while the graph is stopped. Under m_playLock.
  REFERENCE_TIME streamTime() {
    REFERENCE_TIME now = 0;
    if (m_pClock == nullptr || FAILED(m_pClock->GetTime(&now))) return 0;
    return now - m_playStart;
  }
  // Frames of the queue the clock has passed; whole samples leave the queue. Under m_playLock.
  std::uint64_t playedOfQueued() {
    if (m_queue.empty() || m_playState != State_Running) return 0;
    const REFERENCE_TIME now = streamTime();
    std::uint64_t partial = 0;
    while (!m_queue.empty()) {
      const Queued& q = m_queue.front();
      if (now <= q.start) break;
      const std::uint64_t passed = static_cast<std::uint64_t>(now - q.start) * kRate / win32::kTicksPerSecond;
      if (passed >= q.frames) {
        m_played += q.frames;
        m_queue.pop_front();
        continue;
      }
      partial = passed;
      break;
    }
    return partial;
  }
  void dropQueued() {
    playedOfQueued();
    m_queue.clear();
    m_nextValid = false;
  }

  CCritSec m_filterLock;
  AudioInputPin m_pin;
  std::atomic<LONG> m_volume{0};
  std::atomic<LONG> m_balance{0};
  std::mutex m_playLock;
  CAMEvent m_adviseEvent;
  CAMEvent m_wakeEvent;  // a stop, a flush or the run
  bool m_stopping = false;
  bool m_flushing = false;
  // The filter's state and start time as the stream sees them: copies made under the play lock by
  // Run, Pause and Stop, which change the originals under the filter lock only.
  FILTER_STATE m_playState = State_Stopped;
  REFERENCE_TIME m_playStart = 0;
  PcmLayout m_layout;
  outside::SwrPtr m_swr;
  std::vector<std::int16_t> m_pcm;
  std::deque<Queued> m_queue;
  bool m_deviceTried = false;
  std::unique_ptr<outside::DeviceOutput> m_device;
  REFERENCE_TIME m_nextStart = 0;  // where the next untimed sample plays
  bool m_nextValid = false;
  std::uint64_t m_received = 0;
  std::uint64_t m_played = 0;
  std::uint64_t m_deviceQueued = 0;  // frames handed to the device, silence included
  // The clock: its last time and the platform time it was read at, and the device's frames.
  std::mutex m_clockLock;
  std::atomic<outside::DeviceOutput*> m_deviceForClock{nullptr};
  REFERENCE_TIME m_clockTime = win32::monotonicNow();
  REFERENCE_TIME m_clockMonotonic = m_clockTime;
  REFERENCE_TIME m_clockReportAt = 0;
  std::uint64_t m_clockPlayed = 0;
  REFERENCE_TIME m_anchorTime = 0;
  std::uint64_t m_anchorPlayed = 0;
  std::unique_ptr<SinkClock> m_clock;
};

AudioInputPin::AudioInputPin(AudioRenderer* filter, CCritSec* lock)
    : CBaseInputPin(NAME("Audio renderer input"), filter, lock, nullptr, u"Audio Input pin (rendered)"),
      m_renderer(filter) {}

HRESULT AudioInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  return SUCCEEDED(hr) ? m_renderer->setInput(*pmt) : hr;
}

HRESULT AudioInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* changed = nullptr;
  if (pSample->GetMediaType(&changed) == S_OK && changed) {
    const CMediaType type(*changed);
    DeleteMediaType(changed);
    hr = m_renderer->setInput(type);
    if (FAILED(hr)) return hr;
  }
  return m_renderer->render(pSample);
}

HRESULT AudioInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_renderer->endOfStream();
  return S_OK;
}

HRESULT AudioInputPin::BeginFlush() {
  m_renderer->beginFlush();
  return CBaseInputPin::BeginFlush();
}

HRESULT AudioInputPin::EndFlush() {
  m_renderer->endFlush();
  return CBaseInputPin::EndFlush();
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Audio Input pin (rendered)", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes}};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_DSoundRender, u"Default DirectSound Device", MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Default DirectSound Device", &CLSID_DSoundRender, AudioRenderer::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
