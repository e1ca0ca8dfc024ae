// Dialog boxes without a display: a dialog is a window handle with a dialog procedure and its
// controls, each control an id with a text and a check state (a control comes to exist when a
// value is first given to it). Timers set on a dialog run on the replaceable clock
// (platform/win32/clock.h); ui::deliverDueTimers hands WM_TIMER to the dialogs whose timers came
// due, as a message loop would, and ui::sendDialogMessage stands in for the user (a button click
// is WM_COMMAND with the button's id in the low word of wParam).
//
// One lock guards the table of dialogs; a dialog procedure is called without it, so it may use
// every call here.
//
// Property pages of plug-ins take these calls from their host process: a host that loads such
// plug-ins links this layer in with "LINKER:--undefined=dtv_ui_dialog_anchor" (and exports it).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32/types.h"

using INT_PTR = LONG_PTR;
using DLGPROC = INT_PTR (*)(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND hwnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;

inline constexpr WORD BN_CLICKED = 0;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;

// A resource named by its number.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(id)); }
inline WORD resourceNumber(LPCWSTR name) { return static_cast<WORD>(reinterpret_cast<UINT_PTR>(name)); }
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))

// A dialog template, as a resource script lays a dialog out: its size and font, and each control
// with its class, id, text and rectangle in dialog units (a quarter of the font's average
// character width across, an eighth of its height down). Static texts and group boxes may share
// the id IDC_STATIC.
inline constexpr int IDC_STATIC = -1;
enum class DialogControlKind : BYTE {
  Static,        // LTEXT
  GroupBox,      // GROUPBOX
  Edit,          // EDITTEXT
  ReadOnlyEdit,  // EDITTEXT, ES_READONLY
  CheckBox,      // AUTOCHECKBOX
  PushButton,    // PUSHBUTTON
  ListView,      // CONTROL "", WC_LISTVIEW, LVS_REPORT
  TreeView,      // CONTROL "", WC_TREEVIEW
};
struct DialogControlTemplate {
  DialogControlKind kind;
  int id;
  const char16_t* text;
  short x, y, cx, cy;
};
struct DialogTemplate {
  short cx, cy;
  const char16_t* fontName;
  WORD pointSize;
  const DialogControlTemplate* controls;
  std::size_t controlCount;
};

// A modeless dialog from template `lpTemplateName` (a resource number): the procedure gets
// WM_INITDIALOG with `dwInitParam` before the call returns. NULL without a procedure. A numbered
// template carries no controls here: they come to exist as values are given to them.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// The same from a template in memory: every control of `lpTemplate` exists from the start with its
// text, and WM_INITDIALOG comes after them.
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, const DialogTemplate* lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
// Copies at most cchMax - 1 units and a terminator; returns the units copied (0 for a control
// without text, an unknown dialog or no room).
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);

// A timer on a dialog: every uElapse ms of the replaceable clock the dialog receives WM_TIMER
// with `nIDEvent` (or `lpTimerFunc` is called, when given). Setting an id again restarts it.
// Returns the id, 0 for an unknown window.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

namespace ui {

// What DestroyWindow does to a dialog: sends WM_DESTROY, stops the dialog's timers and forgets
// the dialog. FALSE for a handle that names no dialog.
BOOL destroyDialog(HWND hDlg);
// Sends a message to a dialog's procedure now; 0 for an unknown dialog.
INT_PTR sendDialogMessage(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Delivers one WM_TIMER for each timer whose time has come on the replaceable clock (a timer
// that fell several periods behind fires once, as on the platform) and rearms it. Returns the
// number delivered.
int deliverDueTimers();
// The texts of a dialog's controls from its template, in template order, as they stand now
// (labels and group captions included); empty for a dialog without a template.
std::vector<std::u16string> dialogTexts(HWND hDlg);
// Draws the dialog as it shows now (through Qt's widgets; offscreen in tests) and writes it to
// `pngPath`. FALSE for a dialog without a template, or when the file cannot be written.
BOOL saveDialogImage(HWND hDlg, const char* pngPath);
// Dialogs alive now (lets tests find leaks).
std::size_t openDialogCount();
// Timers set on `hWnd` now.
std::size_t timerCount(HWND hWnd);

}  // namespace ui
