// The system reference clock on the replaceable clock: its time, advises that fire in virtual
// time, periodic advises, Unadvise, the argument checks; creation by class identifier; and the
// kit's fake clock.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/refclock.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"
#include "tests/dshow_kit/fake_clock.h"

namespace {

using dshowkit::Ref;

// Time is moved by hand here: the fixture puts a VirtualClock under a system reference clock, and
// each test makes an advise, moves the time and looks at an event or semaphore. Because a thread
// of the clock does the signalling, tests call waitForBlocked before moving on, so that the thread
// has settled. The last tests need no fixture: one creates the clock through COM, the others move
// a FakeReferenceClock, whose advises have fired by the time the call returns. REFERENCE_TIME
// counts 100 ns units, so 10,000 make one millisecond.
constexpr REFERENCE_TIME kMs = 10'000;

struct SystemClock : ::testing::Test {
  void SetUp() override {
    HRESULT hr = S_OK;
    // The new object has a count of zero; the query takes its first reference, which `clock` then
    // owns.
    CSystemClock::CreateInstance(nullptr, &hr)->NonDelegatingQueryInterface(IID_IReferenceClock, clock.putVoid());
    // Auto-reset, so a successful wait uses the signal up. The semaphore below counts instead, and
    // keeps up to 1000 releases.
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    semaphore = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  }
  void TearDown() override {
    // The clock goes first, as a pending advise may still refer to the handles closed next.
    clock.reset();
    CloseHandle(event);
    CloseHandle(semaphore);
  }
  // A zero timeout looks without waiting, but a true answer takes the signal: the event is reset,
  // or the semaphore loses one count.
  bool signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

  win32::VirtualClock virtualClock;
  // Declared after virtualClock, which it refers to, so it is destroyed first.
  win32::ScopedClock use{virtualClock};
  Ref<IReferenceClock> clock;
  HANDLE event = nullptr;
  HANDLE semaphore = nullptr;
};

TEST_F(SystemClock, ReadsThePlatformClockAndSaysWhenItHasNotMoved) {
  REFERENCE_TIME t = 0;
  EXPECT_EQ(clock->GetTime(&t), S_OK);
  EXPECT_EQ(t, win32::monotonicNow());
  // No virtual time has passed since the last call. S_FALSE still counts as success, and the time
  // is valid.
  EXPECT_EQ(clock->GetTime(&t), S_FALSE);
  virtualClock.advanceMs(40);
  REFERENCE_TIME t2 = 0;
  EXPECT_EQ(clock->GetTime(&t2), S_OK);
  EXPECT_EQ(t2 - t, 40 * kMs);
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);
}

