#include "drivers/it9300_lib/filters.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/device.h"
#include "drivers/it9300_lib/devproperty.h"
#include "drivers/it9300_lib/devproperty_bridge.h"
#include "drivers/it9300_lib/driver.h"
#include "drivers/it9300_lib/filter_context.h"
#include "drivers/it9300_lib/trace.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/wdm.h"
#include "platform/ks/streampointer.h"

namespace {

constexpr int kMaxFamilyFilters = 16;

// A chip family's filters: `count` reference GUIDs that differ from `firstGuid` only in their last
// group, counting up by one.
struct FilterFamily {
  ULONG chipType;
  const char* indexLog;
  GUID firstGuid;
  int count;
  // Past the table: true, the family's first descriptor again (with an error line); false, no filter.
  bool reuseFirstWhenFull;
  // DVB-S gives its one descriptor to every source.
  bool oneForAll;
  const GUID* demodulatorNode;
  GUID tunerNodeName;
  GUID demodulatorNodeName;
  BYTE driverInfoCode;
  // The line a filter's creation traces with its slot (plus `createLogBase`); null: none.
  const char* createLog;
  int createLogBase;
};

constexpr GUID guid(ULONG a, USHORT b, USHORT c, BYTE d0, BYTE d1, BYTE d2, BYTE d3, BYTE d4, BYTE d5, BYTE d6,
                    BYTE d7) {
  return GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}

const FilterFamily kFamilies[] = {
    {CHIP_FOR_DVBT, "T index %d\n", guid(0xCACACEFD, 0x1B5F, 0x49F4, 0xAF, 0x24, 0x0C, 0xE5, 0x59, 0xCC, 0x1E, 0x6D), 16,
     true, false, &KSNODE_BDA_COFDM_DEMODULATOR,
     guid(0x1A9333B6, 0x3704, 0x4B18, 0xA6, 0xDD, 0xE1, 0x97, 0x9F, 0xC5, 0x69, 0x70),
     guid(0xF65394A2, 0xA018, 0x4307, 0x8D, 0x12, 0x35, 0xAA, 0x49, 0x4A, 0x40, 0x6F), 0x65, nullptr, 0},
    {CHIP_FOR_DVBS, "DVB_S index %d\n", guid(0xCACACEFD, 0x1B5F, 0x49F4, 0xAF, 0x24, 0x0C, 0xE5, 0x59, 0xCC, 0x1E, 0x80),
     1, true, true, &KSNODE_BDA_QPSK_DEMODULATOR,
     guid(0x1A9333B6, 0x3704, 0x4B18, 0xA6, 0xDD, 0xE1, 0x97, 0x9F, 0xC5, 0x69, 0x80),
     guid(0xF65394A2, 0xA018, 0x4307, 0x8D, 0x12, 0x35, 0xAA, 0x49, 0x4A, 0x40, 0x7F), 0xD0, nullptr, 0},
    {CHIP_FOR_DVBT2, "DVB-T2 index %d\n",
     guid(0xCACACEFD, 0x1B5F, 0x49F4, 0xAF, 0x24, 0x0C, 0xE5, 0x59, 0xCC, 0x1F, 0x6D), 8, true, false,
     &KSNODE_BDA_COFDM_DEMODULATOR, guid(0x1A9333B6, 0x3704, 0x4B18, 0xA6, 0xDD, 0xE1, 0x97, 0x9F, 0xC5, 0x69, 0x78),
     guid(0xF65394A2, 0xA018, 0x4307, 0x8D, 0x12, 0x35, 0xAA, 0x49, 0x4A, 0x40, 0x6F), 0x38, nullptr, 0},
    {CHIP_FOR_ISDBT, "ISDB-T index %d\n",
     guid(0x73C1E564, 0xFD09, 0x4DCC, 0x8E, 0x80, 0xBC, 0x51, 0x68, 0x16, 0x6E, 0x00), 5, false, false,
     &KSNODE_BDA_ISDB_T_DEMODULATOR, guid(0x1A9333B6, 0x3704, 0x4B18, 0xA6, 0xDD, 0xE1, 0x97, 0x9F, 0xC5, 0x69, 0x76),
     guid(0xF65394A2, 0xA018, 0x4307, 0x8D, 0x12, 0x35, 0xAA, 0x49, 0x4A, 0x40, 0x66), 0, "FILTER %d \n", 1},
    {CHIP_FOR_ISDBS, "ISDB-S index %d\n",
     guid(0x3BF960B1, 0xBDCB, 0x4158, 0xA7, 0x53, 0xA3, 0x50, 0x9A, 0xE7, 0x11, 0x00), 5, false, false,
     &KSNODE_BDA_ISDB_S_DEMODULATOR, guid(0x1A9333B6, 0x3704, 0x4B18, 0xA6, 0xDD, 0xE1, 0x97, 0x9F, 0xC5, 0x69, 0x74),
     guid(0xF65394A2, 0xA018, 0x4307, 0x8D, 0x12, 0x35, 0xAA, 0x49, 0x4A, 0x40, 0x64), 0, "FILTER %d \n", 1},
    {CHIP_FOR_DVBC, "DVB-C index %d\n", guid(0x31436620, 0x64CC, 0x4771, 0x90, 0x23, 0x3C, 0x02, 0x70, 0xB6, 0xAF, 0x50),
     5, true, false, &KSNODE_BDA_QAM_DEMODULATOR,
     guid(0x1A9333B6, 0x3704, 0x4B18, 0xA6, 0xDD, 0xE1, 0x97, 0x9F, 0xC5, 0x69, 0x67),
     guid(0xF65394A2, 0xA018, 0x4307, 0x8D, 0x12, 0x35, 0xAA, 0x49, 0x4A, 0x40, 0x57), 0, "C pfc->filterIdx = %d\n", 0},
    {CHIP_FOR_ATSC, "ATSC index %d\n", guid(0xCACACEFD, 0x1B5F, 0x49F4, 0xAF, 0x24, 0x0C, 0xE5, 0x59, 0xCC, 0x1F, 0x10),
     5, true, false, &KSNODE_BDA_8VSB_DEMODULATOR,
     guid(0x1A9333B6, 0x3704, 0x4B18, 0xA6, 0xDD, 0xE1, 0x97, 0x9F, 0xC5, 0x69, 0x72),
     guid(0xF65394A2, 0xA018, 0x4307, 0x8D, 0x12, 0x35, 0xAA, 0x49, 0x4A, 0x40, 0x62), 0, "ATSC pfc->filterIdx = %d\n", 0},
    {CHIP_FOR_QAM, "QAM index %d\n", guid(0xA1F0B97A, 0xDD9B, 0x4963, 0x8C, 0xBC, 0xED, 0xEF, 0x58, 0x0A, 0x26, 0xD0), 5,
     true, false, &KSNODE_BDA_QAM_DEMODULATOR,
     guid(0x30FBBEE7, 0x5086, 0x47B1, 0x8F, 0xDC, 0x6A, 0x78, 0xAC, 0x1B, 0x65, 0x21),
     guid(0x0F6E7974, 0x7979, 0x4A37, 0x89, 0xF5, 0x17, 0x96, 0x0E, 0x78, 0x71, 0xD5), 0, "QAM pfc->filterIdx = %d\n", 0},
};
constexpr int kFamilyCount = static_cast<int>(std::size(kFamilies));

// The GUID `steps` after `first` in its last group (the 48-bit tail of the GUID).
GUID nthGuid(const GUID& first, int steps) {
  GUID g = first;
  unsigned carry = static_cast<unsigned>(steps);
  for (int i = 7; i >= 2 && carry != 0; --i) {
    const unsigned sum = g.Data4[i] + carry;
    g.Data4[i] = static_cast<BYTE>(sum & 0xFF);
    carry = sum >> 8;
  }
  return g;
}

// ---- pins

KS_DATARANGE_BDA_ANTENNA antennaRange = {{sizeof(KS_DATARANGE_BDA_ANTENNA), 0, 0, 0, KSDATAFORMAT_TYPE_BDA_ANTENNA,
                                          KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE}};
KS_DATARANGE_BDA_TRANSPORT transportRange = {
    {sizeof(KS_DATARANGE_BDA_TRANSPORT), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,
     KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT},
    {0, 0, 0, 0}};
const PKSDATARANGE kAntennaRanges[] = {&antennaRange.DataRange};
const PKSDATARANGE kTransportRanges[] = {&transportRange.DataRange};

// The antenna pin's category and name.
constexpr GUID kAntennaPinName = guid(0x870E4D6F, 0x77E7, 0x4C40, 0xAD, 0xE3, 0xBE, 0xF8, 0x70, 0x8A, 0x9D, 0x52);

// 128 frames of one unit of 816 packets plus one packet; OutputCreate sets the device's values.
constexpr ULONG kDefaultFrames = 128;
constexpr ULONG kDefaultFrameSize = kUnitBufferSize + kTsPacketSize;
const KSALLOCATOR_FRAMING_EX kTransportFraming = {
    1, 0, {1, 1, 0}, 0,
    {{KSMEMORY_TYPE_KERNEL_NONPAGED, GUID_NULL_BUS, KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY, 0, 0, kDefaultFrames, {0},
      0, {0, 0xFFFFFFFF, 1}, {{kDefaultFrameSize, kDefaultFrameSize, 1}, 0, 0}}}};

const KSPIN_DISPATCH kAntennaDispatch = {AntennaCreate, AntennaClose, nullptr, nullptr, nullptr,
                                         OutputSetDeviceState, nullptr, nullptr, nullptr, nullptr};
const KSPIN_DISPATCH kTransportDispatch = {OutputCreate, OutputClose, OutputProcess, nullptr, nullptr,
                                           AntennaSetDeviceState, nullptr, nullptr, nullptr, nullptr};

const KSPIN_DESCRIPTOR_EX kPins[] = {
    {&kAntennaDispatch, nullptr,
     {0, nullptr, 0, nullptr, 1, kAntennaRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, &kAntennaPinName,
      &kAntennaPinName, 0, nullptr},
     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING | KSPIN_FLAG_FIXED_FORMAT,
     1, 0, nullptr, AntennaDataRangeIntersection},
    {&kTransportDispatch, nullptr,
     {0, nullptr, 0, nullptr, 1, kTransportRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH,
      &PINNAME_BDA_TRANSPORT, &PINNAME_BDA_TRANSPORT, 0, nullptr},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY, 1, 1, &kTransportFraming, TransportDataRangeIntersection},
};

const KSFILTER_DISPATCH kFilterDispatch = {FilterCreate, FilterClose, nullptr, nullptr};
const GUID kCategories[] = {KSCATEGORY_BDA_RECEIVER_COMPONENT, KSCATEGORY_BDA_NETWORK_TUNER};
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {KSFILTER_NODE, 0, 0, 1},
    {0, 0, 1, 1},
    {1, 0, KSFILTER_NODE, 1},
};
const ULONG kJoints[] = {1};
const BDA_PIN_PAIRING kPinPairings[] = {{0, 1, 1, 1, 1, 1, 1, kJoints}};

