// The system device enumerator and the provider list. Lock: g_providersMu guards the provider
// list only; providers are called with no lock held (a copy of the list is taken first). The
// first-enumeration hook runs under its own lock, before the provider list is taken.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/device_provider.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/registry.h"

namespace {

using dshow::ComPtr;

// Shared by all enumerators in the process. Cookies start at 1 and rise, which makes the map's key
// order the registration order and leaves 0 free to mean that nothing was registered.
struct ProviderList {
  std::mutex mu;
  std::uint32_t nextCookie = 1;
  std::map<std::uint32_t, std::shared_ptr<dshow::DeviceProvider>> providers;  // in registration order
};

ProviderList& providerList() {
  // Never destroyed: a provider may unregister from a static destructor elsewhere.
  static ProviderList* list = new ProviderList;
  return *list;
}

// A value of a registered filter's entry, as its property bag shows it.
struct BagValue {
  // For text values only `text` is used, for REG_DWORD only `number`; `type` says which.
  std::u16string name;
  DWORD type;  // REG_SZ or REG_DWORD
  std::u16string text;
  DWORD number = 0;
};

// One moniker's worth: a registered filter (values from the registry, object from "CLSID") or
// a published device (object from its provider).
struct DeviceRecord {
  GUID category{};
  std::u16string entryName;  // the registry entry's key name, for the display name
  std::vector<BagValue> values;
  // This pointer also decides how a moniker binds and what its display name looks like. Holding it
  // keeps the provider alive for as long as a moniker exists, even after the provider is
  // unregistered.
  std::shared_ptr<dshow::DeviceProvider> provider;  // null for a registered filter
  dshow::PublishedDevice device;
};

// The result points into the record's own vector, so it is valid only while the record lives and
// its values are unchanged; null means the name is absent.
const BagValue* findValue(const DeviceRecord& r, std::u16string_view name) {
  for (const BagValue& v : r.values)
    if (win32::registryNamesEqual(v.name, name)) return &v;
  return nullptr;
}

// The registered filters of a category, in the registry's key order.
std::vector<std::shared_ptr<DeviceRecord>> registeredFilters(REFGUID category) {
  std::vector<std::shared_ptr<DeviceRecord>> out;
  const std::u16string path = u"CLSID\\" + win32::formatGuidW(category) + u"\\Instance";
  HKEY instances = nullptr;
  // A category without an Instance key simply has no registered filters, so this gives an empty
  // list and not an error.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &instances) != ERROR_SUCCESS) return out;
  for (DWORD index = 0;; ++index) {
    WCHAR keyName[256];
    // The length is in characters and is both input and output: it goes in as the buffer's
    // capacity and comes back as the name's length without the terminator. It therefore has to be
    // set afresh for each key.
    DWORD keyLength = 256;
    if (RegEnumKeyExW(instances, index, keyName, &keyLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    HKEY entry = nullptr;
    // An entry that cannot be opened is passed over, so one unreadable filter does not hide those
    // after it.
    if (RegOpenKeyExW(instances, keyName, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
    auto record = std::make_shared<DeviceRecord>();
    record->category = category;
    record->entryName.assign(keyName, keyLength);
    for (DWORD v = 0;; ++v) {
      WCHAR valueName[256];
      DWORD nameLength = 256;
      DWORD type = 0;
      DWORD size = 0;
      // The first call passes no data buffer and only learns the size; the second reads the bytes.
      if (RegEnumValueW(entry, v, valueName, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
      // The stored bytes are outside input: a string is cut at its first zero, a number must
      // be four bytes, and anything else is left out of the bag.
      std::vector<BYTE> data(size);
      DWORD got = size;
      // The first call has overwritten nameLength with the length of the name, so the capacity is
      // restored; otherwise the same name would no longer fit with its terminator.
      nameLength = 256;
      if (RegEnumValueW(entry, v, valueName, &nameLength, nullptr, &type, data.data(), &got) != ERROR_SUCCESS) continue;
      BagValue value{std::u16string(valueName, nameLength), type, {}, 0};
      // Expandable strings are presented as plain ones, with their environment references left
      // unexpanded.
      if (type == REG_SZ || type == REG_EXPAND_SZ) {
        value.type = REG_SZ;
        // Joins byte pairs, low byte first, and needs no terminator in the data. The bytes 41 00
        // 42 00 00 00 give "AB"; with got = 5 the loop stops after i = 2, so an odd last byte is
        // never read as half a character.
        for (DWORD i = 0; i + 1 < got; i += 2) {
          const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
          if (c == 0) break;
          value.text.push_back(c);
        }
      } else if (type == REG_DWORD && got == 4) {
        std::memcpy(&value.number, data.data(), 4);
      } else {
        continue;
      }
      record->values.push_back(std::move(value));
    }
    RegCloseKey(entry);
    out.push_back(std::move(record));
  }
  RegCloseKey(instances);
  return out;
}

// The first-enumeration hook: armed by setFirstEnumerationHook, run once by the first query.
struct FirstEnumeration {
  std::mutex mu;  // held while the hook runs, so concurrent first queries wait for it
  void (*hook)() = nullptr;
};

FirstEnumeration& firstEnumeration() {
  static FirstEnumeration* first = new FirstEnumeration;
  return *first;
}

void runFirstEnumerationHook() {
  FirstEnumeration& first = firstEnumeration();
  // The mutex is not recursive and stays held during the call, so the hook must not itself start
  // an enumeration or set a new hook.
  std::lock_guard<std::mutex> lock(first.mu);
  // The hook is taken out before it is called, so later queries find null and go straight on.
  void (*hook)() = std::exchange(first.hook, nullptr);
  if (hook) hook();
}

std::vector<std::shared_ptr<DeviceRecord>> publishedDevices(REFGUID category) {
  std::vector<std::shared_ptr<dshow::DeviceProvider>> providers;
  {
    ProviderList& list = providerList();
    std::lock_guard<std::mutex> lock(list.mu);
    // Copying the shared pointers keeps each provider alive through the calls below, even if it is
    // unregistered meanwhile. It also lets listDevices register or unregister providers without
    // deadlock.
    for (auto& [cookie, provider] : list.providers) providers.push_back(provider);
  }
  std::vector<std::shared_ptr<DeviceRecord>> out;
  for (auto& provider : providers) {
    for (dshow::PublishedDevice& device : provider->listDevices(category)) {
      // A provider may answer with devices of other categories; those are dropped here.
      if (device.category != category) continue;
      auto record = std::make_shared<DeviceRecord>();
      record->category = category;
      // These three values give a published device the same kind of property bag as a registered
      // filter, so programs can read both alike.
      record->values.push_back(BagValue{u"FriendlyName", REG_SZ, device.friendlyName, 0});
      record->values.push_back(BagValue{u"DevicePath", REG_SZ, device.devicePath, 0});
      record->values.push_back(BagValue{u"CLSID", REG_SZ, win32::formatGuidW(device.clsid), 0});
      record->provider = provider;
      // Moved last, because the bag values above are copied from its fields.
      record->device = std::move(device);
      out.push_back(std::move(record));
    }
  }
  return out;
}

// One device or filter as a moniker: BindToStorage shows its properties, BindToObject creates the
// filter. It never changes its record, which it shares with the enumerators that list it.
class CDeviceMoniker final : public CUnknown, public IMoniker {
 public:
  explicit CDeviceMoniker(std::shared_ptr<DeviceRecord> record)
      : CUnknown(NAME("Device moniker"), nullptr), m_record(std::move(record)) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // IMoniker derives from IPersistStream and that from IPersist, so one pointer answers all
    // three.
    if (riid == IID_IMoniker || riid == IID_IPersistStream || riid == IID_IPersist)
      return GetInterface(static_cast<IMoniker*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_CDeviceMoniker;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
    if (!ppvResult) return E_POINTER;
    *ppvResult = nullptr;
    // A published device is created by its provider, not through its CLSID value, because the
    // provider needs the device record to know which device is meant.
    if (m_record->provider) return m_record->provider->createFilter(m_record->device, riidResult, ppvResult);
    const BagValue* clsidText = findValue(*m_record, u"CLSID");
    if (!clsidText || clsidText->type != REG_SZ) return REGDB_E_CLASSNOTREG;
    CLSID clsid{};
    // A missing, non-text or malformed CLSID is reported in the same way as a class that is not
    // registered.
    if (FAILED(CLSIDFromString(clsidText->text.c_str(), &clsid))) return REGDB_E_CLASSNOTREG;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riidResult, ppvResult);
  }

  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppvObj) override {
    if (!ppvObj) return E_POINTER;
    *ppvObj = nullptr;
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    // The bag stays in the ComPtr until every value is written, so an early return releases it and
    // the caller never sees a half-filled one.
    ComPtr<IPropertyBag> bag;
    HRESULT hr = win32::createMemoryPropertyBag(bag.put());
    if (FAILED(hr)) return hr;
    for (const BagValue& v : m_record->values) {
      VARIANT var;
      VariantInit(&var);
      if (v.type == REG_SZ) {
        var.vt = VT_BSTR;
        var.bstrVal = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
        if (!var.bstrVal) return E_OUTOFMEMORY;
      } else {
        var.vt = VT_I4;
        // The variant is signed, so the bits are kept but large numbers read as negative:
        // 0xFFFFFFFF arrives as -1.
        var.lVal = static_cast<LONG>(v.number);
      }
      hr = bag->Write(v.name.c_str(), &var);
      // Cleared before the result is checked, so the string is freed on failure too.
      VariantClear(&var);
      if (FAILED(hr)) return hr;
    }
    *ppvObj = bag.detach();
    return S_OK;
  }

  HRESULT Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** ppmkReduced) override {
    if (!ppmkReduced) return E_POINTER;
    *ppmkReduced = this;
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  HRESULT ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  HRESULT Enum(BOOL, IEnumMoniker** ppenumMoniker) override {
    // Success with a null enumerator tells the caller that this moniker has no component parts.
    if (!ppenumMoniker) return E_POINTER;
    *ppenumMoniker = nullptr;
    return S_OK;
  }
  HRESULT IsEqual(IMoniker* pmkOtherMoniker) override {
    if (!pmkOtherMoniker) return E_INVALIDARG;
    LPOLESTR other = nullptr;
    if (FAILED(pmkOtherMoniker->GetDisplayName(nullptr, nullptr, &other)) || !other) return S_FALSE;
    // Equality goes by display name and not by object, so monikers from two separate enumerations
    // of the same device compare equal. The comparison is exact, including case.
    const bool same = displayName() == other;
    CoTaskMemFree(other);
    return same ? S_OK : S_FALSE;
  }
  HRESULT Hash(DWORD* pdwHash) override {
    if (!pdwHash) return E_POINTER;
    DWORD h = 2166136261u;
    // Runs over the same display name that IsEqual compares, so equal monikers hash alike; the
    // product wraps modulo 2^32.
    for (char16_t c : displayName()) h = (h ^ c) * 16777619u;
    *pdwHash = h;
    return S_OK;
  }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT Inverse(IMoniker**) override { return E_NOTIMPL; }
  HRESULT CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) override {
    if (!ppszDisplayName) return E_POINTER;
    const std::u16string name = displayName();
    // The size includes the terminator, which c_str() supplies: a name of 10 characters takes 22
    // bytes. The caller frees the block with CoTaskMemFree.
    const std::size_t bytes = (name.size() + 1) * sizeof(WCHAR);
    *ppszDisplayName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*ppszDisplayName) return E_OUTOFMEMORY;
    std::memcpy(*ppszDisplayName, name.c_str(), bytes);
    return S_OK;
  }
  HRESULT ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT IsSystemMoniker(DWORD* pdwMksys) override {
    if (!pdwMksys) return E_POINTER;
    *pdwMksys = 0;  // MKSYS_NONE
    return S_FALSE;
  }

 private:
  static constexpr HRESULT MK_S_REDUCED_TO_SELF = 0x000401E2;

  // "@device:pnp:<device path>" for a published device, "@device:sw:{category}\<entry>" for a
  // registered filter.
  std::u16string displayName() const {
    if (m_record->provider) return u"@device:pnp:" + m_record->device.devicePath;
    return u"@device:sw:" + win32::formatGuidW(m_record->category) + u"\\" + m_record->entryName;
  }

  std::shared_ptr<DeviceRecord> m_record;
};

// Walks a fixed snapshot of records: devices that come or go later do not show until a new
// enumerator is created. Clones share the list, but each has its own position.
class CEnumDeviceMonikers final : public CUnknown, public IEnumMoniker {
 public:
  CEnumDeviceMonikers(std::shared_ptr<const std::vector<std::shared_ptr<DeviceRecord>>> records, std::size_t position)
      : CUnknown(NAME("Device moniker enumerator"), nullptr), m_records(std::move(records)), m_position(position) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IEnumMoniker) return GetInterface(static_cast<IEnumMoniker*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    if (!rgelt) return E_POINTER;
    // Without pceltFetched a caller asking for several could not tell how many it received, so the
    // count may be omitted only for at most one.
    if (!pceltFetched && celt > 1) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < celt && m_position < m_records->size()) {
      auto* moniker = new CDeviceMoniker((*m_records)[m_position++]);
      // A new moniker has a count of zero; GetInterface adds the one reference that the caller
      // must release.
      GetInterface(static_cast<IMoniker*>(moniker), reinterpret_cast<void**>(&rgelt[fetched++]));
    }
    if (pceltFetched) *pceltFetched = fetched;
    // With three records, Next(2) returns two and S_OK, and a second Next(2) returns one and
    // S_FALSE.
    return fetched == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    const std::size_t left = m_records->size() - std::min(m_position, m_records->size());
    // The position is capped at the end: with three records and position 1, Skip(5) moves by 2 to
    // position 3 and returns S_FALSE.
    m_position += std::min<std::size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker** ppenum) override {
    if (!ppenum) return E_POINTER;
    auto* e = new CEnumDeviceMonikers(m_records, m_position);
    return GetInterface(static_cast<IEnumMoniker*>(e), reinterpret_cast<void**>(ppenum));
  }

 private:
  std::shared_ptr<const std::vector<std::shared_ptr<DeviceRecord>>> m_records;
  std::size_t m_position;
};

class CSystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
 public:
  CSystemDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("System device enumerator"), pUnk, phr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD /*dwFlags*/) override {
    if (!ppEnumMoniker) return E_POINTER;
    *ppEnumMoniker = nullptr;
    // Runs before either source is read, so whatever the hook registers already appears in this
    // first result.
    runFirstEnumerationHook();
    auto records = std::make_shared<std::vector<std::shared_ptr<DeviceRecord>>>(registeredFilters(clsidDeviceClass));
    // Registered filters come first and published devices after them, so a program that takes the
    // first moniker gets a registered filter if there is one.
    for (auto& r : publishedDevices(clsidDeviceClass)) records->push_back(std::move(r));
    // An empty category yields S_FALSE and a null enumerator. FAILED() does not catch this, so
    // callers must check for S_OK or test the pointer.
    if (records->empty()) return S_FALSE;
    auto* e = new CEnumDeviceMonikers(std::move(records), 0);
    return GetInterface(static_cast<IEnumMoniker*>(e), reinterpret_cast<void**>(ppEnumMoniker));
  }
};

}  // namespace

