#include "tests/drivers_testboard/testboard.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <initializer_list>
#include <mutex>

#include "drivers/boards/common/multituner.h"
#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/devproperty.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "drivers/it9300_lib/it9300.h"
#include "drivers/it9300_lib/property_target.h"
#include "platform/kernel/sync.h"

namespace {

// Registers of the test frontend chip.
constexpr BYTE kRegFrequency = 0x01;
constexpr BYTE kRegControl = 0x09;
constexpr BYTE kRegStatus = 0x0A;
constexpr BYTE kRegPower = 0x0B;
constexpr BYTE kRegTsid = 0x07;

constexpr BYTE kBackendGpio = 7;  // low: backend supply on
constexpr BYTE kLnbGpio = 11;
constexpr BYTE kLnbPowerGoodGpio = 10;
constexpr ULONG kStandardIsdbT = 11;
constexpr ULONG kStandard13 = 13;
constexpr ULONG kStandardIsdbS = 14;
constexpr ULONG kControlSelectIsdbT = 7;
constexpr ULONG kControlSelectIsdbS = 8;
constexpr ULONG kControlSelectStandard13 = 10;
constexpr ULONG kControlSelectPlp = 0x20;
constexpr ULONG kValuePlpCount = 144;
constexpr ULONG kValuePlpId = 145;

constexpr BoardWiringRow kFiveIsdbT[] = {
    {0, 0, CHIP_FOR_ISDBT, 0x20, 1, 1},
    {1, 1, CHIP_FOR_ISDBT, 0x22, 1, 2},
    {2, 2, CHIP_FOR_ISDBT, 0x24, 3, 3},
    {3, 3, CHIP_FOR_ISDBT, 0x26, 3, 4},
    {4, 4, CHIP_FOR_ISDBT, 0x28, 3, 0},
};
constexpr BoardWiringRow kTwoAndTwo[] = {
    {0, 0, CHIP_FOR_ISDBT, 0x20, 1, 0},
    {1, 1, CHIP_FOR_ISDBT, 0x22, 1, 1},
    {2, 2, CHIP_FOR_ISDBS, 0x24, 3, 2},
    {3, 3, CHIP_FOR_ISDBS, 0x26, 3, 3},
};
constexpr BoardWiringRow kBadChipTypes[] = {
    {0, 0, 0, 0x20, 1, 0},
    {1, 1, 9, 0x22, 1, 1},
    {2, 2, 225, 0x24, 3, 2},
    {3, 3, 255, 0x26, 3, 3},
    {4, 4, CHIP_FOR_ISDBT, 0x28, 3, 4},
};

TestBoardControl g_control;
// Each tuner's last tune, which a switch of standard repeats.
struct LastTune {
  ULONG frequencyKHz;
  USHORT bandwidthKHz;
  USHORT tsid;
};
LastTune g_lastTune[kTestBoardCaptureDevices * kTestBoardTunersPerDevice];
MultiTunerTables g_tables(kTestBoardCaptureDevices, kTestBoardTunersPerDevice);
LONG g_busy[kTestBoardCaptureDevices];

// Each tuner reaches its chip through the I2C porting layer, as a chip library would.
struct TunerI2c {
  I2cPortingUser user;
  SonyI2c i2c;
};
TunerI2c g_tunerI2c[kTestBoardCaptureDevices * kTestBoardTunersPerDevice];

std::span<const BoardWiringRow> wiring() {
  switch (__atomic_load_n(&g_control.preset, __ATOMIC_SEQ_CST)) {
    case TB_FiveIsdbT: return kFiveIsdbT;
    case TB_TwoIsdbTTwoIsdbS: return kTwoAndTwo;
    case TB_BadChipTypes: return kBadChipTypes;
    default: return {};
  }
}

void logCall(ULONG function, BYTE tunerId, ULONG argument) {
  const LONG n = InterlockedIncrement(&g_control.callCount) - 1;
  if (n < kTestBoardLogSize) {
    TestBoardCall& call = g_control.calls[n];
    call.function = function;
    call.tunerId = tunerId;
    call.argument = argument;
    __atomic_store_n(&call.written, 1, __ATOMIC_RELEASE);
  }
}

// The script's answer for this call: true to refuse it.
bool refused(ULONG function) {
  LONG* r = &g_control.refuse[function];
  for (;;) {
    LONG v = __atomic_load_n(r, __ATOMIC_SEQ_CST);
    if (v == 0) return false;
    if (v < 0) return true;
    if (InterlockedCompareExchange(r, v - 1, v) == v) return true;
  }
}

// Starts a call: logs it and decides whether it is answered.
bool answer(ULONG function, BYTE tunerId, ULONG argument) {
  logCall(function, tunerId, argument);
  if (!g_tables.owned(tunerId)) return false;
  return !refused(function);
}

const TsSource* sourceOf(Demodulator* d) {
  if (d == nullptr || d->endeavour == nullptr || d->brIdx >= IT9300_MAX_CHIPS || d->tsSrcIdx >= IT9300_MAX_TS_SOURCES)
    return nullptr;
  return &d->endeavour->tsSource[d->brIdx][d->tsSrcIdx];
}

// The tuner's I2C record, pointed at its Demodulator for the call that follows.
SonyI2c* i2cOf(BYTE tunerId, Demodulator* d) {
  const TsSource* s = sourceOf(d);
  if (s == nullptr || tunerId >= g_tables.maxTuners()) return nullptr;
  TunerI2c& t = g_tunerI2c[tunerId];
  t.user.puserDeviceExtension = d;
  t.user.bus = s->i2cBus;
  t.user.captureDeviceIndex = static_cast<BYTE>(tunerId / kTestBoardTunersPerDevice);
  t.i2c.Read = I2C_OrrelPorting_Read;
  t.i2c.Write = I2C_OrrelPorting_Write;
  t.i2c.ReadRegister = I2C_OrrelPorting_ReadRegister;
  t.i2c.user = &t.user;
  return &t.i2c;
}

bool chipWrite(BYTE tunerId, Demodulator* d, std::initializer_list<BYTE> bytes) {
  SonyI2c* i2c = i2cOf(tunerId, d);
  const TsSource* s = sourceOf(d);
  if (i2c == nullptr) return false;
  BYTE buffer[16];
  BYTE n = 0;
  for (BYTE b : bytes) buffer[n++] = b;
  return i2c->Write(i2c, s->i2cAddress, buffer, n, 0) == kSonyResultOk;
}

bool chipRead(BYTE tunerId, Demodulator* d, BYTE reg, BYTE* value) {
  SonyI2c* i2c = i2cOf(tunerId, d);
  const TsSource* s = sourceOf(d);
  if (i2c == nullptr) return false;
  return i2c->ReadRegister(i2c, s->i2cAddress, reg, value, 1) == kSonyResultOk;
}

int deviceOf(BYTE tunerId) { return g_tables.captureDeviceIndex(tunerId); }

void noteStatisticsCall(BYTE tunerId) {
  const int device = deviceOf(tunerId);
  if (device < kTestBoardCaptureDevices && __atomic_load_n(&g_busy[device], __ATOMIC_SEQ_CST))
    InterlockedIncrement(&g_control.overlaps);
}

void setTunerPower(BYTE tunerId, bool on, Demodulator* d) {
  if (on) {
    if (!g_tables.globalPower(tunerId)) {
      GPIOwrite(d, 0, kBackendGpio, 0);
      g_tables.setGlobalPower(tunerId, true);
    }
    chipWrite(tunerId, d, {kRegPower, 1});
    g_tables.setLogicalPower(tunerId, true);
    g_tables.setFrontendReady(tunerId, true);
  } else {
    chipWrite(tunerId, d, {kRegPower, 0});
    g_tables.setLogicalPower(tunerId, false);
    g_tables.setFrontendReady(tunerId, false);
    if (g_tables.captureDeviceIdle(deviceOf(tunerId)) && g_tables.globalPower(tunerId)) {
      GPIOwrite(d, 0, kBackendGpio, 1);
      g_tables.setGlobalPower(tunerId, false);
    }
  }
}

bool tuneChip(BYTE tunerId, ULONG frequencyKHz, USHORT bandwidthKHz, USHORT tsid, Demodulator* d) {
  if (!g_tables.frontendReady(tunerId)) return false;
  if (tunerId < std::size(g_lastTune)) g_lastTune[tunerId] = {frequencyKHz, bandwidthKHz, tsid};
  const int device = deviceOf(tunerId);
  InterlockedExchange(&g_busy[device], 1);
  const ULONG delay = __atomic_load_n(&g_control.tuneDelayMs, __ATOMIC_SEQ_CST);
  if (delay) MultiTuner_Delay(delay);
  const bool ok =
      chipWrite(tunerId, d, {kRegFrequency, static_cast<BYTE>(frequencyKHz >> 24), static_cast<BYTE>(frequencyKHz >> 16),
                    static_cast<BYTE>(frequencyKHz >> 8), static_cast<BYTE>(frequencyKHz),
                    static_cast<BYTE>(bandwidthKHz >> 8), static_cast<BYTE>(bandwidthKHz),
                    static_cast<BYTE>(tsid >> 8), static_cast<BYTE>(tsid)}) &&
      chipWrite(tunerId, d, {kRegControl, 1});
  InterlockedExchange(&g_busy[device], 0);
  return ok;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TestBoardControl* TestBoard_control() { return &g_control; }

extern "C" __attribute__((visibility("default"))) void TestBoard_reset() {
  std::memset(&g_control, 0, sizeof g_control);
  std::memset(g_busy, 0, sizeof g_busy);
  std::memset(static_cast<void*>(g_tunerI2c), 0, sizeof g_tunerI2c);
  std::memset(static_cast<void*>(g_lastTune), 0, sizeof g_lastTune);
  g_tables.reset();
}

MultiTunerTables& TestBoard_tables() { return g_tables; }

ULONG MultiTuner_GetTotalTunersInfo(MultiTunerBoardConfig* pDeviceExtension, Endeavour*) {
  logCall(TB_GetTotalTunersInfo, kNoTuner, 0);
  if (pDeviceExtension == nullptr) return 1;
  if (refused(TB_GetTotalTunersInfo)) return 0;
  return g_tables.registerDevice(pDeviceExtension, wiring(), g_control.uartType) >= 0 ? 1 : 0;
}

VOID MultiTuner_ReleaseDevice(MultiTunerBoardConfig* pDeviceExtension) { g_tables.releaseDevice(pDeviceExtension); }

ULONG MultiTuner_TunerInitialization(BYTE TunerDeviceID, Demodulator*) {
  if (!answer(TB_TunerInitialization, TunerDeviceID, 0) || TunerDeviceID >= g_tables.maxTuners()) return 0;
  I2cInitializeBusMutexes(static_cast<BYTE>(TunerDeviceID / kTestBoardTunersPerDevice));
  g_tables.setInitialized(TunerDeviceID, true);
  return 1;
}

ULONG MultiTuner_TunerUnInitialization(BYTE TunerDeviceID, Demodulator* demodulator) {
  if (!answer(TB_TunerUnInitialization, TunerDeviceID, 0) || TunerDeviceID >= g_tables.maxTuners()) return 0;
  if (g_tables.logicalPower(TunerDeviceID)) setTunerPower(TunerDeviceID, false, demodulator);
  g_tables.setInitialized(TunerDeviceID, false);
  return 1;
}

ULONG MultiTuner_TunerSetFrequency(BYTE TunerDeviceID, MultiTunerTuneParameter* parameter,
                                   Demodulator* demodulator) {
  if (!answer(TB_TunerSetFrequency, TunerDeviceID, parameter ? parameter->Frequency : 0) || parameter == nullptr)
    return 0;
  return tuneChip(TunerDeviceID, parameter->Frequency / 1000, parameter->BandWidth, 0, demodulator) ? 1 : 0;
}

ULONG MultiTuner_TunerCheckLockStatus(BYTE TunerDeviceID, ULONG* locked, Demodulator* demodulator) {
  noteStatisticsCall(TunerDeviceID);
  if (!answer(TB_TunerCheckLockStatus, TunerDeviceID, 0)) return 0;
  if (__atomic_load_n(&g_control.scriptedLock, __ATOMIC_SEQ_CST)) {
    *locked = g_control.lockValue;
    return 1;
  }
  BYTE status = 0;
  if (!chipRead(TunerDeviceID, demodulator, kRegStatus, &status)) return 0;
  *locked = status & 1;
  return 1;
}

ULONG MultiTuner_TunerGetStrength(BYTE TunerDeviceID, BYTE* strength, Demodulator*) {
  noteStatisticsCall(TunerDeviceID);
  if (!answer(TB_TunerGetStrength, TunerDeviceID, 0)) return 0;
  *strength = g_control.strength;
  return 1;
}

ULONG MultiTuner_TunerGetQuality(BYTE TunerDeviceID, BYTE* quality, Demodulator*) {
  noteStatisticsCall(TunerDeviceID);
  if (!answer(TB_TunerGetQuality, TunerDeviceID, 0)) return 0;
  *quality = g_control.quality;
  return 1;
}

ULONG MultiTuner_TunerPowerSaving(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!answer(TB_TunerPowerSaving, TunerDeviceID, on)) return 0;
  // While the user owns the tuner's power, the driver's requests change nothing.
  if (g_tables.powerSavingEnabled(TunerDeviceID)) setTunerPower(TunerDeviceID, on != 0, demodulator);
  return 1;
}

ULONG MultiTuner_LNBPowerControl(BYTE TunerDeviceID, ULONG on, Demodulator* demodulator) {
  if (!answer(TB_LNBPowerControl, TunerDeviceID, on)) return 0;
  const bool supply = g_tables.requestLnbPower(TunerDeviceID, on != 0);
  return GPIOwrite(demodulator, 0, kLnbGpio, supply ? 1 : 0) ? 1 : 0;
}

ULONG MultiTuner_LNBPowerShortDetect(BYTE TunerDeviceID, ULONG* powerGood, Demodulator* demodulator) {
  if (!answer(TB_LNBPowerShortDetect, TunerDeviceID, 0)) return 0;
  if (!g_tables.lnbPowerState(TunerDeviceID)) {
    *powerGood = 1;
    return 1;
  }
  BYTE level = 0;
  if (!GPIOread(demodulator, 0, kLnbPowerGoodGpio, &level)) return 0;
  *powerGood = level ? 1 : 0;
  return 1;
}

ULONG MultiTuner_TunerSetTSID(BYTE TunerDeviceID, USHORT tsid, Demodulator* demodulator) {
  if (!answer(TB_TunerSetTSID, TunerDeviceID, tsid)) return 0;
  if (!g_tables.frontendReady(TunerDeviceID)) return 0;
  if (TunerDeviceID < std::size(g_lastTune)) g_lastTune[TunerDeviceID].tsid = tsid;
  return chipWrite(TunerDeviceID, demodulator, {kRegTsid, static_cast<BYTE>(tsid >> 8), static_cast<BYTE>(tsid)}) &&
                 chipWrite(TunerDeviceID, demodulator, {kRegControl, 1})
             ? 1
             : 0;
}

ULONG MultiTuner_SetoneSeg(BYTE TunerDeviceID, ULONG bisoneSeg, Demodulator*) {
  logCall(TB_SetoneSeg, TunerDeviceID, bisoneSeg);
  return refused(TB_SetoneSeg) ? 0 : 1;
}

ULONG MultiTuner_TunerPrivateIOControl(BYTE TunerDeviceID, ULONG code, Demodulator* demodulator) {
  if (!answer(TB_TunerPrivateIOControl, TunerDeviceID, code)) return 0;
  switch (code & 0xFF) {
    case 0: g_tables.setPowerSavingEnabled(TunerDeviceID, true); break;
    case 1: g_tables.setPowerSavingEnabled(TunerDeviceID, false); break;
    case 2:
    case 3:
      if (!g_tables.powerSavingEnabled(TunerDeviceID)) setTunerPower(TunerDeviceID, (code & 0xFF) == 2, demodulator);
      break;
    case kControlSelectIsdbT:
    case kControlSelectIsdbS: {
      const bool satellite = (code & 0xFF) == kControlSelectIsdbS;
      g_tables.setCurrentStandard(TunerDeviceID, satellite ? kStandardIsdbS : kStandardIsdbT);
      // The tuner tunes its last channel again in the new standard (ISDB-S with its stream id).
      if (TunerDeviceID < std::size(g_lastTune) && g_lastTune[TunerDeviceID].frequencyKHz != 0) {
        const LastTune t = g_lastTune[TunerDeviceID];
        tuneChip(TunerDeviceID, t.frequencyKHz, t.bandwidthKHz, satellite ? t.tsid : 0, demodulator);
      }
      break;
    }
    case kControlSelectStandard13: g_tables.setCurrentStandard(TunerDeviceID, kStandard13); break;
    case kControlSelectPlp: g_tables.selectPlp(TunerDeviceID, static_cast<BYTE>(code >> 8)); break;
    default: break;
  }
  return 1;
}

ULONG MultiTuner_GetTunerPrivateIOValue(BYTE TunerDeviceID, ULONG code, ULONG* value, Demodulator*) {
  if (!answer(TB_GetTunerPrivateIOValue, TunerDeviceID, code)) return 0;
  if (g_tables.commonPrivateValue(TunerDeviceID, code, value)) return 1;
  const ULONG plps = std::min<ULONG>(__atomic_load_n(&g_control.plpCount, __ATOMIC_SEQ_CST), kTestBoardMaxPlps);
  if (code == kValuePlpCount) {
    *value = plps;
    return 1;
  }
  if (code >= kValuePlpId && (code - kValuePlpId) % 256 == 0) {
    const ULONG i = (code - kValuePlpId) / 256;
    if (i >= plps) return 0;
    *value = g_control.plpIds[i];
    return 1;
  }
  return 1;
}

// ---- the private-set driver family's EEPROM access, on the bridge's EEPROM
//
// Id 5 (set) selects {area, address, bytes}: area 0, 1 to 64 bytes within the bridge's 16-bit
// EEPROM addresses. Id 4 (get) reads the selected bytes into a 64-byte reply (the rest zeros);
// id 6 (set) writes the first selected bytes of its 64. Each device keeps its own selection.

namespace {

constexpr ULONG kEepromChunk = 64;
constexpr ULONG kEepromPiece = 16;  // bytes per bridge command
constexpr ULONG kEepromSelectId = 5, kEepromReadId = 4, kEepromWriteId = 6;

struct EepromSelection {
  const DeviceContext* device = nullptr;
  USHORT address = 0;
  ULONG bytes = 0;  // 0: nothing selected
};
EepromSelection g_eepromSelections[kTestBoardCaptureDevices];
ULONG g_eepromNextSlot = 0;  // taken over in turn once every slot has a device
std::mutex g_eepromLock;

EepromSelection* selectionOf(const DeviceContext* device, bool create) {
  for (EepromSelection& s : g_eepromSelections)
    if (s.device == device) return &s;
  if (!create) return nullptr;
  EepromSelection& s = g_eepromSelections[g_eepromNextSlot++ % std::size(g_eepromSelections)];
  s = EepromSelection{device, 0, 0};
  return &s;
}

NTSTATUS eepromTarget(PIRP irp, PVOID data, ULONG needed, PropertyTarget* t) {
  if (irp == nullptr || data == nullptr || !ResolvePropertyTarget(irp, t)) return STATUS_DEVICE_NOT_CONNECTED;
  irp->IoStatus.Information = 0;
  return t->length < needed ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

NTSTATUS PutEepromSelect(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (const NTSTATUS s = eepromTarget(irp, data, 3 * sizeof(ULONG), &t); !NT_SUCCESS(s)) return s;
  const ULONG area = ReadU32(data, 0), address = ReadU32(data, 4), bytes = ReadU32(data, 8);
  if (area != 0 || bytes == 0 || bytes > kEepromChunk || address > 0xFFFFu || address + bytes > 0x10000u)
    return STATUS_INVALID_PARAMETER;
  std::lock_guard g(g_eepromLock);
  EepromSelection* s = selectionOf(t.pdc, true);
  s->address = static_cast<USHORT>(address);
  s->bytes = bytes;
  return STATUS_SUCCESS;
}

// The device's selection, or false when it has made none.
bool selectedRange(const DeviceContext* device, EepromSelection* out) {
  std::lock_guard g(g_eepromLock);
  const EepromSelection* s = selectionOf(device, false);
  if (s == nullptr || s->bytes == 0) return false;
  *out = *s;
  return true;
}

NTSTATUS GetEepromRead(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (const NTSTATUS s = eepromTarget(irp, data, kEepromChunk, &t); !NT_SUCCESS(s)) return s;
  EepromSelection range;
  if (!selectedRange(t.pdc, &range)) return STATUS_INVALID_DEVICE_REQUEST;
  BYTE chunk[kEepromChunk] = {};
  for (ULONG done = 0; done < range.bytes; done += kEepromPiece) {
    const BYTE piece = static_cast<BYTE>(std::min(kEepromPiece, range.bytes - done));
    if (DL_IT930x_ReadEeprom(t.pdc, 0, static_cast<USHORT>(range.address + done), piece, chunk + done) !=
        Error_NO_ERROR)
      return STATUS_UNSUCCESSFUL;
  }
  std::memcpy(data, chunk, sizeof chunk);
  irp->IoStatus.Information = sizeof chunk;
  return STATUS_SUCCESS;
}

NTSTATUS PutEepromWrite(PIRP irp, PKSIDENTIFIER, PVOID data) {
  PropertyTarget t;
  if (const NTSTATUS s = eepromTarget(irp, data, kEepromChunk, &t); !NT_SUCCESS(s)) return s;
  EepromSelection range;
  if (!selectedRange(t.pdc, &range)) return STATUS_INVALID_DEVICE_REQUEST;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  for (ULONG done = 0; done < range.bytes; done += kEepromPiece) {
    const BYTE piece = static_cast<BYTE>(std::min(kEepromPiece, range.bytes - done));
    if (DL_IT930x_WriteEeprom(t.pdc, 0, static_cast<USHORT>(range.address + done), piece, bytes + done) !=
        Error_NO_ERROR)
      return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// {1C28672B-9FCD-4763-9F87-1A001F2F4FAB}
constexpr GUID kDevicePrivateSet = {0x1C28672B, 0x9FCD, 0x4763, {0x9F, 0x87, 0x1A, 0x00, 0x1F, 0x2F, 0x4F, 0xAB}};
constexpr KSPROPERTY_ITEM kDevicePrivateItems[] = {
    {kEepromReadId, GetEepromRead, sizeof(KSPROPERTY), kEepromChunk, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {kEepromSelectId, nullptr, sizeof(KSPROPERTY), 3 * sizeof(ULONG), PutEepromSelect, nullptr, 0, nullptr, nullptr, 0},
    {kEepromWriteId, nullptr, sizeof(KSPROPERTY), kEepromChunk, PutEepromWrite, nullptr, 0, nullptr, nullptr, 0},
};
constexpr KSPROPERTY_SET kBoardSets[] = {DEFINE_KSPROPERTY_SET(kDevicePrivateSet, kDevicePrivateItems)};

}  // namespace

const KSPROPERTY_SET* BoardFilterPropertySets(ULONG* count) {
  *count = static_cast<ULONG>(std::size(kBoardSets));
  return kBoardSets;
}
