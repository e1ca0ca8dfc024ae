// The standard BDA handlers (tuner node, demodulator node, PID filter, change sync) and the
// automation tables of the filter and its nodes. Values of the node sets are u32.
#include <iterator>
#include <vector>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/devproperty.h"
#include "drivers/it9300_lib/devproperty_bridge.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/property_target.h"
#include "drivers/it9300_lib/trace.h"
#include "platform/ks/bda.h"
#include "platform/ks/bdamedia.h"

namespace {

constexpr ULONG kNodeValueSize = sizeof(ULONG);
// Checked before the byte length of a PID map is worked out, so count * 4 cannot wrap. It also
// keeps a PID's list index (0 to 31) within the BYTE that DL_AddPID takes.
constexpr ULONG kMaxMappedPids = 32;
// Replies are u32, so a reader sees this as 0xFFFFFFFF.
constexpr LONG kNotSet = -1;
// Sent through the same u32 reply as a real strength (0xFFFF0001), so the reader must take the
// value as signed.
constexpr LONG kNoSignalStrength = -65535;
// A locked signal whose quality byte is below this reads as kLowQualityReported (the quality
// bytes of the ISDB boards are carrier-to-noise dB, which reads low on good channels).
constexpr BYTE kLowQualityThreshold = 20;
constexpr ULONG kLowQualityReported = 80;
constexpr ULONG kSampleTimeMs = 100;
constexpr ULONG kViterbi = 1;
// Two u32 words come before the PIDs in a map request. The count is the second word, at offset 4,
// and the first PID is at offset 8.
constexpr ULONG kPidMapHeader = 2 * sizeof(ULONG);

// One counter for the whole driver, not one per device or filter. Handlers of several filters may
// touch it at once, hence the atomic operations.
ULONG g_signalPresentQueries = 0;

// The node requests: the target and the u32 value; false when the request reaches no filter.
bool nodeTarget(PIRP irp, PVOID data, PropertyTarget* t) {
  // The null checks come first, so the resolver is not reached without an IRP and a data buffer.
  // Callers use the target only after a true result.
  return irp != nullptr && data != nullptr && ResolvePropertyTarget(irp, t);
}

// A slot without a demodulator reads as chip type 0, so the handlers can compare or switch on the
// type without a null check of their own.
BYTE chipOf(const PropertyTarget& t) { return t.fs->demodulator != nullptr ? t.fs->demodulator->chipType : 0; }

// The slot's tuner is streaming for another filter instance: its tuning is not this filter's.
bool tsRunningForOther(const PropertyTarget& t) {
  // Both conditions are needed: the filter instance that owns the running stream may still retune
  // it, and an idle slot may be tuned from any instance. The put handlers that ask this turn true
  // into STATUS_UNSUCCESSFUL before any device call.
  if (t.fs->tsRunning && t.fs->streamingFilter != t.filter) {
    DBGPRINT("%d TS is running!(%x ,%x)\n", t.slot, 0u, 0u);
    return true;
  }
  return false;
}

// Divides at most once: 11,000,000 becomes 11,000 and stays there, while 1,234,567 is returned as
// it is. Zero is a multiple of 1000 too and is excluded explicitly.
ULONG multipleOf1000Reduced(ULONG value) { return value != 0 && value % 1000 == 0 ? value / 1000 : value; }

// May be null, so each statistics handler tests it before reading. Those handlers answer from
// memory and make no DL_ call, so a status poll does not wait for the device mutex.
const Demodulator* cacheOf(const PropertyTarget& t) { return t.fs->demodulator; }

// ---- RF tuner node: KSPROPSETID_BdaFrequencyFilter

NTSTATUS GetTunerFrequency(PIRP, PKSIDENTIFIER, PVOID) {
  DBGPRINT("enter GetTunerFrequency\n");
  return STATUS_SUCCESS;
}

NTSTATUS PutTunerFrequency(PIRP irp, PKSIDENTIFIER, PVOID data) {
  DBGPRINT("enter PutTunerFrequency\n");
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (tsRunningForOther(t)) return STATUS_UNSUCCESSFUL;
  ULONG f = ReadU32(data);
  const BYTE chip = chipOf(t);
  // The reduction has to come before the comparison below, so that a satellite frequency is
  // compared and tuned in the same unit.
  if (chip == CHIP_FOR_DVBS) f = multipleOf1000Reduced(f);
  // A repeated put of the current frequency ends here without a device call, so it does not
  // disturb a running tune.
  if (f == t.fs->currentFrequency) {
    DBGPRINT("PutTunerFrequency:: frequeny is the same\n");
    return STATUS_SUCCESS;
  }
  ULONG error = Error_NO_ERROR;
  // This property carries only a frequency, so the bandwidth or symbol rate argument is passed as
  // 0. The bandwidth and symbol rate handlers do the reverse and pass 0 as the frequency. A chip
  // type without a case makes no device call and keeps Error_NO_ERROR.
  switch (chip) {
    case CHIP_FOR_DVBT:
    case CHIP_FOR_ISDBS:
    case CHIP_FOR_DVBT2:
    case CHIP_FOR_ATSC: error = DL_SetFreqBw(t.pdc, t.slot, f, 0); break;
    case CHIP_FOR_DVBS:
    case CHIP_FOR_DVBC: error = DL_SetFreqSr(t.pdc, t.slot, f, 0); break;
    case CHIP_FOR_ISDBT: error = DL_SetFreqBwISDBT(t.pdc, t.slot, f, 0); break;
    default: break;
  }
  return TuneResult(error, "DL_SetFreqBw/Sr Fail!");
}

NTSTATUS GetTunerFrequencyMultipler(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  return ReplyU32(irp, data, t.fs->frequencyMultiplier);
}

NTSTATUS PutTunerFrequencyMultipler(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  // Only stored for the matching get: PutTunerFrequency does not scale its value by it.
  t.fs->frequencyMultiplier = ReadU32(data);
  return STATUS_SUCCESS;
}

NTSTATUS TunerBandwidthGet(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  return ReplyU32(irp, data, t.fs->currentBandwidth);
}

NTSTATUS PutTunerBandwidth(PIRP irp, PKSIDENTIFIER, PVOID data) {
  DBGPRINT("enter PutTunerBandwidth\n");
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (tsRunningForOther(t)) return STATUS_UNSUCCESSFUL;
  // In MHz whether given in MHz or kHz, then in kHz.
  const ULONG b = ReadU32(data);
  // 8 and 8000 both give 8 here, and 8000 kHz below. The remainder by 256 keeps the product with
  // 1000 at 255,000 or less, so the range check that follows works on a value that has not
  // wrapped.
  const ULONG mhz = (b != 0 && b % 1000 == 0 ? b / 1000 : b) % 256;
  // The tune paths carry kHz in 16 bits: a wider band would tune to a wrapped value.
  if (mhz * 1000 > 0xFFFF) return STATUS_INVALID_PARAMETER;
  // The cast loses nothing after the check above: 65 MHz gives 65,000, which fits in 16 bits,
  // while 66 MHz gives 66,000 and has been refused.
  const auto khz = static_cast<USHORT>(mhz * 1000);
  if (khz == t.fs->currentBandwidth) {
    DBGPRINT("PutTunerBandwidth:: bandwidth is the same\n");
    return STATUS_SUCCESS;
  }
  ULONG error = Error_NO_ERROR;
  // DVB-T2 takes its own wrapper here, although PutTunerFrequency sends it through DL_SetFreqBw.
  // Chip types with no case, such as the satellite and cable ones that tune by symbol rate,
  // succeed without a device call.
  switch (chipOf(t)) {
    case CHIP_FOR_DVBT:
    case CHIP_FOR_ISDBS: error = DL_SetFreqBw(t.pdc, t.slot, 0, khz); break;
    case CHIP_FOR_DVBT2: error = DL_SetFreqBwStandCarr(t.pdc, t.slot, 0, khz); break;
    case CHIP_FOR_ISDBT: error = DL_SetFreqBwISDBT(t.pdc, t.slot, 0, khz); break;
    default: break;
  }
  return TuneResult(error, "DL_SetFreqBw Fail!");
}

NTSTATUS GetTunerPolarity(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (chipOf(t) != CHIP_FOR_DVBS) return STATUS_SUCCESS;
  const ULONG p = t.fs->polarisation;
  // A stored 0 means that no polarity has been put yet, and it is reported as 0xFFFFFFFF. Any
  // other value is returned as stored.
  return ReplyU32(irp, data, p == 0 ? static_cast<ULONG>(kNotSet) : p);
}

NTSTATUS PutTunerPolarity(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (chipOf(t) != CHIP_FOR_DVBS) return STATUS_SUCCESS;
  // Stored before the supply is switched, and it stays stored when DL_SetLNBPower fails, so a
  // later get returns the new value even after an error status.
  t.fs->polarisation = ReadU32(data);
  DBGPRINT("enter PutTunerPolarisation: tuner #%d Polarisation %d\n", t.slot, static_cast<int>(t.fs->polarisation));
  // The LNB supply follows the last power request (its words 0, 1 and 3; word 2 is 0).
  const BYTE on = t.fs->lnbPowerWords[0] == 1 ? 1 : 0;
  return DL_SetLNBPower(t.pdc, t.slot, on) == Error_NO_ERROR ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS GetTunerFrequencyRange(PIRP irp, PKSIDENTIFIER, PVOID data) {
  if (data == nullptr) return STATUS_INVALID_PARAMETER;
  // A constant answer that depends on no slot, so the request is not resolved to a filter.
  return ReplyU32(irp, data, static_cast<ULONG>(kNotSet));
}

NTSTATUS PutTunerFrequencyRange(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  // The range is printed and not stored, so a get still answers "not set" afterwards.
  DBGPRINT("enter PutTunerFrequencyRange: tuner #%d range %d\n", t.slot, static_cast<int>(ReadU32(data)));
  return STATUS_SUCCESS;
}

// ---- RF tuner node: KSPROPSETID_BdaLNBInfo (satellite only)

NTSTATUS getLnbValue(PIRP irp, PVOID data, ULONG FilterSlot::*field) {
  // The member pointer selects which FilterSlot value is returned, so the three getters below
  // share one set of checks. For a chip that is not DVB-S the request succeeds without a reply
  // value.
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (chipOf(t) != CHIP_FOR_DVBS) return STATUS_SUCCESS;
  return ReplyU32(irp, data, t.fs->*field);
}

NTSTATUS GetTunerLowBandFrequency(PIRP irp, PKSIDENTIFIER, PVOID data) {
  return getLnbValue(irp, data, &FilterSlot::lnbLowBand);
}
NTSTATUS GetTunerHighBandFrequency(PIRP irp, PKSIDENTIFIER, PVOID data) {
  return getLnbValue(irp, data, &FilterSlot::lnbHighBand);
}
NTSTATUS GetpTunerSwitchFrequency(PIRP irp, PKSIDENTIFIER, PVOID data) {
  return getLnbValue(irp, data, &FilterSlot::lnbSwitchFrequency);
}

NTSTATUS PutTunerSwitchFrequency(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  // Only stored: unlike an oscillator change, a new switch frequency starts no tune. Other chip
  // types accept the request and ignore the value.
  if (chipOf(t) == CHIP_FOR_DVBS) t.fs->lnbSwitchFrequency = ReadU32(data);
  return STATUS_SUCCESS;
}

// An oscillator change re-tunes the intermediate frequency (oscillator - requested).
NTSTATUS putOscillator(PIRP irp, PVOID data, bool lowBand) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (chipOf(t) != CHIP_FOR_DVBS) return STATUS_SUCCESS;
  // Reduced in the same way as a satellite frequency in PutTunerFrequency, so that oscillator and
  // carrier can be subtracted. An oscillator given as 5,150,000 becomes 5,150.
  const ULONG l = multipleOf1000Reduced(ReadU32(data));
  const ULONG requested = t.fs->requestedFrequency;
  if (lowBand) {
    t.fs->lnbLowBand = l;
    // Tunes only when the carrier lies below the oscillator, which also keeps the subtraction
    // further down from wrapping. A requested frequency equal to the current one is already tuned;
    // without that test, a repeated put would subtract a second time from a difference that is
    // already in use.
    if (!(requested < l && requested != t.fs->currentFrequency)) return STATUS_SUCCESS;
  } else {
    // The new oscillator is kept even when the tune is skipped or refused below. The high band
    // applies only to a carrier above the stored low-band oscillator, so the result depends on the
    // low band having been put first.
    t.fs->lnbHighBand = l;
    if (!(requested > t.fs->lnbLowBand && requested != t.fs->currentFrequency)) return STATUS_SUCCESS;
    // An oscillator at or below the carrier has no intermediate frequency: nothing to tune.
    if (requested >= l) return STATUS_INVALID_PARAMETER;
  }
  // With an oscillator of 5,150 and a request of 3,960 this gives 1,190. The difference replaces
  // the request itself, and it stays in place even if the tune then fails.
  t.fs->requestedFrequency = l - requested;
  return TuneResult(DL_SetFreqSr(t.pdc, t.slot, t.fs->requestedFrequency, 0), "DL_SetFreqSr Fail!");
}

NTSTATUS PutTunerLowBandFrequency(PIRP irp, PKSIDENTIFIER, PVOID data) { return putOscillator(irp, data, true); }
NTSTATUS PutTunerHighBandFrequency(PIRP irp, PKSIDENTIFIER, PVOID data) { return putOscillator(irp, data, false); }

// ---- KSPROPSETID_BdaSignalStats, from the statistics cache

NTSTATUS GetSignalStrength(PIRP irp, PKSIDENTIFIER, PVOID data) {
  DBGPRINT("enter GetSignalStrength\n");
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  const Demodulator* d = cacheOf(t);
  // A missing demodulator and an absent signal give the same answer, so a reader cannot tell the
  // two apart.
  const LONG strength = d != nullptr && d->signalPresent ? d->strength : kNoSignalStrength;
  return ReplyU32(irp, data, static_cast<ULONG>(strength));
}

NTSTATUS GetSignalPresent(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  DBGPRINT("enter GetSignalPresent\n");
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (request->Id != KSPROPERTY_BDA_SIGNAL_PRESENT) return STATUS_INVALID_PARAMETER;
  // Counted only after the request has passed its checks, so refused queries do not show up in
  // SignalPresentQueries.
  const ULONG n = __atomic_add_fetch(&g_signalPresentQueries, 1, __ATOMIC_SEQ_CST);
  DBGPRINT("GetSignalPresent %u\n", static_cast<unsigned>(n));
  const Demodulator* d = cacheOf(t);
  return ReplyU32(irp, data, d != nullptr ? d->signalPresent : 0);
}

NTSTATUS GetSignalQuality(PIRP irp, PKSIDENTIFIER, PVOID data) {
  DBGPRINT("enter GetSignalQuality\n");
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  const Demodulator* d = cacheOf(t);
  ULONG quality = 0;
  // A quality of 19 is reported as 80, while 20 is reported as 20, so the reported value does not
  // rise steadily with the cached one. The test is on signalPresent, not on locked; without a
  // signal the answer stays 0.
  if (d != nullptr && d->signalPresent) quality = d->quality < kLowQualityThreshold ? kLowQualityReported : d->quality;
  return ReplyU32(irp, data, quality);
}

NTSTATUS GetSampleTime(PIRP irp, PKSIDENTIFIER, PVOID data) {
  if (data == nullptr) return STATUS_INVALID_PARAMETER;
  return ReplyU32(irp, data, kSampleTimeMs);
}

NTSTATUS GetSignalLocked(PIRP irp, PKSIDENTIFIER, PVOID data) {
  DBGPRINT("enter GetSignalLocked\n");
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  const Demodulator* d = cacheOf(t);
  return ReplyU32(irp, data, d != nullptr ? d->locked : 0);
}

// ---- demodulator node: KSPROPSETID_BdaDigitalDemodulator

NTSTATUS DemodModulationTypeGet(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  return ReplyU32(irp, data, t.fs->modulationType);
}
NTSTATUS DemodModulationTypePut(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  // Kept in the slot for the matching get and printed; no device call follows.
  t.fs->modulationType = ReadU32(data);
  DBGPRINT(" signal modulation = %d\n", static_cast<int>(t.fs->modulationType));
  return STATUS_SUCCESS;
}
NTSTATUS DemodFecTypeGet(PIRP irp, PKSIDENTIFIER, PVOID data) {
  if (data == nullptr) return STATUS_INVALID_PARAMETER;
  return ReplyU32(irp, data, kViterbi);
}
NTSTATUS DemodFecTypePut(PIRP, PKSIDENTIFIER, PVOID data) {
  if (data == nullptr) return STATUS_INVALID_PARAMETER;
  // The only type accepted is the one DemodFecTypeGet reports, so nothing needs storing. The item
  // table uses this pair for both the inner and the outer FEC type.
  return ReadU32(data) == kViterbi ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
NTSTATUS DemodFecRateGet(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  return ReplyU32(irp, data, t.fs->innerFecRate);
}
NTSTATUS IgnoredPut(PIRP, PKSIDENTIFIER, PVOID data) {
  // Accepts a value and drops it, so a later get still returns what the slot held before. The item
  // table uses it for both FEC rates and for spectral inversion.
  return data != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
NTSTATUS DemodSymbolRateGet(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  if (chipOf(t) != CHIP_FOR_DVBS) return STATUS_SUCCESS;
  return ReplyU32(irp, data, t.fs->currentSymbolRate);
}
NTSTATUS DemodSymbolRatePut(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  // Only these two chip types tune by symbol rate. Others report success, so a program that sets
  // every demodulator property is not stopped here.
  if (chipOf(t) != CHIP_FOR_DVBS && chipOf(t) != CHIP_FOR_DVBC) return STATUS_SUCCESS;
  if (tsRunningForOther(t)) return STATUS_UNSUCCESSFUL;
  const ULONG r = ReadU32(data);
  if (r == t.fs->currentSymbolRate) {
    DBGPRINT("PutTunerSymbolRate:: SymbolRate is the same\n");
    return STATUS_SUCCESS;
  }
  // The counterpart of PutTunerFrequency: the symbol rate is given and the frequency argument is
  // 0.
  return TuneResult(DL_SetFreqSr(t.pdc, t.slot, 0, r), "DL_SetFreqBw Fail!");
}
NTSTATUS DemodSpectralInversionGet(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  return ReplyU32(irp, data, t.fs->spectralInversion);
}

// ---- filter: KSPROPSETID_BdaPIDFilter

NTSTATUS PutPIDFilterProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  // Unmap and list only print: they succeed whatever data comes with them, even none.
  if (request != nullptr && request->Id == KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS) {
    DBGPRINT("KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS\n");
    return STATUS_SUCCESS;
  }
  if (request != nullptr && request->Id == KSPROPERTY_BDA_PIDFILTER_LIST_PIDS) {
    DBGPRINT("KSPROPERTY_BDA_PIDFILTER_LIST_PIDS\n");
    return STATUS_SUCCESS;
  }
  PropertyTarget t;
  // From here on the request is treated as a map request, and it needs a resolved filter and a
  // buffer.
  if (!nodeTarget(irp, data, &t)) return STATUS_INVALID_PARAMETER;
  // Reads the second word of the map; the first word is not looked at.
  const ULONG count = ReadU32(data, sizeof(ULONG));
  // Must come before the length check: a huge count multiplied by 4 could wrap to a small number
  // and pass it. With at most 32 PIDs the length needed is at most 8 + 128 = 136 bytes.
  if (count > kMaxMappedPids) {
    DBGPRINT("pBdaPidMap->ulcPIDs overflow!\n");
    return STATUS_UNSUCCESSFUL;
  }
  // The PIDs must all be in the request: a count beyond the buffer changes nothing.
  if (t.length < kPidMapHeader + count * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  // Reached only once the whole request has been checked, so a refused map leaves the device and
  // its PID filter as they were. Selective suspend is turned off before the PID commands are sent.
  DL_SelectiveSuspend(t.pdc, 0, 1);
  // The reset comes before the adds, so a map request replaces the earlier list instead of
  // extending it.
  DL_ResetPID(t.pdc, t.slot);
  // The position in the request becomes the filter index: three PIDs take indexes 0, 1 and 2, read
  // from offsets 8, 12 and 16. A count of 0 adds none, and the slot is still marked as filtering.
  for (ULONG i = 0; i < count; ++i)
    DL_AddPID(t.pdc, t.slot, static_cast<USHORT>(ReadU32(data, kPidMapHeader + i * sizeof(ULONG))),
              static_cast<BYTE>(i));
  t.fs->pidFilterOn = 1;
  return STATUS_SUCCESS;
}

// ---- filter: KSMETHODSETID_BdaChangeSync

NTSTATUS FilterStartChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
  // The count starts again with each change sequence, so SignalPresentQueries tells how often
  // presence was asked for since the last start, on whichever filter that start came.
  __atomic_store_n(&g_signalPresentQueries, 0, __ATOMIC_SEQ_CST);
  return BdaStartChanges(irp);
}
NTSTATUS FilterCheckChanges(PIRP irp, PKSIDENTIFIER, PVOID) { return BdaCheckChanges(irp); }
// A device the driver has given up (or that has gone) takes no change: the tune the program commits
// did not happen, however its requests ended.
NTSTATUS FilterCommitChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
  PropertyTarget t;
  // Only a request that resolves to a lost device is refused here. One that does not resolve goes
  // on to BdaCommitChanges, which decides its status.
  if (irp != nullptr && ResolvePropertyTarget(irp, &t) &&
      (t.pdc->deviceGone || t.pdc->givenUp || t.pdc->surpriseRemoved)) {
    DBGPRINT("FilterCommitChanges: the device is gone\n");
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  return BdaCommitChanges(irp);
}
NTSTATUS FilterGetChangeState(PIRP irp, PKSIDENTIFIER, PVOID data) {
  if (data == nullptr) return STATUS_INVALID_PARAMETER;
  BDA_CHANGE_STATE state = BDA_CHANGES_COMPLETE;
  const NTSTATUS status = BdaGetChangeState(irp, &state);
  // The value is written only when the state was obtained: 1 while changes are pending, otherwise
  // 0. The caller gets the status of BdaGetChangeState.
  if (NT_SUCCESS(status)) ReplyU32(irp, data, state == BDA_CHANGES_PENDING ? 1 : 0);
  return status;
}

// ---- the tables

constexpr ULONG kNodeProperty = sizeof(KSP_NODE);
// Filter requests carry a plain KSPROPERTY, while node requests carry the longer KSP_NODE. The
// tables use these as the minimum request size, which KS checks before it calls a handler.
constexpr ULONG kPlainProperty = sizeof(KSPROPERTY);

// Each row holds the property id, the get handler, the minimum request size, the minimum data size
// and the set handler. The minimum data size of four bytes is what lets the handlers read a u32
// without checking the length.
const KSPROPERTY_ITEM kFrequencyFilterItems[] = {
    {KSPROPERTY_BDA_RF_TUNER_FREQUENCY, GetTunerFrequency, kNodeProperty, kNodeValueSize, PutTunerFrequency},
    {KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, GetTunerFrequencyMultipler, kNodeProperty, kNodeValueSize,
     PutTunerFrequencyMultipler},
    {KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, TunerBandwidthGet, kNodeProperty, kNodeValueSize, PutTunerBandwidth},
    {KSPROPERTY_BDA_RF_TUNER_POLARITY, GetTunerPolarity, kNodeProperty, kNodeValueSize, PutTunerPolarity},
    {KSPROPERTY_BDA_RF_TUNER_RANGE, GetTunerFrequencyRange, kNodeProperty, kNodeValueSize, PutTunerFrequencyRange},
};
// The table is the same for all boards; it is the handlers that limit these properties to DVB-S.
const KSPROPERTY_ITEM kLnbInfoItems[] = {
    {KSPROPERTY_BDA_LNB_LOF_LOW_BAND, GetTunerLowBandFrequency, kNodeProperty, kNodeValueSize,
     PutTunerLowBandFrequency},
    {KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, GetTunerHighBandFrequency, kNodeProperty, kNodeValueSize,
     PutTunerHighBandFrequency},
    {KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, GetpTunerSwitchFrequency, kNodeProperty, kNodeValueSize,
     PutTunerSwitchFrequency},
};
// A null set handler makes each of these read-only. Both node tables below use this list, so the
// tuner and the demodulator node give the same statistics.
const KSPROPERTY_ITEM kSignalStatsItems[] = {
    {KSPROPERTY_BDA_SIGNAL_STRENGTH, GetSignalStrength, kNodeProperty, kNodeValueSize, nullptr},
    {KSPROPERTY_BDA_SIGNAL_PRESENT, GetSignalPresent, kNodeProperty, kNodeValueSize, nullptr},
    {KSPROPERTY_BDA_SIGNAL_QUALITY, GetSignalQuality, kNodeProperty, kNodeValueSize, nullptr},
    {KSPROPERTY_BDA_SAMPLE_TIME, GetSampleTime, kNodeProperty, kNodeValueSize, nullptr},
    {KSPROPERTY_BDA_SIGNAL_LOCKED, GetSignalLocked, kNodeProperty, kNodeValueSize, nullptr},
};
// Inner and outer FEC rows share their handlers, so both rates are read from the single
// innerFecRate field.
const KSPROPERTY_ITEM kDemodulatorItems[] = {
    {KSPROPERTY_BDA_MODULATION_TYPE, DemodModulationTypeGet, kNodeProperty, kNodeValueSize, DemodModulationTypePut},
    {KSPROPERTY_BDA_INNER_FEC_TYPE, DemodFecTypeGet, kNodeProperty, kNodeValueSize, DemodFecTypePut},
    {KSPROPERTY_BDA_INNER_FEC_RATE, DemodFecRateGet, kNodeProperty, kNodeValueSize, IgnoredPut},
    {KSPROPERTY_BDA_OUTER_FEC_TYPE, DemodFecTypeGet, kNodeProperty, kNodeValueSize, DemodFecTypePut},
    {KSPROPERTY_BDA_OUTER_FEC_RATE, DemodFecRateGet, kNodeProperty, kNodeValueSize, IgnoredPut},
    {KSPROPERTY_BDA_SYMBOL_RATE, DemodSymbolRateGet, kNodeProperty, kNodeValueSize, DemodSymbolRatePut},
    {KSPROPERTY_BDA_SPECTRAL_INVERSION, DemodSpectralInversionGet, kNodeProperty, kNodeValueSize, IgnoredPut},
};

const KSPROPERTY_SET kTunerNodeSets[] = {
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaFrequencyFilter, kFrequencyFilterItems),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaLNBInfo, kLnbInfoItems),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaSignalStats, kSignalStatsItems),
};
const KSPROPERTY_SET kDemodulatorNodeSets[] = {
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaDigitalDemodulator, kDemodulatorItems),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaSignalStats, kSignalStatsItems),
};

