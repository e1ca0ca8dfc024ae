// A locked tuner whose stream brings no packets while the device still answers its commands (the
// bridge's stream falls silent, every stream read stalls, or the reads bring bytes with no packet
// start in them) has the device given up after the statistics timer has found it so for its
// bound, once, in words that name the tuner and say what to do; an unlocked tuner's silent stream
// and a flowing stream keep the device.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "drivers/it9300_lib/device.h"
#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/driver.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/it9300.h"
#include "platform/kernel/thread.h"
#include "tests/drivers_core/paced_bridge.h"
#include "tests/drivers_core/pin_thread.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace {

using drivertest::pacedStream;

TEST(StreamSilence, ALockedTunersSilentStreamGivesTheDeviceUpAfterItsBoundAndAnUnlockedOneStaysQuiet) {
  enum class Stream { kFlowing, kSilent, kEveryReadStalls, kGarbage };
  struct Case {
    const char* what;
    bool locked;
    Stream stream;
    bool givenUp;
  };
  const Case cases[] = {
      {"locked, stream silent", true, Stream::kSilent, true},
      {"locked, every read stalls", true, Stream::kEveryReadStalls, true},
      {"locked, every read brings garbage", true, Stream::kGarbage, true},
      {"unlocked, stream silent", false, Stream::kSilent, false},
      {"locked, stream flowing", true, Stream::kFlowing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drivertest::FalteringStream stream;
    it9300_test::BridgeBench& bench = stream.bench;
    ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
    DeviceContext* pdc = bench.pdc();
    // One running slot on tuner 1, locked or not as the last statistics found it.
    pdc->filterCount = 1;
    pdc->fc[0].demodulator = &pdc->demodulator[0][0];
    pdc->fc[0].tsRunning = 1;
    pdc->fc[0].lockSeen = c.locked ? 1 : 0;
    ASSERT_NO_FATAL_FAILURE(drivertest::streamLocked(bench));

    if (c.stream == Stream::kSilent) bench.model().setPortSource(0, [] { return sim::PortTuning{false, 557143, 0}; });
    if (c.stream == Stream::kEveryReadStalls)
      bench.device().faults().failNextTransfers(1'000'000, USBD_STATUS_STALL_PID, sim::BridgeUsbDevice::kStreamEndpoint);
    if (c.stream == Stream::kGarbage) bench.device().garbleStream(true);
    // The reads already on their way come back first.
    drivertest::sleepMs(1500);
    // The statistics timer's ticks, with the commands it sends answered throughout.
    int ticks = 0;
    for (; ticks < 40 && !pdc->deviceGone; ++ticks) {
      BYTE value = 0;
      EXPECT_EQ(IT9300_readRegister(&pdc->endeavour, 0, 0xDA4C, &value), Error_NO_ERROR);
      CheckStreamFlow(pdc);
      drivertest::sleepMs(1000);
    }
    EXPECT_EQ(pdc->deviceGone != 0, c.givenUp);
    {
      const std::vector<std::string> heard = stream.givenUp.heard();
      ASSERT_EQ(heard.size(), c.givenUp ? 1u : 0u);
      if (c.givenUp) {
        EXPECT_NE(heard[0].find("the stream of tuner 1 brought nothing for 15 s while the tuner was locked"),
                  std::string::npos)
            << heard[0];
        EXPECT_TRUE(heard[0].ends_with("unplug it and plug it in again")) << heard[0];
      }
    }
    // The bound, counted from the last read that came back (at most a tick or two before the first).
    if (c.givenUp) {
      EXPECT_GE(ticks, static_cast<int>(kSilentStreamTicks) - 1);
      EXPECT_LE(ticks, static_cast<int>(kSilentStreamTicks) + 2);
    }
  }
}

}  // namespace
