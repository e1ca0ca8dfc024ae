// The IT9133 demodulator: the one-time initialisation (clocks, firmware, clock words, FCW, scripts,
// the integrated tuner, blocks and reset), the frequency control word, the ADC-dependent
// coefficient blocks, the channel acquisition with its channel-dependent register set, and the
// lock check.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "drivers/frontends/it9133/it9133.h"
#include "drivers/it9300_lib/firmware.h"

namespace {

constexpr BYTE L = IT9133_PROCESSOR_LINK;
constexpr BYTE O = IT9133_PROCESSOR_OFDM;

constexpr ULONG kInitialFrequencyKHz = 642000;

// Link registers.
constexpr ULONG kLinkCrystalSelect = 0xD800;
// Goes to the same register that IT9133_LoadFirmware sets to its download value. IT9133_Initialize
// writes it after a download and also when the firmware was already running.
constexpr BYTE kFirmwareControlRun = 0x1A;
constexpr ULONG kLinkF641 = 0xF641;
// OFDM registers.
constexpr BYTE kRfControlAtStart = 0xA8;
constexpr ULONG kOfdmCrystalWord = 0x0025;  // four bytes, low first
constexpr ULONG kOfdmAdcWord = 0xF1CD;      // three bytes, low first
constexpr ULONG kOfdmFcw = 0x0029;          // three bytes, low first
// The value 1 here halves the frequency control word and the coefficient words, so
// IT9133_ComputeFCW and IT9133_SetCoefficients read it back from the chip before they finish their
// values.
constexpr ULONG kOfdmHalving = 0x0045;
constexpr ULONG kOfdmStart = 0x0000;
constexpr ULONG kResetRegister = 0xCFFF;  // on both processors
constexpr ULONG kOfdmCoefficientsA = 0x011B;
constexpr ULONG kOfdmCoefficientsB = 0x0001;
constexpr ULONG kOfdmBandIndex = 0x004B;
constexpr ULONG kOfdmRegisterSetEnable = 0x01C6;
constexpr ULONG kOfdmLock1 = 0xF5A9;
constexpr ULONG kOfdmLock2[] = {0xF9F1, 0xF9F2, 0xF9F3};

constexpr ULONG kAdc20250 = 20250000;
constexpr ULONG kAdc20480 = 20480000;
// Keeps 23 bits, so a negative control word is stored in two's complement: -1 becomes 0x7FFFFF.
constexpr ULONG kFcwMask = 0x7FFFFF;

constexpr BYTE kCoefficients20250[24] = {94, 69, 91, 127, 86, 106, 77, 197, 44, 249, 43, 167,
                                         41, 58, 37, 27, 23, 1,  22, 83,  21, 22,  18, 250};
constexpr BYTE kCoefficientsOther[24] = {95, 87, 92, 137, 87, 101, 78, 168, 45, 124, 44, 38,
                                         41, 178, 37, 134, 23, 68, 22, 148, 21, 83, 19, 49};

// One set per supported ADC rate. The ULONG members are halved when the halving register reads 1;
// `h` and `l` are sent as they stand.
struct CoefficientValues {
  ULONG b, c, d, e, f, g;
  USHORT h, l;
};
constexpr CoefficientValues kValues20250 = {0x66BDBB, 0xCD750A, 0xCD7B76, 0x335EDD7, 0xCD81E2, 0x19AF6EB, 638, 411};
constexpr CoefficientValues kValues20480 = {0x659659, 0xCB265A, 0xCB2CB3, 0x32CB2CB, 0xCB330C, 0x1965966, 645, 406};

struct BandRange {
  ULONG low;
  ULONG high;
};
// Limits are in kHz and inclusive, and the position in the array is the index written to the chip.
// 300000 lies in two ranges and gets index 0, because the first match wins.
constexpr BandRange kBandIndexRanges[] = {{30000, 300000}, {300000, 1000000}, {1670000, 1680000}};

// Goes through read, modify and write, so bits 1 to 7 survive. `value` must be 0 or 1.
ULONG setBit0(IT9133Context* context, BYTE processor, ULONG address, BYTE value) {
  return IT9133_WriteMaskedRegister(context, processor, address, 0, 1, value);
}
// Writes the `count` low bytes of `value` at OFDM `address`, low byte first.
ULONG writeLittleEndian(IT9133Context* context, ULONG address, ULONG value, BYTE count) {
  // Room for four bytes, so `count` must not exceed 4. With count 3 the top byte is dropped:
  // 0x123456 goes out as 56 34 12.
  BYTE bytes[4];
  for (BYTE i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
  return IT9133_WriteRegister(context, O, address, count, bytes);
}

struct RegisterWrite {
  BYTE processor;
  ULONG address;
  BYTE value;
};
// Writes in array order and stops at the first error, leaving earlier entries written. The order
// of a table is therefore part of its meaning.
ULONG writeAll(IT9133Context* context, const RegisterWrite* writes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const ULONG error = IT9133_WriteByte(context, writes[i].processor, writes[i].address, writes[i].value);
    if (error != IT9133_ERROR_NONE) return error;
  }
  return IT9133_ERROR_NONE;
}
// Takes the length from the array type, so a table can gain or lose entries without a separate
// count to update.
template <std::size_t N>
ULONG writeAll(IT9133Context* context, const RegisterWrite (&writes)[N]) {
  return writeAll(context, writes, N);
}

// The channel of table A (mode 1, below 469000 kHz): centres 93143 + 6000 n.
BYTE channelA(ULONG f) {
  constexpr ULONG kFirst = 93143;
  constexpr ULONG kLast = kIT9133ChannelTableA - 1;
  if (f >= 465143) return kLast;
  if (f <= kFirst) return 0;
  // The early returns guarantee f > kFirst, so the unsigned subtraction cannot wrap. The division
  // finds the centre at or below f, and the next line moves up if the following centre is strictly
  // nearer. For 97000 the distances are 3857 and 2143, so the result is 1; a tie stays with the
  // lower channel.
  ULONG n = (f - kFirst) / 6000;
  if (n < kLast && kFirst + 6000 * (n + 1) - f < f - (kFirst + 6000 * n)) ++n;
  return static_cast<BYTE>(n > kLast ? kLast : n);
}

// The channel of table B (mode 1, from 469000 kHz): centres 473143 + 6000 n.
BYTE channelB(ULONG f) {
  constexpr ULONG kFirst = 473143;
  constexpr ULONG kLast = kIT9133ChannelTableB - 1;
  // Frequencies from 469000 up to the first centre fall here and take the first entry.
  if (f < kFirst) return 0;
  if (f > 767142) return kLast;
  ULONG n = (f - kFirst) / 6000;
  if (n < kLast && kFirst + 6000 * (n + 1) - f < f - (kFirst + 6000 * n)) ++n;
  return static_cast<BYTE>(n > kLast ? kLast : n);
}

// The channel number of table C (any other mode): VHF 7 to 13 (centres 135143 + 6000 n), 14 between
// the bands, UHF 14 to 69 (centres 389143 + 6000 n).
BYTE channelC(ULONG f) {
  // The split decides what happens between the bands: 399999 still gives 13, while 400000 gives
  // 14.
  if (f <= 399999) {
    if (f <= 177143) return 7;
    if (f > 213142) return 13;
    ULONG n = 7 + (f - 177143) / 6000;
    if (n < 13 && 135143 + 6000 * (n + 1) - f < f - (135143 + 6000 * n)) ++n;
    return static_cast<BYTE>(n > 13 ? 13 : n);
  }
  if (f <= 473142) return 14;
  if (f > 803146) return 69;
  // Nearest-centre rounding again, now on channel numbers. For 500000 the division gives 14 + 4 =
  // 18; its centre 497143 is 2857 away and the next one 3143, so 18 stands.
  ULONG n = 14 + (f - 473143) / 6000;
  if (n < 69 && 389143 + 6000 * (n + 1) - f < f - (389143 + 6000 * n)) ++n;
  return static_cast<BYTE>(n > 69 ? 69 : n);
}

constexpr BYTE kChannelPlanModeJapan = 1;
constexpr ULONG kTableBFromKHz = 469000;


}  // namespace

