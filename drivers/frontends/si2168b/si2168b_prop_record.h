// The Si2168B's property record: every field of every 16-bit property the stack sets, each in its
// own member. The stack holds two: what it wants the chip to hold, and the shadow of what the chip
// holds. Which bits of which property each member is, and its defaults, are in the property table
// (si2168b_properties.cpp).
#pragma once

#include "platform/win32/types.h"

// Property codes; the high byte is the group (0x03 scanning, 0x04 host interrupts, 0x10 common
// demodulator settings, 0x11 DVB-C, 0x12 DVB-T, 0x13 DVB-T2, 0x16 J.83 annex B).
enum Si2168B_PropertyCode : USHORT {
  // The table in si2168b_properties.cpp spells these codes as plain numbers, so a code added here
  // also needs its rows there. Without them, packing it returns kSi2168BUnknownProperty.
  Si2168B_SCAN_MODE_PROP = 0x0301,
  Si2168B_SCAN_FMIN_PROP = 0x0303,
  Si2168B_SCAN_FMAX_PROP = 0x0304,
  Si2168B_SCAN_SYMB_RATE_MIN_PROP = 0x0305,
  Si2168B_SCAN_SYMB_RATE_MAX_PROP = 0x0306,
  Si2168B_SCAN_INT_SENSE_PROP = 0x0307,
  Si2168B_SCAN_IEN_PROP = 0x0308,
  Si2168B_MASTER_IEN_PROP = 0x0401,
  Si2168B_DD_TS_MODE_PROP = 0x1001,
  Si2168B_DD_RESOL_1002_PROP = 0x1002,
  Si2168B_DD_RESOL_1003_PROP = 0x1003,
  Si2168B_DD_RESOL_1004_PROP = 0x1004,
  Si2168B_DD_RESOL_1005_PROP = 0x1005,
  Si2168B_DD_IEN_PROP = 0x1006,
  Si2168B_DD_INT_SENSE_PROP = 0x1007,
  Si2168B_DD_TS_SETUP_SER_PROP = 0x1008,
  Si2168B_DD_TS_SETUP_PAR_PROP = 0x1009,
  Si2168B_DD_MODE_PROP = 0x100A,
  Si2168B_DD_OFFSET_PROP = 0x100B,
  Si2168B_DD_RESOL_100C_PROP = 0x100C,
  Si2168B_DD_REQ_FREQ_PROP = 0x100D,
  Si2168B_DD_SQI_PROP = 0x100F,
  Si2168B_DD_TS_SETUP_DUAL_PROP = 0x1012,
  Si2168B_DVBC_CONSTELLATION_PROP = 0x1101,
  Si2168B_DVBC_SYMBOL_RATE_PROP = 0x1102,
  Si2168B_DVBC_AFC_RANGE_PROP = 0x1103,
  Si2168B_DVBC_CREST_PROP = 0x1104,
  Si2168B_DVBT_HIERARCHY_PROP = 0x1201,
  Si2168B_DVBT_AFC_RANGE_PROP = 0x1202,
  Si2168B_DVBT_CREST_PROP = 0x1203,
  Si2168B_DVBT2_AFC_RANGE_PROP = 0x1301,
  Si2168B_DVBT2_FEF_TUNER_PROP = 0x1302,
  Si2168B_DVBT2_CREST_PROP = 0x1303,
  Si2168B_DVBT2_MODE_PROP = 0x1304,
  Si2168B_MCNS_CONSTELLATION_PROP = 0x1601,
  Si2168B_MCNS_SYMBOL_RATE_PROP = 0x1602,
  Si2168B_MCNS_AFC_RANGE_PROP = 0x1603,
  Si2168B_MCNS_CREST_PROP = 0x1604,
};

// Named field values the stack sets by name.
inline constexpr BYTE Si2168B_DD_TS_MODE_TRISTATE = 0, Si2168B_DD_TS_MODE_OFF = 1, Si2168B_DD_TS_MODE_SERIAL = 3,
                      Si2168B_DD_TS_MODE_PARALLEL = 6, Si2168B_DD_TS_MODE_GPIF = 7;
