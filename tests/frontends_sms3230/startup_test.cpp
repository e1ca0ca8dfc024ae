// Start-up: polling mode, version, the chunked firmware download and start, version again, and the
// three set-up requests; the receiver's checks of the download; power loss.
#include <functional>
#include <iostream>
#include <string>

#include "drivers/boards/common/multituner.h"
#include "tests/frontends_sms3230/sms3230_on_bridge.h"

namespace sms3230_test {
namespace {

class StartUp : public Sms3230OnBridge {};

TEST_F(StartUp, RunsTheSevenStepsWithA330ChunkDownloadInVirtualTime) {
  const std::int64_t before = bench_.nowMs();
  PKMUTEX mutex = &Sms3230CoreAPI_TuneRecord(kTuner)->mutex;
  KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
  ASSERT_EQ(Sms3230CoreAPI_SoftwareReset(&demodulator_, kTuner), 1u);
  KeReleaseMutex(mutex, FALSE);
  const std::int64_t elapsed = bench_.nowMs() - before;
  std::cout << "start-up took " << elapsed << " ms of virtual time\n";
  RecordProperty("startUpVirtualMs", std::to_string(elapsed));

  EXPECT_TRUE(chip_.running());
  EXPECT_EQ(chip_.refusedStarts(), 0);
  EXPECT_EQ(state().initialised, 1u);
  EXPECT_EQ(state().tuned, 0u);
  EXPECT_EQ(state().tuningFeature, 3u);

  std::vector<std::uint16_t> order;
  for (const auto& m : chip_.requests())
    if (order.empty() || order.back() != m.type) order.push_back(m.type);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{710, 668, 660, 662, 664, 668, 736, 578, 558}));
  const auto chunks = received(660);
  ASSERT_EQ(chunks.size(), 330u);
  // 329 chunks of 240 bytes and the last of 164, each at the address the previous one ended.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].source, 0) << i;
    ASSERT_EQ(chunks[i].word(0), 0x40260u + 240 * i) << i;
    ASSERT_EQ(chunks[i].bytes.size(), i + 1 < chunks.size() ? 252u : 176u) << i;
  }
  // Every exchange waits at least one 10-ms poll and a 10-ms pause before the body.
  EXPECT_GE(elapsed, 335 * 20);
  EXPECT_LT(elapsed, 30000);
}

TEST_F(StartUp, TheDownloadPadsAShortLastChunkWithZerosAndDeclaresThePaddedLength) {
  // A ten-byte image: one chunk of twelve, the last two bytes zero.
  sim::Sms3230Model::Config config{.loadAddress = 0x1000, .imageLength = 10, .image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  i2c_.detach(kSms3230Bus, kSms3230Address);
  sim::Sms3230Model small(i2c_, kSms3230Bus, kSms3230Address, nullptr, config);
  // A byte past the payload that a padding read must not pick up.
  const BYTE image[] = {0x40, 0, 0, 0, 10, 0, 0, 0, 0x00, 0x10, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xEE, 0xEE};
  ASSERT_EQ(SMS3230_download_firmware(&demodulator_, kTuner, image), 1u);
  EXPECT_TRUE(small.running());
  const auto requests = small.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].bytes, (std::vector<std::uint8_t>{0x94, 0x02, 0, 11, 24, 0, 1, 0, 0x00, 0x10, 0, 0, 1, 2, 3, 4,
                                                          5, 6, 7, 8, 9, 10, 0, 0}));
  EXPECT_EQ(requests[1].bytes, message(662, 0, {0x1000, 12, 0}));
  EXPECT_EQ(requests[2].bytes, message(664, 0, {0x1000, 6, 512, 0, 4}));
  i2c_.attach(kSms3230Bus, kSms3230Address, &chip_);
}

TEST_F(StartUp, FailsWhenTheReceiverRefusesToStartAnIncompleteImage) {
  // The receiver expects an image the driver does not carry: every chunk is answered, the start is not.
  std::vector<BYTE> other = carriedPayload();
  other[1000] ^= 0xFF;
  i2c_.detach(kSms3230Bus, kSms3230Address);
  sim::Sms3230Model picky(i2c_, kSms3230Bus, kSms3230Address, nullptr, {.image = other});
  const std::int64_t before = bench_.nowMs();
  EXPECT_EQ(Sms3230CoreAPI_SoftwareReset(&demodulator_, kTuner), 0u);
  EXPECT_EQ(picky.refusedStarts(), 1);
  EXPECT_FALSE(picky.running());
  EXPECT_EQ(state().initialised, 0u);
  EXPECT_GE(bench_.nowMs() - before, 2000) << "the start's answer was awaited for 200 polls";
  EXPECT_TRUE(bench_.pdc()->endeavour.downloadFailed) << "the device stays down";
  EXPECT_NE(bench_.device().lastFault().find("the download of sms3230.fw into the SMS3230 receiver of tuner 1 failed "
                                             "at the start of the downloaded firmware: the receiver did not start it"),
            std::string::npos)
      << bench_.device().lastFault();
  // Not initialised: tunes are refused without a message.
  picky.clearRequests();
  EXPECT_EQ(tune(557142857, 0), 0u);
  EXPECT_TRUE(picky.requests().empty());
  i2c_.attach(kSms3230Bus, kSms3230Address, &chip_);
}

