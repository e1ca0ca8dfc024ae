// The Silicon Labs front-end API over the Si2168B: the top of the stack, which the DVB-T/T2 board
// calls with standard-independent codes for set-up, standard switch, lock, status and PLP handling.
// Each call checks that its front-end record belongs to an Si2168B, translates the codes into the
// chip's, and runs the L2 layer, the properties and the commands. It owns the front-end status
// record, filled by selection bits from the chip's status commands, and the chip probe the board
// runs at power-on.
//
// API codes: standard 0 DVB-T, 1 DVB-C, 4 (none of this chip's), 5 DVB-T2, 7 J.83 annex B, 100 for
// a front-end without a standard of this chip, -1 after the software initialisation.
//
// Single-threaded under the caller's device mutex.
#pragma once

#include <span>

#include "drivers/frontends/si2168b/si2168b_l2.h"
#include "platform/win32/types.h"

inline constexpr ULONG kSiLabsChipSi2168B = 0x2168B;

inline constexpr INT kSiLabsStandardDvbt = 0;
inline constexpr INT kSiLabsStandardDvbc = 1;
inline constexpr INT kSiLabsStandardDvbt2 = 5;
inline constexpr INT kSiLabsStandardMcns = 7;
inline constexpr INT kSiLabsStandardNone = 100;
inline constexpr INT kSiLabsStandardUnset = -1;

// TS modes of SiLabs_API_TS_Mode.
inline constexpr INT kSiLabsTsTristate = 0;
inline constexpr INT kSiLabsTsSerial = 1;
inline constexpr INT kSiLabsTsParallel = 2;
inline constexpr INT kSiLabsTsGpif = 3;
inline constexpr INT kSiLabsTsOff = 4;

// Status selection bits.
inline constexpr ULONG kSiLabsStatusCommon = 0x01;      // lock, standard, TS rates, error count
inline constexpr ULONG kSiLabsStatusLevels = 0x02;      // gain control and tuner level
inline constexpr ULONG kSiLabsStatusRates = 0x04;       // error-rate measurements
inline constexpr ULONG kSiLabsStatusStandard = 0x08;    // the detected standard's own status
inline constexpr ULONG kSiLabsStatusIndicators = 0x10;  // the two signal indicators
inline constexpr ULONG kSiLabsStatusTuner = 0x20;
inline constexpr ULONG kSiLabsStatusAll = 0x3F;

// The chip probe tries these addresses in turn.
inline constexpr BYTE kSiLabsProbeAddresses[] = {0xC8, 0xCA, 0xCC, 0xCE};
inline constexpr int kSiLabsProbeMax = 4;
// How long the whole probe may wait for the chip's clear-to-send.
inline constexpr ULONG kSiLabsProbeCtsTimeoutMs = 1000;

struct SiLabs_FrontEnd {
  ULONG chip;
  Si2168B_FrontEnd* Si2168B_FE;  // Si2168B_FE_Obj, once initialised
  Si2168B_FrontEnd Si2168B_FE_Obj;
  INT standard;
  ULONG init_ok;      // the result of the last standard switch
  ULONG config_code;  // demodulator address | second code << 16 | third code << 8
};

// Filled by the status functions, field groups cleared by the selection bits that fill them. The
// board reads the lock flags, the standard, the C/N in hundredths of a dB and the PLP count.
struct SiLabs_FrontEndStatus {
  INT standard;
  ULONG clock_mode;  // clock input code
  ULONG lock_a;      // common status byte 2 bit 1 (the standard's status when it was read)
  ULONG lock_b;      // common status byte 2 bit 2
  double c_n;        // dB
  double rate_b, rate_c, rate_d;
  ULONG c_n_100;     // hundredths of a dB
  INT rate_b_mant, rate_b_exp, rate_c_mant, rate_c_exp, rate_d_mant, rate_d_exp;  // -1 and 0 when absent
  ULONG error_count;  // 65535 when absent
  ULONG rf_level;
  ULONG agc_level;
  INT freq_offset;
  INT timing_offset;
  ULONG bandwidth_Hz;
  ULONG stream;
  ULONG fft_mode;
  ULONG guard_interval;
  ULONG constellation;
  ULONG symbol_rate;
  ULONG code_rate_hp;
  ULONG code_rate_lp;
  ULONG hierarchy;
  ULONG spectral_inversion;
  INT code_rate;  // DVB-T2; -1 when absent
  ULONG identifier;
  CHAR tuner_rf_level;
  INT indicator1, indicator2;
  // DVB-T2.
  ULONG tx_mode, rotated, short_frame, t2_mode;  // status byte 11 bits 4, 5, 6, 7
  ULONG bw_ext;                                  // byte 9 bit 7
  ULONG fef;                                     // byte 8 bit 7
  ULONG pilot_pattern;
  INT t2_version;  // -1 when absent
  INT num_plp;     // -1 when absent
  ULONG plp_id;
  ULONG tx_id_b6;
  ULONG ts_bit_rate;
  ULONG ts_clock;
};

