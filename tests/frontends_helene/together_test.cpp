#include <gtest/gtest.h>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/helene/helene.h"
#include "drivers/frontends/sony/sony_dmd_isdbs.h"
#include "drivers/frontends/sony/sony_dmd_isdbt.h"
#include "tests/frontends_helene/helene_on_bridge.h"

namespace helene_test {
namespace {

constexpr ULONG kCh28KHz = 563143;   // nothing on air
constexpr ULONG kBs3KHz = 1087840;   // no carrier in this broadcast

// Demodulator and tuner brought up and tuned as the front end pairs them: the demodulator's half,
// the tuner through the repeater, the soft reset.
class Together : public HeleneOnBridge {
 protected:
  void SetUp() override {
    HeleneOnBridge::SetUp();
    configureLikeTheBoard();
    ASSERT_EQ(sony_dmd_I2cRepeaterEnable(&dmd_, 1), kSonyResultOk);
    ASSERT_EQ(terr_.Initialize(&terr_), kSonyResultOk);
    ASSERT_EQ(sat_.Initialize(&sat_), kSonyResultOk);
    ASSERT_EQ(sony_dmd_I2cRepeaterEnable(&dmd_, 0), kSonyResultOk);
  }
  ULONG throughRepeater(ULONG result) {
    const ULONG closed = sony_dmd_I2cRepeaterEnable(&dmd_, 0);
    return result != kSonyResultOk ? result : closed;
  }
  ULONG isdbtTune(ULONG kHz) {
    const ISDBTTuneParameter param{kHz, 6};
    ULONG result = sony_dmd_isdbt_Tune(&dmd_, &param);
    if (result != kSonyResultOk) return result;
    if ((result = sony_dmd_I2cRepeaterEnable(&dmd_, 1)) != kSonyResultOk) return result;
    if ((result = throughRepeater(terr_.Tune(&terr_, kHz, kSonySystemIsdbT, 6))) != kSonyResultOk) return result;
    return sony_dmd_SoftReset(&dmd_);
  }
  ULONG isdbsTune(ULONG kHz, USHORT tsid) {
    const ISDBSTuneParameter param{kHz, tsid, 0};
    ULONG result = sony_dmd_isdbs_Tune(&dmd_, &param);
    if (result != kSonyResultOk) return result;
    if ((result = sony_dmd_I2cRepeaterEnable(&dmd_, 1)) != kSonyResultOk) return result;
    if ((result = throughRepeater(sat_.Tune(&sat_, kHz, kSonySystemIsdbS, 28860))) != kSonyResultOk) return result;
    return sony_dmd_SoftReset(&dmd_);
  }
  ULONG sleepBoth() {
    ULONG result = sony_dmd_Idle(&dmd_);
    if (result != kSonyResultOk) return result;
    if ((result = sony_dmd_I2cRepeaterEnable(&dmd_, 1)) != kSonyResultOk) return result;
    result = terr_.Sleep(&terr_);
    if (result == kSonyResultOk) result = sat_.Sleep(&sat_);
    return throughRepeater(result);
  }
};

TEST_F(Together, AnIsdbsTuneLocksOnlyOnAStreamThatIsOnAir) {
  ASSERT_EQ(isdbsTune(kBs1KHz, 0x4011), kSonyResultOk);
  EXPECT_EQ(tuner_.tunedKHz(), kBs1KHz);
  EXPECT_EQ(IsISDBSDmdLocked(&dmd_), kSonyResultOk);
  sim::PortTuning port = chip_.portTuning();
  EXPECT_TRUE(port.locked);
  EXPECT_EQ(port.tsid, 0x4011);

  // A TSID that BS1 does not carry never locks, however long the wait.
  ASSERT_EQ(isdbsTune(kBs1KHz, 0x4012), kSonyResultOk);
  MultiTuner_Delay(2000);
  EXPECT_EQ(IsISDBSDmdLocked(&dmd_), kSonyResultNotReported);
  EXPECT_FALSE(chip_.portTuning().locked);

  // Nor does a stream that is on air, at a frequency where its carrier is not.
  ASSERT_EQ(isdbsTune(kBs3KHz, 0x4011), kSonyResultOk);
  MultiTuner_Delay(2000);
  EXPECT_EQ(IsISDBSDmdLocked(&dmd_), kSonyResultNotReported);

  ASSERT_EQ(isdbsTune(kBs1KHz, 0x4010), kSonyResultOk);
  EXPECT_EQ(IsISDBSDmdLocked(&dmd_), kSonyResultOk);
  ULONG cnr = 0;
  ASSERT_EQ(sony_dmd_isdbs_MonitorCNR(&dmd_, &cnr), kSonyResultOk);
  EXPECT_EQ(cnr, 9500u);
  EXPECT_EQ(chip_.portTuning().tsid, 0x4010);
}

TEST_F(Together, AnIsdbtTuneLocksOnTheChannelTheTunerIsSetTo) {
  ASSERT_EQ(isdbtTune(kCh27KHz), kSonyResultOk);
  EXPECT_EQ(IsISDBTDmdLocked(&dmd_), kSonyResultOk);
  EXPECT_EQ(chip_.portTuning().tsid, 0x7FE0);
  LONG cnr = 0;
  EXPECT_EQ(sony_dmd_isdbt_MonitorCNR(&dmd_, &cnr), kSonyResultOk);

  ASSERT_EQ(isdbtTune(kCh28KHz), kSonyResultOk);
  EXPECT_EQ(IsISDBTDmdLocked(&dmd_), kSonyResultNotReported);

  // From terrestrial to satellite and back: each system finds its own network only.
  ASSERT_EQ(isdbsTune(kBs1KHz, 0x4011), kSonyResultOk);
  EXPECT_EQ(IsISDBSDmdLocked(&dmd_), kSonyResultOk);
  ASSERT_EQ(isdbtTune(kCh27KHz), kSonyResultOk);
  EXPECT_EQ(IsISDBTDmdLocked(&dmd_), kSonyResultOk);

  ASSERT_EQ(sleepBoth(), kSonyResultOk);
  EXPECT_EQ(tuner_.tunedKHz(), 0u);
  EXPECT_EQ(helene_.state, kHeleneStateSleep);
  EXPECT_FALSE(chip_.portTuning().locked);
}

TEST_F(Together, TheTunerSeesTrafficOnlyWhileTheRepeaterIsOpen) {
  forgetTuner();
  ASSERT_EQ(isdbtTune(kCh27KHz), kSonyResultOk);
  ASSERT_EQ(isdbsTune(kBs1KHz, 0x4011), kSonyResultOk);
  ASSERT_EQ(sleepBoth(), kSonyResultOk);

  // Walk the bus: the repeater opens and closes with control register 0x08.
  bool open = false;
  std::size_t tunerTransfers = 0;
  for (const sim::I2cTransfer& t : i2c_.log()) {
    if (t.address == kControl && !t.read && t.data.size() == 2 && t.data[0] == 0x08) open = (t.data[1] & 1) != 0;
    if ((t.address & 0xFE) != kHeleneI2cAddress) continue;
    ++tunerTransfers;
    EXPECT_TRUE(open) << "a transfer to the tuner with the repeater closed";
    EXPECT_EQ(t.result, sim::I2cResult::Ok);
  }
  EXPECT_FALSE(open);
  EXPECT_GT(tunerTransfers, 0u);
  EXPECT_EQ(static_cast<std::size_t>(tuner_.transfers()), tunerTransfers);
  EXPECT_TRUE(i2c_.collisions().empty());

  // With the repeater closed the tuner does not answer at all.
  const int before = tuner_.transfers();
  const BYTE probe[] = {0x7F};
  EXPECT_EQ(i2c_.write(kBus, kHeleneI2cAddress, probe), sim::I2cResult::Nak);
  EXPECT_EQ(tuner_.transfers(), before);
}

}  // namespace
}  // namespace helene_test
