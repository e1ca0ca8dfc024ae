// The device logic's run-time operations through the DL_ wrappers, against the test board and the
// simulated bridge: tunes reach the frontend chips, the frequency-offset check, deferred tunes,
// statistics as the board reports them, tuner power and reset order, overflow flags, the PID
// table in the bridge's registers, GPIO lines and the frontend controls' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/devicelogic.h"
#include "drivers/it9300_lib/driver.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/trace.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/thread.h"
#include "tests/drivers_core/paced_bridge.h"
#include "tests/drivers_core/pin_thread.h"
#include "tests/drivers_core/five_tuner_device.h"

namespace {

using drivers_test::FiveTunerDevice;
using drivers_test::kOnAirKHz;
using drivers_test::kPortOfSlot;

class DeviceLogicTest : public FiveTunerDevice {
 protected:
  void TearDown() override {
    g_bEnFreqOfs = 0;
    FiveTunerDevice::TearDown();
  }
  // On a started device, tuner 3 alone streams, tuned to a channel on air, and the statistics
  // have read it once; what the device is given up for goes to `heard`.
  void streamTunerThree(std::vector<std::string>* heard) {
    for (BYTE slot = 0; slot < 5; ++slot) pdc()->fc[slot].tsRunning = slot == 2;
    ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 2, kOnAirKHz[0], 6000), Error_NO_ERROR);
    pdc()->started = 1;
    pdc()->bPinProcess = 1;
    bench_.device().setGivenUpListener([heard](const std::string& what) { heard->push_back(what); });
    ASSERT_EQ(DL_GetStatistic(pdc()), Error_NO_ERROR);
  }
  int commandsWithCode(std::uint16_t code) {
    int n = 0;
    for (const auto& c : bench_.model().commands()) n += c.code == code;
    return n;
  }
};

// A tuner locked and streaming whose device then stalls every transfer: the statistics cannot read
// the lock and report it as 0, yet the stream watch goes on for the tuner as it was last seen and
// gives the device up within its bound (each stall is an answer, so no command goes unanswered).
// A tuner that the statistics read as unlocked on a sound device is no longer watched.
TEST_F(DeviceLogicTest, ALockedTunerWhoseDeviceThenStallsEveryTransferIsGivenUpWithinTheBound) {
  std::vector<std::string> heard;
  ASSERT_NO_FATAL_FAILURE(streamTunerThree(&heard));
  EXPECT_EQ(pdc()->demodulator[0][2].locked, 1);
  CheckStreamFlow(pdc());

  bench_.device().faults().failNextTransfers(1'000'000, USBD_STATUS_STALL_PID);
  int ticks = 0;
  for (; ticks < 40 && heard.empty(); ++ticks) {
    DL_GetStatistic(pdc());
    CheckStreamFlow(pdc());
  }
  bench_.device().faults().clear();
  bench_.device().setGivenUpListener(nullptr);
  EXPECT_EQ(pdc()->demodulator[0][2].locked, 0) << "the statistics say what they could read";
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NE(heard[0].find("the stream of tuner 3 brought nothing for 15 s while the tuner was locked"),
            std::string::npos)
      << heard[0];
  EXPECT_GE(ticks, static_cast<int>(kSilentStreamTicks) - 1);
  EXPECT_LE(ticks, static_cast<int>(kSilentStreamTicks) + 1);
}

TEST_F(DeviceLogicTest, ATunerTheStatisticsReadAsUnlockedIsNotWatched) {
  std::vector<std::string> heard;
  ASSERT_NO_FATAL_FAILURE(streamTunerThree(&heard));
  // The signal goes: the chip answers, unlocked.
  TestBoard_control()->scriptedLock = 1;
  TestBoard_control()->lockValue = 0;
  for (int tick = 0; tick < 40; ++tick) {
    DL_GetStatistic(pdc());
    CheckStreamFlow(pdc());
  }
  bench_.device().setGivenUpListener(nullptr);
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(pdc()->deviceGone);
}

// A channel change on a streaming device whose transfers go wrong from just before it (they stall,
// or their replies do not parse): the tune fails and says why once; each statistics tick tunes
// again while the tuner streams, and the stream watch waits for the tuner's stream meanwhile. A
// device that recovers within the watch's bound ends up tuned to the channel asked for and
// streaming; one whose faults last longer is given up within the bound.
struct TuneFault {
  const char* name;
  USBD_STATUS status;
  int faultTicks;  // ticks of the statistics timer the fault lasts
  bool givenUp;
};

class ChannelChange : public DeviceLogicTest, public ::testing::WithParamInterface<TuneFault> {};

