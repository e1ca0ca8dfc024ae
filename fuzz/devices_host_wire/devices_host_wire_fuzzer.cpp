// What a program may send the per-user driver host: any bytes on its socket. The first twelve are
// read as a message header, the rest as the payload of a request of each kind (and as the replies
// a program reads back). A request that decodes stays within the bounds the host sizes its buffers
// by, and encodes back to the same payload.
//
// The same bytes also travel a real socket as the host reads them: cut into pieces, some carrying
// descriptors, some never finished. Whatever arrives, every descriptor a piece carried is closed
// but the one a reader asks for, and a message left unfinished ends its read at the time-out.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/devices/host_socket.h"
#include "platform/ks/wire.h"

namespace {

int openDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Sends `bytes` in pieces; piece i carries (control[i] % 4) descriptors. The writer closes its end
// after the last piece unless `finish` is false, in which case the reader's time-out ends the read.
void sendPieces(int socket, const std::uint8_t* bytes, std::size_t size, const std::uint8_t* control,
                std::size_t pieces) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces && at < size; ++i) {
    const std::size_t n = std::min<std::size_t>(size - at, 1 + control[i] / 4 % 32);
    int fds[3];
    const int count = control[i] % 4;
    for (int k = 0; k < count; ++k) fds[k] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    iovec iov{const_cast<std::uint8_t*>(bytes + at), n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof fds)];
    if (count) {
      msg.msg_control = buffer;
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * count);
      std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    }
    const ssize_t sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    for (int k = 0; k < count; ++k) ::close(fds[k]);
    if (sent <= 0) return;
    at += static_cast<std::size_t>(sent);
  }
}

void readAsTheHostDoes(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  // The first bytes steer the pieces; the rest is the message.
  const std::size_t pieces = std::min<std::size_t>(data[0] % 16 + 1, size - 1);
  const std::uint8_t* control = data + 1;
  const std::uint8_t* bytes = data + 1 + pieces;
  const std::size_t length = size - 1 - pieces;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  const int before = openDescriptors();
  sendPieces(pair[0], bytes, length, control, pieces);
  // The reader asks for a descriptor with the header, as a program reading a ring's reply does.
  BYTE head[ks::wire::kHeaderSize];
  int kept = -1;
  if (devices::hostlink::recvAll(pair[1], head, sizeof head, &kept, 0)) {
    const ks::wire::Header h = ks::wire::decodeHeader(head);
    if (ks::wire::requestHeaderValid(h)) {
      std::vector<BYTE> payload(std::min<std::size_t>(h.length, 4096));
      (void)devices::hostlink::recvAll(pair[1], payload.data(), payload.size(), nullptr, 0);
    }
  }
  // Whatever is left unread carries descriptors that go with the socket.
  ::close(pair[0]);
  ::close(pair[1]);
  if (kept >= 0) ::close(kept);
  if (openDescriptors() != before - 2) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ks::wire;
  if (size >= kHeaderSize) {
    const Header h = decodeHeader(data);
    if (requestHeaderValid(h) && (h.magic != kMagic || h.length > kMaxPayload)) __builtin_trap();
  }
  const std::uint8_t* payload = size >= kHeaderSize ? data + kHeaderSize : data;
  const std::size_t length = size >= kHeaderSize ? size - kHeaderSize : size;
  for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(kLastKind) + 1; ++k) {
    const auto r = decodeRequest(static_cast<Kind>(k), payload, length);
    if (!r) continue;
    if (r->input.size() > kMaxInput || r->outputLength > kMaxOutput) __builtin_trap();
    if (r->output.size() != r->outputLength) __builtin_trap();
    const std::vector<BYTE> again = encodeRequest(*r);
    if (again.size() != kHeaderSize + length || std::memcmp(again.data() + kHeaderSize, payload, length) != 0)
      __builtin_trap();
  }
  (void)decodeDevices(payload, length);
  (void)decodeStrings(payload, length);
  (void)decodeInterfaces(payload, length);
  readAsTheHostDoes(data, size);
  return 0;
}
