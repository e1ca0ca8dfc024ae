/*
 * Bridges libusb to the emulated USB bus: one class serves an opened device's descriptors,
 * requests and transfers, the other owns the libusb context and its two threads. A submitted
 * transfer waits in a pending map beside its buffer until the event thread completes it, and only
 * then is the result handed to the bus. The device's mutex guards that map, the count of running
 * completions and the gone flag, and it is let go before anything that may call gone(), which
 * takes it again. Plug events are queued by the event thread and delivered by the notify thread.
 * Devices must be destroyed before the host, because closing one waits for completions that the
 * event thread delivers.
 */
#include "platform/usb/libusb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace usb {

namespace {

// Control requests that get no answer in this time have failed (the device hangs or is going).
constexpr unsigned kControlTimeoutMs = 5000;

// Descriptors carry 16-bit fields low byte first, whatever the host's order: 0x0210 goes out as 10
// 02.
void put16(std::vector<BYTE>& out, std::uint16_t v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}

void putExtra(std::vector<BYTE>& out, const unsigned char* extra, int length) {
  if (extra && length > 0) out.insert(out.end(), extra, extra + length);
}

// The device descriptor's 18 bytes from libusb's parsed copy (libusb gives them in host order).
std::vector<BYTE> rawDeviceDescriptor(const libusb_device_descriptor& d) {
  // The order is that of the USB device descriptor, and the pieces add up to its 18 bytes: 2 + 2 +
  // 4 + 2 + 2 + 2 + 4.
  std::vector<BYTE> out{d.bLength, d.bDescriptorType};
  put16(out, d.bcdUSB);
  out.insert(out.end(), {d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0});
  put16(out, d.idVendor);
  put16(out, d.idProduct);
  put16(out, d.bcdDevice);
  out.insert(out.end(), {d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations});
  return out;
}

// The whole configuration descriptor, as the device sends it, from libusb's parsed copy: the
// configuration, then each interface setting with its class descriptors and endpoints.
std::vector<BYTE> rawConfiguration(const libusb_config_descriptor& c, std::map<UCHAR, UCHAR>* endpointTypes) {
  // Bytes 2 and 3 hold the total length, which is known only once everything has been appended, so
  // they start as zero and are filled in at the end.
  std::vector<BYTE> out{9, LIBUSB_DT_CONFIG, 0, 0, c.bNumInterfaces, c.bConfigurationValue, c.iConfiguration,
                        c.bmAttributes, c.MaxPower};
  putExtra(out, c.extra, c.extra_length);
  for (int i = 0; i < c.bNumInterfaces; ++i) {
    const libusb_interface& itf = c.interface[i];
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const libusb_interface_descriptor& id = itf.altsetting[a];
      out.insert(out.end(), {9, LIBUSB_DT_INTERFACE, id.bInterfaceNumber, id.bAlternateSetting, id.bNumEndpoints,
                             id.bInterfaceClass, id.bInterfaceSubClass, id.bInterfaceProtocol, id.iInterface});
      putExtra(out, id.extra, id.extra_length);
      for (int e = 0; e < id.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ed = id.endpoint[e];
        // Audio endpoint descriptors are two bytes longer than the usual seven. The length byte
        // written is 9 or 7 to match the bytes that follow, so a parser stepping by length lands
        // on the next descriptor.
        const bool audio = ed.bLength >= 9;
        out.insert(out.end(), {static_cast<BYTE>(audio ? 9 : 7), LIBUSB_DT_ENDPOINT, ed.bEndpointAddress, ed.bmAttributes});
        put16(out, ed.wMaxPacketSize);
        out.push_back(ed.bInterval);
        if (audio) out.insert(out.end(), {ed.bRefresh, ed.bSynchAddress});
        putExtra(out, ed.extra, ed.extra_length);
        (*endpointTypes)[ed.bEndpointAddress] = ed.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
      }
    }
  }
  // The total length field is 16 bits wide, hence the cap. One interface with two plain endpoints
  // and no extra descriptors gives 9 + 9 + 7 + 7 = 32, stored as 20 00.
  const std::size_t total = std::min<std::size_t>(out.size(), 0xFFFF);
  out[2] = static_cast<BYTE>(total);
  out[3] = static_cast<BYTE>(total >> 8);
  return out;
}

// Bus 1 with ports 2 and 3 gives "1-2.3". With no port numbers, as for a root hub or a failed
// query, the loop adds nothing and the path is the bus number alone.
std::string busPathOf(libusb_device* device) {
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  std::string path = std::to_string(libusb_get_bus_number(device));
  for (int i = 0; i < n; ++i) path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return path;
}

