// The board's and its chips' trace pair, compiled per deliverable: TQZ6NB8 prints every trace
// through the kernel debug print (not gated by DebugMsg); TQZ6NB9 compiles them empty.
#include <cstdarg>
#include <cstdio>

#include "drivers/boards/common/multituner.h"
#include "platform/kernel/debug.h"

#if defined(DTV_VARIANT_TQZ6NB8)

VOID MultiTuner_Trace(const char* text) { DbgPrint("%s\n", text); }

VOID MultiTuner_TraceFormat(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  DbgPrint("%s\n", line);
}

#else

VOID MultiTuner_Trace(const char*) {}
VOID MultiTuner_TraceFormat(const char*, ...) {}

#endif
