// The terrestrial-tuner hooks of the Si2168B stack: the points where the stack would drive a tuner
// behind the demodulator's I2C pass-through (start it, resume it, tell it about FEF, tune it).
//
// On the DVB-T/T2 board the R850 sits on the bridge's bus itself and the board tunes it, so these
// hooks drive nothing: they keep their call points in the stack and answer for the one tuner code
// they are bound to, as a tuner there would.
#pragma once

#include "drivers/frontends/si2168b/si2168b_l0.h"
#include "platform/win32/types.h"

// The tuner code the hooks are bound to; any other code makes them answer -1.
inline constexpr ULONG kSiLabsTerTunerCode = 1297;

struct SiLabs_TER_Tuner_Context {
  ULONG tunerCode;
  ULONG tunerIndex;
  L0_I2cContext* i2c;      // the tuner's L0 record (i2cObj); two copies, as the stack keeps them
  L0_I2cContext* i2cCopy;
  L0_I2cContext i2cObj;    // device record and tuner number written by the board before each call
  ULONG fefOn;
  CHAR rfLevel;            // reported as the tuner's RF level; nothing measures it here, so 0
};

// Binds the record to its L0 record and to the tuner code 1297, index 0.
INT SiLabs_TER_Tuner_SW_Init(SiLabs_TER_Tuner_Context* tuner, BYTE address);
INT SiLabs_TER_Tuner_Bind(SiLabs_TER_Tuner_Context* tuner, ULONG tunerCode, ULONG tunerIndex);
// 0 for the bound tuner code, else -1.
INT SiLabs_TER_Tuner_StartHook(SiLabs_TER_Tuner_Context* tuner);
INT SiLabs_TER_Tuner_ResumeHook(SiLabs_TER_Tuner_Context* tuner);
// Records whether FEF handling is on, then answers as the other hooks.
INT SiLabs_TER_Tuner_FefHook(SiLabs_TER_Tuner_Context* tuner, INT on);
// Tunes nothing (the board tunes the R850); 0.
INT SiLabs_TER_Tuner_DTVTune(SiLabs_TER_Tuner_Context* tuner, ULONG frequency, ULONG bandwidthMHz, INT mode);
