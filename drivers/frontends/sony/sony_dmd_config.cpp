/*
 * Applies numbered options to the demodulator and sets up its transport-stream output. A constant
 * table gives each id its permitted states, its value range and either a record field or up to
 * three register writes, and the setter merely interprets that row. Register options go to the
 * chip at once, while record options wait in the record until the output set-up or a system's
 * start sequence reads them. Both output operations read back register 0xC4, which options 0 and 1
 * change, to learn which clock set-up and data lines apply. All of this needs a record that is
 * idle or active.
 */
#include "drivers/frontends/sony/sony_dmd_config.h"

#include <cstdint>
#include <initializer_list>

#include "drivers/frontends/sony/sony_access.h"

using namespace sony_access;

namespace {

// ---- the configuration table

enum class States : BYTE { kIdle, kIdleOrActive };

// Accepted values, compared as unsigned 32-bit numbers, so negative values are out of range.
enum class Range : BYTE {
  // Negative values pass as well, and the flag rules count them as non-zero.
  kAny,
  kUpTo,       // 0..limit
  kOneUpTo,    // 1..limit
  // Works out to values 1..2795: 2795 gives code 2047, the largest 11-bit number, while 2796 gives
  // 2048 and is refused.
  kClockCode,  // above 0, and the clock code of the value fits 11 bits
};

// How a register write's byte comes from the value.
enum class Rule : BYTE {
  // Must stay the first enumerator: write slots left out of a row are zero-initialised, so they
  // read as this rule, and the setter stops at the first one.
  kNone,        // no write in this slot
  kValue,       // the value's low byte (after shifting right by `a`, arithmetically)
  // Some rows are inverted through a and b: id 0 has a = 0x00 and b = 0x80, so a non-zero value
  // clears bit 7 of 0xC4 and zero sets it.
  kFlag,        // a when the value is non-zero, else b
  // The factor copies the two-bit number into several fields: 2 x 0x14 = 0x28 puts it in bits 2..3
  // and 4..5, and 2 x 0x55 = 0xAA in all four pairs of the byte.
  kLow2Times,   // (value AND 3) x a
  kPick,        // kPicks[a][value]
  kClockHigh,   // clock code / 256
  kClockLow,    // clock code AND 0xFF
};

// One masked write of a configuration row. What `a` and `b` mean depends on the rule: a shift
// count, a factor, a row of kPicks or the two flag bytes.
struct RegisterWrite {
  Rule rule;
  bool control;  // control address, else demodulation address
  BYTE bank;
  BYTE reg;
  // The bits that belong to this option. Several ids share a register (0, 1 and 2 all use 0xC4),
  // so too wide a mask would overwrite a neighbouring option.
  BYTE mask;
  BYTE a;
  BYTE b;
};

// Record options.
enum class Field : BYTE {
  // The table spells this enum out as Field:: because importing its kNone would clash with the
  // kNone of Rule.
  kNone,
  kTsClockTableRow,     // value != 0
  kTsClockWord,         // value
  kConfig13,            // value != 0
  kIsdbtTsClockSelect,  // value
  kIsdbtTableEnable,    // value as given
  kConfig24,            // value != 0
  kConfig25,            // value != 0
  kIsdbsTsClockSelect,  // value
  kIsdbsStartFlag,      // value != 0
  kConfig50,            // value
};

// A row fills either `field` or `writes`, not both, so an option lives in the record or in
// registers and the setter needs no order between the two.
struct ConfigRow {
  States states;
  Range range;
  // Read for kUpTo and kOneUpTo; rows with the other ranges hold 0 here.
  ULONG limit;
  Field field;
  // Set for ids 18 and 19, where the code of the failed write is replaced.
  bool failureGivesI2cError;  // any failed write reports 2
  RegisterWrite writes[3];
};

// Row 0 serves id 23 and row 1 serves id 40; value 1 of id 23, for example, writes 0x39.
constexpr BYTE kPicks[2][3] = {{0x50, 0x39, 0x28}, {0x01, 0x80, 0x81}};
// Eleven bits, because the code is split over a high register with mask 0x07 and a full low
// register.
constexpr ULONG kMaxClockCode = 0x7FF;

constexpr RegisterWrite demod(Rule rule, BYTE bank, BYTE reg, BYTE mask, BYTE a = 0, BYTE b = 0) {
  return {rule, false, bank, reg, mask, a, b};
}
// Used by ids 17 to 19, which share control register 0x86 and differ in their masks 0x03, 0x0C and
// 0x30.
constexpr RegisterWrite control(Rule rule, BYTE bank, BYTE reg, BYTE mask, BYTE a = 0, BYTE b = 0) {
  return {rule, true, bank, reg, mask, a, b};
}
constexpr ConfigRow regs(States s, Range r, ULONG limit, RegisterWrite w0, RegisterWrite w1 = {},
                         RegisterWrite w2 = {}) {
  return {s, r, limit, Field::kNone, false, {w0, w1, w2}};
}
constexpr ConfigRow field(States s, Range r, ULONG limit, Field f) { return {s, r, limit, f, false, {}}; }

using enum States;
using enum Range;
using enum Rule;

// One row per configuration id, in id order.
constexpr ConfigRow kConfig[kSonyConfigIds] = {
    /* 0 */ regs(kIdle, kAny, 0, demod(kFlag, 0x00, 0xC4, 0x80, 0x00, 0x80)),
    /* 1 */ regs(kIdle, kAny, 0, demod(kFlag, 0x00, 0xC4, 0x08, 0x08, 0x00)),
    /* 2 */ regs(kIdle, kAny, 0, demod(kFlag, 0x00, 0xC4, 0x10, 0x00, 0x10)),
    /* 3 */ regs(kIdle, kAny, 0, demod(kFlag, 0x00, 0xC5, 0x02, 0x00, 0x02)),
    /* 4 */ regs(kIdle, kAny, 0, demod(kFlag, 0x00, 0xC5, 0x04, 0x00, 0x04)),
    /* 5 */ regs(kIdle, kAny, 0, demod(kFlag, 0x00, 0xCB, 0x01, 0x00, 0x01)),
    /* 6 */ regs(kIdle, kAny, 0, demod(kFlag, 0x00, 0xC5, 0x01, 0x01, 0x00)),
    /* 7 */ field(kIdle, kAny, 0, Field::kTsClockTableRow),
    /* 8 */ regs(kIdle, kUpTo, 31, demod(kValue, 0x00, 0xC6, 0x1F), demod(kValue, 0x60, 0x52, 0x1F)),
    /* 9 */ regs(kIdle, kUpTo, 31, demod(kValue, 0x00, 0xC8, 0x1F)),
    /* 10 */ regs(kIdle, kUpTo, 31, demod(kValue, 0x00, 0xC9, 0x1F)),
    /* 11 */ field(kIdle, kUpTo, 255, Field::kTsClockWord),
    /* 12 */ regs(kIdle, kUpTo, 7, demod(kValue, 0x00, 0xD6, 0x07)),
    /* 13 */ field(kIdle, kAny, 0, Field::kConfig13),
    /* 14 */ regs(kIdleOrActive, kUpTo, 4096, demod(kFlag, 0x00, 0xB7, 0x01, 0x01, 0x00),
                  demod(kValue, 0x00, 0xB2, 0x1F, 8), demod(kValue, 0x00, 0xB3, 0xFF)),
    /* 15 */ regs(kIdle, kAny, 0, demod(kLow2Times, 0x00, 0x95, 0x03, 1)),
    /* 16 */ regs(kIdle, kAny, 0, demod(kLow2Times, 0x00, 0x95, 0x3C, 0x14), demod(kLow2Times, 0x00, 0x96, 0xFF, 0x55),
                  demod(kLow2Times, 0x00, 0x97, 0xFF, 0x55)),
    /* 17 */ regs(kIdleOrActive, kAny, 0, control(kLow2Times, 0x00, 0x86, 0x03, 1)),
    /* 18 */ {kIdleOrActive, kAny, 0, Field::kNone, true, {control(kLow2Times, 0x00, 0x86, 0x0C, 4)}},
    /* 19 */ {kIdleOrActive, kAny, 0, Field::kNone, true, {control(kLow2Times, 0x00, 0x86, 0x30, 16)}},
    /* 20 */ field(kIdle, kOneUpTo, 5, Field::kIsdbtTsClockSelect),
    /* 21 */ field(kIdle, kAny, 0, Field::kIsdbtTableEnable),
    /* 22 */ regs(kIdleOrActive, kAny, 0, demod(kFlag, 0x10, 0xCB, 0x40, 0x40, 0x00)),
    /* 23 */ regs(kIdleOrActive, kUpTo, 2, demod(kPick, 0x10, 0xCD, 0xFF, 0)),
    /* 24 */ field(kIdleOrActive, kAny, 0, Field::kConfig24),
    /* 25 */ field(kIdleOrActive, kAny, 0, Field::kConfig25),
    /* 26 */ regs(kIdleOrActive, kUpTo, 31, demod(kValue, 0x10, 0x60, 0x1F)),
    /* 27 */ regs(kIdleOrActive, kUpTo, 31, demod(kValue, 0x40, 0x60, 0x1F)),
    /* 28 */ regs(kIdleOrActive, kUpTo, 7, demod(kValue, 0x10, 0x6F, 0x07)),
    /* 29 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0x20, 0x72, 0x0F)),
    /* 30 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0x20, 0x6F, 0x0F)),
    /* 31 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0x10, 0x5C, 0x0F)),
    /* 32 */ regs(kIdleOrActive, kUpTo, 31, demod(kValue, 0x40, 0x5C, 0x1F)),
    /* 33 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0x24, 0xDC, 0x0F)),
    /* 34 */ regs(kIdleOrActive, kAny, 0, demod(kValue, 0x60, 0x5B, 0x7F, 8), demod(kValue, 0x60, 0x5C, 0xFF)),
    /* 35 */ regs(kIdle, kAny, 0, demod(kFlag, 0x10, 0x84, 0x01, 0x01, 0x00)),
    /* 36 */ regs(kIdle, kClockCode, 0, demod(kClockHigh, 0x10, 0x82, 0x07), demod(kClockLow, 0x10, 0x83, 0xFF)),
    /* 37 */ regs(kIdle, kAny, 0, demod(kFlag, 0x20, 0x7C, 0x01, 0x01, 0x00)),
    /* 38 */ regs(kIdle, kClockCode, 0, demod(kClockHigh, 0x20, 0x7A, 0x07), demod(kClockLow, 0x20, 0x7B, 0xFF)),
    /* 39 */ regs(kIdle, kClockCode, 0, demod(kClockHigh, 0x02, 0x48, 0x07), demod(kClockLow, 0x02, 0x49, 0xFF)),
    /* 40 */ regs(kIdleOrActive, kUpTo, 2, demod(kPick, 0x63, 0x3B, 0xFF, 1)),
    /* 41 */ regs(kIdle, kAny, 0, demod(kFlag, 0x49, 0x36, 0x04, 0x00, 0x04)),
    /* 42 */ regs(kIdle, kAny, 0, demod(kFlag, 0x49, 0x36, 0x02, 0x02, 0x00)),
    /* 43 */ field(kIdle, kUpTo, 5, Field::kIsdbsTsClockSelect),
    /* 44 */ field(kIdleOrActive, kAny, 0, Field::kIsdbsStartFlag),
    /* 45 */ regs(kIdleOrActive, kAny, 0, demod(kFlag, 0xA0, 0xB9, 0x01, 0x01, 0x00)),
    /* 46 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xA0, 0xBA, 0xFF)),
    /* 47 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xA0, 0xBC, 0xFF)),
    /* 48 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xA0, 0xBB, 0xFF)),
    /* 49 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xA0, 0x7A, 0xFF)),
    /* 50 */ field(kIdleOrActive, kUpTo, 7, Field::kConfig50),
    /* 51 */ regs(kIdleOrActive, kAny, 0, demod(kFlag, 0xC0, 0xA6, 0x01, 0x01, 0x00)),
    /* 52 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xC0, 0xB1, 0x0F)),
    /* 53 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xC0, 0xB2, 0x0F)),
    /* 54 */ regs(kIdleOrActive, kUpTo, 7, demod(kValue, 0xC0, 0xB0, 0x07)),
    /* 55 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xD0, 0xD0, 0x0F)),
    /* 56 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xD0, 0xD1, 0x0F)),
    /* 57 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xD0, 0xB3, 0x0F)),
    /* 58 */ regs(kIdleOrActive, kUpTo, 15, demod(kValue, 0xD0, 0xB4, 0x0F)),
};

// The clock code of ids 36, 38 and 39: 375/512 of the value, rounded half up.
std::int64_t clockCode(LONG value) { return (375 * std::int64_t{value} + 256) / 512; }

// Runs before anything is stored or written, so a refused value changes neither the record nor the
// chip.
bool inRange(const ConfigRow& row, LONG value) {
  // The cast turns -1 into 4294967295, which is above every limit in the table, so one comparison
  // covers both ends.
  const ULONG u = static_cast<ULONG>(value);
  switch (row.range) {
    case kAny: return true;
    case kUpTo: return u <= row.limit;
    case kOneUpTo: return u >= 1 && u <= row.limit;
    // The code is computed in 64 bits, since 375 times a large LONG would overflow 32 bits before
    // this check could refuse it.
    case kClockCode: return value > 0 && clockCode(value) <= static_cast<std::int64_t>(kMaxClockCode);
  }
  return false;
}

// Gives the byte before masking; the caller passes the mask along with it. The range check must
// have passed, as the narrowing casts here do not report lost bits.
BYTE byteFor(const RegisterWrite& w, LONG value) {
  switch (w.rule) {
    // Two writes with shifts 8 and 0 split one number: id 14 with 300 (0x12C) writes 0x01 to 0xB2
    // and 0x2C to 0xB3. A negative value keeps its two's complement bits, so -2 in id 34 becomes
    // 0x7F (after the mask) and 0xFE.
    case kValue: return static_cast<BYTE>(value >> w.a);
    case kFlag: return value != 0 ? w.a : w.b;
    case kLow2Times: return static_cast<BYTE>((value & 3) * w.a);
    case kPick: return kPicks[w.a][static_cast<ULONG>(value) % 3];  // the range check allows 0..2
    // Value 1000 gives code 732 (0x2DC): 0x02 goes to the high register and 0xDC to the low one.
    case kClockHigh: return static_cast<BYTE>(clockCode(value) / 256);
    case kClockLow: return static_cast<BYTE>(clockCode(value) & 0xFF);
    case kNone: break;
  }
  return 0;
}

// Rows that write registers carry Field::kNone and pass through here without effect.
void storeField(SonyDemodulator* dmd, Field f, LONG value) {
  const ULONG u = static_cast<ULONG>(value);
  const BYTE flag = value != 0 ? 1 : 0;
  switch (f) {
    case Field::kTsClockTableRow: dmd->tsClockTableRow = flag; break;
    // The row's limit of 255 makes this narrowing lossless; raising the limit would need a wider
    // field.
    case Field::kTsClockWord: dmd->tsClockWord = static_cast<BYTE>(u); break;
    case Field::kConfig13: dmd->config13 = flag; break;
    case Field::kIsdbtTsClockSelect: dmd->isdbtTsClockSelect = u; break;
    case Field::kIsdbtTableEnable: dmd->isdbtTableEnable = u; break;
    case Field::kConfig24: dmd->config24 = flag; break;
    case Field::kConfig25: dmd->config25 = flag; break;
    case Field::kIsdbsTsClockSelect: dmd->isdbsTsClockSelect = u; break;
    case Field::kIsdbsStartFlag: dmd->isdbsStartFlag = flag; break;
    case Field::kConfig50: dmd->config50 = static_cast<BYTE>(u); break;
    case Field::kNone: break;
  }
}

// ---- the TS output interface (demodulation address, bank 0x00)

constexpr BYTE kRegTsConfig = 0xC4;  // bit 7: output through the clock table; bit 3: serial on line 7
// Option 0 sets this bit when its value is 0.
constexpr BYTE kTsConfigTable = 0x80;
// Option 1 sets this bit when its value is non-zero.
constexpr BYTE kTsConfigLine7 = 0x08;
constexpr BYTE kRegTsHiZ = 0x81;
// Used without the clock table when option 11 left the clock word at 0.
constexpr BYTE kDefaultClockWord = 0x08;

// One cell of the output clock table: the two low bits of 0xC4, the two low bits of 0xD1, the
// whole of 0xD9 and the two low bits of 0x33.
struct TsClockCell {
  BYTE c4;
  BYTE d1;
  BYTE d9;
  BYTE r33;
};
// [row (tsClockTableRow)][column (the system's clock select)].
constexpr TsClockCell kTsClockTable[2][6] = {
    {{3, 1, 0x08, 0}, {3, 1, 0x08, 1}, {3, 1, 0x08, 2}, {0, 2, 0x10, 0}, {0, 2, 0x10, 1}, {0, 2, 0x10, 2}},
    {{1, 1, 0x08, 0}, {1, 1, 0x08, 1}, {1, 1, 0x08, 2}, {2, 2, 0x10, 0}, {2, 2, 0x10, 1}, {2, 2, 0x10, 2}},
};

// Refuses records that are not initialised, asleep or marked invalid after a failed initialisation
// or stop.
bool configurable(const SonyDemodulator* dmd) {
  return dmd->state == kSonyStateIdle || dmd->state == kSonyStateActive;
}

// Masked writes of one step list, stopping at the first failure.
struct MaskedWrite {
  BYTE reg;
  BYTE value;
  BYTE mask;
};
// Works on the demodulation address in whatever bank is selected, so the caller must select the
// bank first. Writes made before a failure stay in the chip.
template <std::size_t N>
ULONG writeMasked(SonyDemodulator* dmd, const MaskedWrite (&writes)[N]) {
  for (const MaskedWrite& w : writes) {
    const ULONG result = sony_i2c_WriteMasked(dmd->i2c, dmd->demodAddress, w.reg, w.value, w.mask);
    if (result != kSonyResultOk) return result;
  }
  return kSonyResultOk;
}

}  // namespace

