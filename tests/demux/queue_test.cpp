// The queues between the filter's threads: a full queue refuses the copy but counts every
// refusal and traces the first of each run of them with the pin's name; the end-of-stream marker
// is never refused and comes out behind the data; reused nodes carry exactly the new copy; a
// flush still under way when the pin starts again cannot eat the new run's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "filters/demux/worker.h"
#include "platform/win32/clock.h"
#include "tests/demux/demux_support.h"
#include "tests/demux/test_streams.h"

namespace demuxtest {
namespace {

TEST(DemuxQueue, RefusalsAreCountedPerPinAndTracedOncePerBurst) {
  TraceCapture trace;
  demux::DemuxWorker video(2);
  demux::DemuxWorker audio(2);
  video.setName("Video");
  audio.setName("Audio");
  const auto packet = payloadBytes(188, 1);
  // A burst of three refusals on the video pin.
  EXPECT_TRUE(video.put(packet.data(), 188));
  EXPECT_TRUE(video.put(packet.data(), 188));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(video.put(packet.data(), 188));
  EXPECT_EQ(video.refusedCount(), 3u);
  EXPECT_EQ(trace.count("\"Video\" full"), 1);
  // Room again ends the burst; the next refusal starts a new one.
  video.queue().take();
  EXPECT_TRUE(video.put(packet.data(), 188));
  EXPECT_FALSE(video.putDeferred(packet.data(), 188));
  EXPECT_EQ(video.refusedCount(), 4u);
  EXPECT_EQ(trace.count("\"Video\" full"), 2);
  // Counted per pin.
  EXPECT_EQ(audio.refusedCount(), 0u);
  EXPECT_EQ(trace.count("\"Audio\""), 0);
  // An empty copy is no refusal.
  EXPECT_FALSE(audio.put(packet.data(), 0));
  EXPECT_EQ(audio.refusedCount(), 0u);
}

TEST(DemuxQueue, EndOfStreamPassesAFullQueueBehindItsData) {
  demux::CStreamDataQueue queue(2);
  const auto a = payloadBytes(188, 1);
  const auto b = payloadBytes(188, 2);
  bool wasEmpty = false;
  ASSERT_TRUE(queue.put(a.data(), 188, &wasEmpty));
  EXPECT_TRUE(wasEmpty);
  ASSERT_TRUE(queue.put(b.data(), 188, &wasEmpty));
  EXPECT_FALSE(queue.put(a.data(), 188, &wasEmpty));
  ASSERT_TRUE(queue.putEndOfStream(&wasEmpty));
  EXPECT_EQ(queue.count(), 3u);
  auto first = queue.take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->isEndOfStream());
  EXPECT_EQ(std::vector<BYTE>(first->data(), first->data() + first->length), a);
  auto second = queue.take();
  EXPECT_EQ(std::vector<BYTE>(second->data(), second->data() + second->length), b);
  auto marker = queue.take();
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->isEndOfStream());
  EXPECT_FALSE(queue.take());
}

TEST(DemuxQueue, ReusedNodesCarryExactlyTheNewCopy) {
  demux::CStreamDataQueue queue(4);
  // Sizes that shrink and grow across reuse, below and above the in-lock copy size.
  const std::size_t sizes[] = {188, 100, 188, 1000, 300, 188, 5000, 188};
  bool wasEmpty = false;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const auto data = payloadBytes(sizes[i], static_cast<BYTE>(i * 17));
    ASSERT_TRUE(queue.put(data.data(), static_cast<std::uint32_t>(data.size()), &wasEmpty));
    auto node = queue.take();
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->isEndOfStream());
    EXPECT_EQ(std::vector<BYTE>(node->data(), node->data() + node->length), data) << i;
  }
  queue.clear();
  EXPECT_EQ(queue.count(), 0u);
}