// Each value is the bandwidth in whole MHz except 2, which stands for 1.7 MHz. A bandwidth cannot
// simply be rounded to get its code.
inline constexpr BYTE Si2168B_DD_MODE_BW_1D7MHZ = 2, Si2168B_DD_MODE_BW_5MHZ = 5, Si2168B_DD_MODE_BW_6MHZ = 6,
                      Si2168B_DD_MODE_BW_7MHZ = 7, Si2168B_DD_MODE_BW_8MHZ = 8;
// Goes into bits 4-7 of property 0x100A, so 15 is the largest value the field can hold.
inline constexpr BYTE Si2168B_DD_MODE_MODULATION_MCNS = 1, Si2168B_DD_MODE_MODULATION_DVBT = 2,
                      Si2168B_DD_MODE_MODULATION_DVBC = 3, Si2168B_DD_MODE_MODULATION_DVBT2 = 7,
                      Si2168B_DD_MODE_MODULATION_DVBS = 8, Si2168B_DD_MODE_MODULATION_DVBS2 = 9,
                      Si2168B_DD_MODE_MODULATION_DSS = 10, Si2168B_DD_MODE_MODULATION_DVBC2 = 11,
                      Si2168B_DD_MODE_MODULATION_AUTO_DETECT = 15;
inline constexpr BYTE Si2168B_DD_MODE_INVERT_SPECTRUM_NORMAL = 0, Si2168B_DD_MODE_INVERT_SPECTRUM_INVERTED = 1;
// Goes into the three bits from bit 9 of 0x100A, beside the modulation rather than in place of it.
// AUTO_DVB_T_T2 adds 0x0200 to the property value.
inline constexpr BYTE Si2168B_DD_MODE_AUTO_DETECT_NONE = 0, Si2168B_DD_MODE_AUTO_DETECT_AUTO_DVB_T_T2 = 1,
                      Si2168B_DD_MODE_AUTO_DETECT_AUTO_DVB_S_S2 = 2,
                      Si2168B_DD_MODE_AUTO_DETECT_AUTO_DVB_S_S2_DSS = 3;
inline constexpr BYTE Si2168B_DVBT2_MODE_LOCK_MODE_ANY = 0, Si2168B_DVBT2_MODE_LOCK_MODE_BASE_ONLY = 1,
                      Si2168B_DVBT2_MODE_LOCK_MODE_LITE_ONLY = 2, Si2168B_DVBT2_MODE_LOCK_MODE_RESERVED = 3;

// The exponent packs into bits 0-3 and the mantissa into bits 4-7. The default of 0x1002, exp 5
// and mant 1, becomes 0x0015, or 1 x 10^-5; that of 0x1005, exp 1 and mant 10, becomes 0x00A1, or
// 1.
struct Si2168B_ResolProp {  // an error-rate resolution: mantissa x 10^-exponent
  BYTE exp;
  BYTE mant;
};
struct Si2168B_CrestProp {
  BYTE crest_factor;
};
// Fills all 16 bits of its property. The defaults are 550 for DVB-T and DVB-T2 and 100 for DVB-C
// and MCNS.
struct Si2168B_AfcRangeProp {
  USHORT range_khz;
};
// Packs into six bits. DVB-C and MCNS share the type, but each has its own list of value names in
// the table.
struct Si2168B_ConstellationProp {
  BYTE constellation;
};
struct Si2168B_SymbolRateProp {
  USHORT rate;  // ksymbols/s
};

