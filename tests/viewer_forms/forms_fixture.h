// The windows made over FakeCore and FakeQuillon (bound as the viewer binds the media library) in
// virtual time: every form once, the main window shown.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/vcl/input.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_forms/fake_core.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/fake_quillon_windows.h"
#include "viewer/core/lists.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit1.h"

enum class MenuList;

namespace viewerforms {

class WindowsTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A component of the main window by name.
  TImage* image(const char16_t* name) const { return Form1->Skin->image(name); }
  template <typename T>
  T* component(const char16_t* name) const {
    return Form1->Skin->get<T>(name);
  }
  // What the live-TV set of the control bar offers with a plain program.
  void showLiveSet();
  static std::string golden(const char* name);
  // The language list: `count` lines, line n being `line(n)`; by default "L0" to "L999". The
  // windows read their texts when they are made (see remakeWindows).
  static void setLanguageLines(int count, const std::function<std::u16string(int)>& line);
  static void setLanguageLines();
  // Every window made again (after the language lines change).
  static void remakeWindows();
  // The shipped file of `language` (a value of viewer::kLanguages) loaded from the build's
  // language files with its face, as the viewer loads it at start-up, and every window made again.
  static void useShippedLanguage(DWORD language);
  static void loadShippedLanguage(DWORD language);  // the same, the windows left as they are
  // The windows made again with the "L" language lines, the main window at (380, 80) and the menu
  // window shown beside it, as the scan page's cases start.
  void showMenuWindowBesideMain();
  // The device the scan page is set up for: Japan's terrestrial network (ISDB, location 1, network
  // type 13), playing live. TearDown puts the device's settings back.
  void useJapaneseTerrestrialDevice();
  // Once the question box shows, the user clicks `at` on it (inside the asking handler's wait).
  void answerWith(TPoint at);
  // Every text the window shows now reads against what lies behind it (text_check.h), at the
  // density the test runs on; `state` names the moment in the failure.
  static void expectTextsRead(TCustomWindow* form, const std::string& state);
  // The core lists a channel: its tab's channel number, then the rows (a radio service without
  // `video`).
  static void listChannel(WORD logical, WORD virtualChannel, DWORD kind, const std::string& name, bool video = true);
  // The keys of a list pressed on the menu window, the list's page on show with `rows` rows and
  // none selected: Down, Up, Home, End, Page Up and Page Down each select the row a list selects
  // (`selected` answers it) and scroll it whole into the list's view.
  void expectListKeysMoveTheSelection(MenuList list, int rows, const std::function<int()>& selected);

  uikit::VirtualTime time;
  viewerkit::FakeQuillon quillon;
  viewerkit::FakeQuillonWindows quillonWindows;
  FakeCore core;
  vcl::Input input{nullptr};

  // Set before SetUp: the shipped language (a value of viewer::kLanguages) the windows are first
  // made in; 0 for the English face without language lines.
  DWORD shippedLanguage_ = 0;

 private:
  bool answering_ = false;
};

// A guide event starting at `start` (local time) and lasting `hours`:`minutes`, without texts.
EPG_PROGRAM_INFO guideEvent(const SYSTEMTIME& start, BYTE hours, BYTE minutes);

// The centre of a window, to compare a box's with its owner's (to a pixel of rounding).
TPoint centreOf(TForm* form);
// The window system holds `dialog` as a dialog of `owner`'s: over it, and listed with it.
bool belongsTo(TForm* dialog, TForm* owner);

}  // namespace viewerforms
