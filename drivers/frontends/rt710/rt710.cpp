// The RT710 driver: identification, register image with the request's options, synthesiser, band
// registers and channel filter.
#include "drivers/frontends/rt710/rt710.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "drivers/boards/common/multituner.h"

namespace rt710 {
namespace {

constexpr int kRegisters = 16;
using Image = std::array<BYTE, kRegisters>;

// Indexed by register number. Each tune that identifies the chip copies one of these over the
// shadow, so settings of an earlier tune do not carry over; later steps change single fields on
// top.
constexpr Image kRT710Image = {0x40, 0x1D, 0x20, 0x10, 0x41, 0x50, 0xED, 0x25,
                               0x07, 0x58, 0x39, 0x64, 0x38, 0xE7, 0x90, 0x35};
constexpr Image kOtherImage = {0x00, 0x1C, 0x00, 0x10, 0x41, 0x48, 0xDA, 0x4B,
                               0x07, 0x58, 0x38, 0x40, 0x37, 0xE7, 0x4C, 0x59};

// Register 3 bits 4-7 of an RT710.
constexpr BYTE kRT710IdNibble = 7;
constexpr int kIdentificationBytes = 4;

constexpr ULONG kRT710MinKHz = 600000;
constexpr ULONG kOtherMinKHz = 200000;
constexpr ULONG kMaxKHz = 2400000;
constexpr ULONG kSynthesiserSettleMs = 10;

// The synthesiser: VCO window from 2350000 kHz, 24 MHz reference (48000 kHz per N step).
constexpr std::uint64_t kVcoLowKHz = 2350000;
constexpr std::uint64_t kStepKHz = 48000;

// Filter multipliers of roll-off modes 0..5.
constexpr ULONG kRollOffMultiplier[] = {115, 120, 125, 130, 135, 140};

// RT710 filter code and bit by the filter width W (upper bounds inclusive, the last exclusive).
struct FilterRow {
  std::uint64_t maxW;
  BYTE code;
  BYTE bit;
};
constexpr FilterRow kFilterRows[] = {
    {50000, 0, 0},   {73000, 0, 1},   {96000, 1, 0},   {104000, 1, 1},  {116000, 2, 0},  {126000, 2, 1},
    {134000, 3, 0},  {146000, 3, 1},  {158000, 4, 0},  {170000, 4, 1},  {178000, 5, 0},  {190000, 5, 1},
    {202000, 6, 0},  {212000, 6, 1},  {218000, 7, 0},  {234000, 7, 1},  {244000, 9, 1},  {246000, 10, 0},
    {262000, 10, 1}, {266000, 11, 0}, {282000, 11, 1}, {298000, 12, 1}, {318000, 13, 1}, {340000, 14, 1},
    {358000, 15, 1},
};
constexpr std::uint64_t kWideW = 380000;  // from here on, one code per 17400
constexpr std::uint64_t kWideStep = 17400;

// The shadow is what the driver last prepared for each register, not a read-back. It is edited
// before the transfer, so after a failed write it can differ from the chip.
struct Instance {
  Image shadow;
  BYTE rt710;
};
Instance g_instances[kRT710Instances];

Instance* instanceOf(BYTE id) {
  const ULONG index = RT710_InstanceOf(id);
  return index < kRT710Instances ? &g_instances[index] : nullptr;
}

// Places value in the field that mask selects and keeps the other bits. The shift is the mask's
// lowest set bit, so mask 0x0C with value 2 gives 0x08. The mask must be non-zero, and value bits
// beyond the field are dropped.
void setBits(BYTE& reg, BYTE mask, unsigned value) {
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  reg = static_cast<BYTE>((reg & ~mask) | ((value << shift) & mask));
}

// Binds one instance to a demodulator and tuner id for the length of a call. An edit through reg()
// reaches the chip only once write() or writeAll() sends it.
class Tuner {
 public:
  Tuner(Instance& in, Demodulator* d, BYTE id) : in_(in), d_(d), id_(id) {}
  BYTE& reg(int r) { return in_.shadow[static_cast<std::size_t>(r)]; }
  bool rt710() const { return in_.rt710 != 0; }

