// The I/O manager: IRP completion and cancellation, work items, system threads, the I/O timer and
// power requests.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/thread_count.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

using kerneltest::relativeMs;

// A toy lower driver that queues every request with a cancel routine, for a test to complete.
struct ToyQueue {
  // Guards queued. Dispatch, cancel and completion run on different threads and each takes it
  // before touching the list.
  std::mutex mu;
  std::deque<PIRP> queued;
};

// The device extension holds just a pointer to the queue, stored there by the fixture's SetUp, so
// the queue itself belongs to the test object.
ToyQueue* queueOf(PDEVICE_OBJECT device) { return *static_cast<ToyQueue**>(device->DeviceExtension); }

// Entered with the cancel spin lock held, which it must release with the IRQL saved in the IRP. It
// does so before taking the queue's mutex, so the two locks are not nested here, and it completes
// the IRP after dropping the mutex.
VOID toyCancel(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  ToyQueue* q = queueOf(device);
  {
    std::lock_guard g(q->mu);
    // Finds nothing if toyCompleteOne has already popped the IRP and then lost the race for its
    // cancel routine; the erase is then a no-op.
    std::erase(q->queued, irp);
  }
  irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Queues the IRP and returns STATUS_PENDING on both paths, matching the pending mark, even when
// the request was cancelled before it arrived.
NTSTATUS toyDispatch(PDEVICE_OBJECT device, PIRP irp) {
  ToyQueue* q = queueOf(device);
  std::lock_guard g(q->mu);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, toyCancel);
  // The routine is set first and the flag read second. A cancel that came earlier found no routine
  // and left only the flag, which is seen here; a later one finds the routine. Whoever gets the
  // non-null routine back from the exchange completes the IRP, so it cannot be completed twice.
  if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(irp, nullptr)) {
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  }
  // Also reached when a canceller has just taken the routine. toyCancel then waits for the mutex
  // held here and erases the entry after it has been pushed.
  q->queued.push_back(irp);
  return STATUS_PENDING;
}

