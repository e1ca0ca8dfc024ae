// Random receiver replies into the response read and the statistics request: whatever the bytes,
// nothing is read or written outside the reply and the response buffer, only the awaited type
// counts as arrived, and the levels stay within 0..100.
//
// Input: byte 0 picks the awaited type; the rest are the bytes the chip answers, read by read in
// order. Once they run out every read fails, which ends each wait.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/frontends/sms3230/sms3230.h"
#include "fuzz/frontends_sms3230/jump_clock.h"
#include "platform/win32/clock.h"

namespace {

const std::uint8_t* g_input = nullptr;
std::size_t g_left = 0;

}  // namespace

// The chip's side of the wire: every write is taken, every read serves the next input bytes.
BOOLEAN Bridge_I2cLongTransfer(Demodulator*, BYTE, BYTE, const BYTE*, ULONG length) {
  return length <= kSms3230MaxTransfer ? TRUE : FALSE;
}

BOOLEAN Bridge_I2cLongRead(Demodulator*, BYTE, BYTE, BYTE* buffer, ULONG length) {
  if (length > kSms3230MaxTransfer || g_left < length) return FALSE;
  std::memcpy(buffer, g_input, length);
  g_input += length;
  g_left -= length;
  return TRUE;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzsms::JumpClock clock;
  static const bool installed = (win32::installClock(&clock), true);
  (void)installed;
  if (size < 1) return 0;
  constexpr USHORT kAwaited[] = {654, 669, 661, kSms3230HeadOnlyType};
  const USHORT awaited = kAwaited[data[0] % 4];
  Demodulator context{};

  // One read into a buffer with a guard behind its 254 bytes.
  g_input = data + 1;
  g_left = size - 1;
  std::vector<BYTE> buffer(kSms3230ResponseBytes + 16, 0x5C);
  BYTE status = 0;
  USHORT length = 0;
  const Sms3230Response r = SMS3230_get_response(&context, 0, awaited, buffer.data(), &status, &length);
  for (std::size_t i = kSms3230ResponseBytes; i < buffer.size(); ++i)
    if (buffer[i] != 0x5C) std::abort();
  if (r == Sms3230Response::kAwaited && (buffer[0] | (buffer[1] << 8)) != awaited) std::abort();

  // The statistics parse on the raw bytes, in a buffer of exactly their size.
  std::vector<BYTE> raw(data + 1, data + size);
  Sms3230Statistics s{};
  Sms3230_ParseStatistics(raw.data(), static_cast<ULONG>(raw.size()), &s);

  // The whole statistics request over the same bytes.
  g_input = data + 1;
  g_left = size - 1;
  Sms3230CoreAPI_InitTunerState(&context, 0);
  ULONG locked = 0;
  SMS3230_check_signal(&context, 0, &locked);
  const Sms3230TunerState* state = Sms3230CoreAPI_TunerState(0);
  if (state->strength > 100 || state->quality > 100 || locked > 1) std::abort();
  return 0;
}
