// What a step of the virtual clock costs in hand-overs between threads and wake-ups, the figures
// that decide how much of a busy processor a test on the clock keeps: beside busy processes of
// equal priority, every thread that wakes waits for a processor, and a test's progress is bound by
// those waits. Auto-advance is on; every thread is registered.
//   lone_sleeper     one thread sleeping 1 ms of virtual time again and again (a polling loop);
//   ping_pong        two threads handing a token to each other through one mutex and condition,
//                    each sleeping 1 ms of virtual time before it hands it on (a driver thread and
//                    the thread it serves);
//   idle_waiters     eight threads in clock waits that nothing signals, auto-advance off, for a
//                    half a second of real time (threads blocked on a stream that is silent).
// Counters: switches_per_step, the process's voluntary context switches (a thread going to sleep)
// per step of virtual time; looks_per_waiter_s, how often each idle waiter's condition was asked
// per second of real time (each is a wake-up). Goals: a lone sleeper at most 0.1 switches per step
// (the thread moves time itself), ping_pong at most 1 (the one hand-over the test asks for), an
// idle waiter at most 5 looks a second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/clock.h"

namespace {

long voluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

void BM_LoneSleeper(benchmark::State& state) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  clock.setAutoAdvance(true);
  long steps = 0;
  const long switchesBefore = voluntarySwitches();
  for (auto _ : state) {
    win32::sleepUntil(win32::deadlineAfterMs(1));
    ++steps;
  }
  state.counters["switches_per_step"] = static_cast<double>(voluntarySwitches() - switchesBefore) / steps;
}
BENCHMARK(BM_LoneSleeper)->Name("lone_sleeper")->Unit(benchmark::kMicrosecond);

void BM_PingPong(benchmark::State& state) {
  win32::VirtualClock clock;
  win32::ScopedClock use(clock);
  clock.setAutoAdvance(true);
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;  // 0: the bench thread's, 1: the partner's, 2: the end
  std::thread partner = win32::startClockThread([&] {
    std::unique_lock lock(mu);
    for (;;) {
      clock.waitUntil(lock, cv, win32::kNoDeadline, [&] { return turn != 0; });
      if (turn == 2) return;
      lock.unlock();
      win32::sleepUntil(win32::deadlineAfterMs(1));
      lock.lock();
      turn = 0;
      cv.notify_all();
    }
  });
  long steps = 0;
  const std::int64_t timeBefore = clock.monotonic();
  const long switchesBefore = voluntarySwitches();
  std::unique_lock lock(mu);
  for (auto _ : state) {
    lock.unlock();
    win32::sleepUntil(win32::deadlineAfterMs(1));
    lock.lock();
    turn = 1;
    cv.notify_all();
    clock.waitUntil(lock, cv, win32::kNoDeadline, [&] { return turn == 0; });
  }
  steps = (clock.monotonic() - timeBefore) / win32::kTicksPerMs;
  state.counters["switches_per_step"] = static_cast<double>(voluntarySwitches() - switchesBefore) / steps;
  turn = 2;
  cv.notify_all();
  lock.unlock();
  partner.join();
}
BENCHMARK(BM_PingPong)->Name("ping_pong")->Unit(benchmark::kMicrosecond);

void BM_IdleWaiters(benchmark::State& state) {
  constexpr int kWaiters = 8;
  for (auto _ : state) {
    win32::VirtualClock clock;
    win32::ScopedClock use(clock);
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::atomic<long> looks{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
      waiters.push_back(win32::startClockThread([&] {
        std::unique_lock lock(mu);
        clock.waitUntil(lock, cv, win32::deadlineAfterMs(60'000), [&] {
          ++looks;
          return stop;
        });
      }));
    clock.waitForBlocked(kWaiters);
    const long looksBefore = looks;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["looks_per_waiter_s"] = (looks - looksBefore) / seconds / kWaiters;
    {
      std::lock_guard g(mu);
      stop = true;
    }
    cv.notify_all();
    for (auto& t : waiters) t.join();
  }
}
BENCHMARK(BM_IdleWaiters)->Name("idle_waiters")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
