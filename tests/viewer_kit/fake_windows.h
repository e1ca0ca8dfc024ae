// FakeWindows: the viewer's windows as the core's tests see them. It is the other body of the form
// headers in viewer/forms: every form class and its global instance, each form's listed
// components created bare under their names (no pictures, no layout; tests read Visible, Caption,
// Width), and every window operation the core calls logged with its arguments.
//
// What the operations do beyond logging is kept to what the core reads back:
//   - the channel-tab records, kept by the menu window's own code (viewer/forms/tabs): the menu
//     window's rows count up per tab (a tab holds 255), the overlay's too, and emptying resets
//     them with Kind kept; the lookups (tab kind and row of a channel); selecting a row marks it
//     in the selected kind's tab;
//   - the recorded-file, schedule and EPG pages count their rows;
//   - the schedule editor's four channel tables (100 channels each);
//   - the open-file-failed box and a message (ShowMessageOver) raise QuestionBoxShowing and close
//     after `boxRounds` rounds of
//     the message loop;
//   - labels measure by a model, not by a font: a caption of n characters at font size s is
//     n * s * 2 / 3 pixels wide and s * 4 / 3 + 1 high (with AutoSize).
//
// One FakeWindows at a time (made in a test's fixture, after the application exists):
//   viewerkit::FakeWindows windows;
//   viewer::ClearProgramListViewer();
//   EXPECT_EQ(windows.ops(), (std::vector<std::string>{"TForm11::ClearChannelList", ...}));
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit12.h"
#include "viewer/forms/Unit13.h"
#include "viewer/forms/Unit14.h"
#include "viewer/forms/Unit2.h"
#include "viewer/forms/Unit3.h"
#include "viewer/forms/Unit4.h"
#include "viewer/forms/Unit5.h"
#include "viewer/forms/Unit6.h"
#include "viewer/forms/Unit7.h"
#include "viewer/forms/Unit8.h"

namespace viewerkit {

struct WindowCall {
  std::string op;  // "TForm11::AppendChannelRow"
  std::vector<std::u16string> args;
};

class FakeWindows {
 public:
  // Sets every window global to its initial value and, with `createForms`, creates the thirteen
  // forms in the order the viewer does (Form3 first). Without, the code under test creates them
  // (each construction is logged as "new TFormN"); whatever forms exist at the end are freed.
  explicit FakeWindows(bool createForms = true);
  ~FakeWindows();
  FakeWindows(const FakeWindows&) = delete;
  FakeWindows& operator=(const FakeWindows&) = delete;

  static FakeWindows* active();

  std::vector<WindowCall> log;
  // The operations' names in call order; with a prefix ("TForm11::") only those.
  std::vector<std::string> ops(std::string_view prefix = {}) const;
  // The calls of one operation.
  std::vector<WindowCall> calls(std::string_view op) const;
  void clearLog() { log.clear(); }

  // Runs after each operation is logged, with its name: a test acts inside the core's call (a
  // shutdown asked while a tick is under way).
  std::function<void(const std::string& op)> onCall;

  // Rounds of the message loop before the open-file-failed box closes.
  int boxRounds = 1;
  // The schedule editor's channel tables.
  std::array<std::vector<WORD>, 4> scheduleChannels;

  static int labelWidth(const UnicodeString& caption, int fontSize);
  static int labelHeight(int fontSize);

  // Used by the forms' bodies.
  void record(std::string op, std::vector<std::u16string> args = {});
  void boxShown();

 private:
  FakeWindows* previous_;
};

// Number to text for log arguments.
std::u16string text(long long value);

}  // namespace viewerkit