TEST_P(ChannelChange, ATuneTheDevicesFaultsSpoilIsTriedAgainAndTheDeviceGivenUpIfTheyLast) {
  const TuneFault& c = GetParam();
  std::vector<std::string> heard, noted;
  ASSERT_NO_FATAL_FAILURE(streamTunerThree(&heard));
  bench_.device().setFaultListener([&noted](const std::string& what) { noted.push_back(what); });
  CheckStreamFlow(pdc());

  bench_.device().faults().failNextTransfers(1'000'000, c.status);
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc(), 2, kOnAirKHz[1], 6000), Error_BOARD_REFUSED) << "the channel change failed";
  int ticks = 0;
  for (; ticks < 40 && heard.empty(); ++ticks) {
    if (ticks == c.faultTicks) bench_.device().faults().clear();
    // A tuned tuner's stream flows; none comes while the device's transfers go wrong.
    if (pdc()->fc[2].tuned && ticks >= c.faultTicks) InterlockedIncrement(&pdc()->streamPacketReads);
    DL_GetStatistic(pdc());
    CheckStreamFlow(pdc());
  }
  bench_.device().faults().clear();
  bench_.device().setGivenUpListener(nullptr);
  bench_.device().setFaultListener(nullptr);
  const auto toldOnce = std::count_if(noted.begin(), noted.end(), [](const std::string& n) {
    return n.find("the tune of tuner 3 to 563143 kHz failed: the device's transfers went wrong (") != std::string::npos &&
           n.find("; it is tried again each second while the tuner streams") != std::string::npos;
  });
  EXPECT_EQ(toldOnce, 1) << (noted.empty() ? "" : noted.front());
  if (c.givenUp) {
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find("tuner 3 could not be tuned for 15 s (the device's transfers kept going wrong at "
                            "each try) and the stream brought nothing meanwhile"),
              std::string::npos)
        << heard[0];
    EXPECT_LE(ticks, static_cast<int>(kSilentStreamTicks) + 1);
  } else {
    EXPECT_TRUE(heard.empty()) << heard.front();
    EXPECT_EQ(chips_[2].tuned().frequencyKHz, kOnAirKHz[1]) << "the tuner is on the channel asked for";
    EXPECT_EQ(pdc()->fc[2].tuned, 1);
    EXPECT_EQ(pdc()->fc[2].currentFrequency, kOnAirKHz[1]);
    EXPECT_EQ(pdc()->fc[2].retuneOwed, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(DeviceFaults, ChannelChange,
                         ::testing::Values(TuneFault{"StallsFor12s", USBD_STATUS_STALL_PID, 12, false},
                                           TuneFault{"StallsFor20s", USBD_STATUS_STALL_PID, 20, true},
                                           TuneFault{"RepliesThatDoNotParseFor20s", USBD_STATUS_BABBLE_DETECTED, 20,
                                                     true}),
                         [](const ::testing::TestParamInfo<TuneFault>& info) { return std::string(info.param.name); });

// A channel change whose commands go unanswered fails instead of reporting success, and the device
// that has stopped answering is given up within the bound of its command time-outs.
TEST_F(DeviceLogicTest, ATuneWhoseCommandsGoUnansweredFailsAndTheDeviceIsGivenUp) {
  std::vector<std::string> heard;
  ASSERT_NO_FATAL_FAILURE(streamTunerThree(&heard));
  bench_.device().faults().loseNextReplies(1'000'000, 0x81);
  const std::int64_t begin = bench_.nowMs();
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc(), 2, kOnAirKHz[1], 6000), Error_BOARD_REFUSED);
  for (int tick = 0; tick < 40 && heard.empty(); ++tick) {
    DL_GetStatistic(pdc());
    CheckStreamFlow(pdc());
    drivertest::sleepMs(1000);
  }
  bench_.device().faults().clear();
  bench_.device().setGivenUpListener(nullptr);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_LE(bench_.nowMs() - begin, 17'000) << heard[0];
}

// The board takes the tune, then the tune's own lock reading gets no reply: the tune fails, in
// words that say its commands went unanswered, and is owed (tried again while the tuner streams).
TEST_F(DeviceLogicTest, ATuneTheBoardTookWhoseLockReadingGoesUnansweredFails) {
  std::vector<std::string> heard, noted;
  ASSERT_NO_FATAL_FAILURE(streamTunerThree(&heard));
  bench_.device().setFaultListener([&noted](const std::string& what) { noted.push_back(what); });
  // The test chips' reads (the lock among them) go unanswered; their writes (the tune) answer.
  bench_.model().setReplyFaultForCode(0x002A, {sim::ReplyFault::Kind::kLose});
  const int writesBefore = commandsWithCode(0x002B);
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc(), 2, kOnAirKHz[1], 6000), Error_BOARD_REFUSED);
  bench_.model().clearFaults();
  bench_.device().setGivenUpListener(nullptr);
  bench_.device().setFaultListener(nullptr);
  EXPECT_GT(commandsWithCode(0x002B), writesBefore);
  EXPECT_EQ(chips_[2].tuned().frequencyKHz, kOnAirKHz[1]) << "the board took the tune";
  EXPECT_EQ(pdc()->fc[2].retuneOwed, 1);
  EXPECT_EQ(pdc()->fc[2].tuned, 0);
  const auto told = std::count_if(noted.begin(), noted.end(), [](const std::string& n) {
    return n.find("the tune of tuner 3 to 563143 kHz failed") != std::string::npos &&
           n.find("some of its commands got no reply within their time-out") != std::string::npos;
  });
  EXPECT_EQ(told, 1) << (noted.empty() ? "" : noted.back());
}

