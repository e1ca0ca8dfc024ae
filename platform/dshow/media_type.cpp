/*
 * Copies and frees media types in task memory, and builds CMediaType as an owner on top of that.
 * Each copy has its own format block and its own reference on pUnk, which FreeMediaType gives up
 * and clears, so a second call does nothing. CopyMediaType overwrites its target without freeing
 * what it held, so a target in use is freed first, as Set does.
 */
#include "platform/dshow/media_type.h"

#include <cstring>

#include "platform/dshow/taskmem.h"

namespace {

void clearMediaType(AM_MEDIA_TYPE& mt) { std::memset(static_cast<void*>(&mt), 0, sizeof(mt)); }

}  // namespace

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (!pSrc) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(dshow::taskAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pmt) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    dshow::taskFree(pmt);
    return nullptr;
  }
  return pmt;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  if (!pmtTarget || !pmtSource) return E_POINTER;
  if (pmtTarget == pmtSource) return S_OK;
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
    pmtTarget->pbFormat = static_cast<BYTE*>(dshow::taskAlloc(pmtSource->cbFormat));
    if (!pmtTarget->pbFormat) {
      // The reference on pUnk is taken only after the allocation succeeds. Left in place here, the
      // pointer would make a later FreeMediaType release a reference this copy never took.
      pmtTarget->cbFormat = 0;
      pmtTarget->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = nullptr;
  }
  if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) dshow::taskFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaType(*pmt);
  dshow::taskFree(pmt);
}

// ---- CMediaType

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
  InitMediaType();
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr) {
  clearMediaType(*this);
  // A failed copy shows only through `phr`; the object then has its types but no format block.
  HRESULT hr = CopyMediaType(this, &mt);
  if (phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& mt, HRESULT* phr) : AM_MEDIA_TYPE() {
  clearMediaType(*this);
  HRESULT hr = CopyMediaType(this, &mt);
  if (phr) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& mt) {
  Set(mt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
  Set(mt);
  return *this;
}

bool CMediaType::operator==(const CMediaType& mt) const {
  if (majortype != mt.majortype || subtype != mt.subtype || formattype != mt.formattype) return false;
  if (cbFormat != mt.cbFormat) return false;
  return cbFormat == 0 || std::memcmp(pbFormat, mt.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const CMediaType& mt) { return Set(static_cast<const AM_MEDIA_TYPE&>(mt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt) {
  // Must come first, since FreeMediaType would destroy the source when a type is set to itself.
  if (&mt == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &mt);
  return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    // lSampleSize keeps its old value: after SetSampleSize(188) and then SetSampleSize(0) it still
    // holds 188, but GetSampleSize returns 0.
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
  if (!AllocFormatBuffer(length)) return FALSE;
  if (length) std::memcpy(pbFormat, pFormat, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) dshow::taskFree(pbFormat);
  cbFormat = 0;
  pbFormat = nullptr;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (cbFormat == length && pbFormat) return pbFormat;
  auto* p = static_cast<BYTE*>(dshow::taskAlloc(length));
  // The old block is still attached, so a failed allocation leaves the type unchanged.
  if (!p) return nullptr;
  ResetFormatBuffer();
  pbFormat = p;
  cbFormat = length;
  return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (cbFormat == length && pbFormat) return pbFormat;
  auto* p = static_cast<BYTE*>(dshow::taskAlloc(length));
  if (!p) return nullptr;
  // Growing from 18 to 40 bytes copies 18 and leaves the other 22 for the caller to fill;
  // shrinking from 40 to 18 keeps the first 18.
  if (pbFormat) std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = p;
  cbFormat = length;
  return p;
}

void CMediaType::InitMediaType() {
  clearMediaType(*this);
  bFixedSizeSamples = TRUE;
  lSampleSize = 1;
}

BOOL CMediaType::IsPartiallySpecified() const {
  // A GUID_NULL subtype does not count here, although MatchesPartial treats it as a wildcard.
  return (majortype == GUID_NULL || formattype == GUID_NULL) ? TRUE : FALSE;
}

BOOL CMediaType::MatchesPartial(const CMediaType* pPartial) const {
  if (pPartial->majortype != GUID_NULL && majortype != pPartial->majortype) return FALSE;
  if (pPartial->subtype != GUID_NULL && subtype != pPartial->subtype) return FALSE;
  // Without a format type the format block is not compared either, so a partial type that gives
  // just MEDIATYPE_Video matches every video type.
  if (pPartial->formattype != GUID_NULL) {
    if (formattype != pPartial->formattype) return FALSE;
    if (cbFormat != pPartial->cbFormat) return FALSE;
    if (cbFormat && std::memcmp(pbFormat, pPartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}
