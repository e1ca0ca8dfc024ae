/*
 * Counts each trace text and passes it to the attached receiver, if any, and then to the debugger.
 */
#include "filters/demux/trace.h"

#include <cstdio>

namespace demux {
namespace {

std::atomic<std::uint64_t> g_textsMade{0};

}  // namespace

void emitTrace(const char* text) {
  g_textsMade.fetch_add(1, std::memory_order_relaxed);
  // One load serves both test and call, so a detach in between cannot cause a call through null.
  if (TraceReceiver receiver = g_traceReceiver.load(std::memory_order_relaxed)) receiver(text);
  OutputDebugStringA(text);
}

void emitTracef(const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  emitTrace(text);
}

std::uint64_t traceTextsMade() { return g_textsMade.load(std::memory_order_relaxed); }

}  // namespace demux
