// The proxy filter: the driver filter's pins, its state, its property and method requests and its
// BDA topology.
#include <algorithm>
#include <cstring>

#include "platform/ksproxy/internal.h"

namespace ksproxy::detail {

namespace {

template <typename T>
NTSTATUS getValue(const KsHandle& h, const void* request, ULONG requestLength, T* value) {
  ULONG got = 0;
  NTSTATUS s = h.property(request, requestLength, value, sizeof *value, &got);
  if (NT_SUCCESS(s) && got < sizeof *value) return STATUS_UNSUCCESSFUL;
  return s;
}

// The pin names programs see: the antenna input and the transport output by their formats, else
// the direction and the factory id.
std::u16string pinName(const PinFactory& f) {
  for (const auto& range : f.ranges) {
    KSDATARANGE r{};
    std::memcpy(&r, range.data(), sizeof r);
    if (r.MajorFormat == KSDATAFORMAT_TYPE_BDA_ANTENNA) return u"Antenna In";
    if (r.SubFormat == KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT) return u"MPEG2 Transport";
  }
  std::u16string n = f.dataFlow == KSPIN_DATAFLOW_IN ? u"Input " : u"Output ";
  for (char c : std::to_string(f.id)) n.push_back(static_cast<char16_t>(c));
  return n;
}

}  // namespace

CKsProxyFilter::CKsProxyFilter(std::shared_ptr<KsTransport> transport, ULONG handle)
    : CBaseFilter(NAME("Kernel-streaming proxy"), nullptr, &m_lock, ks::CLSID_Proxy) {
  m_filter.transport = std::move(transport);
  m_filter.handle = handle;
}

CKsProxyFilter::~CKsProxyFilter() {
  // Out of a graph while still running (a program that released it without stopping): stop the
  // stream threads and the pin instances before the handles go.
  Stop();
  for (CBasePin* pin : m_pins) {
    if (auto* in = dynamic_cast<CKsInputPin*>(pin)) in->closeInstance();
    if (auto* out = dynamic_cast<CKsOutputPin*>(pin)) out->closeInstance();
  }
  for (CBasePin* pin : m_pins) delete pin;
  m_pins.clear();
  m_filter.close();
}

HRESULT CKsProxyFilter::Create(std::shared_ptr<KsTransport> transport, const ks::FilterInfo& info,
                               CKsProxyFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!transport) return E_INVALIDARG;
  ULONG handle = 0;
  ULONG got = 0;
  const ULONG filterId = info.filterId;
  NTSTATUS s = transport->deviceIoControl(0, ks::IOCTL_KSHOST_CREATE_FILTER, &filterId, sizeof filterId, &handle,
                                          sizeof handle, &got);
  if (!NT_SUCCESS(s)) return ntStatusToHresult(s);
  if (got < sizeof handle || handle == 0) return E_FAIL;
  auto* filter = new CKsProxyFilter(std::move(transport), handle);
  filter->NonDelegatingAddRef();
  HRESULT hr = filter->buildPins();
  if (FAILED(hr)) {
    filter->NonDelegatingRelease();
    return hr;
  }
  *out = filter;
  return S_OK;
}

