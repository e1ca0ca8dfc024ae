// What the per-user driver host bounds, and the one rule that keeps a share of it for the programs
// that hold little: every taking of the host's goes through a HostShare (a connection and its
// thread, a ring's pump thread, the bytes a program holds, the frames it keeps queued at its pins,
// the devices it plugs).
//
// Whom the bounds are against, and what they do not cover: platform/devices/README.md (Bounds).
// Each program has bounds of its own (HostLimits). Of what the host has a total of (its threads,
// for connections and pumps alike, and its bytes) the last eighth is kept: a taking past the rest
// is granted only to a program that, with it, holds no more than half that eighth, which is enough
// to list the devices and play. So beside a program that has taken all it could, two others still
// find room to list and play.
//
// A program's connections count against its own bound as long as they are open: one its program
// has closed no longer counts there, even before the host has seen it go. Against the kept eighth
// of the threads it counts until its thread lets it go: a program that closes and reconnects while
// its old connections' threads still serve holds those threads all the same.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/devices/devices.h"
#include "platform/devices/host_server.h"

namespace devices {

class HostShare;

// Whether the other end of the connection `socket` has closed it (at once, without reading).
bool closedByPeer(int socket);

// The bytes a program holds in the host (frames queued at its pins, its rings, its messages being
// read, the handles it opened), counted against its budget and the host's.
class Account {
 public:
  // False (nothing charged) when the program's bytes or the host's have no room for n more.
  bool charge(std::int64_t n);
  void release(std::int64_t n);
  std::int64_t bytes() const { return bytes_.load(); }

 private:
  friend class HostShare;
  HostShare* share_ = nullptr;
  std::atomic<std::int64_t> bytes_{0};
};

// Bytes charged to an account for as long as this lives.
class Charge {
 public:
  Charge() = default;
  Charge(std::shared_ptr<Account> account, std::int64_t n) {
    if (account && account->charge(n)) {
      account_ = std::move(account);
      n_ = n;
    }
  }
  Charge(Charge&& o) noexcept : account_(std::move(o.account_)), n_(std::exchange(o.n_, 0)) {}
  Charge& operator=(Charge&& o) noexcept {
    if (this != &o) {
      reset();
      account_ = std::move(o.account_);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  ~Charge() { reset(); }
  bool ok() const { return account_ != nullptr; }
  // n bytes more; false (the charge as it was) when the budget has no room for them.
  bool add(std::int64_t n) {
    if (!account_ || !account_->charge(n)) return false;
    n_ += n;
    return true;
  }
  void reset() {
    if (account_) account_->release(n_);
    account_.reset();
    n_ = 0;
  }

 private:
  std::shared_ptr<Account> account_;
  std::int64_t n_ = 0;
};

// The frames a program keeps queued at one of its pins, taken of the share: at most
// HostLimits::framesPerPin at a time, each counted among its program's frames and the host's, and
// its bytes charged to the program's account, until given back (passed on, never queued after
// all, or the pin's queue ended).
class PinFrames {
 public:
  // `count` more frames of `size` bytes: false (logged, nothing taken) when the pin's frames or the
  // program's or host's bytes have no room for them.
  bool take(std::uint32_t size, std::uint32_t count);
  void give(std::uint32_t size, std::uint32_t count);
  int frames();

 private:
  friend class HostShare;
  HostShare* share_ = nullptr;
  pid_t pid_ = 0;
  std::shared_ptr<Account> account_;
  std::mutex mu_;
  int frames_ = 0;
};

class HostShare {
 public:
  explicit HostShare(const HostLimits& limits);
  HostShare(const HostShare&) = delete;
  HostShare& operator=(const HostShare&) = delete;

  // A connection of `pid` on `socket`, and the thread that serves it: false (logged) when the
  // program's connections or the host's threads have no room for it.
  bool takeConnection(pid_t pid, int socket);
  // The host lets the connection on `socket` go (before it closes the socket): it no longer counts
  // for its program. The host's count of connections is given back by connectionEnded (once the
  // program's session is left, and with it what the session held of its bytes: a program that
  // holds nothing more is forgotten then), its thread's by threadEnded.
  void connectionClosing(pid_t pid, int socket);
  void connectionEnded(pid_t pid);
  // The thread of a connection has ended, or never started.
  void threadEnded();
  // A ring of `pid` and its pump thread: false (logged) when the program's rings or the host's
  // threads have no room for it. pumpEnded once the pump has ended, or never started.
  bool takePump(pid_t pid);
  void pumpEnded(pid_t pid);
  // The account the program's bytes are charged to.
  std::shared_ptr<Account> account(pid_t pid);
  // What the devices layer bounds a plug of `pid` with: a device it adds takes one of the program's
  // plugs, given back when the device is no longer listed (the program may have gone by then).
  PlugBounds plugBounds(pid_t pid);
  // The plugs `pid` holds.
  int plugs(pid_t pid);
  // The queue of frames of one pin `pid` opens.
  std::shared_ptr<PinFrames> pinFrames(pid_t pid);
  // The frames `pid` keeps queued at its pins; those of all programs.
  int frames(pid_t pid);
  int frames() const { return frames_.load(); }

  int connections();
  int threads();
  // The programs the share keeps an account of: those that hold a connection, a ring or bytes.
  int programs();
  std::int64_t bytes() const { return bytes_.load(); }
  // Waits until no connection and no thread is left.
  void waitIdle();

 private:
  friend class Account;
  friend class PinFrames;
  struct Program {
    // Each connection's socket whose thread has not let it go: whether its program has closed it.
    std::map<int, bool> sockets;
    int pumps = 0;
    std::shared_ptr<Account> account;
    // The devices it added that are listed: kept by the devices it plugged, which may outlive the
    // share, so shared with them.
    std::shared_ptr<std::atomic<int>> plugs = std::make_shared<std::atomic<int>>(0);
    // The frames queued at its pins.
    int frames = 0;
    // Its connections open (not closed by the program as far as seen).
    int open() const;
  };
  // Whether a program holding `held` (with the taking) may take it where the host holds `total`
  // (with the taking) of `limit`.
  bool fits(std::int64_t total, std::int64_t limit, std::int64_t held) const;
  bool takeThread(const Program& p, const std::string& what);  // under mu_
  Program& programOf(pid_t pid);                                // under mu_
  void framesTaken(pid_t pid, int n);
  void framesGiven(pid_t pid, int n);
  void forgetIfIdle(pid_t pid);                                 // under mu_
  bool chargeBytes(Account& account, std::int64_t n);
  void releaseBytes(Account& account, std::int64_t n);

  const HostLimits limits_;
  std::mutex mu_;
  std::condition_variable idle_;
  int connections_ = 0;
  int threads_ = 0;
  std::map<pid_t, Program> programs_;
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<int> frames_{0};
};

}  // namespace devices
