// The stream path end to end: filters of one device in the driver host, their pins through the
// state machine, the streaming thread reading the simulated bridge's tagged bulk pipe, and
// complete 816-packet frames of each filter's own port, in order, with 0x47 restored and time
// stamps. Also: ownership of a slot, a RUN with the tuner off, the last filter ending the thread,
// a restart, misaligned and faulty reads, skipped frames, and an unplug mid-stream.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <optional>

#include "platform/kernel/thread.h"
#include "sim/bridge/ts_feed.h"
#include "tests/drivers_core/driver_host_fixture.h"

namespace {

using drivers_test::FilterPins;
using drivers_test::Frame;
using drivers_test::kSourcePort;
using drivers_test::kUnitSize;
constexpr UCHAR kStreamEndpoint = sim::BridgeUsbDevice::kStreamEndpoint;

class StreamTest : public drivers_test::DriverHostTest {
 protected:
  // Checks a frame: one full unit, every packet the port's own with 0x47 restored, numbered on from
  // `*next` (set from the frame when empty). Returns false at the first fault.
  static bool checkFrame(const Frame& f, int port, std::optional<std::uint32_t>* next, std::string* why,
                         bool gapsAllowed = false) {
    if (f.header.DataUsed != kUnitSize || f.data.size() != kUnitSize) {
      *why = "size " + std::to_string(f.data.size());
      return false;
    }
    for (std::size_t p = 0; p < kUnitSize; p += 188) {
      const std::span<const BYTE> packet(f.data.data() + p, 188);
      if (packet[0] != 0x47) {
        *why = "sync byte at " + std::to_string(p);
        return false;
      }
      const auto info = sim::parseSyntheticPacket(packet);
      if (!info || info->port != port) {
        *why = "foreign packet at " + std::to_string(p);
        return false;
      }
      if (next->has_value() && (gapsAllowed ? info->sequence < **next : info->sequence != **next)) {
        *why = "sequence " + std::to_string(info->sequence) + " for " + std::to_string(**next);
        return false;
      }
      *next = info->sequence + 1;
    }
    return true;
  }
  // Collects `count` frames of one filter and checks them as one run.
  void expectFrames(const FilterPins& f, int port, int count, std::optional<std::uint32_t>* next) {
    LONGLONG lastTime = -1;
    for (int i = 0; i < count; ++i) {
      Frame frame;
      ASSERT_EQ(collect(f.transport, &frame), STATUS_SUCCESS) << "frame " << i;
      std::string why;
      ASSERT_TRUE(checkFrame(frame, port, next, &why)) << "frame " << i << ": " << why;
      EXPECT_TRUE(frame.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
      EXPECT_GE(frame.header.PresentationTime.Time, lastTime);
      lastTime = frame.header.PresentationTime.Time;
    }
  }
};

TEST_F(StreamTest, TwoFiltersEachReceiveCompleteFramesOfTheirOwnPortOnly) {
  FilterPins a = open(0);
  FilterPins b = open(2);
  ASSERT_EQ(run(a, 8), STATUS_SUCCESS);
  ASSERT_EQ(run(b, 8), STATUS_SUCCESS);
  std::optional<std::uint32_t> nextA, nextB;
  expectFrames(a, kSourcePort[0], 6, &nextA);
  expectFrames(b, kSourcePort[2], 6, &nextB);

  // B leaves; A goes on with the same thread.
  stop(b);
  ASSERT_EQ(submitFrames(a.transport, 3), STATUS_SUCCESS);
  expectFrames(a, kSourcePort[0], 4, &nextA);
  // The last filter to stop ends the thread.
  stop(a);
  EXPECT_EQ(device_.pendingReads(kStreamEndpoint), 0) << "the streaming thread ended with its reads";
  sleepMs(1000);
  EXPECT_EQ(device_.pendingReads(kStreamEndpoint), 0);
  EXPECT_FALSE(chips_[0].tuned().powered) << "a stop switches the tuner off";

  // A restart streams again.
  ASSERT_EQ(run(a, 4), STATUS_SUCCESS);
  std::optional<std::uint32_t> again;
  // Frames from before the stop come back empty; skip to the new ones.
  Frame frame;
  while (collect(a.transport, &frame) == STATUS_SUCCESS && frame.header.DataUsed == 0) {
  }
  std::string why;
  ASSERT_TRUE(checkFrame(frame, kSourcePort[0], &again, &why)) << why;
  expectFrames(a, kSourcePort[0], 2, &again);
  stop(a);
  closeAll(a);
  closeAll(b);
}

TEST_F(StreamTest, OnlyTheOwnerOfASlotMayRunItAndRunNeedsTheTuner) {
  FilterPins first = open(1);
  FilterPins second = open(1);
  ASSERT_EQ(goTo(first, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  EXPECT_TRUE(chips_[1].tuned().powered);
  EXPECT_EQ(setState(second.antenna, KSSTATE_ACQUIRE), STATUS_UNSUCCESSFUL) << "the slot is owned";
  ASSERT_EQ(goTo(first, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_FALSE(chips_[1].tuned().powered);
  ASSERT_EQ(setState(second.antenna, KSSTATE_ACQUIRE), STATUS_SUCCESS) << "free once the owner stopped";
  ASSERT_EQ(setState(second.antenna, KSSTATE_STOP), STATUS_SUCCESS);

  // A tuner the board will not power: ACQUIRE goes through, RUN does not and starts nothing.
  board_->refuse[TB_TunerPowerSaving] = -1;
  ASSERT_EQ(setState(second.antenna, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  ASSERT_EQ(setState(second.antenna, KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(setState(second.antenna, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
  sleepMs(500);
  EXPECT_EQ(device_.pendingReads(kStreamEndpoint), 0) << "no stream for a refused RUN";
  board_->refuse[TB_TunerPowerSaving] = 0;
  ASSERT_EQ(setState(second.antenna, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  ASSERT_EQ(setState(second.antenna, KSSTATE_STOP), STATUS_SUCCESS);

  // From a fresh start the second filter runs and a later RUN starts the thread.
  ASSERT_EQ(run(second, 3), STATUS_SUCCESS);
  std::optional<std::uint32_t> next;
  expectFrames(second, kSourcePort[1], 2, &next);
  EXPECT_GT(device_.pendingReads(kStreamEndpoint), 0);
  EXPECT_EQ(setState(first.antenna, KSSTATE_ACQUIRE), STATUS_UNSUCCESSFUL) << "TS is running";
  stop(second);
  closeAll(first);
  closeAll(second);
}

TEST_F(StreamTest, AMisalignedPipeAndTransferErrorsStillGiveWholeOrderedFrames) {
  model_.setStreamStartOffset(128);
  FilterPins a = open(4);
  ASSERT_EQ(run(a, 10), STATUS_SUCCESS);
  std::optional<std::uint32_t> next;
  expectFrames(a, kSourcePort[4], 3, &next);
  // A transaction error makes the thread reset the pipe; the stream goes on where it was.
  const int resets = device_.streamPipeResets();
  device_.failStreamReads(1, USBD_STATUS_XACT_ERROR);
  sleepMs(1000);
  EXPECT_GT(device_.streamPipeResets(), resets);
  expectFrames(a, kSourcePort[4], 7, &next);
  // Reads of a length that is no multiple of 188 are dropped whole: a gap, but every packet
  // still whole and the port's own.
  model_.setStreamOddLengths(2, 4000);
  sleepMs(1000);
  ASSERT_EQ(submitFrames(a.transport, 4), STATUS_SUCCESS);
  std::string why;
  for (int i = 0; i < 4; ++i) {
    Frame frame;
    ASSERT_EQ(collect(a.transport, &frame), STATUS_SUCCESS);
    ASSERT_TRUE(checkFrame(frame, kSourcePort[4], &next, &why, true)) << why;
  }
  stop(a);
  closeAll(a);
}

TEST_F(StreamTest, UnitsWithoutAQueuedFrameAreSkippedWhole) {
  FilterPins a = open(3);
  ASSERT_EQ(run(a, 1), STATUS_SUCCESS);
  std::optional<std::uint32_t> next;
  expectFrames(a, kSourcePort[3], 1, &next);
  sleepMs(2000);  // units arrive with no frame to take them
  ASSERT_EQ(submitFrames(a.transport, 2), STATUS_SUCCESS);
  Frame frame;
  ASSERT_EQ(collect(a.transport, &frame), STATUS_SUCCESS);
  std::optional<std::uint32_t> resumed;
  std::string why;
  ASSERT_TRUE(checkFrame(frame, kSourcePort[3], &resumed, &why)) << why;
  const std::uint32_t first = *resumed - 816;
  EXPECT_GT(first, *next);
  EXPECT_EQ((first - *next) % 816, 0u) << "only whole units are lost";
  stop(a);
  closeAll(a);
}

TEST_F(StreamTest, UnplugMidStreamEndsCleanly) {
  FilterPins a = open(0);
  FilterPins b = open(1);
  ASSERT_EQ(run(a, 4), STATUS_SUCCESS);
  ASSERT_EQ(run(b, 4), STATUS_SUCCESS);
  std::optional<std::uint32_t> next;
  expectFrames(a, kSourcePort[0], 1, &next);
  ASSERT_EQ(host_->unplug(deviceId_), STATUS_SUCCESS);
  closeAll(a);
  closeAll(b);
  EXPECT_FALSE(host_->devicePresent(deviceId_));
}

// The antenna pin stops and starts the stream while the transport pin keeps processing the frames
// a client keeps queued: every frame comes back either whole or empty, never half-filled or from a
// stale stream, and nothing is left behind.
TEST_F(StreamTest, StoppingAndStartingWhileAClientKeepsFramesQueuedKeepsEveryFrameWhole) {
  FilterPins a = open(0);
  ASSERT_EQ(run(a, 4), STATUS_SUCCESS);
  std::atomic<bool> done{false};
  std::atomic<int> whole{0};
  std::atomic<int> broken{0};
  std::string firstFault;
  std::mutex endMutex;
  std::condition_variable endChanged;
  bool ended = false;
  std::thread client([&] {
    win32::ClockThread registered;
    while (!done) {
      submitFrames(a.transport, 2);
      Frame frame;
      while (collect(a.transport, &frame, 100) == STATUS_SUCCESS) {
        if (frame.header.DataUsed == 0) continue;  // flushed by a stop
        std::optional<std::uint32_t> next;
        std::string why;
        if (checkFrame(frame, kSourcePort[0], &next, &why)) {
          ++whole;
        } else if (broken++ == 0) {
          firstFault = why;
        }
      }
    }
    std::lock_guard g(endMutex);
    ended = true;
    endChanged.notify_all();
  });
  for (int round = 0; round < 10; ++round) {
    EXPECT_EQ(setState(a.antenna, KSSTATE_PAUSE), STATUS_SUCCESS);
    sleepMs(20 + 10 * round);
    EXPECT_EQ(setState(a.antenna, KSSTATE_RUN), STATUS_SUCCESS);
    sleepMs(100 + 150 * round);
  }
  done = true;
  {
    // Waited for through the clock: the client's last collect times out in virtual time.
    std::unique_lock lock(endMutex);
    win32::currentClock().waitUntil(lock, endChanged, win32::kNoDeadline, [&] { return ended; });
  }
  client.join();
  EXPECT_EQ(broken.load(), 0) << firstFault;
  EXPECT_GT(whole.load(), 0);
  stop(a);
  closeAll(a);
}

}  // namespace
