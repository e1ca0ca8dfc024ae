/*
 * Simulates a capture device's picture controls from two maps keyed by property: one with the
 * fixed ranges, one with the current values. Each interface call is logged first, which is also
 * where a test can inject a failure, and only then checked against the maps. Accepted settings
 * replace the current value and join a history that tests read back. One mutex guards the values
 * and the history, and the registry of live fakes tracks the instances.
 */
#include "tests/medialib_kit/capture_fake.h"

#include <string>

namespace medialibkit {
namespace {

DEFINE_GUID(CLSID_KitFakeCapture, 0x7D1A2C10, 0x5E3B, 0x4F60, 0x9A, 0x11, 0x20, 0x26, 0x12, 0x33, 0x00, 0xC0);

}  // namespace

// Hue and sharpness get ranges of their own; for sharpness, the common default of 128 would lie
// outside 0..15.
std::map<LONG, ProcAmpRange> FakeCaptureFilter::defaultRanges() {
  const ProcAmpRange range;
  return {{VideoProcAmp_Brightness, range},
          {VideoProcAmp_Contrast, range},
          {VideoProcAmp_Hue, ProcAmpRange{-180, 180, 1, 0, VideoProcAmp_Flags_Manual}},
          {VideoProcAmp_Saturation, range},
          {VideoProcAmp_Sharpness, ProcAmpRange{0, 15, 1, 8, VideoProcAmp_Flags_Manual}}};
}

FakeCaptureFilter::FakeCaptureFilter(std::map<LONG, ProcAmpRange> ranges)
    : CBaseFilter(NAME("Fake capture"), nullptr, &m_lock, CLSID_KitFakeCapture), m_ranges(std::move(ranges)) {
  // Seeding a value for each range lets Get answer before any Set, for the same properties
  // GetRange knows. The loop reads m_ranges because the parameter has been moved from.
  for (const auto& [property, range] : m_ranges)
    m_values[property] = ProcAmpSetting{property, range.defaultValue, VideoProcAmp_Flags_Manual};
}

dshowkit::Ref<FakeCaptureFilter> FakeCaptureFilter::create(std::map<LONG, ProcAmpRange> ranges) {
  return liveFakes<FakeCaptureFilter>().adopt(new FakeCaptureFilter(std::move(ranges)));
}

ULONG FakeCaptureFilter::NonDelegatingRelease() { return liveFakes<FakeCaptureFilter>().release(this, m_cRef); }

HRESULT FakeCaptureFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FakeCaptureFilter::GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                                    LONG* pCapsFlags) {
  // Logged ahead of the pointer and property checks, so refused calls show up too. A failure set
  // up by a test returns here and leaves the outputs untouched.
  HRESULT hr = m_calls.record("GetRange", "GetRange(" + std::to_string(Property) + ")");
  if (FAILED(hr)) return hr;
  if (!pMin || !pMax || !pSteppingDelta || !pDefault || !pCapsFlags) return E_POINTER;
  std::lock_guard g(m_mu);
  auto it = m_ranges.find(Property);
  if (it == m_ranges.end()) return E_PROP_ID_UNSUPPORTED;
  *pMin = it->second.minimum;
  *pMax = it->second.maximum;
  *pSteppingDelta = it->second.step;
  *pDefault = it->second.defaultValue;
  *pCapsFlags = it->second.caps;
  return S_OK;
}

HRESULT FakeCaptureFilter::Set(LONG Property, LONG lValue, LONG Flags) {
  HRESULT hr = m_calls.record("Set", "Set(" + std::to_string(Property) + "," + std::to_string(lValue) + "," +
                                         std::to_string(Flags) + ")");
  if (FAILED(hr)) return hr;
  std::lock_guard g(m_mu);
  auto it = m_ranges.find(Property);
  if (it == m_ranges.end()) return E_PROP_ID_UNSUPPORTED;
  // Exactly one mode must be given, and the property must offer it. With the default caps of
  // Manual, Auto masks to 0 and is refused; Manual and Auto combined match neither comparison.
  if ((Flags != VideoProcAmp_Flags_Manual && Flags != VideoProcAmp_Flags_Auto) || (Flags & it->second.caps) == 0)
    return E_INVALIDARG;
  // The limits apply to manual values only, and both ends are allowed: 0 and 255 pass in the
  // default range, 256 does not. The step is not checked.
  if (Flags == VideoProcAmp_Flags_Manual && (lValue < it->second.minimum || lValue > it->second.maximum))
    return E_INVALIDARG;
  const ProcAmpSetting setting{Property, lValue, Flags};
  // Reached only after all checks, so a refused call changes neither the current value nor the
  // history.
  m_values[Property] = setting;
  m_settings.push_back(setting);
  return S_OK;
}

HRESULT FakeCaptureFilter::Get(LONG Property, LONG* lValue, LONG* Flags) {
  HRESULT hr = m_calls.record("Get", "Get(" + std::to_string(Property) + ")");
  if (FAILED(hr)) return hr;
  if (!lValue || !Flags) return E_POINTER;
  std::lock_guard g(m_mu);
  auto it = m_values.find(Property);
  if (it == m_values.end()) return E_PROP_ID_UNSUPPORTED;
  *lValue = it->second.value;
  *Flags = it->second.flags;
  return S_OK;
}

std::vector<ProcAmpSetting> FakeCaptureFilter::settings() {
  // The copy is made under the lock, so the caller can walk it while further Set calls arrive.
  std::lock_guard g(m_mu);
  return m_settings;
}

std::vector<dshowkit::Ref<FakeCaptureFilter>> FakeCaptureFilter::live() { return liveFakes<FakeCaptureFilter>().snapshot(); }

}  // namespace medialibkit
