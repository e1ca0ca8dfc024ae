// The filter graph manager.
//
// Locks, in order: m_graphLock (the filter list, the state, the clock; held across calls into the
// filters for state changes and connections) before m_eventMu (the event queue and the
// completion count; never held across a call out). Filters send events from their streaming
// threads through IMediaEventSink::Notify, which takes m_eventMu only, so a filter that notifies
// while the graph changes its state never waits for the graph.
//
// References: the graph holds one on every filter it owns; a filter never holds the graph (its
// JoinFilterGraph pointer is not counted). The chosen clock is referenced by the graph and by
// every filter; when the clock is a filter of the graph, that filter then holds itself through
// its own sync source, so removal and teardown hand every filter a NULL clock first.
#include "platform/dshow/filter_graph_internal.h"

namespace graph_manager {

// The pins of a filter, referenced.
std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  // A pin list that changes during the walk ends it with VFW_E_ENUM_OUT_OF_SYNC. The partial
  // result is then dropped and the walk starts over, at most four times in all; after that the
  // pins of the last try are returned as far as they go.
  for (int attempt = 0; attempt < 4; ++attempt) {
    pins.clear();
    ComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.put())) || !e) return pins;
    HRESULT hr = S_OK;
    for (;;) {
      IPin* pin = nullptr;
      ULONG fetched = 0;
      hr = e->Next(1, &pin, &fetched);
      if (hr != S_OK || fetched != 1) break;
      // Next has already added the reference, so the pointer is adopted rather than counted again.
      pins.push_back(ComPtr<IPin>::adopt(pin));
    }
    if (hr != VFW_E_ENUM_OUT_OF_SYNC) return pins;
  }
  return pins;
}

PIN_DIRECTION directionOf(IPin* pin) {
  // If the query fails without writing a direction, the pin counts as an input.
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

ComPtr<IPin> peerOf(IPin* pin) {
  ComPtr<IPin> peer;
  // An unconnected pin answers with a failure, so an empty result stands for "no connection"
  // throughout this code.
  if (FAILED(pin->ConnectedTo(peer.put()))) peer.reset();
  return peer;
}

ComPtr<IBaseFilter> ownerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo hands out pFilter with a reference, which the returned pointer now owns and
  // releases.
  return ComPtr<IBaseFilter>::adopt(info.pFilter);
}

// Unconnected pins of one direction.
std::vector<ComPtr<IPin>> freePins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComPtr<IPin>> out;
  for (auto& pin : pinsOf(filter))
    if (directionOf(pin.get()) == dir && !peerOf(pin.get())) out.push_back(pin);
  return out;
}

// COM promises a stable address for IUnknown alone; two interface pointers to one object may
// differ. Comparing raw pointers would miss a filter already in the graph when it is passed
// through another interface.
bool sameObject(IUnknown* a, IUnknown* b) {
  auto ua = dshow::queryInterface<IUnknown>(a, IID_IUnknown);
  auto ub = dshow::queryInterface<IUnknown>(b, IID_IUnknown);
  return ua.get() == ub.get();
}

// A terminal that takes every type (a null renderer or terminal): no output pins and an input
// that accepts a major type no real stream carries. Render hands a pin to one only when nothing
// more fitting takes it.
bool takesEverything(IBaseFilter* filter) {
  // {6E8D4A0A-2F5C-4B1E-9A4D-0C7B5E3F1A29}: made up for the question, never a stream's type.
  static const GUID kNoStream = {0x6E8D4A0A, 0x2F5C, 0x4B1E, {0x9A, 0x4D, 0x0C, 0x7B, 0x5E, 0x3F, 0x1A, 0x29}};
  bool anyInput = false;
  for (auto& pin : pinsOf(filter)) {
    // One output pin settles the question, even if an earlier input accepted the probe.
    if (directionOf(pin.get()) == PINDIR_OUTPUT) return false;
    AM_MEDIA_TYPE probe{};
    probe.majortype = kNoStream;
    probe.subtype = kNoStream;
    // Compared with S_OK rather than tested with SUCCEEDED, because a pin refuses a type with
    // S_FALSE, which is also a success code. One accepting input is enough.
    if (pin->QueryAccept(&probe) == S_OK) anyInput = true;
  }
  return anyInput;
}

// The media types `out` offers, in its order.
std::vector<std::pair<GUID, GUID>> offeredTypes(IPin* out) {
  std::vector<std::pair<GUID, GUID>> types;
  ComPtr<IEnumMediaTypes> e;
  if (FAILED(out->EnumMediaTypes(e.put())) || !e) return types;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  // The limit of 64 ends the walk for a pin whose enumerator keeps producing types. Each returned
  // block belongs to this function and is freed once its two GUIDs are copied; the pointer is then
  // cleared so a freed block is not used again.
  while (types.size() < 64 && e->Next(1, &type, &fetched) == S_OK && fetched == 1 && type != nullptr) {
    types.emplace_back(type->majortype, type->subtype);
    DeleteMediaType(type);
    type = nullptr;
  }
  return types;
}

