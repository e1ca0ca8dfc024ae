// The IT9133's integrated tuner: its description for the demodulator, the band-edge calibration at
// initialisation, and the band, bandwidth, offset and LO values of a tune.
#include "drivers/frontends/it9133/it9133.h"

namespace {

// OFDM registers of the tuner (link where noted).
constexpr ULONG kOfdmTunerType = 0xEC86;
constexpr ULONG kOfdmDividerIndex = 0xED03;
constexpr ULONG kOfdmCalibrationCount = 0xED23;  // two bytes, little-endian
constexpr ULONG kOfdmCalibrationReady = 0xEC82;
constexpr ULONG kOfdmCalibrationByte = 0xED81;
constexpr ULONG kOfdmBandCode = 0x0160;
constexpr ULONG kOfdmBandwidthCode = 0xEC56;
constexpr ULONG kOfdmOffsetLow = 0xEC4D;
constexpr ULONG kOfdmOffsetHigh = 0xEC4E;
constexpr ULONG kOfdmLoLow = 0x015E;
constexpr ULONG kOfdmLoHigh = 0x015F;
constexpr ULONG kOfdmSecondLoLow = 0x01E1;
constexpr ULONG kOfdmSecondLoHigh = 0x01E2;
constexpr ULONG kOfdmSecondBandCode = 0x01E3;
// The chip's own GPIO line 8 (output value, output enable, function on).
constexpr ULONG kLinkGpio8Output = 0xD8CF;
constexpr ULONG kLinkGpio8Enable = 0xD8D0;
constexpr ULONG kLinkGpio8On = 0xD8D1;

// At 2 ms a poll this allows about 98 ms of waiting, plus the time of the reads themselves, before
// calibration counts as failed.
constexpr int kCalibrationPolls = 49;
constexpr ULONG kCalibrationPollMs = 2;
constexpr USHORT kChipIdWithFixedWait = 0x9175;
constexpr BYTE kVersionWithFixedWait = 1;
constexpr ULONG kFixedCalibrationWaitMs = 50;
// Index into the context's bandEdges of the one edge that initialisation replaces with a value
// worked out from the chip's own count; the default table holds 445000 there.
constexpr int kCalibratedEdge = 6;
constexpr BYTE kChannelPlanModeGpio = 1;
constexpr ULONG kGpio8HighAboveKHz = 176142;
constexpr ULONG kRfHighBandAboveKHz = 311999;
// The mask clears bits 3 and 4 and keeps the rest. The high-band value then sets bit 3, so bit 4
// is written as 0 on either side of the limit.
constexpr BYTE kRfControlKeep = 0xE7;
constexpr BYTE kRfControlHighBand = 0x08;

// k and r scale between kHz and LO units. Initialisation turns a count into an edge as k * count /
// (divider * r), and a tune goes the other way with divider * r * kHz / k, so both must use the
// same row.
struct TunerTypeRow {
  ULONG k;
  ULONG r;
  BYTE calibration;
};
constexpr TunerTypeRow kTunerTypes[] = {
    {2000, 3, 16},   // type 0
    {20480, 18, 6},  // type 1
    {640, 1, 6},     // any other
};
// The type byte comes from the chip and may hold any value; 2 and above share the last row, which
// keeps the index inside the table.
const TunerTypeRow& tunerTypeRow(BYTE type) { return kTunerTypes[type < 2 ? type : 2]; }

// Indexed by band, from 48 for band 0 down to 2 for band 8.
constexpr ULONG kDividers[] = {48, 32, 24, 16, 12, 8, 6, 4, 2};

// Upper edges (kHz) of band codes 0..6; above the last, code 7.
constexpr ULONG kBandCodeEdges[] = {440000, 484000, 533000, 587000, 645000, 710000, 782000};

struct BandwidthRow {
  USHORT kHz;
  BYTE code;
};
constexpr BandwidthRow kBandwidthCodes[] = {{5000, 0}, {5500, 1}, {6000, 2}, {6500, 3},
                                            {7000, 4}, {7500, 5}, {8000, 6}, {8500, 7}};
constexpr BYTE kDefaultBandwidthCode = 6;


// Reads a two-byte little-endian value.
ULONG readWord(IT9133Context* context, BYTE processor, ULONG address, USHORT* value) {
  // The caller's value changes only after a successful read, so a failed transfer leaves the
  // previous value in place.
  BYTE bytes[2] = {};
  const ULONG error = IT9133_ReadRegister(context, processor, address, 2, bytes);
  if (error == IT9133_ERROR_NONE) *value = static_cast<USHORT>(bytes[0] | bytes[1] << 8);
  return error;
}

// While a value read as 0, reads it again after 2 ms, at most 49 times.
template <typename T, typename Read>
ULONG pollWhileZero(T* value, Read read) {
  // The caller passes in a value it has already read, so a non-zero one returns at once without a
  // delay. A failed read ends the polling with its own error.
  for (int poll = 0; *value == 0 && poll < kCalibrationPolls; ++poll) {
    IT9133_Delay(kCalibrationPollMs);
    const ULONG error = read(value);
    if (error != IT9133_ERROR_NONE) return error;
  }
  // Testing the value again here lets the result of the last poll count.
  return *value == 0 ? IT9133_ERROR_CALIBRATION : IT9133_ERROR_NONE;
}

}  // namespace

