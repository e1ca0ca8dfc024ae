#include "drivers/it9300_lib/driver.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "drivers/boards/common/multituner.h"
#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/devproperty_bridge.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/filters.h"
#include "drivers/it9300_lib/firmware.h"
#include "drivers/it9300_lib/trace.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/ks/bda.h"
#include "platform/usb/bus.h"

namespace {

constexpr ULONG kTimerWorkTag = makePoolTag("TItm");
constexpr ULONG kSelectiveSuspendWorkTag = makePoolTag("Ptm ");
constexpr ULONG kPathCharacters = 255;
// How often removal looks again for work items of the device still running.
constexpr ULONG kWorkDrainPollMs = 10;

// Receiver ids handed out, driver-wide, to slots of devices without an id base. Devices start on
// different threads, so the counter moves atomically.
USHORT g_rxDeviceIdCounter = 0;

// Devices of this driver that hold an entry in the board's capture-device table, so that a device
// the board has no entry left for can be told how many hold them. The lock keeps the count with
// the table: taken around a registration and a release, and nothing else (no bus traffic) inside.
std::mutex g_boardMu;
int g_boardDevices = 0;

struct WorkContext {
  DeviceContext* pdc;
  PIO_WORKITEM workItem;
};

DeviceContext* contextOf(PKSDEVICE device) { return static_cast<DeviceContext*>(device->Context); }

const char* onOff(BYTE flag) { return flag ? "ON" : "OFF"; }

const char* packetModeName(ULONG mode) {
  switch (mode) {
    case PacketMode_NONE: return "PacketMode_NONE";
    case PacketMode_SYNCBYTE: return "PacketMode_SYNCBYTE";
    case PacketMode_TAG: return "PacketMode_TAG";
    case PacketMode_PID: return "PacketMode_PID";
    default: return "?";
  }
}

// Queues `routine` with a fresh context; false when the work item or the context is not to be had.
bool queueWork(DeviceContext* pdc, PIO_WORKITEM_ROUTINE routine, ULONG tag, bool logFailure) {
  auto* work = static_cast<WorkContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(WorkContext), tag));
  if (work == nullptr) return false;
  work->pdc = pdc;
  work->workItem = IoAllocateWorkItem(pdc->FunctionalDeviceObject);
  if (work->workItem == nullptr) {
    if (logFailure) DBGPRINT("OnTimer: IoAllocateWorkItem Fail\n");
    ExFreePool(work);
    return false;
  }
  InterlockedIncrement(&pdc->workItemsOutstanding);
  IoQueueWorkItem(work->workItem, routine, DelayedWorkQueue, work);
  return true;
}

// Ends a work item: frees it and its context; the device may go once none is left.
void finishWork(WorkContext* work) {
  DeviceContext* pdc = work->pdc;
  IoFreeWorkItem(work->workItem);
  ExFreePool(work);
  InterlockedDecrement(&pdc->workItemsOutstanding);
}

// The device context goes with the device; work items still queued or asleep would reach it
// afterwards, so removal waits for them.
void waitForWorkItems(DeviceContext* pdc) {
  while (InterlockedCompareExchange(&pdc->workItemsOutstanding, 0, 0) != 0) DelayMs(kWorkDrainPollMs);
}

void resetSlot(FilterSlot& fs) {
  // The unit buffer is large and filled before use; the rest of the slot starts from zero.
  std::memset(static_cast<void*>(&fs), 0, offsetof(FilterSlot, unitBuffer));
  fs.unittsBufferCount = 0;
  fs.tsPort = 0;
  fs.unitFrame = nullptr;
}

USHORT nextRxDeviceId(DeviceContext* pdc) {
  if (pdc->rxDeviceIdBase < kNoRxDeviceIdBase) return pdc->rxDeviceIdBase++;
  const USHORT n = __atomic_fetch_add(&g_rxDeviceIdCounter, 1, __ATOMIC_SEQ_CST);
  return static_cast<USHORT>(65535 - n);
}

}  // namespace

