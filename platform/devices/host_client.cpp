#include "platform/devices/host_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/devices/build_tree.h"
#include "platform/devices/devices.h"
#include "platform/devices/host_ring.h"
#include "platform/devices/host_socket.h"
#include "platform/win32/device_interface.h"
#include "platform/win32/status.h"

extern char** environ;

namespace devices {

namespace {

using namespace ks::wire;
namespace fs = std::filesystem;

// How long a program waits for a host it started to listen (drivers load and devices start first).
constexpr auto kStartTimeout = std::chrono::seconds(60);

// How long a call waits for the host's answer, beyond what the call itself waits. The host answers
// every call that does not wait by design within its longest wait (a listing's, for the devices
// still starting) and the time it gives a message to come whole.
static_assert(hostlink::kReplyTimeoutMs >= kDeviceStartWaitMs + 2 * hostlink::kMessageTimeoutMs,
              "a program would give up on a host that is still answering a listing");
int replyMs() { return std::max(1, hostlink::settingMs(hostlink::kReplyVariable, hostlink::kReplyTimeoutMs)); }

// A host that has given no sign for this long while a call waits is asked whether it still serves,
// and must answer within as long: it answers that on a thread of its own, never behind a driver.
int livenessMs() {
  return std::max(1, hostlink::settingMs(hostlink::kMessageTimeoutVariable, hostlink::kMessageTimeoutMs));
}

// Readies a new connection `s` to the host for its greeting, and gives that greeting: a host that stops
// reading is gone after the reply time-out, as one that stops answering.
Request helloOn(int s, std::uint64_t session) {
  const timeval sendTimeout{replyMs() / 1000, (replyMs() % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  Request hello;
  hello.kind = Kind::kHello;
  hello.version = kProtocolVersion;
  hello.session = session;
  return hello;
}

// The bytes a call's output holds as the host says, never more than it could hold (`room`): the
// program copies and parses that many. A size question's answer (the buffer was too small) is the
// size asked for, and holds nothing.
ULONG returnedLength(NTSTATUS status, std::uint64_t said, std::size_t room) {
  if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) return static_cast<ULONG>(said);
  return static_cast<ULONG>(std::min<std::uint64_t>(said, room));
}

// The largest reply a request can have: a host that claims more is not believed.
std::size_t maxReply(const Request& r) {
  switch (r.kind) {
    case Kind::kIoctl: return 4 + std::size_t{r.outputLength};
    case Kind::kDeviceIoctl: return 8 + std::size_t{r.outputLength};
    case Kind::kHello:
    case Kind::kOpenRing:
    case Kind::kPlug:
    case Kind::kUnplug:
    case Kind::kDeviceCancel:
    case Kind::kDeviceClose:
    case Kind::kInfrared: return 0;
    case Kind::kDeviceOpen: return 4;
    default: return kMaxPayload;
  }
}

std::string hostProgram() {
  if (const char* env = std::getenv(hostlink::kProgramVariable); env && *env) return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = installedLibraryFolder(exe.parent_path()) / "solvane-dtv-driver-host";
    if (fs::exists(installed, ec)) return installed.string();
  }
  return buildTree().host;
}

// Starts the host program detached from this one (its own session; reaped by init), its output
// going to the log in the runtime folder. The host finds the drivers and the simulated broadcast
// this program would.
bool spawnHost(std::string* error) {
  const std::string program = hostProgram();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    *error = "the driver host program " + (program.empty() ? std::string("(none built)") : program) +
             " cannot be run; build or install it, or set DTV_DRIVER_HOST=inprocess to host the devices in this "
             "program";
    return false;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DTV_DRIVERS_DIR=", 16) != 0 && std::strncmp(*e, "DTV_BROADCAST_DIR=", 18) != 0)
      env.emplace_back(*e);
  env.push_back(std::string(kDriversVariable) + "=" + defaultDriverFolders().front());
  env.push_back(std::string(kBroadcastVariable) + "=" + broadcastFolder());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int log = ::open(hostlink::logPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe between fork and exec in a program with threads.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    if (in >= 0) ::dup2(in, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  if (in >= 0) ::close(in);
  if (log >= 0) ::close(log);
  if (child < 0) {
    *error = std::string("the driver host could not be started (") + std::strerror(errno) + ")";
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

HostClient::Ring::~Ring() {
  if (data) ::munmap(data, size);
}

std::shared_ptr<HostClient> HostClient::connect(std::string* error, SilenceHandler onSilence) {
  std::shared_ptr<HostClient> client(new HostClient);
  client->onSilence_ = std::move(onSilence);
  ::getrandom(&client->session_, sizeof client->session_, 0);
  const int s = client->open(error, true);
  if (s < 0) return nullptr;
  client->giveBack(s);
  return client;
}

HostClient::~HostClient() {
  for (int s : idle_) ::close(s);
}

// A new connection, made under the start-up lock; starts the host when none answers.
int HostClient::open(std::string* error, bool mayStart) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::string path = hostlink::socketPath();
  if (path.empty()) {
    *error = "the runtime folder is missing or not private to this user; set XDG_RUNTIME_DIR to a folder of your "
             "own (mode 0700)";
    return -1;
  }
  const int lock = ::open(hostlink::lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    *error = "the driver host's lock " + hostlink::lockPath() + " cannot be opened (" + std::strerror(errno) + ")";
    return -1;
  }
  // The lock is held a moment by a program that connects or a host that ends, and by one that
  // starts the host for as long as that takes: a program waits as long for it as for an answer,
  // then says who holds it.
  const auto lockBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(replyMs());
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= lockBy) {
      *error = "the driver host's start-up lock " + hostlink::lockPath() + " has been held for " +
               hostlink::secondsText(replyMs()) + " s by " + hostlink::lockHolder(lock) +
               "; end that process if it is not a program of this system starting its devices, then try again";
      ::close(lock);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int s = hostlink::connectTo(path);
  if (s < 0 && !mayStart) *error = "the driver host has gone";
  if (s < 0 && mayStart && spawnHost(error)) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while ((s = hostlink::connectTo(path)) < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (s < 0)
      *error = "the driver host did not start; its log " + hostlink::logPath() + " says why";
  }
  ::close(lock);  // lets the lock go
  if (s < 0) return -1;
  // The host is a process of this user: whoever else answers on the path is not spoken to.
  ucred cred{};
  socklen_t credLength = sizeof cred;
  if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) != 0 || cred.uid != ::getuid()) {
    *error = "the driver host's socket " + path + " is held by a process of another user (" +
             std::to_string(cred.uid) + "); remove it and start again";
    ::close(s);
    return -1;
  }
  if (hostPid_ == 0) hostPid_ = cred.pid;
  const Request hello = helloOn(s, session_);
  BYTE head[kHeaderSize];
  if (!hostlink::sendAll(s, encodeRequest(hello)) || !hostlink::recvAll(s, head, sizeof head, nullptr, replyMs()) ||
      decodeHeader(head).word != STATUS_SUCCESS || decodeHeader(head).length != 0) {
    *error = "the driver host refused this program; its log " + hostlink::logPath() + " says why";
    ::close(s);
    return -1;
  }
  return s;
}

int HostClient::take() {
  {
    std::lock_guard g(mu_);
    if (!idle_.empty()) {
      const int s = idle_.back();
      idle_.pop_back();
      return s;
    }
  }
  // A host that has gone is not started again under this program's old handles: a new client does.
  if (!alive_) return -1;
  const int s = open(nullptr, false);
  if (s < 0) alive_ = false;
  return s;
}

void HostClient::giveBack(int socket) {
  std::lock_guard g(mu_);
  idle_.push_back(socket);
}

NTSTATUS HostClient::call(const Request& request, std::vector<BYTE>* payload, int* fd) {
  std::vector<BYTE> ignored;
  if (!payload) payload = &ignored;
  if (fd) *fd = -1;
  if (!alive_) return STATUS_DEVICE_REMOVED;
  const int s = take();
  if (s < 0) return STATUS_DEVICE_REMOVED;
  BYTE head[kHeaderSize];
  Header h{};
  bool ok = hostlink::sendAll(s, encodeRequest(request));
  // A frame's collect, a device's request, a plug (a board's firmware boots) and a filter's or
  // pin's property or method (a tune whose front end takes its firmware first, a state change that
  // powers a tuner up) wait by design: as long as the driver's work on the device takes (a property
  // or method up to the host's bound for it, HostLimits, past which the host answers it as failed).
  // Any other answer comes within the reply time-out. Either wait looks whether the host is still
  // there: its process, and (when it has said nothing for a while) whether it answers that it
  // still serves.
  bool waits = request.kind == Kind::kDeviceIoctl || request.kind == Kind::kPlug || request.kind == Kind::kUnplug ||
               (request.kind == Kind::kIoctl && (request.code == IOCTL_KS_PROPERTY || request.code == IOCTL_KS_METHOD));
  std::int64_t timeout = replyMs();
  if (request.kind == Kind::kIoctl && request.code == ks::IOCTL_KSHOST_COLLECT_FRAME &&
      request.input.size() >= sizeof(ks::CollectRequest)) {
    ks::CollectRequest collect;
    std::memcpy(&collect, request.input.data(), sizeof collect);
    if (collect.TimeoutMs == INFINITE) waits = true;
    else timeout += collect.TimeoutMs;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  while (ok) {
    pollfd p{s, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) ok = false;
    if (ready == 0 && hostGone()) {
      ok = false;
    } else if (ready == 0 && !waits && std::chrono::steady_clock::now() >= deadline) {
      ok = false;
      tellSilence(timeout);
    }
  }
  // The reply's header comes whole once it begins.
  ok = ok && hostlink::recvAll(s, head, sizeof head, fd, replyMs());
  if (ok) {
    h = decodeHeader(head);
    ok = h.magic == kMagic && h.length <= maxReply(request);
  }
  if (ok) {
    payload->resize(h.length);
    ok = hostlink::recvAll(s, payload->data(), payload->size(), nullptr, replyMs());
  }
  if (!ok) {
    // The host has gone (or spoke out of turn): every device of it is gone for this program.
    ::close(s);
    if (fd && *fd >= 0) ::close(*fd);
    alive_ = false;
    return STATUS_DEVICE_REMOVED;
  }
  heardFromHost();
  // A property or method the host answered as past its bound: the driver may still be at it on
  // that connection, which the host lets go once it is done.
  const bool overdue = request.kind == Kind::kIoctl && h.word == static_cast<std::uint32_t>(STATUS_IO_TIMEOUT) &&
                       (request.code == IOCTL_KS_PROPERTY || request.code == IOCTL_KS_METHOD);
  if (overdue) ::close(s);
  else giveBack(s);
  return static_cast<NTSTATUS>(h.word);
}

std::shared_ptr<HostClient::Ring> HostClient::ringOf(ULONG pin) {
  std::lock_guard g(mu_);
  auto it = rings_.find(pin);
  return it == rings_.end() ? nullptr : it->second;
}

std::shared_ptr<HostClient::Ring> HostClient::openRing(ULONG pin, ULONG slotBytes) {
  Request r;
  r.kind = Kind::kOpenRing;
  r.handle = pin;
  r.ringBytes = slotBytes;
  std::vector<BYTE> payload;
  int fd = -1;
  if (!NT_SUCCESS(call(r, &payload, &fd)) || fd < 0) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  struct stat st {};
  const std::uint32_t slots = hostlink::ringSlots(slotBytes);
  const std::size_t size = hostlink::ringBytes(slots, slotBytes);
  void* p = MAP_FAILED;
  // Only a ring that cannot shrink under this program's reads is mapped: else a truncate by
  // whoever holds it would end this program with SIGBUS.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals >= 0 && (seals & F_SEAL_SHRINK) && ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= size)
    p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return nullptr;
  auto ring = std::make_shared<Ring>();
  ring->data = static_cast<BYTE*>(p);
  ring->size = size;
  ring->slots = slots;
  ring->slotBytes = slotBytes;
  std::lock_guard g(mu_);
  rings_[pin] = ring;
  return ring;
}

void HostClient::heardFromHost() {
  heard_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// A wait sees the host go by its idle connections hanging up, its process gone, or (alive but
// silent) no answer to whether it still serves.
bool HostClient::hostGone() {
  if (!alive_) return true;
  {
    std::lock_guard g(mu_);
    for (int s : idle_) {
      pollfd p{s, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) alive_ = false;
    }
  }
  if (alive_ && hostPid_ > 0 && ::kill(hostPid_, 0) != 0 && errno == ESRCH) alive_ = false;
  if (alive_ && quietFor() >= std::chrono::milliseconds(livenessMs())) {
    // One waiting thread asks for all: the others find its answer when they have the lock.
    std::lock_guard g(askMu_);
    if (quietFor() >= std::chrono::milliseconds(livenessMs())) {
      const Answer answer = hostAnswers();
      if (answer == Answer::kServes) heardFromHost();
      else alive_ = false;
      if (answer == Answer::kSilent) tellSilence(livenessMs());
    }
  }
  return !alive_;
}

std::chrono::steady_clock::duration HostClient::quietFor() const {
  const std::chrono::steady_clock::time_point heard{
      std::chrono::steady_clock::duration(heard_.load(std::memory_order_relaxed))};
  return std::chrono::steady_clock::now() - heard;
}

// Whether the host still serves: a status asked on a connection of its own (a new one, greeted,
// when none is idle), answered within the liveness time-out. Any answer counts, a refusal too; a
// greeting alone does not, nor a host of another process at the path (this one ended, another
// began). Silent: the connection stayed open and no answer came.
HostClient::Answer HostClient::hostAnswers() {
  int s = -1;
  {
    std::lock_guard g(mu_);
    if (!idle_.empty()) {
      s = idle_.back();
      idle_.pop_back();
    }
  }
  bool silent = false;
  // The answer to `question` on s: its status, or nullopt when none came in time (silent when the
  // host did not close the connection either).
  auto ask = [&](const Request& question) -> std::optional<NTSTATUS> {
    // (A refusal may come before the question has all gone: the answer is what counts.)
    hostlink::sendAll(s, encodeRequest(question));
    auto unanswered = [&] {
      pollfd p{s, POLLIN | POLLRDHUP, 0};
      silent = ::poll(&p, 1, 0) == 0;
      return std::nullopt;
    };
    BYTE head[kHeaderSize];
    if (!hostlink::recvAll(s, head, sizeof head, nullptr, livenessMs())) return unanswered();
    const Header h = decodeHeader(head);
    if (h.magic != kMagic || h.length > kMaxPayload) return std::nullopt;
    std::vector<BYTE> rest(h.length);
    if (!hostlink::recvAll(s, rest.data(), rest.size(), nullptr, livenessMs())) return unanswered();
    return static_cast<NTSTATUS>(h.word);
  };
  auto silentOrGone = [&] { return silent ? Answer::kSilent : Answer::kGone; };
  if (s < 0) {
    s = hostlink::connectTo(hostlink::socketPath());
    if (s < 0) return Answer::kGone;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid != hostPid_) {
      ::close(s);
      return Answer::kGone;
    }
    // As open() makes it: the connection joins the idle ones once the host has answered.
    const std::optional<NTSTATUS> greeted = ask(helloOn(s, session_));
    if (!greeted || *greeted != STATUS_SUCCESS) {
      ::close(s);
      return greeted ? Answer::kServes : silentOrGone();
    }
  }
  Request status;
  status.kind = Kind::kStatus;
  const std::optional<NTSTATUS> answer = ask(status);
  // A connection the host kept is one more idle connection of this program.
  if (answer && *answer == STATUS_SUCCESS) giveBack(s);
  else ::close(s);
  return answer ? Answer::kServes : silentOrGone();
}

void HostClient::tellSilence(std::int64_t ms) {
  if (!onSilence_ || toldSilence_.exchange(true)) return;
  const std::string waited = hostlink::secondsText(ms);
  const std::string pid = std::to_string(hostPid_);
  onSilence_(hostPid_, "the driver host (process " + pid + ") did not answer for " + waited +
                           " s, so its devices are left out for this program; its log is " + hostlink::logPath() +
                           ". End that host (kill " + pid + ", or kill -9 " + pid +
                           " if it stays): the next device listing starts a new one.");
}

std::optional<NTSTATUS> HostClient::collectFromRing(Ring& ring, ULONG timeoutMs, void* output, ULONG outputLength,
                                                    ULONG* returned) {
  auto* control = reinterpret_cast<hostlink::RingControl*>(ring.data);
  // A look without waiting still gives the host's pump a moment for frames a stop has just ended.
  constexpr ULONG kLookMs = 50;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs == 0 ? kLookMs : timeoutMs);
  for (;;) {
    const std::uint32_t written = control->written.load(std::memory_order_acquire);
    if (written != ring.taken) {
      const BYTE* slot = hostlink::ringSlot(ring.data, ring.slotBytes, ring.taken % ring.slots);
      hostlink::SlotHeader h;
      std::memcpy(&h, slot, sizeof h);
      const auto status = static_cast<NTSTATUS>(h.status);
      *returned = returnedLength(status, h.returned, std::min<std::size_t>(outputLength, ring.slotBytes));
      if (output && outputLength)
        std::memcpy(output, slot + sizeof h, std::min<std::size_t>({h.returned, outputLength, ring.slotBytes}));
      control->taken.store(++ring.taken, std::memory_order_release);
      hostlink::ringWake(&control->taken);
      if (hostlink::frameTaken(status)) {
        if (ring.outstanding) --ring.outstanding;
      } else {
        ring.outstanding = 0;
      }
      return status;
    }
    if (ring.outstanding == 0) return std::nullopt;
    if (hostGone()) return STATUS_DEVICE_REMOVED;
    long wait = 100;
    if (timeoutMs != INFINITE) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return STATUS_IO_TIMEOUT;
      wait = std::min<long>(wait, static_cast<long>(left.count()));
    }
    hostlink::ringWait(&control->written, written, wait);
  }
}

NTSTATUS HostClient::deviceIoControl(ULONG handle, ULONG code, const void* input, ULONG inputLength, void* output,
                                     ULONG outputLength, ULONG* bytesReturned) {
  ULONG ignored = 0;
  ULONG* returned = bytesReturned ? bytesReturned : &ignored;
  *returned = 0;
  if (!input) inputLength = 0;
  if (!output) outputLength = 0;
  if (inputLength > kMaxInput || outputLength > kMaxOutput) return STATUS_INVALID_PARAMETER;
  Request r;
  r.kind = Kind::kIoctl;
  r.handle = handle;
  r.code = code;
  r.input.assign(static_cast<const BYTE*>(input), static_cast<const BYTE*>(input) + inputLength);
  r.outputLength = outputLength;
  if (code == IOCTL_KS_READ_STREAM && inputLength >= sizeof(ks::ReadRequest)) {
    // The pin's ring, sized for the frames queued, is filled by the host as they complete.
    ks::ReadRequest read;
    std::memcpy(&read, input, sizeof read);
    const ULONG slotBytes = read.FrameSize <= ks::kMaxFrameSize ? ks::kStreamHeaderWireSize + read.FrameSize : 0;
    std::shared_ptr<Ring> ring = ringOf(handle);
    if (slotBytes && (!ring || ring->slotBytes != slotBytes)) ring = openRing(handle, slotBytes);
    const NTSTATUS status = call(r, nullptr);
    if (NT_SUCCESS(status) && ring) ring->outstanding += read.Count;
    return status;
  }
  if (code == ks::IOCTL_KSHOST_COLLECT_FRAME && inputLength >= sizeof(ks::CollectRequest)) {
    ks::CollectRequest collect;
    std::memcpy(&collect, input, sizeof collect);
    if (std::shared_ptr<Ring> ring = ringOf(handle))
      if (auto status = collectFromRing(*ring, collect.TimeoutMs, output, outputLength, returned)) return *status;
  }
  if ((code == IOCTL_KS_PROPERTY || code == IOCTL_KS_METHOD) && outputLength > 0) {
    // A set's data travels in the output buffer.
    r.flags = kSendOutput;
    r.output.assign(static_cast<const BYTE*>(output), static_cast<const BYTE*>(output) + outputLength);
  }
  if (code == ks::IOCTL_KSHOST_CLOSE) {
    std::lock_guard g(mu_);
    rings_.erase(handle);
    openFilters_.erase(handle);
  }
  std::vector<BYTE> payload;
  const NTSTATUS status = call(r, &payload);
  if (payload.size() >= 4) {
    ULONG said = 0;
    std::memcpy(&said, payload.data(), 4);
    const std::size_t arrived = std::min<std::size_t>(payload.size() - 4, outputLength);
    if (arrived) std::memcpy(output, payload.data() + 4, arrived);
    *returned = returnedLength(status, said, arrived);
  }
  if (code == ks::IOCTL_KSHOST_CREATE_FILTER && NT_SUCCESS(status) && *returned >= sizeof(ULONG)) {
    ULONG opened = 0;
    std::memcpy(&opened, output, sizeof opened);
    std::lock_guard g(mu_);
    if (opened != 0) openFilters_.insert(opened);
  }
  return status;
}

bool HostClient::filtersOpen() {
  std::lock_guard g(mu_);
  return !openFilters_.empty();
}

std::vector<ks::FilterInfo> HostClient::filters(bool waitForStarts) {
  std::vector<BYTE> list(64 * 1024);
  const ULONG flags = waitForStarts ? 0 : ks::kEnumerateWithoutWaitingForStarts;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ULONG got = 0;
    const NTSTATUS s = deviceIoControl(0, ks::IOCTL_KSHOST_ENUMERATE_FILTERS, &flags, sizeof flags, list.data(),
                                       static_cast<ULONG>(list.size()), &got);
    if (NT_SUCCESS(s) && got <= list.size()) return ks::decodeFilterList(list.data(), got).value_or(
        std::vector<ks::FilterInfo>{});
    if (got <= list.size() || got > kMaxOutput) break;
    list.resize(got);
  }
  return {};
}

NTSTATUS HostClient::plug(const std::string& model, const std::string& serial) {
  Request r;
  r.kind = Kind::kPlug;
  r.model = model;
  r.serial = serial;
  std::vector<BYTE> payload;
  return call(r, &payload);
}

NTSTATUS HostClient::unplug(const std::string& serial) {
  Request r;
  r.kind = Kind::kUnplug;
  r.serial = serial;
  std::vector<BYTE> payload;
  return call(r, &payload);
}

std::vector<DeviceRecord> HostClient::devices(bool waitForStarts) {
  Request r;
  r.kind = Kind::kDevices;
  r.flags = waitForStarts ? 0 : ks::kEnumerateWithoutWaitingForStarts;
  std::vector<BYTE> payload;
  if (!NT_SUCCESS(call(r, &payload))) return {};
  return decodeDevices(payload.data(), payload.size()).value_or(std::vector<DeviceRecord>{});
}

std::uint32_t HostClient::devicesStarting() {
  Request r;
  r.kind = Kind::kStarting;
  std::vector<BYTE> payload;
  std::uint32_t count = 0;
  if (NT_SUCCESS(call(r, &payload)) && payload.size() == sizeof count) std::memcpy(&count, payload.data(), sizeof count);
  return count;
}

std::vector<std::string> HostClient::messages() {
  Request r;
  r.kind = Kind::kMessages;
  std::vector<BYTE> payload;
  if (!NT_SUCCESS(call(r, &payload))) return {};
  return decodeStrings(payload.data(), payload.size()).value_or(std::vector<std::string>{});
}

NTSTATUS HostClient::sendInfrared(const std::string& serial, const std::vector<std::int32_t>& durations) {
  if (durations.size() * 4 > kMaxInfraredBytes) return STATUS_INVALID_PARAMETER;
  Request r;
  r.kind = Kind::kInfrared;
  r.serial = serial;
  r.input.resize(durations.size() * 4);
  for (std::size_t i = 0; i < durations.size(); ++i)
    for (int b = 0; b < 4; ++b) r.input[4 * i + b] = static_cast<BYTE>(static_cast<std::uint32_t>(durations[i]) >> (8 * b));
  return call(r, nullptr);
}

std::vector<InterfaceRecord> HostClient::interfaces(const GUID& interfaceClass) {
  Request r;
  r.kind = Kind::kInterfaces;
  const auto c = win32::guidBytes(interfaceClass);
  r.input.assign(c.begin(), c.end());
  std::vector<BYTE> payload;
  if (!NT_SUCCESS(call(r, &payload))) return {};
  return decodeInterfaces(payload.data(), payload.size()).value_or(std::vector<InterfaceRecord>{});
}

ULONG HostClient::openDevice(const std::u16string& path) {
  Request r;
  r.kind = Kind::kDeviceOpen;
  r.path = path;
  std::vector<BYTE> payload;
  ULONG handle = 0;
  if (NT_SUCCESS(call(r, &payload)) && payload.size() == 4) std::memcpy(&handle, payload.data(), 4);
  return handle;
}

DWORD HostClient::deviceRequest(ULONG handle, std::uint64_t request, DWORD code, const std::vector<BYTE>& input,
                                DWORD outputLength, std::vector<BYTE>* output) {
  output->clear();
  if (input.size() > kMaxInput || outputLength > kMaxOutput) return ERROR_INVALID_PARAMETER;
  Request r;
  r.kind = Kind::kDeviceIoctl;
  r.handle = handle;
  r.request = request;
  r.code = code;
  r.input = input;
  r.outputLength = outputLength;
  std::vector<BYTE> payload;
  const NTSTATUS status = call(r, &payload);
  if (status == STATUS_DEVICE_REMOVED) return ERROR_DEVICE_NOT_CONNECTED;
  if (!NT_SUCCESS(status) || payload.size() < 8) return ERROR_GEN_FAILURE;
  DWORD error = 0, bytes = 0;
  std::memcpy(&error, payload.data(), 4);
  std::memcpy(&bytes, payload.data() + 4, 4);
  if (bytes != payload.size() - 8 || bytes > outputLength) return ERROR_GEN_FAILURE;
  output->assign(payload.begin() + 8, payload.end());
  return error;
}

void HostClient::cancelDeviceRequest(ULONG handle, std::uint64_t request) {
  Request r;
  r.kind = Kind::kDeviceCancel;
  r.handle = handle;
  r.request = request;
  call(r, nullptr);
}

void HostClient::closeDevice(ULONG handle) {
  Request r;
  r.kind = Kind::kDeviceClose;
  r.handle = handle;
  call(r, nullptr);
}

namespace {

// A device interface of the host as this program's table shows it. Each request waits for the
// host's answer on a thread of its own (a receive may wait for minutes); closing the handle
// closes the host's, which ends the requests still waiting there.
class ForwardedInterface final : public win32::DeviceInterfaceHandler {
 public:
  ForwardedInterface(std::shared_ptr<HostClient> client, std::u16string path)
      : client_(std::move(client)), path_(std::move(path)) {}
  ~ForwardedInterface() override {
    for (auto& [open, workers] : workers_)
      for (Worker& w : workers) w.thread.join();
  }

