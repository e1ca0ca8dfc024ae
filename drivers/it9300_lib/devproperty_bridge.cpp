/*
 * Serves the get and set requests of one private KS property set for a USB tuner bridge. KS picks
 * a handler from the item table near the end; the handler resolves the request packet to a device
 * and slot, then uses the bus, the DL_ calls or values cached in the device context. Some sets
 * leave state for a later get: a held command packet, a register or EEPROM index, the active
 * filter. The debug capture is a driver-wide ring that the stream path fills; it is detached under
 * its spin lock before anything is written out or freed.
 */
#include "drivers/it9300_lib/devproperty_bridge.h"

#include <algorithm>
#include <cstring>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/devicelogic.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/filter_context.h"
#include "drivers/it9300_lib/property_target.h"
#include "drivers/it9300_lib/trace.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sync.h"
#include "platform/ks/avstream.h"
#include "platform/win32/guid.h"

namespace {

// KSPROPSETID_VerozedPrivate.
constexpr GUID kVerozedPrivateSetId = {0xC6EFE5EB, 0x855A, 0x4F1B, {0xB7, 0xAA, 0x87, 0xB5, 0xE1, 0xDC, 0x41, 0x13}};
constexpr ULONG kCaptureTag = makePoolTag("RecL");
constexpr ULONG kDriverVersion = 0x19031301;
// A device that may sleep needs this long after the wake-up before it takes commands.
constexpr ULONG kWakeSettleMs = 100;
// Lets transfers already on their way into the capture land before it is written out.
constexpr ULONG kCaptureDrainMs = 1000;
// The largest capture: its size in bytes is a 32-bit quantity.
constexpr ULONGLONG kMaxCaptureBytes = 0xFFFFFFFFull;
// Bridge chip 1's boot command as it travels (chip number in bits 12-14 of the command word).
constexpr USHORT kCommandBootChip1 = 0x1000 | Command_BOOT;

// ---- the request's device and slot

struct Request {
  DeviceContext* pdc;
  BYTE slot;
  BYTE* data;
  ULONG length;  // of the data buffer
};

// Finds the request's filter, device and slot, and checks that the data buffer holds `needed` bytes.
NTSTATUS resolve(PIRP irp, PKSIDENTIFIER request, PVOID data, ULONG needed, Request* r) {
  ASSERT(irp != nullptr);
  ASSERT(request != nullptr);
  ASSERT(data != nullptr);
  PropertyTarget t;
  if (!ResolvePropertyTarget(irp, &t)) return STATUS_DEVICE_NOT_CONNECTED;
  r->pdc = t.pdc;
  r->slot = t.slot;
  r->data = static_cast<BYTE*>(data);
  r->length = t.length;
  // Cleared before the length check, so a refused request and a set that reports no count both
  // complete with zero bytes. Handlers that return data must set it again.
  irp->IoStatus.Information = 0;
  // On a short buffer the request is already filled in, but callers return at once and do not use
  // it.
  return r->length < needed ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

// Copies bytes instead of storing through a cast pointer, so the caller's buffer needs no
// alignment. Handlers spell out T, which fixes the width in the reply whatever type the source
// field has.
template <typename T>
void writeValue(BYTE* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// Holds a kernel spin lock for the length of a scope. The IRQL is DISPATCH_LEVEL inside it, so the
// scope must not wait, do file work or touch pageable memory. Copying is deleted because a copy
// would release the lock a second time.
class SpinLock {
 public:
  explicit SpinLock(KSPIN_LOCK* lock) : lock_(lock) { KeAcquireSpinLock(lock_, &oldIrql_); }
  ~SpinLock() { KeReleaseSpinLock(lock_, oldIrql_); }
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

 private:
  KSPIN_LOCK* lock_;
  KIRQL oldIrql_ = PASSIVE_LEVEL;
};

void wake(DeviceContext* pdc) { DL_SelectiveSuspend(pdc, 0, 1); }

// Trace names count from one while slots count from zero: slot 0 is "FILTER 1", and any other slot
// is "FILTER 2".
const char* filterName(BYTE slot) { return slot == 0 ? "FILTER 1" : "FILTER 2"; }

// May be null when the slot has no demodulator; callers test it before reading a field.
Demodulator* demodulatorOf(const Request& r) { return r.pdc->fc[r.slot].demodulator; }

// A slot without a demodulator gives CHIP_FOR_NONE, which matches no case in the tuning switches,
// so a tuning request on it makes no DL_ call.
ULONG chipTypeOf(const Request& r) {
  const Demodulator* d = demodulatorOf(r);
  return d ? ULONG{d->chipType} : ULONG{CHIP_FOR_NONE};
}

// ---- the pending command

void storePending(DeviceContext* pdc, const BYTE* packet, ULONG length) {
  PendingBridgeCommand& p = pdc->pendingCommand;
  SpinLock lock(&p.lock);
  // The length is not checked here: PutBulkDataProperty has already refused anything above
  // kMaxPendingCommand. A new caller must do the same.
  std::memcpy(p.packet, packet, length);
  p.length = length;
  p.pending = 1;
  // Numbers each stored packet, so that a write finishing late can tell whether its packet is
  // still the stored one.
  ++p.generation;
}

// Drops only the flag. The packet and its length stay, so GetTsDataProperty no longer sends it but
// the next GetBulkDataProperty still does.
void clearPendingFlag(DeviceContext* pdc) {
  PendingBridgeCommand& p = pdc->pendingCommand;
  SpinLock lock(&p.lock);
  p.pending = 0;
}

// Copies the stored packet out and clears the flag; false when `onlyPending` and none waits.
bool takePending(DeviceContext* pdc, bool onlyPending, BYTE* packet, ULONG* length, ULONG* generation) {
  PendingBridgeCommand& p = pdc->pendingCommand;
  SpinLock lock(&p.lock);
  // Without `onlyPending` the flag does not matter: a second get with no put in between takes the
  // same packet again.
  if (onlyPending && !p.pending) return false;
  p.pending = 0;
  *length = std::min(p.length, kMaxPendingCommand);
  std::memcpy(packet, p.packet, *length);
  *generation = p.generation;
  return true;
}

// The bytes the bus took become the stored length, unless another put has replaced the packet.
void recordWritten(DeviceContext* pdc, ULONG generation, ULONG written) {
  PendingBridgeCommand& p = pdc->pendingCommand;
  SpinLock lock(&p.lock);
  // Example: a packet is taken at generation 5 and a put stores a new one during the bus write,
  // making it 6. The late result for 5 then leaves the new packet's length alone.
  if (p.generation == generation) p.length = std::min(written, kMaxPendingCommand);
}

// Writes the stored packet to the command pipe; the device mutex is held.
NTSTATUS writePending(DeviceContext* pdc, bool onlyPending) {
  // A private copy on the stack lets the spin lock go before the bus transfer starts; a put may
  // replace the stored packet meanwhile.
  BYTE packet[kMaxPendingCommand];
  ULONG length = 0, generation = 0;
  // Nothing waiting counts as success, which can happen only with `onlyPending`.
  if (!takePending(pdc, onlyPending, packet, &length, &generation)) return STATUS_SUCCESS;
  if (onlyPending) DBGPRINT("**ForceWrite**\n");
  ULONG written = 0;
  const NTSTATUS status = USBC_WriteFile(pdc, packet, length, &written);
  // A failed write records a length of 0, whatever count the bus call left behind.
  recordWritten(pdc, generation, NT_SUCCESS(status) ? written : 0);
  return status;
}

bool isBootOrFirmwareCommand(USHORT command) {
  // Compares the whole command word, chip bits included, so the same command addressed to a
  // different chip does not match.
  return command == Command_REBOOT || command == Command_FW_DOWNLOAD || command == kCommandBootChip1;
}

// ---- the debug capture, driver-wide

struct CaptureState {
  KSPIN_LOCK lock;  // zero is unlocked
  bool active;
  bool wrapped;
  HANDLE file;
  // One block of capacity x transferSize bytes; the transfer at ring position i starts at i x
  // transferSize, however short it was.
  BYTE* buffer;
  ULONG* lengths;  // bytes kept of each transfer (a read may come up short)
  ULONG capacity;  // transfers
  ULONG count;     // next ring position; the ring is full once `wrapped`
  // Copied from the device when the capture starts and used as the ring's stride from then on, so
  // the layout does not depend on later changes to the device's own value.
  ULONG transferSize;
  const DeviceContext* owner;  // the capturing device while active
  const DeviceContext* counted;  // the device whose capture `count` counts (it stays after a stop)
};
// Static storage starts zeroed, which gives an unlocked lock and no active capture without any
// set-up call.
CaptureState g_capture;

// What a stopped or dropped capture leaves to be written out or freed, outside the spin lock.
struct DetachedCapture {
  // The holder owns the file and both blocks, but there is no destructor: every detached capture
  // has to reach releaseCapture, or its handle and memory leak.
  HANDLE file = nullptr;
  BYTE* buffer = nullptr;
  ULONG* lengths = nullptr;
  ULONG capacity = 0;
  ULONG count = 0;
  ULONG transferSize = 0;
  bool wrapped = false;
  bool active = false;
};

// Takes the running capture out of the driver-wide state; with `owner`, only that device's.
DetachedCapture detachCapture(const DeviceContext* owner = nullptr) {
  SpinLock lock(&g_capture.lock);
  DetachedCapture d;
  // Returns an empty, inactive result for a capture of another device; releaseCapture does nothing
  // with it.
  if (owner != nullptr && g_capture.owner != owner) return d;
  d.active = g_capture.active;
  if (!d.active) return d;
  d.file = g_capture.file;
  d.buffer = g_capture.buffer;
  d.lengths = g_capture.lengths;
  d.capacity = g_capture.capacity;
  d.count = g_capture.count;
  d.transferSize = g_capture.transferSize;
  d.wrapped = g_capture.wrapped;
  // From here VerozedCaptureTransfer turns away before it touches the ring, so the caller can read
  // or free the blocks without the lock.
  g_capture.active = false;
  g_capture.file = nullptr;
  g_capture.buffer = nullptr;
  g_capture.lengths = nullptr;
  g_capture.capacity = 0;
  // `count` and `counted` are left as they are, so GetVerozedRecLenProperty still reports the
  // position after a stop.
  g_capture.owner = nullptr;
  return d;
}

// Skips null members, so it serves an empty capture and one whose allocation failed half way as
// well as a full one. It closes a file, so it must be called outside the spin lock.
void releaseCapture(DetachedCapture& d) {
  if (d.file != nullptr) {
    TsDumpFileClose(d.file);
    DBGPRINT("Close file.\n");
  }
  if (d.buffer != nullptr) ExFreePool(d.buffer);
  if (d.lengths != nullptr) ExFreePool(d.lengths);
  if (d.buffer != nullptr) DBGPRINT("Release TS buffer.\n");
  // Emptying the holder makes a second release of it harmless.
  d = DetachedCapture{};
}

void writeCaptured(const DetachedCapture& d) {
  // Example with capacity 16 and count 5: unwrapped, positions 0 to 4 are written. Wrapped,
  // position 5 holds the oldest transfer, so all 16 go out in the order 5 to 15, then 0 to 4.
  const ULONG kept = d.wrapped ? d.capacity : d.count;
  const ULONG first = d.wrapped ? d.count : 0;
  for (ULONG i = 0; i < kept; ++i) {
    const ULONG at = (first + i) % d.capacity;
    ULONG written = 0;
    const NTSTATUS status =
        TsDumpFileWrite(d.file, d.buffer + static_cast<SIZE_T>(at) * d.transferSize, d.lengths[at], &written);
    // Stopping at the first failure avoids a gap in the middle of the file. The failure is only
    // traced; the caller gets no status.
    if (!NT_SUCCESS(status)) {
      DBGPRINT("Fail to write file! 0x%08X\n", static_cast<unsigned>(status));
      return;
    }
  }
}

// Everything that can fail or needs PASSIVE_LEVEL (size check, file, allocations) comes first;
// only then is the finished ring published in one step under the spin lock.
NTSTATUS startCapture(DeviceContext* pdc, ULONG units) {
  DBGPRINT("Start capture progress\n");
  // Worked out in 64 bits because the caller picks `units` freely: 0x10000000 units give
  // 0x100000000 transfers, which 32 bits would turn into 0.
  const ULONGLONG capacity = ULONGLONG{kCaptureTransfersPerUnit} * units;
  const ULONGLONG bytes = capacity * pdc->transferSize;
  // A ring larger than 32 bits can count, or one that holds nothing, is refused before the file
  // is touched.
  if (bytes == 0 || bytes > kMaxCaptureBytes) {
    DBGPRINT("Fail to allocate TS buffer!\n");
    return STATUS_UNSUCCESSFUL;
  }
  DetachedCapture fresh;
  NTSTATUS status = TsDumpFileOpen(kCaptureFilePath, 0, &fresh.file);
  if (!NT_SUCCESS(status)) {
    DBGPRINT("Fail to create file!\n");
    return status;
  }
  // Nonpaged, because the stream path copies into both blocks while holding a spin lock, where a
  // page fault cannot be served.
  fresh.buffer = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(bytes), kCaptureTag));
  fresh.lengths = static_cast<ULONG*>(
      ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(capacity) * sizeof(ULONG), kCaptureTag));
  // Either block may be the missing one; releaseCapture closes the file and frees whichever was
  // obtained.
  if (fresh.buffer == nullptr || fresh.lengths == nullptr) {
    DBGPRINT("Fail to allocate TS buffer!\n");
    releaseCapture(fresh);
    return STATUS_UNSUCCESSFUL;
  }
  DBGPRINT("Success to create file.\n");
  DBGPRINT("Success to allocate TS buffer.\n");

