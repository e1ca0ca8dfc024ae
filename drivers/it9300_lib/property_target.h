// What a property or method request of a BDA filter addresses: its filter, the filter's record, the
// device and the slot, and the length of the request's data buffer. Plus unaligned little-endian
// access to that buffer.
#pragma once

#include <cstring>

#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/filter_context.h"
#include "drivers/it9300_lib/trace.h"
#include "platform/ks/avstream.h"

struct PropertyTarget {
  PKSFILTER filter;
  FilterContext* pfc;
  DeviceContext* pdc;
  BYTE slot;
  FilterSlot* fs;
  ULONG length;  // bytes of the data buffer
};

// False when the request reaches no filter of a started device.
inline bool ResolvePropertyTarget(PIRP irp, PropertyTarget* t) {
  t->filter = KsGetFilterFromIrp(irp);
  t->pfc = t->filter != nullptr ? static_cast<FilterContext*>(t->filter->Context) : nullptr;
  if (t->pfc == nullptr || t->pfc->device == nullptr || t->pfc->device->Context == nullptr) return false;
  t->pdc = static_cast<DeviceContext*>(t->pfc->device->Context);
  t->slot = t->pfc->filterIdx;
  if (t->slot >= kMaxFilterSlots) return false;
  t->fs = &t->pdc->fc[t->slot];
  t->length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  return true;
}

// A tune or re-tune request's result: the device logic's error number as the request's status,
// with the handler's failure line.
inline NTSTATUS TuneResult(ULONG error, const char* log) {
  if (error == Error_NO_ERROR) return STATUS_SUCCESS;
  DBGPRINT("%s\n", log);
  return STATUS_UNSUCCESSFUL;
}

inline ULONG ReadU32(const void* data, ULONG offset = 0) {
  ULONG v;
  std::memcpy(&v, static_cast<const BYTE*>(data) + offset, sizeof v);
  return v;
}
inline USHORT ReadU16(const void* data, ULONG offset = 0) {
  USHORT v;
  std::memcpy(&v, static_cast<const BYTE*>(data) + offset, sizeof v);
  return v;
}
inline void WriteU32(void* data, ULONG offset, ULONG v) {
  std::memcpy(static_cast<BYTE*>(data) + offset, &v, sizeof v);
}
// A get's reply: the value and its length.
inline NTSTATUS ReplyU32(PIRP irp, void* data, ULONG v) {
  WriteU32(data, 0, v);
  irp->IoStatus.Information = sizeof v;
  return STATUS_SUCCESS;
}
