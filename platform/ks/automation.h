// Automation tables: the property and method sets a filter, a pin or a node answers, with their
// handlers and the minimum request and data sizes the dispatcher checks before a handler runs.
//
// Routing: a request without the topology flag goes to the table of the object it was sent to (the
// filter or the pin); a request with KSPROPERTY_TYPE_TOPOLOGY carries a node id (KSP_NODE, KSM_NODE)
// and goes to that node's table. A request shorter than the item's MinProperty, or with a data
// buffer shorter than its MinData, is refused with STATUS_BUFFER_TOO_SMALL before the handler runs;
// a get with an empty data buffer is a size query answered with STATUS_BUFFER_OVERFLOW and the size.
#pragma once

#include <iterator>

#include "platform/ks/ks.h"

// Property and method handlers: the request packet, an aligned copy of the request, and the data
// buffer. A handler that returns data sets Irp->IoStatus.Information to its length.
using PFNKSHANDLER = NTSTATUS (*)(PIRP irp, PKSIDENTIFIER request, PVOID data);

struct KSPROPERTY_VALUES;
struct KSFASTPROPERTY_ITEM;
struct KSFASTMETHOD_ITEM;

struct KSPROPERTY_ITEM {
  ULONG PropertyId;
  PFNKSHANDLER GetPropertyHandler;
  ULONG MinProperty;
  ULONG MinData;
  PFNKSHANDLER SetPropertyHandler;
  const KSPROPERTY_VALUES* Values;
  ULONG RelationsCount;
  const KSPROPERTY* Relations;
  PFNKSHANDLER SupportHandler;
  ULONG SerializedSize;
};
using PKSPROPERTY_ITEM = KSPROPERTY_ITEM*;

struct KSPROPERTY_SET {
  const GUID* Set;
  ULONG PropertiesCount;
  const KSPROPERTY_ITEM* PropertyItem;
  ULONG FastIoCount;
  const KSFASTPROPERTY_ITEM* FastIoTable;
};
using PKSPROPERTY_SET = KSPROPERTY_SET*;

struct KSMETHOD_ITEM {
  ULONG MethodId;
  PFNKSHANDLER MethodHandler;
  ULONG MinMethod;
  ULONG MinData;
  PFNKSHANDLER SupportHandler;
  ULONG Flags;  // KSMETHOD_TYPE_*: how the data buffer is used
};
using PKSMETHOD_ITEM = KSMETHOD_ITEM*;

struct KSMETHOD_SET {
  const GUID* Set;
  ULONG MethodsCount;
  const KSMETHOD_ITEM* MethodItem;
  ULONG FastIoCount;
  const KSFASTMETHOD_ITEM* FastIoTable;
};
using PKSMETHOD_SET = KSMETHOD_SET*;

struct KSEVENT_SET;

struct KSAUTOMATION_TABLE {
  ULONG PropertySetsCount;
  ULONG PropertyItemSize;
  const KSPROPERTY_SET* PropertySets;
  ULONG MethodSetsCount;
  ULONG MethodItemSize;
  const KSMETHOD_SET* MethodSets;
  ULONG EventSetsCount;
  ULONG EventItemSize;
  const KSEVENT_SET* EventSets;
};
using PKSAUTOMATION_TABLE = KSAUTOMATION_TABLE*;

// Table-building helpers in the platform's style.
#define DEFINE_KSPROPERTY_SET(set, items) {&(set), static_cast<ULONG>(std::size(items)), (items), 0, nullptr}
#define DEFINE_KSMETHOD_SET(set, items) {&(set), static_cast<ULONG>(std::size(items)), (items), 0, nullptr}
#define DEFINE_KSAUTOMATION_PROPERTIES(sets) \
  static_cast<ULONG>(std::size(sets)), sizeof(KSPROPERTY_ITEM), (sets)
#define DEFINE_KSAUTOMATION_METHODS(sets) static_cast<ULONG>(std::size(sets)), sizeof(KSMETHOD_ITEM), (sets)
#define DEFINE_KSAUTOMATION_PROPERTIES_NULL 0, sizeof(KSPROPERTY_ITEM), nullptr
#define DEFINE_KSAUTOMATION_METHODS_NULL 0, sizeof(KSMETHOD_ITEM), nullptr
#define DEFINE_KSAUTOMATION_EVENTS_NULL 0, 0, nullptr

// The property request and property data of a request packet the host built (the Type3 input
// buffer and the user buffer of its stack location).
inline PVOID KsRequestData(PIRP irp) { return irp->UserBuffer; }
