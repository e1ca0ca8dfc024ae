#include "tests/ksproxy/antenna_source.h"

namespace ksproxytest {

namespace {
DEFINE_GUID(CLSID_TestAntennaSource, 0x6B2D1E40, 0x3C5A, 0x4E71, 0x9F, 0x02, 0x20, 0x26, 0x12, 0x12, 0x00, 0x31);
}

AntennaPin::AntennaPin(AntennaSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Antenna pin"), filter, lock, phr, u"Antenna Out") {}

HRESULT AntennaPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return pmt->majortype == KSDATAFORMAT_TYPE_BDA_ANTENNA ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

HRESULT AntennaPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES*) {
  ALLOCATOR_PROPERTIES want{1, 4096, 1, 0}, actual{};
  return pAlloc->SetProperties(&want, &actual);
}

AntennaSource::AntennaSource()
    : CBaseFilter(NAME("Antenna source"), nullptr, &m_lock, CLSID_TestAntennaSource), m_pin(this, &m_lock, nullptr) {}

AntennaSource::~AntennaSource() {
  for (auto& [context, filter] : m_registered) filter->Release();
}

dshowkit::Ref<AntennaSource> AntennaSource::create() {
  auto* source = new AntennaSource();
  source->NonDelegatingAddRef();
  return dshowkit::Ref<AntennaSource>::adopt(source);
}

HRESULT AntennaSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IBDA_NetworkProvider) return GetInterface(static_cast<IBDA_NetworkProvider*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT AntennaSource::RegisterDeviceFilter(IUnknown* filter, ULONG* context) {
  if (!filter || !context) return E_POINTER;
  std::lock_guard g(m_mu);
  filter->AddRef();
  *context = m_nextContext++;
  m_registered.emplace_back(*context, filter);
  return S_OK;
}

HRESULT AntennaSource::UnRegisterDeviceFilter(ULONG context) {
  IUnknown* filter = nullptr;
  {
    std::lock_guard g(m_mu);
    for (auto it = m_registered.begin(); it != m_registered.end(); ++it)
      if (it->first == context) {
        filter = it->second;
        m_registered.erase(it);
        break;
      }
  }
  if (filter) filter->Release();
  return S_OK;
}

std::size_t AntennaSource::registeredCount() {
  std::lock_guard g(m_mu);
  return m_registered.size();
}

}  // namespace ksproxytest