// One handler serves the three ids and tells them apart by request->Id. The 12 bytes for a map are
// the 8-byte header plus one PID, so even a map with a count of 0 must bring that much; further
// PIDs are checked in the handler.
const KSPROPERTY_ITEM kPidFilterItems[] = {
    {KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, nullptr, kPlainProperty, 12, PutPIDFilterProperty},
    {KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS, nullptr, kPlainProperty, 8, PutPIDFilterProperty},
    {KSPROPERTY_BDA_PIDFILTER_LIST_PIDS, nullptr, kPlainProperty, 0, PutPIDFilterProperty},
};
// KS ensures only one byte of data for these rows, so a handler that needs more has to check the
// length itself. The two reserved ids have neither a get nor a set handler.
const KSPROPERTY_ITEM kDeviceIoctlItems[] = {
    {kDeviceIoctlDriver, GetDrvDataProperty, kPlainProperty, 1, PutDrvDataProperty},
    {kDeviceIoctlDevice, GetDevDataProperty, kPlainProperty, 1, PutDevDataProperty},
    {kDeviceIoctlReserved50, nullptr, kPlainProperty, 1, nullptr},
    {kDeviceIoctlReserved51, nullptr, kPlainProperty, 1, nullptr},
    {kDeviceIoctlIsdbsTsid, nullptr, kPlainProperty, 1, PutISDBTioCtlproperty},
};
const KSPROPERTY_ITEM kLnbControlItems[] = {
    {0, GetLNBPowerProperty, kPlainProperty, 1, PutLNBPowerProperty},
    {1, nullptr, kPlainProperty, 1, PutDVBSIoctlDiSEqCLOADProperty},
};
const KSPROPERTY_ITEM kTunerPrivateItems[] = {
    {0, nullptr, kPlainProperty, 1, PutSOLVANETunerPrivateIOControlproperty},
    {1, GetSOLVANETunerPrivateIOControlParameterproperty, kPlainProperty, 1,
     PutSOLVANETunerPrivateIOControlParameterproperty},
};

