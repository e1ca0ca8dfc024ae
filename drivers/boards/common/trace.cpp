// The empty traces of every driver image whose board defines none (shipped builds print nothing).
// Kept alone in its object, so that a board's own pair takes its place at link time.
#include "drivers/boards/common/multituner.h"

VOID MultiTuner_Trace(const char*) {}
VOID MultiTuner_TraceFormat(const char*, ...) {}
