// Unplug and plug cycles of a five-tuner board beside a running stream on another device: the
// process's heap, descriptors and threads stay where they were after the first cycles, and the other
// stream loses nothing; plugs whose start fails or that are pulled out while they start likewise
// leave nothing behind. On its own, outside the thread-sanitizer run: its cycles are long there.
#include <dirent.h>
#include <malloc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/win32/clock.h"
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

// Plugs that fail cost nothing once they have: a device whose start fails (its bridge answers
// nothing) and one pulled out while it starts, each again and again. The process's heap,
// descriptors and threads after the first few are where they are after all of them.
constexpr int kFailedPlugs = 200;
constexpr int kFailedPlugsWarmUp = 20;
// Room over the heap's mark for allocator caches and the arenas of the threads that come and go
// (about 2 kB in all here): a board left behind takes over a megabyte a cycle, and a message kept
// for each failed start (some 700 bytes) more than this over the cycles.
constexpr std::size_t kFailedPlugsHeapRoom = 48 * 1024;
static_assert(kFailedPlugsHeapRoom < (kFailedPlugs - kFailedPlugsWarmUp) * 700 / 2,
              "a message kept for each failed start must stay well above the room");

TEST_F(DevicesStartup, PlugsThatFailOrArePulledOutWhileTheyStartLeaveNothingBehind) {
  registerSlowStartingBoard();
  static const sim::BoardModelRegistration silent(
      {"silent_five_stream", sim::FiveStreamBoard::kVendorId,
       sim::FiveStreamBoard::productId(sim::FiveStreamBoard::Wiring::kVolqk2nb9), "SILENT-1", {}, [] {
         auto board = sim::pluggedBoard<sim::FiveStreamBoard, sim::FiveStreamBoard::Wiring::kVolqk2nb9>();
         static_cast<sim::SimUsbDevice&>(board->device()).faults().failNextTransfers(1 << 20, USBD_STATUS_DEV_NOT_RESPONDING);
         return board;
       }});
  setenv(devices::kDevicesVariable, "simulated sms3230 serial=G1", 1);
  ASSERT_EQ(listTuners().size(), 1u);

  struct Use {
    std::size_t heap, descriptors, threads;
  };
  Use mark{};
  const auto sleep = [this](std::int64_t ms) { sleepMs(ms); };
  for (int cycle = 1; cycle <= kFailedPlugs; ++cycle) {
    EXPECT_FALSE(NT_SUCCESS(devices::plug("silent_five_stream", "X1"))) << "cycle " << cycle;
    // The slow board's start takes about a minute: it is pulled out once it is under way.
    std::atomic<bool> ended{false};
    NTSTATUS plugged = STATUS_SUCCESS;
    std::thread plugging = win32::startClockThread([&] {
      plugged = devices::plug("slow_five_stream", "S1");
      ended = true;
    });
    while (devices::devicesStarting() == 0) sleepMs(1);
    EXPECT_EQ(devices::unplug("S1"), STATUS_SUCCESS) << "cycle " << cycle;
    while (!ended) sleepMs(1);
    plugging.join();
    EXPECT_FALSE(NT_SUCCESS(plugged)) << "cycle " << cycle;
    if (cycle == kFailedPlugsWarmUp) mark = {heapInUse(), openDescriptors(), threadsSettled(sleep)};
  }
  // Neither is listed: neither came up, and the settings do not name them. The failure said again
  // and again is kept once.
  EXPECT_EQ(devices::attachedDevices().size(), 1u);
  EXPECT_EQ(devices::messages().size(), 1u);
  const Use now{heapInUse(), openDescriptors(), threadsSettled(sleep, mark.threads)};
  EXPECT_EQ(now.threads, mark.threads);
  EXPECT_EQ(now.descriptors, mark.descriptors);
  EXPECT_LE(now.heap, mark.heap + kFailedPlugsHeapRoom)
      << "heap in use grew from " << mark.heap << " at cycle " << kFailedPlugsWarmUp << " to " << now.heap;
}

}  // namespace