std::string readSerial(libusb_device_handle* handle, std::uint8_t index) {
  // In USB descriptors string index 0 means that there is no such string, so the device is not
  // asked.
  if (!index) return {};
  unsigned char text[128];
  const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
  return n > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// ---- LibusbDevice

std::unique_ptr<LibusbDevice> LibusbDevice::open(libusb_device* device, std::string* error, int* code) {
  std::unique_ptr<LibusbDevice> d(new LibusbDevice);
  libusb_device_descriptor desc;
  int r = libusb_get_device_descriptor(device, &desc);
  if (r == 0) r = libusb_open(device, &d->handle_);
  if (r != 0) {
    // Returning null destroys the half-made device, and its destructor closes any handle that is
    // not null.
    d->handle_ = nullptr;
    if (error) *error = libusb_strerror(static_cast<libusb_error>(r));
    if (code) *code = r;
    return nullptr;
  }
  // This reference keeps the libusb device valid after the caller drops its own; the destructor
  // gives it back after closing the handle.
  d->device_ = libusb_ref_device(device);
  // Claiming an interface then detaches a kernel driver bound to it, and releasing the interface
  // attaches the driver again. The result is ignored, as some platforms do not support this.
  libusb_set_auto_detach_kernel_driver(d->handle_, 1);
  d->deviceDescriptor_ = rawDeviceDescriptor(desc);
  for (std::uint8_t i = 0; i < desc.bNumConfigurations; ++i) {
    libusb_config_descriptor* config = nullptr;
    // Stops at the first unreadable configuration instead of skipping it, so that a position in
    // configurations_ stays equal to the descriptor index.
    if (libusb_get_config_descriptor(device, i, &config) != 0) break;
    d->configurations_.push_back(rawConfiguration(*config, &d->endpointTypes_));
    libusb_free_config_descriptor(config);
  }
  d->info_.vendorId = desc.idVendor;
  d->info_.productId = desc.idProduct;
  d->info_.busPath = busPathOf(device);
  d->info_.serial = readSerial(d->handle_, desc.iSerialNumber);
  return d;
}

// Must not run on the event thread: it waits there for completions that only that thread can
// deliver. Interfaces are released and the handle closed only after the wait, since running
// transfers still use the handle.
LibusbDevice::~LibusbDevice() {
  {
    std::unique_lock lock(mu_);
    for (auto& [lt, p] : pending_) libusb_cancel_transfer(lt);
    // Each cancelled transfer completes on the event thread, which frees it; a completion that has
    // taken its transfer out of the list still runs into the bus and this device until it ends.
    idle_.wait(lock, [&] { return pending_.empty() && completing_ == 0; });
  }
  releaseInterfaces();
  if (handle_) libusb_close(handle_);
  if (device_) libusb_unref_device(device_);
}

void LibusbDevice::releaseInterfaces() {
  for (int i : claimed_) libusb_release_interface(handle_, i);
  claimed_.clear();
}

void LibusbDevice::gone() {
  {
    // The flag makes the unplug happen once, however many failing requests report it. The bus is
    // told after the lock is let go, because a call back into cancelTransfer or abortEndpoint
    // would lock the same non-recursive mutex.
    std::lock_guard g(mu_);
    if (gone_) return;
    gone_ = true;
  }
  unplugFromHost();
}

bool LibusbDevice::isGone() const {
  std::lock_guard g(mu_);
  return gone_;
}

// More than a translation: "no device" also runs gone(), which locks mu_, so callers must not hold
// that mutex. Some callers use it for this effect alone and drop the result.
USBD_STATUS LibusbDevice::statusOf(int error) {
  switch (error) {
    case LIBUSB_SUCCESS: return USBD_STATUS_SUCCESS;
    case LIBUSB_ERROR_PIPE: return USBD_STATUS_STALL_PID;
    case LIBUSB_ERROR_TIMEOUT: return USBD_STATUS_DEV_NOT_RESPONDING;
    case LIBUSB_ERROR_OVERFLOW: return USBD_STATUS_BABBLE_DETECTED;
    case LIBUSB_ERROR_INVALID_PARAM: return USBD_STATUS_INVALID_PARAMETER;
    case LIBUSB_ERROR_NO_DEVICE:
      gone();
      return USBD_STATUS_DEVICE_GONE;
    default: return USBD_STATUS_XACT_ERROR;
  }
}

std::vector<BYTE> LibusbDevice::deviceDescriptor() { return deviceDescriptor_; }

std::vector<BYTE> LibusbDevice::configurationDescriptor(UCHAR index) {
  return index < configurations_.size() ? configurations_[index] : std::vector<BYTE>{};
}

std::vector<BYTE> LibusbDevice::stringDescriptor(UCHAR index, USHORT languageId) {
  // A descriptor's length is a single byte, so 255 bytes hold the longest one.
  unsigned char buffer[255];
  const int n = libusb_get_string_descriptor(handle_, index, languageId, buffer, sizeof buffer);
  // A string descriptor starts with two bytes of length and type, so a shorter answer holds
  // nothing usable. Only negative results are errors to be checked for a lost device.
  if (n < 2) {
    if (n < 0) statusOf(n);
    return {};
  }
  return std::vector<BYTE>(buffer, buffer + n);
}

void LibusbDevice::configurationSelected(UCHAR value) {
  // No UCHAR equals -1, so when the query fails the configuration is set anyway.
  int current = -1;
  libusb_get_configuration(handle_, &current);
  // Setting the configuration in force again would reset the device's endpoints for nothing.
  if (current != value) libusb_set_configuration(handle_, value);
  releaseInterfaces();
  for (const std::vector<BYTE>& config : configurations_) {
    // Byte 5 is the configuration's value and byte 4 its number of interfaces. The value is not
    // the index: a device's only configuration usually has index 0 and value 1.
    if (config.size() < 9 || config[5] != value) continue;
    for (int i = 0; i < config[4]; ++i) {
      const int r = libusb_claim_interface(handle_, i);
      if (r == 0)
        claimed_.push_back(i);
      else
        statusOf(r);
    }
  }
}

// Blocks the caller until the device answers or the timeout ends. The length sent is the size of
// `data`, and on success the count returned may be smaller, since a device may answer with less.
ControlResult LibusbDevice::controlTransfer(const ControlSetup& setup, std::span<BYTE> data) {
  const int r = libusb_control_transfer(handle_, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                                        data.data(), static_cast<std::uint16_t>(data.size()), kControlTimeoutMs);
  if (r < 0) return {statusOf(r), 0};
  return {USBD_STATUS_SUCCESS, static_cast<ULONG>(r)};
}

// libusb takes a plain function, so the device travels in user_data, where submitTransfer put it.
void LibusbDevice::onTransferDone(libusb_transfer* lt) { static_cast<LibusbDevice*>(lt->user_data)->transferDone(lt); }

void LibusbDevice::transferDone(libusb_transfer* lt) {
  Pending p;
  {
    // Taking the entry out and raising completing_ happen under one lock, so the destructor can
    // never see an empty list while this completion still runs. The entry is there because
    // submitTransfer holds the same lock until it is stored and submitted.
    std::lock_guard g(mu_);
    auto it = pending_.find(lt);
    p = std::move(it->second);
    pending_.erase(it);
    ++completing_;
  }
  USBD_STATUS status;
  switch (lt->status) {
    case LIBUSB_TRANSFER_COMPLETED: status = USBD_STATUS_SUCCESS; break;
    case LIBUSB_TRANSFER_CANCELLED: status = USBD_STATUS_CANCELED; break;
    case LIBUSB_TRANSFER_STALL: status = USBD_STATUS_STALL_PID; break;
    case LIBUSB_TRANSFER_OVERFLOW: status = USBD_STATUS_BABBLE_DETECTED; break;
    case LIBUSB_TRANSFER_TIMED_OUT: status = USBD_STATUS_DEV_NOT_RESPONDING; break;
    case LIBUSB_TRANSFER_NO_DEVICE: status = USBD_STATUS_DEVICE_GONE; break;
    default: status = USBD_STATUS_XACT_ERROR; break;
  }
  // Status and length are read before the transfer is freed below. The data itself lives in
  // p.buffer, which outlasts the freed transfer.
  const ULONG actual = static_cast<ULONG>(std::max(lt->actual_length, 0));
  libusb_free_transfer(lt);
  // Called without the lock, which gone() takes itself.
  if (status == USBD_STATUS_DEVICE_GONE) gone();
  // A transfer the bus has ended (cancelled, aborted, gone) ignores this.
  if (p.transfer->in())
    p.transfer->completeIn(status, std::span<const BYTE>(p.buffer.data(), std::min<std::size_t>(actual, p.buffer.size())));
  else
    p.transfer->completeOut(status, actual);
  // Drops the reference while completing_ still counts this completion, so that if it is the last
  // one, the transfer is destroyed while the device still exists.
  p.transfer.reset();
  // Notified under the lock: once it is let go, the device may be gone.
  std::lock_guard g(mu_);
  if (--completing_ == 0 && pending_.empty()) idle_.notify_all();
}

// Takes bulk and interrupt endpoints only; an unknown address or another type fails at once. Each
// refusal ends the transfer through fail(), and an accepted one is ended later by transferDone().
void LibusbDevice::submitTransfer(std::shared_ptr<UsbTransfer> transfer) {
  const auto type = endpointTypes_.find(transfer->endpoint());
  if (type == endpointTypes_.end() ||
      (type->second != LIBUSB_TRANSFER_TYPE_BULK && type->second != LIBUSB_TRANSFER_TYPE_INTERRUPT)) {
    transfer->fail(USBD_STATUS_INVALID_PIPE_HANDLE);
    return;
  }
  // The argument is the number of isochronous packets, which bulk and interrupt transfers do not
  // have.
  libusb_transfer* lt = libusb_alloc_transfer(0);
  if (!lt) {
    transfer->fail(USBD_STATUS_REQUEST_FAILED);
    return;
  }
  Pending p;
  p.transfer = transfer;
  p.lt = lt;
  // An in transfer gets room for the requested length; an out transfer gets a copy of its data,
  // which stays put until libusb is done.
  if (transfer->in())
    p.buffer.resize(transfer->length());
  else
    p.buffer.assign(transfer->outData().begin(), transfer->outData().end());
  // Taken before p moves into the map. Moving a vector hands over its storage, so the pointer
  // given to libusb stays valid.
  unsigned char* buffer = p.buffer.data();
  const int length = static_cast<int>(p.buffer.size());
  // The final 0 means no timeout: an interrupt read may wait for as long as the device is silent,
  // until data comes or it is cancelled.
  if (type->second == LIBUSB_TRANSFER_TYPE_BULK)
    libusb_fill_bulk_transfer(lt, handle_, transfer->endpoint(), buffer, length, onTransferDone, this, 0);
  else
    libusb_fill_interrupt_transfer(lt, handle_, transfer->endpoint(), buffer, length, onTransferDone, this, 0);
  int r;
  {
    // Held across the submit: the transfer may complete on the event thread at once, and that
    // completion must find it.
    std::lock_guard g(mu_);
    // Checked under the lock that gone() sets the flag under, so nothing is submitted once the
    // device is marked as gone.
    if (gone_) {
      r = LIBUSB_ERROR_NO_DEVICE;
    } else {
      pending_.emplace(lt, std::move(p));
      r = libusb_submit_transfer(lt);
      // A failed submit brings no completion, so the entry is removed here. `transfer` still holds
      // the request for the fail() below.
      if (r != 0) pending_.erase(lt);
    }
  }
  if (r != 0) {
    libusb_free_transfer(lt);
    transfer->fail(statusOf(r));
  }
}

// Only asks for the cancel: the entry stays in the list until transferDone() reports how the
// transfer ended. A transfer that is not pending matches nothing.
void LibusbDevice::cancelTransfer(const std::shared_ptr<UsbTransfer>& transfer) {
  // Under the lock: the transfer cannot be freed by its completion meanwhile.
  std::lock_guard g(mu_);
  for (auto& [lt, p] : pending_)
    if (p.transfer == transfer) libusb_cancel_transfer(lt);
}

// The address includes the direction bit, so aborting 0x81 leaves transfers on 0x01 running.
void LibusbDevice::abortEndpoint(UCHAR endpoint) {
  std::lock_guard g(mu_);
  for (auto& [lt, p] : pending_)
    if (p.transfer->endpoint() == endpoint) libusb_cancel_transfer(lt);
}

USBD_STATUS LibusbDevice::resetEndpoint(UCHAR endpoint) { return statusOf(libusb_clear_halt(handle_, endpoint)); }

NTSTATUS LibusbDevice::resetPort() {
  const int r = libusb_reset_device(handle_);
  if (r == 0) return STATUS_SUCCESS;
  // The device came back as another one (its descriptors changed), or has gone: either way this
  // one has left the bus.
  if (r == LIBUSB_ERROR_NOT_FOUND || r == LIBUSB_ERROR_NO_DEVICE) {
    gone();
    return STATUS_NO_SUCH_DEVICE;
  }
  return STATUS_UNSUCCESSFUL;
}

// ---- LibusbHost

struct LibusbHotplug {
  // Runs on the event thread, so it only queues the change. Returning 0 keeps the callback
  // registered; 1 would remove it.
  static int LIBUSB_CALL callback(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self) {
    static_cast<LibusbHost*>(self)->changed(device, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    return 0;
  }
};

std::unique_ptr<LibusbHost> LibusbHost::start(Events events, std::string* error) {
  std::unique_ptr<LibusbHost> host(new LibusbHost);
  host->events_ = std::move(events);
  int r = libusb_init(&host->ctx_);
  if (r != 0) {
    host->ctx_ = nullptr;
    if (error) *error = std::string("libusb cannot start (") + libusb_strerror(static_cast<libusb_error>(r)) + ")";
    return nullptr;
  }
  host->watching_ = true;
  host->notifyThread_ = std::thread([h = host.get()] { h->notifyLoop(); });
  host->eventThread_ = std::thread([h = host.get()] { h->eventLoop(); });
  if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    libusb_hotplug_callback_handle handle;
    // Registered after both threads have started, so changes are handled from the first one.
    // Without the enumerate flag, devices already plugged in are not reported; presentDevices()
    // lists those.
    r = libusb_hotplug_register_callback(
        host->ctx_,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, LibusbHotplug::callback, host.get(), &handle);
    if (r == 0) {
      host->hotplugHandle_ = handle;
      host->hotplugRegistered_ = true;
    }
  }
  return host;
}

std::vector<libusb_device*> LibusbHost::presentDevices() {
  std::vector<libusb_device*> out;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx_, &list);
  // Takes a reference for the caller, because freeing the list with 1 drops the list's own
  // references.
  for (ssize_t i = 0; i < n; ++i) out.push_back(libusb_ref_device(list[i]));
  if (n >= 0) libusb_free_device_list(list, 1);
  return out;
}

