// The start: the device window shows, saying it is looking for devices, before anything lists the
// devices (the first listing waits while the driver host starts every board), and asks for a
// choice once they are listed.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/screen_surface.h"
#include "platform/win32/module.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/app_main.h"
#include "viewer/core/devices.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit3.h"

namespace viewerforms {
namespace {

// What the device window was when the library was first asked about the devices.
struct FirstQuery {
  bool asked = false;
  bool windowShown = false;
  UnicodeString saying;
};
FirstQuery firstQuery;

void noteFirstQuery() {
  if (firstQuery.asked) return;
  firstQuery.asked = true;
  firstQuery.windowShown = Form3 && Form3->Showing() && ui::widgetOf(Form3->GetHandle()) &&
                           ui::widgetOf(Form3->GetHandle())->isVisible();
  if (Form3) firstQuery.saying = Form3->Label_SelectDevice->Caption;
}

FARPROC fakeExport(WORD ordinal) {
  const win32::OrdinalExportTable& table = viewerkit::FakeQuillon::active()->table();
  for (std::size_t i = 0; i < table.count; ++i)
    if (table.rows[i].ordinal == ordinal) return table.rows[i].resolve();
  return nullptr;
}

BOOL checkDedicated(DWORD category, LPCWSTR friendlyName, LPCWSTR path) {
  noteFirstQuery();
  return reinterpret_cast<BOOL (*)(DWORD, LPCWSTR, LPCWSTR)>(fakeExport(12))(category, friendlyName, path);
}
void countDevices(WORD* count) {
  noteFirstQuery();
  reinterpret_cast<void (*)(WORD*)>(fakeExport(3))(count);
}
FARPROC resolveCheckDedicated() { return reinterpret_cast<FARPROC>(&checkDedicated); }
FARPROC resolveCountDevices() { return reinterpret_cast<FARPROC>(&countDevices); }

class StartUp : public WindowsTest {};

TEST_F(StartUp, TheDeviceWindowShowsLookingForDevicesBeforeTheFirstDeviceQuery) {
  setLanguageLines(1500, [](int n) { return n == 1424 ? std::u16string(u"Looking for TV devices...") : u""; });
  forms::DestroyViewerForms();
  // The same library, each device query noting the device window first.
  const win32::OrdinalExportTable& fake = quillon.table();
  std::vector<win32::OrdinalExport> rows(fake.rows, fake.rows + fake.count);
  for (win32::OrdinalExport& row : rows) {
    if (row.ordinal == 12) row.resolve = &resolveCheckDedicated;
    if (row.ordinal == 3) row.resolve = &resolveCountDevices;
  }
  viewer::UnbindQuillonImports();
  ASSERT_TRUE(viewer::BindQuillonImports(win32::OrdinalExportTable{rows.data(), rows.size()}, u"Quillon"));
  firstQuery = {};

  viewer::CreateApplicationForms(true);
  ASSERT_TRUE(firstQuery.asked) << "making the windows lists the devices";
  EXPECT_TRUE(firstQuery.windowShown) << "the device window was on the screen";
  EXPECT_EQ(firstQuery.saying, u"Looking for TV devices...");

  // Shown again by the start once the windows are made, after its timer put it on top: it stays.
  Form3->FormStyle = fsStayOnTop;
  Form3->Show();
  EXPECT_TRUE(ui::widgetOf(Form3->GetHandle())->isVisible());

  // Once listed, it asks for a choice.
  Form3->ShowLookingForDevices(false);
  EXPECT_EQ(Form3->Label_SelectDevice->Caption, u"TVのデバイスを選擇してください");
}

// A second viewer's windows open a title bar's height below and right of the first's.
TEST_F(StartUp, ASecondViewersWindowsOpenOffsetFromTheFirsts) {
  forms::DestroyViewerForms();
  viewer::CreateApplicationForms(true);
  const TRect alone{Form3->GetLeft(), Form3->GetTop(), Form1->GetLeft(), Form1->GetTop()};
  forms::DestroyViewerForms();
  {
    TForm other(u"TForm1");  // the main window of a viewer already running
    viewer::CreateApplicationForms(true);
  }
  EXPECT_EQ(Form3->GetLeft(), alone.Left + viewer::kSecondViewerOffset);
  EXPECT_EQ(Form3->GetTop(), alone.Top + viewer::kSecondViewerOffset);
  EXPECT_EQ(Form1->GetLeft(), alone.Right + viewer::kSecondViewerOffset);
  EXPECT_EQ(Form1->GetTop(), alone.Bottom + viewer::kSecondViewerOffset);
}

}  // namespace
}  // namespace viewerforms
