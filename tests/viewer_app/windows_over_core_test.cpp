// The windows over the real viewer core and the built media graph library: start-up and a
// device's set-up with the real forms, the main window laid out with the shipped language's
// hints, and the control bars chosen from the core's own state.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32/registry.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"
#include "viewer/core/language.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit1.h"

namespace {

void setString(HKEY key, LPCWSTR name, const std::u16string& text) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}
void setDword(HKEY key, LPCWSTR name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

TEST(WindowsOverTheCore, TheMainWindowComesUpOnTheSimulatedDevice) {
  uikit::ScriptedShell shell;
  uikit::VirtualTime time;
  const std::u16string install = u"" LANGUAGE_FILES_DIR u"/";
  HKEY app = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Solvane\\Application", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &app, nullptr),
            ERROR_SUCCESS);
  setString(app, u"Install Path", install);
  setDword(app, u"Application Status", 1);
  setString(app, u"Default Record Path", install);
  setDword(app, u"Language", 1);
  setDword(app, u"ISDBT Location", 1);
  RegCloseKey(app);

  HMODULE quillon = viewer::LoadQuillonImports(u"" QUILLON_PATH);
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
