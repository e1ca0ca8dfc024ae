#include "platform/ui/dialog.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/clock.h"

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

struct Timer {
  std::int64_t period = 0;
  std::int64_t due = 0;
  TIMERPROC proc = nullptr;
};

struct Dialog {
  DLGPROC proc = nullptr;
  std::map<int, Control> controls;
  std::map<UINT_PTR, Timer> timers;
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

Dialog* find(HWND h) {
  auto& d = dialogs();
  auto it = d.find(h);
  return it == d.end() ? nullptr : &it->second;
}

DLGPROC procOf(HWND h) {
  std::lock_guard g(tableLock());
  Dialog* d = find(h);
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
  Dialog* d = find(hDlg);
  if (!d) return FALSE;
  d->controls[nIDDlgItem].text = lpString ? lpString : u"";
  return TRUE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  if (!lpString || cchMax <= 0) return 0;
  lpString[0] = 0;
  std::lock_guard g(tableLock());
  Dialog* d = find(hDlg);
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
  Dialog* d = find(hDlg);
  if (!d) return FALSE;
  d->controls[nIDButton].check = uCheck;
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  std::lock_guard g(tableLock());
  Dialog* d = find(hDlg);
  if (!d) return BST_UNCHECKED;
  auto it = d->controls.find(nIDButton);
  return it == d->controls.end() ? BST_UNCHECKED : it->second.check;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  std::lock_guard g(tableLock());
  Dialog* d = find(hWnd);
  if (!d) return 0;
  // The platform raises periods below its timer resolution to 10 ms.
  const std::int64_t period = std::max<std::int64_t>(uElapse, 10) * win32::kTicksPerMs;
  d->timers[nIDEvent] = Timer{period, win32::monotonicNow() + period, lpTimerFunc};
  return nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  std::lock_guard g(tableLock());
  Dialog* d = find(hWnd);
  if (!d) return FALSE;
  return d->timers.erase(uIDEvent) ? TRUE : FALSE;
}

namespace ui {

BOOL destroyDialog(HWND hDlg) {
  DLGPROC proc = procOf(hDlg);
  if (!proc) return FALSE;
  proc(hDlg, WM_DESTROY, 0, 0);
  std::lock_guard g(tableLock());
  dialogs().erase(hDlg);
  return TRUE;
}

INT_PTR sendDialogMessage(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = procOf(hDlg);
  return proc ? proc(hDlg, uMsg, wParam, lParam) : 0;
}

int deliverDueTimers() {
  struct Due {
    HWND hwnd;
    UINT_PTR id;
    DLGPROC dialog;
    TIMERPROC proc;
  };
  std::vector<Due> due;
  const std::int64_t now = win32::monotonicNow();
  {
    std::lock_guard g(tableLock());
    for (auto& [h, d] : dialogs())
      for (auto& [id, t] : d.timers)
        if (t.due <= now) {
          due.push_back({h, id, d.proc, t.proc});
          t.due = now + t.period;
        }
  }
  int delivered = 0;
  for (const Due& d : due) {
    // A timer killed by an earlier delivery of this round is not delivered any more.
    {
      std::lock_guard g(tableLock());
      Dialog* dialog = find(d.hwnd);
      if (!dialog || !dialog->timers.count(d.id)) continue;
    }
    if (d.proc)
      d.proc(d.hwnd, WM_TIMER, d.id, static_cast<DWORD>(now / win32::kTicksPerMs));
    else
      d.dialog(d.hwnd, WM_TIMER, d.id, 0);
    ++delivered;
  }
  return delivered;
}

std::size_t openDialogCount() {
  std::lock_guard g(tableLock());
  return dialogs().size();
}

std::size_t timerCount(HWND hWnd) {
  std::lock_guard g(tableLock());
  Dialog* d = find(hWnd);
  return d ? d->timers.size() : 0;
}

}  // namespace ui
