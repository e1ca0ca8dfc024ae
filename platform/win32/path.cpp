/*
 * Converts paths by swapping every separator and changing the encoding; drive letters, doubled
 * separators and relative parts get no special treatment.
 */
#include "platform/win32/path.h"

#include <algorithm>

#include "platform/win32/wstring.h"

namespace win32 {

std::string hostPath(std::u16string_view platformPath) {
  std::u16string p(platformPath);
  std::replace(p.begin(), p.end(), u'\\', u'/');
  return toUtf8(p);
}

std::u16string platformPath(std::string_view hostPath) {
  std::u16string p = fromUtf8(hostPath);
  std::replace(p.begin(), p.end(), u'/', u'\\');
  return p;
}

}  // namespace win32