// ---- driver entry

NTSTATUS GetRegistryDword(PCWSTR path, PCWSTR valueName, ULONG* value) {
  WCHAR pathBuffer[kPathCharacters + 1] = {};
  for (ULONG i = 0; i < kPathCharacters && path[i] != 0; ++i) pathBuffer[i] = path[i];
  WCHAR nameBuffer[kPathCharacters + 1] = {};
  for (ULONG i = 0; i < kPathCharacters && valueName[i] != 0; ++i) nameBuffer[i] = valueName[i];
  ULONG data = 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = nameBuffer;
  table[0].EntryContext = &data;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = nullptr;  // no default: an absent value fails the query
  table[0].DefaultLength = sizeof(ULONG);
  const NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, pathBuffer, table, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    DBGPRINT("GetRegistryDword: STATUS_UNSUCCESSFUL\n");
    *value = 0;
    return STATUS_UNSUCCESSFUL;
  }
  *value = data;
  DBGPRINT("GetRegistryDword: success Value = %X\n", static_cast<unsigned>(data));
  return STATUS_SUCCESS;
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                                     PUNICODE_STRING registryPath) {
  ULONG value = 0;
  g_bDebugMsg = 0;
  if (NT_SUCCESS(GetRegistryDword(kParametersKey, u"DebugMsg", &value))) g_bDebugMsg = value == 1 ? 1 : 0;
  DBGPRINT("g_bDebugMsg = %s\n", onOff(g_bDebugMsg));
  g_bEnFreqOfs = 0;
  if (NT_SUCCESS(GetRegistryDword(kParametersKey, u"EnFreqOfsChk", &value))) g_bEnFreqOfs = value == 1 ? 1 : 0;
  DBGPRINT("g_bEnFreqOfs = %s\n", onOff(g_bEnFreqOfs));
  DbgPrint(" %s, %s\n", __DATE__, __TIME__);
  DBGPRINT("Endeavour\n");
  return KsInitializeDriver(driverObject, registryPath, DriverDeviceDescriptor());
}

// ---- device dispatch

