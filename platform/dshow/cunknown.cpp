/*
 * Keeps the process-wide count of live base objects and each object's own reference count, which
 * starts at zero, so a creator must add a reference before the matching release can delete the
 * object.
 */
#include "platform/dshow/cunknown.h"

std::atomic<LONG> CBaseObject::m_cObjects{0};

CBaseObject::CBaseObject(ObjectName pName) : m_pName(pName.get()) {
  m_cObjects.fetch_add(1, std::memory_order_relaxed);
}

CBaseObject::~CBaseObject() { m_cObjects.fetch_sub(1, std::memory_order_acq_rel); }

LONG CBaseObject::ObjectsActive() { return m_cObjects.load(std::memory_order_acquire); }

// The outer object is stored without AddRef, since counting it would form a cycle that keeps both
// alive.
CUnknown::CUnknown(ObjectName pName, LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CBaseObject(pName), m_pUnknown(pUnk ? pUnk : &m_inner) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // This hands out m_inner, not the owner, which would send an outer object back to itself.
  if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CUnknown::NonDelegatingRelease() {
  const LONG left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // A reference taken and dropped again during destruction must not delete us a second time.
    m_cRef.store(1, std::memory_order_relaxed);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}
