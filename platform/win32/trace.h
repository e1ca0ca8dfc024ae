// The debugger trace behind OutputDebugString. Silent by default; with the environment switch
// DTV_TRACE=1 each text goes to stderr. Tests install a capture sink to see what was traced.
#pragma once

#include <functional>
#include <string_view>

#include "platform/win32/types.h"

void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);
inline void OutputDebugString(LPCWSTR lpOutputString) { OutputDebugStringW(lpOutputString); }

namespace win32 {

// Receives every traced text as UTF-8 (the wide form converted; the 8-bit form as given).
using TraceSink = std::function<void(std::string_view text)>;

// Installs `sink` (an empty one removes it) and returns the previous one. While a sink is
// installed it gets the texts, whether or not DTV_TRACE is set.
TraceSink setTraceSink(TraceSink sink);

// Whether a traced text goes anywhere now (a sink is installed or DTV_TRACE is set), without
// taking the trace's lock: code that traces on every packet asks first, and makes no text while
// nobody listens.
bool traceOn();

// Captures the trace for a scope.
class ScopedTraceSink {
 public:
  explicit ScopedTraceSink(TraceSink sink) : previous_(setTraceSink(std::move(sink))) {}
  ~ScopedTraceSink() { setTraceSink(std::move(previous_)); }
  ScopedTraceSink(const ScopedTraceSink&) = delete;
  ScopedTraceSink& operator=(const ScopedTraceSink&) = delete;

 private:
  TraceSink previous_;
};

}  // namespace win32
