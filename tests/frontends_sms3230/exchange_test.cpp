// The request/response exchange: one response read, messages the driver did not ask for, late,
// lost and foreign answers, and failed reads.
#include "tests/frontends_sms3230/sms3230_on_bridge.h"

namespace sms3230_test {
namespace {

class Exchange : public Sms3230OnBridge {
 protected:
  void SetUp() override {
    Sms3230OnBridge::SetUp();
    ASSERT_EQ(startUp(), 1u);
  }
  // Reads of a response's first 32 bytes (one per poll).
  int headReads() const {
    int n = 0;
    for (const sim::I2cTransfer& t : i2c_.log()) n += t.read && t.data.size() == kSms3230HeadRead;
    return n;
  }
  std::vector<BYTE> buffer_ = std::vector<BYTE>(kSms3230ResponseBytes + 16, 0x11);
};

TEST_F(Exchange, AResponseIsReadAs32BytesThenTheRestAfterItsHeader) {
  std::vector<std::uint8_t> payload(92);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i + 1);
  chip_.queueUnsolicited(901, payload, 0x42);
  BYTE status = 0;
  ASSERT_EQ(SMS3230_get_response(&demodulator_, kTuner, 901, buffer_.data(), &status), Sms3230Response::kAwaited);
  EXPECT_EQ(status, sim::Sms3230Model::kChipId);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer_.begin() + 8));
  // The rest of the 254 bytes is filled, nothing beyond them touched.
  EXPECT_EQ(buffer_[100], 0xAA);
  EXPECT_EQ(buffer_[253], 0xAA);
  EXPECT_EQ(buffer_[254], 0x11);
  EXPECT_EQ(chip_.queuedMessages(), 0u);
}

TEST_F(Exchange, A798MessageIsOnlyItsHeadAndCarriesItsStatusInTheDestinationByte) {
  chip_.queueUnsolicited(798, std::vector<std::uint8_t>(40, 0x55), 0x21);
  BYTE status = 0;
  ASSERT_EQ(SMS3230_get_response(&demodulator_, kTuner, 798, buffer_.data(), &status), Sms3230Response::kAwaited);
  EXPECT_EQ(status, 0x21);
  EXPECT_EQ(buffer_[40], 0xAA) << "no body read";
  EXPECT_EQ(chip_.queuedMessages(), 0u);
}

TEST_F(Exchange, AnotherMessageIsDroppedWithItsLengthAndAnAllFfReadIsNotAnArrival) {
  chip_.queueUnsolicited(900, std::vector<std::uint8_t>(4, 0));
  BYTE status = 0x77;
  USHORT length = 0;
  EXPECT_EQ(SMS3230_get_response(&demodulator_, kTuner, 777, buffer_.data(), &status, &length), Sms3230Response::kOther);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(status, 0x77);
  // All-0xFF bytes read as a message of length 0xFFFF: still another message, its body cut to 246.
  chip_.setAllFfReads(2);
  EXPECT_EQ(SMS3230_get_response(&demodulator_, kTuner, 661, buffer_.data(), &status, &length), Sms3230Response::kOther);
  EXPECT_EQ(length, 0xFFFF);
  EXPECT_EQ(buffer_[253], 0xFF);
  EXPECT_EQ(buffer_[254], 0x11);
  EXPECT_EQ(SMS3230_get_response(nullptr, kTuner, 661, buffer_.data(), &status), Sms3230Response::kReadFailed);
}

TEST_F(Exchange, UnsolicitedMessagesAndFfReadsAreSkippedAndTheWaitGoesOn) {
  chip_.queueUnsolicited(900, std::vector<std::uint8_t>(20, 0));
  chip_.queueUnsolicited(902);
  ASSERT_EQ(tune(557142857, 0), 1u);
  EXPECT_EQ(chip_.queuedMessages(), 0u);
  EXPECT_EQ(headReads(), 3);
  forget();
  chip_.setAllFfReads(2);  // one head and its body
  ASSERT_EQ(tune(473142857, 0), 1u);
  EXPECT_EQ(headReads(), 2);
}

TEST_F(Exchange, ALateAnswerIsTakenWhenItComes) {
  chip_.setReplyDelayReads(5);
  const std::int64_t before = bench_.nowMs();
  ASSERT_EQ(tune(557142857, 0), 1u);
  EXPECT_EQ(headReads(), 6);
  EXPECT_GE(bench_.nowMs() - before, 70);
}

TEST_F(Exchange, LostAnswersEndTheWaitAfter200PollsOfTenMilliseconds) {
  chip_.dropReplies(1);
  const std::int64_t before = bench_.nowMs();
  EXPECT_EQ(tune(557142857, 0), 0u);
  const std::int64_t elapsed = bench_.nowMs() - before;
  EXPECT_EQ(headReads(), 200);
  EXPECT_GE(elapsed, 2000);
  EXPECT_LT(elapsed, 2100);
}

TEST_F(Exchange, AnAnswerFromAnotherSourceIsNotTheChips) {
  chip_.setWrongSource(1, 150);
  EXPECT_EQ(tune(557142857, 0), 0u);
  EXPECT_EQ(headReads(), 200);
  // The download's answers are checked the same way, on a receiver still in ROM.
  i2c_.detach(kSms3230Bus, kSms3230Address);
  sim::Sms3230Model rom(i2c_, kSms3230Bus, kSms3230Address, nullptr, {.imageLength = 4});
  rom.setWrongSource(1, 0);
  const BYTE image[] = {0x40, 0, 0, 0, 4, 0, 0, 0, 0x60, 0x02, 0x04, 0, 1, 2, 3, 4};
  EXPECT_EQ(SMS3230_download_firmware(&demodulator_, kTuner, image), 0u);
  ASSERT_EQ(rom.requests().size(), 1u) << "no end request after an unconfirmed chunk";
  i2c_.attach(kSms3230Bus, kSms3230Address, &chip_);
}

TEST_F(Exchange, AFailedReadEndsTheWaitAtOnce) {
  const std::int64_t before = bench_.nowMs();
  i2c_.shortReadNext(1, 0);
  EXPECT_EQ(tune(557142857, 0), 0u);
  int reads = 0;
  for (const sim::I2cTransfer& t : i2c_.log()) reads += t.read;
  EXPECT_EQ(reads, 1);
  EXPECT_LT(bench_.nowMs() - before, 100);
  // A request that cannot be sent is not waited for.
  i2c_.nakNext(1);
  forget();
  EXPECT_EQ(tune(557142857, 0), 0u);
  EXPECT_EQ(headReads(), 0);
}

}  // namespace
}  // namespace sms3230_test
