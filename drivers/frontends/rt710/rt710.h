// The RT710 satellite tuner (and the other member of its family, told apart by its identification
// nibble): one call programs it completely for an RF frequency, a symbol rate and a roll-off
// (register image with the request's options, synthesiser, band registers, channel filter).
//
// The driver reaches the chip only through three register transfers and an instance key that the
// board carrying the tuner supplies (declared below): behind a TC90522 PSK half's tuner gateway on
// this system's boards, which hands the bytes back in register order.
//
// Results: 1 done, 0 refused or failed. Calls come under the caller's device mutex; the instances
// are driver-global and each is used by its own tuner only.
#pragma once

#include "drivers/frontends/r850/r850.h"  // TunerRegisterBlock, TunerRegister
#include "drivers/it9300_lib/demodulator.h"
#include "platform/win32/types.h"

// A tune request.
struct RT710_Set_Info {
  ULONG RF_KHz;
  ULONG SymbolRate_Kbps;
  ULONG RT710_RollOff_Mode;  // 0..5: filter multiplier 115..140; any other: the filter is left alone
  ULONG RT710_Option1;       // 1: register 1 bit 2 = 0, else 1
  ULONG RT710_Option2;       // 1: register 3 bit 4 = 0, else 1
  ULONG RT710_Option3;       // 1: register 11 bit 4 = 0, else 1
  ULONG RT710_Option4;       // non-zero: register 13 bit 4 = 0, zero: 1
  ULONG RT710_Option5;       // 1: register 11 bit 3 = 1, else 0
  ULONG RT710_Option6;       // register 14 bits 0-1 (the other variant: bit 0 for 2 and above)
  ULONG RT710_Option7;       // the other variant's filter widening (register 11 bits 0-1)
};

// The request every board of this system sends, at `rfKHz`.
inline constexpr ULONG kRT710BoardSymbolRate = 28860;
inline constexpr ULONG kRT710BoardRollOff = 4;
constexpr RT710_Set_Info RT710_BoardRequest(ULONG rfKHz) {
  return RT710_Set_Info{rfKHz, kRT710BoardSymbolRate, kRT710BoardRollOff, 0, 0, 1, 0, 0, 0, 0};
}

// Marks the tuner's instance an RT710. 1, or 0 when the board gives the tuner no instance.
ULONG RT710_Initialization(Demodulator* demodulator, BYTE TunerDeviceID);
// 1; writes nothing (every tune programs the tuner completely).
ULONG RT710_Init(Demodulator* demodulator, BYTE TunerDeviceID);
// Identifies the variant and programs the tuner. 0 on a failed transfer (the identification read
// included) or an RF outside the variant's range (RT710 600000..2400000 kHz, the other variant
// 200000..2400000).
ULONG RT710_SetFrequency(Demodulator* demodulator, BYTE TunerDeviceID, RT710_Set_Info RT710_Info);

// The register shadow (registers 0..15) of the tuner's instance as the last call left it, and its
// RT710 flag; null / 0 when the board gives the tuner no instance.
const BYTE* RT710_Shadow(BYTE TunerDeviceID);
BYTE RT710_IsRT710(BYTE TunerDeviceID);

// ---- Supplied by the board that carries the tuner ----

// The instance that serves the tuner (0..kRT710Instances-1); any other value refuses the call.
inline constexpr ULONG kRT710Instances = 32;
ULONG RT710_InstanceOf(BYTE TunerDeviceID);
// Writes Len bytes (at most 50) from RegStartAddr on. Non-zero = success.
ULONG RT710_I2C_Write_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block);
// Writes one register.
ULONG RT710_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegister* reg);
// Reads Len bytes (at most 50) into Data, from register 0 on, in register order.
ULONG RT710_I2C_Read_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block);