// Completes the oldest queued request with success, unless a canceller has taken it.
bool toyCompleteOne(PDEVICE_OBJECT device) {
  ToyQueue* q = queueOf(device);
  PIRP irp = nullptr;
  {
    std::lock_guard g(q->mu);
    if (q->queued.empty()) return false;
    irp = q->queued.front();
    q->queued.pop_front();
    // Taking the routine back decides the race: null means that a canceller owns the IRP, which
    // must not be touched any more. False therefore means either an empty queue or a lost race.
    if (!IoSetCancelRoutine(irp, nullptr)) return false;  // the cancel routine completes it
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  // A marker value that the completion test reads back from the IRP.
  irp->IoStatus.Information = 42;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return true;
}

// Gives each test one toy device whose internal device control requests land in queue_. The driver
// object, the device and the pointer in its extension are set up in that order and taken down in
// reverse.
class KernelIo : public kerneltest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    driver_ = kernel::createDriverObject(u"\\Driver\\toy");
    driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = toyDispatch;
    ASSERT_EQ(IoCreateDevice(driver_, sizeof(ToyQueue*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
              STATUS_SUCCESS);
    *static_cast<ToyQueue**>(device_->DeviceExtension) = &queue_;
  }
  void TearDown() override {
    // Work items are tied to the device, so they must finish before it is deleted.
    kernel::waitForWorkItems();
    IoDeleteDevice(device_);
    kernel::deleteDriverObject(driver_);
    KernelTest::TearDown();
  }
  // Returns an IRP with enough stack locations for the device. The next location is filled in, not
  // the current one, because IoCallDriver steps to it before calling the driver. The caller or its
  // completion routine frees the IRP.
  PIRP newRequest() {
    PIRP irp = IoAllocateIrp(device_->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    return irp;
  }

  ToyQueue queue_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
};

// Filled in by the completion routines. It lives on the test's stack, so a test must not return
// before the completion has run.
struct CompletionRecord {
  std::atomic<int> calls{0};
  std::atomic<NTSTATUS> status{0};
  KIRQL irql = 0;
};

// STATUS_MORE_PROCESSING_REQUIRED stops completion processing, so the IRP stays valid and belongs
// to the test, which must free it with IoFreeIrp.
NTSTATUS keepIrp(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* r = static_cast<CompletionRecord*>(context);
  r->irql = KeGetCurrentIrql();
  r->status = irp->IoStatus.Status;
  ++r->calls;
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Copies the status before freeing the IRP. The return value tells the I/O manager to leave the
// IRP alone, which is essential as it no longer exists.
NTSTATUS freeIrp(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* r = static_cast<CompletionRecord*>(context);
  r->status = irp->IoStatus.Status;
  ++r->calls;
  IoFreeIrp(irp);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(KernelIo, CompletionRoutineRunsAtDispatchAndKeepsTheIrp) {
  PIRP irp = newRequest();
  CompletionRecord r;
  IoSetCompletionRoutine(irp, keepIrp, &r, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(device_, irp), STATUS_PENDING);
  // The driver has only queued the request, so the routine has not run yet.
  EXPECT_EQ(r.calls, 0);
  EXPECT_TRUE(toyCompleteOne(device_));
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.irql, DISPATCH_LEVEL);
  EXPECT_EQ(irp->IoStatus.Information, 42u);
  // Carries the mark that toyDispatch set with IoMarkIrpPending.
  EXPECT_TRUE(irp->PendingReturned);
  // Cancelling an IRP that is back with its owner does nothing.
  EXPECT_FALSE(IoCancelIrp(irp));
  EXPECT_EQ(r.calls, 1);
  // keepIrp held the IRP back, so it still counts until the free below.
  EXPECT_EQ(kernel::outstandingIrps(), 1);
  IoFreeIrp(irp);
  EXPECT_EQ(kernel::outstandingIrps(), 0);
}

TEST_F(KernelIo, CancelCompletesAQueuedIrpWithCancelled) {
  PIRP irp = newRequest();
  CompletionRecord r;
  IoSetCompletionRoutine(irp, keepIrp, &r, TRUE, TRUE, TRUE);
  IoCallDriver(device_, irp);
  // The cancel runs toyCancel and then keepIrp before it returns, so the record can be checked at
  // once.
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.status, STATUS_CANCELLED);
  // toyCancel took the IRP off the queue, which leaves nothing to complete.
  EXPECT_FALSE(toyCompleteOne(device_));
  IoFreeIrp(irp);
}

// Cancel and completion race on many IRPs; each is completed, and freed, exactly once.
TEST_F(KernelIo, CancelAgainstCompletionCompletesEachIrpExactlyOnce) {
  constexpr int kRounds = 400;
  std::atomic<int> completions{0};
  for (int round = 0; round < kRounds; ++round) {
    PIRP irp = newRequest();
    CompletionRecord r;
    IoSetCompletionRoutine(irp, keepIrp, &r, TRUE, TRUE, TRUE);
    ASSERT_EQ(IoCallDriver(device_, irp), STATUS_PENDING);
    // Holds both threads in a spin until each exists, so that the cancel and the completion
    // overlap as closely as possible.
    std::atomic<bool> go{false};
    std::thread completer([&] {
      while (!go) std::this_thread::yield();
      toyCompleteOne(device_);
    });
    std::thread canceller([&] {
      while (!go) std::this_thread::yield();
      IoCancelIrp(irp);
    });
    go = true;
    completer.join();
    canceller.join();
    ASSERT_EQ(r.calls, 1);
    // Either side may win a round; what matters is that exactly one of them does.
    EXPECT_TRUE(r.status == STATUS_SUCCESS || r.status == STATUS_CANCELLED);
    completions += r.calls;
    // Freed only after both joins, because the canceller may still be using the IRP after the
    // completion has run.
    IoFreeIrp(irp);
  }
  EXPECT_EQ(completions, kRounds);
  EXPECT_EQ(kernel::outstandingIrps(), 0);
}

// The same race where the completion routine frees the IRP, as a streaming read does.
TEST_F(KernelIo, CompletionRoutineMayFreeTheIrpWhileACancelIsUnderWay) {
  for (int round = 0; round < 200; ++round) {
    PIRP irp = newRequest();
    CompletionRecord r;
    IoSetCompletionRoutine(irp, freeIrp, &r, TRUE, TRUE, TRUE);
    IoCallDriver(device_, irp);
    std::thread completer([&] { toyCompleteOne(device_); });
    // Both threads try to complete the single queued IRP. The pop under the queue's mutex gives it
    // to one of them, and the other finds the queue empty.
    toyCompleteOne(device_);
    completer.join();
    // Only the record is looked at here, since freeIrp has already released the IRP.
    EXPECT_EQ(r.calls, 1);
  }
  EXPECT_EQ(kernel::outstandingIrps(), 0);
}

// Shared by several work items at once, hence the atomic counters. The release event holds the
// items inside their routines until the test has looked at maxRunning.
struct WorkRecord {
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> done{0};
  KEVENT release;
};

VOID concurrentItem(PDEVICE_OBJECT, PVOID context) {
  auto* w = static_cast<WorkRecord*>(context);
  int now = ++w->running;
  int seen = w->maxRunning;
  // Raises the maximum without a lock. A failed exchange reloads seen, so with now = 2 and a
  // maximum that another item has just raised to 3, the loop ends and the 3 stays.
  while (now > seen && !w->maxRunning.compare_exchange_weak(seen, now)) {
  }
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KeWaitForSingleObject(&w->release, Executive, KernelMode, FALSE, nullptr);
  --w->running;
  ++w->done;
}

// Allocated from the pool for each item, since it must outlive the loop pass that queues it; the
// item's own routine frees it.
struct SelfFreeing {
  PIO_WORKITEM item;
  WorkRecord* record;
};

VOID selfFreeingItem(PDEVICE_OBJECT device, PVOID context) {
  auto* s = static_cast<SelfFreeing*>(context);
  concurrentItem(device, s->record);
  // The work item is freed from inside its own routine, and before s, because the pointer to it is
  // read from s.
  IoFreeWorkItem(s->item);
  ExFreePool(s);
}

TEST_F(KernelIo, WorkItemsRunConcurrentlyAndMayFreeThemselves) {
  WorkRecord w;
  // A notification event stays set, so the single KeSetEvent below lets all three items go.
  KeInitializeEvent(&w.release, NotificationEvent, FALSE);
  for (int i = 0; i < 3; ++i) {
    auto* s = static_cast<SelfFreeing*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(SelfFreeing), makePoolTag("Wktx")));
    s->item = IoAllocateWorkItem(device_);
    s->record = &w;
    IoQueueWorkItem(s->item, selfFreeingItem, DelayedWorkQueue, s);
  }
  // All three are inside their routines at once before any is let go.
  clock_.waitForBlocked(3);
  EXPECT_EQ(w.maxRunning, 3);
  KeSetEvent(&w.release, 0, FALSE);
  // Also keeps w, which is on this stack, alive until the last item has finished with it.
  kernel::waitForWorkItems();
  EXPECT_EQ(w.done, 3);
  EXPECT_EQ(kernel::outstandingWorkItems(), 0);
}