// Indexed by the low four bits of the crystal select register, so the order of the entries must
// match the chip's numbering. IT9133_Initialize refuses values beyond the table.
const IT9133CrystalEntry IT9133CrystalTable[kIT9133CrystalEntries] = {{12000, kAdc20250}, {20480, kAdc20480}};

// Byte 4 of a set belongs to 0xFBB8: the set's bytes 1 to 6 fill the run 0xFBB5..0xFBBA.
const USHORT IT9133ChannelRegisterAddresses[kIT9133RegisterSetBytes] = {0xFB25, 0xFBB5, 0xFBB6, 0xFBB7,
                                                                         0xFBB8, 0xFBB9, 0xFBBA};

// Rows differ only in bytes 1 and 2, which together form one 16-bit value. From row 17 on the
// subtraction borrows from the high byte: 0x3280 - 8 * 17 = 0x31F8.
const BYTE IT9133ChannelRegisterSet[kIT9133RegisterSets][kIT9133RegisterSetBytes] = {
    // {0x65, 0x3280 - 8 n (high, low), 0x04, 0x4A, 0x48, 0x40}
    {0x65, 0x32, 0x80, 0x04, 0x4A, 0x48, 0x40},  // 0
    {0x65, 0x32, 0x78, 0x04, 0x4A, 0x48, 0x40},  // 1
    {0x65, 0x32, 0x70, 0x04, 0x4A, 0x48, 0x40},  // 2
    {0x65, 0x32, 0x68, 0x04, 0x4A, 0x48, 0x40},  // 3
    {0x65, 0x32, 0x60, 0x04, 0x4A, 0x48, 0x40},  // 4
    {0x65, 0x32, 0x58, 0x04, 0x4A, 0x48, 0x40},  // 5
    {0x65, 0x32, 0x50, 0x04, 0x4A, 0x48, 0x40},  // 6
    {0x65, 0x32, 0x48, 0x04, 0x4A, 0x48, 0x40},  // 7
    {0x65, 0x32, 0x40, 0x04, 0x4A, 0x48, 0x40},  // 8
    {0x65, 0x32, 0x38, 0x04, 0x4A, 0x48, 0x40},  // 9
    {0x65, 0x32, 0x30, 0x04, 0x4A, 0x48, 0x40},  // 10
    {0x65, 0x32, 0x28, 0x04, 0x4A, 0x48, 0x40},  // 11
    {0x65, 0x32, 0x20, 0x04, 0x4A, 0x48, 0x40},  // 12
    {0x65, 0x32, 0x18, 0x04, 0x4A, 0x48, 0x40},  // 13
    {0x65, 0x32, 0x10, 0x04, 0x4A, 0x48, 0x40},  // 14
    {0x65, 0x32, 0x08, 0x04, 0x4A, 0x48, 0x40},  // 15
    {0x65, 0x32, 0x00, 0x04, 0x4A, 0x48, 0x40},  // 16
    {0x65, 0x31, 0xF8, 0x04, 0x4A, 0x48, 0x40},  // 17
    {0x65, 0x31, 0xF0, 0x04, 0x4A, 0x48, 0x40},  // 18
    {0x65, 0x31, 0xE8, 0x04, 0x4A, 0x48, 0x40},  // 19
    {0x65, 0x31, 0xE0, 0x04, 0x4A, 0x48, 0x40},  // 20
};

