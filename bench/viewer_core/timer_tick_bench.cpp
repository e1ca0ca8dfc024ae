// One tick of the 500-ms state machine while live TV plays with nothing due, beside an empty
// timer procedure, both dispatched by the same message loop on the virtual clock. The media
// library is FakeQuillon, whose answers cost next to nothing, so what is timed is the state
// machine itself. The live tick runs again with a desktop screen saver on a private bus, whose
// state each tick asks for three times. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/dialog.h"
#include "platform/ui/power.h"
#include "tests/ui_kit/power_injector.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/fake_windows.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/playback.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"
#include "viewer/core/timers.h"

namespace {

constexpr char16_t kFriendly[] = u"Solvane ISDB-T IT9175 BDA Filter";
constexpr char16_t kPath[] = u"\\\\?\\usb#vid_048d&pid_9175#AF0102020700001#{71985f48}";

void emptyProcedure(HWND, UINT, UINT_PTR, DWORD) {}

// A device set up with one stored channel playing live, the parser idle.
struct LiveViewer {
  LiveViewer() {
    viewer::BindQuillonImports(quillon.table(), u"Quillon");
    std::filesystem::create_directories(temp.host("install"));
    std::ofstream(temp.host("install/Menu_ENG.txt")) << "line 0\n";
    viewerkit::writeInstallation(quillon.registry(), {temp.platform("install") + u"\\"});
    viewer::InitialSystem();
    viewer::InitialSystemForSelectedDevice(kFriendly, kPath);
    viewer::InitialInMemoryLists();
    quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
    MPEG2_PROGRAM_INFO p;
    viewer::InitialMPEG2ProgramInfo(&p);
    p.ProgramNumber = 0x400;
    p.PMTPID = 0x1F0;
    p.VideoPID = p.PCRPID = 0x100;
    p.VideoStreamType = 2;
    p.AudioPID[0] = 0x110;
    p.AudioStreamType[0] = 15;
    p.AudioCount = 1;
    WORD logical = 0;
    viewer::WriteProgramInformationToRelativeFiles(30, 557'143'000, 6, viewer::kNetworkKindFullSegment, 0, 0x7FE0, &p,
                                                   &logical);
    viewer::LoadCurrentProgram(1);
    viewer::ConstructDigitalTelevisionDirectShowFilterGraph(kFriendly, kPath);
    viewer::Play(nullptr);
    viewer::ResetTimerProcedureState();
  }
  ~LiveViewer() {
    viewer::DestructDirectShowFilterGraphic();
    viewer::UnInitialInMemoryLists();
    viewer::UnInitialSystem();
    viewer::ReleaseLanguageResources();
    viewer::UnbindQuillonImports();
  }
  uikit::VirtualTime time;
  uikit::ScriptedShell shell;
  viewerkit::FakeQuillon quillon;
  viewerkit::FakeWindows windows;
  viewertest::TempFolder temp;
};

// Each iteration lives through one 500-ms period: the loop dispatches the procedure once.
void runTicks(benchmark::State& state, TIMERPROC procedure) {
  LiveViewer viewer;
  const UINT_PTR timer = SetTimer(nullptr, 0, 500, procedure);
  for (auto _ : state) {
    viewer.time.advance(500);
    // The log of calls would grow without end; it is not part of what is measured.
    state.PauseTiming();
    viewer.quillon.calls.clear();
    ++viewer.quillon.stream.receivedData;
    ++viewer.quillon.stream.videoDecoderData;
    state.ResumeTiming();
  }
  KillTimer(nullptr, timer);
  if (viewer::CurrentQuillonSource != viewer::kSourceLive) state.SkipWithError("the live graph went away");
}

void BM_LiveTick(benchmark::State& state) { runTicks(state, viewer::Timer1Procedure); }
void BM_EmptyTimerProcedure(benchmark::State& state) { runTicks(state, emptyProcedure); }

void BM_LiveTickWithScreenSaver(benchmark::State& state) {
  uikit::PowerInjector bus;
  if (!bus.ready()) {
    state.SkipWithError(bus.error().c_str());
    return;
  }
  ui::useScreenSaverBus(bus.address());
  if (!bus.setScreenSaverRunning(false)) {
    state.SkipWithError("the screen saver on the private bus does not answer");
  } else {
    runTicks(state, viewer::Timer1Procedure);
  }
  ui::useScreenSaverBus({});
}

BENCHMARK(BM_LiveTick);
BENCHMARK(BM_LiveTickWithScreenSaver);
BENCHMARK(BM_EmptyTimerProcedure);

}  // namespace
