// Field access on one 188-byte transport packet (ISO/IEC 13818-1 header and adaptation field).
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

namespace demux {

inline constexpr std::size_t kTsPacketSize = 188;
inline constexpr BYTE kTsSyncByte = 0x47;
inline constexpr USHORT kNullPid = 0x1FFF;
// Marks "no PID" in the sync PCR PID pair (the same value as the null packet PID).
inline constexpr USHORT kNoPcrPid = 0x1FFF;

inline bool tsErrorIndicator(const BYTE* p) { return (p[1] & 0x80) != 0; }
inline bool tsUnitStart(const BYTE* p) { return (p[1] & 0x40) != 0; }
inline USHORT tsPid(const BYTE* p) { return static_cast<USHORT>(((p[1] & 0x1F) << 8) | p[2]); }
inline unsigned tsScrambling(const BYTE* p) { return (p[3] >> 6) & 0x03; }
inline unsigned tsAdaptationControl(const BYTE* p) { return (p[3] >> 4) & 0x03; }
inline unsigned tsContinuity(const BYTE* p) { return p[3] & 0x0F; }
inline unsigned tsAdaptationLength(const BYTE* p) { return p[4]; }
// The packet's PCR base (90 kHz, 33 bits) when its adaptation field carries one: the PCR flag set
// and the six bytes of the PCR inside the field's stated length.
inline bool tsPcrBase(const BYTE* p, LONGLONG* base) {
  if (tsAdaptationControl(p) < 2 || tsAdaptationLength(p) < 7 || (p[5] & 0x10) == 0) return false;
  *base = (static_cast<LONGLONG>(p[6]) << 25) | (static_cast<LONGLONG>(p[7]) << 17) |
          (static_cast<LONGLONG>(p[8]) << 9) | (static_cast<LONGLONG>(p[9]) << 1) | (p[10] >> 7);
  return true;
}

}  // namespace demux
