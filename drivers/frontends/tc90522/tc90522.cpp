// The TC90522's operations: initialisation, reset and channel search, transport stream id,
// partial reception, the lock check and the C/N and bit-error measurements.
#include <span>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/tc90522/tc90522.h"
#include "drivers/frontends/tc90522/tc90522_tables.h"

namespace tc90522 {
namespace {

// SystemGlobalCN: what the strength query read, for the quality query that follows it.
ULONG g_keptCn[kTC90522MaxTuners];

bool isPsk(BYTE id) { return TC90522_IsPsk(id) != FALSE; }

ULONG write(Demodulator* d, BYTE id, BYTE reg, BYTE value) {
  return isPsk(id) ? TC90522DemodulatorPSK_I2C_Write(d, id, reg, value)
                   : TC90522DemodulatorOFDM_I2C_Write(d, id, reg, value);
}

ULONG read(Demodulator* d, BYTE id, BYTE reg, BYTE* value) {
  return isPsk(id) ? TC90522DemodulatorPSK_I2C_Read(d, id, reg, value)
                   : TC90522DemodulatorOFDM_I2C_Read(d, id, reg, value);
}

// Writes the script in order; false at the first write that fails.
bool writeScript(Demodulator* d, BYTE id, std::span<const RegisterValue> script) {
  for (const RegisterValue& row : script)
    if (!write(d, id, row.reg, row.value)) return false;
  return true;
}

// A monitor value of `count` registers from `first` on, most significant first.
bool readWord(Demodulator* d, BYTE id, BYTE first, int count, std::uint32_t* value) {
  *value = 0;
  for (int i = 0; i < count; ++i) {
    BYTE byte = 0;
    if (!read(d, id, static_cast<BYTE>(first + i), &byte)) return false;
    *value = *value << 8 | byte;
  }
  return true;
}

// An OFDM half's frame sync, after latching its monitors.
bool ofdmSynchronised(Demodulator* d, BYTE id) {
  BYTE sync = 0;
  return write(d, id, kRegOfdmMonitorLatch, 0x00) && read(d, id, kRegOfdmSync, &sync) &&
         (sync & kOfdmSyncMask) >= kOfdmSyncLocked;
}

bool pskLocked(Demodulator* d, BYTE id) {
  BYTE status = 0;
  return read(d, id, kRegPskStatus, &status) && (status & kPskNotLocked) == 0;
}

// The raw C/N monitor of a locked half; false when there is none.
bool rawCn(Demodulator* d, BYTE id, std::uint32_t* raw) {
  if (isPsk(id)) {
    if (!pskLocked(d, id) || !readWord(d, id, kRegPskCn, 2, raw)) return false;
    MultiTuner_TraceFormat("(TC90522DemodulatorGetCN) cnmc : %d", *raw);
    return *raw >= kPskCnFloor;
  }
  if (!ofdmSynchronised(d, id) || !readWord(d, id, kRegOfdmCn, 3, raw)) return false;
  MultiTuner_TraceFormat("(TC90522DemodulatorGetCN) cndat : %d", *raw);
  return true;
}

// The bit-error value of a locked half, or false when there is none.
bool berValue(Demodulator* d, BYTE id, std::uint64_t* value) {
  std::uint32_t errors = 0;
  if (isPsk(id)) {
    if (!pskLocked(d, id) || !readWord(d, id, kRegPskErrors, 3, &errors)) return false;
    *value = std::uint64_t{errors} * kPskBerScale;
    return true;
  }
  std::uint32_t period = 0;
  if (!ofdmSynchronised(d, id) || !readWord(d, id, kRegOfdmErrors, 3, &errors) ||
      !readWord(d, id, kRegOfdmPeriod, 2, &period))
    return false;
  // No measuring period yet: no reading. A full error count over a short period runs past 32 bits.
  if (period == 0) return false;
  *value = (kOfdmBerScale / period) * errors;
  return true;
}

// C/N in hundredths of a dB from the raw monitor, interpolated between the whole-dB entries it lies
// between.
ULONG cnFromRaw(bool psk, std::uint32_t raw) {
  const std::uint32_t* table = psk ? kCnPsk : kCnOfdm;
  // The first entry the reading lies above; index k of the table is kCnFirstDb + k dB.
  int k = 0;
  while (k < kCnEntries && raw <= table[k]) ++k;
  if (k == 0) return 0;                               // above the 2 dB entry
  if (k == kCnEntries) return kCnLastDb * 100;        // at or below the 30 dB entry
  const std::uint32_t step = (table[k - 1] - table[k]) / 100;
  return static_cast<ULONG>((kCnFirstDb + k - 1) * 100 + (table[k - 1] - raw) / step);
}

ULONG berLevel(std::uint64_t value) {
  for (const BerBand& band : kBerBands)
    if (value <= band.maxValue) return band.level;
  return kBerWorstLevel;
}

}  // namespace
}  // namespace tc90522

