/*
 * Implements a clock that stands still until a test sets its time, firing due advises inside that
 * call.
 */
#include "tests/dshow_kit/fake_clock.h"

namespace dshowkit {

FakeReferenceClock::FakeReferenceClock(REFERENCE_TIME start)
    : CBaseReferenceClock(NAME("Fake reference clock"), nullptr, nullptr, false), m_time(start) {}

Ref<FakeReferenceClock> FakeReferenceClock::create(REFERENCE_TIME start) {
  auto* clock = new FakeReferenceClock(start);
  clock->NonDelegatingAddRef();
  return Ref<FakeReferenceClock>::adopt(clock);
}

void FakeReferenceClock::setTime(REFERENCE_TIME t) {
  // Stored before firing, so GetPrivateTime already gives the new time.
  m_time = t;
  FireDueAdvises(t);
}

HRESULT FakeReferenceClock::GetTime(REFERENCE_TIME* pTime) {
  const HRESULT failure = m_failure.load();
  // Success codes such as S_FALSE are ignored here.
  if (FAILED(failure)) return failure;
  return CBaseReferenceClock::GetTime(pTime);
}

}  // namespace dshowkit