  // The lock is not held while the file is opened and memory allocated, so a capture can appear
  // after the caller detached the earlier one. Its parts are only noted under the lock and
  // released after it.
  DetachedCapture displaced;
  {
    SpinLock lock(&g_capture.lock);
    if (g_capture.active) {
      // Another request started one meanwhile; the later start wins.
      displaced.file = g_capture.file;
      displaced.buffer = g_capture.buffer;
      displaced.lengths = g_capture.lengths;
    }
    g_capture.active = true;
    g_capture.wrapped = false;
    // Ownership of the file and both blocks passes to the driver-wide state here; `fresh` must not
    // be released afterwards.
    g_capture.file = fresh.file;
    g_capture.buffer = fresh.buffer;
    g_capture.lengths = fresh.lengths;
    g_capture.capacity = static_cast<ULONG>(capacity);
    g_capture.count = 0;
    g_capture.transferSize = pdc->transferSize;
    g_capture.owner = pdc;
    g_capture.counted = pdc;
  }
  releaseCapture(displaced);
  return STATUS_SUCCESS;
}

}  // namespace

// ---- raw bridge commands

NTSTATUS PutBulkDataProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 0, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("PutBulkDataProperty\n");
  wake(r.pdc);
  // The settling delay is spent only on devices that support selective suspend; others go on at
  // once.
  if (r.pdc->bSupportSelSuspend) DelayMs(kWakeSettleMs);
  if (r.length > kMaxPendingCommand) {
    DBGPRINT("PutBulkDataProperty - WriteLength > 256!\n");
    return STATUS_UNSUCCESSFUL;
  }
  // Must come before the command word is decoded, which reads bytes 1 and 2 of the buffer.
  if (r.length < kCommandHeaderLength) return STATUS_BUFFER_TOO_SMALL;
  // The word is big-endian and its top bit is masked off. Example: bytes 0x90 and 0x23 give 0x10
  // << 8 | 0x23 = 0x1023.
  const USHORT command = static_cast<USHORT>((r.data[1] & 0x7F) << 8 | r.data[2]);
  // While the slot streams, even these commands take the deferred path below.
  if (!r.pdc->fc[r.slot].tsRunning && isBootOrFirmwareCommand(command)) {
    // Boot and firmware pieces get no reply to wait for, so they are not held for a get.
    DBGPRINT("cmd = Command_REBOOT|Command_FW_DOWNLOAD|0x1023: 0x%x\n", command);
    DBGPRINT("Directly Write\n");
    DeviceLock lock(r.pdc);
    ULONG written = 0;
    return USBC_WriteFile(r.pdc, r.data, r.length, &written);
  }
  storePending(r.pdc, r.data, r.length);
  // Success here means stored, not sent: a bus error shows up in the get that later writes the
  // packet.
  return STATUS_SUCCESS;
}

