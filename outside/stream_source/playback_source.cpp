/*
 * Turns packets from the demuxer into timed samples on the output pins and answers the graph's
 * seeking calls. One delivery thread reads a packet, lets produce() turn it into outputs, works
 * out their stream times, waits in paceTo() until they are nearly due, and pushes them to the
 * queue of their pin, whose own thread sends them on. Pause from the stopped state starts these
 * threads, and Stop or the destructor ends them. A seek keeps them alive: it raises the flushing
 * flag, flushes the pins and then the queues, moves the demuxer and the time bases, and undoes the
 * flush. That order matters, because the delivery thread may be blocked in a queue while it holds
 * m_workMu.
 */
#include "outside/stream_source/playback_source.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/win32/clock.h"

namespace streamsource {

namespace {

// Samples go downstream this far ahead of the clock, so decoders have them in time.
constexpr REFERENCE_TIME kLead = 300 * 10'000;
// After a seek the new position starts this far after the clock's present time.
constexpr REFERENCE_TIME kSeekLead = 100 * 10'000;
// A paced wait looks at the clock again at least this often (the clock may be an audio device's).
constexpr std::int64_t kPaceStep = 20 * 10'000;
constexpr double kMaxSpeed = 16.0;
// The PID caption packets are sent under (the caption renderer reads every packet it is given).
constexpr WORD kCaptionPid = 0x0130;

}  // namespace

// ---- pin

SourcePin::SourcePin(PlaybackSource* filter, CCritSec* lock, LPCWSTR name, const CMediaType& type, LONG bufferBytes,
                     LONG buffers)
    : CBaseOutputPin(NAME("playback source output"), filter, lock, nullptr, name),
      m_type(type),
      m_bufferBytes(bufferBytes),
      m_buffers(buffers) {}

// Compares the major type and subtype; the format block is not looked at. S_FALSE is a refusal
// although it counts as a success code, so a caller has to compare with S_OK.
HRESULT SourcePin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == *m_type.Type() && *pmt->Subtype() == *m_type.Subtype() ? S_OK : S_FALSE;
}

HRESULT SourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  // Position 0 is the one type on offer. This is a success code that ends an enumeration, unlike
  // the error for a negative position.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_type;
  return S_OK;
}

HRESULT SourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  // The larger of the peer's wish and the pin's own need is asked for, so neither side's minimum
  // is lost.
  pRequest->cBuffers = std::max(pRequest->cBuffers, m_buffers);
  pRequest->cbBuffer = std::max(pRequest->cbBuffer, m_bufferBytes);
  if (pRequest->cbAlign <= 0) pRequest->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant another size than was asked for, so the granted one is kept.
  // deliverBytes still asks each sample for its size.
  m_bufferBytes = actual.cbBuffer;
  return actual.cbBuffer > 0 ? S_OK : E_FAIL;
}

HRESULT SourcePin::deliverBytes(const std::uint8_t* bytes, std::size_t size, REFERENCE_TIME start,
                                REFERENCE_TIME stop, bool sync, bool discontinuity) {
  bool first = true;
  std::size_t at = 0;
  // Cuts the bytes to the size of the buffers: 10,000 bytes with 4,096-byte buffers go out as
  // 4,096, 4,096 and 1,808. With a size of 0 nothing is sent and the result is S_OK.
  while (at < size) {
    IMediaSample* sample = nullptr;
    // Blocks until the allocator has a free buffer, which is why this runs on the queue's thread
    // and not on the one that reads packets.
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    const std::size_t room = static_cast<std::size_t>(std::max<LONG>(0, sample->GetSize()));
    const std::size_t take = std::min(room, size - at);
    // Without this check a sample with no room would make the loop run forever, since `at` would
    // never advance.
    if (buffer == nullptr || take == 0) {
      sample->Release();
      return E_FAIL;
    }
    std::memcpy(buffer, bytes + at, take);
    sample->SetActualDataLength(static_cast<LONG>(take));
    if (first && start >= 0) {
      // An unknown duration arrives as stop == start; the stop is raised to at least start + 1 so
      // that the sample never has an empty interval.
      REFERENCE_TIME s = start, e = std::max(stop, start + 1);
      sample->SetTime(&s, &e);
    }
    sample->SetSyncPoint(first && sync ? TRUE : FALSE);
    sample->SetDiscontinuity(first && discontinuity ? TRUE : FALSE);
    hr = Deliver(sample);
    // Gives back the reference from GetDeliveryBuffer; without it the buffer would not return to
    // the allocator and later calls would run out of buffers.
    sample->Release();
    // S_FALSE from the peer also ends the loop, so the rest of a piece is dropped once its
    // beginning has been refused.
    if (hr != S_OK) return hr;
    at += take;
    first = false;
  }
  return S_OK;
}

