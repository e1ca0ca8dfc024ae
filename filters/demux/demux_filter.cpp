// The filter object, its control interfaces and the demultiplexing engine.
#include "filters/demux/demux_filter.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/com/com.h"
#include "platform/dshow/refclock.h"
#include "filters/demux/trace.h"

namespace {

// Lost sync on a packet-wise network shows in the sync miss counter in large steps, so that two
// missed samples in a row already read as a large value and a reader's reset comes after three.
constexpr DWORD kSyncMissStep = 0x30000000;
// With steps of 0x30000000, two misses read 0x60000000 and stay below this limit, while three read
// 0x90000000 and pass it.
constexpr DWORD kSyncMissReportReset = 0x80000000;

}  // namespace

// ---- base filter

CTSDecryptDemuxBaseFilter::CTSDecryptDemuxBaseFilter(CTSDecryptDemux* demux, LPUNKNOWN owner, HRESULT* phr)
    : CBaseFilter(NAME("TS decrypt demux base filter"), owner, &m_lock, CLSID_OrrelTSDecryptDemux, phr),
      m_demux(demux) {}

// The 3 stands for the input, live and record pins, which GetPin numbers 0 to 2. Both methods must
// agree on it, or an enumeration misses a pin or runs past the last one.
int CTSDecryptDemuxBaseFilter::GetPinCount() { return m_demux->dataPinCount() + 3; }

CBasePin* CTSDecryptDemuxBaseFilter::GetPin(int n) {
  switch (n) {
    case 0:
      return m_demux->inputPin();
    case 1:
      return m_demux->livePin();
    case 2:
      return m_demux->recordPin();
    default:
      // Data pins by their place in the list, so that numbering stays contiguous after a delete.
      if (n > 2) {
        // Pin 3 is data pin 0. An index past the end of the list gives a null pin and falls
        // through to the trace and the null return.
        if (CBasePin* pin = m_demux->dataPinAt(n - 3)) return pin;
      }
      demux::demuxTrace("(CTSDecryptDemuxBaseFilter::GetPin) Return NULL !");
      return nullptr;
  }
}

HRESULT CTSDecryptDemuxBaseFilter::Stop() {
  HRESULT hr = CBaseFilter::Stop();
  // The input worker is told to flush only once the base class has stopped. A failed stop leaves
  // its signals as they were.
  if (SUCCEEDED(hr)) m_demux->inputPin()->worker().signalFlush();
  return hr;
}

HRESULT CTSDecryptDemuxBaseFilter::Pause() {
  CAutoLock lock(&m_lock);
  return CBaseFilter::Pause();
}

HRESULT CTSDecryptDemuxBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  // With no input connected, no data and no end of stream can arrive from upstream, so the end is
  // raised here for the graph not to wait for it.
  if (!m_demux->inputPin()->IsConnected()) m_demux->inputPin()->EndOfStream();
  // The counters and the time base are cleared, and the new start time stored, before the worker's
  // signals are reset for the new run.
  m_demux->startNewRun(tStart);
  m_demux->inputPin()->worker().resetSignals();
  return hr;
}

HRESULT CTSDecryptDemuxBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State.load();
  // A paused filter delivers nothing, as processInputNode drops data unless the filter is running.
  // This code tells the graph not to wait for a first sample when it pauses.
  return *State == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

HRESULT CTSDecryptDemuxBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  HRESULT hr = CBaseFilter::SetSyncSource(pClock);
  // The clock is kept only when the base class accepted it, so graphClockTime does not read a
  // clock the filter refused.
  if (SUCCEEDED(hr)) m_demux->keepGraphClock(pClock);
  return hr;
}

HRESULT CTSDecryptDemuxBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo) *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

// ---- construction

CTSDecryptDemux::CTSDecryptDemux(LPUNKNOWN outer, HRESULT* phr) : CUnknown(NAME("CTSDecryptDemux"), outer, phr) {
  HRESULT hr = S_OK;
  m_filter.reset(new (std::nothrow) CTSDecryptDemuxBaseFilter(this, GetOwner(), &hr));
  if (!m_filter) hr = E_OUTOFMEMORY;
  // The pins share the filter's lock, so it can be taken only once the filter exists. The steps
  // below run only while hr is still a success, and so never pass on a null lock.
  CCritSec* lock = m_filter ? m_filter->filterLock() : nullptr;
  if (SUCCEEDED(hr)) {
    m_input.reset(new (std::nothrow) CTSDecryptDemuxInputPIN(this, m_filter.get(), lock, &hr));
    if (!m_input) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    m_live.reset(new (std::nothrow) CTSDecryptRealOutPutPIN(this, m_filter.get(), lock, &hr));
    if (!m_live) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    m_record.reset(new (std::nothrow) CTSDecryptRecordOutPutPIN(this, m_filter.get(), lock, &hr));
    if (!m_record) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    // The system clock is required. The clock methods further down forward to it without a null
    // check, so construction fails when it cannot be created.
    if (FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                reinterpret_cast<void**>(&m_systemClock))) ||
        !m_systemClock) {
      m_systemClock = nullptr;
      hr = E_FAIL;
    }
  }
  // The pins go before the filter because they were built with its raw pointer and its lock. The
  // caller's *phr is written only on failure and otherwise keeps the value it came with.
  if (FAILED(hr)) {
    m_input.reset();
    m_live.reset();
    m_record.reset();
    m_filter.reset();
    if (phr) *phr = hr;
  }
}

