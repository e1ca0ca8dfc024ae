// The bytes of every request, tuning with its code tables and offset, and when a tune is not sent
// again.
#include <map>
#include <span>
#include <optional>

#include "tests/frontends_sms3230/sms3230_on_bridge.h"

namespace sms3230_test {
namespace {

class Tuning : public Sms3230OnBridge {
 protected:
  void SetUp() override {
    Sms3230OnBridge::SetUp();
    // Start-up ends by clearing the logs, so the requests a test sees are its own.
    ASSERT_EQ(startUp(), 1u);
  }
};

TEST(TuneCodes, FollowTheBandwidthAndSegmentTables) {
  struct Case {
    ULONG bandwidth, feature, bandwidthCode, segmentCode;
  };
  // The segment code depends on the feature alone: 13, 1 or 3. The bandwidth code needs both
  // inputs, yet features 1 and 2 differ only for selector 0 (4 against 5) and share 13 and 14 for
  // the others.
  const Case cases[] = {
      {0, 0, 8, 13},  {1, 0, 11, 13}, {2, 0, 12, 13}, {0, 1, 4, 1},  {1, 1, 13, 1}, {2, 1, 14, 1},
      {0, 2, 5, 3},   {1, 2, 13, 3},  {2, 2, 14, 3},  {7, 0, 8, 13},  // any other selector is 0
      {0, 3, 4, 1},   {2, 9, 14, 1},                                  // any other feature is one segment
  };
  for (const Case& c : cases) {
    const Sms3230TuneCodes codes = Sms3230_TuneCodes(c.bandwidth, c.feature);
    EXPECT_EQ(codes.bandwidthCode, c.bandwidthCode) << c.bandwidth << "/" << c.feature;
    EXPECT_EQ(codes.segmentCode, c.segmentCode) << c.bandwidth << "/" << c.feature;
  }
}

TEST_F(Tuning, EveryRequestCarriesItsLittleEndianBytes) {
  // Start-up once more, then a tune and a statistics request, all seen by the chip.
  ASSERT_EQ(Sms3230CoreAPI_InitTunerState(&demodulator_, kTuner), 1u);
  // The fixture's chip already runs its firmware and would not answer a download. A new model in
  // its ROM state takes over the address, which must be freed first.
  i2c_.detach(kSms3230Bus, kSms3230Address);
  sim::Sms3230Model fresh(i2c_, kSms3230Bus, kSms3230Address, &onAir_, {.image = carriedPayload()});
  ASSERT_EQ(Sms3230CoreAPI_SoftwareReset(&demodulator_, kTuner), 1u);
  ASSERT_EQ(tune(557142857, 0), 1u);
  ULONG locked = 0;
  ASSERT_EQ(Sms3230CoreAPI_CheckLockStatus(&demodulator_, kTuner, &locked), 1u);

  std::map<std::uint16_t, std::vector<std::uint8_t>> first;
  // emplace keeps the first message of a type, so the 330 chunks leave only chunk one and the
  // second version request is ignored.
  for (const auto& m : fresh.requests()) first.emplace(m.type, m.bytes);
  // Two values are derived. 79124 is the download's length, 329 chunks of 240 bytes plus 164.
  // 557285857 is the tuned 557142857 plus the 143000 Hz offset that goes with feature 0.
  const std::pair<std::uint16_t, std::vector<std::uint8_t>> expected[] = {
      {710, message(710, 150, {1, 32, 20})},
      {668, message(668, 150, {})},
      {662, message(662, 0, {0x40260, 79124, 0})},
      {664, message(664, 0, {0x40260, 6, 512, 0, 4})},
      {736, message(736, 150, {36000000, 32, 1, 4, 0, 1, 0, 0, 22, 1, 2, 1, 0})},
      {578, message(578, 150, {5, 0, 0})},
      {558, message(558, 150, {1})},
      {776, message(776, 150, {557285857, 8, 12000000, 13})},
      {653, message(653, 150, {0})},
  };
  for (const auto& [type, bytes] : expected) {
    ASSERT_TRUE(first.count(type)) << type;
    EXPECT_EQ(first[type], bytes) << type;
  }
  // The first chunk: {660, source 0, length 252}, the load address, then the payload's first bytes.
  const std::vector<std::uint8_t>& chunk = first[660];
  ASSERT_EQ(chunk.size(), 252u);
  EXPECT_EQ(std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + 12),
            (std::vector<std::uint8_t>{0x94, 0x02, 0, 11, 252, 0, 1, 0, 0x60, 0x02, 0x04, 0x00}));
  // The two twelves differ in meaning: in the message they skip the 8-byte header and the load
  // address, in the image they skip the image's own header.
  EXPECT_TRUE(std::equal(chunk.begin() + 12, chunk.end(), Sms3230FirmwareImage + 12));
  i2c_.attach(kSms3230Bus, kSms3230Address, &chip_);
}

TEST_F(Tuning, SendsTheSegmentOffsetAndCodesAndLeavesOutRepeats) {
  struct Step {
    ULONG hz;
    ULONG feature;
    std::optional<sim::Sms3230Model::Tune> sent;  // none: nothing sent
  };
  // Features 0 and 1 add 143000 Hz, so 473142857 goes out as 473285857, while feature 2 sends the
  // frequency as given. A change of feature alone is a new tune; only a step equal to the one
  // before it is left out.
  const Step steps[] = {
      {473142857, 0, sim::Sms3230Model::Tune{473285857, 8, 12000000, 13}},
      {473142857, 0, std::nullopt},  // the same tune again
      {473142857, 1, sim::Sms3230Model::Tune{473285857, 4, 12000000, 1}},
      {557142857, 2, sim::Sms3230Model::Tune{557142857, 5, 12000000, 3}},
      {557142857, 2, std::nullopt},
      {557142857, 0, sim::Sms3230Model::Tune{557285857, 8, 12000000, 13}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.hz) + " feature " + std::to_string(s.feature));
    forget();
    ASSERT_EQ(tune(s.hz, s.feature), 1u);
    const auto tunes = received(776);
    if (!s.sent) {
      EXPECT_TRUE(chip_.requests().empty());
      continue;
    }
    ASSERT_EQ(tunes.size(), 1u);
    const sim::Sms3230Model::Tune got{tunes[0].word(0), tunes[0].word(1), tunes[0].word(2), tunes[0].word(3)};
    EXPECT_EQ(got.frequencyHz, s.sent->frequencyHz);
    EXPECT_EQ(got.bandwidthCode, s.sent->bandwidthCode);
    EXPECT_EQ(got.crystalHz, s.sent->crystalHz);
    EXPECT_EQ(got.segmentCode, s.sent->segmentCode);
    const Sms3230TuneRecord& record = *Sms3230CoreAPI_TuneRecord(kTuner);
    EXPECT_EQ(record.valid, 1u);
    // The record holds the frequency asked for, without the offset. Repeats are recognised by the
    // caller's values, so storing the sent value would make each repeat look new.
    EXPECT_EQ(record.frequency, s.hz);
    EXPECT_EQ(record.feature, s.feature);
  }
}

