/*
 * Serves COM class objects from a table of factory templates, and writes or removes the registry
 * entries that let other programs find those classes. A class request goes through
 * GetClassObjectFromTemplates to a CClassFactory bound to one template, whose CreateInstance then
 * makes the object. RegisterTemplates walks the same kind of table and gives each filter a class
 * key plus a category entry, whose FilterData value comes from encodeFilterData. decodeFilterData
 * reads that record back and must follow the encoder's field order exactly. The server lock count
 * is shared by the factories and read by DllCanUnloadNow.
 */
#include "platform/dshow/factory.h"

#include <cstring>

#include "platform/win32/registry.h"

namespace {

// One count for the whole module rather than one per factory: a lock taken through any factory
// must hold back unloading even after that factory is released.
std::atomic<LONG> g_serverLocks{0};

// The registry key of the filter category entries.
const std::u16string& legacyCategoryInstances() {
  static const std::u16string path = u"CLSID\\" + win32::formatGuidW(CLSID_LegacyAmFilterCategory) + u"\\Instance";
  return path;
}

// The registry wants the size in bytes with the terminating null included: u"Both" is stored as (4
// + 1) * 2 = 10 bytes.
LSTATUS setString(HKEY key, LPCWSTR name, const std::u16string& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

// Creates `path` under HKEY_CLASSES_ROOT and sets its default value (when given) and one more
// named string value (when given).
HRESULT writeKey(const std::u16string& path, const std::u16string* defaultValue, LPCWSTR name = nullptr,
                 const std::u16string* value = nullptr) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  // A null `defaultValue` leaves the key's default value untouched. The first failed write skips
  // the next one, yet the key is still closed before the status is returned.
  if (defaultValue) status = setString(key, nullptr, *defaultValue);
  if (status == ERROR_SUCCESS && name && value) status = setString(key, name, *value);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// The entry is named after the filter's own class ID, so registering again overwrites the same
// entry instead of adding a second. Values written before a failure stay in place.
HRESULT registerFilter(const AMOVIESETUP_FILTER& filter, const std::u16string& name) {
  const std::u16string clsid = win32::formatGuidW(*filter.clsID);
  const std::u16string path = legacyCategoryInstances() + u"\\" + clsid;
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  const std::vector<BYTE> data = dshow::encodeFilterData(filter);
  status = setString(key, u"FriendlyName", name);
  if (status == ERROR_SUCCESS) status = setString(key, u"CLSID", clsid);
  if (status == ERROR_SUCCESS)
    status = RegSetValueExW(key, u"FilterData", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// A key that is already absent counts as removed, so unregistering twice, or after a partial
// registration, still succeeds. The whole subtree goes, including InprocServer32 under a class
// key.
HRESULT removeKey(const std::u16string& path) {
  LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  return (status == ERROR_SUCCESS || status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
             ? S_OK
             : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

}  // namespace

// ---- CClassFactory

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CUnknown(NAME("Class factory"), nullptr), m_pTemplate(pTemplate) {}

HRESULT CClassFactory::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregating caller may ask only for IUnknown: it needs the inner object's own,
  // non-delegating IUnknown to control its lifetime.
  if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  // With no object, a failure code left by the template's creator wins; if it left none, the
  // result is E_OUTOFMEMORY.
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // The creation reference keeps the object alive through the query, whatever it answers.
  object->NonDelegatingAddRef();
  // The non-delegating query reaches the new object itself even when an outer object is present.
  // On success it adds the caller's reference, so the release below drops only the temporary one;
  // on failure that release destroys the object.
  if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

HRESULT CClassFactory::LockServer(BOOL fLock) {
  if (fLock) ++g_serverLocks;
  else --g_serverLocks;
  return S_OK;
}

LONG CClassFactory::ServerLocks() { return g_serverLocks.load(); }

HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                                    void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Checked before the search, so an unsupported interface answers E_NOINTERFACE even for a class
  // the table lacks.
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    // An entry without a creation routine is passed over and the search goes on, so a later entry
    // with the same class ID can still serve the request.
    if (!templates[i].IsClassID(rclsid) || !templates[i].m_lpfnNew) continue;
    auto* factory = new CClassFactory(&templates[i]);
    factory->NonDelegatingAddRef();
    HRESULT hr = factory->NonDelegatingQueryInterface(riid, ppv);
    factory->NonDelegatingRelease();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// A failure in one template doesn't stop the others; the first failure is what the caller gets,
// and nothing already done is rolled back.
HRESULT RegisterTemplates(const CFactoryTemplate* templates, int count, const std::u16string& modulePath,
                          BOOL bRegister) {
  HRESULT result = S_OK;
  for (int i = 0; i < count; ++i) {
    const CFactoryTemplate& t = templates[i];
    const std::u16string classKey = u"CLSID\\" + win32::formatGuidW(*t.m_ClsID);
    const std::u16string name = t.m_Name ? t.m_Name : u"";
    HRESULT hr = S_OK;
    if (bRegister) {
      const std::u16string both = u"Both";
      hr = writeKey(classKey, &name);
      if (SUCCEEDED(hr)) hr = writeKey(classKey + u"\\InprocServer32", &modulePath, u"ThreadingModel", &both);
      if (SUCCEEDED(hr) && t.m_pAMovieSetup_Filter) hr = registerFilter(*t.m_pAMovieSetup_Filter, name);
    } else {
      if (t.m_pAMovieSetup_Filter)
        hr = removeKey(legacyCategoryInstances() + u"\\" + win32::formatGuidW(*t.m_pAMovieSetup_Filter->clsID));
      // The class key is removed even if removing the category entry failed, and the earlier error
      // is the one kept.
      HRESULT hr2 = removeKey(classKey);
      if (SUCCEEDED(hr)) hr = hr2;
    }
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

// ---- FilterData

namespace dshow {
namespace {

constexpr DWORD kFilterDataVersion = 2;
// Bounds that no real filter comes near; a record past them is not ours.
constexpr DWORD kMaxPins = 1024;
constexpr DWORD kMaxTypes = 1024;
constexpr DWORD kMaxName = 4096;

// Lowest byte first, whatever the host's byte order: 0x00200000 becomes 00 00 20 00. Reader::dword
// reassembles it the same way.
void putDword(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void putGuid(std::vector<BYTE>& out, const GUID& g) {
  const auto bytes = win32::guidBytes(g);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Bounds-checked cursor over bytes it doesn't own, so the buffer must outlive it. `pos_` never
// passes `size_`, which keeps `size_ - pos_` from wrapping; a failed read leaves the position
// where it was.
class Reader {
 public:
  Reader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}
  bool dword(DWORD& v) {
    if (size_ - pos_ < 4) return false;
    v = static_cast<DWORD>(data_[pos_]) | static_cast<DWORD>(data_[pos_ + 1]) << 8 |
        static_cast<DWORD>(data_[pos_ + 2]) << 16 | static_cast<DWORD>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool guid(GUID& g) {
    if (size_ - pos_ < 16) return false;
    g = win32::guidFromBytes(data_ + pos_);
    pos_ += 16;
    return true;
  }
  bool text(std::u16string& s, DWORD units) {
    // Halving the remaining bytes avoids the overflow that doubling `units` could cause. With 5
    // bytes left, 5 / 2 = 2, so two units fit and three are refused.
    if ((size_ - pos_) / 2 < units) return false;
    s.resize(units);
    for (DWORD i = 0; i < units; ++i) s[i] = static_cast<char16_t>(data_[pos_ + 2 * i] | data_[pos_ + 2 * i + 1] << 8);
    pos_ += 2 * static_cast<std::size_t>(units);
    return true;
  }
  bool atEnd() const { return pos_ == size_; }

 private:
  const BYTE* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

// Record layout: version, merit and pin count, then for each pin its flags, filter GUID, name
// length, name, type count and GUID pairs. One unnamed pin with one media type takes 12 + 28 + 32
// = 72 bytes. Changing the layout means changing decodeFilterData too.
std::vector<BYTE> encodeFilterData(const AMOVIESETUP_FILTER& filter) {
  std::vector<BYTE> out;
  putDword(out, kFilterDataVersion);
  putDword(out, filter.dwMerit);
  putDword(out, filter.nPins);
  for (UINT p = 0; p < filter.nPins; ++p) {
    const AMOVIESETUP_PIN& pin = filter.lpPin[p];
    // An output pin that allows many instances gets 2 | 8 = 10; decodeFilterData tests the same
    // bits.
    const DWORD flags = (pin.bRendered ? 1u : 0u) | (pin.bOutput ? 2u : 0u) | (pin.bZero ? 4u : 0u) |
                        (pin.bMany ? 8u : 0u);
    putDword(out, flags);
    // A null pointer is stored as GUID_NULL to keep the field at its fixed 16 bytes, so after
    // decoding the two can't be told apart.
    putGuid(out, pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL);
    const std::u16string name = pin.strName ? pin.strName : u"";
    putDword(out, static_cast<DWORD>(name.size()));
    for (char16_t c : name) {
      out.push_back(static_cast<BYTE>(c & 0xFF));
      out.push_back(static_cast<BYTE>(c >> 8));
    }
    putDword(out, pin.nMediaTypes);
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
      putGuid(out, type.clsMajorType ? *type.clsMajorType : GUID_NULL);
      putGuid(out, type.clsMinorType ? *type.clsMinorType : GUID_NULL);
    }
  }
  return out;
}

// Gives either a complete filter or nullopt, never a partly filled one.
std::optional<RegisteredFilter> decodeFilterData(const BYTE* data, std::size_t size) {
  if (!data) return std::nullopt;
  Reader in(data, size);
  DWORD version = 0, pins = 0;
  RegisteredFilter filter{};
  if (!in.dword(version) || version != kFilterDataVersion || !in.dword(filter.merit) || !in.dword(pins) ||
      pins > kMaxPins)
    return std::nullopt;
  for (DWORD p = 0; p < pins; ++p) {
    RegisteredPin pin{};
    DWORD flags = 0, nameLength = 0, types = 0;
    // The short-circuit order is the field order of the record, and each count is checked against
    // its bound before it sizes a string or drives a loop.
    if (!in.dword(flags) || !in.guid(pin.connectsToFilter) || !in.dword(nameLength) || nameLength > kMaxName ||
        !in.text(pin.name, nameLength) || !in.dword(types) || types > kMaxTypes)
      return std::nullopt;
    pin.rendered = (flags & 1) ? TRUE : FALSE;
    pin.output = (flags & 2) ? TRUE : FALSE;
    pin.zero = (flags & 4) ? TRUE : FALSE;
    pin.many = (flags & 8) ? TRUE : FALSE;
    for (DWORD t = 0; t < types; ++t) {
      GUID major{}, minor{};
      if (!in.guid(major) || !in.guid(minor)) return std::nullopt;
      pin.mediaTypes.emplace_back(major, minor);
    }
    filter.pins.push_back(std::move(pin));
  }
  // Leftover bytes mean the record doesn't match this layout, so it is rejected even though every
  // field was read.
  if (!in.atEnd()) return std::nullopt;
  return filter;
}

}  // namespace dshow
