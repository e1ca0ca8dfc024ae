// The firmware download and the register scripts against the model: the whole stand-in image
// delivered and booted, the boot checks, every segment type, runs of at most 20 values, the
// 0x004D/0x004E guard and the tuner-script choice.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "tests/frontends_it9133/it9133_fixture.h"

namespace it9133_test {
namespace {

using Model = sim::It9133Model;

TEST(It9133Data, StandInsHaveTheShapeOfTheVendorData) {
  ASSERT_EQ(IT9133FirmwareSegmentCount, 173);
  ULONG sum = 0;
  for (int i = 0; i < IT9133FirmwareSegmentCount; ++i) {
    EXPECT_EQ(IT9133FirmwareSegmentTable[i].type, 1);
    EXPECT_LE(IT9133FirmwareSegmentTable[i].length, 48u);
    sum += IT9133FirmwareSegmentTable[i].length;
  }
  EXPECT_EQ(sum, 8275u);
  EXPECT_EQ(IT9133RegisterScriptCount, 144);
  EXPECT_EQ(IT9133TunerScriptCounts.first, 147);
  EXPECT_EQ(IT9133TunerScriptCounts.second, 0);
  EXPECT_EQ(IT9133TunerDescription.script, IT9133TunerScript);
  // The tuner script holds a run of consecutive addresses longer than 20.
  int run = 1;
  int longest = 1;
  for (int i = 1; i < IT9133TunerScriptCounts.first; ++i) {
    run = IT9133TunerScript[i].address == IT9133TunerScript[i - 1].address + 1 ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  EXPECT_GT(longest, 20);
}

TEST_F(It9133OnBridge, TheDownloadDeliversTheWholeImageAndBoots) {
  const std::int64_t start = bench_.nowMs();
  ASSERT_EQ(IT9133_LoadFirmware(&context_, IT9133FirmwareImage, IT9133FirmwareSegmentTable,
                                IT9133FirmwareSegmentCount),
            0u);
  EXPECT_EQ(bench_.nowMs() - start, 10);  // the wait after boot
  EXPECT_TRUE(chip_.booted());
  EXPECT_EQ(chip_.downloadedBytes(), kIT9133FirmwareLength);

  const auto commands = chip_.commands();
  ASSERT_EQ(commands.size(), 1u + 173u + 1u + 2u);
  // Link 0xF103 = 7, the segments in order as scatter writes, boot, then the version query.
  EXPECT_EQ(chip_.writes().at(0).address, 0xF103u);
  EXPECT_EQ(chip_.writes().at(0).data, std::vector<std::uint8_t>{7});
  for (std::size_t i = 1; i <= 173; ++i) {
    EXPECT_EQ(commands[i].code, IT9133_CMD_SCATTER_WRITE);
    EXPECT_EQ(commands[i].processor, 0);
  }
  EXPECT_EQ(commands[174].code, IT9133_CMD_BOOT);
  EXPECT_EQ(commands[176].code, IT9133_CMD_QUERY_VERSION);

  ULONG version = 0;
  ASSERT_EQ(IT9133_GetFirmwareVersion(&context_, &version), 0u);
  EXPECT_EQ(version, Model::kDefaultBootedVersion);
  // Power loss forgets the firmware.
  chip_.powerLoss();
  ASSERT_EQ(IT9133_GetFirmwareVersion(&context_, &version), 0u);
  EXPECT_EQ(version, 0u);
}

TEST_F(It9133OnBridge, TheSupplyLineTakesTheFirmwareAndTheRegistersWithIt) {
  sim::BridgeModel& bridge = bench_.model();
  bridge.setGpioInput(0, 7, true);
  chip_.watchPower(bridge, {.chip = 0, .supplyLine = 7, .supplyOnLevel = true});
  ASSERT_EQ(IT9133_LoadFirmware(&context_, IT9133FirmwareImage, IT9133FirmwareSegmentTable, 173), 0u);
  const BYTE value = 0x3C;
  ASSERT_EQ(IT9133_WriteRegister(&context_, 8, 0x0045, 1, &value), 0u);

  bridge.setGpioInput(0, 7, false);
  ULONG version = 1;
  EXPECT_EQ(IT9133_GetFirmwareVersion(&context_, &version), IT9133_ERROR_I2C_WRITE);
  bridge.setGpioInput(0, 7, true);
  ASSERT_EQ(IT9133_GetFirmwareVersion(&context_, &version), 0u);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(chip_.reg(8, 0x0045), 0);
  EXPECT_EQ(chip_.reg(8, 0xED23), 0xA5);  // presets stay
}

TEST_F(It9133OnBridge, ADownloadThatDoesNotBootOrFailsMidWayReportsIt) {
  // Another image than the chip expects: it stays in ROM and answers version 0.
  std::vector<std::uint8_t> other(IT9133FirmwareImage, IT9133FirmwareImage + kIT9133FirmwareLength);
  other[4000] ^= 1;
  chip_.setExpectedImage(other);
  EXPECT_EQ(IT9133_LoadFirmware(&context_, IT9133FirmwareImage, IT9133FirmwareSegmentTable, 173),
            IT9133_ERROR_FIRMWARE_VERSION_ZERO);
  EXPECT_FALSE(chip_.booted());

  // A booted chip that still reports version 0.
  chip_.setExpectedImage({IT9133FirmwareImage, kIT9133FirmwareLength});
  chip_.setBootedVersion(0);
  EXPECT_EQ(IT9133_LoadFirmware(&context_, IT9133FirmwareImage, IT9133FirmwareSegmentTable, 173),
            IT9133_ERROR_FIRMWARE_VERSION_ZERO);
  chip_.setBootedVersion(Model::kDefaultBootedVersion);

  // The third segment answered with status 7 ends the download there.
  chip_.powerLoss();
  clearLogs();
  chip_.setReplyFault(Model::ReplyFault::kStatus, 1, 7, 3);  // the control write and two segments pass
  EXPECT_EQ(IT9133_LoadFirmware(&context_, IT9133FirmwareImage, IT9133FirmwareSegmentTable, 173),
            IT9133_ERROR_STATUS + 7);
  EXPECT_EQ(commandsWithCode(IT9133_CMD_SCATTER_WRITE).size(), 3u);
  EXPECT_TRUE(commandsWithCode(IT9133_CMD_BOOT).empty());
}

TEST_F(It9133OnBridge, EverySegmentTypeReachesTheChip) {
  // Type 0: data pieces between download start and end; type 2: the segment's own command code
  // (0x0029 here) with the rest as payload; type 1: a scatter write.
  std::vector<BYTE> image(40 + 7 + 10);
  std::iota(image.begin(), image.end(), BYTE{1});
  image[40] = 0x00;
  image[41] = 0x29;
  const IT9133Segment segments[] = {{0, 40}, {2, 7}, {1, 10}};
  // What the chip receives: all but the type-2 segment's command code.
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < image.size(); ++i)
    if (i != 40 && i != 41) expected.push_back(image[i]);
  chip_.setExpectedImage(expected);
  ASSERT_EQ(IT9133_LoadFirmware(&context_, image.data(), segments, 3), 0u);
  EXPECT_TRUE(chip_.booted());
  std::vector<std::uint16_t> codes;
  for (const auto& c : chip_.commands()) codes.push_back(c.code);
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{IT9133_CMD_WRITE_REGISTERS, IT9133_CMD_DOWNLOAD_START,
                                               IT9133_CMD_FIRMWARE_DATA, IT9133_CMD_DOWNLOAD_END,
                                               IT9133_CMD_SCATTER_WRITE, IT9133_CMD_SCATTER_WRITE, IT9133_CMD_BOOT,
                                               IT9133_CMD_READ_REGISTERS, IT9133_CMD_QUERY_VERSION}));