CTSDecryptDemux::~CTSDecryptDemux() {
  // The input thread feeds every other queue: it goes first.
  m_input.reset();
  m_live.reset();
  m_record.reset();
  std::vector<std::unique_ptr<DemuxOutputPinInfo>> pins;
  {
    // The list is emptied under the routing lock, but the pins are destroyed after it is released,
    // so the lock is not held while their threads stop.
    std::lock_guard<std::mutex> lock(m_routingLock);
    pins.swap(m_dataPins);
  }
  // The pin goes before its entry, because it was constructed with a raw pointer to that entry.
  for (auto& entry : pins) entry->pin.reset();
  pins.clear();
  // The filter outlives its pins, which use its lock. The clocks are released last, since a
  // delivery thread may read the time until its pin is gone.
  m_filter.reset();
  if (m_systemClock) m_systemClock->Release();
  if (m_graphClock) m_graphClock->Release();
}

// When the constructor fails, the object is still returned with the failure in *phr. The class
// factory of the base classes checks that value and deletes the object.
CUnknown* CTSDecryptDemux::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (!phr) return nullptr;
  auto* demux = new (std::nothrow) CTSDecryptDemux(outer, phr);
  if (!demux) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  return demux;
}

HRESULT CTSDecryptDemux::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  constexpr char kWho[] = "(CTSDecryptDemux::NonDelegatingQueryInterface) ";
  if (riid == IID_IBaseFilter) {
    demux::demuxTracef("%sQuery IID_IBaseFilter !", kWho);
    // The base filter was created with GetOwner() as its owner, so references taken through
    // IBaseFilter count on the same outer object as those on the control interfaces.
    return m_filter->NonDelegatingQueryInterface(riid, ppv);
  }
  if (riid == IID_ISpecifyPropertyPages) {
    demux::demuxTracef("%sQuery IID_ISpecifyPropertyPages !", kWho);
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  }
  if (riid == IID_IOrrelTSDecryptDemux) {
    demux::demuxTracef("%sQuery IID_IOrrelTSDecryptDemux !", kWho);
    return GetInterface(static_cast<IOrrelTSDecryptDemux*>(this), ppv);
  }
  if (riid == IID_IAMFilterMiscFlags) {
    demux::demuxTracef("%sQuery IID_IAMFilterMiscFlags !", kWho);
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  }
  if (riid == IID_IMpeg2Demultiplexer) {
    demux::demuxTracef("%sQuery IID_IMpeg2Demultiplexer !", kWho);
    return GetInterface(static_cast<IMpeg2Demultiplexer*>(this), ppv);
  }
  if (riid == IID_IReferenceClock) {
    demux::demuxTracef("%sQuery IID_IReferenceClock !", kWho);
    return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  }
  // The graph reaches the filter's state and identity through the base filter as well.
  if (riid == IID_IMediaFilter || riid == IID_IPersist) return m_filter->NonDelegatingQueryInterface(riid, ppv);
  demux::demuxTracef("%sQuery Unknown Interface !", kWho);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- control interface

HRESULT CTSDecryptDemux::SetDTVNetworkType(INT networkType) {
  // The value is stored unchecked. It decides whether a sample without a packet offset counts as a
  // sync miss, which holds for types 11, 12, 13 and 17.
  m_shared.networkType.store(networkType);
  return S_OK;
}

HRESULT CTSDecryptDemux::SetTransportStreamRecordOutputType(DWORD type) {
  demux::demuxTracef("(CTSDecryptDemux::SetTransportStreamRecordOutputType) Type %u", type);
  // The input thread reads the type again for every buffer and packet, so a change takes effect in
  // the middle of a run.
  m_record->m_recordOutputType.store(type);
  return S_OK;
}

HRESULT CTSDecryptDemux::SetTransportStreamRecordOutputFilterPID(DWORD count, USHORT* pids) {
  std::vector<USHORT> list;
  // A zero count or a null pointer gives an empty list, with which the PID-filtered recording
  // matches no packet.
  if (count != 0 && pids) {
    try {
      list.assign(pids, pids + count);
    } catch (const std::bad_alloc&) {
      list.clear();
    }
  }
  std::lock_guard<std::mutex> lock(m_routingLock);
  // The swap keeps the lock short. As `lock` is declared after `list`, it is released first, and
  // the old list is freed outside it.
  m_record->m_recordPids.swap(list);
  return S_OK;
}

HRESULT CTSDecryptDemux::SetElementaryStreamSyncPCRPID(DWORD pid) {
  const USHORT value = static_cast<USHORT>(pid & 0xFFFF);
  demux::demuxTracef("(CTSDecryptDemux::SetElementaryStreamSyncPCRPID) PcrPID 0x%04X", value);
  m_shared.syncPcrPid.store(value);
  USHORT none = demux::kNoPcrPid;
  // The first PCR PID is copied into the previous one, so it does not count as a change. A later
  // call leaves the two different, and the next packet on the new PID then flushes the outputs and
  // clears the time base. The expected value needs a variable because a failed exchange overwrites
  // it.
  m_shared.previousSyncPcrPid.compare_exchange_strong(none, value);
  return S_OK;
}

HRESULT CTSDecryptDemux::SetProgramTuningFrequencyAndTSID(DWORD frequencyKhz, USHORT transportStreamId) {
  demux::demuxTracef("(CTSDecryptDemux::SetProgramTuningFrequencyAndTSID) Frequencykhz %u",
                     static_cast<unsigned>(frequencyKhz));
  demux::demuxTracef("(CTSDecryptDemux::SetProgramTuningFrequencyAndTSID) TSID 0x%04X", transportStreamId);
  // The two exchanges are separate statements so that both always run. Joined by ||, a changed
  // frequency would skip the second one and leave the old transport stream ID stored.
  const bool otherFrequency = m_frequencyKhz.exchange(frequencyKhz) != frequencyKhz;
  const bool otherStream = m_transportStreamId.exchange(transportStreamId) != transportStreamId;
  // The service ID belonged to the stream tuned away from. It keeps this value until
  // SetProgramServiceID sets the next one.
  m_serviceId.store(0xFFFF);
  // Every section assembler starts afresh (before its next packet): sections of the previous
  // transport stream are dropped.
  m_shared.sectionGeneration.fetch_add(1);
  // What is queued and the time base belong to the stream tuned away from. Channels often share
  // their PCR and video PIDs, so no PCR PID change would flush them: the next PCR packet does it
  // instead, and the decoders see the new stream's first sample marked as a break. This news comes
  // after the tune's waits: when the new stream has already rebuilt the time base by then (its
  // PCR ran backwards), what followed is kept.
  if (otherFrequency || otherStream) m_shared.transportStreamChanged.store(true);
  return S_OK;
}