// A fault told while the board tunes (which takes the tune all the same): one of the stream's (a
// transfer of garbage) is not the tune's, and the tune goes through with no failure told; one of
// the device's commands (as a front end's download that stopped and that the board passed over)
// leaves the chip not known to be tuned, and the tune fails and is owed. That failure is said only
// once it holds: the retry at the next statistics tick goes through, and nothing was said or is
// taken back. For either kind of tune.
TEST_F(DeviceLogicTest, AFaultToldWhileTheBoardTunesFailsTheTuneTheBoardTookOnlyWhenItIsTheCommands) {
  struct Tune {
    const char* name;
    ULONG (*tune)(DeviceContext*);
  };
  const Tune tunes[] = {
      {"bandwidth", [](DeviceContext* pdc) { return DL_SetFreqBwISDBT(pdc, 2, kOnAirKHz[1], 6000); }},
      {"symbol rate", [](DeviceContext* pdc) { return DL_SetFreqSr(pdc, 2, kOnAirKHz[1], 28860); }},
  };
  struct Fault {
    const char* name;
    PKSTART_ROUTINE note;  // notes the fault a quarter second into the board's tune
    bool fails;
  };
  const Fault faults[] = {
      {"the stream's",
       [](PVOID context) {
         drivertest::sleepMs(250);
         USBC_NoteStreamFault(static_cast<DeviceContext*>(context),
                              "a transfer of the stream held no packet start anywhere in its 153408 bytes (garbage)");
       },
       false},
      {"a command's",
       [](PVOID context) {
         drivertest::sleepMs(250);
         USBC_NoteFault(static_cast<DeviceContext*>(context), "the download of a front end's image stopped");
       },
       true},
  };
  std::vector<std::string> heard, noted, takenBack;
  ASSERT_NO_FATAL_FAILURE(streamTunerThree(&heard));
  bench_.device().setFaultListener([&noted](const std::string& what) { noted.push_back(what); });
  bench_.device().setTuneWentThroughListener([&takenBack](const std::string& what) { takenBack.push_back(what); });
  // Each tune holds the board 500 ms.
  TestBoard_control()->tuneDelayMs = 500;
  for (const Tune& t : tunes)
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(t.name) + ", " + f.name);
      ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 2, kOnAirKHz[0], 6000), Error_NO_ERROR);
      noted.clear();
      HANDLE thread = nullptr;
      ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, f.note, pdc()),
                STATUS_SUCCESS);
      ZwClose(thread);
      EXPECT_EQ(t.tune(pdc()), f.fails ? Error_BOARD_REFUSED : Error_NO_ERROR);
      kernel::waitForKernelThreads();
      EXPECT_EQ(chips_[2].tuned().frequencyKHz, kOnAirKHz[1]) << "the board took the tune";
      EXPECT_EQ(pdc()->fc[2].tuned, f.fails ? 0 : 1);
      EXPECT_EQ(pdc()->fc[2].retuneOwed, f.fails ? 1 : 0);
      const auto told = [&] {
        return std::count_if(noted.begin(), noted.end(), [](const std::string& n) {
          return n.find("the tune of tuner 3 to 563143 kHz failed") != std::string::npos;
        });
      };
      EXPECT_EQ(told(), 0) << noted.back();
      DL_GetStatistic(pdc());
      EXPECT_EQ(pdc()->fc[2].tuned, 1) << "the retry went through";
      EXPECT_EQ(pdc()->fc[2].retuneOwed, 0);
      EXPECT_EQ(told(), 0) << noted.back();
      EXPECT_TRUE(takenBack.empty()) << takenBack.front();
    }
  bench_.device().setGivenUpListener(nullptr);
  bench_.device().setFaultListener(nullptr);
  bench_.device().setTuneWentThroughListener(nullptr);
}

