// The switchable ISDB-T/ISDB-S single-tuner board (HMTR7341): one bridge, one TS source, the
// TC90522's OFDM half (0x20) with an R850 and its PSK half (0x22) with an RT710, on bridge bus 3.
// Up to 8 devices of one tuner each: the tuner number is the capture-device index. The tuner
// receives ISDB-T (standard 11, the OFDM half) or ISDB-S (14, the PSK half); private codes 7 and 8
// switch it and tune again at the last frequency. The R850 and RT710 records are per tuner number.
//
// Bridge GPIO (bridge 0): 3 backend supply (low = on), 2 reset of the frontend chips (pulsed low
// after power-on). No LNB supply: an LNB request is only logged by the device logic, and the
// power-good query reads 0.
//
// The state lives in driver-global tables indexed by tuner number (multituner_tables.h); every
// call arrives under the device mutex.
#pragma once

#include "drivers/boards/common/multituner_tables.h"

inline constexpr int kSwitchableCaptureDevices = 8;
inline constexpr ULONG kSwitchableStandardIsdbT = 11;
inline constexpr ULONG kSwitchableStandardIsdbS = 14;
inline constexpr ULONG kSwitchablePowerOnSettleMs = 100;
inline constexpr ULONG kSwitchableResetPulseMs = 10;
inline constexpr ULONG kSwitchablePowerOffMs = 100;

// Whether the tuner number belongs to a registered device (the board's tuner table).
BOOLEAN Switchable_TunerKnown(BYTE TunerDeviceID);

// The tables, the stored frequency and TSID of a tuner, for tests linked with the board.
MultiTunerTables& Switchable_tables();
ULONG Switchable_storedKHz(BYTE TunerDeviceID);
USHORT Switchable_storedTsid(BYTE TunerDeviceID);
// Forgets every device and tuner, as a fresh driver image starts (exported for the board fixture).
extern "C" void Switchable_reset();
