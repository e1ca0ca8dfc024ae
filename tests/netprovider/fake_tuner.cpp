/*
 * Builds a BDA tuner filter in memory, with an antenna pin, a transport pin and control nodes, all
 * driven by one script. The filter and the nodes it hands out share one state block guarded by its
 * own mutex: the script supplies results and readings, and tuning calls leave text entries in a
 * log the test reads back. No order is enforced among those calls; puts outside StartChanges and
 * CommitChanges are logged just the same. publishFakeTuner registers a provider through which the
 * tuner is found as a device.
 */
#include "tests/netprovider/fake_tuner.h"

#include <algorithm>

#include "platform/dshow/device_provider.h"
#include "platform/ks/ks.h"

namespace nptest {

namespace {

DEFINE_GUID(CLSID_FakeBdaTuner, 0x5E0C7A21, 0x9D44, 0x4B6E, 0xA1, 0x3F, 0x20, 0x26, 0x12, 0x13, 0x00, 0x34);

// A control node: the frequency filter and signal statistics on node type 0, the demodulator and
// signal statistics on node type 1.
class FakeControlNode final : public CUnknown,
                              public IBDA_FrequencyFilter,
                              public IBDA_SignalStatistics,
                              public IBDA_DigitalDemodulator {
 public:
  // The node keeps the shared state alive by itself, so it can go on answering after the tuner has
  // been released.
  FakeControlNode(std::shared_ptr<FakeBdaTuner::Shared> shared, ULONG type)
      : CUnknown(NAME("Fake control node"), nullptr), m_shared(std::move(shared)), m_type(type) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Both interfaces are implemented by the one object, so the type test is what keeps a type 0
    // node from handing out the demodulator. A refused request goes on to the base class. Signal
    // statistics are given whatever the type.
    if (riid == IID_IBDA_FrequencyFilter && m_type == 0) return GetInterface(static_cast<IBDA_FrequencyFilter*>(this), ppv);
    if (riid == IID_IBDA_DigitalDemodulator && m_type == 1)
      return GetInterface(static_cast<IBDA_DigitalDemodulator*>(this), ppv);
    if (riid == IID_IBDA_SignalStatistics) return GetInterface(static_cast<IBDA_SignalStatistics*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // IBDA_FrequencyFilter
  HRESULT put_Frequency(ULONG f) override { return put("put_Frequency", f, &TunerScript::putFrequency); }
  HRESULT put_Bandwidth(ULONG b) override { return put("put_Bandwidth", b, &TunerScript::putBandwidth); }
  HRESULT put_FrequencyMultiplier(ULONG m) override {
    return put("put_FrequencyMultiplier", m, &TunerScript::putMultiplier);
  }
  // The calls answered E_NOTIMPL leave no trace in the log.
  HRESULT put_Autotune(ULONG) override { return E_NOTIMPL; }
  HRESULT get_Autotune(ULONG*) override { return E_NOTIMPL; }
  HRESULT get_Frequency(ULONG*) override { return E_NOTIMPL; }
  HRESULT put_Polarity(Polarisation) override { return E_NOTIMPL; }
  HRESULT get_Polarity(Polarisation*) override { return E_NOTIMPL; }
  HRESULT put_Range(ULONG) override { return E_NOTIMPL; }
  HRESULT get_Range(ULONG*) override { return E_NOTIMPL; }
  HRESULT get_Bandwidth(ULONG*) override { return E_NOTIMPL; }
  HRESULT get_FrequencyMultiplier(ULONG*) override { return E_NOTIMPL; }

  // IBDA_SignalStatistics
  HRESULT get_SignalPresent(BOOLEAN* p) override { return get("get_SignalPresent", p, &TunerScript::signalPresent, &TunerScript::present); }
  HRESULT get_SignalLocked(BOOLEAN* p) override { return get("get_SignalLocked", p, &TunerScript::signalLocked, &TunerScript::locked); }
  HRESULT get_SignalStrength(LONG* p) override { return get("get_SignalStrength", p, &TunerScript::signalStrength, &TunerScript::strength); }
  HRESULT get_SignalQuality(LONG* p) override { return get("get_SignalQuality", p, &TunerScript::signalQuality, &TunerScript::quality); }
  HRESULT put_SignalStrength(LONG) override { return E_NOTIMPL; }
  HRESULT put_SignalQuality(LONG) override { return E_NOTIMPL; }
  HRESULT put_SignalPresent(BOOLEAN) override { return E_NOTIMPL; }
  HRESULT put_SignalLocked(BOOLEAN) override { return E_NOTIMPL; }
  HRESULT put_SampleTime(LONG) override { return E_NOTIMPL; }
  HRESULT get_SampleTime(LONG*) override { return E_NOTIMPL; }

  // IBDA_DigitalDemodulator
  HRESULT put_ModulationType(ModulationType* m) override {
    // The modulation comes by pointer and is logged as the enum's number. A null pointer is
    // refused before anything is logged.
    if (!m) return E_POINTER;
    return put("put_ModulationType", static_cast<ULONG>(*m), &TunerScript::putModulation);
  }
  HRESULT get_ModulationType(ModulationType*) override { return E_NOTIMPL; }
  HRESULT put_InnerFECMethod(FECMethod*) override { return E_NOTIMPL; }
  HRESULT get_InnerFECMethod(FECMethod*) override { return E_NOTIMPL; }
  HRESULT put_InnerFECRate(BinaryConvolutionCodeRate*) override { return E_NOTIMPL; }
  HRESULT get_InnerFECRate(BinaryConvolutionCodeRate*) override { return E_NOTIMPL; }
  HRESULT put_OuterFECMethod(FECMethod*) override { return E_NOTIMPL; }
  HRESULT get_OuterFECMethod(FECMethod*) override { return E_NOTIMPL; }
  HRESULT put_OuterFECRate(BinaryConvolutionCodeRate*) override { return E_NOTIMPL; }
  HRESULT get_OuterFECRate(BinaryConvolutionCodeRate*) override { return E_NOTIMPL; }
  HRESULT put_SymbolRate(ULONG*) override { return E_NOTIMPL; }
  HRESULT get_SymbolRate(ULONG*) override { return E_NOTIMPL; }
  HRESULT put_SpectralInversion(SpectralInversion*) override { return E_NOTIMPL; }
  HRESULT get_SpectralInversion(SpectralInversion*) override { return E_NOTIMPL; }

 private:
  // Logs the call and returns the scripted result that the member pointer picks. put_Frequency
  // with 473000 adds the entry "put_Frequency 473000". The entry is added even when the script
  // makes the call fail.
  HRESULT put(const char* what, ULONG value, HRESULT TunerScript::*result) {
    std::lock_guard g(m_shared->mu);
    m_shared->log.push_back(std::string(what) + " " + std::to_string(value));
    return m_shared->script.*result;
  }
  // T is BOOLEAN for present and locked, LONG for strength and quality; the member pointer must
  // name a field of just that type.
  template <typename T>
  HRESULT get(const char* what, T* out, HRESULT TunerScript::*result, T TunerScript::*value) {
    if (!out) return E_POINTER;
    std::lock_guard g(m_shared->mu);
    m_shared->log.push_back(what);
    const HRESULT hr = m_shared->script.*result;
    // A scripted failure leaves the caller's variable untouched, while any success code, S_FALSE
    // included, writes the value.
    if (SUCCEEDED(hr)) *out = m_shared->script.*value;
    return hr;
  }

  std::shared_ptr<FakeBdaTuner::Shared> m_shared;
  ULONG m_type;
};

// Publishes one tuner under one name. m_tuner is the same object for every createFilter call, so
// the filter a client gets is the one the test holds and can inspect.
class FakeTunerProvider final : public dshow::DeviceProvider {
 public:
  FakeTunerProvider(FakeBdaTuner* tuner, std::u16string name) : m_tuner(dshowkit::Ref<FakeBdaTuner>::share(tuner)), m_name(std::move(name)) {}
  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    // Other categories get an empty list, so the tuner appears only as a network tuner.
    if (category != KSCATEGORY_BDA_NETWORK_TUNER) return {};
    return {{KSCATEGORY_BDA_NETWORK_TUNER, m_name, u"\\\\?\\fake#bda#tuner#0", CLSID_FakeBdaTuner, 1}};
  }
  HRESULT createFilter(const dshow::PublishedDevice&, REFIID riid, void** ppv) override {
    return m_tuner->QueryInterface(riid, ppv);
  }

 private:
  dshowkit::Ref<FakeBdaTuner> m_tuner;
  std::u16string m_name;
};

}  // namespace

// ---- pins

FakeAntennaPin::FakeAntennaPin(FakeBdaTuner* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Fake antenna pin"), filter, lock, phr, u"Antenna") {}

HRESULT FakeAntennaPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return pmt->majortype == KSDATAFORMAT_TYPE_BDA_ANTENNA ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FakeAntennaPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition != 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&KSDATAFORMAT_TYPE_BDA_ANTENNA);
  return S_OK;
}

