// The filter graph manager's class, as its sources share it: filter_graph.cpp (the filter list, the
// clock, state changes, events, forwarding) and filter_graph_chains.cpp (connections, Render and
// the chains).
#pragma once

#include "platform/dshow/filter_graph.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dshow/com_ptr.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/com/com.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/refclock.h"
#include "platform/win32/clock.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"

namespace graph_manager {

using dshow::ComPtr;

// The first Run starts the stream this far ahead of the clock, so every filter has been told to
// run before the first sample is due.
constexpr REFERENCE_TIME kRunLeadTime = 10 * 10'000;  // 10 ms
// Render follows chains of filters this deep at most.
constexpr int kMaxRenderDepth = 32;


// The pins of a filter, referenced.
std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* filter);
PIN_DIRECTION directionOf(IPin* pin);
ComPtr<IPin> peerOf(IPin* pin);
ComPtr<IBaseFilter> ownerOf(IPin* pin);
// Unconnected pins of one direction.
std::vector<ComPtr<IPin>> freePins(IBaseFilter* filter, PIN_DIRECTION dir);
bool sameObject(IUnknown* a, IUnknown* b);
// A terminal that takes every type (a null renderer or terminal): no output pins and an input
// that accepts a major type no real stream carries. Render hands a pin to one only when nothing
// more fitting takes it.
bool takesEverything(IBaseFilter* filter);
// The media types `out` offers, in its order.
std::vector<std::pair<GUID, GUID>> offeredTypes(IPin* out);

struct Event {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class CFilterGraph;

class CEnumFilters final : public CUnknown, public IEnumFilters {
 public:
  CEnumFilters(CFilterGraph* graph, std::size_t position, LONG version);
  ~CEnumFilters() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IEnumFilters) return GetInterface(static_cast<IEnumFilters*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override;
  HRESULT Skip(ULONG cFilters) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFilters** ppEnum) override;

 private:
  CFilterGraph* m_graph;
  std::size_t m_position;
  LONG m_version;
};