  bool write(int r) {
    TunerRegister t{static_cast<BYTE>(r), in_.shadow[static_cast<std::size_t>(r)]};
    return RT710_I2C_Write(d_, id_, &t) != 0;
  }
  bool writeAll() {
    TunerRegisterBlock block{};
    block.RegStartAddr = 0;
    std::copy(in_.shadow.begin(), in_.shadow.end(), block.Data);
    block.Len = kRegisters;
    return RT710_I2C_Write_Len(d_, id_, &block) != 0;
  }
  // The variant from register 3's identification nibble; false when the read failed (the buffer
  // then holds nothing of the chip's).
  bool identify() {
    TunerRegisterBlock block{};
    block.RegStartAddr = 0;
    // Reading starts at register 0, so four bytes are needed to reach register 3. On failure the
    // flag and the shadow keep their previous contents.
    block.Len = kIdentificationBytes;
    if (!RT710_I2C_Read_Len(d_, id_, &block) || block.Len < kIdentificationBytes) {
      MultiTuner_Trace("(RT710_SetFrequency) identification read failed !");
      return false;
    }
    in_.rt710 = (block.Data[3] >> 4) == kRT710IdNibble ? 1 : 0;
    return true;
  }

 private:
  Instance& in_;
  Demodulator* d_;
  BYTE id_;
};

// Edits the shadow only. It must run after identify(), because it branches on the variant, and
// after the image copy, which would erase its edits. Option4 tests for non-zero, while options 1,
// 2, 3 and 5 test for exactly 1, so a 2 there acts like 0.
void applyOptions(Tuner& t, const RT710_Set_Info& info) {
  setBits(t.reg(1), 0x04, info.RT710_Option1 == 1 ? 0 : 1);
  setBits(t.reg(3), 0x10, info.RT710_Option2 == 1 ? 0 : 1);
  setBits(t.reg(11), 0x10, info.RT710_Option3 == 1 ? 0 : 1);
  setBits(t.reg(13), 0x10, info.RT710_Option4 != 0 ? 0 : 1);
  setBits(t.reg(11), 0x08, info.RT710_Option5 == 1 ? 1 : 0);
  if (t.rt710()) {
    setBits(t.reg(14), 0x03, info.RT710_Option6 & 3);
  } else {
    setBits(t.reg(14), 0x01, info.RT710_Option6 >= 2 ? 1 : 0);
    setBits(t.reg(3), 0x0F, 0);
  }
}

bool synthesiser(Tuner& t, ULONG rfKHz) {
  const std::uint64_t f = rfKHz;
  // The window spans one octave from low. Raising low to f keeps divider 2 usable at the top:
  // 2400000 gives 2400000 to 4800000, which 2 * f just fits.
  const std::uint64_t low = std::max(kVcoLowKHz, f);
  const std::uint64_t high = 2 * low;
  struct Divider {
    std::uint64_t value;
    BYTE code;
  };
  constexpr Divider kDividers[] = {{2, 1}, {4, 0}, {8, 2}, {16, 3}};
  const Divider* divider = nullptr;
  for (const Divider& d : kDividers)
    if (d.value * f >= low && d.value * f <= high) {
      divider = &d;
      break;
    }
  // This needs f below 146875 kHz (2350000 / 16), which the range check in RT710_SetFrequency
  // already refuses.
  if (divider == nullptr) return false;
  const BYTE code = divider->code;

  // Bit 0 is enough for an RT710: from 600000 kHz up only dividers 2 (code 1) and 4 (code 0)
  // occur. The other variant also reaches 8 and 16, so it needs bit 1 of the code in register 8.
  setBits(t.reg(4), 0x01, code & 1);
  if (!t.write(4)) return false;
  if (!t.rt710()) {
    setBits(t.reg(8), 0x10, (code >> 1) & 1);
    if (!t.write(8)) return false;
    setBits(t.reg(4), 0xC0, code <= 1 ? 1 : 2);
    setBits(t.reg(12), 0x10, code <= 1 ? 1 : 0);
    if (!t.write(12) || !t.write(4)) return false;
  }

  const std::uint64_t vco = divider->value * f;
  std::uint64_t n = (vco / 2) / 24000;
  std::uint64_t fraction = vco - kStepKHz * n;
  // Remainders less than 375 kHz from a whole step are rounded to it, upward by taking the next n.
  // Those close to the half step are moved out to 23812 or 24187, while exactly 24000 is kept.
  if (fraction < 375) {
    fraction = 0;
  } else if (fraction > 47625) {
    ++n;
    fraction = 0;
  } else if (fraction >= 23813 && fraction <= 23999) {
    fraction = 23812;
  } else if (fraction >= 24001 && fraction <= 24186) {
    fraction = 24187;
  }
  // n lies between 48 and 100 here, so the subtraction cannot wrap and the quotient fits the low
  // six bits. For 1000000 kHz the VCO is 4000000 and n is 83, so the offset 70 gives 2 * 64 + 17 =
  // 145.
  const std::uint64_t nOffset = n - 13;
  t.reg(5) = static_cast<BYTE>((nOffset % 4) * 64 + nOffset / 4);
  if (!t.write(5)) return false;
  setBits(t.reg(4), 0x02, fraction == 0 ? 1 : 0);
  if (!t.write(4)) return false;

  // Builds fraction / 48000 as a 16-bit binary fraction by successive approximation: the step
  // 48000 / d carries the weight 65536 / d. A fraction of 16000 takes 12000 (16384), then 3000
  // (4096) and so on, ending at 21848: 0x55 in register 7, 0x58 in register 6. A zero fraction
  // skips the loop and both registers become 0.
  std::uint64_t d = 2;
  std::uint64_t sdm = 0;
  while (fraction > 1) {
    if (fraction > kStepKHz / d) {
      sdm += 32768 / (d / 2);
      fraction -= kStepKHz / d;
    }
    if (d >= 32768) break;
    d *= 2;
  }
  t.reg(7) = static_cast<BYTE>(sdm >> 8);
  t.reg(6) = static_cast<BYTE>(sdm);
  return t.write(7) && t.write(6);
}

bool bandRegisters(Tuner& t, ULONG rfKHz) {
  const bool midBand = rfKHz >= 1600000 && rfKHz <= 1949999;
  setBits(t.reg(2), 0x40, midBand ? 1 : 0);
  setBits(t.reg(8), 0x80, midBand ? 1 : 0);
  t.reg(10) = rfKHz < 1950000 ? 0x39 : 0x38;
  if (!t.write(10) || !t.write(2) || !t.write(8)) return false;
  // Mask 0x0C leaves the Option6 bits of this register as applyOptions set them.
  setBits(t.reg(14), 0x0C, rfKHz >= 2000000 ? 2 : 0);
  return t.write(14);
}

// The other variant's filter code from the (widened) filter symbol rate.
BYTE otherFilterCode(std::uint64_t rate, BYTE bit) {
  const std::uint64_t o = 20000 * std::uint64_t{bit};
  if (rate <= 15000)
    rate += 3000;
  else if (rate <= 20000)
    rate += 2000;
  else if (rate <= 30000)
    rate += 1000;
  const std::uint64_t x = 12 * rate;
  if (x < 88000 + o) return 0;
  if (x > 88000 + o && x <= 368000 + o) {
    const std::uint64_t span = x - o - 88000;
    std::uint64_t code = span / 20000;
    if ((span & 0xFFFF) % 20000 != 0) ++code;
    if (code >= 7) ++code;
    return static_cast<BYTE>(code);
  }
  if (x > 368000 + o && x <= 764000 + o) {
    // With the board's symbol rate 28860 widened to 34860, x is 418320; bit 1 makes the span
    // 30320, so the code is 1 + 15, rounded up to 17.
    const std::uint64_t span = x - o - 368000;
    std::uint64_t code = span / 20000 + 15;
    if ((span & 0xFFFF) % 20000 != 0) ++code;
    if (code >= 33)
      code += 3;
    else if (code >= 29)
      code += 2;
    else if (code >= 27)
      code += 3;
    else if (code >= 24)
      code += 2;
    else if (code >= 19)
      code += 1;
    return static_cast<BYTE>(code);
  }
  return 42;
}

}  // namespace
}  // namespace rt710