// A bandwidth (or symbol rate) asked before any frequency tunes nothing, fails nothing and says no
// tune to 0 kHz: the tune that names the frequency takes it.
TEST_F(DeviceLogicTest, ABandwidthAskedBeforeAnyFrequencyWaitsForTheTuneThatNamesOne) {
  std::vector<std::string> noted;
  bench_.device().setFaultListener([&noted](const std::string& what) { noted.push_back(what); });
  const int tunes = boardCalls(TB_TunerSetFrequency);
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc(), 0, 0, 7000), Error_NO_ERROR);
  EXPECT_EQ(DL_SetFreqSr(pdc(), 1, 0, 28860), Error_NO_ERROR);
  EXPECT_EQ(boardCalls(TB_TunerSetFrequency), tunes);
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc(), 0, kOnAirKHz[0], 0), Error_NO_ERROR);
  bench_.device().setFaultListener(nullptr);
  EXPECT_EQ(boardCalls(TB_TunerSetFrequency), tunes + 1);
  EXPECT_EQ(chips_[0].tuned().frequencyKHz, kOnAirKHz[0]);
  EXPECT_EQ(chips_[0].tuned().bandwidthKHz, 7000);
  for (const std::string& n : noted) EXPECT_EQ(n.find(" 0 kHz"), std::string::npos) << n;
}

// The stream watch counts on time while a tune or a statistics reading holds the device for as long
// as the device's time-outs last: a locked tuner's stream silent for the bound has its device given
// up by the timer's ticks, not once the device is free again.
TEST_F(DeviceLogicTest, TheStreamWatchCountsOnTimeWhileTheDeviceIsHeld) {
  std::vector<std::string> unused;
  ASSERT_NO_FATAL_FAILURE(streamTunerThree(&unused));
  // Heard on the timer's work-item threads.
  drivertest::GivenUpWords givenUp(bench_);
  DEVICE_OBJECT fdo{};
  fdo.Type = 3;
  pdc()->FunctionalDeviceObject = &fdo;
  struct Hold {
    DeviceContext* pdc;
    KEVENT held;
    KEVENT release;
  } hold{pdc(), {}, {}};
  KeInitializeEvent(&hold.held, NotificationEvent, FALSE);
  KeInitializeEvent(&hold.release, NotificationEvent, FALSE);
  HANDLE thread = nullptr;
  ASSERT_EQ(PsCreateSystemThread(
                &thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                [](PVOID context) {
                  auto* h = static_cast<Hold*>(context);
                  KeWaitForSingleObject(&h->pdc->DeviceMutex, Executive, KernelMode, FALSE, nullptr);
                  KeSetEvent(&h->held, 0, FALSE);
                  KeWaitForSingleObject(&h->release, Executive, KernelMode, FALSE, nullptr);
                  KeReleaseMutex(&h->pdc->DeviceMutex, FALSE);
                },
                &hold),
            STATUS_SUCCESS);
  ZwClose(thread);
  KeWaitForSingleObject(&hold.held, Executive, KernelMode, FALSE, nullptr);
  const std::int64_t begin = bench_.nowMs();
  for (int tick = 0; tick < 40 && givenUp.heard().empty(); ++tick) {
    OnTimer(&fdo, pdc());
    drivertest::sleepMs(1000);
  }
  const std::int64_t took = bench_.nowMs() - begin;
  KeSetEvent(&hold.release, 0, FALSE);
  kernel::waitForKernelThreads();
  bench_.device().setGivenUpListener(nullptr);
  pdc()->FunctionalDeviceObject = nullptr;
  const std::vector<std::string> heard = givenUp.heard();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NE(heard[0].find("brought nothing for 15 s"), std::string::npos) << heard[0];
  EXPECT_LE(took, 17'000);
}

TEST_F(DeviceLogicTest, ATuneReachesTheChipAndTheStatisticsComeBackAsTheBoardReports) {
  ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 2, kOnAirKHz[0], 6000), Error_NO_ERROR);
  EXPECT_EQ(chips_[2].tuned().frequencyKHz, kOnAirKHz[0]);
  EXPECT_EQ(chips_[2].tuned().bandwidthKHz, 6000);
  const FilterSlot& fs = pdc()->fc[2];
  EXPECT_EQ(fs.currentFrequency, kOnAirKHz[0]);
  EXPECT_EQ(fs.currentBandwidth, 6000);
  EXPECT_EQ(fs.tuned, 1);
  EXPECT_EQ(fs.locked, 1);
  EXPECT_EQ(fs.tuningIndicator, 5);
  EXPECT_EQ(fs.tuning, 0);
  EXPECT_GE(bench_.nowMs(), 500) << "a lock is followed by the settling pause";

  struct Case {
    const char* name;
    ULONG refuse;  // TB_FunctionCount: none
    ULONG locked;
    BYTE strength;
    BYTE quality;
  };
  const Case cases[] = {
      {"all answered", TB_FunctionCount, 1, 70, 45},
      {"lock refused", TB_TunerCheckLockStatus, 0, 70, 45},
      {"strength refused", TB_TunerGetStrength, 1, 0, 45},
      {"quality refused", TB_TunerGetQuality, 1, 70, 0},
  };
  for (const Case& c : cases) {
    TestBoard_control()->strength = 70;
    TestBoard_control()->quality = 45;
    if (c.refuse != TB_FunctionCount) TestBoard_control()->refuse[c.refuse] = 1;
    ASSERT_EQ(DL_GetStatistic(pdc()), Error_NO_ERROR);
    const Demodulator& d = pdc()->demodulator[0][2];
    EXPECT_EQ(d.locked, c.locked) << c.name;
    EXPECT_EQ(d.signalPresent, c.locked) << c.name;
    EXPECT_EQ(d.strength, c.strength) << c.name;
    EXPECT_EQ(d.quality, c.quality) << c.name;
  }
  // An untuned running slot reads zeros, a slot whose stream is not running is not asked.
  pdc()->demodulator[0][0].strength = 9;
  pdc()->demodulator[0][1].strength = 9;
  pdc()->fc[1].tsRunning = 0;
  ASSERT_EQ(DL_GetStatistic(pdc()), Error_NO_ERROR);
  EXPECT_EQ(pdc()->demodulator[0][0].strength, 0);
  EXPECT_EQ(pdc()->demodulator[0][1].strength, 9);
}