// ---- a pin's delivery queue

// Samples (and the end of the stream) a pin delivers on its own thread, in order. The delivery
// thread's pacing keeps a queue to the lead's worth of samples; the bound is for untimed ones.
class DeliveryQueue {
 public:
  // Started in the constructor's body, when the mutex, the condition variable and the flags that
  // loop() uses have all been initialised.
  explicit DeliveryQueue(SourcePin* pin) : m_pin(pin) {
    m_thread = win32::startClockThread([this] { loop(); });
  }
  ~DeliveryQueue() {
    {
      // The flag is set under the mutex so that loop() cannot miss it between testing its
      // condition and going to sleep. The join waits for a delivery under way, so the peer must be
      // able to return from it.
      std::lock_guard<std::mutex> g(m_mu);
      m_exit = true;
      m_items.clear();
    }
    m_cv.notify_all();
    m_thread.join();
  }
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // Queues a sample (or, with `end`, the end of the stream); waits while the queue is full. Whatever
  // comes during a flush is dropped.
  void push(SourceOutput&& o, REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity, bool end) {
    std::unique_lock<std::mutex> g(m_mu);
    // The caller is the delivery thread, which holds m_workMu while it waits here. A stop or a
    // seek therefore has to call beginFlush before it takes m_workMu or joins that thread.
    win32::currentClock().waitUntil(g, m_cv, win32::kNoDeadline,
                                    [this] { return m_exit || m_flushing || m_items.size() < kMaxItems; });
    if (m_exit || m_flushing) return;
    m_items.push_back({std::move(o.bytes), start, stop, o.sync, discontinuity, end});
    // One condition variable serves the loop, a waiting push and a waiting beginFlush, so all of
    // them are woken and each tests its own condition.
    m_cv.notify_all();
  }
  // Drops what is queued and waits until a delivery under way has come back (the pin's peer is
  // flushing, so it does); pushes are dropped until endFlush.
  void beginFlush() {
    std::unique_lock<std::mutex> g(m_mu);
    m_flushing = true;
    m_items.clear();
    m_cv.notify_all();
    // Once this returns, no sample queued before the flush is still on its way downstream.
    win32::currentClock().waitUntil(g, m_cv, win32::kNoDeadline, [this] { return !m_busy; });
  }
  void endFlush() {
    std::lock_guard<std::mutex> g(m_mu);
    m_flushing = false;
  }

 private:
  static constexpr std::size_t kMaxItems = 64;
  // The end of the stream travels as an item of its own, so it reaches the peer after the samples
  // queued before it.
  struct Item {
    std::vector<std::uint8_t> bytes;
    REFERENCE_TIME start, stop;
    bool sync, discontinuity, end;
  };

  void loop() {
    std::unique_lock<std::mutex> g(m_mu);
    for (;;) {
      win32::currentClock().waitUntil(g, m_cv, win32::kNoDeadline, [this] { return m_exit || !m_items.empty(); });
      if (m_exit) return;
      Item item = std::move(m_items.front());
      m_items.pop_front();
      // Set under the same lock as the removal from the queue, so beginFlush cannot find the queue
      // empty and idle while this item is still to be delivered.
      m_busy = true;
      m_cv.notify_all();
      // The delivery may block for as long as the renderer likes; with the mutex released, push
      // can still queue samples and beginFlush can still raise its flag.
      g.unlock();
      if (item.end)
        m_pin->DeliverEndOfStream();
      else
        // A pin that refuses (stopping, flushing) loses this sample alone.
        m_pin->deliverBytes(item.bytes.data(), item.bytes.size(), item.start, item.stop, item.sync, item.discontinuity);
      g.lock();
      m_busy = false;
      m_cv.notify_all();
    }
  }

  SourcePin* m_pin;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<Item> m_items;
  bool m_busy = false;
  bool m_flushing = false;
  bool m_exit = false;
  std::thread m_thread;
};

// ---- filter

PlaybackSource::PlaybackSource(ObjectName name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_lock, clsid) {}

// Covers a filter released without Stop: destroying a std::thread that is still joinable ends the
// process.
PlaybackSource::~PlaybackSource() { stopThread(); }

