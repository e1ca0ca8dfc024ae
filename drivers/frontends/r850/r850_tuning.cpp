// The R850's entry points: instance reset, initialisation with its calibrations, the standard's
// set-up and the tune (tracking, image correction, synthesiser, gain).
#include <bit>
#include <cstring>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/r850/r850_instance.h"

namespace r850 {
namespace {

// Static storage starts zeroed, so initialised is 0 and a tune that comes before any
// initialisation runs R850_Init first.
Instance g_instances[kR850Instances];

constexpr BYTE kIdentification = 0x98;
constexpr int kIdentificationReads = 8;
constexpr int kEarlyIdentificationReads = 4;  // a chip that answers within these is the newer one
// Both limits are themselves allowed.
constexpr ULONG kMinRfKHz = 40000;
constexpr ULONG kMaxRfKHz = 1002000;

// ---- Synthesiser ----

// The crystal load capacitance code: register 33 bits 2-7 and register 34 bit 3.
struct CrystalLoad {
  BYTE reg33Bits2to7;  // in place
  BYTE reg34Bit3;
};
// Splits the value over two registers: bit 0 goes to register 34, the rest to register 33. From 32
// up, 10 is taken off and bit 5 set as a flag. For 39: 29 with the flag, (28 | 32) * 4 = 0xF0, and
// low bit 1. From 42 up the reduced value would itself reach bit 5 and collide with the flag.
constexpr CrystalLoad encodeCrystalLoad(unsigned value) {
  unsigned flag = 0;
  if (value >= 32) {
    value -= 10;
    flag = 1;
  }
  return {static_cast<BYTE>((((value & ~1u) | flag * 32) * 4) & 0xFC), static_cast<BYTE>(value & 1)};
}
constexpr unsigned kCrystalLoad = 39;
constexpr CrystalLoad kLoad = encodeCrystalLoad(kCrystalLoad);
static_assert(kLoad.reg33Bits2to7 == 0xF0 && kLoad.reg34Bit3 == 1);

// Lower end of the VCO octave setPll accepts; the upper end is twice this, exclusive.
constexpr ULONG kVcoStartChipSet = 2200000;
constexpr ULONG kVcoStartChipClear = 2270000;

// Output divider settings by divider index (2, 4, 8, 16, 32, 64).
struct DividerSetting {
  BYTE reg45Bits2to3;
  BYTE reg46Bits0to1;
  BYTE reg32Bits0to1;
  BYTE reg17Bit7;
};
constexpr DividerSetting kDividers[] = {{0, 1, 0, 0}, {0, 1, 0, 0}, {1, 2, 1, 1},
                                        {2, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}};

// The comparison reference and how long the loop takes to settle with it.
struct Reference {
  ULONG kHz;
  BYTE reg34Bits0to1;
  ULONG settleMs;
};
constexpr Reference kRef24000 = {24000, 0, 10};
constexpr Reference kRef12000 = {12000, 2, 20};
constexpr Reference kRef6000 = {6000, 3, 40};

// Used with LO + IF when choosing the reference and with the RF itself in tune.
constexpr bool inIsdbTLowReferenceBand(ULONG kHz) { return kHz >= 478000 && kHz < 482000; }

// The calibrations pass kNoStandard and so stay on 24000. Otherwise, below 380500 kHz an even
// multiple of 12000 in LO + IF picks 12000: a sum of 220000 gives 18, hence 12000, while 205000
// gives 17 and keeps 24000.
Reference chooseReference(ULONG loKHz, ULONG sumKHz, ULONG standard) {
  if (standard != kNoStandard && loKHz < 380500 && (sumKHz / 12000) % 2 == 0) return kRef12000;
  if (standard != kNoStandard && loKHz >= 380500 && standard == kR850StandardIsdbT && inIsdbTLowReferenceBand(sumKHz))
    return kRef6000;
  return kRef24000;
}

// ---- Gain ----

enum class GainOp { kAsIs, kSevenMinus, kFifteenMinus };
// One gain field and where it goes. The inverted ops expect values of at most 7 or 15; a larger
// one would wrap and be cut by the mask.
struct GainBits {
  BYTE field;
  BYTE reg;
  BYTE mask;
  GainOp op = GainOp::kAsIs;
};
// The fields that go to one register field each; 4, 9/13, 10/14, 12 and 15 are applied in code.
constexpr GainBits kGainBits[] = {
    {0, 38, 0x07, GainOp::kSevenMinus}, {1, 39, 0xFF}, {2, 38, 0x70, GainOp::kSevenMinus}, {3, 42, 0xFF},
    {5, 40, 0xF0, GainOp::kFifteenMinus}, {6, 26, 0x0C}, {7, 26, 0xC0}, {8, 40, 0x0F, GainOp::kFifteenMinus},
    {11, 22, 0xC0}, {16, 13, 0x20}, {17, 44, 0xF0}, {18, 45, 0xF0}, {19, 37, 0x04}, {20, 25, 0x40},
    {21, 37, 0xC0}, {22, 46, 0x0C}, {23, 11, 0x80}, {24, 25, 0x02}, {25, 19, 0x07}, {26, 10, 0x40},
    {27, 10, 0x10}, {28, 24, 0x03}, {29, 17, 0x10}, {30, 13, 0x06}, {31, 21, 0x10}, {32, 46, 0x80},
    {33, 31, 0x02},
};

// Field 15 selects the mixer's bias trio: register 45 bits 0-1, 31 bit 0, 32 bit 5.
struct BiasTrio {
  BYTE value;
  BYTE reg45Bits0to1;
  BYTE reg31Bit0;
  BYTE reg32Bit5;
};
constexpr BiasTrio kBiasTrios[] = {{1, 3, 1, 1}, {2, 3, 0, 0}, {4, 3, 0, 1}};

// Changes the shadow only; the block write at the end of tune sends it. The masks leave alone the
// divider bits setPll put in registers 32, 45 and 46.
void applyGain(Tuner& t, const GainRecord& g) {
  for (const GainBits& b : kGainBits) {
    unsigned v = g[b.field];
    if (b.op == GainOp::kSevenMinus) v = 7 - v;
    if (b.op == GainOp::kFifteenMinus) v = 15 - v;
    t.setBits(b.reg, b.mask, v);
  }
  // Field 4 is always 0.
  t.setBits(18, 0x04, 0);
  t.setBits(16, 0x40, 0);
  // Replaces the whole register, with field 13 as the high half and field 9 as the low: 0x90 | 9 =
  // 0x99.
  t.reg(41) = static_cast<BYTE>(g[13] | g[9]);
  t.reg(43) = static_cast<BYTE>(g[14] | g[10]);
  // With the flag set the field is three bits wide, because bit 0 of register 44 then belongs to
  // setUpStandard. ISDB-T's field 12 gives 7 - 6 = 1 here and 15 - 12 = 3 in the other case.
  if (t.state().chipFlag)
    t.setBits(44, 0x0E, 7u - g[12]);
  else
    t.setBits(44, 0x0F, 15u - g[12]);
  for (const BiasTrio& trio : kBiasTrios) {
    if (trio.value != g[15]) continue;
    t.setBits(45, 0x03, trio.reg45Bits0to1);
    t.setBits(31, 0x01, trio.reg31Bit0);
    t.setBits(32, 0x20, trio.reg32Bit5);
  }
}

// ---- Standard set-up and tune ----

void adoptStandard(Instance& in, ULONG standard) {
  // Depends on chipFlag, so a record adopted before identification may not fit the chip;
  // setUpStandard looks it up afresh on each tune.
  const StandardLookup s = lookUpStandard(standard, in.chipFlag);
  in.standard = s.record;
  in.loBelow = s.loBelow;
  in.reg19Base = s.reg19Base;
}

// Brings the chip to the standard's set-up: base image on a change of standard, filter calibration
// the first time its row is used, then the standard's own bits. Must run before tune, which relies
// on the record and LO side adopted here.
bool setUpStandard(Tuner& t, ULONG standard) {
  Instance& in = t.state();
  if (standard != in.lastStandard && !t.writeImage(kInitialImage)) return false;
  // Recorded only once the image has been sent, so a failed write is tried again on the next call.
  in.lastStandard = standard;
  adoptStandard(in, standard);
  const StandardRecord& rec = in.standard;

  // Standards from 31 on share one result, which holds for them all because they also share the
  // calibration IF and bandwidth class.
  FilterResult& filter = in.filter[standardRow(standard)];
  if (!filter.calibrated) {
    BYTE code = 0;
    // A calibration cut short by a failed transfer measured nothing: it stays to be done.
    if (!calibrateFilter(t, rec.filterCalibrationIfKHz, rec.bandwidthClass, &code)) return false;
    filter = {1, code, in.calibrationHalfStep, in.calibrationBandwidth};
    // With the image calibration out of range, a filter at its widest and slowest is not believed.
    if (in.imageOutOfRange && filter.bandwidth == 3 && filter.code == 15 && standard < kStandardCount) {
      const FilterSetting d = filterDefault(standard);
      filter = {1, d.code, d.halfStep, d.bandwidth};
    }
    if (!t.writeImage(kInitialImage)) return false;
  }

  // Half step in bit 0, code in bits 1-4, bandwidth in bits 5-6. Code 6, half step 1 and bandwidth
  // 2 make 0x0C | 0x01 | 0x40 = 0x4D.
  t.reg(23) = static_cast<BYTE>((filter.code & 0x0F) << 1 | (filter.halfStep & 1) | (filter.bandwidth & 3) << 5 |
                                (rec.reg23Bit7 & 1) << 7);
  if (!t.write(23)) return false;
  if (!t.setAndWrite(24, 0xF0, rec.reg24Bits4to7)) return false;
  if (!t.setAndWrite(18, 0x40, rec.reg18Bit6)) return false;
  if (!t.setAndWrite(24, 0x0C, rec.reg24Bits2to3)) return false;
  if (!t.setAndWrite(47, 0x0C, rec.reg47Bits2to3)) return false;
  // Register 46 is only changed in the shadow in both branches; the write at the end sends it.
  if (in.chipFlag) {
    if (!t.setAndWrite(44, 0x01, (rec.reg44And46 >> 1) & 1)) return false;
    t.setBits(46, 0x10, rec.reg44And46 & 1);
  } else {
    t.setBits(46, 0x10, rec.reg44And46);
  }
  return t.write(46);
}

// Takes the chip from a prepared standard to a frequency: LO side, tracking, synthesiser, then
// gain and options in one final block. False means a refused frequency or a failed step, and
// earlier writes are not undone.
bool tune(Tuner& t, const R850_INFO& info) {
  Instance& in = t.state();
  const ULONG rf = info.RF_KHz;
  const ULONG standard = info.R850_Standard;
  in.gain = lookUpGain(standard, rf, in.chipFlag);
  if (rf < kMinRfKHz || rf > kMaxRfKHz) return false;

  // For standard 18 at 474000 kHz: 474000 - 5000 = 469000. The subtraction cannot wrap, as the RF
  // is at least 40000 and the largest IF in the table is 5600.
  const ULONG lo = in.loBelow ? rf - in.standard.ifKHz : rf + in.standard.ifKHz;
  if (!t.setAndWrite(19, 0x10, in.loBelow)) return false;
  if (!trackingAndImageCorrection(t, lo, standard)) return false;
  // setPll adds this IF to the LO to choose its reference and spur setting, so it must be updated
  // first.
  in.ifKHz = in.standard.ifKHz;
  if (!setPll(t, lo, standard)) return false;

  applyGain(t, in.gain);
  // Puts bit 5 back to its value in the initial image; setBits masks off the higher bits the shift
  // leaves.
  t.setBits(16, 0x20, kInitialImage[16 - kFirstRegister] >> 5);
  // Overrides what setUpStandard wrote to these bits. The next tune sets them up again, so this
  // does not linger outside the band.
  if (standard == kR850StandardIsdbT && inIsdbTLowReferenceBand(rf)) t.setBits(47, 0x0C, 0);
  t.setBits(25, 0x20, 0);
  if (info.R850_Option1 == 1) {
    t.setBits(8, 0xC0, 3);
    t.setBits(10, 0x02, 1);
  } else {
    t.setBits(8, 0xC0, 1);
    t.setBits(10, 0x02, 0);
  }
  // Inverted: a nonzero option clears the bit.
  t.setBits(34, 0x04, info.R850_Option2 != 0 ? 0 : 1);
  return t.writeShadow();
}

}  // namespace

// ---- Instance and transfers ----

Instance* instanceOf(BYTE TunerDeviceID) {
  const ULONG index = R850_InstanceOf(TunerDeviceID);
  return index < kR850Instances ? &g_instances[index] : nullptr;
}

// Leaves the shadow, filter results and standard records as they are. Clearing initialised is what
// makes the next R850_Init redo the calibrations and drop the filter results.
void resetInstance(Instance& in) {
  in.chipFlag = 1;
  in.ifKHz = 6000;
  in.crystalLevelFound = 3;
  in.crystalLevelUsed = 3;
  in.loBelow = 1;
  in.reg19Base = 7;
  std::memset(in.image, 0, sizeof in.image);
  in.initialised = 0;
  in.imageCalibrationDone = 0;
  in.imageOutOfRange = 0;
  in.calibrationBandwidth = 0;
  in.calibrationHalfStep = 0;
  in.lastStandard = kNoStandard;
}

// Touches the shadow only. The mask must be nonzero and its lowest set bit fixes the shift: mask
// 0x30 with value 2 writes 0x20. Value bits that fall outside the mask are dropped.
void Tuner::setBits(int r, BYTE mask, unsigned value) {
  BYTE& b = reg(r);
  const int shift = std::countr_zero(static_cast<unsigned>(mask));
  b = static_cast<BYTE>((b & ~mask) | ((value << shift) & mask));
}

bool Tuner::write(int r) {
  TunerRegister one{static_cast<BYTE>(r), reg(r)};
  return R850_I2C_Write(demodulator_, id_, &one) != 0;
}

bool Tuner::writeShadow() {
  TunerRegisterBlock block{};
  block.RegStartAddr = kFirstRegister;
  std::memcpy(block.Data, in_.shadow.data(), kShadowSize);
  block.Len = kShadowSize;
  return R850_I2C_Write_Len(demodulator_, id_, &block) != 0;
}

// The shadow takes the image before the transfer, so after a failure it may differ from what the
// chip holds.
bool Tuner::writeImage(const RegisterImage& image) {
  in_.shadow = image;
  TunerRegisterBlock block{};
  block.RegStartAddr = 0;  // registers 0..7 are read-only: zero fillers
  std::memcpy(block.Data + kFirstRegister, image.data(), kShadowSize);
  block.Len = kRegisterCount;
  return R850_I2C_Write_Len(demodulator_, id_, &block) != 0;
}

// On failure `out` is left untouched.
bool Tuner::readStatus(BYTE* out, int count) {
  TunerRegisterBlock block{};
  block.RegStartAddr = 0;
  block.Len = static_cast<BYTE>(count);
  if (R850_I2C_Read_Len(demodulator_, id_, &block) == 0) return false;
  std::memcpy(out, block.Data, static_cast<std::size_t>(count));
  return true;
}

void Tuner::delayMs(ULONG ms) { MultiTuner_Delay(ms); }

// ---- Shared tuning steps ----

bool trackingAndImageCorrection(Tuner& t, ULONG loKHz, ULONG standard) {
  // Each tracking field is put in its register bits and sent, followed by the image correction for
  // this LO. Fields e and f share register 16 and go out in one write.
  Instance& in = t.state();
  in.tracking = lookUpTracking(loKHz, standard);
  const TrackingRecord& tr = in.tracking;
  if (!t.setAndWrite(14, 0x0C, tr.d)) return false;
  t.setBits(16, 0x07, tr.e);
  t.setBits(16, 0x18, tr.f);
  if (!t.write(16)) return false;
  if (!t.setAndWrite(18, 0x03, tr.a)) return false;
  if (!t.setAndWrite(14, 0xF0, tr.b)) return false;
  if (!t.setAndWrite(15, 0x0F, tr.c)) return false;

  ImagePoint correction{};
  // The correction stays all zero until the image calibration is done, and also when its result
  // was out of range, so zeros are written rather than stale values.
  if (in.imageCalibrationDone && !in.imageOutOfRange) correction = in.image[in.loBelow ? tr.h : tr.g];
  // Mask 0x2F covers the magnitude in bits 0-3 and the sign in bit 5, leaving bit 4 as it was.
  if (!t.setAndWrite(20, 0x2F, correction.reg20)) return false;
  if (!t.setAndWrite(21, 0x2F, correction.reg21)) return false;
  return t.setAndWrite(21, 0xC0, correction.iqcap);
}

// Builds the divider, reference, integer and fractional settings in the shadow, sends them in one
// block, waits for the loop to settle and then sets register 47 bit 1. Expects in.ifKHz to be
// current. Returns false for an LO no divider can serve or when a transfer fails.
bool setPll(Tuner& t, ULONG loKHz, ULONG standard) {
  Instance& in = t.state();
  const bool chip = in.chipFlag != 0;
  t.setBits(32, 0x03, 0);
  t.setBits(46, 0x40, 1);
  t.setBits(37, 0x10, 0);
  t.setBits(12, 0x03, 0);
  t.setBits(11, 0x0C, 0);
  t.setBits(12, 0xC0, 0);
  t.setBits(11, 0x20, 0);
  t.setBits(11, 0x10, 1);
  t.setBits(9, 0x06, 0);
  t.setBits(34, 0xC0, 0);
  t.setBits(37, 0x20, 1);

  // The encoder clears bit 0 before multiplying by four, so its bit 2 is zero and the register's
  // own low three bits survive the OR.
  t.reg(33) = static_cast<BYTE>(kLoad.reg33Bits2to7 | (t.reg(33) & 0x07));
  if (!t.write(33)) return false;
  if (!t.setAndWrite(34, 0x08, kLoad.reg34Bit3)) return false;

  // Crystal drive for the lowest bands.
  const BYTE level = in.crystalLevelUsed;
  // Below 100000 kHz levels 0 and 1 give 2, level 2 gives 1 and level 3 gives 0. From 100000 to
  // 109999 the drive stays 0.
  BYTE drive = 0;
  if (loKHz < 100000)
    drive = level < 2 ? 2 : static_cast<BYTE>(3 - level);
  else if (loKHz >= 110000 && loKHz <= 129999)
    drive = level < 3 ? 1 : 0;
  t.setBits(34, 0x30, drive);

  const ULONG sum = in.ifKHz + loKHz;
  t.setBits(30, 0xE0, 0);
  const ULONG harmonic = sum / 12000;
  const bool spur = harmonic == 4 || harmonic == 10 || harmonic == 22 || harmonic == 24 || harmonic == 28;
  t.setBits(37, 0x02, spur ? 1 : 0);
  t.setBits(47, 0x02, 0);
  if (!chip) t.setBits(47, 0x01, 0);

  // The first output divider that puts the VCO in its octave. Below the octave of divider 64 the
  // chip cannot reach the LO: refuse rather than program a divider that was never chosen.
  const ULONG vcoStart = chip ? kVcoStartChipSet : kVcoStartChipClear;
  int index = -1;
  for (int i = 0; i < static_cast<int>(std::size(kDividers)); ++i) {
    // Widened to 64 bits so that the shift by up to 6 cannot overflow. For 469000 kHz with the
    // chip flag set, 938000 and 1876000 are too low and 3752000 fits, giving index 2 and divider
    // 8.
    const unsigned long long vco = static_cast<unsigned long long>(loKHz) << (i + 1);
    if (vco >= vcoStart && vco < 2ull * vcoStart) {
      index = i;
      break;
    }
  }
  if (index < 0) return false;
  const ULONG divider = 2u << index;
  const DividerSetting& ds = kDividers[index];
  t.setBits(45, 0x0C, ds.reg45Bits2to3);
  t.setBits(46, 0x03, ds.reg46Bits0to1);
  t.setBits(32, 0x03, ds.reg32Bits0to1);
  t.setBits(17, 0x80, ds.reg17Bit7);
  t.setBits(32, 0x10, 0);
  t.setBits(11, 0x01, 0);
  t.setBits(30, 0x1C, static_cast<unsigned>(index));

  const Reference ref = chooseReference(loKHz, sum, standard);
  t.setBits(34, 0x03, ref.reg34Bits0to1);

  const ULONG vco = divider * loKHz;
  // Counts steps of twice the reference. A VCO of 3752000 with 24000 gives nint 78 and a remainder
  // of 3752000 - 48000 * 78 = 8000. The remainder stays below 48000 and so fits a USHORT.
  ULONG nint = (vco / 2) / ref.kHz;
  USHORT frac = static_cast<USHORT>(vco - 2 * ref.kHz * nint);
  // Keeps the fraction away from the ends and the middle of its range. With 24000: below 375
  // becomes 0, above 47625 rounds up to the next integer, and values close to 24000 on either side
  // move out to 23812 or 24187. Exactly 24000 is kept.
  if (frac < ref.kHz / 64) {
    frac = 0;
  } else if (frac > ref.kHz * 127 / 64) {
    ++nint;
    frac = 0;
  } else if (frac > ref.kHz * 127 / 128 && frac < ref.kHz) {
    frac = static_cast<USHORT>(ref.kHz * 127 / 128);
  } else if (frac > ref.kHz && frac < ref.kHz * 129 / 128) {
    frac = static_cast<USHORT>(ref.kHz * 129 / 128);
  }
  // Encodes nint = 13 + 4 * ni + si with si in 0..3; 78 gives ni 16 and si 1. The VCO range keeps
  // nint well above 13, so the subtraction cannot wrap.
  const ULONG ni = (nint - 13) / 4;
  const ULONG si = nint - 13 - 4 * ni;
  t.setBits(27, 0x7F, ni);
  t.setBits(30, 0x03, si);
  t.setBits(32, 0xC0, frac == 0 ? 3 : 0);

  // Binary expansion of the fraction over 2 x reference, to 1/32768.
  ULONG sdm = 0;
  ULONG step = 2;
  ULONG rest = frac;
  // Each step that fits adds 65536 / step. For 8000 of 48000 the first hit is step 8, part 6000,
  // adding 8192; the sum ends at 10926, or 0x2AAE. A zero fraction skips the loop and leaves sdm
  // at 0.
  while (rest > 1) {
    const ULONG part = (2 * ref.kHz) / step;
    if (rest > part) {
      sdm += 32768 / (step / 2);
      rest -= part;
      if (step >= 32768) break;
    }
    step *= 2;
  }
  t.reg(28) = static_cast<BYTE>(sdm & 0xFF);
  t.reg(29) = static_cast<BYTE>((sdm >> 8) & 0xFF);

  if (!t.writeShadow()) return false;
  t.delayMs(ref.settleMs);
  // This bit was cleared before the block write and may rise only after the settling time, hence a
  // write of its own.
  t.setBits(47, 0x02, 1);
  if (!chip) t.setBits(47, 0x01, 0);
  return t.write(47);
}

}  // namespace r850

