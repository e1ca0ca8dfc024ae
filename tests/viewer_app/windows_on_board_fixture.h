// The fixture of the board tests of the viewer's windows: the real windows over the viewer core
// and the built media graph library (loaded as the viewer loads it), with the first supported tuner
// device's driver in the driver host and its simulated board plugged, on the fixture's
// auto-advancing virtual clock; the installed viewer started as far as its device window, the
// device chosen and two stored channels of the simulated broadcast playing live.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/com/com.h"
#include "platform/ui/monitor.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/vcl/input.h"
#include "platform/win32/module.h"
#include "platform/win32/thread.h"
#include "platform/win32/wstring.h"
#include "sim/broadcast/lineup.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/common/built_path.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_core/viewer_board_fixture.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/lists.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/core/runtime_scan.h"
#include "viewer/core/system_init.h"
#include "viewer/core/channel_scan.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/tabs/ChannelTabs.h"

namespace viewerapptest {

using namespace viewer;

// A stored channel of the simulated broadcast's ISDB-T lineup (its full-segment service), its name
// in the broadcast's alphanumeric set.
struct StoredChannel {
  WORD physical;
  DWORD frequencyHz;
  WORD tsid;
  WORD virtualChannel;
  std::string name;
  std::u16string caption;  // what the main window shows for it
  DWORD tunedKHz;
};
inline const StoredChannel kChannel26{26, 551'143'000, 0x7FE1, 0x0201, "Sim Education", u"CH 2.1 Sim Education", 551'143};
inline const StoredChannel kChannel27{27, 557'143'000, 0x7FE0, 0x0101, "Sim General", u"CH 1.1 Sim General", 557'143};

class WindowsOnBoardFixture : public boardskit::BoardHostTest {
 protected:
  void beforeTeardown() override {
    if (QuillonStatus != kStopped) Stop();
    DestructDirectShowFilterGraphic();
    if (viewerStarted_) {
      // The views empty and unfilled again, as the next test's viewer process starts them.
      DigitalTVClearProgramListViewerEpgListViewerAndScheduleRecordListViewer();
      RecordViewFilled = IEPGViewFilled = 0;
      UnInitialInMemoryLists();
      UnInitialSystem();
    }
    forms::DestroyViewerForms();
    // The menu window's tabs and list states and the run-time scan's jobs, as a new viewer process
    // has them.
    forms::tabs::ResetAll();
    PlayingOpenedFile = 0;
    EPGJobKind = FullEPGScanDue = FullEPGItemsShown = 0;
    GraphVideoWindow = nullptr;
    CurrentDevice = {};
    for (const char* plugin : kPlugins) win32::unregisterServer(testkit::builtPath(plugin));
    CoFreeUnusedLibraries();
    ReleaseLanguageResources();
    UnbindQuillonImports();
    if (quillon_) FreeLibrary(quillon_);
    // The fixture's apartment again, for its own uninitialisation.
    if (apartmentSwapped_) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ui::useScreenDisplays();
    if (documentsSet_ && savedDocuments_) setenv("XDG_DOCUMENTS_DIR", savedDocuments_->c_str(), 1);
    if (documentsSet_ && !savedDocuments_) unsetenv("XDG_DOCUMENTS_DIR");
  }

  // The installed viewer started as far as its device window: the user's settings, the library
  // in a single-threaded apartment of its own, the system set up, the windows made and the
  // devices enumerated.
  void startViewer() {
    // The user's documents folder, where the viewer keeps the devices' data, is this test's own.
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    savedDocuments_ = documents ? std::optional<std::string>(documents) : std::nullopt;
    documentsSet_ = true;
    setenv("XDG_DOCUMENTS_DIR", temp_.host("docs").c_str(), 1);
    ui::setDisplays({ui::Display{RECT{0, 0, 1024, 768}, {}, true}});
    for (const char* plugin : kPlugins)
      ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
    std::filesystem::create_directories(temp_.host("install"));
    std::filesystem::create_directories(temp_.host("docs"));
    std::filesystem::copy_file(testkit::builtPath(LANGUAGE_FILES_DIR "/Menu_ENG.txt"),
                               temp_.host("install/Menu_ENG.txt"));
    viewerkit::writeInstallation({temp_.platform("install") + u"\\"});

    quillon_ = LoadQuillonImports(win32::fromUtf8(testkit::builtPath(QUILLON_PATH)).c_str());
    ASSERT_NE(quillon_, nullptr);
    CoUninitialize();
    apartmentSwapped_ = true;
    ASSERT_EQ(InitialSystem(), 1u);
    viewerStarted_ = true;
    InitialInMemoryLists();
    forms::CreateViewerForms();
    EnumerateDigitalTVDevices();
    Form3->Show();
    uikit::pumpLoop();
  }

  // The user selects the device's row and presses and releases Select.
  static void chooseFirstDevice() {
    TListItem* item = Form3->ListView_SelectDevice->Items->Item(0);
    item->Selected = true;
    Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, item, true);
    vcl::Input window(Form3);
    const int x = Form3->Image_SelectDevice_Select_N->GetLeft() + 10;
    const int y = Form3->Image_SelectDevice_Select_N->GetTop() + 10;
    window.move(x, y);
    window.press(x, y);
    window.release(x, y);
    uikit::pumpLoop();
  }

  // The channel as a scan stores it; its logical number.
  static WORD store(const StoredChannel& c) {
    MPEG2_PROGRAM_INFO program = viewertest::scannedFullSegment(c.physical);
    std::string name = "\x1b\x28\x4a" + c.name;
    program.VirtualChannelNumber = c.virtualChannel;
    program.ServiceNameLength = static_cast<WORD>(name.size());
    program.pServiceName = reinterpret_cast<BYTE*>(name.data());
    WORD logical = 0;
    WriteProgramInformationToRelativeFiles(c.physical, c.frequencyHz, 6, kNetworkKindFullSegment, 0, c.tsid, &program,
                                           &logical);
    return logical;
  }

  // Started, the device chosen, channels 26 and 27 stored with 26 current, and the live graph built
  // and playing as the viewer's timer builds it.
  void startPlaying() {
    startViewer();
    if (HasFatalFailure()) return;
    chooseFirstDevice();
    ASSERT_EQ(CurrentDevice.InUse, 1);
    // In the order of their numbers, so that the list's sort keeps their logical numbers.
    logical27_ = store(kChannel27);
    logical26_ = store(kChannel26);
    ASSERT_NE(logical26_, 0);
    ASSERT_NE(logical27_, 0);
    LoadCurrentProgram(logical26_);
    ASSERT_EQ(ConstructAndPlaySelectedDevice(), 1u);
    ASSERT_EQ(QuillonStatus, kRunning);
  }

  // Three seconds of live television recorded, and the menu window on its recorded-files page; the
  // point on the recording's row in the menu window.
  void recordAndListIt(QPoint* row) {
    startPlaying();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(GetRecordListCount(), 0u);
    StartRecord();
    ASSERT_EQ(GetCurrentRecordStatus(), 1u);
    live(3000);
    StopRecord();
    ASSERT_EQ(GetCurrentRecordStatus(), 0u);
    ASSERT_EQ(GetRecordListCount(), 1u);
    Form1->GuideOn();
    Form11->SwitchToPage(4);
    uikit::pumpLoop();
    ASSERT_EQ(RecordFileListState.RowCount, 1);
    TImage* rows = Form11->Skin->image(u"Image_RecFileListView_Main_Text");
    TControl* panel = Form11->Skin->get<TControl>(u"Panel_RecFileListView");
    *row = QPoint(6 + panel->GetLeft() + 100, 48 + panel->GetTop() + rows->GetTop() + 10);
  }
  // The same, and a double click on the recording's row, which plays it.
  void recordAndPlayIt() {
    QPoint row;
    recordAndListIt(&row);
    if (HasFatalFailure()) return;
    vcl::Input menu(Form11);
    menu.move(row.x(), row.y());
    menu.doubleClick(row.x(), row.y());
    uikit::pumpLoop();
  }

  // Lets `ms` of virtual time pass on the user interface thread: the graph's threads run on, and
  // the loop dispatches what came due.
  static void live(int ms) {
    for (int t = 0; t < ms; t += 100) {
      Sleep(100);
      ui::timerClockMoved();
      uikit::pumpLoop();
    }
  }

  // The broadcast's picture (colour bars and a running clock) in the window's client area: more
  // colours across its middle row than a background or a logo has.
  static bool showsPicture(const QImage& image) {
    if (image.isNull()) return false;
    std::set<QRgb> colours;
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, image.height() / 2) & 0xFFFFFF);
    return colours.size() > 4;
  }