// ---- CEnumFilters

CEnumFilters::CEnumFilters(CFilterGraph* graph, std::size_t position, LONG version)
    : CUnknown(NAME("CEnumFilters"), nullptr), m_graph(graph), m_position(position), m_version(version) {
  // Next, Skip and Reset use the graph's lock and list, so the graph must outlive the enumerator.
  m_graph->AddRef();
}

CEnumFilters::~CEnumFilters() { m_graph->Release(); }

HRESULT CEnumFilters::Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) {
  if (!ppFilter) return E_POINTER;
  if (!pcFetched && cFilters > 1) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  CAutoLock lock(&m_graph->m_graphLock);
  // Checked under the same hold of the lock as the walk below, so no filter can leave the list
  // between the check and the AddRef. Each filter handed out carries a reference for the caller.
  if (m_version != m_graph->m_version) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cFilters && m_position < m_graph->m_filters.size()) {
    IBaseFilter* f = m_graph->m_filters[m_position++].filter;
    f->AddRef();
    ppFilter[fetched++] = f;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cFilters ? S_OK : S_FALSE;
}

HRESULT CEnumFilters::Skip(ULONG cFilters) {
  CAutoLock lock(&m_graph->m_graphLock);
  if (m_version != m_graph->m_version) return VFW_E_ENUM_OUT_OF_SYNC;
  // The sizes are unsigned, so the min keeps the difference from wrapping. With 5 filters and
  // position 3, left is 2: Skip(3) moves to the end and returns S_FALSE.
  const std::size_t left = m_graph->m_filters.size() - std::min(m_position, m_graph->m_filters.size());
  if (cFilters > left) {
    m_position += left;
    return S_FALSE;
  }
  m_position += cFilters;
  return S_OK;
}

HRESULT CEnumFilters::Reset() {
  CAutoLock lock(&m_graph->m_graphLock);
  m_position = 0;
  m_version = m_graph->m_version;
  return S_OK;
}

HRESULT CEnumFilters::Clone(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  // The version is copied without a check, so a clone of an outdated enumerator is created but
  // answers VFW_E_ENUM_OUT_OF_SYNC until its Reset.
  auto* e = new CEnumFilters(m_graph, m_position, m_version);
  return GetInterface(static_cast<IEnumFilters*>(e), reinterpret_cast<void**>(ppEnum));
}

// ---- construction and teardown

CFilterGraph::CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("Filter graph manager"), pUnk, phr) {
  // A manual-reset event, initially not signalled: it stays signalled until GetEvent takes the
  // last queued event or SetNotifyFlags turns queueing off.
  m_hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hEvent && phr) *phr = E_OUTOFMEMORY;
}

CFilterGraph::~CFilterGraph() {
  CAutoLock lock(&m_graphLock);
  stopLocked();
  // No filter may keep the clock (possibly itself) once the graph goes.
  clearClockLocked();
  // Done for the whole list before the first Release: a filter released earlier could be destroyed
  // while a later one is still connected to its pins.
  for (Entry& e : m_filters) disconnectAllPins(e.filter);
  for (Entry& e : m_filters) {
    // Clears the filter's uncounted graph pointer and event sink. Someone else may still hold the
    // filter after this, and it must not call into a graph that is gone.
    e.filter->JoinFilterGraph(nullptr, nullptr);
    e.filter->Release();
  }
  m_filters.clear();
  if (m_hEvent) CloseHandle(m_hEvent);
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // The graph has several interface bases at different addresses, so each identifier needs the
  // cast to its own base. A derived interface also serves for those it extends, as IFilterGraph2
  // does for IFilterGraph and IGraphBuilder.
  if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder || riid == IID_IFilterGraph2)
    return GetInterface(static_cast<IFilterGraph2*>(this), ppv);
  if (riid == IID_IMediaControl || riid == IID_IDispatch) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  if (riid == IID_IMediaFilter || riid == IID_IPersist) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
  if (riid == IID_IFilterChain) return GetInterface(static_cast<IFilterChain*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- the filter list

bool CFilterGraph::inGraphLocked(IBaseFilter* filter) const {
  return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return sameObject(e.filter, filter); });
}

bool CFilterGraph::nameTakenLocked(const std::u16string& name) const {
  return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
}

