// A toy device model behind the USB bus, driven through URBs as a client driver drives it.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/usb/bus.h"
#include "platform/usb/usbdlib.h"
#include "sim/usb/sim_usb_device.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

using kerneltest::relativeMs;

constexpr UCHAR kResponseIn = 0x81;
constexpr UCHAR kCommandOut = 0x02;
constexpr UCHAR kStreamIn = 0x84;
constexpr UCHAR kVendorReadId = 0x10;
constexpr UCHAR kVendorWriteValue = 0x11;

sim::DeviceSpec toySpec(USHORT responsePacket = 512) {
  sim::DeviceSpec spec;
  spec.vendorId = 0x1D19;
  spec.productId = 0x0100;
  spec.endpoints = {{kResponseIn, USB_ENDPOINT_TYPE_BULK, responsePacket, 0},
                    {kCommandOut, USB_ENDPOINT_TYPE_BULK, 512, 0},
                    {kStreamIn, USB_ENDPOINT_TYPE_BULK, 512, 0}};
  return spec;
}

// Answers a vendor read with four id bytes and stores a vendor write's value; every command
// written to the command pipe is answered on the response pipe with its bytes reversed.
class ToyDevice : public sim::SimUsbDevice {
 public:
  ToyDevice() : SimUsbDevice(toySpec()) {}
  std::atomic<USHORT> storedValue{0};
  std::atomic<bool> slowCommands{false};
  std::atomic<std::int64_t> commandStart{-1}, commandEnd{-1};

 protected:
  usb::ControlResult onControl(const usb::ControlSetup& setup, std::span<BYTE> data) override {
    if (setup.bmRequestType == 0xC0 && setup.bRequest == kVendorReadId) {
      const BYTE id[] = {0x93, 0x00, 0x01, 0x0C};
      const std::size_t n = std::min(data.size(), sizeof id);
      std::copy(id, id + n, data.begin());
      return {USBD_STATUS_SUCCESS, static_cast<ULONG>(n)};
    }
    if (setup.bmRequestType == 0x40 && setup.bRequest == kVendorWriteValue) {
      storedValue = setup.wValue;
      return {USBD_STATUS_SUCCESS, 0};
    }
    return {USBD_STATUS_STALL_PID, 0};
  }
  USBD_STATUS onBulkOut(UCHAR endpoint, std::span<const BYTE> data) override {
    if (endpoint != kCommandOut) return USBD_STATUS_STALL_PID;
    commandStart = win32::monotonicNow();
    if (slowCommands) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    queueIn(kResponseIn, std::vector<BYTE>(data.rbegin(), data.rend()));
    commandEnd = win32::monotonicNow();
    return USBD_STATUS_SUCCESS;
  }
};

NTSTATUS signalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

PIRP urbRequest(PDEVICE_OBJECT target, PURB urb) {
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  return irp;
}

// Sends a URB and waits for it at most `timeoutMs`; on time-out cancels it, waits for the cancel
// to complete and reports STATUS_IO_TIMEOUT.
NTSTATUS sendAwaitUrb(PDEVICE_OBJECT target, PURB urb, std::int64_t timeoutMs = 1000) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIRP irp = urbRequest(target, urb);
  IoSetCompletionRoutine(irp, signalEvent, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(target, irp);
  if (status == STATUS_PENDING) {
    LARGE_INTEGER timeout = relativeMs(timeoutMs);
    if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
      IoCancelIrp(irp);
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
      status = STATUS_IO_TIMEOUT;
    } else {
      status = irp->IoStatus.Status;
    }
  } else {
    status = irp->IoStatus.Status;
  }
  IoFreeIrp(irp);
  return status;
}