HRESULT CTSDecryptDemux::SetProgramServiceID(USHORT serviceId) {
  demux::demuxTracef("(CTSDecryptDemux::SetProgramServiceID) ProgramServiceID 0x%04X", serviceId);
  m_shared.programServiceChanged.store(1);
  m_serviceId.store(serviceId);
  return S_OK;
}

HRESULT CTSDecryptDemux::CreateDemuxDataOutputPin(LPWSTR pinName, AM_MEDIA_TYPE* mediaType, INT* pinId) {
  // This is checked before anything is created, so no pin comes into being whose id the caller
  // could not be told.
  if (!pinId) return E_POINTER;
  DemuxOutputPinInfo* entry = nullptr;
  HRESULT hr = createDataPin(mediaType, pinName, &entry);
  if (FAILED(hr)) return hr;
  *pinId = entry->DemuxOutputPinID;
  return S_OK;
}

HRESULT CTSDecryptDemux::DeleteDemuxDataOutputPin(INT pinId) {
  // The filter lock is taken before the routing lock, as in the other methods that need both. Held
  // from the lookup to the deletion, it keeps another delete from freeing the entry in between.
  // The routing lock is released first because deleteDataPin takes it again and it is not
  // recursive.
  CAutoLock lock(m_filter->filterLock());
  DemuxOutputPinInfo* entry = nullptr;
  {
    std::lock_guard<std::mutex> routing(m_routingLock);
    entry = findById(pinId);
  }
  return entry ? deleteDataPin(entry) : E_FAIL;
}

HRESULT CTSDecryptDemux::MapPIDToDemuxDataOutputPin(INT pinId, DWORD count, DWORD* pids, DWORD contentKind) {
  // A null pointer is accepted with a zero count, which empties the pin's list.
  if (count != 0 && !pids) return E_FAIL;
  std::vector<USHORT> list;
  try {
    // The new list is complete before the lock is taken, so running out of memory leaves the old
    // mapping in force. Unlike mapPids, this call replaces the whole list instead of adding to it.
    list.reserve(count);
    for (DWORD i = 0; i < count; ++i) list.push_back(static_cast<USHORT>(pids[i] & 0xFFFF));
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  std::lock_guard<std::mutex> lock(m_routingLock);
  DemuxOutputPinInfo* entry = findById(pinId);
  if (!entry) return E_FAIL;
  entry->pids.swap(list);
  // The position is an index into the list just replaced, so the next enumeration starts at the
  // beginning of the new one.
  entry->enumPosition = 0;
  updateContentKind(entry, contentKind);
  return S_OK;
}

HRESULT CTSDecryptDemux::UnmapPIDFromDemuxDataOutputPin(INT pinId) {
  std::lock_guard<std::mutex> lock(m_routingLock);
  DemuxOutputPinInfo* entry = findById(pinId);
  if (!entry) return E_FAIL;
  // A pin without a mapping is left alone and keeps its content kind. Otherwise the list's memory
  // is freed and the pin returns to raw packets, the kind it was created with.
  if (!entry->pids.empty()) {
    std::vector<USHORT>().swap(entry->pids);
    entry->enumPosition = 0;
    updateContentKind(entry, MEDIA_TRANSPORT_PACKET);
  }
  return S_OK;
}

HRESULT CTSDecryptDemux::GetDataSyncMissCounter(DWORD* counter) {
  if (!counter) return E_POINTER;
  DWORD value = m_dataSyncMissCounter.load();
  // A value at or above the limit is reported once and set back to zero: 0x90000000 is returned
  // and the counter becomes 0, while 0x60000000 is returned and stays. If the input thread changes
  // the counter in between, the exchange fails, reloads `value` and the test is made again, so no
  // update is lost.
  while (value >= kSyncMissReportReset && !m_dataSyncMissCounter.compare_exchange_weak(value, 0)) {
  }
  *counter = value;
  return S_OK;
}

HRESULT CTSDecryptDemux::GetReceivingDataCounter(DWORD* counter) {
  if (!counter) return E_POINTER;
  *counter = m_receivingDataCounter.load();
  return S_OK;
}

HRESULT CTSDecryptDemux::GetStreamDataErrorPackageContinuityCounter(DWORD* counter) {
  if (!counter) return E_POINTER;
  *counter = m_shared.errorContinuityCounter.load();
  return S_OK;
}

HRESULT CTSDecryptDemux::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  pPages->cElems = 1;
  // The caller frees this array with CoTaskMemFree, so it has to come from the COM allocator.
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pPages->pElems) {
    // A zero count keeps the caller from walking the null array.
    pPages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pPages->pElems[0] = CLSID_OrrelTSDecryptDemuxProperty;
  return S_OK;
}

// ---- IMpeg2Demultiplexer and the data pin list

int CTSDecryptDemux::dataPinCount() {
  std::lock_guard<std::mutex> lock(m_routingLock);
  return static_cast<int>(m_dataPins.size());
}

// The routing lock covers only the lookup. The returned pointer carries no reference and is good
// until the pin is deleted, which happens under the filter lock.
CTSDecryptDemuxStreamDataOutputPIN* CTSDecryptDemux::dataPinAt(int index) {
  std::lock_guard<std::mutex> lock(m_routingLock);
  if (index < 0 || index >= static_cast<int>(m_dataPins.size())) return nullptr;
  return m_dataPins[static_cast<std::size_t>(index)]->pin.get();
}

