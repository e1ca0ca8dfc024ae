// What the demultiplexer's tests share: the COM scope the filter needs (its own clock is made by
// class identifier), the filter made without the plug-in, a file-writer stand-in for the record
// output, a sample sink that records what the data processors make, and stream helpers.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "filters/demux/data_processing.h"
#include "filters/demux/demux_filter.h"
#include "platform/com/com.h"
#include "platform/dshow/pin.h"
#include "tests/dshow_kit/graph.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/dshow_kit/ref.h"
#include "tests/dshow_kit/ts_source.h"

namespace demuxtest {

using dshowkit::Ref;

// Multithreaded COM with the platform's built-in classes, for the test's lifetime.
class ComScope {
 public:
  ComScope();
  ~ComScope();
};

// The filter made by its creation function; released at the end.
class DemuxHandle {
 public:
  DemuxHandle();
  ~DemuxHandle();
  DemuxHandle(const DemuxHandle&) = delete;
  DemuxHandle& operator=(const DemuxHandle&) = delete;

  CTSDecryptDemux* operator->() const { return m_demux; }
  CTSDecryptDemux* get() const { return m_demux; }
  IBaseFilter* filter() const;
  IOrrelTSDecryptDemux* control() const { return m_demux; }
  IPin* pin(int n) const;

 private:
  CTSDecryptDemux* m_demux = nullptr;
};

// A sink filter with IFileSinkFilter (what the record output insists on) that keeps every byte.
class FileSinkRecorder;

class FileSinkPin final : public CBaseInputPin {
 public:
  FileSinkPin(FileSinkRecorder* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;

 private:
  FileSinkRecorder* m_sink;
};

class FileSinkRecorder final : public CBaseFilter, public IFileSinkFilter {
 public:
  static Ref<FileSinkRecorder> create();

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetFileName(LPCOLESTR, const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE*) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* inputPin() { return &m_pin; }

  std::vector<BYTE> bytes();
  std::vector<std::size_t> sampleSizes();
  // Blocks until at least `n` bytes arrived.
  void waitForBytes(std::size_t n);

 private:
  friend class FileSinkPin;
  FileSinkRecorder();
  CCritSec m_lock;
  FileSinkPin m_pin;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<BYTE> m_bytes;
  std::vector<std::size_t> m_sizes;
};

// Collects the filter's trace texts while it lives (one at a time per process).
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  std::vector<std::string> texts();
  // How many texts contain `part`.
  int count(const std::string& part);
};

// A sink that keeps every byte it accepts and, like a renderer, takes nothing after the end of
// the stream: a sample that arrives after it is refused and counted as late. With its gate closed
// Receive waits, as a busy renderer holds its upstream; as a file sink it answers for
// IFileSinkFilter, which the record output insists on.
class EndOfStreamSink;

class EndOfStreamSinkPin final : public CBaseInputPin {
 public:
  EndOfStreamSinkPin(EndOfStreamSink* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

 private:
  EndOfStreamSink* m_sink;
};

class EndOfStreamSink final : public CBaseFilter, public IFileSinkFilter {
 public:
  // Accepts media types of `major` (GUID_NULL: any).
  static Ref<EndOfStreamSink> create(const GUID& major, bool fileSink = false);

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT SetFileName(LPCOLESTR, const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE*) override;

  void closeGate();
  void openGate();

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* inputPin() { return &m_pin; }

  std::vector<BYTE> bytes();
  // Each sample's bytes, in order.
  std::vector<std::vector<BYTE>> samples();
  std::size_t sampleCount();
  std::size_t lateSamples();
  int endOfStreamCount();
  // Blocks until the end of the stream arrived; false when it did not within a minute.
  bool waitForEndOfStream();

 private:
  friend class EndOfStreamSinkPin;
  EndOfStreamSink(const GUID& major, bool fileSink);
  CCritSec m_lock;
  EndOfStreamSinkPin m_pin;
  GUID m_major;
  bool m_fileSink;
  bool m_gateOpen = true;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<BYTE> m_bytes;
  std::vector<std::size_t> m_sampleEnds;
  std::size_t m_late = 0;
  int m_endOfStream = 0;
  bool m_ended = false;
};

// Records what a data processor makes, without pins.
struct SinkSample {
  std::vector<BYTE> data;
  bool timeValid = false;
  REFERENCE_TIME start = 0, stop = 0;
  bool mediaTimeValid = false;
  LONGLONG mediaStart = 0, mediaStop = 0;
  BOOL syncPoint = FALSE, discontinuity = FALSE, preroll = FALSE;
};

class CapturingSampleSink final : public demux::DemuxSampleSink {
 public:
  HRESULT allocate(DWORD size, const demux::DemuxOutputSampleParameter& parameter, BYTE** data) override;
  HRESULT setDeliveryParameters(bool timeValid, REFERENCE_TIME start, REFERENCE_TIME stop, BOOL preroll,
                                BOOL syncPoint, BOOL discontinuity) override;
  HRESULT deliver(DWORD length) override;
  void release() override { m_open.reset(); }
  bool isOpen() const override { return m_open != nullptr; }
  void flushDownstream() override { ++flushes; }

  std::vector<SinkSample> delivered;
  std::vector<DWORD> allocatedSizes;
  int flushes = 0;
  HRESULT failAllocate = S_OK;
  HRESULT failDeliver = S_OK;  // a failed Deliver downstream (the sample is lost)

 private:
  std::unique_ptr<SinkSample> m_open;
  std::vector<BYTE> m_buffer;
};

class FixedGraphClock final : public demux::GraphClockReader {
 public:
  HRESULT graphClockTime(REFERENCE_TIME* time) override {
    if (!present) return VFW_E_NO_CLOCK;
    *time = now;
    return S_OK;
  }
  bool present = false;
  REFERENCE_TIME now = 0;
};

// Maps `pids` to the filter's data pin `pin` with content `kind`, through the pin's IMPEG2PIDMap
// (E_NOINTERFACE when it has none).
HRESULT mapPids(IPin* pin, std::initializer_list<ULONG> pids, MEDIA_SAMPLE_CONTENT kind);

// Packets of `stream` (a whole number of packets) whose PID is in `pids`, in order.
std::vector<BYTE> packetsOf(const std::vector<BYTE>& stream, std::initializer_list<USHORT> pids);

}  // namespace demuxtest
