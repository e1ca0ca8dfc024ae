// The device side of the USB bus: what a device model implements so the bus can serve a client
// driver's URBs from it. The bus owns request bookkeeping (IRPs, cancellation, surprise removal);
// the backend sees only descriptors, control requests and transfers.
//
// While the bus calls into the backend, it holds the clock (win32::ClockHold), so virtual time
// does not move while a transfer is being served.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/power.h"
#include "platform/usb/usb.h"

namespace usb {

struct ControlSetup {
  UCHAR bmRequestType;  // bit 7: device to host
  UCHAR bRequest;
  USHORT wValue;
  USHORT wIndex;
  USHORT wLength;
  bool in() const { return bmRequestType & 0x80; }
};

struct ControlResult {
  USBD_STATUS status = USBD_STATUS_SUCCESS;
  ULONG length = 0;  // bytes transferred in the data stage
};

class UsbBusCore;

// A bulk or interrupt transfer handed to the backend. The backend completes it once, at once or
// later, from any thread; a completion after the transfer was cancelled, aborted or removed with the
// device is ignored. OUT data is the bus's own copy, readable for the transfer's whole life.
class UsbTransfer {
 public:
  UCHAR endpoint() const { return endpoint_; }
  bool in() const { return USB_ENDPOINT_DIRECTION_IN(endpoint_); }
  // Bytes the driver asked for (IN) or sent (OUT).
  ULONG length() const { return length_; }
  bool shortTransferOk() const { return shortOk_; }
  std::span<const BYTE> outData() const { return outData_; }
  // IN: delivers up to length() bytes of `data` (more is a babble: truncated, status
  // BABBLE_DETECTED). OUT: `transferred` bytes were taken. Returns false if the transfer had
  // already ended.
  bool completeIn(USBD_STATUS status, std::span<const BYTE> data);
  bool completeOut(USBD_STATUS status, ULONG transferred);
  bool fail(USBD_STATUS status) { return in() ? completeIn(status, {}) : completeOut(status, 0); }
  bool ended() const { return ended_.load(); }

  // A transfer that no bus made: its end goes to `done` (IN data, or the OUT bytes taken) instead,
  // once. For serving a device model from elsewhere than the bus (a usbdevfs emulation in tests).
  using Done = std::function<void(USBD_STATUS status, std::span<const BYTE> in, ULONG outTransferred)>;
  static std::shared_ptr<UsbTransfer> make(UCHAR endpoint, ULONG length, bool shortTransferOk,
                                           std::vector<BYTE> outData, Done done);

 private:
  friend class UsbBusCore;
  UsbTransfer() = default;
  Done done_;
  std::shared_ptr<UsbBusCore> bus_;
  void* irp_ = nullptr;
  void* urb_ = nullptr;
  UCHAR endpoint_ = 0;
  ULONG length_ = 0;
  bool shortOk_ = false;
  std::vector<BYTE> outData_;
  std::atomic<bool> ended_{false};
};

// What the bus offers back to the device: the unplug.
class UsbHostPort {
 public:
  virtual ~UsbHostPort() = default;
  // The device has left the bus (surprise removal): pending requests complete with the device-gone
  // status and new ones fail.
  virtual void deviceRemoved() = 0;
};

// Whether a driver's note says what to do about the fault (its words end with the user's next step),
// so that whoever shows it adds advice of its own only to words that have none.
enum class FaultAdvice { kNone, kSaysWhatToDo };

class UsbDeviceBackend {
 public:
  virtual ~UsbDeviceBackend() = default;

  // The 18-byte device descriptor and the whole configuration descriptor (wTotalLength bytes, with
  // its interface and endpoint descriptors).
  virtual std::vector<BYTE> deviceDescriptor() = 0;
  virtual std::vector<BYTE> configurationDescriptor(UCHAR index) = 0;
  virtual std::vector<BYTE> stringDescriptor(UCHAR index, USHORT languageId) { return {}; }
  virtual void configurationSelected(UCHAR configurationValue) {}
  // A control request on the default pipe: `data` holds wLength bytes (filled for IN, given for OUT).
  virtual ControlResult controlTransfer(const ControlSetup& setup, std::span<BYTE> data) = 0;
  // Queues a transfer on an endpoint; completion is asynchronous.
  virtual void submitTransfer(std::shared_ptr<UsbTransfer> transfer) = 0;
  // The bus has ended the transfer (cancelled or aborted); drop it.
  virtual void cancelTransfer(const std::shared_ptr<UsbTransfer>& transfer) = 0;
  virtual void abortEndpoint(UCHAR endpoint) {}
  // Clears a halt of the endpoint (SYNC_RESET_PIPE_AND_CLEAR_STALL).
  virtual USBD_STATUS resetEndpoint(UCHAR endpoint) { return USBD_STATUS_SUCCESS; }
  virtual void powerStateChanged(DEVICE_POWER_STATE state) {}
  // Resets the device's port (IOCTL_INTERNAL_USB_RESET_PORT): the device keeps its address and
  // configuration. A device that cannot be reset here answers success, as a hub does for a device
  // that needs nothing.
  virtual NTSTATUS resetPort() { return STATUS_SUCCESS; }
  // A device on a real bus: its drivers download the vendor's firmware from the user's files, not
  // the stand-ins they carry for simulated devices (platform/usb/firmware.h).
  virtual bool realHardware() const { return false; }
  // The device has been plugged into a port (the bus calls it before the first request). A device
  // plugged out and in again comes back powered up afresh: a model drops whatever it still held for
  // an earlier connection, such as a reply to a command sent just before the plug was pulled, which
  // the new connection would otherwise read as the answer to its own first command.
  virtual void connected() {}