// Stores the kernel's thread id, the same number that names the thread's folder in
// /proc/self/task.
VOID recordThread(PDEVICE_OBJECT, PVOID context) { *static_cast<pid_t*>(context) = gettid(); }

// Takes a snapshot of the ids of the threads now in the process, idle workers included.
std::set<std::string> taskIds() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
  return ids;
}

// A work item queued after the one before has returned runs on an idle worker (that one's, or one
// left idle by an earlier item), which waits in between under a name that a count of the process's
// threads leaves out, and ends when no item comes. (Under ThreadSanitizer every item has a thread
// of its own.)
TEST_F(KernelIo, AnIdleWorkerRunsTheNextItemAndEndsWhenNoneComes) {
  [[maybe_unused]] const std::size_t threadsBefore = testkit::threadCount();
  pid_t first = 0, second = 0;
  PIO_WORKITEM item = IoAllocateWorkItem(device_);
  IoQueueWorkItem(item, recordThread, DelayedWorkQueue, &first);
  kernel::waitForWorkItems();
#ifndef DTV_THREAD_SANITIZER
  EXPECT_EQ(testkit::threadCount(), threadsBefore) << "an idle worker is left out";
#endif
  // Must be taken between the two items: an id found here belongs to a thread that existed before
  // the second item was queued.
  const std::set<std::string> waiting = taskIds();
  IoQueueWorkItem(item, recordThread, DelayedWorkQueue, &second);
  kernel::waitForWorkItems();
  IoFreeWorkItem(item);
  // A zero would mean that the item never ran, and the checks on the ids would say nothing.
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
#ifdef DTV_THREAD_SANITIZER
  EXPECT_FALSE(waiting.count(std::to_string(second)));
#else
  EXPECT_TRUE(waiting.count(std::to_string(second))) << "no new thread";
#endif
  // Idle workers end by themselves (in real time).
  const auto alive = [](pid_t tid) { return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; };
  // Polls for at most 500 times 10 ms, about five seconds, and stops early once both threads are
  // gone.
  for (int i = 0; i < 500 && (alive(first) || alive(second)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(first));
  EXPECT_FALSE(alive(second));
}

// Lives on the test's stack, so the test waits for the thread to end before it returns.
struct ThreadContext {
  KEVENT stop;
  std::atomic<int> loops{0};
  std::atomic<KPRIORITY> priority{0};
};

// Wakes on its stop event or every 100 ms; ends when stopped.
VOID pollingThread(PVOID context) {
  auto* c = static_cast<ThreadContext*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), HIGH_PRIORITY);
  c->priority = KeQueryPriorityThread(KeGetCurrentThread());
  for (;;) {
    LARGE_INTEGER timeout = relativeMs(100);
    // Compares with STATUS_SUCCESS itself, because STATUS_TIMEOUT also counts as a success code
    // under NT_SUCCESS and would end the loop at the first time-out.
    if (KeWaitForSingleObject(&c->stop, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) break;
    ++c->loops;
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(KernelIo, SystemThreadIsAWaitableObject) {
  ThreadContext c;
  KeInitializeEvent(&c.stop, NotificationEvent, FALSE);
  HANDLE handle;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, pollingThread, &c),
            STATUS_SUCCESS);
  PVOID thread;
  // The reference keeps the thread object usable for waiting after its handle is closed, until
  // ObDereferenceObject.
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  LARGE_INTEGER oneSecond = relativeMs(1000);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &oneSecond), STATUS_TIMEOUT);
  // Ten waits of 100 ms fit into the second, but the tenth ends at the same instant as this
  // thread's own wait and may not be counted yet.
  EXPECT_GE(c.loops, 9);
  KeSetEvent(&c.stop, 0, FALSE);
  // The wait on the thread object succeeds once the thread has ended.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(c.priority, HIGH_PRIORITY);
  ObDereferenceObject(thread);
}

