// The property and method dispatcher over automation tables.
#include <algorithm>
#include <cstring>

#include "platform/ks/internal.h"

namespace ks::detail {

namespace {

// Finds an item by byte offset, because a table's items may be longer than Item: index 2 with an
// item size of 80 lies 160 bytes in. A size of 0, or one below sizeof(Item), falls back to
// sizeof(Item).
template <typename Item>
const Item* itemAt(const Item* items, ULONG index, ULONG itemSize) {
  // Tables may use larger items (extended records); the stride is the table's item size.
  const ULONG stride = itemSize >= sizeof(Item) ? itemSize : sizeof(Item);
  return reinterpret_cast<const Item*>(reinterpret_cast<const BYTE*>(items) + std::size_t{index} * stride);
}

NTSTATUS runHandler(PFNKSHANDLER handler, PIRP irp, KSIDENTIFIER* request, BYTE* data, ULONG dataLength,
                    bool returnsData, ULONG* returned) {
  // Cleared first, so a handler that leaves it alone reports no bytes instead of a value left from
  // earlier use of the packet.
  irp->IoStatus.Information = 0;
  NTSTATUS status = handler(irp, request, data);
  irp->IoStatus.Status = status;
  if (returned) {
    // A handler cannot report more than the buffer it was given.
    const ULONG_PTR info = irp->IoStatus.Information;
    *returned = returnsData ? static_cast<ULONG>(std::min<ULONG_PTR>(info, dataLength)) : 0;
    // With this status the count is the size needed, so it must exceed the clamp: for a 4-byte
    // buffer and Information 16, the caller gets 16 here but 4 on success.
    if (status == STATUS_BUFFER_OVERFLOW) *returned = static_cast<ULONG>(info);
  }
  return status;
}

}  // namespace

// Finds the set by GUID, then the item by id, and checks sizes before running a handler. A null
// table or an unmatched request gives STATUS_NOT_FOUND, and `returned` may be null.
NTSTATUS dispatchAutomation(const KSAUTOMATION_TABLE* table, bool method, PIRP irp, KSIDENTIFIER* request,
                            ULONG requestLength, BYTE* data, ULONG dataLength, ULONG* returned) {
  if (returned) *returned = 0;
  if (!table) return STATUS_NOT_FOUND;
  // The topology flag must be masked off, or the exact comparisons with GET and SET below would
  // fail for node requests.
  const ULONG flags = request->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;

  if (!method) {
    for (ULONG s = 0; s < table->PropertySetsCount; ++s) {
      const KSPROPERTY_SET& set = table->PropertySets[s];
      if (!set.Set || !(*set.Set == request->Set)) continue;
      for (ULONG i = 0; i < set.PropertiesCount; ++i) {
        const KSPROPERTY_ITEM* item = itemAt(set.PropertyItem, i, table->PropertyItemSize);
        if (item->PropertyId != request->Id) continue;
        if (requestLength < item->MinProperty) return STATUS_BUFFER_TOO_SMALL;
        if (flags & (KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_SETSUPPORT)) {
          if (item->SupportHandler)
            return runHandler(item->SupportHandler, irp, request, data, dataLength, true, returned);
          // Without a support handler, basic support is answered from the handlers present: an
          // item with only a get handler yields KSPROPERTY_TYPE_GET. A buffer too short for a
          // ULONG still succeeds, with no bytes returned.
          if ((flags & KSPROPERTY_TYPE_BASICSUPPORT) && dataLength >= sizeof(ULONG)) {
            const ULONG access = (item->GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                                 (item->SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
            std::memcpy(data, &access, sizeof access);
            if (returned) *returned = sizeof access;
          }
          return STATUS_SUCCESS;
        }
        // Equality, not a bit test: a request combining GET and SET, or carrying another flag, is
        // refused.
        const bool get = flags == KSPROPERTY_TYPE_GET;
        const bool put = flags == KSPROPERTY_TYPE_SET;
        if (!get && !put) return STATUS_INVALID_PARAMETER;
        PFNKSHANDLER handler = get ? item->GetPropertyHandler : item->SetPropertyHandler;
        if (!handler) return STATUS_INVALID_DEVICE_REQUEST;
        // Must precede the MinData check, which would refuse the empty buffer. An item whose
        // MinData is 0 goes on to its handler instead.
        if (get && dataLength == 0 && item->MinData > 0) {
          // A size query: the caller learns how much room the value needs.
          if (returned) *returned = item->MinData;
          return STATUS_BUFFER_OVERFLOW;
        }
        if (dataLength < item->MinData) return STATUS_BUFFER_TOO_SMALL;
        // Passing `get` makes a successful set report 0 bytes, whatever its handler left in
        // Information.
        return runHandler(handler, irp, request, data, dataLength, get, returned);
      }
      // The first set with a matching GUID decides; a later set with the same GUID is not
      // searched.
      return STATUS_NOT_FOUND;
    }
    return STATUS_NOT_FOUND;
  }

  // Methods follow the same search, but have no size query: an empty buffer with a nonzero MinData
  // is refused as too small.
  for (ULONG s = 0; s < table->MethodSetsCount; ++s) {
    const KSMETHOD_SET& set = table->MethodSets[s];
    if (!set.Set || !(*set.Set == request->Set)) continue;
    for (ULONG i = 0; i < set.MethodsCount; ++i) {
      const KSMETHOD_ITEM* item = itemAt(set.MethodItem, i, table->MethodItemSize);
      if (item->MethodId != request->Id) continue;
      if (requestLength < item->MinMethod) return STATUS_BUFFER_TOO_SMALL;
      if (flags & (KSMETHOD_TYPE_BASICSUPPORT | KSMETHOD_TYPE_SETSUPPORT)) {
        if (item->SupportHandler) return runHandler(item->SupportHandler, irp, request, data, dataLength, true, returned);
        // Unlike for properties, no access mask is written; success alone says that the method
        // exists.
        return STATUS_SUCCESS;
      }
      if (!item->MethodHandler) return STATUS_INVALID_DEVICE_REQUEST;
      if (dataLength < item->MinData) return STATUS_BUFFER_TOO_SMALL;
      return runHandler(item->MethodHandler, irp, request, data, dataLength, true, returned);
    }
    return STATUS_NOT_FOUND;
  }
  return STATUS_NOT_FOUND;
}

}  // namespace ks::detail
