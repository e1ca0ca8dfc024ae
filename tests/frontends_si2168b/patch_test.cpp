// The power-up with patch: image selection by part information, the two line formats, failures
// that stop the load, and the clock and power-up commands before it.
#include <cstring>
#include <string>
#include <vector>
#include <filesystem>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

#include "platform/usb/firmware.h"
#include "tests/frontends_si2168b/si2168b_on_bridge.h"
#include "tests/it9300_lib/firmware_folder.h"

namespace si2168b_test {
namespace {

using PartInfo = sim::Si2168BModel::PartInfo;
using State = sim::Si2168BModel::State;

// Gives the lines the chip model should see for a part, so a test can hand them to expectPatch and
// compare counts. Two images are cut by their per-record counts and one into fixed eight-byte
// lines. kNone yields an empty list, which makes the expected line count 0.
std::vector<std::vector<std::uint8_t>> linesOf(PartInfo info) {
  switch (info) {
    case PartInfo::kPatch16_4_0b2: return recordLines(Si2168B_PATCH16_4_0b2, kSi2168BPatch16_4_0b2Records);
    case PartInfo::kPatch16_5_5b11: return recordLines(Si2168B_PATCH16_5_5b11, kSi2168BPatch16_5_5b11Records);
    case PartInfo::kPatch3_0b18: return eightByteLines(Si2168_PATCH_3_0b18, kSi2168BPatch3_0b18Lines);
    case PartInfo::kNone: return {};
  }
  // Covers a value outside the four enumerators, so that the function returns on every path.
  return {};
}

TEST_F(Si2168BOnBridge, ThePartPicksItsImageWhichArrivesWholeAndUnchanged) {
  struct Case {
    const char* name;
    PartInfo info;
    BYTE result;
    const char* trace;
  };
  const Case cases[] = {
      {"4.0b2", PartInfo::kPatch16_4_0b2, NO_Si2168B_ERROR, "(Si2168B_PATCH16_4_0b2) Updating FW for 'Si2168 NVM4_0b2'"},
      {"5.5b11", PartInfo::kPatch16_5_5b11, NO_Si2168B_ERROR,
       "(Si2168B_PATCH16_5_5b11) Updating FW for 'Si2168 NVM5_5b1'"},
      {"3.0b18", PartInfo::kPatch3_0b18, NO_Si2168B_ERROR, "(Si2168_PATCH_3_0b18) Updating FW for 'Si2168_ROM3 3_0_b2'"},
      {"4.0b2 with ROM id 3", PartInfo::kNone, ERROR_Si2168B_LOADING_FIRMWARE,
       "(Si2168B_PowerUpWithPatch) NO Firmware Loaded! Possible part/code incompatibility !"},
  };
  for (const Case& c : cases) {
    // A successful load leaves reset 8 and image 1 in the command arguments, as checked below. A
    // new struct for each case keeps these, and the property shadow, out of the next one.
    Si2168B_Api api{};
    initApi(api, 0);
    // The trace lines pile up in one static list; without clearing it, a line from an earlier case
    // could satisfy traced().
    traceLines().clear();
    const auto lines = linesOf(c.info);
    chip_.setPartInfo(c.info);
    chip_.expectPatch(lines);
    EXPECT_EQ(Si2168B_PowerUpWithPatch(&api), c.result) << c.name;
    EXPECT_TRUE(traced(c.trace)) << c.name;
    EXPECT_EQ(chip_.patchLines(), static_cast<int>(lines.size())) << c.name;
    EXPECT_EQ(chip_.patchMismatches(), 0) << c.name;
    if (c.result == NO_Si2168B_ERROR) {
      EXPECT_TRUE(chip_.patchComplete()) << c.name;
      EXPECT_EQ(chip_.state(), State::kRunning) << c.name;
      EXPECT_EQ(chip_.writes().back(), std::vector<std::uint8_t>{0x11}) << "the revision is read last";
      // Later wake-ups resume the patched firmware.
      EXPECT_EQ(api.cmd.power_up.reset, 8);
      EXPECT_EQ(api.cmd.power_up.image, 1);
    } else {
      // The unmatched part has been clocked and powered up before the selection fails, so the chip
      // is left waiting for a patch with no line received.
      EXPECT_EQ(chip_.state(), State::kPatching) << c.name;
    }
    chip_.clearLog();
  }
}

// The four attempts share one chip and one api_: no file, a file one byte short, a file of the
// right size with a bad count, then a good file. The last shows that earlier refusals do not stick
// once the file is replaced.
TEST_F(Si2168BOnBridge, ARealPartTakesItsImageFromTheUsersFileAndStaysInRomWithoutIt) {
  it9300_test::FirmwareFolder folder;
  // With this set the built-in array is no longer used: the first power-up below fails with no
  // file in the folder, although the same part loads in the test above.
  bench_.device().setRealHardware(true);
  // Taking the messages empties the queue, so said() returns only what this test caused since the
  // last call.
  usb::takeFirmwareMessages();
  auto said = [] {
    std::string text;
    for (const std::string& m : usb::takeFirmwareMessages()) text += m + "\n";
    return text;
  };
  chip_.setPartInfo(PartInfo::kPatch16_5_5b11);
  EXPECT_EQ(Si2168B_PowerUpWithPatch(&api_), ERROR_Si2168B_LOADING_FIRMWARE);
  std::string text = said();
  for (const std::string& part : {std::string("si2168b_5_5b11.fw (17119 bytes)"), folder.folder().string() + "/"})
    EXPECT_NE(text.find(part), std::string::npos) << text;
  EXPECT_EQ(chip_.patchLines(), 0);

  // The vendor's image stands in as the stand-in with one data byte changed.
  std::vector<BYTE> image(Si2168B_PATCH16_5_5b11,
                          Si2168B_PATCH16_5_5b11 + kSi2168BPatch16_5_5b11Records * kSi2168BRecordSize);
  // Index 0 is the first record's count and stays as it is, so the file still parses. The changed
  // byte makes the file differ from the built-in array, and the final load is compared against the
  // file's lines.
  image[1] ^= 0xFF;
  folder.write(kSi2168BPatch16_5_5b11File, image.data(), image.size() - 1);
  chip_.clearLog();
  EXPECT_EQ(Si2168B_PowerUpWithPatch(&api_), ERROR_Si2168B_LOADING_FIRMWARE);
  text = said();
  for (const std::string& part : {(folder.folder() / kSi2168BPatch16_5_5b11File).string(),
                                  std::string("has 17118 bytes, not the 17119"),
                                  std::string("the Si2168B demodulator of USB device ")})
    EXPECT_NE(text.find(part), std::string::npos) << text;

  // Of the right size, but a record counts past its 16 data bytes: refused whole before any record
  // is sent, said once however often the chip is powered up.
  std::vector<BYTE> damaged = image;
  // Records are 17 bytes, one count and 16 data bytes, so this is the count at offset 8500. The
  // index starts at 0 and the message counts from 1, hence "record 501".
  damaged[500 * kSi2168BRecordSize] = 17;
  folder.write(kSi2168BPatch16_5_5b11File, damaged.data(), damaged.size());
  chip_.clearLog();
  EXPECT_EQ(Si2168B_PowerUpWithPatch(&api_), ERROR_Si2168B_LOADING_FIRMWARE);
  text = said();
  for (const std::string& part : {(folder.folder() / kSi2168BPatch16_5_5b11File).string(),
                                  std::string("record 501 counts 17 bytes, more than its 16"),
                                  std::string("the Si2168B demodulator of USB device ")})
    EXPECT_NE(text.find(part), std::string::npos) << text;
  EXPECT_EQ(Si2168B_PowerUpWithPatch(&api_), ERROR_Si2168B_LOADING_FIRMWARE);
  EXPECT_EQ(said(), "");
  // The 500 records ahead of the damaged one were not sent either: the file is checked as a whole
  // before the first transfer.
  EXPECT_EQ(chip_.patchLines(), 0);

  folder.write(kSi2168BPatch16_5_5b11File, image.data(), image.size());
  // The expected lines come from the changed image, not from linesOf(), which would describe the
  // built-in array.
  const auto lines = recordLines(image.data(), kSi2168BPatch16_5_5b11Records);
  chip_.expectPatch(lines);
  chip_.clearLog();
  EXPECT_EQ(Si2168B_PowerUpWithPatch(&api_), NO_Si2168B_ERROR);
  EXPECT_EQ(chip_.patchLines(), static_cast<int>(lines.size()));
  EXPECT_EQ(chip_.patchMismatches(), 0);
  EXPECT_TRUE(chip_.patchComplete());
  EXPECT_EQ(said(), "");
}

// The patch is taken at the demodulator's first power-up with a tune, after the device's start: a
// damaged file gives the device up (its graphs end, it is no longer listed), once, saying so.
TEST_F(Si2168BOnBridge, ADamagedPatchFileAfterTheStartGivesTheDeviceUpOnceAndSaysSo) {
  it9300_test::FirmwareFolder folder("si2168b-given-up");
  bench_.device().setRealHardware(true);
  std::vector<std::string> heard;
  bench_.device().setGivenUpListener([&heard](const std::string& what) { heard.push_back(what); });
  // This is what sets the case apart from the test before: on a started device a bad file ends in
  // deviceGone and a call to the listener, not in a message that the chip is left unstarted.
  bench_.pdc()->started = 1;
  usb::takeFirmwareMessages();
  chip_.setPartInfo(PartInfo::kPatch16_5_5b11);
  std::vector<BYTE> damaged(Si2168B_PATCH16_5_5b11,
                            Si2168B_PATCH16_5_5b11 + kSi2168BPatch16_5_5b11Records * kSi2168BRecordSize);
  // Index 7 is the record the message calls 8.
  damaged[7 * kSi2168BRecordSize] = 200;
  folder.write(kSi2168BPatch16_5_5b11File, damaged.data(), damaged.size());
  EXPECT_EQ(Si2168B_PowerUpWithPatch(&api_), ERROR_Si2168B_LOADING_FIRMWARE);
  EXPECT_TRUE(bench_.pdc()->deviceGone);
  // Exactly one call is required before heard[0] is read; an empty vector must stop the test here.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NE(heard[0].find("is damaged: record 8 counts 200 bytes, more than its 16; the device is given up. Put "
                          "the vendor's si2168b_5_5b11.fw there, then plug the device in again"),
            std::string::npos)
      << heard[0];
  EXPECT_EQ(chip_.patchLines(), 0);
  std::string text;
  for (const std::string& m : usb::takeFirmwareMessages()) text += m + "\n";
  EXPECT_EQ(text.find("left unstarted"), std::string::npos) << text;
  // The listener holds a reference to the local vector, while bench_ belongs to the fixture and
  // outlives this body, so it is taken off before the vector goes.
  bench_.device().setGivenUpListener(nullptr);
}

