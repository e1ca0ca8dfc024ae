// The stopwatch the lock waits use, and the integer logarithms of the signal monitors.
#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/sony/sony_dmd.h"
#include "platform/kernel/timer.h"

namespace {

// System time (100-ns units) in milliseconds, truncated to 32 bits.
ULONG nowMs() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return static_cast<ULONG>(now.QuadPart / 10000);
}

// 100 log2(1 + i/32), rounded: the fraction below the leading one in five bits.
constexpr BYTE kLog2Fraction[32] = {0,  4,  9,  13, 17, 21, 25, 29, 32, 36, 39, 43, 46, 49, 52, 55,
                                    58, 61, 64, 67, 70, 73, 75, 78, 81, 83, 86, 88, 91, 93, 95, 98};

}  // namespace

ULONG sony_stopwatch_Start(ULONG* stopwatch) {
  if (stopwatch == nullptr) return kSonyResultBadArgument;
  *stopwatch = nowMs();
  return kSonyResultOk;
}

ULONG sony_stopwatch_Elapsed(ULONG* stopwatch, ULONG* elapsed) {
  if (stopwatch == nullptr || elapsed == nullptr) return kSonyResultBadArgument;
  *elapsed = nowMs() - *stopwatch;  // unsigned: right across the 32-bit wrap
  return kSonyResultOk;
}

ULONG sony_stopwatch_Sleep(ULONG* stopwatch, ULONG milliseconds) {
  if (stopwatch == nullptr) return kSonyResultBadArgument;
  MultiTuner_Delay(milliseconds);
  return kSonyResultOk;
}

ULONG sony_math_Log2x100(ULONG x) {
  ULONG n = 0;
  for (ULONG v = x; v >= 2; v >>= 1) ++n;
  if (n == 0) return 0;
  const ULONG fraction = (n < 6 ? x << (5 - n) : x >> (n - 5)) & 31;
  return 100 * n + kLog2Fraction[fraction];
}

ULONG sony_math_Log10x100(ULONG x) {
  // log10 x = log2 x / log2 10, with 100 log2 10 taken as 332 and the quotient rounded.
  return (100 * sony_math_Log2x100(x) + 166) / 332;
}