// Checks run from the record to the value: null, state, id, the row's own state rule, then the
// range. The id must be checked before it indexes the table.
ULONG sony_dmd_SetConfig(SonyDemodulator* dmd, ULONG id, LONG value) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (!configurable(dmd)) return kSonyResultWrongState;
  if (id >= kSonyConfigIds) return kSonyResultNotSupported;
  const ConfigRow& row = kConfig[id];
  // Rows marked kIdle are refused while a system runs; the others may be changed during reception.
  if (row.states == kIdle && dmd->state != kSonyStateIdle) return kSonyResultWrongState;
  if (!inRange(row, value)) return kSonyResultOutOfRange;
  storeField(dmd, row.field, value);
  for (const RegisterWrite& w : row.writes) {
    if (w.rule == kNone) break;
    const BYTE address = w.control ? dmd->controlAddress : dmd->demodAddress;
    // Saving the write along with making it lets the setting be re-applied after a
    // re-initialisation or a wake. If a later write of the same row fails, the earlier ones remain
    // in effect.
    const ULONG result = sony_dmd_SetAndSaveRegisterBits(dmd, address, w.bank, w.reg, byteFor(w, value), w.mask);
    if (result != kSonyResultOk) return row.failureGivesI2cError ? kSonyResultI2cError : result;
  }
  return kSonyResultOk;
}

