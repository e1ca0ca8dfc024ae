// Unplug and plug cycles of a five-tuner board beside a running stream on another device: the
// process's heap, descriptors and threads stay where they were after the first cycles, and the other
// stream loses nothing. On its own, outside the thread-sanitizer run: its cycles are long there.
#include <dirent.h>
#include <malloc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/devices/startup_kit.h"

#if defined(DTV_ADDRESS_SANITIZER)
// The sanitizer runtime's count of bytes in use (GCC ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace devicestest;

// Bytes of heap in use: the sanitizer's count under AddressSanitizer, else the allocator's.
std::size_t heapInUse() {
#if defined(DTV_ADDRESS_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The threads of the process (idle kernel workers left out). The other device's stream runs a work
// item (on a kernel worker thread) for every read it completes and one for its statistics every
// second, and a kernel thread signals its end (its thread object, the work-item count) a moment
// before it is idle or gone: one look may catch such a thread at work or on its way out. Until the count is down to `settled` (or the
// bound is reached), the virtual clock moves on a millisecond between looks; a thread that stays
// shows in every look. Without `settled`, one look.
template <typename Sleep>
std::size_t threadsSettled(Sleep sleepMs, std::size_t settled = SIZE_MAX) {
  std::size_t n = threadCount();
  for (int look = 1; look < 200 && n > settled; ++look) {
    sleepMs(1);
    n = threadCount();
  }
  return n;
}

// Unplug and plug cycles of the churn test. Every wait of a plug is on the virtual clock: the
// five-tuner board's start-up spends 0.6 s of it (the bridge's reset pulses of its frontends),
// and the other device streams through all of it, so a cycle is about 1.4 MB of simulated
// broadcast through that graph.
constexpr int kChurnCycles = 1000;
// The heap's mark is taken once the allocator's caches and the process's lazily made tables have
// settled; from there to the end a leak of a kilobyte a cycle adds 900 kB.
constexpr int kHeapWarmUpCycles = 100;
// Room over the mark: the simulated devices keep a log of every I2C transfer and chip message for
// tests to read, and the other device's statistics timer reads its chip once a second of virtual
// time, so the heap grows by about 250 bytes a cycle with nothing left behind (about 230 kB over
// the 900 cycles in the sanitizer's exact count, 270 kB in glibc's, which also holds what its
// arenas keep for the threads that come and go with each plug); a sample or two may be in flight.
constexpr std::size_t kHeapRoom = 512 * 1024;
static_assert(kHeapRoom < (kChurnCycles - kHeapWarmUpCycles) * 1024 * 3 / 4,
              "a leak of a kilobyte a cycle must stay well above the room");

TEST_F(DevicesStartup, UnplugAndPlugCyclesOfAFiveTunerBoardLeaveNothingBehindAndTheOtherStreamUnbroken) {
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=G1; simulated five_tuner serial=F1", 1);
  const std::vector<Listed> tuners = listTuners();
  ASSERT_EQ(tuners.size(), 6u);
  const auto other = std::find_if(tuners.begin(), tuners.end(), [](const Listed& t) { return t.name == kSms3230Tuner; });
  ASSERT_NE(other, tuners.end());
  runGraph(*other);
  ASSERT_FALSE(HasFatalFailure());
  expectStreamsUhf27();
  sink_->takeSamples();
  ContinuityCheck stream;

  struct Use {
    std::size_t heap, descriptors, threads;
  };
  Use mark{};  // descriptors and threads after ten cycles, the heap after the warm-up
  const auto sleep = [this](std::int64_t ms) { sleepMs(ms); };
  for (int cycle = 1; cycle <= kChurnCycles; ++cycle) {
    ASSERT_EQ(devices::unplug("F1"), STATUS_SUCCESS) << "cycle " << cycle;
    ASSERT_EQ(devices::plug("five_tuner", "F1"), STATUS_SUCCESS) << "cycle " << cycle;
    // What the other device delivered meanwhile is checked and let go.
    stream.add(sink_->takeSamples());
    if (cycle == 10) mark = {0, openDescriptors(), threadsSettled(sleep)};
    if (cycle == kHeapWarmUpCycles) mark.heap = heapInUse();
    // A passing thread seen at the tenth cycle would raise the mark: the fewest seen over the next
    // ten cycles is the mark (a thread leaked per cycle still leaves it far below the end's count).
    if (cycle > 10 && cycle <= 20) mark.threads = std::min(mark.threads, threadsSettled(sleep));
  }
  // The board's tuners are all back, under their paths.
  EXPECT_EQ(listTuners().size(), 6u);
  const Use now{heapInUse(), openDescriptors(), threadsSettled(sleep, mark.threads)};
  EXPECT_EQ(now.threads, mark.threads);
  EXPECT_EQ(now.descriptors, mark.descriptors);
  EXPECT_LE(now.heap, mark.heap + kHeapRoom)
      << "heap in use grew from " << mark.heap << " at cycle " << kHeapWarmUpCycles << " to " << now.heap << " at cycle "
      << kChurnCycles;

  // The other device streamed on through all of it.
  sleepMs(1000);
  sink_->waitForSamples(3);
  stream.add(sink_->takeSamples());
  EXPECT_GT(stream.packets, 0u);
  EXPECT_EQ(stream.gaps, 0) << "lost or broken packets on the other device";
}

}  // namespace
