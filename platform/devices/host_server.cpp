// The per-user host's server. Locks, in this order: mu_ (the sessions, their handles and rings; no
// driver call is made under it), a pin's PinReads::mu or a ring's mu, then the share's (what each
// program holds of the host's bounds, host_share.h).
#include "platform/devices/host_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/devices/devices.h"
#include "platform/devices/host_log.h"
#include "platform/devices/host_power.h"
#include "platform/devices/host_ring.h"
#include "platform/devices/host_share.h"
#include "platform/devices/host_socket.h"
#include "platform/ks/wire.h"
#include "platform/win32/access.h"
#include "platform/win32/device_interface.h"
#include "platform/win32/guid.h"
#include "platform/win32/status.h"
#include "platform/win32/sync.h"
#include "platform/win32/wstring.h"

namespace devices {

namespace {

using namespace ks::wire;
using hostlink::sendReply;

// The frames a program keeps queued at one pin, oldest first (runs of one frame size), taken of the
// share (its bound of frames a pin keeps, the program's bytes) until they are passed on or the
// queue ends.
struct PinReads {
  std::mutex mu;
  std::deque<std::pair<ULONG, ULONG>> runs;  // frame size, frames
  std::uint64_t charged = 0;  // reads charged so far
  int submitting = 0;         // reads charged and not yet given to the driver
  std::shared_ptr<PinFrames> queue;
  explicit PinReads(std::shared_ptr<PinFrames> frames) : queue(std::move(frames)) {}
  ~PinReads() { ended(); }
  // Whether `count` more frames of `size` may be queued; takes them when so. The read goes to the
  // driver next, and `submitted` follows.
  bool add(ULONG size, ULONG count) {
    std::lock_guard g(mu);
    if (!queue->take(size, count)) return false;
    runs.emplace_back(size, count);
    ++charged;
    ++submitting;
    return true;
  }
  void submitted() {
    std::lock_guard g(mu);
    --submitting;
  }
  // Where the reads stood as a collect began: its "queue empty" speaks for the reads charged
  // before it only, and only once they had all reached the driver.
  struct Mark {
    std::uint64_t charged;
    bool settled;
  };
  Mark mark() {
    std::lock_guard g(mu);
    return {charged, submitting == 0};
  }
  // A collect's status: a frame passed on, or the queue empty (or gone), or neither. Collects on
  // several connections at once each count their own frame; a read on its way to the driver
  // while one found the queue empty keeps its charge.
  void collected(NTSTATUS status, Mark before) {
    if (status == STATUS_IO_TIMEOUT || status == STATUS_BUFFER_TOO_SMALL) return;
    if (!hostlink::frameTaken(status)) {
      bool settled;
      {
        std::lock_guard g(mu);
        settled = before.settled && before.charged == charged;
      }
      if (settled) ended();
      return;
    }
    std::lock_guard g(mu);
    if (runs.empty()) return;
    queue->give(runs.front().first, 1);
    if (--runs.front().second == 0) runs.pop_front();
  }
  // A read refused by the driver: its frames never queued.
  void undo(ULONG size, ULONG count) {
    std::lock_guard g(mu);
    if (runs.empty() || runs.back() != std::pair{size, count}) return;
    runs.pop_back();
    queue->give(size, count);
  }
  void ended() {
    std::lock_guard g(mu);
    for (const auto& [size, count] : runs) queue->give(size, count);
    runs.clear();
  }
};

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
  std::shared_ptr<PinReads> reads;
  Charge charge;  // the ring's bytes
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
  std::map<ULONG, ULONG> pinFilter;  // pin: the filter it was made on (closing the filter closes it)
  std::map<ULONG, std::shared_ptr<PinReads>> reads;
  std::map<ULONG, std::shared_ptr<Ring>> rings;
  std::map<ULONG, Charge> handleCharges;  // each filter and pin open, on the program's bytes
  // Device interfaces opened here for the program (an infrared receiver), and its requests waiting
  // there, by the program's request id.
  std::map<ULONG, HANDLE> deviceHandles;
  struct DeviceRequest {
    HANDLE handle;
    OVERLAPPED* overlapped;
  };
  std::map<std::uint64_t, DeviceRequest> deviceRequests;
  std::map<ULONG, Charge> deviceCharges;  // each device handle, on the program's bytes
  std::map<ULONG, std::string> deviceNames;  // each filter's device, as its filter is named
};

// A wait for a frame longer than this is cut into steps that look whether the program is still there.
constexpr ULONG kCollectStepMs = 100;
// A payload is read in pieces of this size as they come, not all at once on its header's word.
constexpr std::size_t kReadPiece = 64 * 1024;

// A message's payload as it arrives. Past a piece it lives in a mapping of its own, grown in place
// or moved by the system without a copy, and unmapped at once when the message is done with: the
// memory a program's message holds is what its account was charged (the bytes arrived, rounded up
// as the mapping grows), never a copy beside it while it grows, nor pages the allocator keeps
// after it has gone.
class MessageBytes {
 public:
  MessageBytes() = default;
  ~MessageBytes() { clear(); }
  MessageBytes(const MessageBytes&) = delete;
  MessageBytes& operator=(const MessageBytes&) = delete;
  const BYTE* data() const { return mapped_ ? mapped_ : small_.data(); }
  BYTE* data() { return mapped_ ? mapped_ : small_.data(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return mapped_ ? mappedBytes_ : small_.capacity(); }
  // The capacity reserve(n) gives: what the bytes held for `n` come to.
  std::size_t roomFor(std::size_t n) const {
    if (n <= capacity()) return capacity();
    return !mapped_ && n <= kSmall ? n : (n + kPage - 1) / kPage * kPage;
  }
  // Room for `n` bytes; std::bad_alloc when the system has none.
  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    if (!mapped_ && n <= kSmall) {
      small_.reserve(n);
      return;
    }
    const std::size_t bytes = (n + kPage - 1) / kPage * kPage;
    void* p = mapped_ ? ::mremap(mapped_, mappedBytes_, bytes, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (!mapped_) {
      std::memcpy(p, small_.data(), size_);
      std::vector<BYTE>().swap(small_);
    }
    mapped_ = static_cast<BYTE*>(p);
    mappedBytes_ = bytes;
  }
  // Within its capacity.
  void resize(std::size_t n) {
    if (!mapped_) small_.resize(n);
    size_ = n;
  }
  void clear() {
    if (mapped_) ::munmap(mapped_, mappedBytes_);
    mapped_ = nullptr;
    mappedBytes_ = 0;
    std::vector<BYTE>().swap(small_);
    size_ = 0;
  }

 private:
  static constexpr std::size_t kSmall = 64 * 1024;
  static constexpr std::size_t kPage = 4096;
  std::vector<BYTE> small_;
  BYTE* mapped_ = nullptr;
  std::size_t mappedBytes_ = 0;
  std::size_t size_ = 0;
};

// Runs `f` when the scope ends, however it ends.
template <class F>
class AtEnd {
 public:
  explicit AtEnd(F f) : f_(std::move(f)) {}
  ~AtEnd() { f_(); }
  AtEnd(const AtEnd&) = delete;
  AtEnd& operator=(const AtEnd&) = delete;