// The descriptors of every family, made once from the family table.
struct FamilyFilters {
  GUID nodeNames[2];
  KSNODE_DESCRIPTOR nodes[2];
  GUID references[kMaxFamilyFilters];
  KSFILTER_DESCRIPTOR descriptors[kMaxFamilyFilters];
  BDA_FILTER_TEMPLATE templates[kMaxFamilyFilters];
};

std::array<FamilyFilters, kFamilyCount>& familyFilters() {
  static std::array<FamilyFilters, kFamilyCount> all;
  static std::once_flag once;
  std::call_once(once, [] {
    for (int f = 0; f < kFamilyCount; ++f) {
      const FilterFamily& family = kFamilies[f];
      FamilyFilters& out = all[static_cast<std::size_t>(f)];
      out.nodeNames[0] = family.tunerNodeName;
      out.nodeNames[1] = family.demodulatorNodeName;
      out.nodes[0] = {TunerNodeAutomationTable(), &KSNODE_BDA_RF_TUNER, &out.nodeNames[0]};
      out.nodes[1] = {DemodulatorNodeAutomationTable(), family.demodulatorNode, &out.nodeNames[1]};
      for (int i = 0; i < family.count; ++i) {
        out.references[i] = nthGuid(family.firstGuid, i);
        out.descriptors[i] = {&kFilterDispatch, FilterAutomationTable(), KSFILTER_DESCRIPTOR_VERSION, 0,
                              &out.references[i], 2, sizeof(KSPIN_DESCRIPTOR_EX), kPins,
                              2, kCategories, 2, sizeof(KSNODE_DESCRIPTOR), out.nodes,
                              3, kConnections, nullptr};
        out.templates[i] = {&out.descriptors[i], 1, kPinPairings};
      }
    }
  });
  return all;
}