const KSPROPERTY_SET kFilterPropertySets[] = {
    DEFINE_KSPROPERTY_SET(KSPROPSETID_BdaPIDFilter, kPidFilterItems),
    VerozedPrivatePropertySet(),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_DeviceIoctl, kDeviceIoctlItems),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_LnbControl, kLnbControlItems),
    DEFINE_KSPROPERTY_SET(KSPROPSETID_TunerPrivateIOControl, kTunerPrivateItems),
};

// Goes straight to the BDA library's method; the request must be large enough for a pin pair.
const KSMETHOD_ITEM kConfigurationMethods[] = {
    {KSMETHOD_BDA_CREATE_TOPOLOGY, BdaMethodCreateTopology, sizeof(KSM_BDA_PIN_PAIR), 0, nullptr, KSMETHOD_TYPE_WRITE},
};
// Only the change-state method returns data, so it alone has a minimum data size and the read
// type.
const KSMETHOD_ITEM kChangeSyncMethods[] = {
    {KSMETHOD_BDA_START_CHANGES, FilterStartChanges, sizeof(KSMETHOD), 0, nullptr, KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_CHECK_CHANGES, FilterCheckChanges, sizeof(KSMETHOD), 0, nullptr, KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_COMMIT_CHANGES, FilterCommitChanges, sizeof(KSMETHOD), 0, nullptr, KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_GET_CHANGE_STATE, FilterGetChangeState, sizeof(KSMETHOD), sizeof(ULONG), nullptr,
     KSMETHOD_TYPE_READ},
};
const KSMETHOD_SET kFilterMethodSets[] = {
    DEFINE_KSMETHOD_SET(KSMETHODSETID_BdaDeviceConfiguration, kConfigurationMethods),
    DEFINE_KSMETHOD_SET(KSMETHODSETID_BdaChangeSync, kChangeSyncMethods),
};