 private:
  F f_;
};

using Clock = std::chrono::steady_clock;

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

class OwnFiles;

class Server {
 public:
  Server(ks::DriverHost& host, const HostLimits& limits) : host_(host), limits_(limits), share_(limits) {}

  int run(int listener, int lockFd, int pidFd, const OwnFiles& own);

 private:
  // A thread of the host's own, taken of the share already: `ended` gives it back once the thread
  // has ended, or at once (false, logged) when the system has none to give.
  bool startThread(std::thread* thread, std::function<void()> body, std::function<void()> ended,
                   const std::string& what);
  void accepted(int socket);
  void serve(int socket, pid_t pid);
  // A connection's end: its socket closed, its session left, its counts given back.
  void ended(int socket, pid_t pid, std::pair<pid_t, std::uint64_t> key, bool joined) noexcept;
  std::shared_ptr<Account> accountOf(pid_t pid) { return share_.account(pid); }
  // The next message's payload, read as it comes by `deadline`; false when the connection cannot
  // go on.
  bool readPayload(int socket, pid_t pid, std::uint32_t length, Clock::time_point deadline,
                   MessageBytes* payload, Charge* charge);
  NTSTATUS plug(pid_t pid, const Request& r);
  // The request's answer: its status, payload and (a ring's) descriptor, which the caller sends
  // and closes.
  struct Answer {
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<BYTE> payload;
    int fd = -1;
    bool answered = false;  // the call ran past its bound and was answered then: the connection ends
  };
  Answer handle(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r);
  // Sends the answer; false when the connection cannot go on.
  bool sendAnswer(int socket, pid_t pid, const Answer& answer);
  NTSTATUS ioctl(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r, std::vector<BYTE>* reply,
                 bool* answered);
  // A property or method call goes to the driver watched: the host answers it itself once it has
  // run past its bound (answerOverdueCalls, from the accept loop), and the driver's own answer,
  // when it comes, is dropped (`*answered`).
  NTSTATUS watchedCall(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r, void* output,
                       ULONG* returned, bool* answered);
  void answerOverdueCalls();
  NTSTATUS openRing(std::pair<pid_t, std::uint64_t> key, const Request& r, int* fd);
  // The charge of an object the program opens (kHandleBytes and `extra`), or an empty one (logged)
  // when its bytes are spent.
  Charge handleCharge(pid_t pid, std::int64_t extra, const char* what);
  void pump(Ring& ring);
  void leave(std::pair<pid_t, std::uint64_t> key) noexcept;
  NTSTATUS deviceOpen(std::pair<pid_t, std::uint64_t> key, const Request& r, std::vector<BYTE>* reply);
  NTSTATUS deviceIoctl(int socket, std::pair<pid_t, std::uint64_t> key, const Request& r, std::vector<BYTE>* reply);
  NTSTATUS deviceCancel(std::pair<pid_t, std::uint64_t> key, const Request& r);
  NTSTATUS deviceClose(std::pair<pid_t, std::uint64_t> key, const Request& r);

