#include "drivers/it9300_lib/trace.h"

BYTE g_bDebugMsg = 0;
BYTE g_bEnFreqOfs = 0;