// Each copy holds a reference, so a caller can drop the graph lock and go on using the filters
// even if one is removed meanwhile.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::snapshotLocked() const {
  std::vector<ComPtr<IBaseFilter>> out;
  for (const Entry& e : m_filters) out.emplace_back(e.filter);
  return out;
}

// Puts each filter after the filters its outputs feed, except inside a loop of connections. A
// source, decoder and renderer added in that order come back as renderer, decoder, source. State
// changes follow this order so that a receiver is ready before its sender starts.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::downstreamFirstLocked() const {
  const std::size_t n = m_filters.size();
  // downstream[i]: indexes of the filters that output pins of filter i feed.
  std::vector<std::vector<std::size_t>> downstream(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (auto& pin : pinsOf(m_filters[i].filter)) {
      if (directionOf(pin.get()) != PINDIR_OUTPUT) continue;
      auto peer = peerOf(pin.get());
      if (!peer) continue;
      auto owner = ownerOf(peer.get());
      // Found by identity, since the pin may report another interface pointer of the filter. A
      // filter connected to itself is left out, as it could never become ready; two connections to
      // one filter repeat its index, which does not affect the test below.
      for (std::size_t j = 0; j < n; ++j)
        if (j != i && owner && sameObject(m_filters[j].filter, owner.get())) downstream[i].push_back(j);
    }
  }
  std::vector<bool> placed(n, false);
  std::vector<ComPtr<IBaseFilter>> order;
  while (order.size() < n) {
    std::size_t pick = n;
    // Picks the first filter in list order whose receivers are all placed. One without connected
    // outputs is ready at once, since all_of over an empty list is true.
    for (std::size_t i = 0; i < n && pick == n; ++i) {
      if (placed[i]) continue;
      const bool ready =
          std::all_of(downstream[i].begin(), downstream[i].end(), [&](std::size_t j) { return placed[j]; });
      if (ready) pick = i;
    }
    // A loop of connections: take the first filter left so every filter is still reached.
    if (pick == n)
      pick = static_cast<std::size_t>(std::find(placed.begin(), placed.end(), false) - placed.begin());
    placed[pick] = true;
    order.emplace_back(m_filters[pick].filter);
  }
  return order;
}

