// A control node: one node of the driver filter's topology, with the BDA control interfaces of the
// property sets the node answers. Every call is a node-addressed property request (KSP_NODE with
// the topology flag) on the filter.
#include <algorithm>

#include "platform/ksproxy/internal.h"

namespace ksproxy::detail {

namespace {

class CKsControlNode final : public CUnknown,
                             public IKsControl,
                             public IBDA_FrequencyFilter,
                             public IBDA_SignalStatistics,
                             public IBDA_DigitalDemodulator,
                             public IBDA_LNBInfo {
 public:
  CKsControlNode(CKsProxyFilter* filter, ULONG nodeType, std::vector<GUID> sets)
      : CUnknown(NAME("BDA control node"), nullptr), m_filter(filter), m_node(nodeType), m_sets(std::move(sets)) {
    m_filter->AddRef();
  }
  ~CKsControlNode() override { m_filter->Release(); }

  DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IKsControl) return GetInterface(static_cast<IKsControl*>(this), ppv);
    if (offers(IID_IBDA_FrequencyFilter, riid)) return GetInterface(static_cast<IBDA_FrequencyFilter*>(this), ppv);
    if (offers(IID_IBDA_SignalStatistics, riid)) return GetInterface(static_cast<IBDA_SignalStatistics*>(this), ppv);
    if (offers(IID_IBDA_DigitalDemodulator, riid))
      return GetInterface(static_cast<IBDA_DigitalDemodulator*>(this), ppv);
    if (offers(IID_IBDA_LNBInfo, riid)) return GetInterface(static_cast<IBDA_LNBInfo*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // IKsControl: the caller's request goes to the filter as it is (a node request carries its
  // own KSP_NODE and topology flag).
  HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                     ULONG* BytesReturned) override {
    return ksRequest(m_filter->filterHandle(), IOCTL_KS_PROPERTY, Property, PropertyLength, PropertyData,
                     DataLength, BytesReturned);
  }
  HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                   ULONG* BytesReturned) override {
    return ksRequest(m_filter->filterHandle(), IOCTL_KS_METHOD, Method, MethodLength, MethodData, DataLength,
                     BytesReturned);
  }
  HRESULT KsEvent(KSEVENT*, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }

