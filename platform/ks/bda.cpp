// The BDA support library.
#include <algorithm>
#include <cstring>

#include "platform/ks/internal.h"

using namespace ks::detail;

namespace {

BdaFilterState* stateOf(PIRP irp) {
  PKSFILTER filter = KsGetFilterFromIrp(irp);
  return filter ? FilterImpl::of(filter)->bda.get() : nullptr;
}

const BDA_FILTER_TEMPLATE* templateOf(PIRP irp) {
  BdaFilterState* s = stateOf(irp);
  return s ? s->filterTemplate : nullptr;
}

}  // namespace

NTSTATUS BdaCreateFilterFactoryEx(PKSDEVICE device, const KSFILTER_DESCRIPTOR* initialFilterDescriptor,
                                  const BDA_FILTER_TEMPLATE* bdaFilterTemplate, PKSFILTERFACTORY* filterFactory) {
  if (filterFactory) *filterFactory = nullptr;
  if (!device || !initialFilterDescriptor || !bdaFilterTemplate) return STATUS_INVALID_PARAMETER;
  return createFactory(DeviceImpl::of(device), initialFilterDescriptor, bdaFilterTemplate, filterFactory);
}

NTSTATUS BdaCreateFilterFactory(PKSDEVICE device, const KSFILTER_DESCRIPTOR* initialFilterDescriptor,
                                const BDA_FILTER_TEMPLATE* bdaFilterTemplate) {
  return BdaCreateFilterFactoryEx(device, initialFilterDescriptor, bdaFilterTemplate, nullptr);
}

NTSTATUS BdaInitFilter(PKSFILTER filter, const BDA_FILTER_TEMPLATE* bdaFilterTemplate) {
  if (!filter) return STATUS_INVALID_PARAMETER;
  FilterImpl* f = FilterImpl::of(filter);
  if (!bdaFilterTemplate) bdaFilterTemplate = f->factory ? f->factory->bdaTemplate : nullptr;
  if (!bdaFilterTemplate) return STATUS_INVALID_PARAMETER;
  std::lock_guard g(f->control);
  if (!f->bda) f->bda = std::make_unique<BdaFilterState>();
  f->bda->filterTemplate = bdaFilterTemplate;
  f->bda->changeState = BDA_CHANGES_COMPLETE;
  f->bda->topologies.clear();
  return STATUS_SUCCESS;
}

NTSTATUS BdaUninitFilter(PKSFILTER filter) {
  if (!filter) return STATUS_INVALID_PARAMETER;
  FilterImpl* f = FilterImpl::of(filter);
  std::lock_guard g(f->control);
  f->bda.reset();
  return STATUS_SUCCESS;
}

