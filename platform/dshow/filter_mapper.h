// What the platform's filter mapper answers the graph builder: the registered filters (entries
// of the legacy filter category, with the FilterData their plug-ins wrote) that intelligent
// connection may add to a graph for an output pin, by the media types the pin offers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

namespace dshow {

struct MatchingFilter {
  CLSID clsid;
  std::u16string name;  // the registered friendly name
  DWORD merit;
};

// Registered filters with a merit above MERIT_DO_NOT_USE and an input pin registered for one of
// `offered` (major type, subtype; GUID_NULL on either side matches any), highest merit first,
// in registry order among equals. Entries whose data cannot be read are left out.
std::vector<MatchingFilter> matchingFilters(const std::vector<std::pair<GUID, GUID>>& offered);

}  // namespace dshow
