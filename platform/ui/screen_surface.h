// Windows of this layer on the screen: a Qt widget per window (a frameless top-level widget for a
// top-level window, a child widget of its parent's for a child) that shows the window's client
// pixels, follows its rectangle and visibility, and hands the mouse to ui::mouseInput. A move or
// resize asked for by WM_NCHITTEST is followed by hand once the pointer has gone the drag distance;
// only where a program cannot place its windows (Wayland) is it handed to the window system
// (QWindow::startSystemMove or startSystemResize). A move or resize the window system makes
// reaches the window as MoveWindow with WM_MOVE or WM_SIZE; its minimise or restore as
// ShowWindow, and a minimised window is minimised on the screen. A window over its whole monitor
// (ui::coversMonitor: maximised without a title bar) is in the window system's full-screen state.
#pragma once

#include <string>

#include "platform/win32/types.h"

class QPainter;
class QRegion;
class QWidget;

namespace ui {

// The widget showing `window`, made and attached on first call (a child's parent is shown
// first). On the user interface thread. nullptr for a handle that is no window.
QWidget* showOnScreen(HWND window);
// The title the window system shows for a top-level window (in its task bar and window list) while
// the window's caption is empty; a caption, when it has one, is the title. The caption itself
// (what GetWindowTextW reads and FindWindowW matches) stays as it is. False when the window is
// not shown through a widget. On the user interface thread.
bool setScreenTitle(HWND window, const std::u16string& title);
// Shows a top-level window as a panel of `owner` (nullptr: as a window of its own): a tool window
// transient for the owner's, which the window system keeps with it and leaves out of its task
// bar (on the offscreen platform, which has no task bar, only transient). False when either is
// not shown through a widget, or they are the same. On the user interface thread.
bool setScreenOwner(HWND window, HWND owner);
// Shows a top-level window as a dialog of `owner` (nullptr: a dialog of no window): transient for
// the owner's, so that the window system keeps it over its owner and lists it with the owner rather
// than apart in its task bar. False as for setScreenOwner. On the user interface thread.
bool setScreenDialogOwner(HWND window, HWND owner);
// The widget, or nullptr when the window is not shown through one.
QWidget* widgetOf(HWND window);
// For a widget that paints `window` at the screen's density itself (its background and controls
// straight onto the widget): paints over it, inside `dirty` (client coordinates), the pixels
// drawn into the client area outside the window's own paint (through a DC of GetDC: a video
// renderer's picture, say) that its paint has not painted over since, scaled to the screen.
void paintPicture(HWND window, QPainter& painter, const QRegion& dirty);

}  // namespace ui
