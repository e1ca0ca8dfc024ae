// A recording fake of an analog video capture filter offering IAMVideoProcAmp: per property a
// range (minimum, maximum, step, default, capability flags; a step of 0 may be configured) and a
// value. Set checks the property, the flags and the range (a value outside gives E_INVALIDARG)
// and logs every call; a property the device lacks gives E_PROP_ID_UNSUPPORTED. Any method can
// be made to fail (FakeCalls::fail with "Set", "Get" or "GetRange"). It has no pins: the analog
// graph's tests add what they need.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/dshow/capture.h"
#include "platform/dshow/filter.h"
#include "tests/dshow_kit/ref.h"
#include "tests/medialib_kit/fake_calls.h"

namespace medialibkit {

struct ProcAmpRange {
  LONG minimum = 0;
  LONG maximum = 255;
  LONG step = 1;
  LONG defaultValue = 128;
  LONG caps = VideoProcAmp_Flags_Manual;
};

struct ProcAmpSetting {
  LONG property;
  LONG value;
  LONG flags;
};

class FakeCaptureFilter final : public CBaseFilter, public IAMVideoProcAmp {
 public:
  // Brightness, contrast, hue, saturation and sharpness with the default range unless given.
  static dshowkit::Ref<FakeCaptureFilter> create(std::map<LONG, ProcAmpRange> ranges = defaultRanges());
  static std::map<LONG, ProcAmpRange> defaultRanges();

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingRelease() override;
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

  // IAMVideoProcAmp
  HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                   LONG* pCapsFlags) override;
  HRESULT Set(LONG Property, LONG lValue, LONG Flags) override;
  HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) override;

  FakeCalls& calls() { return m_calls; }
  // Every Set that was accepted, in order.
  std::vector<ProcAmpSetting> settings();

  static std::vector<dshowkit::Ref<FakeCaptureFilter>> live();

 private:
  explicit FakeCaptureFilter(std::map<LONG, ProcAmpRange> ranges);
  CCritSec m_lock;
  FakeCalls m_calls;
  std::mutex m_mu;
  std::map<LONG, ProcAmpRange> m_ranges;
  std::map<LONG, ProcAmpSetting> m_values;
  std::vector<ProcAmpSetting> m_settings;
};

}  // namespace medialibkit
