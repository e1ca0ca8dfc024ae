/*
 * Converts between the members of the property record and the chip's 16-bit property values, and
 * writes those values to the chip. A single table, kFields, drives the defaults, packing,
 * unpacking and trace text, so a new field needs a record member and a row here. A write packs the
 * wanted record, compares the result with the shadow, sends it if needed, and updates the shadow
 * once the chip has accepted it. Both records must hold their defaults before the first write,
 * because the comparison relies on the shadow matching the chip.
 */
#include "drivers/frontends/si2168b/si2168b_properties.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <span>
#include <utility>

#include "drivers/frontends/si2168b/si2168b_trace.h"

namespace {

// Used for the trace text alone. A list may leave values out; one that is missing prints as
// "(unknown n)".
struct NamedValue {
  USHORT value;
  const char* name;
};

// One field of one property: where it lives in the record, its bits in the 16-bit value, its named
// values, and the value this system sets and the one the chip holds after a patch load.
struct Field {
  USHORT code;
  // Counted in bytes from the start of Si2168B_PropRecord, so one row works on the wanted record
  // and on the shadow alike.
  std::size_t offset;
  std::size_t size;  // bytes of its member: 1 or 2
  const char* name;
  int lsb;
  int width;
  // An empty span means the field is a plain number and prints as such.
  std::span<const NamedValue> values;
  USHORT set;
  // Differs from set in three rows: MODE of 0x0301, POS_BIT5 of 0x1007 and SQI_AVERAGE of 0x100F.
  // It must match what the chip really holds after the patch, or a write that is needed can be
  // skipped as already done.
  USHORT chip;
};

constexpr NamedValue kScanModes[] = {{0, "BLIND_SCAN"}, {1, "MAPPING_SCAN"}, {2, "BLIND_LOCK"}};
constexpr NamedValue kAnalogBw[] = {{1, "6MHZ"}, {2, "7MHZ"}, {3, "8MHZ"}};
constexpr NamedValue kOffOn[] = {{0, "OFF"}, {1, "ON"}};
constexpr NamedValue kDisableEnable[] = {{0, "DISABLE"}, {1, "ENABLE"}};
constexpr NamedValue kTsModes[] = {{0, "TRISTATE"}, {1, "OFF"}, {3, "SERIAL"}, {6, "PARALLEL"}, {7, "GPIF"}};
constexpr NamedValue kTsClocks[] = {{0, "AUTO_FIXED"}, {1, "AUTO_ADAPT"}, {2, "MANUAL"}};
constexpr NamedValue kDisabledEnabled[] = {{0, "DISABLED"}, {1, "ENABLED"}};
constexpr NamedValue kPolarity[] = {{0, "NOT_INVERTED"}, {1, "INVERTED"}};
// The field is two bits wide but two values have names; 2 and 3 would print as unknown.
constexpr NamedValue kTsSpecial[] = {{0, "FULL_TS"}, {1, "DATAS_TRISTATE"}};
constexpr NamedValue kTsResolution[] = {{0, "NORMAL"}, {1, "FINE"}};
constexpr NamedValue kSyncDuration[] = {{0, "FIRST_BYTE"}, {1, "FIRST_BIT"}};
constexpr NamedValue kByteOrder[] = {{0, "MSB_FIRST"}, {1, "LSB_FIRST"}};
constexpr NamedValue kBandwidths[] = {{2, "BW_1D7MHZ"}, {5, "BW_5MHZ"}, {6, "BW_6MHZ"}, {7, "BW_7MHZ"}, {8, "BW_8MHZ"}};
constexpr NamedValue kModulations[] = {{1, "MCNS"},  {2, "DVBT"}, {3, "DVBC"},   {7, "DVBT2"},
                                       {8, "DVBS"},  {9, "DVBS2"}, {10, "DSS"},  {11, "DVBC2"},
                                       {15, "AUTO_DETECT"}};
constexpr NamedValue kSpectrum[] = {{0, "NORMAL"}, {1, "INVERTED"}};
constexpr NamedValue kAutoDetect[] = {
    {0, "NONE"}, {1, "AUTO_DVB_T_T2"}, {2, "AUTO_DVB_S_S2"}, {3, "AUTO_DVB_S_S2_DSS"}};
constexpr NamedValue kDvbcConstellations[] = {{0, "AUTO"},   {7, "QAM16"},   {8, "QAM32"},
                                              {9, "QAM64"},  {10, "QAM128"}, {11, "QAM256"}};
constexpr NamedValue kStreams[] = {{0, "HP"}, {1, "LP"}};
constexpr NamedValue kLockModes[] = {{0, "ANY"}, {1, "BASE_ONLY"}, {2, "LITE_ONLY"}, {3, "RESERVED"}};
constexpr NamedValue kMcnsConstellations[] = {{0, "AUTO"}, {9, "QAM64"}, {11, "QAM256"}};
// Marks a field without named values. PropertyText tests for the empty span to choose between a
// bare number and "(unknown n)".
constexpr std::span<const NamedValue> kNumber{};

// Takes the offset and the size from the same member path, so the two cannot disagree in a row.
// declval stands inside sizeof and is never evaluated; it merely names a record to measure.
#define SI2168B_FIELD(code, member, name, lsb, width, values, set, chip)                                         \
  Field {                                                                                                        \
    code, offsetof(Si2168B_PropRecord, member), sizeof(std::declval<Si2168B_PropRecord&>().member), name, lsb, \
        width, values, set, chip                                                                                 \
  }

// One row per field, properties in code order, fields in bit order.
constexpr Field kFields[] = {
    SI2168B_FIELD(0x0301, scan_mode.mode, "MODE", 0, 2, kScanModes, 0, 1),
    SI2168B_FIELD(0x0301, scan_mode.analog_bw, "ANALOG_BW", 2, 2, kAnalogBw, 3, 3),
    SI2168B_FIELD(0x0301, scan_mode.search_analog, "SEARCH_ANALOG", 4, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x0301, scan_mode.reserved, "RESERVED", 12, 4, kNumber, 0, 0),
    SI2168B_FIELD(0x0303, scan_fmin.scan_fmin, "SCAN_FMIN", 0, 16, kNumber, 0, 0),
    SI2168B_FIELD(0x0304, scan_fmax.scan_fmax, "SCAN_FMAX", 0, 16, kNumber, 0, 0),
    SI2168B_FIELD(0x0305, scan_symb_rate_min.scan_symb_rate_min, "SCAN_SYMB_RATE_MIN", 0, 16, kNumber, 0, 0),
    SI2168B_FIELD(0x0306, scan_symb_rate_max.scan_symb_rate_max, "SCAN_SYMB_RATE_MAX", 0, 16, kNumber, 0, 0),
    SI2168B_FIELD(0x0307, scan_int_sense.buznegen, "BUZNEGEN", 0, 1, kNumber, 1, 1),
    SI2168B_FIELD(0x0307, scan_int_sense.reqnegen, "REQNEGEN", 1, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x0307, scan_int_sense.buzposen, "BUZPOSEN", 8, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x0307, scan_int_sense.reqposen, "REQPOSEN", 9, 1, kNumber, 1, 1),
    SI2168B_FIELD(0x0308, scan_ien.buzien, "BUZIEN", 0, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x0308, scan_ien.reqien, "REQIEN", 1, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x0401, master_ien.ddien, "DDIEN", 0, 1, kOffOn, 0, 0),
    SI2168B_FIELD(0x0401, master_ien.scanien, "SCANIEN", 1, 1, kOffOn, 0, 0),
    SI2168B_FIELD(0x0401, master_ien.errien, "ERRIEN", 6, 1, kOffOn, 0, 0),
    SI2168B_FIELD(0x0401, master_ien.ctsien, "CTSIEN", 7, 1, kOffOn, 0, 0),
    SI2168B_FIELD(0x1001, dd_ts_mode.mode, "MODE", 0, 4, kTsModes, 0, 0),
    SI2168B_FIELD(0x1001, dd_ts_mode.clock, "CLOCK", 4, 2, kTsClocks, 0, 0),
    SI2168B_FIELD(0x1001, dd_ts_mode.clk_gapped_en, "CLK_GAPPED_EN", 6, 1, kDisabledEnabled, 0, 0),
    SI2168B_FIELD(0x1001, dd_ts_mode.ts_err_polarity, "TS_ERR_POLARITY", 7, 1, kPolarity, 0, 0),
    SI2168B_FIELD(0x1001, dd_ts_mode.special, "SPECIAL", 8, 2, kTsSpecial, 0, 0),
    SI2168B_FIELD(0x1001, dd_ts_mode.ts_freq_resolution, "TS_FREQ_RESOLUTION", 10, 1, kTsResolution, 0, 0),
    SI2168B_FIELD(0x1002, dd_resol_1002.exp, "EXP", 0, 4, kNumber, 5, 5),
    SI2168B_FIELD(0x1002, dd_resol_1002.mant, "MANT", 4, 4, kNumber, 1, 1),
    SI2168B_FIELD(0x1003, dd_resol_1003.exp, "EXP", 0, 4, kNumber, 7, 7),
    SI2168B_FIELD(0x1003, dd_resol_1003.mant, "MANT", 4, 4, kNumber, 1, 1),
    SI2168B_FIELD(0x1004, dd_resol_1004.exp, "EXP", 0, 4, kNumber, 5, 5),
    SI2168B_FIELD(0x1004, dd_resol_1004.mant, "MANT", 4, 4, kNumber, 1, 1),
    SI2168B_FIELD(0x1005, dd_resol_1005.exp, "EXP", 0, 4, kNumber, 1, 1),
    SI2168B_FIELD(0x1005, dd_resol_1005.mant, "MANT", 4, 4, kNumber, 10, 10),
    SI2168B_FIELD(0x1006, dd_ien.ien_bit[0], "IEN_BIT0", 0, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1006, dd_ien.ien_bit[1], "IEN_BIT1", 1, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1006, dd_ien.ien_bit[2], "IEN_BIT2", 2, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1006, dd_ien.ien_bit[3], "IEN_BIT3", 3, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1006, dd_ien.ien_bit[4], "IEN_BIT4", 4, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1006, dd_ien.ien_bit[5], "IEN_BIT5", 5, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1006, dd_ien.ien_bit[6], "IEN_BIT6", 6, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1006, dd_ien.ien_bit[7], "IEN_BIT7", 7, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.neg_bit[0], "NEG_BIT0", 0, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.neg_bit[1], "NEG_BIT1", 1, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.neg_bit[2], "NEG_BIT2", 2, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.neg_bit[3], "NEG_BIT3", 3, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.neg_bit[4], "NEG_BIT4", 4, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.neg_bit[5], "NEG_BIT5", 5, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.neg_bit[6], "NEG_BIT6", 6, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.neg_bit[7], "NEG_BIT7", 7, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.pos_bit[0], "POS_BIT0", 8, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.pos_bit[1], "POS_BIT1", 9, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.pos_bit[2], "POS_BIT2", 10, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.pos_bit[3], "POS_BIT3", 11, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.pos_bit[4], "POS_BIT4", 12, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.pos_bit[5], "POS_BIT5", 13, 1, kNumber, 1, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.pos_bit[6], "POS_BIT6", 14, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1007, dd_int_sense.pos_bit[7], "POS_BIT7", 15, 1, kNumber, 0, 0),
    SI2168B_FIELD(0x1008, dd_ts_setup_ser.ts_data_strength, "TS_DATA_STRENGTH", 0, 4, kNumber, 15, 15),
    SI2168B_FIELD(0x1008, dd_ts_setup_ser.ts_data_shape, "TS_DATA_SHAPE", 4, 2, kNumber, 3, 3),
    SI2168B_FIELD(0x1008, dd_ts_setup_ser.ts_clk_strength, "TS_CLK_STRENGTH", 6, 4, kNumber, 15, 15),
    SI2168B_FIELD(0x1008, dd_ts_setup_ser.ts_clk_shape, "TS_CLK_SHAPE", 10, 2, kNumber, 3, 3),
    SI2168B_FIELD(0x1008, dd_ts_setup_ser.ts_clk_invert, "TS_CLK_INVERT", 12, 1, kNumber, 1, 1),
    SI2168B_FIELD(0x1008, dd_ts_setup_ser.ts_sync_duration, "TS_SYNC_DURATION", 13, 1, kSyncDuration, 0, 0),
    SI2168B_FIELD(0x1008, dd_ts_setup_ser.ts_byte_order, "TS_BYTE_ORDER", 14, 1, kByteOrder, 0, 0),
    SI2168B_FIELD(0x1009, dd_ts_setup_par.ts_data_strength, "TS_DATA_STRENGTH", 0, 4, kNumber, 3, 3),
    SI2168B_FIELD(0x1009, dd_ts_setup_par.ts_data_shape, "TS_DATA_SHAPE", 4, 2, kNumber, 1, 1),
    SI2168B_FIELD(0x1009, dd_ts_setup_par.ts_clk_strength, "TS_CLK_STRENGTH", 6, 4, kNumber, 3, 3),
    SI2168B_FIELD(0x1009, dd_ts_setup_par.ts_clk_shape, "TS_CLK_SHAPE", 10, 2, kNumber, 1, 1),
    SI2168B_FIELD(0x1009, dd_ts_setup_par.ts_clk_invert, "TS_CLK_INVERT", 12, 1, kNumber, 1, 1),
    SI2168B_FIELD(0x1009, dd_ts_setup_par.ts_clk_shift, "TS_CLK_SHIFT", 13, 3, kNumber, 0, 0),
    SI2168B_FIELD(0x100A, dd_mode.bw, "BW", 0, 4, kBandwidths, 8, 8),
    SI2168B_FIELD(0x100A, dd_mode.modulation, "MODULATION", 4, 4, kModulations, 2, 2),
    SI2168B_FIELD(0x100A, dd_mode.invert_spectrum, "INVERT_SPECTRUM", 8, 1, kSpectrum, 0, 0),
    SI2168B_FIELD(0x100A, dd_mode.auto_detect, "AUTO_DETECT", 9, 3, kAutoDetect, 0, 0),
    SI2168B_FIELD(0x100B, dd_offset.offset, "OFFSET", 0, 16, kNumber, 5000, 5000),
    SI2168B_FIELD(0x100C, dd_resol_100c.exp, "EXP", 0, 4, kNumber, 3, 3),
    SI2168B_FIELD(0x100C, dd_resol_100c.mant, "MANT", 4, 4, kNumber, 1, 1),
    SI2168B_FIELD(0x100D, dd_req_freq.req_freq_10khz, "REQ_FREQ_10KHZ", 0, 14, kNumber, 720, 720),
    SI2168B_FIELD(0x100F, dd_sqi.sqi_average, "SQI_AVERAGE", 0, 5, kNumber, 16, 1),
    SI2168B_FIELD(0x1012, dd_ts_setup_dual.ts_data1_strength, "TS_DATA1_STRENGTH", 0, 4, kNumber, 15, 15),
    SI2168B_FIELD(0x1012, dd_ts_setup_dual.ts_data1_shape, "TS_DATA1_SHAPE", 4, 2, kNumber, 3, 3),
    SI2168B_FIELD(0x1012, dd_ts_setup_dual.ts_data2_strength, "TS_DATA2_STRENGTH", 6, 4, kNumber, 15, 15),
    SI2168B_FIELD(0x1012, dd_ts_setup_dual.ts_data2_shape, "TS_DATA2_SHAPE", 10, 2, kNumber, 3, 3),
    SI2168B_FIELD(0x1012, dd_ts_setup_dual.ts_clkb_on_data1, "TS_CLKB_ON_DATA1", 12, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1012, dd_ts_setup_dual.ts_data0b_on_data2, "TS_DATA0B_ON_DATA2", 13, 1, kDisableEnable, 0, 0),
    SI2168B_FIELD(0x1101, dvbc_constellation.constellation, "CONSTELLATION", 0, 6, kDvbcConstellations, 0, 0),
    SI2168B_FIELD(0x1102, dvbc_symbol_rate.rate, "RATE", 0, 16, kNumber, 6900, 6900),
    SI2168B_FIELD(0x1103, dvbc_afc_range.range_khz, "RANGE_KHZ", 0, 16, kNumber, 100, 100),
    SI2168B_FIELD(0x1104, dvbc_crest.crest_factor, "CREST_FACTOR", 0, 8, kNumber, 112, 112),
    SI2168B_FIELD(0x1201, dvbt_hierarchy.stream, "STREAM", 0, 1, kStreams, 0, 0),
    SI2168B_FIELD(0x1202, dvbt_afc_range.range_khz, "RANGE_KHZ", 0, 16, kNumber, 550, 550),
    SI2168B_FIELD(0x1203, dvbt_crest.crest_factor, "CREST_FACTOR", 0, 8, kNumber, 130, 130),
    SI2168B_FIELD(0x1301, dvbt2_afc_range.range_khz, "RANGE_KHZ", 0, 16, kNumber, 550, 550),
    SI2168B_FIELD(0x1302, dvbt2_fef_tuner.tuner_delay, "TUNER_DELAY", 0, 8, kNumber, 1, 1),
    SI2168B_FIELD(0x1302, dvbt2_fef_tuner.tuner_freeze_time, "TUNER_FREEZE_TIME", 8, 4, kNumber, 1, 1),
    SI2168B_FIELD(0x1302, dvbt2_fef_tuner.tuner_unfreeze_time, "TUNER_UNFREEZE_TIME", 12, 4, kNumber, 1, 1),
    SI2168B_FIELD(0x1303, dvbt2_crest.crest_factor, "CREST_FACTOR", 0, 8, kNumber, 130, 130),
    SI2168B_FIELD(0x1304, dvbt2_mode.lock_mode, "LOCK_MODE", 0, 2, kLockModes, 0, 0),
    SI2168B_FIELD(0x1601, mcns_constellation.constellation, "CONSTELLATION", 0, 6, kMcnsConstellations, 0, 0),
    SI2168B_FIELD(0x1602, mcns_symbol_rate.rate, "RATE", 0, 16, kNumber, 6900, 6900),
    SI2168B_FIELD(0x1603, mcns_afc_range.range_khz, "RANGE_KHZ", 0, 16, kNumber, 100, 100),
    SI2168B_FIELD(0x1604, mcns_crest.crest_factor, "CREST_FACTOR", 0, 8, kNumber, 112, 112),
};
#undef SI2168B_FIELD

// Every field fits its member and its 16 bits, and a property's fields stand together.
constexpr bool fieldsFitTheirMembers() {
  // Codes may repeat but never go down, which keeps the rows of a property next to each other.
  // fieldsOf depends on this, as it returns a first row and a count.
  USHORT previous = 0;
  for (const Field& f : kFields) {
    if (f.code < previous) return false;
    previous = f.code;
    if (f.size != 1 && f.size != 2) return false;
    // A 14-bit field such as REQ_FREQ_10KHZ therefore needs a two-byte member, and a four-bit
    // field can start at bit 12 at the latest.
    if (f.width > 8 * static_cast<int>(f.size) || f.lsb + f.width > 16) return false;
    // Both defaults must fit the field's width, so a two-bit field takes 0 to 3. fill stores them
    // without masking and relies on this check.
    if (f.set >= (1u << f.width) || f.chip >= (1u << f.width)) return false;
  }
  return true;
}
// Evaluated at compile time: a row that breaks one of these rules stops the build.
static_assert(fieldsFitTheirMembers());

// The field's bits before shifting: width 4 gives 0x000F. Width 16 gives 0xFFFF, because the shift
// is done in unsigned int and 0x10000 - 1 still fits.
USHORT mask(const Field& f) { return static_cast<USHORT>((1u << f.width) - 1); }

// Returns the member as stored, without cutting it to the field's width; packing applies the mask
// itself.
USHORT load(const Si2168B_PropRecord* prop, const Field& f) {
  const auto* at = reinterpret_cast<const BYTE*>(prop) + f.offset;
  if (f.size == 1) return *at;
  USHORT v;
  // The member is known here only as an address, so its two bytes are copied rather than read
  // through a USHORT pointer. That avoids assumptions about alignment and aliasing.
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Writes exactly the one or two bytes of the member, leaving its neighbours alone. A one-byte
// member keeps the low byte of value, so callers pass values that already fit the field.
void store(Si2168B_PropRecord* prop, const Field& f, USHORT value) {
  auto* at = reinterpret_cast<BYTE*>(prop) + f.offset;
  if (f.size == 1) *at = static_cast<BYTE>(value);
  else std::memcpy(at, &value, sizeof value);
}

// Finds the run of rows for one property by walking the whole table. 0x1002 gives two rows, EXP
// and MANT; a code without rows gives an empty span, which callers report as an unknown property.
// The span points into kFields and so stays valid.
std::span<const Field> fieldsOf(USHORT code) {
  const Field* first = nullptr;
  std::size_t count = 0;
  for (const Field& f : kFields) {
    if (f.code != code) continue;
    if (first == nullptr) first = &f;
    ++count;
  }
  return first == nullptr ? std::span<const Field>{} : std::span<const Field>(first, count);
}

// Column is a pointer to one of Field's default columns, so a single loop serves both sets of
// defaults. Each member that has a row is overwritten, whatever it held before.
template <USHORT Field::*Column>
void fill(Si2168B_PropRecord* prop) {
  for (const Field& f : kFields) store(prop, f, f.*Column);
}

// Appends to the terminated text in buffer[0..size); what does not fit is dropped.
void append(char* buffer, std::size_t size, std::size_t& used, const char* text) {
  // With one byte left there is room for the terminator alone, so nothing more is added.
  if (used + 1 >= size) return;
  const int n = std::snprintf(buffer + used, size - used, "%s", text);
  // snprintf returns the length it wanted to write, not what fitted, hence the cap. With size 10,
  // used 6 and a six-character text, three characters are written and used becomes 9 rather than
  // 12, which keeps it on the terminator.
  if (n > 0) used = std::min(size - 1, used + static_cast<std::size_t>(n));
}

// Sends the properties in the order listed. A failure does not stop the rest, and any failure, an
// unknown property included, is reported as ERROR_Si2168B_SENDING_COMMAND.
BYTE setGroup(Si2168B_Api* api, std::initializer_list<USHORT> codes) {
  BYTE result = NO_Si2168B_ERROR;
  for (USHORT code : codes)
    if (Si2168B_SetProperty(api, code) != NO_Si2168B_ERROR) result = ERROR_Si2168B_SENDING_COMMAND;
  return result;
}

}  // namespace

// Fills the record of wanted values. It sends nothing; the values reach the chip through the Set
// functions below.
VOID Si2168B_UserDefaults(Si2168B_PropRecord* prop) { fill<&Field::set>(prop); }

// Fills the shadow with the chip's state after a patch load. Calling it when the chip holds other
// values would make later comparisons wrong.
VOID Si2168B_ShadowDefaults(Si2168B_PropRecord* prop) { fill<&Field::chip>(prop); }

// Masks each field to its width, shifts it to its place and combines them. For 0x100A the defaults
// bw 8 and modulation 2 give 0x0008 | 0x0020 = 0x0028. For an unknown code *value is left
// untouched.
INT Si2168B_PackProperty(const Si2168B_PropRecord* prop, USHORT code, ULONG* value) {
  const std::span<const Field> fields = fieldsOf(code);
  if (fields.empty()) return kSi2168BUnknownProperty;
  ULONG v = 0;
  for (const Field& f : fields) v |= static_cast<ULONG>(load(prop, f) & mask(f)) << f.lsb;
  *value = v;
  return 0;
}

// The reverse of packing: 0x0028 for 0x100A gives bw 8, modulation 2 and zeros in the other two
// fields. Bits that belong to no field are dropped, and the members of other properties do not
// change.
INT Si2168B_UnpackProperty(Si2168B_PropRecord* prop, USHORT code, ULONG value) {
  const std::span<const Field> fields = fieldsOf(code);
  if (fields.empty()) return kSi2168BUnknownProperty;
  for (const Field& f : fields) store(prop, f, static_cast<USHORT>((value >> f.lsb) & mask(f)));
  return 0;
}

// Adds to the text already in the buffer, so the caller must pass a terminated string, empty if
// need be. With a space as separator, the defaults of 0x100A add " -BW BW_8MHZ -MODULATION DVBT
// -INVERT_SPECTRUM NORMAL -AUTO_DETECT NONE".
INT Si2168B_PropertyText(const Si2168B_PropRecord* prop, USHORT code, const char* separator, char* buffer,
                         std::size_t size) {
  const std::span<const Field> fields = fieldsOf(code);
  if (fields.empty()) return kSi2168BUnknownProperty;
  // Comes after the code check, so an unknown property is reported even when there is no buffer to
  // write to.
  if (buffer == nullptr || size == 0) return 0;
  // Bounded by size; a result equal to size means that no terminator was found.
  std::size_t used = strnlen(buffer, size);
  if (used == size) {  // not terminated: start over rather than read past the end
    used = 0;
    buffer[0] = '\0';
  }
  for (const Field& f : fields) {
    append(buffer, size, used, separator);
    append(buffer, size, used, "-");
    append(buffer, size, used, f.name);
    append(buffer, size, used, " ");
    const USHORT value = load(prop, f);
    const char* name = nullptr;
    for (const NamedValue& v : f.values)
      if (v.value == value) name = v.name;
    // The longest text, "(unknown 65535)", is 15 characters and fills this exactly with its
    // terminator.
    char number[16];
    std::snprintf(number, sizeof number, f.values.empty() ? "%u" : "(unknown %u)", static_cast<unsigned>(value));
    append(buffer, size, used, name != nullptr ? name : number);
  }
  return 0;
}

// Sends one packed value and keeps the shadow in step with the chip. The value comes from the
// caller, so it need not match the wanted record.
BYTE Si2168B_WriteProperty(Si2168B_Api* api, USHORT code, ULONG value) {
  ULONG shadow = 0;
  // A code without table rows can still be sent. It has no shadow to compare with, so it goes out
  // on each call, and its trace line shows the code alone.
  const bool known = Si2168B_PackProperty(&api->propShadow, code, &shadow) == 0;
  // The write is skipped only in mode 1 and only when the shadow already holds this value. In any
  // other mode the value is sent even if nothing changed.
  if (known && shadow == value && api->propertyWriteMode == 1) return NO_Si2168B_ERROR;
  const BYTE error = Si2168B_L1_SET_PROPERTY(api, 0, code, static_cast<USHORT>(value));
  // Returning before the shadow is touched leaves it at the old value, so a repeated call sees the
  // difference and sends again.
  if (error != NO_Si2168B_ERROR) return error;
  Si2168B_UnpackProperty(&api->propShadow, code, value);
  char text[kSi2168BPropertyTextSize] = "";
  // Reads back from the shadow just updated, so the trace shows the value as split into fields.
  Si2168B_PropertyText(&api->propShadow, code, " ", text, sizeof text);
  Si2168B_Trace("(Si2168B_WriteProperty) 0x%04x%s", code, text);
  return NO_Si2168B_ERROR;
}

// Packs the property from the wanted record, so change the member in api->prop first and then call
// this. A code without table rows is refused here and never reaches the chip.
BYTE Si2168B_SetProperty(Si2168B_Api* api, USHORT code) {
  ULONG value = 0;
  if (Si2168B_PackProperty(&api->prop, code, &value) != 0) return ERROR_Si2168B_UNKNOWN_PROPERTY;
  return Si2168B_WriteProperty(api, code, value);
}

BYTE Si2168B_SetInterruptProperties(Si2168B_Api* api) { return setGroup(api, {0x0401}); }

// Lists all the 0x10xx properties in the table, in a sending order that is not code order. A new
// one must be added here as well, or the group will not send it.
BYTE Si2168B_SetCommonProperties(Si2168B_Api* api) {
  return setGroup(api, {0x1003, 0x1002, 0x100C, 0x1006, 0x100B, 0x1007, 0x100A, 0x1004, 0x1005, 0x100F, 0x100D,
                        0x1001, 0x1012, 0x1009, 0x1008});
}

BYTE Si2168B_SetDvbcProperties(Si2168B_Api* api) { return setGroup(api, {0x1104, 0x1103, 0x1101, 0x1102}); }

BYTE Si2168B_SetDvbtProperties(Si2168B_Api* api) { return setGroup(api, {0x1203, 0x1202, 0x1201}); }

BYTE Si2168B_SetDvbt2Properties(Si2168B_Api* api) { return setGroup(api, {0x1303, 0x1301, 0x1302, 0x1304}); }

BYTE Si2168B_SetMcnsProperties(Si2168B_Api* api) { return setGroup(api, {0x1604, 0x1603, 0x1601, 0x1602}); }

// Covers the seven 0x03xx properties, with the scan mode, 0x0301, sent last.
BYTE Si2168B_SetScanProperties(Si2168B_Api* api) {
  return setGroup(api, {0x0304, 0x0303, 0x0308, 0x0307, 0x0306, 0x0305, 0x0301});
}

// Goes through all 38 properties of the table, group by group; each group runs whatever the one
// before it returned. With both records at their defaults and propertyWriteMode 1, just 0x1007,
// 0x100F and 0x0301 are sent, since the other 35 already match the shadow.
BYTE Si2168B_SetAllProperties(Si2168B_Api* api) {
  Si2168B_SetInterruptProperties(api);
  Si2168B_SetCommonProperties(api);
  Si2168B_SetDvbcProperties(api);
  Si2168B_SetDvbtProperties(api);
  Si2168B_SetDvbt2Properties(api);
  Si2168B_SetMcnsProperties(api);
  Si2168B_SetScanProperties(api);
  return NO_Si2168B_ERROR;
}
