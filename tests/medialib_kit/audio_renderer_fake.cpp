#include "tests/medialib_kit/audio_renderer_fake.h"

#include <string>

#include "platform/com/com.h"
#include "platform/dshow/audio_renderer.h"

namespace medialibkit {
namespace {

DEFINE_GUID(CLSID_KitFakeAudioRenderer, 0x7D1A2C10, 0x5E3B, 0x4F60, 0x9A, 0x11, 0x20, 0x26, 0x12, 0x33, 0x00, 0xA0);

constexpr LONG kSilence = -10000;
constexpr LONG kBalanceLimit = 10000;

LiveFakes<FakeAudioRenderer>& liveFakes() {
  static LiveFakes<FakeAudioRenderer> fakes;
  return fakes;
}

}  // namespace

FakeAudioInputPin::FakeAudioInputPin(FakeAudioRenderer* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Audio input"), filter, lock, phr, u"Audio Input pin (rendered)") {}

HRESULT FakeAudioInputPin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Audio ? S_OK : S_FALSE;
}

FakeAudioRenderer::FakeAudioRenderer()
    : CBaseFilter(NAME("Fake audio renderer"), nullptr, &m_lock, CLSID_KitFakeAudioRenderer),
      m_pin(this, &m_lock, nullptr) {}

dshowkit::Ref<FakeAudioRenderer> FakeAudioRenderer::create() {
  auto* renderer = new FakeAudioRenderer();
  renderer->NonDelegatingAddRef();
  liveFakes().add(renderer);
  return dshowkit::Ref<FakeAudioRenderer>::adopt(renderer);
}

ULONG FakeAudioRenderer::NonDelegatingRelease() { return liveFakes().release(this, m_cRef); }

HRESULT FakeAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FakeAudioRenderer::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT FakeAudioRenderer::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT FakeAudioRenderer::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT FakeAudioRenderer::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, void*, void*, UINT*) { return E_NOTIMPL; }

HRESULT FakeAudioRenderer::put_Volume(LONG lVolume) {
  HRESULT hr = m_calls.record("put_Volume", "put_Volume(" + std::to_string(lVolume) + ")");
  if (FAILED(hr)) return hr;
  if (lVolume < kSilence || lVolume > 0) return E_INVALIDARG;
  std::lock_guard g(m_mu);
  m_volume = lVolume;
  return S_OK;
}

HRESULT FakeAudioRenderer::get_Volume(LONG* plVolume) {
  if (!plVolume) return E_POINTER;
  std::lock_guard g(m_mu);
  *plVolume = m_volume;
  return S_OK;
}

HRESULT FakeAudioRenderer::put_Balance(LONG lBalance) {
  HRESULT hr = m_calls.record("put_Balance", "put_Balance(" + std::to_string(lBalance) + ")");
  if (FAILED(hr)) return hr;
  if (lBalance < -kBalanceLimit || lBalance > kBalanceLimit) return E_INVALIDARG;
  std::lock_guard g(m_mu);
  m_balance = lBalance;
  return S_OK;
}

HRESULT FakeAudioRenderer::get_Balance(LONG* plBalance) {
  if (!plBalance) return E_POINTER;
  std::lock_guard g(m_mu);
  *plBalance = m_balance;
  return S_OK;
}

LONG FakeAudioRenderer::volume() {
  std::lock_guard g(m_mu);
  return m_volume;
}

LONG FakeAudioRenderer::balance() {
  std::lock_guard g(m_mu);
  return m_balance;
}

std::vector<dshowkit::Ref<FakeAudioRenderer>> FakeAudioRenderer::live() { return liveFakes().snapshot(); }

void FakeAudioRenderer::registerClass() {
  win32::registerBuiltinClass(CLSID_DSoundRender, [](IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    return create()->NonDelegatingQueryInterface(riid, ppv);
  });
}

void FakeAudioRenderer::unregisterClass() { win32::unregisterBuiltinClass(CLSID_DSoundRender); }

}  // namespace medialibkit
