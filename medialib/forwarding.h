// Calls into a component's private interface: query it on the component, run one call, release
// it. E_FAIL when the graph holds no such component; a failing query gives the query's result.
#pragma once

#include "medialib/graph_manager.h"
#include "platform/com/unknown.h"
#include "platform/win32/status.h"

namespace medialib {

template <typename Interface, typename Call>
HRESULT forwardTo(const MyFilterGraph& gm, Component component, REFIID iid, Call&& call) {
  IUnknown* object = gm.Components[indexOf(component)];
  if (object == nullptr) return E_FAIL;
  Interface* target = nullptr;
  HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&target));
  if (FAILED(hr)) return hr;
  if (target == nullptr) return E_NOINTERFACE;
  hr = call(*target);
  target->Release();
  return hr;
}

}  // namespace medialib
