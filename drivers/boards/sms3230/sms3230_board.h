// The SMS3230 single-tuner ISDB-T board: one IT9300 bridge and one SMS3230 receiver per device,
// up to eight devices under one driver image, each device's tuner numbered by its capture-device
// index (0..7). The receiver sits at 0xD0 on the bridge's I2C bus 3 and streams into TS port 4.
//
// Standards (value 130): 11 full segment, 12 one segment, 13 the third ISDB-T reception mode;
// the receiver's tuning feature for each: 0, 1, 2.
//
// Bridge GPIO (bridge 0): 3 the receiver's supply (low = on), 2 its reset (low = held).
//
// The board's state lives in the driver-global tables every board shares (multituner_tables.h),
// eight entries with one tuner each; every call arrives under the device mutex, and the
// receiver's own calls take the tuner's mutex (sms3230.h).
#pragma once

#include "drivers/boards/common/multituner_tables.h"
#include "platform/win32/types.h"

inline constexpr int kSms3230BoardCaptureDevices = 8;  // MAX_CAPTURE_DEVICE_NUMBER
inline constexpr int kSms3230BoardTunersPerDevice = 1;  // MAX_CAPTURE_DEVICE_TUNER_NUMBER
inline constexpr int kSms3230BoardTuners = 8;           // MAX_TUNER_DEVICE_NUMBER

inline constexpr ULONG kSms3230StandardFullSegment = 11;
inline constexpr ULONG kSms3230StandardOneSegment = 12;
inline constexpr ULONG kSms3230StandardThirdMode = 13;

// Private I/O codes of this board besides the shared power codes 0 to 3.
inline constexpr ULONG kSms3230PrivateFullSegment = 7;
inline constexpr ULONG kSms3230PrivateOneSegment = 9;
inline constexpr ULONG kSms3230PrivateThirdMode = 10;

// The bandwidth (kHz) a tune reports back: ISDB-T channels are 6 MHz wide.
inline constexpr USHORT kSms3230BoardBandwidthKHz = 6000;

// The receiver's tuning feature for a standard: 11 -> 0, 13 -> 2, any other -> 1.
ULONG Sms3230Board_FeatureOf(ULONG standard);

// The shared tables, for tests linked with the board.
MultiTunerTables& Sms3230Board_tables();
// Whether the tuner's receiver was reset but its start-up failed; its next power-on runs the
// start-up again.
bool Sms3230Board_startUpPending(BYTE tunerId);
// Forgets every device and tuner, as a fresh driver image starts. Exported, so that a host that
// keeps the module loaded between its tests (the board fixture) can start each from scratch.
extern "C" void Sms3230Board_reset();