NTSTATUS GetBulkDataProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 0, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("GetBulkDataProperty\n");
  // The mutex covers both the write and the read, so no other command that takes it can come
  // between this command and its reply.
  DeviceLock lock(r.pdc);
  NTSTATUS status = writePending(r.pdc, false);
  if (!NT_SUCCESS(status)) return status;
  ULONG read = 0;
  status = USBC_ReadFile(r.pdc, r.data, r.length, &read);
  // Reports the bytes actually read, which may be fewer than the caller's buffer holds.
  if (NT_SUCCESS(status)) irp->IoStatus.Information = read;
  return status;
}

// Id 1 sends and reads without waiting for a get, but still one transfer at a time with the
// device's other command traffic: a reply taken between another command's write and read would
// fail that command.
NTSTATUS PutBulkDataNbProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 0, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("PutBulkDataNbProperty\n");
  wake(r.pdc);
  if (r.length > kMaxPendingCommand) {
    DBGPRINT("PutBulkDataProperty - WriteLength > 256!\n");
    return STATUS_UNSUCCESSFUL;
  }
  ULONG written = 0;
  NTSTATUS status;
  {
    // The mutex covers this write alone; the reply is fetched by a separate GetBulkDataNbProperty
    // request, which takes the mutex again.
    DeviceLock lock(r.pdc);
    status = USBC_WriteFile(r.pdc, r.data, r.length, &written);
  }
  // Unlike the put of id 0, this one reports how many bytes the bus took.
  if (NT_SUCCESS(status)) irp->IoStatus.Information = written;
  return status;
}

