// The SMS3230 board layer call by call against the board model: registration into eight
// single-tuner entries, reset and start-up at every initialisation, power by flags and by a parking
// tune, the standards and their tuning features, values 128 to 130.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/usb/firmware.h"
#include "tests/boards_sms3230/board_on_bridge.h"
#include "tests/it9300_lib/firmware_folder.h"

namespace sms3230_board_test {
namespace {

TEST(Sms3230BoardRegistration, EightDevicesGetTunersZeroToSevenAndANinthIsRefused) {
  Sms3230Board_reset();
  MultiTunerBoardConfig configs[9]{};
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs[n], nullptr), 1u);
    const TsSourceConfig& source = configs[n].tsSourceConfig[0][0];
    EXPECT_EQ(source.existed, 1u);
    EXPECT_EQ(source.TunerDeviceID, n);
    EXPECT_EQ(source.Chip_Type, static_cast<ULONG>(CHIP_FOR_ISDBT));
    EXPECT_EQ(source.i2cAddress, 0xD0);
    EXPECT_EQ(source.i2cBus, 3);
    EXPECT_EQ(source.tsPort, 4u);
    EXPECT_EQ(configs[n].tsSourceConfig[0][1].existed, 0u);
    EXPECT_EQ(configs[n].chipCount, 1u);
    EXPECT_EQ(configs[n].UART_Type, 0u);
  }
  EXPECT_EQ(MultiTuner_GetTotalTunersInfo(&configs[8], nullptr), 0u);
  EXPECT_EQ(configs[8].tsSourceConfig[0][0].existed, 0u);
  // A device that registers again finds its own entry.
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs[5], nullptr), 1u);
  EXPECT_EQ(configs[5].tsSourceConfig[0][0].TunerDeviceID, 5);
  // Fresh values; a tuner number of no device is refused everywhere.
  ULONG v = 0;
  for (auto [code, expected] : {std::pair<ULONG, ULONG>{128, 1}, {129, 0}, {130, 11}}) {
    ASSERT_EQ(MultiTuner_GetTunerPrivateIOValue(5, code, &v, nullptr), 1u);
    EXPECT_EQ(v, expected) << code;
  }
  Sms3230Board_reset();
  ASSERT_EQ(MultiTuner_GetTotalTunersInfo(&configs[0], nullptr), 1u);
  EXPECT_EQ(MultiTuner_GetTunerPrivateIOValue(1, 130, &v, nullptr), 0u);
  EXPECT_EQ(MultiTuner_TunerPowerSaving(1, 1, nullptr), 0u);
  EXPECT_EQ(MultiTuner_TunerPrivateIOControl(1, 2, nullptr), 0u);
  EXPECT_EQ(MultiTuner_TunerInitialization(1, nullptr), 0u);
  EXPECT_EQ(MultiTuner_TunerInitialization(0xFF, nullptr), 0u);
  Sms3230Board_reset();
}

TEST(Sms3230BoardFeatures, EachStandardHasItsFeature) {
  EXPECT_EQ(Sms3230Board_FeatureOf(11), 0u);
  EXPECT_EQ(Sms3230Board_FeatureOf(12), 1u);
  EXPECT_EQ(Sms3230Board_FeatureOf(13), 2u);
  EXPECT_EQ(Sms3230Board_FeatureOf(0), 1u);
}

TEST_F(BoardOnBridge, EveryInitialisationResetsTheReceiverAndStartsItUpAgain) {
  const std::int64_t t0 = bench_.nowMs();
  ASSERT_EQ(initialise(), 1u);
  const std::vector<GpioEvent> gpio = takeGpio();
  ASSERT_GE(gpio.size(), 3u);
  EXPECT_EQ(gpio[0].line, 3);
  EXPECT_FALSE(gpio[0].level);
  EXPECT_EQ(gpio[1].line, 2);
  EXPECT_FALSE(gpio[1].level);
  EXPECT_GE(gpio[1].ms - gpio[0].ms, 100);
  EXPECT_EQ(gpio[2].line, 2);
  EXPECT_TRUE(gpio[2].level);
  EXPECT_GE(gpio[2].ms - gpio[1].ms, 10);
  EXPECT_TRUE(chip().running());
  int chunks = 0;
  for (const auto& m : chip().requests()) chunks += m.type == kSms3230DownloadChunk;
  EXPECT_GE(chunks, 330);
  std::printf("start-up after reset: %lld virtual ms, %d chunk exchanges\n",
              static_cast<long long>(bench_.nowMs() - t0), chunks);
  EXPECT_TRUE(Sms3230Board_tables().initialized(kTuner));
  EXPECT_EQ(Sms3230Board_tables().initializationCounter(), 1);

  // The device returns to full power: the reset wipes the firmware, the start-up loads it again
  // (counted once) and the tuner tunes.
  ASSERT_EQ(powerOn(), 1u);
  ASSERT_EQ(initialise(), 1u);
  EXPECT_TRUE(chip().running());
  EXPECT_EQ(Sms3230Board_tables().initializationCounter(), 1);
  ASSERT_EQ(powerOn(), 1u);
  chip().clearRequests();
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  ULONG locked = 0;
  ASSERT_EQ(MultiTuner_TunerCheckLockStatus(kTuner, &locked, d()), 1u);
  EXPECT_EQ(locked, 1u);
}

