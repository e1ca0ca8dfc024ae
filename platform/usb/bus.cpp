// Lock order: the kernel's cancel spin lock is released by a cancel routine before it takes the
// bus lock (UsbBusCore::mu_); the bus lock is never held while the backend or a completion routine
// runs.
#include "platform/usb/bus.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/kernel/debug.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/usb/usbdlib.h"
#include "platform/win32/clock.h"

namespace usb {
// Named, not anonymous: a class of this file outside this namespace holds these.
namespace bus_parts {


// Folds the USBD codes into the few an IRP carries. USBD_SUCCESS tests the sign, so it is not
// limited to USBD_STATUS_SUCCESS. Codes not named here, such as a stall, become
// STATUS_UNSUCCESSFUL; the exact cause is left in the URB header by completeUrb.
NTSTATUS ntStatusFor(USBD_STATUS s) {
  if (USBD_SUCCESS(s)) return STATUS_SUCCESS;
  if (s == USBD_STATUS_CANCELED) return STATUS_CANCELLED;
  if (s == USBD_STATUS_DEVICE_GONE) return STATUS_NO_SUCH_DEVICE;
  if (s == USBD_STATUS_INVALID_PARAMETER || s == USBD_STATUS_INVALID_PIPE_HANDLE ||
      s == USBD_STATUS_INVALID_URB_FUNCTION)
    return STATUS_INVALID_PARAMETER;
  return STATUS_UNSUCCESSFUL;
}

// IoCompleteRequest hands the IRP back and its owner may free it at once, so the status is
// returned from the parameter, and callers must not touch the IRP or its URB afterwards.
NTSTATUS completeIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Completes a URB request at once: sets the URB status and the matching IRP status.
NTSTATUS completeUrb(PIRP irp, PURB urb, USBD_STATUS status) {
  urb->UrbHeader.Status = status;
  return completeIrp(irp, ntStatusFor(status));
}

// The address of a Pipe is the USBD_PIPE_HANDLE that selectConfiguration gives the driver. The
// core keeps it allocated for its own lifetime, so a pointer from findPipe stays usable after mu_
// is released.
struct Pipe {
  UCHAR endpoint;
  USHORT maxPacket;
  UCHAR interval;
  USBD_PIPE_TYPE type;
};

}  // namespace bus_parts
using namespace bus_parts;

// Takes the driver's IRPs through the static dispatch routines, serves them from the backend and
// ends them on completion, cancel, abort or removal. UsbBusDevice owns it, and a transfer made
// here holds a reference too, so a late completion from the backend still finds a live core. For
// an IRP with a cancel routine, whoever gets a non-null result from IoSetCancelRoutine(irp,
// nullptr) completes it; the others leave it to the cancel routine.
class UsbBusCore : public UsbHostPort, public std::enable_shared_from_this<UsbBusCore> {
 public:
  explicit UsbBusCore(UsbDeviceBackend& backend) : backend_(backend) {}

  UsbDeviceBackend& backend_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;

  // Guards everything below. The transfer completer and the cancel routine both take it before
  // deciding who completes an IRP.
  mutable std::mutex mu_;
  // Goes from true to false once and is not set again, so a new connection needs a new core.
  bool present_ = true;
  DEVICE_POWER_STATE power_ = PowerDeviceD0;
  std::list<std::shared_ptr<UsbTransfer>> pending_;
  std::vector<std::unique_ptr<Pipe>> allPipes_;  // every pipe ever configured: handles stay valid memory
  std::vector<Pipe*> pipes_;                     // the current configuration's pipes
  PIRP idleIrp_ = nullptr;
  USB_IDLE_CALLBACK_INFO idleInfo_{};
  // Set when the callback for the armed idle IRP has been started, so that it runs at most once
  // per IRP; submitIdle clears it for the next.
  bool idleCalled_ = false;
  bool autoIdle_ = true;
  // The idle callback is running. The idle IRP does not complete meanwhile: the driver may free the
  // callback's context as soon as it does, so an IRP that ends (cancelled, device awake, device
  // gone) while the callback runs is completed when the callback returns.
  bool idleRunning_ = false;
  PIRP idleDeferred_ = nullptr;
  NTSTATUS idleDeferredStatus_ = STATUS_SUCCESS;
  // The threads running a transfer's completion into the driver now (a backend's completion
  // thread: libusb's event thread, a model's timer). The bus device waits for them as it goes,
  // so that no completion routine is still running when the host unloads the driver.
  std::vector<std::thread::id> completing_;
  // Notified when an entry leaves completing_. One thread can be listed more than once, for
  // instance when a completion routine pulls the plug, and completionEnded removes one entry at a
  // time.
  std::condition_variable completed_;

  // The device extension holds a raw pointer written by the UsbBusDevice constructor. It counts no
  // reference, so it is good only while the core is alive.
  static UsbBusCore* of(PDEVICE_OBJECT device) { return *static_cast<UsbBusCore**>(device->DeviceExtension); }

