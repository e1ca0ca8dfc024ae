#include "viewer/core/app_main.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/held_call.h"
#include "platform/ui/power.h"
#include "platform/ui/shell.h"
#include "platform/ui/system.h"
#include "platform/ui/waitable_timer.h"
#include "platform/win32/cfgmgr.h"
#include "platform/win32/codepage.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "viewer/core/channel_scan.h"
#include "viewer/core/control_state.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/record_files.h"
#include "viewer/core/system_init.h"
#include "viewer/core/timers.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/Unit4.h"
#include "viewer/forms/Unit5.h"
#include "viewer/forms/Unit6.h"
#include "viewer/forms/Unit7.h"
#include "viewer/forms/Unit8.h"

namespace viewer {

std::function<bool()> AwaitStartupWork;
std::u16string StartFile;
HANDLE WakeTimer = nullptr;
UINT_PTR ApplicationTimers[4] = {};

namespace {

HANDLE startupMutex = nullptr;
bool shutdownDone = false;
bool startupWorkFailed = false;

// While the devices start (the first start after a boot: some seconds), the device window lists
// them as each comes up, every kDeviceArrivalMs, and asks for a choice once none is starting. The
// listings meanwhile take what is up without waiting for the rest, so the window keeps working.
constexpr UINT kDeviceArrivalMs = 250;
UINT_PTR deviceArrivalTimer = 0;

void stopListingArrivals() {
  if (deviceArrivalTimer) KillTimer(nullptr, deviceArrivalTimer);
  deviceArrivalTimer = 0;
}

// The start file plays once the message loop runs (its graph's start and a box about it need it).
UINT_PTR startFileTimer = 0;
bool startFileFailed = false;

void playStartFileProcedure(HWND, UINT, UINT_PTR, DWORD) {
  if (startFileTimer) KillTimer(nullptr, startFileTimer);
  startFileTimer = 0;
  if (Form11 == nullptr || Form11->PlayMediaFile(StartFile)) return;
  // The user was told why (the box of a file that cannot be played); without a device chosen the
  // viewer has nothing else to show.
  startFileFailed = true;
  ShutdownApplication();
}

void deviceArrivalProcedure(HWND, UINT, UINT_PTR, DWORD) {
  // A device chosen meanwhile ends the window's part.
  if (CurrentDevice.InUse || Form3 == nullptr) {
    stopListingArrivals();
    return;
  }
  // Asked before the listing: once none is starting, that listing has every device that came up.
  const bool startsEnded = CM_WaitNoPendingInstallEvents(0) != WAIT_TIMEOUT;
  EnumerateDigitalTVDevices();
  if (!startsEnded) return;
  stopListingArrivals();
  Form3->ShowLookingForDevices(false);
}

// The listings of a user's start take the devices up at the time; a scheduled start's wait for
// every device to start, as it needs the one it names. Put back as it was when WinMain returns.
class ListingsWithoutStartWait {
 public:
  explicit ListingsWithoutStartWait(bool active)
      : active_(active), before_(active && win32::setDeviceListingsWaitForStarts(false)) {}
  ~ListingsWithoutStartWait() {
    if (active_) win32::setDeviceListingsWaitForStarts(before_);
  }
  ListingsWithoutStartWait(const ListingsWithoutStartWait&) = delete;
  ListingsWithoutStartWait& operator=(const ListingsWithoutStartWait&) = delete;