TEST_F(DeviceLogicTest, TheOffsetCheckAbsorbsOnlyCloseFrequenciesOfALockedSlot) {
  struct Case {
    BYTE enabled;
    LONG deltaKHz;
    USHORT bandwidth;
    bool retuned;
  };
  const Case cases[] = {
      {1, 999, 6000, false}, {1, -999, 6000, false}, {1, 1000, 6000, true}, {1, -1000, 6000, true},
      {1, 0, 6000, true},    {1, 500, 8000, true},   {0, 999, 6000, true},  {0, 1, 6000, true},
  };
  for (const Case& c : cases) {
    g_bEnFreqOfs = 0;
    ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 0, kOnAirKHz[0], 6000), Error_NO_ERROR);
    ASSERT_EQ(pdc()->fc[0].locked, 1);
    g_bEnFreqOfs = c.enabled;
    const int tunesBefore = chips_[0].tuned().tunes;
    const ULONG asked = static_cast<ULONG>(static_cast<LONG>(kOnAirKHz[0]) + c.deltaKHz);
    ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 0, asked, c.bandwidth), Error_NO_ERROR);
    const bool retuned = chips_[0].tuned().tunes != tunesBefore;
    EXPECT_EQ(retuned, c.retuned) << int(c.enabled) << " " << c.deltaKHz << " " << c.bandwidth;
    EXPECT_EQ(pdc()->fc[0].currentFrequency, asked) << c.deltaKHz;
    if (!c.retuned) {
      // The demodulator stays locked on its channel: the slot keeps reading as tuned.
      EXPECT_EQ(pdc()->fc[0].tuned, 1) << c.deltaKHz;
      EXPECT_EQ(pdc()->fc[0].lastTunedFrequency, kOnAirKHz[0]) << c.deltaKHz;
      TestBoard_control()->strength = 55;
      ASSERT_EQ(DL_GetStatistic(pdc()), Error_NO_ERROR);
      EXPECT_EQ(pdc()->demodulator[0][0].strength, 55);
      EXPECT_EQ(pdc()->demodulator[0][0].locked, 1u);
    }
  }
}

TEST_F(DeviceLogicTest, ATuneWhileTheTunerIsOffIsKeptForTheNextLoad) {
  ASSERT_EQ(DL_ApCtrl(pdc(), 3, 0), Error_NO_ERROR);
  const int calls = boardCalls(TB_TunerSetFrequency);
  ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 3, kOnAirKHz[1], 6000), Error_NO_ERROR) << "deferred, not failed";
  EXPECT_EQ(boardCalls(TB_TunerSetFrequency), calls);
  EXPECT_EQ(pdc()->fc[3].requestedFrequency, kOnAirKHz[1]);
  EXPECT_EQ(pdc()->fc[3].currentFrequency, 0u);
  EXPECT_EQ(pdc()->fc[3].tuning, 0);
  ASSERT_EQ(DL_ApCtrl(pdc(), 3, 1), Error_NO_ERROR);
  ASSERT_EQ(DL_LoadDesFreq(pdc(), 3), Error_NO_ERROR);
  EXPECT_EQ(chips_[3].tuned().frequencyKHz, kOnAirKHz[1]);
  EXPECT_EQ(pdc()->fc[3].currentFrequency, kOnAirKHz[1]);
  // Zero frequency and bandwidth keep the requested ones.
  ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 3, 0, 0), Error_NO_ERROR);
  EXPECT_EQ(chips_[3].tuned().frequencyKHz, kOnAirKHz[1]);
  EXPECT_EQ(chips_[3].tuned().bandwidthKHz, 6000);
}