// The family whose descriptors `descriptor` is one of; null for none.
const FilterFamily* familyOf(const KSFILTER_DESCRIPTOR* descriptor) {
  for (int f = 0; f < kFamilyCount; ++f) {
    const FamilyFilters& filters = familyFilters()[static_cast<std::size_t>(f)];
    for (int i = 0; i < kFamilies[f].count; ++i)
      if (&filters.descriptors[i] == descriptor) return &kFamilies[f];
  }
  return nullptr;
}

// A filter's address as the traces print it.
int addressOf(const void* p) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(p)); }

DeviceContext* deviceContextOf(PKSFILTER filter) {
  PKSDEVICE device = KsFilterGetDevice(filter);
  return device ? static_cast<DeviceContext*>(device->Context) : nullptr;
}

}  // namespace

bool SelectFilterDescriptor(ULONG chipType, ULONG familyIndex, const KSFILTER_DESCRIPTOR** descriptor,
                            const BDA_FILTER_TEMPLATE** filterTemplate, BYTE* driverInfoCode) {
  for (int f = 0; f < kFamilyCount; ++f) {
    const FilterFamily& family = kFamilies[f];
    if (family.chipType != chipType) continue;
    FamilyFilters& filters = familyFilters()[static_cast<std::size_t>(f)];
    int index = family.oneForAll ? 0 : static_cast<int>(familyIndex);
    DBGPRINT(family.indexLog, index);
    if (index >= family.count) {
      if (!family.reuseFirstWhenFull) return false;
      DBGPRINT(chipType == CHIP_FOR_DVBT ? "ERROR :: Fill Filter\n" : "ERROR :: No Filter GUID  \n");
      index = 0;
    }
    *descriptor = &filters.descriptors[index];
    *filterTemplate = &filters.templates[index];
    *driverInfoCode = family.driverInfoCode;
    return true;
  }
  return false;
}