HRESULT CKsProxyFilter::buildPins() {
  ULONG count = 0;
  NTSTATUS s = m_filter.property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &count, sizeof count);
  if (!NT_SUCCESS(s)) return ntStatusToHresult(s);
  // The driver's answer is outside input: a count beyond any real filter is refused.
  constexpr ULONG kMaxPinFactories = 64;
  if (count > kMaxPinFactories) return E_UNEXPECTED;
  for (ULONG id = 0; id < count; ++id) {
    PinFactory f;
    f.id = id;
    KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET}, id, 0};
    ULONG value = 0;
    if (!NT_SUCCESS(getValue(m_filter, &request, sizeof request, &value))) continue;
    f.dataFlow = static_cast<KSPIN_DATAFLOW>(value);
    request.Property.Id = KSPROPERTY_PIN_COMMUNICATION;
    if (!NT_SUCCESS(getValue(m_filter, &request, sizeof request, &value))) continue;
    f.communication = static_cast<KSPIN_COMMUNICATION>(value);
    // Pins nobody can connect to (bridges, none) have no DirectShow pin.
    if (f.communication == KSPIN_COMMUNICATION_NONE || f.communication == KSPIN_COMMUNICATION_BRIDGE) continue;
    request.Property.Id = KSPROPERTY_PIN_DATARANGES;
    std::vector<BYTE> list;
    if (!NT_SUCCESS(m_filter.getVariable(&request, sizeof request, &list)) || list.size() < sizeof(KSMULTIPLE_ITEM))
      continue;
    KSMULTIPLE_ITEM head;
    std::memcpy(&head, list.data(), sizeof head);
    std::size_t pos = sizeof head;
    const std::size_t end = std::min<std::size_t>(head.Size, list.size());
    for (ULONG i = 0; i < head.Count && end - pos >= sizeof(KSDATARANGE) && pos < end; ++i) {
      KSDATARANGE r;
      std::memcpy(&r, list.data() + pos, sizeof r);
      if (r.FormatSize < sizeof(KSDATARANGE) || r.FormatSize > end - pos) break;
      f.ranges.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(pos),
                            list.begin() + static_cast<std::ptrdiff_t>(pos + r.FormatSize));
      pos += (std::size_t{r.FormatSize} + 7) & ~std::size_t{7};
    }
    if (f.ranges.empty()) continue;
    f.name = pinName(f);
    HRESULT hr = S_OK;
    if (f.dataFlow == KSPIN_DATAFLOW_IN)
      m_pins.push_back(new CKsInputPin(this, &m_lock, &hr, std::move(f)));
    else
      m_pins.push_back(new CKsOutputPin(this, &m_lock, &hr, std::move(f)));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CKsProxyFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsControl) return GetInterface(static_cast<IKsControl*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  if (riid == IID_IBDA_Topology) return GetInterface(static_cast<IBDA_Topology*>(this), ppv);
  if (riid == IID_IBDA_DeviceControl) return GetInterface(static_cast<IBDA_DeviceControl*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CKsProxyFilter::GetPin(int n) {
  return n >= 0 && static_cast<std::size_t>(n) < m_pins.size() ? m_pins[static_cast<std::size_t>(n)] : nullptr;
}

// ---- state

HRESULT CKsProxyFilter::setInstanceStates(KSSTATE state, bool up) {
  HRESULT result = S_OK;
  // Up: the outputs first, so the stream has a reader before the source starts; down: the inputs
  // first, so the source stops before its reader.
  for (int pass = 0; pass < 2; ++pass) {
    const bool outputs = up ? pass == 0 : pass == 1;
    for (CBasePin* pin : m_pins) {
      KsPinInstance* instance = outputs ? static_cast<KsPinInstance*>(dynamic_cast<CKsOutputPin*>(pin))
                                        : static_cast<KsPinInstance*>(dynamic_cast<CKsInputPin*>(pin));
      if (!instance) continue;
      HRESULT hr = instance->setInstanceState(state);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  return result;
}

HRESULT CKsProxyFilter::Stop() {
  CAutoLock lock(&m_lock);
  // The source stops first; the output pins' Inactive then stop their own instances and threads.
  for (CBasePin* pin : m_pins)
    if (auto* in = dynamic_cast<CKsInputPin*>(pin)) in->setInstanceState(KSSTATE_STOP);
  HRESULT hr = CBaseFilter::Stop();
  setInstanceStates(KSSTATE_STOP, false);
  return hr;
}

HRESULT CKsProxyFilter::Pause() {
  CAutoLock lock(&m_lock);
  if (m_State == State_Paused) return S_OK;
  const bool fromStop = m_State == State_Stopped;
  HRESULT hr = setInstanceStates(KSSTATE_PAUSE, fromStop);
  if (FAILED(hr)) {
    if (fromStop) setInstanceStates(KSSTATE_STOP, false);
    return hr;
  }
  hr = CBaseFilter::Pause();
  if (FAILED(hr) && fromStop) {
    CBaseFilter::Stop();
    setInstanceStates(KSSTATE_STOP, false);
  }
  return hr;
}

HRESULT CKsProxyFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  hr = setInstanceStates(KSSTATE_RUN, true);
  if (FAILED(hr)) {
    // A driver that refuses to run leaves the filter paused.
    setInstanceStates(KSSTATE_PAUSE, false);
    m_State = State_Paused;
  }
  return hr;
}

// ---- IKsControl, IKsPropertySet

HRESULT CKsProxyFilter::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                   ULONG DataLength, ULONG* BytesReturned) {
  return ksRequest(m_filter, IOCTL_KS_PROPERTY, Property, PropertyLength, PropertyData, DataLength, BytesReturned);
}

HRESULT CKsProxyFilter::KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                                 ULONG* BytesReturned) {
  return ksRequest(m_filter, IOCTL_KS_METHOD, Method, MethodLength, MethodData, DataLength, BytesReturned);
}

HRESULT CKsProxyFilter::Set(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength,
                            LPVOID PropertyData, ULONG DataLength) {
  return propertySetSet(m_filter, PropSet, Id, InstanceData, InstanceLength, PropertyData, DataLength);
}

HRESULT CKsProxyFilter::Get(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength,
                            LPVOID PropertyData, ULONG DataLength, ULONG* BytesReturned) {
  return propertySetGet(m_filter, PropSet, Id, InstanceData, InstanceLength, PropertyData, DataLength,
                        BytesReturned);
}

HRESULT CKsProxyFilter::QuerySupported(REFGUID PropSet, ULONG Id, ULONG* TypeSupport) {
  return propertySetQuery(m_filter, PropSet, Id, TypeSupport);
}

// ---- IBDA_Topology

template <typename T>
HRESULT CKsProxyFilter::topologyArray(ULONG id, const void* extra, ULONG extraLength, ULONG* count, ULONG max,
                                      T* out) {
  if (!count) return E_POINTER;
  if (!out && max) return E_POINTER;
  std::vector<BYTE> request(sizeof(KSPROPERTY) + extraLength);
  KSPROPERTY p{KSPROPSETID_BdaTopology, id, KSPROPERTY_TYPE_GET};
  std::memcpy(request.data(), &p, sizeof p);
  if (extraLength) std::memcpy(request.data() + sizeof p, extra, extraLength);
  std::vector<BYTE> answer;
  const NTSTATUS s = m_filter.getVariable(request.data(), static_cast<ULONG>(request.size()), &answer);
  if (!NT_SUCCESS(s)) return ntStatusToHresult(s);
  const ULONG n = static_cast<ULONG>(answer.size() / sizeof(T));
  *count = n;
  const ULONG copied = std::min(n, max);
  if (copied) std::memcpy(out, answer.data(), std::size_t{copied} * sizeof(T));
  return S_OK;
}

HRESULT CKsProxyFilter::GetNodeTypes(ULONG* pulcNodeTypes, ULONG ulcNodeTypesMax, ULONG rgulNodeTypes[]) {
  return topologyArray(KSPROPERTY_BDA_NODE_TYPES, nullptr, 0, pulcNodeTypes, ulcNodeTypesMax, rgulNodeTypes);
}

HRESULT CKsProxyFilter::GetNodeDescriptors(ULONG* ulcNodeDescriptors, ULONG ulcNodeDescriptorsMax,
                                           BDANODE_DESCRIPTOR rgNodeDescriptors[]) {
  return topologyArray(KSPROPERTY_BDA_NODE_DESCRIPTORS, nullptr, 0, ulcNodeDescriptors, ulcNodeDescriptorsMax,
                       rgNodeDescriptors);
}

HRESULT CKsProxyFilter::GetNodeInterfaces(ULONG ulNodeType, ULONG* pulcInterfaces, ULONG ulcInterfacesMax,
                                          GUID rgguidInterfaces[]) {
  // The BDA interfaces of a node are named by its property sets.
  const ULONG node[2] = {ulNodeType, 0};
  return topologyArray(KSPROPERTY_BDA_NODE_PROPERTIES, node, sizeof node, pulcInterfaces, ulcInterfacesMax,
                       rgguidInterfaces);
}

HRESULT CKsProxyFilter::GetPinTypes(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) {
  return topologyArray(KSPROPERTY_BDA_PIN_TYPES, nullptr, 0, pulcPinTypes, ulcPinTypesMax, rgulPinTypes);
}

HRESULT CKsProxyFilter::GetTemplateConnections(ULONG* pulcConnections, ULONG ulcConnectionsMax,
                                               BDA_TEMPLATE_CONNECTION rgConnections[]) {
  static_assert(sizeof(BDA_TEMPLATE_CONNECTION) == sizeof(KSTOPOLOGY_CONNECTION));
  return topologyArray(KSPROPERTY_BDA_TEMPLATE_CONNECTIONS, nullptr, 0, pulcConnections, ulcConnectionsMax,
                       rgConnections);
}

HRESULT CKsProxyFilter::CreatePin(ULONG ulPinType, ULONG* pulPinId) {
  if (!pulPinId) return E_POINTER;
  CAutoLock lock(&m_lock);
  for (CBasePin* pin : m_pins) {
    const KsPinInstance* instance = dynamic_cast<CKsInputPin*>(pin);
    if (!instance) instance = dynamic_cast<CKsOutputPin*>(pin);
    if (instance && instance->factory().id == ulPinType) {
      *pulPinId = ulPinType;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT CKsProxyFilter::CreateTopology(ULONG ulInputPinId, ULONG ulOutputPinId) {
  KSM_BDA_PIN_PAIR pair{};
  pair.Method = {KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_TOPOLOGY, KSMETHOD_TYPE_NONE};
  pair.InputPinId = ulInputPinId;
  pair.OutputPinId = ulOutputPinId;
  ULONG got = 0;
  return ntStatusToHresult(m_filter.io(IOCTL_KS_METHOD, &pair, sizeof pair, nullptr, 0, &got));
}

HRESULT CKsProxyFilter::GetControlNode(ULONG /*ulInputPinId*/, ULONG /*ulOutputPinId*/, ULONG ulNodeType,
                                       IUnknown** ppControlNode) {
  if (!ppControlNode) return E_POINTER;
  *ppControlNode = nullptr;
  ULONG types[32];
  ULONG count = 0;
  HRESULT hr = GetNodeTypes(&count, 32, types);
  if (FAILED(hr)) return hr;
  if (std::find(types, types + std::min<ULONG>(count, 32), ulNodeType) == types + std::min<ULONG>(count, 32))
    return E_INVALIDARG;
  std::vector<GUID> sets(32);
  ULONG setCount = 0;
  hr = GetNodeInterfaces(ulNodeType, &setCount, 32, sets.data());
  if (FAILED(hr)) return hr;
  sets.resize(std::min<ULONG>(setCount, 32));
  return createControlNode(this, ulNodeType, sets, ppControlNode);
}

// ---- IBDA_DeviceControl

HRESULT CKsProxyFilter::changeSync(ULONG id) {
  return ntStatusToHresult(m_filter.method(KSMETHODSETID_BdaChangeSync, id, nullptr, 0));
}

HRESULT CKsProxyFilter::StartChanges() { return changeSync(KSMETHOD_BDA_START_CHANGES); }
HRESULT CKsProxyFilter::CheckChanges() { return changeSync(KSMETHOD_BDA_CHECK_CHANGES); }
HRESULT CKsProxyFilter::CommitChanges() { return changeSync(KSMETHOD_BDA_COMMIT_CHANGES); }

HRESULT CKsProxyFilter::GetChangeState(ULONG* pState) {
  if (!pState) return E_POINTER;
  ULONG state = 0;
  ULONG got = 0;
  NTSTATUS s = m_filter.method(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE, &state, sizeof state, &got);
  if (!NT_SUCCESS(s)) return ntStatusToHresult(s);
  *pState = state;
  return S_OK;
}

}  // namespace ksproxy::detail