// The edges must ascend, because ComputeLO takes the first one that is not below the frequency.
const ULONG IT9133BandEdgeTable[kIT9133BandEdges] = {53000, 74000, 111000, 148000, 222000, 296000, 445000, 573000};

const IT9133TunerDescriptionRecord IT9133TunerDescription = {
    IT9133Tuner_InitializeCallback,
    IT9133Tuner_FinalizeCallback,
    IT9133Tuner_SetFrequencyCallback,
    &IT9133TunerScriptCounts,
    IT9133TunerScript,
    0,
    0,
    0x70,
};

ULONG IT9133Tuner_InitializeCallback(IT9133Context* context) { return IT9133Tuner_Initialize(context); }

// Nothing is released or written here, so this succeeds whatever context it gets.
ULONG IT9133Tuner_FinalizeCallback(IT9133Context*) { return IT9133_ERROR_NONE; }

ULONG IT9133Tuner_SetFrequencyCallback(IT9133Context* context, ULONG bandwidthKHz, ULONG frequencyKHz) {
  return IT9133Tuner_SetFrequency(context, static_cast<USHORT>(bandwidthKHz), frequencyKHz);
}

// The index can be a raw byte from the chip, so values past the table fall back to 2. The result
// is never zero, which the division in Initialize relies on.
ULONG IT9133Tuner_GetDivider(ULONG band) { return band < 9 ? kDividers[band] : 2; }

// An edge belongs to the band below it: 440000 kHz gives code 0, 440001 gives 1, and anything
// above 782000 gives 7.
BYTE IT9133Tuner_GetBandCode(ULONG frequencyKHz) {
  BYTE code = 0;
  for (ULONG edge : kBandCodeEdges) {
    if (frequencyKHz <= edge) return code;
    ++code;
  }
  return code;
}

// Widths must match a row exactly; an unlisted one such as 7200 gets code 6, the same as 8000.
BYTE IT9133Tuner_GetBandwidthCode(USHORT bandwidthKHz) {
  for (const BandwidthRow& row : kBandwidthCodes)
    if (row.kHz == bandwidthKHz) return row.code;
  return kDefaultBandwidthCode;
}