  ks::DriverHost& host_;
  const HostLimits limits_;
  // Every taking of the host's threads and bytes and of a program's connections, rings and plugs.
  HostShare share_;
  std::mutex mu_;
  std::map<std::pair<pid_t, std::uint64_t>, Session> sessions_;
  // The filters and pins of programs gone whose closing is still under way: the status question
  // counts them as open until the driver has closed them.
  std::size_t closingFilters_ = 0;
  std::size_t closingPins_ = 0;
  ULONG nextDeviceHandle_ = 1;
  // The property and method calls in the drivers now, by their connection's socket.
  struct RunningCall {
    pid_t pid = 0;
    std::string what;  // the call and its device, for the words
    Clock::time_point due;
    int boundMs = 0;
    bool answered = false;
  };
  std::mutex callsMu_;
  std::map<int, RunningCall> calls_;
};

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
  Charge charge(accountOf(pid), kHandleBytes + extra);
  if (!charge.ok())
    hostLogLimited("bytes " + std::to_string(pid),
                   program(pid) + ": limit reached: " + what + " not opened (each open holds " +
                       std::to_string(kHandleBytes) + " bytes of the program's)");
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

// The payload is charged to the program as it arrives (the memory that holds it), never at what
// its header claims; all of it comes by the message's deadline. A payload the program's budget or
// the host's memory has no room for is read to its end and dropped, so that the connection goes
// on: *charge is then not ok, and the request alone fails.
bool Server::readPayload(int socket, pid_t pid, std::uint32_t length, Clock::time_point deadline,
                         MessageBytes* payload, Charge* charge) {
  payload->clear();
  *charge = Charge(accountOf(pid), 0);
  std::string refused, why;
  BYTE scratch[4096];
  for (std::size_t got = 0; got < length;) {
    std::size_t n = std::min<std::size_t>(length - got, kReadPiece);
    if (refused.empty() && got + n > payload->capacity()) {
      // Room for the next piece, grown as a vector grows, charged (as the memory it comes to) before
      // it is taken.
      const std::size_t room = std::min<std::size_t>(length, std::max(got + n, 2 * payload->capacity()));
      if (!charge->add(static_cast<std::int64_t>(payload->roomFor(room) - payload->capacity()))) {
        why = "bytes ";
        refused = "limit reached: a message of " + std::to_string(length) + " bytes refused";
      } else {
        try {
          payload->reserve(room);
        } catch (const std::bad_alloc&) {
          why = "memory ";
          refused = "no memory for a message of " + std::to_string(length) + " bytes; it is refused";
        }
      }
      if (!refused.empty()) {
        hostLogLimited(why + std::to_string(pid), program(pid) + ": " + refused);
        payload->clear();
        charge->reset();
      }
    }
    BYTE* into = scratch;
    if (refused.empty()) {
      payload->resize(got + n);  // within its capacity
      into = payload->data() + got;
    } else {
      n = std::min(n, sizeof scratch);
    }
    if (!hostlink::recvAll(socket, into, n, nullptr, msLeft(deadline))) return false;
    got += n;
  }
  return true;
}

bool Server::sendAnswer(int socket, pid_t pid, const Answer& answer) {
  const std::vector<BYTE> head = encodeHeader(static_cast<std::uint32_t>(answer.status),
                                              static_cast<std::uint32_t>(answer.payload.size()));
  const long long at = hostlink::sendFrom(socket, head, answer.payload, 0, answer.fd, false);
  if (at < 0) return false;
  const auto left = static_cast<std::int64_t>(head.size() + answer.payload.size()) - at;
  if (left == 0) return true;
  // What the socket did not take at once stays with the host until the program reads it: it counts
  // against the program (a program that asks and never reads holds what it asked for in its own
  // bytes). Past them, the program that does not read its answers is let go.
  const Charge waiting(accountOf(pid), left);
  if (!waiting.ok()) {
    hostLogLimited("bytes " + std::to_string(pid), program(pid) + ": limit reached: " + std::to_string(left) +
                                                       " bytes of a reply not read; connection closed");
    return false;
  }
  return hostlink::sendFrom(socket, head, answer.payload, static_cast<std::size_t>(at), at == 0 ? answer.fd : -1, true) >= 0;
}

void Server::ended(int socket, pid_t pid, std::pair<pid_t, std::uint64_t> key, bool joined) noexcept {
  // The share forgets the socket before its number can be another connection's; the connection
  // counts among the host's until its session is left.
  share_.connectionClosing(pid, socket);
  ::close(socket);
  if (joined) leave(key);
  share_.connectionEnded(pid);
}

void Server::serve(int socket, pid_t pid) {
  std::pair<pid_t, std::uint64_t> key{pid, 0};
  bool joined = false;
  // However the serving ends (the program gone, a time-out, an exception), the connection ends.
  const AtEnd end([&] { ended(socket, pid, key, joined); });
  const auto timeout = std::chrono::milliseconds(limits_.messageTimeoutMs);
  const Clock::time_point greetBy = Clock::now() + timeout;
  for (;;) {
    // A program that has greeted may stay quiet between messages as long as it likes; a new
    // connection greets within the time-out. A message begun comes whole (header and payload)
    // within the time-out from its first byte, or the connection is let go.
    pollfd p{socket, POLLIN, 0};
    const int ready = ::poll(&p, 1, joined ? -1 : msLeft(greetBy));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      hostLogLimited("bad " + std::to_string(pid), program(pid) + ": no greeting within " +
                                                       std::to_string(limits_.messageTimeoutMs) + " ms; connection closed");
      break;
    }
    const Clock::time_point deadline = joined ? Clock::now() + timeout : greetBy;
    BYTE head[kHeaderSize];
    if (!hostlink::recvAll(socket, head, sizeof head, nullptr, msLeft(deadline))) {
      if (closedByPeer(socket)) break;
      hostLogLimited("bad " + std::to_string(pid), program(pid) + ": a message stopped midway; connection closed");
      break;
    }
    const Header h = decodeHeader(head);
    if (!requestHeaderValid(h)) {
      // Past a bad header the stream cannot be followed: the program is told and let go.
      hostLogLimited("bad " + std::to_string(pid), program(pid) + ": bad message header (magic " + hex32(h.magic) +
                                                       ", kind " + std::to_string(h.word) + ", length " +
                                                       std::to_string(h.length) + "); connection closed");
      sendReply(socket, STATUS_INVALID_PARAMETER, {});
      break;
    }
    Charge charge;
    MessageBytes payload;
    if (!readPayload(socket, pid, h.length, deadline, &payload, &charge)) {
      hostLogLimited("bad " + std::to_string(pid), program(pid) + ": a message stopped midway; connection closed");
      break;
    }
    if (!charge.ok()) {
      sendReply(socket, STATUS_INSUFFICIENT_RESOURCES, {});
      continue;
    }
    std::optional<Request> r;
    try {
      // Decoding makes the call's output buffer, and its reply a copy: both are counted with the
      // payload.
      const std::uint32_t outputLength = requestOutputLength(static_cast<Kind>(h.word), payload.data(), payload.size());
      Charge output;
      if (outputLength) {
        output = Charge(accountOf(pid), 2 * std::int64_t{outputLength});
        if (!output.ok()) {
          hostLogLimited("bytes " + std::to_string(pid),
                         program(pid) + ": limit reached: a call with " + std::to_string(outputLength) +
                             " bytes of output refused");
          sendReply(socket, STATUS_INSUFFICIENT_RESOURCES, {});
          continue;
        }
      }
      r = decodeRequest(static_cast<Kind>(h.word), payload.data(), payload.size());
      if (!r) {
        hostLogLimited("bad " + std::to_string(pid),
                       program(pid) + ": malformed message of kind " + std::to_string(h.word) + " refused");
        sendReply(socket, STATUS_INVALID_PARAMETER, {});
        continue;
      }
      // A program gone leaves the requests it had queued: none is served for no one.
      if (joined && closedByPeer(socket)) break;
      if (!joined) {
        if (r->kind != Kind::kHello || r->version != kProtocolVersion) {
          hostLogLimited("bad " + std::to_string(pid), program(pid) + ": no greeting; connection closed");
          sendReply(socket, STATUS_NOT_SUPPORTED, {});
          break;
        }
        key.second = r->session;
        bool first = false;
        {
          std::lock_guard g(mu_);
          first = ++sessions_[key].connections == 1;
        }
        joined = true;
        if (first) hostLogLimited("sessions " + std::to_string(pid), program(pid) + " connected");
        sendReply(socket, STATUS_SUCCESS, {});
        continue;
      }
      Answer answer = handle(socket, key, *r);
      // What the request held is given back before its answer goes: a program that reads the
      // host's counts after an answer sees them without it.
      r.reset();
      payload.clear();
      output.reset();
      charge.reset();
      if (answer.answered) {
        // Answered when it ran past its bound: what the driver said since is no one's, and the
        // program has let this connection go.
        if (answer.fd >= 0) ::close(answer.fd);
        break;
      }
      const bool sent = sendAnswer(socket, pid, answer);
      if (answer.fd >= 0) ::close(answer.fd);
      if (!sent) break;
    } catch (const std::bad_alloc&) {
      hostLogLimited("memory", program(pid) + ": no memory for a request");
      sendReply(socket, STATUS_INSUFFICIENT_RESOURCES, {});
    }
  }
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
    const Clock::time_point readBy = Clock::now() + std::chrono::seconds(1);
    for (pollfd p{socket, POLLIN, 0}; read < 64 * 1024 && ::poll(&p, 1, msLeft(readBy)) > 0;) {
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

// The files this host made in its runtime folder, known by the folder it opened and by each file's
// device and inode, so that at its end it removes those and no other: by then the folder may have
// been removed and made again (by hand, or by a session manager cleaning the runtime folders), and
// a file under the same name is another host's, which serves on. Removed through the folder this
// host opened: a folder made again is not it. Between the look and the removal no other host can
// put its socket in place of this one's, as none may serve while this host's pid file is in the
// folder and locked; the pid file is removed last.
class OwnFiles {
 public:
  explicit OwnFiles(const std::string& folder)
      : folder_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~OwnFiles() {
    if (folder_ >= 0) ::close(folder_);
  }
  OwnFiles(const OwnFiles&) = delete;
  OwnFiles& operator=(const OwnFiles&) = delete;

  // The file at `path` (in the folder) is this host's: the one `fd` holds, else the one there now.
  void made(const std::string& path, int fd = -1) {
    const std::string name = std::filesystem::path(path).filename().string();
    struct stat st {};
    if (folder_ >= 0 && (fd >= 0 ? ::fstat(fd, &st) : ::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)) == 0)
      made_[name] = {st.st_dev, st.st_ino};
  }
  // Removes the file at `path` when it is still the one this host made.
  void remove(const std::string& path) const {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto it = made_.find(name);
    struct stat st {};
    if (it != made_.end() && ::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        std::pair(st.st_dev, st.st_ino) == it->second)
      ::unlinkat(folder_, name.c_str(), 0);
  }

 private:
  const int folder_;
  std::map<std::string, std::pair<dev_t, ino_t>> made_;
};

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

// This host's claim to serve: the pid file, locked for as long as it serves. -1 (and a message)
// when another host holds it or answers on the socket.
int claimToServe(const std::string& path) {
  int fd = -1;
  // A host that is ending lets its claim go just after its socket; one that serves keeps both.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (fd < 0) fd = ::open(hostlink::pidPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      std::perror("solvane-dtv-driver-host: the host's pid file");
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The file an ending host removed is no claim: the one at the path is.
      struct stat held {}, named {};
      if (::fstat(fd, &held) != 0 || ::stat(hostlink::pidPath().c_str(), &named) != 0 || held.st_ino != named.st_ino) {
        ::close(fd);
        fd = -1;
        continue;
      }
      const int s = hostlink::connectTo(path);
      if (s < 0) {
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(::getpid()));
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line, static_cast<std::size_t>(n), 0) != n)
          std::perror("solvane-dtv-driver-host: the host's pid file");
        return fd;
      }
      ::close(s);
      break;
    }
    const int s = hostlink::connectTo(path);
    if (s >= 0) {
      ::close(s);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char other[32] = {};
  const ssize_t n = ::pread(fd, other, sizeof other - 1, 0);
  (void)n;
  ::close(fd);
  const std::string line = "another driver host (process " + std::string(other, std::strcspn(other, "\n")) +
                           ") serves " + path + "; this one leaves it alone and ends";
  hostLog(line);
  std::fprintf(stderr, "solvane-dtv-driver-host: %s.\n", line.c_str());
  return -1;
}

}  // namespace

