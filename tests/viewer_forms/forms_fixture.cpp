#include "tests/viewer_forms/forms_fixture.h"

#include "viewer/core/lists.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/Forms.h"

namespace viewerforms {

void WindowsTest::SetUp() {
  Application->reset();
  forms::operationLog().clear();
  ASSERT_TRUE(viewer::BindQuillonImports(quillon.table(), u"Quillon"));
  // The lists and their locks, as the viewer makes them at start-up.
  viewer::InitialInMemoryLists();
  forms::CreateViewerForms();
  Form1->SetBounds(100, 80, Form1->GetWidth(), Form1->GetHeight());
  Form1->Show();
  time.pump();
  input = vcl::Input(Form1);
}

void WindowsTest::TearDown() {
  forms::DestroyViewerForms();
  viewer::UnInitialInMemoryLists();
  viewer::UnbindQuillonImports();
  Application->reset();
}

void WindowsTest::showLiveSet() {
  for (const char16_t* name : {u"Image_Live_ChUp_N", u"Image_Live_ChDown_N", u"Image_Live_Record_N",
                               u"Image_Live_SubTitle_Off_N", u"Image_Live_Capture_N", u"Image_Live_MTS_N",
                               u"Image_Live_Guid_Off_N", u"Image_Live_Volume_N"})
    image(name)->Visible = true;
  Form1->ArrangeControlBarButtons();
  time.pump();
}

std::string WindowsTest::golden(const char* name) {
  const char* src = std::getenv("DTV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/viewer_forms/goldens/" + name;
}

}  // namespace viewerforms