// Must succeed before the first tune: it stores the scale factors and the calibrated edge that
// ComputeLO uses, and writes the calibration byte that SetFrequency reads back.
ULONG IT9133Tuner_Initialize(IT9133Context* context) {
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  BYTE type = 0;
  BYTE dividerIndex = 0;
  USHORT count = 0;
  ULONG error = IT9133_ReadByte(context, IT9133_PROCESSOR_OFDM, kOfdmTunerType, &type);
  if (error == IT9133_ERROR_NONE) error = IT9133_ReadByte(context, IT9133_PROCESSOR_OFDM, kOfdmDividerIndex, &dividerIndex);
  if (error == IT9133_ERROR_NONE) error = readWord(context, IT9133_PROCESSOR_OFDM, kOfdmCalibrationCount, &count);
  if (error != IT9133_ERROR_NONE) return error;

  const TunerTypeRow& row = tunerTypeRow(type);
  context->tunerType = type;
  context->tunerK = row.k;
  context->tunerR = row.r;

  // A count still at zero after the polls ends initialisation here, before it could turn the
  // calibrated edge into 0.
  error = pollWhileZero(&count, [context](USHORT* value) {
    return readWord(context, IT9133_PROCESSOR_OFDM, kOfdmCalibrationCount, value);
  });
  if (error != IT9133_ERROR_NONE) return error;
  // With type 1, divider index 6 and a count of 2347, this gives 20480 * 2347 / (6 * 18) = 445060
  // kHz, rounded down. Even the largest count, 65535, keeps the product within 32 bits.
  context->bandEdges[kCalibratedEdge] =
      row.k * count / (IT9133Tuner_GetDivider(dividerIndex) * row.r);

  BYTE chipVersion = 0;
  USHORT chipId = 0;
  error = IT9133_ReadByte(context, IT9133_PROCESSOR_LINK, IT9133_LINK_CHIP_VERSION, &chipVersion);
  if (error == IT9133_ERROR_NONE) error = readWord(context, IT9133_PROCESSOR_LINK, IT9133_LINK_CHIP_ID, &chipId);
  if (error != IT9133_ERROR_NONE) return error;
  // Both the id and the version must match for the fixed wait, which does not look at the ready
  // register. Other chips are polled and can fail with a calibration error.
  if (chipId == kChipIdWithFixedWait && chipVersion == kVersionWithFixedWait) {
    IT9133_Delay(kFixedCalibrationWaitMs);
  } else {
    const auto readReady = [context](BYTE* value) {
      return IT9133_ReadByte(context, IT9133_PROCESSOR_OFDM, kOfdmCalibrationReady, value);
    };
    BYTE ready = 0;
    error = readReady(&ready);
    if (error == IT9133_ERROR_NONE) error = pollWhileZero(&ready, readReady);
    if (error != IT9133_ERROR_NONE) return error;
  }

  // The calibration byte is written on trust: the tune reads it back.
  IT9133_WriteByte(context, IT9133_PROCESSOR_OFDM, kOfdmCalibrationByte, row.calibration);

  BYTE mode = 0;
  error = IT9133_ReadByte(context, IT9133_PROCESSOR_OFDM, IT9133_OFDM_CHANNEL_PLAN_MODE, &mode);
  if (error != IT9133_ERROR_NONE) return error;
  // In this mode SetFrequency drives GPIO 8 on each tune, so the line's output and function are
  // switched on here first.
  if (mode == kChannelPlanModeGpio) {
    error = IT9133_WriteMaskedRegister(context, IT9133_PROCESSOR_LINK, kLinkGpio8Enable, 0, 1, 1);
    if (error == IT9133_ERROR_NONE)
      error = IT9133_WriteMaskedRegister(context, IT9133_PROCESSOR_LINK, kLinkGpio8On, 0, 1, 1);
  }
  return error;
}

// The band is the number of edges below the frequency. For type 1 at 500000 kHz with the default
// edges, that is band 7 and divider 4: 4 * 18 * 500000 / 20480 = 1757.8, rounded to 1758, and the
// result is 1758 + 7 * 8192 = 59102.
USHORT IT9133Tuner_ComputeLO(const IT9133Context* context, ULONG frequencyKHz, BYTE* band, ULONG* divider,
                             ULONG* fraction) {
  BYTE b = 0;
  while (b < kIT9133BandEdges && context->bandEdges[b] < frequencyKHz) ++b;
  const ULONG d = IT9133Tuner_GetDivider(b);
  const ULONG x = d * context->tunerR * frequencyKHz;
  const ULONG k = context->tunerK;
  ULONG f = k == 0 ? 0 : x / k;
  // Rounds to nearest, with halves going up. A zero k, as in a context whose scale was never set,
  // gives fraction 0 instead of a division by zero.
  if (k != 0 && x % k >= k / 2) ++f;
  *band = b;
  *divider = d;
  *fraction = f;
  // The band's low three bits go above a 13-bit fraction, so bands 0 and 8 look alike in the
  // result; callers that need to tell them apart use the band output.
  return static_cast<USHORT>(f + (b & 7) * 8192u);
}

// Shifts the LO value by the calibration, scaled by the band's divider. For types 0 and 1, values
// below 32 raise it and others lower it by 64 - c. With type 1 at 500000 kHz (LO 59102, divider
// 4), calibration 6 gives 59102 + 12 = 59114, and 60 gives 59102 - 8 = 59094.
USHORT IT9133Tuner_ComputeOffset(const IT9133Context* context, ULONG frequencyKHz, BYTE calibration) {
  BYTE band = 0;
  ULONG divider = 0;
  ULONG fraction = 0;
  const ULONG base = IT9133Tuner_ComputeLO(context, frequencyKHz, &band, &divider, &fraction);
  const ULONG c = calibration;
  const ULONG below = static_cast<BYTE>(64 - calibration);  // 64 - c, modulo 256
  ULONG value = 0;
  switch (context->tunerType) {
    case 0:
      // Multiplying before dividing by 32 keeps the precision: c = 16 with divider 4 gives 576 /
      // 32 = 18.
      value = c < 32 ? base + 9 * c * divider / 32 : base - 9 * below * divider / 32;
      break;
    case 1:
      value = c < 32 ? base + c * divider / 2 : base - below * divider / 2;
      break;
    default:
      value = base - below * divider / 2;
      break;
  }
  return static_cast<USHORT>(value);
}

