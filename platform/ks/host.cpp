// The driver host: driver loading, plug and play and power, the handle table and the request entry.
//
// Lock order: State::mu (tables only, never held while a driver routine runs), then a device
// record's pnpMu, then the streaming layer's locks (internal.h).
#include "platform/ks/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <sstream>

#include "platform/ks/internal.h"
#include "platform/usb/bus.h"
#include "platform/win32/clock.h"

namespace ks {

using namespace ks::detail;

// Named, not anonymous: a class of this file outside this namespace holds these.
namespace host_parts {

using DriverEntryRoutine = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

struct DriverRecord {
  void* module = nullptr;
  PDRIVER_OBJECT driverObject = nullptr;
  DriverManifest manifest;
  std::u16string registryPath;
  UNICODE_STRING registryPathString{};
};

struct DeviceRecord {
  ULONG id = 0;
  ULONG port = 0;  // the host's port it is plugged into, from 1
  DriverRecord* driver = nullptr;
  const DriverManifest::Device* model = nullptr;
  std::unique_ptr<usb::UsbBusDevice> bus;
  std::unique_ptr<DeviceImpl> device;
  PDEVICE_OBJECT fdo = nullptr;
  std::u16string instance;
  std::recursive_mutex pnpMu;
};

struct HandleEntry {
  std::shared_ptr<FilterImpl> filter;
  std::shared_ptr<PinImpl> pin;
  std::shared_ptr<DeviceRecord> device;
};

NTSTATUS signalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends a PnP or power request down the stack below the device and waits for it.
template <typename Fill>
NTSTATUS sendDown(PDEVICE_OBJECT target, UCHAR major, UCHAR minor, Fill fill) {
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  fill(next);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  IoSetCompletionRoutine(irp, signalDone, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(target, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return status;
}

// A request packet handed to a minidriver routine: one stack location, owned by the caller.
class DispatchIrp {
 public:
  DispatchIrp(UCHAR major, UCHAR minor, void* fileObject = nullptr) : irp_(IoAllocateIrp(1, FALSE)) {
    if (!irp_) return;
    IoSetNextIrpStackLocation(irp_);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp_);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    stack->FileObject = fileObject;
    irp_->RequestorMode = UserMode;
  }
  ~DispatchIrp() {
    if (irp_) IoFreeIrp(irp_);
  }
  DispatchIrp(const DispatchIrp&) = delete;
  DispatchIrp& operator=(const DispatchIrp&) = delete;
  PIRP get() const { return irp_; }
  PIO_STACK_LOCATION stack() const { return IoGetCurrentIrpStackLocation(irp_); }

 private:
  PIRP irp_;
};

bool guidMatches(const GUID& a, const GUID& b, const GUID& wildcard) { return a == b || a == wildcard || b == wildcard; }

bool rangeMatches(const KSDATARANGE& a, const KSDATARANGE& b) {
  return guidMatches(a.MajorFormat, b.MajorFormat, KSDATAFORMAT_TYPE_WILDCARD) &&
         guidMatches(a.SubFormat, b.SubFormat, KSDATAFORMAT_SUBTYPE_WILDCARD) &&
         guidMatches(a.Specifier, b.Specifier, KSDATAFORMAT_SPECIFIER_WILDCARD);
}

const KSPIN_DESCRIPTOR_EX* pinDescriptorAt(const KSFILTER_DESCRIPTOR* d, ULONG index) {
  if (!d || index >= d->PinDescriptorsCount) return nullptr;
  const ULONG stride = std::max<ULONG>(d->PinDescriptorSize, sizeof(KSPIN_DESCRIPTOR_EX));
  return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const BYTE*>(d->PinDescriptors) +
                                                      std::size_t{index} * stride);
}

const KSNODE_DESCRIPTOR* nodeDescriptorAt(const KSFILTER_DESCRIPTOR* d, ULONG index) {
  if (!d || index >= d->NodeDescriptorsCount) return nullptr;
  const ULONG stride = std::max<ULONG>(d->NodeDescriptorSize, sizeof(KSNODE_DESCRIPTOR));
  return reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const BYTE*>(d->NodeDescriptors) +
                                                    std::size_t{index} * stride);
}

bool isGone(DeviceImpl* dev) {
  std::lock_guard g(dev->mu);
  return dev->surpriseRemoved || dev->removed;
}

std::u16string lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string hex4(USHORT v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

// Answers a get with `bytes`: a size query (no buffer) learns the size, a short buffer is refused.
NTSTATUS answer(const void* bytes, ULONG size, BYTE* data, ULONG dataLength, ULONG* returned) {
  if (dataLength == 0 && size > 0) {
    *returned = size;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (dataLength < size) return STATUS_BUFFER_TOO_SMALL;
  if (size) std::memcpy(data, bytes, size);
  *returned = size;
  return STATUS_SUCCESS;
}

template <typename T>
NTSTATUS answerValue(const T& v, BYTE* data, ULONG dataLength, ULONG* returned) {
  return answer(&v, sizeof v, data, dataLength, returned);
}

// KSMULTIPLE_ITEM followed by `items` laid out one after the other, each padded to 8 bytes when
// `align` is set.
NTSTATUS answerMultiple(const std::vector<std::vector<BYTE>>& items, bool align, BYTE* data, ULONG dataLength,
                        ULONG* returned) {
  std::vector<BYTE> out(sizeof(KSMULTIPLE_ITEM));
  for (const auto& item : items) {
    out.insert(out.end(), item.begin(), item.end());
    if (align) out.resize((out.size() + 7) & ~std::size_t{7});
  }
  KSMULTIPLE_ITEM head{static_cast<ULONG>(out.size()), static_cast<ULONG>(items.size())};
  std::memcpy(out.data(), &head, sizeof head);
  return answer(out.data(), static_cast<ULONG>(out.size()), data, dataLength, returned);
}

template <typename T>
std::vector<BYTE> bytesOf(const T& v) {
  std::vector<BYTE> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

}  // namespace host_parts
using namespace host_parts;

struct DriverHost::State {
  mutable std::mutex mu;
  std::vector<std::unique_ptr<DriverRecord>> drivers;
  std::map<ULONG, std::shared_ptr<DeviceRecord>> devices;
  std::map<ULONG, HandleEntry> handles;
  ULONG nextDeviceId = 0;
  ULONG nextHandle = 0;
  std::function<void(ULONG)> released;

  std::shared_ptr<DeviceRecord> deviceById(ULONG id) {
    std::lock_guard g(mu);
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second;
  }

  ULONG addHandle(HandleEntry entry) {
    std::lock_guard g(mu);
    const ULONG h = ++nextHandle;
    handles[h] = std::move(entry);
    return h;
  }

  std::vector<ULONG> handlesOf(const DeviceRecord* device, bool pins) {
    std::lock_guard g(mu);
    std::vector<ULONG> out;
    for (auto& [h, e] : handles)
      if (e.device.get() == device && (pins ? e.pin != nullptr : e.pin == nullptr)) out.push_back(h);
    return out;
  }

  // ---- plug and play

  void teardown(DeviceRecord& rec) {
    DeviceImpl* dev = rec.device.get();
    if (dev) {
      {
        std::lock_guard g(dev->mu);
        dev->removed = true;
      }
      dev->factories.clear();
      dev->bag.freeAll();
    }
    if (rec.fdo) {
      if (dev && dev->NextDeviceObject) IoDetachDevice(dev->NextDeviceObject);
      IoDeleteDevice(rec.fdo);
      rec.fdo = nullptr;
    }
    rec.device.reset();
    rec.bus.reset();
  }

  void finishRemoval(const std::shared_ptr<DeviceRecord>& rec) {
    {
      std::lock_guard p(rec->pnpMu);
      DeviceImpl* dev = rec->device.get();
      if (!dev) return;
      if (dev->Descriptor->Dispatch && dev->Descriptor->Dispatch->Remove) {
        DispatchIrp irp(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE);
        dev->Descriptor->Dispatch->Remove(dev, irp.get());
      }
      sendDown(dev->NextDeviceObject, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, [](PIO_STACK_LOCATION) {});
      teardown(*rec);
      std::lock_guard g(mu);
      devices.erase(rec->id);
    }
    if (released) released(rec->id);
  }

  void surpriseRemove(const std::shared_ptr<DeviceRecord>& rec) {
    bool idle;
    {
      std::lock_guard p(rec->pnpMu);
      DeviceImpl* dev = rec->device.get();
      if (!dev) return;
      {
        std::lock_guard g(dev->mu);
        if (dev->surpriseRemoved) return;
        dev->surpriseRemoved = true;
      }
      if (rec->bus) rec->bus->unplug();
      // Every read still pending on the device's pins ends now; the frames themselves stay with
      // the driver until it lets them go.
      for (ULONG h : handlesOf(rec.get(), true)) {
        std::shared_ptr<PinImpl> pin;
        {
          std::lock_guard g(mu);
          auto it = handles.find(h);
          if (it != handles.end()) pin = it->second.pin;
        }
        if (!pin) continue;
        std::vector<std::pair<PFNKSSTREAMPOINTER, StreamPointerImpl*>> callbacks;
        {
          std::lock_guard q(pin->queueMu);
          pin->readsEnded = true;
          callbacks = pin->cancelReadsLocked(STATUS_CANCELLED);
        }
        for (auto& [cb, sp] : callbacks) cb(sp);
      }
      if (dev->Descriptor->Dispatch && dev->Descriptor->Dispatch->SurpriseRemoval) {
        DispatchIrp irp(IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL);
        dev->Descriptor->Dispatch->SurpriseRemoval(dev, irp.get());
      }
      sendDown(dev->NextDeviceObject, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, [](PIO_STACK_LOCATION) {});
      std::lock_guard g(dev->mu);
      idle = dev->openFilters == 0;
    }
    // With handles still open the device stays until the last of them closes.
    if (idle) finishRemoval(rec);
  }

  // A device the bus has lost without being told (the model pulled its own plug). Only looked at
  // when no plug-and-play or power operation is under way on the device: a stream thread's request
  // must not wait for a power change that itself waits (the driver's delays), and the loss is seen
  // at the next request.
  void noticeLostDevice(const std::shared_ptr<DeviceRecord>& rec) {
    bool lost = false;
    {
      std::unique_lock p(rec->pnpMu, std::try_to_lock);
      if (!p.owns_lock()) return;
      lost = rec->bus && !rec->bus->present() && rec->device && !isGone(rec->device.get());
    }
    if (lost) surpriseRemove(rec);
  }

  // ---- filters and pins

  NTSTATUS changePinState(PinImpl& pin, KSSTATE target) {
    FilterImpl* filter = pin.filter;
    std::lock_guard control(filter->control);
    NTSTATUS status = STATUS_SUCCESS;
    std::unique_lock processingLock(pin.processingMutex);
    while (pin.DeviceState != target) {
      const KSSTATE from = pin.DeviceState;
      const auto to = static_cast<KSSTATE>(from < target ? from + 1 : from - 1);
      if (pin.Descriptor->Dispatch && pin.Descriptor->Dispatch->SetDeviceState) {
        status = pin.Descriptor->Dispatch->SetDeviceState(&pin, to, from);
        if (!NT_SUCCESS(status)) break;
      }
      // The queue side reads the state under the queue lock (reads are refused in STOP).
      std::lock_guard q(pin.queueMu);
      pin.DeviceState = to;
      pin.ClientState = to;
      if (to == KSSTATE_STOP) pin.flushLocked();
    }
    pin.frameBuffers->setKeeping(pin.DeviceState != KSSTATE_STOP);
    processingLock.unlock();
    if (pin.DeviceState >= KSSTATE_PAUSE && !(pin.Descriptor->Flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING))
      pin.requestProcessing(false);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
  }

  void closePin(const std::shared_ptr<PinImpl>& pin) {
    FilterImpl* filter = pin->filter;
    {
      std::lock_guard control(filter->control);
      std::lock_guard processingLock(pin->processingMutex);
      // Down to STOP one step at a time; a step the driver refuses does not keep the pin open.
      while (pin->DeviceState != KSSTATE_STOP) {
        const KSSTATE from = pin->DeviceState;
        const auto to = static_cast<KSSTATE>(from - 1);
        if (pin->Descriptor->Dispatch && pin->Descriptor->Dispatch->SetDeviceState)
          pin->Descriptor->Dispatch->SetDeviceState(pin.get(), to, from);
        std::lock_guard q(pin->queueMu);
        pin->DeviceState = to;
        pin->ClientState = to;
      }
      {
        std::lock_guard q(pin->queueMu);
        pin->flushLocked();
      }
      // A closed pin keeps no frame block, also when it never stepped through STOP by request (its
      // device went): a frame that a late thread still holds frees its block when it goes.
      pin->frameBuffers->setKeeping(false);
      if (pin->Descriptor->Dispatch && pin->Descriptor->Dispatch->Close) {
        DispatchIrp irp(IRP_MJ_CLOSE, 0, &pin->header);
        pin->Descriptor->Dispatch->Close(pin.get(), irp.get());
      }
      filter->pins.erase(std::remove(filter->pins.begin(), filter->pins.end(), pin), filter->pins.end());
    }
    pin->waitIdle();
    std::vector<StreamPointerImpl*> leftover;
    {
      std::lock_guard q(pin->queueMu);
      pin->readsEnded = true;
      pin->cancelReadsLocked(STATUS_CANCELLED);
      leftover.assign(pin->clones.begin(), pin->clones.end());
    }
    if (!leftover.empty()) DbgPrint("ks: pin %lu closed with %zu clone(s) still held\n",
                                    static_cast<unsigned long>(pin->Id), leftover.size());
    for (StreamPointerImpl* c : leftover) KsStreamPointerDelete(c);
    {
      std::lock_guard q(pin->queueMu);
      pin->leading.frame.reset();
      pin->queue.clear();
      pin->reads.clear();
    }
    pin->bag.freeAll();
  }

  void closeFilter(const std::shared_ptr<FilterImpl>& filter, const std::shared_ptr<DeviceRecord>& rec) {
    std::vector<std::shared_ptr<PinImpl>> pins;
    {
      std::lock_guard control(filter->control);
      pins = filter->pins;
    }
    for (auto& p : pins) closePinHandleOf(p);
    {
      std::lock_guard control(filter->control);
      if (filter->Descriptor->Dispatch && filter->Descriptor->Dispatch->Close) {
        DispatchIrp irp(IRP_MJ_CLOSE, 0, &filter->header);
        filter->Descriptor->Dispatch->Close(filter.get(), irp.get());
      }
    }
    filter->bag.freeAll();
    filter->bda.reset();
    bool finish = false;
    {
      std::lock_guard g(filter->device->mu);
      finish = --filter->device->openFilters == 0 && filter->device->surpriseRemoved;
    }
    if (finish) finishRemoval(rec);
  }

  void closePinHandleOf(const std::shared_ptr<PinImpl>& pin) {
    ULONG handle = 0;
    {
      std::lock_guard g(mu);
      for (auto& [h, e] : handles)
        if (e.pin == pin) handle = h;
      if (handle) handles.erase(handle);
    }
    closePin(pin);
  }

  NTSTATUS createFilter(ULONG filterId, ULONG* handle) {
    std::shared_ptr<DeviceRecord> rec;
    std::shared_ptr<FactoryImpl> factory;
    {
      std::lock_guard g(mu);
      for (auto& [id, d] : devices) {
        if (!d->device) continue;
        std::lock_guard dg(d->device->mu);
        for (auto& f : d->device->factories)
          if (f->id == filterId && !f->deleted) {
            rec = d;
            factory = f;
          }
      }
    }
    if (!factory) return STATUS_OBJECT_NAME_NOT_FOUND;
    DeviceImpl* dev = rec->device.get();
    {
      std::lock_guard dg(dev->mu);
      if (dev->surpriseRemoved || dev->removed) return STATUS_DEVICE_REMOVED;
      if (!dev->Started) return STATUS_DEVICE_NOT_READY;
      ++dev->openFilters;
    }
    auto filter = std::make_shared<FilterImpl>();
    filter->Descriptor = factory->FilterDescriptor;
    filter->Bag = &filter->bag;
    filter->Context = dev->Context;
    filter->factory = factory;
    filter->device = dev;
    NTSTATUS status = STATUS_SUCCESS;
    if (filter->Descriptor->Dispatch && filter->Descriptor->Dispatch->Create) {
      std::lock_guard control(filter->control);
      DispatchIrp irp(IRP_MJ_CREATE, 0, &filter->header);
      status = filter->Descriptor->Dispatch->Create(filter.get(), irp.get());
    }
    if (!NT_SUCCESS(status)) {
      filter->bag.freeAll();
      filter->bda.reset();
      std::lock_guard dg(dev->mu);
      --dev->openFilters;
      return status;
    }
    *handle = addHandle({filter, nullptr, rec});
    return STATUS_SUCCESS;
  }

  NTSTATUS createPin(const HandleEntry& owner, const BYTE* in, ULONG inLength, ULONG* handle) {
    if (!owner.filter || owner.pin) return STATUS_INVALID_HANDLE;
    if (inLength < sizeof(PinCreateRequest)) return STATUS_BUFFER_TOO_SMALL;
    PinCreateRequest request;
    std::memcpy(&request, in, sizeof request);
    const ULONG formatSize = request.Format.FormatSize;
    if (formatSize < sizeof(KSDATAFORMAT) || formatSize > inLength - 8) return STATUS_INVALID_PARAMETER;
    FilterImpl* filter = owner.filter.get();
    const KSPIN_DESCRIPTOR_EX* pd = pinDescriptorAt(filter->Descriptor, request.PinId);
    if (!pd) return STATUS_INVALID_PARAMETER;
    bool formatOk = pd->PinDescriptor.DataRangesCount == 0;
    for (ULONG i = 0; i < pd->PinDescriptor.DataRangesCount && !formatOk; ++i)
      formatOk = pd->PinDescriptor.DataRanges[i] && rangeMatches(*pd->PinDescriptor.DataRanges[i], request.Format);
    if (!formatOk) return STATUS_NO_MATCH;

    std::lock_guard control(filter->control);
    if (KsFilterGetChildPinCount(filter, request.PinId) >= pd->InstancesPossible) return STATUS_UNSUCCESSFUL;
    auto pin = std::make_shared<PinImpl>();
    pin->Descriptor = pd;
    pin->Bag = &pin->bag;
    pin->Context = filter->Context;
    pin->Id = request.PinId;
    pin->Communication = pd->PinDescriptor.Communication;
    pin->DataFlow = pd->PinDescriptor.DataFlow;
    pin->DeviceState = KSSTATE_STOP;
    pin->ClientState = KSSTATE_STOP;
    pin->format.assign(in + 8, in + 8 + formatSize);
    pin->ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(pin->format.data());
    pin->StreamHeaderSize = sizeof(KSSTREAM_HEADER);
    pin->filter = filter;
    pin->leading.owner = pin.get();
    pin->leading.Pin = pin.get();
    filter->pins.push_back(pin);
    NTSTATUS status = STATUS_SUCCESS;
    if (pd->Dispatch && pd->Dispatch->Create) {
      DispatchIrp irp(IRP_MJ_CREATE, 0, &pin->header);
      status = pd->Dispatch->Create(pin.get(), irp.get());
    }
    if (!NT_SUCCESS(status)) {
      filter->pins.erase(std::remove(filter->pins.begin(), filter->pins.end(), pin), filter->pins.end());
      pin->bag.freeAll();
      return status;
    }
    *handle = addHandle({owner.filter, pin, owner.device});
    return STATUS_SUCCESS;
  }

  // ---- requests

  NTSTATUS intersect(FilterImpl& filter, PIRP irp, const BYTE* in, ULONG inLength, BYTE* data, ULONG dataLength,
                     ULONG* returned) {
    if (inLength < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM)) return STATUS_BUFFER_TOO_SMALL;
    auto* pinRequest = reinterpret_cast<PKSP_PIN>(const_cast<BYTE*>(in));
    const KSPIN_DESCRIPTOR_EX* pd = pinDescriptorAt(filter.Descriptor, pinRequest->PinId);
    if (!pd) return STATUS_INVALID_PARAMETER;
    KSMULTIPLE_ITEM list;
    std::memcpy(&list, in + sizeof(KSP_PIN), sizeof list);
    // The caller's ranges are outside input: every length is checked against what arrived.
    const std::size_t available = inLength - sizeof(KSP_PIN);
    if (list.Size < sizeof(KSMULTIPLE_ITEM) || list.Size > available) return STATUS_INVALID_PARAMETER;
    std::size_t pos = sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM);
    const std::size_t end = sizeof(KSP_PIN) + list.Size;
    for (ULONG i = 0; i < list.Count; ++i) {
      if (end - pos < sizeof(KSDATARANGE)) return STATUS_INVALID_PARAMETER;
      auto* callerRange = reinterpret_cast<PKSDATARANGE>(const_cast<BYTE*>(in + pos));
      if (callerRange->FormatSize < sizeof(KSDATARANGE) || callerRange->FormatSize > end - pos)
        return STATUS_INVALID_PARAMETER;
      for (ULONG r = 0; r < pd->PinDescriptor.DataRangesCount; ++r) {
        PKSDATARANGE ours = pd->PinDescriptor.DataRanges[r];
        if (!ours || !rangeMatches(*ours, *callerRange)) continue;
        if (pd->IntersectHandler) {
          ULONG size = 0;
          NTSTATUS s = pd->IntersectHandler(&filter, irp, pinRequest, callerRange, ours, dataLength,
                                            dataLength ? data : nullptr, &size);
          if (s == STATUS_NO_MATCH) continue;
          *returned = size;
          return s;
        }
        return answer(ours, ours->FormatSize, data, dataLength, returned);
      }
      pos += (callerRange->FormatSize + 7) & ~ULONG{7};
      if (pos > end) break;
    }
    return STATUS_NO_MATCH;
  }

  NTSTATUS filterIntrinsic(FilterImpl& filter, PIRP irp, KSIDENTIFIER* request, const BYTE* in, ULONG inLength,
                           BYTE* data, ULONG dataLength, ULONG* returned) {
    const KSFILTER_DESCRIPTOR* d = filter.Descriptor;
    const ULONG flags = request->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    if (flags != KSPROPERTY_TYPE_GET) return STATUS_NOT_FOUND;
    if (request->Set == KSPROPSETID_Pin) {
      if (request->Id == KSPROPERTY_PIN_CTYPES) return answerValue(d->PinDescriptorsCount, data, dataLength, returned);
      if (inLength < sizeof(KSP_PIN)) return STATUS_BUFFER_TOO_SMALL;
      ULONG pinId;
      std::memcpy(&pinId, in + sizeof(KSPROPERTY), sizeof pinId);
      const KSPIN_DESCRIPTOR_EX* pd = pinDescriptorAt(d, pinId);
      if (!pd) return STATUS_INVALID_PARAMETER;
      switch (request->Id) {
        case KSPROPERTY_PIN_DATAFLOW:
          return answerValue(static_cast<ULONG>(pd->PinDescriptor.DataFlow), data, dataLength, returned);
        case KSPROPERTY_PIN_COMMUNICATION:
          return answerValue(static_cast<ULONG>(pd->PinDescriptor.Communication), data, dataLength, returned);
        case KSPROPERTY_PIN_CATEGORY:
          if (!pd->PinDescriptor.Category) return STATUS_NOT_FOUND;
          return answerValue(*pd->PinDescriptor.Category, data, dataLength, returned);
        case KSPROPERTY_PIN_NECESSARYINSTANCES:
          return answerValue(pd->InstancesNecessary, data, dataLength, returned);
        case KSPROPERTY_PIN_CINSTANCES: {
          KSPIN_CINSTANCES c{pd->InstancesPossible, KsFilterGetChildPinCount(&filter, pinId)};
          return answerValue(c, data, dataLength, returned);
        }
        case KSPROPERTY_PIN_DATARANGES: {
          std::vector<std::vector<BYTE>> items;
          for (ULONG i = 0; i < pd->PinDescriptor.DataRangesCount; ++i) {
            const auto* r = reinterpret_cast<const BYTE*>(pd->PinDescriptor.DataRanges[i]);
            items.emplace_back(r, r + pd->PinDescriptor.DataRanges[i]->FormatSize);
          }
          return answerMultiple(items, true, data, dataLength, returned);
        }
        case KSPROPERTY_PIN_DATAINTERSECTION:
          return intersect(filter, irp, in, inLength, data, dataLength, returned);
        default:
          return STATUS_NOT_FOUND;
      }
    }
    if (request->Set == KSPROPSETID_Topology) {
      std::vector<std::vector<BYTE>> items;
      switch (request->Id) {
        case KSPROPERTY_TOPOLOGY_CATEGORIES:
          for (ULONG i = 0; i < d->CategoriesCount; ++i) items.push_back(bytesOf(d->Categories[i]));
          return answerMultiple(items, false, data, dataLength, returned);
        case KSPROPERTY_TOPOLOGY_NODES:
          for (ULONG i = 0; i < d->NodeDescriptorsCount; ++i) {
            const KSNODE_DESCRIPTOR* n = nodeDescriptorAt(d, i);
            items.push_back(bytesOf(n->Type ? *n->Type : GUID_NULL));
          }
          return answerMultiple(items, false, data, dataLength, returned);
        case KSPROPERTY_TOPOLOGY_CONNECTIONS:
          for (ULONG i = 0; i < d->ConnectionsCount; ++i) items.push_back(bytesOf(d->Connections[i]));
          return answerMultiple(items, false, data, dataLength, returned);
        default:
          return STATUS_NOT_FOUND;
      }
    }
    if (request->Set == KSPROPSETID_BdaTopology && filter.bda) {
      PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
      stack->Parameters.DeviceIoControl.OutputBufferLength = dataLength;
      NTSTATUS s;
      switch (request->Id) {
        case KSPROPERTY_BDA_NODE_TYPES:
          s = BdaPropertyNodeTypes(irp, request, reinterpret_cast<PULONG>(data));
          break;
        case KSPROPERTY_BDA_PIN_TYPES:
          s = BdaPropertyPinTypes(irp, request, reinterpret_cast<PULONG>(data));
          break;
        case KSPROPERTY_BDA_TEMPLATE_CONNECTIONS:
          s = BdaPropertyTemplateConnections(irp, request, reinterpret_cast<KSTOPOLOGY_CONNECTION*>(data));
          break;
        case KSPROPERTY_BDA_NODE_DESCRIPTORS:
          s = BdaPropertyNodeDescriptors(irp, request, reinterpret_cast<BDANODE_DESCRIPTOR*>(data));
          break;
        case KSPROPERTY_BDA_NODE_PROPERTIES:
          s = BdaPropertyNodeProperties(irp, reinterpret_cast<PKSP_NODE>(request), reinterpret_cast<GUID*>(data));
          break;
        case KSPROPERTY_BDA_NODE_METHODS:
          s = BdaPropertyNodeMethods(irp, reinterpret_cast<PKSP_NODE>(request), reinterpret_cast<GUID*>(data));
          break;
        default:
          return STATUS_NOT_FOUND;
      }
      *returned = static_cast<ULONG>(irp->IoStatus.Information);
      if (s == STATUS_BUFFER_OVERFLOW && dataLength > 0) return STATUS_BUFFER_TOO_SMALL;
      return s;
    }
    return STATUS_NOT_FOUND;
  }

  NTSTATUS pinIntrinsic(PinImpl& pin, KSIDENTIFIER* request, BYTE* data, ULONG dataLength, ULONG* returned) {
    const ULONG flags = request->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    if (request->Set == KSPROPSETID_Connection) {
      if (request->Id == KSPROPERTY_CONNECTION_STATE) {
        if (flags == KSPROPERTY_TYPE_GET) return answerValue(static_cast<ULONG>(pin.ClientState), data, dataLength, returned);
        if (flags != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
        if (dataLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
        ULONG target;
        std::memcpy(&target, data, sizeof target);
        if (target > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
        return changePinState(pin, static_cast<KSSTATE>(target));
      }
      if (request->Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX && flags == KSPROPERTY_TYPE_GET) {
        const KSALLOCATOR_FRAMING_EX* f = pin.Descriptor->AllocatorFraming;
        if (!f) return STATUS_NOT_FOUND;
        const ULONG items = std::max<ULONG>(f->CountItems, 1);
        return answer(f, sizeof(KSALLOCATOR_FRAMING_EX) + (items - 1) * sizeof(KS_FRAMING_ITEM), data, dataLength,
                      returned);
      }
      if (request->Id == KSPROPERTY_CONNECTION_DATAFORMAT && flags == KSPROPERTY_TYPE_GET)
        return answer(pin.format.data(), static_cast<ULONG>(pin.format.size()), data, dataLength, returned);
      return STATUS_NOT_FOUND;
    }
    if (request->Set == KSPROPSETID_Stream && request->Id == KSPROPERTY_STREAM_MASTERCLOCK) {
      if (flags == KSPROPERTY_TYPE_GET)
        return answerValue(static_cast<ULONG>(pin.hasMasterClock ? 1 : 0), data, dataLength, returned);
      if (flags != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
      if (dataLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
      ULONG clock;
      std::memcpy(&clock, data, sizeof clock);
      pin.hasMasterClock = clock != 0;
      return STATUS_SUCCESS;
    }
    return STATUS_NOT_FOUND;
  }

  NTSTATUS automationRequest(const HandleEntry& entry, bool method, const BYTE* in, ULONG inLength, BYTE* out,
                             ULONG outLength, ULONG* returned) {
    if (!in || inLength < sizeof(KSIDENTIFIER)) return STATUS_BUFFER_TOO_SMALL;
    if (!out && outLength) return STATUS_INVALID_PARAMETER;
    // Aligned private copies: the driver never sees the caller's memory.
    std::vector<ULONGLONG> requestCopy((inLength + 7) / 8);
    std::memcpy(requestCopy.data(), in, inLength);
    auto* request = reinterpret_cast<KSIDENTIFIER*>(requestCopy.data());
    const BYTE* requestBytes = reinterpret_cast<const BYTE*>(requestCopy.data());
    std::vector<ULONGLONG> dataCopy((outLength + 7) / 8 + 1);
    BYTE* data = reinterpret_cast<BYTE*>(dataCopy.data());
    if (outLength) std::memcpy(data, out, outLength);

    FilterImpl* filter = entry.filter.get();
    PinImpl* pin = entry.pin.get();
    void* header = pin ? static_cast<void*>(&pin->header) : static_cast<void*>(&filter->header);
    DispatchIrp irp(IRP_MJ_DEVICE_CONTROL, 0, header);
    if (!irp.get()) return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION stack = irp.stack();
    stack->Parameters.DeviceIoControl.IoControlCode = method ? IOCTL_KS_METHOD : IOCTL_KS_PROPERTY;
    stack->Parameters.DeviceIoControl.InputBufferLength = inLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outLength;
    stack->Parameters.DeviceIoControl.Type3InputBuffer = request;
    irp.get()->UserBuffer = data;

    const KSAUTOMATION_TABLE* table = pin ? pin->Descriptor->AutomationTable : filter->Descriptor->AutomationTable;
    if (request->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
      // Node requests carry the node id after the identifier and go to that node's table.
      if (inLength < sizeof(KSP_NODE)) return STATUS_BUFFER_TOO_SMALL;
      ULONG nodeId;
      std::memcpy(&nodeId, requestBytes + sizeof(KSIDENTIFIER), sizeof nodeId);
      const KSNODE_DESCRIPTOR* node = nodeDescriptorAt(filter->Descriptor, nodeId);
      if (!node) return STATUS_INVALID_DEVICE_REQUEST;
      table = node->AutomationTable;
    }
    ULONG got = 0;
    NTSTATUS status;
    {
      std::lock_guard control(filter->control);
      status = dispatchAutomation(table, method, irp.get(), request, inLength, data, outLength, &got);
      if (status == STATUS_NOT_FOUND && !method) {
        status = pin ? pinIntrinsic(*pin, request, data, outLength, &got)
                     : filterIntrinsic(*filter, irp.get(), request, requestBytes, inLength, data, outLength, &got);
      }
    }
    if (NT_SUCCESS(status) && got) std::memcpy(out, data, std::min(got, outLength));
    *returned = got;
    return status;
  }

  NTSTATUS submitReads(PinImpl& pin, const BYTE* in, ULONG inLength) {
    if (inLength < sizeof(ReadRequest)) return STATUS_BUFFER_TOO_SMALL;
    ReadRequest r;
    std::memcpy(&r, in, sizeof r);
    if (r.FrameSize == 0 || r.FrameSize > kMaxFrameSize || r.Count == 0 || r.Count > kMaxFramesPerRead)
      return STATUS_INVALID_PARAMETER;
    if (pin.DataFlow != KSPIN_DATAFLOW_OUT) return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status = STATUS_SUCCESS;
    {
      std::lock_guard q(pin.queueMu);
      if (pin.readsEnded) return STATUS_DEVICE_REMOVED;
      if (pin.DeviceState == KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
      for (ULONG i = 0; i < r.Count; ++i) {
        auto frame = std::make_shared<Frame>();
        frame->data = pin.frameBuffers->take(r.FrameSize);
        if (!frame->data) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        frame->buffers = pin.frameBuffers;
        frame->size = r.FrameSize;
        frame->header.Size = sizeof(KSSTREAM_HEADER);
        frame->header.FrameExtent = r.FrameSize;
        frame->header.Data = frame->data;
        pin.queue.push_back(frame);
        pin.reads.push_back(frame);
      }
    }
    if (!(pin.Descriptor->Flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING)) pin.requestProcessing(false);
    return status;
  }

  NTSTATUS collect(PinImpl& pin, const BYTE* in, ULONG inLength, BYTE* out, ULONG outLength, ULONG* returned) {
    if (inLength < sizeof(CollectRequest)) return STATUS_BUFFER_TOO_SMALL;
    CollectRequest c;
    std::memcpy(&c, in, sizeof c);
    std::unique_lock q(pin.queueMu);
    const std::int64_t deadline = win32::deadlineAfterMs(c.TimeoutMs);
    std::shared_ptr<Frame> frame;
    // Collectors of one pin may wait on the same oldest frame: it goes to the first of them that
    // takes it off the reads, and the others wait on for the frame after it.
    for (;;) {
      if (pin.reads.empty()) return pin.readsEnded ? STATUS_DEVICE_REMOVED : STATUS_NO_MORE_ENTRIES;
      frame = pin.reads.front();
      const ULONG needed = kStreamHeaderWireSize + frame->size;
      if (!out || outLength < needed) {
        *returned = needed;
        return STATUS_BUFFER_TOO_SMALL;
      }
      if (!win32::currentClock().waitUntil(q, pin.readsChanged, deadline, [&] { return frame->done; }))
        return STATUS_IO_TIMEOUT;
      auto it = std::find(pin.reads.begin(), pin.reads.end(), frame);
      if (it == pin.reads.end()) continue;  // another collector has it
      pin.reads.erase(it);
      break;
    }
    if (!NT_SUCCESS(frame->status)) return frame->status;
    KSSTREAM_HEADER h = frame->header;
    h.DataUsed = std::min(h.DataUsed, frame->size);
    std::vector<BYTE> wire = encodeStreamHeader(h);
    std::memcpy(out, wire.data(), wire.size());
    std::memcpy(out + kStreamHeaderWireSize, frame->data, h.DataUsed);
    *returned = kStreamHeaderWireSize + h.DataUsed;
    return frame->status;
  }

  // ---- published filters

  std::vector<FilterInfo> filterList() {
    std::vector<FilterInfo> out;
    std::lock_guard g(mu);
    for (auto& [id, rec] : devices) {
      DeviceImpl* dev = rec->device.get();
      if (!dev) continue;
      std::lock_guard dg(dev->mu);
      if (dev->surpriseRemoved || dev->removed || !dev->Started) continue;
      for (auto& f : dev->factories) {
        if (f->deleted) continue;
        const KSFILTER_DESCRIPTOR* d = f->FilterDescriptor;
        const GUID reference = d->ReferenceGuid ? *d->ReferenceGuid : GUID_NULL;
        std::u16string name = rec->model->name;
        for (auto& fn : rec->driver->manifest.filterNames)
          if (fn.referenceGuid == reference) name = fn.name;
        for (ULONG c = 0; c < d->CategoriesCount; ++c) {
          FilterInfo info;
          info.filterId = f->id;
          info.category = d->Categories[c];
          info.referenceGuid = reference;
          info.friendlyName = name;
          info.devicePath = lower(u"\\\\?\\usb#vid_" + ascii(hex4(rec->model->vendorId)) + u"&pid_" +
                                  ascii(hex4(rec->model->productId)) + u"#" + rec->instance + u"#" +
                                  win32::formatGuidW(d->Categories[c]) + u"\\" + win32::formatGuidW(reference));
          out.push_back(std::move(info));
        }
      }
    }
    return out;
  }
};

std::u16string pathInstance(std::u16string_view instanceId) {
  constexpr std::size_t kMaxInstance = 64;
  std::u16string out;
  for (char16_t c : instanceId.substr(0, kMaxInstance)) {
    const bool kept = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                      c == u'.' || c == u'-' || c == u'_';
    out.push_back(kept ? c : u'_');
  }
  return out;
}

DriverHost::DriverHost() : state_(std::make_unique<State>()) {}

void DriverHost::setDeviceReleased(std::function<void(ULONG deviceId)> released) {
  state_->released = std::move(released);
}

DriverHost::~DriverHost() {
  std::vector<ULONG> ids;
  {
    std::lock_guard g(state_->mu);
    for (auto& [id, rec] : state_->devices) ids.push_back(id);
  }
  for (ULONG id : ids) remove(id);
  for (auto& d : state_->drivers) {
    if (d->driverObject) {
      if (d->driverObject->DriverUnload) d->driverObject->DriverUnload(d->driverObject);
      forgetDriver(d->driverObject);
      kernel::deleteDriverObject(d->driverObject);
    }
    if (d->module) dlclose(d->module);
  }
}

NTSTATUS DriverHost::loadDriver(const std::string& modulePath, const DriverManifest& manifest) {
  auto rec = std::make_unique<DriverRecord>();
  rec->manifest = manifest;
  rec->module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!rec->module) {
    DbgPrint("ks: cannot load %s: %s\n", modulePath.c_str(), dlerror());
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  auto entry = reinterpret_cast<DriverEntryRoutine>(dlsym(rec->module, "DriverEntry"));
  if (!entry) {
    dlclose(rec->module);
    return STATUS_INVALID_PARAMETER;
  }
  const std::u16string service = ascii(manifest.driverName.empty() ? std::string("driver") : manifest.driverName);
  rec->driverObject = kernel::createDriverObject((u"\\Driver\\" + service).c_str());
  if (!rec->driverObject) {
    dlclose(rec->module);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  rec->registryPath = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + service;
  rec->registryPathString.Buffer = rec->registryPath.data();
  rec->registryPathString.Length = static_cast<USHORT>(rec->registryPath.size() * 2);
  rec->registryPathString.MaximumLength = rec->registryPathString.Length;
  NTSTATUS status = entry(rec->driverObject, &rec->registryPathString);
  if (NT_SUCCESS(status) && !registeredDescriptor(rec->driverObject)) status = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) {
    forgetDriver(rec->driverObject);
    kernel::deleteDriverObject(rec->driverObject);
    dlclose(rec->module);
    return status;
  }
  std::lock_guard g(state_->mu);
  state_->drivers.push_back(std::move(rec));
  return STATUS_SUCCESS;
}

NTSTATUS DriverHost::loadDriverWithManifestFile(const std::string& modulePath, const std::string& manifestPath) {
  std::ifstream in(manifestPath);
  if (!in) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto manifest = parseManifest(text.str(), &error);
  if (!manifest) {
    DbgPrint("ks: %s: %s\n", manifestPath.c_str(), error.c_str());
    return STATUS_INVALID_PARAMETER;
  }
  return loadDriver(modulePath, *manifest);
}

NTSTATUS DriverHost::plug(usb::UsbDeviceBackend& backend, ULONG* deviceId, std::u16string_view instanceId) {
  if (deviceId) *deviceId = 0;
  const std::vector<BYTE> dd = backend.deviceDescriptor();
  if (dd.size() < sizeof(USB_DEVICE_DESCRIPTOR)) return STATUS_DEVICE_CONFIGURATION_ERROR;
  const USHORT vid = static_cast<USHORT>(dd[8] | dd[9] << 8);
  const USHORT pid = static_cast<USHORT>(dd[10] | dd[11] << 8);

  auto rec = std::make_shared<DeviceRecord>();
  {
    std::lock_guard g(state_->mu);
    for (auto& d : state_->drivers)
      for (auto& m : d->manifest.devices)
        if (!rec->driver && m.vendorId == vid && m.productId == pid) {
          rec->driver = d.get();
          rec->model = &m;
        }
    if (!rec->driver) return STATUS_NO_SUCH_DEVICE;
    rec->id = ++state_->nextDeviceId;
    // The lowest port that no plugged device holds: a device plugged out and in again keeps its
    // port, and with it its device path.
    std::set<ULONG> taken;
    for (const auto& [id, plugged] : state_->devices) taken.insert(plugged->port);
    rec->port = 1;
    while (taken.count(rec->port)) ++rec->port;
  }
  // The instance part of the device path: the device's own (its serial number), else that of the
  // port it is plugged into.
  if (!instanceId.empty()) {
    rec->instance = pathInstance(instanceId);
  } else {
    char instance[32];
    std::snprintf(instance, sizeof instance, "7&%08x&0&%u", static_cast<unsigned>(vid << 16 | pid) * 2654435761u,
                  static_cast<unsigned>(rec->port));
    rec->instance = ascii(instance);
  }

  std::lock_guard p(rec->pnpMu);
  const KSDEVICE_DESCRIPTOR* descriptor = registeredDescriptor(rec->driver->driverObject);
  rec->bus = std::make_unique<usb::UsbBusDevice>(backend);
  PDEVICE_OBJECT fdo = nullptr;
  NTSTATUS status = IoCreateDevice(rec->driver->driverObject, 2 * sizeof(KSDEVICE_HEADER), nullptr, FILE_DEVICE_KS,
                                   FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
  if (!NT_SUCCESS(status)) {
    rec->bus.reset();
    return status;
  }
  rec->fdo = fdo;
  rec->device = std::make_unique<DeviceImpl>();
  DeviceImpl* dev = rec->device.get();
  dev->Descriptor = descriptor;
  dev->Bag = &dev->bag;
  dev->FunctionalDeviceObject = fdo;
  dev->PhysicalDeviceObject = rec->bus->physicalDeviceObject();
  dev->NextDeviceObject = IoAttachDeviceToDeviceStack(fdo, dev->PhysicalDeviceObject);
  dev->SystemPowerState = PowerSystemWorking;
  dev->DevicePowerState = PowerDeviceD0;
  dev->id = rec->id;
  dev->hostRecord = rec.get();
  *static_cast<KSDEVICE_HEADER*>(fdo->DeviceExtension) = static_cast<PKSDEVICE>(dev);
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  const KSDEVICE_DISPATCH* dispatch = descriptor->Dispatch;

  if (dispatch && dispatch->Add) status = dispatch->Add(dev);
  if (NT_SUCCESS(status))
    status = sendDown(dev->NextDeviceObject, IRP_MJ_PNP, IRP_MN_START_DEVICE, [](PIO_STACK_LOCATION) {});
  if (NT_SUCCESS(status) && dispatch && dispatch->Start) {
    DispatchIrp irp(IRP_MJ_PNP, IRP_MN_START_DEVICE);
    status = dispatch->Start(dev, irp.get(), nullptr, nullptr);
  }
  if (!NT_SUCCESS(status)) {
    if (dispatch && dispatch->Remove) {
      DispatchIrp irp(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE);
      dispatch->Remove(dev, irp.get());
    }
    state_->teardown(*rec);
    return status;
  }
  {
    std::lock_guard g(dev->mu);
    dev->Started = TRUE;
  }
  for (ULONG i = 0; i < descriptor->FilterDescriptorsCount; ++i)
    createFactory(dev, descriptor->FilterDescriptors[i], nullptr, nullptr);
  if (dispatch && dispatch->PostStart) dispatch->PostStart(dev);

  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof caps;
  caps.Version = 1;
  caps.Address = 0xFFFFFFFF;
  caps.UINumber = 0xFFFFFFFF;
  sendDown(dev->NextDeviceObject, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES,
           [&](PIO_STACK_LOCATION s) { s->Parameters.DeviceCapabilities.Capabilities = &caps; });
  if (dispatch && dispatch->QueryCapabilities) {
    DispatchIrp irp(IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES);
    irp.stack()->Parameters.DeviceCapabilities.Capabilities = &caps;
    dispatch->QueryCapabilities(dev, irp.get(), &caps);
  }
  {
    std::lock_guard g(state_->mu);
    state_->devices[rec->id] = rec;
  }
  if (deviceId) *deviceId = rec->id;
  return STATUS_SUCCESS;
}

NTSTATUS DriverHost::unplug(ULONG deviceId) {
  auto rec = state_->deviceById(deviceId);
  if (!rec) return STATUS_NO_SUCH_DEVICE;
  state_->surpriseRemove(rec);
  return STATUS_SUCCESS;
}

NTSTATUS DriverHost::remove(ULONG deviceId) {
  auto rec = state_->deviceById(deviceId);
  if (!rec) return STATUS_NO_SUCH_DEVICE;
  for (ULONG h : state_->handlesOf(rec.get(), true)) deviceIoControl(h, IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0, nullptr);
  for (ULONG h : state_->handlesOf(rec.get(), false)) deviceIoControl(h, IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0, nullptr);
  bool surprise;
  {
    std::lock_guard p(rec->pnpMu);
    DeviceImpl* dev = rec->device.get();
    if (!dev) return STATUS_SUCCESS;  // went with its last handle
    {
      std::lock_guard g(dev->mu);
      surprise = dev->surpriseRemoved;
    }
    if (!surprise && dev->Started) {
      if (dev->Descriptor->Dispatch && dev->Descriptor->Dispatch->Stop) {
        DispatchIrp irp(IRP_MJ_PNP, IRP_MN_STOP_DEVICE);
        dev->Descriptor->Dispatch->Stop(dev, irp.get());
      }
      sendDown(dev->NextDeviceObject, IRP_MJ_PNP, IRP_MN_STOP_DEVICE, [](PIO_STACK_LOCATION) {});
      std::lock_guard g(dev->mu);
      dev->Started = FALSE;
    }
  }
  state_->finishRemoval(rec);
  return STATUS_SUCCESS;
}

NTSTATUS DriverHost::suspend(ULONG deviceId, DEVICE_POWER_STATE to) {
  auto rec = state_->deviceById(deviceId);
  if (!rec || !rec->device) return STATUS_NO_SUCH_DEVICE;
  if (to <= PowerDeviceD0 || to >= PowerDeviceMaximum) return STATUS_INVALID_PARAMETER;
  std::lock_guard p(rec->pnpMu);
  DeviceImpl* dev = rec->device.get();
  if (dev->surpriseRemoved) return STATUS_DEVICE_REMOVED;
  const DEVICE_POWER_STATE from = dev->DevicePowerState;
  if (from == to) return STATUS_SUCCESS;
  const KSDEVICE_DISPATCH* dispatch = dev->Descriptor->Dispatch;
  if (dispatch && dispatch->QueryPower) {
    DispatchIrp irp(IRP_MJ_POWER, IRP_MN_QUERY_POWER);
    NTSTATUS s = dispatch->QueryPower(dev, irp.get(), to, from, PowerSystemSleeping3, dev->SystemPowerState,
                                      PowerActionSleep);
    if (!NT_SUCCESS(s)) return s;
  }
  // Going down, the driver settles first and the bus follows.
  if (dispatch && dispatch->SetPower) {
    DispatchIrp irp(IRP_MJ_POWER, IRP_MN_SET_POWER);
    dispatch->SetPower(dev, irp.get(), to, from);
  }
  sendDown(dev->NextDeviceObject, IRP_MJ_POWER, IRP_MN_SET_POWER, [&](PIO_STACK_LOCATION s) {
    s->Parameters.Power.Type = DevicePowerState;
    s->Parameters.Power.State.DeviceState = to;
  });
  dev->DevicePowerState = to;
  dev->SystemPowerState = PowerSystemSleeping3;
  return STATUS_SUCCESS;
}

NTSTATUS DriverHost::resume(ULONG deviceId) {
  auto rec = state_->deviceById(deviceId);
  if (!rec || !rec->device) return STATUS_NO_SUCH_DEVICE;
  std::lock_guard p(rec->pnpMu);
  DeviceImpl* dev = rec->device.get();
  if (dev->surpriseRemoved) return STATUS_DEVICE_REMOVED;
  const DEVICE_POWER_STATE from = dev->DevicePowerState;
  if (from == PowerDeviceD0) return STATUS_SUCCESS;
  // Coming up, the bus powers the device first and the driver follows.
  sendDown(dev->NextDeviceObject, IRP_MJ_POWER, IRP_MN_SET_POWER, [&](PIO_STACK_LOCATION s) {
    s->Parameters.Power.Type = DevicePowerState;
    s->Parameters.Power.State.DeviceState = PowerDeviceD0;
  });
  dev->SystemPowerState = PowerSystemWorking;
  const KSDEVICE_DISPATCH* dispatch = dev->Descriptor->Dispatch;
  if (dispatch && dispatch->SetPower) {
    DispatchIrp irp(IRP_MJ_POWER, IRP_MN_SET_POWER);
    dispatch->SetPower(dev, irp.get(), PowerDeviceD0, from);
  }
  dev->DevicePowerState = PowerDeviceD0;
  return STATUS_SUCCESS;
}

bool DriverHost::devicePresent(ULONG deviceId) const {
  auto rec = state_->deviceById(deviceId);
  return rec && rec->device && !rec->device->surpriseRemoved;
}

bool DriverHost::deviceHeld(ULONG deviceId) const { return state_->deviceById(deviceId) != nullptr; }

ULONG DriverHost::pinsRunning(ULONG deviceId) const {
  std::vector<std::shared_ptr<PinImpl>> pins;
  {
    std::lock_guard g(state_->mu);
    for (auto& [h, e] : state_->handles)
      if (e.pin && e.device && e.device->id == deviceId) pins.push_back(e.pin);
  }
  ULONG running = 0;
  for (const auto& pin : pins) {
    std::lock_guard q(pin->queueMu);
    running += pin->DeviceState != KSSTATE_STOP;
  }
  return running;
}

std::vector<FilterInfo> DriverHost::filters() const {
  std::vector<std::shared_ptr<DeviceRecord>> all;
  {
    std::lock_guard g(state_->mu);
    for (auto& [id, rec] : state_->devices) all.push_back(rec);
  }
  for (auto& rec : all) state_->noticeLostDevice(rec);
  return state_->filterList();
}

NTSTATUS DriverHost::deviceIoControl(ULONG handle, ULONG code, const void* input, ULONG inputLength, void* output,
                                     ULONG outputLength, ULONG* bytesReturned) {
  ULONG ignored = 0;
  ULONG* returned = bytesReturned ? bytesReturned : &ignored;
  *returned = 0;
  const auto* in = static_cast<const BYTE*>(input);
  auto* out = static_cast<BYTE*>(output);
  if (!in) inputLength = 0;
  if (!out) outputLength = 0;

  if (handle == 0) {
    if (code == IOCTL_KSHOST_ENUMERATE_FILTERS) {
      std::vector<BYTE> list = encodeFilterList(filters());
      return answer(list.data(), static_cast<ULONG>(list.size()), out, outputLength, returned);
    }
    if (code == IOCTL_KSHOST_CREATE_FILTER) {
      if (inputLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
      if (outputLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
      ULONG filterId;
      std::memcpy(&filterId, in, sizeof filterId);
      ULONG h = 0;
      NTSTATUS s = state_->createFilter(filterId, &h);
      if (!NT_SUCCESS(s)) return s;
      std::memcpy(out, &h, sizeof h);
      *returned = sizeof h;
      return s;
    }
    return STATUS_INVALID_DEVICE_REQUEST;
  }

  HandleEntry entry;
  {
    std::lock_guard g(state_->mu);
    auto it = state_->handles.find(handle);
    if (it == state_->handles.end()) return STATUS_INVALID_HANDLE;
    entry = it->second;
  }
  state_->noticeLostDevice(entry.device);

  if (code == IOCTL_KSHOST_CLOSE) {
    {
      std::lock_guard g(state_->mu);
      if (!state_->handles.erase(handle)) return STATUS_INVALID_HANDLE;
    }
    if (entry.pin) {
      state_->closePin(entry.pin);
    } else {
      state_->closeFilter(entry.filter, entry.device);
    }
    return STATUS_SUCCESS;
  }
  if (code == IOCTL_KSHOST_COLLECT_FRAME) {
    if (!entry.pin) return STATUS_INVALID_HANDLE;
    return state_->collect(*entry.pin, in, inputLength, out, outputLength, returned);
  }
  if (isGone(entry.filter->device)) return STATUS_DEVICE_REMOVED;
  switch (code) {
    case IOCTL_KS_PROPERTY:
      return state_->automationRequest(entry, false, in, inputLength, out, outputLength, returned);
    case IOCTL_KS_METHOD:
      return state_->automationRequest(entry, true, in, inputLength, out, outputLength, returned);
    case IOCTL_KSHOST_CREATE_PIN: {
      if (outputLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
      ULONG h = 0;
      NTSTATUS s = state_->createPin(entry, in, inputLength, &h);
      if (!NT_SUCCESS(s)) return s;
      std::memcpy(out, &h, sizeof h);
      *returned = sizeof h;
      return s;
    }
    case IOCTL_KS_READ_STREAM:
      if (!entry.pin) return STATUS_INVALID_HANDLE;
      return state_->submitReads(*entry.pin, in, inputLength);
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

}  // namespace ks
