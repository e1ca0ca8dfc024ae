#include "platform/dshow/builtin.h"

#include "platform/com/com.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/refclock.h"

namespace dshow {
namespace {

using Create = CUnknown* (*)(LPUNKNOWN, HRESULT*);

struct BuiltinClass {
  const CLSID* clsid;
  Create create;
};

constexpr BuiltinClass kBuiltinClasses[] = {
    {&CLSID_SystemClock, &CSystemClock::CreateInstance},
    {&CLSID_MemoryAllocator, &CMemAllocator::CreateInstance},
};

// What a class factory does for one class: aggregation only through IUnknown, and the creation
// reference held across the query.
HRESULT createObject(Create create, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  CUnknown* object = create(outer, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  object->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

}  // namespace

void registerBuiltinClasses() {
  for (const BuiltinClass& c : kBuiltinClasses) {
    const Create create = c.create;
    win32::registerBuiltinClass(*c.clsid, [create](IUnknown* outer, REFIID riid, void** ppv) {
      return createObject(create, outer, riid, ppv);
    });
  }
}

}  // namespace dshow
