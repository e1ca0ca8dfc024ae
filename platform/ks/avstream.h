// AVStream: the device, filter-factory, filter and pin objects a minidriver describes with
// descriptors and dispatch tables, object bags, KsEdit, and the calls that navigate between the
// objects. The driver host (host.h) creates the objects and calls the dispatch routines; the
// minidriver sees only these records and calls.
//
// Pin state changes reach the pin's SetDeviceState one step at a time, in the platform's order:
// STOP -> ACQUIRE -> PAUSE -> RUN on the way up and RUN -> PAUSE -> ACQUIRE -> STOP on the way down.
// A refused step leaves the pin in the state it had reached.
#pragma once

#include "platform/ks/automation.h"
#include "platform/ks/ks.h"
#include "platform/kernel/wdm.h"

struct KSDEVICE;
struct KSFILTERFACTORY;
struct KSFILTER;
struct KSPIN;
struct KSDEVICE_DESCRIPTOR;
struct KSFILTER_DESCRIPTOR;
struct KSPIN_DESCRIPTOR_EX;
using PKSDEVICE = KSDEVICE*;
using PKSFILTERFACTORY = KSFILTERFACTORY*;
using PKSFILTER = KSFILTER*;
using PKSPIN = KSPIN*;

// ---- object bags: items freed with their object
using KSOBJECT_BAG = PVOID;
using PFNKSFREE = VOID (*)(PVOID data);
// Adds `item` to the bag; when the bag's object goes, `free` (ExFreePool when null) releases it.
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG objectBag, PVOID item, PFNKSFREE free);
// Removes `item`; frees it when `free` is set. Returns how many references were removed.
ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG objectBag, PVOID item, BOOLEAN free);
// Makes *pointerToPointer a private copy owned by the bag (a copy already in the bag is kept).
NTSTATUS _KsEdit(KSOBJECT_BAG objectBag, PVOID* pointerToPointer, ULONG newSize, ULONG oldSize, ULONG tag);
#define KsEdit(Object, PointerToPointer, Tag)                                                                   \
  _KsEdit((Object)->Bag, (PVOID*)(PointerToPointer), sizeof(**(PointerToPointer)), sizeof(**(PointerToPointer)), \
          (Tag))

// ---- device
struct KSDEVICE_DISPATCH {
  NTSTATUS (*Add)(PKSDEVICE device);
  NTSTATUS (*Start)(PKSDEVICE device, PIRP irp, PVOID translatedResources, PVOID untranslatedResources);
  NTSTATUS (*PostStart)(PKSDEVICE device);
  NTSTATUS (*QueryStop)(PKSDEVICE device, PIRP irp);
  void (*CancelStop)(PKSDEVICE device, PIRP irp);
  void (*Stop)(PKSDEVICE device, PIRP irp);
  NTSTATUS (*QueryRemove)(PKSDEVICE device, PIRP irp);
  void (*CancelRemove)(PKSDEVICE device, PIRP irp);
  void (*Remove)(PKSDEVICE device, PIRP irp);
  NTSTATUS (*QueryCapabilities)(PKSDEVICE device, PIRP irp, PDEVICE_CAPABILITIES capabilities);
  void (*SurpriseRemoval)(PKSDEVICE device, PIRP irp);
  NTSTATUS (*QueryPower)(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo, DEVICE_POWER_STATE deviceFrom,
                         SYSTEM_POWER_STATE systemTo, SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
  void (*SetPower)(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
  NTSTATUS (*QueryInterface)(PKSDEVICE device, PIRP irp);
};

inline constexpr ULONG KSDEVICE_DESCRIPTOR_VERSION = 0x100;
struct KSDEVICE_DESCRIPTOR {
  const KSDEVICE_DISPATCH* Dispatch;
  ULONG FilterDescriptorsCount;
  const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
  ULONG Version;
  ULONG Flags;
};

struct KSDEVICE {
  const KSDEVICE_DESCRIPTOR* Descriptor;
  KSOBJECT_BAG Bag;
  PVOID Context;
  PDEVICE_OBJECT FunctionalDeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT NextDeviceObject;
  BOOLEAN Started;
  SYSTEM_POWER_STATE SystemPowerState;
  DEVICE_POWER_STATE DevicePowerState;
};

// The first pointer of an AVStream functional device object's extension is its device header.
using KSDEVICE_HEADER = PVOID;

// Registers the device descriptor for every device the driver object will be given.
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath,
                            const KSDEVICE_DESCRIPTOR* descriptor);
PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT functionalDeviceObject);
// Deletes the filter factories whose context is `context` (or whose object is `context`) from the
// device of `header`; filters still open on them stay usable until they close.
NTSTATUS KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER header, PVOID context);

