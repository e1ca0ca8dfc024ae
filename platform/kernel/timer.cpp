/*
 * Keeps I/O timer records in one shared list guarded by the dispatcher lock, and answers time
 * queries and delays from the replaceable clock. A device needs IoInitializeTimer before
 * IoStartTimer, which starts the shared ticker thread when none is running. The ticker calls the
 * started routines each second and ends itself once no timer is started, so a later start spawns a
 * new one.
 */
#include "platform/kernel/timer.h"

#include <system_error>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/pool.h"
#include "platform/win32/clock.h"

namespace {

using kernel::detail::dispatcherMutex;

constexpr ULONG kTimeIncrement = 10'000;  // one tick = 1 ms
constexpr ULONG kTimerTag = makePoolTag("IoTm");

}  // namespace

// Pool-allocated, at most one per device, and reachable both from the device's Timer pointer and
// from g_timers; releaseDeviceTimer must clear both before it frees the record.
struct IO_TIMER {
  PDEVICE_OBJECT DeviceObject;
  PIO_TIMER_ROUTINE Routine;
  PVOID Context;
  bool Started;
};

namespace {

// All I/O timers of the host, under the dispatcher lock. One ticker thread runs while any timer is
// started: it wakes every second of the clock and calls the started routines at DISPATCH_LEVEL.
std::vector<IO_TIMER*> g_timers;
bool g_tickerRunning = false;
std::condition_variable g_timersChanged;

// The caller must hold the dispatcher lock, since both the list and the Started flags change under
// it.
bool anyStarted() {
  for (IO_TIMER* t : g_timers)
    if (t->Started) return true;
  return false;
}

// Wakes once a second (of the clock) and on start/stop; ends when no timer is started.
void tickerLoop() {
  std::unique_lock lock(dispatcherMutex());
  std::int64_t next = win32::monotonicNow() + win32::kTicksPerSecond;
  for (;;) {
    win32::currentClock().waitUntil(lock, g_timersChanged, next, [] { return !anyStarted(); });
    if (!anyStarted()) {
      // Cleared under the same lock hold as the test above, so a concurrent IoStartTimer either
      // has its timer seen here or finds the flag false and spawns a new ticker.
      g_tickerRunning = false;
      return;
    }
    // An early wake goes back to waiting for the same deadline.
    if (win32::monotonicNow() < next) continue;
    // Advancing from the deadline rather than from the present time prevents drift: a round due at
    // 5 s but handled at 5.3 s is followed by one due at 6 s, not 6.3 s.
    next += win32::kTicksPerSecond;
    struct Call {
      PDEVICE_OBJECT device;
      PIO_TIMER_ROUTINE routine;
      PVOID context;
    };
    // The calls are copied because the lock is dropped while they run: routines may start or stop
    // timers, which takes this lock, and a record may be freed meanwhile.
    std::vector<Call> calls;
    for (IO_TIMER* t : g_timers)
      if (t->Started) calls.push_back({t->DeviceObject, t->Routine, t->Context});
    lock.unlock();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (const Call& c : calls) c.routine(c.device, c.context);
    KeLowerIrql(old);
    lock.lock();
  }
}

}  // namespace

// Called by IoDeleteDevice.
void releaseDeviceTimer(PDEVICE_OBJECT device) {
  IO_TIMER* timer = nullptr;
  {
    std::lock_guard g(dispatcherMutex());
    timer = device->Timer;
    if (!timer) return;
    std::erase(g_timers, timer);
    device->Timer = nullptr;
  }
  // If this was the last started timer, the ticker has to wake to notice that and end.
  g_timersChanged.notify_all();
  ExFreePoolWithTag(timer, kTimerTag);
}

VOID KeQuerySystemTime(PLARGE_INTEGER currentTime) { currentTime->QuadPart = win32::systemTimeNow(); }

// Whole ticks only: 25,000 units of 100 ns give 2.
VOID KeQueryTickCount(PLARGE_INTEGER tickCount) { tickCount->QuadPart = win32::monotonicNow() / kTimeIncrement; }

ULONG KeQueryTimeIncrement() { return kTimeIncrement; }

ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(win32::monotonicNow()); }

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  ASSERT(KeGetCurrentIrql() <= APC_LEVEL);
  win32::sleepUntil(kernel::detail::deadlineFor(interval));
  return STATUS_SUCCESS;
}

NTSTATUS IoInitializeTimer(PDEVICE_OBJECT deviceObject, PIO_TIMER_ROUTINE timerRoutine, PVOID context) {
  ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
  {
    std::lock_guard g(dispatcherMutex());
    if (IO_TIMER* t = deviceObject->Timer) {  // a second initialisation replaces the routine
      t->Routine = timerRoutine;
      t->Context = context;
      return STATUS_SUCCESS;
    }
  }
  auto* timer = static_cast<IO_TIMER*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_TIMER), kTimerTag));
  if (!timer) return STATUS_INSUFFICIENT_RESOURCES;
  *timer = IO_TIMER{deviceObject, timerRoutine, context, false};
  std::lock_guard g(dispatcherMutex());
  deviceObject->Timer = timer;
  g_timers.push_back(timer);
  return STATUS_SUCCESS;
}

VOID IoStartTimer(PDEVICE_OBJECT deviceObject) {
  ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
  bool spawn = false;
  {
    std::lock_guard g(dispatcherMutex());
    IO_TIMER* t = deviceObject->Timer;
    ASSERT(t != nullptr);
    if (!t) return;
    t->Started = true;
    // Claiming the ticker under the lock keeps two simultaneous starts from spawning two threads.
    if (!g_tickerRunning) g_tickerRunning = spawn = true;
  }
  g_timersChanged.notify_all();
  if (!spawn) return;
  try {
    kernel::detail::spawnThread(tickerLoop, nullptr);
  } catch (const std::system_error&) {
    std::lock_guard g(dispatcherMutex());
    // Withdraws the claim, so that a later start tries to spawn again.
    g_tickerRunning = false;
    ASSERT(!"no thread for the I/O timer");
  }
}

VOID IoStopTimer(PDEVICE_OBJECT deviceObject) {
  ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
  {
    std::lock_guard g(dispatcherMutex());
    if (IO_TIMER* t = deviceObject->Timer) t->Started = false;
  }
  g_timersChanged.notify_all();
}
