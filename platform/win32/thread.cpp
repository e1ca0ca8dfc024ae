#include "platform/win32/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

#include "platform/win32/clock.h"
#include "platform/win32/status.h"
#include "platform/win32/sync.h"

namespace win32 {
namespace {

class Thread final : public Waitable {
 public:
  Thread() : Waitable(ObjectKind::Thread) {}
  bool signalledForCaller() const override { return ended_; }
  bool acquireForCaller() override { return false; }
  // With the wait lock held.
  void end(DWORD exitCode) {
    exitCode_ = exitCode;
    ended_ = true;
    notifyWaiters(*this);
  }
  DWORD exitCode() const { return ended_ ? exitCode_ : STILL_ACTIVE; }
  DWORD id = 0;

 private:
  bool ended_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
};

// Starts `body` on a new thread. Returns once the new thread has registered with the clock, so
// that a virtual clock cannot jump ahead while the thread is still on its way. When
// `closeOnExit`, the returned handle is closed as the thread ends (_beginthread's contract).
HANDLE startThread(std::function<DWORD()> body, bool closeOnExit, DWORD* threadId) {
  auto thread = std::make_shared<Thread>();
  HANDLE handle = insertHandle(thread);
  std::promise<void> registered;
  auto registeredFuture = registered.get_future();
  try {
    std::thread([thread, handle, closeOnExit, body = std::move(body), registered = std::move(registered)]() mutable {
      Clock& clock = currentClock();
      clock.threadStarted();
      thread->id = GetCurrentThreadId();
      registered.set_value();
      const DWORD code = body();
      // Mutexes the thread still owns are abandoned before its handle is signalled, so whoever
      // waits for the thread then finds them abandoned.
      abandonMutexesOfCallingThread();
      // The thread leaves the clock and its handle becomes signalled in one step under the wait
      // lock: a virtual clock cannot time out a waiter on the thread in between, and the waiter
      // cannot go on (and perhaps tear the clock down) before the thread is done with the clock.
      {
        std::lock_guard g(waitLock());
        thread->end(code);
        clock.threadEnded();
      }
      if (closeOnExit) CloseHandle(handle);
    }).detach();
  } catch (const std::system_error&) {
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  registeredFuture.wait();
  if (threadId) *threadId = thread->id;
  return handle;
}

std::atomic<LongCallRunner> g_longCallRunner{nullptr};

}  // namespace

void runLongCall(const std::function<void()>& call) {
  if (LongCallRunner runner = g_longCallRunner.load()) {
    runner(call);
  } else {
    call();
  }
}

void setLongCallRunner(LongCallRunner runner) { g_longCallRunner = runner; }

}  // namespace win32

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (lpStartAddress == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwCreationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return win32::startThread([=] { return lpStartAddress(lpParameter); }, false, lpThreadId);
}

std::uintptr_t _beginthread(void (*start_address)(void*), unsigned, void* arglist) {
  if (start_address == nullptr) return static_cast<std::uintptr_t>(-1);
  HANDLE h = win32::startThread(
      [=]() -> DWORD {
        start_address(arglist);
        return 0;
      },
      true, nullptr);
  return h ? reinterpret_cast<std::uintptr_t>(h) : static_cast<std::uintptr_t>(-1);
}

std::uintptr_t _beginthreadex(void*, unsigned, unsigned (*start_address)(void*), void* arglist, unsigned initflag,
                              unsigned* thrdaddr) {
  if (start_address == nullptr || (initflag & CREATE_SUSPENDED)) return 0;
  DWORD id = 0;
  HANDLE h = win32::startThread([=]() -> DWORD { return start_address(arglist); }, false, &id);
  if (thrdaddr) *thrdaddr = id;
  return reinterpret_cast<std::uintptr_t>(h);
}

DWORD GetCurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto t = std::static_pointer_cast<win32::Thread>(win32::lookupHandle(hThread, win32::ObjectKind::Thread));
  if (!t || lpExitCode == nullptr) {
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard g(win32::waitLock());
  *lpExitCode = t->exitCode();
  return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    win32::currentClock().yield();
    return;
  }
  win32::sleepUntil(win32::deadlineAfterMs(dwMilliseconds));
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(win32::monotonicNow() / win32::kTicksPerMs); }