NTSTATUS GetBulkDataNbProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 0, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("GetBulkDataNbProperty\n");
  ULONG read = 0;
  NTSTATUS status;
  {
    DeviceLock lock(r.pdc);
    status = USBC_ReadFile(r.pdc, r.data, r.length, &read);
  }
  if (NT_SUCCESS(status)) irp->IoStatus.Information = read;
  return status;
}

// ---- transport stream

NTSTATUS PutTsDataProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter PutTsDataProperty\n");
  // Kept for the whole device and not checked against the slots. The register handlers later use
  // its low byte to choose their target, in place of the slot the request came in on.
  r.pdc->ulActiveFilter = ReadU32(r.data);
  wake(r.pdc);
  DBGPRINT("pdc->ulActiveFilter=%d\n", static_cast<int>(r.pdc->ulActiveFilter));
  return STATUS_SUCCESS;
}

NTSTATUS GetTsDataProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 0, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetTsDataProperty\n");
  DeviceLock lock(r.pdc);
  // A command still held for a get goes out first, so that the stream read does not strand it.
  writePending(r.pdc, true);
  // The result of the held command is not examined, so the stream read goes ahead even if that
  // write failed.
  ULONG read = 0;
  const NTSTATUS status = USBC_GetTS(r.pdc, r.data, r.length, &read);
  if (!NT_SUCCESS(status)) return status;
  irp->IoStatus.Information = read;
  return status;
}

