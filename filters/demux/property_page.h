// The filter's property page: the version of the filter, nothing to set.
#pragma once

#include <array>
#include <string_view>

#include "platform/dshow/propertypage.h"

class CTSDecryptDemuxProperty final : public CBasePropertyPage {
 public:
  static constexpr int kDialogId = 103;
  static constexpr int kTitleId = 1;
  // The lines of the page's "Version" group box.
  static constexpr std::array<std::u16string_view, 2> kVersionLines = {u"Publish date : 2006.12.10",
                                                                       u"Version : 1.0.1"};

  CTSDecryptDemuxProperty(LPUNKNOWN outer, HRESULT* phr);
  // The creation function of the class factory (OrrelTSDecryptDemuxPropertyCreateInstance).
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  HRESULT OnConnect(IUnknown*) override { return S_OK; }
  HRESULT OnDisconnect() override { return S_OK; }
};
