// The HELENE tuner: creation, chip initialisation, terrestrial and satellite tunes, sleep.
#include "drivers/frontends/helene/helene.h"

#include <cstring>
#include <span>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/helene/helene_tables.h"
#include "drivers/frontends/sony/sony_access.h"

using namespace helene_tables;

namespace {

// One register write of a fixed sequence; a one-byte write with a mask other than 0xFF is masked.
struct HeleneWrite {
  // A single-byte entry goes out as one register write, masked or plain; a longer one goes out as
  // a block starting at this register.
  BYTE reg;
  // Number of bytes of data to send, 1 to 3. run does not check it against the array, so keep it
  // in step with the initialiser.
  BYTE size;
  BYTE data[3];
  // Selects the bits to change. It counts only when size is 1; run ignores it for longer entries.
  BYTE mask = 0xFF;
};

// Identity: the upper four bits of 0x7F.
constexpr BYTE kRegIdentity = 0x7F;
// Compared with the identity register after a shift right by four, so these are nibble values, not
// whole register bytes.
constexpr BYTE kIdentities[] = {0x1, 0x8};
// Non-zero after the wake-up when the chip failed to start.
constexpr BYTE kRegInitStatus = 0x1A;
constexpr BYTE kRegCalibration = 0x19;  // its upper four bits go to 0x95
constexpr BYTE kRegCalibrationCopy = 0x95;

constexpr HeleneWrite kInitWake[] = {
    {0x01, 1, {0x00}}, {0x67, 1, {0x00}}, {0x43, 1, {0x07}}, {0x5E, 3, {0x15, 0x00, 0x00}},
    {0x0C, 1, {0x14}}, {0x99, 2, {0x7A, 0x01}},
};
// The 0x81 block for crystal selector 0; bytes 0 to 2 are filled from the record.
constexpr BYTE kRegOscillator = 0x81;
// Kept constant as a template: ChipInitialize patches a local copy, never this table.
constexpr BYTE kOscillatorBlock[20] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC4, 0x40, 0x10, 0x00,
                                       0x45, 0x75, 0x07, 0x1C, 0x3F, 0x02, 0x10, 0x20, 0x0A, 0x00};
constexpr HeleneWrite kInitStart[] = {{0x9B, 1, {0x00}}};
constexpr HeleneWrite kInitCalibrate[] = {{0x17, 2, {0x90, 0x06}}};
constexpr HeleneWrite kInitFinish[] = {
    {0x74, 1, {0x02}}, {0x88, 1, {0x00}}, {0x87, 1, {0xC0}}, {0x80, 1, {0x01}}, {0x41, 2, {0x07, 0x00}},
};

// Terrestrial frequency range (kHz). The chip's frequency field holds 20 bits, so the range also
// stops at 0xFFFFF kHz.
constexpr ULONG kTerrestrialMinKHz = 1000;
// Lies above the 20-bit field's limit of 1,048,575 kHz, so that smaller limit is the one that ends
// the range in practice.
constexpr ULONG kTerrestrialMaxKHz = 1'200'000;
constexpr ULONG kFrequencyFieldMax = 0xFFFFF;
// Band edges of the terrestrial settings.
constexpr ULONG kBand1MaxKHz = 172'000;
// Both edges belong to the lower band: 172,000 kHz is still band 0, 172,001 is band 1, and 464,001
// is the first frequency of band 2.
constexpr ULONG kBand2MaxKHz = 464'000;

constexpr HeleneWrite kTerrestrialStart[] = {{0x01, 1, {0x00}}, {0x74, 1, {0x02}}, {0x87, 2, {0xC4, 0x40}}};
constexpr HeleneWrite kTerrestrialRfOn[] = {{0x67, 1, {0x00}, 0x02}};  // clear bit 1
constexpr BYTE kRegTerrestrialBlock = 0x68;
constexpr HeleneWrite kTerrestrialTuneEnd[] = {{0x88, 1, {0x00}}, {0x87, 1, {0xC0}}};
// The masked write to 0x67 clears bits 1 to 7, including the one kTerrestrialRfOn clears, and
// leaves bit 0 as it is.
constexpr HeleneWrite kTerrestrialToSleep[] = {
    {0x74, 1, {0x02}}, {0x67, 1, {0x00}, 0xFE}, {0x5E, 3, {0x15, 0x00, 0x00}}, {0x88, 1, {0x00}}, {0x87, 1, {0xC0}},
};