TEST_F(BoardOnBridge, TuneToLockSendsTheOffsetFrequencyAndReportsTheReceiversLevels) {
  ASSERT_EQ(initialise(), 1u);
  chip().clearRequests();
  // Before power-on nothing is tuned, nothing is sent.
  EXPECT_EQ(tune(kUhf27Hz), 0u);
  ULONG locked = 7;
  BYTE level = 7;
  EXPECT_EQ(MultiTuner_TunerCheckLockStatus(kTuner, &locked, d()), 0u);
  EXPECT_EQ(MultiTuner_TunerGetStrength(kTuner, &level, d()), 0u);
  EXPECT_TRUE(chip().requests().empty());

  ASSERT_EQ(powerOn(), 1u);
  EXPECT_EQ(value(129), 1u);
  // Strength and quality read 0 until the tuner is tuned.
  ASSERT_EQ(MultiTuner_TunerGetStrength(kTuner, &level, d()), 1u);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(MultiTuner_TunerGetStrength(kTuner, nullptr, d()), 0u);

  const std::int64_t t0 = bench_.nowMs();
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  ASSERT_EQ(MultiTuner_TunerCheckLockStatus(kTuner, &locked, d()), 1u);
  BYTE strength = 0, quality = 0;
  ASSERT_EQ(MultiTuner_TunerGetStrength(kTuner, &strength, d()), 1u);
  ASSERT_EQ(MultiTuner_TunerGetQuality(kTuner, &quality, d()), 1u);
  std::printf("tune to lock: %lld virtual ms\n", static_cast<long long>(bench_.nowMs() - t0));
  EXPECT_EQ(locked, 1u);
  const sim::Sms3230Scenario scenario;
  EXPECT_EQ(strength, Sms3230_StrengthFromRssi(scenario.rssiDbm));
  EXPECT_EQ(quality, Sms3230_QualityFromSnr(scenario.snrDb));
  EXPECT_GT(strength, 0);
  EXPECT_GT(quality, 0);
  const auto tune = chip().lastTune();
  ASSERT_TRUE(tune);
  EXPECT_EQ(tune->frequencyHz, kUhf27Hz + 143'000);
  const Sms3230TuneCodes full = Sms3230_TuneCodes(0, 0);
  EXPECT_EQ(tune->bandwidthCode, full.bandwidthCode);
  EXPECT_EQ(tune->segmentCode, full.segmentCode);
}

TEST_F(BoardOnBridge, StandardsSwitchTheReceiversFeatureAndTheThirdModeOutlivesOneSegmentOff) {
  ASSERT_EQ(initialise(), 1u);
  ASSERT_EQ(powerOn(), 1u);
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  takeTunes();
  struct Step {
    const char* what;
    int code;           // private code, or -1 for one-segment on, -2 for off
    ULONG standard;     // value 130 afterwards
    ULONG sentHz;       // the tune that follows
    ULONG bandwidthCode, segmentCode;
  };
  const Step steps[] = {
      {"code 9", 9, 12, kUhf27Hz + 143'000, 4, 1},
      {"code 10", 10, 13, kUhf27Hz, 5, 3},
      {"one segment off keeps 13", -2, 13, kUhf27Hz, 5, 3},
      {"one segment on", -1, 12, kUhf27Hz + 143'000, 4, 1},
      {"one segment off", -2, 11, kUhf27Hz + 143'000, Sms3230_TuneCodes(0, 0).bandwidthCode,
       Sms3230_TuneCodes(0, 0).segmentCode},
      {"code 10 then 7", 10, 13, kUhf27Hz, 5, 3},
      {"code 7", 7, 11, kUhf27Hz + 143'000, Sms3230_TuneCodes(0, 0).bandwidthCode, Sms3230_TuneCodes(0, 0).segmentCode},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.code >= 0)
      ASSERT_EQ(privateControl(static_cast<ULONG>(s.code)), 1u);
    else
      ASSERT_EQ(MultiTuner_SetoneSeg(kTuner, s.code == -1 ? 1 : 0, d()), 1u);
    EXPECT_EQ(value(130), s.standard);
    takeTunes();  // the switch itself may tune again at the unchanged frequency
    // A tune to another channel and back sends the standard's frequency and codes.
    ASSERT_EQ(tune(473'142'857), 1u);
    ASSERT_EQ(tune(kUhf27Hz), 1u);
    const auto tunes = takeTunes();
    ASSERT_EQ(tunes.size(), 2u);
    EXPECT_EQ(tunes[1].word(0), s.sentHz);
    EXPECT_EQ(tunes[1].word(1), s.bandwidthCode);
    EXPECT_EQ(tunes[1].word(3), s.segmentCode);
  }
  // One-segment switching needs a powered tuner.
  ASSERT_EQ(powerOff(), 1u);
  EXPECT_EQ(MultiTuner_SetoneSeg(kTuner, 1, d()), 0u);
}

TEST_F(BoardOnBridge, PowerOffParksAt143kHzOnceAndUserControlIgnoresTheDriversSwitch) {
  ASSERT_EQ(initialise(), 1u);
  ASSERT_EQ(powerOn(), 1u);
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  takeTunes();
  ASSERT_EQ(powerOff(), 1u);
  auto tunes = takeTunes();
  ASSERT_EQ(tunes.size(), 1u);
  EXPECT_EQ(tunes[0].word(0), 143'000u);
  EXPECT_EQ(value(129), 0u);
  EXPECT_FALSE(Sms3230Board_tables().frontendReady(kTuner));
  EXPECT_EQ(tune(kUhf27Hz), 0u);
  ASSERT_EQ(powerOff(), 1u);
  EXPECT_TRUE(takeTunes().empty());

  // Code 1: the user switches; the driver's switch does nothing, codes 2 and 3 do.
  ASSERT_EQ(privateControl(1), 1u);
  EXPECT_EQ(value(128), 0u);
  ASSERT_EQ(powerOn(), 1u);
  EXPECT_EQ(value(129), 0u);
  ASSERT_EQ(privateControl(2), 1u);
  EXPECT_EQ(value(129), 1u);
  ASSERT_EQ(tune(kUhf27Hz), 1u);
  ASSERT_EQ(powerOff(), 1u);
  EXPECT_EQ(value(129), 1u);
  takeTunes();
  ASSERT_EQ(privateControl(0x103), 1u);  // the low byte is the code
  EXPECT_EQ(value(129), 0u);
  EXPECT_EQ(takeTunes().size(), 1u);
  // Code 0 hands the switch back to the driver: codes 2 and 3 do nothing.
  ASSERT_EQ(privateControl(0), 1u);
  EXPECT_EQ(value(128), 1u);
  ASSERT_EQ(privateControl(2), 1u);
  EXPECT_EQ(value(129), 0u);
}

TEST_F(BoardOnBridge, AFailedStartUpLeavesTheTunerUninitialisedAndThePowerOnRetriesIt) {
  chip().dropReplies(-1);
  ASSERT_EQ(initialise(), 1u);  // the device still starts
  EXPECT_FALSE(chip().running());
  EXPECT_FALSE(Sms3230Board_tables().initialized(kTuner));
  EXPECT_EQ(Sms3230Board_tables().initializationCounter(), 0);
  EXPECT_TRUE(Sms3230Board_startUpPending(kTuner));
  ASSERT_EQ(powerOn(), 1u);  // fails again: nothing powered, nothing tuned
  EXPECT_EQ(value(129), 0u);
  EXPECT_EQ(tune(kUhf27Hz), 0u);

  chip().dropReplies(0);
  takeGpio();
  ASSERT_EQ(powerOn(), 1u);
  // From a new reset pulse (the supply is on already).
  const std::vector<GpioEvent> gpio = takeGpio();
  ASSERT_GE(gpio.size(), 2u);
  EXPECT_EQ(gpio[gpio.size() - 2], (GpioEvent{2, false, gpio[gpio.size() - 2].ms}));
  EXPECT_EQ(gpio.back(), (GpioEvent{2, true, gpio.back().ms}));
  EXPECT_TRUE(chip().running());
  EXPECT_TRUE(Sms3230Board_tables().initialized(kTuner));
  EXPECT_FALSE(Sms3230Board_startUpPending(kTuner));
  EXPECT_EQ(value(129), 1u);
  EXPECT_EQ(tune(kUhf27Hz), 1u);
}

TEST_F(BoardOnBridge, DroppedRepliesFailTheTuneAfterTwoSeconds) {
  ASSERT_EQ(initialise(), 1u);
  ASSERT_EQ(powerOn(), 1u);
  chip().dropReplies(-1);
  const std::int64_t t0 = bench_.nowMs();
  EXPECT_EQ(tune(kUhf27Hz), 0u);
  EXPECT_GE(bench_.nowMs() - t0, 2000);
  EXPECT_FALSE(chip().locked()) << "an unanswered tune is not taken";
  ULONG locked = 7;
  EXPECT_EQ(MultiTuner_TunerCheckLockStatus(kTuner, &locked, d()), 0u);
  EXPECT_EQ(locked, 0u);
  // The receiver answers again: the same tune goes out again and locks.
  chip().dropReplies(0);
  chip().clearRequests();
  EXPECT_EQ(tune(kUhf27Hz), 1u);
  EXPECT_EQ(takeTunes().size(), 1u);
  ASSERT_EQ(MultiTuner_TunerCheckLockStatus(kTuner, &locked, d()), 1u);
  EXPECT_EQ(locked, 1u);
}

TEST_F(BoardOnBridge, UnInitialisationCutsTheSupplyAndTheLastOneHandsPowerBackToTheDriver) {
  ASSERT_EQ(initialise(), 1u);
  ASSERT_EQ(privateControl(1), 1u);
  ASSERT_EQ(privateControl(2), 1u);
  takeGpio();
  ASSERT_EQ(MultiTuner_TunerUnInitialization(kTuner, d()), 1u);
  const std::vector<GpioEvent> gpio = takeGpio();
  ASSERT_FALSE(gpio.empty());
  EXPECT_EQ(gpio.back().line, 3);
  EXPECT_TRUE(gpio.back().level);
  EXPECT_FALSE(Sms3230Board_tables().initialized(kTuner));
  EXPECT_EQ(Sms3230Board_tables().initializationCounter(), 0);
  EXPECT_EQ(value(128), 1u);
  EXPECT_EQ(value(129), 0u);
  // Not initialised: power-on does nothing and tunes are refused.
  ASSERT_EQ(powerOn(), 1u);
  EXPECT_EQ(value(129), 0u);
  EXPECT_EQ(tune(kUhf27Hz), 0u);
}

TEST_F(BoardOnBridge, ATuneWritesTheSixMegahertzItTunesBackIntoTheRequestsBandwidth) {
  MultiTunerTuneParameter refused{kUhf27Hz, 8000, 0};
  ASSERT_EQ(initialise(), 1u);
  EXPECT_EQ(MultiTuner_TunerSetFrequency(kTuner, &refused, d()), 0u) << "not powered";
  EXPECT_EQ(refused.BandWidth, 8000) << "a refused request is left as it was";
  ASSERT_EQ(powerOn(), 1u);
  for (USHORT asked : {USHORT{0}, USHORT{6000}, USHORT{7000}, USHORT{8000}, USHORT{0xFFFF}}) {
    MultiTunerTuneParameter p{kUhf27Hz, asked, 0};
    EXPECT_EQ(MultiTuner_TunerSetFrequency(kTuner, &p, d()), 1u) << asked;
    EXPECT_EQ(p.BandWidth, 6000) << asked;
  }
}

// A real device's start with a random sms3230.fw of the right size (its header counting far more
// payload than the file holds): the board's initialisation goes on, the tuner stays down without a
// byte of the file sent and the download is marked failed (so the device's start fails), and every
// power-on that tries the start-up again says nothing new.
TEST_F(BoardOnBridge, ARandomFirmwareFileLeavesTheTunerDownAndIsSaidOnceAcrossPowerOns) {
  it9300_test::FirmwareFolder folder;
  board().device().setRealHardware(true);
  std::vector<BYTE> file(kSms3230FirmwareImageBytes);
  std::uint32_t state = 0x5EED;
  for (BYTE& b : file) b = static_cast<BYTE>((state = state * 1664525u + 1013904223u) >> 24);
  ASSERT_GT(ULONG{file[4]} | ULONG{file[5]} << 8 | ULONG{file[6]} << 16 | ULONG{file[7]} << 24,
            kSms3230FirmwarePayloadLength);
  folder.write(kSms3230FirmwareFile, file.data(), file.size());
  usb::takeFirmwareMessages();
  auto said = [] {
    std::string text;
    for (const std::string& m : usb::takeFirmwareMessages()) text += m + "\n";
    return text;
  };

  EXPECT_EQ(initialise(), 1u) << "the board's initialisation goes on";
  EXPECT_TRUE(d()->endeavour->downloadFailed) << "the device's start fails";
  const std::string text = said();
  for (const char* part : {"sms3230.fw", "payload bytes, but only 79124 follow it", "the SMS3230 receiver of USB device"})
    EXPECT_NE(text.find(part), std::string::npos) << text;
  EXPECT_EQ(powerOn(), 1u);
  EXPECT_EQ(powerOn(), 1u);
  EXPECT_EQ(said(), "") << "said once";
  EXPECT_EQ(tune(kUhf27Hz), 0u);
  for (const auto& m : chip().requests()) EXPECT_NE(m.type, kSms3230DownloadChunk);
  EXPECT_FALSE(chip().running());
}

}  // namespace
}  // namespace sms3230_board_test
