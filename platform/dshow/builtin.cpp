#include "platform/dshow/builtin.h"

#include "platform/com/com.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/refclock.h"
#include "platform/dshow/standard_filters.h"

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
    {&CLSID_FilterGraph, &createFilterGraph},
    {&CLSID_SystemDeviceEnum, &createSystemDeviceEnum},
    {&CLSID_InfTee, &createInfTee},
    {&CLSID_FileWriter, &createFileWriter},
    {&CLSID_AsyncReader, &createAsyncReader},
    {&CLSID_NullRenderer, &createNullRenderer},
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

// Programs create the graph manager and the standard filters by class identifier without knowing
// this library: the classes are entered when the program starts. CMake makes every program that
// links this library pull this file in (dtv_dshow_builtin_anchor); a filter plug-in, which carries
// its own copy of the base classes, does not, so it never enters classes into its host's table.
const bool g_registeredAtStart = (registerBuiltinClasses(), true);

}  // namespace dshow

extern "C" const bool* dtv_dshow_builtin_anchor() { return &dshow::g_registeredAtStart; }