// Satellite frequency range (kHz, after the dish's converter) and the symbol rate of ISDB-S.
constexpr ULONG kSatelliteMinKHz = 500'000;
constexpr ULONG kSatelliteMaxKHz = 2'500'000;
constexpr ULONG kIsdbsSymbolRateKsps = 28860;
// Handed out in the satellite interface record. At this rate symbolRateByte reaches exactly its
// 0x24 cap in mode 30: 31 + 5 = 36.
constexpr ULONG kSymbolRateLimitKsps = 45000;

constexpr HeleneWrite kSatelliteStart[] = {
    {0x15, 1, {0x02}}, {0x43, 1, {0x06}}, {0x6A, 2, {0x00, 0x00}}, {0x75, 1, {0x99}},
    {0x9D, 1, {0x00}}, {0x61, 1, {0x07}}, {0x01, 1, {0x01}},
};
constexpr BYTE kRegSatelliteBlock = 0x04;
constexpr HeleneWrite kSatelliteTuneEnd[] = {{0x05, 1, {0x00}}, {0x04, 1, {0xC0}}};
// Sets register 0x01 back to 0x00 after kSatelliteStart has set it to 0x01. It runs both for sleep
// and before a change to terrestrial reception.
constexpr HeleneWrite kSatelliteToSleep[] = {
    {0x15, 1, {0x02}}, {0x43, 1, {0x07}}, {0x0C, 3, {0x14, 0x00, 0x00}},
    {0x01, 1, {0x00}}, {0x05, 1, {0x00}}, {0x04, 1, {0xC0}},
};

// Separates the terrestrial tune from its closing writes, and follows a completed satellite tune
// before success is returned.
constexpr ULONG kTuneSettleMs = 50;
constexpr ULONG kWakeSettleMs = 10;
constexpr ULONG kCalibrationMs = 1;

ULONG block(SonyHelene* h, BYTE reg, const BYTE* data, ULONG size) {
  return sony_access::asI2cError(sony_access::writeBlock(h->i2c, h->i2cAddress, reg, data, size));
}

// Sends the writes in table order and stops at the first failure. Writes already sent are not
// undone, so the chip can be left partway through a sequence; callers therefore update the
// recorded state only after success.
ULONG run(SonyHelene* h, std::span<const HeleneWrite> writes) {
  for (const HeleneWrite& w : writes) {
    ULONG result;
    if (w.size == 1 && w.mask != 0xFF)
      result = sony_i2c_WriteMasked(h->i2c, h->i2cAddress, w.reg, w.data[0], w.mask);
    else if (w.size == 1)
      result = sony_access::writeOne(h->i2c, h->i2cAddress, w.reg, w.data[0]);
    else
      result = sony_access::writeBlock(h->i2c, h->i2cAddress, w.reg, w.data, w.size);
    if (result != kSonyResultOk) return kSonyResultI2cError;
  }
  return kSonyResultOk;
}

ULONG read(SonyHelene* h, BYTE reg, BYTE* value) {
  return sony_access::asI2cError(sony_access::readRegister(h->i2c, h->i2cAddress, reg, value, 1));
}

// Both ends are included. Mode 0 is refused, so a cleared record's mode can never pass as a
// tunable one.
bool terrestrialMode(ULONG mode) { return mode >= kHeleneFirstTerrestrialMode && mode <= kHeleneLastTerrestrialMode; }
bool satelliteMode(ULONG mode) { return mode >= kHeleneFirstSatelliteMode && mode <= kHeleneLastSatelliteMode; }
// The analogue-television modes 1..8 have a field of their own in the frequency bytes.
bool analogueMode(ULONG mode) { return mode >= 1 && mode <= 8; }
// The narrow-band modes share another set of RF filter settings.
bool narrowMode(ULONG mode) { return mode == 23 || mode == 24 || mode == 27; }