// The code translations between the API and the chip; -1 for a code a table does not list.
enum class SiLabs_CodeTable {
  kStandardToChip,
  kStandardFromChip,
  kConstellationToChip,
  kConstellationFromChip,
  kStreamToChip,
  kStreamFromChip,
  kFftFromChip,
  kGuardIntervalFromChip,
  kCodeRateFromChip,
  kHierarchyFromChip,
  kPilotPatternFromChip,
  kT2VersionFromChip,
};
INT SiLabs_TranslateCode(SiLabs_CodeTable table, INT code);

INT SiLabs_API_Frontend_Chip(SiLabs_FrontEnd* front_end, ULONG chip);
INT SiLabs_API_SW_Init(SiLabs_FrontEnd* front_end, INT demodAdd, INT code2, INT code3);
INT SiLabs_API_SetTerClock(SiLabs_FrontEnd* front_end, INT clock_source, INT clock_input, INT clock_freq,
                           INT clock_control);
INT SiLabs_API_TER_FEF_Config(SiLabs_FrontEnd* front_end, INT fef_mode, INT fef_pin, INT fef_level);
INT SiLabs_API_SetTerAgc(SiLabs_FrontEnd* front_end, INT agc1_mode, INT agc2_mode, INT agc1_inversion,
                         INT agc2_inversion);
INT SiLabs_API_HW_Connect(SiLabs_FrontEnd* front_end, INT connection_mode);
INT SiLabs_API_TS_Mode(SiLabs_FrontEnd* front_end, INT ts_mode);
INT SiLabs_API_switch_to_standard(SiLabs_FrontEnd* front_end, INT standard, BYTE force_full_init);
// Switches to `standard` first when the front-end is on another one; then the lock request. 1 locked.
INT SiLabs_API_LockToCarrier(SiLabs_FrontEnd* front_end, INT standard, INT freq, INT bandwidth_Hz, INT stream,
                             ULONG symbol_rate_bps, INT constellation, INT polarization, INT band, INT data_slice_id,
                             INT plp_id, INT T2_lock_mode);
// 1 when a status was read, 0 when the front-end's standard allows none (or not an Si2168B).
INT SiLabs_API_FE_status_selection(SiLabs_FrontEnd* front_end, SiLabs_FrontEndStatus* status, ULONG selection);
// 0, or -1 when the chip refused (or the id is beyond a PLP id's 8 bits).
INT SiLabs_API_SelectPlp(SiLabs_FrontEnd* front_end, INT plp_id);
// Only on DVB-T2: the id and type of the PLP at `plp_num`; 0, or -1 when the chip refused. On any
// other standard 0 without writing anything.
INT SiLabs_API_GetPlpIdAndType(SiLabs_FrontEnd* front_end, INT ts, INT plp_num, INT* plp_id, INT* plp_type);
// The chip probe over an initialised L0 record (L0_Init): fills up to kSiLabsProbeMax part codes
// and addresses; the count.
INT SiLabs_API_Auto_Detect_Demods(L0_I2cContext* i2c, INT* Nb_FrontEnd, std::span<INT, kSiLabsProbeMax> demod_code,
                                  std::span<INT, kSiLabsProbeMax> demod_add);
INT SiLabs_API_TunerGateOn(SiLabs_FrontEnd* front_end);
INT SiLabs_API_TunerGateOff(SiLabs_FrontEnd* front_end);

// Base-10 logarithm from a table: the mantissa is brought into [1, 10) by factors of 10 and
// interpolated linearly between the points 1.0, 1.1, 1.3, 1.7, 2.5, 4.1, 5.9, 7.3, 8.7 and 10.0
// (within 0.015 of the true value). 0 or less (and NaN) gives -1000.
double SiLabs_Log10(double value);

// For a DVB-C signal whose chip gave no indicators (both -1): estimates them from the C/N and the
// bit error rate (`rate_b`, when present) against the C/N a cable receiver needs for quasi error
// free reception at the signal's constellation (16-QAM 20 dB, then 3 dB more per doubling, up to
// 256-QAM at 32 dB). Indicator 1 is the quality in percent as the receiver-quality guidelines
// rate it (0 more than 7 dB below the reference, full from 3 dB above, scaled by a bit error
// rate between 1e-3 and 1e-7); indicator 2 is the C/N margin over the reference in dB (-128 to
// 127). Leaves the record alone for any other standard, constellation or indicator.
void SiLabs_EstimateCableIndicators(SiLabs_FrontEndStatus* status);

INT Si2168B_L2_DemodStatus(SiLabs_FrontEnd* front_end, SiLabs_FrontEndStatus* status, ULONG selection);
INT Si2168B_L2_TunerStatus(SiLabs_FrontEnd* front_end, SiLabs_FrontEndStatus* status);
