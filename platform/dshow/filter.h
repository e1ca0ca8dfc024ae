// CBaseFilter: the state machine (stopped, paused, running) with Active/Inactive on the connected
// pins, the sync source, pin enumeration and the filter's place in its graph. A filter supplies
// GetPinCount and GetPin.
#pragma once

#include <string>

#include "platform/dshow/cunknown.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  // `pLock` is the filter lock, owned by the derived filter; every state change holds it.
  CBaseFilter(ObjectName pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT GetClassID(CLSID* pClsID) override;

  // IMediaFilter
  // Inactive on every connected pin (all are tried; the first failure is returned).
  HRESULT Stop() override;
  // From stopped: Active on every connected pin first; a failure leaves the filter stopped.
  HRESULT Pause() override;
  // Pauses first when stopped; keeps tStart as the stream time base, then Run on connected pins.
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  // References the new clock and releases the old one.
  HRESULT SetSyncSource(IReferenceClock* pClock) override;
  HRESULT GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  HRESULT EnumPins(IEnumPins** ppEnum) override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
  // The graph is not referenced (it owns the filter); a NULL graph leaves it.
  HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // What the derived filter supplies: its pins by position.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // Pins added or removed: enumerators made before see VFW_E_ENUM_OUT_OF_SYNC.
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { ++m_PinVersion; }

  BOOL IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped ? TRUE : FALSE;
  }
  BOOL IsStopped() { return m_State == State_Stopped ? TRUE : FALSE; }
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  // Time relative to the Run start on the sync source; VFW_E_NO_CLOCK without a clock.
  HRESULT StreamTime(REFERENCE_TIME& rtStream);
  // Sends an event to the graph (EC_COMPLETE carries this filter as its second parameter);
  // E_NOTIMPL outside a graph that takes events.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::u16string m_pName;  // the name the graph gave
  IFilterGraph* m_pGraph = nullptr;     // not referenced: the graph owns the filter
  IMediaEventSink* m_pSink = nullptr;   // the graph's event sink, not referenced either
  std::atomic<LONG> m_PinVersion{1};
};