// The table reaches the members by byte offset and accepts sizes of one or two bytes, so keep this
// a plain struct of BYTE and USHORT members. A member without a table row is never given a
// default, packed or unpacked.
struct Si2168B_PropRecord {
  // The wanted defaults, mode 0 and analog_bw 3, pack to 0x000C; the chip's own, with mode 1, pack
  // to 0x000D.
  struct {
    BYTE mode;
    BYTE analog_bw;
    BYTE search_analog;
    BYTE reserved;  // bits 12-15, set by no step
  } scan_mode;
  struct {
    USHORT scan_fmin;
  } scan_fmin;
  struct {
    USHORT scan_fmax;
  } scan_fmax;
  struct {
    USHORT scan_symb_rate_min;
  } scan_symb_rate_min;
  struct {
    USHORT scan_symb_rate_max;
  } scan_symb_rate_max;
  // The two neg enables are bits 0 and 1 and the two pos enables bits 8 and 9, so the defaults
  // pack to 0x0201.
  struct {
    BYTE buznegen, reqnegen, buzposen, reqposen;
  } scan_int_sense;
  struct {
    BYTE buzien, reqien;
  } scan_ien;
  // These sit at bits 0, 1, 6 and 7; no row covers the bits between.
  struct {
    BYTE ddien, scanien, errien, ctsien;
  } master_ien;
  struct {
    BYTE mode, clock, clk_gapped_en, ts_err_polarity, special, ts_freq_resolution;
  } dd_ts_mode;
  Si2168B_ResolProp dd_resol_1002;
  Si2168B_ResolProp dd_resol_1003;
  Si2168B_ResolProp dd_resol_1004;
  Si2168B_ResolProp dd_resol_1005;
  struct {
    BYTE ien_bit[8];
  } dd_ien;
  // neg_bit[n] is bit n and pos_bit[n] is bit 8 + n. The wanted default sets just pos_bit[5],
  // which is 0x2000, while the chip starts from 0.
  struct {
    BYTE neg_bit[8];
    BYTE pos_bit[8];
  } dd_int_sense;
  // Strengths take four bits and shapes two. The defaults 15, 3, 15, 3 and an inverted clock pack
  // to 0x1FFF.
  struct {
    BYTE ts_data_strength, ts_data_shape, ts_clk_strength, ts_clk_shape, ts_clk_invert, ts_sync_duration,
        ts_byte_order;
  } dd_ts_setup_ser;
  // Same layout as the serial setup up to bit 12, then a three-bit clock shift in bits 13-15. The
  // defaults pack to 0x14D3.
  struct {
    BYTE ts_data_strength, ts_data_shape, ts_clk_strength, ts_clk_shape, ts_clk_invert, ts_clk_shift;
  } dd_ts_setup_par;
  struct {
    BYTE bw, modulation, invert_spectrum, auto_detect;
  } dd_mode;
  struct {
    USHORT offset;
  } dd_offset;
  Si2168B_ResolProp dd_resol_100c;
  // Packs into 14 bits, so a value above 16383 loses its upper bits on the way to the chip.
  struct {
    USHORT req_freq_10khz;
  } dd_req_freq;
  // Five bits, 0 to 31. The wanted default is 16, the chip's own is 1.
  struct {
    BYTE sqi_average;
  } dd_sqi;
  struct {
    BYTE ts_data1_strength, ts_data1_shape, ts_data2_strength, ts_data2_shape, ts_clkb_on_data1, ts_data0b_on_data2;
  } dd_ts_setup_dual;
  Si2168B_ConstellationProp dvbc_constellation;
  Si2168B_SymbolRateProp dvbc_symbol_rate;
  Si2168B_AfcRangeProp dvbc_afc_range;
  Si2168B_CrestProp dvbc_crest;
  struct {
    BYTE stream;
  } dvbt_hierarchy;
  Si2168B_AfcRangeProp dvbt_afc_range;
  Si2168B_CrestProp dvbt_crest;
  Si2168B_AfcRangeProp dvbt2_afc_range;
  // The delay has the low byte, the two times four bits each above it; all three at 1 pack to
  // 0x1101.
  struct {
    BYTE tuner_delay, tuner_freeze_time, tuner_unfreeze_time;
  } dvbt2_fef_tuner;
  Si2168B_CrestProp dvbt2_crest;
  struct {
    BYTE lock_mode;
  } dvbt2_mode;
  Si2168B_ConstellationProp mcns_constellation;
  Si2168B_SymbolRateProp mcns_symbol_rate;
  Si2168B_AfcRangeProp mcns_afc_range;
  Si2168B_CrestProp mcns_crest;
};
