// A shell that answers message boxes and dialogs from queues and keeps a log of what was asked;
// while a box is "open" it runs a hook (for instance the virtual-time driver, so timers fire
// inside the box as they would in its modal loop). Installs itself for its lifetime.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/shell.h"

namespace uikit {

class ScriptedShell final : public ui::Shell {
 public:
  struct Box {
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
    int answer = 0;
  };

  ScriptedShell();
  ~ScriptedShell() override;
  ScriptedShell(const ScriptedShell&) = delete;
  ScriptedShell& operator=(const ScriptedShell&) = delete;

  // Answers for the next boxes, in order; with none queued a box answers its first button
  // (IDOK, or IDYES).
  void queueAnswer(int answer) { answers_.push_back(answer); }
  void queueFile(std::optional<std::u16string> path) { files_.push_back(std::move(path)); }
  void queueFolder(std::optional<std::u16string> path) { folders_.push_back(std::move(path)); }
  // Runs while each box or dialog is open (before it answers).
  std::function<void()> whileOpen;
  bool shellExecuteSucceeds = true;

  std::vector<Box> boxes;
  std::vector<ui::FileDialogRequest> fileRequests;
  std::vector<std::u16string> folderRequests;  // initial folders
  std::vector<std::u16string> executed;        // files and links opened
  std::vector<std::u16string> soundsPlayed;    // names of the sounds
  bool boxOpen() const { return open_ > 0; }

  int messageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) override;
  std::optional<std::u16string> openFile(HWND owner, const ui::FileDialogRequest& request) override;
  std::optional<std::u16string> selectFolder(HWND owner, const std::u16string& caption,
                                             const std::u16string& initialDir) override;
  bool shellExecute(const std::u16string& operation, const std::u16string& file,
                    const std::u16string& parameters) override;
  bool playSound(const std::u16string& name, const ui::Sound& sound) override;

 private:
  void runOpen();

  ui::Shell* previous_;
  std::deque<int> answers_;
  std::deque<std::optional<std::u16string>> files_;
  std::deque<std::optional<std::u16string>> folders_;
  int open_ = 0;
};

}  // namespace uikit