  // Compares the handle with known pointers and does not dereference it, so a stale or made-up
  // handle gives nullptr. Pipes of an earlier configuration are still allocated but no longer in
  // pipes_, so their handles are refused.
  const Pipe* findPipe(USBD_PIPE_HANDLE handle) const {
    std::lock_guard g(mu_);
    for (Pipe* p : pipes_)
      if (p == handle) return p;
    return nullptr;
  }

  // With mu_ held, for an idle IRP taken out of idleIrp_: true if it is to be completed now, false
  // if the running callback completes it with `status` when it returns.
  bool completeIdleNowLocked(PIRP irp, NTSTATUS status) {
    if (!idleRunning_) return true;
    // One slot is enough, because submitIdle refuses a new request while the callback runs.
    idleDeferred_ = irp;
    idleDeferredStatus_ = status;
    return false;
  }

  // ---- surprise removal

  void deviceRemoved() override {
    // Requests are claimed under mu_ and completed after it is released, since a completion
    // routine may submit again and take the lock. A second call returns at the present_ test
    // without waiting for the first; whoever needs the completions finished calls
    // waitForCompletions.
    std::vector<std::shared_ptr<UsbTransfer>> owned;
    PIRP idle = nullptr;
    {
      std::lock_guard g(mu_);
      if (!present_) return;
      present_ = false;
      for (auto& t : pending_) {
        // Setting ended_ makes a later completeIn or completeOut return false. A transfer whose
        // cancel routine has already been taken is not collected: cancelTransferRoutine completes
        // that one.
        t->ended_ = true;
        if (IoSetCancelRoutine(static_cast<PIRP>(t->irp_), nullptr)) owned.push_back(t);
      }
      pending_.clear();
      if (idleIrp_ && IoSetCancelRoutine(idleIrp_, nullptr) && completeIdleNowLocked(idleIrp_, STATUS_NO_SUCH_DEVICE))
        idle = idleIrp_;
      idleIrp_ = nullptr;
      // The removal's completions run into the driver like a transfer's: the bus device's end
      // waits for them, whichever thread pulled the plug.
      completing_.push_back(std::this_thread::get_id());
    }
    for (auto& t : owned) {
      auto* urb = static_cast<PURB>(t->urb_);
      urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
      completeUrb(static_cast<PIRP>(t->irp_), urb, USBD_STATUS_DEVICE_GONE);
    }
    if (idle) completeIrp(idle, STATUS_NO_SUCH_DEVICE);
    completionEnded();
  }

  // Pairs with a push into completing_ on the same thread; without one, find would give end(),
  // which erase must not get. Call it after the completion has returned, or a waiter could go on
  // while driver code still runs.
  void completionEnded() {
    std::lock_guard g(mu_);
    completing_.erase(std::find(completing_.begin(), completing_.end(), std::this_thread::get_id()));
    completed_.notify_all();
  }

  // ---- bulk and interrupt transfers

