// The BDA receiver filters the device offers: one static filter descriptor and BDA template per
// reference GUID of each chip family, the control filter, and the filter and pin dispatch.
//
// Every descriptor has the antenna input pin and the transport output pin, the RF tuner node and
// the family's demodulator node, and the topology antenna -> tuner -> demodulator -> transport.
#pragma once

#include "drivers/it9300_lib/device_context.h"
#include "drivers/it9300_lib/filter_context.h"
#include "platform/ks/bda.h"

// The descriptor and template DeviceStart gives the n-th TS source (from 0) of chip family
// `chipType`, with the slot's driver-info code; false when the family has no filter for it (an
// unknown chip type, or an ISDB source beyond the family's five).
bool SelectFilterDescriptor(ULONG chipType, ULONG familyIndex, const KSFILTER_DESCRIPTOR** descriptor,
                            const BDA_FILTER_TEMPLATE** filterTemplate, BYTE* driverInfoCode);
// The control filter of a device whose bridge 0 has no TS source.
const KSFILTER_DESCRIPTOR* ControlFilterDescriptor();
const BDA_FILTER_TEMPLATE* ControlFilterTemplate();

NTSTATUS FilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS FilterClose(PKSFILTER filter, PIRP irp);

NTSTATUS AntennaCreate(PKSPIN pin, PIRP irp);
NTSTATUS AntennaClose(PKSPIN pin, PIRP irp);
NTSTATUS AntennaSetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState);
NTSTATUS OutputCreate(PKSPIN pin, PIRP irp);
NTSTATUS OutputClose(PKSPIN pin, PIRP irp);
NTSTATUS OutputSetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState);

// A filter's stream begins and ends (RUN and the way out of it); the caller holds splitMutex.
VOID FilterTsStart(FilterContext* pfc, PKSFILTER filter);
VOID FilterTsStop(FilterContext* pfc);

NTSTATUS AntennaDataRangeIntersection(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE dataRange,
                                      PKSDATARANGE matchingDataRange, ULONG dataBufferSize, PVOID data,
                                      PULONG dataSize);
NTSTATUS TransportDataRangeIntersection(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE dataRange,
                                        PKSDATARANGE matchingDataRange, ULONG dataBufferSize, PVOID data,
                                        PULONG dataSize);
