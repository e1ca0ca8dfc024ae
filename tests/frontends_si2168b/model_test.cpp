// The chip model's own rules that the stack's tests lean on: no answer while its reset line is held
// and power-on values after, no command answered before the power-up, and a TS port that carries
// the locked stream only while the output is on and the tuner stays put.
#include "tests/frontends_si2168b/front_end_on_bridge.h"

namespace si2168b_test {
namespace {

using State = sim::Si2168BModel::State;

TEST_F(Si2168BOnBridge, TheChipIsSilentInResetAndComesBackAtPowerOnValues) {
  bench_.model().setGpioInput(0, 2, true);  // the reset line's pull-up
  chip_.watchPower(bench_.model(), {.chip = 0, .resetLine = 2, .resetActiveLevel = false});
  chip_.setPartInfo(sim::Si2168BModel::PartInfo::kPatch16_4_0b2);
  ASSERT_EQ(Si2168B_PowerUpWithPatch(&api_), NO_Si2168B_ERROR);
  ASSERT_EQ(Si2168B_L1_SET_PROPERTY(&api_, 0, 0x100A, 0x0027), NO_Si2168B_ERROR);
  ASSERT_EQ(chip_.state(), State::kRunning);

  bench_.model().setGpioInput(0, 2, false);
  EXPECT_EQ(chip_.state(), State::kReset);
  EXPECT_EQ(Si2168B_L1_DD_RESTART(&api_), ERROR_Si2168B_SENDING_COMMAND);
  EXPECT_EQ(i2c_.log().back().result, sim::I2cResult::Nak);

  bench_.model().setGpioInput(0, 2, true);
  EXPECT_EQ(chip_.state(), State::kBoot);
  EXPECT_FALSE(chip_.property(0x100A).has_value());
  // Until the power-up the ROM answers nothing: a command times out.
  EXPECT_EQ(Si2168B_L1_PART_INFO(&api_), ERROR_Si2168B_CTS_TIMEOUT);
  api_.cmd.power_up.reset = 1;
  api_.cmd.power_up.image = 0;
  ASSERT_EQ(Si2168B_WAKEUP(&api_), NO_Si2168B_ERROR);
  EXPECT_EQ(Si2168B_L1_PART_INFO(&api_), NO_Si2168B_ERROR);
  EXPECT_EQ(chip_.state(), State::kPatching);
  EXPECT_EQ(api_.rsp.part_info.part, 68);
  EXPECT_EQ(api_.rsp.part_info.pmajor, '4');
  EXPECT_EQ(api_.rsp.part_info.romid, 1);
}

TEST_F(FrontEndOnBridge, TheTsPortCarriesTheLockedStreamWhileTheOutputIsOnAndTheTunerStays) {
  chip_.connectPort(bench_.model(), 4);
  switchToDvbt2();
  SiLabs_API_TS_Mode(&fe_, kSiLabsTsOff);
  ASSERT_EQ(lockTo(kDvbt2KHz, 8'000'000).result, 1);
  EXPECT_FALSE(chip_.portTuning().locked) << "output off";
  SiLabs_API_TS_Mode(&fe_, kSiLabsTsSerial);
  const sim::PortTuning on = chip_.portTuning();
  EXPECT_TRUE(on.locked);
  EXPECT_EQ(on.frequencyKHz, kDvbt2KHz);
  EXPECT_EQ(on.tsid, kDvbt2Tsid);
  chip_.setTunerFrequency(kDvbt2KHz + 8000);
  EXPECT_FALSE(chip_.locked()) << "a new frequency waits for the next restart";
  chip_.setTunerFrequency(kDvbt2KHz);
  EXPECT_FALSE(chip_.locked());
  ASSERT_EQ(Si2168B_L1_DD_RESTART(&api()), NO_Si2168B_ERROR);
  EXPECT_TRUE(chip_.locked());
  bench_.model().setPortSource(4, nullptr);
}

}  // namespace
}  // namespace si2168b_test