  void finish(UsbTransfer& t, USBD_STATUS status, std::span<const BYTE> in, ULONG outLength) {
    auto* irp = static_cast<PIRP>(t.irp_);
    {
      std::lock_guard g(mu_);
      // A transfer out of the pending list has been taken by a cancel, an abort or the removal,
      // whose completion may have run and its driver freed the IRP by now: not touched again.
      const auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const std::shared_ptr<UsbTransfer>& p) { return p.get() == &t; });
      if (it == pending_.end()) return;
      pending_.erase(it);
      // Whoever takes the cancel routine completes the IRP; if it is gone, the canceller has it
      // (its routine waits for this lock, so the IRP is alive here).
      if (!IoSetCancelRoutine(irp, nullptr)) return;
      completing_.push_back(std::this_thread::get_id());
    }
    auto* urb = static_cast<PURB>(t.urb_);
    auto& r = urb->UrbBulkOrInterruptTransfer;
    ULONG n = 0;
    if (t.in()) {
      // n is what fits the driver's buffer. With a length of 512, 600 bytes copy 512 and end as
      // babble; 100 bytes copy 100 and end as a short-transfer error unless the driver allowed
      // that. A failure status from the backend is kept, and its partial data is still delivered.
      n = static_cast<ULONG>(std::min<std::size_t>(in.size(), t.length_));
      if (n) std::memcpy(r.TransferBuffer, in.data(), n);
      if (USBD_SUCCESS(status) && in.size() > t.length_) status = USBD_STATUS_BABBLE_DETECTED;
      if (USBD_SUCCESS(status) && n < t.length_ && !t.shortOk_) status = USBD_STATUS_ERROR_SHORT_TRANSFER;
    } else {
      n = std::min(outLength, t.length_);
    }
    r.TransferBufferLength = n;
    completeUrb(irp, urb, status);
    completionEnded();
  }

  // Returns once no other thread runs a completion or the idle callback of this bus (the calling
  // thread may be in one). A wait of the clock's: a callback that waits for time meanwhile sees it
  // pass.
  void waitForCompletions() {
    std::unique_lock lock(mu_);
    // The caller's own entries are passed over because they cannot end before this function
    // returns: a driver that removes the device from inside a completion would otherwise wait for
    // itself.
    const std::thread::id self = std::this_thread::get_id();
    win32::currentClock().waitUntil(lock, completed_, win32::kNoDeadline, [&] {
      return std::all_of(completing_.begin(), completing_.end(), [&](std::thread::id t) { return t == self; });
    });
  }

  // Entered with the cancel spin lock held. By the time it has mu_, finish, an abort or the
  // removal may have taken the transfer off pending_; t is then empty and the backend is not
  // called, but the IRP is still this routine's to complete.
  static VOID cancelTransferRoutine(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    UsbBusCore* core = of(device);
    std::shared_ptr<UsbTransfer> t;
    {
      std::lock_guard g(core->mu_);
      auto it = std::find_if(core->pending_.begin(), core->pending_.end(),
                             [&](const std::shared_ptr<UsbTransfer>& p) { return p->irp_ == irp; });
      if (it != core->pending_.end()) {
        t = *it;
        core->pending_.erase(it);
      }
    }
    // If the backend has already begun to complete the transfer, it is not told to cancel; its
    // call to finish then finds nothing in pending_ and leaves the IRP alone.
    if (t && !t->ended_.exchange(true)) {
      win32::ClockHold hold;
      core->backend_.cancelTransfer(t);
    }
    // The URB is read from the IRP and not from t, which may be empty here.
    auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
    completeUrb(irp, urb, USBD_STATUS_CANCELED);
  }

  NTSTATUS submitTransfer(PIRP irp, PURB urb) {
    auto& r = urb->UrbBulkOrInterruptTransfer;
    const Pipe* pipe = findPipe(r.PipeHandle);
    if (!pipe) return completeUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    const bool in = r.TransferFlags & USBD_TRANSFER_DIRECTION_IN;
    // The flag must agree with the endpoint's direction bit: endpoint 0x81 needs
    // USBD_TRANSFER_DIRECTION_IN, endpoint 0x02 needs it clear. A zero-length transfer may come
    // without a buffer.
    if (in != USB_ENDPOINT_DIRECTION_IN(pipe->endpoint) || (r.TransferBufferLength && !r.TransferBuffer))
      return completeUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    std::shared_ptr<UsbTransfer> t(new UsbTransfer);
    // Forms a cycle from core to pending_ to transfer and back, which breaks when the transfer
    // leaves pending_. While the backend still holds the transfer, this keeps the core alive for
    // finish.
    t->bus_ = shared_from_this();
    t->irp_ = irp;
    t->urb_ = urb;
    t->endpoint_ = pipe->endpoint;
    // Kept apart from the URB, whose TransferBufferLength is overwritten with the bytes moved when
    // the transfer ends.
    t->length_ = r.TransferBufferLength;
    t->shortOk_ = r.TransferFlags & USBD_SHORT_TRANSFER_OK;
    if (!in && r.TransferBufferLength)
      t->outData_.assign(static_cast<BYTE*>(r.TransferBuffer),
                         static_cast<BYTE*>(r.TransferBuffer) + r.TransferBufferLength);
    {
      std::unique_lock lock(mu_);
      // submitUrb tested this too but has released mu_ since. Testing under the lock that also
      // queues keeps a transfer from entering pending_ after the removal has emptied it.
      if (!present_) {
        lock.unlock();
        r.TransferBufferLength = 0;
        return completeUrb(irp, urb, USBD_STATUS_DEVICE_GONE);
      }
      // The transfer is listed and the IRP marked pending before the cancel routine is set, so a
      // cancel arriving right then finds both ready. The cancel flag is read last, because a
      // cancel that came before the routine was set had nothing to call.
      pending_.push_back(t);
      IoMarkIrpPending(irp);
      urb->UrbHeader.Status = USBD_STATUS_PENDING;
      IoSetCancelRoutine(irp, cancelTransferRoutine);
      if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(irp, nullptr)) {  // cancelled before it was queued
        pending_.remove(t);
        t->ended_ = true;
        lock.unlock();
        r.TransferBufferLength = 0;
        completeUrb(irp, urb, USBD_STATUS_CANCELED);
        // The IRP is complete by now, but it was marked pending, and the return value must agree
        // with that mark.
        return STATUS_PENDING;
      }
    }
    win32::ClockHold hold;
    // mu_ is released, so a cancel or removal on another thread may already have completed and
    // freed the IRP: nothing from here on may touch irp or urb. The backend may also complete the
    // transfer inside this call, and finish then takes mu_.
    backend_.submitTransfer(std::move(t));
    return STATUS_PENDING;
  }

  NTSTATUS abortPipe(PIRP irp, PURB urb) {
    const Pipe* pipe = findPipe(urb->UrbPipeRequest.PipeHandle);
    if (!pipe) return completeUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    std::vector<std::shared_ptr<UsbTransfer>> owned;
    {
      std::lock_guard g(mu_);
      // Takes the endpoint's transfers off the list in one locked pass. One whose cancel routine
      // has already been taken is removed too, but that routine completes it.
      for (auto it = pending_.begin(); it != pending_.end();) {
        if ((*it)->endpoint_ != pipe->endpoint) {
          ++it;
          continue;
        }
        (*it)->ended_ = true;
        if (IoSetCancelRoutine(static_cast<PIRP>((*it)->irp_), nullptr)) owned.push_back(*it);
        it = pending_.erase(it);
      }
    }
    {
      win32::ClockHold hold;
      // The backend lets go of the endpoint before the driver hears of its cancelled transfers,
      // since the driver may submit new ones from those completions. The abort request itself
      // completes last, after the collected transfers.
      backend_.abortEndpoint(pipe->endpoint);
    }
    for (auto& t : owned) {
      auto* tu = static_cast<PURB>(t->urb_);
      tu->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
      completeUrb(static_cast<PIRP>(t->irp_), tu, USBD_STATUS_CANCELED);
    }
    return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
  }

  // ---- synchronous requests

  NTSTATUS getDescriptor(PIRP irp, PURB urb) {
    auto& r = urb->UrbControlDescriptorRequest;
    std::vector<BYTE> d;
    {
      win32::ClockHold hold;
      switch (r.DescriptorType) {
        case USB_DEVICE_DESCRIPTOR_TYPE: d = backend_.deviceDescriptor(); break;
        case USB_CONFIGURATION_DESCRIPTOR_TYPE: d = backend_.configurationDescriptor(r.Index); break;
        case USB_STRING_DESCRIPTOR_TYPE: d = backend_.stringDescriptor(r.Index, r.LanguageId); break;
        default: break;
      }
    }
    // An empty answer, from the backend or for a type not listed above, is reported as a stall,
    // the way a device refuses a request.
    if (d.empty()) {
      r.TransferBufferLength = 0;
      return completeUrb(irp, urb, USBD_STATUS_STALL_PID);
    }
    if (r.TransferBufferLength && !r.TransferBuffer) return completeUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    // A buffer shorter than the descriptor is no error. Drivers commonly ask for the 9-byte
    // configuration header first, read wTotalLength and ask again: of a 32-byte configuration, the
    // first call returns 9 bytes and the second 32.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(d.size(), r.TransferBufferLength));
    if (n) std::memcpy(r.TransferBuffer, d.data(), n);
    r.TransferBufferLength = n;
    return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
  }

  NTSTATUS selectConfiguration(PIRP irp, PURB urb) {
    auto& sc = urb->UrbSelectConfiguration;
    if (!sc.ConfigurationDescriptor) {
      std::lock_guard g(mu_);
      pipes_.clear();
      return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
    }
    if (sc.Hdr.Length < sizeof(_URB_SELECT_CONFIGURATION)) return completeUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    std::vector<BYTE> config;
    {
      win32::ClockHold hold;
      // The pipes are built from the backend's own descriptor; the contents of the copy the driver
      // passed in are not read.
      config = backend_.configurationDescriptor(0);
    }
    if (config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return completeUrb(irp, urb, USBD_STATUS_STALL_PID);
    // Parse the device's own descriptor within what it actually holds.
    const USHORT total = static_cast<USHORT>(std::min<std::size_t>(config.size(), 0xFFFF));
    // The parser goes by wTotalLength, so it is set to what is really held: a descriptor that
    // claims 64 bytes but came with 40 is searched for 40.
    reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data())->wTotalLength = total;
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    BYTE* const end = config.data() + total;

    std::vector<Pipe*> newPipes;
    auto* const urbBytes = reinterpret_cast<BYTE*>(urb);
    auto* info = &sc.Interface;
    const SIZE_T header = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    // Walks the variable-length interface records in the URB. The fixed part must fit before
    // info->Length is read, and a Length below it stops the walk; a Length of 0 would otherwise
    // keep info on the same record for ever.
    while (reinterpret_cast<BYTE*>(info) + header <= urbBytes + sc.Hdr.Length) {
      const SIZE_T room = static_cast<SIZE_T>(urbBytes + sc.Hdr.Length - reinterpret_cast<BYTE*>(info));
      if (info->Length < header || info->Length > room) break;
      PUSB_INTERFACE_DESCRIPTOR id =
          USBD_ParseConfigurationDescriptorEx(cd, cd, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
      if (!id) return completeUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
      // The endpoint descriptors that follow the interface, up to the next interface.
      std::vector<PUSB_ENDPOINT_DESCRIPTOR> endpoints;
      // Descriptors begin with a length and a type byte. Both must be present before they are
      // read, the length must be at least 2 so that p moves on, and the descriptor must fit before
      // end. Types other than interface and endpoint are stepped over.
      for (BYTE* p = reinterpret_cast<BYTE*>(id) + id->bLength; end - p >= 2 && p[0] >= 2 && p[0] <= end - p;
           p += p[0]) {
        if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE) break;
        if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && p[0] >= sizeof(USB_ENDPOINT_DESCRIPTOR))
          endpoints.push_back(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(p));
      }
      // The loop below writes one pipe record per endpoint, so the driver must have left room for
      // them. Returning here leaves pipes_ as it was; pipes already made for earlier interfaces
      // just stay in allPipes_.
      if (info->Length < GET_USBD_INTERFACE_SIZE(static_cast<ULONG>(endpoints.size())))
        return completeUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
      info->Class = id->bInterfaceClass;
      info->SubClass = id->bInterfaceSubClass;
      info->Protocol = id->bInterfaceProtocol;
      // The offset keeps the handle of interface 0 from being null: it becomes 0x100, and
      // interface 2 becomes 0x102.
      info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(static_cast<std::uintptr_t>(0x100 + id->bInterfaceNumber));
      info->NumberOfPipes = static_cast<ULONG>(endpoints.size());
      USBD_PIPE_INFORMATION* pipes = info->Pipes;
      for (std::size_t i = 0; i < endpoints.size(); ++i) {
        auto pipe = std::make_unique<Pipe>();
        pipe->endpoint = endpoints[i]->bEndpointAddress;
        pipe->maxPacket = endpoints[i]->wMaxPacketSize;
        pipe->interval = endpoints[i]->bInterval;
        pipe->type = static_cast<USBD_PIPE_TYPE>(endpoints[i]->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        USBD_PIPE_INFORMATION& pi = pipes[i];
        pi.MaximumPacketSize = pipe->maxPacket;
        pi.EndpointAddress = pipe->endpoint;
        pi.Interval = pipe->interval;
        pi.PipeType = pipe->type;
        pi.PipeHandle = pipe.get();
        if (pi.MaximumTransferSize == 0) pi.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        newPipes.push_back(pipe.get());
        std::lock_guard g(mu_);
        allPipes_.push_back(std::move(pipe));
      }
      info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<BYTE*>(info) + info->Length);
    }
    {
      std::lock_guard g(mu_);
      // Swapped in once the walk is over, so findPipe sees either the old set or the new one, not
      // a mixture. From here on, handles of the former configuration are refused.
      pipes_ = std::move(newPipes);
    }
    sc.ConfigurationHandle = this;
    {
      win32::ClockHold hold;
      backend_.configurationSelected(cd->bConfigurationValue);
    }
    return completeUrb(irp, urb, USBD_STATUS_SUCCESS);
  }

  // The backend works directly on the driver's buffer, so wLength must not exceed it;
  // vendorOrClass and controlTransfer both cap it first. length points into the URB and is
  // therefore written before completeUrb gives the URB back.
  NTSTATUS control(PIRP irp, PURB urb, ControlSetup setup, PVOID buffer, ULONG* length) {
    if (setup.wLength && !buffer) return completeUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    ControlResult result;
    {
      win32::ClockHold hold;
      result = backend_.controlTransfer(setup, std::span<BYTE>(static_cast<BYTE*>(buffer), setup.wLength));
    }
    *length = std::min<ULONG>(result.length, setup.wLength);
    return completeUrb(irp, urb, result.status);
  }

  NTSTATUS vendorOrClass(PIRP irp, PURB urb) {
    auto& r = urb->UrbControlVendorClassRequest;
    static constexpr struct {
      USHORT function;
      UCHAR requestType;
    } kKinds[] = {
        {URB_FUNCTION_VENDOR_DEVICE, 0x40},    {URB_FUNCTION_VENDOR_INTERFACE, 0x41},
        {URB_FUNCTION_VENDOR_ENDPOINT, 0x42},  {URB_FUNCTION_VENDOR_OTHER, 0x43},
        {URB_FUNCTION_CLASS_DEVICE, 0x20},     {URB_FUNCTION_CLASS_INTERFACE, 0x21},
        {URB_FUNCTION_CLASS_ENDPOINT, 0x22},   {URB_FUNCTION_CLASS_OTHER, 0x23},
    };
    // The table supplies the type (0x40 vendor, 0x20 class) and the recipient (0 to 3), and the IN
    // flag adds 0x80: a vendor request that reads from the device becomes 0xC0.
    UCHAR type = 0;
    for (const auto& k : kKinds)
      if (k.function == r.Hdr.Function) type = k.requestType;
    if (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) type |= 0x80;
    type |= r.RequestTypeReservedBits;
    // wLength has 16 bits: a 70000-byte buffer is offered as 65535, where a plain cast would leave
    // 4464.
    ControlSetup setup{type, r.Request, r.Value, r.Index, static_cast<USHORT>(std::min<ULONG>(r.TransferBufferLength, 0xFFFF))};
    return control(irp, urb, setup, r.TransferBuffer, &r.TransferBufferLength);
  }

  NTSTATUS controlTransfer(PIRP irp, PURB urb) {
    auto& r = urb->UrbControlTransfer;
    const UCHAR* s = r.SetupPacket;
    // The packet's 16-bit fields are little-endian: bytes 12 01 at s[6] give 0x0112, or 274.
    // wLength is then lowered to the buffer, so 274 asked with a 64-byte buffer becomes 64.
    ControlSetup setup{s[0], s[1], static_cast<USHORT>(s[2] | s[3] << 8), static_cast<USHORT>(s[4] | s[5] << 8),
                       static_cast<USHORT>(s[6] | s[7] << 8)};
    setup.wLength = static_cast<USHORT>(std::min<ULONG>(setup.wLength, r.TransferBufferLength));
    return control(irp, urb, setup, r.TransferBuffer, &r.TransferBufferLength);
  }

  // The three reset and clear functions of submitUrb end here and are served alike. Pending
  // transfers of the endpoint stay queued; abortPipe is what ends them.
  NTSTATUS resetPipe(PIRP irp, PURB urb) {
    const Pipe* pipe = findPipe(urb->UrbPipeRequest.PipeHandle);
    if (!pipe) return completeUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    USBD_STATUS s;
    {
      win32::ClockHold hold;
      s = backend_.resetEndpoint(pipe->endpoint);
    }
    return completeUrb(irp, urb, s);
  }

  NTSTATUS submitUrb(PIRP irp, PURB urb) {
    if (!urb) return completeIrp(irp, STATUS_INVALID_PARAMETER);
    bool present;
    {
      // This is a snapshot: the device may leave while the request is being served, which is why
      // submitTransfer tests again as it queues.
      std::lock_guard g(mu_);
      present = present_;
    }
    if (!present) return completeUrb(irp, urb, USBD_STATUS_DEVICE_GONE);
    switch (urb->UrbHeader.Function) {
      case URB_FUNCTION_SELECT_CONFIGURATION: return selectConfiguration(irp, urb);
      case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: return getDescriptor(irp, urb);
      case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: return submitTransfer(irp, urb);
      case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
      case URB_FUNCTION_SYNC_RESET_PIPE:
      case URB_FUNCTION_SYNC_CLEAR_STALL: return resetPipe(irp, urb);
      case URB_FUNCTION_ABORT_PIPE: return abortPipe(irp, urb);
      case URB_FUNCTION_CONTROL_TRANSFER: return controlTransfer(irp, urb);
      case URB_FUNCTION_VENDOR_DEVICE:
      case URB_FUNCTION_VENDOR_INTERFACE:
      case URB_FUNCTION_VENDOR_ENDPOINT:
      case URB_FUNCTION_VENDOR_OTHER:
      case URB_FUNCTION_CLASS_DEVICE:
      case URB_FUNCTION_CLASS_INTERFACE:
      case URB_FUNCTION_CLASS_ENDPOINT:
      case URB_FUNCTION_CLASS_OTHER: return vendorOrClass(irp, urb);
      default: return completeUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
    }
  }

  // ---- idle notification

  static VOID cancelIdleRoutine(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    UsbBusCore* core = of(device);
    {
      std::lock_guard g(core->mu_);
      // The removal may have emptied idleIrp_ already, hence the comparison. If the callback is
      // running, the IRP is put aside and fireIdleCallback completes it with the cancelled status.
      if (core->idleIrp_ == irp) core->idleIrp_ = nullptr;
      if (!core->completeIdleNowLocked(irp, STATUS_CANCELLED)) return;
    }
    completeIrp(irp, STATUS_CANCELLED);
  }

  static VOID idleCallbackThread(PVOID context) {
    // The thread owns this heap-held reference, which keeps the core alive even if the bus device
    // is destroyed before the thread gets to run.
    auto* holder = static_cast<std::shared_ptr<UsbBusCore>*>(context);
    (*holder)->fireIdleCallback();
    delete holder;
  }

  NTSTATUS submitIdle(PIRP irp, PIO_STACK_LOCATION stack) {
    auto* info = static_cast<PUSB_IDLE_CALLBACK_INFO>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
    // The request carries the callback record; a length short of the record is refused.
    if (!info || stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(USB_IDLE_CALLBACK_INFO) ||
        !info->IdleCallback)
      return completeIrp(irp, STATUS_INVALID_PARAMETER);
    bool automatic;
    {
      std::unique_lock lock(mu_);
      if (!present_) {
        lock.unlock();
        return completeIrp(irp, STATUS_NO_SUCH_DEVICE);
      }
      // One request at a time. idleRunning_ is tested as well, because idleIrp_ can already be
      // empty while the callback runs and its IRP waits in idleDeferred_.
      if (idleIrp_ || idleRunning_) {
        lock.unlock();
        return completeIrp(irp, STATUS_DEVICE_BUSY);
      }
      idleIrp_ = irp;
      idleInfo_ = *info;
      idleCalled_ = false;
      IoMarkIrpPending(irp);
      IoSetCancelRoutine(irp, cancelIdleRoutine);
      // The same late look at the cancel flag as in submitTransfer: a cancel that came before the
      // routine was set is completed here.
      if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(irp, nullptr)) {
        idleIrp_ = nullptr;
        lock.unlock();
        completeIrp(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
      }
      automatic = autoIdle_;
    }
    // The callback gets a thread of its own, so it does not run inside the driver's call that
    // submitted the request. Once the thread is created it owns holder; if creation fails, holder
    // is deleted here.
    if (automatic) {
      HANDLE thread;
      auto* holder = new std::shared_ptr<UsbBusCore>(shared_from_this());
      if (NT_SUCCESS(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, idleCallbackThread,
                                          holder)))
        ZwClose(thread);
      else
        delete holder;
    }
    return STATUS_PENDING;
  }

  // Returns true if the callback ran, false if no idle IRP is armed or its callback has been
  // started before.
  bool fireIdleCallback() {
    USB_IDLE_CALLBACK_INFO info;
    {
      std::lock_guard g(mu_);
      if (!idleIrp_ || idleCalled_) return false;
      idleCalled_ = true;
      idleRunning_ = true;
      info = idleInfo_;
      // The callback, and the completion it held back, run into the driver like a transfer's
      // completion: the device's removal waits for them.
      completing_.push_back(std::this_thread::get_id());
    }
    KIRQL irql = KeGetCurrentIrql();
    ASSERT(irql == PASSIVE_LEVEL);
    // mu_ is not held here, because the callback may change the device's power state or cancel the
    // request, and both come back into this class and take the lock.
    info.IdleCallback(info.IdleContext);
    PIRP ended;
    NTSTATUS status;
    {
      std::lock_guard g(mu_);
      idleRunning_ = false;
      // Picks up an IRP that ended during the callback. If none did, the idle IRP stays armed
      // until the device wakes, the request is cancelled or the device leaves. completionEnded
      // follows the completion, so a waiting removal covers both.
      ended = std::exchange(idleDeferred_, nullptr);
      status = idleDeferredStatus_;
    }
    if (ended) completeIrp(ended, status);
    completionEnded();
    return true;
  }

  // False means that no idle IRP is armed or that a cancel already has it. True can also mean that
  // the completion is put off until the running callback returns.
  bool resumeFromIdle() {
    PIRP irp = nullptr;
    {
      std::lock_guard g(mu_);
      if (idleIrp_ && IoSetCancelRoutine(idleIrp_, nullptr)) irp = idleIrp_;
      if (!irp) return false;
      idleIrp_ = nullptr;
      if (!completeIdleNowLocked(irp, STATUS_SUCCESS)) return true;
    }
    completeIrp(irp, STATUS_SUCCESS);
    return true;
  }

  // ---- dispatch

  static NTSTATUS dispatchInternal(PDEVICE_OBJECT device, PIRP irp) {
    UsbBusCore* core = of(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
      case IOCTL_INTERNAL_USB_SUBMIT_URB:
        return core->submitUrb(irp, static_cast<PURB>(stack->Parameters.Others.Argument1));
      case IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION:
        return core->submitIdle(irp, stack);
      case IOCTL_INTERNAL_USB_RESET_PORT: {
        bool present;
        {
          std::lock_guard g(core->mu_);
          present = core->present_;
        }
        if (!present) return completeIrp(irp, STATUS_NO_SUCH_DEVICE);
        NTSTATUS s;
        {
          win32::ClockHold hold;
          s = core->backend_.resetPort();
        }
        return completeIrp(irp, s);
      }
      case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
        bool present;
        {
          std::lock_guard g(core->mu_);
          present = core->present_;
        }
        // This request succeeds after the removal too; flags of 0 then tell the driver that the
        // device has left.
        if (status) *status = present ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
        return completeIrp(irp, STATUS_SUCCESS);
      }
      default:
        return completeIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
  }

  static NTSTATUS dispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    UsbBusCore* core = of(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
      const DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
      {
        // The state is recorded and the backend told before the idle IRP completes, so a driver
        // that reacts to that completion finds the device awake.
        std::lock_guard g(core->mu_);
        core->power_ = state;
      }
      {
        win32::ClockHold hold;
        core->backend_.powerStateChanged(state);
      }
      // The device is awake again: an armed idle notification has run its course.
      if (state == PowerDeviceD0) core->resumeFromIdle();
      return completeIrp(irp, STATUS_SUCCESS);
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER)
      return completeIrp(irp, STATUS_SUCCESS);
    // Other power requests go back with the status they arrived with. It is read first because the
    // IRP may be gone after IoCompleteRequest.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }

  static NTSTATUS dispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
      case IRP_MN_REMOVE_DEVICE: {
        // The function driver's device goes after this: what is pending ends now, and the
        // completions and the idle callback still running into the driver end first.
        UsbBusCore* core = of(device);
        core->deviceRemoved();
        core->waitForCompletions();
        return completeIrp(irp, STATUS_SUCCESS);
      }
      case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        if (!caps) return completeIrp(irp, STATUS_INVALID_PARAMETER);
        caps->Removable = 1;
        caps->SurpriseRemovalOK = 1;
        caps->DeviceD1 = 1;
        caps->DeviceD2 = 1;
        caps->WakeFromD0 = 1;
        // Maps system states to device states: the working state allows D0, and the sleeping
        // states and those after them get D3.
        caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s) caps->DeviceState[s] = PowerDeviceD3;
        return completeIrp(irp, STATUS_SUCCESS);
      }
      case IRP_MN_START_DEVICE:
      case IRP_MN_STOP_DEVICE:
      case IRP_MN_QUERY_REMOVE_DEVICE:
      case IRP_MN_SURPRISE_REMOVAL:
        return completeIrp(irp, STATUS_SUCCESS);
      default: {
        NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
      }
    }
  }
};

