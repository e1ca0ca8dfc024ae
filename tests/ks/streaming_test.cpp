// Pin states, frames through stream pointers, power, and surprise removal mid-stream.
#include <thread>

#include "tests/ks/host_fixture.h"

namespace {

using kstest::Frame;
using kstest::HostTest;

constexpr ULONG kFrameTag = makePoolTag("KSfr");

TEST_F(HostTest, StatesStepInThePlatformOrderAndFramesComeBackInOrder) {
  const ULONG filter = openFilter();
  const ULONG antenna = openAntenna(filter);
  const ULONG capture = openCapture(filter);
  ASSERT_EQ(setState(capture, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  // Frames queued before RUN wait for it.
  ASSERT_EQ(submitReads(capture, 8), STATUS_SUCCESS);
  ASSERT_EQ(setState(capture, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(pinState(capture), KSSTATE_RUN);
  EXPECT_EQ(toyLog(filter, toy::kStateLog), (std::vector<ULONG>{0x01, 0x12, 0x23}));

  LONGLONG lastTime = 0;
  for (ULONG n = 0; n < 8; ++n) {
    Frame f;
    ASSERT_EQ(collect(capture, &f), STATUS_SUCCESS) << "frame " << n;
    EXPECT_EQ(kstest::sequenceOf(f), n);
    EXPECT_EQ(f.header.DataUsed, toy::kChunkSize);
    ASSERT_EQ(f.data.size(), toy::kChunkSize);
    EXPECT_EQ(f.data, toy::chunk(n));
    EXPECT_EQ(f.header.FrameExtent, 4096u);
    EXPECT_TRUE(f.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    EXPECT_GE(f.header.PresentationTime.Time, lastTime);
    lastTime = f.header.PresentationTime.Time;
  }
  EXPECT_EQ(collect(capture, nullptr), STATUS_NO_MORE_ENTRIES);

  ASSERT_EQ(setState(capture, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(toyLog(filter, toy::kStateLog), (std::vector<ULONG>{0x01, 0x12, 0x23, 0x32, 0x21, 0x10}));
  EXPECT_EQ(close(capture), STATUS_SUCCESS);
  EXPECT_EQ(close(antenna), STATUS_SUCCESS);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
  EXPECT_EQ(kernel::poolStats(kFrameTag).outstandingBlocks, 0);
}

// The pin keeps the blocks of frames the reader has collected. The driver's stream pointer may still
// hold the last frame of a round when the next is asked for, so that one round may need one block
// more; after that every round is served from the kept blocks.
TEST_F(HostTest, LaterReadsOfTheSameSizeReuseTheBlocksOfCollectedFrames) {
  const ULONG filter = openFilter();
  const ULONG antenna = openAntenna(filter);
  const ULONG capture = openCapture(filter);
  ASSERT_EQ(setState(capture, KSSTATE_RUN), STATUS_SUCCESS);
  ULONG sequence = 0;
  auto readRound = [&](ULONG frameSize) {
    ASSERT_EQ(submitReads(capture, 4, frameSize), STATUS_SUCCESS);
    for (int n = 0; n < 4; ++n, ++sequence) {
      Frame f;
      ASSERT_EQ(collect(capture, &f, 5000, frameSize), STATUS_SUCCESS) << "frame " << sequence;
      EXPECT_EQ(kstest::sequenceOf(f), sequence);
    }
  };
  const auto allocated = [] { return kernel::poolStats(kFrameTag).totalAllocations; };
  const std::int64_t before = allocated();
  readRound(4096);
  EXPECT_EQ(allocated() - before, 4);
  const std::int64_t afterFirst = allocated();
  for (int round = 0; round < 8; ++round) readRound(4096);
  EXPECT_LE(allocated() - afterFirst, 1) << "eight rounds of four frames";
  // Blocks of another size are new.
  const std::int64_t beforeLarger = allocated();
  readRound(8192);
  EXPECT_EQ(allocated() - beforeLarger, 4);

  ASSERT_EQ(setState(capture, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(close(capture), STATUS_SUCCESS);
  EXPECT_EQ(close(antenna), STATUS_SUCCESS);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
  EXPECT_EQ(kernel::poolStats(kFrameTag).outstandingBlocks, 0);
}

TEST_F(HostTest, ARefusedStepLeavesThePinWhereItGot) {
  const ULONG filter = openFilter();
  const ULONG capture = openCapture(filter);
  ASSERT_EQ(toySet(filter, toy::kRefuseRun, 1), STATUS_SUCCESS);
  EXPECT_EQ(setState(capture, KSSTATE_RUN), static_cast<NTSTATUS>(toy::kRefusedRunStatus));
  EXPECT_EQ(pinState(capture), KSSTATE_PAUSE);
  EXPECT_EQ(toyLog(filter, toy::kStateLog), (std::vector<ULONG>{0x01, 0x12}));

  // A pin that processes in RUN only leaves its frames alone in PAUSE.
  ASSERT_EQ(submitReads(capture, 1), STATUS_SUCCESS);
  EXPECT_EQ(collect(capture, nullptr, 200), STATUS_IO_TIMEOUT);
  ASSERT_EQ(toySet(filter, toy::kRefuseRun, 0), STATUS_SUCCESS);
  ASSERT_EQ(setState(capture, KSSTATE_RUN), STATUS_SUCCESS);
  Frame f;
  ASSERT_EQ(collect(capture, &f), STATUS_SUCCESS);
  EXPECT_EQ(kstest::sequenceOf(f), 0u);
  EXPECT_EQ(close(capture), STATUS_SUCCESS);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

TEST_F(HostTest, ReadRequestsAreChecked) {
  const ULONG filter = openFilter();
  const ULONG capture = openCapture(filter);
  EXPECT_EQ(submitReads(capture, 1), STATUS_INVALID_DEVICE_STATE) << "reads in STOP";
  ASSERT_EQ(setState(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(submitReads(capture, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(submitReads(capture, 1, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(submitReads(capture, 1, ks::kMaxFrameSize + 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(submitReads(capture, ks::kMaxFramesPerRead + 1), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(submitReads(capture, 1), STATUS_SUCCESS);
  ks::CollectRequest c{0, 0};
  BYTE small[64];
  ULONG needed = 0;
  EXPECT_EQ(io(capture, ks::IOCTL_KSHOST_COLLECT_FRAME, &c, sizeof c, small, sizeof small, &needed),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, ks::kStreamHeaderWireSize + 4096);
  EXPECT_EQ(submitReads(filter, 1), STATUS_INVALID_HANDLE) << "reads go to pins";
  EXPECT_EQ(close(filter), STATUS_SUCCESS) << "closing the filter closes its pins";
  EXPECT_EQ(close(capture), STATUS_INVALID_HANDLE);
}

TEST_F(HostTest, ClosingARunningPinStepsItDownAndEndsItsReads) {
  const ULONG filter = openFilter();
  const ULONG capture = openCapture(filter);
  ASSERT_EQ(setState(capture, KSSTATE_RUN), STATUS_SUCCESS);
  device_.holdData = true;
  ASSERT_EQ(submitReads(capture, 3), STATUS_SUCCESS);
  EXPECT_EQ(close(capture), STATUS_SUCCESS);
  EXPECT_EQ(toyLog(filter, toy::kStateLog), (std::vector<ULONG>{0x01, 0x12, 0x23, 0x32, 0x21, 0x10}));
  EXPECT_EQ(kernel::poolStats(kFrameTag).outstandingBlocks, 0);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

TEST_F(HostTest, SuspendAndResumeReachDriverAndBus) {
  const ULONG filter = openFilter();
  ASSERT_EQ(host_->suspend(deviceId_), STATUS_SUCCESS);
  EXPECT_EQ(device_.powerState(), PowerDeviceD3);
  ASSERT_EQ(host_->resume(deviceId_), STATUS_SUCCESS);
  EXPECT_EQ(device_.powerState(), PowerDeviceD0);
  EXPECT_EQ(toyLog(filter, toy::kPowerLog), (std::vector<ULONG>{0x14, 0x41}));
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

TEST_F(HostTest, UnplugMidStreamEndsEveryPendingReadWithoutLeaks) {
  const ULONG filter = openFilter();
  const ULONG antenna = openAntenna(filter);
  const ULONG capture = openCapture(filter);
  ASSERT_EQ(setState(capture, KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(submitReads(capture, 2), STATUS_SUCCESS);
  Frame f;
  ASSERT_EQ(collect(capture, &f), STATUS_SUCCESS);
  ASSERT_EQ(collect(capture, &f), STATUS_SUCCESS);

  // The device goes quiet; four reads wait, one reader blocks on the first of them.
  device_.holdData = true;
  ASSERT_EQ(submitReads(capture, 4), STATUS_SUCCESS);
  NTSTATUS blockedResult = STATUS_PENDING;
  std::thread reader([&] {
    win32::ClockThread registered;
    blockedResult = collect(capture, nullptr, INFINITE);
  });
  clock_.waitForBlocked(2);  // the reader and the driver's stream thread
  ASSERT_EQ(host_->unplug(deviceId_), STATUS_SUCCESS);
  reader.join();
  EXPECT_EQ(blockedResult, STATUS_CANCELLED);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(collect(capture, nullptr), STATUS_CANCELLED);
  EXPECT_EQ(collect(capture, nullptr), STATUS_DEVICE_REMOVED);
  EXPECT_EQ(submitReads(capture, 1), STATUS_DEVICE_REMOVED);
  ULONG gain = 0;
  EXPECT_EQ(toyGet(filter, toy::kGain, &gain), STATUS_DEVICE_REMOVED);
  EXPECT_TRUE(host_->filters().empty());
  EXPECT_FALSE(host_->devicePresent(deviceId_));

  // The device goes with its last handle.
  EXPECT_EQ(close(capture), STATUS_SUCCESS);
  EXPECT_EQ(close(antenna), STATUS_SUCCESS);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
  EXPECT_EQ(kernel::poolStats(kFrameTag).outstandingBlocks, 0);
  EXPECT_EQ(host_->unplug(deviceId_), STATUS_NO_SUCH_DEVICE);
}

TEST_F(HostTest, ADeviceThatPullsItsOwnPlugIsNoticed) {
  const ULONG filter = openFilter();
  device_.unplug();
  ULONG gain = 0;
  EXPECT_EQ(toyGet(filter, toy::kGain, &gain), STATUS_DEVICE_REMOVED);
  EXPECT_TRUE(host_->filters().empty());
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

}  // namespace
