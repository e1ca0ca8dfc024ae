#include "tests/usb_libusb/umockdev_bed.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace usbbed {

namespace {

int errnoFor(USBD_STATUS s) {
  if (USBD_SUCCESS(s)) return 0;
  if (s == USBD_STATUS_STALL_PID || s == USBD_STATUS_ENDPOINT_HALTED) return EPIPE;
  if (s == USBD_STATUS_DEVICE_GONE) return ENODEV;
  if (s == USBD_STATUS_CANCELED) return ENOENT;
  if (s == USBD_STATUS_BABBLE_DETECTED) return EOVERFLOW;
  if (s == USBD_STATUS_ERROR_SHORT_TRANSFER) return EREMOTEIO;
  return EPROTO;
}

std::string hex(const std::vector<BYTE>& bytes) {
  std::string out;
  char b[3];
  for (BYTE v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

// What a garbling device answers: the same pseudo-random bytes each time (xorshift from a fixed
// seed), nothing like a reply, a descriptor or a transport stream packet.
void fillGarbage(BYTE* out, std::size_t length) {
  std::uint32_t x = 0x2545F491u;
  for (std::size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<BYTE>(x >> 24);
  }
}

// A device with a serial number of the test's choosing: the device's own answers, but for its
// device descriptor's serial-number index and the string descriptors that index and the language
// table are.
class SerialFace final : public usb::UsbDeviceBackend {
 public:
  static constexpr UCHAR kSerialIndex = 0x7E;  // past any string the simulated boards name
  SerialFace(usb::UsbDeviceBackend& device, const std::string& serial) : device_(device) {
    text_ = {0, 3};
    for (char c : serial.substr(0, 126)) {
      text_.push_back(static_cast<BYTE>(c));
      text_.push_back(0);
    }
    text_[0] = static_cast<BYTE>(text_.size());
  }
  std::vector<BYTE> deviceDescriptor() override {
    std::vector<BYTE> d = device_.deviceDescriptor();
    if (d.size() > 16) d[16] = kSerialIndex;
    return d;
  }
  std::vector<BYTE> configurationDescriptor(UCHAR index) override { return device_.configurationDescriptor(index); }
  std::vector<BYTE> stringDescriptor(UCHAR index, USHORT languageId) override {
    return device_.stringDescriptor(index, languageId);
  }
  void configurationSelected(UCHAR value) override { device_.configurationSelected(value); }
  usb::ControlResult controlTransfer(const usb::ControlSetup& setup, std::span<BYTE> data) override {
    constexpr UCHAR kGetDescriptor = 6;
    constexpr int kString = 3;
    const UCHAR index = static_cast<UCHAR>(setup.wValue & 0xFF);
    if (setup.bmRequestType == 0x80 && setup.bRequest == kGetDescriptor && setup.wValue >> 8 == kString &&
        (index == 0 || index == kSerialIndex)) {
      static const std::vector<BYTE> kLanguages = {4, 3, 0x09, 0x04};  // US English
      const std::vector<BYTE>& answer = index == 0 ? kLanguages : text_;
      const std::size_t n = std::min(answer.size(), data.size());
      std::memcpy(data.data(), answer.data(), n);
      return {USBD_STATUS_SUCCESS, static_cast<ULONG>(n)};
    }
    return device_.controlTransfer(setup, data);
  }
  void submitTransfer(std::shared_ptr<usb::UsbTransfer> transfer) override { device_.submitTransfer(std::move(transfer)); }
  void cancelTransfer(const std::shared_ptr<usb::UsbTransfer>& transfer) override { device_.cancelTransfer(transfer); }
  void abortEndpoint(UCHAR endpoint) override { device_.abortEndpoint(endpoint); }
  USBD_STATUS resetEndpoint(UCHAR endpoint) override { return device_.resetEndpoint(endpoint); }
  void powerStateChanged(DEVICE_POWER_STATE state) override { device_.powerStateChanged(state); }
  NTSTATUS resetPort() override { return device_.resetPort(); }
  void connected() override { device_.connected(); }

 private:
  usb::UsbDeviceBackend& device_;
  std::vector<BYTE> text_;  // the serial's string descriptor
};

// The time a silent device lets a clear halt wait before it fails, as the kernel's own.
constexpr guint kSilentClearHaltMs = 5000;

}  // namespace

// One device node: the board's model behind it and the URBs in flight or ready to reap.
struct Testbed::Device {
  usb::UsbDeviceBackend* backend = nullptr;
  std::string node;
  std::string sysfs;
  std::mutex mu;
  bool gone = false;
  Fault fault = Fault::kNone;
  long vanishLeft = 0;  // kVanish: bulk and interrupt URBs still served
  // setFaultFrom: the fault bulk and interrupt URBs (of one endpoint, or of any: -1) meet once
  // `after` more of them have been served; one switch per endpoint.
  struct LaterFault {
    Fault fault;
    long after;
    int endpoint;
  };
  std::vector<LaterFault> later;
  bool vanished = false;
  std::function<void()> vanish;  // unplugs the device, from a thread of the bed's own
  struct Urb {
    UMockdevIoctlData* data;    // the client's struct usbdevfs_urb, resolved (referenced)
    UMockdevIoctlData* buffer;  // its buffer (referenced; null when empty)
    std::shared_ptr<usb::UsbTransfer> transfer;  // null for control URBs
  };
  std::map<unsigned long, Urb> inFlight;  // by the URB's address in the client
  std::deque<Urb> done;
  struct Counts {
    std::atomic<long> all{0};
    std::mutex mu;
    std::map<unsigned long, long> byRequest;
    std::map<unsigned, long> haltsCleared;  // by endpoint
  };
  Counts* served = nullptr;
  // The emulated node is always ready to poll, so libusb asks to reap again and again while URBs are
  // in flight. A reap that finds nothing waits on the bed's thread until a URB ends or
  // kReapWaitMs pass, as the kernel's poll would have kept libusb waiting.
  // With nothing in flight a reap is answered at once, though libusb's event thread then asks
  // round and round while a device is idle (about three empty reaps per URB during a receiver's
  // firmware download): the client's requests on one node are served one at a time, so a reap held
  // then would hold back the node's next submit by up to kReapWaitMs (every URB of a download
  // took 20 ms more, a six-receiver start went from under a minute to eight).
  static constexpr guint kReapWaitMs = 20;
  GMainContext* context = nullptr;        // the bed's thread
  UMockdevIoctlClient* reaper = nullptr;  // a reap waiting (referenced)
  GSource* reapTimeout = nullptr;
  // Synchronous requests a silent device holds until their timeout (or its leaving) ends them.
  struct Held {
    UMockdevIoctlClient* client;  // referenced
    GSource* timeout;             // referenced; null: no timeout
  };
  std::map<unsigned long, Held> held;
  unsigned long nextHeld = 1;

  static usbdevfs_urb* urbOf(const Urb& u) { return reinterpret_cast<usbdevfs_urb*>(u.data->data); }

  // With mu held: the URB ends with `error` (0 or an errno) and waits to be reaped.
  void finishLocked(unsigned long address, int error, int actual) {
    auto it = inFlight.find(address);
    if (it == inFlight.end()) return;
    usbdevfs_urb* urb = urbOf(it->second);
    urb->status = -error;
    urb->actual_length = actual;
    done.push_back(it->second);
    inFlight.erase(it);
    if (reaper) wakeReaperLocked(0);
  }

  // With mu held: serves the waiting reap on the bed's thread after `ms`.
  void wakeReaperLocked(guint ms) {
    GSource* source = ms ? g_timeout_source_new(ms) : g_idle_source_new();
    g_source_set_callback(source, &Device::onWake, this, nullptr);
    g_source_attach(source, context);
    if (ms) {
      reapTimeout = source;
    } else {
      g_source_unref(source);
    }
  }

  static gboolean onWake(gpointer self) {
    static_cast<Device*>(self)->serveReaper();
    return G_SOURCE_REMOVE;
  }

  // Holds a synchronous request unanswered: ETIMEDOUT after `ms` (0: never), ENODEV if the device
  // leaves first. The bed's thread goes on serving meanwhile.
  gboolean hold(UMockdevIoctlClient* client, guint ms) {
    std::lock_guard g(mu);
    if (!context) context = g_main_context_ref_thread_default();
    const unsigned long id = nextHeld++;
    Held h{static_cast<UMockdevIoctlClient*>(g_object_ref(client)), nullptr};
    if (ms) {
      h.timeout = g_timeout_source_new(ms);
      struct Ticket {
        Device* device;
        unsigned long id;
      };
      g_source_set_callback(
          h.timeout,
          [](gpointer p) -> gboolean {
            auto* t = static_cast<Ticket*>(p);
            t->device->release(t->id, ETIMEDOUT);
            return G_SOURCE_REMOVE;
          },
          new Ticket{this, id}, [](gpointer p) { delete static_cast<Ticket*>(p); });
      g_source_attach(h.timeout, context);
    }
    held.emplace(id, h);
    return TRUE;
  }

  // Ends a held request (`id`; 0: all of them) with `error`.
  void release(unsigned long id, int error) {
    std::vector<Held> ending;
    {
      std::lock_guard g(mu);
      for (auto it = held.begin(); it != held.end();) {
        if (id == 0 || it->first == id) {
          ending.push_back(it->second);
          it = held.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Held& h : ending) {
      if (h.timeout) {
        g_source_destroy(h.timeout);
        g_source_unref(h.timeout);
      }
      umockdev_ioctl_client_complete(h.client, -1, error);
      g_object_unref(h.client);
    }
  }

  // The waiting reap takes the oldest finished URB, or goes back empty-handed.
  void serveReaper() {
    std::unique_lock lock(mu);
    UMockdevIoctlClient* client = std::exchange(reaper, nullptr);
    if (reapTimeout) {
      g_source_destroy(reapTimeout);
      g_source_unref(reapTimeout);
      reapTimeout = nullptr;
    }
    if (!client) return;
    if (done.empty()) {
      const int error = gone ? ENODEV : EAGAIN;
      lock.unlock();
      umockdev_ioctl_client_complete(client, -1, error);
      g_object_unref(client);
      return;
    }
    Urb u = done.front();
    done.pop_front();
    lock.unlock();
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(slot, 0, u.data);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(client);
    if (u.buffer) g_object_unref(u.buffer);
    g_object_unref(u.data);
  }

  static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<Device*>(self)->ioctl(client);
  }

  gboolean ioctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    ++served->all;
    {
      std::lock_guard g(served->mu);
      ++served->byRequest[request];
    }
    auto answer = [&](long result, int error) {
      umockdev_ioctl_client_complete(client, result, error);
      return TRUE;
    };
    Fault now;
    {
      std::lock_guard g(mu);
      if (gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_RELEASEINTERFACE &&
          request != USBDEVFS_DISCARDURB)
        return answer(-1, ENODEV);
      now = fault;
    }
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(__u32), nullptr);
        const __u32 caps = USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        std::memcpy(d->data, &caps, sizeof caps);
        return answer(0, 0);
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:  // no kernel driver to disconnect
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_SETINTERFACE:
        return answer(0, 0);
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:
        return answer(-1, ENODATA);  // no kernel driver holds the interface
      case USBDEVFS_SETCONFIGURATION: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        unsigned int value;
        std::memcpy(&value, d->data, sizeof value);
        backend->configurationSelected(static_cast<UCHAR>(value));
        return answer(0, 0);
      }
      case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        unsigned int endpoint;
        std::memcpy(&endpoint, d->data, sizeof endpoint);
        {
          std::lock_guard g(served->mu);
          ++served->haltsCleared[endpoint];
        }
        if (now == Fault::kSilence) return hold(client, kSilentClearHaltMs);
        const int error = errnoFor(backend->resetEndpoint(static_cast<UCHAR>(endpoint)));
        return answer(error ? -1 : 0, error);
      }
      case USBDEVFS_RESET: {
        const NTSTATUS s = backend->resetPort();
        return answer(NT_SUCCESS(s) ? 0 : -1, NT_SUCCESS(s) ? 0 : EIO);
      }
      case USBDEVFS_CONTROL: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
        auto* c = reinterpret_cast<usbdevfs_ctrltransfer*>(d->data);
        std::span<BYTE> data;
        if (c->wLength) {
          UMockdevIoctlData* b = umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_ctrltransfer, data), c->wLength, nullptr);
          data = std::span<BYTE>(b->data, c->wLength);
        }
        if (now == Fault::kStall) return answer(-1, EPIPE);
        if (now == Fault::kSilence) return hold(client, c->timeout);
        if (now == Fault::kGarbage) {
          if (c->bRequestType & 0x80) fillGarbage(data.data(), data.size());
          return answer(c->wLength, 0);
        }
        const usb::ControlResult r =
            backend->controlTransfer({c->bRequestType, c->bRequest, c->wValue, c->wIndex, c->wLength}, data);
        const int error = errnoFor(r.status);
        return answer(error ? -1 : static_cast<long>(r.length), error);
      }
      case USBDEVFS_SUBMITURB: return submit(client, arg);
      case USBDEVFS_REAPURBNDELAY: {
        {
          std::lock_guard g(mu);
          if (!context) context = g_main_context_ref_thread_default();
          if (reaper) return answer(-1, EAGAIN);  // one waits already (another thread of the client)
          reaper = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
          if (done.empty() && !gone && !inFlight.empty()) {
            wakeReaperLocked(kReapWaitMs);
            return TRUE;
          }
        }
        serveReaper();
        return TRUE;
      }
      case USBDEVFS_DISCARDURB: {
        unsigned long address = 0;
        std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
        std::shared_ptr<usb::UsbTransfer> transfer;
        {
          std::lock_guard g(mu);
          auto it = inFlight.find(address);
          if (it == inFlight.end()) return answer(-1, EINVAL);
          transfer = it->second.transfer;
          finishLocked(address, ENOENT, 0);
        }
        if (transfer && !transfer->ended()) {
          transfer->fail(USBD_STATUS_CANCELED);  // ended: the model's completion is ignored
          backend->cancelTransfer(transfer);
        }
        return answer(0, 0);
      }
      default:
        std::fprintf(stderr, "usbbed: %s: usbdevfs request 0x%lx not emulated\n", node.c_str(), request);
        return answer(-1, ENOTTY);
    }
  }

  gboolean submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(d->data);
    const int length = urb->buffer_length;
    if (length < 0 || (urb->type == USBDEVFS_URB_TYPE_CONTROL && length < 8)) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    }
    UMockdevIoctlData* b = length ? umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_urb, buffer), length, nullptr) : nullptr;
    const unsigned long address = d->client_addr;
    Urb u{static_cast<UMockdevIoctlData*>(g_object_ref(d)), b ? static_cast<UMockdevIoctlData*>(g_object_ref(b)) : nullptr,
          nullptr};
    BYTE* buffer = b ? b->data : nullptr;
    const UCHAR endpoint = urb->endpoint;
    const bool control = urb->type == USBDEVFS_URB_TYPE_CONTROL;
    const bool in = control ? (buffer[0] & 0x80) : (endpoint & 0x80);
    if (!control && urb->type != USBDEVFS_URB_TYPE_BULK && urb->type != USBDEVFS_URB_TYPE_INTERRUPT) {
      g_object_unref(u.data);
      if (u.buffer) g_object_unref(u.buffer);
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    }
    // A misbehaving device answers without its board.
    Fault now;
    bool leaving = false;
    Fault later = Fault::kNone;  // the later fault this URB meets (setFaultFrom)
    {
      std::lock_guard g(mu);
      now = fault;
      auto switched = std::find_if(this->later.begin(), this->later.end(), [&](const LaterFault& l) {
        return l.fault != Fault::kNone && (l.endpoint < 0 || l.endpoint == endpoint);
      });
      if (!control && now == Fault::kNone && switched != this->later.end()) {
        if (switched->after > 0) {
          --switched->after;
        } else {
          later = switched->fault;
          if (later != Fault::kShort && later != Fault::kLong) now = later;
        }
      }
      if (now == Fault::kVanish && !control && vanishLeft-- <= 0) {
        leaving = true;
      } else if (now != Fault::kNone && now != Fault::kVanish) {
        inFlight[address] = u;
      }
    }
    if (leaving) {
      g_object_unref(u.data);
      if (u.buffer) g_object_unref(u.buffer);
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      leave();
      if (vanish) vanish();
      return TRUE;
    }
    if (now == Fault::kStall || now == Fault::kGarbage || now == Fault::kSilence) {
      umockdev_ioctl_client_complete(client, 0, 0);
      if (now == Fault::kSilence) return TRUE;  // in flight until discarded
      const int data = control ? std::min(buffer[6] | buffer[7] << 8, length - 8) : length;
      if (now == Fault::kGarbage && in && data > 0) fillGarbage(buffer + (control ? 8 : 0), static_cast<std::size_t>(data));
      std::lock_guard g(mu);
      if (now == Fault::kStall)
        finishLocked(address, EPIPE, control ? 8 : 0);
      else
        finishLocked(address, 0, (control ? 8 : 0) + std::max(data, 0));
      return TRUE;
    }
    std::shared_ptr<usb::UsbTransfer> transfer;
    if (!control) {
      std::vector<BYTE> out;
      if (!in && buffer) out.assign(buffer, buffer + length);
      transfer = usb::UsbTransfer::make(
          endpoint, static_cast<ULONG>(length), true, std::move(out),
          [this, address, buffer, length, in, later](USBD_STATUS status, std::span<const BYTE> data, ULONG taken) {
            std::lock_guard g(mu);
            if (!inFlight.count(address)) return;
            // Switched on while the board served it: the URB ends as the fault says.
            if (fault == Fault::kSilence) return;
            if (fault == Fault::kStall) return finishLocked(address, EPIPE, 0);
            if (fault == Fault::kGarbage) {
              if (in && buffer) fillGarbage(buffer, static_cast<std::size_t>(length));
              return finishLocked(address, 0, length);
            }
            int actual = static_cast<int>(taken);
            if (!data.empty()) {
              actual = static_cast<int>(std::min<std::size_t>(data.size(), static_cast<std::size_t>(length)));
              std::memcpy(buffer, data.data(), static_cast<std::size_t>(actual));
              if (data.size() > static_cast<std::size_t>(length)) status = USBD_STATUS_BABBLE_DETECTED;
            }
            if (in && later == Fault::kShort) actual = std::max(0, actual - 2);
            if (in && later == Fault::kLong) status = USBD_STATUS_BABBLE_DETECTED;
            finishLocked(address, errnoFor(status), actual);
          });
      u.transfer = transfer;
    }
    {
      std::lock_guard g(mu);
      inFlight[address] = u;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    if (transfer) {
      backend->submitTransfer(transfer);
      return TRUE;
    }
    // A control URB: the setup packet, then the data stage.
    const usb::ControlSetup setup{buffer[0], buffer[1], static_cast<USHORT>(buffer[2] | buffer[3] << 8),
                                  static_cast<USHORT>(buffer[4] | buffer[5] << 8),
                                  static_cast<USHORT>(std::min(buffer[6] | buffer[7] << 8, length - 8))};
    const usb::ControlResult r = backend->controlTransfer(setup, std::span<BYTE>(buffer + 8, setup.wLength));
    std::lock_guard g(mu);
    // As the kernel counts a control URB: the data stage's bytes, not the setup packet's.
    finishLocked(address, errnoFor(r.status), static_cast<int>(std::min<ULONG>(r.length, setup.wLength)));
    return TRUE;
  }

  // The device has left: what is in flight ends with ENODEV.
  void leave() {
    std::vector<std::shared_ptr<usb::UsbTransfer>> ended;
    {
      std::lock_guard g(mu);
      gone = true;
      while (!inFlight.empty()) {
        if (inFlight.begin()->second.transfer) ended.push_back(inFlight.begin()->second.transfer);
        finishLocked(inFlight.begin()->first, ENODEV, 0);
      }
    }
    for (auto& t : ended) t->fail(USBD_STATUS_DEVICE_GONE);
    release(0, ENODEV);
  }

  ~Device() {
    if (reapTimeout) {
      g_source_destroy(reapTimeout);
      g_source_unref(reapTimeout);
    }
    if (reaper) g_object_unref(reaper);
    for (auto& [id, h] : held) {
      if (h.timeout) {
        g_source_destroy(h.timeout);
        g_source_unref(h.timeout);
      }
      g_object_unref(h.client);
    }
    if (context) g_main_context_unref(context);
    for (auto& [a, u] : inFlight) {
      if (u.transfer) u.transfer->fail(USBD_STATUS_DEVICE_GONE);
    }
    for (auto* list : {&done}) {
      for (Urb& u : *list) {
        g_object_unref(u.data);
        if (u.buffer) g_object_unref(u.buffer);
      }
    }
    for (auto& [a, u] : inFlight) {
      g_object_unref(u.data);
      if (u.buffer) g_object_unref(u.buffer);
    }
  }
};