 private:
  const bool active_;
  const bool before_;
};

// Waits for the program's start-up work once; its failure is kept for WinMain.
void awaitStartupWork() {
  if (!AwaitStartupWork) return;
  const std::function<bool()> await = std::move(AwaitStartupWork);
  AwaitStartupWork = nullptr;
  if (!await()) startupWorkFailed = true;
}

// The command line in UTF-16 (OEM code page, composite characters), cut to 127 characters: a
// longer line keeps its beginning instead of failing the conversion as a whole.
std::u16string commandLineText(LPCSTR commandLine) {
  if (commandLine == nullptr || *commandLine == 0) return {};
  const int units = MultiByteToWideChar(CP_OEMCP, MB_COMPOSITE, commandLine, -1, nullptr, 0);
  if (units <= 0) return {};
  std::vector<WCHAR> text(static_cast<std::size_t>(units));
  if (MultiByteToWideChar(CP_OEMCP, MB_COMPOSITE, commandLine, -1, text.data(), units) <= 0) return {};
  std::u16string line(text.data());
  if (line.size() > kCommandLineUnits - 1) line.resize(kCommandLineUnits - 1);
  return line;
}

// Scheduled start: 1 when a supported device's identifier begins with `identifier`; 0 when none
// does, or when a matching device at the last number is not supported.
bool scheduledDeviceFound(const std::u16string& identifier) {
  QLN_InitializeComponent();
  WORD count = 0;
  QLN_QueryTotalDigitalTVDeviceAvailable(&count);
  bool found = false;
  for (WORD number = 1; number <= count; ++number) {
    WCHAR friendly[kDeviceTextUnits] = {};
    WCHAR path[kDeviceTextUnits] = {};
    QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(number, friendly, path);
    friendly[kDeviceTextUnits - 1] = path[kDeviceTextUnits - 1] = 0;
    WCHAR built[kDeviceTextUnits] = {};
    BuildDeviceIdentifier(friendly, path, built, kDeviceTextUnits);
    if (!std::u16string_view(built).starts_with(identifier)) continue;
    if (CheckSelectDeviceFirendlyName(friendly)) {
      found = true;
      break;
    }
    if (number == count) break;
  }
  QLN_UninitializeComponent();
  return found;
}

// What one run of the application leaves in the core's globals, back to a new process's: a later
// start in this process chooses, builds and plays as the first did.
void forgetRun() {
  ResetControlState();
  GraphVideoWindow = nullptr;
  ForgetChosenDevice();
  ResetTimerProcedureState();
  RecordViewFilled = 0;
  ScheduleViewFilled = 0;
  IEPGViewFilled = 0;
  ProgramViewFilled = 0;
  // The channel index goes with the channel rows it indexed, which went with the windows.
  ChannelIndexTables = {};
  ChannelRowCount = 0;
  DestroyApplicationWindow();
}

}  // namespace

void CloseStartupMutex() {
  if (startupMutex == nullptr) return;
  CloseHandle(startupMutex);
  startupMutex = nullptr;
}

void CreateApplicationForms(bool deviceWindowAtOnce) {
  // Another viewer runs (its main window is there before this one's is made): this one's windows
  // open a title bar's height below and right of where they would, not exactly over the other's.
  const int offset = FindWindowW(u"TForm1", nullptr) != nullptr ? kSecondViewerOffset : 0;
  // Each window is made with its skin's pictures: between two the windows made so far paint.
  auto make = [](auto*& form) {
    form = new std::remove_reference_t<decltype(*form)>(nullptr);
    ui::keepWindowsPainted();
  };
  auto place = [offset](TForm* form) {
    if (offset) form->SetBounds(form->GetLeft() + offset, form->GetTop() + offset, form->GetWidth(), form->GetHeight());
  };
  make(Form3);
  // The device window centres itself on the work area as it first shows: here it is placed there,
  // offset.
  if (offset) {
    Form3->Position = poDesigned;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    Form3->SetBounds((work.left + work.right - Form3->GetWidth()) / 2 + offset,
                     (work.top + work.bottom - Form3->GetHeight()) / 2 + offset, Form3->GetWidth(), Form3->GetHeight());
  }
  if (deviceWindowAtOnce) {
    Form3->ShowLookingForDevices(true);
    Form3->Show();
    // Mapped and painted before the first device listing holds the thread.
    for (int round = 0; round < 3; ++round) ui::keepWindowsPainted();
  }
  awaitStartupWork();
  make(Form1);
  place(Form1);
  make(Form2);
  make(Form4);
  make(Form5);
  make(Form6);
  make(Form7);
  make(Form8);
  make(Form10);
  make(Form11);
  Form11->OpeningOffset = offset;
  make(Form12);
  make(Form13);
  make(Form14);
  forms::NameWindowsOnScreen();
}

void FreeApplicationForms() {
  auto free = [](auto*& form) {
    delete form;
    form = nullptr;
  };
  free(Form14);
  free(Form13);
  free(Form12);
  free(Form11);
  free(Form10);
  free(Form8);
  free(Form7);
  free(Form6);
  free(Form5);
  free(Form4);
  free(Form2);
  free(Form1);
  free(Form3);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPCSTR commandLine, int) {
  shutdownDone = false;
  const std::u16string line = commandLineText(commandLine);
  const std::u16string_view prefix(kScheduleMonitorPrefix);
  const bool scheduled = std::u16string_view(line).substr(0, prefix.size()) == prefix;
  std::u16string identifier;
  StartedByScheduleMonitor = 0;
  startupWorkFailed = false;
  startFileFailed = false;
  const bool playsFile = !scheduled && !StartFile.empty();
  if (scheduled) {
    awaitStartupWork();
    if (startupWorkFailed) return 1;
    identifier = line.substr(prefix.size(), kCommandLineIdentifierUnits);
    if (!scheduledDeviceFound(identifier)) return 1;
    StartedByScheduleMonitor = 1;
  }

  if (HANDLE other = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kStartupMutexName)) {
    CloseHandle(other);
    return 1;
  }
  startupMutex = CreateMutexW(nullptr, FALSE, kStartupMutexName);
  ApplicationInstance = instance;
  const ListingsWithoutStartWait listings(!scheduled);

