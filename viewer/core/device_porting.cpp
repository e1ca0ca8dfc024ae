#include "viewer/core/device_porting.h"

namespace viewer {

DWORD AF9015DeviceFlag = 0;
DWORD FirstSignalFlag = 0;
DWORD SecondSignalFlag = 0;
DWORD MultiTunerDeviceFlag = 0;
DWORD FrequencyOffsetFlag = 0;

}  // namespace viewer