// The three channel tables hold row numbers of IT9133ChannelRegisterSet, so each entry must stay
// within 0..20. Tables A and B are indexed from 0 at their first centre.
const BYTE IT9133ChannelTableA[kIT9133ChannelTableA] = {
    7,  2,  7,  3,  13, 8,  5,  20, 17, 19, 16, 19, 15, 17, 10, 3, 7,  5,  2,  0,  19,
    18, 15, 12, 11, 9,  8,  2,  0,  1,  0,  19, 18, 16, 15, 13, 12, 20, 17, 11, 18, 0,
    5,  14, 3,  19, 12, 4,  11, 0,  3,  5,  8,  20, 14, 15, 14, 0,  16, 13, 20, 18, 20};
const BYTE IT9133ChannelTableB[kIT9133ChannelTableB] = {
    16, 14, 14, 13, 13, 1,  0,  19, 18, 9,  18, 15, 14, 16, 13, 20, 12, 1,  0,  18, 17, 16, 15, 14, 14,
    14, 13, 20, 6,  19, 1,  16, 15, 15, 14, 20, 7,  20, 12, 18, 11, 16, 0,  1,  1,  20, 20, 20, 17, 19};
// Indexed by the channel number itself, without an offset, which is why filler entries stand in
// front of channel 7.
const BYTE IT9133ChannelTableC[kIT9133ChannelTableC] = {
    0,  0,  0,  0,  0,  0,  0,                                                         // 0..6, never selected
    6,  3,  0,  5,  6,  1,  0,                                                         // VHF 7..13
    16, 14, 14, 13, 13, 1,  0,  19, 18, 9,  18, 15, 14, 16, 13, 20, 12, 1,  0,  18, 17,  // UHF 14..
    16, 15, 14, 14, 14, 13, 20, 6,  19, 1,  16, 15, 15, 14, 20, 7,  20, 12, 18, 11, 16,
    0,  1,  1,  20, 20, 20, 17, 19,                                                    // .. 63
    17, 19, 16, 18, 15, 15};                                                          // 64..69