  // A type-0 segment longer than a bridge write: its 249-byte piece is refused after the start.
  clearLogs();
  std::vector<BYTE> big(300, 0x5A);
  const IT9133Segment bigSegment[] = {{0, 300}};
  EXPECT_EQ(IT9133_LoadFirmware(&context_, big.data(), bigSegment, 1), IT9133_ERROR_I2C_WRITE);
  codes.clear();
  for (const auto& c : chip_.commands()) codes.push_back(c.code);
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{IT9133_CMD_WRITE_REGISTERS, IT9133_CMD_DOWNLOAD_START}));
  // A segment too short to hold its command code sends nothing.
  clearLogs();
  const IT9133Segment stub[] = {{2, 1}};
  EXPECT_EQ(IT9133_LoadFirmware(&context_, big.data(), stub, 1), IT9133_ERROR_FRAME_TOO_LONG);
  EXPECT_EQ(chip_.commands().size(), 1u);
}

// A script of 23 consecutive addresses with only the first 22 counted, then a gap.
std::vector<IT9133ScriptEntry> consecutiveScript() {
  std::vector<IT9133ScriptEntry> s;
  for (ULONG i = 0; i < 23; ++i) s.push_back({0x0400 + i, static_cast<BYTE>(0x80 + i)});
  return s;
}

std::vector<std::pair<std::uint32_t, std::size_t>> ofdmWrites(const Model& chip) {
  std::vector<std::pair<std::uint32_t, std::size_t>> out;
  for (const auto& w : chip.writes())
    if (w.processor == 8) out.emplace_back(w.address, w.data.size());
  return out;
}