HRESULT PlaybackSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int PlaybackSource::GetPinCount() { return static_cast<int>(m_pins.size()); }

CBasePin* PlaybackSource::GetPin(int n) {
  return n >= 0 && n < static_cast<int>(m_pins.size()) ? m_pins[static_cast<std::size_t>(n)].get() : nullptr;
}

void PlaybackSource::adopt(std::unique_ptr<MediaDemux> demux, std::vector<std::unique_ptr<SourcePin>> pins) {
  CAutoLock lock(&m_lock);
  m_demux = std::move(demux);
  m_pins = std::move(pins);
  // Tells existing pin enumerators that their list is out of date.
  IncrementPinVersion();
}

HRESULT PlaybackSource::Stop() {
  // Runs before the filter lock is taken, so a delivery that needs that lock can still finish
  // while the threads are being joined.
  stopThread();
  CAutoLock lock(&m_lock);
  return CBaseFilter::Stop();
}

HRESULT PlaybackSource::Pause() {
  CAutoLock lock(&m_lock);
  const bool wasStopped = m_State == State_Stopped;
  const bool wasRunning = m_State == State_Running;
  // Has to be read while m_running is still true; afterwards clockStreamTime() returns the old
  // m_pausedAt.
  const REFERENCE_TIME now = wasRunning ? clockStreamTime() : 0;
  const HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> state(m_stateMu);
    m_running = false;
    if (wasRunning) m_pausedAt = now;
  }
  m_cv.notify_all();
  // Going from running to paused keeps the thread, which then idles in paceTo() because the stream
  // time stands still.
  if (wasStopped && m_demux) startThread();
  return hr;
}

HRESULT PlaybackSource::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> state(m_stateMu);
    m_runStart = tStart;
    m_runStartMono = win32::monotonicNow();
    m_running = true;
  }
  m_cv.notify_all();
  return hr;
}

void PlaybackSource::startThread() {
  std::lock_guard<std::mutex> thread(m_threadMu);
  // Assigning to a joinable std::thread would end the process, so a second start does nothing.
  if (m_thread.joinable()) return;
  if (m_clock) m_clock->Release();
  m_clock = m_pClock;
  if (m_clock) m_clock->AddRef();
  {
    std::lock_guard<std::mutex> state(m_stateMu);
    m_exit = false;
    m_flushing = false;
    m_ended = false;
    // A graph run again after a stop counts its stream time from 0: the times start over from
    // the position reached.
    m_baseSet = false;
    m_pausedAt = 0;
    m_discontinuity = true;
  }
  m_queues.clear();
  // The vector must be complete before the thread starts, since deliveryLoop() indexes it by pin
  // number. An unconnected pin gets a null entry to keep the numbers in step.
  for (auto& pin : m_pins) m_queues.push_back(pin->IsConnected() ? std::make_unique<DeliveryQueue>(pin.get()) : nullptr);
  m_thread = win32::startClockThread([this] { deliveryLoop(); });
}

void PlaybackSource::stopThread() {
  std::lock_guard<std::mutex> thread(m_threadMu);
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> state(m_stateMu);
    m_exit = true;
  }
  m_cv.notify_all();
  // A downstream filter holding a sample until its time lets it go on a flush.
  for (auto& pin : m_pins)
    if (pin->IsConnected()) pin->DeliverBeginFlush();
  // Comes after DeliverBeginFlush: beginFlush waits for the delivery under way, which may not
  // return until the peer is flushing. It also frees the delivery thread from a full queue,
  // without which the join below could hang.
  for (auto& queue : m_queues)
    if (queue) queue->beginFlush();
  m_thread.join();
  m_queues.clear();
  for (auto& pin : m_pins)
    if (pin->IsConnected()) pin->DeliverEndFlush();
  std::lock_guard<std::mutex> work(m_workMu);
  resetReader();
  if (m_clock) {
    m_clock->Release();
    m_clock = nullptr;
  }
}

REFERENCE_TIME PlaybackSource::clockStreamTime() {
  REFERENCE_TIME now = 0;
  REFERENCE_TIME runStart;
  std::int64_t runStartMono;
  {
    std::lock_guard<std::mutex> state(m_stateMu);
    // While paused the stream time is frozen at m_pausedAt.
    if (!m_running) return m_pausedAt;
    runStart = m_runStart;
    runStartMono = m_runStartMono;
  }
  // The clock is called with m_stateMu released. SUCCEEDED also accepts the S_FALSE a clock
  // returns when its time has not advanced since the last call.
  if (m_clock != nullptr && SUCCEEDED(m_clock->GetTime(&now))) return now - runStart;
  return win32::monotonicNow() - runStartMono;
}