// Selection is a pure function of five identifiers, so it is tested without a bridge. The build in
// an image's name is not the build it matches: 5_5b11 goes to build 1 and 3_0b18 to build 2 with
// ROM id 3.
TEST(Si2168BPatchSelection, PartNumberAndEveryIdentifierMustMatch) {
  using Image = Si2168B_PatchImage;
  struct Case {
    BYTE part, pmajor, pminor, pbuild, romid;
    Image image;
  };
  // Major and minor are characters while the build is a number, so 4 and 0 in place of '4' and '0'
  // match nothing. The other misses have a wrong part number, build or ROM id.
  const Case cases[] = {
      {68, '4', '0', 2, 1, Image::kPatch16_4_0b2}, {69, '4', '0', 2, 1, Image::kPatch16_4_0b2},
      {69, '5', '5', 1, 1, Image::kPatch16_5_5b11}, {68, '3', '0', 2, 3, Image::kPatch3_0b18},
      {67, '4', '0', 2, 1, Image::kNone},           {70, '5', '5', 1, 1, Image::kNone},
      {68, 4, 0, 2, 1, Image::kNone},               {68, '4', '0', 3, 1, Image::kNone},
      {68, '5', '5', 1, 3, Image::kNone},           {68, '3', '0', 2, 1, Image::kNone},
  };
  // BYTE streams as a character, so the numeric fields are widened to int for the message; major
  // and minor are left as they are because they hold characters.
  for (const Case& c : cases)
    EXPECT_EQ(Si2168B_SelectPatch(c.part, c.pmajor, c.pminor, c.pbuild, c.romid), c.image)
        << int{c.part} << " " << c.pmajor << c.pminor << int{c.pbuild} << " rom " << int{c.romid};
}

