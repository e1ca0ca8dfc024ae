// A program's side of the driver host's socket spoken byte by byte, as a broken or hostile program
// would: raw connections, messages made by hand, the host's status.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/host_socket.h"
#include "platform/ks/host.h"
#include "platform/ks/wire.h"

namespace devicestest {

// The address of this user's host socket, for a connection or for a host of a test's making that
// listens there.
inline sockaddr_un hostAddress() {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = devices::hostlink::socketPath();
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

class RawConnection {
 public:
  RawConnection() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = hostAddress();
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool send(const std::vector<BYTE>& bytes) { return devices::hostlink::sendAll(fd_, bytes); }
  // Sends `bytes`; the reply's status (0xFFFFFFFF when the host closed without one). `fd` receives
  // a descriptor passed with the reply.
  std::uint32_t exchange(const std::vector<BYTE>& bytes, std::vector<BYTE>* payload = nullptr, int* fd = nullptr) {
    if (!send(bytes)) return 0xFFFFFFFF;
    return reply(payload, fd);
  }
  std::uint32_t reply(std::vector<BYTE>* payload = nullptr, int* fd = nullptr) {
    BYTE head[ks::wire::kHeaderSize];
    if (!devices::hostlink::recvAll(fd_, head, sizeof head, fd)) return 0xFFFFFFFF;
    const ks::wire::Header h = ks::wire::decodeHeader(head);
    std::vector<BYTE> rest(h.length);
    if (!devices::hostlink::recvAll(fd_, rest.data(), rest.size())) return 0xFFFFFFFF;
    if (payload) *payload = rest;
    return h.word;
  }
  bool closedByHost() {
    BYTE b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

inline std::vector<BYTE> helloMessage(std::uint64_t session = 42) {
  ks::wire::Request r;
  r.kind = ks::wire::Kind::kHello;
  r.version = ks::wire::kProtocolVersion;
  r.session = session;
  return ks::wire::encodeRequest(r);
}

inline std::vector<BYTE> ioctlMessage(ULONG handle, ULONG code, ULONG outputLength = 4,
                                      std::vector<BYTE> input = {1, 0, 0, 0}) {
  ks::wire::Request r;
  r.kind = ks::wire::Kind::kIoctl;
  r.handle = handle;
  r.code = code;
  r.input = std::move(input);
  r.outputLength = outputLength;
  return ks::wire::encodeRequest(r);
}

template <typename T>
std::vector<BYTE> bytesOf(const T& v) {
  std::vector<BYTE> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// What the host holds for its programs (the kStatus reply).
struct HostStatus {
  std::uint32_t programs = 0, filters = 0, pins = 0, connections = 0, threads = 0, rings = 0;
  std::uint64_t bytes = 0;
  std::uint32_t frames = 0;  // queued at the programs' pins
};

inline HostStatus hostStatus() {
  RawConnection c;
  HostStatus status;
  ks::wire::Request r;
  r.kind = ks::wire::Kind::kStatus;
  std::vector<BYTE> payload;
  if (c.exchange(helloMessage(7)) != 0 || c.exchange(ks::wire::encodeRequest(r), &payload) != 0 ||
      payload.size() != 36)
    return status;
  std::memcpy(&status, payload.data(), 24);
  std::memcpy(&status.bytes, payload.data() + 24, 8);
  std::memcpy(&status.frames, payload.data() + 32, 4);
  return status;
}

// The host's counters once `settled` holds of them, or the last ones read after a minute: a
// connection or a ring pump the host lets go of leaves its counts a moment after the program has
// seen it go (the question's own connection of the read before among them).
template <class Settled>
HostStatus settledStatus(Settled settled) {
  HostStatus status = hostStatus();
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!settled(status) && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = hostStatus();
  }
  return status;
}

// Whether `holds` comes to hold within a minute, looked at as the host's state changes (its status,
// its listings, a line of its log): the test waits for that event, and fails rather than hangs when
// it never comes.
template <class Holds>
bool comesToHold(Holds holds) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= bound) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The host's log as it stands.
inline std::string hostLogText() {
  std::ifstream in(devices::hostlink::logPath());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The hosts that have said in the log that they serve (each says so once it listens).
inline int servingLines() {
  const std::string text = hostLogText();
  int n = 0;
  for (std::size_t at = text.find("Z serving "); at != std::string::npos; at = text.find("Z serving ", at + 1)) ++n;
  return n;
}

// This process's address space in bytes, as the system counts it (0 where it does not say): a
// bound on it set a little above this leaves a serving side short of memory soon.
inline long addressSpaceBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

}  // namespace devicestest