// A receiver that stops answering part of the way through the download: the start fails, the
// device stays down, and the words say which chunk of the image it stopped at and what to do.
TEST_F(StartUp, AChunkUnansweredPartOfTheWayEndsTheStartAndSaysWhere) {
  chip_.dropReplies(-1, 2 + 99);  // the polling mode and version answers, then 99 chunks
  EXPECT_EQ(startUp(), 0u);
  EXPECT_FALSE(chip_.running());
  EXPECT_EQ(state().initialised, 0u);
  EXPECT_TRUE(bench_.pdc()->endeavour.downloadFailed);
  const std::string fault = bench_.device().lastFault();
  for (const char* words : {"the download of sms3230.fw into the SMS3230 receiver of tuner 1 failed at chunk 100 of "
                            "330 (payload offset 23760): the receiver did not answer it",
                            "unplug the device and plug it in again", "put the vendor's sms3230.fw into"})
    EXPECT_NE(fault.find(words), std::string::npos) << fault;
  chip_.dropReplies(0);
}

// The chunk where the download stopped, and whether the bridge or the receiver failed it: a stall
// of the command pipe or a reply of the bridge that does not parse is no silence of the receiver,
// and the bridge's own words on it come along.
TEST_F(StartUp, AChunkTheBridgeFailsIsToldAsTheBridgesFaultWithTheChunk) {
  using Kind = sim::ReplyFault::Kind;
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* why;
    const char* met;
  };
  const Case cases[] = {
      {"silence", [&] { chip_.dropReplies(-1, 41); }, "chunk 42 of 330 (payload offset 9840): the receiver did not answer it",
       nullptr},
      {"stall", [&] { bench_.device().faults().stall(0x02); },
       "chunk 1 of 330 (payload offset 0): the bridge did not pass it on to the receiver", "stalled the command pipe"},
      {"over-long reply", [&] { bench_.model().injectReplyFault({Kind::kLong, 4}); },
       "chunk 1 of 330 (payload offset 0): the bridge did not pass it on to the receiver", "does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench_.pdc()->endeavour.downloadFailed = 0;
    c.fault();
    EXPECT_EQ(SMS3230_download_firmware(&demodulator_, kTuner, Sms3230FirmwareImage), 0u);
    chip_.dropReplies(0);
    bench_.model().clearFaults();
    EXPECT_TRUE(bench_.pdc()->endeavour.downloadFailed);
    const std::string fault = bench_.device().lastFault();
    EXPECT_NE(fault.find(std::string("the download of sms3230.fw into the SMS3230 receiver of tuner 1 failed at ") +
                         c.why),
              std::string::npos)
        << fault;
    if (c.met) EXPECT_NE(fault.find(c.met), std::string::npos) << fault;
    EXPECT_NE(fault.find("put the vendor's sms3230.fw into"), std::string::npos) << fault;
    EXPECT_EQ(fault, bench_.pdc()->endeavour.downloadFault);
  }
}

TEST_F(StartUp, ALostPollingModeAnswerIsOnlyTracedButALostChunkAnswerEndsTheDownload) {
  chip_.dropReplies(1);  // the polling-mode answer
  ASSERT_EQ(startUp(), 1u);
  // Running firmware answers no download: the first chunk's wait runs out.
  EXPECT_EQ(SMS3230_download_firmware(&demodulator_, kTuner, Sms3230FirmwareImage), 0u);
  EXPECT_EQ(received(660).size(), 1u);
  EXPECT_TRUE(received(662).empty());
}

TEST_F(StartUp, PowerLossForgetsTheFirmwareAndANewStartUpLoadsItAgain) {
  // Supply on line 3 (low = on), reset on line 2 (active low), as the board wires them.
  bench_.model().setGpioInput(0, 2, true);
  chip_.watchPower(bench_.model(), {.chip = 0, .supplyLine = 3, .supplyOnLevel = false, .resetLine = 2,
                                    .resetActiveLevel = false});
  ASSERT_EQ(startUp(), 1u);
  ASSERT_TRUE(chip_.running());
  // A reset pulse.
  ASSERT_TRUE(GPIOwrite(&demodulator_, 0, 2, 0));
  ASSERT_TRUE(GPIOwrite(&demodulator_, 0, 2, 1));
  EXPECT_FALSE(chip_.running());
  // Only the ROM answers now: the tune's answer never comes, and the tune is not taken as done.
  EXPECT_EQ(tune(557142857, 0), 0u);
  EXPECT_EQ(state().tuned, 0u);
  ASSERT_EQ(startUp(), 1u);
  EXPECT_TRUE(chip_.running());
}

}  // namespace
}  // namespace sms3230_test