// The caller holds the routing lock, here and in findById. The entry is a separate heap object, so
// its address survives growth of the list but not its deletion. Names are compared exactly,
// including case.
DemuxOutputPinInfo* CTSDecryptDemux::findByName(const std::u16string_view& name) {
  for (auto& entry : m_dataPins) {
    if (entry->name == name) return entry.get();
  }
  return nullptr;
}

DemuxOutputPinInfo* CTSDecryptDemux::findById(INT id) {
  for (auto& entry : m_dataPins) {
    if (entry->DemuxOutputPinID == id) return entry.get();
  }
  return nullptr;
}

HRESULT CTSDecryptDemux::createDataPin(AM_MEDIA_TYPE* mediaType, LPWSTR name, DemuxOutputPinInfo** created) {
  if (!mediaType || !name) return E_POINTER;
  const std::u16string_view wanted(name);
  if (wanted.size() > kMaxDataPinName) return E_INVALIDARG;
  // The filter lock spans everything from the name check to the insertion. The routing lock is
  // dropped in between, and without the outer lock two callers could both take the same name or
  // id.
  CAutoLock lock(m_filter->filterLock());
  // Ids start at 1. With 1 and 3 in use the new pin gets 4, so the gap at 2 is not filled.
  INT nextId = 1;
  {
    std::lock_guard<std::mutex> routing(m_routingLock);
    if (findByName(wanted)) return E_INVALIDARG;
    // One more than the highest id in use: ids stay unique after a deletion.
    for (auto& entry : m_dataPins) nextId = std::max(nextId, entry->DemuxOutputPinID + 1);
  }
  // Until the entry is moved into the list, this pointer owns it and its pin, so each early return
  // frees them.
  std::unique_ptr<DemuxOutputPinInfo> entry(new (std::nothrow) DemuxOutputPinInfo);
  if (!entry) return E_OUTOFMEMORY;
  entry->DemuxOutputPinID = nextId;
  entry->name.assign(wanted);
  if (FAILED(entry->mediaType.Set(*mediaType))) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  entry->pin.reset(new (std::nothrow)
                       CTSDecryptDemuxStreamDataOutputPIN(this, m_filter.get(), m_filter->filterLock(), &hr, entry.get()));
  if (!entry->pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  // The processor has its content kind and buffer size before the pin can be found in the list.
  // Packets come later still, since the dispatcher skips a pin whose PID list is empty.
  entry->pin->processor().setContentKind(MEDIA_TRANSPORT_PACKET, demux::bufferSizeFor(MEDIA_TRANSPORT_PACKET,
                                                                                      demux::PinMajorKind::Other));
  *created = entry.get();
  {
    std::lock_guard<std::mutex> routing(m_routingLock);
    // The result pointer was taken before this move, which leaves `entry` null. The object itself
    // does not move.
    m_dataPins.push_back(std::move(entry));
  }
  // A new version tells open pin enumerators that their view is out of date. A deletion does the
  // same.
  m_filter->IncrementPinVersion();
  return S_OK;
}

HRESULT CTSDecryptDemux::deleteDataPin(DemuxOutputPinInfo* entry) {
  // Filter lock held. A connected pin is disconnected at both ends before it goes.
  HRESULT hr = entry->pin->disconnectForDelete();
  // A pin that cannot be disconnected stays in the list and keeps working.
  if (FAILED(hr)) return hr;
  // Ownership leaves the list under the routing lock, but the pin is destroyed after that lock is
  // released, so the input thread can go on dispatching while the pin's thread stops. The pin is
  // reset before `owned` goes out of scope, because it points back to its entry.
  std::unique_ptr<DemuxOutputPinInfo> owned;
  {
    std::lock_guard<std::mutex> routing(m_routingLock);
    auto it = std::find_if(m_dataPins.begin(), m_dataPins.end(), [entry](auto& e) { return e.get() == entry; });
    if (it == m_dataPins.end()) return E_FAIL;
    owned = std::move(*it);
    m_dataPins.erase(it);
  }
  // Out of the list, the pin gets no more packets; its thread is stopped as it is destroyed.
  owned->pin.reset();
  m_filter->IncrementPinVersion();
  return S_OK;
}

HRESULT CTSDecryptDemux::CreateOutputPin(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName, IPin** ppIPin) {
  if (!ppIPin) return E_POINTER;
  *ppIPin = nullptr;
  DemuxOutputPinInfo* entry = nullptr;
  HRESULT hr = createDataPin(pMediaType, pszPinName, &entry);
  if (FAILED(hr)) return hr;
  // GetInterface adds a reference for the caller. The pin itself stays owned by the list.
  return GetInterface(static_cast<IPin*>(entry->pin.get()), reinterpret_cast<void**>(ppIPin));
}

HRESULT CTSDecryptDemux::SetOutputPinMediaType(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) {
  if (!pszPinName || !pMediaType) return E_POINTER;
  CMediaType copy;
  // The type is copied before the lock is taken, so a failed allocation leaves the pin's old type
  // unchanged.
  if (FAILED(copy.Set(*pMediaType))) return E_OUTOFMEMORY;
  std::lock_guard<std::mutex> lock(m_routingLock);
  DemuxOutputPinInfo* entry = findByName(pszPinName);
  if (!entry) return E_FAIL;
  entry->mediaType = copy;
  entry->pin->setMajorKindFrom(copy);
  // The kind stays the same, but the buffer size also depends on the major kind. It is worked out
  // again here, after setMajorKindFrom has stored the new one.
  updateContentKind(entry, entry->contentKind);
  return S_OK;
}

HRESULT CTSDecryptDemux::DeleteOutputPin(LPWSTR pszPinName) {
  if (!pszPinName) return E_POINTER;
  CAutoLock lock(m_filter->filterLock());
  DemuxOutputPinInfo* entry = nullptr;
  {
    std::lock_guard<std::mutex> routing(m_routingLock);
    entry = findByName(pszPinName);
  }
  return entry ? deleteDataPin(entry) : E_FAIL;
}

// The caller holds the routing lock. The entry's copy of the kind serves the dispatcher and the
// enumeration, and the processor's atomic copy serves the delivery thread, so both have to change
// together.
void CTSDecryptDemux::updateContentKind(DemuxOutputPinInfo* entry, DWORD kind) {
  entry->contentKind = kind;
  auto& processor = entry->pin->processor();
  processor.setContentKind(kind, demux::bufferSizeFor(kind, processor.majorKind()));
}

// Adds PIDs to those already mapped, while a zero count clears the list. The content kind applies
// to the whole pin, so PIDs mapped earlier take on the new kind as well. `pids` must hold `count`
// values.
HRESULT CTSDecryptDemux::mapPids(DemuxOutputPinInfo* entry, ULONG count, const ULONG* pids, DWORD contentKind) {
  std::lock_guard<std::mutex> lock(m_routingLock);
  try {
    std::vector<USHORT>& list = entry->pids;
    if (count == 0) {
      list.clear();
    } else if (list.empty()) {
      for (ULONG i = 0; i < count; ++i) list.push_back(static_cast<USHORT>(pids[i] & 0xFFFF));
    } else {
      // The merge works on a copy, and the swap at the end puts it in force, so an allocation
      // failure on the way leaves the mapping as it was.
      std::vector<USHORT> updated = list;
      // PIDs that are already mapped are first turned into free entries, so mapping one again does
      // not list it twice.
      for (USHORT& pid : updated) {
        for (ULONG i = 0; i < count; ++i) {
          if (pid == static_cast<USHORT>(pids[i] & 0xFFFF)) pid = kFreePidEntry;
        }
      }
      const auto free = static_cast<ULONG>(std::count(updated.begin(), updated.end(), kFreePidEntry));
      // Free entries are reused when there are enough for all new PIDs: {0x100, free, 0x102} plus
      // 0x103 becomes {0x100, 0x103, 0x102}. Otherwise the list is rebuilt without them: {0x100,
      // 0x101} plus {0x101, 0x102} first becomes {0x100, free}, one entry for two PIDs, and then
      // {0x100, 0x101, 0x102}.
      if (free >= count) {
        auto slot = updated.begin();
        for (ULONG i = 0; i < count; ++i) {
          // With at least `count` free entries and one filled per round, the search finds a slot
          // before the end of the list.
          slot = std::find(slot, updated.end(), kFreePidEntry);
          *slot = static_cast<USHORT>(pids[i] & 0xFFFF);
        }
      } else {
        std::vector<USHORT> rebuilt;
        for (USHORT pid : updated) {
          if (pid != kFreePidEntry) rebuilt.push_back(pid);
        }
        for (ULONG i = 0; i < count; ++i) rebuilt.push_back(static_cast<USHORT>(pids[i] & 0xFFFF));
        updated.swap(rebuilt);
      }
      list.swap(updated);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  entry->enumPosition = 0;
  updateContentKind(entry, contentKind);
  return S_OK;
}

HRESULT CTSDecryptDemux::unmapPids(DemuxOutputPinInfo* entry, ULONG count, const ULONG* pids) {
  std::lock_guard<std::mutex> lock(m_routingLock);
  // Unmapped PIDs are only marked free. enumNext passes over these entries and mapPids fills them
  // again.
  for (USHORT& pid : entry->pids) {
    for (ULONG i = 0; i < count; ++i) {
      if (pid == static_cast<USHORT>(pids[i] & 0xFFFF)) pid = kFreePidEntry;
    }
  }
  // Once no PID is left, the pin goes back to raw packets. This also holds for a list that was
  // empty already, unlike in UnmapPIDFromDemuxDataOutputPin.
  if (std::all_of(entry->pids.begin(), entry->pids.end(), [](USHORT p) { return p == kFreePidEntry; })) {
    std::vector<USHORT>().swap(entry->pids);
    updateContentKind(entry, MEDIA_TRANSPORT_PACKET);
  }
  entry->enumPosition = 0;
  return S_OK;
}

HRESULT CTSDecryptDemux::enumNext(DemuxOutputPinInfo* entry, ULONG count, PID_MAP* out, ULONG* fetched) {
  std::lock_guard<std::mutex> lock(m_routingLock);
  ULONG n = 0;
  // The position also moves over free entries, which are not counted as fetched. `out` must have
  // room for `count` entries.
  while (n < count && entry->enumPosition < entry->pids.size()) {
    const USHORT pid = entry->pids[entry->enumPosition++];
    if (pid == kFreePidEntry) continue;
    out[n].ulPID = pid;
    out[n].MediaSampleContent = static_cast<MEDIA_SAMPLE_CONTENT>(entry->contentKind);
    ++n;
  }
  *fetched = n;
  // With three asked for and two left, *fetched is 2 and the result S_FALSE, the usual sign that
  // an enumeration has ended.
  return n == count ? S_OK : S_FALSE;
}

HRESULT CTSDecryptDemux::enumSkip(DemuxOutputPinInfo* entry, ULONG count) {
  std::lock_guard<std::mutex> lock(m_routingLock);
  // The sum is made in 64 bits so that a huge count cannot wrap around and pass as a small one.
  // When the test fails, the position does not move.
  if (static_cast<ULONGLONG>(entry->enumPosition) + count >= entry->pids.size()) return S_FALSE;
  entry->enumPosition += count;
  return S_OK;
}

void CTSDecryptDemux::enumReset(DemuxOutputPinInfo* entry) {
  std::lock_guard<std::mutex> lock(m_routingLock);
  entry->enumPosition = 0;
}

// ---- clocks

HRESULT CTSDecryptDemux::GetTime(REFERENCE_TIME* pTime) { return m_systemClock->GetTime(pTime); }

// As the graph's clock, the filter is only a front for the system clock, so advise requests are
// set up there with the caller's own handles.
HRESULT CTSDecryptDemux::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                    DWORD_PTR* pdwAdviseCookie) {
  return m_systemClock->AdviseTime(baseTime, streamTime, hEvent, pdwAdviseCookie);
}

HRESULT CTSDecryptDemux::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                        DWORD_PTR* pdwAdviseCookie) {
  demux::demuxTracef("(CTSDecryptDemux::AdvisePeriodic) rtStartTime %lld rtPeriodTime %lld",
                     static_cast<long long>(startTime), static_cast<long long>(periodTime));
  return m_systemClock->AdvisePeriodic(startTime, periodTime, hSemaphore, pdwAdviseCookie);
}

// The cookie came from the system clock in AdviseTime or AdvisePeriodic and means something only
// there.
HRESULT CTSDecryptDemux::Unadvise(DWORD_PTR dwAdviseCookie) { return m_systemClock->Unadvise(dwAdviseCookie); }

void CTSDecryptDemux::keepGraphClock(IReferenceClock* clock) {
  // The filter as the graph's clock is not referenced again: it would keep itself alive.
  const bool self = clock == static_cast<IReferenceClock*>(this);
  if (self) clock = nullptr;
  // The reference is taken before the pointer is published, so a thread calling graphClockTime
  // does not find a clock that is not yet held.
  if (clock) clock->AddRef();
  IReferenceClock* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_clockLock);
    old = m_graphClock;
    // Pointer and flag change under one lock, so a reader sees a matching pair. With the flag set,
    // the pointer is null and the system clock is read instead.
    m_graphClock = clock;
    m_graphClockIsSelf = self;
  }
  // The old clock is released outside the lock, because the last release may run the clock's own
  // cleanup code.
  if (old) old->Release();
}