// Converts Hz to MHz in fixed point with 19 fractional bits. 20250000 gives (20 << 19) + 2 * 65536
// = 0xA20000. The fraction is computed to 18 bits and doubled, so the lowest bit is always 0.
ULONG IT9133_ClockWord(ULONG hz) {
  const ULONG whole = hz / 1000000;
  // Needs 64 bits, because a remainder near 999999 shifted left by 18 no longer fits in 32.
  const std::uint64_t rest = hz % 1000000;
  return (whole << 19) + 2 * static_cast<ULONG>((rest << 18) / 1000000);
}

// Returns the first matching range's position, or 0xFF for a frequency in none of them, such as
// 1200000. IT9133_SetFrequency writes either result to the chip unchanged.
BYTE IT9133_BandIndex(ULONG frequencyKHz) {
  for (BYTE i = 0; i < sizeof kBandIndexRanges / sizeof kBandIndexRanges[0]; ++i)
    if (frequencyKHz >= kBandIndexRanges[i].low && frequencyKHz <= kBandIndexRanges[i].high) return i;
  return 0xFF;
}

// Frequency to channel, channel to row number. Outside mode 1, 500000 kHz is channel 18, whose
// table C entry is 13, so 0xFBB5 and 0xFBB6 later receive 0x32 and 0x18.
BYTE IT9133_SelectRegisterSet(BYTE channelPlanMode, ULONG frequencyKHz) {
  if (channelPlanMode == kChannelPlanModeJapan)
    return frequencyKHz < kTableBFromKHz ? IT9133ChannelTableA[channelA(frequencyKHz)]
                                         : IT9133ChannelTableB[channelB(frequencyKHz)];
  return IT9133ChannelTableC[channelC(frequencyKHz)];
}

// Folds the intermediate frequency into half the ADC rate, negates it and scales it so that the
// ADC rate equals 2^23. With a 20 MHz ADC and halving off, 5 MHz gives -2097152, stored as
// 0x600000; 15 MHz folds to -5 MHz and gives 0x200000.
ULONG IT9133_ComputeFCW(IT9133Context* context, ULONG adcHz, LONG ifHz, ULONG inversion, ULONG* fcw) {
  std::int64_t ifValue = ifHz;
  if (inversion == 1) ifValue = -ifValue;
  int sign = 1;
  if (ifValue < 0) {
    sign = -1;
    ifValue = -ifValue;
  }
  const std::int64_t adc = adcHz;
  while (ifValue > adc / 2) ifValue -= adc;
  // Together with the magnitude taken next, this makes the word the negative of the folded
  // frequency in both cases: a positive one flips the sign, and a negative one has already lost
  // its minus to the magnitude.
  if (ifValue >= 0) sign = -sign;
  std::uint64_t magnitude = static_cast<std::uint64_t>(ifValue < 0 ? -ifValue : ifValue);
  std::uint64_t whole = 0;
  if (adcHz != 0 && magnitude > adcHz) {
    whole = magnitude / adcHz;
    magnitude %= adcHz;
  }
  // Shifts by 22 and doubles afterwards, so the lowest bit of the unhalved word is 0. The 64-bit
  // type is needed because a magnitude of several million shifted this far overflows 32 bits.
  const std::uint64_t fraction = adcHz == 0 ? 0 : (magnitude << 22) / adcHz;
  std::int64_t v = static_cast<std::int64_t>((whole << 23) + 2 * fraction);
  if (sign < 0) v = -v;

  BYTE halving = 0;
  // Uses the mode currently in the chip, so a caller that wants a particular mode must write this
  // register first, as IT9133_SetFCW does.
  const ULONG error = IT9133_ReadByte(context, O, kOfdmHalving, &halving);
  if (error != IT9133_ERROR_NONE) return error;
  if (halving == 1) v /= 2;
  *fcw = static_cast<ULONG>(v) & kFcwMask;
  return IT9133_ERROR_NONE;
}