const KSFILTER_DESCRIPTOR* ControlFilterDescriptor() { return &familyFilters()[0].descriptors[0]; }
const BDA_FILTER_TEMPLATE* ControlFilterTemplate() { return &familyFilters()[0].templates[0]; }

NTSTATUS FilterCreate(PKSFILTER filter, PIRP) {
  DBGPRINT("  !!!!!!!  enter FilterCreate\n");
  DBGPRINT("Filter addr = %d\n", addressOf(filter));
  DeviceContext* pdc = deviceContextOf(filter);
  if (pdc == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  auto* pfc = static_cast<FilterContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FilterContext), kContextTag));
  if (pfc == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = KsAddItemToObjectBag(filter->Bag, pfc, nullptr);
  if (!NT_SUCCESS(status)) {
    ExFreePool(pfc);
    return status;
  }
  std::memset(pfc, 0, sizeof *pfc);
  KeInitializeSpinLock(&pfc->frameListLock);
  KeInitializeSpinLock(&pfc->cloneLock);
  KeInitializeSpinLock(&pfc->returnChannelLock);
  pfc->device = KsFilterGetDevice(filter);
  filter->Context = pfc;
  __atomic_add_fetch(&pdc->openFilters, 1, __ATOMIC_SEQ_CST);
  DBGPRINT("FilterRequireLimit = %d\n", pdc->filterCount);

  // The slot is the one whose factory made a filter with this reference GUID.
  pfc->filterIdx = 0;
  for (BYTE slot = 0; slot < pdc->filterCount && slot < kMaxFilterSlots; ++slot) {
    PKSFILTERFACTORY factory = pdc->fc[slot].filterFactory;
    if (factory != nullptr && factory->FilterDescriptor->ReferenceGuid != nullptr &&
        filter->Descriptor->ReferenceGuid != nullptr &&
        *factory->FilterDescriptor->ReferenceGuid == *filter->Descriptor->ReferenceGuid) {
      pfc->filterIdx = slot;
      break;
    }
  }
  DBGPRINT("Filter Idx = %d\n", pfc->filterIdx);

  status = BdaInitFilter(filter, nullptr);
  if (!NT_SUCCESS(status)) {
    DBGPRINT("Failed to initialise filter: 0x%04X\n", static_cast<unsigned>(status));
    __atomic_sub_fetch(&pdc->openFilters, 1, __ATOMIC_SEQ_CST);
    return status;
  }
  if (const FilterFamily* family = familyOf(filter->Descriptor); family != nullptr && family->createLog != nullptr)
    DBGPRINT(family->createLog, pfc->filterIdx + family->createLogBase);
  DBGPRINT("FILTER %d, RxDevID %d \n", pfc->filterIdx, pdc->fc[pfc->filterIdx].staticRCRxDeviceID);

  DL_SelectiveSuspend(pdc, 0, 1);
  if (pdc->bSupportSelSuspend) QueueSelectiveSuspendWorkItem(pdc, FilterSSWorkItem);
  pfc->RxDeviceID_ReturnChannel = pdc->fc[pfc->filterIdx].staticRCRxDeviceID;
  DBGPRINT("quit FilterCreate\n");
  return STATUS_SUCCESS;
}

NTSTATUS FilterClose(PKSFILTER filter, PIRP) {
  auto* pfc = static_cast<FilterContext*>(filter->Context);
  DeviceContext* pdc = deviceContextOf(filter);
  if (pdc != nullptr && pfc != nullptr) {
    KeWaitForSingleObject(&pdc->pinStateMutex, Executive, KernelMode, FALSE, nullptr);
    const BYTE open = __atomic_sub_fetch(&pdc->openFilters, 1, __ATOMIC_SEQ_CST);
    FilterSlot& fs = pdc->fc[pfc->filterIdx];
    {
      KMutexHold split(&pdc->splitMutex);
      if (fs.streamingFilter == filter) {
        fs.streamingFilter = nullptr;
        fs.unitFrame = nullptr;
      }
    }
    if (fs.ownerFilter == filter) fs.ownerFilter = nullptr;
    if (open == 0) {
      DBGPRINT("ALL AP CLOSE !!!\n");
      pdc->firstApOn = 0;
    }
    KeReleaseMutex(&pdc->pinStateMutex, FALSE);
  }
  BdaUninitFilter(filter);
  return STATUS_SUCCESS;
}

NTSTATUS AntennaCreate(PKSPIN, PIRP) {
  DBGPRINT("enter AntennaCreate\n");
  return STATUS_SUCCESS;
}

NTSTATUS AntennaClose(PKSPIN, PIRP) {
  DBGPRINT("enter AntennaClose\n");
  return STATUS_SUCCESS;
}

