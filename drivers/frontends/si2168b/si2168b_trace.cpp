/*
 * Sends each formatted line, cut to at most 255 characters, to one process-wide sink. The line is
 * a local buffer, so a sink that keeps the text must copy it.
 */
#include "drivers/frontends/si2168b/si2168b_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<Si2168B_TraceSink> g_sink{nullptr};
constexpr std::size_t kTraceLine = 256;
}  // namespace

Si2168B_TraceSink Si2168B_SetTraceSink(Si2168B_TraceSink sink) { return g_sink.exchange(sink); }

void Si2168B_Trace(const char* format, ...) {
  const Si2168B_TraceSink sink = g_sink.load();
  if (sink == nullptr) return;
  char line[kTraceLine];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink(line);
}
