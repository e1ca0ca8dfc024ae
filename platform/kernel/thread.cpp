#include "platform/kernel/thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/kernel/debug.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/irp.h"
#include "platform/win32/clock.h"

POBJECT_TYPE* PsThreadType = nullptr;

namespace kernel::detail {
namespace {

// The kernel layer's record of a system thread; the KTHREAD stands first so the object pointer
// drivers hold is the record's address.
struct ThreadRecord {
  KTHREAD object{};
  std::atomic<LONG> references{0};
};

// Unwinds a system thread out of PsTerminateSystemThread to its start routine's caller.
struct TerminateThread {
  NTSTATUS status;
};

thread_local KTHREAD* t_systemThread = nullptr;
// Threads the kernel layer did not start (a test's own thread, the UI thread) get a thread object of
// their own for mutex ownership; it is never signalled.
thread_local KTHREAD t_foreignThread{DISPATCHER_HEADER{ThreadObject, {}, 0}, 8, nullptr};

// Made at first use and never destroyed: a detached system thread may still be finishing when the
// process's statics are torn down at exit, and it signals this condition on its way out.
std::mutex& liveMutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}
std::condition_variable& liveChanged() {
  static auto* const changed = new std::condition_variable;
  return *changed;
}
int g_liveThreads = 0;

std::mutex g_handleMutex;
std::map<std::uintptr_t, HandleEntry> g_handles;
std::uintptr_t g_nextHandle = 0x1000;

ThreadRecord* recordOf(KTHREAD* thread) { return static_cast<ThreadRecord*>(thread->Impl); }

// Worker threads. The stream path queues a work item for every frame it processes, and starting and
// ending an OS thread costs the sanitizers' runtimes milliseconds each. Under ThreadSanitizer every
// item keeps a thread of its own: handing items from one to the next through a worker would order
// them, and hide a race between two of them.
#ifdef DTV_THREAD_SANITIZER
constexpr bool kReuseWorkers = false;
#else
constexpr bool kReuseWorkers = true;
#endif
constexpr auto kWorkerLingers = std::chrono::milliseconds(50);

struct Workers {
  std::mutex mu;
  std::condition_variable itemQueued;
  std::deque<std::function<void()>> items;
  int idle = 0;  // workers waiting that no queued item has claimed yet
};

// Never destroyed: idle workers may still wait on it as the process exits.
Workers& workers() {
  static Workers* w = [] {
    auto* created = new Workers;
    // A child of fork() has none of the parent's workers.
    pthread_atfork([] { workers().mu.lock(); }, [] { workers().mu.unlock(); },
                   [] {
                     Workers& c = workers();
                     c.idle = 0;
                     c.items.clear();
                     c.mu.unlock();
                   });
    return created;
  }();
  return *w;
}

// A worker waiting for an item carries this name, so that a count of the process's threads can
// leave it out (kernel::kIdleWorkerName); it takes the process's name back with its next item.
void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

void workerLoop(std::function<void()> item) {
  Workers& w = workers();
  char busyName[16] = {};
  pthread_getname_np(pthread_self(), busyName, sizeof busyName);
  for (;;) {
    item();
    item = nullptr;
    std::unique_lock lock(w.mu);
    ++w.idle;
    if (!w.itemQueued.wait_for(lock, kWorkerLingers, [&] { return !w.items.empty(); })) {
      --w.idle;
      return;
    }
    item = std::move(w.items.front());
    w.items.pop_front();
    lock.unlock();
    nameThread(busyName);
  }
}

// Runs `item` on an idle worker, or on a new one.
void startWorker(std::function<void()> item) {
  Workers& w = workers();
  {
    std::lock_guard g(w.mu);
    if (w.idle > 0) {
      --w.idle;
      w.items.push_back(std::move(item));
      w.itemQueued.notify_one();
      return;
    }
  }
  std::thread(workerLoop, std::move(item)).detach();
}

}  // namespace

void spawnThread(std::function<void()> body, std::function<void()> afterClock, KTHREAD* signalOnEnd,
                 ThreadKind kind) {
  const bool worker = kind == ThreadKind::Worker && kReuseWorkers;
  win32::Clock& clock = win32::currentClock();
  clock.beginHold();
  {
    std::lock_guard g(liveMutex());
    ++g_liveThreads;
  }
  try {
    auto run = [&clock, body = std::move(body), afterClock = std::move(afterClock), signalOnEnd, worker] {
      clock.threadStarted();
      clock.endHold();
      body();
      // Idle before anyone hears that it has finished: whoever waits for it and then counts the
      // process's threads finds this one left out.
      if (worker) nameThread(kernel::kIdleWorkerName);
      {
        std::lock_guard g(dispatcherMutex());
        if (signalOnEnd) {
          signalOnEnd->Header.SignalState = 1;
          wakeWaitersOf(&signalOnEnd->Header);
        }
        clock.threadEnded();
      }
      if (afterClock) afterClock();
      std::lock_guard g(liveMutex());
      --g_liveThreads;
      liveChanged().notify_all();
    };
    if (worker) startWorker(std::move(run));
    else std::thread(std::move(run)).detach();
  } catch (...) {
    clock.endHold();
    std::lock_guard g(liveMutex());
    --g_liveThreads;
    liveChanged().notify_all();
    throw;
  }
}