namespace dshow {

// The object is returned with a count of zero; the caller takes the first reference.
CUnknown* createSystemDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr) { return new CSystemDeviceEnum(pUnk, phr); }

std::uint32_t registerDeviceProvider(std::shared_ptr<DeviceProvider> provider) {
  if (!provider) return 0;
  ProviderList& list = providerList();
  std::lock_guard<std::mutex> lock(list.mu);
  const std::uint32_t cookie = list.nextCookie++;
  list.providers.emplace(cookie, std::move(provider));
  return cookie;
}

void setFirstEnumerationHook(void (*hook)()) {
  FirstEnumeration& first = firstEnumeration();
  std::lock_guard<std::mutex> lock(first.mu);
  // Replaces a hook that has not run yet, and null disarms it. Setting one after the first
  // enumeration arms it for the next query.
  first.hook = hook;
}

HRESULT unregisterDeviceProvider(std::uint32_t cookie) {
  std::shared_ptr<DeviceProvider> gone;  // released after the lock, in case it was the last reference
  ProviderList& list = providerList();
  std::lock_guard<std::mutex> lock(list.mu);
  auto it = list.providers.find(cookie);
  // An unknown cookie, including 0 or one already unregistered, changes nothing and returns
  // S_FALSE.
  if (it == list.providers.end()) return S_FALSE;
  gone = std::move(it->second);
  list.providers.erase(it);
  return S_OK;
}

}  // namespace dshow