class UsbBus : public kerneltest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    bus_.emplace(device_);
    pdo_ = bus_->physicalDeviceObject();
  }
  void TearDown() override {
    bus_.reset();
    KernelTest::TearDown();
  }

  // Reads the descriptors and selects the configuration, as a driver's start does.
  void configure() {
    URB urb{};
    USB_DEVICE_DESCRIPTOR dd{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &dd,
                                 nullptr, sizeof dd, nullptr);
    ASSERT_EQ(sendAwaitUrb(pdo_, &urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 18u);
    EXPECT_EQ(dd.idVendor, 0x1D19);
    EXPECT_EQ(dd.idProduct, 0x0100);

    USB_CONFIGURATION_DESCRIPTOR head{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                 0, &head, nullptr, sizeof head, nullptr);
    ASSERT_EQ(sendAwaitUrb(pdo_, &urb), STATUS_SUCCESS);
    ASSERT_EQ(head.wTotalLength, 9 + 9 + 3 * 7);
    config_.assign(head.wTotalLength, 0);
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                 0, config_.data(), nullptr, head.wTotalLength, nullptr);
    ASSERT_EQ(sendAwaitUrb(pdo_, &urb), STATUS_SUCCESS);

    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config_.data());
    PUSB_INTERFACE_DESCRIPTOR id = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, -1, -1, -1);
    ASSERT_NE(id, nullptr);
    USBD_INTERFACE_LIST_ENTRY list[2] = {{id, nullptr}, {nullptr, nullptr}};
    PURB select = USBD_CreateConfigurationRequestEx(cd, list);
    ASSERT_NE(select, nullptr);
    ASSERT_EQ(sendAwaitUrb(pdo_, select), STATUS_SUCCESS);
    PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
    ASSERT_EQ(info->NumberOfPipes, id->bNumEndpoints);
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) pipes_.push_back((info->Pipes + i)[0]);
    ExFreePool(select);
  }

  NTSTATUS bulk(const USBD_PIPE_INFORMATION& pipe, void* buffer, ULONG length, ULONG* transferred,
                std::int64_t timeoutMs = 1000) {
    URB urb{};
    const ULONG flags = USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress)
                            ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK
                            : USBD_SHORT_TRANSFER_OK;
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe.PipeHandle, buffer,
                                           nullptr, length, flags, nullptr);
    NTSTATUS s = sendAwaitUrb(pdo_, &urb, timeoutMs);
    lastUsbd_ = urb.UrbHeader.Status;
    if (transferred) *transferred = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    return s;
  }

  NTSTATUS pipeRequest(USHORT function, const USBD_PIPE_INFORMATION& pipe) {
    URB urb{};
    urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbHeader.Function = function;
    urb.UrbPipeRequest.PipeHandle = pipe.PipeHandle;
    return sendAwaitUrb(pdo_, &urb);
  }

  ToyDevice device_;
  std::optional<usb::UsbBusDevice> bus_;
  PDEVICE_OBJECT pdo_ = nullptr;
  std::vector<BYTE> config_;
  std::vector<USBD_PIPE_INFORMATION> pipes_;
  USBD_STATUS lastUsbd_ = 0;
};

TEST_F(UsbBus, ConfigurationGivesThePipesInInterfaceOrder) {
  configure();
  ASSERT_EQ(pipes_.size(), 3u);
  const UCHAR order[] = {kResponseIn, kCommandOut, kStreamIn};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pipes_[i].EndpointAddress, order[i]);
    EXPECT_EQ(pipes_[i].MaximumPacketSize, 512);
    EXPECT_EQ(pipes_[i].PipeType, UsbdPipeTypeBulk);
    EXPECT_NE(pipes_[i].PipeHandle, nullptr);
  }
}