  // IBDA_FrequencyFilter
  HRESULT put_Autotune(ULONG v) override { return put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_TRANSPONDER, v); }
  HRESULT get_Autotune(ULONG* v) override { return get(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_TRANSPONDER, v); }
  HRESULT put_Frequency(ULONG v) override { return put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, v); }
  HRESULT get_Frequency(ULONG* v) override { return get(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, v); }
  HRESULT put_Polarity(Polarisation v) override { return put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_POLARITY, static_cast<LONG>(v)); }
  HRESULT get_Polarity(Polarisation* v) override { return getEnum(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_POLARITY, v); }
  HRESULT put_Range(ULONG v) override { return put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_RANGE, v); }
  HRESULT get_Range(ULONG* v) override { return get(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_RANGE, v); }
  HRESULT put_Bandwidth(ULONG v) override { return put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, v); }
  HRESULT get_Bandwidth(ULONG* v) override { return get(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, v); }
  HRESULT put_FrequencyMultiplier(ULONG v) override { return put(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, v); }
  HRESULT get_FrequencyMultiplier(ULONG* v) override { return get(KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, v); }

  // IBDA_SignalStatistics: the driver answers 32-bit values; presence and lock become BOOLEANs.
  HRESULT put_SignalStrength(LONG v) override { return put(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH, v); }
  HRESULT get_SignalStrength(LONG* v) override { return get(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH, v); }
  HRESULT put_SignalQuality(LONG v) override { return put(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_QUALITY, v); }
  HRESULT get_SignalQuality(LONG* v) override { return get(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_QUALITY, v); }
  HRESULT put_SignalPresent(BOOLEAN v) override { return put(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_PRESENT, ULONG{v}); }
  HRESULT get_SignalPresent(BOOLEAN* v) override { return getBoolean(KSPROPERTY_BDA_SIGNAL_PRESENT, v); }
  HRESULT put_SignalLocked(BOOLEAN v) override { return put(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED, ULONG{v}); }
  HRESULT get_SignalLocked(BOOLEAN* v) override { return getBoolean(KSPROPERTY_BDA_SIGNAL_LOCKED, v); }
  HRESULT put_SampleTime(LONG v) override { return put(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SAMPLE_TIME, v); }
  HRESULT get_SampleTime(LONG* v) override { return get(KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SAMPLE_TIME, v); }

  // IBDA_DigitalDemodulator: values are passed by pointer both ways.
  HRESULT put_ModulationType(ModulationType* v) override { return putPointer(KSPROPERTY_BDA_MODULATION_TYPE, v); }
  HRESULT get_ModulationType(ModulationType* v) override { return getEnum(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, v); }
  HRESULT put_InnerFECMethod(FECMethod* v) override { return putPointer(KSPROPERTY_BDA_INNER_FEC_TYPE, v); }
  HRESULT get_InnerFECMethod(FECMethod* v) override { return getEnum(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_INNER_FEC_TYPE, v); }
  HRESULT put_InnerFECRate(BinaryConvolutionCodeRate* v) override { return putPointer(KSPROPERTY_BDA_INNER_FEC_RATE, v); }
  HRESULT get_InnerFECRate(BinaryConvolutionCodeRate* v) override { return getEnum(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_INNER_FEC_RATE, v); }
  HRESULT put_OuterFECMethod(FECMethod* v) override { return putPointer(KSPROPERTY_BDA_OUTER_FEC_TYPE, v); }
  HRESULT get_OuterFECMethod(FECMethod* v) override { return getEnum(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_OUTER_FEC_TYPE, v); }
  HRESULT put_OuterFECRate(BinaryConvolutionCodeRate* v) override { return putPointer(KSPROPERTY_BDA_OUTER_FEC_RATE, v); }
  HRESULT get_OuterFECRate(BinaryConvolutionCodeRate* v) override { return getEnum(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_OUTER_FEC_RATE, v); }
  HRESULT put_SymbolRate(ULONG* v) override { return putPointer(KSPROPERTY_BDA_SYMBOL_RATE, v); }
  HRESULT get_SymbolRate(ULONG* v) override { return get(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, v); }
  HRESULT put_SpectralInversion(SpectralInversion* v) override { return putPointer(KSPROPERTY_BDA_SPECTRAL_INVERSION, v); }
  HRESULT get_SpectralInversion(SpectralInversion* v) override { return getEnum(KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SPECTRAL_INVERSION, v); }

  // IBDA_LNBInfo
  HRESULT put_LocalOscilatorFrequencyLowBand(ULONG v) override { return put(KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_LOW_BAND, v); }
  HRESULT get_LocalOscilatorFrequencyLowBand(ULONG* v) override { return get(KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_LOW_BAND, v); }
  HRESULT put_LocalOscilatorFrequencyHighBand(ULONG v) override { return put(KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, v); }
  HRESULT get_LocalOscilatorFrequencyHighBand(ULONG* v) override { return get(KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, v); }
  HRESULT put_HighLowSwitchFrequency(ULONG v) override { return put(KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, v); }
  HRESULT get_HighLowSwitchFrequency(ULONG* v) override { return get(KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, v); }

 private:
  bool offers(REFIID iid, REFIID asked) const {
    return iid == asked && std::find(m_sets.begin(), m_sets.end(), iid) != m_sets.end();
  }

  KSP_NODE request(const GUID& set, ULONG id, ULONG flags) const {
    return KSP_NODE{{set, id, flags | KSPROPERTY_TYPE_TOPOLOGY}, m_node, 0};
  }

  template <typename T>
  HRESULT put(const GUID& set, ULONG id, T value) {
    static_assert(sizeof(T) == 4);
    KSP_NODE r = request(set, id, KSPROPERTY_TYPE_SET);
    ULONG got = 0;
    return ksRequest(m_filter->filterHandle(), IOCTL_KS_PROPERTY, &r, sizeof r, &value, sizeof value, &got);
  }

  template <typename T>
  HRESULT get(const GUID& set, ULONG id, T* value) {
    static_assert(sizeof(T) == 4);
    if (!value) return E_POINTER;
    KSP_NODE r = request(set, id, KSPROPERTY_TYPE_GET);
    T v{};
    ULONG got = 0;
    HRESULT hr = ksRequest(m_filter->filterHandle(), IOCTL_KS_PROPERTY, &r, sizeof r, &v, sizeof v, &got);
    if (FAILED(hr)) return hr;
    if (got < sizeof v) return E_FAIL;
    *value = v;
    return S_OK;
  }

  template <typename E>
  HRESULT getEnum(const GUID& set, ULONG id, E* value) {
    if (!value) return E_POINTER;
    LONG v = 0;
    HRESULT hr = get(set, id, &v);
    if (SUCCEEDED(hr)) *value = static_cast<E>(v);
    return hr;
  }

  template <typename T>
  HRESULT putPointer(ULONG id, T* value) {
    if (!value) return E_POINTER;
    return put(KSPROPSETID_BdaDigitalDemodulator, id, *value);
  }

  HRESULT getBoolean(ULONG id, BOOLEAN* value) {
    if (!value) return E_POINTER;
    ULONG v = 0;
    HRESULT hr = get(KSPROPSETID_BdaSignalStats, id, &v);
    if (SUCCEEDED(hr)) *value = v != 0 ? 1 : 0;
    return hr;
  }

  CKsProxyFilter* m_filter;  // referenced
  ULONG m_node;
  std::vector<GUID> m_sets;
};

}  // namespace

HRESULT createControlNode(CKsProxyFilter* filter, ULONG nodeType, const std::vector<GUID>& propertySets,
                          IUnknown** out) {
  auto* node = new CKsControlNode(filter, nodeType, propertySets);
  node->NonDelegatingAddRef();
  HRESULT hr = node->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  node->NonDelegatingRelease();
  return hr;
}

}  // namespace ksproxy::detail
