// The TC90522 register scripts of the switchable single-tuner board: one OFDM half (0x20) and one
// PSK half (0x22) serve one tuner, and the scripts set both up for the standard the tuner receives.
#pragma once

#include "drivers/frontends/tc90522/tc90522_tables.h"

namespace tc90522::switchable {

// A register of one of the two halves.
struct HalfWrite {
  BYTE psk;  // 0 OFDM, 1 PSK
  BYTE reg;
  BYTE value;
};

inline constexpr BYTE kOfdm = 0;
inline constexpr BYTE kPsk = 1;

// Both halves, at every initialisation (there is no stage 2).
inline constexpr HalfWrite kInitialisation[] = {
    {kOfdm, 0xB0, 0xA0}, {kOfdm, 0xB2, 0x3D}, {kOfdm, 0xB3, 0x25}, {kOfdm, 0xB4, 0x8B}, {kOfdm, 0xB5, 0x4B},
    {kOfdm, 0xB6, 0x3F}, {kOfdm, 0xB7, 0xFF}, {kOfdm, 0xB8, 0xC0}, {kOfdm, 0x03, 0x00}, {kOfdm, 0x1D, 0x00},
    {kPsk, 0x13, 0x00},  {kPsk, 0x15, 0x00},  {kPsk, 0x17, 0x00},  {kPsk, 0x1C, 0x00},  {kPsk, 0x1D, 0x00},
    {kPsk, 0x1F, 0x00},
};

// The preparation before each tune, by the standard the tuner receives.
inline constexpr HalfWrite kPrepareIsdbT[] = {
    {kOfdm, 0x01, 0x50}, {kOfdm, 0x47, 0x30}, {kOfdm, 0x25, 0x00}, {kOfdm, 0x20, 0x00}, {kOfdm, 0x23, 0x4D},
    {kPsk, 0x13, 0x80},  {kPsk, 0x17, 0xFF},  {kOfdm, 0x0E, 0x77}, {kOfdm, 0x0F, 0x10}, {kOfdm, 0x71, 0x20},
    {kOfdm, 0x03, 0x00}, {kOfdm, 0x76, 0x0C}, {kOfdm, 0x1F, 0x30},
};
inline constexpr HalfWrite kPrepareIsdbS[] = {
    {kPsk, 0x0A, 0x00},  {kPsk, 0x10, 0xB0},  {kPsk, 0x11, 0x02},  {kPsk, 0x03, 0x01},  {kOfdm, 0x0E, 0x11},
    {kOfdm, 0x0F, 0x70}, {kOfdm, 0x03, 0xF0}, {kPsk, 0x07, 0x77},  {kPsk, 0x08, 0x10},  {kPsk, 0x13, 0x00},
    {kPsk, 0x17, 0x00},  {kPsk, 0x04, 0x02},  {kPsk, 0x8E, 0x02},  {kOfdm, 0x1F, 0x20},
};

// The ISDB-T channel search (no further wait); ISDB-S uses the common one (kSearchPsk).
inline constexpr RegisterValue kSearchOfdm[] = {{0x23, 0x4C}, {0x01, 0x50}, {0x71, 0x01}, {0x72, 0x25}};

// Partial reception: the restart, then the layer set-up on or off.
inline constexpr RegisterValue kPartialOn[] = {{0x71, 0x03}, {0x72, 0x6C}, {0x75, 0x01}};
inline constexpr RegisterValue kPartialOff[] = {{0x71, 0x01}, {0x72, 0x25}, {0x75, 0x00}};

}  // namespace tc90522::switchable
