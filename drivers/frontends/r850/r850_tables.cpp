/*
 * Answers what a tune asks of fixed data: a standard's set-up, the tracking values for an LO
 * frequency, and the gain record for a standard and RF. Each public lookup builds its record by
 * value from constexpr tables and touches neither the chip nor the driver's state, so the result
 * depends on the arguments alone. Standard numbers pick rows, with numbers past the table mapped
 * to a fixed row, and frequencies are matched by scanning bands from the top, where the first fit
 * wins. The chip flag chooses between paired values, so a record is right only for the flag it was
 * looked up with.
 */
#include "drivers/frontends/r850/r850_tables.h"

#include <cstdint>

namespace r850 {
namespace {

// ---- Standards ----

struct StandardRow {
  USHORT ifKHz;
  USHORT filterCalibrationIfKHz;
  BYTE bandwidthClass;
  // The paired columns differ in three rows only: here in 11 (10 or 8) and 12 (8 or 5), and in
  // reg18Bit6 in row 26.
  BYTE reg24Bits4to7;           // chip flag set
  BYTE reg24Bits4to7ChipClear;  // chip flag clear
  BYTE reg18Bit6;
  BYTE reg18Bit6ChipClear;
  BYTE reg24Bits2to3;
  BYTE loBelow;
  BYTE reg19Base;
};

// Standards 0..30, then the row every standard from 31 on takes.
constexpr StandardRow kStandards[kStandardCount + 1] = {
    {4570, 7550, 1, 8, 8, 0, 0, 1, 1, 4},       // 0
    {4570, 7920, 1, 11, 11, 0, 0, 1, 1, 4},     // 1
    {4570, 8450, 0, 12, 12, 0, 0, 1, 1, 4},     // 2
    {4570, 7550, 1, 8, 8, 0, 0, 1, 1, 4},       // 3
    {4570, 7920, 1, 11, 11, 0, 0, 1, 1, 4},     // 4
    {4570, 8450, 0, 12, 12, 0, 0, 1, 1, 4},     // 5
    {1900, 7920, 1, 11, 11, 0, 0, 1, 1, 4},     // 6
    {5600, 10500, 0, 12, 12, 0, 0, 1, 1, 4},    // 7
    {5070, 9550, 0, 11, 11, 0, 0, 1, 1, 4},     // 8
    {5070, 8100, 1, 5, 5, 0, 0, 1, 1, 4},       // 9
    {5070, 8100, 1, 5, 5, 0, 0, 1, 0, 7},       // 10
    {4063, 7070, 1, 10, 8, 0, 0, 1, 1, 7},      // 11 ISDB-T
    {4570, 7400, 1, 8, 5, 0, 0, 1, 1, 7},       // 12
    {4570, 8450, 0, 12, 12, 0, 0, 1, 0, 7},     // 13
    {4500, 7200, 1, 8, 8, 0, 0, 1, 0, 7},       // 14
    {5070, 8050, 1, 5, 5, 0, 0, 1, 0, 7},       // 15
    {5000, 7920, 1, 6, 6, 0, 0, 1, 1, 4},       // 16 DVB-T 6 MHz
    {5000, 8450, 0, 9, 9, 0, 0, 1, 1, 4},       // 17 DVB-T 7 MHz
    {5000, 8700, 0, 10, 10, 0, 0, 1, 1, 4},     // 18 DVB-T 8 MHz
    {5000, 7920, 1, 6, 6, 0, 0, 1, 1, 4},       // 19 DVB-T2 6 MHz
    {5000, 8450, 0, 9, 9, 0, 0, 1, 1, 4},       // 20 DVB-T2 7 MHz
    {5000, 8700, 0, 10, 10, 0, 0, 1, 1, 4},     // 21 DVB-T2 8 MHz
    {5000, 6000, 2, 1, 1, 0, 0, 1, 1, 4},       // 22 DVB-T2, other widths
    {5000, 9250, 0, 11, 11, 0, 0, 1, 1, 4},     // 23
    {5000, 8200, 1, 6, 6, 0, 0, 1, 1, 4},       // 24
    {5000, 7550, 1, 5, 5, 0, 0, 1, 0, 7},       // 25
    {5000, 7780, 1, 3, 3, 0, 1, 1, 1, 7},       // 26
    {5000, 8800, 0, 11, 11, 0, 0, 2, 0, 7},     // 27
    {5000, 8100, 1, 6, 6, 0, 0, 1, 0, 7},       // 28
    {5000, 7920, 1, 5, 5, 0, 0, 1, 0, 7},       // 29
    {2400, 7300, 1, 2, 2, 0, 0, 1, 1, 4},       // 30
    {4570, 8450, 0, 12, 12, 0, 0, 1, 1, 4},     // 31 and above
};

// Filter defaults of standards 0..30: bandwidth, and code x 2 + half step.
constexpr BYTE kDefaultBandwidth[kStandardCount] = {3, 2, 2, 3, 2, 2, 2, 0, 0, 2, 2, 3, 2, 2, 3, 2,
                                                    2, 2, 0, 2, 2, 0, 3, 0, 2, 2, 2, 0, 2, 2, 2};
// Packed so that 0x17 (standard 22) means code 11 with the half step on: 0x17 >> 1 = 11, 0x17 & 1
// = 1.
constexpr BYTE kDefaultCodeAndHalf[kStandardCount] = {0x03, 0x08, 0x02, 0x03, 0x08, 0x02, 0x08, 0x00,
                                                      0x08, 0x04, 0x07, 0x05, 0x10, 0x01, 0x05, 0x06,
                                                      0x0D, 0x01, 0x0D, 0x0D, 0x01, 0x0D, 0x17, 0x0B,
                                                      0x03, 0x0B, 0x0A, 0x0B, 0x09, 0x08, 0x11};

// ---- Tracking ----

// A band table: the first row whose bound lies above the frequency gives the value.
struct Band {
  // Exclusive: a frequency equal to the bound belongs to the next row.
  ULONG belowKHz;
  BYTE value;
};
constexpr ULONG kElse = UINT32_MAX;

// Rows must stand in ascending order of bound, since the scan stops at the first fit. With
// kTrackB, 100000 kHz passes the 73000, 81000 and 89000 rows and takes 6 from the 121000 row.
template <std::size_t N>
constexpr BYTE bandValue(const Band (&table)[N], ULONG kHz) {
  for (const Band& b : table)
    if (kHz < b.belowKHz) return b.value;
  // Reached only for UINT32_MAX itself, which is not below kElse; it gets the last row's value
  // too.
  return table[N - 1].value;
}

constexpr Band kTrackA[] = {{133000, 2}, {221000, 1}, {760000, 0}, {kElse, 3}};
// Standards 8, 9, 10, 23, 24, 25 have bands of their own for B, C and D.
constexpr Band kTrackBWide[] = {{77000, 15},  {85000, 15},  {115000, 13}, {125000, 11}, {141000, 9},
                                {157000, 8},  {181000, 6},  {205000, 3},  {kElse, 0}};
constexpr Band kTrackB[] = {{73000, 8},  {81000, 8},  {89000, 8},  {121000, 6}, {145000, 4},
                            {153000, 3}, {177000, 2}, {201000, 1}, {kElse, 0}};
constexpr Band kTrackCWide[] = {{77000, 10}, {85000, 4}, {115000, 3}, {125000, 1}, {kElse, 0}};
constexpr Band kTrackC[] = {{73000, 10}, {81000, 4}, {89000, 3}, {121000, 1}, {kElse, 0}};
constexpr Band kTrackDWide[] = {{330000, 2}, {kElse, 0}};
constexpr Band kTrackD[] = {{340000, 2}, {kElse, 0}};
constexpr Band kTrackE[] = {{580000, 7}, {660000, 1}, {780000, 6}, {900000, 4}, {kElse, 0}};
constexpr Band kTrackF[] = {{480000, 3}, {550000, 2}, {700000, 1}, {kElse, 0}};
// G and H share their bounds and their values index Instance::image, which has ten points. G
// yields 0..4 and H yields 5..9, so the two LO positions never share a point; a new value must
// stay below kImagePoints.
constexpr Band kTrackG[] = {{170000, 0}, {240000, 4}, {400000, 1}, {760000, 2}, {kElse, 3}};
constexpr Band kTrackH[] = {{170000, 5}, {240000, 9}, {400000, 6}, {760000, 7}, {kElse, 8}};

constexpr bool usesWideTracking(ULONG standard) {
  switch (standard) {
    case 8: case 9: case 10: case 23: case 24: case 25: return true;
    default: return false;
  }
}

// ---- Gain ----

// Standards 0..7, 16..22 and 31 on (the groups whose rows are not known take it too).
constexpr GainRecord kGainDefault = {4, 0x5A, 4,    0x5A, 0, 4, 0, 2, 9, 9, 4, 3, 4, 0x90, 0x40, 1, 1,
                                     5, 5,    0,    0,    2, 2, 0, 0, 4, 1, 1, 3, 1, 1,    1,    0, 1};

// Standard 11: the fields every band shares, then the band rows.
struct GainField {
  // Index into GainRecord, so it must be below kGainFields.
  BYTE field;
  BYTE value;
};
constexpr GainField kIsdbTCommon[] = {{4, 0},     {6, 0},     {9, 9},  {11, 3}, {13, 0x90}, {14, 0x40}, {16, 1},
                                      {19, 0},    {20, 1},    {21, 0}, {23, 0}, {25, 7},    {27, 1},    {29, 1},
                                      {30, 2},    {31, 1},    {32, 0}, {33, 1}};
constexpr BYTE kIsdbTField12ChipSet = 6;
constexpr BYTE kIsdbTField12ChipClear = 12;
// The order here is the column order of IsdbTBand::values; moving an entry means moving that
// column in every band row.
constexpr BYTE kIsdbTBandFields[] = {0, 1, 2, 3, 5, 7, 8, 10, 15, 17, 18, 22, 24, 26, 28};
struct IsdbTBand {
  ULONG fromKHz;  // inclusive
  ULONG toKHz;    // inclusive
  BYTE values[std::size(kIsdbTBandFields)];
};
// The last row matches every frequency, so it must stay last. It also fills the gaps between the
// others: 500000 kHz fits none of the first four and ends there.
constexpr IsdbTBand kIsdbTBands[] = {
    {0, 340000, {5, 0x6B, 5, 0x4A, 12, 2, 15, 4, 1, 5, 5, 2, 0, 1, 0}},
    {470000, 487999, {6, 0x8C, 5, 0x6B, 3, 2, 14, 4, 1, 5, 5, 3, 1, 1, 3}},
    {680000, 691999, {5, 0x5A, 6, 0x6B, 3, 2, 14, 5, 2, 7, 4, 3, 1, 0, 3}},
    {692000, 697999, {5, 0x5B, 6, 0x6B, 10, 3, 12, 5, 2, 7, 4, 2, 1, 0, 3}},
    {0, UINT32_MAX, {5, 0x5A, 6, 0x6B, 3, 2, 14, 4, 1, 5, 5, 3, 1, 1, 3}},  // any other above 340000
};
// 18 common fields, 15 band fields and field 12 make 34. The check counts entries but does not
// compare them, so the indexes must also be kept distinct.
static_assert(std::size(kIsdbTCommon) + std::size(kIsdbTBandFields) + 1 == kGainFields,
              "every ISDB-T gain field has one source");

// Fills the record from three sources: the common fields, field 12 by chip flag, and the first
// band row that holds the RF. The catch-all row guarantees a match, so no field is left at its
// zero start.
GainRecord isdbTGain(ULONG rfKHz, BYTE chipFlag) {
  GainRecord g{};
  for (const GainField& f : kIsdbTCommon) g[f.field] = f.value;
  g[12] = chipFlag ? kIsdbTField12ChipSet : kIsdbTField12ChipClear;
  for (const IsdbTBand& band : kIsdbTBands) {
    if (rfKHz < band.fromKHz || rfKHz > band.toKHz) continue;
    for (std::size_t i = 0; i < std::size(kIsdbTBandFields); ++i) g[kIsdbTBandFields[i]] = band.values[i];
    break;
  }
  return g;
}

}  // namespace

// Merges the table row with the values that depend on the chip flag alone. The row index is
// clamped by standardRow, so any standard number is accepted.
StandardLookup lookUpStandard(ULONG standard, BYTE chipFlag) {
  const StandardRow& row = kStandards[standardRow(standard)];
  StandardLookup out{};
  StandardRecord& r = out.record;
  r.bandwidthClass = row.bandwidthClass;
  r.reg24Bits4to7 = chipFlag ? row.reg24Bits4to7 : row.reg24Bits4to7ChipClear;
  r.reg18Bit6 = chipFlag ? row.reg18Bit6 : row.reg18Bit6ChipClear;
  r.reg23Bit7 = 0;
  r.reg47Bits2to3 = chipFlag ? 1 : 0;
  // 3 sets both bits, which setUpStandard then splits between registers 44 and 46.
  r.reg44And46 = chipFlag ? 3 : 0;
  r.reg24Bits2to3 = row.reg24Bits2to3;
  r.ifKHz = row.ifKHz;
  r.filterCalibrationIfKHz = row.filterCalibrationIfKHz;
  out.loBelow = row.loBelow;
  out.reg19Base = row.reg19Base;
  return out;
}

// Unpacks the two default tables. Standard 16 holds 0x0D and bandwidth 2, giving code 6, half step
// 1, bandwidth 2. Numbers from 31 on have no entry here and take standard 0's.
FilterSetting filterDefault(ULONG standard) {
  const ULONG s = standard < kStandardCount ? standard : 0;
  return {static_cast<BYTE>(kDefaultCodeAndHalf[s] >> 1), static_cast<BYTE>(kDefaultCodeAndHalf[s] & 1),
          kDefaultBandwidth[s]};
}

// Takes the LO frequency, not the RF. The standard matters only for b, c and d: at 100000 kHz b is
// 13 for the wide group and 6 otherwise.
TrackingRecord lookUpTracking(ULONG loKHz, ULONG standard) {
  const bool wide = usesWideTracking(standard);
  TrackingRecord t{};
  t.a = bandValue(kTrackA, loKHz);
  t.b = wide ? bandValue(kTrackBWide, loKHz) : bandValue(kTrackB, loKHz);
  t.c = wide ? bandValue(kTrackCWide, loKHz) : bandValue(kTrackC, loKHz);
  t.d = wide ? bandValue(kTrackDWide, loKHz) : bandValue(kTrackD, loKHz);
  t.e = bandValue(kTrackE, loKHz);
  t.f = bandValue(kTrackF, loKHz);
  t.g = bandValue(kTrackG, loKHz);
  t.h = bandValue(kTrackH, loKHz);
  return t;
}

// Standard 11 has a record of its own; the rest start from kGainDefault and get patches by RF.
// Field 15 must end as 1, 2 or 4, the values applyGain has a bias trio for.
GainRecord lookUpGain(ULONG standard, ULONG rfKHz, BYTE chipFlag) {
  if (standard == 11) return isdbTGain(rfKHz, chipFlag);
  GainRecord g = kGainDefault;
  if (rfKHz <= 340000) g[5] = 5;
  if (rfKHz >= 662001 && rfKHz <= 670000) g[15] = 4;
  if (rfKHz >= 782001 && rfKHz <= 790000) {
    g[0] = 5;
    g[15] = 2;
    g[33] = 0;
  }
  // Comes after the RF patches on purpose: it puts field 5 back to 4 even at or below 340000 kHz,
  // where the first patch made it 5.
  if (standard >= kStandardCount) {
    g[3] = 0x4A;
    g[5] = 4;
  }
  return g;
}

}  // namespace r850