NTSTATUS PutPidFilterOnOffProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter PutPidFilterOnOffProperty\n");
  // Keeps a command held for a get from being sent ahead of a later stream read.
  clearPendingFlag(r.pdc);
  // Any non-zero value counts as on and is stored as exactly 1.
  const BYTE on = ReadU32(r.data) != 0 ? 1 : 0;
  r.pdc->fc[r.slot].pidFilterOn = on;
  // The network provider switches filtering as it builds its graph and does not expect a refusal.
  DL_PIDOnOff(r.pdc, r.slot, on);
  return STATUS_SUCCESS;
}

NTSTATUS GetOvlCntProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(USHORT), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetOvlCntProperty\n");
  BYTE overflow = 0;
  // Any DL_ error ends the request before the buffer is written, so a failed read cannot be taken
  // for "no overflow".
  if (DL_GetOverflowStatus(r.pdc, r.slot, &overflow) != Error_NO_ERROR) return STATUS_UNSUCCESSFUL;
  writeValue<USHORT>(r.data, overflow ? 1 : 0);
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

// ---- tuning

NTSTATUS PutFreqProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter PutFreqProperty\n");
  const ULONG frequency = ReadU32(r.data);
  ULONG error = Error_NO_ERROR;
  // The chip type selects the tuning call. Only the frequency is new in this request, so the last
  // argument is passed as 0.
  switch (chipTypeOf(r)) {
    case CHIP_FOR_DVBS:
    case CHIP_FOR_DVBC:
      error = DL_SetFreqSr(r.pdc, r.slot, frequency, 0);
      break;
    case CHIP_FOR_ISDBT:
      error = DL_SetFreqBwISDBT(r.pdc, r.slot, frequency, 0);
      break;
    case CHIP_FOR_DVBT:
    case CHIP_FOR_ISDBS:
    case CHIP_FOR_DVBT2:
    case CHIP_FOR_ATSC:
      error = DL_SetFreqBw(r.pdc, r.slot, frequency, 0);
      break;
    // Any other chip type, or no demodulator, makes no tuning call and leaves the result at
    // Error_NO_ERROR.
    default:
      break;
  }
  return TuneResult(error, "DL_SetFreqBw fail!");
}

NTSTATUS GetFreqProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetFreqProperty\n");
  DBGPRINT("%s\n", filterName(r.slot));
  // Comes from the slot's cached state, with no hardware access.
  writeValue<ULONG>(r.data, r.pdc->fc[r.slot].currentFrequency);
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

