// The proxy's own records: a handle of the host with the requests made on it, the pin factories a
// driver filter describes, and the classes behind the proxy filter, its pins and its control nodes.
//
// Locking: the filter lock (CCritSec, recursive) guards state changes, connections and the pin
// instances. The output pins' stream threads never take it: they use the pin's instance handle and
// framing, which do not change while the thread runs, and atomic flags.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/pin.h"
#include "platform/ks/bdamedia.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/ksproxy/ksproxy.h"

namespace ksproxy::detail {

// A host handle (0: none) and the transport that reaches it.
struct KsHandle {
  std::shared_ptr<KsTransport> transport;
  ULONG handle = 0;

  NTSTATUS io(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength, ULONG* returned) const;
  // A property request `request` (KSPROPERTY and what follows it) with `data`.
  NTSTATUS property(const void* request, ULONG requestLength, void* data, ULONG dataLength, ULONG* returned) const;
  NTSTATUS property(const GUID& set, ULONG id, ULONG flags, void* data, ULONG dataLength,
                    ULONG* returned = nullptr) const;
  // A get whose size is not known in advance: asks the size, then reads.
  NTSTATUS getVariable(const void* request, ULONG requestLength, std::vector<BYTE>* out) const;
  NTSTATUS method(const GUID& set, ULONG id, void* data, ULONG dataLength, ULONG* returned = nullptr) const;
  NTSTATUS setState(KSSTATE state) const;
  void close();
};

// IKsControl and IKsPropertySet over a handle; the result mapping of the platform.
HRESULT ksRequest(const KsHandle& h, ULONG code, const void* request, ULONG requestLength, void* data,
                  ULONG dataLength, ULONG* returned);
HRESULT propertySetSet(const KsHandle& h, REFGUID set, ULONG id, const void* instance, ULONG instanceLength,
                       void* data, ULONG dataLength);
HRESULT propertySetGet(const KsHandle& h, REFGUID set, ULONG id, const void* instance, ULONG instanceLength,
                       void* data, ULONG dataLength, ULONG* returned);
HRESULT propertySetQuery(const KsHandle& h, REFGUID set, ULONG id, ULONG* support);

// A pin factory of the driver filter, as its pin properties describe it.
struct PinFactory {
  ULONG id = 0;
  KSPIN_DATAFLOW dataFlow = KSPIN_DATAFLOW_IN;
  KSPIN_COMMUNICATION communication = KSPIN_COMMUNICATION_NONE;
  std::vector<std::vector<BYTE>> ranges;  // each a KSDATARANGE with its extra bytes
  std::u16string name;
};

// The media type a data range stands for, and the data format a media type gives.
CMediaType mediaTypeOfRange(const std::vector<BYTE>& range);
bool rangeAccepts(const std::vector<BYTE>& range, const AM_MEDIA_TYPE& mt);
std::vector<BYTE> pinCreateRequest(ULONG pinId, const AM_MEDIA_TYPE& mt);

class CKsProxyFilter;

// What both kinds of pin share: the factory, the pin instance handle while connected, and the
// requests addressed to that instance.
class KsPinInstance {
 public:
  KsPinInstance(CKsProxyFilter* filter, PinFactory factory) : m_proxy(filter), m_factory(std::move(factory)) {}
  const PinFactory& factory() const { return m_factory; }
  KsHandle instance() const;
  bool hasInstance() const { return m_handle.load() != 0; }
  // Creates the instance with the connection's media type; closes it.
  HRESULT openInstance(const AM_MEDIA_TYPE& mt);
  void closeInstance();
  // Steps the instance to `state` (nothing when there is none).
  HRESULT setInstanceState(KSSTATE state);

 protected:
  CKsProxyFilter* m_proxy;
  PinFactory m_factory;
  std::atomic<ULONG> m_handle{0};
};

class CKsInputPin final : public CBaseInputPin, public KsPinInstance, public IKsControl, public IKsPropertySet {
 public:
  CKsInputPin(CKsProxyFilter* filter, CCritSec* lock, HRESULT* phr, PinFactory factory);
  ~CKsInputPin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // Opens the pin instance and registers the filter with a network provider upstream.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;

  HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                     ULONG* BytesReturned) override;
  HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                   ULONG* BytesReturned) override;
  HRESULT KsEvent(KSEVENT*, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Set(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
              ULONG DataLength) override;
  HRESULT Get(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
              ULONG DataLength, ULONG* BytesReturned) override;
  HRESULT QuerySupported(REFGUID PropSet, ULONG Id, ULONG* TypeSupport) override;

 private:
  void unregisterFromProvider();
  IBDA_NetworkProvider* m_provider = nullptr;  // referenced while registered
  ULONG m_registration = 0;
};

class CKsOutputPin final : public CBaseOutputPin, public KsPinInstance, public IKsControl, public IKsPropertySet {
 public:
  CKsOutputPin(CKsProxyFilter* filter, CCritSec* lock, HRESULT* phr, PinFactory factory);
  ~CKsOutputPin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // Opens the pin instance (with the host's clock) before the allocator is agreed, so the
  // driver's framing sizes the buffers.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // Active starts the stream thread; Inactive ends it (the instance is stopped to end its reads).
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

  HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                     ULONG* BytesReturned) override;
  HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                   ULONG* BytesReturned) override;
  HRESULT KsEvent(KSEVENT*, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Set(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
              ULONG DataLength) override;
  HRESULT Get(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
              ULONG DataLength, ULONG* BytesReturned) override;
  HRESULT QuerySupported(REFGUID PropSet, ULONG Id, ULONG* TypeSupport) override;

 private:
  void streamLoop();
  void deliverFrame(const BYTE* wire, ULONG length);
  void stopThread();

  ULONG m_frameSize = 0;   // bytes per frame the driver fills
  ULONG m_readsAhead = 0;  // frames kept queued at the driver
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_discontinuity{true};
  std::atomic<REFERENCE_TIME> m_runStart{0};
};

class CKsProxyFilter final : public CBaseFilter,
                             public IKsControl,
                             public IKsPropertySet,
                             public IBDA_Topology,
                             public IBDA_DeviceControl {
 public:
  // Opens host filter `info` and builds the pins; the filter comes back with one reference.
  static HRESULT Create(std::shared_ptr<KsTransport> transport, const ks::FilterInfo& info, CKsProxyFilter** out);
  ~CKsProxyFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return static_cast<int>(m_pins.size()); }
  CBasePin* GetPin(int n) override;

  // The pin instances follow the filter: up through PAUSE to RUN, down to STOP.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

  // IKsControl, IKsPropertySet: the driver filter.
  HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                     ULONG* BytesReturned) override;
  HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                   ULONG* BytesReturned) override;
  HRESULT KsEvent(KSEVENT*, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Set(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
              ULONG DataLength) override;
  HRESULT Get(REFGUID PropSet, ULONG Id, LPVOID InstanceData, ULONG InstanceLength, LPVOID PropertyData,
              ULONG DataLength, ULONG* BytesReturned) override;
  HRESULT QuerySupported(REFGUID PropSet, ULONG Id, ULONG* TypeSupport) override;

  // IBDA_Topology
  HRESULT GetNodeTypes(ULONG* pulcNodeTypes, ULONG ulcNodeTypesMax, ULONG rgulNodeTypes[]) override;
  HRESULT GetNodeDescriptors(ULONG* ulcNodeDescriptors, ULONG ulcNodeDescriptorsMax,
                             BDANODE_DESCRIPTOR rgNodeDescriptors[]) override;
  HRESULT GetNodeInterfaces(ULONG ulNodeType, ULONG* pulcInterfaces, ULONG ulcInterfacesMax,
                            GUID rgguidInterfaces[]) override;
  HRESULT GetPinTypes(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) override;
  HRESULT GetTemplateConnections(ULONG* pulcConnections, ULONG ulcConnectionsMax,
                                 BDA_TEMPLATE_CONNECTION rgConnections[]) override;
  // The pin factories are fixed: CreatePin answers the pin of that type.
  HRESULT CreatePin(ULONG ulPinType, ULONG* pulPinId) override;
  HRESULT DeletePin(ULONG) override { return E_NOTIMPL; }
  HRESULT SetMediaType(ULONG, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT SetMedium(ULONG, REGPINMEDIUM*) override { return E_NOTIMPL; }
  HRESULT CreateTopology(ULONG ulInputPinId, ULONG ulOutputPinId) override;
  HRESULT GetControlNode(ULONG ulInputPinId, ULONG ulOutputPinId, ULONG ulNodeType,
                         IUnknown** ppControlNode) override;

  // IBDA_DeviceControl
  HRESULT StartChanges() override;
  HRESULT CheckChanges() override;
  HRESULT CommitChanges() override;
  HRESULT GetChangeState(ULONG* pState) override;

  const KsHandle& filterHandle() const { return m_filter; }
  CCritSec* lock() { return &m_lock; }
  // Sends an event to the graph (for the stream threads; takes no lock).
  void notify(LONG code, LONG_PTR param1, LONG_PTR param2) { NotifyEvent(code, param1, param2); }

 private:
  CKsProxyFilter(std::shared_ptr<KsTransport> transport, ULONG handle);
  HRESULT buildPins();
  // A topology array property into the caller's array: the full count, at most `max` entries.
  template <typename T>
  HRESULT topologyArray(ULONG id, const void* extra, ULONG extraLength, ULONG* count, ULONG max, T* out);
  HRESULT changeSync(ULONG id);
  // Moves every pin instance to `state`: inputs first on the way down, outputs first on the way up.
  HRESULT setInstanceStates(KSSTATE state, bool up);

  CCritSec m_lock;
  KsHandle m_filter;
  std::vector<CBasePin*> m_pins;  // owned
};

// The object GetControlNode hands out: requests to one node of the filter's topology.
HRESULT createControlNode(CKsProxyFilter* filter, ULONG nodeType, const std::vector<GUID>& propertySets,
                          IUnknown** out);

}  // namespace ksproxy::detail
