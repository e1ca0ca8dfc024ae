// The file and folder dialogs, on the platform layer's shell (ui::Shell), so tests answer them
// from a script and never enter a modal loop.
#pragma once

#include "platform/vcl/system.h"

// Execute shows the dialog and, on a choice, sets FileName and returns true.
class TOpenDialog : public TComponent {
 public:
  using TComponent::TComponent;
  UnicodeString ClassName() const override { return u"TOpenDialog"; }
  UnicodeString Title;
  // "Description|*.a;*.b|All files (*.*)|*.*"
  UnicodeString Filter;
  UnicodeString InitialDir;  // '\\' form
  UnicodeString FileName;
  unsigned Options = 0;  // kept for the callers; the shell's dialog decides
  bool Execute(HWND owner = nullptr);
};
class TTntOpenDialog : public TOpenDialog {
 public:
  using TOpenDialog::TOpenDialog;
  UnicodeString ClassName() const override { return u"TTntOpenDialog"; }
};

// Asks for a folder starting at `directory`; on a choice sets it and returns true.
bool SelectDirectory(const UnicodeString& caption, const UnicodeString& root, UnicodeString& directory);