TEST_F(Si2168BOnBridge, RecordsCountingNothingSendNothingAndOverlongCountsStopTheLoad) {
  // The loader is called directly here, so the clock, power-up and part information steps that
  // come before it in a full power-up are run by hand.
  bootChip();
  ASSERT_EQ(Si2168B_L1_PART_INFO(&api_), NO_Si2168B_ERROR);
  // The counts are 2, 0, 3 and 0. The 0xEE bytes sit behind a zero count and must not reach the
  // bus, which leaves two lines and, with a poll after each, four transfers.
  BYTE image[4][kSi2168BRecordSize] = {
      {2, 0xA1, 0xA2}, {0, 0xEE, 0xEE, 0xEE}, {3, 0xB1, 0xB2, 0xB3}, {0}};
  chip_.expectPatch({{0xA1, 0xA2}, {0xB1, 0xB2, 0xB3}});
  i2c_.clearLog();
  ASSERT_EQ(Si2168B_LoadFirmware_16(&api_, &image[0][0], 4), NO_Si2168B_ERROR);
  // One write and one one-byte poll per record that counts bytes; nothing for the others.
  const auto log = i2c_.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].data, (std::vector<std::uint8_t>{0xA1, 0xA2}));
  EXPECT_EQ(log[1].data.size(), 1u);
  EXPECT_EQ(log[2].data, (std::vector<std::uint8_t>{0xB1, 0xB2, 0xB3}));
  EXPECT_EQ(chip_.patchLines(), 2);
  EXPECT_EQ(chip_.patchMismatches(), 0);

  // A count past the record's 16 bytes would send the next record's bytes: the load stops there.
  BYTE damaged[2][kSi2168BRecordSize] = {{1, 0xC1}, {17, 0xD1}};
  // The loader checks each count as it reaches the record, unlike the check of a user's file. The
  // first record therefore still goes out, and its write and poll are the two transfers counted
  // below.
  i2c_.clearLog();
  EXPECT_EQ(Si2168B_LoadFirmware_16(&api_, &damaged[0][0], 2), ERROR_Si2168B_LOADING_FIRMWARE);
  EXPECT_EQ(transfers(), 2u);
}

