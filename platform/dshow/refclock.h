// Reference clocks: CBaseReferenceClock keeps the advise list (one-shot AdviseTime on an event,
// AdvisePeriodic on a semaphore) and fires it; CSystemClock (CLSID_SystemClock) reads the
// replaceable monotonic clock and fires its advises from a thread of its own, so advises run in
// virtual time under a test clock.
#pragma once

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dshow/cunknown.h"
#include "platform/dshow/interfaces.h"

DEFINE_GUID(CLSID_SystemClock, 0xE436EBB1, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

class CBaseReferenceClock : public CUnknown, public IReferenceClock {
 public:
  // With `adviseThread` a thread waits for the next advise on the platform clock (a clock whose
  // time is the platform's monotonic time); without it, the derived clock calls FireDueAdvises.
  CBaseReferenceClock(ObjectName pName, LPUNKNOWN pUnk, HRESULT* phr, bool adviseThread);
  ~CBaseReferenceClock() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // S_OK, or S_FALSE when the time has not moved since the last call.
  HRESULT GetTime(REFERENCE_TIME* pTime) override;
  // Sets the event once the clock reaches baseTime + streamTime (at once when it has passed).
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                     DWORD_PTR* pdwAdviseCookie) override;
  // Releases the semaphore at startTime and every periodTime after it, until Unadvise.
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                         DWORD_PTR* pdwAdviseCookie) override;
  // S_OK, or S_FALSE for a cookie that is not (or no longer) pending.
  HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override;

  // Advises not yet fired (one-shot) or still running (periodic).
  std::size_t PendingAdvises();

 protected:
  // The clock's time in 100-ns units.
  virtual REFERENCE_TIME GetPrivateTime() = 0;
  // Fires every advise due at `now`.
  void FireDueAdvises(REFERENCE_TIME now);
  // Ends the advise thread; a derived clock calls it in its destructor, before GetPrivateTime goes.
  void StopAdviseThread();

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a one-shot advise
    DWORD_PTR handle;
  };
  HRESULT AddAdvise(const Advise& advise, DWORD_PTR* cookie);
  void FireDueLocked(REFERENCE_TIME now);
  void AdviseThread(std::promise<void>& registered);

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<DWORD_PTR, Advise> m_advises;
  DWORD_PTR m_nextCookie = 1;
  REFERENCE_TIME m_lastGotTime = -1;
  bool m_useThread;
  bool m_stopping = false;
  std::thread m_thread;
};

// The system reference clock: the platform's monotonic time.
class CSystemClock final : public CBaseReferenceClock {
 public:
  CSystemClock(ObjectName pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CSystemClock() override;

  // Class-factory entry (CLSID_SystemClock).
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 protected:
  REFERENCE_TIME GetPrivateTime() override;
};
