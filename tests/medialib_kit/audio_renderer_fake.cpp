/*
 * Takes the place of the DirectSound renderer, so that code creating it through COM gets an object
 * the tests can inspect. The class factory and direct callers both go through create, which enters
 * each instance in the shared registry of live fakes; live reads that registry and the final
 * release goes back to it. Setters and getters share one mutex, as calls and checks may come from
 * different threads.
 */
#include "tests/medialib_kit/audio_renderer_fake.h"

#include <string>

#include "platform/com/com.h"
#include "platform/dshow/audio_renderer.h"

namespace medialibkit {
namespace {

DEFINE_GUID(CLSID_KitFakeAudioRenderer, 0x7D1A2C10, 0x5E3B, 0x4F60, 0x9A, 0x11, 0x20, 0x26, 0x12, 0x33, 0x00, 0xA0);

constexpr LONG kSilence = -10000;
constexpr LONG kBalanceLimit = 10000;

}  // namespace

FakeAudioRenderer::FakeAudioRenderer()
    : CBaseFilter(NAME("Fake audio renderer"), nullptr, &m_lock, CLSID_KitFakeAudioRenderer),
      m_pin(this, &m_lock, u"Audio Input pin (rendered)", MEDIATYPE_Audio) {}

dshowkit::Ref<FakeAudioRenderer> FakeAudioRenderer::create() { return liveFakes<FakeAudioRenderer>().adopt(new FakeAudioRenderer()); }

// The registry gets both the object and its reference count, in place of CBaseFilter's own
// release, so its list can follow the object's lifetime.
ULONG FakeAudioRenderer::NonDelegatingRelease() { return liveFakes<FakeAudioRenderer>().release(this, m_cRef); }

HRESULT FakeAudioRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The base class does not know this interface, so it needs its own branch; GetInterface also
  // adds the caller's reference.
  if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FakeAudioRenderer::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT FakeAudioRenderer::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT FakeAudioRenderer::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT FakeAudioRenderer::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, void*, void*, UINT*) { return E_NOTIMPL; }

HRESULT FakeAudioRenderer::put_Volume(LONG lVolume) {
  // The range test is handed over as a verdict, not used to return early, so refused values are
  // logged too: -10000 and 0 pass, -10001 and 1 do not.
  return recordAndKeep(m_calls, m_mu, "put_Volume", lVolume, m_volume, lVolume >= kSilence && lVolume <= 0);
}

HRESULT FakeAudioRenderer::get_Volume(LONG* plVolume) { return readKept(m_mu, m_volume, plVolume); }

HRESULT FakeAudioRenderer::put_Balance(LONG lBalance) {
  return recordAndKeep(m_calls, m_mu, "put_Balance", lBalance, m_balance,
                       lBalance >= -kBalanceLimit && lBalance <= kBalanceLimit);
}

HRESULT FakeAudioRenderer::get_Balance(LONG* plBalance) { return readKept(m_mu, m_balance, plBalance); }

LONG FakeAudioRenderer::volume() {
  std::lock_guard g(m_mu);
  return m_volume;
}

LONG FakeAudioRenderer::balance() {
  std::lock_guard g(m_mu);
  return m_balance;
}

std::vector<dshowkit::Ref<FakeAudioRenderer>> FakeAudioRenderer::live() { return liveFakes<FakeAudioRenderer>().snapshot(); }

void FakeAudioRenderer::registerClass() {
  win32::registerBuiltinClass(CLSID_DSoundRender, [](IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary from create lives until the statement ends, so the object is still there while
    // the query takes the caller's reference.
    return create()->NonDelegatingQueryInterface(riid, ppv);
  });
}

void FakeAudioRenderer::unregisterClass() { win32::unregisterBuiltinClass(CLSID_DSoundRender); }

}  // namespace medialibkit