TEST_F(UsbBus, ToyDeviceAnswersControlAndBulkTransfers) {
  configure();
  URB urb{};
  BYTE id[8] = {};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, kVendorReadId, 0, 0, id, nullptr,
                        sizeof id, nullptr);
  ASSERT_EQ(sendAwaitUrb(pdo_, &urb), STATUS_SUCCESS);
  EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 4u);
  EXPECT_EQ(id[0], 0x93);
  EXPECT_EQ(id[3], 0x0C);
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                        kVendorWriteValue, 0x1234, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(sendAwaitUrb(pdo_, &urb), STATUS_SUCCESS);
  EXPECT_EQ(device_.storedValue, 0x1234);
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 0x77,
                        0, 0, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(sendAwaitUrb(pdo_, &urb), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_STALL_PID);

  BYTE command[] = {1, 2, 3, 4, 5};
  ULONG n = 0;
  ASSERT_EQ(bulk(pipes_[1], command, sizeof command, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 5u);
  BYTE reply[64] = {};
  ASSERT_EQ(bulk(pipes_[0], reply, sizeof reply, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 5u);  // a short transfer, allowed
  EXPECT_EQ(reply[0], 5);
  EXPECT_EQ(reply[4], 1);
  // A read smaller than the queued data takes part of it; the rest waits for the next read.
  device_.queueIn(kStreamIn, std::vector<BYTE>(300, 0x47));
  BYTE part[256];
  ASSERT_EQ(bulk(pipes_[2], part, sizeof part, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 256u);
  ASSERT_EQ(bulk(pipes_[2], part, sizeof part, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 44u);
  // The direction must match the pipe.
  URB wrong{};
  UsbBuildInterruptOrBulkTransferRequest(&wrong, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipes_[1].PipeHandle, part,
                                         nullptr, 4, USBD_TRANSFER_DIRECTION_IN, nullptr);
  EXPECT_EQ(sendAwaitUrb(pdo_, &wrong), STATUS_INVALID_PARAMETER);
}

TEST_F(UsbBus, LostReplyTimesOutAndTheCancelledReadReportsCanceled) {
  configure();
  device_.faults().loseNextReplies(1, kResponseIn);
  BYTE command[] = {9, 8};
  ULONG n;
  ASSERT_EQ(bulk(pipes_[1], command, sizeof command, &n), STATUS_SUCCESS);
  BYTE reply[16];
  const std::int64_t t0 = virtualMs();
  EXPECT_EQ(bulk(pipes_[0], reply, sizeof reply, &n), STATUS_IO_TIMEOUT);
  EXPECT_EQ(virtualMs() - t0, 1000);
  EXPECT_EQ(lastUsbd_, USBD_STATUS_CANCELED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(bus_->pendingTransfers(), 0);
  EXPECT_EQ(device_.pendingReads(kResponseIn), 0);
  // The next command is answered again.
  ASSERT_EQ(bulk(pipes_[1], command, sizeof command, &n), STATUS_SUCCESS);
  EXPECT_EQ(bulk(pipes_[0], reply, sizeof reply, &n), STATUS_SUCCESS);
}

TEST_F(UsbBus, ErrorStatusAndStallUntilThePipeIsReset) {
  configure();
  BYTE buffer[188];
  ULONG n;
  device_.faults().failNextTransfers(2, USBD_STATUS_XACT_ERROR, kStreamIn);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bulk(pipes_[2], buffer, sizeof buffer, &n), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(lastUsbd_, USBD_STATUS_XACT_ERROR);
  }
  device_.faults().stall(kStreamIn);
  EXPECT_EQ(bulk(pipes_[2], buffer, sizeof buffer, &n), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(lastUsbd_, USBD_STATUS_STALL_PID);
  EXPECT_EQ(pipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipes_[2]), STATUS_SUCCESS);
  device_.queueIn(kStreamIn, std::vector<BYTE>(188, 0x47));
  EXPECT_EQ(bulk(pipes_[2], buffer, sizeof buffer, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 188u);
}

struct ReadRecord {
  std::atomic<int> completions{0};
  NTSTATUS status[4] = {};
  USBD_STATUS usbd[4] = {};
  URB urbs[4] = {};
  BYTE buffers[4][188] = {};
};

struct ReadSlot {
  ReadRecord* record;
  int index;
};

// Completion of an asynchronous read: records the outcome and frees the IRP, as a streaming driver does.
NTSTATUS readDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* slot = static_cast<ReadSlot*>(context);
  slot->record->status[slot->index] = irp->IoStatus.Status;
  slot->record->usbd[slot->index] = slot->record->urbs[slot->index].UrbHeader.Status;
  ++slot->record->completions;
  IoFreeIrp(irp);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(UsbBus, UnplugCompletesPendingReadsWithDeviceGoneAndRefusesNewOnes) {
  configure();
  ReadRecord record;
  ReadSlot slots[4];
  for (int i = 0; i < 3; ++i) {
    slots[i] = {&record, i};
    UsbBuildInterruptOrBulkTransferRequest(&record.urbs[i], sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                           pipes_[2].PipeHandle, record.buffers[i], nullptr, 188,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    PIRP irp = urbRequest(pdo_, &record.urbs[i]);
    IoSetCompletionRoutine(irp, readDone, &slots[i], TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
  }
  EXPECT_EQ(bus_->pendingTransfers(), 3);
  device_.unplug();
  EXPECT_FALSE(bus_->present());
  ASSERT_EQ(record.completions, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(record.status[i], STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(record.usbd[i], USBD_STATUS_DEVICE_GONE);
  }
  BYTE buffer[188];
  ULONG n;
  EXPECT_EQ(bulk(pipes_[2], buffer, sizeof buffer, &n), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(lastUsbd_, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(kernel::outstandingIrps(), 0);
  // Unloading leaves nothing in the pool.
  bus_.reset();
  EXPECT_EQ(kernel::poolOutstandingBlocks(), poolAtStart_) << kernel::poolLeakReport();
}

// The plug is pulled on a device model's own thread while the host tears the bus device down on
// another: the removal's completion is still in the driver's routine, and the teardown returns only
// after it (the routine lingers and looks whether the teardown has returned meanwhile). Many rounds,
// for the sanitizers to see the removal's thread against the teardown.
TEST_F(UsbBus, TeardownWaitsForTheCompletionsOfAnUnplugOnAnotherThread) {
  bus_.reset();
  for (int round = 0; round < 20; ++round) {
    ToyDevice toy;  // a device pulled out stays out: each round plugs a fresh one
    bus_.emplace(toy);
    pdo_ = bus_->physicalDeviceObject();
    pipes_.clear();
    configure();
    struct Watch {
      URB urb{};
      BYTE buffer[188] = {};
      std::atomic<bool> entered{false}, tornDown{false}, tornDownUnderCompletion{false};
    } watch;
    UsbBuildInterruptOrBulkTransferRequest(&watch.urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipes_[2].PipeHandle,
                                           watch.buffer, nullptr, sizeof watch.buffer,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    PIRP irp = urbRequest(pdo_, &watch.urb);
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP i, PVOID c) -> NTSTATUS {
          auto* w = static_cast<Watch*>(c);
          w->entered = true;
          const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
          while (!w->tornDown && std::chrono::steady_clock::now() < end) std::this_thread::yield();
          if (w->tornDown) w->tornDownUnderCompletion = true;
          IoFreeIrp(i);
          return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &watch, TRUE, TRUE, TRUE);
    ASSERT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
    std::thread unplugger([&] { toy.unplug(); });
    while (!watch.entered) std::this_thread::yield();
    bus_.reset();
    watch.tornDown = true;
    unplugger.join();
    ASSERT_FALSE(watch.tornDownUnderCompletion) << "round " << round;
  }
}

// The host drops the device between a command and the read of its reply (the bus's own
// surprise removal, the device model untouched), then the device is plugged in again: the new
// connection's first read answers its own first command, not the reply left from before.
TEST_F(UsbBus, ADevicePluggedInAgainHoldsNoReplyFromItsEarlierConnection) {
  configure();
  BYTE before[] = {1, 2, 3};
  ULONG n = 0;
  ASSERT_EQ(bulk(pipes_[1], before, sizeof before, &n), STATUS_SUCCESS);
  ASSERT_EQ(device_.queuedInChunks(kResponseIn), 1u);
  bus_->unplug();
  bus_.reset();

  bus_.emplace(device_);
  pdo_ = bus_->physicalDeviceObject();
  pipes_.clear();
  configure();
  EXPECT_EQ(device_.queuedInChunks(kResponseIn), 0u);
  BYTE after[] = {7, 8, 9, 10};
  ASSERT_EQ(bulk(pipes_[1], after, sizeof after, &n), STATUS_SUCCESS);
  BYTE reply[16] = {};
  ASSERT_EQ(bulk(pipes_[0], reply, sizeof reply, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(reply[0], 10);
  EXPECT_EQ(reply[3], 7);
}

TEST_F(UsbBus, AbortPipeCancelsItsPendingReadsOnly) {
  configure();
  ReadRecord record;
  ReadSlot slots[2] = {{&record, 0}, {&record, 1}};
  const USBD_PIPE_INFORMATION* pipes[2] = {&pipes_[2], &pipes_[0]};
  for (int i = 0; i < 2; ++i) {
    UsbBuildInterruptOrBulkTransferRequest(&record.urbs[i], sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                           pipes[i]->PipeHandle, record.buffers[i], nullptr, 188,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    PIRP irp = urbRequest(pdo_, &record.urbs[i]);
    IoSetCompletionRoutine(irp, readDone, &slots[i], TRUE, TRUE, TRUE);
    IoCallDriver(pdo_, irp);
  }
  EXPECT_EQ(pipeRequest(URB_FUNCTION_ABORT_PIPE, pipes_[2]), STATUS_SUCCESS);
  EXPECT_EQ(record.completions, 1);
  EXPECT_EQ(record.status[0], STATUS_CANCELLED);
  EXPECT_EQ(record.usbd[0], USBD_STATUS_CANCELED);
  device_.queueIn(kResponseIn, {1, 2, 3});
  EXPECT_EQ(record.completions, 2);
  EXPECT_EQ(record.status[1], STATUS_SUCCESS);
  EXPECT_EQ(record.urbs[1].UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
}

// Data arriving from the device races a cancel of the read; each read completes exactly once, and
// the canceller frees the IRP as soon as its completion has run, as a streaming driver does: the
// bus touches no IRP it has given back, though the device's delivery is still under way.
TEST_F(UsbBus, CancelAgainstDeviceCompletionCompletesEachReadOnceAndLetsGoOfIt) {
  configure();
  for (int round = 0; round < 1000; ++round) {
    ReadRecord record;
    ReadSlot slot{&record, 0};
    UsbBuildInterruptOrBulkTransferRequest(&record.urbs[0], sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                           pipes_[2].PipeHandle, record.buffers[0], nullptr, 188,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    PIRP irp = urbRequest(pdo_, &record.urbs[0]);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    struct Ctx {
      ReadSlot* slot;
      PKEVENT done;
    } ctx{&slot, &done};
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP i, PVOID c) -> NTSTATUS {
          auto* x = static_cast<Ctx*>(c);
          x->slot->record->status[0] = i->IoStatus.Status;
          ++x->slot->record->completions;
          KeSetEvent(x->done, 0, FALSE);
          return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &ctx, TRUE, TRUE, TRUE);
    ASSERT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
    std::atomic<bool> go{false};
    std::thread feeder([&] {
      while (!go) std::this_thread::yield();
      device_.queueIn(kStreamIn, std::vector<BYTE>(188, 0x47));
    });
    std::thread canceller([&] {
      while (!go) std::this_thread::yield();
      IoCancelIrp(irp);
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
      IoFreeIrp(irp);
    });
    go = true;
    canceller.join();
    feeder.join();
    ASSERT_EQ(record.completions, 1);
    EXPECT_TRUE(record.status[0] == STATUS_SUCCESS || record.status[0] == STATUS_CANCELLED);
    // Data that no read took is drained for the next round.
    if (device_.queuedInChunks(kStreamIn)) {
      BYTE b[188];
      ULONG n;
      ASSERT_EQ(bulk(pipes_[2], b, sizeof b, &n), STATUS_SUCCESS);
    }
  }
  EXPECT_EQ(bus_->pendingTransfers(), 0);
  EXPECT_EQ(kernel::outstandingIrps(), 0);
}

TEST_F(UsbBus, VirtualTimeStandsStillWhileATransferIsServed) {
  configure();
  device_.slowCommands = true;
  // The submitting thread is not registered with the clock, and the registered test thread waits
  // with a short time-out: without the hold, time would jump while the model works.
  KEVENT finished;
  KeInitializeEvent(&finished, NotificationEvent, FALSE);
  std::thread client([&] {
    BYTE command[] = {1};
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipes_[1].PipeHandle,
                                           command, nullptr, 1, USBD_SHORT_TRANSFER_OK, nullptr);
    PIRP irp = urbRequest(pdo_, &urb);
    IoCallDriver(pdo_, irp);
    IoFreeIrp(irp);
    KeSetEvent(&finished, 0, FALSE);
  });
  LARGE_INTEGER step = relativeMs(1);
  while (KeWaitForSingleObject(&finished, Executive, KernelMode, FALSE, &step) == STATUS_TIMEOUT) {
  }
  client.join();
  EXPECT_EQ(device_.commandEnd.load(), device_.commandStart.load());
}

// An idle notification request for the bus device `pdo` carrying `info` (its length `length`).
PIRP idleRequest(PDEVICE_OBJECT pdo, USB_IDLE_CALLBACK_INFO* info, ULONG length = sizeof(USB_IDLE_CALLBACK_INFO)) {
  PIRP irp = IoAllocateIrp(pdo->StackSize, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
  next->Parameters.DeviceIoControl.InputBufferLength = length;
  next->Parameters.DeviceIoControl.Type3InputBuffer = info;
  return irp;
}

struct IdleRecord {
  usb::UsbBusDevice* bus;
  PDEVICE_OBJECT pdo;
  std::atomic<int> callbacks{0};
  KIRQL irql = HIGH_LEVEL;
  KEVENT powered;
  KEVENT completed;
  NTSTATUS idleStatus = STATUS_PENDING;
};

VOID poweredDown(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK) {
  KeSetEvent(&static_cast<IdleRecord*>(context)->powered, 0, FALSE);
}

// The driver's idle callback: the device may sleep, so it asks for D2 and waits for it.
VOID idleCallback(PVOID context) {
  auto* r = static_cast<IdleRecord*>(context);
  r->irql = KeGetCurrentIrql();
  ++r->callbacks;
  POWER_STATE state;
  state.DeviceState = PowerDeviceD2;
  PoRequestPowerIrp(r->pdo, IRP_MN_SET_POWER, state, poweredDown, r, nullptr);
  KeWaitForSingleObject(&r->powered, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS idleDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* r = static_cast<IdleRecord*>(context);
  r->idleStatus = irp->IoStatus.Status;
  KeSetEvent(&r->completed, 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(UsbBus, IdleNotificationCallsBackAndEndsOnCancel) {
  IdleRecord r{&*bus_, pdo_};
  KeInitializeEvent(&r.powered, NotificationEvent, FALSE);
  KeInitializeEvent(&r.completed, NotificationEvent, FALSE);
  USB_IDLE_CALLBACK_INFO info{idleCallback, &r};
  auto submit = [&](ULONG length) {
    PIRP irp = idleRequest(pdo_, &info, length);
    IoSetCompletionRoutine(irp, idleDone, &r, TRUE, TRUE, TRUE);
    return std::make_pair(irp, IoCallDriver(pdo_, irp));
  };
  // A record length that is not the record's size is refused.
  auto [bad, badStatus] = submit(8);
  EXPECT_EQ(badStatus, STATUS_INVALID_PARAMETER);
  IoFreeIrp(bad);
  KeResetEvent(&r.completed);

  auto [irp, status] = submit(sizeof(USB_IDLE_CALLBACK_INFO));
  EXPECT_EQ(status, STATUS_PENDING);
  KeWaitForSingleObject(&r.powered, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(r.callbacks, 1);
  EXPECT_EQ(r.irql, PASSIVE_LEVEL);
  EXPECT_EQ(bus_->powerState(), PowerDeviceD2);
  EXPECT_EQ(device_.powerState(), PowerDeviceD2);
  EXPECT_TRUE(bus_->idleNotificationPending());
  EXPECT_TRUE(IoCancelIrp(irp));
  KeWaitForSingleObject(&r.completed, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(r.idleStatus, STATUS_CANCELLED);
  EXPECT_FALSE(bus_->idleNotificationPending());
  IoFreeIrp(irp);
}


struct HeldCallback {
  KEVENT entered;
  KEVENT release;
  KEVENT completed;
  NTSTATUS status = STATUS_PENDING;
};

// An idle callback that stays in the driver until the test lets it go.
VOID heldIdleCallback(PVOID context) {
  auto* h = static_cast<HeldCallback*>(context);
  KeSetEvent(&h->entered, 0, FALSE);
  KeWaitForSingleObject(&h->release, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS heldIdleDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* h = static_cast<HeldCallback*>(context);
  h->status = irp->IoStatus.Status;
  KeSetEvent(&h->completed, 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// However the notification ends while the callback runs, the driver hears of it only once the
// callback has returned: its completion routine may free what the callback still uses.
TEST_F(UsbBus, IdleNotificationEndingDuringItsCallbackCompletesWhenTheCallbackReturns) {
  enum class End { Cancel, Wake, Unplug };
  const struct {
    End end;
    NTSTATUS status;
  } cases[] = {{End::Cancel, STATUS_CANCELLED}, {End::Wake, STATUS_SUCCESS}, {End::Unplug, STATUS_NO_SUCH_DEVICE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    bus_.emplace(device_);
    pdo_ = bus_->physicalDeviceObject();
    HeldCallback h;
    KeInitializeEvent(&h.entered, NotificationEvent, FALSE);
    KeInitializeEvent(&h.release, NotificationEvent, FALSE);
    KeInitializeEvent(&h.completed, NotificationEvent, FALSE);
    USB_IDLE_CALLBACK_INFO info{heldIdleCallback, &h};
    auto idleIrp = [&] { return idleRequest(pdo_, &info); };
    PIRP irp = idleIrp();
    IoSetCompletionRoutine(irp, heldIdleDone, &h, TRUE, TRUE, TRUE);
    ASSERT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
    KeWaitForSingleObject(&h.entered, Executive, KernelMode, FALSE, nullptr);
    switch (c.end) {
      case End::Cancel: EXPECT_TRUE(IoCancelIrp(irp)); break;
      case End::Wake: EXPECT_TRUE(bus_->resumeFromIdle()); break;
      case End::Unplug: bus_->unplug(); break;
    }
    EXPECT_FALSE(bus_->idleNotificationPending());
    EXPECT_EQ(h.status, STATUS_PENDING) << "completed while the callback runs";
    if (c.end != End::Unplug) {
      // The old notification has not been answered yet: a new one is refused meanwhile.
      PIRP second = idleIrp();
      EXPECT_EQ(IoCallDriver(pdo_, second), STATUS_DEVICE_BUSY);
      IoFreeIrp(second);
    }
    KeSetEvent(&h.release, 0, FALSE);
    KeWaitForSingleObject(&h.completed, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(h.status, c.status);
    kernel::waitForKernelThreads();
    IoFreeIrp(irp);
  }
}

// An idle callback that stays in the driver until its device's removal has returned, or for a
// second of the clock (which passes once the removal waits for it, as it should); the
// notification's completion looks whether the removal has returned before it ran.
struct RemovalWatch {
  RemovalWatch() {
    for (KEVENT* e : {&entered, &removed, &completed}) KeInitializeEvent(e, NotificationEvent, FALSE);
  }
  KEVENT entered;
  KEVENT removed;
  KEVENT completed;
  bool removedDuringCallback = false;
  bool removedBeforeCompletion = false;
  NTSTATUS status = STATUS_PENDING;
};

VOID lingeringIdleCallback(PVOID context) {
  auto* w = static_cast<RemovalWatch*>(context);
  KeSetEvent(&w->entered, 0, FALSE);
  LARGE_INTEGER second = relativeMs(1000);
  w->removedDuringCallback = KeWaitForSingleObject(&w->removed, Executive, KernelMode, FALSE, &second) == STATUS_SUCCESS;
}

NTSTATUS lingeringIdleDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* w = static_cast<RemovalWatch*>(context);
  w->status = irp->IoStatus.Status;
  w->removedBeforeCompletion = KeReadStateEvent(&w->removed) != 0;
  KeSetEvent(&w->completed, 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The device is removed while the bus runs its idle callback, the driver having cancelled its
// notification first or left it armed: the bus's remove request returns only once the callback has
// returned and the notification's completion has run, so that the driver may free what they use
// and be unloaded after it.
TEST_F(UsbBus, ARemovalReturnsOnlyOnceTheIdleCallbackAndTheNotificationsCompletionHaveRun) {
  const struct {
    const char* driver;
    bool cancels;
    NTSTATUS status;
  } cases[] = {{"cancels its notification", true, STATUS_CANCELLED},
               {"leaves its notification armed", false, STATUS_NO_SUCH_DEVICE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    bus_.emplace(device_);
    pdo_ = bus_->physicalDeviceObject();
    RemovalWatch w;
    USB_IDLE_CALLBACK_INFO info{lingeringIdleCallback, &w};
    PIRP irp = idleRequest(pdo_, &info);
    IoSetCompletionRoutine(irp, lingeringIdleDone, &w, TRUE, TRUE, TRUE);
    ASSERT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
    KeWaitForSingleObject(&w.entered, Executive, KernelMode, FALSE, nullptr);
    if (c.cancels) EXPECT_TRUE(IoCancelIrp(irp));
    PIRP remove = IoAllocateIrp(pdo_->StackSize, FALSE);
    PIO_STACK_LOCATION pnp = IoGetNextIrpStackLocation(remove);
    pnp->MajorFunction = IRP_MJ_PNP;
    pnp->MinorFunction = IRP_MN_REMOVE_DEVICE;
    EXPECT_EQ(IoCallDriver(pdo_, remove), STATUS_SUCCESS);
    KeSetEvent(&w.removed, 0, FALSE);
    if (bus_->idleNotificationPending()) {
      ADD_FAILURE() << "the notification is still armed after the removal";
      IoCancelIrp(irp);
    }
    KeWaitForSingleObject(&w.completed, Executive, KernelMode, FALSE, nullptr);
    EXPECT_FALSE(w.removedDuringCallback) << "the removal returned while the callback ran";
    EXPECT_FALSE(w.removedBeforeCompletion) << "the removal returned before the notification completed";
    EXPECT_EQ(w.status, c.status);
    kernel::waitForKernelThreads();
    IoFreeIrp(remove);
    IoFreeIrp(irp);
  }
}

}  // namespace
