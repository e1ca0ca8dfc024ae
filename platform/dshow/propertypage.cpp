/*
 * Runs a property page's life between its site, the object it edits and its dialog. SetObjects
 * must connect an object before Activate succeeds; Activate opens the dialog, and Deactivate or
 * the destructor closes it. Dialog messages enter through the static DialogProc, which finds the
 * page by window handle in a shared, locked map and passes them to OnReceiveMessage. Derived pages
 * mark edits with SetDirty, and Apply commits them through OnApplyChanges.
 */
#include "platform/dshow/propertypage.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/dshow/taskmem.h"

// The dialog layer is referenced weakly: a program (or a plug-in's host) that carries it gives
// pages their dialogs; one that does not still runs the page logic.
HWND CreateDialogParamW(HINSTANCE, LPCWSTR, HWND, DLGPROC, LPARAM) __attribute__((weak));
HWND CreateDialogIndirectParamW(HINSTANCE, const DialogTemplate*, HWND, DLGPROC, LPARAM) __attribute__((weak));
namespace ui {
BOOL destroyDialog(HWND) __attribute__((weak));
}

namespace {

// The page a dialog belongs to, from WM_INITDIALOG on.
std::mutex g_pagesLock;
// Callers hold g_pagesLock while they use the map.
std::map<HWND, CBasePropertyPage*>& pages() {
  static std::map<HWND, CBasePropertyPage*> p;
  return p;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(ObjectName pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_DialogId(DialogId), m_TitleId(TitleId) {}

CBasePropertyPage::~CBasePropertyPage() {
  closeDialog();
  if (m_pPageSite) m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite) {
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

INT_PTR CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CBasePropertyPage* page = nullptr;
  {
    // Held for the lookup alone: a handler that causes another dialog message re-enters here, and
    // the mutex is not recursive.
    std::lock_guard g(g_pagesLock);
    if (uMsg == WM_INITDIALOG) pages()[hwnd] = reinterpret_cast<CBasePropertyPage*>(lParam);
    auto it = pages().find(hwnd);
    if (it != pages().end()) page = it->second;
    // Erased after the lookup, so the page still receives WM_DESTROY itself; later messages for
    // this handle return 0.
    if (uMsg == WM_DESTROY) pages().erase(hwnd);
  }
  if (!page) return 0;
  if (uMsg == WM_INITDIALOG) page->m_Dlg = page->m_hwnd = hwnd;
  return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

HRESULT CBasePropertyPage::Activate(HWND hwndParent, LPCRECT /*prect*/, BOOL /*fModal*/) {
  if (!m_bObjectSet || m_bActive) return E_UNEXPECTED;
  // An absent weak function has a null address, so it is tested before the call.
  if (m_template && &CreateDialogIndirectParamW != nullptr) {
    CreateDialogIndirectParamW(nullptr, m_template, hwndParent, &DialogProc, reinterpret_cast<LPARAM>(this));
    // DialogProc sets m_Dlg on WM_INITDIALOG, during the create call; still null here means no
    // dialog came up.
    if (!m_Dlg) return E_OUTOFMEMORY;
  } else if (&CreateDialogParamW != nullptr) {
    CreateDialogParamW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(m_DialogId)), hwndParent, &DialogProc,
                       reinterpret_cast<LPARAM>(this));
    if (!m_Dlg) return E_OUTOFMEMORY;
  }
  HRESULT hr = OnActivate();
  if (FAILED(hr)) {
    // m_bActive is still FALSE, so Deactivate would refuse to close this dialog.
    closeDialog();
    return hr;
  }
  m_bActive = TRUE;
  return S_OK;
}

HRESULT CBasePropertyPage::Deactivate() {
  if (!m_bActive) return E_UNEXPECTED;
  // Runs while the dialog still exists; the page becomes inactive even if this fails, and the
  // caller gets the result.
  HRESULT hr = OnDeactivate();
  closeDialog();
  m_bActive = FALSE;
  return hr;
}

void CBasePropertyPage::closeDialog() {
  // Cleared before the destroy call, so a nested closeDialog finds nothing left to destroy.
  HWND dlg = std::exchange(m_Dlg, nullptr);
  m_hwnd = nullptr;
  if (dlg && &ui::destroyDialog != nullptr) ui::destroyDialog(dlg);
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (!pPageInfo) return E_POINTER;
  // Counts the terminator: a title of 5 units copies 6.
  const std::size_t bytes = (m_title.size() + 1) * sizeof(WCHAR);
  auto* title = static_cast<LPWSTR>(dshow::taskAlloc(bytes));
  if (!title) return E_OUTOFMEMORY;
  std::memcpy(title, m_title.c_str(), bytes);
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = title;
  pPageInfo->size = {0, 0};
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  if (cObjects == 1) {
    if (!ppUnk || !*ppUnk) return E_POINTER;
    if (m_bObjectSet) OnDisconnect();
    HRESULT hr = OnConnect(*ppUnk);
    // A failed connect leaves the page without an object, since the previous one is already
    // disconnected.
    m_bObjectSet = SUCCEEDED(hr) ? TRUE : FALSE;
    return hr;
  }
  if (cObjects == 0) {
    if (!m_bObjectSet) return S_OK;
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

HRESULT CBasePropertyPage::Show(UINT /*nCmdShow*/) { return m_bActive ? S_OK : E_UNEXPECTED; }

HRESULT CBasePropertyPage::Move(LPCRECT prect) {
  if (!prect) return E_POINTER;
  return m_bActive ? S_OK : E_UNEXPECTED;
}

HRESULT CBasePropertyPage::Apply() {
  if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  // A failed apply leaves the page dirty, so Apply can be tried again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

void CBasePropertyPage::SetDirty() {
  // Set before the site is told, so a site that asks IsPageDirty in the callback gets S_OK.
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
