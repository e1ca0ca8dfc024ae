// The viewer's windows made and freed as a whole: every form once, in the order the viewer makes
// them (the device selection window first: it is the application's main form).
#pragma once

namespace forms {

void CreateViewerForms();
// Once every form is made: the names a task bar lists the windows by while they have no caption
// (the program's name and the window's part in it), and the windowed video's panels as its own.
void NameWindowsOnScreen();
// Frees the forms in the reverse order and clears their globals.
void DestroyViewerForms();

}  // namespace forms
