// Bulk-pipe bytes as the bridge sends them: 188-byte packets whose first byte is the tag of their
// TS port (16 * port + 0x17), numbered per port in payload bytes that never look like a tag, with
// optional filler before them; cut into bulk buffers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/win32/types.h"

namespace drivers_test {

class TaggedStream {
 public:
  static constexpr BYTE kFiller = 0xFF;
  static constexpr std::size_t kPacket = 188;
  static constexpr std::uint16_t kPidBase = 0x0100;

  struct Info {
    int port;
    std::uint32_t sequence;
  };

  static BYTE tagOf(int port) { return static_cast<BYTE>(16 * port + 0x17); }

  // One packet of `port` numbered `sequence`; byte 0 is the port's tag.
  static std::vector<BYTE> packet(int port, std::uint32_t sequence) {
    std::vector<BYTE> p(kPacket, 0xAA);
    p[0] = tagOf(port);
    p[1] = static_cast<BYTE>(kPidBase >> 8);
    p[2] = static_cast<BYTE>(port);
    p[3] = 0x10;
    for (int n = 0; n < 8; ++n) p[4 + n] = static_cast<BYTE>(0xA0 | ((sequence >> (28 - 4 * n)) & 0x0F));
    p[12] = static_cast<BYTE>(0xB0 | port);
    return p;
  }
  // Port and sequence of a packet made by packet(); byte 0 is not looked at.
  static std::optional<Info> parse(const std::vector<BYTE>& p) {
    if (p.size() != kPacket || p[1] != (kPidBase >> 8) || p[2] > 4 || p[12] != (0xB0 | p[2])) return std::nullopt;
    std::uint32_t sequence = 0;
    for (int n = 0; n < 8; ++n) {
      if ((p[4 + n] & 0xF0) != 0xA0) return std::nullopt;
      sequence = sequence << 4 | (p[4 + n] & 0x0F);
    }
    return Info{p[2], sequence};
  }

  void addFiller(std::size_t bytes) { bytes_.insert(bytes_.end(), bytes, kFiller); }
  // `rounds` packets of each port, interleaved in the order given, numbered from `first`.
  void addPackets(std::initializer_list<int> ports, std::uint32_t rounds, std::uint32_t first = 0) {
    for (std::uint32_t r = 0; r < rounds; ++r)
      for (int port : ports) append(packet(port, first + r));
  }
  void addForeignPackets(BYTE firstByte, int count) {
    for (int i = 0; i < count; ++i) {
      auto p = packet(0, 0);
      p[0] = firstByte;
      append(p);
    }
  }
  // A packet of `port` on `pid` whose payload bytes all read `marker`.
  void addPidPacket(int port, std::uint16_t pid, BYTE marker) {
    std::vector<BYTE> p(kPacket, marker);
    p[0] = tagOf(port);
    p[1] = static_cast<BYTE>(0x40 | (pid >> 8));
    p[2] = static_cast<BYTE>(pid);
    p[3] = 0x10;
    append(p);
  }

  std::size_t size() const { return bytes_.size(); }
  const std::vector<BYTE>& bytes() const { return bytes_; }
  // The bytes cut into buffers of `size` bytes; the last one is shortened to whole packets (a
  // shorter tail is left out).
  std::vector<std::vector<BYTE>> chunks(std::size_t size) const {
    std::vector<std::vector<BYTE>> out;
    for (std::size_t at = 0; at < bytes_.size(); at += size) {
      std::size_t n = std::min(size, bytes_.size() - at);
      n -= n % kPacket;
      if (n == 0) break;
      out.emplace_back(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return out;
  }

 private:
  void append(const std::vector<BYTE>& p) { bytes_.insert(bytes_.end(), p.begin(), p.end()); }
  std::vector<BYTE> bytes_;
};

}  // namespace drivers_test
