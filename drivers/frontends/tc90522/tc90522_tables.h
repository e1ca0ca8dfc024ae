// The TC90522's register scripts and measurement tables, one row per entry in the order the chip
// wants them.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

namespace tc90522 {

struct RegisterValue {
  BYTE reg;
  BYTE value;
};

// A register of one of the four halves, by its position (0 OFDM 0, 1 PSK 0, 2 OFDM 1, 3 PSK 1).
struct HalfRegisterValue {
  BYTE position;
  BYTE reg;
  BYTE value;
};

// Stage 1: the half's own set-up.
inline constexpr RegisterValue kStage1Psk[] = {
    {0x13, 0x00}, {0x15, 0x00}, {0x17, 0x00}, {0x1C, 0x80}, {0x1D, 0x00}, {0x1F, 0x22},
};
inline constexpr RegisterValue kStage1Ofdm[] = {
    {0xB0, 0xA0}, {0xB2, 0x3D}, {0xB3, 0x25}, {0xB4, 0x8B}, {0xB5, 0x4B}, {0xB6, 0x3F},
    {0xB7, 0xFF}, {0xB8, 0xC0}, {0x03, 0x00}, {0x1D, 0xA8}, {0x1F, 0x00},
};

// Stage 2: the registers the four halves share, written once per backend power cycle.
inline constexpr HalfRegisterValue kStage2[] = {
    {0, 0x0E, 0x77}, {0, 0x0F, 0x13}, {0, 0x75, 0x00},  // OFDM 0
    {2, 0x75, 0x00},                                    // OFDM 1
    {1, 0x07, 0x31}, {1, 0x08, 0x77}, {1, 0x04, 0x02},  // PSK 0
    {3, 0x04, 0x02},                                    // PSK 1
};

// Reset before the tuner is tuned.
inline constexpr RegisterValue kResetPsk[] = {
    {0x0A, 0x00}, {0x10, 0xB0}, {0x11, 0x02}, {0x03, 0x01}, {0x8E, 0x06}, {0xA3, 0xF7},
};
inline constexpr RegisterValue kResetOfdm[] = {
    {0x01, 0x50}, {0x47, 0x30}, {0x25, 0x00}, {0x20, 0x00}, {0x23, 0x4D}, {0x76, 0x0C},
};

// Channel search once the tuner is tuned.
inline constexpr ULONG kSearchSettleMs = 250;    // the tuner settles before the search starts
inline constexpr ULONG kOfdmSearchLockMs = 350;  // an OFDM half needs longer to find its frame
inline constexpr RegisterValue kSearchPsk[] = {
    {0x0A, 0xFF}, {0x10, 0xB2}, {0x11, 0x00}, {0x03, 0x01},
};
inline constexpr RegisterValue kSearchOfdm[] = {
    {0x23, 0x4C}, {0x01, 0x50}, {0x71, 0x21}, {0x72, 0x25}, {0x75, 0x08},
};

// Partial (one-segment) reception: the restart, then the layer set-up on or off (off is the
// channel search's own layer set-up).
inline constexpr RegisterValue kPartialRestart[] = {{0x23, 0x4C}, {0x01, 0x50}};
inline constexpr RegisterValue kPartialOn[] = {{0x71, 0x23}, {0x72, 0x6C}, {0x75, 0x09}};
inline constexpr RegisterValue kPartialOff[] = {{0x71, 0x21}, {0x72, 0x25}, {0x75, 0x08}};

// Transport stream id of a PSK half.
inline constexpr BYTE kRegTsidHigh = 0x8F;
inline constexpr BYTE kRegTsidLow = 0x90;

// Status and measurement registers.
inline constexpr BYTE kRegOfdmStatus = 0x80;  // bit 3: no signal
inline constexpr BYTE kOfdmNoSignal = 0x08;
inline constexpr BYTE kRegOfdmSync = 0xB0;    // bits 0-3: frame sync state, 8 and above locked
inline constexpr BYTE kOfdmSyncMask = 0x0F;
inline constexpr BYTE kOfdmSyncLocked = 8;
inline constexpr BYTE kRegOfdmMonitorLatch = 0xBA;  // written 0 before the monitors are read
inline constexpr BYTE kRegOfdmCn = 0x8B;            // 0x8B..0x8D, most significant first
inline constexpr BYTE kRegOfdmErrors = 0xA0;        // 0xA0..0xA2
inline constexpr BYTE kRegOfdmPeriod = 0xA8;        // 0xA8..0xA9
inline constexpr BYTE kRegPskStatus = 0xC3;         // bit 4: not locked
inline constexpr BYTE kPskNotLocked = 0x10;
inline constexpr BYTE kRegPskCn = 0xBC;      // 0xBC..0xBD
inline constexpr BYTE kRegPskErrors = 0xEB;  // 0xEB..0xED

// The registers the lock check sets while the half is locked and restores while it is not.
inline constexpr BYTE kRegOfdmGate = 0x1D;
inline constexpr BYTE kOfdmGateLocked = 0x00;
inline constexpr BYTE kOfdmGateUnlocked = 0xA8;
inline constexpr RegisterValue kPskGateLocked[] = {{0x1C, 0x00}, {0x1F, 0x00}};
inline constexpr RegisterValue kPskGateUnlocked[] = {{0x1C, 0x80}, {0x1F, 0x22}};

// C/N: the raw monitor reading at 2, 3, ... 30 dB, falling.
inline constexpr int kCnFirstDb = 2;
inline constexpr int kCnLastDb = 30;
inline constexpr int kCnEntries = kCnLastDb - kCnFirstDb + 1;
inline constexpr std::uint32_t kCnOfdm[kCnEntries] = {
    9778432, 5735416, 3903295, 2811328, 2089200, 1583680, 1216799, 943867, 737184, 578602,
    455722,  359802,  284533,  225191,  178317,  141219,  111834,  88556,  70125,  55546,
    44026,   34937,   27773,   22134,   17696,   14204,   11455,   9287,   7573,
};
inline constexpr std::uint32_t kCnPsk[kCnEntries] = {
    35825, 34437, 32889, 31162, 29249, 27174, 25008, 22846, 20774, 18842, 17062, 15430, 13934, 12566, 11321,
    10198, 9199,  8323,  7568,  6924,  6379,  5920,  5532,  5204,  4925,  4685,  4479,  4300,  4145,
};
inline constexpr std::uint32_t kPskCnFloor = 3000;  // a PSK reading below this is no reading

// Every step of a table is at least 100 wide: the interpolation divides by its width / 100.
constexpr bool stepsAtLeast100(const std::uint32_t (&table)[kCnEntries]) {
  for (int i = 1; i < kCnEntries; ++i)
    if (table[i - 1] < table[i] + 100) return false;
  return true;
}
static_assert(stepsAtLeast100(kCnOfdm) && stepsAtLeast100(kCnPsk));

// The bit-error level: the highest value of each band, best first; above the last, kBerWorstLevel.
struct BerBand {
  std::uint64_t maxValue;
  ULONG level;
};
inline constexpr BerBand kBerBands[] = {
    {0, 100},     {10, 90},     {100, 80},     {1000, 70},    {10000, 60},
    {50000, 50},  {100000, 40}, {250000, 30},  {500000, 20},  {1000000, 10},
};
inline constexpr ULONG kBerWorstLevel = 5;
inline constexpr ULONG kBerLockLevel = 10;        // a PSK half with a worse level is not locked
inline constexpr std::uint64_t kOfdmBerScale = 61274;
inline constexpr std::uint64_t kPskBerScale = 80;

}  // namespace tc90522
