// The two-terrestrial two-satellite board: one bridge, one TC90522 on bus 2 with two OFDM halves
// (ISDB-T, an R850 behind each) and two PSK halves (ISDB-S, an RT710 behind each), and one LNB
// supply shared by both satellite inputs. Up to 8 devices of 4 tuners: tuner number = capture-
// device index x 4 + position; even numbers terrestrial, odd numbers satellite.
//
// | position | tuner | half   | address | TS source / port |
// | 0        | T0    | OFDM 0 | 0x20    | 2 / 3            |
// | 1        | S0    | PSK 0  | 0x22    | 0 / 1            |
// | 2        | T1    | OFDM 1 | 0x24    | 3 / 4            |
// | 3        | S1    | PSK 1  | 0x26    | 1 / 2            |
//
// Bridge GPIO (bridge 0): 7 backend supply (low = on), 2 reset of the frontend chips (pulsed low
// after power-on), 11 LNB supply (high = on), 10 LNB power good (input, 1 = good).
//
// TQZ6NB8 and TQZ6NB9 build the same layer; the trace pair (two_plus_two_trace.cpp, compiled per
// deliverable) prints in TQZ6NB8, whatever DebugMsg says, and is empty in TQZ6NB9.
//
// The state lives in driver-global tables indexed by tuner number (multituner_tables.h) and per
// capture device here; every call arrives under the device mutex, and every transfer to the
// demodulator or through its gateway takes the capture device's frontend mutex.
#pragma once

#include "drivers/boards/common/multituner_tables.h"

inline constexpr int kTwoPlusTwoCaptureDevices = 8;  // MAX_CAPTURE_DEVICE_NUMBER
inline constexpr int kTwoPlusTwoTunersPerDevice = 4;  // MAX_CAPTURE_DEVICE_TUNER_NUMBER
inline constexpr int kTwoPlusTwoTuners = kTwoPlusTwoCaptureDevices * kTwoPlusTwoTunersPerDevice;

inline constexpr ULONG kTwoPlusTwoPowerOnSettleMs = 500;        // MultiTuner_TunerPowerSaving
inline constexpr ULONG kTwoPlusTwoPrivatePowerOnSettleMs = 100;  // private code 2
inline constexpr ULONG kTwoPlusTwoResetPulseMs = 10;
inline constexpr ULONG kTwoPlusTwoPowerOffMs = 250;

// The tables, and SystemDemodStage2InitializationFlag of a capture device, for tests linked with
// the board.
MultiTunerTables& TwoPlusTwo_tables();
bool TwoPlusTwo_stage2(int captureIndex);
// Forgets every device and tuner, as a fresh driver image starts. Exported, so that a host that
// keeps the module loaded between its tests (the board fixture) can start each from scratch.
extern "C" void TwoPlusTwo_reset();
