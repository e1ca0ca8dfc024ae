// A recording fake of the platform's audio renderer: one input pin "Audio Input pin (rendered)"
// that accepts any audio type and drops what it receives, and IBasicAudio, which keeps and logs
// every volume and balance it is given. Out-of-range values (volume outside -10000..0, balance
// outside -10000..10000) are refused with E_INVALIDARG, as the platform's renderer does, and are
// logged too. Any method can be made to fail (FakeCalls::fail with "put_Volume", ...).
#pragma once

#include "platform/dshow/audio_renderer.h"
#include "platform/dshow/control.h"
#include "platform/dshow/filter.h"
#include "tests/dshow_kit/ref.h"
#include "tests/medialib_kit/fake_calls.h"
#include "tests/medialib_kit/fake_input_pin.h"

namespace medialibkit {

class FakeAudioRenderer final : public CBaseFilter, public IBasicAudio {
 public:
  static dshowkit::Ref<FakeAudioRenderer> create();

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingRelease() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // IDispatch: not offered (E_NOTIMPL).
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, void* pVarResult,
                 void* pExcepInfo, UINT* puArgErr) override;
  // IBasicAudio
  HRESULT put_Volume(LONG lVolume) override;
  HRESULT get_Volume(LONG* plVolume) override;
  HRESULT put_Balance(LONG lBalance) override;
  HRESULT get_Balance(LONG* plBalance) override;

  FakeCalls& calls() { return m_calls; }
  LONG volume();
  LONG balance();
  IPin* inputPin() { return &m_pin; }

  static std::vector<dshowkit::Ref<FakeAudioRenderer>> live();
  // Makes CoCreateInstance of CLSID_DSoundRender create a fake; unregisterClass removes it.
  static void registerClass();
  static void unregisterClass();

 private:
  FakeAudioRenderer();
  CCritSec m_lock;
  FakeInputPin m_pin;
  FakeCalls m_calls;
  std::mutex m_mu;
  LONG m_volume = 0;
  LONG m_balance = 0;
};

}  // namespace medialibkit
