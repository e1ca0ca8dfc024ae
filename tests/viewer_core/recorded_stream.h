// The transport-stream file a recording leaves: PCRs on one PID at the broadcast's rate for a
// given time, optionally cut inside its last packet as a crash cuts it.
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

}  // namespace viewertest
