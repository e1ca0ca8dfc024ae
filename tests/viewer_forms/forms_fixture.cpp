/*
 * Builds and tears down the complete set of viewer windows around each test, and holds the helpers
 * that script languages, channels, devices and answers. SetUp binds the fake media library, makes
 * the lists, chooses a language and only then creates the windows; TearDown undoes this in reverse
 * after clearing the globals that cases change. Helpers that alter texts must be followed by
 * remaking the windows, since these read their texts at creation. Time is virtual, so anything
 * that waits has to be advanced by a pump or by the hook that answerWith installs.
 */
#include "tests/viewer_forms/forms_fixture.h"

#include <QWidget>
#include <QWindow>
#include <vector>

#include "platform/ui/screen_surface.h"
#include "platform/ui/timer.h"
#include "platform/vcl/graphics.h"
#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/viewer_forms/text_check.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/Forms.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"

namespace viewerforms {

// Presses the keys of a fixed script one after another; each expected row depends on the row the
// previous key left. After each key it checks the selection and then, from the view's scroll
// offset, that the selected row lies inside the panel.
void WindowsTest::expectListKeysMoveTheSelection(MenuList list, int rows, const std::function<int()>& selected) {
  forms::MenuListView& view = Form11->List(list);
  const forms::ListViewDesign& design = view.design();
  // Whole rows only: a 295-pixel panel with 27-pixel rows would give 10.
  const int perView = design.panelHeight / design.rowHeight;
  // Keeps the paging steps away from the ends. With a shorter list Page Down or Page Up could be
  // clamped and the expected rows, such as rows - 2 - perView, would no longer tell a page from a
  // jump.
  ASSERT_GT(rows, 2 * perView + 2) << "the list is longer than two views";
  struct Step {
    int key;
    int row;
    const char* what;
  };
  const Step steps[] = {
      {Qt::Key_Down, 0, "Down without a selection: the first row"},
      {Qt::Key_Down, 1, "Down"},
      {Qt::Key_Up, 0, "Up"},
      {Qt::Key_Up, 0, "Up on the first row stays"},
      {Qt::Key_PageDown, perView, "Page Down: a view further"},
      {Qt::Key_End, rows - 1, "End: the last row"},
      {Qt::Key_Down, rows - 1, "Down on the last row stays"},
      {Qt::Key_PageDown, rows - 1, "Page Down on the last row stays"},
      {Qt::Key_PageUp, rows - 1 - perView, "Page Up: a view back"},
      {Qt::Key_Up, rows - 2 - perView, "Up"},
      {Qt::Key_Home, 0, "Home: the first row"},
      {Qt::Key_PageUp, 0, "Page Up on the first row stays"},
  };
  vcl::Input keys(Form11);
  for (const Step& step : steps) {
    keys.key(step.key);
    EXPECT_EQ(selected(), step.row) << step.what;
    // top() is zero or negative once the list is scrolled, so the sum is the row's position within
    // the panel.
    const int rowTop = view.top() + step.row * design.rowHeight;
    EXPECT_GE(rowTop, 0) << step.what << ": the row is in view";
    // Allows the row's lowest 6 pixels to fall below the panel edge.
    EXPECT_LE(rowTop + design.rowHeight - 6, design.panelHeight) << step.what << ": the row is in view";
    EXPECT_TRUE(view.bar()->GetVisible()) << step.what;
  }
}

void WindowsTest::listChannel(WORD logical, WORD virtualChannel, DWORD kind, const std::string& name, bool video) {
  MPEG2_PROGRAM_INFO program{};
  viewer::InitialMPEG2ProgramInfo(&program);
  // The program record keeps a bare pointer to these bytes, so they must outlive the
  // FillProgramListViewer call.
  std::vector<BYTE> bytes(name.begin(), name.end());
  program.pServiceName = bytes.empty() ? nullptr : bytes.data();
  program.ServiceNameLength = static_cast<WORD>(bytes.size());
  program.VirtualChannelNumber = virtualChannel;
  program.ProgramNumber = logical;
  if (video) {
    program.VideoPID = 0x100;
    program.VideoStreamType = 2;
  }
  viewer::FillProgramListViewer(logical, logical, virtualChannel, 500000, 1, kind, &program);
}

void WindowsTest::SetUp() {
  // Every case makes every window: the skin's pictures are decoded once per program.
  vcl::keepResourcePictures(true);
  Application->reset();
  // An assertion here ends SetUp before any window exists; the windows need the imports bound
  // first.
  ASSERT_TRUE(viewer::BindQuillonImports(quillon.table(), u"Quillon"));
  // The lists and their locks, as the viewer makes them at start-up.
  viewer::InitialInMemoryLists();
  // The English language's face, as the viewer loads it before it makes the windows, or the
  // shipped language the case reads its windows in.
  viewer::LanguageFontName = u"Arial";
  viewer::LanguageCharset = 238;
  if (shippedLanguage_ != 0) loadShippedLanguage(shippedLanguage_);
  forms::CreateViewerForms();
  Form1->SetBounds(100, 80, Form1->GetWidth(), Form1->GetHeight());
  Form1->Show();
  time.pump();
  // The member starts on a null form because Form1 does not exist until CreateViewerForms has run.
  input = vcl::Input(Form1);
}

void WindowsTest::TearDown() {
  // What the cases set up for themselves: the device's network, a nested loop's hook and the
  // language lines.
  viewer::IsISDBNetwork = 0;
  core.setIsdbtLocation(0);
  // The hook made by answerWith captures this fixture, so it must not outlive the case.
  Application->onEachRound = nullptr;
  if (viewer::LanguageMenuHolder) viewer::LanguageMenuHolder->Clear();
  viewer::LanguageCode = 0;
  viewer::LanguageCodePage = 0;
  // Windows go first, while the lists and the media library they may still use are there.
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
  // Visibility is set beforehand because the arrangement depends on which buttons are shown.
  Form1->ArrangeControlBarButtons();
  time.pump();
}

void WindowsTest::setLanguageLines(int count, const std::function<std::u16string(int)>& line) {
  // The holder is created once and reused by later cases; TearDown empties it and leaves the
  // object in place.
  if (!viewer::LanguageMenuHolder) viewer::LanguageMenuHolder = new TStringList;
  viewer::LanguageMenuHolder->Clear();
  for (int n = 0; n < count; ++n) viewer::LanguageMenuHolder->Add(line(n));
}

void WindowsTest::setLanguageLines() {
  setLanguageLines(1000, [](int n) {
    const std::string s = "L" + std::to_string(n);
    return std::u16string(s.begin(), s.end());
  });
}

void WindowsTest::remakeWindows() {
  forms::DestroyViewerForms();
  forms::CreateViewerForms();
}

void WindowsTest::loadShippedLanguage(DWORD language) {
  const std::u16string folder = win32::fromUtf8(testkit::builtPath(LANGUAGE_FILES_DIR "/"));
  std::copy(folder.begin(), folder.end(), viewer::InstallPath);
  viewer::InstallPath[folder.size()] = 0;
  // The code is set along with the file, so that windows made afterwards see a matching language
  // number and texts.
  viewer::LanguageCode = language;
  viewer::LoadLanguageMenuFile(language);
}

void WindowsTest::useShippedLanguage(DWORD language) {
  loadShippedLanguage(language);
  remakeWindows();
}

void WindowsTest::showMenuWindowBesideMain() {
  setLanguageLines();
  // The new lines reach the windows only by remaking them, which also replaces Form1, so its
  // bounds are set afterwards.
  remakeWindows();
  Form1->SetBounds(380, 80, Form1->GetWidth(), Form1->GetHeight());
  Form1->Show();
  Form11->Show();
  time.pump();
}

void WindowsTest::useJapaneseTerrestrialDevice() {
  viewer::IsISDBNetwork = 1;
  core.setIsdbtLocation(1);
  core.setSource(viewer::kSourceLive);
  quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
}

void WindowsTest::expectTextsRead(TCustomWindow* form, const std::string& state) {
  const std::vector<std::string> faults = unreadableTexts(form, state);
  std::string all;
  // All unreadable texts are gathered into one message, so a single run names each of them.
  for (const std::string& f : faults) all += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << faults.size() << " texts do not read:" << all;
}

void WindowsTest::answerWith(TPoint at) {
  // Runs in each round of the message loop, including the wait inside the handler that asked. The
  // hook stays after the first answer, so later boxes get the same click until another answerWith
  // or TearDown replaces it. The point is captured by value because this call returns first.
  Application->onEachRound = [this, at] {
    // Virtual time stands still during that wait unless the hook moves it, so timers get 10 ms per
    // round.
    time.clock().advanceMs(10);
    ui::timerClockMoved();
    // The click may itself pump messages and re-enter the hook; answering_ prevents a second click
    // from within the first.
    if (Form10->GetVisible() && !answering_) {
      answering_ = true;
      vcl::Input box(Form10);
      box.move(at.X, at.Y);
      box.click(at.X, at.Y);
      answering_ = false;
    }
  };
}

EPG_PROGRAM_INFO guideEvent(const SYSTEMTIME& start, BYTE hours, BYTE minutes) {
  EPG_PROGRAM_INFO e{};
  viewer::InitialEPGProgramInfo(&e);
  // The year needs the full WORD; the other parts fit a byte, and milliseconds are dropped.
  e.StartYear = start.wYear;
  e.StartMonth = static_cast<BYTE>(start.wMonth);
  e.StartDay = static_cast<BYTE>(start.wDay);
  e.StartDayOfWeek = static_cast<BYTE>(start.wDayOfWeek);
  e.StartHour = static_cast<BYTE>(start.wHour);
  e.StartMinute = static_cast<BYTE>(start.wMinute);
  e.StartSecond = static_cast<BYTE>(start.wSecond);
  e.DurationHour = hours;
  e.DurationMinute = minutes;
  return e;
}

std::string WindowsTest::golden(const char* name) {
  // Without DTV_SOURCE_DIR the goldens are looked up from the current directory.
  const char* src = std::getenv("DTV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/viewer_forms/goldens/" + name;
}

TPoint centreOf(TForm* form) {
  return TPoint{form->GetLeft() + form->GetWidth() / 2, form->GetTop() + form->GetHeight() / 2};
}

bool belongsTo(TForm* dialog, TForm* owner) {
  const QWidget* d = ui::widgetOf(dialog->GetHandle());
  const QWidget* o = ui::widgetOf(owner->GetHandle());
  // windowHandle() is null until Qt has created the native window, so it is tested before
  // transientParent() is read.
  return d && o && d->windowType() == Qt::Dialog && d->windowHandle() &&
         d->windowHandle()->transientParent() == o->windowHandle();
}

}  // namespace viewerforms