struct TimerRecord {
  std::atomic<int> ticks{0};
  std::vector<std::int64_t> at;
  std::mutex mu;
  KIRQL irql = PASSIVE_LEVEL;
};

// Notes the IRQL and the virtual time of each tick under the mutex, for the test to compare
// afterwards.
VOID onTimer(PDEVICE_OBJECT, PVOID context) {
  auto* t = static_cast<TimerRecord*>(context);
  std::lock_guard g(t->mu);
  t->irql = KeGetCurrentIrql();
  t->at.push_back(win32::monotonicNow());
  ++t->ticks;
}

TEST_F(KernelIo, IoTimerTicksOncePerVirtualSecond) {
  TimerRecord t;
  ASSERT_EQ(IoInitializeTimer(device_, onTimer, &t), STATUS_SUCCESS);
  const std::int64_t start = win32::monotonicNow();
  IoStartTimer(device_);
  // Ticks fall at 1 to 5 seconds; the extra half second keeps the stop well away from a tick.
  LARGE_INTEGER delay = relativeMs(5500);
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  IoStopTimer(device_);
  // A timer that kept running would add three more ticks during this delay.
  delay = relativeMs(3000);
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  std::lock_guard g(t.mu);
  ASSERT_EQ(t.ticks, 5);
  // Times must match exactly, with no tolerance, as the clock is virtual: the first tick comes one
  // second after the start, the fifth after five.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.at[static_cast<std::size_t>(i)] - start, (i + 1) * win32::kTicksPerSecond);
  EXPECT_EQ(t.irql, DISPATCH_LEVEL);
}

