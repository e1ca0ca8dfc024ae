// Calls into a component's private interface: query it on the component, run one call, release
// it. E_FAIL when the graph holds no such component; a failing query gives the query's result.
#pragma once

#include <utility>

#include "medialib/graph_manager.h"
#include "platform/com/unknown.h"
#include "platform/win32/status.h"

namespace medialib {

// The same on an object already in hand; `missing` is the result when there is none.
template <typename Interface, typename Call>
HRESULT forwardToObject(IUnknown* object, REFIID iid, HRESULT missing, Call&& call) {
  if (object == nullptr) return missing;
  Interface* target = nullptr;
  HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&target));
  if (FAILED(hr)) return hr;
  if (target == nullptr) return E_NOINTERFACE;
  hr = call(*target);
  target->Release();
  return hr;
}

template <typename Interface, typename Call>
HRESULT forwardTo(const MyFilterGraph& gm, Component component, REFIID iid, Call&& call) {
  return forwardToObject<Interface>(gm.Components[indexOf(component)], iid, E_FAIL, std::forward<Call>(call));
}

}  // namespace medialib