NTSTATUS AntennaSetDeviceState(PKSPIN, KSSTATE, KSSTATE) {
  DBGPRINT("enter AntennaSetDeviceState\n");
  return STATUS_SUCCESS;
}

namespace {

constexpr ULONG kPinEditTag = makePoolTag("ShCa");
constexpr ULONG kPowerWaitStepMs = 100;
constexpr int kSetPowerWaitSteps = 2000;
constexpr int kDevicePowerWaitSteps = 400;

// A device gone from the bus, for whatever cause: pulled out (its removal under way, with no
// transfer of its own pending to find out), given up, or found gone by a transfer. Nothing it would
// finish is waited for.
bool goneFromBus(const DeviceContext* pdc) { return pdc->deviceGone || pdc->surpriseRemoved; }

DeviceContext* deviceOfPin(PKSPIN pin) {
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  if (pfc == nullptr || pfc->device == nullptr) return nullptr;
  return static_cast<DeviceContext*>(pfc->device->Context);
}

bool anySlotStreams(const DeviceContext* pdc) {
  for (const FilterSlot& fs : pdc->fc)
    if (fs.tsRunning) return true;
  return false;
}

// A pin leaves RUN: when it was the last one running, the streaming thread and the stream end.
void leaveRunning(DeviceContext* pdc, const char* log) {
  const LONG running = InterlockedDecrement(&pdc->NumHandleRunStste);
  DBGPRINT(log, static_cast<int>(running));
  if (pdc->threadRunning && running <= 0) {
    pdc->threadRunning = 0;
    DBGPRINT("############# THREAD STOP\n");
    StopWorkerThread(pdc);
    StopTs(pdc);
  }
}

// The filter's stream ends: its slot takes no more packets, its queued frames go back empty and
// its frame and return-channel lists are freed. The splitter is kept out meanwhile.
// The transport pin's processing is kept out too: its Process clones frames that the cleanup
// deletes. Order: the transport pin's processing mutex, then the split mutex.
void endFilterStream(DeviceContext* pdc, FilterContext* pfc) {
  pdc->fc[pfc->filterIdx].stopped = 1;
  PKSPIN transport = pfc->transportPin;
  if (transport != nullptr) KsPinAcquireProcessingMutex(transport);
  {
    KMutexHold split(&pdc->splitMutex);
    FilterTsStop(pfc);
    if (transport != nullptr) {
      CleanupReferences(transport);
      FreeIrpList(transport);
    }
  }
  if (transport != nullptr) KsPinReleaseProcessingMutex(transport);
}

// The filter lets go of the slot it acquired: AP holder count, streaming flag, owner, clock.
void releaseAcquisition(DeviceContext* pdc, FilterContext* pfc, PKSFILTER filter) {
  FilterSlot& fs = pdc->fc[pfc->filterIdx];
  if (pfc->holdsAp) {
    pfc->holdsAp = 0;
    if (pdc->apHolders > 0) --pdc->apHolders;
    if (fs.streamingFilter == filter) {
      fs.tsRunning = 0;
      fs.stopped = 1;
    }
  }
  if (fs.ownerFilter == filter) fs.ownerFilter = nullptr;
  if (pfc->hasClock) {
    if (pfc->clock != nullptr) pfc->clock->Release();
    pfc->clock = nullptr;
    pfc->hasClock = 0;
  }
}

const char* stateName(KSSTATE state) {
  switch (state) {
    case KSSTATE_STOP: return "KSSTATE_STOP";
    case KSSTATE_ACQUIRE: return "KSSTATE_ACQUIRE";
    case KSSTATE_PAUSE: return "KSSTATE_PAUSE";
    case KSSTATE_RUN: return "KSSTATE_RUN";
  }
  return "?";
}

// Waits for the device to be powered before its tuner is switched on.
void waitForDevicePower(DeviceContext* pdc) {
  pdc->bAcquiring = 1;
  for (int step = 0; step < kDevicePowerWaitSteps && !goneFromBus(pdc); ++step) {
    if (pdc->bSelectiveSuspend) {
      DL_SelectiveSuspend(pdc, 0, 1);
    } else if (pdc->powerReady) {
      break;
    } else if (pdc->poweredDown) {
      DL_SelectiveSuspend(pdc, 0, 1);
    }
    DBGPRINT("KSSTATE_ACQUIRE is wait: Device not finish SetPower\n");
    DelayMs(kPowerWaitStepMs);
  }
}

NTSTATUS toStop(DeviceContext* pdc, FilterContext* pfc, PKSFILTER filter, bool wasRunning) {
  FilterSlot& fs = pdc->fc[pfc->filterIdx];
  const BYTE slot = pfc->filterIdx;
  fs.pinState = KSSTATE_STOP;
  DBGPRINT("<!>to KSSTATE_STOP\n");
  if (wasRunning) {
    leaveRunning(pdc, " STOP :: NumHandleRunStste = %d\n");
    endFilterStream(pdc, pfc);
  }
  const bool owned = pfc->holdsAp || fs.ownerFilter == filter;
  releaseAcquisition(pdc, pfc, filter);
  pfc->pinState = KSSTATE_STOP;
  if (owned) {
    fs.acquired = 0;
    DL_ApCtrl(pdc, slot, 0);
    DL_ApReset(pdc, slot, 0);
  }
  if (pdc->bSupportSelSuspend) {
    DBGPRINT("OnTimer: pdc->bSupportSelSuspend\n");
    QueueSelectiveSuspendWorkItem(pdc, PinStopSSWorkItem);
  }
  DBGPRINT("Quit OutputSetDeviceState\n");
  return STATUS_SUCCESS;
}

NTSTATUS toAcquire(DeviceContext* pdc, FilterContext* pfc, PKSFILTER filter, KSSTATE from) {
  FilterSlot& fs = pdc->fc[pfc->filterIdx];
  const BYTE slot = pfc->filterIdx;
  // Another filter holds the slot (its owner, or acquired by it).
  if ((fs.ownerFilter != nullptr && fs.ownerFilter != filter) || (fs.acquired && fs.ownerFilter != filter)) {
    DBGPRINT("other filter is running\n");
    return STATUS_UNSUCCESSFUL;
  }
  fs.acquired = 1;
  fs.ownerFilter = filter;
  fs.pinState = KSSTATE_ACQUIRE;
  DBGPRINT("<!>to KSSTATE_ACQUIRE\n");
  // Only the way up from STOP powers and tunes; the way down from PAUSE or RUN keeps the tuner.
  if (from != KSSTATE_STOP) {
    pfc->pinState = KSSTATE_ACQUIRE;
    return STATUS_SUCCESS;
  }
  if (pdc->bSupportSelSuspend) waitForDevicePower(pdc);
  ++pdc->apHolders;
  pfc->holdsAp = 1;
  DL_ApCtrl(pdc, slot, 1);
  // Without a reference clock the frames go out with time 0 and no valid-time flag.
  PIKSREFERENCECLOCK clock = nullptr;
  if (pfc->transportPin != nullptr && NT_SUCCESS(KsPinGetReferenceClockInterface(pfc->transportPin, &clock))) {
    pfc->clock = clock;
    pfc->hasClock = 1;
  } else {
    DBGPRINT("no reference clock: frames without time stamps\n");
  }
  fs.stopped = 1;
  fs.tsRunning = 0;
  DL_ApCtrl(pdc, slot, 1);
  DL_LoadDesFreq(pdc, slot);
  pfc->pinState = KSSTATE_ACQUIRE;
  pdc->bAcquiring = 0;
  return STATUS_SUCCESS;
}

NTSTATUS toPause(DeviceContext* pdc, FilterContext* pfc, PKSFILTER filter, bool wasRunning) {
  FilterSlot& fs = pdc->fc[pfc->filterIdx];
  if (fs.ownerFilter != filter) {
    DBGPRINT("other filter is running\n");
    return STATUS_UNSUCCESSFUL;
  }
  fs.pinState = KSSTATE_PAUSE;
  DBGPRINT("<!>to KSSTATE_PAUSE\n");
  pfc->pinState = KSSTATE_PAUSE;
  if (wasRunning && fs.streamingFilter == filter) {
    leaveRunning(pdc, "PAUSE :: pdc->NumHandleRunStste = %d \n");
    endFilterStream(pdc, pfc);
  }
  return STATUS_SUCCESS;
}

NTSTATUS toRun(DeviceContext* pdc, FilterContext* pfc, PKSFILTER filter) {
  FilterSlot& fs = pdc->fc[pfc->filterIdx];
  if (fs.ownerFilter != filter) return STATUS_UNSUCCESSFUL;
  DBGPRINT("<!> %d to KSSTATE_RUN\n", pfc->filterIdx);
  if (!fs.tunerPowered) {
    DBGPRINT("KSSTATE_RUN is Fail: Tuner need to init \n");
    return STATUS_UNSUCCESSFUL;
  }
  fs.pinState = KSSTATE_RUN;
  const LONG running = InterlockedIncrement(&pdc->NumHandleRunStste);
  DBGPRINT(" RUN :: NumHandleRunStste = %d\n", static_cast<int>(running));
  {
    KMutexHold split(&pdc->splitMutex);
    FilterTsStart(pfc, filter);
  }
  if (!pdc->threadRunning && !pdc->bPinProcess) {
    pdc->threadRunning = 1;
    pdc->ShiftByte = 0;
    DBGPRINT("############# THREAD CREATED\n");
    StartTs(pdc);
    KeResetEvent(&pdc->stopEvent);
    HANDLE handle = nullptr;
    const NTSTATUS status =
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, PinProcessThread, pdc);
    if (!NT_SUCCESS(status)) {
      // Nothing streams: undo the start so that the next RUN tries again.
      DBGPRINT("PsCreateSystemThread fail 0x%x\n", static_cast<unsigned>(status));
      pdc->threadRunning = 0;
      StopTs(pdc);
      InterlockedDecrement(&pdc->NumHandleRunStste);
      endFilterStream(pdc, pfc);
      fs.pinState = KSSTATE_PAUSE;
      return status;
    }
    PVOID thread = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr))) {
      pdc->streamingThread = static_cast<PKTHREAD>(thread);
    } else {
      KeSetEvent(&pdc->stopEvent, 0, FALSE);
    }
    ZwClose(handle);
  } else {
    DBGPRINT("############# THREAD Stop\n");
  }
  pfc->pinState = KSSTATE_RUN;
  // The transport pin processes its frames only while this state machine is in RUN, and the
  // client may have queued them (and had them turned away) before it got here: look at them again.
  if (pfc->transportPin != nullptr) KsPinAttemptProcessing(pfc->transportPin, TRUE);
  return STATUS_SUCCESS;
}

}  // namespace

