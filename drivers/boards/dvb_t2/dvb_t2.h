// The DVB-T/T2 board: one bridge with two identical receive paths, each an Si2168B demodulator
// with an R850 tuner in front of it, all four chips straight on the bridge's I2C bus 3.
//
//   position  TS source  demodulator  R850  bridge TS port  reset line
//   0         0          0xC8         0xF8  4               2
//   1         1          0xCE         0x38  0               3
//
// Bridge GPIO (bridge 0): 14 the backend supply of both paths (low = on), 2 and 3 the reset of
// each path's demodulator (low = held). Both TS sources are declared DVB-T; they receive DVB-T2
// too, told apart by the demodulator itself. Private I/O adds the tuner's standard selector
// (codes 15 and 17), the PLP choice (code 32 + id x 256) and the PLP list (values 144 to 146).
//
// The board's state lives in driver-global tables indexed by tuner number (capture-device index x
// 2 + position); every call arrives under the device mutex, which alone serialises bus 3.
#pragma once

#include "drivers/boards/common/multituner_tables.h"
#include "drivers/frontends/si2168b/silabs_api.h"

inline constexpr int kDvbT2CaptureDevices = 8;  // MAX_CAPTURE_DEVICE_NUMBER
inline constexpr int kDvbT2TunersPerDevice = 2;  // MAX_CAPTURE_DEVICE_TUNER_NUMBER
inline constexpr int kDvbT2Tuners = kDvbT2CaptureDevices * kDvbT2TunersPerDevice;

// SystemTunerStandard: the selector of private codes 15 and 17, kDvbT2NoStandard until one came.
inline constexpr ULONG kDvbT2SelectorDvbT = 3;
inline constexpr ULONG kDvbT2SelectorDvbT2 = 5;
inline constexpr ULONG kDvbT2NoStandard = 255;
inline constexpr BYTE kDvbT2NoPlp = 0xFF;
// The pool tag of the R850's write buffers ("R2T8").
inline constexpr ULONG kDvbT2PoolTag = 0x38543252;

// Private I/O codes of this board (the low byte; code 32 carries the PLP id in bits 8..15).
inline constexpr ULONG TunerPrivate_SelectorDvbT = 15;
inline constexpr ULONG TunerPrivate_SelectorDvbT2 = 17;
inline constexpr ULONG TunerPrivate_SelectPlp = 32;
inline constexpr ULONG TunerPrivateValue_PlpCount = 144;
inline constexpr ULONG TunerPrivateValue_PlpId = 145;  // + index x 256
inline constexpr ULONG TunerPrivateValue_SelectedPlp = 146;

// What the board keeps per tuner besides the shared tables.
struct DvbT2Tuner {
  ULONG SystemTunerStandard;
  BYTE SystemTunerPlp;
  // The backend halves of a powered tuner: its demodulator's front-end record is set up, its R850
  // initialised.
  ULONG SystemDemodInitializationFlag;
  ULONG SystemTunerInitializationFlag;
  ULONG Si2168_already_init;
  ULONG Si2168_already_tuned;
  ULONG Si2168_current_standard;
  SiLabs_FrontEnd frontEnd;
};

// The tables and per-tuner state, for tests linked with the board.
MultiTunerTables& DvbT2_tables();
DvbT2Tuner& DvbT2_tuner(BYTE tunerId);
// Forgets every device and tuner, as a fresh driver image starts. Exported, so that a host that
// keeps the module loaded between its tests (the board fixture) can start each from scratch.
extern "C" void DvbT2_reset();