  if (!InitialSystemThunk()) {
    MessageBoxW(nullptr, u"System Initialization Failed.", u"Error", MB_OK);
    CloseStartupMutex();
    return 0;
  }
  InitialInMemoryLists();
  CreateApplicationForms(!scheduled && !playsFile);
  if (startupWorkFailed) {
    FreeApplicationForms();
    CloseStartupMutex();
    return 1;
  }
  if (scheduled) {
    Form3->Width = 1;
    Form3->Height = 1;
    Form1->Show();
    Form3->Visible = false;
  } else if (playsFile) {
    // The file plays in the main window; no device is chosen, so another viewer may start.
    Form1->Show();
    Form3->Visible = false;
    CloseStartupMutex();
  } else {
    Form3->Show();
  }

  ApplicationTimers[0] = SetTimer(nullptr, 0, 1000, LNBPowerMonitorProcedure);
  ApplicationTimers[1] = SetTimer(nullptr, 0, 500, Timer1Procedure);
  ApplicationTimers[2] = SetTimer(nullptr, 0, 300, BMLCursorProcedure);
  ApplicationTimers[3] = SetTimer(nullptr, 0, 400, PlayFilePositionProcedure);
  WakeTimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  // The computer's suspend and resume reach the windows (without a system bus: a line in the trace).
  ui::startPowerEvents();

  EnumerateDigitalTVDevices();
  if (playsFile) startFileTimer = SetTimer(nullptr, 0, 0, playStartFileProcedure);
  if (!scheduled && !playsFile) {
    if (CM_WaitNoPendingInstallEvents(0) == WAIT_TIMEOUT)
      deviceArrivalTimer = SetTimer(nullptr, 0, kDeviceArrivalMs, deviceArrivalProcedure);
    else
      Form3->ShowLookingForDevices(false);
  }
  if (scheduled) {
    SelectDeviceByIdentifier(identifier.c_str());
    Form3->Caption = u"";
    CloseStartupMutex();
  }

  try {
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(Exception(u""));
  }
  stopListingArrivals();
  if (startFileTimer) KillTimer(nullptr, startFileTimer);
  startFileTimer = 0;
  CloseStartupMutex();
  FreeApplicationForms();
  // The descriptions of the recordings made are on the disk before the viewer ends.
  WaitForRecordInfoFlushes();
  return startFileFailed ? 1 : 0;
}

void ShutdownApplication() {
  if (shutdownDone) return;
  // Asked inside a channel scan's waits (the main window's close): the scan ends first and shuts
  // down once its waits have unwound, so nothing it still uses is taken from under it.
  if (ScanRunning) {
    ShutdownAfterScan = 1;
    if (!ScanStopRequested) ForceStopDigitalTVScan();
    return;
  }
  // Asked inside a 500-ms tick (a box the tick shows runs the message loop): the tick holds
  // Timer1Lock and uses the lists and the graph, so the shutdown follows once it has left.
  if (Timer1TickRunning()) {
    ShutdownAfterTick = 1;
    return;
  }
  shutdownDone = true;
  if (QuillonStatus != kStopped) Stop();
  for (UINT_PTR& timer : ApplicationTimers) {
    if (timer) KillTimer(nullptr, timer);
    timer = 0;
  }
  stopListingArrivals();
  if (WakeTimer != nullptr) {
    CloseHandle(WakeTimer);
    WakeTimer = nullptr;
  }
  UnInitialInMemoryLists();
  UnInitialSystem();
  BOOL active = FALSE;
  if (SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0) && active) {
    UINT timeout = 0;
    if (SystemParametersInfoW(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
      SystemParametersInfoW(SPI_SETSCREENSAVETIMEOUT, timeout, nullptr, 0);
  }
  SetThreadExecutionState(ES_CONTINUOUS);
  forgetRun();
  Application->Terminate();
}

}  // namespace viewer