TEST_F(DeviceLogicTest, ARefusedTuneIsReportedAndTheSameRequestTunesAgain) {
  ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 1, kOnAirKHz[0], 6000), Error_NO_ERROR);
  TestBoard_control()->refuse[TB_TunerSetFrequency] = 1;
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc(), 1, kOnAirKHz[1], 6000), Error_BOARD_REFUSED);
  EXPECT_EQ(pdc()->fc[1].currentFrequency, 0u);
  EXPECT_EQ(pdc()->fc[1].currentBandwidth, 0);
  EXPECT_EQ(pdc()->fc[1].tuned, 0);
  EXPECT_EQ(pdc()->fc[1].tuning, 0);
  ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 1, kOnAirKHz[1], 6000), Error_NO_ERROR);
  EXPECT_EQ(chips_[1].tuned().frequencyKHz, kOnAirKHz[1]);
  EXPECT_EQ(pdc()->fc[1].currentFrequency, kOnAirKHz[1]);
}

TEST_F(DeviceLogicTest, AFrequencyThatWouldWrapAsHertzIsRefusedBeforeItReachesTheBoard) {
  const auto lastTuneArgument = [] {
    const TestBoardControl* c = TestBoard_control();
    for (int i = std::min<int>(c->callCount, kTestBoardLogSize) - 1; i >= 0; --i)
      if (c->calls[i].function == TB_TunerSetFrequency) return c->calls[i].argument;
    return ULONG{0};
  };
  ASSERT_EQ(pdc()->fc[3].frequencyMultiplier, 1000u) << "slots start in kHz";
  // 4,294,967 kHz is the last frequency whose hertz fit 32 bits.
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc(), 3, 4'294'967, 6000), Error_NO_ERROR);
  EXPECT_EQ(lastTuneArgument(), 4'294'967'000u);
  const LONG calls = TestBoard_control()->callCount;
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc(), 3, 4'294'968, 6000), Error_FREQUENCY_OUT_OF_RANGE);
  EXPECT_EQ(DL_SetFreqSr(pdc(), 3, kOnAirKHz[0], 4'294'968), Error_FREQUENCY_OUT_OF_RANGE);
  EXPECT_EQ(TestBoard_control()->callCount, calls) << "nothing reached the board";
  EXPECT_EQ(pdc()->fc[3].requestedFrequency, 4'294'967u) << "the refused request is not kept";
  // In hertz (multiplier 1) the whole 32-bit range passes unscaled.
  pdc()->fc[3].frequencyMultiplier = 1;
  EXPECT_EQ(DL_SetFreqBwISDBT(pdc(), 3, 4'294'967'295u, 6000), Error_NO_ERROR);
  EXPECT_EQ(lastTuneArgument(), 4'294'967'295u);
}

TEST_F(DeviceLogicTest, ASymbolRateTunePresetsTheCacheUntilTheNextRefresh) {
  pdc()->demodulator[0][4].quality = 77;
  ASSERT_EQ(DL_SetFreqSr(pdc(), 4, kOnAirKHz[1], 28860), Error_NO_ERROR);
  EXPECT_EQ(chips_[4].tuned().frequencyKHz, kOnAirKHz[1]);
  EXPECT_EQ(pdc()->fc[4].currentSymbolRate, 28860u);
  EXPECT_EQ(pdc()->fc[4].tuned, 1);
  EXPECT_EQ(pdc()->fc[4].locked, 0);
  EXPECT_EQ(pdc()->demodulator[0][4].quality, 0);
  EXPECT_EQ(pdc()->demodulator[0][4].strength, 20);
}

TEST_F(DeviceLogicTest, TunerPowerFollowsTheBoardAndARefusalLeavesTheFlag) {
  TestBoard_control()->refuse[TB_TunerPowerSaving] = 1;
  EXPECT_EQ(DL_ApCtrl(pdc(), 2, 0), Error_POWER_SAVING_REFUSED);
  EXPECT_EQ(pdc()->fc[2].tunerPowered, 1);
  EXPECT_TRUE(chips_[2].tuned().powered);
  ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 2, kOnAirKHz[0], 6000), Error_NO_ERROR);
  ASSERT_EQ(DL_ApCtrl(pdc(), 2, 0), Error_NO_ERROR);
  EXPECT_EQ(pdc()->fc[2].tunerPowered, 0);
  EXPECT_EQ(pdc()->fc[2].locked, 0);
  EXPECT_FALSE(chips_[2].tuned().powered);
}

