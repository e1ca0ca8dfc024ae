// The demodulator: clock words, band index and channel selection by table; the FCW; the coefficient
// blocks of both ADCs, halved and not; the initialisation against the model (firmware only when the
// chip runs none, clocks by crystal, an unknown crystal refused); the acquisition's register set,
// lock and the lock check's failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <filesystem>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>
#include <optional>
#include <vector>

#include "platform/usb/firmware.h"
#include "sim/chips/common/on_air.h"
#include "tests/it9300_lib/firmware_folder.h"
#include "tests/frontends_it9133/it9133_fixture.h"

namespace it9133_test {
namespace {

using Model = sim::It9133Model;
using Bytes = std::vector<std::uint8_t>;

constexpr ULONG kUhf27KHz = 557143;
constexpr ULONG kOffAirKHz = 563143;

TEST(It9133DemodValues, ClockWords) {
  EXPECT_EQ(IT9133_ClockWord(12000000), 0x600000u);
  EXPECT_EQ(IT9133_ClockWord(20480000), 0xA3D70Au);
  EXPECT_EQ(IT9133_ClockWord(20250000), 0xA20000u);
  EXPECT_EQ(IT9133_ClockWord(20480000), IT9133_ClockWord(20480 * 1000));
}

TEST(It9133DemodValues, BandIndexRangesAreInclusive) {
  const std::pair<ULONG, BYTE> cases[] = {{29999, 0xFF}, {30000, 0},      {300000, 0},  {300001, 1},
                                          {1000000, 1},  {1000001, 0xFF}, {1670000, 2}, {1680001, 0xFF}};
  for (const auto& [kHz, index] : cases) EXPECT_EQ(IT9133_BandIndex(kHz), index) << kHz;
}

TEST(It9133DemodValues, RegisterSetsFollowTheChannelTablesAtTheirBoundaries) {
  struct Case {
    BYTE mode;
    ULONG kHz;
    BYTE set;
  };
  const Case cases[] = {
      // Mode 1, table A (centres 93143 + 6000 n).
      {1, 50000, 7},    // below the first centre: entry 0
      {1, 96143, 7},    // halfway between entries 0 and 1 stays at 0
      {1, 96144, 2},    // nearer entry 1
      {1, 462143, 18},  // halfway between 61 and 62 stays at 61
      {1, 465143, 20},  // from here on entry 62
      {1, 468999, 20},
      // Mode 1, table B (centres 473143 + 6000 n).
      {1, 469000, 16},  // below the first centre: entry 0
      {1, 473143, 16},
      {1, 476143, 16},  // halfway stays
      {1, 476144, 14},
      {1, kUhf27KHz, 13},  // entry 14
      {1, 764143, 17},     // halfway between 48 and 49 stays at 48
      {1, 767142, 19},     // 49
      {1, 800000, 19},     // above: entry 49
      // Any other mode, table C by channel number.
      {0, 100000, 6},   // VHF below channel 7's centre: 7
      {0, 180143, 6},   // halfway between 7 and 8 stays at 7
      {0, 180144, 3},   // 8
      {0, 210143, 1},   // halfway between 12 and 13 stays at 12
      {0, 213143, 0},   // above 213142: 13
      {0, 399999, 0},
      {0, 400000, 16},  // between the bands: 14
      {0, 473142, 16},
      {0, 500000, 13},  // channel 18, the nearest centre (497143)
      {0, kUhf27KHz, 13},
      {0, 791143, 18},  // 67
      {0, 797143, 15},  // 68
      {0, 900000, 15},  // 69
      {2, 500000, 13},  // every mode but 1 takes table C
  };
  for (const Case& c : cases) EXPECT_EQ(IT9133_SelectRegisterSet(c.mode, c.kHz), c.set) << int{c.mode} << " " << c.kHz;
}

TEST(It9133DemodValues, RegisterSetsAndTheirAddresses) {
  EXPECT_EQ(Bytes(IT9133ChannelRegisterSet[0], IT9133ChannelRegisterSet[0] + 7),
            (Bytes{0x65, 0x32, 0x80, 0x04, 0x4A, 0x48, 0x40}));
  EXPECT_EQ(Bytes(IT9133ChannelRegisterSet[20], IT9133ChannelRegisterSet[20] + 7),
            (Bytes{0x65, 0x31, 0xE0, 0x04, 0x4A, 0x48, 0x40}));
  // One register per byte: 0xFB25, then the run 0xFBB5..0xFBBA.
  EXPECT_EQ(std::vector<USHORT>(IT9133ChannelRegisterAddresses, IT9133ChannelRegisterAddresses + 7),
            (std::vector<USHORT>{0xFB25, 0xFBB5, 0xFBB6, 0xFBB7, 0xFBB8, 0xFBB9, 0xFBBA}));
}

class It9133Demod : public It9133OnBridge {
 protected:
  void SetUp() override {
    It9133OnBridge::SetUp();
    chip_.setOnAir(&onAir_);
  }
  Bytes lastWriteAt(std::uint8_t processor, std::uint32_t address) {
    std::optional<Bytes> last;
    for (const auto& w : chip_.writes())
      if (w.processor == processor && w.address == address) last = w.data;
    return last.value_or(Bytes{});
  }
  bool wrote(std::uint8_t processor, std::uint32_t address) {
    const auto writes = chip_.writes();
    return std::any_of(writes.begin(), writes.end(),
                       [&](const auto& w) { return w.processor == processor && w.address == address; });
  }
  void initialise() {
    ASSERT_EQ(IT9133_Initialize(&context_), 0u);
    clearLogs();
  }

