// The pushing source every file-playback reader is built on (the MPEG stream source, the
// splitters, the ASF reader): output pins with one media type each, made once the file is
// analysed; a delivery thread that reads packets from a MediaDemux, lets the reader turn each
// into samples and delivers them in step with the graph clock at the set speed; and
// IMediaSeeking on the filter (duration, position, seek with a flush, rate).
//
// Time: a packet's media time t (100 ns from the start of the file) goes downstream as stream
// time base + (t - mediaBase) / speed. A seek or a speed change moves the two bases, so stream
// times keep running with the clock whatever the position.
//
// Each output pin delivers from a thread and a short queue of its own, so a renderer that holds
// its stream (a sound card taking sound as it plays) never holds up the other pins' samples.
//
// Locks, in order: the filter lock, then m_threadMu (the delivery thread and its queues: held while
// they are made or ended and by a whole seek, which a graph may ask for from another thread than
// the one that stops it), then m_workMu (held by the delivery thread for one packet, and by a seek
// while it moves the demuxer), then m_stateMu (flags and bases; never held across a call out of
// the filter).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/stream_source/media_demux.h"
#include "platform/dshow/control.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"

namespace streamsource {

class PlaybackSource;
class DeliveryQueue;

class SourcePin final : public CBaseOutputPin {
 public:
  SourcePin(PlaybackSource* filter, CCritSec* lock, LPCWSTR name, const CMediaType& type, LONG bufferBytes,
            LONG buffers);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // Delivers `bytes` in as many samples as the buffers need; the first carries the times.
  HRESULT deliverBytes(const std::uint8_t* bytes, std::size_t size, REFERENCE_TIME start, REFERENCE_TIME stop,
                       bool sync, bool discontinuity);
  LONG bufferBytes() const { return m_bufferBytes; }

 private:
  CMediaType m_type;
  LONG m_bufferBytes;
  LONG m_buffers;
};

// One piece of output a reader makes from a packet.
struct SourceOutput {
  int pin = 0;                   // index into the filter's pins
  std::vector<std::uint8_t> bytes;
  std::int64_t time = -1;        // media time, -1 when none
  std::int64_t duration = 0;
  bool sync = true;
};

class PlaybackSource : public CBaseFilter, public IMediaSeeking {
 public:
  PlaybackSource(ObjectName name, LPUNKNOWN outer, REFCLSID clsid);
  ~PlaybackSource() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* pCapabilities) override;
  HRESULT CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT IsFormatSupported(const GUID* pFormat) override;
  HRESULT QueryPreferredFormat(GUID* pFormat) override;
  HRESULT GetTimeFormat(GUID* pFormat) override;
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT SetTimeFormat(const GUID* pFormat) override;
  HRESULT GetDuration(LONGLONG* pDuration) override;
  HRESULT GetStopPosition(LONGLONG* pStop) override;
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                            const GUID* pSourceFormat) override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT SetRate(double dRate) override;
  HRESULT GetRate(double* pdRate) override;
  HRESULT GetPreroll(LONGLONG* pllPreroll) override;

  // The playback speed (1 normal; above 1 fast forward, where sound is left out). Any positive
  // speed up to 16.
  HRESULT setSpeed(double speed);
  double speed();

 protected:
  // Takes the demuxer and the pins a reader made from its analysis (while stopped, unconnected).
  void adopt(std::unique_ptr<MediaDemux> demux, std::vector<std::unique_ptr<SourcePin>> pins);
  bool hasDemux() const { return m_demux != nullptr; }
  // Turns a packet into output; the default sends video, audio and caption packets to the pins
  // the reader named for them (-1: none).
  virtual void produce(Packet& packet, std::vector<SourceOutput>& out);
  // Drops what a reader keeps between packets (after a seek, at a stop).
  virtual void resetReader() {}
  int m_videoPin = -1;
  int m_audioPin = -1;
  int m_captionPin = -1;
  CCritSec m_lock;

 private:
  void startThread();
  void stopThread();
  void deliveryLoop();
  // Waits until the clock reaches `streamTime` less the lead; false when the wait was cut short by
  // a flush or an end.
  bool paceTo(REFERENCE_TIME streamTime);
  REFERENCE_TIME clockStreamTime();
  bool inMediaTime();

  std::unique_ptr<MediaDemux> m_demux;
  std::vector<std::unique_ptr<SourcePin>> m_pins;
  // One per pin while the delivery thread runs (none for an unconnected pin).
  std::vector<std::unique_ptr<DeliveryQueue>> m_queues;
  std::thread m_thread;

  std::mutex m_threadMu;
  std::mutex m_workMu;
  std::mutex m_stateMu;
  std::condition_variable m_cv;
  bool m_exit = false;
  bool m_flushing = false;
  bool m_running = false;
  bool m_discontinuity = true;
  REFERENCE_TIME m_runStart = 0;
  IReferenceClock* m_clock = nullptr;  // referenced while the thread runs
  double m_speed = 1.0;
  std::int64_t m_streamBase = 0;
  std::int64_t m_mediaBase = 0;
  std::int64_t m_lastMedia = 0;
  std::int64_t m_lastStream = 0;
  bool m_baseSet = false;
  bool m_ended = false;
  REFERENCE_TIME m_pausedAt = 0;    // stream time while not running
  std::int64_t m_runStartMono = 0;  // the monotonic time of Run, for a graph without a clock
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  BYTE m_captionCounter = 0;
};

}  // namespace streamsource
