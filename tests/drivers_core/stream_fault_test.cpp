// Faults in the middle of a stream: a bulk read that fails (stall, transaction error, a device that
// stops responding), a transfer of garbage, and a command pipe that keeps failing while the stream
// waits for the bridge's packet buffer. Each is told to the device's fault listener (the host logs
// it with the device's name), and the failing command pipe is not polled ever faster.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "drivers/it9300_lib/device.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/it9300.h"
#include "platform/kernel/thread.h"
#include "platform/usb/urb.h"
#include "tests/drivers_core/paced_bridge.h"
#include "tests/drivers_core/pin_thread.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace {

using drivertest::pacedStream;

class StreamFault : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    drivertest::readyToStream(bench_.pdc(), &fdo_);
    bench_.model().setPortSource(0, [] { return sim::PortTuning{true, 557143, 0}; });
    bench_.model().setReg(0, 0xDA4C, 1);
    bench_.device().setFaultListener([this](const std::string& what) {
      std::lock_guard g(mu_);
      faults_.push_back(what);
    });
  }
  void TearDown() override {
    bench_.model().setPortSource(0, nullptr);
    kernel::waitForKernelThreads();
  }
  void start() { drivertest::startPinThread(bench_.pdc()); }
  void stop() { drivertest::stopPinThread(bench_.pdc()); }
  static void sleepMs(std::int64_t ms) { drivertest::sleepMs(ms); }
  // Waits (in clock time, up to ten seconds) until `done` holds.
  template <class F>
  bool waitFor(F done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      sleepMs(10);
    }
    return done();
  }
  std::vector<std::string> faults() {
    std::lock_guard g(mu_);
    return faults_;
  }
  std::vector<std::string> givenUp() { return givenUp_.heard(); }
  bool faultSays(const std::string& words) {
    for (const std::string& f : faults())
      if (f.find(words) != std::string::npos) return true;
    return false;
  }

  it9300_test::BridgeBench bench_{{}, pacedStream()};
  DEVICE_OBJECT fdo_{};
  std::mutex mu_;
  std::vector<std::string> faults_;
  drivertest::GivenUpWords givenUp_{bench_};
};

