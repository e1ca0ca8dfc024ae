// The real clock's wall time set apart from the computer's: a program run on a chosen date (the
// simulated broadcast's day) with its waits and timers in real time.
#pragma once

#include <cstdint>

namespace win32 {

// From now on the real clock's systemTime() reads `fileTime` onwards, the computer's clock left as
// it is; 0 goes back to the computer's time. The monotonic time and waits are not affected.
void setRealSystemTime(std::int64_t fileTime);

}  // namespace win32