// ---- nodes
struct KSNODE_DESCRIPTOR {
  const KSAUTOMATION_TABLE* AutomationTable;
  const GUID* Type;
  const GUID* Name;
};

// ---- pins
using KSPIN_INTERFACE = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;

struct KSPIN_DESCRIPTOR {
  ULONG InterfacesCount;
  const KSPIN_INTERFACE* Interfaces;
  ULONG MediumsCount;
  const KSPIN_MEDIUM* Mediums;
  ULONG DataRangesCount;
  const PKSDATARANGE* DataRanges;
  KSPIN_DATAFLOW DataFlow;
  KSPIN_COMMUNICATION Communication;
  const GUID* Category;
  const GUID* Name;
  ULONG ConstrainedDataRangesCount;
  PKSDATARANGE* ConstrainedDataRanges;
};

// Intersect handler: Context is the filter. With dataBufferSize 0 (or too small) the handler
// reports the size it needs in *dataSize and returns STATUS_BUFFER_OVERFLOW; STATUS_NO_MATCH says
// the two ranges do not intersect.
using PFNKSINTERSECTHANDLEREX = NTSTATUS (*)(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE dataRange,
                                             PKSDATARANGE matchingDataRange, ULONG dataBufferSize, PVOID data,
                                             PULONG dataSize);

struct KSPIN_DISPATCH {
  NTSTATUS (*Create)(PKSPIN pin, PIRP irp);
  NTSTATUS (*Close)(PKSPIN pin, PIRP irp);
  NTSTATUS (*Process)(PKSPIN pin);
  void (*Reset)(PKSPIN pin);
  NTSTATUS (*SetDataFormat)(PKSPIN pin, PKSDATAFORMAT oldFormat, PVOID oldAttributeList, const KSDATARANGE* dataRange,
                            const PVOID attributeRange);
  NTSTATUS (*SetDeviceState)(PKSPIN pin, KSSTATE toState, KSSTATE fromState);
  NTSTATUS (*Connect)(PKSPIN pin);
  void (*Disconnect)(PKSPIN pin);
  const void* Clock;
  const void* Allocator;
};

inline constexpr ULONG KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
inline constexpr ULONG KSPIN_FLAG_CRITICAL_PROCESSING = 0x00000002;
inline constexpr ULONG KSPIN_FLAG_HYPERCRITICAL_PROCESSING = 0x00000004;
inline constexpr ULONG KSPIN_FLAG_ASYNCHRONOUS_PROCESSING = 0x00000008;
inline constexpr ULONG KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING = 0x00000010;
inline constexpr ULONG KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL = 0x00000020;
inline constexpr ULONG KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING = 0x00000040;
inline constexpr ULONG KSPIN_FLAG_ENFORCE_FIFO = 0x00000080;
inline constexpr ULONG KSPIN_FLAG_GENERATE_MAPPINGS = 0x00000100;
inline constexpr ULONG KSPIN_FLAG_DISTINCT_TRAILING_EDGE = 0x00000200;
inline constexpr ULONG KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00010000;
inline constexpr ULONG KSPIN_FLAG_SPLITTER = 0x00020000;
inline constexpr ULONG KSPIN_FLAG_USE_STANDARD_TRANSPORT = 0x00040000;
inline constexpr ULONG KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT = 0x00080000;
inline constexpr ULONG KSPIN_FLAG_FIXED_FORMAT = 0x00100000;
inline constexpr ULONG KSPIN_FLAG_GENERATE_EOS_EVENTS = 0x00200000;
inline constexpr ULONG KSPIN_FLAG_SOME_FRAMES_REQUIRED_FOR_PROCESSING = 0x00800000;
inline constexpr ULONG KSPIN_FLAG_PROCESS_IF_ANY_IN_RUN_STATE = 0x01000000;

struct KSPIN_DESCRIPTOR_EX {
  const KSPIN_DISPATCH* Dispatch;
  const KSAUTOMATION_TABLE* AutomationTable;
  KSPIN_DESCRIPTOR PinDescriptor;
  ULONG Flags;
  ULONG InstancesPossible;
  ULONG InstancesNecessary;
  const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
  PFNKSINTERSECTHANDLEREX IntersectHandler;
};