// Sets the halving mode and brings the control word into line with it, in the chip and in the
// context. The register write has to come first, because IT9133_ComputeFCW reads the mode back.
ULONG IT9133_SetFCW(IT9133Context* context, BOOLEAN halving) {
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  ULONG error = IT9133_WriteByte(context, O, kOfdmHalving, halving ? 1 : 0);
  if (error != IT9133_ERROR_NONE) return error;
  ULONG fcw = 0;
  error = IT9133_ComputeFCW(context, context->adcHz, IT9133TunerDescription.ifFrequencyHz,
                            IT9133TunerDescription.spectrumInversion, &fcw);
  if (error != IT9133_ERROR_NONE) return error;
  context->fcw = fcw;
  return writeLittleEndian(context, kOfdmFcw, fcw, 3);
}

// Clears the low two bits of the OFDM reset register, then writes a 24-byte table and a 36-byte
// block that both depend on the ADC rate. The block also depends on the halving mode in force at
// the time of the call.
ULONG IT9133_SetCoefficients(IT9133Context* context, ULONG adcHz) {
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  ULONG error = IT9133_WriteMaskedRegister(context, O, kResetRegister, 0, 2, 0);
  if (error != IT9133_ERROR_NONE) return error;
  error = IT9133_WriteRegister(context, O, kOfdmCoefficientsA, sizeof kCoefficients20250,
                               adcHz == kAdc20250 ? kCoefficients20250 : kCoefficientsOther);
  if (error != IT9133_ERROR_NONE) return error;
  // Only these two rates have a CoefficientValues set, so any other rate stops here, before the
  // block is built.
  if (adcHz != kAdc20250 && adcHz != kAdc20480) return IT9133_ERROR_UNSUPPORTED_ADC;

  // A copy, because halving shifts the values in place and the constants must remain whole for the
  // next call.
  CoefficientValues v = adcHz == kAdc20250 ? kValues20250 : kValues20480;
  BYTE halving = 0;
  error = IT9133_ReadByte(context, O, kOfdmHalving, &halving);
  if (error != IT9133_ERROR_NONE) return error;
  if (halving == 1) {
    // The shift drops the lowest bit: 0x66BDBB becomes 0x335EDD.
    for (ULONG* value : {&v.b, &v.c, &v.d, &v.e, &v.f, &v.g}) *value >>= 1;
  }
  // Eight big-endian words; the top byte keeps two bits (one for the first g, b and the second d).
  const struct {
    ULONG value;
    BYTE topMask;
  } words[] = {{v.e, 0x03}, {v.g, 0x01}, {v.f, 0x03}, {v.d, 0x03}, {v.c, 0x03}, {v.b, 0x01}, {v.g, 0x03}, {v.d, 0x01}};
  // Exactly eight words of four bytes and two values of two bytes. A further word needs a larger
  // block.
  BYTE block[36];
  BYTE* at = block;
  // For the first word at 20.25 MHz, 0x0335EDD7 gives 03 35 ED D7, the top byte masked with 0x03.
  for (const auto& w : words) {
    *at++ = static_cast<BYTE>((w.value >> 24) & w.topMask);
    *at++ = static_cast<BYTE>(w.value >> 16);
    *at++ = static_cast<BYTE>(w.value >> 8);
    *at++ = static_cast<BYTE>(w.value);
  }
  // These two go low byte first, unlike the words before them: 638 is 0x027E and is stored as 7E
  // 02.
  for (USHORT value : {v.h, v.l}) {
    *at++ = static_cast<BYTE>(value);
    *at++ = static_cast<BYTE>(value >> 8);
  }
  return IT9133_WriteRegister(context, O, kOfdmCoefficientsB, sizeof block, block);
}