  // What last went wrong with the device as its driver saw it (the step and what happened, in
  // words for the user), for the host's message when the device fails to start or stops; "" when
  // nothing has. A driver notes it through its bus device (busBackendOf). Each note also goes to
  // the fault listener, if one is set (the host, for its log), outside the device's lock; once the
  // device has been pulled out, a note that repeats the last one word for word does not (each of
  // the requests its leaving ended tells the same).
  void noteFault(std::string what, FaultAdvice advice = FaultAdvice::kNone) {
    note(std::move(what), advice, faultListener_);
  }
  using FaultListener = std::function<void(const std::string&)>;
  void setFaultListener(FaultListener listener) {
    std::lock_guard g(portMu_);
    faultListener_ = std::make_shared<const FaultListener>(std::move(listener));
  }
  std::string lastFault() const {
    std::lock_guard g(portMu_);
    return fault_;
  }
  // Whether the last fault's words say what to do (false when nothing has gone wrong).
  bool lastFaultAdvises() const {
    std::lock_guard g(portMu_);
    return faultAdvises_;
  }
  // The driver has given the device up after its start (it stopped answering, or its stream failed
  // for good): noted as a fault, and the given-up listener (the host, which then removes the device
  // as if it had been pulled out, so that its graphs end and it is no longer listed) hears of it once
  // per connection. The listener runs on the driver's thread, outside the device's lock: it must
  // not wait for the driver.
  void noteGivenUp(std::string what, FaultAdvice advice = FaultAdvice::kNone) {
    std::shared_ptr<const FaultListener> listener;
    {
      std::lock_guard g(portMu_);
      if (!givenUp_) listener = givenUpListener_;
      givenUp_ = true;
    }
    noteFault(what, advice);
    if (listener && *listener) (*listener)(what);
  }
  // Whether the driver has given the device up since its connection began.
  bool givenUp() const {
    std::lock_guard g(portMu_);
    return givenUp_;
  }
  void setGivenUpListener(FaultListener listener) {
    std::lock_guard g(portMu_);
    givenUpListener_ = std::make_shared<const FaultListener>(std::move(listener));
  }
  // A tune the driver could not make for the device's faults (its words name the tuner, how long
  // the tune took, the step that went wrong and what to do): noted as a fault, which the tune
  // listener (the host, which tells the programs as well as its log) hears in place of the fault
  // listener, when one is set. It runs on the driver's thread, outside the device's lock: it must
  // not wait for the driver.
  void noteTuneFailed(std::string what, FaultAdvice advice = FaultAdvice::kNone) {
    std::shared_ptr<const FaultListener> listener;
    {
      std::lock_guard g(portMu_);
      listener = tuneFailedListener_ ? tuneFailedListener_ : faultListener_;
    }
    note(std::move(what), advice, listener);
  }
  void setTuneFailedListener(FaultListener listener) {
    std::lock_guard g(portMu_);
    tuneFailedListener_ = std::make_shared<const FaultListener>(std::move(listener));
  }
  // A tune that failed (noteTuneFailed) has gone through since: the words of its failure, which
  // begin with `wordsBegin`, no longer hold. The listener (the host, which takes them back from
  // the programs' messages) runs on the driver's thread, outside the device's lock.
  void noteTuneWentThrough(const std::string& wordsBegin) {
    std::shared_ptr<const FaultListener> listener;
    {
      std::lock_guard g(portMu_);
      listener = tuneWentThroughListener_;
    }
    if (listener && *listener) (*listener)(wordsBegin);
  }
  void setTuneWentThroughListener(FaultListener listener) {
    std::lock_guard g(portMu_);
    tuneWentThroughListener_ = std::make_shared<const FaultListener>(std::move(listener));
  }

  // Connection to the bus; the bus sets it while the device is attached. The device holds the
  // port only weakly: a bus device that goes away meanwhile is kept whole by an unplug running
  // through it (from a backend's own thread) until that unplug has ended.
  void attachPort(std::shared_ptr<UsbHostPort> port) {
    std::lock_guard g(portMu_);
    if (port) {  // a new connection starts with nothing gone wrong
      fault_.clear();
      faultAdvises_ = false;
      givenUp_ = false;
      left_ = false;
    }
    port_ = port;
  }
  // Whether the device has been pulled out (unplugFromHost) since its connection began.
  bool left() const {
    std::lock_guard g(portMu_);
    return left_;
  }
  // Pulls the plug: the bus completes the device's pending requests with the device-gone status.
  void unplugFromHost() {
    std::shared_ptr<UsbHostPort> p;
    {
      std::lock_guard g(portMu_);
      p = port_.lock();
      left_ = true;
    }
    if (p) p->deviceRemoved();
  }

 private:
  // Keeps the words as the last fault and tells `listener` (read under the lock) of them, outside
  // the lock; once the device has been pulled out, words that repeat the last word for word are
  // kept only.
  void note(std::string what, FaultAdvice advice, const std::shared_ptr<const FaultListener>& chosen) {
    std::shared_ptr<const FaultListener> listener;
    {
      std::lock_guard g(portMu_);
      if (!(left_ && what == fault_)) listener = chosen;
      fault_ = what;
      faultAdvises_ = advice == FaultAdvice::kSaysWhatToDo;
    }
    if (listener && *listener) (*listener)(what);
  }

  mutable std::mutex portMu_;
  std::weak_ptr<UsbHostPort> port_;
  std::string fault_;
  bool faultAdvises_ = false;
  std::shared_ptr<const FaultListener> faultListener_;
  std::shared_ptr<const FaultListener> givenUpListener_;
  std::shared_ptr<const FaultListener> tuneFailedListener_;
  std::shared_ptr<const FaultListener> tuneWentThroughListener_;
  bool givenUp_ = false;
  bool left_ = false;  // pulled out (unplugFromHost) since the connection began
};

}  // namespace usb