HRESULT CTSDecryptDemux::graphClockTime(REFERENCE_TIME* time) {
  IReferenceClock* clock = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_clockLock);
    // When the filter itself is the graph's clock, its time is the system clock's, so that one is
    // read directly.
    if (m_graphClockIsSelf) return m_systemClock->GetTime(time);
    clock = m_graphClock;
    if (!clock) return VFW_E_NO_CLOCK;
    // This reference keeps the clock alive while it is read outside the lock, even if
    // SetSyncSource replaces it at that moment.
    clock->AddRef();
  }
  HRESULT hr = clock->GetTime(time);
  clock->Release();
  return hr;
}

// ---- engine

void CTSDecryptDemux::startNewRun(REFERENCE_TIME tStart) {
  // The packet walk is used by the input thread, so it is not touched here. The flag makes that
  // thread reset it before the next buffer it handles while running.
  m_resetWalk.store(true);
  m_dataSyncMissCounter.store(0);
  m_receivingDataCounter.store(0);
  m_shared.errorContinuityCounter.store(0);
  m_shared.currentPcr.store(0);
  // A zero base means that there is no time base yet, and the next packet with a PCR builds one.
  m_shared.basePcr.store(0);
  m_shared.previousPcr.store(0);
  m_shared.baseStreamTime.store(0);
  m_shared.tStart.store(tStart);
  m_shared.transportStreamChanged.store(false);  // nothing of an earlier stream is left to flush
}