// Decides which filters pauseLocked counts, and so how many completions Notify waits for. A
// connected input is required; beyond that, either the renderer flag or the lack of output pins is
// enough. An output counts here even when it is not connected, so a filter with a spare output
// needs the flag.
bool CFilterGraph::isRenderer(IBaseFilter* filter) {
  bool connectedInput = false;
  bool outputs = false;
  for (auto& pin : pinsOf(filter)) {
    if (directionOf(pin.get()) == PINDIR_OUTPUT) outputs = true;
    else if (peerOf(pin.get())) connectedInput = true;
  }
  if (!connectedInput) return false;
  if (auto flags = dshow::queryInterface<IAMFilterMiscFlags>(filter, IID_IAMFilterMiscFlags))
    if (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) return true;
  return !outputs;
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  if (inGraphLocked(pFilter)) return E_INVALIDARG;
  // Names are unique in a graph and fit FILTER_INFO; a taken name gets a number.
  std::u16string base = pName ? std::u16string(pName) : std::u16string();
  // The six places are for a space, four digits and the terminator. With a limit of 128 the base
  // is cut to 122, and the longest numbered name has 127 characters.
  if (base.size() > MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
  std::u16string name = base;
  HRESULT result = S_OK;
  // The plain name is tried first. A second "Tee" becomes "Tee 0001" and the call returns
  // VFW_S_DUPLICATE_NAME; a filter without a name becomes "0001" with S_OK. After 9999 taken
  // numbers the call fails, before the filter has been touched.
  for (int n = 1; name.empty() || nameTakenLocked(name); ++n) {
    if (n > 9999) return E_FAIL;
    char16_t digits[5];
    // Filled from the right: n = 27 writes 7, 2, 0, 0, which reads as 0027.
    for (int d = 3, v = n; d >= 0; --d, v /= 10) digits[d] = static_cast<char16_t>(u'0' + v % 10);
    digits[4] = 0;
    name = base.empty() ? std::u16string(digits) : base + u" " + digits;
    if (!base.empty()) result = VFW_S_DUPLICATE_NAME;
  }
  // Joining comes before the list entry, so a filter that refuses leaves the list, the version and
  // the reference counts of the graph as they were.
  HRESULT hr = pFilter->JoinFilterGraph(asGraph(), name.c_str());
  if (FAILED(hr)) return hr;
  pFilter->AddRef();
  m_filters.push_back(Entry{pFilter, name});
  ++m_version;
  // Once a clock has been chosen, pauseLocked does not choose again, so a filter added later has
  // to receive it here.
  if (m_pClock) pFilter->SetSyncSource(m_pClock);
  return result;
}

void CFilterGraph::disconnectAllPins(IBaseFilter* filter) {
  for (auto& pin : pinsOf(filter)) {
    // The peer is fetched before either side lets go, because a disconnected pin can no longer
    // name it. The reference also keeps the peer valid across both calls.
    if (auto peer = peerOf(pin.get())) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  // A filter that is not in this graph passes on to removeLocked and gets VFW_E_NOT_FOUND,
  // whatever the state.
  if (m_state != State_Stopped && inGraphLocked(pFilter)) return VFW_E_NOT_STOPPED;
  return removeLocked(pFilter);
}

HRESULT CFilterGraph::removeLocked(IBaseFilter* pFilter) {
  auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return sameObject(e.filter, pFilter); });
  if (it == m_filters.end()) return VFW_E_NOT_FOUND;
  // Taken from the entry because pFilter may be a different interface of the same object. This
  // pointer carries the graph's reference, which is released last since that may destroy the
  // filter.
  IBaseFilter* filter = it->filter;
  // Both ends of each connection: a half-connected peer would refuse every later connection.
  disconnectAllPins(filter);
  // When the clock itself leaves, every filter must drop it, not just this one. The next pause
  // from stopped then chooses another clock.
  if (m_clockFilter && sameObject(m_clockFilter, filter)) clearClockLocked();
  filter->SetSyncSource(nullptr);
  filter->JoinFilterGraph(nullptr, nullptr);
  m_filters.erase(it);
  ++m_version;
  filter->Release();
  return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  LONG version;
  {
    CAutoLock lock(&m_graphLock);
    // A change to the list after this read makes the first Next report VFW_E_ENUM_OUT_OF_SYNC
    // instead of walking a different list.
    version = m_version;
  }
  auto* e = new CEnumFilters(this, 0, version);
  return GetInterface(static_cast<IEnumFilters*>(e), reinterpret_cast<void**>(ppEnum));
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  if (!pName) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  for (const Entry& e : m_filters) {
    if (e.name == pName) {
      e.filter->AddRef();
      *ppFilter = e.filter;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// ---- the clock

void CFilterGraph::distributeClockLocked() {
  for (const Entry& e : m_filters) e.filter->SetSyncSource(m_pClock);
}

void CFilterGraph::clearClockLocked() {
  IReferenceClock* old = m_pClock;
  m_pClock = nullptr;
  m_clockFilter = nullptr;
  m_clockChosen = false;
  distributeClockLocked();
  // The graph's reference goes last, so the old clock still exists while each filter releases its
  // own. With m_clockChosen false, the next pause from stopped looks for a clock again.
  if (old) old->Release();
}

void CFilterGraph::chooseClockLocked() {
  // A filter that is a clock (an audio renderer, a live source), renderers first; else the
  // system clock.
  IReferenceClock* clock = nullptr;
  IBaseFilter* owner = nullptr;
  for (auto& filter : downstreamFirstLocked()) {
    if (SUCCEEDED(filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock))) && clock) {
      // Kept without a reference, since the filter list holds one. The reference that
      // QueryInterface added to the clock passes to m_pClock below.
      owner = filter.get();
      break;
    }
    clock = nullptr;
  }
  if (!clock) {
    HRESULT hr = S_OK;
    CUnknown* system = CSystemClock::CreateInstance(nullptr, &hr);
    if (system) {
      // Held across the query so that the object has a counted reference while it is used. If no
      // clock interface was obtained, the release below destroys it; otherwise the reference in
      // `clock` keeps it alive.
      system->NonDelegatingAddRef();
      if (SUCCEEDED(hr)) system->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
      system->NonDelegatingRelease();
    }
  }
  // Filters that use the old clock have references of their own, and give them up as
  // distributeClockLocked hands them the new one.
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  m_clockFilter = owner;
  m_clockChosen = true;
  distributeClockLocked();
}

HRESULT CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(&m_graphLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  m_clockFilter = nullptr;
  for (const Entry& e : m_filters) {
    // Remembered so that removeLocked can take the clock away from all filters when this filter
    // leaves.
    if (pClock && sameObject(e.filter, pClock)) m_clockFilter = e.filter;
  }
  m_clockChosen = true;  // NULL too: the graph then runs without a clock
  distributeClockLocked();
  return S_OK;
}

HRESULT CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  *pClock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

HRESULT CFilterGraph::SetDefaultSyncSource() {
  CAutoLock lock(&m_graphLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  chooseClockLocked();
  return S_OK;
}

// ---- state changes

void CFilterGraph::resetCompletion(int renderers) {
  std::lock_guard<std::mutex> lock(m_eventMu);
  m_renderers = renderers;
  m_completed.clear();
  m_completeSent = false;
  m_completionCode = 0;
}

HRESULT CFilterGraph::pauseLocked() {
  const auto order = downstreamFirstLocked();
  if (m_state == State_Stopped) {
    // A clock set by the program, null included, is respected; a choice is made only if none
    // stands. The clock must be settled before the filters pause and run.
    if (!m_clockChosen) chooseClockLocked();
    int renderers = 0;
    for (auto& f : order)
      if (isRenderer(f.get())) ++renderers;
    resetCompletion(renderers);
    m_everRun = false;
  } else if (m_state == State_Running && m_pClock) {
    // Kept for runLocked, which moves the start on by the time spent paused. A second Pause does
    // not overwrite it, because the state is then no longer running.
    m_pClock->GetTime(&m_pausedAt);
  }
  bool intermediate = false;
  for (auto& f : order) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      // One failure takes the whole graph back to stopped, so Stop goes to every filter, including
      // those not yet paused. The caller gets the pause error; the results of Stop are dropped.
      for (auto& g : order) g->Stop();
      m_state = State_Stopped;
      return hr;
    }
    // A filter still on its way to paused does not hold up the others. The caller sees S_FALSE and
    // can wait for the end of the transition with GetState.
    if (hr == S_FALSE) intermediate = true;
  }
  m_state = State_Paused;
  return intermediate ? S_FALSE : S_OK;
}