NTSTATUS PutBandWidthProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter PutBandWidthProperty\n");
  // The caller's number is multiplied by 1000 in 64 bits: 8 becomes 8000. In 32 bits, 4294968
  // would wrap to 704 and pass the range check below.
  const ULONGLONG kHz = ULONGLONG{ReadU32(r.data)} * 1000;
  // A request for the current bandwidth ends here without re-tuning.
  if (kHz == r.pdc->fc[r.slot].currentBandwidth) return STATUS_SUCCESS;
  // The tune paths take the bandwidth in kHz as 16 bits; a wider request would tune to a wrapped
  // value.
  if (kHz > 0xFFFF) return STATUS_INVALID_PARAMETER;
  // The largest accepted request is 65, giving 65000; 66 gives 66000, above 65535, and was refused
  // above.
  const auto bandwidth = static_cast<USHORT>(kHz);
  ULONG error = Error_NO_ERROR;
  switch (chipTypeOf(r)) {
    case CHIP_FOR_DVBT:
    case CHIP_FOR_ISDBS:
      error = DL_SetFreqBw(r.pdc, r.slot, 0, bandwidth);
      break;
    case CHIP_FOR_DVBT2:
      error = DL_SetFreqBwStandCarr(r.pdc, r.slot, 0, bandwidth);
      break;
    case CHIP_FOR_ISDBT:
      error = DL_SetFreqBwISDBT(r.pdc, r.slot, 0, bandwidth);
      break;
    // Satellite, cable and ATSC types have no case here, so a bandwidth put for them makes no
    // tuning call.
    default:
      break;
  }
  return TuneResult(error, "DL_SetFreqBw fail!");
}

NTSTATUS GetBandWidthProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetBandWidthProperty\n");
  // Returned in the cached unit, not the unit of the put: a cached bandwidth of 8000 reads as
  // 8000, although the put that asks for it carries 8.
  writeValue<ULONG>(r.data, r.pdc->fc[r.slot].currentBandwidth);
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

NTSTATUS PutResetUsbProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 1, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter PutResetUsbProperty\n");
  ULONG value = 0;
  // Accepts one to four bytes; `value` starts at zero, so missing high bytes read as zero. It is
  // used only for the trace.
  std::memcpy(&value, r.data, std::min<ULONG>(r.length, sizeof value));
  DBGPRINT("val = %d\n", static_cast<int>(value));
  wake(r.pdc);
  return STATUS_SUCCESS;
}

// ---- registers and EEPROM

NTSTATUS PutVerozedRegProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(USHORT), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter PutVerozedRegProperty\n");
  USHORT index;
  std::memcpy(&index, r.data, sizeof index);
  // Kept per device, not per slot or caller, so a put through either filter changes which register
  // the next get reads.
  r.pdc->regIdx = index;
  DBGPRINT("pdc->regIdx = 0x%04X\n", index);
  // Two bytes only select a register; a third also writes it. Example: bytes 0x34, 0x12, 0x56
  // select register 0x1234 and write 0x56.
  if (r.length >= 3) {
    const BYTE value = r.data[2];
    DBGPRINT("regVal = 0x%02X\n", value);
    DL_WriteRegister(r.pdc, static_cast<BYTE>(r.pdc->ulActiveFilter), kProcessorLink, index, value);
  }
  return STATUS_SUCCESS;
}

NTSTATUS GetVerozedRegProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 1, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetVerozedRegProperty\n");
  BYTE value = 0;
  // Reads the register selected by the last put, on the target given by the low byte of
  // `ulActiveFilter`. A get carries no index of its own, so the put has to come first.
  if (DL_ReadRegister(r.pdc, static_cast<BYTE>(r.pdc->ulActiveFilter), kProcessorLink, r.pdc->regIdx, &value) !=
      Error_NO_ERROR)
    return STATUS_UNSUCCESSFUL;
  r.data[0] = value;
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

