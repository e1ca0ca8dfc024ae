// The R850 terrestrial tuner (40 to 1002 MHz): one instance per tuner, set up for a broadcast
// standard and tuned to a frequency, with the crystal check, the image-rejection calibration and
// the per-standard filter calibration it runs on its own.
//
// The driver reaches the chip only through three register transfers and an instance key that the
// board carrying the tuner supplies (declared below, defined once per board): behind a
// demodulator's tuner gateway on the ISDB boards, straight on the bridge's bus on the DVB-T/T2
// board. The transfers hand the driver bytes in register order, whatever order the wire used.
// Every read starts at register 0.
//
// Results: 1 done, 0 refused or failed. Calls come under the device mutex of the caller; the
// instances are driver-global and each is used by its own tuner only.
#pragma once

#include "drivers/it9300_lib/demodulator.h"
#include "platform/win32/types.h"

// A block of tuner registers: the start register, and the data that a write sends or a read fills.
inline constexpr int kTunerRegisterBlockData = 50;
struct TunerRegisterBlock {
  BYTE RegStartAddr;
  BYTE Data[kTunerRegisterBlockData];
  BYTE Len;  // at most 50
};

// One tuner register.
struct TunerRegister {
  BYTE RegAddr;
  BYTE Data;
};

// A tune request.
struct R850_INFO {
  ULONG RF_KHz;
  ULONG R850_Standard;  // 0..30; 31 and above share one set-up
  ULONG R850_Option1;   // 1: register 8 bits 6-7 = 3 and register 10 bit 1 = 1; else 1 and 0
  ULONG R850_Option2;   // non-zero clears register 34 bit 2, zero sets it
};

// The standards the boards use.
inline constexpr ULONG kR850StandardIsdbT = 11;
inline constexpr ULONG kR850StandardDvbT6 = 16;  // 16..18 and 19..21: 6, 7, 8 MHz; 22: other widths
inline constexpr ULONG kR850StandardDvbTOther = 22;

// Resets the tuner's instance (flags cleared, IF 6000 kHz, crystal levels 3, no standard). 1, or 0
// when the board gives the tuner no instance.
ULONG R850_Initialization(Demodulator* demodulator, BYTE TunerDeviceID);
// Identifies the chip and runs the image-rejection calibration and the crystal check, then writes
// the initial register image. 0 when a transfer or a calibration failed.
ULONG R850_Init(Demodulator* demodulator, BYTE TunerDeviceID, ULONG R850_Standard);
// Sets the tuner up for the request's standard (calibrating the channel filter at the standard's
// first use) and tunes it. 0 for a frequency outside 40000..1002000 kHz, a failed initialisation,
// set-up or transfer.
ULONG R850_SetPllData(Demodulator* demodulator, BYTE TunerDeviceID, R850_INFO R850_Info);

// ---- Supplied by the board that carries the tuner ----

// The instance that serves the tuner (0..kR850Instances-1); any other value refuses the call.
inline constexpr ULONG kR850Instances = 32;
ULONG R850_InstanceOf(BYTE TunerDeviceID);
// Writes Len bytes from RegStartAddr on. Non-zero = success.
ULONG R850_I2C_Write_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block);
// Writes one register.
ULONG R850_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegister* reg);
// Reads Len bytes (at most 50) into Data, from register 0 on.
ULONG R850_I2C_Read_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block);
