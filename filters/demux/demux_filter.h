// The transport-stream demultiplexer filter: the outer COM object CTSDecryptDemux (control
// interface, IMpeg2Demultiplexer, its own reference clock, property pages) around the inner base
// filter CTSDecryptDemuxBaseFilter, the three fixed pins (input, live output, record output), the
// data output pins made on demand, and the engine that walks the input and routes its packets.
//
// Threads: the upstream streaming thread (Receive and the stream calls of the input pin); the
// input thread, which copies each input sample to the live and record outputs and walks it; one
// delivery thread per output pin; the application's thread (state changes, interface calls).
// The end of the stream takes the same road as the data, through the input queue and then every
// output's queue, so each downstream filter receives it after its last sample.
//
// Lock order: the filter lock, then the routing lock (the data pin list, their PID maps and the
// record PID list), then the queue locks. An output pin's allocator lock and the graph clock lock
// are taken alone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filters/demux/data_processing.h"
#include "filters/demux/orrel_demux.h"
#include "filters/demux/packet_walk.h"
#include "filters/demux/record_start.h"
#include "filters/demux/worker.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/mpeg2.h"
#include "platform/dshow/pin.h"

class CTSDecryptDemux;
class CTSDecryptDemuxBaseFilter;
class CTSDecryptDemuxStreamDataOutputPIN;

// Queue capacities.
inline constexpr std::uint32_t kInputQueueSamples = 64;
inline constexpr std::uint32_t kLiveQueueSamples = 64;
inline constexpr std::uint32_t kRecordQueueEntries = 6400;
inline constexpr std::uint32_t kDataPinQueuePackets = 12800;
// Pin names of data output pins hold at most this many characters.
inline constexpr std::size_t kMaxDataPinName = 64;
inline constexpr USHORT kFreePidEntry = 0xFFFF;

// The input pin ("Stream Pin"): copies every sample into the input queue and returns at once.
class CTSDecryptDemuxInputPIN final : public CBaseInputPin {
 public:
  CTSDecryptDemuxInputPIN(CTSDecryptDemux* demux, CTSDecryptDemuxBaseFilter* filter, CCritSec* lock, HRESULT* phr);
  ~CTSDecryptDemuxInputPIN() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override { return S_OK; }
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT Notify(IBaseFilter*, Quality) override { return S_OK; }
  HRESULT SetSink(IQualityControl*) override { return S_OK; }

  demux::DemuxWorker& worker() { return m_worker; }
  IPin* connectedUpstream() { return GetConnected(); }
  bool connectedNow() const { return m_connected.load(); }

 private:
  CTSDecryptDemux* m_demux;
  CCritSec m_receiveLock;
  demux::DemuxWorker m_worker;
  std::atomic<bool> m_connected{false};
};

// What the three kinds of output pin share: their own allocator imposed read-only downstream,
// resized to each sample's length, a queue with a delivery thread.
class CTSDecryptOutputPinBase : public CBaseOutputPin {
 public:
  CTSDecryptOutputPinBase(ObjectName objectName, CTSDecryptDemux* demux, CTSDecryptDemuxBaseFilter* filter,
                          CCritSec* lock, HRESULT* phr, LPCWSTR name, std::uint32_t queueCapacity);
  ~CTSDecryptOutputPinBase() override;

  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Deliver(IMediaSample* pSample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT Notify(IBaseFilter*, Quality) override { return S_OK; }
  HRESULT SetSink(IQualityControl*) override { return S_OK; }

  // A sample of exactly `size` bytes: the allocator follows the size (downstream is flushed
  // first), then a buffer is taken, waiting for one to come back when all are out.
  HRESULT obtainSample(LONG size, IMediaSample** sample);
  demux::DemuxWorker& worker() { return m_worker; }
  bool connectedNow() const { return m_connected.load(); }
  // Stops the delivery thread (before the pin goes away).
  void shutDown();
  bool isActive();

 protected:
  // Starts the delivery thread: each node and each flush is handled under the delivery lock,
  // which Inactive takes too, so nothing goes downstream once the pin is inactive.
  HRESULT startWorker(std::function<bool(demux::CStreamDataQueue::Node&)> process, std::function<void()> flush);

  CTSDecryptDemux* m_demux;
  demux::DemuxWorker m_worker;
  IMemAllocator* m_ownAllocator = nullptr;
  std::mutex m_allocLock;
  bool m_active = false;  // under m_allocLock
  std::mutex m_deliveryLock;
  std::atomic<bool> m_connected{false};
};

// The live output ("Live Data Pin") and the record output ("Record Data Pin").
class CTSDecryptRealOutPutPIN : public CTSDecryptOutputPinBase {
 public:
  CTSDecryptRealOutPutPIN(CTSDecryptDemux* demux, CTSDecryptDemuxBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                          LPCWSTR name = u"Live Data Pin", std::uint32_t queueCapacity = kLiveQueueSamples);
  ~CTSDecryptRealOutPutPIN() override { shutDown(); }
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

