// The data output pins made on demand.
#include <cstring>
#include <string>

#include "filters/demux/demux_filter.h"
#include "filters/demux/trace.h"

// The processor gets the pin itself as its sink, so its allocate(), setDeliveryParameters(),
// deliver() and release() calls come back to the methods below.
CTSDecryptDemuxStreamDataOutputPIN::CTSDecryptDemuxStreamDataOutputPIN(CTSDecryptDemux* demux,
                                                                       CTSDecryptDemuxBaseFilter* filter,
                                                                       CCritSec* lock, HRESULT* phr,
                                                                       DemuxOutputPinInfo* info)
    : CTSDecryptOutputPinBase(NAME("TS demux data output pin"), demux, filter, lock, phr, info->name.c_str(),
                              kDataPinQueuePackets),
      m_info(info),
      m_processor(demux->shared(), *demux, *this) {
  setMajorKindFrom(info->mediaType);
  std::string traceName;
  for (char16_t c : info->name) traceName.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  m_worker.setName(std::move(traceName));
  // The worker starts last, because its callbacks use the processor and its traces the name and
  // command text set above. A failed start reaches the creator through phr.
  HRESULT hr = startWorker([this](demux::CStreamDataQueue::Node& node) { return processNode(node); },
                           [this] { m_processor.reset(); });
  if (FAILED(hr) && phr) *phr = hr;
}

// The worker's callbacks use m_processor, which is already destroyed when a base class destructor
// runs, so shutDown() has to be called here. A sample still open is released after it.
CTSDecryptDemuxStreamDataOutputPIN::~CTSDecryptDemuxStreamDataOutputPIN() {
  shutDown();
  release();
}

// GetInterface() adds the reference that the caller must release. Interfaces not named here are
// left to the base class.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  constexpr char kWho[] = "(CTSDecryptDemuxStreamDataOutputPIN::NonDelegatingQueryInterface) ";
  if (riid == IID_IAMPushSource) {
    demux::demuxTracef("%sQuery IID_IAMPushSource !", kWho);
    return GetInterface(static_cast<IAMPushSource*>(this), ppv);
  }
  if (riid == IID_IMPEG2PIDMap) {
    demux::demuxTracef("%sQuery IID_IMPEG2PIDMap !", kWho);
    return GetInterface(static_cast<IMPEG2PIDMap*>(this), ppv);
  }
  if (riid == IID_IEnumPIDMap) {
    demux::demuxTracef("%sQuery IID_IEnumPIDMap !", kWho);
    return GetInterface(static_cast<IEnumPIDMap*>(this), ppv);
  }
  if (riid == IID_IQualityControl) {
    demux::demuxTracef("%sQuery IID_IQualityControl !", kWho);
    return GetInterface(static_cast<IQualityControl*>(this), ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// The major kind steers the processor: it selects the time stamp threshold, whether the PES length
// is followed, and whether a reset flushes downstream.
void CTSDecryptDemuxStreamDataOutputPIN::setMajorKindFrom(const AM_MEDIA_TYPE& mt) {
  m_processor.setMajorKind(mt.majortype == MEDIATYPE_Video   ? demux::PinMajorKind::Video
                           : mt.majortype == MEDIATYPE_Audio ? demux::PinMajorKind::Audio
                                                             : demux::PinMajorKind::Other);
  // Every pin that is not video traces as audio: the text tells the two kinds of thread apart.
  m_worker.setCommandText(mt.majortype == MEDIATYPE_Video ? "Receive New Command(Video) !"
                                                          : "Receive New Command(Audio) !");
}

// The pin offers exactly one type, at position 0. The routing lock is held while m_info's media
// type is copied, so a change made under that lock cannot be seen half done.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  std::lock_guard<std::mutex> lock(m_demux->routingLock());
  return pMediaType->Set(m_info->mediaType);
}

// Only major type and subtype are compared; a type with another format block is still accepted.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_demux->routingLock());
  return (pmt->majortype == m_info->mediaType.majortype && pmt->subtype == m_info->mediaType.subtype)
             ? S_OK
             : VFW_E_INVALIDMEDIATYPE;
}

// An output type can be set only while the input pin is connected.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  if (!m_demux->inputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::SetMediaType(pmt);
}

HRESULT CTSDecryptDemuxStreamDataOutputPIN::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CAutoLock lock(m_pLock);
  return CBaseOutputPin::EnumMediaTypes(ppEnum);
}

