/*
 * Exercises events, semaphores, mutexes, critical sections, threads and handles together with the
 * waits that act on them. The fixture installs a virtual clock for each test, which moves either
 * by itself while threads wait, when auto-advance is on, or by explicit steps. Most checks wait
 * with a time-out of 0, which polls an object and, on success, takes it, so the order of the waits
 * is part of each test.
 */
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/clock.h"
#include "platform/win32/thread.h"

namespace {

using namespace std::chrono_literals;

// Every test runs on a virtual clock: nothing here waits in real time for a time-out.
class Sync : public ::testing::Test {
 protected:
  // Declared before the scope that installs it, so it is also destroyed after it.
  win32::VirtualClock clock;
  win32::ScopedClock use{clock};
};

// Closes its handles when the test ends, also when a failed ASSERT returns early. A handle added
// here must not be closed by the test as well.
struct Handles {
  std::vector<HANDLE> h;
  ~Handles() {
    for (HANDLE x : h) CloseHandle(x);
  }
  HANDLE add(HANDLE x) {
    h.push_back(x);
    return x;
  }
};

TEST_F(Sync, WaitAnyTakesTheLowestSignalledIndexAndResetsOnlyThatAutoResetEvent) {
  Handles hs;
  HANDLE e[3] = {hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr)), hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
                 hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr))};
  // Set in the reverse of index order, so a result of 1 shows that the lowest index wins and not
  // the event set first.
  SetEvent(e[2]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT) << "the chosen auto-reset event is reset";
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2) << "the other one is still set";
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(Sync, ManualResetEventStaysSignalledUntilReset) {
  Handles hs;
  HANDLE m = hs.add(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE a = hs.add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE both[2] = {m, a};
  // The manual-reset event at index 0 wins both times and the auto-reset one stays set behind it.
  // Only after the reset is that one taken, and just once.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  ResetEvent(m);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(Sync, TimeOutsRunInVirtualTime) {
  Handles hs;
  HANDLE e = hs.add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  clock.setAutoAdvance(true);
  const auto realStart = std::chrono::steady_clock::now();
  const DWORD t0 = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 3000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount() - t0, 3000u);
  // Naming a handle twice is accepted when waiting for any object; the wait-all test below shows
  // it refused.
  HANDLE two[2] = {e, e};
  EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 200000), WAIT_TIMEOUT);
  // The waits add up: 3000 and 200000 make 203000, and the sleep of 8000 makes 211000, all within
  // five real seconds.
  EXPECT_EQ(GetTickCount() - t0, 203000u);
  Sleep(8000);
  EXPECT_EQ(GetTickCount64() - t0, 211000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 5s);
}

TEST_F(Sync, EventSetByAnotherThreadEndsATimedWaitBeforeItsDeadline) {
  Handles hs;
  HANDLE e = hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE waiter = hs.add(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        return WaitForSingleObject(*static_cast<HANDLE*>(p), 5000);
      },
      &e, 0, nullptr));
  ASSERT_NE(waiter, nullptr);
  // The waiter must already be blocked when time moves; otherwise its 5000 ms would start after
  // the step. 4999 leaves it one millisecond short of its deadline, so only the event can end the
  // wait.
  clock.waitForBlocked(1);
  clock.advanceMs(4999);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(waiter, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the waiter consumed the auto-reset event";
}