struct Testbed::Impl {
  UMockdevTestbed* bed = nullptr;
  std::mutex bedMu;  // the bed's records: the test's thread and the remover change them
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<UMockdevIoctlBase*> handlers;
  Device::Counts served;
  // Devices that unplug themselves leave through this thread: their records cannot go from
  // within their own request on the bed's thread.
  std::thread remover;
  std::mutex removeMu;
  std::condition_variable removeWake;
  std::deque<Device*> toRemove;
  bool stopping = false;

  // The device plugged last at `sysfsPath` (a port plugged again has the earlier ones too).
  Device* find(const std::string& sysfsPath) {
    for (auto d = devices.rbegin(); d != devices.rend(); ++d)
      if ((*d)->sysfs == sysfsPath) return d->get();
    return nullptr;
  }
};

Testbed::Testbed() : impl_(std::make_unique<Impl>()) {
  impl_->bed = umockdev_testbed_new();
  impl_->remover = std::thread([impl = impl_.get(), this] {
    std::unique_lock lock(impl->removeMu);
    for (;;) {
      impl->removeWake.wait(lock, [&] { return impl->stopping || !impl->toRemove.empty(); });
      if (impl->toRemove.empty()) return;
      Device* d = impl->toRemove.front();
      impl->toRemove.pop_front();
      lock.unlock();
      remove(d->sysfs);
      {
        std::lock_guard g(d->mu);
        d->vanished = true;
      }
      lock.lock();
    }
  });
}

