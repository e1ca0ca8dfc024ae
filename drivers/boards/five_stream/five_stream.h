// The five-stream ISDB board: one bridge with five TS sources, each a Sony ISDB-T/ISDB-S
// demodulator with its own HELENE tuner behind the demodulator's repeater, on the bridge's I2C
// buses 1 and 3. Every tuner receives both standards; private I/O controls 7 and 8 switch it.
//
// The three deliverables of the board differ only in their wiring, picked at build time by the
// deliverable's DTV_VARIANT_<NAME> definition (five_stream_wiring.h).
//
// Bridge GPIO (bridge 0): 7 backend supply of all ten chips (low = on), 2 their reset (low =
// held), 11 LNB supply (high = on), 10 LNB power good (input, 1 = good).
//
// The board's state lives in driver-global tables indexed by tuner number, like every board's
// (multituner_tables.h); every call arrives under the device mutex.
#pragma once

#include "drivers/boards/common/multituner_tables.h"
#include "drivers/frontends/helene/helene.h"
#include "drivers/frontends/sony/sony_integ.h"
#include "drivers/it9300_lib/i2c_porting.h"

inline constexpr int kFiveStreamCaptureDevices = 4;  // MAX_CAPTURE_DEVICE_NUMBER
inline constexpr int kFiveStreamTunersPerDevice = 5;  // MAX_CAPTURE_DEVICE_TUNER_NUMBER
inline constexpr int kFiveStreamTuners = kFiveStreamCaptureDevices * kFiveStreamTunersPerDevice;

inline constexpr ULONG kFiveStreamStandardIsdbT = 11;
inline constexpr ULONG kFiveStreamStandardIsdbS = 14;

// One tuner's chip-library records, built on its first tune.
struct SonyTunerContext {
  SonyDemodulator demodulator;
  SonyInteg integ;
  I2cPortingUser portingUser;  // I2cPortingUser of the tuner
  SonyI2c i2c;
  TerrestrialTunerInterface terrestrial;
  SatelliteTunerInterface satellite;
  SonyHelene helene;
};

// What the board keeps per tuner besides the shared tables (which hold its standard, 11 ISDB-T or
// 14 ISDB-S).
struct FiveStreamTuner {
  ULONG centerFreqKHz;  // of the last tune request
  USHORT tsid;          // the last one received
  ULONG cn;             // C/N of the last good reading, in hundredths of a dB
  ULONG SystemTunerContextCreatedFlag;
  SonyTunerContext context;
};

// The tables and per-tuner state, for tests linked with the board.
MultiTunerTables& FiveStream_tables();
FiveStreamTuner& FiveStream_tuner(BYTE tunerId);
// Forgets every device and tuner, as a fresh driver image starts. Exported, so that a host that
// keeps the module loaded between its tests (the board fixture) can start each from scratch.
extern "C" void FiveStream_reset();