FakeTransportPin::FakeTransportPin(FakeBdaTuner* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Fake transport pin"), filter, lock, phr, u"Transport"), m_tuner(filter) {}

HRESULT FakeTransportPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return pmt->majortype == KSDATAFORMAT_TYPE_STREAM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FakeTransportPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition != 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&KSDATAFORMAT_TYPE_STREAM);
  // Offered as the preferred subtype, but CheckMediaType above takes a stream type with any
  // subtype.
  pMediaType->SetSubtype(&KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT);
  return S_OK;
}

HRESULT FakeTransportPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES*) {
  // The downstream requirements are ignored. It asks for one buffer of 188 * 16 = 3008 bytes, room
  // for 16 transport stream packets of 188 bytes, with alignment 1 and no prefix.
  ALLOCATOR_PROPERTIES want{1, 188 * 16, 1, 0}, actual{};
  return pAlloc->SetProperties(&want, &actual);
}

// ---- filter

FakeBdaTuner::FakeBdaTuner(TunerScript script)
    : CBaseFilter(NAME("Fake BDA tuner"), nullptr, &m_lock, CLSID_FakeBdaTuner),
      m_shared(std::make_shared<Shared>()),
      m_antenna(this, &m_lock, nullptr) {
  m_shared->script = std::move(script);
  // Read from the shared copy, since script has been moved from. Without pinsExist the transport
  // pin is missing until CreatePin makes it.
  if (m_shared->script.pinsExist) m_transport = std::make_unique<FakeTransportPin>(this, &m_lock, nullptr);
}

