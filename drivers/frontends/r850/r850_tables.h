// The R850's constant data: the three register images, the standard table with the filter
// defaults, and the tracking and gain records looked up at every tune.
#pragma once

#include <array>

#include "platform/win32/types.h"

namespace r850 {

// The shadow covers registers 8..47; registers 0..7 are read-only status.
inline constexpr int kFirstRegister = 8;
inline constexpr int kRegisterCount = 48;
inline constexpr int kShadowSize = kRegisterCount - kFirstRegister;
using RegisterImage = std::array<BYTE, kShadowSize>;

// Registers 8..47 as the tuner is run.
inline constexpr RegisterImage kInitialImage = {
    0xCA, 0xC0, 0x72, 0x50, 0x00, 0xE0, 0x00, 0x30, 0x86, 0xBB, 0xF8, 0xB0, 0xD2, 0x81,
    0xCD, 0x46, 0x37, 0x40, 0x89, 0x8C, 0x55, 0x95, 0x07, 0x23, 0x21, 0xF1, 0x4C, 0x5F,
    0xC4, 0x20, 0xA9, 0x6C, 0x53, 0xAB, 0x5B, 0x46, 0xB3, 0x93, 0x6E, 0x41};
// Registers 8..47 for the image-rejection calibration.
inline constexpr RegisterImage kImageCalibrationImage = {
    0xC0, 0x49, 0x3A, 0x90, 0x03, 0xC1, 0x61, 0x71, 0x17, 0xF1, 0x18, 0x55, 0x30, 0x20,
    0xF3, 0xED, 0x1F, 0x1C, 0x81, 0x13, 0x00, 0x80, 0x0A, 0x07, 0x21, 0x71, 0x54, 0xF1,
    0xF2, 0xA9, 0xBB, 0x0B, 0xA3, 0xF6, 0x0B, 0x44, 0x92, 0x17, 0xE6, 0x80};
// Registers 8..47 for the channel-filter calibration.
inline constexpr RegisterImage kFilterCalibrationImage = {
    0xC0, 0x49, 0x3F, 0x90, 0x13, 0xE1, 0x89, 0x7A, 0x07, 0xF1, 0x9A, 0x50, 0x30, 0x20,
    0xE1, 0x00, 0x00, 0x04, 0x81, 0x11, 0xEF, 0xEE, 0x17, 0x07, 0x31, 0x71, 0x54, 0xB2,
    0xEE, 0xA9, 0xBB, 0x0B, 0xA3, 0x00, 0x0B, 0x44, 0x92, 0x1F, 0xE6, 0x80};

// Standards 0..30 have rows of their own; every standard from 31 on shares the last row, and 31
// also marks "no standard" and the synthesiser calls of the calibrations.
inline constexpr ULONG kStandardCount = 31;
inline constexpr ULONG kNoStandard = 31;
inline constexpr ULONG standardRow(ULONG standard) { return standard < kStandardCount ? standard : kStandardCount; }

// The set-up of one standard.
struct StandardRecord {
  BYTE bandwidthClass;  // 0, 1 or 2 (2: the filter calibration starts at bandwidth 2)
  BYTE reg24Bits4to7;
  BYTE reg18Bit6;
  BYTE reg23Bit7;  // always 0
  BYTE reg47Bits2to3;
  BYTE reg44And46;  // bit 1 to register 44 bit 0, bit 0 to register 46 bit 4
  USHORT reg24Bits2to3;
  USHORT ifKHz;
  USHORT filterCalibrationIfKHz;
};
struct StandardLookup {
  StandardRecord record;
  BYTE loBelow;  // 1: LO = RF - IF; 0: LO = RF + IF
  BYTE reg19Base;
};
StandardLookup lookUpStandard(ULONG standard, BYTE chipFlag);

// The channel filter to use for a standard when its calibration cannot be trusted.
struct FilterSetting {
  BYTE code;  // 0..15
  BYTE halfStep;
  BYTE bandwidth;  // 0, 2 or 3
};
FilterSetting filterDefault(ULONG standard);

// Band-dependent register values at a local-oscillator frequency.
struct TrackingRecord {
  BYTE a;  // register 18 bits 0-1
  BYTE b;  // register 14 bits 4-7
  BYTE c;  // register 15 bits 0-3
  BYTE d;  // register 14 bits 2-3
  BYTE e;  // register 16 bits 0-2
  BYTE f;  // register 16 bits 3-4
  BYTE g;  // image-calibration point used with the LO above the RF
  BYTE h;  // image-calibration point used with the LO below the RF
};
TrackingRecord lookUpTracking(ULONG loKHz, ULONG standard);

// Gain and bias settings by standard and RF; field meanings are in tuning (applyGain).
inline constexpr int kGainFields = 34;
using GainRecord = std::array<BYTE, kGainFields>;
GainRecord lookUpGain(ULONG standard, ULONG rfKHz, BYTE chipFlag);

}  // namespace r850
