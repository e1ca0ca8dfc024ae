/*
 * Counts what each program holds of the host's threads, connections, rings, frames, bytes and
 * plugs, and refuses a taking that would pass a limit. The entries of programs and the counts of
 * connections, threads and frames change under one mutex, while bytes and plugs are atomics
 * charged without it. A taking has its counterpart that gives it back, and a program's entry goes
 * once it holds nothing. Host-wide threads and bytes also pass a test that keeps the last part of
 * a limit for programs holding little. waitIdle blocks until connections and threads are both back
 * at zero.
 */
#include "platform/devices/host_share.h"

#include <poll.h>

#include <algorithm>

#include "platform/devices/host_log.h"

namespace devices {

namespace {

std::string named(pid_t pid) { return "program " + std::to_string(pid); }

}  // namespace

// Asks without waiting (time-out 0), so it can run under the share's mutex. POLLRDHUP is reported
// only when requested; POLLHUP and POLLERR come unasked. Unread data alone does not count as
// closed.
bool closedByPeer(int socket) {
  pollfd p{socket, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

bool Account::charge(std::int64_t n) { return share_->chargeBytes(*this, n); }
void Account::release(std::int64_t n) { share_->releaseBytes(*this, n); }

HostShare::HostShare(const HostLimits& limits) : limits_(limits) {}

// `held` is what the program would hold with this taking included. With a limit of 100 and a
// keptShare of 4, 25 are kept: totals up to 75 pass for any program, and 76 to 100 pass only for
// one holding at most 12.
bool HostShare::fits(std::int64_t total, std::int64_t limit, std::int64_t held) const {
  const std::int64_t kept = limit / limits_.keptShare;
  return total <= limit - kept || (total <= limit && held <= kept / 2);
}

// Called with mu_ held. It makes the entry when there is none, so a caller that then refuses drops
// it again with forgetIfIdle. The account points back at this share, which must outlive its
// charges.
HostShare::Program& HostShare::programOf(pid_t pid) {
  auto [it, fresh] = programs_.try_emplace(pid);
  if (fresh) {
    it->second.account = std::make_shared<Account>();
    it->second.account->share_ = this;
  }
  return it->second;
}

// Called with mu_ held. A reference from programOf may dangle afterwards, so callers return
// without using it again.
void HostShare::forgetIfIdle(pid_t pid) {
  auto it = programs_.find(pid);
  if (it != programs_.end() && it->second.sockets.empty() && it->second.pumps == 0 &&
      it->second.account->bytes() == 0 && it->second.frames == 0 && it->second.plugs->load() == 0)
    programs_.erase(it);
}

int HostShare::Program::open() const {
  int n = 0;
  for (const auto& [s, closed] : sockets) n += closed ? 0 : 1;
  return n;
}

// Called with mu_ held, before the caller records the new socket or pump: the 1 added to `held`
// stands for it.
bool HostShare::takeThread(const Program& p, const std::string& what) {
  // Every connection whose thread still serves it counts, closed by its program or not.
  const auto held = static_cast<std::int64_t>(p.sockets.size()) + p.pumps + 1;
  if (fits(threads_ + 1, limits_.threads, held)) {
    ++threads_;
    return true;
  }
  const int kept = limits_.threads / limits_.keptShare;
  hostLogLimited("threads", "limit reached: " + std::to_string(threads_) + " of " + std::to_string(limits_.threads) +
                                " threads serve, and the last " + std::to_string(kept) +
                                " are kept for programs that hold at most " + std::to_string(kept / 2) + "; refused " +
                                what);
  return false;
}

bool HostShare::takeConnection(pid_t pid, int socket) {
  std::lock_guard g(mu_);
  Program& p = programOf(pid);
  int open = p.open();
  // Sockets are polled only at the limit, and one found closed stays marked. With a limit of 8 and
  // 8 open, two of them closed by the peer, `open` falls to 6 and the new one may pass, though all
  // 8 still weigh in takeThread.
  if (open >= limits_.connectionsPerProgram) {
    // Those the program has closed are no longer its, whether or not the host has let them go.
    for (auto& [s, closed] : p.sockets)
      if (!closed && closedByPeer(s)) {
        closed = true;
        --open;
      }
  }
  const std::string what = "a connection of " + named(pid);
  bool taken = false;
  if (open >= limits_.connectionsPerProgram)
    hostLogLimited("connections " + std::to_string(pid), named(pid) + ": limit reached: " + std::to_string(open) +
                                                             " connections open; another refused");
  else
    taken = takeThread(p, what);
  if (!taken) {
    forgetIfIdle(pid);
    return false;
  }
  p.sockets[socket] = false;
  ++connections_;
  return true;
}

// Must come before the descriptor is closed: the system may then give its number to a new
// connection, whose entry this would erase. The connection and thread counts stay until
// connectionEnded and threadEnded.
void HostShare::connectionClosing(pid_t pid, int socket) {
  std::lock_guard g(mu_);
  auto it = programs_.find(pid);
  if (it != programs_.end()) {
    auto s = it->second.sockets.find(socket);
    if (s != it->second.sockets.end()) it->second.sockets.erase(s);
  }
}

void HostShare::connectionEnded(pid_t pid) {
  std::lock_guard g(mu_);
  --connections_;
  // The session left has given back what it held: a program killed with handles open is
  // forgotten only now.
  forgetIfIdle(pid);
  idle_.notify_all();
}

void HostShare::threadEnded() {
  std::lock_guard g(mu_);
  --threads_;
  idle_.notify_all();
}

// Takes a ring and its thread together; pumpEnded gives back both, so threadEnded is not called
// for a pump.
bool HostShare::takePump(pid_t pid) {
  std::lock_guard g(mu_);
  Program& p = programOf(pid);
  if (p.pumps >= limits_.ringsPerProgram) {
    hostLogLimited("rings " + std::to_string(pid),
                   named(pid) + ": limit reached: " + std::to_string(p.pumps) + " rings; another refused");
    forgetIfIdle(pid);
    return false;
  }
  if (!takeThread(p, "the ring of " + named(pid))) {
    forgetIfIdle(pid);
    return false;
  }
  ++p.pumps;
  return true;
}

void HostShare::pumpEnded(pid_t pid) {
  std::lock_guard g(mu_);
  --threads_;
  auto it = programs_.find(pid);
  if (it != programs_.end()) {
    --it->second.pumps;
    forgetIfIdle(pid);
  }
  idle_.notify_all();
}

std::shared_ptr<Account> HostShare::account(pid_t pid) {
  std::lock_guard g(mu_);
  return programOf(pid).account;
}

namespace {

// Adds `n` to `total` when `allowed` takes the sum; a refused charge never shows in the total, so
// a program refused a large charge cannot make another's small one fail meanwhile.
template <class Allowed>
bool addIfAllowed(std::atomic<std::int64_t>& total, std::int64_t n, Allowed allowed) {
  // A failed exchange reloads `now`, so the limit is tested again on the fresh total before each
  // try.
  std::int64_t now = total.load();
  while (allowed(now + n))
    if (total.compare_exchange_weak(now, now + n)) return true;
  return false;
}

}  // namespace

// The program's own total is charged first because the host-wide test needs it as `held`; when the
// host refuses, that first charge is taken back.
bool HostShare::chargeBytes(Account& account, std::int64_t n) {
  std::int64_t held = 0;
  if (!addIfAllowed(account.bytes_, n, [&](std::int64_t sum) {
        held = sum;
        return sum <= limits_.bytesPerProgram;
      }))
    return false;
  if (!addIfAllowed(bytes_, n, [&](std::int64_t sum) { return fits(sum, limits_.bytes, held); })) {
    account.bytes_.fetch_sub(n);
    return false;
  }
  return true;
}

void HostShare::releaseBytes(Account& account, std::int64_t n) {
  account.bytes_.fetch_sub(n);
  bytes_.fetch_sub(n);
}

// The closure holds the counter itself and not the program's entry, so it needs neither the mutex
// nor the entry later.
PlugBounds HostShare::plugBounds(pid_t pid) {
  std::shared_ptr<std::atomic<int>> plugs;
  {
    std::lock_guard g(mu_);
    plugs = programOf(pid).plugs;
  }
  const int most = limits_.plugsPerProgram;
  // A program's plugs are a few of the devices listed: no one program fills the list.
  return {std::to_string(pid),
          [plugs, most]() -> std::shared_ptr<void> {
            int held = plugs->load();
            do {
              if (held >= most) return nullptr;
            } while (!plugs->compare_exchange_weak(held, held + 1));
            // The pointer returned is a token: its deleter frees nothing, but lowers the count
            // when the last copy goes, and its own copy of `plugs` keeps the counter alive until
            // then.
            return std::shared_ptr<std::atomic<int>>(plugs.get(), [plugs](std::atomic<int>*) { plugs->fetch_sub(1); });
          },
          limits_.attachedDevices, limits_.keptForArrivals};
}

int HostShare::plugs(pid_t pid) {
  std::lock_guard g(mu_);
  auto it = programs_.find(pid);
  return it == programs_.end() ? 0 : it->second.plugs->load();
}

// Takes all `count` frames or none. The pin's lock is taken before the share's, so nothing holding
// the share's mutex may call in here.
bool PinFrames::take(std::uint32_t size, std::uint32_t count) {
  std::lock_guard g(mu_);
  const int most = share_->limits_.framesPerPin;
  // Summed in 64 bits, as `count` may be near the 32-bit maximum. Testing this before the charge
  // also bounds the byte product and makes the later casts to int fit.
  const bool fits = std::int64_t{frames_} + count <= most;
  if (!fits || !account_->charge(std::int64_t{size} * count)) {
    const std::string read = named(pid_) + ": limit reached: a read of " + std::to_string(count) + " frames of " +
                             std::to_string(size) + " bytes refused";
    if (fits)
      hostLogLimited("bytes " + std::to_string(pid_), read);
    else
      hostLogLimited("frames " + std::to_string(pid_), read + " (" + std::to_string(frames_) +
                                                           " queued at its pin, which keeps at most " +
                                                           std::to_string(most) + ")");
    return false;
  }
  frames_ += static_cast<int>(count);
  share_->framesTaken(pid_, static_cast<int>(count));
  return true;
}

void PinFrames::give(std::uint32_t size, std::uint32_t count) {
  std::lock_guard g(mu_);
  // Gives back no more than is queued, so a repeated return cannot take the count below zero.
  const int n = std::min(frames_, static_cast<int>(count));
  frames_ -= n;
  // The bytes go back before the frames, since framesGiven forgets the program only when its bytes
  // are already zero.
  account_->release(std::int64_t{size} * n);
  share_->framesGiven(pid_, n);
}

int PinFrames::frames() {
  std::lock_guard g(mu_);
  return frames_;
}

std::shared_ptr<PinFrames> HostShare::pinFrames(pid_t pid) {
  auto queue = std::make_shared<PinFrames>();
  queue->share_ = this;
  queue->pid_ = pid;
  queue->account_ = account(pid);
  return queue;
}

void HostShare::framesTaken(pid_t pid, int n) {
  std::lock_guard g(mu_);
  programOf(pid).frames += n;
  frames_ += n;
}

// The host's total falls even when the program has no entry any more.
void HostShare::framesGiven(pid_t pid, int n) {
  std::lock_guard g(mu_);
  frames_ -= n;
  auto it = programs_.find(pid);
  if (it == programs_.end()) return;
  it->second.frames -= n;
  forgetIfIdle(pid);
}

int HostShare::frames(pid_t pid) {
  std::lock_guard g(mu_);
  auto it = programs_.find(pid);
  return it == programs_.end() ? 0 : it->second.frames;
}

int HostShare::connections() {
  std::lock_guard g(mu_);
  return connections_;
}

int HostShare::threads() {
  std::lock_guard g(mu_);
  return threads_;
}

int HostShare::programs() {
  std::lock_guard g(mu_);
  return static_cast<int>(programs_.size());
}

// Zero holds only for the moment of return, as nothing here stops a later taking: the caller must
// have ended accepting first.
void HostShare::waitIdle() {
  std::unique_lock g(mu_);
  idle_.wait(g, [&] { return connections_ == 0 && threads_ == 0; });
}

}  // namespace devices