 protected:
  // Delivers one queued copy as one sample of its length.
  bool deliverCopy(demux::CStreamDataQueue::Node& node);
  void flushDownstream();
};

class CTSDecryptRecordOutPutPIN final : public CTSDecryptRealOutPutPIN {
 public:
  CTSDecryptRecordOutPutPIN(CTSDecryptDemux* demux, CTSDecryptDemuxBaseFilter* filter, CCritSec* lock, HRESULT* phr);
  // The delivery thread ends before any part of the pin goes.
  ~CTSDecryptRecordOutPutPIN() override { shutDown(); }
  HRESULT CheckConnect(IPin* pPin) override;
  // A writer may join while the filter streams: the pin then starts delivering at once, and leaves
  // it (its delivery ended) when the writer goes.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  // Whether a connection was made since the last call, and whether it joined the filter while it
  // streamed: the input thread then begins the recording at a packet a player can start from
  // (record_start.h); a writer connected before the stream runs gets it from its first byte.
  bool takeNewConnection(bool* joined) {
    if (!m_newConnection.exchange(false)) return false;
    *joined = m_joined.load();
    return true;
  }

  std::atomic<DWORD> m_recordOutputType{RecordOutputWholeStream};
  // Guarded by the filter's routing lock.
  std::vector<USHORT> m_recordPids;

