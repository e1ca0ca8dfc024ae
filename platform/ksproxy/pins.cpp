// The proxy's pins: an input pin per input factory (the antenna a network provider connects to)
// and an output pin per output factory, whose thread turns the driver's completed frames into
// media samples.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ksproxy/internal.h"
#include "platform/win32/clock.h"
#include "platform/win32/thread.h"

namespace ksproxy::detail {

namespace {

// Frames the output pin keeps queued at the driver, and the buffers of its allocator; the driver's
// framing asks for more (a hundred frames and more) than a reader in user mode needs queued.
constexpr ULONG kMaxReadsAhead = 32;
constexpr LONG kSampleBuffers = 8;
constexpr ULONG kDefaultFrameSize = 188 * 348;

}  // namespace

// ---- the pin instance

KsHandle KsPinInstance::instance() const { return KsHandle{m_proxy->filterHandle().transport, m_handle.load()}; }

HRESULT KsPinInstance::openInstance(const AM_MEDIA_TYPE& mt) {
  closeInstance();
  const std::vector<BYTE> request = pinCreateRequest(m_factory.id, mt);
  ULONG handle = 0;
  ULONG got = 0;
  NTSTATUS s = m_proxy->filterHandle().io(ks::IOCTL_KSHOST_CREATE_PIN, request.data(),
                                          static_cast<ULONG>(request.size()), &handle, sizeof handle, &got);
  if (!NT_SUCCESS(s)) return ntStatusToHresult(s);
  if (got < sizeof handle || handle == 0) return E_FAIL;
  m_handle = handle;
  return S_OK;
}

void KsPinInstance::closeInstance() {
  KsHandle h = instance();
  m_handle = 0;
  h.close();
}

HRESULT KsPinInstance::setInstanceState(KSSTATE state) {
  if (!hasInstance()) return S_OK;
  // A driver that starts to stream may tune first and wait for its demodulator to settle.
  NTSTATUS status = STATUS_SUCCESS;
  win32::runLongCall([&] { status = instance().setState(state); });
  return ntStatusToHresult(status);
}

// ---- input pins

CKsInputPin::CKsInputPin(CKsProxyFilter* filter, CCritSec* lock, HRESULT* phr, PinFactory factory)
    : CBaseInputPin(NAME("KS input pin"), filter, lock, phr, factory.name.c_str()),
      KsPinInstance(filter, std::move(factory)) {}

CKsInputPin::~CKsInputPin() {
  unregisterFromProvider();
  closeInstance();
}

HRESULT CKsInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsControl) return GetInterface(static_cast<IKsControl*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKsInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  for (const auto& range : m_factory.ranges)
    if (rangeAccepts(range, *pmt)) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CKsInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (!pMediaType) return E_POINTER;
  if (static_cast<std::size_t>(iPosition) >= m_factory.ranges.size()) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = mediaTypeOfRange(m_factory.ranges[static_cast<std::size_t>(iPosition)]);
  return S_OK;
}

HRESULT CKsInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = openInstance(m_mt);
  if (FAILED(hr)) return hr;
  hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) {
    closeInstance();
    return hr;
  }
  // A device filter registers with the network provider that feeds its antenna.
  PIN_INFO info{};
  if (pReceivePin && SUCCEEDED(pReceivePin->QueryPinInfo(&info)) && info.pFilter) {
    IBDA_NetworkProvider* provider = nullptr;
    if (SUCCEEDED(info.pFilter->QueryInterface(IID_IBDA_NetworkProvider, reinterpret_cast<void**>(&provider))) &&
        provider) {
      ULONG context = 0;
      if (SUCCEEDED(provider->RegisterDeviceFilter(static_cast<IBaseFilter*>(m_proxy), &context))) {
        m_provider = provider;
        m_registration = context;
      } else {
        provider->Release();
      }
    }
    info.pFilter->Release();
  }
  return S_OK;
}

void CKsInputPin::unregisterFromProvider() {
  IBDA_NetworkProvider* provider = std::exchange(m_provider, nullptr);
  if (!provider) return;
  provider->UnRegisterDeviceFilter(m_registration);
  provider->Release();
}

HRESULT CKsInputPin::BreakConnect() {
  unregisterFromProvider();
  closeInstance();
  return CBaseInputPin::BreakConnect();
}

HRESULT CKsInputPin::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                                ULONG* BytesReturned) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return ksRequest(instance(), IOCTL_KS_PROPERTY, Property, PropertyLength, PropertyData, DataLength, BytesReturned);
}

HRESULT CKsInputPin::KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                              ULONG* BytesReturned) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return ksRequest(instance(), IOCTL_KS_METHOD, Method, MethodLength, MethodData, DataLength, BytesReturned);
}

HRESULT CKsInputPin::Set(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
                         ULONG DataLength) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return propertySetSet(instance(), PropSet, Id, InstanceData, InstanceLength, PropertyData, DataLength);
}