// Clears three OFDM controls, sets the band index and, if enabled, the channel's registers, then
// tunes and finally writes 0 to the start register. After the first error the remaining steps are
// skipped, and currentFrequencyKHz keeps its old value.
ULONG IT9133_SetFrequency(IT9133Context* context, ULONG frequencyKHz) {
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  const RegisterWrite stop[] = {{O, 0x0040, 0}, {O, 0x0047, 0}};
  ULONG error = writeAll(context, stop);
  if (error == IT9133_ERROR_NONE) error = setBit0(context, O, 0xF999, 0);
  if (error == IT9133_ERROR_NONE) error = IT9133_WriteByte(context, O, kOfdmBandIndex, IT9133_BandIndex(frequencyKHz));
  BYTE setEnable = 0;
  if (error == IT9133_ERROR_NONE) error = IT9133_ReadByte(context, O, kOfdmRegisterSetEnable, &setEnable);
  if (error != IT9133_ERROR_NONE) return error;

  // When the enable register reads 0, the seven channel registers keep whatever they hold and the
  // plan mode is not read.
  if (setEnable != 0) {
    BYTE mode = 0;
    error = IT9133_ReadByte(context, O, IT9133_OFDM_CHANNEL_PLAN_MODE, &mode);
    if (error != IT9133_ERROR_NONE) return error;
    const BYTE* set = IT9133ChannelRegisterSet[IT9133_SelectRegisterSet(mode, frequencyKHz)];
    // Byte by byte, because the first address, 0xFB25, is not adjacent to the run that follows.
    for (int i = 0; i < kIT9133RegisterSetBytes; ++i) {
      error = IT9133_WriteByte(context, O, IT9133ChannelRegisterAddresses[i], set[i]);
      if (error != IT9133_ERROR_NONE) return error;
    }
  }

  // The bandwidth comes from the context, so it must be stored before this call;
  // IT9133_AcquireChannel does that.
  error = IT9133TunerDescription.setFrequency(context, context->bandwidthKHz, frequencyKHz);
  if (error == IT9133_ERROR_NONE) error = IT9133_WriteByte(context, O, kOfdmStart, 0);
  if (error != IT9133_ERROR_NONE) return error;
  context->currentFrequencyKHz = frequencyKHz;
  return IT9133_ERROR_NONE;
}

// Loads the coefficients for the ADC rate that IT9133_Initialize stored, then tunes. While adcHz
// is still 0, IT9133_SetCoefficients cannot return success, so no tuning is attempted.
ULONG IT9133_AcquireChannel(IT9133Context* context, USHORT bandwidthKHz, ULONG frequencyKHz) {
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  const ULONG error = IT9133_SetCoefficients(context, context->adcHz);
  if (error != IT9133_ERROR_NONE) return error;
  context->bandwidthKHz = bandwidthKHz;
  return IT9133_SetFrequency(context, frequencyKHz);
}

// The return value reports only whether the registers could be read; the lock state is in the two
// flags. All four reads must succeed before context or status changes, so an error leaves the
// previous flags in place.
ULONG IT9133_IsLocked(IT9133Context* context, IT9133LockStatus* status) {
  if (context == nullptr || status == nullptr) return IT9133_ERROR_NO_DEVICE;
  BYTE flag1 = 0;
  ULONG error = IT9133_ReadMaskedRegister(context, O, kOfdmLock1, 0, 1, &flag1);
  if (error != IT9133_ERROR_NONE) return error;
  BYTE flag2 = 0;
  for (ULONG address : kOfdmLock2) {
    BYTE bit = 0;
    error = IT9133_ReadMaskedRegister(context, O, address, 0, 1, &bit);
    if (error != IT9133_ERROR_NONE) return error;
    // One set bit among the three registers is enough to raise the second flag.
    flag2 |= bit;
  }
  context->lockFlag1 = flag1;
  context->lockFlag2 = flag2;
  status->lockFlag1 = flag1;
  status->lockFlag2 = flag2;
  return IT9133_ERROR_NONE;
}