struct PowerRecord {
  KEVENT done;
  NTSTATUS status = STATUS_PENDING;
  DEVICE_POWER_STATE state = PowerDeviceUnspecified;
};

// Sets the event last, because the record is on the waiting test's stack and may be gone as soon
// as the test wakes.
VOID powerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE state, PVOID context, PIO_STATUS_BLOCK io) {
  auto* p = static_cast<PowerRecord*>(context);
  p->status = io->Status;
  p->state = state.DeviceState;
  KeSetEvent(&p->done, 0, FALSE);
}

// Accepts D3 and refuses any other state, so that the test can see both a success and a failure
// travel back to the callback.
NTSTATUS powerDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Status = s->Parameters.Power.State.DeviceState == PowerDeviceD3 ? STATUS_SUCCESS
                                                                                 : STATUS_POWER_STATE_INVALID;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return irp == nullptr ? STATUS_SUCCESS : STATUS_SUCCESS;
}

TEST_F(KernelIo, PowerRequestReachesTheTopOfTheStackAndCallsBack) {
  // Both devices belong to this driver, so one entry serves the whole stack.
  driver_->MajorFunction[IRP_MJ_POWER] = powerDispatch;
  // A second device attached on top receives the request.
  PDEVICE_OBJECT upper;
  // This device's extension never receives a queue pointer, so requests that lead to queueOf must
  // not be sent to it.
  ASSERT_EQ(IoCreateDevice(driver_, sizeof(ToyQueue*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &upper), STATUS_SUCCESS);
  EXPECT_EQ(IoAttachDeviceToDeviceStack(upper, device_), device_);
  // One more than the lower device's single location, since each driver in the stack needs its
  // own.
  EXPECT_EQ(upper->StackSize, 2);
  for (DEVICE_POWER_STATE want : {PowerDeviceD3, PowerDeviceD2}) {
    PowerRecord p;
    KeInitializeEvent(&p.done, NotificationEvent, FALSE);
    POWER_STATE state;
    state.DeviceState = want;
    EXPECT_EQ(PoRequestPowerIrp(device_, IRP_MN_SET_POWER, state, powerDone, &p, nullptr), STATUS_PENDING);
    KeWaitForSingleObject(&p.done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(p.state, want);
    EXPECT_EQ(p.status, want == PowerDeviceD3 ? STATUS_SUCCESS : STATUS_POWER_STATE_INVALID);
  }
  EXPECT_EQ(kernel::outstandingIrps(), 0);
  // Takes the lower device as its argument, and has to come before the upper one is deleted.
  IoDetachDevice(device_);
  IoDeleteDevice(upper);
}

}  // namespace
