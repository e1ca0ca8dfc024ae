// A recording sink filter for filter tests: one input pin that keeps a copy of every sample it
// accepts with its times and flags, counts end-of-stream, flushes and segments, fails on demand
// with a chosen HRESULT, can hold the samples themselves (as a slow renderer keeps buffers), and
// can run slow by waiting on a gate the test opens (never by sleeping).
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow/pin.h"
#include "tests/dshow_kit/ref.h"

namespace dshowkit {

struct RecordedSample {
  std::vector<BYTE> data;
  HRESULT timeResult;  // what GetTime answered
  REFERENCE_TIME start, stop;
  HRESULT mediaTimeResult;  // what GetMediaTime answered
  LONGLONG mediaStart, mediaStop;
  bool syncPoint, discontinuity, preroll;
  bool typeChanged;
};

class RecordingSink;

class RecordingPin final : public CBaseInputPin {
 public:
  RecordingPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  RecordingSink* m_sink;
};

class RecordingSink final : public CBaseFilter {
 public:
  static Ref<RecordingSink> create();
  ~RecordingSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  // Wakes a Receive that waits on the closed gate.
  HRESULT Stop() override;

  IPin* inputPin() { return &m_pin; }
  RecordingPin& pin() { return m_pin; }

  // Media types: accepted (GUID_NULL is a wildcard; default MEDIATYPE_Stream, any subtype) and
  // proposed by the pin during negotiation (none by default).
  void accept(const GUID& major, const GUID& sub = GUID_NULL);
  void propose(std::vector<CMediaType> types);
  // What GetAllocatorRequirements answers (E_NOTIMPL until set).
  void requireAllocator(const ALLOCATOR_PROPERTIES& props);

  // The next `count` accepted samples (count < 0: every one) are refused with `hr` after
  // `after` more samples went through. Refused samples are not recorded.
  void failWith(HRESULT hr, int count = -1, int after = 0);
  // Keeps a reference on every recorded sample until releaseHeld (its buffer stays out).
  void holdSamples(bool hold);
  void releaseHeld();
  std::size_t heldCount();

  // Closed gate: Receive waits (on the clock) until it opens, or until a flush or stop.
  void closeGate();
  void openGate();
  // Blocks until `n` receives are waiting at the gate.
  void waitUntilWaiting(int n);
  // Blocks until `n` samples were recorded.
  void waitForSamples(std::size_t n);

  std::vector<RecordedSample> samples();
  // The samples from the `from`th on (a check of what arrived since, without a copy of the rest).
  std::vector<RecordedSample> samples(std::size_t from);
  // Hands over the samples recorded so far and forgets them (a long run checked piece by piece
  // keeps no more than one piece); waitForSamples and sampleCount count only those kept since.
  std::vector<RecordedSample> takeSamples();
  std::size_t sampleCount();
  // Every recorded sample's bytes, in order.
  std::vector<BYTE> bytes();
  int endOfStreamCount();
  int beginFlushCount();
  int endFlushCount();
  int newSegmentCount();
  // The media types CheckMediaType was asked about, in order.
  std::vector<CMediaType> checkedTypes();

 private:
  friend class RecordingPin;
  RecordingSink();
  bool acceptsType(const CMediaType& mt);
  HRESULT receive(IMediaSample* sample);
  void wakeGate();

  CCritSec m_lock;
  RecordingPin m_pin;

  std::mutex m_mu;  // guards everything below; never held across a call out of the sink
  std::condition_variable m_cv;
  GUID m_acceptMajor = MEDIATYPE_Stream;
  GUID m_acceptSub = GUID_NULL;
  std::vector<CMediaType> m_proposed;
  bool m_haveRequirements = false;
  ALLOCATOR_PROPERTIES m_requirements{};
  HRESULT m_failHr = S_OK;
  int m_failCount = 0;
  int m_failAfter = 0;
  bool m_hold = false;
  std::vector<IMediaSample*> m_held;
  bool m_gateOpen = true;
  int m_waiting = 0;
  std::vector<RecordedSample> m_samples;
  std::vector<CMediaType> m_checked;
  int m_endOfStream = 0;
  int m_beginFlush = 0;
  int m_endFlush = 0;
  int m_newSegment = 0;
};

}  // namespace dshowkit