TEST_F(DeviceLogicTest, AResetPowersTheTunerThenSwitchesItsPidFilterOff) {
  const int port = kPortOfSlot[1];
  ASSERT_EQ(DL_PIDOnOff(pdc(), 1, 1), Error_NO_ERROR);
  ASSERT_TRUE(bench_.model().tsPort(0, port).pidFiltering);
  struct Case {
    BYTE on;
    BYTE pidFlagAfter;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}}) {
    pdc()->fc[1].pidFilterOn = 1;
    pdc()->fc[1].poweredBeforeSuspend = 1;
    pdc()->fc[1].currentFrequency = 12345;
    const LONG callsBefore = TestBoard_control()->callCount;
    ASSERT_EQ(DL_ApReset(pdc(), 1, c.on), Error_NO_ERROR);
    const TestBoardCall& last = TestBoard_control()->calls[TestBoard_control()->callCount - 1];
    EXPECT_EQ(TestBoard_control()->callCount, callsBefore + 1);
    EXPECT_EQ(last.function, TB_TunerPowerSaving);
    EXPECT_EQ(last.argument, c.on);
    EXPECT_EQ(pdc()->fc[1].tunerPowered, c.on);
    EXPECT_EQ(pdc()->fc[1].currentFrequency, 0u);
    EXPECT_EQ(pdc()->fc[1].currentBandwidth, 6000);
    EXPECT_EQ(pdc()->fc[1].poweredBeforeSuspend, 0);
    EXPECT_EQ(pdc()->fc[1].pidFilterOn, c.pidFlagAfter);
    EXPECT_FALSE(bench_.model().tsPort(0, port).pidFiltering);
    EXPECT_EQ(bench_.model().tsPort(0, port).tag, 16 * port + 0x17) << "the tag survives the filter switch";
  }
}

TEST_F(DeviceLogicTest, ThePidTableLandsInTheBridgeRegistersOfTheSlotsPort) {
  const int port = kPortOfSlot[3];
  ASSERT_EQ(DL_ResetPID(pdc(), 3), Error_NO_ERROR);
  ASSERT_EQ(DL_AddPID(pdc(), 3, 0x0100, 0), Error_NO_ERROR);
  ASSERT_EQ(DL_AddPID(pdc(), 3, 0x1FFF, 63), Error_NO_ERROR);
  ASSERT_EQ(DL_PIDOnOff(pdc(), 3, 1), Error_NO_ERROR);
  EXPECT_TRUE(bench_.model().pidEntry(0, port, 0).valid);
  EXPECT_EQ(bench_.model().pidEntry(0, port, 0).pid, 0x0100);
  EXPECT_EQ(bench_.model().pidEntry(0, port, 63).pid, 0x1FFF);
  EXPECT_FALSE(bench_.model().pidEntry(0, port, 1).valid);
  EXPECT_TRUE(bench_.model().tsPort(0, port).pidFiltering);
  EXPECT_TRUE(bench_.model().passesPid(0, port, 0x0100));
  EXPECT_FALSE(bench_.model().passesPid(0, port, 0x0101));
  EXPECT_FALSE(bench_.model().tsPort(0, kPortOfSlot[2]).pidFiltering) << "other ports untouched";
  EXPECT_EQ(DL_AddPID(pdc(), 3, 0x0100, 64), static_cast<ULONG>(Error_INVALID_PID_INDEX));
  ASSERT_EQ(DL_ResetPID(pdc(), 3), Error_NO_ERROR);
  EXPECT_FALSE(bench_.model().pidEntry(0, port, 0).valid);

  // A DVB-T source is never PID-filtered: its table requests succeed and send nothing.
  pdc()->demodulator[0][3].chipType = CHIP_FOR_DVBT;
  bench_.model().clearLogs();
  EXPECT_EQ(DL_ResetPID(pdc(), 3), Error_NO_ERROR);
  EXPECT_EQ(DL_AddPID(pdc(), 3, 0x0100, 0), Error_NO_ERROR);
  EXPECT_EQ(DL_PIDOnOff(pdc(), 3, 1), Error_NO_ERROR);
  EXPECT_TRUE(bench_.model().commands().empty());
}

TEST_F(DeviceLogicTest, OverflowReadsOnceAfterAnOverflowAndClearsTheFlags) {
  constexpr std::uint32_t kFlags[] = {0xDA57, 0xDA8B, 0xDA8C, 0xDA8D, 0xDA8E};
  BYTE overflow = 9;
  ASSERT_EQ(DL_GetOverflowStatus(pdc(), 0, &overflow), Error_NO_ERROR);
  EXPECT_EQ(overflow, 0);
  for (std::uint32_t flag : kFlags) {
    for (std::uint32_t r : kFlags) bench_.model().setReg(0, r, 0);
    bench_.model().setReg(0, flag, 1);
    bench_.model().clearLogs();
    ASSERT_EQ(DL_GetOverflowStatus(pdc(), 0, &overflow), Error_NO_ERROR);
    EXPECT_EQ(overflow, 1) << std::hex << flag;
    int clears = 0;
    for (const auto& w : bench_.model().registerWrites()) clears += w.value == 1;
    EXPECT_EQ(clears, 5) << "every flag is written 1 to clear it";
    // The bridge clears a flag written with 1.
    for (std::uint32_t r : kFlags) bench_.model().setReg(0, r, 0);
    ASSERT_EQ(DL_GetOverflowStatus(pdc(), 0, &overflow), Error_NO_ERROR);
    EXPECT_EQ(overflow, 0);
  }
  // Nothing streams: the bridge's packet buffer is not full.
  overflow = 9;
  ASSERT_EQ(DL_GetPsbOverflow(pdc(), 0, &overflow), Error_NO_ERROR);
  EXPECT_EQ(overflow, 0);
}

