// Power events and the execution state, over logind (org.freedesktop.login1 on the system bus).
//
// While power events run, the process holds a logind delay inhibitor for sleep. logind's
// PrepareForSleep(true) becomes WM_POWERBROADCAST PBT_APMSUSPEND to every top-level window
// (sent, so each has returned when the broadcast ends) and only then is the inhibitor released,
// letting the machine sleep. PrepareForSleep(false) becomes PBT_APMRESUMEAUTOMATIC then
// PBT_APMRESUMESUSPEND, and a new delay inhibitor is taken. A notice that comes while a long call
// holds the user interface thread (held_call.h) waits, inhibitor and all, until the call returns.
//
// SetThreadExecutionState with ES_CONTINUOUS and ES_SYSTEM_REQUIRED or ES_DISPLAY_REQUIRED holds
// a logind block inhibitor for idle and sleep; ES_CONTINUOUS alone drops it.
//
// No call here waits for logind or the screen saver: each asks and returns, and the answer, when
// it comes, arrives on the user interface thread's event loop (an inhibitor is held from then on,
// a screen-saver state is answered from then on). A desktop service that hangs leaves the windows
// running; a question not answered within its bound is asked again.
#pragma once

#include <string>

#include "platform/win32/types.h"

inline constexpr WPARAM PBT_APMSUSPEND = 4;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 7;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 18;

using EXECUTION_STATE = DWORD;
inline constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
inline constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
inline constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
inline constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;

// Returns the previous state (ES_CONTINUOUS alone at first).
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE esFlags);

namespace ui {

// Starts power events on the user interface thread, on the system bus or on the bus at
// `busAddress` (a test's private bus), and asks logind for the sleep delay inhibitor. False, with
// the reason traced, when the bus cannot be reached: the process then runs without suspend
// notices. A logind that refuses the inhibitor is traced when its answer comes.
bool startPowerEvents(const std::string& busAddress = {});
void stopPowerEvents();
// Sends WM_POWERBROADCAST `event` to each top-level window, in creation order.
void broadcastPower(WPARAM event);
// Held now (logind has answered)?
bool sleepDelayInhibitorHeld();
bool idleInhibitorHeld();

// Whether the desktop's screen saver (org.freedesktop.ScreenSaver on the session bus, or on the bus
// given to useScreenSaverBus) runs; false when there is none to ask or it has not answered yet.
// The answer follows the saver's ActiveChanged signal (delivered by the user interface thread's
// event loop): the first query, and the first after the saver's name changes owner, ask the
// saver without waiting, and a query after its answer has arrived answers from it.
bool queryScreenSaver(bool* running);
void useScreenSaverBus(const std::string& busAddress);

}  // namespace ui
