// CBasePropertyPage: the IPropertyPage protocol of a filter's settings page (page site, the
// object the page edits, activation, dirty state and Apply). Activate opens the page's dialog
// (the headless dialogs of platform/ui/dialog.h) and Deactivate closes it; the dialog's messages
// (WM_COMMAND, WM_TIMER, ...) reach OnReceiveMessage. In a process that carries no dialog layer
// the page still runs, without a dialog (m_Dlg stays NULL).
#pragma once

#include <string>

#include "platform/dshow/cunknown.h"
#include "platform/dshow/interfaces.h"
#include "platform/ui/dialog.h"

class CBasePropertyPage : public CUnknown, public IPropertyPage {
 public:
  // `DialogId` and `TitleId` name the page's resources; the title text is SetPageTitle's.
  CBasePropertyPage(ObjectName pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
  ~CBasePropertyPage() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPropertyPage
  // Setting a site while one is set, or clearing one that is not, is E_UNEXPECTED.
  HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
  // E_UNEXPECTED before SetObjects gave the page an object.
  HRESULT Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
  HRESULT Deactivate() override;
  // The title in task memory (the caller frees it with CoTaskMemFree).
  HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  // One object connects (OnConnect), none disconnects (OnDisconnect); more is E_UNEXPECTED.
  HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  HRESULT Show(UINT nCmdShow) override;
  HRESULT Move(LPCRECT prect) override;
  HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  // OnApplyChanges when dirty; the page is clean after a successful apply.
  HRESULT Apply() override;
  HRESULT Help(LPCWSTR lpszHelpDir) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(LPMSG lpMsg) override { return E_NOTIMPL; }

  // What a derived page does.
  virtual HRESULT OnConnect(IUnknown* pUnknown) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // The page's message handler (control notifications, timers); 0 when not handled.
  virtual LONG_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) { return 0; }

  BOOL IsActive() const { return m_bActive; }
  // The page's dialog while the page is active (NULL without the dialog layer).
  HWND Dialog() const { return m_Dlg; }
  int DialogId() const { return m_DialogId; }
  int TitleId() const { return m_TitleId; }

 protected:
  // Marks the page changed and tells the site.
  void SetDirty();
  void SetPageTitle(std::u16string title) { m_title = std::move(title); }
  // The page's dialog resource (resource DialogId of the plug-in) as a template in memory; a page
  // without one gets a dialog whose controls exist as values are given to them.
  void SetDialogTemplate(const DialogTemplate* dialog) { m_template = dialog; }

  HWND m_hwnd = nullptr;  // the page's dialog while active
  HWND m_Dlg = nullptr;
  IPropertyPageSite* m_pPageSite = nullptr;
  BOOL m_bDirty = FALSE;
  BOOL m_bObjectSet = FALSE;
  BOOL m_bActive = FALSE;

 private:
  void closeDialog();
  static INT_PTR DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  int m_DialogId;
  int m_TitleId;
  const DialogTemplate* m_template = nullptr;
  std::u16string m_title;
};