  sim::OnAir onAir_{*sim::broadcast::Catalogue::parse("557000000 6000000 0x7FE0 isdb-t ch27.ts\n")};
};

TEST_F(It9133Demod, FcwFoldsTheIfIntoTheAdcAndHalvesOnRequest) {
  struct Case {
    LONG ifHz;
    ULONG inversion;
    BYTE halving;
    ULONG fcw;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, 0, 1, 0},
      {5120000, 0, 0, 0x600000},  // a quarter of the ADC, positive: -2^21 in 23 bits
      {5120000, 0, 1, 0x700000},  // halved towards zero: -2^20
      {5120000, 1, 0, 0x200000},  // inverted: +2^21
      {-5120000, 0, 0, 0x200000},
      {15360000, 0, 0, 0x200000},  // three quarters fold to minus a quarter
  };
  for (const Case& c : cases) {
    chip_.setReg(8, 0x0045, c.halving);
    ULONG fcw = 0xDEAD;
    ASSERT_EQ(IT9133_ComputeFCW(&context_, 20480000, c.ifHz, c.inversion, &fcw), 0u);
    EXPECT_EQ(fcw, c.fcw) << c.ifHz << " " << c.inversion << " " << int{c.halving};
  }
  // SetFCW writes the halving switch, then the (zero) FCW of the board's tuner.
  context_.fcw = 0xDEAD;
  ASSERT_EQ(IT9133_SetFCW(&context_, TRUE), 0u);
  EXPECT_EQ(chip_.reg(8, 0x0045), 1);
  EXPECT_EQ(context_.fcw, 0u);
  EXPECT_EQ(lastWriteAt(8, 0x0029), (Bytes{0, 0, 0}));
}

TEST_F(It9133Demod, CoefficientBlocksForBothAdcsHalvedOrNot) {
  chip_.setReg(8, 0xCFFF, 0xFF);
  chip_.setReg(8, 0x0045, 0);
  ASSERT_EQ(IT9133_SetCoefficients(&context_, 20250000), 0u);
  EXPECT_EQ(chip_.reg(8, 0xCFFF), 0xFC);  // bits 0 and 1 cleared
  EXPECT_EQ(lastWriteAt(8, 0x011B), (Bytes{94, 69, 91, 127, 86, 106, 77, 197, 44, 249, 43, 167,
                                           41, 58, 37, 27, 23, 1,  22, 83,  21, 22,  18, 250}));
  EXPECT_EQ(lastWriteAt(8, 0x0001), (Bytes{0x03, 0x35, 0xED, 0xD7, 0x01, 0x9A, 0xF6, 0xEB, 0x00, 0xCD, 0x81, 0xE2,
                                           0x00, 0xCD, 0x7B, 0x76, 0x00, 0xCD, 0x75, 0x0A, 0x00, 0x66, 0xBD, 0xBB,
                                           0x01, 0x9A, 0xF6, 0xEB, 0x00, 0xCD, 0x7B, 0x76, 0x7E, 0x02, 0x9B, 0x01}));

  chip_.setReg(8, 0x0045, 1);
  ASSERT_EQ(IT9133_SetCoefficients(&context_, 20480000), 0u);
  EXPECT_EQ(lastWriteAt(8, 0x011B), (Bytes{95, 87, 92, 137, 87, 101, 78, 168, 45, 124, 44, 38,
                                           41, 178, 37, 134, 23, 68, 22, 148, 21, 83, 19, 49}));
  // b to g halved (b = 0x32CB2C), h and l kept.
  EXPECT_EQ(lastWriteAt(8, 0x0001), (Bytes{0x01, 0x96, 0x59, 0x65, 0x00, 0xCB, 0x2C, 0xB3, 0x00, 0x65, 0x99, 0x86,
                                           0x00, 0x65, 0x96, 0x59, 0x00, 0x65, 0x93, 0x2D, 0x00, 0x32, 0xCB, 0x2C,
                                           0x00, 0xCB, 0x2C, 0xB3, 0x00, 0x65, 0x96, 0x59, 0x85, 0x02, 0x96, 0x01}));

  // Any other ADC: the 24 bytes go out, then 55 and no 36-byte block; an acquisition stops there.
  clearLogs();
  EXPECT_EQ(IT9133_SetCoefficients(&context_, 20000000), IT9133_ERROR_UNSUPPORTED_ADC);
  EXPECT_TRUE(wrote(8, 0x011B));
  EXPECT_FALSE(wrote(8, 0x0001));
  context_.adcHz = 0;
  EXPECT_EQ(IT9133_AcquireChannel(&context_, 6000, kUhf27KHz), IT9133_ERROR_UNSUPPORTED_ADC);
  EXPECT_FALSE(wrote(8, 0x0000));
}

TEST_F(It9133Demod, InitialisationDownloadsOnceClocksByCrystalAndEndsSetUp) {
  struct Case {
    BYTE crystalSelect;
    Bytes crystalWord;
    Bytes adcWord;
    ULONG adcHz;
  };
  const Case cases[] = {
      {0x00, {0x00, 0x00, 0x60, 0x00}, {0x00, 0x00, 0xA2}, 20250000},
      {0xF1, {0x0A, 0xD7, 0xA3, 0x00}, {0x0A, 0xD7, 0xA3}, 20480000},  // only the low four bits count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.crystalSelect});
    chip_.powerLoss();
    chip_.setReg(0, 0xD800, c.crystalSelect);
    clearLogs();
    context_ = contextFor(kBus, kAddress);
    ASSERT_EQ(IT9133_Initialize(&context_), 0u);
    EXPECT_EQ(context_.initialized, 1u);
    EXPECT_EQ(context_.firmwareRunning, 1u);
    EXPECT_EQ(context_.adcHz, c.adcHz);
    EXPECT_EQ(context_.currentFrequencyKHz, 642000u);
    EXPECT_TRUE(chip_.booted());
    EXPECT_EQ(commandsWithCode(IT9133_CMD_SCATTER_WRITE).size(), 173u);
    EXPECT_EQ(lastWriteAt(8, 0x0025), c.crystalWord);
    EXPECT_EQ(lastWriteAt(8, 0xF1CD), c.adcWord);
    EXPECT_EQ(lastWriteAt(8, 0x0029), (Bytes{0, 0, 0}));
    EXPECT_EQ(lastWriteAt(0, 0xF641), Bytes{0x70});
    EXPECT_EQ(chip_.reg(0, 0xF103), 0x1A);
    EXPECT_EQ(chip_.reg(8, 0x0045), 0);  // halving off at the end
    EXPECT_EQ(chip_.reg(8, 0xED81), 16);  // the tuner's calibration byte
    EXPECT_EQ(chip_.reg(0, 0xF41A) & 1, 1);
    EXPECT_EQ(chip_.reg(8, 0xCFFF), 0);  // the reset sequence ends with bit 0 cleared
    // The last writes close the set-up.
    const auto writes = chip_.writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2].address, 0xD831u);
    EXPECT_EQ(writes.back().address, 0xD832u);
  }

  // A second initialisation of the powered chip finds its firmware running and sends none.
  clearLogs();
  context_.initialized = 0;
  ASSERT_EQ(IT9133_Initialize(&context_), 0u);
  EXPECT_EQ(context_.initialized, 1u);
  EXPECT_TRUE(commandsWithCode(IT9133_CMD_SCATTER_WRITE).empty());
  EXPECT_TRUE(commandsWithCode(IT9133_CMD_BOOT).empty());
}