HRESULT CFilterGraph::runLocked(REFERENCE_TIME tStart, bool startGiven) {
  bool intermediate = false;
  if (m_state == State_Stopped) {
    HRESULT hr = pauseLocked();
    if (FAILED(hr)) return hr;
    intermediate = hr == S_FALSE;
  }
  // Returns before m_tStart is touched, so a second Run neither shifts the time base nor calls the
  // filters.
  if (m_state == State_Running) return S_OK;
  if (startGiven) {
    m_tStart = tStart;
  } else if (m_pClock) {
    // Example for a resume: with a start of 10,000,000, paused at 30,000,000 and run again at
    // 50,000,000, the start becomes 30,000,000, and stream time is 20,000,000 at both moments.
    // After a stop, pauseLocked has cleared m_everRun, so the run starts afresh, kRunLeadTime
    // after the current time.
    REFERENCE_TIME now = 0;
    m_pClock->GetTime(&now);
    // A resumed stream keeps its time: the start moves on by the time spent paused.
    m_tStart = m_everRun ? m_tStart + (now - m_pausedAt) : now + kRunLeadTime;
  } else {
    m_tStart = 0;
  }
  const auto order = downstreamFirstLocked();
  for (auto& f : order) {
    HRESULT hr = f->Run(m_tStart);
    if (FAILED(hr)) {
      stopLocked();
      return hr;
    }
    if (hr == S_FALSE) intermediate = true;
  }
  m_everRun = true;
  m_state = State_Running;
  return intermediate ? S_FALSE : S_OK;
}

HRESULT CFilterGraph::stopLocked() {
  const auto order = downstreamFirstLocked();
  HRESULT result = S_OK;
  // A running graph goes down through paused, all filters first, before any is stopped. Stop then
  // reaches every filter even after a failure; the first error is returned and the graph counts as
  // stopped either way.
  if (m_state == State_Running)
    for (auto& f : order) f->Pause();
  for (auto& f : order) {
    HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  m_state = State_Stopped;
  return result;
}

HRESULT CFilterGraph::Run() {
  CAutoLock lock(&m_graphLock);
  return runLocked(0, false);
}

HRESULT CFilterGraph::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_graphLock);
  // The caller's start is used as given, also on a resume, so the caller has to account for the
  // time spent paused.
  return runLocked(tStart, true);
}

HRESULT CFilterGraph::Pause() {
  CAutoLock lock(&m_graphLock);
  return pauseLocked();
}

HRESULT CFilterGraph::Stop() {
  CAutoLock lock(&m_graphLock);
  return stopLocked();
}