TEST_F(Tuning, ATuneWhoseAnswerWasLostIsNotRecordedAndIsSentAgain) {
  ASSERT_EQ(tune(473142857, 0), 1u);
  chip_.dropReplies(1);
  EXPECT_EQ(tune(557142857, 0), 0u);
  // The flag falls although the record still holds the last good tune. Both are needed: with the
  // record alone, going back to 473142857 would be taken for a repeat while the chip may already
  // sit on the other channel.
  EXPECT_EQ(state().tuned, 0u);
  EXPECT_EQ(state().lastFrequency, 473142857u);
  EXPECT_EQ(Sms3230CoreAPI_TuneRecord(kTuner)->frequency, 473142857u) << "the record keeps the last good tune";
  forget();
  ASSERT_EQ(tune(557142857, 0), 1u);
  EXPECT_EQ(received(776).size(), 1u);
  // Even the tune that was last confirmed goes out again: the chip may have taken the lost one.
  chip_.dropReplies(1);
  EXPECT_EQ(tune(473142857, 0), 0u);
  forget();
  ASSERT_EQ(tune(557142857, 0), 1u);
  EXPECT_EQ(received(776).size(), 1u);
}

TEST_F(Tuning, TheFeatureChangesUnderTheMutexAndRetunesWithItsCodes) {
  ASSERT_EQ(tune(557142857, 0), 1u);
  forget();
  // No frequency is passed: the retune takes it from the tuner's record. Feature 2 has no offset,
  // so 557142857 is sent where the first tune sent 557285857.
  ASSERT_EQ(MultiTuner_SetDemodulatorTuningFeature(&demodulator_, kTuner, 2), 1u);
  EXPECT_EQ(Sms3230CoreAPI_TuneRecord(kTuner)->feature, 2u);
  ASSERT_EQ(received(776).size(), 1u);
  EXPECT_EQ(received(776)[0].word(0), 557142857u);
  EXPECT_EQ(received(776)[0].word(3), 3u);
  forget();
  // Setting the feature already in force counts as a repeat and sends nothing.
  ASSERT_EQ(MultiTuner_SetDemodulatorTuningFeature(&demodulator_, kTuner, 2), 1u);
  EXPECT_TRUE(chip_.requests().empty());
}