// Forgets the tuned channel only. The state and the configuration stay, so each caller sets the
// state itself.
void clearChip(SonyHelene* h) {
  h->frequencyKHz = 0;
  h->mode = 0;
  h->symbolRateKsps = 0;
}

// Symbol-rate byte of the satellite block (at most 0x24).
BYTE symbolRateByte(ULONG mode, ULONG s) {
  const ULONGLONG r = s;  // wide: a caller's rate may be any 32-bit value
  ULONGLONG k;
  if (mode == kHeleneModeIsdbs) return 0x16;
  // The divisions round up, and the pieces meet at 4000 ksps, where either formula would also give
  // 5. In mode 30, 20,000 ksps gives (540,000 + 39,999) / 40,000 + 5 = 19; in mode 31 it gives
  // 64,999 / 5000 + 5 = 17.
  if (s <= 4000) k = 5;
  else if (mode == 30) k = s <= 10000 ? (47 * r + 39999) / 40000 : (27 * r + 39999) / 40000 + 5;
  else k = s <= 10000 ? 11 * (r + 909) / 10000 : (3 * r + 4999) / 5000 + 5;
  return static_cast<BYTE>(k > 0x24 ? 0x24 : k);
}

}  // namespace

// Fills the record without any bus access. The arguments are checked before the record is cleared,
// so a refused call leaves it unchanged. The state ends as created, in which tunes and sleep are
// refused until ChipInitialize has succeeded.
ULONG sony_tuner_helene_CreateCore(SonyHelene* helene, ULONG xtalSelector, BYTE i2cAddress, SonyI2c* i2c,
                                   ULONG flags) {
  if (helene == nullptr || i2c == nullptr) return kSonyResultBadArgument;
  const bool noSettingBytes = (flags & kHeleneFlagNoSettingBytes) != 0;
  if ((xtalSelector == 3 && !noSettingBytes) || (noSettingBytes && (flags & kHeleneFlagBit30) != 0))
    return kSonyResultNotSupported;
  if (xtalSelector > 2 && !noSettingBytes) return kSonyResultNotSupported;
  // The register values of the other crystals and of the chip's option flags are not known here.
  if (xtalSelector != 0 || flags != 0) return kSonyResultNotSupported;

  std::memset(helene, 0, sizeof *helene);
  helene->xtalSelector = xtalSelector;
  helene->i2cAddress = i2cAddress;
  helene->i2c = i2c;
  helene->flags = flags;
  helene->state = kHeleneStateCreated;
  helene->modeTable = kModeTable;
  helene->settingBytes[0] = kSettingBytes[0];
  helene->settingBytes[1] = kSettingBytes[1];
  return kSonyResultOk;
}

// Both interfaces point at the same chip record, so a tune through one changes the state the other
// works from. The interfaces are written only once the chip record has been accepted, and they
// keep pointers to it and to the I2C record, so both must outlive them.
ULONG sony_tuner_helene_Create(TerrestrialTunerInterface* terrestrial, SatelliteTunerInterface* satellite,
                               ULONG xtalSelector, BYTE i2cAddress, SonyI2c* i2c, ULONG flags, SonyHelene* helene) {
  if (terrestrial == nullptr || satellite == nullptr || i2c == nullptr || helene == nullptr)
    return kSonyResultBadArgument;
  const ULONG result = sony_tuner_helene_CreateCore(helene, xtalSelector, i2cAddress, i2c, flags);
  if (result != kSonyResultOk) return result;

  *terrestrial = {};
  terrestrial->i2cAddress = i2cAddress;
  terrestrial->i2c = i2c;
  terrestrial->flags = flags;
  terrestrial->Initialize = sony_tuner_helene_terr_Initialize;
  terrestrial->Tune = sony_tuner_helene_terr_Tune;
  // Sleep is overloaded on the interface type; the type of the slot picks the matching version
  // here and for the satellite interface below.
  terrestrial->Sleep = sony_tuner_helene_Sleep;
  terrestrial->Shutdown = sony_tuner_helene_Sleep;
  terrestrial->ReadRfLevel = nullptr;  // no caller reads the RF level
  terrestrial->helene = helene;

  *satellite = {};
  satellite->i2cAddress = i2cAddress;
  satellite->i2c = i2c;
  satellite->flags = flags;
  satellite->symbolRateLimitKsps = kSymbolRateLimitKsps;
  satellite->Initialize = sony_tuner_helene_sat_Initialize;
  satellite->Tune = sony_tuner_helene_sat_Tune;
  satellite->Sleep = sony_tuner_helene_Sleep;
  satellite->Shutdown = sony_tuner_helene_Sleep;
  satellite->AgcToRfLevel = nullptr;  // no caller reads the RF level
  satellite->helene = helene;
  return kSonyResultOk;
}

