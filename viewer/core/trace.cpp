/*
 * Formats a printf-style message in a stack buffer for the platform's debug output.
 */
#include "viewer/core/trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/win32/trace.h"

namespace viewer {

void DebugPrint(const char* format, ...) {
  if (format == nullptr) return;
  char text[kDebugPrintBytes];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Only a formatting error is negative; cut text still goes out.
  if (n < 0) return;
  OutputDebugStringA(text);
}

}  // namespace viewer
