/*
 * Boots the demodulator from ROM, finds the firmware image that fits the part and downloads it
 * piece by piece before starting it. The part information read after the boot picks the image,
 * whose layout decides the loader: 17-byte records with a count in front, or lines of one fixed
 * size. Both loaders send their pieces through the same write-and-poll step and report the number
 * of the piece that failed, from which the power-up routine builds its message. The wake-up
 * routine also serves later wake-ups, using the reset and image settings that the last successful
 * one left behind.
 */
#include "drivers/frontends/si2168b/si2168b_patch.h"

#include <span>
#include <string>

#include "drivers/frontends/si2168b/si2168b_properties.h"
#include "drivers/frontends/si2168b/si2168b_trace.h"
#include "drivers/it9300_lib/firmware.h"

namespace {

// Which part each image is for, in the order the selection tries them.
struct PatchRow {
  Si2168B_PatchImage image;
  BYTE pmajor;  // characters
  BYTE pminor;
  BYTE pbuild;  // numbers
  BYTE romid;
};
constexpr PatchRow kPatchRows[] = {
    {Si2168B_PatchImage::kPatch16_4_0b2, '4', '0', 2, 1},
    {Si2168B_PatchImage::kPatch16_5_5b11, '5', '5', 1, 1},
    {Si2168B_PatchImage::kPatch3_0b18, '3', '0', 2, 3},
};
constexpr BYTE kPartNumbers[] = {68, 69};  // 'D' and 'E'

// The image to download: the stand-in the driver carries for a simulated chip, the user's file for
// a real one (null when that file cannot be used; the firmware folder's message says why).
const BYTE* imageFor(Si2168B_Api* api, const char* file, std::size_t bytes, const BYTE* standIn,
                     usb::FirmwareCheck check = nullptr) {
  Demodulator* device = api->i2c.pDeviceExtension;
  return IT9300_deviceFirmware(device ? device->endeavour : nullptr, file, static_cast<ULONG>(bytes), standIn,
                               "the Si2168B demodulator", check);
}

constexpr USHORT kClockModeWithTuneCap = 575;
constexpr BYTE kTuneCap = 12;

}  // namespace

// Returns the first fault as text, or an empty string if there is none. Counts are tested before
// the length: an image of 35 bytes has its records at 0 and 17 checked, then fails because one
// byte is left over.
std::string Si2168B_PatchRecordsFault(std::span<const BYTE> image) {
  for (std::size_t i = 0; i + kSi2168BRecordSize <= image.size(); i += kSi2168BRecordSize)
    if (image[i] > kSi2168BRecordMaxCount)
      return "record " + std::to_string(i / kSi2168BRecordSize + 1) + " counts " + std::to_string(image[i]) +
             " bytes, more than its 16";
  if (image.size() % kSi2168BRecordSize != 0) return "it does not hold whole 17-byte records";
  return {};
}

// Part number, both revision characters, build and ROM id must all match: part 68 with '4', '0', 2
// and 1 gets the first row's image. A near match is no match, and kNone makes the power-up fail.
Si2168B_PatchImage Si2168B_SelectPatch(BYTE part, BYTE pmajor, BYTE pminor, BYTE pbuild, BYTE romid) {
  if (part != kPartNumbers[0] && part != kPartNumbers[1]) return Si2168B_PatchImage::kNone;
  for (const PatchRow& row : kPatchRows)
    if (pmajor == row.pmajor && pminor == row.pminor && pbuild == row.pbuild && romid == row.romid) return row.image;
  return Si2168B_PatchImage::kNone;
}

// Sends one piece and waits for the chip's response before the next may follow. A short write
// counts as a failure. The status byte is fetched but not interpreted here.
BYTE Si2168B_L1_API_Patch(Si2168B_Api* api, INT length, const BYTE* bytes) {
  if (L0_WriteCommand(&api->i2c, length, bytes) != length) {
    Si2168B_Trace("(Si2168B_L1_API_Patch) Error writing bytes !");
    return ERROR_Si2168B_LOADING_FIRMWARE;
  }
  BYTE status[1];
  if (Si2168B_L1_PollResponse(api, 1, status) != NO_Si2168B_ERROR) {
    Si2168B_Trace("(Si2168B_L1_API_Patch) Error polling response !");
    return ERROR_Si2168B_POLLING_RESPONSE;
  }
  return NO_Si2168B_ERROR;
}