// The only way out of the created state. The order is identity, wake-up, oscillator block, status
// check, calibration, final writes. The state changes only at the very end, so a chip that fails
// its first initialisation still refuses tunes.
ULONG sony_tuner_helene_ChipInitialize(SonyHelene* h) {
  if (h == nullptr) return kSonyResultBadArgument;
  BYTE value = 0;
  ULONG result = read(h, kRegIdentity, &value);
  if (result != kSonyResultOk) return result;
  bool known = false;
  // A reading of 0x8F passes as 0x8, while 0x2F is refused before anything has been written to the
  // chip.
  for (BYTE id : kIdentities) known = known || (value >> 4) == id;
  if (!known) return kSonyResultNotSupported;

  result = run(h, kInitWake);
  if (result != kSonyResultOk) return result;
  BYTE oscillator[sizeof kOscillatorBlock];
  std::memcpy(oscillator, kOscillatorBlock, sizeof oscillator);
  // The mask keeps the table index within 0 to 3 whatever the record holds.
  oscillator[0] = kXtalBytes[h->xtalSelector & 3];
  // Bit 7 is set in both setting bytes, whatever the table supplies.
  oscillator[1] = static_cast<BYTE>(h->settingBytes[0] | 0x80);
  oscillator[2] = static_cast<BYTE>(h->settingBytes[1] | 0x80);
  result = block(h, kRegOscillator, oscillator, sizeof oscillator);
  if (result == kSonyResultOk) result = run(h, kInitStart);
  if (result != kSonyResultOk) return result;
  // The start-up needs this time before its status register is read.
  MultiTuner_Delay(kWakeSettleMs);

  result = read(h, kRegInitStatus, &value);
  if (result != kSonyResultOk) return result;
  if (value != 0) return kSonyResultNotReported;

  result = run(h, kInitCalibrate);
  if (result != kSonyResultOk) return result;
  MultiTuner_Delay(kCalibrationMs);
  // Read only after the calibration delay. The upper nibble moves down: a reading of 0xA7 writes
  // 0x0A to the copy register.
  result = read(h, kRegCalibration, &value);
  if (result == kSonyResultOk)
    result = sony_access::asI2cError(
        sony_access::writeOne(h->i2c, h->i2cAddress, kRegCalibrationCopy, static_cast<BYTE>(value >> 4)));
  if (result == kSonyResultOk) result = run(h, kInitFinish);
  if (result != kSonyResultOk) return result;

  clearChip(h);
  h->state = kHeleneStateSleep;
  return kSonyResultOk;
}

// The sequence depends on the band last tuned. A sleeping chip gets no writes and the call
// succeeds, so repeated calls are harmless; a chip never initialised gives the wrong-state result.
// If a write fails the state is kept, and the next call runs the same sequence again.
ULONG sony_tuner_helene_ChipSleep(SonyHelene* h) {
  if (h == nullptr) return kSonyResultBadArgument;
  ULONG result = kSonyResultOk;
  switch (h->state) {
    case kHeleneStateSleep: break;
    case kHeleneStateTerrestrial: result = run(h, kTerrestrialToSleep); break;
    case kHeleneStateSatellite: result = run(h, kSatelliteToSleep); break;
    default: return kSonyResultWrongState;
  }
  if (result != kSonyResultOk) return result;
  clearChip(h);
  h->state = kHeleneStateSleep;
  return kSonyResultOk;
}