bool PlaybackSource::paceTo(REFERENCE_TIME streamTime) {
  for (;;) {
    // Read before m_stateMu is taken, because clockStreamTime() locks that non-recursive mutex
    // itself.
    const REFERENCE_TIME now = clockStreamTime();
    std::unique_lock<std::mutex> state(m_stateMu);
    if (m_exit || m_flushing) return false;
    // With the 300 ms lead, a sample due at 5 s is let go once the clock shows 4.7 s. In a pause
    // at stream time 0, samples up to 300 ms still pass, which gives the renderers something to
    // show before Run.
    const REFERENCE_TIME wait = streamTime - kLead - now;
    if (wait <= 0) return true;
    const std::int64_t deadline = win32::monotonicNow() + std::min<std::int64_t>(wait, kPaceStep);
    win32::currentClock().waitUntil(state, m_cv, deadline, [this] { return m_exit || m_flushing; });
  }
}

void PlaybackSource::produce(Packet& packet, std::vector<SourceOutput>& out) {
  SourceOutput o;
  o.time = packet.time;
  o.duration = packet.duration;
  // Only video depends on key frames; a sound or caption packet counts as a point where decoding
  // can begin.
  o.sync = packet.key || packet.kind != StreamKind::Video;
  switch (packet.kind) {
    case StreamKind::Video: o.pin = m_videoPin; break;
    case StreamKind::Audio: o.pin = m_audioPin; break;
    case StreamKind::Caption:
      o.pin = m_captionPin;
      if (o.pin >= 0) {
        packet.data = captionTransportPackets(packet.data, packet.time, kCaptionPid, &m_captionCounter);
      }
      break;
  }
  // The reader named no pin for this kind, so the packet is dropped.
  if (o.pin < 0) return;
  o.bytes = std::move(packet.data);
  out.push_back(std::move(o));
}

void PlaybackSource::deliveryLoop() {
  // Wakes for a seek's end, a speed change, the clock reaching a sample's time; ends at a stop.
  std::vector<SourceOutput> outputs;
  for (;;) {
    {
      std::unique_lock<std::mutex> state(m_stateMu);
      // Sleeps through a flush and, after the end of the file, until a seek clears m_ended or a
      // stop comes.
      win32::currentClock().waitUntil(state, m_cv, win32::kNoDeadline,
                                      [this] { return m_exit || (!m_flushing && !m_ended); });
      if (m_exit) return;
    }
    std::lock_guard<std::mutex> work(m_workMu);
    {
      std::lock_guard<std::mutex> state(m_stateMu);
      // Tested again because a seek may have begun between releasing m_stateMu above and getting
      // m_workMu.
      if (m_flushing || m_ended) continue;
    }
    Packet packet;
    const int r = m_demux->next(&packet);
    // A read failure is treated like the end of the file: each connected pin gets an end of
    // stream, so the graph does not wait for samples that will not come.
    if (r <= 0) {
      for (auto& queue : m_queues)
        if (queue) queue->push({}, -1, -1, false, true);
      std::lock_guard<std::mutex> state(m_stateMu);
      // Set while m_workMu is held, so a seek that clears the flag under the same mutex comes
      // after it and is not undone.
      m_ended = true;
      continue;
    }
    outputs.clear();
    produce(packet, outputs);
    for (SourceOutput& o : outputs) {
      if (o.pin < 0 || o.pin >= static_cast<int>(m_pins.size())) continue;
      SourcePin& pin = *m_pins[static_cast<std::size_t>(o.pin)];
      if (!pin.IsConnected() || o.bytes.empty()) continue;
      REFERENCE_TIME start = -1, stop = -1;
      bool discontinuity;
      double speed;
      {
        std::lock_guard<std::mutex> state(m_stateMu);
        speed = m_speed;
        // Sound is left out of fast playback: no renderer could play it in the time it has.
        if (o.pin == m_audioPin && speed != 1.0) continue;
        if (o.time >= 0) {
          // The first timed packet after a start fixes the mapping: if reading resumes at 60 s of
          // media, that packet gets stream time 0.
          if (!m_baseSet) {
            m_mediaBase = o.time;
            m_streamBase = m_pausedAt;
            m_baseSet = true;
          }
          // With bases of 60 s media and 0 s stream at speed 2, a packet at 61 s starts at 0.5 s,
          // and a duration of 40 ms becomes 20 ms.
          start = m_streamBase + static_cast<REFERENCE_TIME>(static_cast<double>(o.time - m_mediaBase) / speed);
          stop = start + static_cast<REFERENCE_TIME>(static_cast<double>(o.duration) / speed);
        }
        discontinuity = m_discontinuity;
      }
      // False means a stop or a seek, so the packet's remaining outputs belong to a position being
      // left and are dropped with it.
      if (start >= 0 && !paceTo(start)) break;
      DeliveryQueue* queue = m_queues[static_cast<std::size_t>(o.pin)].get();
      if (queue == nullptr) continue;
      queue->push(std::move(o), start, stop, discontinuity, false);
      std::lock_guard<std::mutex> state(m_stateMu);
      m_discontinuity = false;
      // push() moves only the bytes out of `o`, so its time and pin are still valid here.
      if (o.time >= 0 && o.pin != m_captionPin) {
        // Packet times can step back, as with reordered video frames or interleaved sound, so the
        // maximum is kept. After a seek it also holds the position at the target while earlier
        // frames from the key frame on are read.
        m_lastMedia = std::max(m_lastMedia, o.time);
        m_lastStream = std::max(m_lastStream, start);
      }
    }
  }
}

