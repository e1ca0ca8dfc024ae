// The windows over the real viewer core and the built media graph library: start-up and a
// device's set-up with the real forms, the main window laid out with the shipped language's
// hints, and the control bars chosen from the core's own state.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_kit/installation.h"
#include "viewer/core/language.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit1.h"

namespace {

TEST(WindowsOverTheCore, TheMainWindowComesUpOnTheSimulatedDevice) {
  uikit::ScriptedShell shell;
  uikit::VirtualTime time;
  viewerkit::writeInstallation({win32::fromUtf8(testkit::builtPath(LANGUAGE_FILES_DIR "/"))});

  HMODULE quillon = viewer::LoadQuillonImports(win32::fromUtf8(testkit::builtPath(QUILLON_PATH)).c_str());
  ASSERT_NE(quillon, nullptr);
  ASSERT_EQ(viewer::InitialSystem(), 1u);
  forms::CreateViewerForms();
  Form1->Show();
  time.pump();
  EXPECT_EQ(Form1->GetWidth(), 636);
  EXPECT_EQ(Form1->Panel_Video_Main_Panel->GetWidth(), 503);
  EXPECT_EQ(Form1->Skin->get<TControl>(u"Image_Help_M")->GetHint(), u"About");
  Form1->RefreshControlPanels();

  forms::DestroyViewerForms();
  viewer::UnInitialSystem();
  viewer::ReleaseLanguageResources();
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
  EXPECT_TRUE(shell.boxes.empty());
}

}  // namespace
