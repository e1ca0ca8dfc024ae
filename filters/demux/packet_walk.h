// The packet walk: cuts input samples of any length into 188-byte transport packets, keeping
// packet alignment across samples. It finds the packet phase once (every 188th byte a sync byte)
// and then trusts the 188-byte step until a packet start is not a sync byte, when it drops the
// rest of the sample and searches again with the next one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/demux/trace.h"
#include "filters/demux/ts_packet.h"

namespace demux {

// The sync offset 0 to 187 of a buffer: the first offset at which every 188th byte that lies in
// the buffer is a sync byte; -1 when there is none.
int ObtainTheTransportStreamOffset(const BYTE* buffer, std::size_t length);

class PacketWalk {
 public:
  enum class SampleResult { Walked, NoOffset, LostSync };

  // Calls `dispatch(packet)` for every whole packet of the sample, in order. A packet that
  // straddles samples is dispatched from a copy once its last byte arrives.
  template <typename Dispatch>
  SampleResult walk(const BYTE* buffer, std::size_t length, Dispatch&& dispatch);

  void reset() {
    m_synchronised = false;
    m_offset = 0;
    m_remaining = 0;
  }
  bool synchronised() const { return m_synchronised; }
  // Bytes still missing from the held packet, and bytes of it already present.
  std::uint32_t TransportStreamOffset() const { return m_offset; }
  std::uint32_t TransportStreamRemainingSize() const { return m_remaining; }

 private:
  SampleResult loseSync() {
    m_synchronised = false;
    m_offset = 0;
    m_remaining = 0;
    return SampleResult::LostSync;
  }

  bool m_synchronised = false;
  std::uint32_t m_offset = 0;
  std::uint32_t m_remaining = 0;
  BYTE m_held[kTsPacketSize] = {};
};

template <typename Dispatch>
PacketWalk::SampleResult PacketWalk::walk(const BYTE* buffer, std::size_t length, Dispatch&& dispatch) {
  std::size_t pos = 0;
  if (!m_synchronised) {
    const int offset = ObtainTheTransportStreamOffset(buffer, length);
    if (offset < 0) return SampleResult::NoOffset;
    m_synchronised = true;
    m_offset = 0;
    m_remaining = 0;
    pos = static_cast<std::size_t>(offset);
  } else if (m_offset > 0) {
    // A sample shorter than the missing bytes only adds to the held packet.
    const std::size_t take = length < m_offset ? length : m_offset;
    for (std::size_t i = 0; i < take; ++i) m_held[m_remaining + i] = buffer[i];
    m_remaining += static_cast<std::uint32_t>(take);
    m_offset -= static_cast<std::uint32_t>(take);
    if (m_held[0] != kTsSyncByte) {
      demuxTrace("Drop this TS 1");
      return loseSync();
    }
    if (m_offset > 0) return SampleResult::Walked;
    m_remaining = 0;
    dispatch(static_cast<const BYTE*>(m_held));
    pos = take;
  }
  while (length - pos >= kTsPacketSize) {
    if (buffer[pos] != kTsSyncByte) {
      demuxTrace("Drop this TS 4");
      return loseSync();
    }
    dispatch(buffer + pos);
    pos += kTsPacketSize;
  }
  const std::size_t rest = length - pos;
  for (std::size_t i = 0; i < rest; ++i) m_held[i] = buffer[pos + i];
  m_remaining = static_cast<std::uint32_t>(rest);
  m_offset = rest ? static_cast<std::uint32_t>(kTsPacketSize - rest) : 0;
  return SampleResult::Walked;
}

}  // namespace demux