NTSTATUS BdaCreateTopology(PKSFILTER filter, ULONG inputPinId, ULONG outputPinId) {
  if (!filter) return STATUS_INVALID_PARAMETER;
  FilterImpl* f = FilterImpl::of(filter);
  std::lock_guard g(f->control);
  if (!f->bda || !f->bda->filterTemplate) return STATUS_INVALID_DEVICE_STATE;
  const BDA_FILTER_TEMPLATE* t = f->bda->filterTemplate;
  for (ULONG i = 0; i < t->ulcPinPairs; ++i) {
    const BDA_PIN_PAIRING& pair = t->pPinPairs[i];
    if (pair.ulInputPin != inputPinId || pair.ulOutputPin != outputPinId) continue;
    auto entry = std::make_pair(inputPinId, outputPinId);
    auto& list = f->bda->topologies;
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS BdaMethodCreateTopology(PIRP irp, PKSMETHOD method, PVOID) {
  if (!irp || !method) return STATUS_INVALID_PARAMETER;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(KSM_BDA_PIN_PAIR)) return STATUS_BUFFER_TOO_SMALL;
  KSM_BDA_PIN_PAIR pair;
  std::memcpy(&pair, method, sizeof pair);
  return BdaCreateTopology(KsGetFilterFromIrp(irp), pair.InputPinId, pair.OutputPinId);
}

NTSTATUS BdaStartChanges(PIRP irp) {
  BdaFilterState* s = stateOf(irp);
  if (!s) return STATUS_INVALID_DEVICE_STATE;
  // From here until the commit the filter's new values are pending.
  s->changeState = BDA_CHANGES_PENDING;
  return STATUS_SUCCESS;
}

NTSTATUS BdaCheckChanges(PIRP irp) {
  return stateOf(irp) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS BdaCommitChanges(PIRP irp) {
  BdaFilterState* s = stateOf(irp);
  if (!s) return STATUS_INVALID_DEVICE_STATE;
  s->changeState = BDA_CHANGES_COMPLETE;
  return STATUS_SUCCESS;
}

NTSTATUS BdaGetChangeState(PIRP irp, PBDA_CHANGE_STATE changeState) {
  BdaFilterState* s = stateOf(irp);
  if (!changeState) return STATUS_INVALID_PARAMETER;
  if (!s) return STATUS_INVALID_DEVICE_STATE;
  *changeState = s->changeState;
  return STATUS_SUCCESS;
}

namespace {

// Writes `count` ULONG-sized records produced by `at` into a KSMULTIPLE_ITEM-less array, as the
// BDA topology properties return them (Information = bytes needed).
template <typename T, typename F>
NTSTATUS answerArray(PIRP irp, T* out, ULONG count, F at) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG needed = count * sizeof(T);
  irp->IoStatus.Information = needed;
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < needed || !out) return STATUS_BUFFER_OVERFLOW;
  for (ULONG i = 0; i < count; ++i) out[i] = at(i);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS BdaPropertyNodeTypes(PIRP irp, PKSPROPERTY, PULONG nodeTypes) {
  const BDA_FILTER_TEMPLATE* t = templateOf(irp);
  if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
  return answerArray(irp, nodeTypes, t->pFilterDescriptor->NodeDescriptorsCount, [](ULONG i) { return i; });
}

NTSTATUS BdaPropertyPinTypes(PIRP irp, PKSPROPERTY, PULONG pinTypes) {
  const BDA_FILTER_TEMPLATE* t = templateOf(irp);
  if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
  return answerArray(irp, pinTypes, t->pFilterDescriptor->PinDescriptorsCount, [](ULONG i) { return i; });
}

NTSTATUS BdaPropertyTemplateConnections(PIRP irp, PKSPROPERTY, KSTOPOLOGY_CONNECTION* connections) {
  const BDA_FILTER_TEMPLATE* t = templateOf(irp);
  if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
  const KSFILTER_DESCRIPTOR* d = t->pFilterDescriptor;
  return answerArray(irp, connections, d->ConnectionsCount, [d](ULONG i) { return d->Connections[i]; });
}

namespace {

const KSNODE_DESCRIPTOR* templateNode(const KSFILTER_DESCRIPTOR* d, ULONG index) {
  if (!d || index >= d->NodeDescriptorsCount) return nullptr;
  const ULONG stride = std::max<ULONG>(d->NodeDescriptorSize, sizeof(KSNODE_DESCRIPTOR));
  return reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const BYTE*>(d->NodeDescriptors) +
                                                    std::size_t{index} * stride);
}

// The automation table of the node a KSP_NODE request names; null when the node does not exist.
const KSNODE_DESCRIPTOR* requestedNode(PIRP irp, PKSP_NODE property) {
  const BDA_FILTER_TEMPLATE* t = templateOf(irp);
  if (!t || !property) return nullptr;
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength < sizeof(KSP_NODE))
    return nullptr;
  return templateNode(t->pFilterDescriptor, property->NodeId);
}

}  // namespace

NTSTATUS BdaPropertyNodeDescriptors(PIRP irp, PKSPROPERTY, BDANODE_DESCRIPTOR* nodeDescriptors) {
  const BDA_FILTER_TEMPLATE* t = templateOf(irp);
  if (!t || !t->pFilterDescriptor) return STATUS_INVALID_DEVICE_STATE;
  const KSFILTER_DESCRIPTOR* d = t->pFilterDescriptor;
  return answerArray(irp, nodeDescriptors, d->NodeDescriptorsCount, [d](ULONG i) {
    const KSNODE_DESCRIPTOR* n = templateNode(d, i);
    return BDANODE_DESCRIPTOR{i, n->Type ? *n->Type : GUID_NULL, n->Name ? *n->Name : GUID_NULL};
  });
}

NTSTATUS BdaPropertyNodeProperties(PIRP irp, PKSP_NODE property, GUID* propertySets) {
  const KSNODE_DESCRIPTOR* n = requestedNode(irp, property);
  if (!n) return STATUS_INVALID_PARAMETER;
  const KSAUTOMATION_TABLE* a = n->AutomationTable;
  const ULONG count = a ? a->PropertySetsCount : 0;
  return answerArray(irp, propertySets, count, [a](ULONG i) {
    return a->PropertySets[i].Set ? *a->PropertySets[i].Set : GUID_NULL;
  });
}

NTSTATUS BdaPropertyNodeMethods(PIRP irp, PKSP_NODE property, GUID* methodSets) {
  const KSNODE_DESCRIPTOR* n = requestedNode(irp, property);
  if (!n) return STATUS_INVALID_PARAMETER;
  const KSAUTOMATION_TABLE* a = n->AutomationTable;
  const ULONG count = a ? a->MethodSetsCount : 0;
  return answerArray(irp, methodSets, count, [a](ULONG i) {
    return a->MethodSets[i].Set ? *a->MethodSets[i].Set : GUID_NULL;
  });
}
