// The driver's diagnostics: DbgPrint lines made only while the registry switch DebugMsg is 1.
#pragma once

#include "platform/kernel/debug.h"
#include "platform/win32/types.h"

// Driver-wide switches, zero at load; DriverEntry sets them from the registry.
extern BYTE g_bDebugMsg;
extern BYTE g_bEnFreqOfs;

#define DBGPRINT(...)                      \
  do {                                     \
    if (g_bDebugMsg) DbgPrint(__VA_ARGS__); \
  } while (0)
