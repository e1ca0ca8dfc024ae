/*
 * Walks the Instance key of the legacy filter category, decodes the FilterData of each entry it
 * can open and keeps those whose merit and input pins suit the offered types. The helpers turn a
 * missing or unreadable value into an empty result, so one bad entry does not stop the walk. The
 * matches are sorted once, after the walk.
 */
#include "platform/dshow/filter_mapper.h"

#include <algorithm>

#include "platform/dshow/factory.h"
#include "platform/win32/registry.h"

namespace dshow {
namespace {

bool sameOrAny(const GUID& registered, const GUID& offered) {
  return registered == GUID_NULL || offered == GUID_NULL || registered == offered;
}

bool takesOneOf(const RegisteredFilter& filter, const std::vector<std::pair<GUID, GUID>>& offered) {
  // A pin registered without media types matches nothing, and neither does an empty offer.
  for (const RegisteredPin& pin : filter.pins) {
    if (pin.output) continue;
    for (const auto& [major, minor] : pin.mediaTypes)
      for (const auto& [offeredMajor, offeredMinor] : offered)
        if (sameOrAny(major, offeredMajor) && sameOrAny(minor, offeredMinor)) return true;
  }
  return false;
}

// A value of an entry as stored (outside input: read with its size, never past it).
std::vector<BYTE> readValue(HKEY entry, LPCWSTR name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(entry, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> data(size);
  // The value may have grown since its size was asked for; the call then fails and the result is
  // empty rather than cut short.
  if (size == 0 || RegQueryValueExW(entry, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

std::u16string readText(HKEY entry, LPCWSTR name) {
  const std::vector<BYTE> data = readValue(entry, name);
  std::u16string text;
  // Units are built low byte first and an odd last byte is dropped: the bytes 41 00 42 00 00 00
  // give "AB".
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace

std::vector<MatchingFilter> matchingFilters(const std::vector<std::pair<GUID, GUID>>& offered) {
  std::vector<MatchingFilter> out;
  const std::u16string path = u"CLSID\\" + win32::formatGuidW(CLSID_LegacyAmFilterCategory) + u"\\Instance";
  HKEY instances = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &instances) != ERROR_SUCCESS) return out;
  for (DWORD index = 0;; ++index) {
    WCHAR keyName[256];
    // Set again on each turn, because the call replaces the buffer's capacity with the length of
    // the name it found.
    DWORD keyLength = 256;
    if (RegEnumKeyExW(instances, index, keyName, &keyLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    HKEY entry = nullptr;
    if (RegOpenKeyExW(instances, keyName, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
    const std::vector<BYTE> data = readValue(entry, u"FilterData");
    const auto clsid = win32::parseGuid(readText(entry, u"CLSID"));
    const std::u16string name = readText(entry, u"FriendlyName");
    RegCloseKey(entry);
    const auto filter = decodeFilterData(data.data(), data.size());
    if (!clsid || !filter || filter->merit <= MERIT_DO_NOT_USE || !takesOneOf(*filter, offered)) continue;
    out.push_back({*clsid, name, filter->merit});
  }
  RegCloseKey(instances);
  std::stable_sort(out.begin(), out.end(),
                   [](const MatchingFilter& a, const MatchingFilter& b) { return a.merit > b.merit; });
  return out;
}

}  // namespace dshow
