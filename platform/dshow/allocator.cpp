/*
 * Hands out media samples from a pool of buffers and takes them back when their last reference
 * goes. A client sets the properties, commits, then calls GetBuffer(), which takes a sample off
 * m_lFree, gives it one reference and adds one to the allocator. The sample's last Release() runs
 * ReleaseBuffer(), which puts it back on the list and drops the allocator's reference. Decommit()
 * frees the buffers at once if all are home; otherwise the last sample to return sets that off.
 * m_lock guards the list, the counts and the commit flags.
 */
#include "platform/dshow/allocator.h"

#include <cstdint>

#include "platform/win32/clock.h"
#include "platform/win32/zeroed_memory.h"

// ---- CMediaSample

CMediaSample::CMediaSample(ObjectName pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer, LONG length)
    : CBaseObject(pName), m_pBuffer(pBuffer), m_lActual(length), m_cbBuffer(length), m_pAllocator(pAllocator) {
  // Success is not written, so *phr must hold it beforehand. The sample starts with no references:
  // it belongs to the free list until GetBuffer() gives it one.
  if (phr && !pAllocator) *phr = E_OUTOFMEMORY;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSample || riid == IID_IUnknown) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CMediaSample::Release() {
  // Acquire-release order makes what other holders wrote to the sample visible to the thread that
  // drops the last reference, before the buffer goes round again.
  const LONG left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // Nothing of this sample may be touched after the hand-back: the allocator may go with it.
    if (m_pMediaType) {
      DeleteMediaType(m_pMediaType);
      m_pMediaType = nullptr;
    }
    m_dwFlags = 0;
    m_pAllocator->ReleaseBuffer(this);
  }
  // left is a local, so it can still be returned when ReleaseBuffer() has deleted this sample.
  return static_cast<ULONG>(left);
}

void CMediaSample::ResetProperties() {
  m_dwFlags = 0;
  m_Start = m_End = 0;
  m_MediaStart = m_MediaEnd = 0;
  // The whole capacity counts as data until the writer sets a length; the bytes themselves are not
  // cleared.
  m_lActual = m_cbBuffer;
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
}

HRESULT CMediaSample::SetPointer(BYTE* pBuffer, LONG cBytes) {
  if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = pBuffer;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

LONG CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  // A start of 1000 without a stop gives 1000 to 1001 and VFW_S_NO_STOP_TIME. That is a success
  // code, so callers who test with SUCCEEDED() see a span one unit long.
  if (!(m_dwFlags & Sample_StopValid)) {
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_End;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart) {
    // No start time: the sample carries no time at all.
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= Sample_TimeValid;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_StopValid;
  } else {
    m_dwFlags &= ~Sample_StopValid;
  }
  return S_OK;
}

// The answer is S_OK or S_FALSE. Both are success codes, so SUCCEEDED() is true either way;
// compare with S_OK. IsPreroll() and IsDiscontinuity() work the same.
HRESULT CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  if (bIsSyncPoint) m_dwFlags |= Sample_SyncPoint;
  else m_dwFlags &= ~Sample_SyncPoint;
  return S_OK;
}

HRESULT CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetPreroll(BOOL bIsPreroll) {
  if (bIsPreroll) m_dwFlags |= Sample_Preroll;
  else m_dwFlags &= ~Sample_Preroll;
  return S_OK;
}

LONG CMediaSample::GetActualDataLength() { return m_lActual; }

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

