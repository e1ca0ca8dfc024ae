/*
 * Routes debug text to the installed sink if there is one, otherwise to stderr when the
 * environment switch is on. Both output calls ignore a null and hand UTF-8 to emit. The sink sits
 * behind a mutex in one shared state, with an atomic flag beside it for traceOn to read.
 */
#include "platform/win32/trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win32/wstring.h"

namespace win32 {
namespace {

struct TraceState {
  std::mutex mu;
  TraceSink sink;
  std::atomic<bool> sinkInstalled{false};
};

TraceState& state() {
  // Never deleted, so a trace made while statics are being destroyed still finds a live mutex.
  static auto* s = new TraceState;
  return *s;
}

bool stderrSwitchOn() {
  static const bool on = [] {
    const char* v = std::getenv("DTV_TRACE");
    return v != nullptr && v[0] != 0 && std::strcmp(v, "0") != 0;
  }();
  return on;
}

void emit(std::string_view text) {
  auto& s = state();
  std::lock_guard g(s.mu);
  if (s.sink) {
    // The lock is held during this call and is not recursive, so a sink must not trace or call
    // setTraceSink itself.
    s.sink(text);
    return;
  }
  traceToStderr(text);
}

}  // namespace

std::string traceLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line;
  line.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20 and get escaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // a CR LF is one break
    if (c == '\n') {
      line += " | ";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  return line;
}

void traceToStderr(std::string_view text) {
  if (!stderrSwitchOn()) return;
  const std::string line = traceLine(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

TraceSink setTraceSink(TraceSink sink) {
  auto& s = state();
  std::lock_guard g(s.mu);
  // After the swap the parameter holds the previous sink, ready to be returned.
  std::swap(s.sink, sink);
  s.sinkInstalled.store(static_cast<bool>(s.sink), std::memory_order_relaxed);
  return sink;
}

bool traceOn() { return state().sinkInstalled.load(std::memory_order_relaxed) || stderrSwitchOn(); }

}  // namespace win32

void OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  win32::emit(lpOutputString);
}

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  win32::emit(win32::toUtf8(std::u16string_view(lpOutputString)));
}
