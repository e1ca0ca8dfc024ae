// The per-user host's server. Locks, in this order: mu_ (the sessions, their handles and rings; no
// driver call is made under it), a pin's PinReads::mu or a ring's mu, then the share's (what each
// program holds of the host's bounds, host_share.h).
#include "platform/devices/host_server_internal.h"

namespace devices::serving {

// What is left until `deadline`, in whole milliseconds (0 once it has passed).
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

std::uint32_t envMs(const char* name, std::uint32_t fallback) {
  const char* v = std::getenv(name);
  if (v && *v) return static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
  return fallback;
}

std::uint32_t idleMs() { return envMs(hostlink::kIdleVariable, 3000); }

std::string program(pid_t pid) { return "program " + std::to_string(pid); }

std::string hex32(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

bool Server::startThread(std::thread* thread, std::function<void()> body, std::function<void()> ended,
                         const std::string& what) {
  try {
    *thread = std::thread([body = std::move(body), ended] {
      try {
        body();
      } catch (const std::exception& e) {
        hostLogLimited("failure", std::string("a serving thread failed: ") + e.what());
      }
      ended();
    });
    return true;
  } catch (const std::system_error& e) {
    hostLogLimited("threads", std::string("no thread for ") + what + ": " + e.what());
  } catch (const std::bad_alloc&) {
    hostLogLimited("threads", "no memory for the thread of " + what);
  }
  ended();
  return false;
}

// The calls a program may make, on which handles.
enum class Target { kHost, kFilter, kPin, kFilterOrPin };
struct AllowedCall {
  ULONG code;
  Target target;
};
constexpr AllowedCall kAllowedCalls[] = {
    {ks::IOCTL_KSHOST_ENUMERATE_FILTERS, Target::kHost}, {ks::IOCTL_KSHOST_CREATE_FILTER, Target::kHost},
    {ks::IOCTL_KSHOST_CREATE_PIN, Target::kFilter},      {IOCTL_KS_PROPERTY, Target::kFilterOrPin},
    {IOCTL_KS_METHOD, Target::kFilterOrPin},             {IOCTL_KS_READ_STREAM, Target::kPin},
    {ks::IOCTL_KSHOST_COLLECT_FRAME, Target::kPin},      {ks::IOCTL_KSHOST_CLOSE, Target::kFilterOrPin},
};

// A filter listing whose flags ask for the filters up now.
bool listsAtOnce(const std::vector<BYTE>& input) {
  ULONG flags = 0;
  if (input.size() >= sizeof flags) std::memcpy(&flags, input.data(), sizeof flags);
  return (flags & ks::kEnumerateWithoutWaitingForStarts) != 0;
}

NTSTATUS Server::ioctl(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r, std::vector<BYTE>* reply,
                      bool* answered) {
  const AllowedCall* call = nullptr;
  for (const AllowedCall& c : kAllowedCalls)
    if (c.code == r.code) call = &c;
  if (!call) return STATUS_INVALID_DEVICE_REQUEST;
  std::shared_ptr<Ring> ring;
  std::vector<std::shared_ptr<Ring>> closing;
  std::shared_ptr<PinReads> reads;
  bool readCharged = false;
  {
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    const bool filter = s.filters.count(r.handle) != 0;
    const bool pin = s.pins.count(r.handle) != 0;
    bool ok = false;
    switch (call->target) {
      case Target::kHost: ok = r.handle == 0; break;
      case Target::kFilter: ok = filter; break;
      case Target::kPin: ok = pin; break;
      case Target::kFilterOrPin: ok = filter || pin; break;
    }
    if (!ok) return r.handle == 0 ? STATUS_INVALID_DEVICE_REQUEST : STATUS_INVALID_HANDLE;
    if (pin) {
      auto& entry = s.reads[r.handle];
      if (!entry) entry = std::make_shared<PinReads>(share_.pinFrames(key.first));
      reads = entry;
    }
    auto it = s.rings.find(r.handle);
    if (it != s.rings.end()) {
      ring = it->second;
      // A pin closes after its pump has stopped: the pump is the only other reader of its frames.
      if (r.code == ks::IOCTL_KSHOST_CLOSE) s.rings.erase(it);
    }
    // So do the pins of a filter that closes (the filter's close closes them).
    if (r.code == ks::IOCTL_KSHOST_CLOSE && filter)
      for (const auto& [p, f] : s.pinFilter)
        if (f == r.handle)
          if (auto ri = s.rings.find(p); ri != s.rings.end()) {
            closing.push_back(std::move(ri->second));
            s.rings.erase(ri);
          }
  }
  if (r.code == ks::IOCTL_KSHOST_CLOSE) {
    ring.reset();
    closing.clear();
  }
  Charge opened;
  if (r.code == ks::IOCTL_KSHOST_CREATE_FILTER || r.code == ks::IOCTL_KSHOST_CREATE_PIN) {
    const bool pin = r.code == ks::IOCTL_KSHOST_CREATE_PIN;
    // A pin keeps its connection format, which the request carries.
    opened = handleCharge(key.first, pin ? static_cast<std::int64_t>(r.input.size()) : 0, pin ? "a pin" : "a filter");
    if (!opened.ok()) return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (r.code == IOCTL_KS_READ_STREAM && r.input.size() >= sizeof(ks::ReadRequest)) {
    // What a read may queue is bounded here, before a driver makes its frames: the host's own
    // bounds per read, then the share's (the frames a pin keeps queued, the program's bytes).
    ks::ReadRequest read;
    std::memcpy(&read, r.input.data(), sizeof read);
    if (read.FrameSize == 0 || read.FrameSize > ks::kMaxFrameSize || read.Count == 0 ||
        read.Count > ks::kMaxFramesPerRead)
      return STATUS_INVALID_PARAMETER;
    if (ring && read.FrameSize + ks::kStreamHeaderWireSize > ring->slotBytes) return STATUS_INVALID_PARAMETER;
    if (!reads->add(read.FrameSize, read.Count)) return STATUS_INSUFFICIENT_RESOURCES;
    readCharged = true;
  }
  // However the call ends, the read charged is no longer on its way to the driver.
  struct Submitted {
    PinReads* reads;
    ~Submitted() {
      if (reads) reads->submitted();
    }
  } submitting{readCharged ? reads.get() : nullptr};
  std::vector<BYTE> output = r.output;
  ULONG returned = 0;
  NTSTATUS status;
  ks::CollectRequest collect{};
  if (r.code == ks::IOCTL_KSHOST_COLLECT_FRAME && r.input.size() >= sizeof collect) {
    // A long wait is made in steps, so that a program that has gone frees its thread here.
    std::memcpy(&collect, r.input.data(), sizeof collect);
    const PinReads::Mark mark = reads->mark();
    ULONG left = collect.TimeoutMs;
    for (;;) {
      ks::CollectRequest step{left == INFINITE ? kCollectStepMs : std::min(left, kCollectStepMs), 0};
      status = host_.deviceIoControl(r.handle, r.code, &step, sizeof step, output.empty() ? nullptr : output.data(),
                                     r.outputLength, &returned);
      if (status != STATUS_IO_TIMEOUT) break;
      if (left != INFINITE) left -= step.TimeoutMs;
      if (left == 0 || closedByPeer(socket)) break;
    }
    reads->collected(status, mark);
  } else {
    // A program's listing shows the devices that are up once the starts under way have ended or
    // run past their bound, unless it asked for those up now.
    if (r.code == ks::IOCTL_KSHOST_ENUMERATE_FILTERS && !listsAtOnce(r.input)) devices::awaitStarts();
    if (r.code == IOCTL_KS_PROPERTY || r.code == IOCTL_KS_METHOD)
      status = watchedCall(socket, key, r, output.empty() ? nullptr : output.data(), &returned, answered);
    else
      status = host_.deviceIoControl(r.handle, r.code, r.input.data(), static_cast<ULONG>(r.input.size()),
                                     output.empty() ? nullptr : output.data(), r.outputLength, &returned);
    if (r.code == ks::IOCTL_KSHOST_ENUMERATE_FILTERS && NT_SUCCESS(status) && returned <= output.size()) {
      // In the order of the devices, whichever of them came up first.
      if (auto list = ks::decodeFilterList(output.data(), returned)) {
        devices::orderByDevices(*list);
        const std::vector<BYTE> ordered = ks::encodeFilterList(*list);
        if (ordered.size() == returned) std::memcpy(output.data(), ordered.data(), returned);
      }
    }
  }
  if (readCharged && !NT_SUCCESS(status) && status != STATUS_INSUFFICIENT_RESOURCES) {
    // The driver queued none of them (out of frames, it queued some: the collects say how many).
    ks::ReadRequest read;
    std::memcpy(&read, r.input.data(), sizeof read);
    reads->undo(read.FrameSize, read.Count);
  }
  if (NT_SUCCESS(status) && r.code == IOCTL_KS_READ_STREAM && ring && r.input.size() >= sizeof(ks::ReadRequest)) {
    ks::ReadRequest read;
    std::memcpy(&read, r.input.data(), sizeof read);
    {
      std::lock_guard g(ring->mu);
      ring->outstanding += read.Count;
    }
    ring->queued.notify_all();
  }
  if (NT_SUCCESS(status) && returned >= sizeof(ULONG) &&
      (r.code == ks::IOCTL_KSHOST_CREATE_FILTER || r.code == ks::IOCTL_KSHOST_CREATE_PIN)) {
    ULONG h = 0;
    std::memcpy(&h, output.data(), sizeof h);
    std::string device;
    ULONG filterId = 0;
    if (r.code == ks::IOCTL_KSHOST_CREATE_FILTER && r.input.size() >= sizeof filterId) {
      std::memcpy(&filterId, r.input.data(), sizeof filterId);
      for (const ks::FilterInfo& f : host_.filters())
        if (f.filterId == filterId) device = escapedText(win32::toUtf8(f.friendlyName));
    }
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    if (r.code == ks::IOCTL_KSHOST_CREATE_FILTER) s.deviceNames[h] = device;
    if (r.code == ks::IOCTL_KSHOST_CREATE_PIN) {
      s.pins.insert(h);
      s.pinFilter[h] = r.handle;
    } else {
      s.filters.insert(h);
    }
    s.handleCharges[h] = std::move(opened);
  }
  if (NT_SUCCESS(status) && r.code == ks::IOCTL_KSHOST_CLOSE) {
    std::lock_guard g(mu_);  // a ring found here stops with `closing`, after the lock
    Session& s = sessions_[key];
    std::vector<ULONG> gone{r.handle};
    if (s.filters.erase(r.handle))
      for (const auto& [p, f] : s.pinFilter)
        if (f == r.handle) gone.push_back(p);
    for (ULONG h : gone) {
      s.deviceNames.erase(h);
      s.pins.erase(h);
      s.pinFilter.erase(h);
      s.reads.erase(h);
      s.handleCharges.erase(h);
      if (auto ri = s.rings.find(h); ri != s.rings.end()) {
        closing.push_back(std::move(ri->second));
        s.rings.erase(ri);
      }
    }
  }
  reply->resize(4);
  std::memcpy(reply->data(), &returned, 4);
  reply->insert(reply->end(), output.begin(), output.begin() + std::min<std::size_t>(returned, output.size()));
  return status;
}

NTSTATUS Server::watchedCall(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r, void* output,
                             ULONG* returned, bool* answered) {
  const bool property = r.code == IOCTL_KS_PROPERTY;
  RunningCall call;
  call.pid = key.first;
  call.boundMs = property ? limits_.propertyCallMs : limits_.methodCallMs;
  call.due = Clock::now() + std::chrono::milliseconds(call.boundMs);
  {
    // The call as the driver sees it: its set, its item and what it asks (a get, a set, a method).
    KSIDENTIFIER id{};
    std::memcpy(&id, r.input.data(), std::min(r.input.size(), sizeof id));
    const char* kind = !property                         ? "method"
                       : (id.Flags & KSPROPERTY_TYPE_SET) ? "property set"
                       : (id.Flags & KSPROPERTY_TYPE_BASICSUPPORT) ? "property support question"
                                                                    : "property get";
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    auto filter = s.pinFilter.find(r.handle);
    const ULONG of = filter != s.pinFilter.end() ? filter->second : r.handle;
    const auto name = s.deviceNames.find(of);
    call.what = std::string("the ") + kind + " " + win32::formatGuid(id.Set) + " " + std::to_string(id.Id) + " on " +
                (filter != s.pinFilter.end() ? "a pin" : "the filter") + " of device \"" +
                (name != s.deviceNames.end() ? name->second : std::string("?")) + "\"";
  }
  {
    std::lock_guard g(callsMu_);
    calls_[socket] = call;
  }
  const NTSTATUS status = host_.deviceIoControl(r.handle, r.code, r.input.data(), static_cast<ULONG>(r.input.size()),
                                                output, r.outputLength, returned);
  std::lock_guard g(callsMu_);
  auto it = calls_.find(socket);
  *answered = it != calls_.end() && it->second.answered;
  if (*answered)
    hostLogLimited("calls " + std::to_string(key.first),
                   program(key.first) + ": " + it->second.what + " ended at last (status " +
                       hex32(static_cast<std::uint32_t>(status)) + "); its connection is let go");
  if (it != calls_.end()) calls_.erase(it);
  return status;
}

void Server::answerOverdueCalls() {
  const Clock::time_point now = Clock::now();
  std::lock_guard g(callsMu_);
  for (auto& [socket, call] : calls_) {
    if (call.answered || now < call.due) continue;
    call.answered = true;
    const std::string words = program(call.pid) + ": " + call.what + " did not end within " +
                              hostlink::secondsText(call.boundMs) +
                              " s, so it failed; its driver may still be at it (the device may answer nothing more "
                              "until it is unplugged or the host ends). The driver host's log " + hostlink::logPath() +
                              " says more.";
    hostLogLimited("calls " + std::to_string(call.pid), words);
    devices::keepMessage(words);
    // The program waits for this answer, so the socket takes it at once; a program that does not
    // read its answers gets what the socket takes.
    hostlink::sendFrom(socket, encodeHeader(static_cast<std::uint32_t>(STATUS_IO_TIMEOUT), 0), {}, 0, -1, false);
  }
}

Charge Server::handleCharge(pid_t pid, std::int64_t extra, const char* what) {
  Charge charge(accountOf(pid), limits_.handleBytes + extra);
  if (!charge.ok())
    hostLogLimited("bytes " + std::to_string(pid),
                   program(pid) + ": limit reached: " + what + " not opened (each open holds " +
                       std::to_string(limits_.handleBytes) + " bytes of the program's)");
  return charge;
}

NTSTATUS Server::openRing(std::pair<pid_t, std::uint64_t> key, const Request& r, int* fd) {
  if (r.ringBytes < hostlink::kMinSlotBytes) {
    hostLogLimited("rings " + std::to_string(key.first),
                   program(key.first) + ": a ring of " + std::to_string(r.ringBytes) + "-byte slots refused (at least " +
                       std::to_string(hostlink::kMinSlotBytes) + ")");
    return STATUS_INVALID_PARAMETER;
  }
  // A ring for a pin that has one replaces it: the old one's pump stops first, and its thread is
  // given back before the new one's is taken.
  std::shared_ptr<Ring> replaced;
  {
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    if (!s.pins.count(r.handle)) return STATUS_INVALID_HANDLE;
    if (auto it = s.rings.find(r.handle); it != s.rings.end()) {
      replaced = std::move(it->second);
      s.rings.erase(it);
    }
  }
  replaced.reset();
  // Each ring has a pump thread of its own, taken of the program's rings and the host's threads.
  if (!share_.takePump(key.first)) return STATUS_INSUFFICIENT_RESOURCES;
  const pid_t pid = key.first;
  bool pumpStarted = false;  // the pump gives its taking back as it ends; until it starts, this does
  const AtEnd givenBack([&] {
    if (!pumpStarted) share_.pumpEnded(pid);
  });
  auto ring = std::make_shared<Ring>();
  ring->pin = r.handle;
  ring->slotBytes = r.ringBytes;
  ring->slots = hostlink::ringSlots(r.ringBytes);
  ring->size = hostlink::ringBytes(ring->slots, ring->slotBytes);
  ring->charge = Charge(accountOf(key.first), static_cast<std::int64_t>(ring->size));
  if (!ring->charge.ok()) {
    hostLogLimited("bytes " + std::to_string(key.first),
                   program(key.first) + ": limit reached: a ring of " + std::to_string(ring->size) + " bytes refused");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ring->fd = ::memfd_create("solvane-dtv-pin", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (ring->fd < 0 || ::ftruncate(ring->fd, static_cast<off_t>(ring->size)) != 0) {
    hostLogLimited("rings " + std::to_string(key.first),
                   program(key.first) + ": no memory for a ring of " + std::to_string(ring->size) +
                       " bytes: " + std::strerror(errno));
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The program cannot shrink the ring under the host's writes.
  ::fcntl(ring->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  void* p = ::mmap(nullptr, ring->size, PROT_READ | PROT_WRITE, MAP_SHARED, ring->fd, 0);
  if (p == MAP_FAILED) {
    hostLogLimited("rings " + std::to_string(key.first),
                   program(key.first) + ": no mapping for a ring of " + std::to_string(ring->size) +
                       " bytes: " + std::strerror(errno));
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ring->data = static_cast<BYTE*>(p);
  ring->control()->slots = ring->slots;
  ring->control()->slotBytes = ring->slotBytes;
  {
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    if (!s.pins.count(r.handle)) return STATUS_INVALID_HANDLE;
    // The reply's own descriptor: a close of the pin, or another ring for it, may close the
    // ring's before the reply has gone.
    *fd = ::fcntl(ring->fd, F_DUPFD_CLOEXEC, 0);
    if (*fd < 0) {
      hostLogLimited("descriptors", program(key.first) + ": no descriptor for a ring: " + std::strerror(errno));
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto& reads = s.reads[r.handle];
    if (!reads) reads = std::make_shared<PinReads>(share_.pinFrames(key.first));
    ring->reads = reads;
    // (a ring another connection made for the pin meanwhile is replaced as well)
    auto& slot = s.rings[r.handle];
    replaced = std::move(slot);
    slot = ring;
  }
  replaced.reset();
  Ring* raw = ring.get();
  pumpStarted = true;
  if (!startThread(
          &ring->pump, [this, raw] { pump(*raw); }, [this, pid] { share_.pumpEnded(pid); },
          "the ring of " + program(key.first))) {
    ::close(*fd);
    *fd = -1;
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    if (auto it = s.rings.find(r.handle); it != s.rings.end() && it->second == ring) s.rings.erase(it);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

// Collects each frame the program has queued, as it completes, into the next free slot.
void Server::pump(Ring& ring) {
  hostlink::RingControl* control = ring.control();
  std::uint32_t written = 0;
  for (;;) {
    {
      std::unique_lock g(ring.mu);
      ring.queued.wait_for(g, std::chrono::milliseconds(kCollectStepMs), [&] { return ring.stop || ring.outstanding > 0; });
      if (ring.stop) return;
      if (ring.outstanding == 0) continue;
    }
    const std::uint32_t taken = control->taken.load(std::memory_order_acquire);
    if (written - taken >= ring.slots) {
      hostlink::ringWait(&control->taken, taken, kCollectStepMs);
      continue;
    }
    BYTE* slot = hostlink::ringSlot(ring.data, ring.slotBytes, written % ring.slots);
    ks::CollectRequest step{kCollectStepMs, 0};
    ULONG returned = 0;
    const PinReads::Mark mark = ring.reads->mark();
    const NTSTATUS status = host_.deviceIoControl(ring.pin, ks::IOCTL_KSHOST_COLLECT_FRAME, &step, sizeof step,
                                                  slot + sizeof(hostlink::SlotHeader), ring.slotBytes, &returned);
    if (status == STATUS_IO_TIMEOUT) continue;
    ring.reads->collected(status, mark);
    const hostlink::SlotHeader h{static_cast<std::uint32_t>(status), returned};
    std::memcpy(slot, &h, sizeof h);
    control->written.store(++written, std::memory_order_release);
    hostlink::ringWake(&control->written);
    std::lock_guard g(ring.mu);
    // A frame passed on; or none comes until the program queues more (or ever: the device went).
    if (hostlink::frameTaken(status))
      ring.outstanding = ring.outstanding ? ring.outstanding - 1 : 0;
    else
      ring.outstanding = 0;
  }
}

// Only present device interfaces open (win32::openDeviceInterface): a path names no file here.
NTSTATUS Server::deviceOpen(std::pair<pid_t, std::uint64_t> key, const Request& r, std::vector<BYTE>* reply) {
  if (!win32::isDeviceInterfacePath(r.path.c_str())) return STATUS_OBJECT_NAME_INVALID;
  Charge opened = handleCharge(key.first, 0, "a device");
  if (!opened.ok()) return STATUS_INSUFFICIENT_RESOURCES;
  const HANDLE h = win32::openDeviceInterface(r.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
  if (h == INVALID_HANDLE_VALUE) return STATUS_OBJECT_NAME_NOT_FOUND;
  ULONG id = 0;
  {
    std::lock_guard g(mu_);
    id = nextDeviceHandle_++;
    Session& s = sessions_[key];
    s.deviceHandles[id] = h;
    s.deviceCharges[id] = std::move(opened);
  }
  reply->resize(4);
  std::memcpy(reply->data(), &id, 4);
  return STATUS_SUCCESS;
}

// Waits for the device's answer, in steps that look whether the program is still there (a program
// that went has its request cancelled).
NTSTATUS Server::deviceIoctl(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r,
                             std::vector<BYTE>* reply) {
  OVERLAPPED overlapped{};
  HANDLE h = nullptr;
  {
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    auto it = s.deviceHandles.find(r.handle);
    if (it == s.deviceHandles.end()) return STATUS_INVALID_HANDLE;
    if (s.deviceRequests.count(r.request)) return STATUS_INVALID_PARAMETER;
    h = it->second;
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent) return STATUS_INSUFFICIENT_RESOURCES;
    s.deviceRequests[r.request] = {h, &overlapped};
  }
  std::vector<BYTE> output(r.outputLength);
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;
  if (!DeviceIoControl(h, r.code, r.input.empty() ? nullptr : const_cast<BYTE*>(r.input.data()),
                       static_cast<DWORD>(r.input.size()), output.empty() ? nullptr : output.data(), r.outputLength,
                       &bytes, &overlapped)) {
    error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      bool cancelled = false;
      while (WaitForSingleObject(overlapped.hEvent, kCollectStepMs) == WAIT_TIMEOUT) {
        if (!cancelled && closedByPeer(socket)) {
          std::lock_guard g(mu_);
          CancelIoEx(h, &overlapped);
          cancelled = true;
        }
      }
      error = static_cast<DWORD>(overlapped.Internal);
      bytes = error == ERROR_SUCCESS ? static_cast<DWORD>(overlapped.InternalHigh) : 0;
    }
  }
  {
    std::lock_guard g(mu_);
    sessions_[key].deviceRequests.erase(r.request);
  }
  CloseHandle(overlapped.hEvent);
  bytes = std::min<DWORD>(bytes, r.outputLength);
  reply->resize(8);
  std::memcpy(reply->data(), &error, 4);
  std::memcpy(reply->data() + 4, &bytes, 4);
  reply->insert(reply->end(), output.begin(), output.begin() + bytes);
  return STATUS_SUCCESS;
}

NTSTATUS Server::deviceCancel(std::pair<pid_t, std::uint64_t> key, const Request& r) {
  // Under the lock: the waiting call forgets its request (and its OVERLAPPED) only under it.
  std::lock_guard g(mu_);
  Session& s = sessions_[key];
  auto it = s.deviceRequests.find(r.request);
  if (it == s.deviceRequests.end() || !s.deviceHandles.count(r.handle) || s.deviceHandles[r.handle] != it->second.handle)
    return STATUS_NOT_FOUND;
  CancelIoEx(it->second.handle, it->second.overlapped);
  return STATUS_SUCCESS;
}

NTSTATUS Server::deviceClose(std::pair<pid_t, std::uint64_t> key, const Request& r) {
  HANDLE h = nullptr;
  Charge held;  // given back once the handle is closed
  {
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    auto it = s.deviceHandles.find(r.handle);
    if (it == s.deviceHandles.end()) return STATUS_INVALID_HANDLE;
    h = it->second;
    s.deviceHandles.erase(it);
    if (auto c = s.deviceCharges.find(r.handle); c != s.deviceCharges.end()) {
      held = std::move(c->second);
      s.deviceCharges.erase(c);
    }
  }
  // Its requests waiting here end as aborted.
  CloseHandle(h);
  return STATUS_SUCCESS;
}

NTSTATUS Server::plug(pid_t pid, const Request& r) {
  // A serial listed comes back; a new one counts against the program's bound for as long as it is
  // listed (kept by the devices layer, so the program's connections do not reset it).
  const devices::PlugBounds bounds = share_.plugBounds(pid);
  bool limited = false;
  std::string why;
  const NTSTATUS status = devices::plug(r.model, r.serial, &bounds, &limited, &why);
  if (limited) {
    hostLogLimited("plugs " + std::to_string(pid), program(pid) + ": limit reached: device " + r.serial + " (" +
                                                       r.model + ") not plugged" + (why.empty() ? "" : ": " + why));
    return status;
  }
  hostLogLimited("plugs " + std::to_string(pid), "device " + r.serial + " (" + r.model + ") plugged by " + program(pid) +
          (NT_SUCCESS(status) ? std::string(": present") : ": failed, status " + hex32(static_cast<std::uint32_t>(status))));
  return status;
}

Server::Answer Server::handle(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r) {
  std::vector<BYTE> reply;
  bool answered = false;
  NTSTATUS status = STATUS_SUCCESS;
  int fd = -1;
  try {
    switch (r.kind) {
      case Kind::kHello:
        status = STATUS_INVALID_PARAMETER;  // once per connection, first
        break;
      case Kind::kIoctl:
        status = ioctl(socket, key, r, &reply, &answered);
        break;
      case Kind::kOpenRing:
        status = openRing(key, r, &fd);
        break;
      case Kind::kPlug:
        status = plug(key.first, r);
        break;
      case Kind::kUnplug:
        status = devices::unplug(r.serial);
        hostLogLimited("plugs " + std::to_string(key.first), "device " + r.serial + " unplugged by " + program(key.first) + ": status " +
                hex32(static_cast<std::uint32_t>(status)));
        break;
      case Kind::kDevices: {
        std::vector<DeviceRecord> list;
        for (const AttachedDevice& d : devices::attachedDevices(r.flags == 0))
          list.push_back(
              {d.model, d.serial, d.vendorId, d.productId, d.driver, d.hostDeviceId, d.present, d.firmwareDownloads,
               d.starting});
        reply = encodeDevices(list);
        break;
      }
      case Kind::kMessages: {
        // A device's words may carry its own text (a serial): a program shows them as they come.
        std::vector<std::string> messages = devices::messages();
        for (std::string& m : messages) m = escapedText(m);
        reply = encodeStrings(messages);
        break;
      }
      case Kind::kStarting: {
        const auto starting = static_cast<std::uint32_t>(devices::devicesStarting());
        reply.resize(sizeof starting);
        std::memcpy(reply.data(), &starting, sizeof starting);
        break;
      }
      case Kind::kInterfaces: {
        std::vector<InterfaceRecord> list;
        for (win32::DeviceInterfaceEntry& e : win32::presentDeviceInterfaces(win32::guidFromBytes(r.input.data())))
          list.push_back({e.interfaceClass, std::move(e.devicePath), std::move(e.hardwareIds)});
        reply = encodeInterfaces(list);
        break;
      }
      case Kind::kDeviceOpen:
        status = deviceOpen(key, r, &reply);
        break;
      case Kind::kDeviceIoctl:
        status = deviceIoctl(socket, key, r, &reply);
        break;
      case Kind::kDeviceCancel:
        status = deviceCancel(key, r);
        break;
      case Kind::kDeviceClose:
        status = deviceClose(key, r);
        break;
      case Kind::kInfrared: {
        std::vector<std::int32_t> durations(r.input.size() / 4);
        for (std::size_t i = 0; i < durations.size(); ++i) {
          std::uint32_t v = 0;
          for (int b = 0; b < 4; ++b) v |= std::uint32_t{r.input[4 * i + b]} << (8 * b);
          durations[i] = static_cast<std::int32_t>(v);
        }
        status = devices::sendInfrared(r.serial, durations);
        break;
      }
      case Kind::kStatus: {
        std::uint32_t counts[6] = {};
        {
          std::lock_guard g(mu_);
          for (const auto& [k, session] : sessions_) {
            ++counts[0];
            counts[1] += static_cast<std::uint32_t>(session.filters.size());
            counts[2] += static_cast<std::uint32_t>(session.pins.size());
            counts[5] += static_cast<std::uint32_t>(session.rings.size());
          }
          counts[1] += static_cast<std::uint32_t>(closingFilters_);
          counts[2] += static_cast<std::uint32_t>(closingPins_);
        }
        counts[3] = static_cast<std::uint32_t>(share_.connections());
        counts[4] = static_cast<std::uint32_t>(share_.threads());
        const auto bytes = static_cast<std::uint64_t>(share_.bytes());
        const auto frames = static_cast<std::uint32_t>(share_.frames());
        reply.resize(sizeof counts + sizeof bytes + sizeof frames);
        std::memcpy(reply.data(), counts, sizeof counts);
        std::memcpy(reply.data() + sizeof counts, &bytes, sizeof bytes);
        std::memcpy(reply.data() + sizeof counts + sizeof bytes, &frames, sizeof frames);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // Out of memory fails this request alone.
    hostLogLimited("memory", program(key.first) + ": no memory for a request");
    reply.clear();
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!NT_SUCCESS(status) && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  return {status, std::move(reply), fd, answered};
}

void Server::leave(std::pair<pid_t, std::uint64_t> key) noexcept {
  Session gone;
  {
    std::lock_guard g(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end() || --it->second.connections > 0) return;
    gone = std::move(it->second);
    sessions_.erase(it);
    closingFilters_ += gone.filters.size();
    closingPins_ += gone.pins.size();
  }
  // The program has gone: its pumps stop, then its pins and its filters close, as its proxies
  // would have closed them. One that left them open was killed or crashed. (A line not logged
  // for want of memory leaves the closing to be done.)
  try {
    const bool killed = !(gone.filters.empty() && gone.pins.empty() && gone.deviceHandles.empty());
    const std::string line =
        !killed
            ? program(key.first) + " left"
            : program(key.first) + " went without closing its devices (killed or crashed): closing " +
                  std::to_string(gone.filters.size()) + " filters, " + std::to_string(gone.pins.size()) + " pins, " +
                  std::to_string(gone.deviceHandles.size()) + " device handles";
    // A program killed is a kind of its own: a flood of programs coming and going holds none back.
    hostLogLimited((killed ? "killed " : "sessions ") + std::to_string(key.first), line);
  } catch (const std::bad_alloc&) {
  }
  gone.rings.clear();
  gone.reads.clear();
  for (const auto& [id, h] : gone.deviceHandles) CloseHandle(h);
  for (ULONG pin : gone.pins) host_.deviceIoControl(pin, ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0, nullptr);
  for (ULONG filter : gone.filters)
    host_.deviceIoControl(filter, ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0, nullptr);
  // Only now is a tuner the program held free for the next.
  std::lock_guard g(mu_);
  closingFilters_ -= gone.filters.size();
  closingPins_ -= gone.pins.size();
}


// A connection of the user's: served on a thread of its own, within the program's and the host's
// bounds.
void Server::accepted(int socket) {
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    hostLogLimited("peer", "refused a process of user " + std::to_string(cred.uid) + " (process " +
                               std::to_string(cred.pid) + ")");
    sendReply(socket, STATUS_ACCESS_DENIED, {});
    // Its greeting is waited for and read before the close: closed first, the connection would
    // fail the process's greeting as a reset instead of telling it it was refused. What comes
    // within a second of the refusal is read, no more, however it trickles in (only another user's
    // process waits here).
    ::shutdown(socket, SHUT_WR);
    BYTE unread[4096];
    std::size_t read = 0;
    const Clock::time_point readBy = Clock::now() + std::chrono::milliseconds(limits_.refusedPeerMs);
    for (pollfd p{socket, POLLIN, 0}; read < limits_.refusedPeerBytes && ::poll(&p, 1, msLeft(readBy)) > 0;) {
      const ssize_t n = ::recv(socket, unread, sizeof unread, MSG_DONTWAIT);
      if (n <= 0) break;
      read += static_cast<std::size_t>(n);
    }
    ::close(socket);
    return;
  }
  if (!share_.takeConnection(cred.pid, socket)) {
    sendReply(socket, STATUS_INSUFFICIENT_RESOURCES, {});
    ::close(socket);
    return;
  }
  std::thread thread;
  if (startThread(
          &thread, [this, socket, pid = cred.pid] { serve(socket, pid); }, [this] { share_.threadEnded(); },
          "a connection of " + program(cred.pid))) {
    thread.detach();
    return;
  }
  sendReply(socket, STATUS_INSUFFICIENT_RESOURCES, {});
  share_.connectionClosing(cred.pid, socket);
  ::close(socket);
  share_.connectionEnded(cred.pid);
}

int Server::run(int listener, int lockFd, int pidFd, const OwnFiles& own) {
  const auto idleFor = std::chrono::milliseconds(idleMs());
  auto idleSince = std::chrono::steady_clock::now();
  // Kept for the moment the descriptors run out: given up to take the waiting connection and let
  // it go, so the listener does not stay readable for ever.
  int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool lockHeldSaid = false;  // said once a hold
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    ::poll(&p, 1, 100);
    // What the log held back is said as its window ends, whether or not another line comes.
    hostLogTick();
    answerOverdueCalls();
    for (;;) {
      const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (socket < 0) {
        if (errno == EMFILE || errno == ENFILE) {
          // The spare's slot takes the waiting connection, which is refused and then kept, shut,
          // as the next spare: the slot is never free for another thread to take once the
          // connection has it. (A thread that takes it first leaves the spare to be made again.)
          std::string who = "a program";
          if (spare >= 0) {
            ::close(spare);
            spare = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (spare >= 0) {
              ucred cred{};
              socklen_t len = sizeof cred;
              if (::getsockopt(spare, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) who = program(cred.pid);
              sendReply(spare, STATUS_INSUFFICIENT_RESOURCES, {});
              ::shutdown(spare, SHUT_RDWR);
            }
          }
          if (spare < 0) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          hostLogLimited("descriptors", "out of file descriptors: a connection of " + who + " refused");
        }
        break;
      }
      accepted(socket);
    }
    if (share_.connections() > 0) {
      idleSince = std::chrono::steady_clock::now();
      continue;
    }
    if (limits_.endWhen ? !limits_.endWhen->load() : std::chrono::steady_clock::now() - idleSince < idleFor) continue;
    // Programs connect only under the lock: with it held and nothing waiting, none can reach this
    // host any more once its socket is gone. While another holds it (a program connecting, or any
    // process of the user) the host serves on and tries again.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      if (!lockHeldSaid) hostLog("not ending yet: the start-up lock is held by " + hostlink::lockHolder(lockFd));
      lockHeldSaid = true;
      continue;
    }
    lockHeldSaid = false;
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 0) > 0) {
      ::flock(lockFd, LOCK_UN);
      continue;
    }
    hostLog(limits_.endWhen ? std::string("ending: told to") : "ending: no program for " + std::to_string(idleFor.count()) + " ms");
    own.remove(hostlink::socketPath());
    ::close(listener);
    // The next host may serve as soon as the lock goes.
    own.remove(hostlink::pidPath());
    ::close(pidFd);
    ::flock(lockFd, LOCK_UN);
    break;
  }
  if (spare >= 0) ::close(spare);
  share_.waitIdle();
  return 0;
}

}  // namespace devices::serving
