/*
 * Hands the caller's titles, filters and starting folder to the shell's dialogs; without a choice
 * both return false and leave FileName or directory unchanged.
 */
#include "platform/vcl/dialogs.h"

#include "platform/ui/shell.h"

bool TOpenDialog::Execute(HWND owner) {
  const auto chosen = ui::openFileDialog(owner, ui::FileDialogRequest{Title, Filter, InitialDir, FileName});
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}

bool SelectDirectory(const UnicodeString& caption, const UnicodeString&, UnicodeString& directory) {
  const auto chosen = ui::selectFolderDialog(nullptr, caption, directory);
  if (!chosen) return false;
  directory = *chosen;
  return true;
}
