// The simulated bridge behind the USB bus, driven as a client driver drives it: command packets on
// the OUT pipe with their replies on the response pipe, and bulk reads of the TS pipe, one at a
// time or several in flight. Runs on the kernel tests' virtual clock (auto-advance on).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/usb/bus.h"
#include "platform/usb/usbdlib.h"
#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"
#include "tests/kernel/kernel_fixture.h"

namespace simbridgetest {

using Bytes = std::vector<std::uint8_t>;

// A tuner as a port source sees it; the stream thread reads it, the test changes it.
struct FakeTuner {
  std::atomic<bool> locked{false};
  std::atomic<std::uint32_t> frequencyKHz{0};
  std::atomic<std::uint16_t> tsid{0};
  sim::PortSource source() {
    // The lambda keeps a pointer to this tuner, so the tuner must stay alive and in place for as
    // long as the model can call the source.
    return [this] { return sim::PortTuning{locked.load(), frequencyKHz.load(), tsid.load()}; };
  }
  void tune(std::uint32_t kHz, std::uint16_t id = 0) {
    frequencyKHz = kHz;
    tsid = id;
    // Stored last, while source() loads it first: a reader that sees the first lock also sees the
    // frequency and id stored before it. On a retune the flag is already true and gives no such
    // order.
    locked = true;
  }
};

struct StreamRead {
  NTSTATUS status = STATUS_PENDING;
  USBD_STATUS usbd = 0;
  Bytes data;
  // Filled by finish() only; a result of readStream() keeps -1.
  std::int64_t completedAt = -1;  // virtual ticks
};

// A bulk read submitted and not yet waited for.
struct PendingRead {
  // The IRP, the URB and the completion routine hold raw pointers into this object, so it must
  // neither move nor be freed before finish() has returned.
  URB urb{};
  Bytes buffer;
  KEVENT done;
  PIRP irp = nullptr;
  std::int64_t completedAt = -1;
};

class BridgeFixture : public kerneltest::KernelTest {
 protected:
  // Port 1 gives 0x27 and port 2 gives 0x37.
  static constexpr std::uint8_t tagOf(int port) { return static_cast<std::uint8_t>(16 * port + 0x17); }

  void SetUp() override {
    KernelTest::SetUp();
    model_.setBroadcastFolder("");
    start(sim::BridgeUsbDevice::Config{});
  }
  void TearDown() override {
    bus_.reset();
    device_.reset();
    KernelTest::TearDown();
  }

  // (Re)makes the device with `config` and selects its configuration.
  void start(sim::BridgeUsbDevice::Config config) {
    // The bus was built on a reference to the device, so it goes first.
    bus_.reset();
    device_.reset();
    // configure() appends to this list and expects exactly three pipes; handles of the previous
    // bus must not remain.
    pipes_.clear();
    device_ = std::make_unique<sim::BridgeUsbDevice>(model_, config);
    bus_.emplace(*device_);
    pdo_ = bus_->physicalDeviceObject();
    configure();
  }

