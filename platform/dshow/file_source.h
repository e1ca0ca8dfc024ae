// The asynchronous file source (CLSID_AsyncReader, "File Source (Async.)"): IFileSourceFilter
// opens a file (CreateFileW, shared for reading, held open while the filter lives); its one output
// pin "Output" offers the file's type (recognised from its first bytes: transport and program
// streams, MPEG-1 system streams, MPEG video and audio, AC-3, DTS, AVI, WAVE and MIDI files; else a
// plain byte stream) and does not push: the downstream pin pulls through
// IAsyncReader, asking for byte ranges by sample times (start and stop in bytes x 10,000,000).
#pragma once

#include "platform/com/memory.h"
#include "platform/dshow/cunknown.h"
#include "platform/dshow/interfaces.h"

DEFINE_GUID(CLSID_AsyncReader, 0xE436EBB5, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IAsyncReader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// Stream subtypes the source recognises.
DEFINE_GUID(MEDIASUBTYPE_MPEG1System, 0xE436EB84, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_Avi, 0xE436EB88, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_WAVE, 0xE436EB8B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IFileSourceFilter : IUnknown {
  // pmt NULL: the source finds the type itself.
  virtual HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  // The name in task memory (CoTaskMemFree); pmt (when given) receives a copy of the type.
  virtual HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};

struct IAsyncReader : IUnknown {
  virtual HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                   IMemAllocator** ppActual) = 0;
  // Queues a read into the sample, of the range its times give; completed by WaitForNext.
  virtual HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) = 0;
  // The next completed request: S_OK, S_FALSE when the read stopped short at the end of the
  // file, VFW_E_TIMEOUT, or VFW_E_WRONG_STATE while flushing (with the sample, if one was queued).
  virtual HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) = 0;
  virtual HRESULT SyncReadAligned(IMediaSample* pSample) = 0;
  // S_FALSE when fewer bytes than asked were left.
  virtual HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) = 0;
  virtual HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace dshow {

// IAsyncReader's sample times count bytes in these units.
inline constexpr REFERENCE_TIME kAsyncReaderByteUnits = 10'000'000;

// Class-factory entry (CLSID_AsyncReader).
CUnknown* createAsyncReader(LPUNKNOWN pUnk, HRESULT* phr);

}  // namespace dshow
