// The window procedures the windows' headers declare, for the fake window layer: its forms
// handle their messages as any form does.
#include "viewer/forms/Unit1.h"

void TForm1::WndProc(TMessage& message) { TForm::WndProc(message); }
