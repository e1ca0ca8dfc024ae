// Object bags, KsEdit, driver registration, filter factories and the navigation calls.
#include <algorithm>
#include <atomic>
#include <map>

#include "platform/ks/internal.h"

namespace ks::detail {

// ---- bags

NTSTATUS ObjectBag::add(PVOID item, PFNKSFREE free) {
  if (!item) return STATUS_INVALID_PARAMETER;
  // Each entry is charged to the pool, so an exhausted pool refuses the item as the platform does.
  PVOID entry = ExAllocatePoolWithTag(NonPagedPool, sizeof(Item), kBagTag);
  // The pool block is taken before the lock. On failure the bag is unchanged and the item still
  // belongs to the caller.
  if (!entry) return STATUS_INSUFFICIENT_RESOURCES;
  std::lock_guard g(mu_);
  // Duplicates are not looked for: an item added twice has two entries, each with its own pool
  // block.
  items_.push_back({item, free, entry});
  return STATUS_SUCCESS;
}

ULONG ObjectBag::remove(PVOID item, bool free) {
  // Matching entries are moved out under the lock and handled after it is released. The mutex is
  // not recursive, so a free routine that calls back into this bag would deadlock if it ran under
  // it.
  std::vector<Item> taken;
  {
    std::lock_guard g(mu_);
    for (auto it = items_.begin(); it != items_.end();) {
      if (it->item == item) {
        taken.push_back(*it);
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Item& i : taken) {
    ExFreePool(i.entry);
    if (free) i.free ? i.free(i.item) : ExFreePool(i.item);
  }
  // An item added twice is freed once.
  return static_cast<ULONG>(taken.size());
}

bool ObjectBag::contains(PVOID item) {
  std::lock_guard g(mu_);
  return std::any_of(items_.begin(), items_.end(), [&](const Item& i) { return i.item == item; });
}

void ObjectBag::freeAll() {
  std::vector<Item> taken;
  {
    std::lock_guard g(mu_);
    // Swapping the list out leaves the bag empty and usable while the free routines run without
    // the lock. An item added meanwhile lands in the new list and is not freed by this pass.
    taken.swap(items_);
  }
  // Newest first: a later item may point into an earlier one.
  std::vector<PVOID> freed;
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    ExFreePool(it->entry);
    // For entries A, B, A the walk frees A through its newest entry, then B, and skips the oldest
    // A. All three charged pool blocks are still released.
    if (std::find(freed.begin(), freed.end(), it->item) != freed.end()) continue;
    freed.push_back(it->item);
    // An entry with no free routine is taken to be pool memory, so such an item must come from
    // ExAllocatePoolWithTag or a relative of it.
    it->free ? it->free(it->item) : ExFreePool(it->item);
  }
}

// ---- driver registration

namespace {
// Function-local statics are built on first use, so registration does not depend on the order in
// which globals are constructed.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*>& registrations() {
  static std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*> r;
  return r;
}
// Host filter ids: unique in the process, never reused, so a stale id cannot reach a new filter.
std::atomic<ULONG> g_nextFilterId{0};
}  // namespace

const KSDEVICE_DESCRIPTOR* registeredDescriptor(PDRIVER_OBJECT driver) {
  std::lock_guard g(registryMutex());
  auto it = registrations().find(driver);
  // The map holds the caller's pointer, not a copy, so a descriptor has to outlive its
  // registration.
  return it == registrations().end() ? nullptr : it->second;
}

void forgetDriver(PDRIVER_OBJECT driver) {
  std::lock_guard g(registryMutex());
  registrations().erase(driver);
}

NTSTATUS createFactory(DeviceImpl* device, const KSFILTER_DESCRIPTOR* descriptor,
                       const BDA_FILTER_TEMPLATE* bdaTemplate, PKSFILTERFACTORY* result) {
  if (result) *result = nullptr;
  if (!device || !descriptor) return STATUS_INVALID_PARAMETER;
  auto factory = std::make_shared<FactoryImpl>();
  factory->FilterDescriptor = descriptor;
  // The public Bag field points into the same record, so a factory must stay where it was built;
  // it is shared by pointer and not copied.
  factory->Bag = &factory->bag;
  factory->Context = nullptr;
  factory->device = device;
  factory->bdaTemplate = bdaTemplate;
  // The increment comes first, so the first factory gets id 1. An id taken here is simply skipped
  // if the device turns out to be gone.
  factory->id = ++g_nextFilterId;
  {
    std::lock_guard g(device->mu);
    // The test and the insertion share one hold of the device's lock, so the removal flags cannot
    // change between them when their writer holds that lock.
    if (device->removed || device->surpriseRemoved) return STATUS_DEVICE_NOT_CONNECTED;
    device->factories.push_back(factory);
  }
  // The caller gets a plain pointer without ownership; the device's factory list keeps the record
  // alive.
  if (result) *result = factory.get();
  return STATUS_SUCCESS;
}

ObjectHeader* objectOf(PIRP irp) {
  if (!irp) return nullptr;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // FileObject holds the ObjectHeader of a filter or pin, whose kind must be checked before its
  // object pointer is cast.
  return stack ? static_cast<ObjectHeader*>(stack->FileObject) : nullptr;
}

}  // namespace ks::detail