Testbed::~Testbed() {
  {
    std::lock_guard g(impl_->removeMu);
    impl_->stopping = true;
  }
  impl_->removeWake.notify_all();
  impl_->remover.join();
  for (auto& d : impl_->devices) umockdev_testbed_detach_ioctl(impl_->bed, d->node.c_str(), nullptr);
  for (UMockdevIoctlBase* h : impl_->handlers) g_object_unref(h);
  g_object_unref(impl_->bed);
  impl_->devices.clear();
}

std::string Testbed::plug(usb::UsbDeviceBackend& device, int port, int address, Fault fault, long vanishAfterUrbs) {
  char node[32];
  std::snprintf(node, sizeof node, "bus/usb/001/%03d", address);
  const std::string sysfs = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
  std::vector<BYTE> descriptors = device.deviceDescriptor();
  const std::vector<BYTE> config = device.configurationDescriptor(0);
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  char numbers[160];
  std::snprintf(numbers, sizeof numbers,
                "E: BUSNUM=001\nE: DEVNUM=%03d\nE: DEVNAME=/dev/%s\nA: busnum=1\nA: devnum=%d\nA: speed=480\n"
                "A: bConfigurationValue=1\n",
                address, node, address);
  const std::string record = "P: " + sysfs + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" + numbers +
                             "H: descriptors=" + hex(descriptors) + "\n";
  GError* error = nullptr;
  auto d = std::make_unique<Device>();
  d->backend = &device;
  d->node = "/dev/" + std::string(node);
  d->sysfs = "/sys" + sysfs;
  d->served = &impl_->served;
  d->fault = fault;
  d->vanishLeft = vanishAfterUrbs;
  d->vanish = [impl = impl_.get(), device = d.get()] {
    {
      std::lock_guard g(impl->removeMu);
      impl->toRemove.push_back(device);
    }
    impl->removeWake.notify_all();
  };
  std::lock_guard bedLock(impl_->bedMu);
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(Device::onIoctl), d.get());
  if (!umockdev_testbed_attach_ioctl(impl_->bed, d->node.c_str(), handler, &error)) {
    std::fprintf(stderr, "usbbed: cannot attach to %s: %s\n", d->node.c_str(), error ? error->message : "?");
    if (error) g_error_free(error);
    g_object_unref(handler);
    return {};
  }
  impl_->handlers.push_back(handler);
  impl_->devices.push_back(std::move(d));
  // The record goes in last: adding it sends the "add" uevent, and a client that opens the node
  // at once must reach the handler, not a plain file.
  if (!umockdev_testbed_add_from_string(impl_->bed, record.c_str(), &error)) {
    std::fprintf(stderr, "usbbed: cannot add %s: %s\n", sysfs.c_str(), error ? error->message : "?");
    if (error) g_error_free(error);
    return {};
  }
  return "/sys" + sysfs;
}

