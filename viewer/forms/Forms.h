// The viewer's windows made and freed as a whole: every form once, in the order the viewer makes
// them (the device selection window first: it is the application's main form).
#pragma once

namespace forms {

void CreateViewerForms();
// Frees the forms in the reverse order and clears their globals.
void DestroyViewerForms();

}  // namespace forms
