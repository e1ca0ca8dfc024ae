// GUI tests that only a real screen can show (what reaches the screen's pixels at a scale factor):
// each program links ui_kit_real_screen_main, which starts an X server of its own (Xvfb, on a free
// display), runs the program on Qt's xcb platform at the scale factor its command line gives
// (--scale=1.5) or DTV_SCREEN_SCALE does (1 without), and reads back what the server shows.
// dtv_real_screen_test registers such a program once per scale factor.
#pragma once

#include <QImage>

class QWidget;

namespace uikit {

// The scale factor the program runs at (QT_SCALE_FACTOR).
double screenScale();
// Runs the loop until the window system shows `widget`'s window; false when it never does.
bool waitUntilExposed(QWidget* widget);
// What the X server shows where `widget` lies (whatever lies over it included), in device pixels,
// 32-bit RGB.
QImage grabFromScreen(QWidget* widget);

}  // namespace uikit