TEST_F(DeviceLogicTest, GpioLinesOutsideOneToSixteenNeverReachTheBridge) {
  bench_.model().clearLogs();
  BYTE level = 0;
  for (BYTE line : {0, 17, 255}) {
    EXPECT_NE(DL_GPIOCtrl(pdc(), 0, line, 1), Error_NO_ERROR) << int(line);
    EXPECT_NE(DL_GPIOCtrlRead(pdc(), 0, line, &level), Error_NO_ERROR) << int(line);
  }
  EXPECT_TRUE(bench_.model().commands().empty());
  ASSERT_EQ(DL_GPIOCtrl(pdc(), 0, 16, 1), Error_NO_ERROR);
  EXPECT_EQ(bench_.model().gpioDriven(0, 16), true);
  bench_.model().setGpioInput(0, 1, true);
  ASSERT_EQ(DL_GPIOCtrlRead(pdc(), 0, 1, &level), Error_NO_ERROR);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(bench_.model().gpioDriven(0, 1), std::nullopt);
}

TEST_F(DeviceLogicTest, RefusedFrontendControlsGiveTheirErrorNumbers) {
  struct Case {
    const char* name;
    ULONG function;
    ULONG expected;
    std::function<ULONG(DeviceContext*)> call;
  };
  ULONG value = 0;
  const Case cases[] = {
      {"lnb power", TB_LNBPowerControl, Error_FRONTEND_REFUSED, [](DeviceContext* p) { return DL_SetLNBPower(p, 0, 1); }},
      {"lnb detect", TB_LNBPowerShortDetect, Error_LNB_DETECT_REFUSED,
       [&value](DeviceContext* p) { return DL_GetLNBPowerDetect(p, 0, &value); }},
      {"tsid", TB_TunerSetTSID, Error_FRONTEND_REFUSED, [](DeviceContext* p) { return DL_SetTunerTSID(p, 0, 0x4010); }},
      {"one segment", TB_SetoneSeg, Error_FRONTEND_REFUSED, [](DeviceContext* p) { return DL_setOneSeg(p, 0, 1); }},
      {"private control", TB_TunerPrivateIOControl, Error_FRONTEND_REFUSED,
       [](DeviceContext* p) { return DL_SetTunerPrivateIOControl(p, 0, 0x10); }},
      {"private value", TB_GetTunerPrivateIOValue, Error_FRONTEND_REFUSED,
       [&value](DeviceContext* p) { return DL_GetTunerPrivateIOValue(p, 0, 130, &value); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(pdc()), Error_NO_ERROR) << c.name;
    TestBoard_control()->refuse[c.function] = 1;
    EXPECT_EQ(c.call(pdc()), c.expected) << c.name;
  }
  ASSERT_EQ(DL_SetTunerTSID(pdc(), 0, 0x4031), Error_NO_ERROR);
  EXPECT_EQ(chips_[0].tuned().tsid, 0x4031);
  ASSERT_EQ(DL_GetTunerPrivateIOValue(pdc(), 0, 130, &value), Error_NO_ERROR);
  EXPECT_EQ(value, 11u);
  EXPECT_EQ(DL_SetLNBPower(pdc(), 9, 1), Error_INVALID_SLOT);
}

TEST_F(DeviceLogicTest, RegisterTunnelsToTheLinkAndOfdmProcessorsTouchNothing) {
  bench_.model().setReg(0, 0x1222, 0x93);
  bench_.model().clearLogs();
  BYTE value = 0xEE;
  for (BYTE processor : {kProcessorLink, kProcessorOfdm}) {
    EXPECT_EQ(DL_ReadRegister(pdc(), 0, processor, 0x1222, &value), Error_NO_ERROR);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(DL_WriteRegister(pdc(), 0, processor, 0x1222, 1), Error_NO_ERROR);
  }
  EXPECT_TRUE(bench_.model().commands().empty());
  ASSERT_EQ(DL_ReadRegister(pdc(), 0, 1, 0x1222, &value), Error_NO_ERROR);
  EXPECT_EQ(value, 0x93);
}

TEST_F(DeviceLogicTest, RawInfraredNeedsTheEepromSwitch) {
  pdc()->bRAWIr = 0;
  bench_.model().clearLogs();
  ULONG code = 0;
  EXPECT_EQ(DL_ReadRawIR(pdc(), &code), Error_TS_SOURCE_NOT_EXIST);
  EXPECT_TRUE(bench_.model().commands().empty());
  pdc()->bRAWIr = 1;
  bench_.model().queueIrCode(0x12345678);
  ASSERT_EQ(DL_ReadRawIR(pdc(), &code), Error_NO_ERROR);
  EXPECT_EQ(code, 0x12345678u);
}

}  // namespace
