// The graph manager, the device enumerator and the device walks behind the exports.
#include "supportlib/support_state.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/propertybag.h"
#include "platform/com/variant.h"
#include "platform/ks/ks.h"
#include "platform/win32/trace.h"
#include "platform/win32/wstring.h"

namespace supportlib {
namespace {

constexpr char kInitializeGraphBuilder[] = "InitializeGraphBuilder";
// SupportTrace prints this label in parentheses. It is the tag on trace lines from
// addTunerByFriendlyName, so searching the debug output for that function's own name finds
// nothing.
constexpr char kLoadFilterByFriendlyName[] = "LoadFilterByFriendlyName";

}  // namespace

// Accepts a null enumerator, so callers can pass on the result of makeDeviceEnumerator without
// testing it. The comparison is with S_OK itself because S_FALSE also passes SUCCEEDED.
ComPtr<IEnumMoniker> openCategory(ICreateDevEnum* devEnum, REFGUID category) {
  ComPtr<IEnumMoniker> monikers;
  // An empty category answers S_FALSE without an enumerator.
  if (devEnum == nullptr || devEnum->CreateClassEnumerator(category, monikers.put(), 0) != S_OK) monikers.reset();
  return monikers;
}

// COM must already be initialised on the calling thread; otherwise the creation fails and the
// result is empty.
ComPtr<ICreateDevEnum> makeDeviceEnumerator() {
  ComPtr<ICreateDevEnum> devEnum;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devEnum.putVoid()))) {
    devEnum.reset();
  }
  return devEnum;
}

// `e` must not be null. Next hands over a reference that the caller owns, so the pointer is
// adopted rather than counted again.
ComPtr<IMoniker> nextMoniker(IEnumMoniker* e) {
  IMoniker* m = nullptr;
  ULONG fetched = 0;
  if (e->Next(1, &m, &fetched) != S_OK || m == nullptr) {
    if (m != nullptr) m->Release();
    return {};
  }
  return ComPtr<IMoniker>::adopt(m);
}

namespace {

// On failure `value` keeps what it held, so callers start with an empty string and test the
// result.
bool readName(IMoniker* moniker, LPCOLESTR property, std::u16string* value) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid())) || !bag) return false;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  const bool ok = SUCCEEDED(bag->Read(property, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal != nullptr;
  // A BSTR carries its own length. The text has to be copied before VariantClear, which frees the
  // string.
  if (ok) value->assign(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return ok;
}

// Names are equal over their first 256 units; a null name matches nothing.
bool sameName(LPCWSTR a, std::u16string_view b) {
  if (a == nullptr) return false;
  const std::u16string_view left(a, win32::u16len(a, kNameUnits));
  return left == b.substr(0, std::min(b.size(), kNameUnits));
}

}  // namespace

SupportState& state() {
  static SupportState s;
  return s;
}

void SupportTrace(const char* function, const char* text) {
  OutputDebugStringA((std::string("(") + function + ") " + text).c_str());
}

// Can be called repeatedly: only the missing object is created. If the enumerator fails, the graph
// manager stays, and the next call tries just the enumerator again.
HRESULT InitializeGraphBuilder() {
  SupportState& s = state();
  if (!s.graph) {
    const HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, s.graph.putVoid());
    if (FAILED(hr) || !s.graph) {
      s.graph.reset();
      return FAILED(hr) ? hr : E_FAIL;
    }
  }
  if (!s.deviceEnumerator) {
    s.deviceEnumerator = makeDeviceEnumerator();
    if (!s.deviceEnumerator) {
      SupportTrace(kInitializeGraphBuilder, "Cannot create the instance of ICreateDevEnum !");
      return E_FAIL;
    }
  }
  return S_OK;
}

