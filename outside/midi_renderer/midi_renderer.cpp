// The MIDI renderer: one input pin that takes a MIDI file from an asynchronous file source, reads
// the whole file when it connects (midi_file.h) and loads a General MIDI sound font into a
// FluidSynth synthesiser; while the graph runs, a thread feeds the song's events to the
// synthesiser at their times and plays what it makes, in 20-ms blocks of 48 kHz stereo, to the
// audio output the audio renderer uses (device_output.h). Without one the blocks go to a silent
// sink, each once the graph clock is within a short lead of its time; a sink a test sets takes
// them the same way, in place of either.
// IMediaSeeking on the filter gives the song's duration and position and seeks: the synthesiser is
// reset and every controller, program and system-exclusive message before the new position is
// replayed, so the song goes on with the right instruments.
//
// Locks, in order: the filter lock, then m_mu (the song, the synthesiser, the position and the
// thread's flags; never held across a call out of the filter or a wait on the audio output).
#include "outside/midi_renderer/midi_renderer.h"

#include <fluidsynth.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "medialib/stream_source_contract.h"
#include "outside/audio_renderer/audio_renderer_status.h"
#include "outside/audio_renderer/device_output.h"
#include "outside/midi_renderer/midi_file.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/control.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/standard_classes.h"
#include "platform/win32/clock.h"
#include "platform/win32/trace.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = kRate / 50;  // 20 ms
// A block is played this far ahead of the clock, about what a sound card's buffer holds.
constexpr REFERENCE_TIME kLead = 200 * win32::kTicksPerMs;
// A paced wait looks at the clock again at least this often.
constexpr std::int64_t kPaceStep = 20 * win32::kTicksPerMs;
// Notes still sounding at the song's end (releases, reverberation) play this much longer.
constexpr REFERENCE_TIME kTail = win32::kTicksPerSecond;
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// The General MIDI sound fonts of Debian's fluid-soundfont-gm, the distribution's choice first;
// DTV_MIDI_SOUNDFONT names another.
constexpr const char* kSoundFonts[] = {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                       "/usr/share/sounds/sf3/default-GM.sf3"};

struct SettingsDelete {
  void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDelete {
  void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};
using SettingsPtr = std::unique_ptr<fluid_settings_t, SettingsDelete>;
using SynthPtr = std::unique_ptr<fluid_synth_t, SynthDelete>;

std::int64_t frameOf(REFERENCE_TIME time) { return time * kRate / win32::kTicksPerSecond; }
REFERENCE_TIME timeOf(std::int64_t frame) { return frame * win32::kTicksPerSecond / kRate; }

// A synthesiser with the General MIDI sound font loaded; null (traced) when there is none.
struct Synthesiser {
  SettingsPtr settings;
  SynthPtr synth;
};
std::unique_ptr<Synthesiser> makeSynthesiser() {
  auto made = std::make_unique<Synthesiser>();
  made->settings.reset(new_fluid_settings());
  if (!made->settings) return nullptr;
  fluid_settings_setnum(made->settings.get(), "synth.sample-rate", kRate);
  // Samples are read from the font as instruments are first used, not all at start.
  fluid_settings_setint(made->settings.get(), "synth.dynamic-sample-loading", 1);
  made->synth.reset(new_fluid_synth(made->settings.get()));
  if (!made->synth) return nullptr;
  std::vector<const char*> fonts;
  if (const char* chosen = std::getenv("DTV_MIDI_SOUNDFONT"); chosen != nullptr && *chosen != 0) fonts.push_back(chosen);
  fonts.insert(fonts.end(), std::begin(kSoundFonts), std::end(kSoundFonts));
  for (const char* font : fonts)
    if (fluid_is_soundfont(font) && fluid_synth_sfload(made->synth.get(), font, 1) != FLUID_FAILED) return made;
  OutputDebugStringW(u"MIDI renderer: no General MIDI sound font could be loaded; install the fluid-soundfont-gm "
                     u"package or name a sound font in DTV_MIDI_SOUNDFONT\n");
  return nullptr;
}

class MidiRenderer;

class MidiInputPin final : public CBasePin {
 public:
  MidiInputPin(MidiRenderer* filter, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == MEDIATYPE_Midi ? S_OK : S_FALSE;
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

 private:
  MidiRenderer* m_renderer;
};

class MidiRenderer final : public CBaseFilter,
                           public IMediaSeeking,
                           public IAudioRendererStatus,
                           public IMidiRendererOutput {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    if (phr) *phr = S_OK;
    return new MidiRenderer(outer);
  }
  ~MidiRenderer() override {
    stopThread();
    if (m_sink) m_sink->Release();
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IAudioRendererStatus) return GetInterface(static_cast<IAudioRendererStatus*>(this), ppv);
    if (riid == IID_IMidiRendererOutput) return GetInterface(static_cast<IMidiRendererOutput*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  HRESULT Stop() override {
    stopThread();
    CAutoLock lock(&m_filterLock);
    return CBaseFilter::Stop();
  }
  // The audio output is opened as streaming first begins, on the thread that runs the graph.
  HRESULT Pause() override {
    CAutoLock lock(&m_filterLock);
    const bool wasStopped = m_State == State_Stopped;
    if (wasStopped && !m_deviceTried) {
      m_deviceTried = true;
      std::unique_ptr<outside::DeviceOutput> device = outside::DeviceOutput::open();
      std::lock_guard g(m_mu);
      m_device = std::move(device);
    }
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    {
      std::lock_guard g(m_mu);
      if (m_running) m_pausedAt = streamTimeLocked();
      m_running = false;
    }
    m_cv.notify_all();
    if (wasStopped) startThread();
    return hr;
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_filterLock);
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    {
      std::lock_guard g(m_mu);
      m_runStart = tStart;
      m_runStartMono = win32::monotonicNow();
      m_running = true;
    }
    m_cv.notify_all();
    return hr;
  }