std::string Testbed::plugWithSerial(usb::UsbDeviceBackend& device, int port, int address, const std::string& serial) {
  faces_.push_back(std::make_unique<SerialFace>(device, serial));
  return plug(*faces_.back(), port, address);
}

std::string Testbed::nodePath(const std::string& sysfsPath) {
  Device* d = impl_->find(sysfsPath);
  if (!d) return {};
  gchar* root = umockdev_testbed_get_root_dir(impl_->bed);
  const std::string path = root + d->node;
  g_free(root);
  return path;
}

void Testbed::removeNode(const std::string& sysfsPath) {
  std::lock_guard g(impl_->bedMu);
  const std::string path = nodePath(sysfsPath);
  if (!path.empty() && ::unlink(path.c_str()) != 0) std::perror(("usbbed: " + path).c_str());
}

void Testbed::refuseOpen(const std::string& sysfsPath) {
  std::lock_guard g(impl_->bedMu);
  const std::string path = nodePath(sysfsPath);
  if (!path.empty() && ::chmod(path.c_str(), 0) != 0) std::perror(("usbbed: " + path).c_str());
}

void Testbed::unplug(const std::string& sysfsPath) {
  if (Device* d = impl_->find(sysfsPath)) d->leave();
  remove(sysfsPath);
}