bool CTSDecryptDemux::processInputNode(demux::CStreamDataQueue::Node& node) {
  // In an end-of-stream node the length field carries a flush count, not a number of bytes. The
  // test comes before the running check, so the end is passed on even when data would be dropped.
  if (node.isEndOfStream()) {
    passEndOfStream(node.length);
    return true;
  }
  if (!running()) return true;
  if (m_resetWalk.exchange(false)) m_walk.reset();
  if (m_record->connectedNow()) {
    bool joined = false;
    if (m_record->takeNewConnection(&joined)) {
      // A recording that joined has to wait for a start point and goes packet by packet at first.
      // Any other opens at once and takes whole buffers from the first one.
      if (joined) m_recordStart.restart();
      else m_recordStart.openNow();
      m_recordWholeNodes = !joined;
    }
    const DWORD type = m_record->m_recordOutputType.load();
    // Only the two whole-stream types can be copied buffer by buffer. A PID-filtered recording is
    // put together in the dispatcher.
    if (type == RecordOutputWholeStream || type == RecordOutputWholeStreamAlt) {
      // Once the recording has begun, the whole stream goes on as it comes, in the input's own
      // samples, from the first sample that begins at a packet.
      if (!m_recordWholeNodes && m_recordStart.open() && m_walk.synchronised() && m_walk.TransportStreamOffset() == 0 &&
          node.length > 0 && node.data()[0] == demux::kTsSyncByte)
        m_recordWholeNodes = true;
      // m_recordWholeNodes is settled before the walk below. The dispatcher sees it set and does
      // not record the packets of this buffer a second time.
      if (m_recordWholeNodes) m_record->worker().put(node.data(), node.length);
    }
  }
  // The live output gets the buffer as it came in, with null, damaged and scrambled packets still
  // in it.
  if (m_live->connectedNow()) m_live->worker().put(node.data(), node.length);
  TransportStreamDemultiplexer(node.data(), node.length);
  return true;
}

