// Media samples and allocators: CMediaSample (a buffer with its times and flags, returned to its
// allocator when the last reference goes), CBaseAllocator (the commit/decommit protocol, the free
// list and the blocking GetBuffer) and CMemAllocator (buffers in ordinary memory).
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/cunknown.h"
#include "platform/dshow/interfaces.h"

DEFINE_GUID(CLSID_MemoryAllocator, 0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45);

class CBaseAllocator;

class CMediaSample : public IMediaSample, public CBaseObject {
 public:
  CMediaSample(ObjectName pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr, LONG length = 0);
  ~CMediaSample() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  // The last reference hands the buffer back to its allocator (the sample itself lives on there).
  ULONG Release() override;

  HRESULT SetPointer(BYTE* pBuffer, LONG cBytes);
  HRESULT GetPointer(BYTE** ppBuffer) override;
  LONG GetSize() override;
  HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL bIsPreroll) override;
  LONG GetActualDataLength() override;
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;
  HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

 protected:
  friend class CBaseAllocator;

  enum : DWORD {
    Sample_SyncPoint = 0x01,
    Sample_Preroll = 0x02,
    Sample_Discontinuity = 0x04,
    Sample_TypeChanged = 0x08,
    Sample_TimeValid = 0x10,
    Sample_MediaTimeValid = 0x20,
    Sample_StopValid = 0x100,
  };
  // Back to the state of a fresh buffer (GetBuffer hands out only clean samples).
  void ResetProperties();

  DWORD m_dwFlags = 0;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  BYTE* m_pBuffer;
  LONG m_lActual;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;
  std::atomic<LONG> m_cRef{0};
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(ObjectName pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseAllocator() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Refused while committed (VFW_E_ALREADY_COMMITTED) or while samples are still out
  // (VFW_E_BUFFERS_OUTSTANDING); an alignment that is not a power of two is VFW_E_BADALIGN.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  // Allocates the buffers (VFW_E_SIZENOTSET before SetProperties); cancels a pending decommit.
  HRESULT Commit() override;
  // Wakes every GetBuffer waiter with VFW_E_NOT_COMMITTED; the memory goes when the last
  // outstanding sample comes back.
  HRESULT Decommit() override;
  // Blocks until a buffer is free, unless AM_GBF_NOWAIT (then VFW_E_TIMEOUT).
  HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                    DWORD dwFlags) override;
  HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

  // Samples handed out and not yet returned.
  LONG OutstandingBuffers();

 protected:
  // Called with the allocator lock held: make m_lCount buffers of m_lSize bytes / drop them all.
  virtual HRESULT Alloc() = 0;
  virtual void Free() = 0;

  std::mutex m_lock;
  std::condition_variable m_freeChanged;
  std::vector<CMediaSample*> m_lFree;  // samples not handed out
  LONG m_lAllocated = 0;               // samples in existence
  LONG m_lCount = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 1;
  LONG m_lPrefix = 0;
  bool m_bChanged = false;
  bool m_bCommitted = false;
  bool m_bDecommitInProgress = false;
};

class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(ObjectName pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;

  // Rounds the buffer size so that every buffer starts on the alignment after its prefix.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

  // Class-factory entry (CLSID_MemoryAllocator).
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 protected:
  HRESULT Alloc() override;
  void Free() override;

 private:
  void FreeMemory();
  BYTE* m_memory = nullptr;  // every buffer, from win32::allocateZeroed
  std::size_t m_memoryBytes = 0;
};
