#include "filters/demux/property_page.h"

#include <new>

CTSDecryptDemuxProperty::CTSDecryptDemuxProperty(LPUNKNOWN outer, HRESULT* phr)
    : CBasePropertyPage(NAME("Orrel TS Decrypt And Demux Property"), outer, kDialogId, kTitleId) {
  SetPageTitle(u"TS demultiplexer version");
}

CUnknown* CTSDecryptDemuxProperty::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* page = new (std::nothrow) CTSDecryptDemuxProperty(outer, phr);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}