  // ---- IMediaSeeking
  HRESULT GetCapabilities(DWORD* pCapabilities) override {
    if (!pCapabilities) return E_POINTER;
    *pCapabilities = kCapabilities;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD* pCapabilities) override {
    if (!pCapabilities) return E_POINTER;
    const DWORD wanted = *pCapabilities;
    *pCapabilities &= kCapabilities;
    if (*pCapabilities == wanted) return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
  }
  HRESULT IsFormatSupported(const GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT QueryPreferredFormat(GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    std::lock_guard g(m_mu);
    *pFormat = m_timeFormat;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    std::lock_guard g(m_mu);
    return *pFormat == m_timeFormat ? S_OK : S_FALSE;
  }
  // Media time, or none at all (positions are then refused).
  HRESULT SetTimeFormat(const GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    if (*pFormat != TIME_FORMAT_MEDIA_TIME && *pFormat != TIME_FORMAT_NONE) return E_INVALIDARG;
    std::lock_guard g(m_mu);
    m_timeFormat = *pFormat;
    return S_OK;
  }
  HRESULT GetDuration(LONGLONG* pDuration) override {
    if (!pDuration) return E_POINTER;
    std::lock_guard g(m_mu);
    if (!m_song || m_timeFormat != TIME_FORMAT_MEDIA_TIME) return E_FAIL;
    *pDuration = m_song->duration;
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG* pStop) override { return GetDuration(pStop); }
  // Where the clock has got to in the song: never past what has been played.
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override {
    if (!pCurrent) return E_POINTER;
    std::lock_guard g(m_mu);
    if (!m_song || m_timeFormat != TIME_FORMAT_MEDIA_TIME) return E_FAIL;
    REFERENCE_TIME position = m_played;
    if (m_running && m_clock != nullptr && !m_rebase)
      position = std::clamp<REFERENCE_TIME>(m_mediaBase + (streamTimeLocked() - m_streamBase), m_mediaBase, m_played);
    *pCurrent = std::min<REFERENCE_TIME>(position, m_song->duration);
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                            const GUID* pSourceFormat) override {
    if (!pTarget) return E_POINTER;
    const bool targetMedia = !pTargetFormat || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
    const bool sourceMedia = !pSourceFormat || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
    if (!targetMedia || !sourceMedia) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* /*pStop*/, DWORD /*dwStopFlags*/) override {
    const DWORD how = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    if (how == AM_SEEKING_NoPositioning) return S_OK;
    if (!pCurrent) return E_POINTER;
    outside::DeviceOutput* device = nullptr;
    {
      std::lock_guard g(m_mu);
      if (!m_song || m_timeFormat != TIME_FORMAT_MEDIA_TIME) return E_FAIL;
      LONGLONG target = *pCurrent;
      if (how == AM_SEEKING_RelativePositioning) target += m_played;
      else if (how != AM_SEEKING_AbsolutePositioning) return E_INVALIDARG;
      repositionLocked(std::clamp<LONGLONG>(target, 0, m_song->duration));
      device = m_device.get();
    }
    // What the audio output still holds is of the old position (the output lives as long as the
    // filter once made).
    if (device) device->flush();
    m_cv.notify_all();
    return S_OK;
  }
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
    if (pCurrent) {
      const HRESULT hr = GetCurrentPosition(pCurrent);
      if (FAILED(hr)) return hr;
    }
    return pStop ? GetStopPosition(pStop) : S_OK;
  }
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
    if (pEarliest) *pEarliest = 0;
    return pLatest ? GetDuration(pLatest) : S_OK;
  }
  // The song plays at its own tempo only.
  HRESULT SetRate(double dRate) override { return dRate == 1.0 ? S_OK : E_INVALIDARG; }
  HRESULT GetRate(double* pdRate) override {
    if (!pdRate) return E_POINTER;
    *pdRate = 1.0;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* pllPreroll) override {
    if (!pllPreroll) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
  }