NTSTATUS PutVerozedEEPROMProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 1, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter PutVerozedEEPROMProperty\n");
  // The index is a single byte, so offsets 0 to 255 can be reached. One byte only selects the
  // offset for the next get; a second byte is written there.
  r.pdc->eepromIdx = r.data[0];
  DBGPRINT("pdc->eepromIdx = 0x%02X\n", r.pdc->eepromIdx);
  if (r.length >= 2) {
    const BYTE value = r.data[1];
    DBGPRINT("eepromVal = 0x%02X\n", value);
    // A byte the bridge did not take is not reported as written.
    if (DL_WriteEeprom(r.pdc, r.pdc->eepromIdx, value) != Error_NO_ERROR) return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS GetVerozedEEPROMProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 1, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetVerozedEEPROMProperty\n");
  BYTE value = 0;
  // Bridge error numbers are positive: any non-zero result is a failed read.
  if (DL_ReadEeprom(r.pdc, r.pdc->eepromIdx, &value) != Error_NO_ERROR) return STATUS_UNSUCCESSFUL;
  DBGPRINT("regVal = 0x%02X\n", value);
  // Stored only after a successful read, so a failed one leaves the caller's buffer as it was.
  r.data[0] = value;
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

// ---- information and the rest

NTSTATUS GetVerozedDeviceInfoProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 3 * sizeof(USHORT), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetVerozedDeviceInfoProperty\n");
  // The reply is three packed 16-bit values: USB mode at offset 0, vendor id at 2, product id at
  // 4. Tools depend on these offsets.
  writeValue<USHORT>(r.data, r.pdc->UsbMode);
  writeValue<USHORT>(r.data + 2, r.pdc->UsbDeviceDescriptor.idVendor);
  writeValue<USHORT>(r.data + 4, r.pdc->UsbDeviceDescriptor.idProduct);
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

NTSTATUS GetVerozedDriverInfoProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 3 * sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetVerozedDriverInfoProperty\n");
  // The reply is three 32-bit values at offsets 0, 4 and 8; the last is the only one that depends
  // on the slot.
  writeValue<ULONG>(r.data, kDriverVersion);
  writeValue<ULONG>(r.data + 4, r.pdc->endeavour.firmwareVersion);
  writeValue<ULONG>(r.data + 8, r.pdc->fc[r.slot].driverInfoCode);
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

NTSTATUS GetVerozedPVBERProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 3 * sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetVerozedPVBERProperty\n");
  const Demodulator* d = demodulatorOf(r);
  // The counters go out in the order C, B, A, the reverse of their names; changing it would change
  // what callers read. Without a demodulator all three are zero.
  writeValue<ULONG>(r.data, d ? d->errorCountC : 0);
  writeValue<ULONG>(r.data + 4, d ? d->errorCountB : 0);
  writeValue<ULONG>(r.data + 8, d ? ULONG{d->errorCountA} : 0);
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

NTSTATUS PutVerozedPVBERProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 0, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter PutVerozedPVBERProperty\n");
  // Accepted without any effect, yet the request still fails if its device cannot be resolved.
  return STATUS_SUCCESS;
}

NTSTATUS GetVerozedSignlaStrengthProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 1, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetVerozedSignlaStrengthProperty\n");
  const Demodulator* d = demodulatorOf(r);
  // The demodulator's cached value; 0 also stands for a slot with no demodulator, so a caller
  // cannot tell the two apart.
  r.data[0] = d ? d->strength : 0;
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

NTSTATUS GetVerozedIRProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 0, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetVerozedIRProperty, not support in 9035!!!\n");
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS GetChannelModulationProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, 0, &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetChannelModulationProperty\n");
  ULONG modulation = 0;
  DL_GetChannelModulation(r.pdc, r.slot, &modulation);
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

// ---- the debug capture

NTSTATUS PutVerozedRecLenProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter PutVerozedRecLenProperty\n");
  const ULONG units = ReadU32(r.data);
  // This also redirects the register handlers, which take their target from the same field.
  r.pdc->ulActiveFilter = r.slot;
  DBGPRINT("Active filter: %s\n", filterName(r.slot));

  // Called without an owner, so it takes whichever device's capture is running: a put through one
  // tuner can stop a capture begun on another.
  DetachedCapture running = detachCapture();
  if (units != 0) {
    if (running.active) {
      DBGPRINT("!!! Save File Active\n");
      // A restart discards the earlier ring unsaved; only a put of 0 writes it out.
      releaseCapture(running);
    }
    return startCapture(r.pdc, units);
  }
  // A stop with no capture running has nothing to save.
  if (!running.active) return STATUS_SUCCESS;
  DBGPRINT("Save TS to File\n");
  DelayMs(kCaptureDrainMs);
  // Runs outside the spin lock, since file writes need PASSIVE_LEVEL. The ring is already
  // detached, so no new transfer can overwrite it meanwhile.
  writeCaptured(running);
  releaseCapture(running);
  return STATUS_SUCCESS;
}

