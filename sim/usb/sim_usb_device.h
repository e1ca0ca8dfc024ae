// The base of every simulated USB device: it answers the bus as a device would, from a descriptor
// set, control-request and bulk-OUT hooks that a model overrides, and per-endpoint queues of IN data
// that the model fills. Pending IN reads are served in order as data arrives; a read takes at most
// one queued chunk (a chunk ends with a short packet), and the rest of a chunk waits for the next
// read. Faults come from the switchboard; unplug() pulls the device off the bus.
//
// Model hooks run without the device's lock held and may queue IN data.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/backend.h"
#include "sim/usb/descriptors.h"
#include "sim/usb/faults.h"

namespace sim {

class SimUsbDevice : public usb::UsbDeviceBackend {
 public:
  explicit SimUsbDevice(DeviceSpec spec);
  ~SimUsbDevice() override;

  // Replaces the descriptors (bad variants for tests).
  void setDescriptors(std::vector<BYTE> device, std::vector<BYTE> configuration);
  FaultSwitchboard& faults() { return faults_; }

  // Queues one chunk of data for IN reads on `endpoint` (unless the switchboard loses it).
  void queueIn(UCHAR endpoint, std::vector<BYTE> data);
  std::size_t queuedInChunks(UCHAR endpoint) const;
  int pendingReads(UCHAR endpoint) const;
  // Surprise removal: the bus fails the pending requests with the device-gone status.
  void unplug();
  bool unplugged() const;
  DEVICE_POWER_STATE powerState() const;

  // ---- usb::UsbDeviceBackend
  std::vector<BYTE> deviceDescriptor() final;
  std::vector<BYTE> configurationDescriptor(UCHAR index) final;
  usb::ControlResult controlTransfer(const usb::ControlSetup& setup, std::span<BYTE> data) final;
  void submitTransfer(std::shared_ptr<usb::UsbTransfer> transfer) final;
  void cancelTransfer(const std::shared_ptr<usb::UsbTransfer>& transfer) final;
  void abortEndpoint(UCHAR endpoint) final;
  USBD_STATUS resetEndpoint(UCHAR endpoint) final;
  void powerStateChanged(DEVICE_POWER_STATE state) final;
  // Empties the endpoints: IN data an earlier connection left unread goes with the power.
  void connected() final;

 protected:
  // A control request on the default pipe; unhandled requests stall.
  virtual usb::ControlResult onControl(const usb::ControlSetup& setup, std::span<BYTE> data);
  // Data written to a bulk or interrupt OUT endpoint.
  virtual USBD_STATUS onBulkOut(UCHAR endpoint, std::span<const BYTE> data);
  // An IN read is waiting on `endpoint` (a streaming model may queue data now).
  virtual void onInRequested(UCHAR endpoint);
  virtual void onEndpointReset(UCHAR endpoint);
  virtual void onPowerState(DEVICE_POWER_STATE state);
  // An empty chunk with the room of one that reads have taken (or none), for the next queueIn: a
  // streaming model fills one chunk after another of much the same size.
  std::vector<BYTE> spareChunk();

 private:
  struct Endpoint {
    std::deque<std::shared_ptr<usb::UsbTransfer>> reads;
    std::deque<std::vector<BYTE>> data;
  };
  // Completes waiting reads on `endpoint` with queued data, oldest first, one at a time.
  void serve(UCHAR endpoint);
  // Keeps a chunk that a read has taken, for spareChunk().
  void keepSpare(std::vector<BYTE> chunk);

  FaultSwitchboard faults_;
  mutable std::mutex mu_;
  // Held while a read is completed so completions leave in queue order (recursive: a completion
  // routine may submit the next read, which is served inline).
  std::recursive_mutex completionMu_;
  std::vector<BYTE> deviceDescriptor_;
  std::vector<BYTE> configurationDescriptor_;
  std::map<UCHAR, Endpoint> endpoints_;
  std::vector<std::vector<BYTE>> spareChunks_;
  bool unplugged_ = false;
  DEVICE_POWER_STATE power_ = PowerDeviceD0;
};

}  // namespace sim
