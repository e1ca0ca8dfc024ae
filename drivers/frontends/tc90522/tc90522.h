// The TC90522 demodulator of the two-terrestrial two-satellite board: four halves (OFDM 0, PSK 0,
// OFDM 1, PSK 1) on the bridge's I2C bus 2, each with a tuner gateway behind which its tuner sits
// (an R850 behind an OFDM half, an RT710 behind a PSK half).
//
// Every function takes the tuner's Demodulator record and its TunerDeviceID. The id picks the
// half: its position (id & 3) the address ((position + 16) x 2), its parity the kind (even OFDM,
// odd PSK).
//
// Locking: every register or gateway transfer takes the capture device's frontend mutex (the
// board's, one per capture device) for its own length; a gateway read holds it across its address
// write and its read, so nothing else of the device comes between them. Callers hold the device
// mutex around all of it.
//
// Results: 1 done, 0 refused or failed, unless a function says otherwise.
#pragma once

#include "drivers/frontends/r850/r850.h"  // TunerRegisterBlock, TunerRegister, R850 transfers
#include "drivers/it9300_lib/demodulator.h"
#include "platform/kernel/ntdef.h"
#include "platform/kernel/sync.h"
#include "platform/win32/types.h"

inline constexpr BYTE kTC90522Bus = 2;
inline constexpr int kTC90522MaxTuners = 32;  // tuner numbers 0..31
inline bool TC90522_ValidTunerId(BYTE id) { return id < kTC90522MaxTuners; }
inline constexpr BYTE kTC90522GatewayPrefix = 0xFE;
inline constexpr BYTE kTC90522R850Address = 0xF8;   // reads at 0xF9
inline constexpr BYTE kTC90522RT710Address = 0xF4;  // reads at 0xF5
// The paged-pool tag of the gateway's block-write buffers.
inline constexpr ULONG kTC90522PoolTag = makePoolTag("TCgw");

// The 8-bit bus address of the tuner's half: 0x20, 0x22, 0x24 or 0x26.
constexpr BYTE TC90522_HalfAddress(BYTE TunerDeviceID) { return static_cast<BYTE>(((TunerDeviceID & 3) + 16) * 2); }

// ---- Which half serves a tuner ----
// By default the two-terrestrial two-satellite wiring above: the id's parity picks the kind of
// half (even OFDM, odd PSK) and its position the address. A board that wires its halves otherwise
// installs its own selector (driver-global, before its first transfer): the switchable board's
// current standard picks the half, at 0x20 (OFDM) or 0x22 (PSK).
struct TC90522HalfSelector {
  BOOLEAN (*isPsk)(BYTE TunerDeviceID);              // the kind of half that serves the tuner now
  BYTE (*address)(BYTE TunerDeviceID, BOOLEAN psk);  // the bus address of the tuner's half of that kind
};
VOID TC90522_SelectHalves(const TC90522HalfSelector* selector);  // null: the default
BOOLEAN TC90522_IsPsk(BYTE TunerDeviceID);
BYTE TC90522_AddressOf(BYTE TunerDeviceID, BOOLEAN psk);

// ---- Register access of the halves (an id of no registered capture device: 0, nothing sent) ----
ULONG TC90522DemodulatorOFDM_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, BYTE reg, BYTE value);
ULONG TC90522DemodulatorOFDM_I2C_Read(Demodulator* demodulator, BYTE TunerDeviceID, BYTE reg, BYTE* value);
ULONG TC90522DemodulatorPSK_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, BYTE reg, BYTE value);
ULONG TC90522DemodulatorPSK_I2C_Read(Demodulator* demodulator, BYTE TunerDeviceID, BYTE reg, BYTE* value);

// ---- The tuner gateway ----
// The R850 transfers (R850_I2C_Write_Len, R850_I2C_Write, R850_I2C_Read_Len, declared in r850.h)
// are defined here for the boards whose R850 sits behind this chip; the RT710's are below. Block
// writes take at most 50 data bytes (a longer block is refused, nothing sent); block reads are cut
// to 50 bytes (Len is set to what was read) and hand the bytes back in register order.
ULONG RT710_I2C_Write_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block);
ULONG RT710_I2C_Write(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegister* reg);
ULONG RT710_I2C_Read_Len(Demodulator* demodulator, BYTE TunerDeviceID, TunerRegisterBlock* block);

