// The transport-stream path: one streaming thread per device keeps bulk reads of the bridge's TS
// pipe in flight; each completed read is split on packet boundaries, its packets routed by the tag
// the bridge writes in place of the sync byte into the unit buffer of their filter's slot (with
// 0x47 restored), and every full unit of 816 packets is copied into the oldest output frame queued
// on that filter's transport pin. Return-channel packets are copied aside.
//
// Threads and locks: the streaming thread (submits reads, polls the bridge, resets the pipe), the
// completion routine of each read (DISPATCH_LEVEL: hands the read to a work item), the work items
// (PASSIVE_LEVEL: split reads strictly in submission order under DeviceContext::splitMutex). Spin
// locks guard the pending-read list, the read order ring, each filter's frame list, clone list and
// return-channel list. Order: pinStateMutex -> splitMutex -> spin locks.
#pragma once

#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/filter_context.h"
#include "platform/kernel/irp.h"
#include "platform/ks/avstream.h"

inline constexpr ULONG kOutputFrameSize = kUnitBufferSize + kTsPacketSize;  // 153,596 (HMTRX7350: 51,324)
inline constexpr BYTE kTsSyncByte = 0x47;
// Return-channel packets: the downstream PID that carries receiver-addressed data and the one that
// carries broadcasts.
inline constexpr USHORT kReturnChannelPid = 0x0201;
inline constexpr USHORT kReturnChannelBroadcastPid = 0x1FED;
// Packets a filter keeps for the return channel until they are read.
inline constexpr LONG kMaxReturnChannelPackets = 200;

// One 188-byte return-channel packet kept for the tunnel (pool tag ReCh).
struct ReturnChannelEntry {
  LIST_ENTRY link;
  BYTE packet[kTsPacketSize];
};

// Stream start and stop (first pin to RUN, last pin leaving RUN).
NTSTATUS StartTs(DeviceContext* pdc);
NTSTATUS StopTs(DeviceContext* pdc);
VOID PinProcessThread(PVOID context);
VOID StopWorkerThread(DeviceContext* pdc);

// Bulk reads.
VOID KeepTsReadsInFlight(DeviceContext* pdc);
NTSTATUS SynthesizeTS(DeviceContext* pdc);
NTSTATUS OnIrpComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
VOID WorkItemCallback(PDEVICE_OBJECT deviceObject, PVOID context);
VOID CancelIrps(DeviceContext* pdc);
VOID WaitIrpsQueuedEmpty(DeviceContext* pdc);

// The splitter. 1 + the first slot whose tag is `byte`, or 0 when the byte is no tag.
ULONG GetFilterIndexBySyncByte(const DeviceContext* pdc, BYTE byte);
// The packet alignment of a bulk buffer (see the .cpp for the rules); 0 when nothing matched.
ULONG FindTsFrameStart(const DeviceContext* pdc, const BYTE* buffer, ULONG length);
// Where full units go: the slot index and its 816-packet unit (the slot's unit buffer, or the frame
// a UnitFrame gave for it, already filled).
using UnitSink = void (*)(DeviceContext* pdc, BYTE slot, const BYTE* unit, ULONG length, PVOID sinkContext);
// Where a slot's next unit is written as its packets come: an output frame of at least
// kUnitBufferSize bytes, held for the unit until the sink has it, or nullptr to gather the unit in
// the slot's unit buffer.
using UnitFrame = BYTE* (*)(DeviceContext* pdc, BYTE slot, PVOID sinkContext);
// Splits one bulk buffer whose length is a multiple of 188 and routes its packets. Restores 0x47
// in the buffer itself.
VOID ParsingTSDataInURB(DeviceContext* pdc, BYTE* buffer, ULONG length, BYTE defaultFilterIdx, UnitSink sink,
                        PVOID sinkContext, UnitFrame frame = nullptr);
// The sink of the driver: a unit gathered in the unit buffer goes into the oldest queued output
// frame of the slot's pin; a unit written into its frame straight completes it.
VOID DeliverUnitToPin(DeviceContext* pdc, BYTE slot, const BYTE* unit, ULONG length, PVOID sinkContext);
// The driver's unit frames: the oldest queued output frame of the slot's pin, or nullptr when none
// is queued.
BYTE* TakeUnitFrame(DeviceContext* pdc, BYTE slot, PVOID sinkContext);
VOID QueueReturnChannelPacket(DeviceContext* pdc, BYTE filterIdx, const BYTE* packet, USHORT pid);
// Pops the oldest return-channel packet of a filter; false when none is kept.
bool PopReturnChannelPacket(FilterContext* pfc, BYTE* packet);

// Output frames of a transport pin.
NTSTATUS OutputProcess(PKSPIN pin);
BYTE ProgramTsMappings(PKSPIN pin, PVOID data);
NTSTATUS FillTsBuffers(PKSPIN pin, const BYTE* unit, ULONG length, BYTE filterIdx);
VOID CompleteTsFrame(PKSPIN pin, DeviceContext* pdc, BYTE filterIdx, ULONG length);
NTSTATUS CleanupReferences(PKSPIN pin);
// Sets up a filter's frame and return-channel lists (stream start of the filter).
VOID InitializeFrameLists(FilterContext* pfc);
VOID FreeIrpList(PKSPIN pin);