using namespace r850;

// Sends nothing to the chip. It only resets the record, so the next R850_SetPllData does the full
// R850_Init.
ULONG R850_Initialization(Demodulator* demodulator, BYTE TunerDeviceID) {
  Instance* in = instanceOf(TunerDeviceID);
  if (in == nullptr) return 0;
  resetInstance(*in);
  return 1;
}

ULONG R850_Init(Demodulator* demodulator, BYTE TunerDeviceID, ULONG R850_Standard) {
  MultiTuner_TraceFormat("(R850_Init) TunerDeviceID : 0x%x", TunerDeviceID);
  MultiTuner_TraceFormat("(R850_Init) R850_Standard : 0x%x", R850_Standard);
  Instance* in = instanceOf(TunerDeviceID);
  if (in == nullptr) return 0;
  resetInstance(*in);
  adoptStandard(*in, R850_Standard);
  Tuner t(*in, demodulator, TunerDeviceID);

  // A chip that answers 0x98 only after a few reads is the older one: the chip flag says which.
  for (int attempt = 0; attempt < kIdentificationReads; ++attempt) {
    BYTE id = 0;
    if (t.readStatus(&id, 1) && id == kIdentification) {
      in->chipFlag = attempt < kEarlyIdentificationReads ? 1 : 0;
      break;
    }
  }

  if (!in->initialised) {
    for (FilterResult& f : in->filter) f = {};
    in->imageOutOfRange = 0;
    // The done flag is set only after the calibration succeeds; while it is clear,
    // trackingAndImageCorrection applies no correction.
    if (!in->imageCalibrationDone) {
      if (!t.writeImage(kImageCalibrationImage)) return 0;
      if (!calibrateImage(t)) return 0;
      in->imageCalibrationDone = 1;
    }
    if (!t.writeImage(kInitialImage)) return 0;
    if (!checkCrystal(t)) return 0;
    // One level above the one found, capped at 3: 0 becomes 1, 2 becomes 3, and 3 stays.
    in->crystalLevelUsed = in->crystalLevelFound == 3 ? 3 : static_cast<BYTE>(in->crystalLevelFound + 1);
    in->initialised = 1;
  }

  const bool written = t.writeImage(kInitialImage);
  // Marks that no standard is laid over the initial image, so the first tune to a standard other
  // than 31 writes that image again.
  in->lastStandard = kNoStandard;
  return written ? 1 : 0;
}

ULONG R850_SetPllData(Demodulator* demodulator, BYTE TunerDeviceID, R850_INFO R850_Info) {
  MultiTuner_TraceFormat("(R850_SetPllData) R850_INFO.RF_KHz : %d", R850_Info.RF_KHz);
  MultiTuner_TraceFormat("(R850_SetPllData) R850_INFO.R850_Standard : 0x%x", R850_Info.R850_Standard);
  Instance* in = instanceOf(TunerDeviceID);
  if (in == nullptr) return 0;
  // Refused before anything reaches the chip.
  if (R850_Info.RF_KHz < kMinRfKHz || R850_Info.RF_KHz > kMaxRfKHz) return 0;
  // A tuner whose initialisation failed is in no known state: do not tune it.
  if (!in->initialised && R850_Init(demodulator, TunerDeviceID, R850_Info.R850_Standard) != 1) return 0;
  Tuner t(*in, demodulator, TunerDeviceID);
  // The order matters: tune computes the LO from the IF and LO side that setUpStandard has just
  // adopted.
  if (!setUpStandard(t, R850_Info.R850_Standard)) return 0;
  return tune(t, R850_Info) ? 1 : 0;
}