 private:
  std::atomic<bool> m_newConnection{false};
  std::atomic<bool> m_joined{false};
};

// One data output pin's record in the filter's list.
struct DemuxOutputPinInfo {
  INT DemuxOutputPinID = 0;
  // Guarded by the routing lock.
  DWORD enumPosition = 0;
  std::vector<USHORT> pids;  // kFreePidEntry marks a free entry
  DWORD contentKind = MEDIA_TRANSPORT_PACKET;
  CMediaType mediaType;
  std::u16string name;
  std::unique_ptr<CTSDecryptDemuxStreamDataOutputPIN> pin;
};

// A data output pin: the packets of its mapped PIDs as raw packets, PES payload or sections.
class CTSDecryptDemuxStreamDataOutputPIN final : public CTSDecryptOutputPinBase,
                                                 public IMPEG2PIDMap,
                                                 public IEnumPIDMap,
                                                 public IAMPushSource,
                                                 public demux::DemuxSampleSink {
 public:
  CTSDecryptDemuxStreamDataOutputPIN(CTSDecryptDemux* demux, CTSDecryptDemuxBaseFilter* filter, CCritSec* lock,
                                     HRESULT* phr, DemuxOutputPinInfo* info);
  ~CTSDecryptDemuxStreamDataOutputPIN() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;

  // IMPEG2PIDMap
  HRESULT MapPID(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT MediaSampleContent) override;
  HRESULT UnmapPID(ULONG culPID, ULONG* pulPID) override;
  HRESULT EnumPIDMap(IEnumPIDMap** pIEnumPIDMap) override;
  // IEnumPIDMap (one enumerator per pin, shared by every caller)
  HRESULT Next(ULONG cRequest, PID_MAP* pPIDMap, ULONG* pcReceived) override;
  HRESULT Skip(ULONG cRecords) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPIDMap** ppIEnumPIDMap) override;
  // IAMPushSource
  HRESULT GetLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT GetPushSourceFlags(ULONG* pFlags) override;
  HRESULT SetPushSourceFlags(ULONG) override { return E_NOTIMPL; }
  HRESULT SetStreamOffset(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT GetStreamOffset(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT GetMaxStreamOffset(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT SetMaxStreamOffset(REFERENCE_TIME) override { return E_NOTIMPL; }

  // DemuxSampleSink
  HRESULT allocate(DWORD size, const demux::DemuxOutputSampleParameter& parameter, BYTE** data) override;
  HRESULT setDeliveryParameters(bool timeValid, REFERENCE_TIME start, REFERENCE_TIME stop, BOOL preroll,
                                BOOL syncPoint, BOOL discontinuity) override;
  HRESULT deliver(DWORD length) override;
  void release() override;
  bool isOpen() const override { return m_openSample != nullptr; }
  void flushDownstream() override;

  DemuxOutputPinInfo* info() { return m_info; }
  demux::DemuxDataProcessor& processor() { return m_processor; }
  void setMajorKindFrom(const AM_MEDIA_TYPE& mt);
  // Drops whatever the pin disconnects with (used before the pin is deleted).
  HRESULT disconnectForDelete();

 private:
  bool processNode(demux::CStreamDataQueue::Node& node);

  DemuxOutputPinInfo* m_info;
  demux::DemuxDataProcessor m_processor;
  IMediaSample* m_openSample = nullptr;  // delivery thread only
};

// The inner base filter: the run state, the pins by position, the graph's clock.
class CTSDecryptDemuxBaseFilter final : public CBaseFilter {
 public:
  CTSDecryptDemuxBaseFilter(CTSDecryptDemux* demux, LPUNKNOWN owner, HRESULT* phr);

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  HRESULT SetSyncSource(IReferenceClock* pClock) override;
  HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;

  CCritSec* filterLock() { return &m_lock; }
  FILTER_STATE state() const { return m_State.load(); }

 private:
  CTSDecryptDemux* m_demux;
  CCritSec m_lock;
};

class CTSDecryptDemux final : public CUnknown,
                              public IOrrelTSDecryptDemux,
                              public ISpecifyPropertyPages,
                              public IAMFilterMiscFlags,
                              public IMpeg2Demultiplexer,
                              public IReferenceClock,
                              public demux::GraphClockReader {
 public:
  CTSDecryptDemux(LPUNKNOWN outer, HRESULT* phr);
  ~CTSDecryptDemux() override;
  // The creation function of the class factory (OrrelTSDecryptDemuxCreateInstance).
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IOrrelTSDecryptDemux
  HRESULT SetDTVNetworkType(INT networkType) override;
  HRESULT SetTransportStreamRecordOutputType(DWORD type) override;
  HRESULT SetTransportStreamRecordOutputFilterPID(DWORD count, USHORT* pids) override;
  HRESULT SetElementaryStreamSyncPCRPID(DWORD pid) override;
  HRESULT SetProgramTuningFrequencyAndTSID(DWORD frequencyKhz, USHORT transportStreamId) override;
  HRESULT SetProgramServiceID(USHORT serviceId) override;
  HRESULT CreateDemuxDataOutputPin(LPWSTR pinName, AM_MEDIA_TYPE* mediaType, INT* pinId) override;
  HRESULT DeleteDemuxDataOutputPin(INT pinId) override;
  HRESULT MapPIDToDemuxDataOutputPin(INT pinId, DWORD count, DWORD* pids, DWORD contentKind) override;
  HRESULT UnmapPIDFromDemuxDataOutputPin(INT pinId) override;
  HRESULT GetDataSyncMissCounter(DWORD* counter) override;
  HRESULT GetReceivingDataCounter(DWORD* counter) override;
  HRESULT GetStreamDataErrorPackageContinuityCounter(DWORD* counter) override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pPages) override;
  // IAMFilterMiscFlags
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }
  // IMpeg2Demultiplexer
  HRESULT CreateOutputPin(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName, IPin** ppIPin) override;
  HRESULT SetOutputPinMediaType(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) override;
  HRESULT DeleteOutputPin(LPWSTR pszPinName) override;
  // IReferenceClock: the filter's own system clock.
  HRESULT GetTime(REFERENCE_TIME* pTime) override;
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                     DWORD_PTR* pdwAdviseCookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                         DWORD_PTR* pdwAdviseCookie) override;
  HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override;

  // GraphClockReader: the clock the graph set with SetSyncSource.
  HRESULT graphClockTime(REFERENCE_TIME* time) override;

  // The engine, on the input thread: one input sample.
  void TransportStreamDemultiplexer(const BYTE* buffer, std::size_t length);
  // One packet that starts with a sync byte (routing lock held). The copies it queues wake their
  // threads only when the caller calls wakeIfPending on the workers, as the walk does per sample.
  void AnalyzeAndDispatchAssociatedPIDStreamPacketToOutputQueue(const BYTE* packet);
  // PCR extraction for a packet of the sync PCR PID.
  void ExtractAdaptationFieldInformation(const BYTE* packet, bool* noPayload);
  void ClearAllDataOutputPinPendingBuffer();
  // Whether the time base was built (or rebuilt) moments ago and the PCR now arriving still fits
  // it: the stream tuned to has already been taken up (its first PCR ran backwards or jumped), so
  // the news of the tune, which comes after the tune's own waits, has nothing left to flush.
  bool timeBaseFollowsNewStream();