class CFilterGraph final : public CUnknown,
                           public IFilterGraph2,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IMediaFilter,
                           public IMediaSeeking,
                           public IBasicAudio,
                           public IFilterChain {
 public:
  CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
  ~CFilterGraph() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  HRESULT RemoveFilter(IBaseFilter* pFilter) override;
  HRESULT EnumFilters(IEnumFilters** ppEnum) override;
  HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Reconnect(IPin* ppin) override { return ReconnectEx(ppin, nullptr); }
  HRESULT Disconnect(IPin* ppin) override;
  HRESULT SetDefaultSyncSource() override;
  // IGraphBuilder
  HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override;
  HRESULT Render(IPin* ppinOut) override;
  HRESULT RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }
  // IFilterGraph2
  HRESULT AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                    IBaseFilter** ppFilter) override;
  HRESULT ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) override;

  // IDispatch (no type information here)
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, void*, void*, UINT*) override { return E_NOTIMPL; }

  // IMediaControl (Stop and Pause serve IMediaFilter too)
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override;
  HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
  HRESULT AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT StopWhenReady() override;

  // IMediaEvent / IMediaEventEx
  HRESULT GetEventHandle(OAEVENT* hEvent) override;
  HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  HRESULT CancelDefaultHandling(LONG lEvCode) override;
  HRESULT RestoreDefaultHandling(LONG lEvCode) override;
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
  HRESULT SetNotifyFlags(LONG lNoNotifyFlags) override;
  HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // IMediaEventSink
  HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaFilter (the graph as one filter)
  HRESULT GetClassID(CLSID* pClsID) override {
    if (!pClsID) return E_POINTER;
    *pClsID = CLSID_FilterGraph;
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  HRESULT SetSyncSource(IReferenceClock* pClock) override;
  HRESULT GetSyncSource(IReferenceClock** pClock) override;

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* pCapabilities) override;
  HRESULT CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT IsFormatSupported(const GUID* pFormat) override;
  HRESULT QueryPreferredFormat(GUID* pFormat) override;
  HRESULT GetTimeFormat(GUID* pFormat) override;
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT SetTimeFormat(const GUID* pFormat) override;
  HRESULT GetDuration(LONGLONG* pDuration) override;
  HRESULT GetStopPosition(LONGLONG* pStop) override;
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                            const GUID* pSourceFormat) override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT SetRate(double dRate) override;
  HRESULT GetRate(double* pdRate) override;
  HRESULT GetPreroll(LONGLONG* pllPreroll) override;

  // IFilterChain
  HRESULT StartChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) override;
  HRESULT PauseChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) override;
  HRESULT StopChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) override;
  HRESULT RemoveChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) override;

  // IBasicAudio
  HRESULT put_Volume(LONG lVolume) override;
  HRESULT get_Volume(LONG* plVolume) override;
  HRESULT put_Balance(LONG lBalance) override;
  HRESULT get_Balance(LONG* plBalance) override;

 private:
  friend class CEnumFilters;
  struct Entry {
    IBaseFilter* filter;  // referenced
    std::u16string name;
  };

  IFilterGraph* asGraph() { return static_cast<IFilterGraph2*>(this); }
  bool inGraphLocked(IBaseFilter* filter) const;
  bool nameTakenLocked(const std::u16string& name) const;
  std::vector<ComPtr<IBaseFilter>> snapshotLocked() const;
  // Every filter before the filters upstream of it (renderers first), else in the order added.
  std::vector<ComPtr<IBaseFilter>> downstreamFirstLocked() const;
  static bool isRenderer(IBaseFilter* filter);

  HRESULT pauseLocked();
  HRESULT runLocked(REFERENCE_TIME tStart, bool startGiven);
  HRESULT stopLocked();
  void chooseClockLocked();
  void distributeClockLocked();
  void clearClockLocked();
  void disconnectAllPins(IBaseFilter* filter);
  void resetCompletion(int renderers);
  void queueEventLocked(const Event& e);

  // The chain from `start` to `end` (see IFilterChain), downstream first; empty when a filter is not
  // in the graph or `end` is not downstream of `start`.
  std::vector<ComPtr<IBaseFilter>> chainLocked(IBaseFilter* start, IBaseFilter* end) const;
  HRESULT removeLocked(IBaseFilter* filter);
  HRESULT stopChainLocked(const std::vector<ComPtr<IBaseFilter>>& chain);
  // Calls `change` with the chain from `start` to `end` under the graph lock.
  template <typename F>
  HRESULT onChain(IBaseFilter* start, IBaseFilter* end, F change);

  HRESULT connectThroughLocked(IPin* out, IPin* in);
  HRESULT renderLocked(IPin* out, int depth, std::vector<CLSID>& chain);
  HRESULT renderThroughLocked(IPin* out, IBaseFilter* next, int depth, std::vector<CLSID>& chain);

  template <typename F>
  HRESULT forwardFirst(REFIID iid, F call);
  template <typename F>
  HRESULT forwardAll(REFIID iid, F call);

  CCritSec m_graphLock;
  std::vector<Entry> m_filters;
  LONG m_version = 1;
  FILTER_STATE m_state = State_Stopped;
  bool m_everRun = false;
  IReferenceClock* m_pClock = nullptr;  // referenced
  IBaseFilter* m_clockFilter = nullptr;  // the filter that is the clock, if any (not referenced)
  bool m_clockChosen = false;            // by SetSyncSource, SetDefaultSyncSource or the first pause
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_pausedAt = 0;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;

  std::mutex m_eventMu;
  std::condition_variable m_eventCv;
  std::deque<Event> m_events;
  HANDLE m_hEvent = nullptr;  // manual reset: set while the queue holds events
  LONG m_notifyFlags = 0;
  OAHWND m_notifyWindow = 0;
  LONG m_notifyMessage = 0;
  LONG_PTR m_notifyInstance = 0;
  bool m_defaultComplete = true;
  int m_renderers = 0;
  std::set<LONG_PTR> m_completed;
  bool m_completeSent = false;
  LONG m_completionCode = 0;  // set when the stream ended (EC_COMPLETE) or was aborted
};

}  // namespace graph_manager