// ---- speed

HRESULT PlaybackSource::setSpeed(double speed) {
  // Written as a negated comparison so that NaN is refused along with zero and negative speeds.
  if (!(speed > 0.0) || speed > kMaxSpeed) return E_INVALIDARG;
  std::lock_guard<std::mutex> state(m_stateMu);
  if (speed == m_speed) return S_OK;
  // The new speed takes over from the last sample delivered.
  if (m_baseSet) {
    // If the last packet was at 30 s of media and 10 s of stream time, a change to speed 2 puts
    // the packet at 32 s at 11 s. Without moving the bases, the new speed would be applied to the
    // time already played as well.
    m_mediaBase = m_lastMedia;
    m_streamBase = m_lastStream;
  }
  m_speed = speed;
  m_cv.notify_all();
  return S_OK;
}

double PlaybackSource::speed() {
  std::lock_guard<std::mutex> state(m_stateMu);
  return m_speed;
}

// ---- IMediaSeeking

namespace {
// Playing backwards is not among these, in line with setSpeed() refusing negative speeds.
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration | AM_SEEKING_Source;
}  // namespace

HRESULT PlaybackSource::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = kCapabilities;
  return S_OK;
}

HRESULT PlaybackSource::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  const DWORD wanted = *pCapabilities;
  *pCapabilities &= kCapabilities;
  // Asking for absolute seeking plus backward playback leaves the first and gives S_FALSE; asking
  // for backward playback alone leaves nothing and gives E_FAIL.
  if (*pCapabilities == wanted) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT PlaybackSource::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT PlaybackSource::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT PlaybackSource::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::mutex> state(m_stateMu);
  *pFormat = m_timeFormat;
  return S_OK;
}

HRESULT PlaybackSource::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::mutex> state(m_stateMu);
  return *pFormat == m_timeFormat ? S_OK : S_FALSE;
}

HRESULT PlaybackSource::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  // Media time, or none at all (positions are then refused).
  if (*pFormat != TIME_FORMAT_MEDIA_TIME && *pFormat != TIME_FORMAT_NONE) return E_INVALIDARG;
  std::lock_guard<std::mutex> state(m_stateMu);
  m_timeFormat = *pFormat;
  return S_OK;
}

// Locks m_stateMu itself, so it must be called without that mutex held.
bool PlaybackSource::inMediaTime() {
  std::lock_guard<std::mutex> state(m_stateMu);
  return m_timeFormat == TIME_FORMAT_MEDIA_TIME;
}

HRESULT PlaybackSource::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  if (!m_demux || !inMediaTime()) return E_FAIL;
  const std::int64_t d = m_demux->analysis().duration;
  // A duration of 0 means unknown and is reported as a failure, not as an empty file.
  if (d <= 0) return E_FAIL;
  *pDuration = d;
  return S_OK;
}

// No separate stop position is stored; playback runs to the end of the file.
HRESULT PlaybackSource::GetStopPosition(LONGLONG* pStop) { return GetDuration(pStop); }