HRESULT CFilterGraph::StopWhenReady() {
  CAutoLock lock(&m_graphLock);
  HRESULT hr = pauseLocked();
  if (FAILED(hr)) return hr;
  return stopLocked();
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    CAutoLock lock(&m_graphLock);
    *pfs = m_state;
    filters = snapshotLocked();
  }
  // The filters still completing a transition (a renderer waiting for its first sample) answer
  // VFW_S_STATE_INTERMEDIATE once the time is up; they are asked without the graph lock so a
  // state change from another thread is not held up.
  const std::int64_t deadline = win32::deadlineAfterMs(static_cast<std::uint32_t>(msTimeout));
  HRESULT result = S_OK;
  for (auto& f : filters) {
    // The filters share one deadline: if the first uses 60 of 100 ms, the next is asked with about
    // 40. Once the time is up the rest are still asked, with 0. The cap just below INFINITE keeps
    // a long finite wait from turning into an endless one.
    DWORD left = INFINITE;
    if (deadline != win32::kNoDeadline) {
      const std::int64_t ticks = std::max<std::int64_t>(0, deadline - win32::monotonicNow());
      left = static_cast<DWORD>(std::min<std::int64_t>(ticks / win32::kTicksPerMs, INFINITE - 1));
    }
    FILTER_STATE fs;
    HRESULT hr = f->GetState(left, &fs);
    if (FAILED(hr)) return hr;
    // An unfinished transition outranks a filter that cannot cue, whichever order they answer in.
    // A real failure ends the loop at once.
    if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
    else if (hr == VFW_S_CANT_CUE && result == S_OK) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  OAFilterState fs = State_Stopped;
  // The other overload casts the timeout back to unsigned, so INFINITE survives the trip through
  // LONG.
  HRESULT hr = GetState(static_cast<LONG>(dwMilliSecsTimeout), &fs);
  *State = static_cast<FILTER_STATE>(fs);
  return hr;
}

// ---- events

void CFilterGraph::queueEventLocked(const Event& e) {
  if (m_notifyFlags & AM_MEDIAEVENT_NONOTIFY) {
    // Nothing is queued; the handle still tells the end of the stream.
    if (e.code == EC_COMPLETE) SetEvent(m_hEvent);
    return;
  }
  m_events.push_back(e);
  // There are two kinds of waiters: programs waiting on the handle, and threads inside GetEvent or
  // WaitForCompletion waiting on the condition variable. Both need the wake-up.
  SetEvent(m_hEvent);
  m_eventCv.notify_all();
}

HRESULT CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  std::lock_guard<std::mutex> lock(m_eventMu);
  if (EventCode == EC_COMPLETE && m_defaultComplete) {
    // One EC_COMPLETE for the program once every renderer has sent its own.
    m_completed.insert(EventParam2);
    // With two renderers the first completion is just recorded and the second queues the single
    // event. If no renderer was counted, the first completion is enough. Later ones are swallowed
    // until resetCompletion starts a new round.
    if (!m_completeSent && static_cast<int>(m_completed.size()) >= m_renderers) {
      m_completeSent = true;
      m_completionCode = EC_COMPLETE;
      queueEventLocked(Event{EC_COMPLETE, S_OK, 0});
    }
    m_eventCv.notify_all();
    return S_OK;
  }
  // On this path the first ending code stays: a user abort after an error abort does not replace
  // it. EC_COMPLETE comes through here when its default handling is cancelled, so one filter's
  // completion then already ends WaitForCompletion.
  if ((EventCode == EC_COMPLETE || EventCode == EC_ERRORABORT || EventCode == EC_USERABORT) && m_completionCode == 0)
    m_completionCode = EventCode;
  queueEventLocked(Event{EventCode, EventParam1, EventParam2});
  m_eventCv.notify_all();
  return S_OK;
}

HRESULT CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
  if (!hEvent) return E_POINTER;
  *hEvent = reinterpret_cast<OAEVENT>(m_hEvent);
  return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
  *lEventCode = 0;
  *lParam1 = *lParam2 = 0;
  std::unique_lock<std::mutex> lock(m_eventMu);
  const std::int64_t deadline = win32::deadlineAfterMs(static_cast<std::uint32_t>(msTimeout));
  // The condition is needed because Notify also wakes waiters when it queued nothing, as for the
  // first of two completions. When the time runs out the outputs stay zero.
  if (!win32::currentClock().waitUntil(lock, m_eventCv, deadline, [&] { return !m_events.empty(); })) return E_ABORT;
  const Event e = m_events.front();
  m_events.pop_front();
  // Reset under m_eventMu and only when the queue is empty: otherwise a program waiting on the
  // handle would sleep with events left, or lose the signal of an event arriving in between.
  if (m_events.empty()) ResetEvent(m_hEvent);
  *lEventCode = e.code;
  *lParam1 = e.param1;
  *lParam2 = e.param2;
  return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  {
    // The graph lock is held for this check alone. Keeping it during the wait would block Stop and
    // Pause from other threads until the stream ended.
    CAutoLock lock(&m_graphLock);
    if (m_state != State_Running) return VFW_E_WRONG_STATE;
  }
  std::unique_lock<std::mutex> lock(m_eventMu);
  const std::int64_t deadline = win32::deadlineAfterMs(static_cast<std::uint32_t>(msTimeout));
  // Waits for the code, not for a queued event, so the event is still there for GetEvent
  // afterwards. The code stays set until the next pause from stopped, and a call after the end of
  // the stream returns at once.
  if (!win32::currentClock().waitUntil(lock, m_eventCv, deadline, [&] { return m_completionCode != 0; }))
    return E_ABORT;
  *pEvCode = m_completionCode;
  return S_OK;
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
  std::lock_guard<std::mutex> lock(m_eventMu);
  // With this off, Notify queues each filter's EC_COMPLETE as it arrives instead of merging them
  // into one. Other codes have no default handling here and are accepted without effect.
  if (lEvCode == EC_COMPLETE) m_defaultComplete = false;
  return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  std::lock_guard<std::mutex> lock(m_eventMu);
  if (lEvCode == EC_COMPLETE) m_defaultComplete = true;
  return S_OK;
}

