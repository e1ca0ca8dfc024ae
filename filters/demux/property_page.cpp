/*
 * Builds a property page that only displays text: a constant dialog template frames the two
 * version strings in a group box. The constructor hands the base class the title and the
 * template's address, which stays valid because the template and its controls have static storage.
 */
#include "filters/demux/property_page.h"

#include <array>
#include <new>

namespace {

// Dialog resource 103: the version group.
using Kind = DialogControlKind;
constexpr auto kControls = std::to_array<DialogControlTemplate>({
    {Kind::GroupBox, IDC_STATIC, u"Version", 7, 7, 186, 46},
    {Kind::Static, IDC_STATIC, CTSDecryptDemuxProperty::kVersionLines[0].data(), 17, 21, 166, 8},
    {Kind::Static, IDC_STATIC, CTSDecryptDemuxProperty::kVersionLines[1].data(), 17, 35, 166, 8},
});
constexpr DialogTemplate kDialog = {200, 62, u"MS Sans Serif", 8, kControls.data(), kControls.size()};

}  // namespace

CTSDecryptDemuxProperty::CTSDecryptDemuxProperty(LPUNKNOWN outer, HRESULT* phr)
    : CBasePropertyPage(NAME("Orrel TS Decrypt And Demux Property"), outer, kDialogId, kTitleId) {
  SetPageTitle(u"TS demultiplexer version");
  SetDialogTemplate(&kDialog);
}

CUnknown* CTSDecryptDemuxProperty::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* page = new (std::nothrow) CTSDecryptDemuxProperty(outer, phr);
  // The nothrow new gives null instead of throwing, so failure is reported through phr, which may
  // itself be null.
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}