NTSTATUS DeviceAdd(PKSDEVICE device) {
  // Zeroed as allocated: most of the context is stream buffers, touched only when a filter streams.
  auto* pdc = static_cast<DeviceContext*>(ExAllocatePoolZero(NonPagedPool, sizeof(DeviceContext), kContextTag));
  if (pdc == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS status = KsAddItemToObjectBag(device->Bag, pdc, nullptr);
  if (!NT_SUCCESS(status)) {
    ExFreePool(pdc);
    return status;
  }
  device->Context = pdc;
  pdc->NextDeviceObject = device->NextDeviceObject;
  pdc->PhysicalDeviceObject = device->PhysicalDeviceObject;
  pdc->FunctionalDeviceObject = device->FunctionalDeviceObject;
  KeInitializeMutex(&pdc->DeviceMutex, 0);
  KeInitializeMutex(&pdc->pinStateMutex, 0);
  KeInitializeMutex(&pdc->splitMutex, 0);
  KeInitializeSpinLock(&pdc->readOrder.lock);
  KeInitializeSpinLock(&pdc->pendingReadLock);
  InitializeListHead(&pdc->pendingReadList);
  IoInitializeTimer(pdc->FunctionalDeviceObject, OnTimer, pdc);
  pdc->systemPowerState = 1;
  pdc->devicePowerState = PowerDeviceD0;
  return STATUS_SUCCESS;
}

namespace {

// A step of the device's start, for the words of a start that fails at it: the step, and what went
// wrong with the device meanwhile (the command and how it failed) when the driver said so. A step
// of the restart after a power-up (`restart`) that fails gives the started device up in those
// words: it would be listed as working while every use of it failed.
class StartStep {
 public:
  StartStep(DeviceContext* pdc, const char* step, bool restart = false)
      : pdc_(pdc), step_(step), restart_(restart), before_(IT9300_faultMark(&pdc->endeavour)) {}
  // `bridgeError`: the error the bridge library ended the step with, said when nothing else was.
  NTSTATUS fail(NTSTATUS status = STATUS_UNSUCCESSFUL, ULONG bridgeError = Error_NO_ERROR) const {
    std::string fault = IT9300_faultSince(&pdc_->endeavour, before_);
    // A device given up earlier fails each later step at once: its reason stands.
    if (fault.empty() && pdc_->deviceGone) fault = IT9300_faultSince(&pdc_->endeavour, -1);
    // The words taken from the fault noted keep what that note said of advice; our own have it.
    usb::UsbDeviceBackend* backend = usb::busBackendOf(pdc_->PhysicalDeviceObject);
    bool advised = !fault.empty() && backend && backend->lastFaultAdvises();
    if (fault.empty()) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
      const bool pulled =
          status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE || pdc_->surpriseRemoved;
      if (pulled) {
        fault = "the device was pulled out; plug it in again to use it";
        advised = true;
      } else if (bridgeError != Error_NO_ERROR) {
        char error[16];
        std::snprintf(error, sizeof error, "0x%04X", static_cast<unsigned>(bridgeError));
        fault = std::string("it ended with bridge error ") + error;
      } else {
        fault = std::string("status ") + code;
      }
    }
    // What went wrong with a command (a reply that does not parse, one that did not come) says
    // nothing of what to do: the start's words end with it all the same.
    if (!advised) fault += "; unplug the device and plug it in again";
    std::string what =
        std::string(restart_ ? "the restart after a power-up failed while " : "the start failed while ") + step_ +
        ": " + fault;
    if (restart_)
      USBC_GiveUp(pdc_, std::move(what), usb::FaultAdvice::kSaysWhatToDo);
    else
      USBC_NoteFault(pdc_, std::move(what), usb::FaultAdvice::kSaysWhatToDo);
    return status;
  }

 private:
  DeviceContext* pdc_;
  const char* step_;
  bool restart_;
  LONG before_;
};

}  // namespace