HostLimits HostLimits::fromEnvironment() {
  HostLimits limits;
  limits.messageTimeoutMs = hostlink::settingMs(hostlink::kMessageTimeoutVariable, hostlink::kMessageTimeoutMs);
  return limits;
}

// Serves `host` once this process holds the claim to serve; without one, the host `devicesUp`
// brings up after the claim (so that a host that does not serve starts no device).
static int serveClaimed(ks::DriverHost* host, const HostLimits& limits, const std::function<ks::DriverHost*()>& devicesUp) {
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
  const int pidFd = claimToServe(path);
  if (pidFd < 0) return 1;
  if (!host && devicesUp) host = devicesUp();
  if (!host) {
    ::close(pidFd);
    return 1;
  }
  OwnFiles own(std::filesystem::path(path).parent_path().string());
  own.made(hostlink::pidPath(), pidFd);
  const int lockFd = ::open(hostlink::lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // This host holds the claim and no host answers: an old socket here is a host that died.
  ::unlink(path.c_str());
  const mode_t mask = ::umask(0077);
  const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(mask);
  if (bound) own.made(path);
  if (lockFd < 0 || !bound || ::listen(listener, 64) != 0) {
    std::perror("solvane-dtv-driver-host: the host's socket");
    if (lockFd >= 0) ::close(lockFd);
    ::close(listener);
    ::close(pidFd);
    return 1;
  }
  // A large block the host frees goes back to the system at once (a program's call's input and
  // output, a reply): the allocator's threshold stays where it is, rather than rising to the
  // largest block freed and keeping the next ones in its heaps after they are freed.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Who serves, for the user (and for a test that ends the host).
  // Served at once: each device is logged as its start ends (present, or its message).
  hostLogTop("serving " + path + " (process " + std::to_string(::getpid()) + ")");
  Server server(*host, limits);
  const int status = server.run(listener, lockFd, pidFd, own);
  ::close(lockFd);
  hostLog("ended");
  return status;
}

int serveDriverHost(ks::DriverHost& host, const HostLimits& limits) { return serveClaimed(&host, limits, {}); }

int runDriverHost() {
  // A host ended by a signal says so in its log, then ends as the signal would have ended it. The
  // signals are blocked before any thread starts, so only the watcher takes them.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  // Its runtime folder made again under its name is another host's: its log too.
  HostLog::keepToFirstFolder();
  std::thread([ending] {
    int sig = 0;
    if (::sigwait(&ending, &sig) != 0) return;
    hostLog(std::string("ending: signal ") + ::strsignal(sig));
    ::signal(sig, SIG_DFL);
    ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    ::raise(sig);
  }).detach();
  // The devices are this process's own, started once it holds the claim to serve: a host started
  // while another serves opens no device.
  ::setenv(hostlink::kModeVariable, "inprocess", 1);
  // Through a system suspend the devices are powered down and brought back (host_power.h).
  std::unique_ptr<SleepWatch> sleep;
  const int status = serveClaimed(nullptr, HostLimits::fromEnvironment(), [&sleep] {
    devices::start();
    sleep = SleepWatch::start();
    return devices::host();
  });
  sleep.reset();
  devices::stop();
  return status;
}

}  // namespace devices