TEST_F(It9133OnBridge, ScriptRunsStopAtTwentyValuesAndAtTheLastEntry) {
  const auto script = consecutiveScript();
  const IT9133ScriptCounts none{0, 0};
  ASSERT_EQ(IT9133_LoadScript(&context_, 22, script.data(), &none, nullptr), 0u);
  EXPECT_EQ(ofdmWrites(chip_), (std::vector<std::pair<std::uint32_t, std::size_t>>{{0x0400, 20}, {0x0414, 2}}));
  EXPECT_EQ(chip_.reg(8, 0x0415), 0x95);
  EXPECT_EQ(chip_.reg(8, 0x0416), 0);  // the uncounted entry

  // A gap in the addresses starts a new run; a single entry is a run of its own.
  clearLogs();
  const IT9133ScriptEntry gaps[] = {{0x500, 1}, {0x501, 2}, {0x503, 3}, {0x502, 4}, {0x503, 5}};
  ASSERT_EQ(IT9133_LoadScript(&context_, 5, gaps, &none, nullptr), 0u);
  EXPECT_EQ(ofdmWrites(chip_),
            (std::vector<std::pair<std::uint32_t, std::size_t>>{{0x500, 2}, {0x503, 1}, {0x502, 2}}));
}

TEST_F(It9133OnBridge, TheStandInScriptsLoadWholeAndTheGuardWrapsThem) {
  chip_.setReg(8, 0x004D, 1);
  ASSERT_EQ(IT9133_LoadScript(&context_, IT9133RegisterScriptCount, IT9133RegisterScript, &IT9133TunerScriptCounts,
                              IT9133TunerScript),
            0u);
  for (int i = 0; i < IT9133RegisterScriptCount; ++i)
    ASSERT_EQ(chip_.reg(8, static_cast<std::uint16_t>(IT9133RegisterScript[i].address)), IT9133RegisterScript[i].value);
  for (int i = 0; i < IT9133TunerScriptCounts.first; ++i)
    ASSERT_EQ(chip_.reg(8, static_cast<std::uint16_t>(IT9133TunerScript[i].address)), IT9133TunerScript[i].value);
  const auto writes = chip_.writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.front().address, 0x004Eu);
  EXPECT_EQ(writes.front().data, std::vector<std::uint8_t>{1});
  EXPECT_EQ(writes.back().address, 0x004Eu);
  EXPECT_EQ(writes.back().data, std::vector<std::uint8_t>{0});
  for (const auto& w : writes) EXPECT_LE(w.data.size(), 20u);

  // Without the guard set, 0x004E is not touched.
  chip_.powerLoss();
  clearLogs();
  ASSERT_EQ(IT9133_LoadScript(&context_, IT9133RegisterScriptCount, IT9133RegisterScript, &IT9133TunerScriptCounts,
                              IT9133TunerScript),
            0u);
  for (const auto& w : chip_.writes()) EXPECT_NE(w.address, 0x004Eu);
}

TEST_F(It9133OnBridge, TheTunerScriptPartFollowsTheCountsAndTheChipTest) {
  const IT9133ScriptEntry tuner[] = {{0x600, 1}, {0x601, 2}, {0x610, 3}, {0x611, 4}};
  struct Case {
    const char* name;
    IT9133ScriptCounts counts;
    BYTE version;
    BYTE test;
    std::vector<std::pair<std::uint32_t, std::size_t>> writes;
  };
  const Case cases[] = {
      {"counts differ", {2, 1}, 0, 0, {{0x600, 2}}},
      {"equal, chip test holds", {2, 2}, 0xF8, 0xEA, {{0x600, 2}}},
      {"equal, chip test fails", {2, 2}, 0xF8, 0x00, {{0x610, 2}}},
      {"first count 0", {0, 0}, 0xF8, 0xEA, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chip_.setReg(0, 0x1222, c.version);
    chip_.setReg(0, 0x384F, c.test);
    clearLogs();
    ASSERT_EQ(IT9133_LoadScript(&context_, 0, nullptr, &c.counts, tuner), 0u);
    EXPECT_EQ(ofdmWrites(chip_), c.writes);
  }
}

TEST_F(It9133OnBridge, AFailingWriteEndsTheScriptLoadWithTheGuardStillSet) {
  chip_.setReg(8, 0x004D, 1);
  // Replies: the guard read, the 0x004E write, two runs; the third run's write fails.
  chip_.setReplyFault(Model::ReplyFault::kStatus, 1, 4, 4);
  EXPECT_EQ(IT9133_LoadScript(&context_, IT9133RegisterScriptCount, IT9133RegisterScript, &IT9133TunerScriptCounts,
                              IT9133TunerScript),
            IT9133_ERROR_STATUS + 4);
  EXPECT_EQ(chip_.reg(8, 0x004E), 1);
  EXPECT_EQ(chip_.writes().size(), 4u);  // the model stored the failed run before answering
}

}  // namespace
}  // namespace it9133_test