NTSTATUS GetVerozedRecLenProperty(PIRP irp, PKSIDENTIFIER request, PVOID data) {
  Request r;
  if (const NTSTATUS s = resolve(irp, request, data, sizeof(ULONG), &r); !NT_SUCCESS(s)) return s;
  DBGPRINT("enter GetVerozedRecLenProperty\n");
  ULONG count;
  {
    SpinLock lock(&g_capture.lock);
    // This is the next ring position, not a running total: with capacity 16 it reads 4 after 20
    // transfers. It survives a stop and can belong to another device's capture.
    count = g_capture.count;
  }
  writeValue<ULONG>(r.data, count);
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

VOID VerozedCaptureTransfer(DeviceContext* pdc, const BYTE* data, ULONG length) {
  SpinLock lock(&g_capture.lock);
  // Cheap exit for the usual case of no capture, and for transfers of devices other than the
  // capturing one.
  if (!g_capture.active || g_capture.owner != pdc || g_capture.capacity == 0) return;
  // A longer transfer is cut to the slot size, as its tail would otherwise run into the next slot
  // or past the end of the buffer.
  const ULONG kept = std::min(length, g_capture.transferSize);
  std::memcpy(g_capture.buffer + static_cast<SIZE_T>(g_capture.count) * g_capture.transferSize, data, kept);
  g_capture.lengths[g_capture.count] = kept;
  // Example with capacity 16: the 16th transfer fills position 15, sets the position back to 0 and
  // marks the ring wrapped; the 17th then replaces the oldest one.
  if (++g_capture.count == g_capture.capacity) {
    g_capture.count = 0;
    g_capture.wrapped = true;
  }
}

VOID VerozedCaptureReset(const DeviceContext* owner) {
  // Detaching and clearing the count take the lock separately, so another device may start a
  // capture in between. The `counted` test below then leaves that capture's position alone.
  DetachedCapture running = detachCapture(owner);
  {
    SpinLock lock(&g_capture.lock);
    // Another device's count (of its running or its stopped capture) is not this device's to clear.
    if (owner == nullptr || g_capture.counted == owner) {
      g_capture.count = 0;
      g_capture.wrapped = false;
      g_capture.counted = nullptr;
    }
  }
  // Closes the file and frees the ring without writing it; with nothing detached it has no effect.
  releaseCapture(running);
}

// ---- the set

namespace {

constexpr ULONG kMinProperty = sizeof(KSPROPERTY);

// Takes get and set side by side, though the KS structure has the two minimum sizes between them.
// A null handler means the property does not support that direction.
#define VEROZED_ITEM(id, get, set, minData) {id, get, kMinProperty, minData, set, nullptr, 0, nullptr, nullptr, 0}

// The last number is the smallest data buffer KS lets through, shared by get and set. Several
// handlers need more and check again in `resolve`: a 2-byte FREQ request passes the 1 here but
// gets STATUS_BUFFER_TOO_SMALL, as the handler needs 4.
constexpr KSPROPERTY_ITEM kVerozedPrivateItems[] = {
    VEROZED_ITEM(KSPROPERTY_VEROZED_BULKDATA, GetBulkDataProperty, PutBulkDataProperty, 4),
    VEROZED_ITEM(KSPROPERTY_VEROZED_BULKDATANB, GetBulkDataNbProperty, PutBulkDataNbProperty, 4),
    VEROZED_ITEM(KSPROPERTY_VEROZED_PIDFILTERONOFF, nullptr, PutPidFilterOnOffProperty, 4),
    VEROZED_ITEM(KSPROPERTY_VEROZED_TSDATA, GetTsDataProperty, PutTsDataProperty, 4),
    VEROZED_ITEM(KSPROPERTY_VEROZED_OVLCNT, GetOvlCntProperty, nullptr, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_FREQ, GetFreqProperty, PutFreqProperty, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_BANDWIDTH, GetBandWidthProperty, PutBandWidthProperty, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_RESETUSB, nullptr, PutResetUsbProperty, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_REG, GetVerozedRegProperty, PutVerozedRegProperty, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_DEVICEINFO, GetVerozedDeviceInfoProperty, nullptr, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_DRIVERINFO, GetVerozedDriverInfoProperty, nullptr, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_PVBER, GetVerozedPVBERProperty, PutVerozedPVBERProperty, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_RECLEN, GetVerozedRecLenProperty, PutVerozedRecLenProperty, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_EEPROM, GetVerozedEEPROMProperty, PutVerozedEEPROMProperty, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_IR, GetVerozedIRProperty, nullptr, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_SIGNALSTRENGTH, GetVerozedSignlaStrengthProperty, nullptr, 1),
    VEROZED_ITEM(KSPROPERTY_VEROZED_CHANNELMODULATION, GetChannelModulationProperty, nullptr, 36),
};

#undef VEROZED_ITEM

// Constant-initialised, so that a filter table built during static initialisation can copy it.
constexpr KSPROPERTY_SET kVerozedPrivateSet = DEFINE_KSPROPERTY_SET(kVerozedPrivateSetId, kVerozedPrivateItems);

}  // namespace

// The reference is to a constant with static storage, so it stays valid as long as the driver is
// loaded.
const KSPROPERTY_SET& VerozedPrivatePropertySet() { return kVerozedPrivateSet; }