  // ---- IAudioRendererStatus: frames made by the synthesiser, frames played, where they went
  HRESULT GetReceivedFrames(ULONGLONG* frames) override {
    if (frames == nullptr) return E_POINTER;
    std::lock_guard g(m_mu);
    *frames = m_framesMade;
    return S_OK;
  }
  HRESULT GetPlayedFrames(ULONGLONG* frames) override {
    if (frames == nullptr) return E_POINTER;
    std::lock_guard g(m_mu);
    *frames = m_framesPlayed;
    return S_OK;
  }
  HRESULT GetOutputKind(DWORD* kind) override {
    if (kind == nullptr) return E_POINTER;
    std::lock_guard g(m_mu);
    *kind = m_device && !m_sink ? kAudioOutputDevice : kAudioOutputSilent;
    return S_OK;
  }

  // ---- IMidiRendererOutput
  HRESULT SetSink(IPcmSink* sink) override {
    CAutoLock lock(&m_filterLock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    if (sink) sink->AddRef();
    std::lock_guard g(m_mu);
    if (m_sink) m_sink->Release();
    m_sink = sink;
    return S_OK;
  }

  // ---- from the pin: the file is read and the synthesiser made while the input connects
  HRESULT load(IPin* peer) {
    IAsyncReader* reader = nullptr;
    if (FAILED(peer->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || reader == nullptr)
      return VFW_E_NO_TRANSPORT;
    LONGLONG total = 0, available = 0;
    std::vector<std::uint8_t> bytes;
    HRESULT hr = reader->Length(&total, &available);
    if (SUCCEEDED(hr) && (total <= 0 || static_cast<std::uint64_t>(total) > midi::kMaxMidiFileBytes))
      hr = VFW_E_TYPE_NOT_ACCEPTED;
    if (SUCCEEDED(hr)) {
      bytes.resize(static_cast<std::size_t>(total));
      hr = reader->SyncRead(0, static_cast<LONG>(total), bytes.data());
    }
    reader->Release();
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    std::optional<midi::Song> song = midi::readMidiFile(bytes.data(), bytes.size());
    if (!song) {
      OutputDebugStringW(u"MIDI renderer: the file is no standard MIDI file\n");
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    std::unique_ptr<Synthesiser> synthesiser = makeSynthesiser();
    if (!synthesiser) return E_FAIL;
    std::lock_guard g(m_mu);
    m_song = std::make_unique<midi::Song>(std::move(*song));
    m_synth = std::move(synthesiser);
    repositionLocked(0);
    return S_OK;
  }
  void unload() {
    std::lock_guard g(m_mu);
    m_song.reset();
    m_synth.reset();
  }

 private:
  explicit MidiRenderer(LPUNKNOWN outer)
      : CBaseFilter(NAME("MIDI renderer"), outer, &m_filterLock, CLSID_AVIMIDIRender), m_pin(this, &m_filterLock) {}

  void startThread() {
    if (m_thread.joinable()) return;
    if (m_device) m_device->resume();
    {
      std::lock_guard g(m_mu);
      if (m_clock) m_clock->Release();
      m_clock = m_pClock;
      if (m_clock) m_clock->AddRef();
      m_exit = false;
      m_ended = false;
      // A graph run after a stop counts its stream time from 0 again.
      m_rebase = true;
      m_pausedAt = 0;
      // Made but not played before the stop: made again from where playing stopped.
      if (m_song) repositionLocked(m_played);
    }
    m_thread = win32::startClockThread([this] { playLoop(); });
  }
  void stopThread() {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard g(m_mu);
      m_exit = true;
    }
    m_cv.notify_all();
    if (m_device) m_device->stop();  // wakes a play waiting for room
    m_thread.join();
    std::lock_guard g(m_mu);
    m_running = false;
    if (m_clock) {
      m_clock->Release();
      m_clock = nullptr;
    }
  }

  // The graph clock's stream time (the monotonic clock's without a graph clock). Under m_mu.
  REFERENCE_TIME streamTimeLocked() {
    if (!m_running) return m_pausedAt;
    REFERENCE_TIME now = 0;
    if (m_clock != nullptr && SUCCEEDED(m_clock->GetTime(&now))) return now - m_runStart;
    return win32::monotonicNow() - m_runStartMono;
  }

  // Moves the song to `target`: the synthesiser is silenced and reset, then every message but the
  // notes before the target is replayed. Under m_mu.
  void repositionLocked(REFERENCE_TIME target) {
    fluid_synth_t* synth = m_synth->synth.get();
    fluid_synth_system_reset(synth);
    m_next = 0;
    const auto& events = m_song->events;
    for (; m_next < events.size() && events[m_next].time < target; ++m_next) {
      const midi::Event& e = events[m_next];
      const std::uint8_t kind = e.status & 0xF0;
      if (kind != 0x80 && kind != 0x90 && kind != 0xA0) send(e);
    }
    m_frame = frameOf(target);
    m_played = target;
    m_mediaBase = target;
    m_ended = false;
    ++m_generation;
    // A seek while running plays the new position from now; otherwise from the next run.
    if (m_running && !m_rebase) m_streamBase = streamTimeLocked();
    else m_rebase = true;
  }

  void send(const midi::Event& e) {
    fluid_synth_t* synth = m_synth->synth.get();
    const int channel = e.status & 0x0F;
    switch (e.status & 0xF0) {
      case 0x80: fluid_synth_noteoff(synth, channel, e.data1); break;
      case 0x90:
        if (e.data2 == 0) fluid_synth_noteoff(synth, channel, e.data1);
        else fluid_synth_noteon(synth, channel, e.data1, e.data2);
        break;
      case 0xA0: fluid_synth_key_pressure(synth, channel, e.data1, e.data2); break;
      case 0xB0: fluid_synth_cc(synth, channel, e.data1, e.data2); break;
      case 0xC0: fluid_synth_program_change(synth, channel, e.data1); break;
      case 0xD0: fluid_synth_channel_pressure(synth, channel, e.data1); break;
      case 0xE0: fluid_synth_pitch_bend(synth, channel, e.data2 << 7 | e.data1); break;
      case 0xF0:
        if (!e.sysex.empty())
          fluid_synth_sysex(synth, reinterpret_cast<const char*>(e.sysex.data()), static_cast<int>(e.sysex.size()),
                            nullptr, nullptr, nullptr, 0);
        break;
      default: break;
    }
  }

  // One block: the events up to its end sent at their frames, the sound between made. Under m_mu.
  void makeBlockLocked(std::int16_t* pcm, int frames) {
    fluid_synth_t* synth = m_synth->synth.get();
    const auto& events = m_song->events;
    int made = 0;
    while (made < frames) {
      int upTo = frames;
      while (m_next < events.size()) {
        const std::int64_t at = frameOf(events[m_next].time) - m_frame;
        if (at > made) {
          upTo = static_cast<int>(std::min<std::int64_t>(at, frames));
          break;
        }
        send(events[m_next++]);
      }
      fluid_synth_write_s16(synth, upTo - made, pcm + 2 * made, 0, 2, pcm + 2 * made, 1, 2);
      m_frame += upTo - made;
      made = upTo;
    }
    m_framesMade += static_cast<std::uint64_t>(frames);
  }

  // Holds the thread until the clock is within the lead of `streamTime`; false when a stop or a
  // seek cut the wait short. Under m_mu (released while waiting).
  bool paceLocked(std::unique_lock<std::mutex>& lock, REFERENCE_TIME streamTime, std::uint64_t generation) {
    for (;;) {
      if (m_exit || m_generation != generation) return false;
      std::int64_t deadline = win32::kNoDeadline;
      const bool running = m_running;
      if (running) {
        const REFERENCE_TIME wait = streamTime - kLead - streamTimeLocked();
        if (wait <= 0) return true;
        deadline = win32::monotonicNow() + std::min<std::int64_t>(wait, kPaceStep);
      }
      win32::currentClock().waitUntil(lock, m_cv, deadline, [&] {
        return m_exit || m_generation != generation || m_running != running;
      });
    }
  }

  // What wakes the thread: the run, a seek, the stop (which ends it). It makes a block, waits for
  // the block's time and plays it, until the song and its tail are over.
  void playLoop() {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(kBlockFrames) * 2);
    std::unique_lock lock(m_mu);
    for (;;) {
      win32::currentClock().waitUntil(lock, m_cv, win32::kNoDeadline,
                                      [this] { return m_exit || (m_running && !m_ended); });
      if (m_exit) return;
      if (m_rebase) {
        m_streamBase = streamTimeLocked();
        m_mediaBase = timeOf(m_frame);
        m_rebase = false;
      }
      const std::uint64_t generation = m_generation;
      const REFERENCE_TIME blockTime = timeOf(m_frame);
      makeBlockLocked(pcm.data(), kBlockFrames);
      // The sink is set only while stopped, so it stays for the thread's whole run.
      IPcmSink* sink = m_sink;
      outside::DeviceOutput* device = sink == nullptr ? m_device.get() : nullptr;
      if (device == nullptr && !paceLocked(lock, m_streamBase + (blockTime - m_mediaBase), generation)) continue;
      lock.unlock();
      if (device) device->play(pcm.data(), kBlockFrames, 1.0f, 1.0f);
      else if (sink) sink->Play(pcm.data(), kBlockFrames);
      lock.lock();
      if (m_generation != generation) continue;  // a seek while playing: that block was of the old place
      m_framesPlayed += kBlockFrames;
      m_played = blockTime + timeOf(kBlockFrames);
      if (m_played >= m_song->duration + kTail) {
        m_ended = true;
        lock.unlock();
        NotifyEvent(EC_COMPLETE, S_OK, 0);
        lock.lock();
      }
    }
  }

  friend class MidiInputPin;
  CCritSec m_filterLock;
  MidiInputPin m_pin;
  std::thread m_thread;
  bool m_deviceTried = false;

  std::mutex m_mu;
  // Made once, at the first pause, and kept while the filter lives.
  std::unique_ptr<outside::DeviceOutput> m_device;
  IReferenceClock* m_clock = nullptr;  // referenced while the thread runs
  std::condition_variable m_cv;
  std::unique_ptr<midi::Song> m_song;
  std::unique_ptr<Synthesiser> m_synth;
  IPcmSink* m_sink = nullptr;  // referenced
  std::size_t m_next = 0;      // the next event to send
  std::int64_t m_frame = 0;    // the song's frame the next block starts at
  REFERENCE_TIME m_played = 0;  // the song's time played up to
  std::uint64_t m_generation = 0;  // moved on by every seek
  bool m_exit = false;
  bool m_running = false;
  bool m_ended = false;
  bool m_rebase = true;  // the next block sets the bases
  REFERENCE_TIME m_runStart = 0;
  std::int64_t m_runStartMono = 0;
  REFERENCE_TIME m_pausedAt = 0;
  // Stream time m_streamBase plays the song's time m_mediaBase.
  REFERENCE_TIME m_streamBase = 0;
  REFERENCE_TIME m_mediaBase = 0;
  std::uint64_t m_framesMade = 0;
  std::uint64_t m_framesPlayed = 0;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
};

MidiInputPin::MidiInputPin(MidiRenderer* filter, CCritSec* lock)
    : CBasePin(NAME("MIDI renderer input"), filter, lock, nullptr, u"Input", PINDIR_INPUT), m_renderer(filter) {}

HRESULT MidiInputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = CBasePin::CompleteConnect(pReceivePin);
  return FAILED(hr) ? hr : m_renderer->load(pReceivePin);
}

HRESULT MidiInputPin::BreakConnect() {
  m_renderer->unload();
  return CBasePin::BreakConnect();
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIATYPE_Midi}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes}};
// A normal merit: the graph builder brings it in for a MIDI file's source pin.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_AVIMIDIRender, u"MIDI Renderer", MERIT_NORMAL, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"MIDI Renderer", &CLSID_AVIMIDIRender, MidiRenderer::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
