#include "viewer/core/devices.h"

#include <algorithm>
#include <string_view>

namespace viewer {

WCHAR CurrentDeviceFriendlyName[kDeviceTextUnits];
WCHAR CurrentDevicePath[kDeviceTextUnits];

DWORD ExtractDeviceInstanceName(LPCWSTR path, LPWSTR out, std::size_t maximum) {
  if (out == nullptr) return 0;
  std::fill(out, out + maximum + 1, u'\0');
  if (path == nullptr) return 0;
  const std::u16string_view text(path);
  const std::size_t p = text.find_first_of(u"vid_");
  if (p == std::u16string_view::npos) return 0;
  const std::size_t q = text.find(u'#', p);
  if (q == std::u16string_view::npos) return 0;
  const std::size_t start = q + 1;
  const std::size_t r = text.find(u'#', start);
  if (r == std::u16string_view::npos) return 0;
  const std::size_t n = std::min(r - start, maximum);
  std::copy_n(text.data() + start, n, out);
  return 1;
}

}  // namespace viewer