TEST_F(It9133Demod, AModelWithoutAnImageBootsAnyDownloadOfTheFirmwaresLength) {
  chip_.setExpectedImage({});
  chip_.setExpectedImageLength(kIT9133FirmwareLength + 1);
  EXPECT_EQ(IT9133_Initialize(&context_), IT9133_ERROR_FIRMWARE_VERSION_ZERO);
  chip_.setExpectedImageLength(kIT9133FirmwareLength);
  EXPECT_EQ(IT9133_Initialize(&context_), 0u);
  EXPECT_TRUE(chip_.booted());
}

// A download that stops part of the way (a segment the chip refuses or answers garbled) or that the
// chip will not boot fails the initialisation and marks the device's download failed (its start
// fails), in words naming the image, the chip, where it stopped and what to do.
TEST_F(It9133Demod, ADownloadThatStopsPartOfTheWayLeavesTheDeviceDownAndSaysWhere) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* told;
  };
  // Eight replies (identity, version, crystal, the hold writes, the firmware control) go before the
  // first segment's; the fault hits the 100th segment.
  const Case cases[] = {
      {"a segment refused", [&] { chip_.setReplyFault(Model::ReplyFault::kStatus, 1, 0x02, 8 + 99); },
       "failed at segment 100 of 173 (image offset "},
      {"a segment's reply garbled", [&] { chip_.setReplyFault(Model::ReplyFault::kBadChecksum, 1, 0x01, 8 + 99); },
       "failed at segment 100 of 173 (image offset "},
      {"the image refused", [&] { chip_.setExpectedImageLength(kIT9133FirmwareLength + 1); },
       "failed at the boot: the demodulator refused the image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip_.powerLoss();
    chip_.setExpectedImage({});
    chip_.setExpectedImageLength(kIT9133FirmwareLength);
    context_ = contextFor(kBus, kAddress);
    bench_.pdc()->endeavour.downloadFailed = 0;
    c.fault();
    EXPECT_NE(IT9133_Initialize(&context_), 0u);
    EXPECT_FALSE(chip_.booted());
    EXPECT_TRUE(bench_.pdc()->endeavour.downloadFailed);
    const std::string fault = bench_.device().lastFault();
    for (const char* words : {"the download of it9133.fw into the IT9133 demodulator at 0x", c.told,
                              "unplug the device and plug it in again; if the download fails again, put the "
                              "vendor's it9133.fw into"})
      EXPECT_NE(fault.find(words), std::string::npos) << fault;
  }
}