// Sends whole lines of fixed size. On failure, failedAt receives the line number counted from 1;
// on success it is left untouched.
BYTE Si2168B_LoadFirmware(Si2168B_Api* api, const BYTE* image, INT lines, INT* failedAt) {
  for (INT i = 0; i < lines; ++i) {
    if (Si2168B_L1_API_Patch(api, kSi2168BLineSize, image + static_cast<std::size_t>(i) * kSi2168BLineSize) !=
        NO_Si2168B_ERROR) {
      Si2168B_Trace("(Si2168B_LoadFirmware) line %d failed !", i + 1);
      if (failedAt != nullptr) *failedAt = i + 1;
      return ERROR_Si2168B_LOADING_FIRMWARE;
    }
  }
  // Reset after the last line, so a broken download leaves the shadow as it was.
  Si2168B_ShadowDefaults(&api->propShadow);
  return NO_Si2168B_ERROR;
}

// The first byte of a record says how many of the 16 behind it are sent: a count of 5 sends bytes
// 1 to 5 and skips the other 11.
BYTE Si2168B_LoadFirmware_16(Si2168B_Api* api, const BYTE* image, INT records, INT* failedAt) {
  for (INT i = 0; i < records; ++i) {
    const BYTE* record = image + static_cast<std::size_t>(i) * kSi2168BRecordSize;
    const BYTE count = record[0];
    // An empty record sends nothing but keeps its place in the numbering, so failedAt still points
    // into the image.
    if (count == 0) continue;
    // A record counting past its 16 data bytes would send what follows it: the image is damaged.
    if (count > kSi2168BRecordMaxCount) {
      Si2168B_Trace("(Si2168B_LoadFirmware_16) record %d counts %u bytes !", i + 1, count);
      if (failedAt != nullptr) *failedAt = i + 1;
      return ERROR_Si2168B_LOADING_FIRMWARE;
    }
    if (Si2168B_L1_API_Patch(api, count, record + 1) != NO_Si2168B_ERROR) {
      if (i == 0) Si2168B_Trace("(Si2168B_LoadFirmware_16) The firmware is incompatible with the part!");
      if (failedAt != nullptr) *failedAt = i + 1;
      return ERROR_Si2168B_LOADING_FIRMWARE;
    }
  }
  Si2168B_ShadowDefaults(&api->propShadow);
  return NO_Si2168B_ERROR;
}

// Starts the clock, then powers up with the reset and image values in the command record. These
// make it either a ROM boot or a resume, so the caller sets them when it wants the first.
BYTE Si2168B_WAKEUP(Si2168B_Api* api) {
  const USHORT clockMode = static_cast<USHORT>(api->tunerTerClockMode);
  Si2168B_L1_START_CLK(api, clockMode == kClockModeWithTuneCap ? kTuneCap : 0, clockMode);
  // The frequency becomes a code: 16 gives 0, 24 gives 2 and other values give 3.
  const BYTE clockFreq = api->tunerTerClockFreq == 16 ? 0 : api->tunerTerClockFreq == 24 ? 2 : 3;
  auto& up = api->cmd.power_up;
  const BYTE error = Si2168B_L1_POWER_UP(api, up.reset, 0, up.image, clockFreq, 0, 1);
  if (error == NO_Si2168B_ERROR) {
    // Later wake-ups resume the patched firmware.
    up.reset = 8;
    up.image = 1;
  }
  return error;
}