TEST_F(Sync, WaitAllTakesEverythingAtOnceOrNothing) {
  Handles hs;
  HANDLE a = hs.add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE b = hs.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE s = hs.add(CreateSemaphoreW(nullptr, 1, 5, nullptr));
  HANDLE all[3] = {a, b, s};
  // b is not set, so the wait fails and must leave a set and the semaphore's count at 1.
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "a partial wait-all took nothing";
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT) << "all three were taken";
  HANDLE twice[2] = {a, a};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Sync, SemaphoreCountsAndRefusesToPassItsMaximum) {
  Handles hs;
  // Two waits bring the count from 2 to 0. Releasing 2 makes it 2 again; 2 more would make 4,
  // above the maximum of 3, so nothing is added. Releasing 1 then reports a previous count of 2,
  // which proves the refusal changed nothing.
  HANDLE s = hs.add(CreateSemaphoreW(nullptr, 2, 3, nullptr));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 2);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(CreateSemaphoreW(nullptr, 4, 3, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Sync, MutexIsRecursiveForItsOwnerOnly) {
  Handles hs;
  // Created already owned, and the wait below takes it a second time, so exactly two releases
  // succeed and the third finds no owner.
  HANDLE m = hs.add(CreateMutexW(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  std::atomic<DWORD> other{0};
  std::atomic<BOOL> released{TRUE};
  std::thread([&] {
    win32::ClockThread registered;
    other = WaitForSingleObject(m, 0);
    released = ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_FALSE(released);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST_F(Sync, MutexOfAnEndedThreadIsAbandonedToTheNextWaiter) {
  Handles hs;
  HANDLE m = hs.add(CreateMutexW(nullptr, FALSE, nullptr));
  // The thread ends while it owns the mutex, without releasing it.
  HANDLE t = hs.add(CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 0); }, m, 0, nullptr));
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  // Both objects could satisfy this wait. The thread comes first, so the mutex is left untouched
  // and the next wait still sees it abandoned.
  HANDLE objects[2] = {t, m};
  EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, 0), WAIT_OBJECT_0) << "the ended thread is signalled";
  // An abandoned mutex is handed over all the same: this wait and the next each need a release.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "now owned, recursively, without the flag";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(Sync, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_TRUE(win32::criticalSectionOwnedByCaller(&cs));
  // Asks from another thread, since the owner itself would simply enter again. A successful try is
  // undone at once, so asking does not change the state.
  auto otherCanEnter = [&] {
    std::atomic<bool> entered{false};
    std::thread([&] {
      if (TryEnterCriticalSection(&cs)) {
        entered = true;
        LeaveCriticalSection(&cs);
      }
    }).join();
    return entered.load();
  };
  EXPECT_FALSE(otherCanEnter());
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(otherCanEnter()) << "entered twice, left once: still held";
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(win32::criticalSectionOwnedByCaller(&cs));
  EXPECT_TRUE(otherCanEnter());
  DeleteCriticalSection(&cs);
}

TEST_F(Sync, ThreadsRegisterWithTheClockSoTheirSleepsAdvanceIt) {
  clock.setAutoAdvance(true);
  struct Shared {
    std::atomic<DWORD> ticks{0};
  } shared;
  unsigned id = 0;
  auto h = _beginthreadex(
      nullptr, 0,
      [](void* p) -> unsigned {
        const DWORD t0 = GetTickCount();
        Sleep(250);
        Sleep(250);
        static_cast<Shared*>(p)->ticks = GetTickCount() - t0;
        return 7;
      },
      &shared, 0, &id);
  ASSERT_NE(h, 0u);
  EXPECT_NE(id, 0u);
  // The wait also keeps shared alive until the thread has written to it. Two sleeps of 250 give
  // the 500 ticks checked next.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(h), 60000), WAIT_OBJECT_0);
  EXPECT_EQ(shared.ticks, 500u);
  DWORD code = 0;
  GetExitCodeThread(reinterpret_cast<HANDLE>(h), &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(reinterpret_cast<HANDLE>(h));
}

TEST_F(Sync, BeginThreadRunsAndClosesItsOwnHandle) {
  // Counted before the event is created, so both that handle and the thread's own must be closed
  // for the numbers to agree.
  const std::size_t before = win32::openHandleCount();
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto h = _beginthread([](void* p) { SetEvent(static_cast<HANDLE>(p)); }, 0, done);
  // _beginthread reports failure as -1, whereas _beginthreadex above reports 0.
  ASSERT_NE(h, static_cast<std::uintptr_t>(-1));
  // Waits on the event and not on h, because the thread closes h itself and the value may already
  // be stale.
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  CloseHandle(done);
  // The thread closes its handle as it ends, after the event (a minute bounds one that never does).
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (win32::openHandleCount() != before && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(win32::openHandleCount(), before);
}

TEST_F(Sync, BadHandlesFailTheWayThePlatformSays) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  // Nothing is opened after the first close, so the old value cannot have come to mean another
  // object.
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(e));
  HANDLE none[1] = {nullptr};
  EXPECT_EQ(WaitForMultipleObjects(0, none, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Sync, ObjectLivesWhileAnyHandleToItIsOpen) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  // The copy is a separate handle to the same event, so closing the first one leaves the event
  // usable through it.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, e);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(copy));
}

TEST_F(Sync, NamedEventsAreSharedByNameWithinTheProcess) {
  Handles hs;
  HANDLE a = hs.add(CreateEventW(nullptr, TRUE, FALSE, u"ScanDone"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Asks for auto-reset but gets the existing manual-reset event; the arguments of a later
  // creation do not change it.
  HANDLE b = hs.add(CreateEventW(nullptr, FALSE, FALSE, u"ScanDone"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "the first creation's manual reset holds";
  // Names are shared between kinds of object, so a semaphore cannot take a name that an event
  // holds.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"ScanDone"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