// Stands at the chip's address and looks at the tuners' mutexes on every transfer.
class MutexSpy final : public sim::I2cDevice {
 public:
  // The spy keeps only a reference, so the chip must outlive it. Calls are passed on unchanged,
  // and the driver talks to the real model.
  explicit MutexSpy(sim::I2cDevice& chip) : chip_(chip) {}
  bool i2cWrite(std::span<const std::uint8_t> data) override {
    look();
    return chip_.i2cWrite(data);
  }
  bool i2cRead(std::span<std::uint8_t> data) override {
    look();
    return chip_.i2cRead(data);
  }
  int transfers = 0;
  int ownHeld = 0;
  int otherHeld = 0;

 private:
  // Runs before the transfer is forwarded, so it sees the mutexes as they are while the driver is
  // talking. A mutex state of 1 means free and 0 or less means held; it does not say by which
  // thread.
  void look() {
    ++transfers;
    ownHeld += KeReadStateMutex(&Sms3230CoreAPI_TuneRecord(0)->mutex) <= 0;
    otherHeld += KeReadStateMutex(&Sms3230CoreAPI_TuneRecord(1)->mutex) <= 0;
  }
  sim::I2cDevice& chip_;
};

TEST_F(Tuning, EveryCoreCallTalksToTheChipHoldingOnlyItsOwnTunersMutex) {
  // Tuner 1 is never tuned; it is set up so that its record has a mutex whose state can be read.
  ASSERT_EQ(Sms3230CoreAPI_InitTunerState(&demodulator_, 1), 1u);
  MutexSpy spy(chip_);
  i2c_.detach(kSms3230Bus, kSms3230Address);
  i2c_.attach(kSms3230Bus, kSms3230Address, &spy);
  ASSERT_EQ(tune(557142857, 0), 1u);
  ASSERT_EQ(MultiTuner_SetDemodulatorTuningFeature(&demodulator_, kTuner, 1), 1u);
  ULONG locked = 0;
  ASSERT_EQ(Sms3230CoreAPI_CheckLockStatus(&demodulator_, kTuner, &locked), 1u);
  // Without this, a spy that saw no traffic would pass the next check with 0 equal to 0.
  EXPECT_GT(spy.transfers, 6);
  // Equality covers the polling reads as well: the mutex may not be dropped between a request and
  // its answer.
  EXPECT_EQ(spy.ownHeld, spy.transfers);
  EXPECT_EQ(spy.otherHeld, 0);
  EXPECT_EQ(KeReadStateMutex(&Sms3230CoreAPI_TuneRecord(kTuner)->mutex), 1) << "released at the end";
  // The spy is local to this test while the bus belongs to the fixture, so it has to leave the bus
  // before it goes out of scope.
  i2c_.detach(kSms3230Bus, kSms3230Address);
  i2c_.attach(kSms3230Bus, kSms3230Address, &chip_);
}

TEST_F(Tuning, RefusesTunersOutsideTheTableAndFrequenciesTheOffsetWouldWrap) {
  const Sms3230TuneParameter p{557142857, 0, 0};
  // The number of tuners is itself the first index past the table.
  EXPECT_EQ(Sms3230CoreAPI_SetFrequencyAndBandwidth(&demodulator_, kSms3230Tuners, &p), 0u);
  EXPECT_EQ(Sms3230CoreAPI_SetFrequencyAndBandwidth(&demodulator_, kTuner, nullptr), 0u);
  EXPECT_EQ(Sms3230CoreAPI_InitTunerState(&demodulator_, 200), 0u);
  EXPECT_EQ(tune(0xFFFFFFFFu, 0), 0u);
  // Only 100000 Hz remain below the 32-bit limit, less than the 143000 Hz offset, so the sum would
  // wrap to a small frequency. Feature 1 takes the same check as feature 0 above.
  EXPECT_EQ(tune(0xFFFFFFFFu - 100000, 1), 0u);
  EXPECT_TRUE(chip_.requests().empty());
  ASSERT_EQ(tune(0xFFFFFFFFu, 2), 1u) << "no offset, nothing to wrap";
}

}  // namespace
}  // namespace sms3230_test