// Runs in a fixed order: ROM boot, part information, image choice, download, start, revision. An
// error ends the sequence at once, and the next attempt begins again from the ROM boot.
BYTE Si2168B_PowerUpWithPatch(Si2168B_Api* api) {
  // A successful WAKEUP changes both values to those of a resume, so they are set again before
  // each boot from ROM.
  api->cmd.power_up.reset = 1;
  api->cmd.power_up.image = 0;  // boot from ROM
  BYTE error = Si2168B_WAKEUP(api);
  if (error != NO_Si2168B_ERROR) {
    Si2168B_Trace("(Si2168B_PowerUpWithPatch) WAKEUP error !");
    return error;
  }
  error = Si2168B_L1_PART_INFO(api);
  if (error != NO_Si2168B_ERROR) {
    Si2168B_Trace("(Si2168B_PowerUpWithPatch) Si2168B_L1_PART_INFO() Failed !");
    return error;
  }
  const auto& info = api->rsp.part_info;
  Si2168B_Trace("(Si2168B_PowerUpWithPatch) romid 0x%x part %d pmajor %c pminor %c pbuild %d", info.romid, info.part,
                info.pmajor, info.pminor, info.pbuild);
  const BYTE* image = nullptr;
  Endeavour* endeavour = api->i2c.pDeviceExtension ? api->i2c.pDeviceExtension->endeavour : nullptr;
  // Taken before the image is looked for, because IT9300_downloadStopped is handed the mark from
  // before this download.
  const LONG before = IT9300_faultMark(endeavour);
  const char* file = nullptr;
  INT units = 0;  // lines or records of the image
  const char* unit = "";
  std::size_t unitBytes = 0;
  INT failedAt = 0;
  // Each image case also notes the file, the piece count, the unit's name and its size for the
  // failure message. The count and size have to agree with the length asked of imageFor, or the
  // loader and the reported offset go wrong.
  switch (Si2168B_SelectPatch(info.part, info.pmajor, info.pminor, info.pbuild, info.romid)) {
    case Si2168B_PatchImage::kPatch16_4_0b2:
      Si2168B_Trace("(Si2168B_PowerUpWithPatch)(Si2168B_PATCH16_4_0b2) Updating FW for 'Si21%2d NVM%c_%cb%d'",
                    info.part, info.pmajor, info.pminor, info.pbuild);
      image = imageFor(api, kSi2168BPatch16_4_0b2File, kSi2168BPatch16_4_0b2Records * kSi2168BRecordSize,
                       Si2168B_PATCH16_4_0b2, Si2168B_PatchRecordsFault);
      file = kSi2168BPatch16_4_0b2File;
      units = kSi2168BPatch16_4_0b2Records;
      unit = "record";
      unitBytes = kSi2168BRecordSize;
      // Without an image nothing is sent and failedAt stays 0; the null image then suppresses the
      // second message below.
      error = image ? Si2168B_LoadFirmware_16(api, image, units, &failedAt) : ERROR_Si2168B_LOADING_FIRMWARE;
      break;
    case Si2168B_PatchImage::kPatch16_5_5b11:
      Si2168B_Trace("(Si2168B_PowerUpWithPatch)(Si2168B_PATCH16_5_5b11) Updating FW for 'Si21%2d NVM%c_%cb%d'",
                    info.part, info.pmajor, info.pminor, info.pbuild);
      image = imageFor(api, kSi2168BPatch16_5_5b11File, kSi2168BPatch16_5_5b11Records * kSi2168BRecordSize,
                       Si2168B_PATCH16_5_5b11, Si2168B_PatchRecordsFault);
      file = kSi2168BPatch16_5_5b11File;
      units = kSi2168BPatch16_5_5b11Records;
      unit = "record";
      unitBytes = kSi2168BRecordSize;
      error = image ? Si2168B_LoadFirmware_16(api, image, units, &failedAt) : ERROR_Si2168B_LOADING_FIRMWARE;
      break;
    case Si2168B_PatchImage::kPatch3_0b18:
      Si2168B_Trace("(Si2168B_PowerUpWithPatch)(Si2168_PATCH_3_0b18) Updating FW for 'Si21%2d_ROM%x %c_%c_b%d'",
                    info.part, info.romid, info.pmajor, info.pminor, info.pbuild);
      // No record check is passed here, since the lines of this image carry no count byte.
      image = imageFor(api, kSi2168BPatch3_0b18File, kSi2168BPatch3_0b18Lines * kSi2168BLineSize, Si2168_PATCH_3_0b18);
      file = kSi2168BPatch3_0b18File;
      units = kSi2168BPatch3_0b18Lines;
      unit = "line";
      unitBytes = kSi2168BLineSize;
      error = image ? Si2168B_LoadFirmware(api, image, units, &failedAt) : ERROR_Si2168B_LOADING_FIRMWARE;
      break;
    case Si2168B_PatchImage::kNone:
      Si2168B_Trace("(Si2168B_PowerUpWithPatch) NO Firmware Loaded! Possible part/code incompatibility !");
      return ERROR_Si2168B_LOADING_FIRMWARE;
  }
  // A download that stopped leaves the device down, with the image, where it stopped and what to do.
  const auto stopped = [&](const std::string& where) {
    IT9300_downloadStopped(endeavour, before, file, "the Si2168B demodulator", where);
  };
  if (error != NO_Si2168B_ERROR) {
    // A missing or wrong file has been said where it was looked for.
    if (image != nullptr) {
      // Turns the number counted from 1 into a byte offset: record 3 of 17 bytes starts at 34. The
      // test for 0 keeps the subtraction from going negative.
      const std::size_t offset = static_cast<std::size_t>(failedAt > 0 ? failedAt - 1 : 0) * unitBytes;
      stopped(std::string(unit) + " " + std::to_string(failedAt) + " of " + std::to_string(units) + " (image offset " +
              std::to_string(offset) + "): the demodulator did not take it");
    }
    return ERROR_Si2168B_LOADING_FIRMWARE;
  }
  if (Si2168B_StartFirmware(api) != NO_Si2168B_ERROR) {
    Si2168B_Trace("(Si2168B_PowerUpWithPatch) Si2168B_StartFirmware() Failed !");
    stopped("the start of the patched firmware: the demodulator did not start it");
    return ERROR_Si2168B_STARTING_FIRMWARE;
  }
  // Comes after the start, so the answer is that of the patched firmware. ConfigureChip takes the
  // die code from it.
  Si2168B_L1_GET_REV(api);
  return NO_Si2168B_ERROR;
}