  // ---- commands
  Bytes packet(std::uint16_t code, const Bytes& payload) {
    Bytes p;
    p.reserve(4 + payload.size() + 2);
    p = {0, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), sequence_++};
    p.insert(p.end(), payload.begin(), payload.end());
    // The checksum is taken while byte 0 is still zero; the length goes in afterwards. That length
    // leaves out its own byte: a 6-byte payload makes a 12-byte packet with 11 in front. One byte
    // holds it only up to a payload of 250.
    const std::uint16_t checksum = sim::bridgeChecksum(p);
    p.push_back(static_cast<std::uint8_t>(checksum >> 8));
    p.push_back(static_cast<std::uint8_t>(checksum));
    p[0] = static_cast<std::uint8_t>(p.size() - 1);
    return p;
  }
  // Sends a command and reads its reply: {status, data}; status 0xFF when no reply came.
  std::pair<std::uint8_t, Bytes> command(std::uint16_t code, const Bytes& payload) {
    Bytes p = packet(code, payload);
    ULONG n = 0;
    EXPECT_EQ(bulk(pipes_[1], p.data(), static_cast<ULONG>(p.size()), &n, 1000), STATUS_SUCCESS);
    Bytes reply(512);
    // Five bytes are the least a reply can have: three ahead of the data and two after it. With
    // exactly five, the data returned is empty.
    if (bulk(pipes_[0], reply.data(), static_cast<ULONG>(reply.size()), &n, 1000) != STATUS_SUCCESS || n < 5)
      return {0xFF, {}};
    reply.resize(n);
    EXPECT_EQ(reply[0], n - 1);
    return {reply[2], Bytes(reply.begin() + 3, reply.end() - 2)};
  }
  void writeRegister(std::uint32_t address, std::uint8_t value) {
    // Only the low 16 bits of the address are sent, high byte first: 0xDA74 goes out as 0xDA,
    // 0x74.
    EXPECT_EQ(command(0x0001, {1, 2, 0, 0, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                               value})
                  .first,
              0);
  }
  std::uint8_t readRegister(std::uint32_t address) {
    auto [status, data] =
        command(0x0000, {1, 2, 0, 0, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
    EXPECT_EQ(status, 0);
    // 0xEE stands for a reply without data, but a register can hold that value too.
    return data.empty() ? 0xEE : data[0];
  }
  // Enables TS port `port` with its tag, as the driver's bridge initialisation does.
  void enablePort(int port, bool tagged = true) {
    // An untagged call writes neither register, so it does not undo an earlier tagged one.
    if (tagged) {
      writeRegister(0xDA73 + port, 1);
      writeRegister(0xDA78 + port, tagOf(port));
    }
    writeRegister(0xDA4C + port, 1);
  }
  void wire(int port, FakeTuner& tuner) { model_.setPortSource(port, tuner.source()); }

  // ---- the TS pipe
  StreamRead readStream(ULONG length, std::int64_t timeoutMs = 1000) {
    StreamRead r;
    r.data.assign(length, 0);
    ULONG n = 0;
    r.status = bulk(pipes_[2], r.data.data(), length, &n, timeoutMs);
    r.usbd = lastUsbd_;
    // Cut to the bytes the URB reports as transferred, so a short read is not padded with zeros.
    r.data.resize(n);
    return r;
  }
  std::unique_ptr<PendingRead> submitStreamRead(ULONG length) {
    auto read = std::make_unique<PendingRead>();
    read->buffer.assign(length, 0);
    KeInitializeEvent(&read->done, NotificationEvent, FALSE);
    UsbBuildInterruptOrBulkTransferRequest(&read->urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipes_[2].PipeHandle,
                                           read->buffer.data(), nullptr, length,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    read->irp = urbRequest(&read->urb);
    IoSetCompletionRoutine(read->irp, recordCompletion, read.get(), TRUE, TRUE, TRUE);
    // The returned status can be ignored: the completion routine is set for success, error and
    // cancel alike, and finish() takes the outcome from the IRP.
    IoCallDriver(pdo_, read->irp);
    return read;
  }
  StreamRead finish(PendingRead& read, std::int64_t timeoutMs = 5000) {
    LARGE_INTEGER timeout = kerneltest::relativeMs(timeoutMs);
    StreamRead r;
    // After a time-out the read is cancelled and then waited for without limit, since the IRP
    // still points into `read`. The status reported is then the IRP's own, not STATUS_IO_TIMEOUT
    // as in sendAwaitUrb().
    if (KeWaitForSingleObject(&read.done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
      IoCancelIrp(read.irp);
      KeWaitForSingleObject(&read.done, Executive, KernelMode, FALSE, nullptr);
    }
    r.status = read.irp->IoStatus.Status;
    r.usbd = read.urb.UrbHeader.Status;
    r.completedAt = read.completedAt;
    const ULONG n = read.urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    r.data.assign(read.buffer.begin(), read.buffer.begin() + n);
    IoFreeIrp(read.irp);
    // The IRP is gone, so each read may be finished only once.
    read.irp = nullptr;
    return r;
  }
  NTSTATUS resetStreamPipe() {
    URB urb{};
    urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb.UrbPipeRequest.PipeHandle = pipes_[2].PipeHandle;
    return sendAwaitUrb(&urb, 1000);
  }

  // Declared ahead of the device and the bus, so it outlives both; start() remakes those two
  // around this same model.
  sim::BridgeModel model_;
  std::unique_ptr<sim::BridgeUsbDevice> device_;
  std::optional<usb::UsbBusDevice> bus_;
  PDEVICE_OBJECT pdo_ = nullptr;
  // In the order configure() finds them: 0 carries replies, 1 commands, 2 the TS.
  std::vector<USBD_PIPE_INFORMATION> pipes_;
  USBD_STATUS lastUsbd_ = 0;
  std::uint8_t sequence_ = 0;

 private:
  static NTSTATUS signalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops completion processing here, which leaves the IRP to the waiter; it still reads the
    // status from it and then frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  static NTSTATUS recordCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* read = static_cast<PendingRead*>(context);
    // Stamped before the event is set, so the waiter finds it filled in, and with the time of
    // completion rather than the time finish() was called.
    read->completedAt = win32::monotonicNow();
    KeSetEvent(&read->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  PIRP urbRequest(PURB urb) {
    // The caller owns the IRP and must free it with IoFreeIrp().
    PIRP irp = IoAllocateIrp(pdo_->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    return irp;
  }
  NTSTATUS sendAwaitUrb(PURB urb, std::int64_t timeoutMs) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = urbRequest(urb);
    IoSetCompletionRoutine(irp, signalEvent, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(pdo_, irp);
    if (status == STATUS_PENDING) {
      LARGE_INTEGER timeout = kerneltest::relativeMs(timeoutMs);
      if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
        IoCancelIrp(irp);
        // The event, and often the URB, live on the stack, so the cancelled request must have
        // completed before this returns.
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
  NTSTATUS bulk(const USBD_PIPE_INFORMATION& pipe, void* buffer, ULONG length, ULONG* transferred,
                std::int64_t timeoutMs) {
    URB urb{};
    const ULONG flags = USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress)
                            ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK
                            : USBD_SHORT_TRANSFER_OK;
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe.PipeHandle, buffer,
                                           nullptr, length, flags, nullptr);
    const NTSTATUS s = sendAwaitUrb(&urb, timeoutMs);
    // Overwritten by every bulk transfer, commands included; readStream() copies it straight away.
    lastUsbd_ = urb.UrbHeader.Status;
    *transferred = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    return s;
  }
  void configure() {
    URB urb{};
    USB_CONFIGURATION_DESCRIPTOR head{};
    // The first request fetches just the descriptor's head, whose wTotalLength sizes the buffer
    // for the second, full one.
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                 0, &head, nullptr, sizeof head, nullptr);
    ASSERT_EQ(sendAwaitUrb(&urb, 1000), STATUS_SUCCESS);
    std::vector<BYTE> config(head.wTotalLength, 0);
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                 0, config.data(), nullptr, head.wTotalLength, nullptr);
    ASSERT_EQ(sendAwaitUrb(&urb, 1000), STATUS_SUCCESS);
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    // Each -1 matches anything, so this finds the first interface.
    PUSB_INTERFACE_DESCRIPTOR id = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, -1, -1, -1);
    ASSERT_NE(id, nullptr);
    USBD_INTERFACE_LIST_ENTRY list[2] = {{id, nullptr}, {nullptr, nullptr}};
    // Fills list[0].Interface with a pointer into the new URB, where the selected pipes' handles
    // appear. They are therefore copied out before the URB is freed.
    PURB select = USBD_CreateConfigurationRequestEx(cd, list);
    ASSERT_NE(select, nullptr);
    ASSERT_EQ(sendAwaitUrb(select, 1000), STATUS_SUCCESS);
    PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) pipes_.push_back((info->Pipes + i)[0]);
    ExFreePool(select);
    ASSERT_EQ(pipes_.size(), 3u);
  }
};

// Splits bulk data into 188-byte packets from `offset` on (a cut last packet is left out).
inline std::vector<Bytes> packetsOf(const Bytes& data, std::size_t offset = 0) {
  std::vector<Bytes> packets;
  // Sync bytes are not looked at, so `offset` must fall on a packet start. With 400 bytes from
  // offset 0, packets start at 0 and 188 and the last 24 bytes are dropped.
  for (std::size_t at = offset; at + sim::kTsPacketSize <= data.size(); at += sim::kTsPacketSize)
    packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(at + sim::kTsPacketSize));
  return packets;
}

}  // namespace simbridgetest