void CTSDecryptDemux::passEndOfStream(std::uint32_t flushCount) {
  // Data pins in list order, then the live and the record output, each behind what is already in
  // its queue; the first that cannot take it ends the hand-over.
  std::lock_guard<std::mutex> lock(m_routingLock);
  // An end of stream whose count no longer equals m_flushCount is from before a flush. If it
  // carries 4 and a flush has since raised the count to 5, it is dropped and does not end the new
  // data.
  if (flushCount != m_flushCount.load()) {
    demux::demuxTrace("(CTSDecryptDemux::passEndOfStream) End of stream cancelled by a flush");
    return;
  }
  bool queued = true;
  for (auto& entry : m_dataPins) {
    queued = entry->pin->worker().putEndOfStream();
    if (!queued) break;
  }
  if (queued) queued = m_live->worker().putEndOfStream();
  if (queued) queued = m_record->worker().putEndOfStream();
  if (!queued) demux::demuxTrace("(CTSDecryptDemux::passEndOfStream) End of stream could not be queued !");
}

void CTSDecryptDemux::cancelPendingEndOfStream() {
  std::lock_guard<std::mutex> lock(m_routingLock);
  // The count changes under the lock that passEndOfStream holds throughout. Either that method
  // finished earlier, and the ends it queued are dropped below, or it runs later and finds its
  // count out of date.
  m_flushCount.fetch_add(1);
  m_input->worker().dropEndOfStream();
  for (auto& entry : m_dataPins) entry->pin->worker().dropEndOfStream();
  m_live->worker().dropEndOfStream();
  m_record->worker().dropEndOfStream();
}

void CTSDecryptDemux::TransportStreamDemultiplexer(const BYTE* buffer, std::size_t length) {
  // The lock is held for the whole sample, so mappings and the pin list cannot change between two
  // of its packets. It is not recursive: nothing called from the walk may take it again.
  std::lock_guard<std::mutex> lock(m_routingLock);
  // The state is noted before the walk so that the sample which regains sync can be told from
  // later ones. Only that sample clears the miss counter, and walks that were in sync all along
  // leave it alone.
  const bool wasSynchronised = m_walk.synchronised();
  const auto result = m_walk.walk(
      buffer, length, [this](const BYTE* packet) { AnalyzeAndDispatchAssociatedPIDStreamPacketToOutputQueue(packet); });
  // The delivery threads are woken once for all the packets this sample gave them.
  for (auto& entry : m_dataPins) entry->pin->worker().wakeIfPending();
  // The record output is woken too, because the dispatcher queues its packets with putDeferred.
  // The live output is fed only with put and needs no wake here.
  m_record->worker().wakeIfPending();
  if (result == demux::PacketWalk::SampleResult::NoOffset) {
    demux::demuxTrace("Can not calculate the offset !!!!!!!!!!!!!!!!!!!!!!!!!!");
    // On other network types a sample without a packet offset is not counted as a miss and sets
    // the counter to zero.
    if (demux::isPacketWiseNetworkType(m_shared.networkType.load())) m_dataSyncMissCounter.fetch_add(kSyncMissStep);
    else m_dataSyncMissCounter.store(0);
  } else if (!wasSynchronised && result == demux::PacketWalk::SampleResult::Walked) {
    m_dataSyncMissCounter.store(0);
  }
}

void CTSDecryptDemux::ExtractAdaptationFieldInformation(const BYTE* packet, bool* noPayload) {
  using namespace demux;
  if (tsErrorIndicator(packet)) {
    m_shared.errorContinuityCounter.fetch_add(1);
    return;
  }
  m_shared.errorContinuityCounter.store(0);
  const unsigned control = tsAdaptationControl(packet);
  // Control value 2 means an adaptation field with no payload. The flag is only ever set here, so
  // the caller has to start it as false.
  if (control == 2) *noPayload = true;
  LONGLONG pcrBase = 0;
  // Without a PCR in the packet, the time base and the current PCR stay as they are.
  if (!tsPcrBase(packet, &pcrBase)) return;
  REFERENCE_TIME now = 0;
  // The graph clock is preferred, with the system clock as a substitute when the graph has none or
  // it fails. If both fail, the time counts as 0.
  if (FAILED(graphClockTime(&now)) && FAILED(m_systemClock->GetTime(&now))) now = 0;
  if (m_shared.basePcr.load() == 0) {
    m_shared.basePcr.store(pcrBase);
    // Clock time minus the run's start time gives stream time in units of 100 ns. A clock at
    // 50,000,000 and a start at 20,000,000 put the base 30,000,000, or 3 seconds, into the run.
    m_shared.baseStreamTime.store(now - m_shared.tStart.load());
  }
  m_shared.currentPcr.store(pcrBase);
  demuxTracef("CurrentProgramPCR %lld", static_cast<long long>(pcrBase));
}

// Tells whether the base was built so recently, and the PCR has since kept pace with the clock so
// well, that both must belong to the new stream. A false result makes the caller flush, so each
// doubtful case returns false.
bool CTSDecryptDemux::timeBaseFollowsNewStream() {
  // A time base built within this span of stream time before the news of a tune was built on the
  // new stream (the tune's waits and one input sample of a filtered stream stay well inside it).
  constexpr REFERENCE_TIME kRetuneSpan = 20'000'000;
  // How far the PCR may stray from the graph clock since the base (the input comes in samples
  // whose packets are taken at once) while the base still fits it.
  constexpr REFERENCE_TIME kFitTolerance = 10'000'000;
  const LONGLONG basePcr = m_shared.basePcr.load();
  const LONGLONG currentPcr = m_shared.currentPcr.load();
  REFERENCE_TIME now = 0;
  // Without a base, with a PCR that lies before it, or without a graph clock, there is nothing to
  // compare.
  if (basePcr == 0 || currentPcr < basePcr || FAILED(graphClockTime(&now))) return false;
  // Stream time now, less the stream time at which the base was set, is the age of the base.
  const REFERENCE_TIME sinceBase = now - m_shared.tStart.load() - m_shared.baseStreamTime.load();
  if (sinceBase < 0 || sinceBase > kRetuneSpan) return false;
  // PCR ticks run at 90 kHz and reference time in 100 ns units, so 90,000 ticks become 10,000,000,
  // or one second. Multiplying first keeps the fraction that dividing first would lose.
  const REFERENCE_TIME pcrSinceBase = (currentPcr - basePcr) * 10000 / 90;
  // For a base 15,000,000 old and 90,000 ticks of PCR, the difference is 5,000,000 and the base
  // still fits. A PCR that jumped at the change of streams usually lands far outside.
  return std::llabs(pcrSinceBase - sinceBase) <= kFitTolerance;
}