struct KSPIN {
  const KSPIN_DESCRIPTOR_EX* Descriptor;
  KSOBJECT_BAG Bag;
  PVOID Context;  // the parent filter's context at creation
  ULONG Id;       // the pin factory id
  KSPIN_COMMUNICATION Communication;
  BOOLEAN ConnectionIsExternal;
  KSPIN_INTERFACE ConnectionInterface;
  KSPIN_MEDIUM ConnectionMedium;
  PKSDATAFORMAT ConnectionFormat;
  ULONG StreamHeaderSize;
  KSPIN_DATAFLOW DataFlow;
  KSSTATE DeviceState;
  KSSTATE ClientState;
};

// ---- filters
struct KSFILTER_DISPATCH {
  NTSTATUS (*Create)(PKSFILTER filter, PIRP irp);
  NTSTATUS (*Close)(PKSFILTER filter, PIRP irp);
  NTSTATUS (*Process)(PKSFILTER filter, PVOID indexEntries);
  void (*Reset)(PKSFILTER filter);
};

inline constexpr ULONG KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;
struct KSCOMPONENTID;
struct KSFILTER_DESCRIPTOR {
  const KSFILTER_DISPATCH* Dispatch;
  const KSAUTOMATION_TABLE* AutomationTable;
  ULONG Version;
  ULONG Flags;
  const GUID* ReferenceGuid;
  ULONG PinDescriptorsCount;
  ULONG PinDescriptorSize;
  const KSPIN_DESCRIPTOR_EX* PinDescriptors;
  ULONG CategoriesCount;
  const GUID* Categories;
  ULONG NodeDescriptorsCount;
  ULONG NodeDescriptorSize;
  const KSNODE_DESCRIPTOR* NodeDescriptors;
  ULONG ConnectionsCount;
  const KSTOPOLOGY_CONNECTION* Connections;
  const KSCOMPONENTID* ComponentId;
};

struct KSFILTER {
  const KSFILTER_DESCRIPTOR* Descriptor;
  KSOBJECT_BAG Bag;
  PVOID Context;
};

struct KSFILTERFACTORY {
  const KSFILTER_DESCRIPTOR* FilterDescriptor;
  KSOBJECT_BAG Bag;
  PVOID Context;
};

inline constexpr ULONG KSCREATE_ITEM_FREEONSTOP = 0x00000008;
using PFNKSFILTERFACTORYPOWER = void (*)(PKSFILTERFACTORY factory, DEVICE_POWER_STATE state);

// Creates a filter factory on the device; its filters are published under the descriptor's
// categories with the descriptor's reference GUID.
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                               PWSTR refString, PVOID securityDescriptor, ULONG createItemFlags,
                               PFNKSFILTERFACTORYPOWER sleepCallback, PFNKSFILTERFACTORYPOWER wakeCallback,
                               PKSFILTERFACTORY* filterFactory);
NTSTATUS KsDeleteFilterFactory(PKSFILTERFACTORY filterFactory);

// ---- navigation
PKSDEVICE KsFilterGetDevice(PKSFILTER filter);
PKSDEVICE KsFilterFactoryGetDevice(PKSFILTERFACTORY filterFactory);
PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER filter);
PKSFILTER KsPinGetParentFilter(PKSPIN pin);
PKSDEVICE KsPinGetDevice(PKSPIN pin);
// The filter or pin a request packet was sent to (null when it was sent to the other kind).
PKSFILTER KsGetFilterFromIrp(PIRP irp);
PKSPIN KsGetPinFromIrp(PIRP irp);
// The first pin of factory `pinId` open on the filter, and the next pin of the same factory.
PKSPIN KsFilterGetFirstChildPin(PKSFILTER filter, ULONG pinId);
PKSPIN KsPinGetNextSiblingPin(PKSPIN pin);
ULONG KsFilterGetChildPinCount(PKSFILTER filter, ULONG pinId);
// Filter and pin control mutexes: held by the host around every state change and every request
// that reaches the filter (Acquire/Release may be called by the minidriver to serialise with them).
void KsFilterAcquireControl(PKSFILTER filter);
void KsFilterReleaseControl(PKSFILTER filter);
void KsPinAcquireProcessingMutex(PKSPIN pin);
void KsPinReleaseProcessingMutex(PKSPIN pin);