using namespace rt710;

ULONG RT710_Initialization(Demodulator*, BYTE TunerDeviceID) {
  Instance* in = instanceOf(TunerDeviceID);
  if (in == nullptr) return 0;
  // Provisional: the next successful identify() replaces it with what the chip reports.
  in->rt710 = 1;
  return 1;
}

ULONG RT710_Init(Demodulator*, BYTE TunerDeviceID) { return instanceOf(TunerDeviceID) != nullptr ? 1 : 0; }

ULONG RT710_SetFrequency(Demodulator* demodulator, BYTE TunerDeviceID, RT710_Set_Info info) {
  Instance* in = instanceOf(TunerDeviceID);
  if (in == nullptr) return 0;
  MultiTuner_TraceFormat("(RT710_Init) RT710_Set_Info.RF_KHz : %d", info.RF_KHz);
  MultiTuner_TraceFormat("(RT710_Init) RT710_Set_Info.SymbolRate_Kbps : %d", info.SymbolRate_Kbps);
  MultiTuner_TraceFormat("(RT710_Init) RT710_Set_Info.RT710_RollOff_Mode : 0x%x", info.RT710_RollOff_Mode);
  Tuner t(*in, demodulator, TunerDeviceID);
  if (!t.identify()) return 0;

  in->shadow = t.rt710() ? kRT710Image : kOtherImage;
  applyOptions(t, info);
  if (!t.writeAll()) return 0;

  const ULONG minKHz = t.rt710() ? kRT710MinKHz : kOtherMinKHz;
  // The limits depend on the variant, so they are checked after identification. By now the image
  // and options are already on the chip, even when the request is refused.
  if (info.RF_KHz < minKHz || info.RF_KHz > kMaxKHz) return 0;
  if (!synthesiser(t, info.RF_KHz)) return 0;
  MultiTuner_Delay(kSynthesiserSettleMs);

  std::uint64_t filterRate = info.SymbolRate_Kbps;
  if (t.rt710()) {
    if (!bandRegisters(t, info.RF_KHz)) return 0;
  } else {
    if (info.RT710_Option7 == 1) {
      setBits(t.reg(11), 0x02, 1);
      filterRate += 10000;
    } else {
      setBits(t.reg(11), 0x03, 0);
      if (filterRate >= 15000) filterRate += 6000;
    }
    if (!t.write(11)) return 0;
  }

  // Leaving the filter alone counts as success; register 15 then keeps the image's value.
  if (info.RT710_RollOff_Mode >= std::size(kRollOffMultiplier)) return 1;
  const std::uint64_t w = filterRate * kRollOffMultiplier[info.RT710_RollOff_Mode] / 10;
  if (w == 0) return 1;

  std::uint64_t code = 0;
  BYTE bit = 1;
  if (t.rt710()) {
    const FilterRow* row = std::find_if(std::begin(kFilterRows), std::end(kFilterRows),
                                        [w](const FilterRow& r) { return w <= r.maxW; });
    if (row != std::end(kFilterRows)) {
      code = row->code;
      bit = row->bit;
    } else if (w < kWideW) {
      code = 16;
    } else {
      // Rounds up to the next step. The board's request gives w = 28860 * 135 / 10 = 389610, which
      // is 9610 past kWideW, so the code is 17 and register 15 becomes 17 * 4 + 1 = 69.
      code = 16 + (w - kWideW) / kWideStep + ((w - kWideW) % kWideStep != 0 ? 1 : 0);
    }
  } else {
    bit = info.RT710_RollOff_Mode >= 2 ? 1 : 0;
    code = otherFilterCode(filterRate, bit);
  }
  t.reg(15) = static_cast<BYTE>(code * 4 + bit);
  return t.write(15) ? 1 : 0;
}

// Returns the live storage, not a copy: the next tune changes it in place.
const BYTE* RT710_Shadow(BYTE TunerDeviceID) {
  Instance* in = instanceOf(TunerDeviceID);
  return in ? in->shadow.data() : nullptr;
}

BYTE RT710_IsRT710(BYTE TunerDeviceID) {
  Instance* in = instanceOf(TunerDeviceID);
  return in ? in->rt710 : 0;
}