VOID FilterTsStart(FilterContext* pfc, PKSFILTER filter) {
  DeviceContext* pdc = static_cast<DeviceContext*>(pfc->device->Context);
  InitializeFrameLists(pfc);
  pfc->returnChannelCopyOn = 0;
  FilterSlot& fs = pdc->fc[pfc->filterIdx];
  pfc->RxDeviceID_ReturnChannel = fs.staticRCRxDeviceID;
  DBGPRINT(">>>>>>>>>>>>>>> PFC->RxDeviceID_ReturnChannel = %u\n", pfc->RxDeviceID_ReturnChannel);
  if (!anySlotStreams(pdc)) {
    DBGPRINT("IoStartTimer\n");
    IoStartTimer(pdc->FunctionalDeviceObject);
  }
  fs.streamingFilter = filter;
  fs.tsRunning = 1;
  fs.transportPin = pfc->transportPin;
  fs.unittsBufferCount = 0;
  fs.unitFrame = nullptr;
  fs.stopped = 0;
  pdc->lastFilterIdx = 0;
}

VOID FilterTsStop(FilterContext* pfc) {
  DeviceContext* pdc = static_cast<DeviceContext*>(pfc->device->Context);
  FilterSlot& fs = pdc->fc[pfc->filterIdx];
  if (fs.streamingFilter != nullptr && fs.streamingFilter->Context == pfc) {
    fs.stopped = 1;
    fs.tsRunning = 0;
    fs.streamingFilter = nullptr;
    fs.transportPin = nullptr;
    // The frame a unit was being written into goes back empty with the stream's cleanup.
    fs.unitFrame = nullptr;
    if (!anySlotStreams(pdc)) {
      DBGPRINT("IoStopTimer\n");
      IoStopTimer(pdc->FunctionalDeviceObject);
    }
  }
}