// A null array is accepted only with a count of zero; that call still goes on to mapPids().
HRESULT CTSDecryptDemuxStreamDataOutputPIN::MapPID(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT kind) {
  if (!pulPID && culPID != 0) return E_FAIL;
  return m_demux->mapPids(m_info, culPID, pulPID, static_cast<DWORD>(kind));
}

// A count of zero succeeds at once, before the array pointer is looked at.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::UnmapPID(ULONG culPID, ULONG* pulPID) {
  if (culPID == 0) return S_OK;
  if (!pulPID) return E_FAIL;
  return m_demux->unmapPids(m_info, culPID, pulPID);
}

// The pin is its own enumerator: no separate object is made, and Next(), Skip() and Reset() pass
// m_info to the demux to say which pin's map is meant.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::EnumPIDMap(IEnumPIDMap** pIEnumPIDMap) {
  if (!pIEnumPIDMap) return E_POINTER;
  return GetInterface(static_cast<IEnumPIDMap*>(this), reinterpret_cast<void**>(pIEnumPIDMap));
}

HRESULT CTSDecryptDemuxStreamDataOutputPIN::Next(ULONG cRequest, PID_MAP* pPIDMap, ULONG* pcReceived) {
  if (!pPIDMap || !pcReceived || cRequest == 0) return E_INVALIDARG;
  return m_demux->enumNext(m_info, cRequest, pPIDMap, pcReceived);
}

HRESULT CTSDecryptDemuxStreamDataOutputPIN::Skip(ULONG cRecords) { return m_demux->enumSkip(m_info, cRecords); }

HRESULT CTSDecryptDemuxStreamDataOutputPIN::Reset() {
  m_demux->enumReset(m_info);
  return S_OK;
}

HRESULT CTSDecryptDemuxStreamDataOutputPIN::Clone(IEnumPIDMap** ppIEnumPIDMap) {
  if (!ppIEnumPIDMap) return E_POINTER;
  return GetInterface(static_cast<IEnumPIDMap*>(this), reinterpret_cast<void**>(ppIEnumPIDMap));
}

HRESULT CTSDecryptDemuxStreamDataOutputPIN::GetPushSourceFlags(ULONG* pFlags) {
  if (!pFlags) return E_POINTER;
  *pFlags = AM_PUSHSOURCECAPS_NOT_LIVE;
  return S_OK;
}

// Runs for each node the worker takes from the queue. The result says whether to give up the
// processor afterwards: true for an end of stream, a dropped node, a delivered sample and each
// video packet.
bool CTSDecryptDemuxStreamDataOutputPIN::processNode(demux::CStreamDataQueue::Node& node) {
  if (node.isEndOfStream()) {
    // What the pin holds open is the end of the stream's data: it goes first.
    if (m_demux->running() && m_connected) {
      bool delivered = false;
      if (FAILED(m_processor.endOfStream(&delivered)))
        demux::demuxTrace("(CTSDecryptDemuxStreamDataOutputPIN) Last sample before end of stream not delivered !");
    }
    // A stopped pin passes nothing on: its connection may be going.
    if (isActive()) DeliverEndOfStream();
    return true;
  }
  // The processor reads at fixed offsets within 188 bytes, so a node of another length must not
  // reach it. Nodes that arrive while stopped or unconnected are dropped too.
  if (!m_demux->running() || !m_connected || node.length != demux::kTsPacketSize) return true;
  bool delivered = false;
  // The reset drops the open sample and the PES state, so an elementary stream picks up again at a
  // later PES start that carries a time stamp.
  if (FAILED(m_processor.processPacket(node.data(), &delivered))) m_processor.reset();
  // Only video is worth giving up the processor for after every packet.
  return delivered || m_processor.majorKind() == demux::PinMajorKind::Video;
}

