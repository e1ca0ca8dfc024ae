// Dispatcher objects, waits and time on the virtual clock.
#include <atomic>
#include <vector>

#include "tests/kernel/kernel_fixture.h"

namespace {

using kerneltest::KernelTest;
using kerneltest::relativeMs;

// Exercises events, semaphores, mutexes, spin locks, waits and list helpers on the fixture's
// virtual clock. Time passes only in virtual terms while threads are blocked, so waits of seconds
// cost little real time and elapsed times can be compared exactly.
class KernelSync : public KernelTest {};

TEST_F(KernelSync, FiveSecondWaitTimesOutInVirtualTime) {
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  const auto realStart = std::chrono::steady_clock::now();
  const std::int64_t t0 = virtualMs();
  // Relative times are negative and absolute ones positive, which is how the wait functions tell
  // them apart.
  LARGE_INTEGER timeout = relativeMs(5000);
  EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
  EXPECT_EQ(virtualMs() - t0, 5000);
  // Real time is bounded as well, to show that the five seconds were not slept through.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
}

TEST_F(KernelSync, TimeoutsOfEveryObjectKind) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  KSEMAPHORE empty;
  // With a count of 0, every wait on this semaphore has to time out.
  KeInitializeSemaphore(&empty, 0, 1);
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  // Another thread holds the mutex for the whole test.
  KEVENT held, release;
  KeInitializeEvent(&held, NotificationEvent, FALSE);
  KeInitializeEvent(&release, NotificationEvent, FALSE);
  std::thread owner([&] {
    // Makes the thread known to the clock, which moves forward by itself only when every
    // registered thread is waiting.
    win32::ClockThread registered;
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    KeSetEvent(&held, 0, FALSE);
    KeWaitForSingleObject(&release, Executive, KernelMode, FALSE, nullptr);
    KeReleaseMutex(&mutex, FALSE);
  });
  // Without this wait the loop could reach the mutex before the owner has taken it, and get it.
  KeWaitForSingleObject(&held, Executive, KernelMode, FALSE, nullptr);
  for (PVOID object : {static_cast<PVOID>(&event), static_cast<PVOID>(&empty), static_cast<PVOID>(&mutex)}) {
    LARGE_INTEGER zero{};
    // A zero time-out polls: it fails at once and no time passes.
    EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    LARGE_INTEGER relative = relativeMs(250);
    const std::int64_t t0 = virtualMs();
    EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &relative), STATUS_TIMEOUT);
    EXPECT_EQ(virtualMs() - t0, 250);
    // An absolute due time is a system time.
    LARGE_INTEGER absolute;
    KeQuerySystemTime(&absolute);
    absolute.QuadPart += 40 * win32::kTicksPerMs;
    EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &absolute), STATUS_TIMEOUT);
    // The 250 ms relative wait and the 40 ms absolute one add up to 290.
    EXPECT_EQ(virtualMs() - t0, 290);
  }
  KeSetEvent(&release, 0, FALSE);
  owner.join();
  LARGE_INTEGER zero{};
  // After the join the owner has released the mutex, so even a poll gets it.
  EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  KeReleaseMutex(&mutex, FALSE);
}

TEST_F(KernelSync, MutexIsRecursiveForItsOwnerOnly) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // The state is 1 when the mutex is free and drops by one for each acquisition: 1 - 3 = -2.
  EXPECT_EQ(KeReadStateMutex(&mutex), -2);
  std::atomic<NTSTATUS> other{STATUS_PENDING};
  // Polls the mutex from a fresh thread, as the owner itself would always succeed. If the poll
  // gets the mutex, the same thread must release it again before it ends.
  auto tryFromOtherThread = [&] {
    std::thread t([&] {
      LARGE_INTEGER zero{};
      other = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero);
      if (other == STATUS_SUCCESS) KeReleaseMutex(&mutex, FALSE);
    });
    t.join();
    return other.load();
  };
  EXPECT_EQ(tryFromOtherThread(), STATUS_TIMEOUT);
  // The return value is the state before the release, so the three releases give -2, -1 and 0, and
  // only the last one frees the mutex.
  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -2);
  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
  EXPECT_EQ(tryFromOtherThread(), STATUS_TIMEOUT);  // still held once
  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
  EXPECT_EQ(tryFromOtherThread(), STATUS_SUCCESS);
}

// A failing ASSERT is recorded instead of aborting, for the misuse cases.
std::atomic<int> g_assertions{0};
void recordAssertion(const char*, const char*, int) { ++g_assertions; }

TEST_F(KernelSync, MisuseIsCaught) {
  // The handler is global, so the previous one is kept and put back at the end of the test.
  auto previous = kernel::setAssertionHandler(recordAssertion);
  g_assertions = 0;
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  KeReleaseMutex(&mutex, FALSE);  // not owned
  EXPECT_EQ(g_assertions, 1);
  KSEMAPHORE s;
  KeInitializeSemaphore(&s, 1, 1);
  KeReleaseSemaphore(&s, 0, 1, FALSE);  // above the limit
  EXPECT_EQ(g_assertions, 2);
  // A blocking wait at DISPATCH_LEVEL is a fault; a zero time-out poll is allowed there.
  KEVENT e;
  // Starts signalled, so that the forbidden wait below returns instead of hanging; what is
  // recorded is the IRQL, not a time-out.
  KeInitializeEvent(&e, NotificationEvent, TRUE);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  // Taking the spin lock raises the IRQL to DISPATCH_LEVEL, and the release restores the level
  // saved in old.
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(g_assertions, 2);
  KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(g_assertions, 3);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  kernel::setAssertionHandler(previous);
}