  // The window's client area once the renderer has drawn the broadcast into it (the last one read
  // after ten seconds without).
  static QImage pictureIn(HWND window) {
    QImage image = ui::clientImage(window);
    for (int i = 0; i < 100 && !showsPicture(image); ++i) {
      live(100);
      image = ui::clientImage(window);
    }
    return image;
  }

  // The picture kept for a look at a failure; its path.
  static std::string saved(const QImage& image, const std::string& name) {
    std::string path = ::testing::TempDir() + "windows_on_board_" + name + ".png";
    for (char& c : path)
      if (c == ' ') c = '_';
    image.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString(path));
    return path;
  }

  static DWORD tunedKHz() {
    TuneChannelRequest tuned{};
    return viewer::QLN_DTVGetTuneChannel(&tuned) ? tuned.Frequency : 0;
  }
  static std::u16string channelCaption() { return Form1->Label_MessageOrFileNameOrChAndServiceName->GetCaption(); }

  uikit::ScriptedShell shell_;
  viewertest::TempFolder temp_;
  HMODULE quillon_ = nullptr;
  bool apartmentSwapped_ = false;
  bool viewerStarted_ = false;
  bool documentsSet_ = false;
  std::optional<std::string> savedDocuments_;
  WORD logical26_ = 0, logical27_ = 0;
  static constexpr const char* kPlugins[] = {
      ORRELNETWORKPROVIDER_PLUGIN, ORRELTSDECRYPTDEMUX_PLUGIN, ORRELSIPARSER_PLUGIN,     ORRELBMLBROWSER_PLUGIN,
      ORRELVIDEODECODER_PLUGIN,    ORRELAUDIODECODER_PLUGIN,   ORRELAUDIORENDERER_PLUGIN, ORRELVIDEORENDERER_PLUGIN,
      KESPTEXTSTREAMRENDERER_PLUGIN, ORRELSTREAMFILEWRITER_PLUGIN, ORRELMPEGSTREAMSOURCE_PLUGIN,
      ORRELMPEGSPLITTERS_PLUGIN};
};

}  // namespace viewerapptest
