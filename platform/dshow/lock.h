// Locks and events of the filter base classes: CCritSec (recursive, as filters re-enter their own
// lock: Run holds the filter lock and reaches an input pin's EndOfStream, which takes it again),
// CAutoLock, and CAMEvent. Every wait goes through the replaceable clock so tests run in virtual time.
#pragma once

#include <mutex>

#include "platform/win32/types.h"

class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  // For the standard lock adaptors (std::unique_lock<CCritSec>).
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// An event object over a platform event handle (so it can be given to a reference clock's
// AdviseTime or to WaitForMultipleObjects): manual reset keeps it set until Reset; auto reset lets
// one waiter through and clears it again.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  operator HANDLE() const { return m_hEvent; }
  void Set();
  void Reset();
  // TRUE when the event was set within `dwTimeout` milliseconds (INFINITE waits for ever).
  BOOL Wait(DWORD dwTimeout = INFINITE);
  // A zero wait (consumes the signal of an auto-reset event).
  BOOL Check() { return Wait(0); }

 private:
  HANDLE m_hEvent;
};