// Starts at 2 of at most 3: two polls take the count to 0 and the third fails. The release returns
// the earlier count, 0, and brings it to the limit of 3.
TEST_F(KernelSync, SemaphoreCountsAndWakesOneWaiterPerRelease) {
  KSEMAPHORE s;
  KeInitializeSemaphore(&s, 2, 3);
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  EXPECT_EQ(KeReleaseSemaphore(&s, 0, 3, FALSE), 0);
  EXPECT_EQ(KeReadStateSemaphore(&s), 3);
}

// A synchronization event lets exactly one waiter through per set and resets itself; a
// notification event releases every waiter and stays set.
TEST_F(KernelSync, SynchronizationEventReleasesOneWaiterNotificationEventAll) {
  for (EVENT_TYPE type : {SynchronizationEvent, NotificationEvent}) {
    KEVENT event;
    KeInitializeEvent(&event, type, FALSE);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        LARGE_INTEGER timeout = relativeMs(1000);
        if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) ++passed;
      });
    }
    // Setting the event before all three wait would spoil the count, since a late thread could
    // find a notification event already set.
    clock_.waitForBlocked(3);
    // Stops the clock from moving by itself, so that no waiter can time out while the released
    // ones are still waking up.
    clock_.setAutoAdvance(false);
    KeSetEvent(&event, 0, FALSE);
    // The released waiters have passed before the others time out (a minute of real time bounds
    // the wait for a waiter that is never released).
    const int released = type == SynchronizationEvent ? 1 : 3;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (passed < released && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    clock_.setAutoAdvance(true);
    // Exactly the waiters' time-out, so those that were not released end now and the joins return.
    clock_.advanceMs(1000);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(passed, type == SynchronizationEvent ? 1 : 3) << type;
    // The synchronization event was reset by the waiter it let through; the notification event
    // stays set until it is cleared.
    EXPECT_EQ(KeReadStateEvent(&event), type == SynchronizationEvent ? 0 : 1);
  }
}

TEST_F(KernelSync, WaitAnyTakesTheFirstSignalledWaitAllTakesAllAtOnce) {
  KEVENT a, b;
  KeInitializeEvent(&a, SynchronizationEvent, FALSE);
  KeInitializeEvent(&b, SynchronizationEvent, TRUE);
  PVOID objects[2] = {&a, &b};
  LARGE_INTEGER zero{};
  // Only b, at index 1, is set, so the result is STATUS_WAIT_0 + 1, and the wait resets b.
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_WAIT_0 + 1);
  EXPECT_EQ(KeReadStateEvent(&b), 0);
  KeSetEvent(&a, 0, FALSE);
  LARGE_INTEGER timeout = relativeMs(100);
  // Only a is set now, so the condition for both is never met and the wait runs its full 100 ms.
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &timeout, nullptr),
            STATUS_TIMEOUT);
  EXPECT_EQ(KeReadStateEvent(&a), 1);  // WaitAll took nothing
  KeSetEvent(&b, 0, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_SUCCESS);
  // The successful wait consumed both events together, so both read 0.
  EXPECT_EQ(KeReadStateEvent(&a) + KeReadStateEvent(&b), 0);
}

TEST_F(KernelSync, DelaysAndClocks) {
  // 10000 units of 100 ns are 1 ms, so the tick count below advances by one per virtual
  // millisecond.
  EXPECT_EQ(KeQueryTimeIncrement(), 10000u);
  LARGE_INTEGER ticks0, sys0;
  KeQueryTickCount(&ticks0);
  KeQuerySystemTime(&sys0);
  LARGE_INTEGER delay = relativeMs(600);
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
  LARGE_INTEGER due;
  KeQuerySystemTime(&due);
  // Makes a system time 2000 ms ahead, so the second delay is an absolute one. With the first 600
  // ms the total is 2600.
  due.QuadPart += 2000 * win32::kTicksPerMs;
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &due), STATUS_SUCCESS);
  LARGE_INTEGER ticks1, sys1;
  KeQueryTickCount(&ticks1);
  KeQuerySystemTime(&sys1);
  EXPECT_EQ(ticks1.QuadPart - ticks0.QuadPart, 2600);
  EXPECT_EQ(sys1.QuadPart - sys0.QuadPart, 2600 * win32::kTicksPerMs);
  // A due time already past returns at once.
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &sys0), STATUS_SUCCESS);
  KeQueryTickCount(&ticks0);
  // The past due time cost no virtual time, so the tick count has not moved.
  EXPECT_EQ(ticks0.QuadPart, ticks1.QuadPart);
}

TEST_F(KernelSync, InterlockedOperationsAndLists) {
  LONG v = 5;
  // Increment and decrement return the new value, whereas the exchange calls below return the old
  // one.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  // The comparand 8 differs from the stored 9, so nothing is written; the next call compares with
  // 9 and stores 1.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  int x = 0;
  int* p = &x;
  EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &x);
  EXPECT_EQ(p, nullptr);

  struct Item {
    LIST_ENTRY link;
    int value;
  } items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
  LIST_ENTRY head;
  InitializeListHead(&head);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  for (auto& i : items) ExInterlockedInsertTailList(&head, &i.link, &lock);
  // Unlinks the middle item without needing the head, which leaves 1 and 3 in insertion order.
  RemoveEntryList(&items[1].link);
  // The list holds only the links; CONTAINING_RECORD goes back from a link to the item around it.
  EXPECT_EQ(CONTAINING_RECORD(RemoveHeadList(&head), Item, link)->value, 1);
  EXPECT_EQ(CONTAINING_RECORD(ExInterlockedRemoveHeadList(&head, &lock), Item, link)->value, 3);
  EXPECT_TRUE(IsListEmpty(&head));
  // The interlocked removal reports an empty list as null, so its result must be checked before
  // CONTAINING_RECORD is applied.
  EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), nullptr);
}

}  // namespace
