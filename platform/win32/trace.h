// The debugger trace behind OutputDebugString. Silent by default; with the environment switch
// DTV_TRACE=1 each text goes to stderr as one line of its own. Tests install a capture sink to see
// what was traced.
#pragma once

#include <functional>
#include <string>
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

// The line a traced text makes on stderr: callers end their texts with a line break or not, and
// some hold several lines or a name from the broadcast, so each becomes exactly one line. Its own
// final line breaks go, a line break inside it becomes " | ", and any other control character
// (ESC, a bare carriage return, which would rewrite the terminal) is shown as \xNN.
std::string traceLine(std::string_view text);

// When DTV_TRACE is set, writes `text` to stderr as one line (traceLine), in a single write so
// that the lines of threads tracing at once never interleave. The kernel's DbgPrint shares it.
void traceToStderr(std::string_view text);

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
