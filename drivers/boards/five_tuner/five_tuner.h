// The five-tuner ISDB-T board: one bridge with five TS sources, each an IT9133 demodulator with
// its integrated tuner, on the bridge's I2C buses 1 and 3. ISDB-T only: no standard switch, no
// TSID tune, no LNB supply.
//
// Bridge GPIO (bridge 0): 7 backend supply of the five chips (low = on), 2 their reset (low = held).
//
// The board's state lives in driver-global tables indexed by tuner number, like every board's
// (multituner_tables.h), and in the IT9133 library's context table; every call arrives under the
// device mutex.
#pragma once

#include <array>

#include "drivers/boards/common/multituner_tables.h"
#include "drivers/frontends/it9133/it9133.h"

inline constexpr int kFiveTunerCaptureDevices = 4;  // MAX_CAPTURE_DEVICE_NUMBER
inline constexpr int kFiveTunerTunersPerDevice = 5;  // MAX_CAPTURE_DEVICE_TUNER_NUMBER
inline constexpr int kFiveTunerTuners = kFiveTunerCaptureDevices * kFiveTunerTunersPerDevice;
static_assert(kFiveTunerTuners == IT9133_MAX_TUNER_DEVICE_NUMBER);

// Where each slot's IT9133 sits: I2C address (8-bit form), bus, bridge TS port.
struct FiveTunerSlot {
  BYTE address;
  BYTE bus;
  ULONG tsPort;
};
inline constexpr std::array<FiveTunerSlot, kFiveTunerTunersPerDevice> kFiveTunerWiring = {
    {{0x38, 1, 0}, {0x38, 3, 1}, {0x3C, 3, 2}, {0x3E, 1, 3}, {0x3C, 1, 4}}};

// The parking tune of a tuner powered off with its IT9133 set up.
inline constexpr ULONG kFiveTunerParkKHz = 55143;
inline constexpr USHORT kFiveTunerParkBandwidthKHz = 6000;

// The tables and the per-tuner flag, for tests linked with the board.
MultiTunerTables& FiveTuner_tables();
// SystemTunerContextCreatedFlag: the tuner's IT9133 has been initialised by a tune.
ULONG FiveTuner_contextCreated(BYTE tunerId);
// Forgets every device and tuner (and the IT9133 contexts), as a fresh driver image starts.
// Exported, so that a host that keeps the module loaded between its tests can start each afresh.
extern "C" void FiveTuner_reset();
