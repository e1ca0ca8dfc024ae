// What the SMS3230 layers share inside the driver: building host messages and the
// request/response exchange.
#pragma once

#include "drivers/frontends/sms3230/sms3230.h"

namespace sms3230 {

inline USHORT le16(const BYTE* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
inline ULONG le32(const BYTE* p) {
  return ULONG{p[0]} | (ULONG{p[1]} << 8) | (ULONG{p[2]} << 16) | (ULONG{p[3]} << 24);
}

// Reads little-endian fields of outside bytes (a chip's message, a firmware image) at offsets: a
// field that passes the end reads 0 (a run of bytes, null) and marks the reader bad for good.
class FieldReader {
 public:
  FieldReader(const BYTE* bytes, ULONG size) : bytes_(bytes), size_(size) {}
  bool covers(ULONG offset, ULONG size) const { return offset <= size_ && size <= size_ - offset; }
  ULONG u32(ULONG offset) const { return covers(offset, 4) ? le32(bytes_ + offset) : (bad_ = true, 0); }
  const BYTE* bytes(ULONG offset, ULONG size) const { return covers(offset, size) ? bytes_ + offset : (bad_ = true, nullptr); }
  ULONG size() const { return size_; }
  bool bad() const { return bad_; }

 private:
  const BYTE* bytes_;
  ULONG size_;
  mutable bool bad_ = false;
};

// Writes a message header for `payloadBytes` bytes of payload; returns the message's length.
ULONG putHeader(BYTE* out, USHORT type, BYTE source, ULONG payloadBytes);
void putWord(BYTE* out, ULONG word);
// A request whose payload is `count` u32 words, into `out` (room for 8 + 4 * count bytes).
ULONG buildRequest(BYTE* out, USHORT type, BYTE source, const ULONG* words, ULONG count);

// Sends `request` to the chip and polls for its response into the tuner's response buffer: up to
// 200 polls of 10 ms. True when the response came from the chip; false when the request could not
// be sent, a read failed or the polls ran out (then traced with `name` when there is one, and said
// in `why` when it is given: which of the three it was).
bool exchange(Demodulator* context, BYTE tuner, const BYTE* request, ULONG length, const char* name,
              const char** why = nullptr);
// What `why` says.
inline constexpr char kNotPassedOn[] = "the bridge did not pass it on to the receiver";
inline constexpr char kAnswerUnread[] = "the bridge could not read the receiver's answer";
inline constexpr char kNotAnswered[] = "the receiver did not answer it";

}  // namespace sms3230