// The join waits for a handler that is still running, so this must not be called from `arrived` or
// `left`. A callback that slips in after the deregistration finds stopping_ set and queues
// nothing.
void LibusbHost::stopWatching() {
  if (hotplugRegistered_) libusb_hotplug_deregister_callback(ctx_, hotplugHandle_);
  hotplugRegistered_ = false;
  {
    std::lock_guard g(mu_);
    // Lets the destructor call this again after an explicit stop without joining the thread twice.
    if (!watching_) return;
    watching_ = false;
    stopping_ = true;
  }
  changed_.notify_all();
  notifyThread_.join();
}

LibusbHost::~LibusbHost() {
  stopWatching();
  // The flag is set before the event thread is woken, so its loop sees it on the next check.
  __atomic_store_n(&eventStop_, 1, __ATOMIC_SEQ_CST);
  libusb_interrupt_event_handler(ctx_);
  eventThread_.join();
  // Changes never delivered still hold device references, which must go before the context ends.
  for (Change& c : changes_) libusb_unref_device(c.device);
  libusb_exit(ctx_);
}

void LibusbHost::changed(libusb_device* device, bool arrived) {
  {
    std::lock_guard g(mu_);
    if (stopping_) return;
    // The reference keeps the device valid until the notify thread gets to it, after this callback
    // has returned.
    changes_.push_back({libusb_ref_device(device), arrived});
  }
  changed_.notify_all();
}