HRESULT CKsInputPin::Get(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
                         ULONG DataLength, ULONG* BytesReturned) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return propertySetGet(instance(), PropSet, Id, InstanceData, InstanceLength, PropertyData, DataLength,
                        BytesReturned);
}

HRESULT CKsInputPin::QuerySupported(REFGUID PropSet, ULONG Id, ULONG* TypeSupport) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return propertySetQuery(instance(), PropSet, Id, TypeSupport);
}

// ---- output pins

CKsOutputPin::CKsOutputPin(CKsProxyFilter* filter, CCritSec* lock, HRESULT* phr, PinFactory factory)
    : CBaseOutputPin(NAME("KS output pin"), filter, lock, phr, factory.name.c_str()),
      KsPinInstance(filter, std::move(factory)) {}

CKsOutputPin::~CKsOutputPin() {
  stopThread();
  closeInstance();
}

HRESULT CKsOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsControl) return GetInterface(static_cast<IKsControl*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKsOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  for (const auto& range : m_factory.ranges)
    if (rangeAccepts(range, *pmt)) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CKsOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (!pMediaType) return E_POINTER;
  if (static_cast<std::size_t>(iPosition) >= m_factory.ranges.size()) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = mediaTypeOfRange(m_factory.ranges[static_cast<std::size_t>(iPosition)]);
  return S_OK;
}

HRESULT CKsOutputPin::CompleteConnect(IPin* pReceivePin) {
  // The connection's type may be partial (the reader's wildcard): the instance gets our range.
  CMediaType type = m_mt;
  if (type.majortype == GUID_NULL || type.subtype == GUID_NULL) type = mediaTypeOfRange(m_factory.ranges.front());
  HRESULT hr = openInstance(type);
  if (FAILED(hr)) return hr;
  const KsHandle h = instance();
  // Frames carry presentation times from the host's clock.
  ULONG clock = 1;
  h.property(KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET, &clock, sizeof clock);
  // The driver's framing sizes the frames and how many stay queued.
  m_frameSize = kDefaultFrameSize;
  m_readsAhead = kSampleBuffers;
  KSALLOCATOR_FRAMING_EX framing{};
  ULONG got = 0;
  if (NT_SUCCESS(h.property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, KSPROPERTY_TYPE_GET,
                            &framing, sizeof framing, &got)) &&
      got >= sizeof framing && framing.CountItems >= 1) {
    const KS_FRAMING_ITEM& item = framing.FramingItem[0];
    const ULONG size = item.FramingRange.Range.MaxFrameSize;
    if (size > 0 && size <= ks::kMaxFrameSize) m_frameSize = size;
    if (item.Frames > 0) m_readsAhead = std::min(item.Frames, kMaxReadsAhead);
  }
  hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) closeInstance();
  return hr;
}

HRESULT CKsOutputPin::BreakConnect() {
  stopThread();
  closeInstance();
  return CBaseOutputPin::BreakConnect();
}

HRESULT CKsOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (!pAlloc || !pRequest) return E_POINTER;
  ALLOCATOR_PROPERTIES want = *pRequest;
  want.cBuffers = std::max(want.cBuffers, kSampleBuffers);
  want.cbBuffer = std::max<LONG>(want.cbBuffer, static_cast<LONG>(m_frameSize ? m_frameSize : kDefaultFrameSize));
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cBuffers >= 1 && actual.cbBuffer >= 1 ? S_OK : E_FAIL;
}

HRESULT CKsOutputPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  stopThread();
  m_stopping = false;
  m_discontinuity = true;
  m_thread = win32::startClockThread([this] { streamLoop(); });
  return S_OK;
}

HRESULT CKsOutputPin::Inactive() {
  m_stopping = true;
  // The decommit wakes a thread waiting for a buffer; the stop ends the reads it waits on.
  HRESULT hr = CBaseOutputPin::Inactive();
  setInstanceState(KSSTATE_STOP);
  stopThread();
  return hr;
}

HRESULT CKsOutputPin::Run(REFERENCE_TIME tStart) {
  m_runStart = tStart;
  m_discontinuity = true;
  return CBaseOutputPin::Run(tStart);
}

void CKsOutputPin::stopThread() {
  if (!m_thread.joinable()) return;
  m_stopping = true;
  setInstanceState(KSSTATE_STOP);
  m_thread.join();
  // The frames the stop ended are collected, so none stays queued at the driver.
  const KsHandle h = instance();
  std::vector<BYTE> buffer(ks::kStreamHeaderWireSize + m_frameSize);
  for (;;) {
    ks::CollectRequest drain{0, 0};
    ULONG got = 0;
    const NTSTATUS s = h.io(ks::IOCTL_KSHOST_COLLECT_FRAME, &drain, sizeof drain, buffer.data(),
                            static_cast<ULONG>(buffer.size()), &got);
    if (s != STATUS_CANCELLED && s != STATUS_SUCCESS) break;
  }
}