TEST_F(Si2168BOnBridge, AFailedLineEndsTheLoadWithTheShadowAsItWas) {
  chip_.setPartInfo(PartInfo::kPatch3_0b18);
  chip_.expectPatch(linesOf(PartInfo::kPatch3_0b18));
  chip_.failPatchLine(1000);
  Si2168B_UserDefaults(&api_.propShadow);
  // A value other than the default 8 MHz marks the shadow, so a failed load that put defaults back
  // would show in the comparison.
  api_.propShadow.dd_mode.bw = Si2168B_DD_MODE_BW_6MHZ;
  const Si2168B_PropRecord before = api_.propShadow;
  EXPECT_EQ(Si2168B_PowerUpWithPatch(&api_), ERROR_Si2168B_LOADING_FIRMWARE);
  EXPECT_EQ(chip_.patchLines(), 999);
  EXPECT_EQ(std::memcmp(&before, &api_.propShadow, sizeof before), 0);
  EXPECT_NE(chip_.state(), State::kRunning);
  EXPECT_TRUE(traced("(Si2168B_L1_API_Patch) Error writing bytes !"));
  // Said with the image, the line it stopped at and what to do; the device's download is failed.
  EXPECT_TRUE(bench_.pdc()->endeavour.downloadFailed);
  const std::string fault = bench_.device().lastFault();
  for (const char* words : {"the download of ", " into the Si2168B demodulator failed at line 1000 of ",
                            " (image offset 7992): the demodulator did not take it",
                            "unplug the device and plug it in again"})
    EXPECT_NE(fault.find(words), std::string::npos) << fault;

  // A 17-byte image whose first record fails is incompatible with the part.
  chip_.failPatchLine(1);
  // The part changes because the incompatibility message belongs to the record loader; the 3.0b18
  // image above goes through the eight-byte one.
  chip_.setPartInfo(PartInfo::kPatch16_5_5b11);
  chip_.expectPatch(linesOf(PartInfo::kPatch16_5_5b11));
  EXPECT_EQ(Si2168B_PowerUpWithPatch(&api_), ERROR_Si2168B_LOADING_FIRMWARE);
  EXPECT_TRUE(traced("(Si2168B_LoadFirmware_16) The firmware is incompatible with the part!"));
}