// ---- UsbTransfer

std::shared_ptr<UsbTransfer> UsbTransfer::make(UCHAR endpoint, ULONG length, bool shortTransferOk,
                                               std::vector<BYTE> outData, Done done) {
  // Such a transfer has no bus and no IRP, so done must be callable: completeIn and completeOut
  // choose their path by it and would otherwise go to the empty bus_.
  std::shared_ptr<UsbTransfer> t(new UsbTransfer);
  t->endpoint_ = endpoint;
  t->length_ = length;
  t->shortOk_ = shortTransferOk;
  t->outData_ = std::move(outData);
  t->done_ = std::move(done);
  return t;
}

bool UsbTransfer::completeIn(USBD_STATUS status, std::span<const BYTE> data) {
  // The exchange lets a single caller through, whichever threads a completion, a cancel or a
  // second completion come from.
  if (ended_.exchange(true)) return false;
  if (done_) {
    done_(status, data, 0);
    return true;
  }
  bus_->finish(*this, status, data, 0);
  return true;
}

bool UsbTransfer::completeOut(USBD_STATUS status, ULONG transferred) {
  if (ended_.exchange(true)) return false;
  if (done_) {
    done_(status, {}, transferred);
    return true;
  }
  bus_->finish(*this, status, {}, transferred);
  return true;
}

