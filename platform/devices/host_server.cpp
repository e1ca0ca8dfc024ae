// The per-user host's server. Lock: mu_ guards the sessions, their handles and rings and the count
// of connections; no driver call is made under it.
#include "platform/devices/host_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/devices/devices.h"
#include "platform/devices/host_ring.h"
#include "platform/devices/host_socket.h"
#include "platform/ks/wire.h"
#include "platform/win32/access.h"
#include "platform/win32/device_interface.h"
#include "platform/win32/status.h"
#include "platform/win32/sync.h"

namespace devices {

namespace {

using namespace ks::wire;
using hostlink::sendReply;

// A pin's frame ring, shared with the program that reads the pin, and its pump (host_ring.h).
struct Ring {
  ULONG pin = 0;
  int fd = -1;
  BYTE* data = nullptr;
  std::size_t size = 0;
  std::uint32_t slots = 0;
  std::uint32_t slotBytes = 0;
  std::mutex mu;
  std::condition_variable queued;
  ULONG outstanding = 0;  // frames the program has queued at the driver and the pump not yet passed on
  bool stop = false;
  std::thread pump;
  ~Ring() {
    {
      std::lock_guard g(mu);
      stop = true;
    }
    queued.notify_all();
    if (data) hostlink::ringWake(&control()->taken);
    if (pump.joinable()) pump.join();
    if (data) ::munmap(data, size);
    if (fd >= 0) ::close(fd);
  }
  hostlink::RingControl* control() { return reinterpret_cast<hostlink::RingControl*>(data); }
};

struct Session {
  int connections = 0;
  std::set<ULONG> filters;
  std::set<ULONG> pins;
  std::map<ULONG, std::shared_ptr<Ring>> rings;
  // Device interfaces opened here for the program (an infrared receiver), and its requests waiting
  // there, by the program's request id.
  std::map<ULONG, HANDLE> deviceHandles;
  struct DeviceRequest {
    HANDLE handle;
    OVERLAPPED* overlapped;
  };
  std::map<std::uint64_t, DeviceRequest> deviceRequests;
};

// A wait for a frame longer than this is cut into steps that look whether the program is still there.
constexpr ULONG kCollectStepMs = 100;

std::uint32_t idleMs() {
  const char* v = std::getenv(hostlink::kIdleVariable);
  if (v && *v) return static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
  return 3000;
}

bool peerHungUp(int socket) {
  pollfd p{socket, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

class Server {
 public:
  explicit Server(ks::DriverHost& host) : host_(host) {}

  int run(int listener, int lockFd, const std::string& socketPath);

 private:
  void serve(int socket, pid_t pid);
  void handle(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r);
  NTSTATUS ioctl(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r, std::vector<BYTE>* reply);
  NTSTATUS openRing(std::pair<pid_t, std::uint64_t> key, const Request& r, int* fd);
  void pump(Ring& ring);
  void leave(std::pair<pid_t, std::uint64_t> key);
  NTSTATUS deviceOpen(std::pair<pid_t, std::uint64_t> key, const Request& r, std::vector<BYTE>* reply);
  NTSTATUS deviceIoctl(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r, std::vector<BYTE>* reply);
  NTSTATUS deviceCancel(std::pair<pid_t, std::uint64_t> key, const Request& r);
  NTSTATUS deviceClose(std::pair<pid_t, std::uint64_t> key, const Request& r);

  ks::DriverHost& host_;
  std::mutex mu_;
  std::condition_variable idle_;
  int connections_ = 0;
  std::map<std::pair<pid_t, std::uint64_t>, Session> sessions_;
  ULONG nextDeviceHandle_ = 1;
};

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

NTSTATUS Server::ioctl(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r, std::vector<BYTE>* reply) {
  const AllowedCall* call = nullptr;
  for (const AllowedCall& c : kAllowedCalls)
    if (c.code == r.code) call = &c;
  if (!call) return STATUS_INVALID_DEVICE_REQUEST;
  std::shared_ptr<Ring> ring;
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
    auto it = s.rings.find(r.handle);
    if (it != s.rings.end()) {
      ring = it->second;
      // A pin closes after its pump has stopped: the pump is the only other reader of its frames.
      if (r.code == ks::IOCTL_KSHOST_CLOSE) s.rings.erase(it);
    }
  }
  if (r.code == ks::IOCTL_KSHOST_CLOSE) ring.reset();
  std::vector<BYTE> output = r.output;
  ULONG returned = 0;
  NTSTATUS status;
  ks::CollectRequest collect{};
  if (r.code == ks::IOCTL_KSHOST_COLLECT_FRAME && r.input.size() >= sizeof collect) {
    // A long wait is made in steps, so that a program that has gone frees its thread here.
    std::memcpy(&collect, r.input.data(), sizeof collect);
    ULONG left = collect.TimeoutMs;
    for (;;) {
      ks::CollectRequest step{left == INFINITE ? kCollectStepMs : std::min(left, kCollectStepMs), 0};
      status = host_.deviceIoControl(r.handle, r.code, &step, sizeof step, output.empty() ? nullptr : output.data(),
                                     r.outputLength, &returned);
      if (status != STATUS_IO_TIMEOUT) break;
      if (left != INFINITE) left -= step.TimeoutMs;
      if (left == 0 || peerHungUp(socket)) break;
    }
  } else {
    status = host_.deviceIoControl(r.handle, r.code, r.input.data(), static_cast<ULONG>(r.input.size()),
                                   output.empty() ? nullptr : output.data(), r.outputLength, &returned);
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
    std::lock_guard g(mu_);
    (r.code == ks::IOCTL_KSHOST_CREATE_PIN ? sessions_[key].pins : sessions_[key].filters).insert(h);
  }
  if (NT_SUCCESS(status) && r.code == ks::IOCTL_KSHOST_CLOSE) {
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    s.filters.erase(r.handle);
    s.pins.erase(r.handle);
  }
  reply->resize(4);
  std::memcpy(reply->data(), &returned, 4);
  reply->insert(reply->end(), output.begin(), output.begin() + std::min<std::size_t>(returned, output.size()));
  return status;
}

NTSTATUS Server::openRing(std::pair<pid_t, std::uint64_t> key, const Request& r, int* fd) {
  {
    std::lock_guard g(mu_);
    if (!sessions_[key].pins.count(r.handle)) return STATUS_INVALID_HANDLE;
  }
  auto ring = std::make_shared<Ring>();
  ring->pin = r.handle;
  ring->slotBytes = r.ringBytes;
  ring->slots = hostlink::ringSlots(r.ringBytes);
  ring->size = hostlink::ringBytes(ring->slots, ring->slotBytes);
  ring->fd = ::memfd_create("solvane-dtv-pin", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (ring->fd < 0 || ::ftruncate(ring->fd, static_cast<off_t>(ring->size)) != 0) return STATUS_INSUFFICIENT_RESOURCES;
  // The program cannot shrink the ring under the host's writes.
  ::fcntl(ring->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  void* p = ::mmap(nullptr, ring->size, PROT_READ | PROT_WRITE, MAP_SHARED, ring->fd, 0);
  if (p == MAP_FAILED) return STATUS_INSUFFICIENT_RESOURCES;
  ring->data = static_cast<BYTE*>(p);
  ring->control()->slots = ring->slots;
  ring->control()->slotBytes = ring->slotBytes;
  *fd = ring->fd;
  std::shared_ptr<Ring> replaced;
  {
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    if (!s.pins.count(r.handle)) return STATUS_INVALID_HANDLE;
    auto& slot = s.rings[r.handle];
    replaced = std::move(slot);
    slot = ring;
  }
  replaced.reset();  // its pump stops before the new one starts
  Ring* raw = ring.get();
  ring->pump = std::thread([this, raw] { pump(*raw); });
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
    const NTSTATUS status = host_.deviceIoControl(ring.pin, ks::IOCTL_KSHOST_COLLECT_FRAME, &step, sizeof step,
                                                  slot + sizeof(hostlink::SlotHeader), ring.slotBytes, &returned);
    if (status == STATUS_IO_TIMEOUT) continue;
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
  const HANDLE h = win32::openDeviceInterface(r.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
  if (h == INVALID_HANDLE_VALUE) return STATUS_OBJECT_NAME_NOT_FOUND;
  ULONG id = 0;
  {
    std::lock_guard g(mu_);
    id = nextDeviceHandle_++;
    sessions_[key].deviceHandles[id] = h;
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
        if (!cancelled && peerHungUp(socket)) {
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
  {
    std::lock_guard g(mu_);
    Session& s = sessions_[key];
    auto it = s.deviceHandles.find(r.handle);
    if (it == s.deviceHandles.end()) return STATUS_INVALID_HANDLE;
    h = it->second;
    s.deviceHandles.erase(it);
  }
  // Its requests waiting here end as aborted.
  CloseHandle(h);
  return STATUS_SUCCESS;
}

void Server::handle(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r) {
  std::vector<BYTE> reply;
  NTSTATUS status = STATUS_SUCCESS;
  int fd = -1;
  switch (r.kind) {
    case Kind::kHello:
      status = STATUS_INVALID_PARAMETER;  // once per connection, first
      break;
    case Kind::kIoctl:
      status = ioctl(socket, key, r, &reply);
      break;
    case Kind::kOpenRing:
      status = openRing(key, r, &fd);
      break;
    case Kind::kPlug:
      status = devices::plug(r.model, r.serial);
      break;
    case Kind::kUnplug:
      status = devices::unplug(r.serial);
      break;
    case Kind::kDevices: {
      std::vector<DeviceRecord> list;
      for (const AttachedDevice& d : devices::attachedDevices())
        list.push_back(
            {d.model, d.serial, d.vendorId, d.productId, d.driver, d.hostDeviceId, d.present, d.firmwareDownloads});
      reply = encodeDevices(list);
      break;
    }
    case Kind::kMessages:
      reply = encodeStrings(devices::messages());
      break;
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
      std::uint32_t counts[3] = {};
      {
        std::lock_guard g(mu_);
        for (const auto& [k, session] : sessions_) {
          ++counts[0];
          counts[1] += static_cast<std::uint32_t>(session.filters.size());
          counts[2] += static_cast<std::uint32_t>(session.pins.size());
        }
      }
      reply.resize(sizeof counts);
      std::memcpy(reply.data(), counts, sizeof counts);
      break;
    }
  }
  sendReply(socket, status, reply, NT_SUCCESS(status) ? fd : -1);
}

void Server::leave(std::pair<pid_t, std::uint64_t> key) {
  Session gone;
  {
    std::lock_guard g(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end() || --it->second.connections > 0) return;
    gone = std::move(it->second);
    sessions_.erase(it);
  }
  // The program has gone: its pumps stop, then its pins and its filters close, as its proxies
  // would have closed them.
  gone.rings.clear();
  for (const auto& [id, h] : gone.deviceHandles) CloseHandle(h);
  for (ULONG pin : gone.pins) host_.deviceIoControl(pin, ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0, nullptr);
  for (ULONG filter : gone.filters)
    host_.deviceIoControl(filter, ks::IOCTL_KSHOST_CLOSE, nullptr, 0, nullptr, 0, nullptr);
}

void Server::serve(int socket, pid_t pid) {
  std::pair<pid_t, std::uint64_t> key{pid, 0};
  bool joined = false;
  std::vector<BYTE> payload;
  for (;;) {
    BYTE head[kHeaderSize];
    if (!hostlink::recvAll(socket, head, sizeof head)) break;
    const Header h = decodeHeader(head);
    if (!requestHeaderValid(h)) {
      // Past a bad header the stream cannot be followed: the program is told and let go.
      sendReply(socket, STATUS_INVALID_PARAMETER, {});
      break;
    }
    payload.resize(h.length);
    if (!hostlink::recvAll(socket, payload.data(), payload.size())) break;
    const std::optional<Request> r = decodeRequest(static_cast<Kind>(h.word), payload.data(), payload.size());
    if (!r) {
      sendReply(socket, STATUS_INVALID_PARAMETER, {});
      continue;
    }
    if (!joined) {
      if (r->kind != Kind::kHello || r->version != kProtocolVersion) {
        sendReply(socket, STATUS_NOT_SUPPORTED, {});
        break;
      }
      key.second = r->session;
      {
        std::lock_guard g(mu_);
        ++sessions_[key].connections;
      }
      joined = true;
      sendReply(socket, STATUS_SUCCESS, {});
      continue;
    }
    handle(socket, key, *r);
  }
  ::close(socket);
  if (joined) leave(key);
  std::lock_guard g(mu_);
  --connections_;
  idle_.notify_all();
}

int Server::run(int listener, int lockFd, const std::string& socketPath) {
  const auto idleFor = std::chrono::milliseconds(idleMs());
  auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    ::poll(&p, 1, 100);
    for (;;) {
      const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (socket < 0) break;
      ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) & ~O_NONBLOCK);
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        sendReply(socket, STATUS_ACCESS_DENIED, {});
        ::close(socket);
        continue;
      }
      {
        std::lock_guard g(mu_);
        ++connections_;
      }
      std::thread([this, socket, pid = cred.pid] { serve(socket, pid); }).detach();
    }
    {
      std::lock_guard g(mu_);
      if (connections_ > 0) {
        idleSince = std::chrono::steady_clock::now();
        continue;
      }
    }
    if (std::chrono::steady_clock::now() - idleSince < idleFor) continue;
    // Programs connect only under the lock: with it held and nothing waiting, none can reach this
    // host any more once its socket is gone.
    ::flock(lockFd, LOCK_EX);
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 0) > 0) {
      ::flock(lockFd, LOCK_UN);
      continue;
    }
    ::unlink(socketPath.c_str());
    ::close(listener);
    ::flock(lockFd, LOCK_UN);
    break;
  }
  std::unique_lock g(mu_);
  idle_.wait(g, [&] { return connections_ == 0; });
  return 0;
}

}  // namespace