// Gives out a copy that the caller has to free with DeleteMediaType(). S_FALSE with a null pointer
// means that the sample carries no format change.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  if (!pMediaType) {
    m_dwFlags &= ~Sample_TypeChanged;
    return S_OK;
  }
  // The sample keeps its own copy. The old one is already gone, so running out of memory here
  // leaves the sample with no type, and the flag is cleared to match.
  m_pMediaType = CreateMediaType(pMediaType);
  if (!m_pMediaType) {
    m_dwFlags &= ~Sample_TypeChanged;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  if (bDiscontinuity) m_dwFlags |= Sample_Discontinuity;
  else m_dwFlags &= ~Sample_Discontinuity;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

// ---- CBaseAllocator

CBaseAllocator::CBaseAllocator(ObjectName pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk, phr) {}

// Free() is pure virtual and the derived part is gone by now, so a derived class has to release
// its buffers in its own destructor, as CMemAllocator does.
CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  std::lock_guard g(m_lock);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (static_cast<LONG>(m_lFree.size()) < m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
  const LONG align = pRequest->cbAlign;
  // A power of two has a single bit: 16 & 15 is 0, but 24 & 23 is 16, so 24 is refused.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = align;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = true;
  *pActual = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  std::lock_guard g(m_lock);
  *pProps = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  std::lock_guard g(m_lock);
  if (m_bCommitted) return S_OK;
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  // From here on, samples still out come back to the list without setting off Free().
  m_bDecommitInProgress = false;
  // Buffers kept from before a cancelled decommit are reused as they are.
  if (m_lAllocated == 0 || m_bChanged) {
    // Alloc() drops the old buffers first. No sample can be out here: either none exist, or
    // m_bChanged is set, which SetProperties() does only when all are home.
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bChanged = false;
  }
  m_bCommitted = true;
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  {
    std::lock_guard g(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    if (static_cast<LONG>(m_lFree.size()) == m_lAllocated) {
      Free();
    } else {
      m_bDecommitInProgress = true;
    }
  }
  m_freeChanged.notify_all();
  return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                  DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  {
    std::unique_lock lock(m_lock);
    // Woken by a returned buffer or by Decommit; a waiter leaves at once when the allocator is
    // decommitted, so a stopping filter never hangs here.
    win32::currentClock().waitUntil(lock, m_freeChanged, win32::kNoDeadline, [&] {
      return !m_bCommitted || !m_lFree.empty() || (dwFlags & AM_GBF_NOWAIT) != 0;
    });
    // Tested before the empty list, so a waiter woken by Decommit() gets VFW_E_NOT_COMMITTED and
    // not a time-out.
    if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
    if (m_lFree.empty()) return VFW_E_TIMEOUT;
    sample = m_lFree.back();
    m_lFree.pop_back();
    sample->ResetProperties();
    sample->m_cRef.store(1, std::memory_order_relaxed);
  }
  // Every outstanding sample keeps its allocator alive.
  AddRef();
  if (pStartTime) sample->SetTime(pStartTime, pEndTime);
  *ppBuffer = sample;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  auto* sample = static_cast<CMediaSample*>(pBuffer);
  {
    std::lock_guard g(m_lock);
    m_lFree.push_back(sample);
    // The count includes the sample just added, so Free() may delete that one too; it must not be
    // used below.
    if (m_bDecommitInProgress && static_cast<LONG>(m_lFree.size()) == m_lAllocated) {
      Free();
      m_bDecommitInProgress = false;
    }
  }
  m_freeChanged.notify_all();
  // Gives up the reference that GetBuffer() took. This may destroy the allocator, whose destructor
  // locks m_lock, so it stands after the guarded block and no member is touched after it.
  Release();
  return S_OK;
}

LONG CBaseAllocator::OutstandingBuffers() {
  std::lock_guard g(m_lock);
  return m_lAllocated - static_cast<LONG>(m_lFree.size());
}

// ---- CMemAllocator

CMemAllocator::CMemAllocator(ObjectName pName, LPUNKNOWN pUnk, HRESULT* phr) : CBaseAllocator(pName, pUnk, phr) {}

// Samples that are out hold a reference, so none is left out when the last reference destroys the
// allocator, and Free() finds them all on the list.
CMemAllocator::~CMemAllocator() {
  std::lock_guard g(m_lock);
  m_bCommitted = false;
  Free();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return new CMemAllocator(NAME("CMemAllocator"), pUnk, phr);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *pRequest;
  const LONG align = request.cbAlign;
  if (align > 0 && (align & (align - 1)) == 0 && request.cbBuffer > 0 && request.cbPrefix >= 0) {
    // Whole strides of the alignment, so buffer i + 1 starts aligned too.
    const std::int64_t unaligned = static_cast<std::int64_t>(request.cbBuffer) + request.cbPrefix;
    // With 1000 bytes, a prefix of 4 and an alignment of 16, 1004 is rounded up to a stride of
    // 1008, and the buffer size becomes 1004.
    const std::int64_t stride = (unaligned + align - 1) / align * align;
    if (stride - request.cbPrefix > INT32_MAX) return E_OUTOFMEMORY;
    request.cbBuffer = static_cast<LONG>(stride - request.cbPrefix);
  }
  return CBaseAllocator::SetProperties(&request, pActual);
}

HRESULT CMemAllocator::Alloc() {
  Free();
  const std::int64_t stride = static_cast<std::int64_t>(m_lSize) + m_lPrefix;
  // The extra m_lAlignment bytes leave room to move the first buffer up to its boundary. Four
  // strides of 1008 with an alignment of 16 take 4048 bytes.
  const std::int64_t total = stride * m_lCount + m_lAlignment;
  if (total > (std::int64_t{1} << 31)) return E_OUTOFMEMORY;
  // Zeroed by the system as it maps the pages in, where the block is large enough to be mapped
  // afresh: buffers a stream never fills all of are never touched beyond what it writes.
  m_memory = static_cast<BYTE*>(win32::allocateZeroed(static_cast<std::size_t>(total)));
  if (!m_memory) return E_OUTOFMEMORY;
  m_memoryBytes = static_cast<std::size_t>(total);
  try {
    m_lFree.reserve(static_cast<std::size_t>(m_lCount));
  } catch (const std::bad_alloc&) {
    FreeMemory();
    return E_OUTOFMEMORY;
  }
  // The first buffer (after its prefix) on the alignment; the strides keep the others there.
  const auto base = reinterpret_cast<std::uintptr_t>(m_memory);
  const auto align = static_cast<std::uintptr_t>(m_lAlignment);
  // For a block at address 1000 with a prefix of 4 and an alignment of 16, (1000 + 4 + 15) / 16 *
  // 16 is 1008, so p starts 8 bytes in and the prefix lies in the 4 bytes before it.
  const std::uintptr_t firstBuffer = (base + static_cast<std::uintptr_t>(m_lPrefix) + align - 1) / align * align;
  BYTE* p = m_memory + (firstBuffer - base);
  for (LONG i = 0; i < m_lCount; ++i) {
    HRESULT hr = S_OK;
    m_lFree.push_back(new CMediaSample(NAME("CMemAllocator sample"), this, &hr, p + stride * i, m_lSize));
    ++m_lAllocated;
  }
  return S_OK;
}

// Deletes just the samples on the list, so callers make sure that all are home before the block
// under them goes.
void CMemAllocator::Free() {
  for (CMediaSample* sample : m_lFree) delete sample;
  m_lFree.clear();
  m_lAllocated = 0;
  FreeMemory();
}

void CMemAllocator::FreeMemory() {
  win32::freeZeroed(m_memory, m_memoryBytes);
  m_memory = nullptr;
  m_memoryBytes = 0;
}
