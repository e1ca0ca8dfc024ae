// The R850's look-up tables: standards, filter defaults, tracking bands and gain rows.
#include <gtest/gtest.h>

#include "drivers/frontends/r850/r850_tables.h"

namespace {

using namespace r850;

// Standards 11 and 26 appear with both chip flags to show what the flag changes. For 11 it moves
// reg24Hi from 10 to 8 and clears the register 47 and 44/46 values; for 26 reg24Hi stays 3 but
// register 18 bit 6 becomes 1. Standard 31 and 0xFFFFFFFF expect the same values, so an unknown
// number still gets a usable row.
TEST(R850Tables, StandardRowsFollowTheChipFlagWhereTheyDependOnIt) {
  struct Case {
    ULONG standard;
    BYTE chipFlag;
    USHORT ifKHz, calIfKHz;
    BYTE bandwidthClass, reg24Hi, reg18Bit6, reg47, reg44And46;
    USHORT reg24Lo;
    BYTE loBelow, reg19Base;
  };
  const Case cases[] = {
      {11, 1, 4063, 7070, 1, 10, 0, 1, 3, 1, 1, 7},  {11, 0, 4063, 7070, 1, 8, 0, 0, 0, 1, 1, 7},
      {12, 0, 4570, 7400, 1, 5, 0, 0, 0, 1, 1, 7},   {16, 1, 5000, 7920, 1, 6, 0, 1, 3, 1, 1, 4},
      {21, 1, 5000, 8700, 0, 10, 0, 1, 3, 1, 1, 4},  {22, 1, 5000, 6000, 2, 1, 0, 1, 3, 1, 1, 4},
      {26, 1, 5000, 7780, 1, 3, 0, 1, 3, 1, 1, 7},   {26, 0, 5000, 7780, 1, 3, 1, 0, 0, 1, 1, 7},
      {27, 1, 5000, 8800, 0, 11, 0, 1, 3, 2, 0, 7},  {10, 1, 5070, 8100, 1, 5, 0, 1, 3, 1, 0, 7},
      {31, 1, 4570, 8450, 0, 12, 0, 1, 3, 1, 1, 4},  {0xFFFFFFFF, 1, 4570, 8450, 0, 12, 0, 1, 3, 1, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    const StandardLookup s = lookUpStandard(c.standard, c.chipFlag);
    EXPECT_EQ(s.record.ifKHz, c.ifKHz);
    EXPECT_EQ(s.record.filterCalibrationIfKHz, c.calIfKHz);
    EXPECT_EQ(s.record.bandwidthClass, c.bandwidthClass);
    EXPECT_EQ(s.record.reg24Bits4to7, c.reg24Hi);
    EXPECT_EQ(s.record.reg18Bit6, c.reg18Bit6);
    EXPECT_EQ(s.record.reg47Bits2to3, c.reg47);
    EXPECT_EQ(s.record.reg44And46, c.reg44And46);
    EXPECT_EQ(s.record.reg24Bits2to3, c.reg24Lo);
    EXPECT_EQ(s.loBelow, c.loBelow);
    EXPECT_EQ(s.reg19Base, c.reg19Base);
  }
}

// Code and half step are separate fields here but share register 23 with the bandwidth. The
// default of standard 11 (code 2, half step, bandwidth 3) is written as 2 << 1 | 1 | 3 << 5 = 101.
TEST(R850Tables, FilterDefaultsSplitCodeAndHalfStep) {
  struct Case {
    ULONG standard;
    BYTE code, half, bandwidth;
  };
  for (const Case& c : {Case{0, 1, 1, 3}, Case{11, 2, 1, 3}, Case{12, 8, 0, 2}, Case{22, 11, 1, 3},
                        Case{30, 8, 1, 2}, Case{7, 0, 0, 0}}) {
    SCOPED_TRACE(c.standard);
    const FilterSetting f = filterDefault(c.standard);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.halfStep, c.half);
    EXPECT_EQ(f.bandwidth, c.bandwidth);
  }
}

// The look-up takes the LO, not the RF: 553080 is 557143 less the 4063 kHz IF. Neighbouring rows
// sit on either side of a bound, which belongs to the band above it: at 73000 field c drops from
// 10 to 4, and at 133000 field a drops from 2 to 1.
TEST(R850Tables, TrackingBandsChangeAtTheirBounds) {
  struct Case {
    ULONG lo;
    ULONG standard;
    TrackingRecord t;  // a b c d e f g h
  };
  const Case cases[] = {
      {553080, 11, {0, 0, 0, 0, 7, 1, 2, 7}},   // ISDB-T at 557143 kHz
      {72999, 11, {2, 8, 10, 2, 7, 3, 0, 5}},   {73000, 11, {2, 8, 4, 2, 7, 3, 0, 5}},
      {76999, 9, {2, 15, 10, 2, 7, 3, 0, 5}},   {120999, 9, {2, 11, 1, 2, 7, 3, 0, 5}},
      {132999, 16, {2, 4, 0, 2, 7, 3, 0, 5}},   {133000, 16, {1, 4, 0, 2, 7, 3, 0, 5}},
      {200000, 16, {1, 1, 0, 2, 7, 3, 4, 9}},   {330000, 23, {0, 0, 0, 0, 7, 3, 1, 6}},
      {339999, 16, {0, 0, 0, 2, 7, 3, 1, 6}},   {760000, 16, {3, 0, 0, 0, 6, 0, 3, 8}},
      {899999, 16, {3, 0, 0, 0, 4, 0, 3, 8}},   {1007000, 16, {3, 0, 0, 0, 0, 0, 3, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    const TrackingRecord t = lookUpTracking(c.lo, c.standard);
    // Fields are compared one by one so that a failure names the field that differs.
    EXPECT_EQ(t.a, c.t.a);
    EXPECT_EQ(t.b, c.t.b);
    EXPECT_EQ(t.c, c.t.c);
    EXPECT_EQ(t.d, c.t.d);
    EXPECT_EQ(t.e, c.t.e);
    EXPECT_EQ(t.f, c.t.f);
    EXPECT_EQ(t.g, c.t.g);
    EXPECT_EQ(t.h, c.t.h);
  }
}

// The look-up takes the RF here. Bounds do not all fall the same way: 340000 still belongs to the
// lower band and 340001 starts the next, but for standard 11 the values at 488000 and 698000 are
// already those of the upper band. Keep each comparison's direction when changing the table. The
// chip flag matters too: at 557143 field 12 is 6 with the flag set and 12 without.
TEST(R850Tables, IsdbTGainBandsAndTheDefaultRowsExceptions) {
  struct Case {
    ULONG standard;
    ULONG rf;
    BYTE chipFlag;
    int field;
    BYTE value;
  };
  const Case cases[] = {
      {11, 340000, 1, 5, 12},    {11, 340001, 1, 5, 3},     {11, 470000, 1, 1, 0x8C},  {11, 487999, 1, 0, 6},
      {11, 488000, 1, 0, 5},     {11, 691999, 1, 17, 7},    {11, 692000, 1, 5, 10},    {11, 697999, 1, 1, 0x5B},
      {11, 698000, 1, 1, 0x5A},  {11, 557143, 1, 12, 6},    {11, 557143, 0, 12, 12},   {11, 557143, 1, 25, 7},
      {19, 340000, 1, 5, 5},     {19, 340001, 1, 5, 4},     {19, 662000, 1, 15, 1},    {19, 662001, 1, 15, 4},
      {19, 670001, 1, 15, 1},    {19, 782001, 1, 0, 5},     {19, 790000, 1, 33, 0},    {19, 790001, 1, 33, 1},
      {31, 100000, 1, 5, 4},     {40, 500000, 1, 3, 0x4A},  {16, 500000, 1, 3, 0x5A},  {19, 500000, 1, 13, 0x90},
  };
  for (const Case& c : cases) {
    // Several rows share a standard and frequency, so the trace needs the field index as well.
    SCOPED_TRACE(::testing::Message() << c.standard << " at " << c.rf << " field " << c.field);
    EXPECT_EQ(lookUpGain(c.standard, c.rf, c.chipFlag)[c.field], c.value);
  }
}

}  // namespace
