// The filter's diagnostic trace. The shipped filter sends it nowhere; the texts stay in the code
// as the record of what each failure path means, and a test or a debugging host can attach a
// receiver to read them.
#pragma once

#include <atomic>

namespace demux {

using TraceReceiver = void (*)(const char* text);

inline std::atomic<TraceReceiver> g_traceReceiver{nullptr};

// Attaches a receiver for every trace text (nullptr detaches). The receiver may be called from
// any of the filter's threads at once.
inline void setTraceReceiver(TraceReceiver receiver) { g_traceReceiver.store(receiver); }

inline void demuxTrace(const char* text) {
  if (TraceReceiver receiver = g_traceReceiver.load(std::memory_order_relaxed)) receiver(text);
}

}  // namespace demux
