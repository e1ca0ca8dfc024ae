#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sim/chips/common/on_air.h"
#include "sim/chips/helene/helene_model.h"
#include "sim/chips/sony/sony_demod_model.h"
#include "sim/usb/i2c_bus.h"

namespace {

constexpr UCHAR kDemod = 0xC8;
constexpr UCHAR kTuner = 0xC0;

// Two front ends on two buses, each retuned from its own thread while a third reads what their
// TS ports carry (as the bridge's feed does): the tuner tells its demodulator outside its own lock,
// so none of them waits on another.
TEST(HeleneModelThreads, TunersTellTheirDemodulatorsWhileTheFeedReadsThem) {
  sim::I2cBus i2c;
  const sim::OnAir onAir(*sim::broadcast::Catalogue::parse("557000000 6000000 0x7FE0 isdb-t ch27.ts\n"));
  sim::SonyDemodModel demodA(i2c, 1, kDemod, &onAir);
  sim::SonyDemodModel demodB(i2c, 2, kDemod, &onAir);
  sim::HeleneModel tunerA(i2c, 1, demodA);
  sim::HeleneModel tunerB(i2c, 2, demodB);

  std::atomic<bool> done{false};
  std::thread feed([&] {
    while (!done.load()) {
      (void)demodA.portTuning();
      (void)demodB.portTuning();
      (void)tunerA.tunedKHz();
    }
  });
  const auto retune = [&](UCHAR bus) {
    const BYTE gate[] = {0x08, 0x01};
    ASSERT_EQ(i2c.write(bus, kDemod + 4, gate), sim::I2cResult::Ok);
    for (std::uint32_t kHz = 500000; kHz < 500400; ++kHz) {
      const BYTE block[] = {0x70, BYTE(kHz), BYTE(kHz >> 8), BYTE(kHz >> 16)};
      ASSERT_EQ(i2c.write(bus, kTuner, block), sim::I2cResult::Ok);
    }
  };
  std::thread a(retune, UCHAR{1});
  std::thread b(retune, UCHAR{2});
  a.join();
  b.join();
  done = true;
  feed.join();
  EXPECT_EQ(tunerA.tunedKHz(), 500399u);
  EXPECT_EQ(demodB.portTuning().frequencyKHz, 500399u);
  EXPECT_TRUE(i2c.collisions().empty());
}

}  // namespace