// Brings the chip up in a fixed order: identify, choose clocks, load firmware if none runs, write
// clock and control words, run the scripts, start the tuner, enable and reset the blocks. An error
// returns at once and leaves `initialized` at 0, since it is set only at the very end.
ULONG IT9133_Initialize(IT9133Context* context) {
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  context->currentFrequencyKHz = kInitialFrequencyKHz;
  context->fcw = 0;
  context->initialized = 0;

  BYTE chipVersion = 0;
  BYTE chipId[2] = {};
  ULONG error = IT9133_ReadByte(context, L, IT9133_LINK_CHIP_VERSION, &chipVersion);
  if (error == IT9133_ERROR_NONE) error = IT9133_ReadRegister(context, L, IT9133_LINK_CHIP_ID, 2, chipId);
  ULONG version = 0;
  if (error == IT9133_ERROR_NONE) error = IT9133_GetFirmwareVersion(context, &version);
  if (error != IT9133_ERROR_NONE) return error;
  // A non-zero version means that an image is already running, and the download below is then
  // skipped.
  context->firmwareRunning = version != 0;

  context->firmwareImage = IT9133FirmwareImage;
  context->firmwareSegments = IT9133FirmwareSegmentTable;
  context->firmwareSegmentCount = &IT9133FirmwareSegmentCount;
  context->registerScriptCount = &IT9133RegisterScriptCount;
  context->registerScript = IT9133RegisterScript;

  BYTE crystal = 0;
  // Four bits allow values 0 to 15, hence the range check before the table is indexed.
  error = IT9133_ReadMaskedRegister(context, L, kLinkCrystalSelect, 0, 4, &crystal);
  if (error != IT9133_ERROR_NONE) return error;
  // A crystal the table does not know cannot clock the chip: stop before anything is set up.
  if (crystal >= kIT9133CrystalEntries) return IT9133_ERROR_UNSUPPORTED_ADC;
  context->crystalKHz = IT9133CrystalTable[crystal].crystalKHz;
  context->adcHz = IT9133CrystalTable[crystal].adcHz;

  const RegisterWrite hold[] = {{L, 0x4BFB, 0}, {L, kResetRegister, 0}};
  error = writeAll(context, hold);
  if (error != IT9133_ERROR_NONE) return error;

  if (!context->firmwareRunning) {
    // A real chip boots the vendor's image from the user's files.
    const BYTE* image = IT9300_deviceFirmware(context->device ? context->device->endeavour : nullptr,
                                              kIT9133FirmwareFile, kIT9133FirmwareLength, context->firmwareImage,
                                              "the IT9133 demodulator");
    if (image == nullptr) return IT9133_ERROR_FIRMWARE_FILE;
    Endeavour* endeavour = context->device ? context->device->endeavour : nullptr;
    // Taken before the download starts, so that both report calls below receive the state from
    // before this attempt.
    const LONG before = IT9300_faultMark(endeavour);
    std::string where;
    error = IT9133_LoadFirmware(context, image, context->firmwareSegments, *context->firmwareSegmentCount, &where);
    if (error != IT9133_ERROR_NONE) {
      // The device stays down, and says which image stopped where.
      char code[16];
      std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(error));
      char chip[48];
      std::snprintf(chip, sizeof chip, "the IT9133 demodulator at 0x%02X on I2C bus %u", context->i2cAddress,
                    static_cast<unsigned>(context->bus));
      // Version 0 means that the image arrived but did not come up, which is reported as a
      // refusal; other errors are reported as a download that stopped. Both carry the stage text
      // that IT9133_LoadFirmware left in `where`.
      if (error == IT9133_ERROR_FIRMWARE_VERSION_ZERO)
        IT9300_imageRefused(endeavour, before, kIT9133FirmwareFile, chip, where + ", error " + code);
      else
        IT9300_downloadStopped(endeavour, before, kIT9133FirmwareFile, chip, where + ", error " + code);
      return error;
    }
    // Reached only after IT9133_LoadFirmware has read a non-zero version from the booted image.
    context->firmwareRunning = 1;
  }

  // Applied to a freshly booted chip and to one that was already running, so both go through the
  // same setup from here on.
  const RegisterWrite run[] = {{L, IT9133_LINK_FIRMWARE_CONTROL, kFirmwareControlRun}, {O, IT9133_OFDM_RF_CONTROL, kRfControlAtStart},
                               {L, 0xE00C, 0},
                               {L, 0xD864, 0},
                               {L, kLinkF641, IT9133TunerDescription.linkF641}};
  error = writeAll(context, run);
  if (error == IT9133_ERROR_NONE) error = setBit0(context, O, 0xF5CA, 1);
  if (error == IT9133_ERROR_NONE) error = setBit0(context, O, 0xF715, 1);
  if (error == IT9133_ERROR_NONE)
    error = writeLittleEndian(context, kOfdmCrystalWord, IT9133_ClockWord(context->crystalKHz * 1000), 4);
  // Three bytes suffice for rates below 32 MHz; 20.48 MHz gives 0xA3D70A.
  if (error == IT9133_ERROR_NONE) error = writeLittleEndian(context, kOfdmAdcWord, IT9133_ClockWord(context->adcHz), 3);
  // A first control word, computed with whatever halving mode the chip holds at this point.
  // IT9133_SetFCW near the end fixes the mode and writes the word again.
  ULONG fcw = 0;
  if (error == IT9133_ERROR_NONE)
    error = IT9133_ComputeFCW(context, context->adcHz, IT9133TunerDescription.ifFrequencyHz,
                              IT9133TunerDescription.spectrumInversion, &fcw);
  if (error != IT9133_ERROR_NONE) return error;
  context->fcw = fcw;
  error = writeLittleEndian(context, kOfdmFcw, fcw, 3);
  if (error != IT9133_ERROR_NONE) return error;

  error = IT9133_LoadScript(context, *context->registerScriptCount, context->registerScript,
                            IT9133TunerDescription.scriptCounts, IT9133TunerDescription.script);
  if (error != IT9133_ERROR_NONE) return error;

  // The start register gets 1 before the tuner is initialised; IT9133_SetFrequency later writes 0
  // to it as its last chip access.
  const RegisterWrite start[] = {{O, kOfdmStart, 1}, {L, 0xD827, 0}, {L, 0xD829, 0}};
  error = writeAll(context, start);
  if (error == IT9133_ERROR_NONE) error = IT9133TunerDescription.initialize(context);
  if (error != IT9133_ERROR_NONE) return error;

  // Enable the blocks.
  error = setBit0(context, L, 0xF41A, 1);
  if (error == IT9133_ERROR_NONE) error = setBit0(context, O, 0xF985, 1);
  if (error == IT9133_ERROR_NONE) error = setBit0(context, L, 0xD91C, 1);
  if (error != IT9133_ERROR_NONE) return error;

  // The reset sequence on 0xCFFF.
  const struct {
    BYTE processor;
    BYTE width;
    BYTE value;
  } reset[] = {{O, 1, 0}, {L, 1, 0}, {O, 1, 0}, {L, 1, 0}, {O, 1, 0}, {O, 8, 0}, {O, 1, 1}, {O, 1, 0}};
  // The steps run strictly in table order. Width 1 changes bit 0 and keeps the other bits, while
  // the single width 8 step writes the whole OFDM byte without reading it. The last two entries
  // raise bit 0 and drop it again.
  for (const auto& r : reset) {
    error = IT9133_WriteMaskedRegister(context, r.processor, kResetRegister, 0, r.width, r.value);
    if (error != IT9133_ERROR_NONE) return error;
  }

  const RegisterWrite outputs[] = {{L, 0xD8FD, 1}, {L, 0xD833, 1}, {L, 0xD830, 0}, {O, 0xEC57, 0}, {O, 0xEC58, 0}};
  error = writeAll(context, outputs);
  // FALSE writes 0 to the halving register, so the coefficients loaded at the next acquisition are
  // the full values.
  if (error == IT9133_ERROR_NONE) error = IT9133_SetFCW(context, FALSE);
  if (error != IT9133_ERROR_NONE) return error;
  const RegisterWrite last[] = {{L, 0xD831, 0}, {L, 0xD832, 0}};
  error = writeAll(context, last);
  if (error != IT9133_ERROR_NONE) return error;
  context->initialized = 1;
  return IT9133_ERROR_NONE;
}