NTSTATUS DeviceInit(DeviceContext* pdc, BYTE first) {
  // A removed device stays removed: only its removal sets that flag and nothing may clear it.
  pdc->poweredDown = 0;
  pdc->deviceGone = 0;
  pdc->carryFlag = 0;
  pdc->ShiftByte = 0;

  if (first) {
    Endeavour& e = pdc->endeavour;
    e.userData = pdc;
    e.busType = IT9300_BUS_USB;
    e.maxCommandLength = IT9300_MAX_COMMAND_LENGTH;
    e.chipCount = 1;
    for (Gator& gator : e.gator) gator = Gator{};
    for (auto& bridge : e.tsSource) {
      for (TsSource& source : bridge) {
        source.existed = 0;
        source.syncByte = 0x47;
      }
    }
    pdc->bridgeCount = 0;
    pdc->demodulatorsPerBridge = 0;
    pdc->PacketMode = PacketMode_SYNCBYTE;
    pdc->bAcquiring = 0;
    pdc->powerReady = 1;
    pdc->bSelectiveSuspend = 0;
    InterlockedExchange(&pdc->SSWorkflag, 0);
    pdc->bSupportSelSuspend = 0;
    pdc->bIrTblDownload = 0;
    pdc->bRAWIr = 0;
    pdc->fc[0].driverInfoCode = 0;
    pdc->fc[1].driverInfoCode = 0;
    pdc->firstApOn = 0;
    pdc->apHolders = 0;
    pdc->openFilters = 0;
    pdc->commandTimeout = 1;
    pdc->temp2 = 0;
    pdc->setPowerInProgress = 0;
    // USB failures show as the device-gone flag, which DeviceStart tests.
    const StartStep step(pdc, "reading the device's USB descriptors and choosing its configuration");
    if (const NTSTATUS status = USBC_StartDevice(pdc); !NT_SUCCESS(status)) return step.fail(status);
  } else {
    pdc->commandTimeout = 5;
    if (DL_configOutput(pdc, 0) != Error_NO_ERROR) DBGPRINT("aaa configOutput Error!\n");
  }

  pdc->ulActiveFilter = 0;
  pdc->captureOn = 0;
  VerozedCaptureReset(pdc);
  DL_DummyCmd(pdc, 0);

  pdc->endeavour.downloadFailed = 0;
  pdc->endeavour.firmwareFileRefused = 0;
  if (first) {
    const StartStep version(pdc, "asking the bridge for its firmware version");
    ULONG error = DL_setBus(pdc, 0);
    if (error != Error_NO_ERROR) {
      DBGPRINT("First DL_setBus fail!%x\n", static_cast<unsigned>(error));
      return version.fail();
    }
    const StartStep eeprom(pdc, "reading the device's configuration from its EEPROM");
    if (DL_GetEEPROMConfig(pdc) != Error_NO_ERROR) {
      DBGPRINT("DL_GetEEPROMConfig fail!\n");
      return eeprom.fail();
    }
    int holders = 0;
    {
      std::lock_guard board(g_boardMu);
      if (DL_GetTsSourceInfo(pdc)) {
        if (!pdc->boardRegistered) ++g_boardDevices;
        pdc->boardRegistered = 1;
      } else {
        holders = g_boardDevices;
      }
    }
    if (!pdc->boardRegistered) {
      // The board numbers the tuners of a fixed count of devices, each keeping its numbers while it
      // is plugged in: a device past them would be listed with no tuner.
      USBC_NoteFault(pdc,
                     "the start failed while giving the device its tuners: its driver already runs " +
                         std::to_string(holders) +
                         " devices, as many as it can serve at once, so this one would have no tuner; to use "
                         "it, unplug one of the others, then unplug this one and plug it in again",
                     usb::FaultAdvice::kSaysWhatToDo);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    DBGPRINT("------------------------------------\n");
    DBGPRINT("Bridge count : %d\n", pdc->bridgeCount);
    DBGPRINT("Demodulator count : %d\n", pdc->demodulatorsPerBridge);
    DBGPRINT("Mode : Package mode : %s\n", packetModeName(pdc->PacketMode));
    DBGPRINT("------------------------------------\n");
    DL_ResetPsbOverflow(pdc, 1);
  }

  // A bridge suspended by an earlier driver (the device kept its power through a sleep, and the
  // host started it afresh rather than powering it up) sends no stream until it is resumed, as the
  // power-up resumes it. A bridge that does not answer here fails the next step in words.
  if (first) DL_EndeavourResumeIfSuspended(pdc);

  const StartStep bridge(pdc, "starting the bridge and its tuners", !first);
  if (DL_setBus(pdc, 0) != Error_NO_ERROR) return bridge.fail();
  const ULONG error = DL_Initialize(pdc);
  if (error != Error_NO_ERROR) DBGPRINT("DL_Initialize fail! 0x%04x\n", static_cast<unsigned>(error));
  if (pdc->endeavour.downloadFailed) {
    // A device whose firmware did not go in stays down, and the download's own words say why.
    const std::string what = pdc->endeavour.downloadFault;
    if (!first) {
      USBC_GiveUp(pdc, what, usb::FaultAdvice::kSaysWhatToDo);
      return STATUS_UNSUCCESSFUL;
    }
    USBC_NoteFault(pdc, "the start failed while downloading firmware: " + what, usb::FaultAdvice::kSaysWhatToDo);
    return STATUS_UNSUCCESSFUL;
  }
  if (pdc->deviceGone) return bridge.fail();
  // A bridge or tuner that did not start fails the device's start: no filter is made for a device
  // whose first use would only run into time-outs. After a power-up it fails the device.
  if (error != Error_NO_ERROR) return bridge.fail(STATUS_UNSUCCESSFUL, error);
  return STATUS_SUCCESS;
}

NTSTATUS DeviceStart(PKSDEVICE device, PIRP, PVOID, PVOID) {
  DeviceContext* pdc = contextOf(device);
  std::memset(pdc->tunerCounters, 0, sizeof pdc->tunerCounters);
  pdc->started = 0;
  pdc->givenUp = 0;
  const NTSTATUS init = DeviceInit(pdc, 1);
  if (!NT_SUCCESS(init) || pdc->surpriseRemoved || pdc->poweredDown || pdc->deviceGone) {
    DBGPRINT("%d  %d  %d\n", pdc->surpriseRemoved.raw, pdc->poweredDown.raw, pdc->deviceGone.raw);
    DBGPRINT("return STATUS_UNSUCCESSFUL\n");
    // A start refused for a reason of its own (a device past those its board serves lacks the
    // resources) keeps that reason.
    return NT_SUCCESS(init) ? STATUS_UNSUCCESSFUL : init;
  }

  pdc->filterCount = 0;
  const Endeavour& e = pdc->endeavour;
  for (int bridge = 0; bridge < kMaxBridges; ++bridge) {
    if (!e.gator[bridge].existed) continue;
    for (int source = 0; source < kMaxTsSourcesPerBridge; ++source) {
      DBGPRINT("Check tsSource initialized\n");
      const TsSourceConfig& config = pdc->boardConfig.tsSourceConfig[bridge][source];
      // A source the board declared gets its filter even when its bridge failed to start: its
      // tune requests then fail in the device logic.
      if (bridge >= pdc->bridgeCount || !config.existed || !e.tsSource[bridge][source].existed) continue;
      if (pdc->filterCount >= kMaxFilterSlots) break;
      Demodulator* demodulator = &pdc->demodulator[bridge][source];
      DBGPRINT("Demodulator tsSource [%d][%d] = %d\n", bridge, source, demodulator->chipType);

      const ULONG chipType = config.Chip_Type;
      const KSFILTER_DESCRIPTOR* descriptor = nullptr;
      const BDA_FILTER_TEMPLATE* filterTemplate = nullptr;
      BYTE driverInfoCode = 0;
      const ULONG familyIndex = chipType < std::size(pdc->tunerCounters) ? pdc->tunerCounters[chipType] : 0;
      if (!SelectFilterDescriptor(chipType, familyIndex, &descriptor, &filterTemplate, &driverInfoCode)) {
        // No filter for this source: it gets no slot, so every counted slot has a factory.
        DBGPRINT("No filter for chip type %u\n", static_cast<unsigned>(chipType));
        continue;
      }
      ++pdc->tunerCounters[chipType];

      const BYTE index = pdc->filterCount;
      FilterSlot& fs = pdc->fc[index];
      resetSlot(fs);
      fs.driverInfoCode = driverInfoCode;
      fs.staticRCRxDeviceID = nextRxDeviceId(pdc);
      DBGPRINT("pdc->fc[index].staticRCRxDeviceID =%x\n", fs.staticRCRxDeviceID);
      fs.tsPort = config.tsPort;
      fs.TunerID = config.TunerDeviceID;
      fs.demodulator = demodulator;
      DBGPRINT("pdc->fc[%d].Demodulator->chip_type =0x%x (%d)\n", index, demodulator->chipType, demodulator->chipType);
      fs.syncByte = e.tsSource[bridge][source].syncByte;
      fs.stopped = 1;
      fs.frequencyMultiplier = 1000;

      DBGPRINT("******Create filter factory %d\n", index);
      const NTSTATUS status = BdaCreateFilterFactoryEx(device, descriptor, filterTemplate, &fs.filterFactory);
      if (!NT_SUCCESS(status)) {
        fs.filterFactory = nullptr;
        DBGPRINT("Failed to create filter factory %d\n", index);
        return status;
      }
      ++pdc->filterCount;
    }
  }

  if (e.gator[0].existed && pdc->fc[0].filterFactory == nullptr) {
    FilterSlot& fs = pdc->fc[0];
    resetSlot(fs);
    const NTSTATUS status =
        BdaCreateFilterFactoryEx(device, ControlFilterDescriptor(), ControlFilterTemplate(), &fs.filterFactory);
    if (!NT_SUCCESS(status)) {
      fs.filterFactory = nullptr;
      DBGPRINT("Failed to create filter factory %d\n", 0);
      return status;
    }
    DBGPRINT("******Create one filter factory for R/W\n");
    fs.demodulator = &pdc->demodulator[0][0];
    fs.tsRunning = 0;
    pdc->filterCount = 1;
  }
  DBGPRINT("******quit to DeviceStart\n");
  pdc->started = 1;
  return STATUS_SUCCESS;
}

void DeviceStop(PKSDEVICE device, PIRP) {
  DeviceContext* pdc = contextOf(device);
  const auto header = *static_cast<KSDEVICE_HEADER*>(pdc->FunctionalDeviceObject->DeviceExtension);
  for (BYTE index = 0; index < pdc->filterCount && index < kMaxFilterSlots; ++index) {
    FilterSlot& fs = pdc->fc[index];
    if (fs.filterFactory == nullptr) continue;
    KsFreeObjectCreateItemsByContext(header, fs.filterFactory);
    fs.filterFactory = nullptr;
    DBGPRINT("Destroy DVB Filter Factory %d\n", index);
  }
  DL_SelectiveSuspend(pdc, 0, 0);
}

void DeviceRemove(PKSDEVICE device, PIRP) {
  DeviceContext* pdc = contextOf(device);
  if (pdc == nullptr) return;
  DBGPRINT("enter DeviceRemove\n");
  pdc->removing = 1;
  IoStopTimer(pdc->FunctionalDeviceObject);
  DL_TunerUninitialize(pdc);
  DL_SelectiveSuspend(pdc, 0, 0);
  CancelSelectiveSuspend(pdc);
  waitForWorkItems(pdc);
  VerozedCaptureReset(pdc);
  // The board's capture-device entry goes with the device: a re-plug takes the slot again.
  {
    std::lock_guard board(g_boardMu);
    MultiTuner_ReleaseDevice(&pdc->boardConfig);
    if (pdc->boardRegistered) --g_boardDevices;
    pdc->boardRegistered = 0;
  }
  DBGPRINT("quit DeviceRemove\n");
}

void DeviceSurpriseRemoval(PKSDEVICE device, PIRP) {
  DeviceContext* pdc = contextOf(device);
  if (pdc == nullptr) return;
  DL_TunerUninitialize(pdc);
  pdc->surpriseRemoved = 1;
}

NTSTATUS DeviceQueryCapabilities(PKSDEVICE device, PIRP, PDEVICE_CAPABILITIES capabilities) {
  DeviceContext* pdc = contextOf(device);
  std::memcpy(&pdc->deviceCapabilities, capabilities, sizeof(DEVICE_CAPABILITIES));
  capabilities->Removable = 1;
  capabilities->SurpriseRemovalOK = 1;
  DBGPRINT("OS_VER = XP or XP later\n");
  bool d3 = false;
  for (int s = PowerSystemSleeping1; s <= PowerSystemSleeping3; ++s)
    d3 = d3 || capabilities->DeviceState[s] == PowerDeviceD3;
  pdc->PowerDownLevel = d3 ? PowerDeviceD3 : PowerDeviceD2;
  if (pdc->bSupportSelSuspend) DL_SelectiveSuspend(pdc, 1, 1);
  return STATUS_SUCCESS;
}

NTSTATUS QueryPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE, DEVICE_POWER_STATE, SYSTEM_POWER_STATE, SYSTEM_POWER_STATE,
                    POWER_ACTION) {
  DBGPRINT("enter QueryPower\n");
  return STATUS_SUCCESS;
}

void SetPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
  DeviceContext* pdc = contextOf(device);
  DBGPRINT("SetPower To %d From %d\n", to, from);
  if (to == from) {
    if (to == PowerDeviceD0) {
      pdc->powerReady = 1;
      pdc->devicePowerState = PowerDeviceD0;
      pdc->systemPowerState = 1;
    }
    DBGPRINT("Skip Set Power Process\n");
    return;
  }
  if (to == PowerDeviceD0) {
    DBGPRINT("setpower: to == PowerDeviceD0\n");
    pdc->poweredDown = 0;
    pdc->devicePowerState = PowerDeviceD0;
    pdc->systemPowerState = 1;
    DL_EndeavourSuspend(pdc, 0);
    // A restart that fails has given the device up, in words: what follows finds it gone.
    if (!NT_SUCCESS(DeviceInit(pdc, 0))) DBGPRINT("setpower: the restart after the power-up failed\n");
    if (from < pdc->PowerDownLevel) {
      DBGPRINT("setpower: DL_SelectiveSuspend from < PowerDeviceD2\n");
      DL_SelectiveSuspend(pdc, 0, 0);
      DelayMs(300);
      DL_SelectiveSuspend(pdc, 1, 1);
    }
    pdc->setPowerInProgress = 0;
    pdc->powerReady = 1;
    DBGPRINT("exit SetPower\n");
    return;
  }
  pdc->devicePowerState = to;
  pdc->setPowerInProgress = 1;
  for (int index = kMaxFilterSlots - 1; index >= 0; --index) {
    FilterSlot& fs = pdc->fc[index];
    if (fs.tunerPowered) {
      DL_ApCtrl(pdc, static_cast<BYTE>(index), 0);
      fs.poweredBeforeSuspend = 1;
    } else {
      fs.poweredBeforeSuspend = 0;
    }
  }
  DL_EndeavourSuspend(pdc, 1);
  pdc->poweredDown = 1;
  pdc->powerReady = 0;
  DBGPRINT("exit SetPower\n");
}

