// The stream's stop against a bus that never gives back a cancelled bulk read: the stop gives up
// after its 301 waits of 40 ms instead of hanging, the stream starts and stops again as usual, and
// the reads left behind free themselves when the bus completes them at last, touching nothing of
// the device. (ASan and the pool counts see anything left over or touched after its end.)
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "drivers/it9300_lib/device.h"
#include "drivers/it9300_lib/device_context.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/usb/urb.h"
#include "tests/drivers_core/paced_bridge.h"
#include "tests/drivers_core/pin_thread.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace {

// A filter device in front of the bus: while holding, it keeps every bulk read of one pipe and
// ignores its cancellation; everything else goes on to the bus.
class HoldingBus {
 public:
  HoldingBus(PDEVICE_OBJECT bus, USBD_PIPE_HANDLE pipe) : bus_(bus), pipe_(pipe) {
    driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = dispatch;
    device_.DriverObject = &driver_;
    device_.DeviceExtension = this;
    device_.StackSize = static_cast<CCHAR>(bus->StackSize + 1);
  }
  PDEVICE_OBJECT device() { return &device_; }
  void hold(bool on) {
    std::lock_guard g(mu_);
    holding_ = on;
  }
  std::size_t held() {
    std::lock_guard g(mu_);
    return held_.size();
  }
  // The bus gives the held reads back at last, cancelled.
  void release() {
    std::vector<PIRP> irps;
    {
      std::lock_guard g(mu_);
      irps.swap(held_);
    }
    for (PIRP irp : irps) {
      auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
      urb->UrbHeader.Status = USBD_STATUS_CANCELED;
      urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
      irp->IoStatus.Status = STATUS_CANCELLED;
      IoCompleteRequest(irp, 0);
    }
  }

 private:
  static NTSTATUS dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* self = static_cast<HoldingBus*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB && urb != nullptr &&
        urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
        urb->UrbBulkOrInterruptTransfer.PipeHandle == self->pipe_) {
      std::lock_guard g(self->mu_);
      if (self->holding_) {
        IoMarkIrpPending(irp);
        self->held_.push_back(irp);
        return STATUS_PENDING;
      }
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(self->bus_, irp);
  }

  PDEVICE_OBJECT bus_;
  USBD_PIPE_HANDLE pipe_;
  DRIVER_OBJECT driver_{};
  DEVICE_OBJECT device_{};
  std::mutex mu_;
  bool holding_ = false;
  std::vector<PIRP> held_;
};

using drivertest::pacedStream;

class StreamStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench_.startStatus(), STATUS_SUCCESS);
    DeviceContext* pdc = bench_.pdc();
    KeInitializeMutex(&pdc->DeviceMutex, 0);
    KeInitializeMutex(&pdc->splitMutex, 0);
    KeInitializeEvent(&pdc->stopEvent, SynchronizationEvent, FALSE);
    pdc->temp2 = 1;  // no drain step
    // Port 0 streams, so the bridge's packet buffer reports data.
    bench_.model().setPortSource(0, [] { return sim::PortTuning{true, 557143, 0}; });
    bench_.model().setReg(0, 0xDA4C, 1);
    holding_ = std::make_unique<HoldingBus>(pdc->NextDeviceObject, pdc->UsbPipeHandles[kPipeTransportStream]);
    pdc->NextDeviceObject = holding_->device();
    fdo_.Type = 3;
    pdc->FunctionalDeviceObject = &fdo_;  // the work items' device
  }
  void TearDown() override {
    bench_.model().setPortSource(0, nullptr);
    kernel::waitForKernelThreads();
  }
  void start() { drivertest::startPinThread(bench_.pdc()); }
  void stop() { drivertest::stopPinThread(bench_.pdc()); }
  static void sleepMs(std::int64_t ms) { drivertest::sleepMs(ms); }

  it9300_test::BridgeBench bench_{{}, pacedStream()};
  DEVICE_OBJECT fdo_{};
  std::unique_ptr<HoldingBus> holding_;
};

TEST_F(StreamStop, ABusThatKeepsCancelledReadsDoesNotHangTheStopAndTheReadsFreeThemselvesLater) {
  const ULONG tags[] = {makePoolTag("IRPn"), makePoolTag("FRAn"), makePoolTag("URBn"), makePoolTag("CTXn"),
                        makePoolTag("CpIQ")};
  holding_->hold(true);
  start();
  while (holding_->held() < 2) sleepMs(10);
  const std::int64_t before = bench_.nowMs();
  stop();
  const std::int64_t waited = bench_.nowMs() - before;
  EXPECT_GE(waited, 301 * 40);
  EXPECT_LT(waited, 301 * 40 + 2000);
  EXPECT_GE(holding_->held(), 2u) << "the bus still has them";

  // The next stream runs as usual while the old reads are still out.
  holding_->hold(false);
  start();
  for (int i = 0; i < 300 && bench_.pdc()->completedTransfers < 8; ++i) sleepMs(10);
  ASSERT_GE(bench_.pdc()->completedTransfers, 8u) << "outstanding " << bench_.pdc()->outstandingReads << " queued "
                                                 << bench_.pdc()->queuedCompletions << " bus "
                                                 << bench_.bus().pendingTransfers();
  stop();

  // The bus gives the old reads back at last, after their stream and the next one have ended.
  holding_->release();
  for (ULONG tag : tags) EXPECT_EQ(kernel::poolStats(tag).outstandingBlocks, 0) << std::hex << tag;
}

}  // namespace