// Gives the processor a buffer of at least `size` bytes. The pin holds one open sample at most, so
// an earlier one is released first. On failure *data stays null and no sample is left open.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::allocate(DWORD size, const demux::DemuxOutputSampleParameter& parameter,
                                                     BYTE** data) {
  release();
  *data = nullptr;
  IMediaSample* sample = nullptr;
  HRESULT hr = obtainSample(static_cast<LONG>(size), &sample);
  if (FAILED(hr)) {
    demux::demuxTrace("GetBuffer() Failed !");
    return hr;
  }
  BYTE* pointer = nullptr;
  hr = sample->GetPointer(&pointer);
  // The allocator's buffers may be smaller than asked for, while the processor goes on to write up
  // to `size` bytes, so a short one is refused here.
  if (FAILED(hr) || !pointer || sample->GetSize() < static_cast<LONG>(size)) {
    sample->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  REFERENCE_TIME start = parameter.startTime;
  REFERENCE_TIME stop = parameter.stopTime;
  LONGLONG mediaStart = parameter.mediaStartTime;
  LONGLONG mediaStop = parameter.mediaStopTime;
  // Zero stands for "no time": both stream times must be set to count. For media times one is
  // enough, since a section's sample carries its PID in the start value.
  if (start != 0 && stop != 0) hr = sample->SetTime(&start, &stop);
  else hr = sample->SetTime(nullptr, nullptr);
  if (SUCCEEDED(hr)) hr = sample->SetSyncPoint(parameter.syncPoint);
  if (SUCCEEDED(hr)) hr = sample->SetDiscontinuity(parameter.discontinuity);
  if (SUCCEEDED(hr)) hr = sample->SetPreroll(parameter.preroll);
  if (SUCCEEDED(hr)) {
    if (mediaStart != 0 || mediaStop != 0) hr = sample->SetMediaTime(&mediaStart, &mediaStop);
    else hr = sample->SetMediaTime(nullptr, nullptr);
  }
  if (FAILED(hr)) {
    sample->Release();
    return hr;
  }
  // The sample becomes the pin's own only after each property was accepted; the failure paths
  // above release it themselves.
  m_openSample = sample;
  *data = pointer;
  return S_OK;
}

// Replaces the times and flags that allocate() set. The processor calls it just before deliver()
// for elementary streams, when the values for the sample are settled.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::setDeliveryParameters(bool timeValid, REFERENCE_TIME start,
                                                                  REFERENCE_TIME stop, BOOL preroll, BOOL syncPoint,
                                                                  BOOL discontinuity) {
  if (!m_openSample) {
    demux::demuxTrace("(CTSDecryptDemux::SetDeliveryMediaSampleParameter) pDemuxOutputSample == NUL !");
    return E_FAIL;
  }
  if (timeValid) m_openSample->SetTime(&start, &stop);
  else m_openSample->SetTime(nullptr, nullptr);
  m_openSample->SetPreroll(preroll);
  m_openSample->SetSyncPoint(syncPoint);
  m_openSample->SetDiscontinuity(discontinuity);
  return S_OK;
}

// Takes the sample out of m_openSample first, so the pin's reference is given up exactly once
// whatever the outcome, and a second call without a new allocate() returns E_FAIL.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::deliver(DWORD length) {
  IMediaSample* sample = m_openSample;
  m_openSample = nullptr;
  if (!sample) return E_FAIL;
  HRESULT hr = sample->SetActualDataLength(static_cast<LONG>(length));
  // On an inactive pin the sample is not sent, and the error result lets the processor treat it as
  // a failed delivery.
  if (SUCCEEDED(hr)) hr = isActive() ? Deliver(sample) : VFW_E_NOT_COMMITTED;
  sample->Release();
  return hr;
}

// Does nothing when no sample is open, so callers need not check first.
void CTSDecryptDemuxStreamDataOutputPIN::release() {
  if (IMediaSample* sample = m_openSample) {
    m_openSample = nullptr;
    sample->Release();
  }
}

// Begin and end go out as a pair, so that downstream drops what it has queued and then accepts
// samples again. The processor's reset() calls this.
void CTSDecryptDemuxStreamDataOutputPIN::flushDownstream() {
  if (!isActive()) return;  // a stopped downstream filter has nothing to flush
  DeliverBeginFlush();
  DeliverEndFlush();
}

// Both ends must let go before the pin can be deleted. An unconnected pin counts as done, and this
// end is disconnected only after the other one agreed.
HRESULT CTSDecryptDemuxStreamDataOutputPIN::disconnectForDelete() {
  if (!m_Connected) return S_OK;
  // The downstream end first: it refuses while its filter runs, and then the pin stays.
  HRESULT hr = m_Connected->Disconnect();
  if (FAILED(hr)) return hr;
  return DisconnectInternal();
}