// The start sequences call this before they switch the chip's mode. The system picks the table
// column and tsClockTableRow the row; the table is used when bit 7 of 0xC4 is set.
ULONG sony_dmd_SetTsOutputMode(SonyDemodulator* dmd, ULONG system) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (!configurable(dmd)) return kSonyResultWrongState;
  ULONG column;
  if (system == kSonySystemIsdbT) column = dmd->isdbtTsClockSelect;
  else if (system == kSonySystemIsdbS) column = dmd->isdbsTsClockSelect;
  else return kSonyResultNotSupported;
  // Guards the table access below, and comes before any bus traffic so that a bad record leaves
  // the chip untouched.
  if (column >= 6 || dmd->tsClockTableRow >= 2) return kSonyResultOutOfRange;

  // This bank stays selected for all register accesses down to the loop at the end.
  if (selectBank(dmd->i2c, dmd->demodAddress, 0x00) != kSonyResultOk) return kSonyResultI2cError;
  BYTE config = 0;
  ULONG result = readRegister(dmd->i2c, dmd->demodAddress, kRegTsConfig, &config, 1);
  if (result != kSonyResultOk) return result;
  const bool table = (config & kTsConfigTable) != 0;

  // Without the table, a clock word of its own switches the output clock source.
  const bool ownClock = !table && dmd->tsClockWord != 0;
  // With its own clock word the chip gets 0xD3 bit 0 = 0 and 0xDA bit 0 = 1; with the table or the
  // default word it gets the reverse.
  const MaskedWrite clockSource[] = {
      {0xD3, BYTE(ownClock ? 0 : 1), 0x01}, {0xDE, 0, 0x01}, {0xDA, BYTE(ownClock ? 1 : 0), 0x01}};
  result = writeMasked(dmd, clockSource);
  if (result != kSonyResultOk) return result;

  // Row 0, column 3, for example, yields 0xC4 = 0, 0xD1 = 2, 0xD9 = 0x10 and 0x33 = 0 in their
  // masked bits.
  TsClockCell cell = kTsClockTable[dmd->tsClockTableRow][column];
  if (!table) cell = {0, 0, dmd->tsClockWord != 0 ? dmd->tsClockWord : kDefaultClockWord, 0};
  // Without the table, 0xC4 and 0xD1 are left as they are. The mask 0x03 keeps the table and line
  // bits of 0xC4 out of the write.
  if (table) {
    const MaskedWrite lines[] = {{kRegTsConfig, cell.c4, 0x03}, {0xD1, cell.d1, 0x03}};
    result = writeMasked(dmd, lines);
    if (result != kSonyResultOk) return result;
  }
  result = writeOne(dmd->i2c, dmd->demodAddress, 0xD9, cell.d9);
  if (result != kSonyResultOk) return result;
  // Bit 0 of 0x32 is 0 while 0x33 changes and goes back to 1 afterwards, so the order of the three
  // writes matters.
  const MaskedWrite divider[] = {{0x32, 0, 0x01}, {0x33, cell.r33, 0x03}, {0x32, 1, 0x01}};
  result = writeMasked(dmd, divider);
  if (result != kSonyResultOk) return result;

  // Leaves bank 0x40 selected on success, so whatever runs next on this address has to select its
  // own bank.
  for (BYTE bank : {BYTE{0x10}, BYTE{0x40}}) {
    if (selectBank(dmd->i2c, dmd->demodAddress, bank) != kSonyResultOk) return kSonyResultI2cError;
    result = sony_i2c_WriteMasked(dmd->i2c, dmd->demodAddress, 0x66, 1, 0x01);
    if (result != kSonyResultOk) return result;
  }
  return kSonyResultOk;
}