  void opened(std::uint64_t openId) override {
    const ULONG handle = client_->openDevice(path_);
    std::lock_guard g(mu_);
    handles_[openId] = handle;
  }
  void closed(std::uint64_t openId) override {
    ULONG handle = 0;
    std::vector<Worker> workers;
    {
      std::lock_guard g(mu_);
      if (auto it = handles_.find(openId); it != handles_.end()) {
        handle = it->second;
        handles_.erase(it);
      }
      if (auto it = workers_.find(openId); it != workers_.end()) {
        workers = std::move(it->second);
        workers_.erase(it);
      }
    }
    if (handle) client_->closeDevice(handle);
    for (Worker& w : workers) w.thread.join();
  }
  void request(const win32::DeviceRequest& q) override {
    ULONG handle = 0;
    std::vector<Worker> finished;
    {
      std::lock_guard g(mu_);
      if (auto it = handles_.find(q.openId); it != handles_.end()) handle = it->second;
      if (handle) requests_[q.id] = handle;
      auto& workers = workers_[q.openId];
      for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
          finished.push_back(std::move(*it));
          it = workers.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Worker& w : finished) w.thread.join();
    if (!handle) {
      win32::completeDeviceRequest(q.id, ERROR_DEVICE_NOT_CONNECTED);
      return;
    }
    Worker w;
    w.done = std::make_shared<std::atomic<bool>>(false);
    w.thread = std::thread([this, handle, q, done = w.done] {
      std::vector<BYTE> output;
      const DWORD error = client_->deviceRequest(handle, q.id, q.ioControlCode, q.input, q.outputLength, &output);
      {
        std::lock_guard g(mu_);
        requests_.erase(q.id);
      }
      win32::completeDeviceRequest(q.id, error, output);
      done->store(true);
    });
    std::lock_guard g(mu_);
    workers_[q.openId].push_back(std::move(w));
  }
  void cancelled(std::uint64_t requestId, win32::DeviceRequestEnd why) override {
    // A close ends the host's requests itself; a removal here leaves the host's device be.
    if (why != win32::DeviceRequestEnd::Cancelled) return;
    ULONG handle = 0;
    {
      std::lock_guard g(mu_);
      if (auto it = requests_.find(requestId); it != requests_.end()) handle = it->second;
    }
    if (handle) client_->cancelDeviceRequest(handle, requestId);
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::shared_ptr<HostClient> client_;
  std::u16string path_;
  std::mutex mu_;
  std::map<std::uint64_t, ULONG> handles_;               // open id: the host's handle
  std::map<std::uint64_t, ULONG> requests_;              // request id: the host's handle
  std::map<std::uint64_t, std::vector<Worker>> workers_;  // open id: its requests' threads
};

}  // namespace

std::vector<std::uint64_t> publishHostInterfaces(const std::shared_ptr<HostClient>& client, const GUID& interfaceClass) {
  std::vector<std::uint64_t> ids;
  for (InterfaceRecord& i : client->interfaces(interfaceClass)) {
    if (i.interfaceClass != interfaceClass || !win32::isDeviceInterfacePath(i.devicePath.c_str())) continue;
    auto handler = std::make_shared<ForwardedInterface>(client, i.devicePath);
    ids.push_back(win32::registerDeviceInterface({interfaceClass, std::move(i.devicePath), std::move(i.hardwareIds)},
                                                 std::move(handler)));
  }
  return ids;
}

}  // namespace devices