FakeBdaTuner::~FakeBdaTuner() = default;

dshowkit::Ref<FakeBdaTuner> FakeBdaTuner::create(TunerScript script) {
  auto* tuner = new FakeBdaTuner(std::move(script));
  // A new object starts with a count of zero, so the first reference is taken by hand and handed
  // to adopt.
  tuner->NonDelegatingAddRef();
  return dshowkit::Ref<FakeBdaTuner>::adopt(tuner);
}

HRESULT FakeBdaTuner::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IBDA_Topology) return GetInterface(static_cast<IBDA_Topology*>(this), ppv);
  if (riid == IID_IBDA_DeviceControl) return GetInterface(static_cast<IBDA_DeviceControl*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  if (riid == IID_IKsControl) {
    bool offered = false;
    {
      std::lock_guard g(m_shared->mu);
      // Read under the lock, which is released before GetInterface runs. With ksControl off the
      // request goes on to the base class, as for an interface the filter lacks.
      offered = m_shared->script.ksControl;
    }
    if (offered) return GetInterface(static_cast<IKsControl*>(this), ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The transport pin shows once it exists.
int FakeBdaTuner::GetPinCount() { return m_transport ? 2 : 1; }

CBasePin* FakeBdaTuner::GetPin(int n) {
  if (n == 0) return &m_antenna;
  if (n == 1) return m_transport.get();
  return nullptr;
}

std::vector<std::string> FakeBdaTuner::log() {
  std::lock_guard g(m_shared->mu);
  return m_shared->log;
}

void FakeBdaTuner::clearLog() {
  std::lock_guard g(m_shared->mu);
  m_shared->log.clear();
}

void FakeBdaTuner::record(std::string entry) {
  std::lock_guard g(m_shared->mu);
  m_shared->log.push_back(std::move(entry));
}

// Fills a caller's array for the topology calls. *count gets the full number, even above max: with
// two items and max 1, it is 2 and one item is copied. A max of 0 with a null array is therefore a
// way to ask for the size. A null array is refused only when there is something to copy, and
// *count is already set by then.
template <typename T>
static HRESULT fillArray(const std::vector<T>& all, ULONG* count, ULONG max, T* out) {
  if (!count) return E_POINTER;
  *count = static_cast<ULONG>(all.size());
  const std::size_t n = std::min<std::size_t>(all.size(), max);
  if (n && !out) return E_POINTER;
  std::copy_n(all.begin(), n, out);
  return S_OK;
}

HRESULT FakeBdaTuner::GetNodeTypes(ULONG* pulcNodeTypes, ULONG ulcNodeTypesMax, ULONG rgulNodeTypes[]) {
  std::lock_guard g(m_shared->mu);
  return fillArray(m_shared->script.nodeTypes, pulcNodeTypes, ulcNodeTypesMax, rgulNodeTypes);
}

HRESULT FakeBdaTuner::GetNodeDescriptors(ULONG* ulcNodeDescriptors, ULONG ulcNodeDescriptorsMax,
                                         BDANODE_DESCRIPTOR rgNodeDescriptors[]) {
  std::lock_guard g(m_shared->mu);
  std::vector<BDANODE_DESCRIPTOR> all;
  ULONG type = 0;
  // Node types are numbered by position, 0, 1, 2, whatever nodeTypes holds, so a script can make
  // the two lists disagree.
  for (const GUID& f : m_shared->script.descriptorFunctions) all.push_back({type++, f, GUID_NULL});
  return fillArray(all, ulcNodeDescriptors, ulcNodeDescriptorsMax, rgNodeDescriptors);
}

HRESULT FakeBdaTuner::GetNodeInterfaces(ULONG ulNodeType, ULONG* pulcInterfaces, ULONG ulcInterfacesMax,
                                        GUID rgguidInterfaces[]) {
  // Fixed lists that follow what FakeControlNode answers for types 0 and 1; change them together.
  // No lock is needed because the script isn't read.
  const std::vector<GUID> tuner = {IID_IBDA_FrequencyFilter, IID_IBDA_SignalStatistics};
  const std::vector<GUID> demodulator = {IID_IBDA_DigitalDemodulator, IID_IBDA_SignalStatistics};
  if (ulNodeType > 1) return E_INVALIDARG;
  return fillArray(ulNodeType == 0 ? tuner : demodulator, pulcInterfaces, ulcInterfacesMax, rgguidInterfaces);
}

HRESULT FakeBdaTuner::GetPinTypes(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) {
  std::lock_guard g(m_shared->mu);
  std::vector<ULONG> all;
  for (ULONG i = 0; i < m_shared->script.pinTypeCount; ++i) all.push_back(i);
  return fillArray(all, pulcPinTypes, ulcPinTypesMax, rgulPinTypes);
}

HRESULT FakeBdaTuner::CreatePin(ULONG ulPinType, ULONG* pulPinId) {
  if (!pulPinId) return E_POINTER;
  record("CreatePin " + std::to_string(ulPinType));
  if (ulPinType > 1) return E_INVALIDARG;
  // The antenna pin is always there, and a transport pin is made once; repeated calls succeed and
  // keep the existing pin with its connections.
  if (ulPinType == 1 && !m_transport) {
    CAutoLock lock(&m_lock);
    m_transport = std::make_unique<FakeTransportPin>(this, &m_lock, nullptr);
    // Tells pin enumerators already handed out that the pin list has changed.
    IncrementPinVersion();
  }
  *pulPinId = ulPinType;
  return S_OK;
}

HRESULT FakeBdaTuner::CreateTopology(ULONG ulInputPinId, ULONG ulOutputPinId) {
  record("CreateTopology " + std::to_string(ulInputPinId) + " " + std::to_string(ulOutputPinId));
  return S_OK;
}

HRESULT FakeBdaTuner::GetControlNode(ULONG ulInputPinId, ULONG ulOutputPinId, ULONG ulNodeType,
                                     IUnknown** ppControlNode) {
  if (!ppControlNode) return E_POINTER;
  *ppControlNode = nullptr;
  {
    std::lock_guard g(m_shared->mu);
    if (FAILED(m_shared->script.getControlNode)) return m_shared->script.getControlNode;
    const auto& types = m_shared->script.nodeTypes;
    // Only the path from pin 0 to pin 1 has nodes, which matches the ids CreatePin hands out, and
    // the type must be in the script's nodeTypes.
    if (ulInputPinId != 0 || ulOutputPinId != 1 || std::find(types.begin(), types.end(), ulNodeType) == types.end())
      return E_INVALIDARG;
  }
  auto* node = new FakeControlNode(m_shared, ulNodeType);
  // The node starts with no references. This query adds the first one, which belongs to the
  // caller.
  return node->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppControlNode));
}

HRESULT FakeBdaTuner::StartChanges() {
  record("StartChanges");
  return S_OK;
}

HRESULT FakeBdaTuner::CheckChanges() {
  record("CheckChanges");
  std::lock_guard g(m_shared->mu);
  return m_shared->script.checkChanges;
}

HRESULT FakeBdaTuner::CommitChanges() {
  record("CommitChanges");
  std::lock_guard g(m_shared->mu);
  return m_shared->script.commitChanges;
}

HRESULT FakeBdaTuner::GetChangeState(ULONG* pState) {
  // Reports state 0 whatever came before, and isn't logged.
  if (!pState) return E_POINTER;
  *pState = 0;
  return S_OK;
}

std::uint32_t publishFakeTuner(FakeBdaTuner* tuner, const std::u16string& friendlyName) {
  return dshow::registerDeviceProvider(std::make_shared<FakeTunerProvider>(tuner, friendlyName));
}

}  // namespace nptest