// A failed read is told with what happened; a stall or transaction error resets the stream pipe
// and the stream flows on, a device that does not respond is given up.
TEST_F(StreamFault, AReadThatFailsMidStreamIsToldAndTheStreamRecoversOrTheDeviceIsGivenUp) {
  struct Case {
    USBD_STATUS status;
    const char* told;
    bool givenUp;
  };
  const Case cases[] = {
      {USBD_STATUS_STALL_PID, "failed mid-stream (USBD status 0xC0000004, a stall); the stream pipe is reset", false},
      {USBD_STATUS_XACT_ERROR, "a transaction error); the stream pipe is reset", false},
      {USBD_STATUS_BUFFER_OVERRUN, "more data than the read could hold); its data is lost", false},
      {USBD_STATUS_DEV_NOT_RESPONDING, "the device does not respond); the device is given up", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    {
      std::lock_guard g(mu_);
      faults_.clear();
    }
    DeviceContext* pdc = bench_.pdc();
    pdc->deviceGone = 0;
    start();
    ASSERT_TRUE(waitFor([&] { return pdc->completedTransfers >= 6; }));
    bench_.device().faults().failNextTransfers(2, c.status, sim::BridgeUsbDevice::kStreamEndpoint);
    EXPECT_TRUE(waitFor([&] { return faultSays(c.told); })) << (faults().empty() ? "" : faults().back());
    EXPECT_TRUE(waitFor([&] { return !pdc->bResetTs; }));
    EXPECT_EQ(pdc->deviceGone != 0, c.givenUp);
    // A device given up is given up once, in these words, and the host hears of it.
    const std::vector<std::string> heard = givenUp();
    EXPECT_EQ(heard.size(), c.givenUp ? 1u : 0u);
    if (c.givenUp && !heard.empty()) EXPECT_NE(heard[0].find(c.told), std::string::npos) << heard[0];
    if (!c.givenUp) {
      const ULONG before = pdc->completedTransfers;
      EXPECT_TRUE(waitFor([&] { return pdc->completedTransfers >= before + 4; })) << "the stream flows on";
    }
    stop();
    bench_.device().faults().clear();
  }
}

// A transfer with no packet start anywhere in it is told as garbage.
TEST_F(StreamFault, ATransferOfGarbageIsTold) {
  std::vector<BYTE> garbage(4 * 188, 0x00);
  DeviceContext* pdc = bench_.pdc();
  pdc->ShiftByte = 0;
  ParsingTSDataInURB(pdc, garbage.data(), static_cast<ULONG>(garbage.size()), 0, nullptr, nullptr);
  EXPECT_TRUE(faultSays("held no packet start anywhere in its 752 bytes (garbage)"))
      << (faults().empty() ? "" : faults().back());
}

// A command pipe that fails every command (here each one stalls) while the stream waits for the
// bridge's packet buffer is polled ever less often, not a hundred times a second for as long as the
// stream is left running; each failure is told.
TEST_F(StreamFault, ACommandPipeThatKeepsFailingIsPolledAtMostAboutOnceASecond) {
  DeviceContext* pdc = bench_.pdc();
  pdc->temp2 = 0;  // the drain step polls the bridge's packet buffer
  bench_.device().faults().failNextTransfers(1'000'000, USBD_STATUS_STALL_PID, 0x02);
  start();
  const std::int64_t begin = bench_.nowMs();
  while (bench_.nowMs() - begin < 30'000) sleepMs(100);
  const long polls = bench_.device().faults().failedTransfers();
  stop();
  // Seven doublings from 10 ms reach the second in under 1.3 s; the rest of the 30 s is one a second
  // (about 37 in all; a hundred a second would be 3000).
  EXPECT_GE(polls, 20);
  EXPECT_LE(polls, 60) << "the failing pipe is polled at most about once a second";
  EXPECT_TRUE(faultSays("stalled the command pipe")) << (faults().empty() ? "" : faults().back());
  bench_.device().faults().clear();
}

// Reads that the bus fails at once, again and again (here each with too much data), are not
// resubmitted as fast as they fail: the next read waits longer after each failure, up to a second,
// and the stream flows again once the reads come back.
TEST_F(StreamFault, AStreamWhoseReadsKeepFailingIsReadAtMostAboutOnceASecondAndRecovers) {
  DeviceContext* pdc = bench_.pdc();
  start();
  ASSERT_TRUE(waitFor([&] { return pdc->completedTransfers >= 6; }));
  bench_.device().faults().failNextTransfers(1'000'000, USBD_STATUS_BUFFER_OVERRUN,
                                             sim::BridgeUsbDevice::kStreamEndpoint);
  const std::int64_t begin = bench_.nowMs();
  while (bench_.nowMs() - begin < 30'000) sleepMs(100);
  const long reads = bench_.device().faults().failedTransfers();
  EXPECT_LE(reads, 60) << "failed reads are retried at most about once a second";
  EXPECT_TRUE(faultSays("more data than the read could hold")) << (faults().empty() ? "" : faults().back());
  bench_.device().faults().clear();
  const ULONG before = pdc->completedTransfers;
  EXPECT_TRUE(waitFor([&] { return pdc->completedTransfers >= before + 4; })) << "the stream flows again";
  stop();
}

}  // namespace

namespace {

// A device whose commands and stream both fall silent mid-stream has stopped answering: it is given
// up after a bounded time, and the host hears of it once; a stream whose reads come back full of
// garbage is as silent as one that brings nothing. A device with one of the two still alive is
// kept: commands unanswered while the stream's packets flow, or an unlocked tuner (no stream) whose
// bridge still answers.
TEST(StreamSilence, AStreamingDeviceIsGivenUpOnlyWhenItsCommandsAndItsStreamAreBothSilent) {
  struct Case {
    const char* what;
    bool commandsSilent;
    bool streamSilent;
    bool givenUp;
    bool garbled = false;
  };
  const Case cases[] = {
      {"commands and stream silent", true, true, true},
      {"commands silent, the stream's reads garbage", true, false, true, true},
      {"commands silent, stream flowing", true, false, false},
      {"an unlocked tuner: stream silent, commands answered", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drivertest::FalteringStream stream;
    it9300_test::BridgeBench& bench = stream.bench;
    ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
    DeviceContext* pdc = bench.pdc();
    // One running slot, whose tag tells the stream's packets from garbage.
    pdc->filterCount = 1;
    pdc->fc[0].demodulator = &pdc->demodulator[0][0];
    pdc->fc[0].tsRunning = 1;
    ASSERT_NO_FATAL_FAILURE(drivertest::streamLocked(bench));

    if (c.commandsSilent) bench.device().faults().loseNextReplies(1'000'000, 0x81);
    if (c.streamSilent) bench.model().setPortSource(0, [] { return sim::PortTuning{false, 557143, 0}; });
    if (c.garbled) bench.device().garbleStream(true);
    const std::int64_t begin = bench.nowMs();
    const ULONG transfers = pdc->completedTransfers;
    const std::int64_t window = 60;
    const std::int64_t end = begin + window * 1000;
    // A command each second, as the statistics timer sends them while the device streams.
    while (bench.nowMs() < end && !pdc->deviceGone) {
      BYTE value = 0;
      IT9300_readRegister(&pdc->endeavour, 0, 0xDA4C, &value);
      drivertest::sleepMs(1000);
    }
    EXPECT_EQ(pdc->deviceGone != 0, c.givenUp);
    {
      const std::vector<std::string> heard = stream.givenUp.heard();
      EXPECT_EQ(heard.size(), c.givenUp ? 1u : 0u);
      if (!heard.empty()) EXPECT_NE(heard[0].find("stopped answering"), std::string::npos) << heard[0];
    }
    if (c.givenUp) {
      // Three time-outs of 5 s and the pauses between them, not a minute of waiting.
      EXPECT_LE(bench.nowMs() - begin, 25'000);
    }
    if (!c.streamSilent) EXPECT_GT(pdc->completedTransfers, transfers + 4) << "the stream flowed throughout";
  }
}

}  // namespace
