// The messages of a connection as they come: their payloads read and charged to the program piece
// by piece, their answers sent, and the connection served until it ends.
#include "platform/devices/host_server_internal.h"

namespace devices::serving {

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

}  // namespace devices::serving