// What the firmware lookup said since the last call, one line each.
std::string firmwareSaid() {
  std::string text;
  for (const std::string& m : usb::takeFirmwareMessages()) text += m + "\n";
  return text;
}

TEST_F(It9133Demod, ARealChipBootsTheUsersFileAndStaysDownWhenItIsMissingOrOfAnotherSize) {
  it9300_test::FirmwareFolder folder;
  bench_.device().setRealHardware(true);
  firmwareSaid();
  EXPECT_EQ(IT9133_Initialize(&context_), IT9133_ERROR_FIRMWARE_FILE);
  std::string said = firmwareSaid();
  for (const std::string& part : {std::string("it9133.fw (8275 bytes)"), folder.folder().string() + "/",
                                  std::string("/lib/firmware/solvane-dtv/"), std::string("left unstarted")})
    EXPECT_NE(said.find(part), std::string::npos) << said;
  EXPECT_TRUE(commandsWithCode(IT9133_CMD_SCATTER_WRITE).empty()) << "nothing is downloaded";

  // The vendor's image stands in as the stand-in with one byte changed: the chip boots only those bytes.
  Bytes image(IT9133FirmwareImage, IT9133FirmwareImage + kIT9133FirmwareLength);
  image[100] ^= 0xFF;
  image.push_back(0);
  folder.write(kIT9133FirmwareFile, image.data(), image.size());
  EXPECT_EQ(IT9133_Initialize(&context_), IT9133_ERROR_FIRMWARE_FILE);
  said = firmwareSaid();
  for (const std::string& part : {(folder.folder() / kIT9133FirmwareFile).string(),
                                  std::string("has 8276 bytes, not the 8275"),
                                  std::string("the IT9133 demodulator of USB device ")})
    EXPECT_NE(said.find(part), std::string::npos) << said;
  // The board retries at every tune: the same file is not said again, and still nothing is sent.
  EXPECT_EQ(IT9133_Initialize(&context_), IT9133_ERROR_FIRMWARE_FILE);
  EXPECT_EQ(firmwareSaid(), "");
  EXPECT_TRUE(commandsWithCode(IT9133_CMD_SCATTER_WRITE).empty());
  EXPECT_EQ(context_.initialized, 0u);

  image.pop_back();
  folder.write(kIT9133FirmwareFile, image.data(), image.size());
  chip_.setExpectedImage(image);
  EXPECT_EQ(IT9133_Initialize(&context_), 0u);
  EXPECT_TRUE(chip_.booted());
  EXPECT_EQ(firmwareSaid(), "");
}

