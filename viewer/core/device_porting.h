// What differs per tuner device, decided from the tuner filter's friendly name when a graph is
// built: the capability flags that the signal bars, multi-tuner controls and scan frequencies read.
#pragma once

#include "platform/win32/types.h"

namespace viewer {

// Capability flags, 0 or 1; all cleared when the device's graph goes.
extern DWORD AF9015DeviceFlag;     // the vendor library's clean-up is due at teardown
extern DWORD FirstSignalFlag;      // with SecondSignalFlag: the bars show the quality value
extern DWORD SecondSignalFlag;
extern DWORD MultiTunerDeviceFlag;  // private start and stop controls are sent
extern DWORD FrequencyOffsetFlag;  // ISDB-T scan frequencies get +143 kHz

}  // namespace viewer
