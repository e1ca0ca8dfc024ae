// What a program may send the per-user driver host: any bytes on its socket. The first twelve are
// read as a message header, the rest as the payload of a request of each kind (and as the replies
// a program reads back). A request that decodes stays within the bounds the host sizes its buffers
// by, and encodes back to the same payload.
//
// The same bytes also travel a real socket as the host reads them: cut into pieces, some carrying
// descriptors, some never finished. Whatever arrives, every descriptor a piece carried is closed
// but the one a reader asks for, and a message left unfinished ends its read at the time-out.
//
// The host's words to the user are held to a bound (ks::boundText): the bytes after the first, and
// the same made whole UTF-8, bounded by the first byte, fit the bound, and UTF-8 stays whole.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/host_socket.h"
#include "platform/ks/text_bound.h"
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

// The length of the UTF-8 character at text[i] (a lead byte and its continuation bytes), 0 when
// none begins there.
std::size_t characterAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  if (lead < 0x80) n = 1;
  else if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

bool wholeUtf8(std::string_view text) {
  for (std::size_t i = 0, n = 0; i < text.size(); i += n)
    if ((n = characterAt(text, i)) == 0) return false;
  return true;
}

// `text` with '?' for each byte that begins no whole character.
std::string madeWhole(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = characterAt(text, i);
    if (n == 0) {
      out += '?';
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

void boundAsTheHostDoes(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::size_t limit = data[0];
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string whole = madeWhole(raw);
  for (std::string_view text : {raw, std::string_view(whole)}) {
    const std::string bounded = ks::boundText(text, limit);
    if (bounded.size() > limit) __builtin_trap();
    if (text.size() <= limit && bounded != text) __builtin_trap();
    if (wholeUtf8(text) && !wholeUtf8(bounded)) __builtin_trap();
  }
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
  boundAsTheHostDoes(data, size);
  return 0;
}