// Programs the chip but does not finish the tune: the caller must wait and then call
// TerrestrialTuneEnd. Mode, range and state are all checked before the first write.
ULONG sony_tuner_helene_TerrestrialTune(SonyHelene* h, ULONG f, ULONG mode) {
  if (h == nullptr || h->modeTable == nullptr) return kSonyResultBadArgument;
  if (!terrestrialMode(mode)) return kSonyResultBadArgument;
  if (f < kTerrestrialMinKHz || f > kTerrestrialMaxKHz || f > kFrequencyFieldMax) return kSonyResultOutOfRange;
  if (h->state == kHeleneStateCreated) return kSonyResultWrongState;
  ULONG result = kSonyResultOk;
  // Leaving satellite reception needs its sleep sequence first. The recorded state stays satellite
  // until the last block is written, so a retry after a failure runs the sequence again.
  if (h->state == kHeleneStateSatellite) result = run(h, kSatelliteToSleep);
  if (result == kSonyResultOk) result = run(h, kTerrestrialStart);
  if (result != kSonyResultOk) return result;

  // The mode is the row index itself; the mode check above keeps it within 1 to 28.
  const BYTE* c = h->modeTable[mode].c;
  const bool narrow = narrowMode(mode);
  const BYTE filter[2] = {BYTE(narrow ? 0x16 : 0x10), BYTE(narrow ? 0x26 : 0x20)};
  const BYTE agc[2] = {0x00, BYTE(c[12] & 1)};
  const bool high = f > kBand2MaxKHz;
  // These defaults serve the modes that are neither analogue nor narrow. Analogue modes choose by
  // frequency, split at 464,000 kHz; narrow modes use one set for all frequencies.
  BYTE b4 = 0x02, b5 = 0xB4, b8 = 0x30;
  if (analogueMode(mode)) {
    b4 = high ? 0x08 : 0x20;
    b5 = high ? 0xB4 : 0x38;
    b8 = high ? 0x3C : 0x1C;
  } else if (narrow) {
    b4 = 0x10;
    b5 = 0x1C;
    b8 = 0x1C;
  }
  const BYTE rf[9] = {0xEE, 0x02, 0x1E, 0x67, b4, b5, 0x78, 0x08, b8};
  result = block(h, 0x91, filter, sizeof filter);
  if (result == kSonyResultOk) result = block(h, 0x9C, agc, sizeof agc);
  if (result == kSonyResultOk) result = block(h, 0x5E, rf, sizeof rf);
  if (result == kSonyResultOk) result = run(h, kTerrestrialRfOn);
  if (result != kSonyResultOk) return result;

  // Picks one of three neighbouring columns, c[2] to c[4] and c[5] to c[7]. For example, 557,143
  // kHz is band 2 and uses c[4] and c[7].
  const int band = f <= kBand1MaxKHz ? 0 : f <= kBand2MaxKHz ? 1 : 2;
  // The frequency goes out low byte first: 557,143 kHz is 0x88057, sent as 0x57, 0x80, 0x08. The
  // top byte's upper nibble is free for flags, so mode 8 adds 0xC0 in all and the other analogue
  // modes 0x80 without disturbing the frequency.
  BYTE frequencyTop = static_cast<BYTE>((f >> 16) & 0x0F);
  if (mode == 8) frequencyTop += 0x40;
  if (analogueMode(mode)) frequencyTop += 0x80;
  const bool wideIf = analogueMode(mode) || narrow;
  // In the second byte a c[0] of 0xFF is a marker that sets bit 7; otherwise its low three bits go
  // to bits 4 to 6. With c[1] = 5, a c[0] of 3 gives 0x35 and 0xFF gives 0x85.
  const BYTE tune[17] = {
      0x00,
      BYTE((c[0] == 0xFF ? 0x80 : (c[0] & 7) << 4) | (c[1] & 0x0F)),
      0x00,
      BYTE(c[2 + band] & 0x0F),
      BYTE((c[5 + band] & 7) | 0x20),
      BYTE(((c[8] & 3) << 4) | (c[9] & 3)),
      BYTE(c[10] & 0x1F),
      BYTE(c[11] & 0x1F),
      BYTE(f),
      BYTE(f >> 8),
      frequencyTop,
      0xFF,
      0x01,
      BYTE(wideIf ? 0xD9 : 0x99),
      BYTE(wideIf ? 0x0F : 0x00),
      0x24,
      0x87,
  };
  result = block(h, kRegTerrestrialBlock, tune, sizeof tune);
  if (result != kSonyResultOk) return result;

  // Must be set before TerrestrialTuneEnd, which refuses any other state.
  h->state = kHeleneStateTerrestrial;
  h->frequencyKHz = f;
  h->mode = mode;
  h->symbolRateKsps = 0;
  return kSonyResultOk;
}