int serveDriverHost(ks::DriverHost& host) {
  const std::string path = hostlink::socketPath();
  if (path.empty()) {
    std::fprintf(stderr, "solvane-dtv-driver-host: the runtime folder is missing or not private to this user; set "
                         "XDG_RUNTIME_DIR to a folder of your own (mode 0700).\n");
    return 1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "solvane-dtv-driver-host: the socket path %s is too long; set XDG_RUNTIME_DIR to a shorter "
                         "folder.\n", path.c_str());
    return 1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int lockFd = ::open(hostlink::lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The program that started this host holds the lock until it has connected: an old socket here
  // is a host that died.
  ::unlink(path.c_str());
  const mode_t mask = ::umask(0077);
  const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(mask);
  if (lockFd < 0 || !bound || ::listen(listener, 64) != 0) {
    std::perror("solvane-dtv-driver-host: the host's socket");
    if (lockFd >= 0) ::close(lockFd);
    ::close(listener);
    return 1;
  }
  // Who serves, for the user (and for a test that ends the host).
  std::fprintf(stderr, "solvane-dtv-driver-host: serving %s (process %d)\n", path.c_str(), static_cast<int>(::getpid()));
  std::fflush(stderr);
  if (FILE* pid = std::fopen(hostlink::pidPath().c_str(), "w")) {
    std::fprintf(pid, "%d\n", static_cast<int>(::getpid()));
    std::fclose(pid);
  }
  Server server(host);
  const int status = server.run(listener, lockFd, path);
  ::close(lockFd);
  return status;
}

int runDriverHost() {
  // The devices are this process's own.
  ::setenv(hostlink::kModeVariable, "inprocess", 1);
  devices::start();
  ks::DriverHost* host = devices::host();
  const int status = host ? serveDriverHost(*host) : 1;
  devices::stop();
  return status;
}

}  // namespace devices