void releaseThreadReference(KTHREAD* thread) {
  ThreadRecord* r = recordOf(thread);
  if (r && r->references.fetch_sub(1) == 1) delete r;
}

HANDLE insertHandle(HandleEntry entry) {
  std::lock_guard g(g_handleMutex);
  std::uintptr_t value = g_nextHandle;
  g_nextHandle += 4;
  g_handles.emplace(value, std::move(entry));
  return reinterpret_cast<HANDLE>(value);
}

bool findHandle(HANDLE handle, HandleEntry* entry) {
  std::lock_guard g(g_handleMutex);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == g_handles.end()) return false;
  *entry = it->second;
  return true;
}

bool removeHandle(HANDLE handle, HandleEntry* entry) {
  std::lock_guard g(g_handleMutex);
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == g_handles.end()) return false;
  *entry = std::move(it->second);
  g_handles.erase(it);
  return true;
}

}  // namespace kernel::detail

namespace kernel {

int liveKernelThreads() {
  std::lock_guard g(detail::liveMutex());
  return detail::g_liveThreads;
}

void waitForKernelThreads() {
  std::unique_lock lock(detail::liveMutex());
  detail::liveChanged().wait(lock, [] { return detail::g_liveThreads == 0; });
}

}  // namespace kernel

using kernel::detail::ThreadRecord;

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE startRoutine, PVOID startContext) {
  ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
  if (!threadHandle || !startRoutine) return STATUS_INVALID_PARAMETER;
  auto* record = new ThreadRecord;
  record->object.Header.Type = ThreadObject;
  record->object.Header.SignalState = 0;
  record->object.Priority = 8;
  record->object.Impl = record;
  record->references = 2;  // the handle's and the running thread's
  KTHREAD* thread = &record->object;
  *threadHandle = kernel::detail::insertHandle({thread, nullptr});
  try {
    kernel::detail::spawnThread(
        [thread, startRoutine, startContext] {
          kernel::detail::t_systemThread = thread;
          try {
            startRoutine(startContext);
          } catch (const kernel::detail::TerminateThread&) {
          }
          kernel::detail::t_systemThread = nullptr;
        },
        [thread] { kernel::detail::releaseThreadReference(thread); }, thread);
  } catch (const std::system_error&) {
    kernel::detail::HandleEntry entry;
    kernel::detail::removeHandle(*threadHandle, &entry);
    *threadHandle = nullptr;
    delete record;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
  ASSERT(kernel::detail::t_systemThread != nullptr);
  throw kernel::detail::TerminateThread{exitStatus};
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION) {
  kernel::detail::HandleEntry entry;
  if (!kernel::detail::findHandle(handle, &entry)) return STATUS_INVALID_HANDLE;
  if (!entry.thread) return STATUS_OBJECT_TYPE_MISMATCH;
  ObReferenceObject(entry.thread);
  *object = entry.thread;
  return STATUS_SUCCESS;
}

// Objects that can be referenced: thread objects (dispatcher type byte ThreadObject) and device
// objects (type 3).
VOID ObReferenceObject(PVOID object) {
  auto* thread = static_cast<KTHREAD*>(object);
  if (thread->Header.Type == ThreadObject) {
    if (thread->Impl) static_cast<ThreadRecord*>(thread->Impl)->references.fetch_add(1);
    return;
  }
  kernel::detail::referenceDevice(static_cast<DEVICE_OBJECT*>(object));
}

LONG_PTR ObDereferenceObject(PVOID object) {
  auto* thread = static_cast<KTHREAD*>(object);
  if (thread->Header.Type == ThreadObject) {
    kernel::detail::releaseThreadReference(thread);
    return 0;
  }
  kernel::detail::dereferenceDevice(static_cast<DEVICE_OBJECT*>(object));
  return 0;
}

NTSTATUS ZwClose(HANDLE handle) {
  kernel::detail::HandleEntry entry;
  if (!kernel::detail::removeHandle(handle, &entry)) return STATUS_INVALID_HANDLE;
  if (entry.thread) kernel::detail::releaseThreadReference(entry.thread);
  return STATUS_SUCCESS;  // a file closes when its last use ends
}

PKTHREAD KeGetCurrentThread() {
  if (kernel::detail::t_systemThread) return kernel::detail::t_systemThread;
  return &kernel::detail::t_foreignThread;
}

PETHREAD PsGetCurrentThread() { return KeGetCurrentThread(); }

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
  ASSERT(priority >= LOW_PRIORITY && priority < MAXIMUM_PRIORITY);
  return __atomic_exchange_n(&thread->Priority, priority, __ATOMIC_SEQ_CST);
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) { return __atomic_load_n(&thread->Priority, __ATOMIC_SEQ_CST); }