const KSDEVICE_DESCRIPTOR* DriverDeviceDescriptor() {
  static const KSDEVICE_DISPATCH dispatch = {DeviceAdd, DeviceStart, nullptr, nullptr, nullptr, DeviceStop,
                                             nullptr, nullptr, DeviceRemove, DeviceQueryCapabilities,
                                             DeviceSurpriseRemoval, QueryPower, SetPower, nullptr};
  static const KSDEVICE_DESCRIPTOR descriptor = {&dispatch, 0, nullptr, KSDEVICE_DESCRIPTOR_VERSION, 0};
  return &descriptor;
}

// ---- statistics timer and selective-suspend work items

VOID OnTimer(PDEVICE_OBJECT, PVOID context) {
  queueWork(static_cast<DeviceContext*>(context), OnTimerWorkItem, kTimerWorkTag, true);
}

VOID OnTimerWorkItem(PDEVICE_OBJECT, PVOID context) {
  auto* work = static_cast<WorkContext*>(context);
  DeviceContext* pdc = work->pdc;
  // The stream watch first, on time: the statistics wait for the device mutex and for each read's
  // time-out. A tick that finds the last tick's statistics still under way leaves them be, instead
  // of queueing behind them.
  CheckStreamFlow(pdc);
  if (InterlockedExchange(&pdc->statisticsBusy, 1) == 0) {
    DL_GetStatistic(pdc);
    DL_EmptyHook(pdc);
    DL_EmptyHook2(pdc);
    InterlockedExchange(&pdc->statisticsBusy, 0);
  }
  finishWork(work);
}

