// A board host whose tests drive the media library through its exports: the generated broadcast
// on the board, the plug-ins registered, the library initialised in an apartment of its own, and
// all of it undone again at teardown.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "sim/broadcast/catalogue.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/common/built_path.h"
#include "tests/medialib_kit/audio_renderer_fake.h"
#include "tests/medialib_kit/vmr_fakes.h"

namespace medialibkit {

class LibraryOnBoardTest : public boardskit::BoardHostTest {
 protected:
  // `plugins` (their *_PLUGIN names, in the build tree) outlives the fixture; `fakeRenderers` puts
  // the fake VMR9 and audio renderer in the place of the real ones.
  LibraryOnBoardTest(std::span<const char* const> plugins, bool fakeRenderers)
      : plugins_(plugins), fakeRenderers_(fakeRenderers) {}

  void beforePlug() override {
    broadcast_ = sim::broadcast::defaultBroadcastFolder();
    if (sim::broadcast::Catalogue::load(broadcast_)) board_->setBroadcastFolder(broadcast_);
  }
  void beforeTeardown() override {
    QLN_UninitializeComponent();
    if (apartmentSwapped_) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (fakeRenderers_) {
      FakeAudioRenderer::unregisterClass();
      FakeVmr::unregisterClass(9);
    }
    for (const char* plugin : plugins_) win32::unregisterServer(testkit::builtPath(plugin));
    CoFreeUnusedLibraries();
  }

  void registerPlugins() {
    for (const char* plugin : plugins_)
      ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
    if (fakeRenderers_) {
      FakeVmr::registerClass(9);
      FakeAudioRenderer::registerClass();
    }
  }
  // The library in an apartment of its own: the test's is left first.
  void initialiseLibrary() {
    CoUninitialize();
    apartmentSwapped_ = true;
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  }
  // Dedicates the first digital tuner to the library; its friendly name.
  static std::u16string dedicateFirstTuner() {
    WCHAR friendly[256] = {}, path[256] = {};
    QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(1, friendly, path);
    QLN_SetMediaDeviceDedicated(friendly, path);
    return friendly;
  }

  std::string broadcast_;

 private:
  std::span<const char* const> plugins_;
  bool fakeRenderers_;
  bool apartmentSwapped_ = false;
};

}  // namespace medialibkit
