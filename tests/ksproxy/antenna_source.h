// A stand-in for a network provider in tests: a filter with one output pin "Antenna Out" that
// connects to a tuner filter's antenna input (the BDA antenna media type) and never streams, and
// IBDA_NetworkProvider, recording the device filters that register with it.
#pragma once

#include <mutex>
#include <vector>

#include "platform/dshow/pin.h"
#include "platform/ks/ks.h"
#include "platform/ksproxy/bdaiface.h"
#include "tests/dshow_kit/ref.h"

namespace ksproxytest {

class AntennaSource;

class AntennaPin final : public CBaseOutputPin {
 public:
  AntennaPin(AntennaSource* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
};

class AntennaSource final : public CBaseFilter, public IBDA_NetworkProvider {
 public:
  static dshowkit::Ref<AntennaSource> create();

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* outputPin() { return &m_pin; }

  // IBDA_NetworkProvider: registrations are kept (with a reference) until unregistered.
  HRESULT PutSignalSource(ULONG) override { return S_OK; }
  HRESULT GetSignalSource(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetNetworkType(GUID*) override { return E_NOTIMPL; }
  HRESULT PutTuningSpace(REFGUID) override { return S_OK; }
  HRESULT GetTuningSpace(GUID*) override { return E_NOTIMPL; }
  HRESULT RegisterDeviceFilter(IUnknown* pUnkFilterControl, ULONG* ppvRegisitrationContext) override;
  HRESULT UnRegisterDeviceFilter(ULONG pvRegistrationContext) override;
  std::size_t registeredCount();

  ~AntennaSource() override;

 private:
  AntennaSource();
  CCritSec m_lock;
  AntennaPin m_pin;
  std::mutex m_mu;
  std::vector<std::pair<ULONG, IUnknown*>> m_registered;
  ULONG m_nextContext = 1;
};

}  // namespace ksproxytest