// Releases only the graph and the enumerator; the tuner and network provider pointers in the
// state, and their flags, are left as they are.
void UnInitializeGraphBuilder() {
  SupportState& s = state();
  if (s.graph) {
    // Removing a filter changes the enumeration, so collect them first.
    std::vector<ComPtr<IBaseFilter>> filters;
    ComPtr<IEnumFilters> e;
    if (SUCCEEDED(s.graph->EnumFilters(e.put())) && e) {
      IBaseFilter* f = nullptr;
      ULONG fetched = 0;
      while (e->Next(1, &f, &fetched) == S_OK && f != nullptr) {
        filters.push_back(ComPtr<IBaseFilter>::adopt(f));
        f = nullptr;
      }
    }
    // The collected references keep each filter alive while the graph drops its own. They are gone
    // by the end of this block, before the graph manager is released.
    for (auto& f : filters) s.graph->RemoveFilter(f.get());
  }
  s.graph.reset();
  s.deviceEnumerator.reset();
}

bool countDevices(REFGUID category, WORD* count) {
  *count = 0;
  ComPtr<ICreateDevEnum> devEnum = makeDeviceEnumerator();
  ComPtr<IEnumMoniker> monikers = openCategory(devEnum.get(), category);
  if (!monikers) return false;
  // The loop stops at 0xFFFF because one more increment would wrap the WORD to 0 and report a full
  // category as having no device.
  WORD n = 0;
  while (n < 0xFFFF && nextMoniker(monikers.get())) ++n;
  *count = n;
  return n > 0;
}

// Walks from the start on each call: index 2 takes two monikers and reads the second. An empty
// result can mean index 0, an index past the end or a device whose name cannot be read, so it does
// not prove that the list has ended.
std::u16string digitalTunerName(DWORD index) {
  ComPtr<ICreateDevEnum> devEnum = makeDeviceEnumerator();
  ComPtr<IEnumMoniker> monikers = openCategory(devEnum.get(), KSCATEGORY_BDA_NETWORK_TUNER);
  if (!monikers || index == 0) return {};
  ComPtr<IMoniker> moniker;
  for (DWORD i = 1; i <= index; ++i) {
    moniker = nextMoniker(monikers.get());
    if (!moniker) return {};
  }
  std::u16string name;
  if (!readName(moniker.get(), u"FriendlyName", &name)) return {};
  return name;
}

// InitializeGraphBuilder must have succeeded first. The first device with a matching name decides
// the result: if it cannot be bound or added, the search ends there. `tuner` is written only after
// the graph has accepted the filter.
HRESULT addTunerByFriendlyName(LPCWSTR friendlyName, ComPtr<IBaseFilter>* tuner) {
  SupportState& s = state();
  if (!s.graph || !s.deviceEnumerator || friendlyName == nullptr) return E_FAIL;
  ComPtr<IEnumMoniker> monikers = openCategory(s.deviceEnumerator.get(), KSCATEGORY_BDA_NETWORK_TUNER);
  if (!monikers) return E_FAIL;
  for (ComPtr<IMoniker> m = nextMoniker(monikers.get()); m; m = nextMoniker(monikers.get())) {
    std::u16string name;
    // A device whose name cannot be read is passed over, so it does not hide a match later in the
    // list.
    if (!readName(m.get(), u"FriendlyName", &name) || !sameName(friendlyName, name)) continue;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid());
    if (FAILED(hr) || !filter) {
      SupportTrace(kLoadFilterByFriendlyName, "Cannot add filter");
      return FAILED(hr) ? hr : E_FAIL;
    }
    // The graph name is the friendly name, within the name limit.
    name.resize(std::min(name.size(), kNameUnits - 1));
    hr = s.graph->AddFilter(filter.get(), name.c_str());
    if (FAILED(hr)) return hr;
    *tuner = std::move(filter);
    return S_OK;
  }
  return E_FAIL;
}

void putName(LPWSTR buffer, std::u16string_view text) {
  if (buffer != nullptr) win32::copyBounded(buffer, kNameUnits, text);
}

}  // namespace supportlib