void LibusbHost::eventLoop() {
  while (!__atomic_load_n(&eventStop_, __ATOMIC_SEQ_CST)) {
    // Waits at most 0.2 seconds, so the stop flag is seen soon even if the wake-up is missed.
    timeval tv{0, 200000};
    libusb_handle_events_timeout_completed(ctx_, &tv, &eventStop_);
  }
}

void LibusbHost::notifyLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !changes_.empty(); });
    // Checked before the queue, so changes still waiting at the stop are not delivered.
    if (stopping_) return;
    Change c = changes_.front();
    changes_.erase(changes_.begin());
    // The handlers run unlocked so that they may take their time while the event thread goes on
    // queueing. One thread taking from the front keeps the order of events.
    lock.unlock();
    if (c.arrived && events_.arrived) events_.arrived(c.device);
    if (!c.arrived && events_.left) events_.left(c.device);
    libusb_unref_device(c.device);
    lock.lock();
  }
}

LibusbDeviceInfo LibusbHost::describe(libusb_device* device) {
  LibusbDeviceInfo info;
  libusb_device_descriptor desc;
  if (libusb_get_device_descriptor(device, &desc) != 0) return info;
  info.vendorId = desc.idVendor;
  info.productId = desc.idProduct;
  info.busPath = busPathOf(device);
  libusb_device_handle* handle = nullptr;
  // Only the serial needs the device opened. If that fails, the ids and bus path are still
  // returned.
  if (desc.iSerialNumber && libusb_open(device, &handle) == 0) {
    info.serial = readSerial(handle, desc.iSerialNumber);
    libusb_close(handle);
  }
  return info;
}

}  // namespace usb
