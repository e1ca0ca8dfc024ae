/*
 * Keeps dialogs as entries in a table keyed by window handle, each with its procedure, its
 * controls' texts and check states, and the layout its template gave. The item calls read and
 * write that table under one lock, while messages go straight to the procedure with the lock
 * released. Timers are handed to the timer layer. For a picture, the entry is copied under the
 * lock and Qt widgets are built from the copy, drawn and thrown away, so no widget outlives the
 * call.
 */
#include "platform/ui/dialog.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <memory>

#include "platform/ui/application.h"
#include "platform/ui/timer.h"

// Referenced by programs that load plug-ins with dialogs, so that the dialog layer is linked into
// the host, which exports it to them.
extern "C" {
// C linkage keeps the name unmangled, so that a linker option can name it as written.
__attribute__((visibility("default"))) int dtv_ui_dialog_anchor = 0;
}

namespace {

struct Control {
  std::u16string text;
  UINT check = BST_UNCHECKED;
};

// A control laid out by the dialog's template (statics keep their text here; a control with an
// id of its own keeps it in `controls`).
struct LaidOut {
  DialogControlKind kind;
  int id;
  std::u16string text;
  short x, y, cx, cy;
};

// The layout stays empty without a template, which is how the drawing code tells such a dialog. It
// holds the template's texts and places; later changes go to `controls` alone.
struct Dialog {
  DLGPROC proc = nullptr;
  std::map<int, Control> controls;
  std::vector<LaidOut> layout;
  short cx = 0, cy = 0;
  std::u16string fontName;
  WORD pointSize = 8;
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

// Call with tableLock() held, and use the pointer no longer than that: destroyDialog erases the
// entry it points to.
Dialog* findDialog(HWND h) {
  auto& d = dialogs();
  auto it = d.find(h);
  return it == d.end() ? nullptr : &it->second;
}

// Copies the procedure's address out, so that the caller can run it after the lock is released.
DLGPROC procOf(HWND h) {
  std::lock_guard g(tableLock());
  Dialog* d = findDialog(h);
  return d ? d->proc : nullptr;
}

}  // namespace

namespace {

HWND createDialog(const DialogTemplate* tmpl, DLGPROC proc, LPARAM initParam) {
  if (!proc) return nullptr;
  HWND h;
  {
    std::lock_guard g(tableLock());
    // The counter only grows, so the handle of a destroyed dialog is not given out again; the
    // first is 0xD1A00000004. The lock guards the counter as well as the table.
    g_nextHandle += 4;
    h = reinterpret_cast<HWND>(g_nextHandle);
    Dialog& d = dialogs()[h];
    d.proc = proc;
    if (tmpl) {
      d.cx = tmpl->cx;
      d.cy = tmpl->cy;
      d.fontName = tmpl->fontName ? tmpl->fontName : u"";
      d.pointSize = tmpl->pointSize;
      for (std::size_t i = 0; i < tmpl->controlCount; ++i) {
        const DialogControlTemplate& c = tmpl->controls[i];
        const std::u16string text = c.text ? c.text : u"";
        d.layout.push_back({c.kind, c.id, text, c.x, c.y, c.cx, c.cy});
        // Controls with IDC_STATIC share one id and would overwrite each other in the map, so
        // their text stays in the layout. If another id occurs twice, both controls show the later
        // text.
        if (c.id != IDC_STATIC) d.controls[c.id].text = text;
      }
    }
  }
  // Runs after the block above has released the lock, with the entry complete. The mutex is not
  // recursive, so a procedure that sets an item's text here would deadlock if the lock were still
  // held. Its result is not used.
  proc(h, WM_INITDIALOG, 0, initParam);
  return h;
}

}  // namespace

// The template name is ignored and no layout is made, so dialogTexts is empty and saveDialogImage
// fails for such a dialog.
HWND CreateDialogParamW(HINSTANCE /*hInstance*/, LPCWSTR /*lpTemplateName*/, HWND /*hWndParent*/, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  return createDialog(nullptr, lpDialogFunc, dwInitParam);
}

HWND CreateDialogIndirectParamW(HINSTANCE /*hInstance*/, const DialogTemplate* lpTemplate, HWND /*hWndParent*/,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  return createDialog(lpTemplate, lpDialogFunc, dwInitParam);
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  std::lock_guard g(tableLock());
  Dialog* d = findDialog(hDlg);
  if (!d) return FALSE;
  // The index operator makes the control when the id is new; a null string stores an empty text.
  d->controls[nIDDlgItem].text = lpString ? lpString : u"";
  return TRUE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  if (!lpString || cchMax <= 0) return 0;
  // Ended first, so that an unknown dialog or control leaves the caller an empty string.
  lpString[0] = 0;
  std::lock_guard g(tableLock());
  Dialog* d = findDialog(hDlg);
  if (!d) return 0;
  auto it = d->controls.find(nIDDlgItem);
  if (it == d->controls.end()) return 0;
  // With cchMax 5 and the text "Volume", 4 units are copied, "Volu", and the terminator takes the
  // fifth place.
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
  // The lookup only chooses the path; its lock is released before the timer layer is called.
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

// The order matters: WM_DESTROY goes out while the entry still exists, so the procedure can read
// its controls, then the timers stop, and the entry goes last. The lock is taken only for the
// erasing, as the procedure may take it itself. A second call for the same handle finds no
// procedure and returns FALSE.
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

namespace {

// A copy of what the dialog shows, taken under the table lock and drawn without it.
struct DialogPicture {
  std::vector<LaidOut> layout;
  std::map<int, Control> controls;
  short cx = 0, cy = 0;
  std::u16string fontName;
  WORD pointSize = 8;
};

// Leaves `out` untouched when it returns false, for an unknown handle or a dialog without a
// layout.
bool pictureOf(HWND hDlg, DialogPicture* out) {
  std::lock_guard g(tableLock());
  Dialog* d = findDialog(hDlg);
  if (!d || d->layout.empty()) return false;
  *out = {d->layout, d->controls, d->cx, d->cy, d->fontName, d->pointSize};
  return true;
}

// The map holds the text as last set, so it wins over the template's, except for IDC_STATIC, whose
// text is kept in the layout.
std::u16string currentText(const DialogPicture& p, const LaidOut& c) {
  if (c.id == IDC_STATIC) return c.text;
  auto it = p.controls.find(c.id);
  return it == p.controls.end() ? c.text : it->second.text;
}

QString qs(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

std::vector<std::u16string> dialogTexts(HWND hDlg) {
  DialogPicture p;
  std::vector<std::u16string> texts;
  if (!pictureOf(hDlg, &p)) return texts;
  for (const LaidOut& c : p.layout) texts.push_back(currentText(p, c));
  return texts;
}

BOOL saveDialogImage(HWND hDlg, const char* pngPath) {
  DialogPicture p;
  if (!pngPath || !pictureOf(hDlg, &p)) return FALSE;
  ensureApplication();
  // The template's font; a system without it takes Qt's nearest sans-serif face.
  QFont font(qs(p.fontName));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(p.pointSize);
  const QFontMetrics metrics(font);
  // Dialog units: a quarter of the average character width, an eighth of the line height.
  const double unitX = metrics.averageCharWidth() / 4.0;
  const double unitY = metrics.height() / 8.0;
  // Scales dialog units to pixels and drops the fraction. With an average width of 7 and a height
  // of 15 the units are 1.75 and 1.875, so a control at 10, 10 sized 50 by 14 lands at 17, 18
  // sized 87 by 26.
  auto rect = [&](const LaidOut& c) {
    return QRect(static_cast<int>(c.x * unitX), static_cast<int>(c.y * unitY), static_cast<int>(c.cx * unitX),
                 static_cast<int>(c.cy * unitY));
  };
  // Owns the widgets made below, which are its children and are deleted with it on return.
  auto page = std::make_unique<QWidget>();
  page->setFont(font);
  page->setAutoFillBackground(true);
  page->setFixedSize(static_cast<int>(p.cx * unitX), static_cast<int>(p.cy * unitY));
  // Group boxes first, so that the controls inside them are drawn over them.
  for (int pass = 0; pass < 2; ++pass) {
    for (const LaidOut& c : p.layout) {
      // The first pass takes group boxes only and the second everything else; Qt stacks later
      // siblings on top.
      if ((c.kind == DialogControlKind::GroupBox) != (pass == 0)) continue;
      const QString text = qs(currentText(p, c));
      const auto check = [&] {
        auto it = p.controls.find(c.id);
        return it != p.controls.end() && it->second.check == BST_CHECKED;
      };
      QWidget* w = nullptr;
      switch (c.kind) {
        case DialogControlKind::Static:
          w = new QLabel(text, page.get());
          break;
        case DialogControlKind::GroupBox:
          w = new QGroupBox(text, page.get());
          break;
        case DialogControlKind::Edit:
        case DialogControlKind::ReadOnlyEdit: {
          auto* edit = new QLineEdit(text, page.get());
          edit->setReadOnly(c.kind == DialogControlKind::ReadOnlyEdit);
          w = edit;
          break;
        }
        case DialogControlKind::CheckBox: {
          auto* box = new QCheckBox(text, page.get());
          box->setChecked(check());
          w = box;
          break;
        }
        case DialogControlKind::PushButton:
          w = new QPushButton(text, page.get());
          break;
        case DialogControlKind::ListView: {
          // List and tree views are drawn empty, since the table keeps no rows for them.
          auto* list = new QTreeWidget(page.get());
          list->setRootIsDecorated(false);
          list->setHeaderHidden(true);
          w = list;
          break;
        }
        case DialogControlKind::TreeView: {
          auto* tree = new QTreeWidget(page.get());
          tree->setHeaderHidden(true);
          w = tree;
          break;
        }
      }
      w->setGeometry(rect(c));
    }
  }
  // The page is never shown, so its style and font are settled here before grab() renders it with
  // its children.
  page->ensurePolished();
  const QImage image = page->grab().toImage();
  return image.save(QString::fromUtf8(pngPath), "PNG") ? TRUE : FALSE;
}

std::size_t openDialogCount() {
  std::lock_guard g(tableLock());
  return dialogs().size();
}

std::size_t timerCount(HWND hWnd) { return liveTimerCount(hWnd); }

}  // namespace ui
