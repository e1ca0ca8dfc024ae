// The viewer process: WinMain decides whether the user or the schedule monitor started it, keeps
// a second instance from starting while one is still choosing its device, sets the system up,
// creates the windows, installs the timers and runs the message loop; ShutdownApplication undoes
// the start-up when the main window closes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/win32/types.h"

namespace viewer {

inline constexpr WCHAR kScheduleMonitorPrefix[] = u"Schedule Monitor";
inline constexpr WCHAR kStartupMutexName[] = u"MyMutexDTV";
// Characters of the command line kept (with the terminator, 128) and of its device identifier.
inline constexpr std::size_t kCommandLineUnits = 128;
inline constexpr std::size_t kCommandLineIdentifierUnits = 112;

// How far a second viewer's windows open from where the first's are: a title bar's height.
inline constexpr int kSecondViewerOffset = 30;

// Set by the program: waits for the work it runs beside the start (the plug-ins' registration, which
// the graphs need and the windows do not) and says whether it succeeded. The start waits for it once
// the device window shows (a scheduled start before it lists the devices); a failure ends the start
// (WinMain returns 1).
extern std::function<bool()> AwaitStartupWork;

// Set by the program: a media file to play at start (the file named on its command line), in the
// main window instead of the device window; empty for none. A file that cannot be played is told
// in a box, and the viewer then ends (WinMain returns 1).
extern std::u16string StartFile;

// The wake-up timer (an auto-reset waitable timer) the power handler arms and cancels.
extern HANDLE WakeTimer;
// The timers of the four procedures, in the order installed.
extern UINT_PTR ApplicationTimers[4];

// 0 after the message loop ends or after the system could not be initialised; 1 when a scheduled
// start finds no usable device, another instance holds the start-up mutex, or the start file could
// not be played.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPCSTR commandLine, int show);
// Stops the graph unless stopped, kills the timers, frees the lists and the system, restarts the
// screen saver's idle count, clears the execution state and ends the message loop. Runs once.
void ShutdownApplication();
// Lets another instance start (a device is in use now); nothing when the mutex is not held.
void CloseStartupMutex();

// The thirteen windows in the viewer's order (the device window first: the main form), and
// their release after the message loop.
// `deviceWindowAtOnce`: the device window shows as soon as it is made, saying it is looking for
// devices, before the other windows. A user's start lists the devices without waiting for those
// still starting: the window lists each as it comes up and asks for a choice once none is starting.
void CreateApplicationForms(bool deviceWindowAtOnce = false);
void FreeApplicationForms();

}  // namespace viewer