TEST_F(Si2168BOnBridge, PatchPollFailuresAndAFirmwareThatDoesNotStart) {
  chip_.setPartInfo(PartInfo::kPatch16_4_0b2);
  chip_.expectPatch(linesOf(PartInfo::kPatch16_4_0b2));
  bootChip();
  ASSERT_EQ(Si2168B_L1_PART_INFO(&api_), NO_Si2168B_ERROR);
  const BYTE line[2] = {0x01, 0x02};
  // Only the read is cut short, so the line itself is written and the poll after it fails. This
  // has its own error code, apart from a failed write.
  i2c_.shortReadNext(1, 0);
  EXPECT_EQ(Si2168B_L1_API_Patch(&api_, 2, line), ERROR_Si2168B_POLLING_RESPONSE);
  EXPECT_TRUE(traced("(Si2168B_L1_API_Patch) Error polling response !"));

  // Every line goes through, then the start command finds no CTS.
  Si2168B_Api api{};
  initApi(api, 0);
  // bootChip() works on api_, so its steps are repeated for this local struct. Reset 1 boots the
  // chip again after the stray line sent above.
  api.cmd.power_up.reset = 1;
  ASSERT_EQ(Si2168B_WAKEUP(&api), NO_Si2168B_ERROR);
  ASSERT_EQ(Si2168B_L1_PART_INFO(&api), NO_Si2168B_ERROR);
  ASSERT_EQ(Si2168B_LoadFirmware_16(&api, Si2168B_PATCH16_4_0b2, kSi2168BPatch16_4_0b2Records), NO_Si2168B_ERROR);
  // This has to follow the load: every line is polled for CTS, so setting it earlier would fail
  // the first line and not the start command.
  chip_.setCts(sim::Si2168BModel::Cts::kNever);
  EXPECT_EQ(Si2168B_StartFirmware(&api), ERROR_Si2168B_STARTING_FIRMWARE);
}

// A patch that goes in whole but does not start is said as such: the image and the failed start.
TEST_F(Si2168BOnBridge, APatchThatDoesNotStartIsSaidWithItsImage) {
  chip_.setPartInfo(PartInfo::kPatch16_4_0b2);
  chip_.expectPatch(linesOf(PartInfo::kPatch16_4_0b2));
  chip_.refuseCommand(0x01);  // the start command
  EXPECT_EQ(Si2168B_PowerUpWithPatch(&api_), ERROR_Si2168B_STARTING_FIRMWARE);
  // The download counts as failed even though every line was accepted, because the patched
  // firmware never ran.
  EXPECT_TRUE(bench_.pdc()->endeavour.downloadFailed);
  const std::string fault = bench_.device().lastFault();
  EXPECT_NE(fault.find(std::string("the download of ") + kSi2168BPatch16_4_0b2File +
                       " into the Si2168B demodulator failed at the start of the patched firmware"),
            std::string::npos)
      << fault;
}

TEST_F(Si2168BOnBridge, WakeUpStartsTheClockAndPowersUpWithTheClockCodes) {
  struct Case {
    INT clockMode;
    INT clockMHz;
    BYTE tuneCap;
    BYTE clockCode;
  };
  // The mode goes out low byte first: 575 is 0x023F and is sent as 0x3F, 0x02. The clock code is
  // sent in the high four bits, so 24 MHz with code 2 becomes 0x20. Only mode 575 has a tune
  // capacitance other than 0.
  const Case cases[] = {{575, 16, 12, 0}, {3328, 24, 0, 2}, {1536, 27, 0, 3}};
  for (const Case& c : cases) {
    api_.tunerTerClockMode = c.clockMode;
    api_.tunerTerClockFreq = c.clockMHz;
    // Both are set again in each round, so every case boots from ROM whatever the previous wake-up
    // left in the struct.
    api_.cmd.power_up.reset = 1;
    api_.cmd.power_up.image = 0;
    chip_.clearLog();
    ASSERT_EQ(Si2168B_WAKEUP(&api_), NO_Si2168B_ERROR);
    const auto writes = chip_.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::vector<std::uint8_t>{0xC0, 0x12, 0, c.tuneCap, static_cast<BYTE>(c.clockMode),
                                                    static_cast<BYTE>(c.clockMode >> 8), 22, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(writes[1], (std::vector<std::uint8_t>{0xC0, 0x06, 1, 15, 0, 0x20, static_cast<BYTE>(c.clockCode << 4), 1}));
  }
  // A refused power-up keeps the boot arguments.
  api_.cmd.power_up.reset = 0;
  EXPECT_EQ(Si2168B_WAKEUP(&api_), ERROR_Si2168B_PARAMETER_OUT_OF_RANGE);
  EXPECT_EQ(api_.cmd.power_up.reset, 0);
}

}  // namespace
}  // namespace si2168b_test
