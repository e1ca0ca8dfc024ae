// The bridge-access set's debug capture (id 12): a ring of 16 x n transfers of the requesting
// device fed by the stream path, saved oldest first to the driver's fixed file under the kernel
// file layer's data root when the capture stops.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/kernel/file.h"
#include "tests/drivers_bridgeset/bridge_device.h"

namespace {

using bridgeset_test::BridgeDevice;

constexpr ULONG kTransfer = 4 * kTsPacketSize;
const ULONG kCaptureTag = makePoolTag("RecL");

class Capture : public BridgeDevice {
 protected:
  void SetUp() override {
    BridgeDevice::SetUp();
    char pattern[] = "/tmp/bridgeset-capture-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    previousRoot_ = kernel::fileRoot();
    kernel::setFileRoot(root_);
    std::filesystem::create_directories(std::filesystem::path(root_) / "c" / "rariridoz");
    file_ = kernel::mapKernelPath(kCaptureFilePath);
    ASSERT_EQ(file_, root_ + "/c/rariridoz/ts.mpg");
    pdc()->transferSize = kTransfer;
  }
  void TearDown() override {
    BridgeDevice::TearDown();
    EXPECT_EQ(kernel::poolStats(kCaptureTag).outstandingBlocks, 0);
    kernel::setFileRoot(previousRoot_);
    std::filesystem::remove_all(root_);
  }

  // Transfer number i: every byte is i, `length` bytes.
  static void feed(DeviceContext* pdc, BYTE i, ULONG length = kTransfer) {
    std::vector<BYTE> transfer(length, i);
    VerozedCaptureTransfer(pdc, transfer.data(), length);
  }
  std::vector<BYTE> saved() {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The transfer numbers of the saved file, one per kTransfer bytes.
  std::vector<int> savedTransfers() {
    const std::vector<BYTE> bytes = saved();
    EXPECT_EQ(bytes.size() % kTransfer, 0u);
    std::vector<int> numbers;
    for (std::size_t at = 0; at + kTransfer <= bytes.size(); at += kTransfer) numbers.push_back(bytes[at]);
    return numbers;
  }
  ULONG count() {
    std::vector<BYTE> value(4);
    EXPECT_EQ(get(0, KSPROPERTY_VEROZED_RECLEN, value), STATUS_SUCCESS);
    return at<ULONG>(value, 0);
  }

  std::string root_, previousRoot_, file_;
};

TEST_F(Capture, TheRingWrapsAtItsCapacityAndIsSavedOldestFirst) {
  ASSERT_EQ(putU32(1, KSPROPERTY_VEROZED_RECLEN, 1), STATUS_SUCCESS);
  EXPECT_EQ(pdc()->ulActiveFilter, 1u);
  EXPECT_TRUE(std::filesystem::exists(file_));
  // Another device's transfers are not this capture's.
  auto other = std::make_unique<DeviceContext>();
  other->transferSize = kTransfer;
  for (BYTE i = 0; i < 20; ++i) {
    feed(pdc(), i);
    feed(other.get(), 0xEE);
  }
  EXPECT_EQ(count(), 4u);  // 20 transfers into 16 places

  const std::int64_t before = bench_.nowMs();
  ASSERT_EQ(putU32(1, KSPROPERTY_VEROZED_RECLEN, 0), STATUS_SUCCESS);
  EXPECT_GE(bench_.nowMs() - before, 1000);  // transfers on their way land first
  std::vector<int> expected;
  for (int i = 4; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(savedTransfers(), expected);

  // A stop with nothing running leaves the file as it is.
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 0), STATUS_SUCCESS);
  EXPECT_EQ(savedTransfers(), expected);
}

TEST_F(Capture, ABeginningRingKeepsShortTransfersAtTheirLength) {
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 2), STATUS_SUCCESS);
  feed(pdc(), 1);
  feed(pdc(), 2, 2 * kTsPacketSize);
  feed(pdc(), 3, kTransfer + 100);  // more than a transfer: the ring keeps one
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 0), STATUS_SUCCESS);
  std::vector<BYTE> expected(kTransfer, 1);
  expected.insert(expected.end(), 2 * kTsPacketSize, 2);
  expected.insert(expected.end(), kTransfer, 3);
  EXPECT_EQ(saved(), expected);
}