using namespace tc90522;

ULONG TC90522_Initialization(Demodulator* demodulator, BYTE TunerDeviceID) {
  if (!TC90522_ValidTunerId(TunerDeviceID)) return 0;
  MultiTuner_Trace("(TC90522_Initialization) ******************** Stage 1 ********************");
  const bool stage1 = isPsk(TunerDeviceID) ? writeScript(demodulator, TunerDeviceID, kStage1Psk)
                                           : writeScript(demodulator, TunerDeviceID, kStage1Ofdm);
  MultiTuner_TraceFormat("(TC90522_Initialization) Result : 0x%x", stage1 ? 1 : 0);
  if (!stage1) return 0;
  if (!TC90522_Stage2Initialized(TunerDeviceID)) {
    MultiTuner_Trace("(TC90522_Initialization) ******************** Stage 2 ********************");
    // The registers the halves share: written through each half, whatever each write gives.
    const BYTE base = static_cast<BYTE>(TunerDeviceID & ~3);
    for (const HalfRegisterValue& row : kStage2)
      write(demodulator, static_cast<BYTE>(base + row.position), row.reg, row.value);
    TC90522_SetStage2Initialized(TunerDeviceID);
  }
  return 1;
}

ULONG TC90522_ResetInternal(Demodulator* demodulator, BYTE TunerDeviceID) {
  if (!TC90522_ValidTunerId(TunerDeviceID)) return 0;
  const bool ok = isPsk(TunerDeviceID) ? writeScript(demodulator, TunerDeviceID, kResetPsk)
                                       : writeScript(demodulator, TunerDeviceID, kResetOfdm);
  return ok ? 1 : 0;
}

ULONG TC90522_ChannelSearch(Demodulator* demodulator, BYTE TunerDeviceID) {
  if (!TC90522_ValidTunerId(TunerDeviceID)) return 0;
  MultiTuner_Delay(kSearchSettleMs);
  if (isPsk(TunerDeviceID)) return writeScript(demodulator, TunerDeviceID, kSearchPsk) ? 1 : 0;
  if (!writeScript(demodulator, TunerDeviceID, kSearchOfdm)) return 0;
  MultiTuner_Delay(kOfdmSearchLockMs);
  return 1;
}

ULONG TC90522_SetTSID(Demodulator* demodulator, BYTE TunerDeviceID, USHORT TSID) {
  if (!TC90522_ValidTunerId(TunerDeviceID) || !isPsk(TunerDeviceID)) return 0;
  if (!write(demodulator, TunerDeviceID, kRegTsidHigh, static_cast<BYTE>(TSID >> 8))) return 0;
  return write(demodulator, TunerDeviceID, kRegTsidLow, static_cast<BYTE>(TSID & 0xFF));
}

ULONG TC90522_SetPartialReceiption(Demodulator* demodulator, BYTE TunerDeviceID, ULONG enable) {
  if (!TC90522_ValidTunerId(TunerDeviceID) || isPsk(TunerDeviceID)) return 0;
  // A write that fails leaves the half in the other mode: say so.
  if (!writeScript(demodulator, TunerDeviceID, kPartialRestart)) return 0;
  return writeScript(demodulator, TunerDeviceID, enable ? std::span<const RegisterValue>(kPartialOn)
                                                        : std::span<const RegisterValue>(kPartialOff))
             ? 1
             : 0;
}

