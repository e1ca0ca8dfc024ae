// The configuration manager's wait for the devices being started, and how this program's device
// listings treat them.
//
// The devices a program finds start when it first looks for them (platform/devices), which takes a
// while: by default a device listing (the system device enumerator's) waits for the starts under
// way, so that a program's first listing shows every device present at its start. A program that
// shows the devices as they come lists without that wait instead and asks
// CM_WaitNoPendingInstallEvents, with a time-out of 0, whether starts are still under way.
#pragma once

#include "platform/win32/types.h"

// WAIT_OBJECT_0 when no device is starting (now, with dwTimeout 0; else once the starts under way
// have ended or run past their bound); WAIT_TIMEOUT when, with dwTimeout 0, a start is still under
// way. With no devices layer in the process nothing ever starts.
DWORD CM_WaitNoPendingInstallEvents(DWORD dwTimeout);

namespace win32 {

// Whether this process's device listings wait for the starts under way (true by default); returns
// the previous setting.
bool setDeviceListingsWaitForStarts(bool wait);
bool deviceListingsWaitForStarts();

// The devices layer's answer to CM_WaitNoPendingInstallEvents (null: nothing ever starts).
using PendingStartsWait = DWORD (*)(DWORD timeoutMs);
void setPendingStartsWait(PendingStartsWait wait);

}  // namespace win32
