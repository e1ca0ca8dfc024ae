// GUI tests that only a real screen can show (what reaches the screen's pixels at a scale factor):
// each program links ui_kit_real_screen_main, which starts an X server of its own (Xvfb, on a free
// display), runs the program on Qt's xcb platform at the scale factor its command line gives
// (--scale=1.5) or DTV_SCREEN_SCALE does (1 without), and reads back what the server shows.
// dtv_real_screen_test registers such a program once per scale factor.
#pragma once

#include <QImage>
#include <QPoint>
#include <string>

class QWidget;

namespace uikit {

// The scale factor the program runs at (QT_SCALE_FACTOR).
double screenScale();
// Runs the loop until the window system shows `widget`'s window; false when it never does.
bool waitUntilExposed(QWidget* widget);
// What the X server shows where `widget` lies (whatever lies over it included), in device pixels,
// 32-bit RGB.
QImage grabFromScreen(QWidget* widget);

// The display's own pointer, driven as a user's hand drives it (xdotool, through the X server's
// test extension): the window system sees it, a window manager's move follows it. Each runs the
// loop until the server has taken the step; false with the reason in `error` when it could not.
// Points are the screen's (device independent) coordinates; the left button.
bool pointerTo(QPoint screen, std::string* error = nullptr);
// The pointer brought onto `local` of `widget`'s window (its coordinates) as the window system
// shows that window now: runs the loop until the window has had the pointer's move there (a move
// event at that point of the window, one pixel of rounding at a fractional scale). A window the
// window manager is still placing or moving has it elsewhere than the program believes: the pointer
// goes there again, a pixel aside, until the window has it. False with the reason when it never
// does.
bool pointerOnto(QWidget* widget, QPoint local, std::string* error = nullptr);
bool pointerDown(std::string* error = nullptr);
bool pointerUp(std::string* error = nullptr);
// The window manager asked to activate `widget`'s window, as a click on its entry in a task bar
// asks it (a minimised window is restored so); runs the loop until the server has taken the step.
bool activateFromTaskBar(QWidget* widget, std::string* error = nullptr);

}  // namespace uikit
