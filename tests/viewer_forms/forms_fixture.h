// The windows made over FakeCore and FakeQuillon (bound as the viewer binds the media library) in
// virtual time: every form once, the main window shown.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/input.h"
#include "tests/ui_kit/virtual_time.h"
#include "tests/viewer_forms/fake_core.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/fake_quillon_windows.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit1.h"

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

  uikit::VirtualTime time;
  viewerkit::FakeQuillon quillon;
  viewerkit::FakeQuillonWindows quillonWindows;
  FakeCore core;
  vcl::Input input{nullptr};
};

}  // namespace viewerforms
