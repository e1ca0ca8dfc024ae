// Configuration of the demodulator (one operation, an id and a value) and its transport-stream
// output interface.
//
// Register options are written at once through sony_dmd_SetAndSaveRegisterBits, so they enter the
// register-setting list; record options are kept in the SonyDemodulator record and read by the
// start sequences of the ISDB-T and ISDB-S operations.
#pragma once

#include "drivers/frontends/sony/sony_dmd.h"

inline constexpr ULONG kSonyConfigIds = 59;  // ids 0..58

ULONG sony_dmd_SetConfig(SonyDemodulator* dmd, ULONG id, LONG value);
// Programs the output interface for the system being started (7 ISDB-T, 9 ISDB-S).
ULONG sony_dmd_SetTsOutputMode(SonyDemodulator* dmd, ULONG system);
// Floats (non-zero) or drives (0) the output data lines in use.
ULONG sony_dmd_SetTsPinsHiZ(SonyDemodulator* dmd, BYTE hiZ);
