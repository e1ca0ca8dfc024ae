// The MPEG-2 demultiplexer's control interfaces: creating output pins by media type
// (IMpeg2Demultiplexer) and mapping packet identifiers to an output pin (IMPEG2PIDMap, with the
// IEnumPIDMap snapshot of the map).
#pragma once

#include "platform/dshow/interfaces.h"
#include "platform/ks/bdatypes.h"

DEFINE_GUID(IID_IMpeg2Demultiplexer, 0x436EEE9C, 0x264F, 0x4242, 0x90, 0xE1, 0x4E, 0x33, 0x0C, 0x10, 0x75, 0x12);
DEFINE_GUID(IID_IMPEG2PIDMap, 0xAFB6C2A1, 0x2C41, 0x11D3, 0x8A, 0x60, 0x00, 0x00, 0xF8, 0x1E, 0x0E, 0x4A);
DEFINE_GUID(IID_IEnumPIDMap, 0xAFB6C2A2, 0x2C41, 0x11D3, 0x8A, 0x60, 0x00, 0x00, 0xF8, 0x1E, 0x0E, 0x4A);

// One entry of the map, as IEnumPIDMap::Next hands it out: a packet identifier and the kind of
// content it is mapped as.
struct PID_MAP {
  ULONG ulPID;
  MEDIA_SAMPLE_CONTENT MediaSampleContent;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Follows the usual COM enumerator shape. The order of the virtual methods fixes the vtable
// layout, so reordering them or inserting one breaks binary callers.
struct IEnumPIDMap : IUnknown {
  virtual HRESULT Next(ULONG cRequest, PID_MAP* pPIDMap, ULONG* pcReceived) = 0;
  virtual HRESULT Skip(ULONG cRecords) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPIDMap** ppIEnumPIDMap) = 0;
};

struct IMPEG2PIDMap : IUnknown {
  // culPID is the number of entries in the pulPID array. One MediaSampleContent applies to the
  // whole array, so identifiers with different content need separate calls.
  virtual HRESULT MapPID(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT MediaSampleContent) = 0;
  virtual HRESULT UnmapPID(ULONG culPID, ULONG* pulPID) = 0;
  virtual HRESULT EnumPIDMap(IEnumPIDMap** pIEnumPIDMap) = 0;
};

struct IMpeg2Demultiplexer : IUnknown {
  // pszPinName is the handle for later: the two methods below find the pin by that name, not by
  // the IPin returned here.
  virtual HRESULT CreateOutputPin(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName, IPin** ppIPin) = 0;
  virtual HRESULT SetOutputPinMediaType(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT DeleteOutputPin(LPWSTR pszPinName) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