TEST_F(SystemClock, AdviseTimeFiresWhenVirtualTimeReachesIt) {
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  // The advise is due at the sum of the first two arguments, here 100 ms from now.
  ASSERT_EQ(clock->AdviseTime(now, 100 * kMs, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  virtualClock.waitForBlocked(1);  // the advise thread waits for its time
  virtualClock.advanceMs(99);
  // At 99 of 100 ms the thread may wake to look at the time; once it sleeps again, a missing
  // signal is a real result and not a matter of timing.
  virtualClock.waitForBlocked(1);
  EXPECT_FALSE(signalled(event));
  virtualClock.advanceMs(1);
  // The advise thread sets the event in real time right after; the wait is bounded by the clock.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  // One-shot: gone once fired.
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
}

TEST_F(SystemClock, AutoAdvanceJumpsStraightToTheAdvise) {
  virtualClock.setAutoAdvance(true);
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(now, 5000 * kMs, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  // Both threads wait on the clock and the advise is the only deadline: time jumps to it.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(win32::monotonicNow() - now, 5000 * kMs);
}

TEST_F(SystemClock, AnAdviseInThePastFiresAtOnce) {
  virtualClock.advanceMs(500);
  DWORD_PTR cookie = 0;
  // Due at 1 + 0 = 1, while the clock has already moved on by 5,000,000 units. The base is 1
  // because a due time of 0 is refused.
  ASSERT_EQ(clock->AdviseTime(1, 0, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
}

TEST_F(SystemClock, UnadvisedEventNeverFires) {
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(now, 10 * kMs, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  // S_OK means the advise was still pending; for one that has fired or never existed the answer is
  // S_FALSE.
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  // Well past the 10 ms at which the advise would have fired.
  virtualClock.advanceMs(50);
  virtualClock.waitForBlocked(1);
  EXPECT_FALSE(signalled(event));
}

TEST_F(SystemClock, AdvisePeriodicReleasesOncePerPeriod) {
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  // The first argument is an absolute start time, the second the period: releases fall at 10, 20,
  // 30, 40 and 50 ms from now.
  ASSERT_EQ(clock->AdvisePeriodic(now + 10 * kMs, 10 * kMs, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie),
            S_OK);
  int taken = 0;
  for (int period = 0; period < 5; ++period) {
    // One period at a time, each only after the thread is asleep again, so every release is
    // matched by one wait.
    virtualClock.waitForBlocked(1);
    virtualClock.advanceMs(10);
    ASSERT_EQ(WaitForSingleObject(semaphore, INFINITE), WAIT_OBJECT_0);
    ++taken;
  }
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  virtualClock.waitForBlocked(1);
  // Ten more periods' worth of time; a periodic advise still in place would leave counts in the
  // semaphore.
  virtualClock.advanceMs(100);
  virtualClock.waitForBlocked(1);
  EXPECT_FALSE(signalled(semaphore));
  EXPECT_EQ(taken, 5);
}

TEST_F(SystemClock, RefusesBadAdvises) {
  DWORD_PTR cookie = 0;
  const auto ev = reinterpret_cast<HEVENT>(event);
  const auto sem = reinterpret_cast<HSEMAPHORE>(semaphore);
  EXPECT_EQ(clock->AdviseTime(0, 0, ev, &cookie), E_INVALIDARG);
  // It is the sum that must be positive: -5 + 5 is 0 and refused just like 0 + 0.
  EXPECT_EQ(clock->AdviseTime(-5, 5, ev, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdviseTime(10, 0, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdviseTime(10, 0, ev, nullptr), E_POINTER);
  EXPECT_EQ(clock->AdvisePeriodic(0, 10, sem, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(10, 0, sem, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(10, 10, 0, &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->Unadvise(12345), S_FALSE);
}

TEST(SystemClockClass, IsCreatedByClassIdentifier) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  // The classes have to be registered before CoCreateInstance can find them.
  dshow::registerBuiltinClasses();
  Ref<IReferenceClock> clock;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, clock.putVoid()),
            S_OK);
  REFERENCE_TIME t = -1;
  // SUCCEEDED rather than S_OK, since S_FALSE is a valid answer too. Starting `t` at -1 shows that
  // the call wrote to it.
  EXPECT_TRUE(SUCCEEDED(clock->GetTime(&t)));
  EXPECT_GE(t, 0);
  Ref<IMemAllocator> allocator;
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             allocator.putVoid()),
            S_OK);
  // Aggregation is only through IUnknown.
  void* none = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemClock, reinterpret_cast<IUnknown*>(clock.get()), CLSCTX_INPROC_SERVER,
                             IID_IReferenceClock, &none),
            CLASS_E_NOAGGREGATION);
  // Both objects are released while COM is still initialized; left to their destructors, they
  // would go after CoUninitialize.
  clock.reset();
  allocator.reset();
  CoUninitialize();
}

TEST(FakeReferenceClock, FiresAdvisesWhenTheTestMovesIt) {
  auto fake = dshowkit::FakeReferenceClock::create(1000);
  // Manual-reset, so a wait that finds the event set leaves it set.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(fake->AdviseTime(1000, 500, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  // Due at 1000 + 500 = 1500: at 1499 nothing fires, and one unit more is enough.
  fake->setTime(1499);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  fake->advance(1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  REFERENCE_TIME t = 0;
  EXPECT_EQ(fake->GetTime(&t), S_OK);
  EXPECT_EQ(t, 1500);
  fake->failGetTime(E_FAIL);
  EXPECT_EQ(fake->GetTime(&t), E_FAIL);
  CloseHandle(event);
}

// A renderer reads the time, finds its sample not yet due and asks for an advise; the time may
// have moved past the sample in between, and no later move may come to fire the advise.
TEST(FakeReferenceClock, AnAdviseAlreadyDueFiresWhenItIsMade) {
  auto fake = dshowkit::FakeReferenceClock::create(1000);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  fake->setTime(2000);
  // Due at 1500 with the clock already at 2000, so the event is set within this very call.
  ASSERT_EQ(fake->AdviseTime(1000, 500, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  // Due at 1000 + 1500 = 2500, still ahead of 2000, so this one has to wait. The ResetEvent above
  // clears the first signal, which would otherwise hide that.
  ASSERT_EQ(fake->AdviseTime(1000, 1500, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

}  // namespace