ULONG sony_tuner_helene_TerrestrialTuneEnd(SonyHelene* h) {
  if (h == nullptr) return kSonyResultBadArgument;
  if (h->state != kHeleneStateTerrestrial) return kSonyResultWrongState;
  return run(h, kTerrestrialTuneEnd);
}

// Unlike the terrestrial tune, this one includes its own wait and closing writes, so no separate
// end call follows.
ULONG sony_tuner_helene_SatelliteTune(SonyHelene* h, ULONG f, ULONG mode, ULONG symbolRateKsps) {
  if (h == nullptr) return kSonyResultBadArgument;
  if (!satelliteMode(mode)) return kSonyResultBadArgument;
  if (f < kSatelliteMinKHz || f > kSatelliteMaxKHz) return kSonyResultOutOfRange;
  // The caller's rate is ignored for ISDB-S, and the chip record holds this fixed value.
  if (mode == kHeleneModeIsdbs) symbolRateKsps = kIsdbsSymbolRateKsps;
  if (h->state == kHeleneStateCreated) return kSonyResultWrongState;
  ULONG result = kSonyResultOk;
  if (h->state == kHeleneStateTerrestrial) result = run(h, kTerrestrialToSleep);
  if (result == kSonyResultOk) result = run(h, kSatelliteStart);
  if (result != kSonyResultOk) return result;

  // The frequency in 4 kHz steps, rounded to the nearest.
  const ULONG steps = (f + 2) / 4;
  const BYTE tune[18] = {0xC4, 0x40, 0x02, 0x00, 0xB4, 0x78, 0x08, 0x30, 0xFF,
                         0x02, 0x1E, symbolRateByte(mode, symbolRateKsps),
                         BYTE(steps), BYTE(steps >> 8), BYTE((steps >> 16) & 0x0F), 0xFF, 0x00, 0x01};
  result = block(h, kRegSatelliteBlock, tune, sizeof tune);
  if (result != kSonyResultOk) return result;
  MultiTuner_Delay(kWakeSettleMs);
  result = run(h, kSatelliteTuneEnd);
  if (result != kSonyResultOk) return result;

  h->state = kHeleneStateSatellite;
  // The same rounding as the steps above, so the record holds the frequency actually programmed.
  h->frequencyKHz = (f + 2) & ~ULONG{3};
  h->mode = mode;
  h->symbolRateKsps = symbolRateKsps;
  return kSonyResultOk;
}

// The first matching row wins, so a row for one bandwidth must stand before an any-bandwidth row
// of the same system. Without a match, mode is left unwritten.
ULONG sony_tuner_helene_TerrestrialMode(ULONG system, ULONG bandwidth, ULONG* mode) {
  if (mode == nullptr) return kSonyResultBadArgument;
  for (const TerrestrialModeRow& row : kTerrestrialModes) {
    if (row.system == system && (row.bandwidth == kAnyBandwidth || row.bandwidth == bandwidth)) {
      *mode = row.mode;
      return kSonyResultOk;
    }
  }
  return kSonyResultBadArgument;
}

ULONG sony_tuner_helene_SatelliteMode(ULONG system, ULONG* mode) {
  if (mode == nullptr) return kSonyResultBadArgument;
  for (const SatelliteModeRow& row : kSatelliteModes) {
    if (row.system == system) {
      *mode = row.mode;
      return kSonyResultOk;
    }
  }
  return kSonyResultBadArgument;
}

