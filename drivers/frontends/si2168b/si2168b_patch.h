// The Si2168B's power-up with firmware patch: the chip boots from ROM, the host identifies the part,
// downloads the matching patch image line by line and starts the patched firmware.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "drivers/frontends/si2168b/si2168b_l1.h"

// The two patch line formats: a 17-byte record (a count of 0..16, then 16 bytes of which the first
// count are sent) and an 8-byte line sent whole.
inline constexpr std::size_t kSi2168BRecordSize = 17;
inline constexpr BYTE kSi2168BRecordMaxCount = 16;
inline constexpr std::size_t kSi2168BLineSize = 8;

inline constexpr std::size_t kSi2168BPatch16_4_0b2Records = 751;
inline constexpr std::size_t kSi2168BPatch16_5_5b11Records = 1007;
inline constexpr std::size_t kSi2168BPatch3_0b18Lines = 2354;

// The images the driver carries, each of the size its line count gives (generated stand-ins, or the
// vendor's images when the build names them).
extern const BYTE* const Si2168B_PATCH16_4_0b2;
extern const BYTE* const Si2168B_PATCH16_5_5b11;
extern const BYTE* const Si2168_PATCH_3_0b18;

// A real chip takes the vendor's image from the user's firmware folder (platform/usb/firmware.h),
// one file per image, of exactly the image's size.
inline constexpr char kSi2168BPatch16_4_0b2File[] = "si2168b_4_0b2.fw";
inline constexpr char kSi2168BPatch16_5_5b11File[] = "si2168b_5_5b11.fw";
inline constexpr char kSi2168BPatch3_0b18File[] = "si2168_3_0b18.fw";

// A 17-byte record image is usable when no record counts more than 16 bytes.
constexpr bool Si2168B_RecordCountsValid(const BYTE* image, std::size_t records) {
  for (std::size_t i = 0; i < records; ++i)
    if (image[i * kSi2168BRecordSize] > kSi2168BRecordMaxCount) return false;
  return true;
}

// What is wrong with a user's 17-byte-record file, "" when it can be sent: a record that counts past
// its 16 data bytes refuses the file whole, so that none of it reaches the chip.
std::string Si2168B_PatchRecordsFault(std::span<const BYTE> image);

enum class Si2168B_PatchImage { kNone, kPatch16_4_0b2, kPatch16_5_5b11, kPatch3_0b18 };
// The image a part needs, by what its part information reports.
Si2168B_PatchImage Si2168B_SelectPatch(BYTE part, BYTE pmajor, BYTE pminor, BYTE pbuild, BYTE romid);

BYTE Si2168B_L1_API_Patch(Si2168B_Api* api, INT length, const BYTE* bytes);
// Each sends the image line by line (8 bytes) or record by record (17 bytes: a count and up to 16
// bytes); on a failure *failedAt (when given) is the line or record it stopped at, from 1.
BYTE Si2168B_LoadFirmware(Si2168B_Api* api, const BYTE* image, INT lines, INT* failedAt = nullptr);
BYTE Si2168B_LoadFirmware_16(Si2168B_Api* api, const BYTE* image, INT records, INT* failedAt = nullptr);
BYTE Si2168B_WAKEUP(Si2168B_Api* api);
BYTE Si2168B_PowerUpWithPatch(Si2168B_Api* api);