// The IT9133 takes its image at its tuner's first tune, after the device's start: a file that cannot
// be had gives the device up (its graphs end, it is no longer listed), in words that say so.
TEST_F(It9133Demod, AFileThatCannotBeHadAtTheFirstTuneGivesTheStartedDeviceUpOnceAndSaysSo) {
  it9300_test::FirmwareFolder folder("it9133-given-up");
  bench_.device().setRealHardware(true);
  std::vector<std::string> heard;
  bench_.device().setGivenUpListener([&heard](const std::string& what) { heard.push_back(what); });
  bench_.pdc()->started = 1;
  Bytes image(IT9133FirmwareImage, IT9133FirmwareImage + kIT9133FirmwareLength);
  image.push_back(0);
  folder.write(kIT9133FirmwareFile, image.data(), image.size());
  firmwareSaid();
  EXPECT_EQ(IT9133_Initialize(&context_), IT9133_ERROR_FIRMWARE_FILE);
  EXPECT_TRUE(bench_.pdc()->deviceGone);
  ASSERT_EQ(heard.size(), 1u);
  for (const std::string& part : {(folder.folder() / kIT9133FirmwareFile).string(),
                                  std::string("has 8276 bytes, not the 8275 its driver downloads; the device is given "
                                              "up. Put the vendor's it9133.fw there, then plug the device in again")})
    EXPECT_NE(heard[0].find(part), std::string::npos) << heard[0];
  const std::string said = firmwareSaid();
  EXPECT_NE(said.find("the device is given up"), std::string::npos) << said;
  EXPECT_EQ(said.find("left unstarted"), std::string::npos) << said;
  EXPECT_TRUE(commandsWithCode(IT9133_CMD_SCATTER_WRITE).empty());
  bench_.device().setGivenUpListener(nullptr);
}

TEST_F(It9133Demod, AFailedInitialisationLeavesTheContextUninitialised) {
  // A crystal the table does not know: refused before anything is set up.
  chip_.setReg(0, 0xD800, 2);
  EXPECT_EQ(IT9133_Initialize(&context_), IT9133_ERROR_UNSUPPORTED_ADC);
  EXPECT_EQ(context_.initialized, 0u);
  EXPECT_TRUE(commandsWithCode(IT9133_CMD_SCATTER_WRITE).empty());
  EXPECT_FALSE(wrote(0, 0x4BFB));

  // A chip that stops answering midway: its error, still uninitialised.
  chip_.setReg(0, 0xD800, 0);
  chip_.setReplyFault(Model::ReplyFault::kStatus, 1, 0x05, 100);
  EXPECT_EQ(IT9133_Initialize(&context_), IT9133_ERROR_STATUS + 5);
  EXPECT_EQ(context_.initialized, 0u);
}