// ---- UsbBusDevice

UsbBusDevice::UsbBusDevice(UsbDeviceBackend& backend) : core_(std::make_shared<UsbBusCore>(backend)) {
  core_->driver_ = kernel::createDriverObject(u"\\Driver\\usbhub");
  ASSERT(core_->driver_ != nullptr);
  core_->driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = UsbBusCore::dispatchInternal;
  core_->driver_->MajorFunction[IRP_MJ_POWER] = UsbBusCore::dispatchPower;
  core_->driver_->MajorFunction[IRP_MJ_PNP] = UsbBusCore::dispatchPnp;
  PDEVICE_OBJECT pdo = nullptr;
  // The extension has room for one pointer to the core. It is filled before DO_DEVICE_INITIALIZING
  // is cleared, because the dispatch routines reach the core through it.
  NTSTATUS s = IoCreateDevice(core_->driver_, sizeof(UsbBusCore*), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo);
  ASSERT(NT_SUCCESS(s));
  (void)s;
  *static_cast<UsbBusCore**>(pdo->DeviceExtension) = core_.get();
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  core_->pdo_ = pdo;
  // The backend drops what it held from an earlier connection before it gets the port through
  // which it could unplug this one.
  backend.connected();
  backend.attachPort(core_);
}

UsbBusDevice::~UsbBusDevice() {
  // The order matters: removal ends the pending requests and bars new ones, the wait lets running
  // completions leave the driver, and only then are the port, the device and its driver object
  // taken away. The backend must still be alive here.
  core_->deviceRemoved();
  // A completion the backend started before the removal may still be in the driver's routine.
  core_->waitForCompletions();
  core_->backend_.attachPort(nullptr);
  IoDeleteDevice(core_->pdo_);
  kernel::deleteDriverObject(core_->driver_);
}

