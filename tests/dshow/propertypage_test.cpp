// The property-page protocol without a display: site, object, activation, dirty state, Apply.
#include <gtest/gtest.h>

#include "platform/com/memory.h"
#include "platform/dshow/propertypage.h"
#include "tests/dshow_kit/ref.h"

namespace {

// Site stands in for the frame that hosts a property page, and Page records the calls its base
// class makes to it. The test acts as the frame: it gives the page a site, then an object,
// activates it, edits and applies, then deactivates it and takes object and site away again. Calls
// made too early or repeated out of turn get E_UNEXPECTED. An edit marks the page dirty and is
// reported to the site; Apply then reaches OnApplyChanges and makes the page clean.
class Site final : public IPropertyPageSite {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, since the site is a local of the test; the count just shows
  // whether the page has let go of it.
  ULONG Release() override { return --refs; }
  HRESULT OnStatusChange(DWORD flags) override {
    lastStatus = flags;
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(LPMSG) override { return E_NOTIMPL; }
  ULONG refs = 0;
  DWORD lastStatus = 0;
};

class Page final : public CBasePropertyPage {
 public:
  Page() : CBasePropertyPage(NAME("Page"), nullptr, 103, 1) { SetPageTitle(u"Version"); }
  HRESULT OnConnect(IUnknown* object) override {
    // Stored without a reference of its own: the test compares the pointer and never calls through
    // it.
    connected = object;
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    connected = nullptr;
    return S_OK;
  }
  HRESULT OnActivate() override {
    ++activations;
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    ++applies;
    return S_OK;
  }
  void edit() { SetDirty(); }
  IUnknown* connected = nullptr;
  int activations = 0;
  int applies = 0;
};

TEST(PropertyPage, FollowsThePageProtocolWithoutADisplay) {
  const LONG baseline = CBaseObject::ObjectsActive();
  {
    auto* page = new Page();
    dshowkit::Ref<IPropertyPage> iface;
    // A new page has a count of zero; this query takes the first reference. From here `iface` owns
    // the page, and the raw `page` pointer is good as long as `iface` holds it.
    ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, iface.putVoid()), S_OK);
    // Declared after `iface` and so destroyed before it: the page must have given the site up by
    // the end of the block.
    Site site;
    RECT r{0, 0, 10, 10};

    EXPECT_EQ(iface->SetPageSite(nullptr), E_UNEXPECTED);
    ASSERT_EQ(iface->SetPageSite(&site), S_OK);
    // A page that has a site refuses another, even the same one, until it is cleared with null.
    EXPECT_EQ(iface->SetPageSite(&site), E_UNEXPECTED);
    EXPECT_EQ(iface->Activate(nullptr, &r, FALSE), E_UNEXPECTED) << "no object yet";
    EXPECT_EQ(iface->Apply(), E_UNEXPECTED);

    // Any IUnknown will do as the object to edit, so the site doubles as one.
    IUnknown* object = &site;
    // The page edits exactly one object; a count of two is refused before the array's missing
    // second entry could matter.
    EXPECT_EQ(iface->SetObjects(2, &object), E_UNEXPECTED);
    ASSERT_EQ(iface->SetObjects(1, &object), S_OK);
    EXPECT_EQ(page->connected, object);
    ASSERT_EQ(iface->Activate(nullptr, &r, FALSE), S_OK);
    EXPECT_EQ(page->activations, 1);
    EXPECT_EQ(iface->Show(1), S_OK);

    EXPECT_EQ(iface->IsPageDirty(), S_FALSE);
    page->edit();
    EXPECT_EQ(site.lastStatus, PROPPAGESTATUS_DIRTY);
    EXPECT_EQ(iface->IsPageDirty(), S_OK);
    ASSERT_EQ(iface->Apply(), S_OK);
    EXPECT_EQ(page->applies, 1);
    EXPECT_EQ(iface->IsPageDirty(), S_FALSE);
    ASSERT_EQ(iface->Apply(), S_OK);
    EXPECT_EQ(page->applies, 1) << "a clean page applies nothing";

    PROPPAGEINFO info{};
    ASSERT_EQ(iface->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Version");
    CoTaskMemFree(info.pszTitle);

    ASSERT_EQ(iface->Deactivate(), S_OK);
    EXPECT_EQ(iface->Deactivate(), E_UNEXPECTED);
    // A count of zero takes the object away, which reaches Page through OnDisconnect.
    ASSERT_EQ(iface->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->connected, nullptr);
    ASSERT_EQ(iface->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.refs, 0u);
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
}

}  // namespace