// The start sequence calls this last to drive the lines, the stop sequence in its middle to float
// them. It depends on 0xC4 still holding the set-up the output was started with.
ULONG sony_dmd_SetTsPinsHiZ(SonyDemodulator* dmd, BYTE hiZ) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (!configurable(dmd)) return kSonyResultWrongState;
  BYTE config = 0;
  if (selectBank(dmd->i2c, dmd->demodAddress, 0x00) != kSonyResultOk ||
      readRegister(dmd->i2c, dmd->demodAddress, kRegTsConfig, &config, 1) != kSonyResultOk ||
      selectBank(dmd->i2c, dmd->demodAddress, 0x00) != kSonyResultOk)
    return kSonyResultI2cError;
  // The lines in use: one serial line (line 7 or line 0) with the table, all eight without it.
  const BYTE mask = (config & kTsConfigTable) == 0 ? 0xFF : (config & kTsConfigLine7) != 0 ? 0x80 : 0x01;
  // All ones or all zeros are offered and the mask picks the lines: with 0xC4 = 0x88, floating
  // touches bit 7 alone.
  if (sony_i2c_WriteMasked(dmd->i2c, dmd->demodAddress, kRegTsHiZ, hiZ != 0 ? 0xFF : 0x00, mask) != kSonyResultOk)
    return kSonyResultI2cError;
  return kSonyResultOk;
}
