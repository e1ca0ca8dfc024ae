// The ISDB-S side of the demodulator: the demodulator half of a satellite tune, which picks the
// wanted transport stream of the carrier by its TSID, the start and stop, and the monitors the
// board reads (lock and C/N through the chip's calibration table).
//
// Status registers: demodulation address, bank 0xA0, 0x10..0x12 read as one block: 0x12 bit 6 the
// lock a tune waits for, 0x12 bit 5 demodulator lock, 0x10 bit 5 reported to no caller.
#pragma once

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/sony/sony_dmd.h"

// ISDBSTuneParameter (multituner.h): the centre frequency is the tuner's; the demodulator takes
// the TSID and its type.

inline constexpr ULONG kSonyTsidTypeId = 0;
inline constexpr ULONG kSonyTsidTypeRelative = 1;

ULONG sony_dmd_isdbs_Tune(SonyDemodulator* dmd, const ISDBSTuneParameter* param);
ULONG sony_dmd_isdbs_SetTSID(SonyDemodulator* dmd, USHORT tsid, ULONG tsidType);
// Leaves an active ISDB-S demodulator at idle; sony_dmd_Idle calls it.
ULONG sony_dmd_isdbs_Stop(SonyDemodulator* dmd);
ULONG sony_dmd_isdbs_MonitorSyncStat(SonyDemodulator* dmd, BYTE* status10Bit5, BYTE* tuneLock, BYTE* dmdLock);
// 0 when the demodulator is locked, 4 when it is not; otherwise the monitor's failure.
ULONG IsISDBSDmdLocked(SonyDemodulator* dmd);
ULONG sony_dmd_isdbs_CheckTuneLock(SonyDemodulator* dmd, ULONG* lockState);
// C/N in 1/1000 dB (0 to 20 dB) from the chip's 13-bit measurement.
ULONG sony_dmd_isdbs_MonitorCNR(SonyDemodulator* dmd, ULONG* cnr);