using namespace ks::detail;

NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG objectBag, PVOID item, PFNKSFREE free) {
  if (!objectBag) return STATUS_INVALID_PARAMETER;
  return static_cast<ObjectBag*>(objectBag)->add(item, free);
}

ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG objectBag, PVOID item, BOOLEAN free) {
  if (!objectBag) return 0;
  return static_cast<ObjectBag*>(objectBag)->remove(item, free != FALSE);
}

NTSTATUS _KsEdit(KSOBJECT_BAG objectBag, PVOID* pointerToPointer, ULONG newSize, ULONG oldSize, ULONG tag) {
  if (!objectBag || !pointerToPointer) return STATUS_INVALID_PARAMETER;
  auto* bag = static_cast<ObjectBag*>(objectBag);
  // Already the object's own copy: edit it in place.
  if (*pointerToPointer && bag->contains(*pointerToPointer)) return STATUS_SUCCESS;
  // The caller's data is not in the bag yet, so it is left untouched and a private copy is made
  // for editing.
  PVOID copy = ExAllocatePoolWithTag(PagedPool, newSize, tag);
  if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(copy, 0, newSize);
  // Growing from 20 to 32 bytes copies 20 and leaves 12 zero; shrinking from 20 to 16 copies only
  // the first 16. A null source gives an all-zero block.
  if (*pointerToPointer) std::memcpy(copy, *pointerToPointer, std::min(newSize, oldSize));
  // With no free routine given, the bag returns the copy to the pool itself. If the bag refuses
  // it, the copy is freed here and the caller's pointer keeps its old value.
  NTSTATUS s = bag->add(copy, nullptr);
  if (!NT_SUCCESS(s)) {
    ExFreePool(copy);
    return s;
  }
  *pointerToPointer = copy;
  return STATUS_SUCCESS;
}

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING, const KSDEVICE_DESCRIPTOR* descriptor) {
  if (!driverObject || !descriptor) return STATUS_INVALID_PARAMETER;
  std::lock_guard g(registryMutex());
  // A second call for the same driver object replaces the earlier descriptor.
  registrations()[driverObject] = descriptor;
  return STATUS_SUCCESS;
}

PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT functionalDeviceObject) {
  if (!functionalDeviceObject || !functionalDeviceObject->DeviceExtension) return nullptr;
  // The device extension starts with a KSDEVICE_HEADER slot, and the value in that slot is the
  // KSDEVICE pointer, hence the extra dereference.
  return static_cast<PKSDEVICE>(*static_cast<KSDEVICE_HEADER*>(functionalDeviceObject->DeviceExtension));
}

NTSTATUS KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER header, PVOID context) {
  auto* device = static_cast<DeviceImpl*>(static_cast<PKSDEVICE>(header));
  if (!device) return STATUS_INVALID_PARAMETER;
  std::lock_guard g(device->mu);
  bool any = false;
  for (auto& f : device->factories) {
    // The context may be the factory itself or the value in its Context field. Several factories
    // can share one Context, so the loop goes on after a match.
    if (!f->deleted && (f.get() == context || f->Context == context)) {
      // Hidden from enumeration and creation; the record stays until the device goes, so filters
      // still open on it keep a valid factory.
      f->deleted = true;
      any = true;
    }
  }
  return any ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT deviceObject, const KSFILTER_DESCRIPTOR* descriptor, PWSTR, PVOID,
                               ULONG, PFNKSFILTERFACTORYPOWER, PFNKSFILTERFACTORYPOWER,
                               PKSFILTERFACTORY* filterFactory) {
  // A null or unprepared device object yields a null device, which createFactory refuses with
  // STATUS_INVALID_PARAMETER.
  return createFactory(DeviceImpl::of(KsGetDeviceForDeviceObject(deviceObject)), descriptor, nullptr, filterFactory);
}