HRESULT PlaybackSource::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  if (!m_demux || !inMediaTime()) return E_FAIL;
  // This is the furthest video or sound time queued, or the target of the last seek, so it can run
  // ahead of what is being shown.
  std::lock_guard<std::mutex> state(m_stateMu);
  *pCurrent = m_lastMedia;
  return S_OK;
}

HRESULT PlaybackSource::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                          const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  // A null format counts as media time on either side, and as that is the only format converted,
  // the value passes through unchanged.
  const bool targetMedia = !pTargetFormat || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
  const bool sourceMedia = !pSourceFormat || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
  if (!targetMedia || !sourceMedia) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

HRESULT PlaybackSource::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* /*pStop*/,
                                     DWORD /*dwStopFlags*/) {
  const DWORD how = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  if (how == AM_SEEKING_NoPositioning) return S_OK;
  if (!pCurrent) return E_POINTER;
  if (!m_demux || !inMediaTime()) return E_FAIL;
  LONGLONG target = *pCurrent;
  {
    std::lock_guard<std::mutex> state(m_stateMu);
    // Relative moves count from the position GetCurrentPosition reports.
    if (how == AM_SEEKING_RelativePositioning) target += m_lastMedia;
    else if (how != AM_SEEKING_AbsolutePositioning) return E_INVALIDARG;
  }
  const std::int64_t duration = m_demux->analysis().duration;
  // Keeps the target between 0 and the duration: in a 60 s file, 70 s becomes 60 s. With an
  // unknown duration only the lower limit applies.
  target = std::max<LONGLONG>(0, duration > 0 ? std::min<LONGLONG>(target, duration) : target);

  // The delivery thread and its queues stay as they are for the whole seek: a stop or a pause on
  // another thread waits for it.
  std::lock_guard<std::mutex> thread(m_threadMu);
  const bool streaming = m_thread.joinable();
  {
    std::lock_guard<std::mutex> state(m_stateMu);
    // Raised before the flush so that paceTo() gives up and the delivery thread starts no new
    // packet. It stays raised until the pins have left the flush.
    m_flushing = true;
  }
  m_cv.notify_all();
  if (streaming) {
    for (auto& pin : m_pins)
      if (pin->IsConnected()) pin->DeliverBeginFlush();
    // After the pins' flush, as in stopThread(), and before m_workMu is taken below, since a push
    // into a full queue is holding that mutex.
    for (auto& queue : m_queues)
      if (queue) queue->beginFlush();
  }
  bool moved;
  {
    // Waits for the delivery thread to finish with its packet; from here on the demuxer and the
    // reader's state are not in use by it.
    std::lock_guard<std::mutex> work(m_workMu);
    moved = m_demux->seek(target);
    resetReader();
    const REFERENCE_TIME now = clockStreamTime();
    std::lock_guard<std::mutex> state(m_stateMu);
    m_mediaBase = target;
    // Running at stream time 20 s, the target is placed at 20.1 s, which leaves time to read and
    // decode. In a pause it falls on the frozen time, so it is due as soon as the graph runs.
    m_streamBase = m_running ? now + kSeekLead : now;
    m_lastMedia = target;
    m_lastStream = m_streamBase;
    m_baseSet = true;
    m_discontinuity = true;
    m_ended = false;
  }
  if (streaming) {
    // The queues may open before the pins do, because m_flushing still keeps the delivery thread
    // from pushing anything.
    for (auto& queue : m_queues)
      if (queue) queue->endFlush();
    for (auto& pin : m_pins) {
      if (!pin->IsConnected()) continue;
      pin->DeliverEndFlush();
      // speed() takes m_stateMu, so this loop runs without it.
      pin->DeliverNewSegment(target, duration, speed());
    }
  }
  {
    std::lock_guard<std::mutex> state(m_stateMu);
    m_flushing = false;
  }
  m_cv.notify_all();
  // A failed move is reported only here, after the flush has been undone; returning earlier would
  // leave the pins flushing and the delivery thread asleep.
  return moved ? S_OK : E_FAIL;
}

HRESULT PlaybackSource::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent) {
    const HRESULT hr = GetCurrentPosition(pCurrent);
    if (FAILED(hr)) return hr;
  }
  return pStop ? GetStopPosition(pStop) : S_OK;
}

HRESULT PlaybackSource::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  return pLatest ? GetDuration(pLatest) : S_OK;
}

HRESULT PlaybackSource::SetRate(double dRate) { return setSpeed(dRate); }

HRESULT PlaybackSource::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  *pdRate = speed();
  return S_OK;
}

HRESULT PlaybackSource::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

}  // namespace streamsource
