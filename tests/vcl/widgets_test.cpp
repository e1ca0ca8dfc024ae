// Controls on Qt widgets: what code sets fires no user event, what the user does does; keys by
// reference; and the application's exception box.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <memory>

#include "platform/vcl/dialogs.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "platform/win32/wstring.h"
#include "tests/ui_kit/scripted_shell.h"
#include "tests/ui_kit/virtual_time.h"

namespace {

// Each test gets its own visible 300 by 200 form. Controls are made with a plain new on that form,
// or on a control standing on it, and no test deletes them.
class Widgets : public testing::Test {
 protected:
  void SetUp() override {
    Application->reset();
    form = std::make_unique<TForm>(u"TWidgetForm");
    form->SetBounds(0, 0, 300, 200);
    form->Show();
  }
  void TearDown() override {
    // The form goes first, while Application still has the state the form ran with. Left to the
    // member's own destructor, it would go only after this reset.
    form.reset();
    Application->reset();
  }
  // Declared ahead of the form, so it is in place before the form is made and outlasts it.
  uikit::VirtualTime time;
  std::unique_ptr<TForm> form;
};

TEST_F(Widgets, RadioButtonCheckedByCodeFiresNoClickAndTheUsersClickDoes) {
  auto* box = new TGroupBox(form.get());
  box->SetBounds(0, 0, 200, 100);
  box->Caption = u"Source";
  // The parent is the group box, not the form: the choice is exclusive among the buttons of one
  // parent, so both must be made on the same one.
  auto* a = new TRadioButton(box);
  a->SetBounds(10, 20, 80, 20);
  a->Caption = u"A";
  auto* b = new TRadioButton(box);
  b->SetBounds(10, 50, 80, 20);
  int clicksA = 0, clicksB = 0;
  a->OnClick = [&](TObject*) { ++clicksA; };
  b->OnClick = [&](TObject*) { ++clicksB; };
  a->Checked = true;
  b->Checked = true;
  EXPECT_EQ(clicksA + clicksB, 0);
  EXPECT_FALSE(a->Checked) << "one parent, one choice";
  // The point is relative to the button's own widget, 80 by 20, so it lands near the left edge at
  // mid height.
  QTest::mouseClick(a->widget(), Qt::LeftButton, {}, QPoint(5, 10));
  EXPECT_EQ(clicksA, 1);
  EXPECT_TRUE(a->Checked);
  EXPECT_FALSE(b->Checked);
  EXPECT_EQ(a->widget()->parentWidget(), box->widget()) << "made on the group box";
  // Unmarking by code may leave the group with no choice; marking again still excludes.
  a->Checked = false;
  EXPECT_FALSE(a->Checked);
  EXPECT_FALSE(b->Checked);
  b->Checked = true;
  a->Checked = true;
  EXPECT_FALSE(b->Checked);
}

TEST_F(Widgets, EditKeyPressMayDropOrReplaceTheKey) {
  auto* edit = new TTntEdit(form.get());
  edit->SetBounds(0, 0, 100, 20);
  std::vector<int> seen;
  edit->OnKeyPress = [&](TObject*, WCHAR& key) {
    // Noted before the key is changed, so the list holds the keys as typed, 'x' and 'a' included.
    seen.push_back(key);
    if (key == u'x') key = 0;     // dropped
    if (key == u'a') key = u'A';  // replaced
  };
  QWidget* w = edit->widget();
  QTest::keyClicks(w, "bxa9");
  // Backspace reaches the handler too, as character 8, and still edits: b, then nothing for x,
  // then A and 9, and the 9 is taken away again, which leaves "bA".
  QTest::keyClick(w, Qt::Key_Backspace);
  EXPECT_EQ(edit->Text(), u"bA");
  EXPECT_EQ(seen, (std::vector<int>{'b', 'x', 'a', '9', 8}));
  edit->Text = u"set";
  EXPECT_EQ(static_cast<QLineEdit*>(w)->text(), "set");
}

TEST_F(Widgets, ComboBoxChangeComesFromTheUserOnly) {
  auto* combo = new TTntComboBox(form.get());
  combo->SetBounds(0, 0, 120, 22);
  int changes = 0;
  combo->OnChange = [&](TObject*) { ++changes; };
  combo->Items->Add(u"one");
  combo->Items->Add(u"two");
  EXPECT_EQ(combo->ItemIndex, -1) << "nothing chosen at first";
  combo->ItemIndex = 1;
  // With two items the valid indexes are 0 and 1. An index beyond them clears the choice instead
  // of keeping the earlier 1.
  combo->ItemIndex = 7;  // out of range: none
  EXPECT_EQ(combo->ItemIndex, -1);
  // Starts from the first row so that the Down key below has a next row to move to, 0 to 1.
  combo->ItemIndex = 0;
  EXPECT_EQ(changes, 0);
  combo->widget()->setFocus();
  QTest::keyClick(combo->widget(), Qt::Key_Down);
  EXPECT_EQ(combo->ItemIndex, 1);
  EXPECT_EQ(changes, 1);
  // Emptying the list takes away the chosen row as well, and that counts as a change by code: the
  // counter stays at 1.
  combo->Items->Clear();
  EXPECT_EQ(combo->Items->Count(), 0);
  EXPECT_EQ(changes, 1);
}

TEST_F(Widgets, TrackBarProgressDateTimeAndListViewKeepTheirValues) {
  auto* track = new TTrackBar(form.get());
  track->Min = 0;
  track->Max = 100;
  int changes = 0;
  track->OnChange = [&](TObject*) { ++changes; };
  // Unlike the combo box, the track bar reports a position set by code. Min and Max are set before
  // the handler is attached, so the count covers this assignment alone.
  track->Position = 40;
  EXPECT_EQ(track->Position, 40);
  EXPECT_EQ(changes, 1);

  auto* progress = new TProgressBar(form.get());
  // No Max is set here, so the default upper bound of 100 cuts the 150 down.
  progress->Position = 150;
  EXPECT_EQ(progress->Position, 100);

  auto* picker = new TDateTimePicker(form.get());
  // The whole part counts days and the fraction is the time of day: .5 is noon, and 1/86400 is one
  // second, here taken 0.4 times.
  picker->DateTime = 46023.5 + 1.0 / 86400 * 0.4;  // 2026-01-01 12:00:00.4
  EXPECT_DOUBLE_EQ(picker->DateTime, 46023.5) << "whole seconds";

  auto* list = new TListView(form.get());
  list->SetBounds(0, 0, 200, 100);
  list->Columns->Add(u"No.", 40);
  list->Columns->Add(u"Name", 120);
  std::vector<std::string> log;
  // Called for the row losing the selection as well as the one gaining it, also when code makes
  // the change. Selecting row 1 and then row 2 logs 1+, 1-, 2+: the old row is let go before the
  // new one is reported.
  list->OnSelectItem = [&](TObject*, TListItem* item, bool selected) {
    log.push_back(std::to_string(item->Index()) + (selected ? "+" : "-"));
  };
  for (int i = 0; i < 3; ++i) {
    TListItem* item = list->Items->Add();
    item->Caption = win32::fromUtf8(std::to_string(i));
    item->SubItems->Add(u"name");
  }
  // Sub-items count from the second column, since the first shows the caption, so index 0 is the
  // name.
  EXPECT_EQ(list->Items->Item(2)->SubItems->Strings(0), u"name");
  EXPECT_EQ(list->Items->Item(2)->SubItems->Count(), 1);
  list->Items->Item(1)->Selected = true;
  list->Items->Item(2)->Selected = true;
  EXPECT_EQ(list->Selected(), list->Items->Item(2));
  EXPECT_EQ(log, (std::vector<std::string>{"1+", "1-", "2+"}));
  list->Items->Clear();
  EXPECT_EQ(list->Selected(), nullptr);
}

TEST_F(Widgets, ShowExceptionAsksNothingAndSaysWhatFailed) {
  uikit::ScriptedShell shell;
  Application->Title = u"Viewer";
  Application->ShowException(Exception(u"Cannot open the device. Plug it in and try again."));
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].text, u"Cannot open the device. Plug it in and try again.");
  EXPECT_EQ(shell.boxes[0].caption, u"Viewer");
}

