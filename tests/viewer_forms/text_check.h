// Every text a window shows, read as a user reads it (see tests/ui_kit/text_legibility.h for the
// measures): labels, the captions of group boxes, radio buttons and static texts, the rows of the
// menu window's lists, and the captions baked into composed buttons and tabs. Each is drawn with
// and without its text, on the screen's density. Label buttons and composed buttons are also read
// under the mouse and pressed, as a user moves to them and presses (released off the button, so
// nothing acts).
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/forms.h"

namespace viewerforms {

// One line per text that does not read, "<window>/<control> [<state>]: <what>". A window that is
// not showing, or shows no text at all, is a fault of its own: the check never passes having read
// nothing.
std::vector<std::string> unreadableTexts(TCustomWindow* form, const std::string& state);

}  // namespace viewerforms