// Keeps frames queued at the driver and delivers each completed one. Woken by a completed frame;
// ends when the pin goes inactive (its instance stops, which ends the waiting reads) or when the
// device has gone.
void CKsOutputPin::streamLoop() {
  const KsHandle h = instance();
  const ULONG frameSize = m_frameSize;
  std::vector<BYTE> buffer(ks::kStreamHeaderWireSize + frameSize);
  ULONG outstanding = 0;
  NTSTATUS failure = STATUS_SUCCESS;
  while (!m_stopping) {
    if (outstanding < m_readsAhead) {
      ks::ReadRequest read{frameSize, m_readsAhead - outstanding};
      const NTSTATUS s = h.io(IOCTL_KS_READ_STREAM, &read, sizeof read, nullptr, 0, nullptr);
      if (!NT_SUCCESS(s)) {
        failure = s;
        break;
      }
      outstanding = m_readsAhead;
    }
    ks::CollectRequest collect{INFINITE, 0};
    ULONG got = 0;
    const NTSTATUS s = h.io(ks::IOCTL_KSHOST_COLLECT_FRAME, &collect, sizeof collect, buffer.data(),
                            static_cast<ULONG>(buffer.size()), &got);
    if (s == STATUS_NO_MORE_ENTRIES) {
      outstanding = 0;
      continue;
    }
    if (s == STATUS_DEVICE_REMOVED || s == STATUS_INVALID_HANDLE) {
      failure = s;
      break;
    }
    if (outstanding) --outstanding;
    // A frame ended unfilled: a stop flushed it, or the device went (the next read says which).
    if (s == STATUS_CANCELLED) continue;
    if (!NT_SUCCESS(s)) {
      failure = s;
      break;
    }
    deliverFrame(buffer.data(), std::min<ULONG>(got, static_cast<ULONG>(buffer.size())));
  }
  // A stream that ends by itself (the device unplugged) is an error the graph hears about.
  if (!m_stopping && !NT_SUCCESS(failure)) {
    DeliverEndOfStream();
    m_proxy->notify(EC_ERRORABORT, ntStatusToHresult(failure), 0);
  }
}

void CKsOutputPin::deliverFrame(const BYTE* wire, ULONG length) {
  if (length < ks::kStreamHeaderWireSize) return;
  const KSSTREAM_HEADER header = ks::decodeStreamHeader(wire);
  const BYTE* data = wire + ks::kStreamHeaderWireSize;
  ULONG remaining = std::min(header.DataUsed, length - ks::kStreamHeaderWireSize);
  if (header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) m_discontinuity = true;
  bool first = true;
  while (remaining > 0 && !m_stopping) {
    IMediaSample* sample = nullptr;
    if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const ULONG n = std::min<ULONG>(remaining, static_cast<ULONG>(std::max<LONG>(sample->GetSize(), 0)));
    if (!p || n == 0) {
      sample->Release();
      return;
    }
    std::memcpy(p, data, n);
    sample->SetActualDataLength(static_cast<LONG>(n));
    sample->SetSyncPoint(TRUE);
    if (m_discontinuity.exchange(false)) sample->SetDiscontinuity(TRUE);
    if (first && (header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID)) {
      LONGLONG t = header.PresentationTime.Time;
      if (header.PresentationTime.Numerator && header.PresentationTime.Denominator &&
          header.PresentationTime.Numerator != header.PresentationTime.Denominator)
        t = t * header.PresentationTime.Numerator / header.PresentationTime.Denominator;
      REFERENCE_TIME start = t - m_runStart.load();
      REFERENCE_TIME stop =
          start + ((header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID) ? header.Duration : 1);
      sample->SetTime(&start, &stop);
    }
    Deliver(sample);
    sample->Release();
    data += n;
    remaining -= n;
    first = false;
  }
}

HRESULT CKsOutputPin::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                 ULONG DataLength, ULONG* BytesReturned) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return ksRequest(instance(), IOCTL_KS_PROPERTY, Property, PropertyLength, PropertyData, DataLength, BytesReturned);
}

HRESULT CKsOutputPin::KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                               ULONG* BytesReturned) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return ksRequest(instance(), IOCTL_KS_METHOD, Method, MethodLength, MethodData, DataLength, BytesReturned);
}

HRESULT CKsOutputPin::Set(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength,
                          LPVOID PropertyData, ULONG DataLength) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return propertySetSet(instance(), PropSet, Id, InstanceData, InstanceLength, PropertyData, DataLength);
}

HRESULT CKsOutputPin::Get(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength,
                          LPVOID PropertyData, ULONG DataLength, ULONG* BytesReturned) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return propertySetGet(instance(), PropSet, Id, InstanceData, InstanceLength, PropertyData, DataLength,
                        BytesReturned);
}

HRESULT CKsOutputPin::QuerySupported(REFGUID PropSet, ULONG Id, ULONG* TypeSupport) {
  if (!hasInstance()) return VFW_E_NOT_CONNECTED;
  return propertySetQuery(instance(), PropSet, Id, TypeSupport);
}

}  // namespace ksproxy::detail