TEST_F(Capture, AStartWhileRunningDropsTheRunningCapture) {
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 1), STATUS_SUCCESS);
  feed(pdc(), 1);
  feed(pdc(), 2);
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 3), STATUS_SUCCESS);
  EXPECT_EQ(count(), 0u);
  feed(pdc(), 7);
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 0), STATUS_SUCCESS);
  EXPECT_EQ(savedTransfers(), std::vector<int>{7});
}

TEST_F(Capture, SizesBeyond32BitsAreRefusedBeforeTheFileIsTouched) {
  {
    std::ofstream out(file_, std::ios::binary);
    out << "earlier capture";
  }
  pdc()->transferSize = kUnitBufferSize;  // a high-speed device: 16 x 1750 transfers pass 4 GiB
  const std::int64_t allocations = kernel::poolStats(kCaptureTag).totalAllocations;
  for (ULONG n : {1750u, 0x10000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, n), STATUS_UNSUCCESSFUL);
  }
  EXPECT_EQ(kernel::poolStats(kCaptureTag).totalAllocations, allocations);
  const std::vector<BYTE> kept = saved();
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier capture");
  EXPECT_EQ(count(), 0u);
}

TEST_F(Capture, AFailedStartLeavesNoCapture) {
  kernel::failAllocationsWithTag(kCaptureTag, 1);
  EXPECT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 1), STATUS_UNSUCCESSFUL);
  kernel::clearPoolFaults();
  feed(pdc(), 1);
  EXPECT_EQ(count(), 0u);

  std::filesystem::remove_all(std::filesystem::path(root_) / "c" / "rariridoz");
  EXPECT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 1), STATUS_OBJECT_PATH_NOT_FOUND);
  feed(pdc(), 1);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(kernel::poolStats(kCaptureTag).outstandingBlocks, 0);
}

TEST_F(Capture, AResetEndsTheCaptureWithoutSavingIt) {
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 1), STATUS_SUCCESS);
  feed(pdc(), 1);
  VerozedCaptureReset();
  EXPECT_EQ(kernel::poolStats(kCaptureTag).outstandingBlocks, 0);
  EXPECT_TRUE(saved().empty());
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 0), STATUS_SUCCESS);
  EXPECT_TRUE(saved().empty());
}

TEST_F(Capture, AnotherDevicesResetLeavesTheCaptureAndItsCountAlone) {
  auto other = std::make_unique<DeviceContext>();
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 1), STATUS_SUCCESS);
  feed(pdc(), 1);
  VerozedCaptureReset(other.get());  // the other device starts, powers up or makes an output pin
  feed(pdc(), 2);
  EXPECT_EQ(count(), 2u);
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 0), STATUS_SUCCESS);
  EXPECT_EQ(savedTransfers(), (std::vector<int>{1, 2}));
  VerozedCaptureReset(other.get());
  EXPECT_EQ(count(), 2u) << "the stopped capture's count is still this device's";
  VerozedCaptureReset(pdc());
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(savedTransfers(), (std::vector<int>{1, 2})) << "the saved file stays";
}

// The stream path feeds from its own thread while a tool starts and stops captures.
TEST_F(Capture, FeedingRacesStartsAndStopsSafely) {
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (BYTE i = 0; !done.load(); ++i) feed(pdc(), i);
  });
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 1), STATUS_SUCCESS);
    ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_RECLEN, 0), STATUS_SUCCESS);
    const std::size_t size = saved().size();
    EXPECT_EQ(size % kTransfer, 0u);
    EXPECT_LE(size, std::size_t{16} * kTransfer);
  }
  done = true;
  feeder.join();
}

}  // namespace