TEST_F(Widgets, FileDialogsAskTheShellAndKeepTheNameOnlyWhenChosen) {
  uikit::ScriptedShell shell;
  TTntOpenDialog dialog(form.get());
  dialog.Filter = u"Media Stream File (*.dts)|*.dts|All files (*.*)|*.*";
  dialog.InitialDir = u"C:\\Record";
  // A lone space differs from an empty name, so the check after the cancelled dialog shows that
  // the old value was left untouched.
  dialog.FileName = u" ";
  // Answers are queued before the dialog runs; an empty optional plays the user cancelling.
  shell.queueFile(std::nullopt);
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, u" ");
  shell.queueFile(u"C:\\Record\\a.dts");
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, u"C:\\Record\\a.dts");
  // The cancelled run is recorded as well, hence two requests.
  ASSERT_EQ(shell.fileRequests.size(), 2u);
  EXPECT_EQ(shell.fileRequests[0].filter, dialog.Filter);
  EXPECT_EQ(shell.fileRequests[0].initialDir, u"C:\\Record");

  // Passed in and out: a cancelled choice must leave it as it was, and a made one overwrites it.
  UnicodeString folder = u"C:\\Old";
  shell.queueFolder(std::nullopt);
  EXPECT_FALSE(SelectDirectory(u"Folder", u"", folder));
  EXPECT_EQ(folder, u"C:\\Old");
  shell.queueFolder(u"C:\\New");
  EXPECT_TRUE(SelectDirectory(u"Folder", u"", folder));
  EXPECT_EQ(folder, u"C:\\New");
}

}  // namespace
