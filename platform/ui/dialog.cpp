#include "platform/ui/dialog.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/timer.h"

// Referenced by programs that load plug-ins with dialogs, so that the dialog layer is linked into
// the host, which exports it to them.
extern "C" {
__attribute__((visibility("default"))) int dtv_ui_dialog_anchor = 0;
}

namespace {

struct Control {
  std::u16string text;
  UINT check = BST_UNCHECKED;
};

struct Dialog {
  DLGPROC proc = nullptr;
  std::map<int, Control> controls;
};

std::mutex& tableLock() {
  static std::mutex m;
  return m;
}
std::map<HWND, Dialog>& dialogs() {
  static std::map<HWND, Dialog> d;
  return d;
}
// Dialog handles come from a range of their own, apart from the other window handles.
std::uintptr_t g_nextHandle = std::uintptr_t{0xD1A} << 32;

Dialog* findDialog(HWND h) {
  auto& d = dialogs();
  auto it = d.find(h);
  return it == d.end() ? nullptr : &it->second;
}

DLGPROC procOf(HWND h) {
  std::lock_guard g(tableLock());
  Dialog* d = findDialog(h);
  return d ? d->proc : nullptr;
}

}  // namespace

HWND CreateDialogParamW(HINSTANCE /*hInstance*/, LPCWSTR /*lpTemplateName*/, HWND /*hWndParent*/, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  if (!lpDialogFunc) return nullptr;
  HWND h;
  {
    std::lock_guard g(tableLock());
    g_nextHandle += 4;
    h = reinterpret_cast<HWND>(g_nextHandle);
    dialogs()[h].proc = lpDialogFunc;
  }
  lpDialogFunc(h, WM_INITDIALOG, 0, dwInitParam);
  return h;
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  std::lock_guard g(tableLock());
  Dialog* d = findDialog(hDlg);
  if (!d) return FALSE;
  d->controls[nIDDlgItem].text = lpString ? lpString : u"";
  return TRUE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  if (!lpString || cchMax <= 0) return 0;
  lpString[0] = 0;
  std::lock_guard g(tableLock());
  Dialog* d = findDialog(hDlg);
  if (!d) return 0;
  auto it = d->controls.find(nIDDlgItem);
  if (it == d->controls.end()) return 0;
  const std::size_t n = std::min(it->second.text.size(), static_cast<std::size_t>(cchMax - 1));
  it->second.text.copy(lpString, n);
  lpString[n] = 0;
  return static_cast<UINT>(n);
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  std::lock_guard g(tableLock());
  Dialog* d = findDialog(hDlg);
  if (!d) return FALSE;
  d->controls[nIDButton].check = uCheck;
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  std::lock_guard g(tableLock());
  Dialog* d = findDialog(hDlg);
  if (!d) return BST_UNCHECKED;
  auto it = d->controls.find(nIDButton);
  return it == d->controls.end() ? BST_UNCHECKED : it->second.check;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  bool dialog;
  {
    std::lock_guard g(tableLock());
    dialog = findDialog(hWnd) != nullptr;
  }
  // A dialog's WM_TIMER reaches its dialog procedure through SendMessageW.
  if (dialog) return ui::detail::armTimer(hWnd, nIDEvent, uElapse, lpTimerFunc);
  return ui::setTimer(hWnd, nIDEvent, uElapse, lpTimerFunc);
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) { return ui::killTimer(hWnd, uIDEvent); }

namespace ui {

BOOL destroyDialog(HWND hDlg) {
  DLGPROC proc = procOf(hDlg);
  if (!proc) return FALSE;
  proc(hDlg, WM_DESTROY, 0, 0);
  ui::killWindowTimers(hDlg);
  std::lock_guard g(tableLock());
  dialogs().erase(hDlg);
  return TRUE;
}

INT_PTR sendDialogMessage(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = procOf(hDlg);
  return proc ? proc(hDlg, uMsg, wParam, lParam) : 0;
}

int deliverDueTimers() { return dispatchDueTimers(); }

std::size_t openDialogCount() {
  std::lock_guard g(tableLock());
  return dialogs().size();
}

std::size_t timerCount(HWND hWnd) { return liveTimerCount(hWnd); }

}  // namespace ui