PDEVICE_OBJECT UsbBusDevice::physicalDeviceObject() const { return core_->pdo_; }

UsbDeviceBackend* busBackendOf(PDEVICE_OBJECT pdo) {
  // The dispatch routine identifies a device made by this bus before its extension is read as a
  // core pointer. Any other device object, such as one a function driver stacks on top, gives
  // nullptr.
  if (!pdo || !pdo->DriverObject ||
      pdo->DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] != UsbBusCore::dispatchInternal)
    return nullptr;
  return &UsbBusCore::of(pdo)->backend_;
}

void UsbBusDevice::unplug() { core_->deviceRemoved(); }

bool UsbBusDevice::present() const {
  std::lock_guard g(core_->mu_);
  return core_->present_;
}

DEVICE_POWER_STATE UsbBusDevice::powerState() const {
  std::lock_guard g(core_->mu_);
  return core_->power_;
}

int UsbBusDevice::pendingTransfers() const {
  std::lock_guard g(core_->mu_);
  // A transfer whose completion is running has already left the list and is not counted.
  return static_cast<int>(core_->pending_.size());
}

void UsbBusDevice::setAutomaticIdleCallback(bool on) {
  std::lock_guard g(core_->mu_);
  // Read when an idle request arrives, so a change does not affect one already submitted. While it
  // is off, the callback waits for a call to fireIdleCallback.
  core_->autoIdle_ = on;
}

bool UsbBusDevice::idleNotificationPending() const {
  std::lock_guard g(core_->mu_);
  // Also false while an ended IRP waits for the running callback, although that IRP has not
  // completed yet.
  return core_->idleIrp_ != nullptr;
}

bool UsbBusDevice::fireIdleCallback() { return core_->fireIdleCallback(); }

bool UsbBusDevice::resumeFromIdle() { return core_->resumeFromIdle(); }

}  // namespace usb
