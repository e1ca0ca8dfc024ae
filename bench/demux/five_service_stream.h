// A five-service transport stream for the demultiplexer's benchmarks: per service a video and an
// audio elementary stream, program tables, and an event table, at a constant 24 Mbit/s.
#pragma once

#include <cstdint>
#include <vector>

namespace demuxbench {

inline constexpr int kServices = 5;
inline std::uint16_t videoPid(int service) { return static_cast<std::uint16_t>(0x100 + service * 0x10); }
inline std::uint16_t audioPid(int service) { return static_cast<std::uint16_t>(0x101 + service * 0x10); }
inline constexpr std::uint16_t kPcrPid = 0x100;
inline constexpr std::uint16_t kEitPid = 0x12;

// About `seconds` of stream (5 MB per 2 s).
std::vector<std::uint8_t> fiveServiceStream(unsigned seconds);

}  // namespace demuxbench
