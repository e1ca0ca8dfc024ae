#include "platform/dshow/refclock.h"

#include <algorithm>
#include <future>

#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

CBaseReferenceClock::CBaseReferenceClock(ObjectName pName, LPUNKNOWN pUnk, HRESULT* phr, bool adviseThread)
    : CUnknown(pName, pUnk, phr), m_useThread(adviseThread) {}

CBaseReferenceClock::~CBaseReferenceClock() { StopAdviseThread(); }

void CBaseReferenceClock::StopAdviseThread() {
  {
    std::lock_guard g(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

HRESULT CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseReferenceClock::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  const REFERENCE_TIME now = GetPrivateTime();
  std::lock_guard g(m_lock);
  *pTime = now;
  const bool same = now == m_lastGotTime;
  m_lastGotTime = now;
  return same ? S_FALSE : S_OK;
}

HRESULT CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                        DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  const REFERENCE_TIME due = baseTime + streamTime;
  if (hEvent == 0 || due <= 0) return E_INVALIDARG;
  return AddAdvise({due, 0, hEvent}, pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                            HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  *pdwAdviseCookie = 0;
  if (hSemaphore == 0 || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
  return AddAdvise({startTime, periodTime, hSemaphore}, pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::AddAdvise(const Advise& advise, DWORD_PTR* cookie) {
  {
    std::lock_guard g(m_lock);
    *cookie = m_nextCookie++;
    m_advises.emplace(*cookie, advise);
    // A clock without the thread fires its advises as its time moves: one already due when it is
    // made (the time moved on since its maker read it) fires now, or it would wait for a move
    // that may never come. The time is read under the lock that a move's firing takes, after
    // the time has changed, so that one of the two sees the advise due.
    if (!m_useThread) FireDueLocked(GetPrivateTime());
    if (m_useThread && !m_stopping && !m_thread.joinable()) {
      // The thread is registered with the clock before the advise counts, so a virtual clock
      // cannot jump past the advise while the thread is still on its way.
      std::promise<void> registered;
      auto done = registered.get_future();
      m_thread = std::thread([this, registered = std::move(registered)]() mutable { AdviseThread(registered); });
      done.wait();
    }
  }
  m_changed.notify_all();
  return S_OK;
}

HRESULT CBaseReferenceClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  std::lock_guard g(m_lock);
  return m_advises.erase(dwAdviseCookie) ? S_OK : S_FALSE;
}

std::size_t CBaseReferenceClock::PendingAdvises() {
  std::lock_guard g(m_lock);
  return m_advises.size();
}

void CBaseReferenceClock::FireDueAdvises(REFERENCE_TIME now) {
  std::lock_guard g(m_lock);
  FireDueLocked(now);
}

void CBaseReferenceClock::FireDueLocked(REFERENCE_TIME now) {
  for (auto it = m_advises.begin(); it != m_advises.end();) {
    Advise& a = it->second;
    if (a.due > now) {
      ++it;
      continue;
    }
    auto* handle = reinterpret_cast<HANDLE>(a.handle);
    if (a.period == 0) {
      SetEvent(handle);
      it = m_advises.erase(it);
      continue;
    }
    // Every period that has passed counts once, so a late look loses no tick.
    const REFERENCE_TIME missed = (now - a.due) / a.period + 1;
    const LONG count = missed > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(missed);
    ReleaseSemaphore(handle, count, nullptr);
    a.due += missed * a.period;
    ++it;
  }
}

// Wakes for a new or removed advise, for the earliest due time, and for the clock's end.
void CBaseReferenceClock::AdviseThread(std::promise<void>& registered) {
  win32::Clock& clock = win32::currentClock();
  clock.threadStarted();
  registered.set_value();
  std::unique_lock lock(m_lock);
  while (!m_stopping) {
    const REFERENCE_TIME now = GetPrivateTime();
    FireDueLocked(now);
    REFERENCE_TIME next = win32::kNoDeadline;
    for (const auto& [cookie, a] : m_advises) next = a.due < next ? a.due : next;
    const std::size_t seen = m_advises.size();
    const DWORD_PTR seenCookie = m_nextCookie;
    // The time left on this clock, waited for on the platform clock: a clock that runs apart from
    // the platform's (an audio renderer's, which follows its sink) is looked at again then.
    if (next != win32::kNoDeadline) next = clock.monotonic() + std::max<REFERENCE_TIME>(next - now, 0);
    clock.waitUntil(lock, m_changed, next, [&] {
      return m_stopping || m_advises.size() != seen || m_nextCookie != seenCookie;
    });
  }
  lock.unlock();
  clock.threadEnded();
}

// ---- CSystemClock

CSystemClock::CSystemClock(ObjectName pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseReferenceClock(pName, pUnk, phr, true) {}

CSystemClock::~CSystemClock() { StopAdviseThread(); }

CUnknown* CSystemClock::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new CSystemClock(NAME("System reference clock"), pUnk, phr);
}

REFERENCE_TIME CSystemClock::GetPrivateTime() { return win32::monotonicNow(); }