ULONG TC90522_CheckLock(Demodulator* demodulator, BYTE TunerDeviceID, ULONG* lock) {
  if (!TC90522_ValidTunerId(TunerDeviceID) || lock == nullptr) return 0;
  *lock = 0;
  if (isPsk(TunerDeviceID)) {
    BYTE status = 0;
    if (!read(demodulator, TunerDeviceID, kRegPskStatus, &status)) return 0;
    const bool locked =
        (status & kPskNotLocked) == 0 && TC90522_GetBERLevel(demodulator, TunerDeviceID) >= kBerLockLevel;
    for (const RegisterValue& row : locked ? kPskGateLocked : kPskGateUnlocked)
      write(demodulator, TunerDeviceID, row.reg, row.value);
    *lock = locked ? 1 : 0;
  } else {
    BYTE status = 0;
    if (!read(demodulator, TunerDeviceID, kRegOfdmStatus, &status)) return 0;
    MultiTuner_TraceFormat("(TC90522_CheckLock) Data(0x80) : 0x%x", status);
    bool locked = false;
    if ((status & kOfdmNoSignal) == 0) {
      BYTE sync = 0;
      if (!read(demodulator, TunerDeviceID, kRegOfdmSync, &sync)) return 0;
      MultiTuner_TraceFormat("(TC90522_CheckLock) Data(0xB0) : 0x%x", sync);
      locked = (sync & kOfdmSyncMask) >= kOfdmSyncLocked;
    }
    write(demodulator, TunerDeviceID, kRegOfdmGate, locked ? kOfdmGateLocked : kOfdmGateUnlocked);
    *lock = locked ? 1 : 0;
  }
  MultiTuner_TraceFormat("(TC90522_CheckLock) Lock : 0x%x", *lock);
  MultiTuner_TraceFormat("(TC90522_CheckLock) Result : 0x%x", 1);
  return 1;
}

ULONG TC90522DemodulatorGetCN(Demodulator* demodulator, BYTE TunerDeviceID) {
  if (!TC90522_ValidTunerId(TunerDeviceID)) return 0;
  std::uint32_t raw = 0;
  if (!rawCn(demodulator, TunerDeviceID, &raw)) return 0;
  return cnFromRaw(isPsk(TunerDeviceID), raw);
}

ULONG TC90522_GetBERLevel(Demodulator* demodulator, BYTE TunerDeviceID) {
  if (!TC90522_ValidTunerId(TunerDeviceID)) return 0;
  std::uint64_t value = 0;
  if (!berValue(demodulator, TunerDeviceID, &value)) return kBerWorstLevel;
  return berLevel(value);
}

ULONG TC90522_GetStrength(Demodulator* demodulator, BYTE TunerDeviceID, BYTE* strength) {
  if (!TC90522_ValidTunerId(TunerDeviceID) || strength == nullptr) return 0;
  const ULONG cn = TC90522DemodulatorGetCN(demodulator, TunerDeviceID);
  g_keptCn[TunerDeviceID] = cn;
  *strength = static_cast<BYTE>(cn / 100);
  MultiTuner_TraceFormat("(TC90522_GetStrength) SystemGlobalCN[TunerDeviceID] : %d", cn);
  MultiTuner_TraceFormat("(TC90522_GetStrength) Strength : %d", *strength);
  return 1;
}

ULONG TC90522_GetQuality(Demodulator*, BYTE TunerDeviceID, BYTE* quality) {
  if (!TC90522_ValidTunerId(TunerDeviceID) || quality == nullptr) return 0;
  *quality = static_cast<BYTE>(g_keptCn[TunerDeviceID] % 100);
  MultiTuner_TraceFormat("(TC90522_GetQuality) Quality : %d", *quality);
  return 1;
}

ULONG TC90522_KeptCN(BYTE TunerDeviceID) { return TC90522_ValidTunerId(TunerDeviceID) ? g_keptCn[TunerDeviceID] : 0; }