// The input worker is not among those signalled here, so the caller signals it first.
void CTSDecryptDemux::ClearAllDataOutputPinPendingBuffer() {
  // Routing lock held by the caller (the input thread).
  for (auto& entry : m_dataPins) entry->pin->worker().signalFlush();
  m_live->worker().signalFlush();
  m_record->worker().signalFlush();
}

void CTSDecryptDemux::AnalyzeAndDispatchAssociatedPIDStreamPacketToOutputQueue(const BYTE* packet) {
  using namespace demux;
  // A damaged packet may carry a wrong PID, so it is dropped before the PID is looked at.
  if (tsErrorIndicator(packet)) return;
  const USHORT pid = tsPid(packet);
  // Null packets are of no use to a data pin but are still offered to the recording, where they
  // belong to the whole stream.
  bool recordOnly = pid == kNullPid;
  if (!recordOnly && pid == m_shared.syncPcrPid.load()) {
    bool noPayload = false;
    ExtractAdaptationFieldInformation(packet, &noPayload);
    // A PCR packet with only an adaptation field has done its work for the time base, and no data
    // pin needs it.
    recordOnly = noPayload;
    // The plain load keeps the usual case cheap, and the exchange then takes the flag so that one
    // tune is handled once.
    bool retuned = m_shared.transportStreamChanged.load() && m_shared.transportStreamChanged.exchange(false);
    if (retuned && timeBaseFollowsNewStream()) {
      demuxTrace("Transport stream changed: the time base already follows the new stream");
      retuned = false;
    } else if (retuned) {
      demuxTrace("Transport stream changed");
    }
    // The base that this very packet may just have set is cleared again together with the old
    // values. The next packet with a PCR on this PID starts the new time base.
    if (retuned || m_shared.previousSyncPcrPid.load() != m_shared.syncPcrPid.load()) {
      if (!retuned) demuxTrace("PreviousElementaryStreamSyncPCRPID != ElementaryStreamSyncPCRPID");
      m_input->worker().signalFlush();
      ClearAllDataOutputPinPendingBuffer();
      m_shared.previousPcr.store(0);
      m_shared.currentPcr.store(0);
      m_shared.basePcr.store(0);
      m_shared.baseStreamTime.store(0);
      // Storing the current PID ends the mismatch, so one change of PID flushes once and not at
      // every PCR packet.
      m_shared.previousSyncPcrPid.store(m_shared.syncPcrPid.load());
    }
  }
  if (m_record->connectedNow()) {
    // Packet by packet until the recording has begun at a start point, and for a PID list
    // throughout; a PID listed more than once (the PCR PID is often the video PID) is still
    // recorded once.
    const DWORD type = m_record->m_recordOutputType.load();
    const bool whole = type == RecordOutputWholeStream || type == RecordOutputWholeStreamAlt;
    // Whole-stream recordings pass here only until whole buffers take over, and PID-filtered ones
    // pass here throughout. With any other type nothing is recorded.
    if (whole ? !m_recordWholeNodes : type == RecordOutputPidFiltered) {
      const auto& list = m_record->m_recordPids;
      m_recordStart.offer(
          packet,
          [&](USHORT p) { return whole || std::find(list.begin(), list.end(), p) != list.end(); },
          [&](const BYTE* p) { m_record->worker().putDeferred(p, static_cast<std::uint32_t>(kTsPacketSize)); });
    }
  }
  // This return comes after the recording step, so null packets and PCR packets without payload
  // can be recorded but go no further.
  if (recordOnly) return;
  // The scrambling values 2 and 3 mark a payload encrypted with the even or the odd key. Packets
  // with 0 or 1 are passed on as clear.
  const bool scrambled = tsScrambling(packet) >= 2;
  for (auto& entry : m_dataPins) {
    if (entry->pids.empty() || !entry->pin->connectedNow()) continue;
    if (std::find(entry->pids.begin(), entry->pids.end(), pid) == entry->pids.end()) continue;
    switch (entry->contentKind) {
      case MEDIA_ELEMENTARY_STREAM:
      case MEDIA_MPEG2_PSI:
        // Scrambled payload means nothing to a PES or section reader; raw packet pins still get it.
        if (scrambled) {
          // The flag limits the trace to one line per scrambled stretch, until a clear packet for
          // an elementary stream pin resets it. All pins share it.
          if (entry->contentKind == MEDIA_ELEMENTARY_STREAM && !std::exchange(m_scrambledTraced, true))
            demuxTracef("transport_scrambling_control %u", tsScrambling(packet));
          continue;
        }
        if (entry->contentKind == MEDIA_ELEMENTARY_STREAM) m_scrambledTraced = false;
        break;
      case MEDIA_TRANSPORT_PACKET:
      case MEDIA_TRANSPORT_PAYLOAD:
        break;
      // A pin with any other content kind is given no packets, even if the PID is mapped to it.
      default:
        continue;
    }
    // The packet is queued without waking the delivery thread, which TransportStreamDemultiplexer
    // does once after the whole sample. The loop goes on, so pins that map the same PID each get
    // the packet.
    entry->pin->worker().putDeferred(packet, static_cast<std::uint32_t>(kTsPacketSize));
  }
}