// The automation tables point to the arrays above and do not copy them, so those arrays must last
// as long as the filter uses the table.
const KSAUTOMATION_TABLE kFilterAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kFilterPropertySets),
                                              DEFINE_KSAUTOMATION_METHODS(kFilterMethodSets),
                                              DEFINE_KSAUTOMATION_EVENTS_NULL};
const KSAUTOMATION_TABLE kTunerNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kTunerNodeSets),
                                                 DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL};
const KSAUTOMATION_TABLE kDemodulatorNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kDemodulatorNodeSets),
                                                       DEFINE_KSAUTOMATION_METHODS_NULL,
                                                       DEFINE_KSAUTOMATION_EVENTS_NULL};

}  // namespace

// A board can add property sets by defining this function without the weak attribute, and the
// linker then takes that definition. This default reports none.
__attribute__((weak)) const KSPROPERTY_SET* BoardFilterPropertySets(ULONG* count) {
  *count = 0;
  return nullptr;
}

// The driver's filter sets, followed by the board's when it adds any; made once.
const KSAUTOMATION_TABLE* FilterAutomationTable() {
  // The initializer runs on the first call only, so board sets must be available by then; later
  // calls return the same pointer.
  static const KSAUTOMATION_TABLE* table = [] {
    ULONG extra = 0;
    const KSPROPERTY_SET* boardSets = BoardFilterPropertySets(&extra);
    // Either sign of "nothing to add" is enough, and then the constant table is used without
    // building a copy.
    if (boardSets == nullptr || extra == 0) return &kFilterAutomation;
    // Static because the merged table keeps a pointer into this vector after the lambda has
    // returned.
    static std::vector<KSPROPERTY_SET> sets(std::begin(kFilterPropertySets), std::end(kFilterPropertySets));
    sets.insert(sets.end(), boardSets, boardSets + extra);
    // Starts as a copy, so the methods and events stay those of the driver; only the two property
    // fields change. With two board sets the count becomes 5 + 2 = 7.
    static KSAUTOMATION_TABLE merged = kFilterAutomation;
    merged.PropertySetsCount = static_cast<ULONG>(sets.size());
    // Taken after the insert, which may move the elements. The vector must not grow after this, or
    // the table would point to freed memory.
    merged.PropertySets = sets.data();
    return static_cast<const KSAUTOMATION_TABLE*>(&merged);
  }();
  return table;
}
const KSAUTOMATION_TABLE* TunerNodeAutomationTable() { return &kTunerNodeAutomation; }
const KSAUTOMATION_TABLE* DemodulatorNodeAutomationTable() { return &kDemodulatorNodeAutomation; }
ULONG SignalPresentQueries() { return __atomic_load_n(&g_signalPresentQueries, __ATOMIC_SEQ_CST); }
