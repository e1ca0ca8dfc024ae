/*
 * Keeps named variants in memory behind IPropertyBag. Write stores a deep copy and Read hands out
 * another, so the bag and its callers never share a value's storage. One mutex guards the entries,
 * and the reference count decides the bag's lifetime.
 */
#include "platform/com/propertybag.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win32/registry.h"

namespace {

class MemoryPropertyBag final : public IPropertyBag {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
      *ppv = static_cast<IPropertyBag*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    if (!name || !var) return E_POINTER;
    std::lock_guard<std::mutex> lock(mu_);
    Entry* e = find(name);
    if (!e) return E_INVALIDARG;
    // The caller's variant is only initialised (its value may be garbage): fill a fresh one and
    // hand it over without clearing the caller's.
    VARIANT out;
    VariantInit(&out);
    // The type on entry is the caller's request: VT_EMPTY takes the value as stored, another type
    // asks for a conversion. It must be read before *var is overwritten.
    const VARTYPE wanted = var->vt;
    HRESULT hr = (wanted == VT_EMPTY) ? VariantCopy(&out, &e->value) : VariantChangeType(&out, &e->value, 0, wanted);
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
    *var = out;
    return S_OK;
  }

  HRESULT Write(LPCOLESTR name, VARIANT* var) override {
    if (!name || !var) return E_POINTER;
    // Copied before the lock and before the old value is cleared, so a failed copy leaves the
    // entry unchanged.
    VARIANT copy;
    VariantInit(&copy);
    if (HRESULT hr = VariantCopy(&copy, var); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mu_);
    if (Entry* e = find(name)) {
      VariantClear(&e->value);
      // A plain assignment passes ownership to the entry; clearing copy afterwards would free what
      // the entry now holds.
      e->value = copy;
    } else {
      entries_.push_back(Entry{name, copy});
    }
    return S_OK;
  }

 private:
  struct Entry {
    std::u16string name;
    VARIANT value;
  };
  ~MemoryPropertyBag() {
    for (Entry& e : entries_) VariantClear(&e.value);
  }
  // Call with mu_ held; the pointer is good only until entries_ grows. A linear search, with names
  // compared by the registry's rule.
  Entry* find(LPCOLESTR name) {
    for (Entry& e : entries_)
      if (win32::registryNamesEqual(e.name, name)) return &e;
    return nullptr;
  }

  std::atomic<ULONG> refs_{1};
  std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace

namespace win32 {

HRESULT createMemoryPropertyBag(IPropertyBag** bag) {
  if (!bag) return E_POINTER;
  *bag = new (std::nothrow) MemoryPropertyBag;
  return *bag ? S_OK : E_OUTOFMEMORY;
}

}  // namespace win32