HRESULT CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
  // Kept for the caller; no window messages are posted here (programs wait on the handle).
  std::lock_guard<std::mutex> lock(m_eventMu);
  m_notifyWindow = hwnd;
  m_notifyMessage = lMsg;
  m_notifyInstance = lInstanceData;
  return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  if (lNoNotifyFlags != 0 && lNoNotifyFlags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_eventMu);
  m_notifyFlags = lNoNotifyFlags;
  // Events still waiting are dropped and the handle is cleared, so that from now on a signal means
  // the end of the stream. Turning notification back on does not bring the dropped events back.
  if (lNoNotifyFlags == AM_MEDIAEVENT_NONOTIFY) {
    m_events.clear();
    ResetEvent(m_hEvent);
  }
  return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_eventMu);
  *lplNoNotifyFlags = m_notifyFlags;
  return S_OK;
}

// ---- forwarding to the filters

template <typename F>
HRESULT CFilterGraph::forwardFirst(REFIID iid, F call) {
  // Asks the filters downstream first and stops at the first success, so a renderer answers before
  // a source. The lock covers only the making of the list; references keep the filters alive
  // during the calls. The result is E_NOTIMPL if no filter has the interface, otherwise the last
  // failure.
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    CAutoLock lock(&m_graphLock);
    filters = downstreamFirstLocked();
  }
  HRESULT result = E_NOTIMPL;
  for (auto& f : filters) {
    ComPtr<IUnknown> itf;
    if (FAILED(f->QueryInterface(iid, itf.putVoid())) || !itf) continue;
    HRESULT hr = call(itf.get());
    if (SUCCEEDED(hr)) return hr;
    result = hr;
  }
  return result;
}

// Calls every filter that has the interface, whatever the earlier ones answered. A single success
// makes the result S_OK; if all fail, the first failure other than E_NOTIMPL is returned.
template <typename F>
HRESULT CFilterGraph::forwardAll(REFIID iid, F call) {
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    CAutoLock lock(&m_graphLock);
    filters = downstreamFirstLocked();
  }
  HRESULT failure = E_NOTIMPL;
  bool any = false;
  for (auto& f : filters) {
    ComPtr<IUnknown> itf;
    if (FAILED(f->QueryInterface(iid, itf.putVoid())) || !itf) continue;
    HRESULT hr = call(itf.get());
    if (SUCCEEDED(hr)) any = true;
    else if (failure == E_NOTIMPL) failure = hr;
  }
  return any ? S_OK : failure;
}

// The IUnknown pointer really holds the address of the interface that was queried, so it goes back
// through void* with no adjustment. The identifier passed to forwardFirst or forwardAll must
// therefore match the interface named in the macro.
#define DTV_SEEK(call) [&](IUnknown* u) { return static_cast<IMediaSeeking*>(static_cast<void*>(u))->call; }
#define DTV_AUDIO(call) [&](IUnknown* u) { return static_cast<IBasicAudio*>(static_cast<void*>(u))->call; }

HRESULT CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  // What every filter that seeks can do.
  DWORD caps = ~0u;
  // Starts with all bits set, and each filter that answers clears the ones it lacks: 0x7 and 0x5
  // leave 0x5. If none answers, the caller gets 0 rather than the untouched full mask.
  HRESULT hr = forwardAll(IID_IMediaSeeking, [&](IUnknown* u) {
    DWORD c = 0;
    HRESULT r = static_cast<IMediaSeeking*>(static_cast<void*>(u))->GetCapabilities(&c);
    if (SUCCEEDED(r)) caps &= c;
    return r;
  });
  *pCapabilities = SUCCEEDED(hr) ? caps : 0;
  return hr;
}

