// A reference clock whose time the test sets. Advises fire at once, on the thread that moves the
// time past them.
#pragma once

#include <atomic>

#include "platform/dshow/refclock.h"
#include "tests/dshow_kit/ref.h"

namespace dshowkit {

class FakeReferenceClock final : public CBaseReferenceClock {
 public:
  static Ref<FakeReferenceClock> create(REFERENCE_TIME start = 0);

  void setTime(REFERENCE_TIME t);
  void advance(REFERENCE_TIME dt) { setTime(m_time.load() + dt); }
  REFERENCE_TIME time() const { return m_time.load(); }
  // Each GetTime answers this HRESULT instead of the time (S_OK: normal).
  void failGetTime(HRESULT hr) { m_failure = hr; }

  HRESULT GetTime(REFERENCE_TIME* pTime) override;

 protected:
  REFERENCE_TIME GetPrivateTime() override { return m_time.load(); }

 private:
  explicit FakeReferenceClock(REFERENCE_TIME start);
  std::atomic<REFERENCE_TIME> m_time;
  std::atomic<HRESULT> m_failure{S_OK};
};

}  // namespace dshowkit
