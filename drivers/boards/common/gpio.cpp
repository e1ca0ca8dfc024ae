/*
 * Drives and reads the bridge's GPIO lines for the boards and builds their power-up sequence on
 * top of that, with MultiTuner_BackendPowerOnAndReset stringing GPIOwrite and MultiTuner_Delay
 * together.
 */
#include "drivers/boards/common/multituner.h"
#include "drivers/it9300_lib/endeavour.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/it9300.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/timer.h"

BOOLEAN GPIOwrite(Demodulator* demodulator, BYTE chip, BYTE line, BYTE value) {
  // Starting from the null-handle error sends a missing demodulator or bridge context down the
  // same failure path as a failed register access.
  ULONG error = Error_NULL_HANDLE_PTR;
  if (demodulator != nullptr && demodulator->endeavour != nullptr)
    error = IT9300_gpioWrite(demodulator->endeavour, chip, line, value ? 1 : 0);
  if (error != Error_NO_ERROR) {
    DbgPrint("GPIOwrite failed !!!\n");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN GPIOread(Demodulator* demodulator, BYTE chip, BYTE line, BYTE* value) {
  ULONG error = Error_NULL_HANDLE_PTR;
  if (demodulator != nullptr && demodulator->endeavour != nullptr)
    error = IT9300_gpioRead(demodulator->endeavour, chip, line, value);
  if (error != Error_NO_ERROR) {
    DbgPrint("GPIOread failed !!!\n");
    return FALSE;
  }
  return TRUE;
}

VOID MultiTuner_Delay(ULONG milliseconds) {
  LARGE_INTEGER due;
  KeQuerySystemTime(&due);
  // System time counts in 100 ns units, so 50 ms adds 500000. A positive due time is taken as
  // absolute; a negative one would be relative.
  due.QuadPart += static_cast<LONGLONG>(milliseconds) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &due);
}

VOID MultiTuner_BackendPowerOnAndReset(Demodulator* demodulator, BYTE supplyLine, ULONG settleMs, BYTE resetLine,
                                       ULONG pulseMs) {
  GPIOwrite(demodulator, 0, supplyLine, 0);
  MultiTuner_Delay(settleMs);
  GPIOwrite(demodulator, 0, resetLine, 0);
  MultiTuner_Delay(pulseMs);
  GPIOwrite(demodulator, 0, resetLine, 1);
  MultiTuner_Delay(pulseMs);
}
