// The filter's diagnostic trace: each text goes to the debugger trace (OutputDebugString), where
// the other filters and the media graph library send theirs, and to a receiver a test or a
// debugging host attaches. The texts stay in the code as the record of what each failure path
// means.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/win32/trace.h"

namespace demux {

using TraceReceiver = void (*)(const char* text);

inline std::atomic<TraceReceiver> g_traceReceiver{nullptr};

// Attaches a receiver for every trace text (nullptr detaches). The receiver may be called from
// any of the filter's threads at once.
inline void setTraceReceiver(TraceReceiver receiver) { g_traceReceiver.store(receiver); }

inline void demuxTrace(const char* text) {
  if (TraceReceiver receiver = g_traceReceiver.load(std::memory_order_relaxed)) receiver(text);
  OutputDebugStringA(text);
}

// A text with values ("CRC Check Error ! 0x... 0x...").
__attribute__((format(printf, 1, 2))) inline void demuxTracef(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  demuxTrace(text);
}

}  // namespace demux
