// The window procedures the windows' headers declare, for the fake window layer: its forms
// handle their messages as any form does, and the main window its power broadcasts.
#include "viewer/forms/Unit1.h"

void TForm1::WndProc(TMessage& message) {
  if (message.Msg == WM_POWERBROADCAST) {
    HandleDevicePowerBroadcastManagementEvent(message);
    return;
  }
  TForm::WndProc(message);
}
