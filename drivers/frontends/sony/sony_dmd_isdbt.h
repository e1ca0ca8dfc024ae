// The ISDB-T side of the demodulator: the demodulator half of a terrestrial tune (start from idle
// or retune), the stop back to idle, and the monitors the board reads (lock and C/N).
//
// Status register: demodulation address, bank 0x60, register 0x10: bit 0 the lock a tune waits
// for, bit 1 demodulator lock, bit 4 the demodulator reports that it cannot lock.
#pragma once

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/sony/sony_dmd.h"

// ISDBTTuneParameter (multituner.h): the centre frequency is the tuner's; the demodulator takes
// the bandwidth.

ULONG sony_dmd_isdbt_Tune(SonyDemodulator* dmd, const ISDBTTuneParameter* param);
// Leaves an active ISDB-T demodulator at idle; sony_dmd_Idle calls it.
ULONG sony_dmd_isdbt_Stop(SonyDemodulator* dmd);
ULONG sony_dmd_isdbt_MonitorSyncStat(SonyDemodulator* dmd, BYTE* dmdLock, BYTE* tuneLock, BYTE* cannotLock);
// 0 when the demodulator is locked, 4 when it is not; otherwise the monitor's failure.
ULONG IsISDBTDmdLocked(SonyDemodulator* dmd);
ULONG sony_dmd_isdbt_CheckTuneLock(SonyDemodulator* dmd, ULONG* lockState);
// C/N in 1/1000 dB, about 10 log10(v / 8) dB of the chip's C/N word v.
ULONG sony_dmd_isdbt_MonitorCNR(SonyDemodulator* dmd, LONG* cnr);

// The register blocks, for the sequences above.
ULONG sony_dmd_isdbt_SetCommonRegisters(SonyDemodulator* dmd);
ULONG sony_dmd_isdbt_ClearCommonRegisters(SonyDemodulator* dmd);
ULONG sony_dmd_isdbt_SetBandwidthRegisters(SonyDemodulator* dmd);
