// Faults of the bridge's TS pipe (misaligned start, odd lengths, bad tags, USB errors, no data) and
// its pacing on the virtual clock.
#include <gtest/gtest.h>

#include "tests/sim_bridge/bridge_fixture.h"

namespace {

using simbridgetest::Bytes;
using simbridgetest::FakeTuner;
using simbridgetest::packetsOf;
using simbridgetest::StreamRead;

class BridgeStreamFaults : public simbridgetest::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    enablePort(1);
    wire(1, tuner_);
    tuner_.tune(521000);
  }
  // The sequence number of a packet of port 1 (tag restored), or -1 when it is none.
  static long sequenceOf(Bytes packet) {
    packet[0] = 0x47;
    const auto info = sim::parseSyntheticPacket(packet);
    return info ? static_cast<long>(info->sequence) : -1;
  }
  // Checks that `stream` holds port 1's packets `first`, `first` + 1, ... under port 1's tag.
  void expectRun(const Bytes& stream, long first) {
    long expected = first;
    for (const Bytes& p : packetsOf(stream)) {
      EXPECT_EQ(p[0], tagOf(1));
      EXPECT_EQ(sequenceOf(p), expected++);
    }
  }
  FakeTuner tuner_;
  FakeTuner second_;
};

TEST_F(BridgeStreamFaults, AStartOffsetMisalignsEveryReadAndCarriesTheCutPacket) {
  model_.setStreamStartOffset(128);
  constexpr ULONG kRead = 188 * 6;
  device_->setStreamChunkBytes(kRead);
  Bytes stream;
  for (int i = 0; i < 3; ++i) {
    const StreamRead r = readStream(kRead);
    ASSERT_EQ(r.data.size(), kRead);
    // Tags stand 128 bytes into each read, 188 apart.
    for (std::size_t at = 128; at < kRead; at += 188) EXPECT_EQ(r.data[at], tagOf(1)) << "read " << i << " at " << at;
    stream.insert(stream.end(), r.data.begin(), r.data.end());
  }
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 128), Bytes(128, sim::TsFeed::kFiller));
  expectRun(Bytes(stream.begin() + 128, stream.end()), 0);
}

TEST_F(BridgeStreamFaults, OddLengthsAreCutFromTheStreamWhichGoesOnAfterThem) {
  model_.setStreamOddLengths(2, 4000);
  constexpr ULONG kRead = 188 * 30;
  device_->setStreamChunkBytes(kRead);
  Bytes stream;
  for (const std::size_t expected : {std::size_t{4000}, std::size_t{4000}, std::size_t{kRead}}) {
    const StreamRead r = readStream(kRead);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.data.size(), expected);
    stream.insert(stream.end(), r.data.begin(), r.data.end());
  }
  expectRun(stream, 0);
}

TEST_F(BridgeStreamFaults, BadTagsReplaceTheTagOfTheNextPackets) {
  model_.setStreamBadTags(3, 0xE7);
  constexpr ULONG kRead = 188 * 5;
  device_->setStreamChunkBytes(kRead);
  const std::vector<Bytes> packets = packetsOf(readStream(kRead).data);
  ASSERT_EQ(packets.size(), 5u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i][0], i < 3 ? 0xE7 : tagOf(1)) << i;
    EXPECT_EQ(sequenceOf(packets[i]), static_cast<long>(i));
  }
}

TEST_F(BridgeStreamFaults, UsbErrorsFailReadsWithoutLosingTheStream) {
  constexpr USBD_STATUS kErrors[] = {USBD_STATUS_XACT_ERROR, USBD_STATUS_BABBLE_DETECTED,
                                     USBD_STATUS_DEV_NOT_RESPONDING, USBD_STATUS_BUFFER_OVERRUN};
  device_->setStreamChunkBytes(188);
  long next = 0;
  for (const USBD_STATUS error : kErrors) {
    SCOPED_TRACE(testing::Message() << std::hex << error);
    device_->failStreamReads(1, error);
    const StreamRead failed = readStream(188);
    EXPECT_FALSE(NT_SUCCESS(failed.status));
    EXPECT_EQ(failed.usbd, error);
    EXPECT_TRUE(failed.data.empty());
    const StreamRead ok = readStream(188);
    ASSERT_EQ(ok.status, STATUS_SUCCESS);
    EXPECT_EQ(sequenceOf(ok.data), next++);
  }
}

