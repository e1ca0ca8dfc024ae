// The viewer's diagnostics. Every function passes its messages, each beginning with the function's
// own name in parentheses ("(InitialSystem) ..."), to one of these entry points. In the shipped
// build only DebugPrint writes anything (through OutputDebugStringA, which DTV_TRACE=1 sends to
// stderr); the others stay as places a developer's build can switch on.
#pragma once

#include <cstdint>

namespace viewer {

inline void TraceWrite(const char*) {}
inline void TraceEnter(const char*) {}
inline void TraceTest(const char*, std::int64_t) {}
inline void TraceEnterValue(const char*, std::int64_t) {}
inline void TraceInfo(const char*) {}
inline void TraceInfoValue(const char*, std::int64_t) {}
inline void TraceStateValue(const char*, std::int64_t) {}
inline void TraceState(const char*) {}
inline void TraceWarning(const char*) {}
inline void TraceWarningValue(const char*, std::int64_t) {}
inline void TraceTimer(const char*) {}

// The formatted text (printf rules) is cut to kDebugPrintBytes - 1 bytes and always terminated.
inline constexpr std::size_t kDebugPrintBytes = 16384;
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace viewer
