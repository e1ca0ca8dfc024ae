// The filter's diagnostic trace: each text goes to the debugger trace (OutputDebugString), where
// the other filters and the media graph library send theirs, and to a receiver a test or a
// debugging host attaches. The texts stay in the code as the record of what each failure path
// means.
//
// Several texts come with every PCR, every section or every adaptation field: while nobody
// listens (no receiver, no trace sink, DTV_TRACE unset) a trace only looks at two switches, and
// neither formats its text nor takes the trace's lock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "platform/win32/trace.h"

namespace demux {

using TraceReceiver = void (*)(const char* text);

inline std::atomic<TraceReceiver> g_traceReceiver{nullptr};

// Attaches a receiver for every trace text (nullptr detaches). The receiver may be called from
// any of the filter's threads at once.
inline void setTraceReceiver(TraceReceiver receiver) { g_traceReceiver.store(receiver); }

// Whether a trace text goes anywhere now.
inline bool tracing() {
  return g_traceReceiver.load(std::memory_order_relaxed) != nullptr || win32::traceOn();
}

// Hands a text on (to the receiver and the debugger trace); only called while tracing.
void emitTrace(const char* text);
__attribute__((format(printf, 1, 0))) void emitTracef(const char* format, va_list args);
// Texts handed on since the process started: tests see that nothing is made while tracing is off.
std::uint64_t traceTextsMade();

inline void demuxTrace(const char* text) {
  if (tracing()) emitTrace(text);
}

// A text with values ("CRC Check Error ! 0x... 0x..."), formatted only while tracing.
__attribute__((format(printf, 1, 2))) inline void demuxTracef(const char* format, ...) {
  if (!tracing()) return;
  va_list args;
  va_start(args, format);
  emitTracef(format, args);
  va_end(args);
}

}  // namespace demux
