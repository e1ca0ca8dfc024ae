// The per-user host's server, as its parts share it: the sessions a program holds, the server's
// calls, the reading of messages (host_messages.cpp) and the host's own files (host_files.cpp).
#pragma once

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

namespace devices::serving {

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

class MessageBytes;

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
int msLeft(Clock::time_point deadline);
std::uint32_t envMs(const char* name, std::uint32_t fallback);
std::uint32_t idleMs();
std::string program(pid_t pid);
std::string hex32(std::uint32_t v);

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
  // The charge of an object the program opens (its limits' handleBytes and `extra`), or an empty one (logged)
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

// This host's claim to serve: the pid file, locked for as long as it serves. -1 (and a message)
// when another host holds it or answers on the socket.
int claimToServe(const std::string& path);

}  // namespace devices::serving