HRESULT CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD caps = 0;
  HRESULT hr = GetCapabilities(&caps);
  if (FAILED(hr)) return hr;
  // Asking for 0x3 where only 0x1 is available leaves 0x1 and returns S_FALSE; no match at all is
  // E_FAIL. Asking for nothing is S_OK.
  const DWORD wanted = *pCapabilities;
  *pCapabilities = wanted & caps;
  if (*pCapabilities == wanted) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT CFilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return forwardFirst(IID_IMediaSeeking, DTV_SEEK(IsFormatSupported(pFormat)));
}

HRESULT CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CFilterGraph::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  *pFormat = m_timeFormat;
  return S_OK;
}

HRESULT CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  CAutoLock lock(&m_graphLock);
  return *pFormat == m_timeFormat ? S_OK : S_FALSE;
}

HRESULT CFilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  HRESULT hr = forwardAll(IID_IMediaSeeking, DTV_SEEK(SetTimeFormat(pFormat)));
  // Media time is accepted even when no filter seeks or takes it; any other format needs at least
  // one filter that agrees. The lock is taken afterwards because forwardAll calls the filters
  // without it.
  if (FAILED(hr) && *pFormat != TIME_FORMAT_MEDIA_TIME) return hr;
  CAutoLock lock(&m_graphLock);
  m_timeFormat = *pFormat;
  return S_OK;
}

HRESULT CFilterGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  // Values that are read come from the first filter that answers and are not combined, so with
  // several seeking filters the one furthest downstream that succeeds decides.
  return forwardFirst(IID_IMediaSeeking, DTV_SEEK(GetDuration(pDuration)));
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  return forwardFirst(IID_IMediaSeeking, DTV_SEEK(GetStopPosition(pStop)));
}

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  return forwardFirst(IID_IMediaSeeking, DTV_SEEK(GetCurrentPosition(pCurrent)));
}

HRESULT CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                        const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  return forwardFirst(IID_IMediaSeeking, DTV_SEEK(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat)));
}

HRESULT CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  // The same two variables go to each filter in turn, so a value one filter writes back is what
  // the next one reads.
  return forwardAll(IID_IMediaSeeking, DTV_SEEK(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags)));
}

HRESULT CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return forwardFirst(IID_IMediaSeeking, DTV_SEEK(GetPositions(pCurrent, pStop)));
}

HRESULT CFilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return forwardFirst(IID_IMediaSeeking, DTV_SEEK(GetAvailable(pEarliest, pLatest)));
}

HRESULT CFilterGraph::SetRate(double dRate) {
  // Zero is refused before any filter is called; negative rates are passed on for the filters to
  // decide.
  if (dRate == 0.0) return E_INVALIDARG;
  return forwardAll(IID_IMediaSeeking, DTV_SEEK(SetRate(dRate)));
}

HRESULT CFilterGraph::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  return forwardFirst(IID_IMediaSeeking, DTV_SEEK(GetRate(pdRate)));
}

HRESULT CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  return forwardFirst(IID_IMediaSeeking, DTV_SEEK(GetPreroll(pllPreroll)));
}

HRESULT CFilterGraph::put_Volume(LONG lVolume) {
  // In hundredths of a decibel: 0 is full volume, -600 is 6 dB lower and -10000 is silence. A
  // value out of range reaches no filter, so they cannot end up with different settings because of
  // it.
  if (lVolume < -10000 || lVolume > 0) return E_INVALIDARG;
  return forwardAll(IID_IBasicAudio, DTV_AUDIO(put_Volume(lVolume)));
}

HRESULT CFilterGraph::get_Volume(LONG* plVolume) {
  if (!plVolume) return E_POINTER;
  return forwardFirst(IID_IBasicAudio, DTV_AUDIO(get_Volume(plVolume)));
}

HRESULT CFilterGraph::put_Balance(LONG lBalance) {
  // Also hundredths of a decibel, with 0 as the centre; negative values turn down the right
  // channel, positive ones the left.
  if (lBalance < -10000 || lBalance > 10000) return E_INVALIDARG;
  return forwardAll(IID_IBasicAudio, DTV_AUDIO(put_Balance(lBalance)));
}

HRESULT CFilterGraph::get_Balance(LONG* plBalance) {
  if (!plBalance) return E_POINTER;
  return forwardFirst(IID_IBasicAudio, DTV_AUDIO(get_Balance(plBalance)));
}

#undef DTV_SEEK
#undef DTV_AUDIO

}  // namespace graph_manager


namespace dshow {

using graph_manager::CFilterGraph;

CUnknown* createFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* graph = new CFilterGraph(pUnk, &hr);
  if (FAILED(hr)) {
    // A graph whose event handle could not be created is deleted directly, as no reference has
    // been handed out yet. On success *phr is not written, so the caller should set it beforehand.
    delete graph;
    if (phr) *phr = hr;
    return nullptr;
  }
  return graph;
}

}  // namespace dshow