NTSTATUS KsDeleteFilterFactory(PKSFILTERFACTORY filterFactory) {
  if (!filterFactory) return STATUS_INVALID_PARAMETER;
  FactoryImpl* f = FactoryImpl::of(filterFactory);
  std::lock_guard g(f->device->mu);
  // The record is only marked and stays in the device's list, so the pointer remains valid and a
  // repeated delete also succeeds.
  f->deleted = true;
  return STATUS_SUCCESS;
}

PKSDEVICE KsFilterGetDevice(PKSFILTER filter) { return filter ? FilterImpl::of(filter)->device : nullptr; }
PKSDEVICE KsFilterFactoryGetDevice(PKSFILTERFACTORY filterFactory) {
  return filterFactory ? FactoryImpl::of(filterFactory)->device : nullptr;
}
PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER filter) {
  return filter ? FilterImpl::of(filter)->factory.get() : nullptr;
}
PKSFILTER KsPinGetParentFilter(PKSPIN pin) { return pin ? PinImpl::of(pin)->filter : nullptr; }
PKSDEVICE KsPinGetDevice(PKSPIN pin) { return pin ? PinImpl::of(pin)->filter->device : nullptr; }

PKSFILTER KsGetFilterFromIrp(PIRP irp) {
  ObjectHeader* h = objectOf(irp);
  if (!h) return nullptr;
  if (h->kind == ObjectHeader::Kind::Filter) return static_cast<FilterImpl*>(h->object);
  // A request sent to a pin resolves to the filter that owns the pin.
  return static_cast<PinImpl*>(h->object)->filter;
}

PKSPIN KsGetPinFromIrp(PIRP irp) {
  ObjectHeader* h = objectOf(irp);
  return h && h->kind == ObjectHeader::Kind::Pin ? static_cast<PinImpl*>(h->object) : nullptr;
}

PKSPIN KsFilterGetFirstChildPin(PKSFILTER filter, ULONG pinId) {
  if (!filter) return nullptr;
  FilterImpl* f = FilterImpl::of(filter);
  // The mutex is recursive, so a thread already inside the filter's control may call this. The
  // returned pin carries no reference: hold control for as long as the pointer is used.
  std::lock_guard g(f->control);
  for (auto& p : f->pins)
    if (p->Id == pinId) return p.get();
  return nullptr;
}

PKSPIN KsPinGetNextSiblingPin(PKSPIN pin) {
  if (!pin) return nullptr;
  FilterImpl* f = PinImpl::of(pin)->filter;
  std::lock_guard g(f->control);
  bool seen = false;
  for (auto& p : f->pins) {
    // The test comes before the flag is set, so the pin never returns itself. With pin ids 0, 1, 0
    // in the list, the first pin leads to the third, and the third leads to null.
    if (seen && p->Id == pin->Id) return p.get();
    if (p.get() == pin) seen = true;
  }
  return nullptr;
}

ULONG KsFilterGetChildPinCount(PKSFILTER filter, ULONG pinId) {
  if (!filter) return 0;
  FilterImpl* f = FilterImpl::of(filter);
  std::lock_guard g(f->control);
  return static_cast<ULONG>(std::count_if(f->pins.begin(), f->pins.end(), [&](auto& p) { return p->Id == pinId; }));
}

// The filter must not be null. Nested acquires on one thread are allowed, but each needs its own
// release on that same thread.
void KsFilterAcquireControl(PKSFILTER filter) { FilterImpl::of(filter)->control.lock(); }
void KsFilterReleaseControl(PKSFILTER filter) { FilterImpl::of(filter)->control.unlock(); }
// While one thread holds this mutex, runProcessing on another thread fails to get it and does not
// call Process.
void KsPinAcquireProcessingMutex(PKSPIN pin) { PinImpl::of(pin)->processingMutex.lock(); }
void KsPinReleaseProcessingMutex(PKSPIN pin) { PinImpl::of(pin)->processingMutex.unlock(); }