NTSTATUS OutputCreate(PKSPIN pin, PIRP) {
  DBGPRINT("enter OutputCreate\n");
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  DeviceContext* pdc = pfc != nullptr ? deviceOfPin(pin) : nullptr;
  if (pdc == nullptr) {
    DBGPRINT("OutputCreate: STATUS_DEVICE_NOT_CONNECTED\n");
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // A new output pin ends the device's debug capture unsaved.
  VerozedCaptureReset(pdc);
  KMutexHold state(&pdc->pinStateMutex);
  pfc->transportPin = pin;
  pfc->pinState = KSSTATE_STOP;
  pfc->hasClock = 0;
  if (!pdc->firstApOn) {
    DBGPRINT("##### 1st AP ON\n");
    pdc->firstApOn = 1;
    pdc->threadRunning = 0;
    InterlockedExchange(&pdc->NumHandleRunStste, 0);
    pdc->defaultFilterIdx = pfc->filterIdx;
    pdc->bPinProcess = 0;
    KeInitializeEvent(&pdc->stopEvent, SynchronizationEvent, FALSE);
  }
  // The pin's own framing: the device's frame count, one unit plus a packet per frame.
  if (NT_SUCCESS(KsEdit(pin, &pin->Descriptor, kPinEditTag)) &&
      NT_SUCCESS(KsEdit(pin, &pin->Descriptor->AllocatorFraming, kPinEditTag))) {
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(pin->Descriptor->AllocatorFraming);
    framing->FramingItem[0].Frames = pdc->frameCount;
    framing->FramingItem[0].FramingRange.Range.MinFrameSize = pdc->transferSize + kTsPacketSize;
    framing->FramingItem[0].FramingRange.Range.MaxFrameSize = pdc->transferSize + kTsPacketSize;
  }
  return STATUS_SUCCESS;
}

NTSTATUS OutputClose(PKSPIN pin, PIRP) {
  DBGPRINT("enter OutputClose\n");
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  DeviceContext* pdc = pfc != nullptr ? deviceOfPin(pin) : nullptr;
  if (pdc == nullptr) return STATUS_SUCCESS;
  KMutexHold state(&pdc->pinStateMutex);
  if (pfc->pinState != KSSTATE_STOP) {
    DBGPRINT("enter KSSTATE_STOP Process: %d\n", pfc->filterIdx);
    PKSFILTER filter = KsPinGetParentFilter(pin);
    FilterSlot& fs = pdc->fc[pfc->filterIdx];
    if (pfc->pinState == KSSTATE_RUN && fs.ownerFilter == filter) {
      leaveRunning(pdc, " OutputClose :: NumHandleRunStste = %d\n");
      endFilterStream(pdc, pfc);
      fs.acquired = 0;
      fs.ownerFilter = nullptr;
      DL_ApCtrl(pdc, pfc->filterIdx, 0);
    }
    releaseAcquisition(pdc, pfc, filter);
    if (pdc->apHolders == 0) pdc->firstApOn = 0;
    pfc->pinState = KSSTATE_STOP;
  }
  pfc->transportPin = nullptr;
  return STATUS_SUCCESS;
}

// The pin state machine, on the antenna pin. Transitions of all pins of a device are serialised.
NTSTATUS OutputSetDeviceState(PKSPIN pin, KSSTATE toState, KSSTATE fromState) {
  auto* pfc = static_cast<FilterContext*>(pin->Context);
  DeviceContext* pdc = pfc != nullptr ? deviceOfPin(pin) : nullptr;
  if (pdc == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  KMutexHold state(&pdc->pinStateMutex);
  FilterSlot& fs = pdc->fc[pfc->filterIdx];
  PKSFILTER filter = KsPinGetParentFilter(pin);
  DBGPRINT("  !!! %d enter OutputSetDeviceState : \n", fs.staticRCRxDeviceID);
  DBGPRINT("Filter addr = %d\n", addressOf(filter));
  // No frontend behind the slot (the control filter of a device without TS sources).
  if (fs.demodulator == nullptr || fs.demodulator->chipType == CHIP_FOR_NONE) return STATUS_SUCCESS;
  if (fs.tsRunning && fs.streamingFilter != filter) {
    DBGPRINT("TS is running!\n");
    return STATUS_UNSUCCESSFUL;
  }
  DBGPRINT("<!>from %s\n", stateName(fromState));
  if (fromState == KSSTATE_ACQUIRE && fs.ownerFilter == filter) fs.acquired = 0;
  DL_SelectiveSuspend(pdc, 0, 1);
  // A device gone from the bus (pulled out while it was powered down, or found again as a new one
  // after a sleep) never finishes its power change: its pins stop at once. Nor does a pin on its way
  // down wait for a power-up: a device powered down for a sleep needs none to stop its stream.
  const bool down = toState < fromState;
  for (int wait = 0; wait < kSetPowerWaitSteps && !down && pdc->setPowerInProgress && !goneFromBus(pdc); ++wait) {
    DBGPRINT("Start to wait SetPower complete: wait=%d\n", wait);
    DelayMs(kPowerWaitStepMs);
  }
  // Only a filter that really streams has a stream to end; its transport pin may have been closed
  // in RUN already.
  const bool wasRunning = fromState == KSSTATE_RUN && pfc->pinState == KSSTATE_RUN;
  fs.stopped = 1;
  switch (toState) {
    case KSSTATE_STOP: return toStop(pdc, pfc, filter, wasRunning);
    case KSSTATE_ACQUIRE: return toAcquire(pdc, pfc, filter, fromState);
    case KSSTATE_PAUSE: return toPause(pdc, pfc, filter, wasRunning);
    case KSSTATE_RUN: return toRun(pdc, pfc, filter);
  }
  return STATUS_SUCCESS;
}

namespace {

NTSTATUS intersect(PKSDATARANGE dataRange, ULONG size, ULONG dataBufferSize, PVOID data, PULONG dataSize) {
  *dataSize = size;
  if (dataBufferSize < size || data == nullptr) return STATUS_BUFFER_OVERFLOW;
  if (dataRange == nullptr || dataRange->FormatSize < size) return STATUS_NO_MATCH;
  std::memcpy(data, dataRange, size);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS AntennaDataRangeIntersection(PVOID, PIRP, PKSP_PIN, PKSDATARANGE dataRange, PKSDATARANGE,
                                      ULONG dataBufferSize, PVOID data, PULONG dataSize) {
  return intersect(dataRange, sizeof(KS_DATARANGE_BDA_ANTENNA), dataBufferSize, data, dataSize);
}

NTSTATUS TransportDataRangeIntersection(PVOID, PIRP, PKSP_PIN, PKSDATARANGE dataRange, PKSDATARANGE,
                                        ULONG dataBufferSize, PVOID data, PULONG dataSize) {
  return intersect(dataRange, sizeof(KS_DATARANGE_BDA_TRANSPORT), dataBufferSize, data, dataSize);
}
