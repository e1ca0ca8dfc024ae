/*
 * Answers shell requests from the test's queues and logs them. The constructor keeps the shell
 * that installShell returns and the destructor installs it again, so nested instances must end in
 * reverse order. Boxes and dialogs log the request, run the hook, and only then take an answer, so
 * the hook can still queue one.
 */
#include "tests/ui_kit/scripted_shell.h"

namespace uikit {

ScriptedShell::ScriptedShell() : previous_(ui::installShell(this)) {}
ScriptedShell::~ScriptedShell() { ui::installShell(previous_); }

void ScriptedShell::runOpen() {
  ++open_;
  if (whileOpen) whileOpen();
  --open_;
}

int ScriptedShell::messageBox(HWND, const std::u16string& text, const std::u16string& caption, UINT type) {
  const std::size_t index = boxes.size();
  // The entry is found again by index because the hook may open another box, and growing the
  // vector can move its elements.
  boxes.push_back(Box{text, caption, type, 0});
  runOpen();
  int answer = (type & MB_TYPEMASK) == MB_YESNO || (type & MB_TYPEMASK) == MB_YESNOCANCEL ? IDYES : IDOK;
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  }
  boxes[index].answer = answer;
  return answer;
}

std::optional<std::u16string> ScriptedShell::openFile(HWND, const ui::FileDialogRequest& request) {
  fileRequests.push_back(request);
  runOpen();
  if (files_.empty()) return std::nullopt;
  auto answer = files_.front();
  files_.pop_front();
  return answer;
}

std::optional<std::u16string> ScriptedShell::selectFolder(HWND, const std::u16string&, const std::u16string& initialDir) {
  folderRequests.push_back(initialDir);
  runOpen();
  if (folders_.empty()) return std::nullopt;
  auto answer = folders_.front();
  folders_.pop_front();
  return answer;
}

bool ScriptedShell::shellExecute(const std::u16string&, const std::u16string& file, const std::u16string&) {
  executed.push_back(file);
  return shellExecuteSucceeds;
}

bool ScriptedShell::playSound(const std::u16string& name, const ui::Sound&) {
  soundsPlayed.push_back(name);
  return true;
}

}  // namespace uikit
