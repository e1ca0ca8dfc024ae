// The BDA support library: filter factories made from a BDA template, per-filter BDA state
// (template, topology joints created, change-set state), the standard create-topology method and
// the change-sync calls a tuner driver's method handlers make.
#pragma once

#include "platform/ks/avstream.h"
#include "platform/ks/bdamedia.h"

struct BDA_PIN_PAIRING {
  ULONG ulInputPin;
  ULONG ulOutputPin;
  ULONG ulcMaxInputsPerOutput;
  ULONG ulcMinInputsPerOutput;
  ULONG ulcMaxOutputsPerInput;
  ULONG ulcMinOutputsPerInput;
  ULONG ulcTopologyJoints;
  const ULONG* pTopologyJoints;
};
using PBDA_PIN_PAIRING = BDA_PIN_PAIRING*;

struct BDA_FILTER_TEMPLATE {
  const KSFILTER_DESCRIPTOR* pFilterDescriptor;
  ULONG ulcPinPairs;
  const BDA_PIN_PAIRING* pPinPairs;
};
using PBDA_FILTER_TEMPLATE = BDA_FILTER_TEMPLATE*;

// Creates a filter factory for `initialFilterDescriptor` on the device and remembers `bdaFilterTemplate`
// with it. STATUS_INVALID_PARAMETER without a descriptor or template.
NTSTATUS BdaCreateFilterFactoryEx(PKSDEVICE device, const KSFILTER_DESCRIPTOR* initialFilterDescriptor,
                                  const BDA_FILTER_TEMPLATE* bdaFilterTemplate, PKSFILTERFACTORY* filterFactory);
NTSTATUS BdaCreateFilterFactory(PKSDEVICE device, const KSFILTER_DESCRIPTOR* initialFilterDescriptor,
                                const BDA_FILTER_TEMPLATE* bdaFilterTemplate);
// Gives the filter its BDA state (null template: the one its factory was created with).
NTSTATUS BdaInitFilter(PKSFILTER filter, const BDA_FILTER_TEMPLATE* bdaFilterTemplate);
NTSTATUS BdaUninitFilter(PKSFILTER filter);

// KSMETHOD_BDA_CREATE_TOPOLOGY handler: the data is a KSM_BDA_PIN_PAIR; the pair must be one of the
// template's pin pairings.
NTSTATUS BdaMethodCreateTopology(PIRP irp, PKSMETHOD method, PVOID data);
NTSTATUS BdaCreateTopology(PKSFILTER filter, ULONG inputPinId, ULONG outputPinId);

// Change sync: a change set starts, the driver records its new values, checks them and commits
// them; between start and commit the filter's change state is PENDING.
NTSTATUS BdaStartChanges(PIRP irp);
NTSTATUS BdaCheckChanges(PIRP irp);
NTSTATUS BdaCommitChanges(PIRP irp);
NTSTATUS BdaGetChangeState(PIRP irp, PBDA_CHANGE_STATE changeState);

// KSPROPSETID_BdaTopology handlers the host hangs on every BDA filter: node types, pin types,
// template connections, controlling pin.
NTSTATUS BdaPropertyNodeTypes(PIRP irp, PKSPROPERTY property, PULONG nodeTypes);
NTSTATUS BdaPropertyPinTypes(PIRP irp, PKSPROPERTY property, PULONG pinTypes);
NTSTATUS BdaPropertyTemplateConnections(PIRP irp, PKSPROPERTY property, KSTOPOLOGY_CONNECTION* connections);
// Node descriptors of the template, and the property and method sets a node type answers (the
// request is a KSP_NODE whose NodeId is the node type).
NTSTATUS BdaPropertyNodeDescriptors(PIRP irp, PKSPROPERTY property, BDANODE_DESCRIPTOR* nodeDescriptors);
NTSTATUS BdaPropertyNodeProperties(PIRP irp, PKSP_NODE property, GUID* propertySets);
NTSTATUS BdaPropertyNodeMethods(PIRP irp, PKSP_NODE property, GUID* methodSets);