void Testbed::remove(const std::string& sysfsPath) {
  std::lock_guard g(impl_->bedMu);
  umockdev_testbed_uevent(impl_->bed, sysfsPath.c_str(), "remove");
  umockdev_testbed_remove_device(impl_->bed, sysfsPath.c_str());
}

void Testbed::setFault(const std::string& sysfsPath, Fault fault, long vanishAfterUrbs) {
  Device* d = impl_->find(sysfsPath);
  if (!d) return;
  {
    std::lock_guard g(d->mu);
    d->fault = fault;
    d->vanishLeft = vanishAfterUrbs;
  }
  if (fault != Fault::kSilence) d->release(0, ETIMEDOUT);
}

void Testbed::setFaultFrom(const std::string& sysfsPath, Fault fault, long afterUrbs, int endpoint) {
  Device* d = impl_->find(sysfsPath);
  if (!d) return;
  std::lock_guard g(d->mu);
  std::erase_if(d->later, [&](const Device::LaterFault& l) { return endpoint < 0 || l.endpoint == endpoint; });
  d->later.push_back({fault, afterUrbs, endpoint});
}

bool Testbed::vanished(const std::string& sysfsPath) const {
  Device* d = impl_->find(sysfsPath);
  if (!d) return false;
  std::lock_guard g(d->mu);
  return d->vanished;
}

long Testbed::requestsServed() const { return impl_->served.all.load(); }

long Testbed::haltsCleared(int endpoint) const {
  std::lock_guard g(impl_->served.mu);
  const auto it = impl_->served.haltsCleared.find(static_cast<unsigned>(endpoint));
  return it == impl_->served.haltsCleared.end() ? 0 : it->second;
}

long Testbed::requestsServed(unsigned long request) const {
  std::lock_guard g(impl_->served.mu);
  const auto it = impl_->served.byRequest.find(request);
  return it == impl_->served.byRequest.end() ? 0 : it->second;
}

}  // namespace usbbed
