// The filter graph manager's connections, Render and chains.
#include "platform/dshow/filter_graph_internal.h"

namespace graph_manager {

// ---- connections

HRESULT CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  auto outOwner = ownerOf(ppinOut);
  auto inOwner = ownerOf(ppinIn);
  if (!outOwner || !inOwner || !inGraphLocked(outOwner.get()) || !inGraphLocked(inOwner.get()))
    return VFW_E_NOT_IN_GRAPH;
  if (directionOf(ppinOut) != PINDIR_OUTPUT || directionOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

HRESULT CFilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  return ppin->Disconnect();
}

HRESULT CFilterGraph::ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) {
  if (!ppin) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  auto peer = peerOf(ppin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  IPin* out = directionOf(ppin) == PINDIR_OUTPUT ? ppin : peer.get();
  IPin* in = out == ppin ? peer.get() : ppin;
  out->Disconnect();
  in->Disconnect();
  return out->Connect(in, pmt);
}

HRESULT CFilterGraph::connectThroughLocked(IPin* out, IPin* in) {
  auto outOwner = ownerOf(out);
  auto inOwner = ownerOf(in);
  for (auto& middle : snapshotLocked()) {
    if (sameObject(middle.get(), outOwner.get()) || sameObject(middle.get(), inOwner.get())) continue;
    for (auto& middleIn : freePins(middle.get(), PINDIR_INPUT)) {
      if (FAILED(out->Connect(middleIn.get(), nullptr))) continue;
      for (auto& middleOut : freePins(middle.get(), PINDIR_OUTPUT))
        if (SUCCEEDED(middleOut->Connect(in, nullptr))) return S_OK;
      out->Disconnect();
      middleIn->Disconnect();
    }
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  HRESULT hr = ConnectDirect(ppinOut, ppinIn, nullptr);
  if (SUCCEEDED(hr) || hr == VFW_E_NOT_IN_GRAPH || hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_ALREADY_CONNECTED ||
      hr == VFW_E_NOT_STOPPED)
    return hr;
  // Through one filter already in the graph (a decoder between a splitter and a renderer).
  return SUCCEEDED(connectThroughLocked(ppinOut, ppinIn)) ? S_OK : hr;
}

// Connects `out` to a free input of `next` and renders what `next` then has to give. Undoes the
// connection when nothing downstream could be rendered.
HRESULT CFilterGraph::renderThroughLocked(IPin* out, IBaseFilter* next, int depth, std::vector<CLSID>& chain) {
  for (auto& nextIn : freePins(next, PINDIR_INPUT)) {
    if (FAILED(out->Connect(nextIn.get(), nullptr))) continue;
    const auto outs = freePins(next, PINDIR_OUTPUT);
    if (outs.empty()) return S_OK;  // a renderer, or a filter with nothing more to render
    std::size_t rendered = 0;
    for (auto& nextOut : outs)
      if (SUCCEEDED(renderLocked(nextOut.get(), depth + 1, chain))) ++rendered;
    if (rendered == outs.size()) return S_OK;
    if (rendered > 0) return VFW_S_PARTIAL_RENDER;
    out->Disconnect();
    nextIn->Disconnect();
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::renderLocked(IPin* out, int depth, std::vector<CLSID>& chain) {
  if (depth > kMaxRenderDepth) return VFW_E_CANNOT_RENDER;
  auto owner = ownerOf(out);
  // First the filters in the graph, in graph order, but not those that take every type.
  auto inGraph = snapshotLocked();
  const auto everything = std::stable_partition(inGraph.begin(), inGraph.end(),
                                                [](const ComPtr<IBaseFilter>& f) { return !takesEverything(f.get()); });
  for (auto it = inGraph.begin(); it != everything; ++it) {
    if (owner && sameObject(it->get(), owner.get())) continue;
    const HRESULT hr = renderThroughLocked(out, it->get(), depth, chain);
    if (SUCCEEDED(hr)) return hr;
  }
  // Then the registered filters that take one of the pin's types, by merit, each added to the
  // graph for the attempt and removed again when it leads nowhere. A class is added once per
  // chain, so two converters that feed each other cannot loop.
  for (const dshow::MatchingFilter& match : dshow::matchingFilters(offeredTypes(out))) {
    if (std::find(chain.begin(), chain.end(), match.clsid) != chain.end()) continue;
    ComPtr<IBaseFilter> added;
    if (FAILED(CoCreateInstance(match.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, added.putVoid())) || !added)
      continue;
    if (FAILED(AddFilter(added.get(), match.name.c_str()))) continue;
    chain.push_back(match.clsid);
    const HRESULT hr = renderThroughLocked(out, added.get(), depth, chain);
    chain.pop_back();
    if (SUCCEEDED(hr)) return hr;
    RemoveFilter(added.get());
  }
  // Last the terminals that take anything.
  for (auto it = everything; it != inGraph.end(); ++it) {
    if (owner && sameObject(it->get(), owner.get())) continue;
    const HRESULT hr = renderThroughLocked(out, it->get(), depth, chain);
    if (SUCCEEDED(hr)) return hr;
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::Render(IPin* ppinOut) {
  if (!ppinOut) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  auto owner = ownerOf(ppinOut);
  if (!owner || !inGraphLocked(owner.get())) return VFW_E_NOT_IN_GRAPH;
  if (directionOf(ppinOut) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (peerOf(ppinOut)) return VFW_E_ALREADY_CONNECTED;
  std::vector<CLSID> chain;
  return renderLocked(ppinOut, 0, chain);
}

HRESULT CFilterGraph::RenderEx(IPin* pPinOut, DWORD /*dwFlags*/, DWORD* /*pvContext*/) {
  // The flag asks for the renderers already in the graph, with registered filters between; no
  // registered renderer of ours is used by intelligent connection but the MIDI renderer, for a
  // type nothing else plays, so Render answers it too.
  return Render(pPinOut);
}

HRESULT CFilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
  if (!lpcwstrFileName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  HRESULT hr = S_OK;
  CUnknown* object = dshow::createAsyncReader(nullptr, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  object->NonDelegatingAddRef();
  ComPtr<IBaseFilter> filter;
  if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.putVoid());
  object->NonDelegatingRelease();
  if (FAILED(hr)) return hr;
  auto source = dshow::queryInterface<IFileSourceFilter>(filter.get(), IID_IFileSourceFilter);
  if (!source) return E_NOINTERFACE;
  hr = source->Load(lpcwstrFileName, nullptr);
  if (FAILED(hr)) return hr;
  hr = AddFilter(filter.get(), lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
  if (FAILED(hr)) return hr;
  *ppFilter = filter.detach();
  return S_OK;
}

HRESULT CFilterGraph::AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                                IBaseFilter** ppFilter) {
  if (!pMoniker || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  ComPtr<IBaseFilter> filter;
  HRESULT hr = pMoniker->BindToObject(pCtx, nullptr, IID_IBaseFilter, filter.putVoid());
  if (FAILED(hr)) return hr;
  hr = AddFilter(filter.get(), lpcwstrFilterName);
  if (FAILED(hr)) return hr;
  *ppFilter = filter.detach();
  return S_OK;
}

// ---- chains

std::vector<ComPtr<IBaseFilter>> CFilterGraph::chainLocked(IBaseFilter* start, IBaseFilter* end) const {
  if (!start || !inGraphLocked(start) || (end && !inGraphLocked(end))) return {};
  // The filters reached from `start` along connected outputs, stopping at `end`.
  std::vector<ComPtr<IBaseFilter>> members{ComPtr<IBaseFilter>(start)};
  bool endReached = !end || sameObject(start, end);
  for (std::size_t i = 0; i < members.size() && !(end && sameObject(start, end)); ++i) {
    if (end && sameObject(members[i].get(), end)) continue;
    for (auto& pin : pinsOf(members[i].get())) {
      if (directionOf(pin.get()) != PINDIR_OUTPUT) continue;
      auto peer = peerOf(pin.get());
      auto owner = peer ? ownerOf(peer.get()) : ComPtr<IBaseFilter>();
      if (!owner || !inGraphLocked(owner.get())) continue;
      if (std::any_of(members.begin(), members.end(), [&](const auto& m) { return sameObject(m.get(), owner.get()); }))
        continue;
      if (end && sameObject(owner.get(), end)) endReached = true;
      members.push_back(owner);
    }
  }
  if (!endReached) return {};
  std::vector<ComPtr<IBaseFilter>> order;
  for (auto& f : downstreamFirstLocked())
    if (std::any_of(members.begin(), members.end(), [&](const auto& m) { return sameObject(m.get(), f.get()); }))
      order.push_back(f);
  return order;
}

HRESULT CFilterGraph::stopChainLocked(const std::vector<ComPtr<IBaseFilter>>& chain) {
  // As the graph stops: every filter paused before any stops, so a filter that finishes its work as
  // it leaves the running state still has the filters downstream of it.
  for (auto& f : chain) {
    // A stopped filter stays stopped (a writer would open its file anew).
    FILTER_STATE state = State_Stopped;
    if (SUCCEEDED(f->GetState(0, &state)) && state == State_Running) f->Pause();
  }
  HRESULT result = S_OK;
  for (auto& f : chain) {
    HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

template <typename F>
HRESULT CFilterGraph::onChain(IBaseFilter* start, IBaseFilter* end, F change) {
  if (!start) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  const auto chain = chainLocked(start, end);
  if (chain.empty()) return VFW_E_NOT_IN_GRAPH;
  return change(chain);
}

HRESULT CFilterGraph::StartChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) {
  return onChain(pStartFilter, pEndFilter, [&](const std::vector<ComPtr<IBaseFilter>>& chain) {
    if (m_state == State_Stopped) return S_OK;
    for (auto& f : chain) {
      // Paused first, then run on the graph's own start time, so the chain's samples keep the
      // time line the running filters have.
      HRESULT hr = f->Pause();
      if (SUCCEEDED(hr) && m_state == State_Running) hr = f->Run(m_tStart);
      if (FAILED(hr)) {
        for (auto& g : chain) g->Stop();
        return hr;
      }
    }
    return S_OK;
  });
}

HRESULT CFilterGraph::PauseChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) {
  return onChain(pStartFilter, pEndFilter, [&](const std::vector<ComPtr<IBaseFilter>>& chain) {
    for (auto& f : chain) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

HRESULT CFilterGraph::StopChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) {
  return onChain(pStartFilter, pEndFilter,
                 [&](const std::vector<ComPtr<IBaseFilter>>& chain) { return stopChainLocked(chain); });
}

HRESULT CFilterGraph::RemoveChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) {
  return onChain(pStartFilter, pEndFilter, [&](const std::vector<ComPtr<IBaseFilter>>& chain) {
    HRESULT result = stopChainLocked(chain);
    for (auto& f : chain) {
      HRESULT hr = removeLocked(f.get());
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  });
}

}  // namespace graph_manager
