// The files a recording leaves: a transport stream with PCRs on one PID at the broadcast's rate for
// a given time, or a program stream of MPEG-2 packs two a second, each optionally cut inside its
// last packet or pack as a crash cuts it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "sim/ts/mux.h"

namespace viewertest {

inline constexpr std::uint64_t kPcrWrap27MHz = (std::uint64_t{1} << 33) * 300;

inline void writeRecordedStream(const std::string& hostPath, std::uint32_t ms, std::uint64_t pcrStart27MHz = 0,
                                bool cutInsideAPacket = false) {
  sim::ts::MuxOptions options;
  options.bitrate = 400'000;
  options.pcrPid = 0x1FF;
  options.pcrStart27MHz = pcrStart27MHz;
  sim::ts::Mux mux(options);
  sim::ts::Bytes stream = mux.run(ms);
  if (cutInsideAPacket) stream.resize(stream.size() - 100);
  std::ofstream(hostPath, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                  static_cast<std::streamsize>(stream.size()));
}

// Packs of 2 kB (the pack header and a padding packet) every half second from `scrStart90kHz`.
inline void writeRecordedProgramStream(const std::string& hostPath, std::uint32_t ms,
                                       std::uint64_t scrStart90kHz = 0, bool cutInsideAPack = false) {
  constexpr std::uint16_t kPadding = 2048 - 14 - 6;
  std::string stream;
  for (std::uint32_t t = 0; t <= ms; t += 500) {
    const std::uint64_t scr = (scrStart90kHz + std::uint64_t{t} * 90) & ((std::uint64_t{1} << 33) - 1);
    const unsigned char pack[14] = {0x00, 0x00, 0x01, 0xBA,
                                    static_cast<unsigned char>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)),
                                    static_cast<unsigned char>(scr >> 20),
                                    static_cast<unsigned char>(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03)),
                                    static_cast<unsigned char>(scr >> 5),
                                    static_cast<unsigned char>(((scr << 3) & 0xF8) | 0x04),
                                    0x01, 0x01, 0x89, 0xC3, 0xF8};
    stream.append(reinterpret_cast<const char*>(pack), sizeof pack);
    const unsigned char padding[6] = {0x00, 0x00, 0x01, 0xBE, kPadding >> 8, kPadding & 0xFF};
    stream.append(reinterpret_cast<const char*>(padding), sizeof padding);
    stream.append(kPadding, '\xFF');
  }
  if (cutInsideAPack) stream.resize(stream.size() - 2040);
  std::ofstream(hostPath, std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
}

}  // namespace viewertest
