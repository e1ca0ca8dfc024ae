// The filter every FFmpeg-backed outside component is built on: one input pin and one output pin,
// a stream lock that serialises what arrives (samples, end of stream, flushes) against stopping,
// and delivery of output samples from the thread that brought the input. A component decides
// which types its pins take and offer, how large its output buffers are, and what it makes of
// each input sample.
//
// Locks: the filter lock (state changes, connections) is taken before the stream lock; a sample
// is processed under the stream lock alone.
#pragma once

#include <mutex>
#include <string>

#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"

namespace outside {

class StreamFilter;

class StreamInputPin final : public CBaseInputPin {
 public:
  StreamInputPin(StreamFilter* filter, CCritSec* lock, LPCWSTR name);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  StreamFilter* m_owner;
};

class StreamOutputPin final : public CBaseOutputPin {
 public:
  StreamOutputPin(StreamFilter* filter, CCritSec* lock, LPCWSTR name);
  // Connects only once the input is connected.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // The pin's name follows what the input carries (set while stopped and unconnected).
  void rename(LPCWSTR name) { m_pName = name; }
  // Grows the agreed buffers to at least `bytes` each (between samples, while streaming).
  HRESULT growBuffers(LONG bytes);
  // Whether the connected input takes `type` now (a change of format carried by a sample).
  bool downstreamAccepts(const CMediaType& type);
  // Takes `type` as the connection's type once a sample carried it downstream.
  void adoptType(const CMediaType& type) { m_mt = type; }
  IMemAllocator* allocator() const { return m_pAllocator; }

 private:
  StreamFilter* m_owner;
};

class StreamFilter : public CBaseFilter {
 public:
  StreamFilter(ObjectName name, LPUNKNOWN outer, REFCLSID clsid, LPCWSTR inputName, LPCWSTR outputName);
  ~StreamFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  StreamInputPin& input() { return m_input; }
  StreamOutputPin& output() { return m_output; }

  // What a component decides. Connection-time calls come with the filter lock held.
  virtual HRESULT CheckInputType(const CMediaType& type) = 0;
  virtual HRESULT SetInputType(const CMediaType& type) { return S_OK; }
  virtual void InputDisconnected() {}
  virtual HRESULT GetOutputType(int position, CMediaType* type) = 0;
  virtual HRESULT CheckOutputType(const CMediaType& type) = 0;
  // Size and count of the output buffers.
  virtual void OutputBuffers(LONG* size, LONG* count) = 0;
  // Streaming calls, under the stream lock: the streaming state begins (stopped to paused) and
  // ends (stopped), a sample arrives, a flush or the end of the stream drops or drains what is
  // held.
  virtual void StartStreaming() {}
  virtual void StopStreaming() {}
  virtual HRESULT Process(IMediaSample* sample) = 0;
  virtual void Flush() {}
  virtual void Drain() {}

 protected:
  // A buffer for output of at least `bytes`, grown when the agreed ones are smaller.
  HRESULT OutputBuffer(LONG bytes, IMediaSample** sample);
  HRESULT Deliver(IMediaSample* sample) { return m_output.Deliver(sample); }

  CCritSec m_filterLock;
  std::recursive_mutex m_streamLock;

 private:
  friend class StreamInputPin;
  StreamInputPin m_input;
  StreamOutputPin m_output;
};

}  // namespace outside