VOID CheckStreamFlow(DeviceContext* pdc) {
  // One tick's watch at a time, without the device mutex, which a tune or a statistics reading may
  // hold for as long as the device's time-outs last.
  if (InterlockedExchange(&pdc->streamWatchBusy, 1) != 0) return;
  // Reads that brought packets: bytes without packet starts (garbage) are no stream.
  const LONG reads = InterlockedCompareExchange(&pdc->streamPacketReads, 0, 0);
  // The running slot whose stream is owed: its tuner the statistics last found locked, or one whose
  // lock cannot be read (every command of the device stalls, or its replies do not parse), which
  // counts as it was; or one whose tune the device's faults spoiled and which is tuned again. An
  // unlocked tuner brings nothing and says so through its statistics.
  int owedSlot = -1;
  bool untuned = false;
  for (BYTE slot = 0; slot < pdc->filterCount && slot < kMaxFilterSlots; ++slot) {
    const FilterSlot& fs = pdc->fc[slot];
    if (fs.tsRunning && fs.demodulator != nullptr && (fs.lockSeen || fs.retuneOwed)) {
      owedSlot = slot;
      untuned = !fs.lockSeen;
      break;
    }
  }
  const bool watched = pdc->started && !pdc->givenUp && !pdc->deviceGone && pdc->bPinProcess && owedSlot >= 0;
  if (!watched || reads != pdc->readsAtLastTick) {
    pdc->readsAtLastTick = reads;
    pdc->silentStreamTicks = 0;
    InterlockedExchange(&pdc->streamWatchBusy, 0);
    return;
  }
  const bool silentTooLong = ++pdc->silentStreamTicks >= kSilentStreamTicks;
  InterlockedExchange(&pdc->streamWatchBusy, 0);
  if (!silentTooLong) return;
  const std::string tuner = "tuner " + std::to_string(owedSlot + 1);
  const std::string seconds = std::to_string(kSilentStreamTicks) + " s";
  USBC_GiveUp(pdc,
              untuned ? tuner + " could not be tuned for " + seconds +
                            " (the device's transfers kept going wrong at each try) and the stream brought nothing "
                            "meanwhile; the device is given up: unplug it and plug it in again"
                      : "the stream of " + tuner + " brought nothing for " + seconds +
                            " while the tuner was locked (its stream reads stalled, never came back or held no "
                            "packets); the device is given up: unplug it and plug it in again",
              usb::FaultAdvice::kSaysWhatToDo);
}