ULONG sony_tuner_helene_terr_Initialize(TerrestrialTunerInterface* tuner) {
  if (tuner == nullptr || tuner->helene == nullptr) return kSonyResultBadArgument;
  const ULONG result = sony_tuner_helene_ChipInitialize(tuner->helene);
  if (result != kSonyResultOk) return result;
  tuner->frequencyKHz = 0;
  tuner->system = 0;
  tuner->bandwidth = 0;
  return kSonyResultOk;
}

// Looks up the mode, programs the chip, waits, then closes the tune. A failure at any of these
// steps clears the interface's channel, so it never shows one that was not completed.
ULONG sony_tuner_helene_terr_Tune(TerrestrialTunerInterface* tuner, ULONG frequencyKHz, ULONG system,
                                  ULONG bandwidth) {
  if (tuner == nullptr || tuner->helene == nullptr) return kSonyResultBadArgument;
  ULONG mode = 0;
  ULONG result = sony_tuner_helene_TerrestrialMode(system, bandwidth, &mode);
  if (result == kSonyResultOk) result = sony_tuner_helene_TerrestrialTune(tuner->helene, frequencyKHz, mode);
  if (result == kSonyResultOk) {
    MultiTuner_Delay(kTuneSettleMs);
    result = sony_tuner_helene_TerrestrialTuneEnd(tuner->helene);
  }
  if (result != kSonyResultOk) {
    tuner->frequencyKHz = 0;
    tuner->system = 0;
    tuner->bandwidth = 0;
    return result;
  }
  tuner->frequencyKHz = frequencyKHz;
  tuner->system = system;
  tuner->bandwidth = bandwidth;
  return kSonyResultOk;
}

// Success here does not mean the chip is ready: a satellite tune is still refused until the
// terrestrial Initialize has succeeded.
ULONG sony_tuner_helene_sat_Initialize(SatelliteTunerInterface* tuner) {
  if (tuner == nullptr || tuner->helene == nullptr) return kSonyResultBadArgument;
  // The chip itself is initialised through the terrestrial interface.
  tuner->frequencyKHz = 0;
  tuner->system = 0;
  tuner->symbolRateKsps = 0;
  return kSonyResultOk;
}

ULONG sony_tuner_helene_sat_Tune(SatelliteTunerInterface* tuner, ULONG frequencyKHz, ULONG system,
                                 ULONG symbolRateKsps) {
  if (tuner == nullptr || tuner->helene == nullptr) return kSonyResultBadArgument;
  ULONG mode = 0;
  ULONG result = sony_tuner_helene_SatelliteMode(system, &mode);
  if (result == kSonyResultOk)
    result = sony_tuner_helene_SatelliteTune(tuner->helene, frequencyKHz, mode, symbolRateKsps);
  if (result != kSonyResultOk) return result;
  MultiTuner_Delay(kTuneSettleMs);
  // Keeps the values as the caller gave them; the rounded frequency and the ISDB-S rate are in the
  // chip record.
  tuner->frequencyKHz = frequencyKHz;
  tuner->system = system;
  tuner->symbolRateKsps = symbolRateKsps;
  return kSonyResultOk;
}

// Sleeps the shared chip whichever band it is in, but clears only this interface's record, and
// only on success. The satellite overload does the same for its own.
ULONG sony_tuner_helene_Sleep(TerrestrialTunerInterface* tuner) {
  if (tuner == nullptr || tuner->helene == nullptr) return kSonyResultBadArgument;
  const ULONG result = sony_tuner_helene_ChipSleep(tuner->helene);
  if (result != kSonyResultOk) return result;
  tuner->frequencyKHz = 0;
  tuner->system = 0;
  tuner->bandwidth = 0;
  return kSonyResultOk;
}

ULONG sony_tuner_helene_Sleep(SatelliteTunerInterface* tuner) {
  if (tuner == nullptr || tuner->helene == nullptr) return kSonyResultBadArgument;
  const ULONG result = sony_tuner_helene_ChipSleep(tuner->helene);
  if (result != kSonyResultOk) return result;
  tuner->frequencyKHz = 0;
  tuner->system = 0;
  tuner->symbolRateKsps = 0;
  return kSonyResultOk;
}