// The real clock, but a yield hands the processor to `onYield` (what other threads do meanwhile).
class YieldingClock final : public win32::Clock {
 public:
  std::function<void()> onYield;
  std::int64_t monotonic() override { return real_.monotonic(); }
  std::int64_t systemTime() override { return real_.systemTime(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                 const std::function<bool()>& ready) override {
    return real_.waitUntil(lock, cv, deadline, ready);
  }
  void yield() override {
    if (onYield) onYield();
  }

 private:
  win32::RealClock real_;
};

// A worker that yields after every node, while its producer queues two nodes in the time of each
// yield (a loaded machine hands the processor away for a whole time slice): once its queue is half
// full it stops yielding and catches up, so no copy is refused.
TEST(DemuxWorker, AWorkerFallingBehindStopsYieldingAndLosesNothing) {
  YieldingClock clock;
  win32::ScopedClock scope(clock);
  constexpr std::uint32_t kCapacity = 16;
  constexpr int kCopies = 400;
  const auto packet = payloadBytes(188, 3);
  demux::DemuxWorker worker(kCapacity);
  std::mutex mu;
  std::condition_variable cv;
  int processed = 0;
  int queued = 0;
  int yields = 0;
  std::uint32_t mostQueuedAtAYield = 0;
  const auto feed = [&] {
    if (queued < kCopies && worker.put(packet.data(), 188)) ++queued;
  };
  clock.onYield = [&] {
    ++yields;
    mostQueuedAtAYield = std::max(mostQueuedAtAYield, worker.queue().count());
    feed();
    feed();
  };
  feed();  // from here on only the worker's thread feeds it
  ASSERT_EQ(worker.start(
                [&](demux::CStreamDataQueue::Node&) {
                  std::lock_guard<std::mutex> lock(mu);
                  ++processed;
                  cv.notify_all();
                  return true;
                },
                [] {}),
            S_OK);
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return processed == kCopies; })) << processed;
  }
  worker.stop();
  EXPECT_EQ(worker.refusedCount(), 0u);
  EXPECT_GT(yields, 0) << "a worker keeping up yields after each node";
  EXPECT_LT(mostQueuedAtAYield, kCapacity / 2);
}

TEST(DemuxWorker, StartingAgainWaitsForAFlushUnderWayAndKeepsTheNewData) {
  win32::VirtualClock clock;
  win32::ScopedClock scope(clock);
  std::mutex mu;
  std::condition_variable cv;
  bool inFlush = false;
  bool flushMayEnd = false;
  std::vector<std::uint32_t> processed;
  demux::DemuxWorker worker(16);
  ASSERT_EQ(worker.start(
                [&](demux::CStreamDataQueue::Node& node) {
                  std::lock_guard<std::mutex> lock(mu);
                  processed.push_back(node.length);
                  cv.notify_all();
                  return false;
                },
                [&] {
                  // A slow flush: it waits for the test (the pin's downstream flush can take a while).
                  std::unique_lock<std::mutex> lock(mu);
                  inFlush = true;
                  cv.notify_all();
                  cv.wait_for(lock, std::chrono::seconds(30), [&] { return flushMayEnd; });
                }),
            S_OK);
  // A stop's flush, taken up by the thread.
  worker.signalFlush();
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inFlush; }));
  }
  // The run that follows: its reset waits for the flush to be answered.
  const std::uint64_t waitsBefore = clock.waitsStarted();
  std::atomic<bool> resetReturned{false};
  std::thread starter([&] {
    win32::ClockThread registered;
    worker.resetSignals();
    resetReturned = true;
  });
  while (!resetReturned && clock.waitsStarted() == waitsBefore) std::this_thread::yield();
  EXPECT_FALSE(resetReturned.load());
  {
    std::lock_guard<std::mutex> lock(mu);
    flushMayEnd = true;
  }
  cv.notify_all();
  starter.join();
  // The new run's data goes through.
  const auto data = payloadBytes(188, 9);
  ASSERT_TRUE(worker.put(data.data(), 188));
  std::unique_lock<std::mutex> lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !processed.empty(); }));
  lock.unlock();
  worker.stop();
}

// A flush drops what was queued when it was signalled; what the producer queued after the signal,
// before the thread got round to it (a PCR packet that rebuilds the time base, then the rest of
// its input sample), is the new data and goes through, behind the flush.
TEST(DemuxWorker, AFlushDropsWhatWasQueuedBeforeItAndKeepsWhatCameAfter) {
  win32::VirtualClock clock;
  win32::ScopedClock scope(clock);
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false;
  bool release = false;
  std::vector<std::string> events;
  demux::DemuxWorker worker(16);
  ASSERT_EQ(worker.start(
                [&](demux::CStreamDataQueue::Node& node) {
                  std::unique_lock<std::mutex> lock(mu);
                  events.push_back(std::to_string(node.length));
                  // The first node holds the thread while the test queues and flushes.
                  holding = true;
                  cv.notify_all();
                  cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
                  return false;
                },
                [&] {
                  std::lock_guard<std::mutex> lock(mu);
                  events.push_back("flush");
                  cv.notify_all();
                }),
            S_OK);
  const auto data = payloadBytes(8, 1);
  ASSERT_TRUE(worker.put(data.data(), 1));
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
  }
  ASSERT_TRUE(worker.putDeferred(data.data(), 2));
  ASSERT_TRUE(worker.putDeferred(data.data(), 3));
  worker.signalFlush();
  ASSERT_TRUE(worker.putDeferred(data.data(), 4));
  ASSERT_TRUE(worker.putDeferred(data.data(), 5));
  worker.wakeIfPending();
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= 4; }));
    EXPECT_EQ(events, (std::vector<std::string>{"1", "flush", "4", "5"}));
  }
  worker.stop();
}

}  // namespace
}  // namespace demuxtest