TEST_F(BridgeStreamFaults, AStallLastsUntilThePipeIsReset) {
  device_->setStreamChunkBytes(188);
  device_->stallStream();
  for (int i = 0; i < 2; ++i) {
    const StreamRead r = readStream(188);
    EXPECT_FALSE(NT_SUCCESS(r.status));
    EXPECT_EQ(r.usbd, USBD_STATUS_STALL_PID);
  }
  ASSERT_EQ(resetStreamPipe(), STATUS_SUCCESS);
  EXPECT_EQ(device_->streamPipeResets(), 1);
  const StreamRead r = readStream(188);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(sequenceOf(r.data), 0);
}

TEST_F(BridgeStreamFaults, NoDataLeavesReadsWaitingWhileThePacketBufferReportsData) {
  model_.setStreamNoData(true);
  device_->setStreamChunkBytes(188);
  EXPECT_EQ(readRegister(sim::BridgeModel::kRegPsbLevel), 16);
  const std::int64_t t0 = virtualMs();
  const StreamRead waited = readStream(188, 1000);
  EXPECT_EQ(waited.status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(virtualMs() - t0, 1000);
  EXPECT_EQ(device_->pendingReads(sim::BridgeUsbDevice::kStreamEndpoint), 0);
  model_.setStreamNoData(false);
  const StreamRead r = readStream(188);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(sequenceOf(r.data), 0);
}

TEST_F(BridgeStreamFaults, AnUnplugFailsTheWaitingReads) {
  model_.setStreamNoData(true);
  device_->setStreamChunkBytes(188);
  auto first = submitStreamRead(188);
  auto second = submitStreamRead(188);
  device_->unplug();
  for (auto* read : {first.get(), second.get()}) {
    const StreamRead r = finish(*read);
    EXPECT_FALSE(NT_SUCCESS(r.status));
    EXPECT_EQ(r.usbd, USBD_STATUS_DEVICE_GONE);
  }
}

// ---- pacing

TEST_F(BridgeStreamFaults, PacedReadsCompleteWhenTheirBytesHaveArrived) {
  struct Case {
    int ports;
    std::uint64_t bytesPerSecondPerPort;
    std::int64_t ticksPerRead;
  };
  // 188 * 50 bytes per read.
  constexpr Case kCases[] = {
      {1, 940'000, 100'000},  // 10 ms
      {2, 940'000, 50'000},   // two ports fill the pipe twice as fast
      {1, 3'000'000, 31'334},  // rounded up to the next tick
  };
  enablePort(3);
  wire(3, second_);
  constexpr ULONG kRead = 188 * 50;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.ports << " ports at " << c.bytesPerSecondPerPort);
    if (c.ports == 2) second_.tune(635000);
    else second_.locked = false;
    start({.streamChunkBytes = kRead, .streamBytesPerSecond = c.bytesPerSecondPerPort});
    const std::int64_t t0 = win32::monotonicNow();
    std::unique_ptr<simbridgetest::PendingRead> reads[3];
    for (auto& read : reads) read = submitStreamRead(kRead);
    for (int i = 0; i < 3; ++i) {
      const StreamRead r = finish(*reads[i]);
      ASSERT_EQ(r.status, STATUS_SUCCESS);
      EXPECT_EQ(r.data.size(), kRead);
      EXPECT_EQ(r.completedAt - t0, (i + 1) * c.ticksPerRead) << "read " << i;
    }
    // A read submitted after a pause starts counting from its own submission.
    clock_.advanceMs(500);
    const std::int64_t t1 = win32::monotonicNow();
    auto late = submitStreamRead(kRead);
    EXPECT_EQ(finish(*late).completedAt - t1, c.ticksPerRead);
  }
}

TEST_F(BridgeStreamFaults, UnpacedReadsCompleteAtTheTimeTheyAreSubmitted) {
  device_->setStreamChunkBytes(188 * 816);
  const std::int64_t t0 = win32::monotonicNow();
  std::unique_ptr<simbridgetest::PendingRead> reads[6];
  for (auto& read : reads) read = submitStreamRead(188 * 816);
  Bytes stream;
  for (auto& read : reads) {
    const StreamRead r = finish(*read);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.completedAt, t0);
    stream.insert(stream.end(), r.data.begin(), r.data.end());
  }
  expectRun(stream, 0);
}

}  // namespace