// A byte with its bit order reversed (bit 0 becomes bit 7): how a tuner's bytes come through the
// gateway.
BYTE R850_BitReverse(BYTE value);

// ---- Demodulator operations (an id above 31: 0 at once) ----
// Stage 1 on the tuner's half; after a successful one, stage 2 (the chip's common registers,
// through all four halves) once per backend power cycle of the capture device.
ULONG TC90522_Initialization(Demodulator* demodulator, BYTE TunerDeviceID);
// The half's reset before its tuner is tuned.
ULONG TC90522_ResetInternal(Demodulator* demodulator, BYTE TunerDeviceID);
// The channel search after the tuner is tuned: 250 ms, the writes, and 350 ms more on an OFDM half.
ULONG TC90522_ChannelSearch(Demodulator* demodulator, BYTE TunerDeviceID);
// The transport stream of a PSK half (0 for an even id).
ULONG TC90522_SetTSID(Demodulator* demodulator, BYTE TunerDeviceID, USHORT TSID);
// One-segment reception of an OFDM half on or off (0 for an odd id or a failed write).
ULONG TC90522_SetPartialReceiption(Demodulator* demodulator, BYTE TunerDeviceID, ULONG enable);
// 1 when the half's state could be read, with *lock 1 when it is locked; restores the half's gate
// registers to their unlocked values, or clears them when it is locked.
ULONG TC90522_CheckLock(Demodulator* demodulator, BYTE TunerDeviceID, ULONG* lock);
// C/N in hundredths of a dB (0 when not locked or unreadable).
ULONG TC90522DemodulatorGetCN(Demodulator* demodulator, BYTE TunerDeviceID);
// The bit-error level 5 (worst, or unreadable) to 100 (no errors).
ULONG TC90522_GetBERLevel(Demodulator* demodulator, BYTE TunerDeviceID);
// Reads and keeps the C/N; strength = C/N / 100 (whole dB).
ULONG TC90522_GetStrength(Demodulator* demodulator, BYTE TunerDeviceID, BYTE* strength);
// The kept C/N modulo 100 (the hundredths), without reading the chip.
ULONG TC90522_GetQuality(Demodulator* demodulator, BYTE TunerDeviceID, BYTE* quality);

// ---- The switchable single-tuner board's operations (tc90522_switchable.cpp) ----
// Used with that board's half selector in place of the initialisation, reset, channel search and
// partial reception above; `isdbs` is the standard the tuner receives (the PSK half), else ISDB-T.
// Both halves set up, stopping at the first failed write.
ULONG TC90522Switchable_Initialization(Demodulator* demodulator, BYTE TunerDeviceID);
// The preparation before a tune, through both halves.
ULONG TC90522Switchable_PrepareTune(Demodulator* demodulator, BYTE TunerDeviceID, BOOLEAN isdbs);
// 250 ms, then the standard's search writes (no further wait).
ULONG TC90522Switchable_ChannelSearch(Demodulator* demodulator, BYTE TunerDeviceID, BOOLEAN isdbs);
// One-segment reception of the OFDM half on or off (0 on a failed write).
ULONG TC90522Switchable_SetPartialReceiption(Demodulator* demodulator, BYTE TunerDeviceID, ULONG enable);

// SystemGlobalCN: the C/N the last strength query of the tuner kept (0 after load; 0 for an id
// above 31).
ULONG TC90522_KeptCN(BYTE TunerDeviceID);

// ---- Supplied by the board that carries the chip ----

// The frontend mutex of the capture device that owns the tuner number; null when no registered
// capture device owns it (every transfer is then refused).
PKMUTEX TC90522_FrontendMutex(BYTE TunerDeviceID);
// SystemDemodStage2InitializationFlag of the tuner's capture device, and setting it once stage 2
// has been written.
BOOLEAN TC90522_Stage2Initialized(BYTE TunerDeviceID);
VOID TC90522_SetStage2Initialized(BYTE TunerDeviceID);
