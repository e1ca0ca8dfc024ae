// The host program: its claim to serve and the files it keeps in the runtime folder, the limits
// it serves with, and its run from start to end.
#include "platform/devices/host_server_internal.h"

namespace devices {

namespace serving {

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

}  // namespace serving

using namespace serving;

// Serves `host` once this process holds the claim to serve; without one, the host `devicesUp`
// brings up after the claim (so that a host that does not serve starts no device).
static int serveClaimed(ks::DriverHost* host, const HostLimits& limits, const std::function<ks::DriverHost*()>& devicesUp) {
  HostLog::useLimits(limits.log);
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
  // One table of bounds for all of the host: its serving, its devices, its sleeps and its log.
  const HostLimits limits = HostLimits::fromEnvironment();
  std::unique_ptr<SleepWatch> sleep;
  const int status = serveClaimed(nullptr, limits, [&sleep, &limits] {
    devices::start(limits);
    sleep = SleepWatch::start({}, limits);
    return devices::host();
  });
  sleep.reset();
  devices::stop();
  return status;
}

}  // namespace devices