TEST_F(It9133Demod, AcquisitionWritesTheChannelRegisterSetAndLocksOnAir) {
  initialise();
  ASSERT_EQ(IT9133_AcquireChannel(&context_, 6000, kUhf27KHz), 0u);
  EXPECT_EQ(context_.bandwidthKHz, 6000);
  EXPECT_EQ(context_.currentFrequencyKHz, kUhf27KHz);
  EXPECT_EQ(chip_.reg(8, 0x004B), 1);  // band index
  // Channel-plan mode 0, UHF 27: table C's set 13, byte 4 at 0xFBB8.
  std::vector<std::pair<std::uint32_t, Bytes>> set;
  for (const auto& w : chip_.writes())
    if (w.processor == 8 && (w.address == 0xFB25 || (w.address >= 0xFBB5 && w.address <= 0xFBBA)))
      set.emplace_back(w.address, w.data);
  EXPECT_EQ(set, (std::vector<std::pair<std::uint32_t, Bytes>>{{0xFB25, {0x65}},
                                                               {0xFBB5, {0x32}},
                                                               {0xFBB6, {0x18}},
                                                               {0xFBB7, {0x04}},
                                                               {0xFBB8, {0x4A}},
                                                               {0xFBB9, {0x48}},
                                                               {0xFBBA, {0x40}}}));
  // The tune ends with OFDM 0x0000 = 0: the chip acquires where its LO points.
  EXPECT_EQ(chip_.writes().back().address, 0x0000u);
  EXPECT_NEAR(chip_.tunedKHz(), kUhf27KHz, 1000);
  EXPECT_TRUE(chip_.locked());
  IT9133LockStatus status{7, 7};
  ASSERT_EQ(IT9133_IsLocked(&context_, &status), 0u);
  EXPECT_EQ(status.lockFlag1, 1u);
  EXPECT_EQ(status.lockFlag2, 1u);
  EXPECT_EQ(context_.lockFlag1, 1u);

  // Off air: no lock.
  ASSERT_EQ(IT9133_AcquireChannel(&context_, 6000, kOffAirKHz), 0u);
  EXPECT_FALSE(chip_.locked());
  ASSERT_EQ(IT9133_IsLocked(&context_, &status), 0u);
  EXPECT_EQ(status.lockFlag1, 0u);
  EXPECT_EQ(status.lockFlag2, 0u);
}

TEST_F(It9133Demod, WithoutRegisterSetRequestTheTuneGoesStraightToTheTuner) {
  chip_.setPreset(8, 0x01C6, 0);
  initialise();
  ASSERT_EQ(IT9133_AcquireChannel(&context_, 6000, kUhf27KHz), 0u);
  EXPECT_FALSE(wrote(8, 0xFB25));
  EXPECT_TRUE(wrote(8, 0x015E));
  EXPECT_TRUE(chip_.locked());
}

TEST_F(It9133Demod, AFailedTuneKeepsTheFrequencyAndAFailedLockReadWritesNoRecord) {
  initialise();
  // The tuner's first read (the 20th reply of the acquisition) fails: no OFDM 0x0000, the old
  // frequency stays.
  chip_.setReplyFault(Model::ReplyFault::kBadChecksum, 1, 0, 19);
  EXPECT_EQ(IT9133_AcquireChannel(&context_, 6000, kUhf27KHz), IT9133_ERROR_CHECKSUM);
  EXPECT_EQ(context_.currentFrequencyKHz, 642000u);
  EXPECT_FALSE(wrote(8, 0x0000));

  ASSERT_EQ(IT9133_AcquireChannel(&context_, 6000, kUhf27KHz), 0u);
  for (int after : {0, 2}) {
    chip_.setReplyFault(Model::ReplyFault::kBadChecksum, 1, 0, after);
    IT9133LockStatus status{7, 7};
    EXPECT_EQ(IT9133_IsLocked(&context_, &status), IT9133_ERROR_CHECKSUM);
    EXPECT_EQ(status.lockFlag1, 7u);
    EXPECT_EQ(status.lockFlag2, 7u);
  }
}

}  // namespace
}  // namespace it9133_test