  // For the pins and the base filter.
  CTSDecryptDemuxBaseFilter* baseFilter() { return m_filter.get(); }
  CTSDecryptDemuxInputPIN* inputPin() { return m_input.get(); }
  CTSDecryptRealOutPutPIN* livePin() { return m_live.get(); }
  CTSDecryptRecordOutPutPIN* recordPin() { return m_record.get(); }
  demux::DemuxSharedState& shared() { return m_shared; }
  std::mutex& routingLock() { return m_routingLock; }
  int dataPinCount();
  CTSDecryptDemuxStreamDataOutputPIN* dataPinAt(int index);
  bool running() const { return m_filter->state() == State_Running; }
  // Called by Run: clears the engine state and the counters for a new run.
  void startNewRun(REFERENCE_TIME tStart);
  // Called by SetSyncSource.
  void keepGraphClock(IReferenceClock* clock);
  // The input thread's work on one queued input sample, or on the end of the stream.
  bool processInputNode(demux::CStreamDataQueue::Node& node);
  // Queues the end of the stream to every output behind the data routed to it, unless a flush
  // came since it was received (`flushCount` is the count of flushes then).
  void passEndOfStream(std::uint32_t flushCount);
  // A flush from upstream: every end of stream not yet passed on is cancelled.
  void cancelPendingEndOfStream();
  std::uint32_t flushCount() const { return m_flushCount.load(); }

  // Mapping of a data pin (IMPEG2PIDMap on the pin, and the custom slots).
  HRESULT mapPids(DemuxOutputPinInfo* entry, ULONG count, const ULONG* pids, DWORD contentKind);
  HRESULT unmapPids(DemuxOutputPinInfo* entry, ULONG count, const ULONG* pids);
  HRESULT enumNext(DemuxOutputPinInfo* entry, ULONG count, PID_MAP* out, ULONG* fetched);
  HRESULT enumSkip(DemuxOutputPinInfo* entry, ULONG count);
  void enumReset(DemuxOutputPinInfo* entry);

  // Read-only views for tests of the engine.
  DWORD frequencyKhz() const { return m_frequencyKhz.load(); }
  USHORT transportStreamId() const { return m_transportStreamId.load(); }
  USHORT serviceId() const { return m_serviceId.load(); }
  const demux::PacketWalk& walk() const { return m_walk; }
  // For tests that drive the engine on their own thread while the filter is stopped.
  void walkResetForTest() {
    std::lock_guard<std::mutex> lock(m_routingLock);
    m_walk.reset();
  }

 private:
  HRESULT createDataPin(AM_MEDIA_TYPE* mediaType, LPWSTR name, DemuxOutputPinInfo** created);
  HRESULT deleteDataPin(DemuxOutputPinInfo* entry);
  DemuxOutputPinInfo* findByName(const std::u16string_view& name);  // routing lock held
  DemuxOutputPinInfo* findById(INT id);                             // routing lock held
  void updateContentKind(DemuxOutputPinInfo* entry, DWORD kind);    // routing lock held

  std::unique_ptr<CTSDecryptDemuxBaseFilter> m_filter;
  std::unique_ptr<CTSDecryptDemuxInputPIN> m_input;
  std::unique_ptr<CTSDecryptRealOutPutPIN> m_live;
  std::unique_ptr<CTSDecryptRecordOutPutPIN> m_record;
  IReferenceClock* m_systemClock = nullptr;

  std::mutex m_routingLock;
  std::vector<std::unique_ptr<DemuxOutputPinInfo>> m_dataPins;

  std::mutex m_clockLock;
  IReferenceClock* m_graphClock = nullptr;
  bool m_graphClockIsSelf = false;

  demux::DemuxSharedState m_shared;
  demux::PacketWalk m_walk;  // input thread only
  // Where a recording begins (input thread only), and whether a whole-stream recording has begun
  // and goes on in the input's samples.
  demux::RecordStartGate m_recordStart;
  bool m_recordWholeNodes = false;
  std::atomic<bool> m_resetWalk{false};
  std::atomic<DWORD> m_dataSyncMissCounter{0};
  // A scrambled stream scrambles every packet: the trace says so once per run of them (input
  // thread, under the routing lock).
  bool m_scrambledTraced = false;
  std::atomic<DWORD> m_receivingDataCounter{0};
  std::atomic<std::uint32_t> m_flushCount{0};  // upstream flushes; written under the routing lock
  std::atomic<DWORD> m_frequencyKhz{0};
  std::atomic<USHORT> m_transportStreamId{0xFFFF};
  std::atomic<USHORT> m_serviceId{0xFFFF};

  friend class CTSDecryptDemuxInputPIN;
};