// Repeats the band code and LO calculation for half the frequency, without the calibration offset.
// A tune to 500000 kHz looks up 250000: band code 0, band 5, divider 8, and an LO value of 1758 +
// 5 * 8192 = 42718.
ULONG IT9133Tuner_SetSecondLO(IT9133Context* context, ULONG frequencyKHz) {
  const ULONG g = frequencyKHz / 2;
  ULONG error = IT9133_WriteByte(context, IT9133_PROCESSOR_OFDM, kOfdmSecondBandCode, IT9133Tuner_GetBandCode(g));
  if (error != IT9133_ERROR_NONE) return error;
  BYTE band = 0;
  ULONG divider = 0;
  ULONG fraction = 0;
  const USHORT lo = IT9133Tuner_ComputeLO(context, g, &band, &divider, &fraction);
  error = IT9133_WriteByte(context, IT9133_PROCESSOR_OFDM, kOfdmSecondLoLow, static_cast<BYTE>(lo));
  if (error != IT9133_ERROR_NONE) return error;
  return IT9133_WriteByte(context, IT9133_PROCESSOR_OFDM, kOfdmSecondLoHigh, static_cast<BYTE>(lo >> 8));
}

// Both registers that feed the calculation are read before anything is written, so a failed read
// leaves the previous tuning in place.
ULONG IT9133Tuner_SetFrequency(IT9133Context* context, USHORT bandwidthKHz, ULONG frequencyKHz) {
  if (context == nullptr) return IT9133_ERROR_NO_DEVICE;
  BYTE rfControl = 0;
  BYTE calibration = 0;
  ULONG error = IT9133_ReadByte(context, IT9133_PROCESSOR_OFDM, IT9133_OFDM_RF_CONTROL, &rfControl);
  if (error == IT9133_ERROR_NONE) error = IT9133_ReadByte(context, IT9133_PROCESSOR_OFDM, kOfdmCalibrationByte, &calibration);
  if (error != IT9133_ERROR_NONE) return error;

  // A register value of 0xFF becomes 0xEF at 500000 kHz and 0xE7 at 300000.
  const BYTE rf = static_cast<BYTE>((rfControl & kRfControlKeep) |
                                    (frequencyKHz > kRfHighBandAboveKHz ? kRfControlHighBand : 0));
  const USHORT offset = IT9133Tuner_ComputeOffset(context, frequencyKHz, calibration);
  BYTE band = 0;
  ULONG divider = 0;
  ULONG fraction = 0;
  const USHORT lo = IT9133Tuner_ComputeLO(context, frequencyKHz, &band, &divider, &fraction);
  const struct {
    ULONG address;
    BYTE value;
  } writes[] = {
      {kOfdmBandCode, IT9133Tuner_GetBandCode(frequencyKHz)},
      {kOfdmBandwidthCode, IT9133Tuner_GetBandwidthCode(bandwidthKHz)},
      {IT9133_OFDM_RF_CONTROL, rf},
      {kOfdmOffsetLow, static_cast<BYTE>(offset)},
      {kOfdmOffsetHigh, static_cast<BYTE>(offset >> 8)},
      {kOfdmLoLow, static_cast<BYTE>(lo)},
      {kOfdmLoHigh, static_cast<BYTE>(lo >> 8)},
  };
  // Writes go out in table order and stop at the first failure, which leaves the earlier registers
  // already holding the new channel's values.
  for (const auto& w : writes) {
    error = IT9133_WriteByte(context, IT9133_PROCESSOR_OFDM, w.address, w.value);
    if (error != IT9133_ERROR_NONE) return error;
  }

  BYTE mode = 0;
  error = IT9133_ReadByte(context, IT9133_PROCESSOR_OFDM, IT9133_OFDM_CHANNEL_PLAN_MODE, &mode);
  if (error != IT9133_ERROR_NONE) return error;
  if (mode == kChannelPlanModeGpio) {
    error = IT9133_WriteMaskedRegister(context, IT9133_PROCESSOR_LINK, kLinkGpio8Output, 0, 1,
                                       frequencyKHz > kGpio8HighAboveKHz ? 1 : 0);
    if (error != IT9133_ERROR_NONE) return error;
  }
  // The second LO is written last, and its result becomes the result of the whole tune.
  return IT9133Tuner_SetSecondLO(context, frequencyKHz);
}
