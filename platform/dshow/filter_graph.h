// The filter graph manager (CLSID_FilterGraph). It owns the filters added to it and answers:
//   IGraphBuilder / IFilterGraph2  add, remove (both ends of every connection broken), enumerate
//                                  (in the order added), find by name, connect (directly, else
//                                  through one filter already in the graph), render (with the
//                                  filters already in the graph, then registered filters that
//                                  take the pin's types, by merit (filter_mapper.h); a terminal
//                                  that takes every type only when nothing else fits),
//                                  disconnect one pin, reconnect
//   IMediaControl / IMediaFilter   state changes, renderers first (each filter is changed before
//                                  the filters upstream of it), the reference clock
//   IMediaEventEx / IMediaEventSink the event queue, with EC_COMPLETE sent once every renderer
//                                  has finished
//   IMediaSeeking, IBasicAudio     forwarded to the filters that have them
//   IFilterChain                   a chain of filters added to a running graph brought to the
//                                  graph's state (on the graph's start time), stopped, or
//                                  stopped and taken out, while the rest of the graph goes on
#pragma once

#include "platform/dshow/control.h"
#include "platform/dshow/cunknown.h"
#include "platform/dshow/interfaces.h"

DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IFilterGraph2, 0x36B73882, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
DEFINE_GUID(IID_IFilterChain, 0xDCFBDCF6, 0x0DC2, 0x45F5, 0x9A, 0xB2, 0x7C, 0x33, 0x0E, 0xA0, 0x9C, 0x29);

struct IMoniker;
struct IBindCtx;

// IFilterGraph2::RenderEx.
inline constexpr DWORD AM_RENDEREX_RENDERTOEXISTINGRENDERERS = 0x01;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
  virtual HRESULT Render(IPin* ppinOut) = 0;
  virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR hFile) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;
};

struct IFilterGraph2 : IGraphBuilder {
  virtual HRESULT AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                            IBaseFilter** ppFilter) = 0;
  virtual HRESULT ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) = 0;
};

// The chain runs from the start filter along connected output pins to the end filter (the start
// filter alone when the end is the start; every filter downstream of the start when the end is
// NULL). Its filters are changed downstream first. The upstream pins that feed the chain must take
// a connection while they stream (a demultiplexer's record output, a tee's outputs).
struct IFilterChain : IUnknown {
  virtual HRESULT StartChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) = 0;
  virtual HRESULT PauseChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) = 0;
  virtual HRESULT StopChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) = 0;
  // Stops the chain, breaks both ends of each of its connections and removes its filters.
  virtual HRESULT RemoveChain(IBaseFilter* pStartFilter, IBaseFilter* pEndFilter) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace dshow {

// Class-factory entry (CLSID_FilterGraph).
CUnknown* createFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);

}  // namespace dshow