VOID QueueSelectiveSuspendWorkItem(DeviceContext* pdc, PIO_WORKITEM_ROUTINE routine) {
  if (!pdc->bSupportSelSuspend) return;
  queueWork(pdc, routine, kSelectiveSuspendWorkTag, false);
}

// Each filter creation wakes the device for a while; only the last of overlapping instances
// re-arms selective suspend once its wait is over.
VOID FilterSSWorkItem(PDEVICE_OBJECT, PVOID context) {
  auto* work = static_cast<WorkContext*>(context);
  DeviceContext* pdc = work->pdc;
  const LONG instances = InterlockedIncrement(&pdc->SSWorkflag);
  DL_SelectiveSuspend(pdc, 0, 1);
  DelayMs(5000 + 300 * static_cast<ULONG>(instances));
  const LONG now = InterlockedCompareExchange(&pdc->SSWorkflag, 0, 0);
  DBGPRINT("pdc->SSWorkflag = %d\n", static_cast<int>(now));
  if (now == 1) {
    if (!pdc->bAcquiring) DL_SelectiveSuspend(pdc, 1, 1);
  } else {
    DBGPRINT("DL_SelectiveSuspend Skip\n");
  }
  InterlockedDecrement(&pdc->SSWorkflag);
  finishWork(work);
}

VOID PinStopSSWorkItem(PDEVICE_OBJECT, PVOID context) {
  auto* work = static_cast<WorkContext*>(context);
  DeviceContext* pdc = work->pdc;
  DelayMs(500);
  if (!pdc->bAcquiring) DL_SelectiveSuspend(pdc, 1, 1);
  finishWork(work);
}
