// The asynchronous file source. Lock order: the filter lock before m_mu (the request queue,
// never held across a call out), then m_fileMu (the file handle's position). The file is opened
// with CreateFileW, shared for reading, and held open until the filter goes; each read moves the
// handle's position and reads under m_fileMu, so requests from several threads never disturb each
// other; a request is read when it is queued and handed back in order.
#include "platform/dshow/file_source.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/dshow/allocator.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/clock.h"
#include "platform/win32/file.h"
#include "platform/win32/handle.h"

namespace {

// Recognising a file from its first bytes: the first rule that matches gives the type.
struct SniffRule {
  const GUID* subtype;
  bool (*matches)(const BYTE* head, std::size_t size);
};

// Transport packets are 188 bytes long, so a head of more than 188 bytes must show the 0x47 sync
// byte again at offset 188. A shorter file is judged by its first byte alone.
bool isTransportStream(const BYTE* h, std::size_t n) { return n >= 1 && h[0] == 0x47 && (n <= 188 || h[188] == 0x47); }
bool isPackHeader(const BYTE* h, std::size_t n) { return n >= 5 && h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == 0xBA; }
// The bits after the pack start code tell the two kinds apart: 01 on top means MPEG-2 (0x44 & 0xC0
// = 0x40), 0010 means MPEG-1 (0x21 & 0xF0 = 0x20). No byte passes both tests.
bool isMpeg2Program(const BYTE* h, std::size_t n) { return isPackHeader(h, n) && (h[4] & 0xC0) == 0x40; }
bool isMpeg1System(const BYTE* h, std::size_t n) { return isPackHeader(h, n) && (h[4] & 0xF0) == 0x20; }
// Bytes 4 to 7 hold the RIFF size and are not compared. The form name sits at offset 8, hence the
// 12 bytes needed.
bool isRiff(const BYTE* h, std::size_t n, const char* form) {
  return n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, form, 4) == 0;
}
bool isAvi(const BYTE* h, std::size_t n) { return isRiff(h, n, "AVI "); }
bool isWave(const BYTE* h, std::size_t n) { return isRiff(h, n, "WAVE"); }
bool isMidi(const BYTE* h, std::size_t n) { return n >= 4 && std::memcmp(h, "MThd", 4) == 0; }
// A video sequence header; MPEG-2 video follows it with a sequence extension.
bool isSequenceHeader(const BYTE* h, std::size_t n) { return n >= 4 && h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == 0xB3; }
// Searches the rest of the head for the extension's start code, beginning after the header's own.
// A sequence header with both quantiser matrices takes 140 bytes, so the 512 bytes Load reads
// reach past it.
bool hasSequenceExtension(const BYTE* h, std::size_t n) {
  for (std::size_t i = 4; i + 4 <= n; ++i)
    if (h[i] == 0 && h[i + 1] == 0 && h[i + 2] == 1 && h[i + 3] == 0xB5) return true;
  return false;
}
bool isMpeg2Video(const BYTE* h, std::size_t n) { return isSequenceHeader(h, n) && hasSequenceExtension(h, n); }
bool isMpeg1Video(const BYTE* h, std::size_t n) { return isSequenceHeader(h, n) && !hasSequenceExtension(h, n); }
// An MPEG audio frame header (layers I-III): the ID bit tells MPEG-1 from the MPEG-2 extension to
// lower rates; a leading ID3 tag is an MPEG-1 layer III file.
bool isMpegAudioFrame(const BYTE* h, std::size_t n) {
  // Needs eleven sync bits, a layer other than the reserved 00, and a bitrate index other than the
  // invalid 1111. FF FB 90 passes; an AAC ADTS header such as FF F1 fails because its layer bits
  // are 00.
  return n >= 3 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && (h[1] & 0x06) != 0 && (h[2] & 0xF0) != 0xF0;
}
bool isMpeg1Audio(const BYTE* h, std::size_t n) {
  // Both version bits set mean MPEG-1: 0xFB & 0x18 = 0x18. For 0xF3 the result is 0x10, which
  // isMpeg2Audio takes; a frame with 0x00 there (0xE3) matches neither rule.
  return (n >= 3 && std::memcmp(h, "ID3", 3) == 0) || (isMpegAudioFrame(h, n) && (h[1] & 0x18) == 0x18);
}
bool isMpeg2Audio(const BYTE* h, std::size_t n) { return isMpegAudioFrame(h, n) && (h[1] & 0x18) == 0x10; }
bool isAc3(const BYTE* h, std::size_t n) { return n >= 2 && h[0] == 0x0B && h[1] == 0x77; }
bool isDts(const BYTE* h, std::size_t n) { return n >= 4 && h[0] == 0x7F && h[1] == 0xFE && h[2] == 0x80 && h[3] == 0x01; }

// MIDI is offered under its major type used as subtype, as the platform's source offers it.
DEFINE_GUID(kMidiSubtype, 0x7364696D, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(kMpeg1VideoSubtype, 0xE436EB86, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(kMpeg1AudioSubtype, 0xE436EB87, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(kDtsSubtype, 0xE06D8033, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);

// No head satisfies two of these rules, so their order does not decide a result now. A new rule
// whose test overlaps another must be placed with care, as Load stops at the first match.
constexpr SniffRule kSniffRules[] = {
    {&MEDIASUBTYPE_MPEG2_TRANSPORT, &isTransportStream},
    {&MEDIASUBTYPE_MPEG2_PROGRAM, &isMpeg2Program},
    {&MEDIASUBTYPE_MPEG1System, &isMpeg1System},
    {&MEDIASUBTYPE_MPEG2_VIDEO, &isMpeg2Video},
    {&kMpeg1VideoSubtype, &isMpeg1Video},
    {&kMpeg1AudioSubtype, &isMpeg1Audio},
    {&MEDIASUBTYPE_MPEG2_AUDIO, &isMpeg2Audio},
    {&MEDIASUBTYPE_DOLBY_AC3, &isAc3},
    {&kDtsSubtype, &isDts},
    {&MEDIASUBTYPE_Avi, &isAvi},
    {&MEDIASUBTYPE_WAVE, &isWave},
    {&kMidiSubtype, &isMidi},
};

// The pin keeps a pointer to the filter and the filter holds the pin by value, so the pin class
// has to be complete first. Pin methods that call the filter are therefore defined after both
// classes.
class CAsyncReaderFilter;

// Serves reads by two routes: Request and WaitForNext go through the m_done queue, while SyncRead
// and SyncReadAligned return their result directly. All of them end in the filter's readAt.
class CAsyncOutputPin final : public CBasePin, public IAsyncReader {
 public:
  CAsyncOutputPin(CAsyncReaderFilter* filter, CCritSec* lock);
  ~CAsyncOutputPin() override;

  // Both bases bring in IUnknown, so these three overrides settle the calls for both and pass them
  // to the owner, which keeps one identity and one reference count.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

  // IAsyncReader (its BeginFlush and EndFlush are also the pin's: nothing flushes an output pin
  // through IPin, the pulling pin flushes the reads)
  HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) override;
  HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  HRESULT SyncReadAligned(IMediaSample* pSample) override;
  HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  struct Done {
    // Request takes this reference. It passes to the caller of WaitForNext, or is released by the
    // destructor if nobody collects the sample.
    IMediaSample* sample;  // referenced
    DWORD_PTR user;
    // S_OK or S_FALSE (short read at the end of the file); a failed read is returned by Request
    // and not queued.
    HRESULT hr;
  };
  // Reads the range the sample's times give into it.
  HRESULT readSample(IMediaSample* sample);

  // Not counted: the pin is a member of this filter and cannot outlive it.
  CAsyncReaderFilter* m_reader;
  // Guards m_done and m_flushing; m_cv is waited on with it.
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<Done> m_done;
  bool m_flushing = false;
};

class CAsyncReaderFilter final : public CBaseFilter, public IFileSourceFilter {
 public:
  CAsyncReaderFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CAsyncReaderFilter() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // The pin appears only once Load has opened a file; before that the filter shows no pins.
  int GetPinCount() override { return open() ? 1 : 0; }
  CBasePin* GetPin(int n) override { return (n == 0 && open()) ? &m_pin : nullptr; }

  HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // Reads up to `length` bytes at `position`; the count read, or -1.
  long long readAt(LONGLONG position, BYTE* buffer, LONG length);
  LONGLONG fileLength();
  const CMediaType& type() const { return m_type; }

 private:
  bool open() const { return m_file != INVALID_HANDLE_VALUE; }

  // Declared before m_pin, which is given its address, so that it is destroyed after the pin.
  CCritSec m_lock;
  CAsyncOutputPin m_pin;
  // Held across both the seek and the read in readAt; between the two, another thread could
  // otherwise move the shared position.
  std::mutex m_fileMu;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  std::u16string m_name;
  CMediaType m_type;
};

// ---- pin

CAsyncOutputPin::CAsyncOutputPin(CAsyncReaderFilter* filter, CCritSec* lock)
    : CBasePin(NAME("Async reader output"), filter, lock, nullptr, u"Output", PINDIR_OUTPUT), m_reader(filter) {}

CAsyncOutputPin::~CAsyncOutputPin() {
  for (Done& d : m_done) d.sample->Release();
}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* pmt) {
  const CMediaType& mine = m_reader->type();
  if (*pmt->Type() != *mine.Type()) return S_FALSE;
  // A NULL subtype is accepted for any file, which matches the second type GetMediaType offers.
  return (*pmt->Subtype() == *mine.Subtype() || *pmt->Subtype() == MEDIASUBTYPE_NULL) ? S_OK : S_FALSE;
}

HRESULT CAsyncOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  const CMediaType& mine = m_reader->type();
  // For an AVI file, position 0 gives Stream/Avi, 1 gives Stream/NULL and 2 ends the list. An
  // unrecognised file already has the NULL subtype, so its list ends after position 0.
  if (iPosition == 0) {
    *pMediaType = mine;
    return S_OK;
  }
  // Then the plain byte stream, for a reader that takes any file.
  if (iPosition == 1 && *mine.Subtype() != MEDIASUBTYPE_NULL) {
    *pMediaType = mine;
    pMediaType->SetSubtype(&MEDIASUBTYPE_NULL);
    return S_OK;
  }
  return VFW_S_NO_MORE_ITEMS;
}

HRESULT CAsyncOutputPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                          IMemAllocator** ppActual) {
  if (!pProps || !ppActual) return E_POINTER;
  *ppActual = nullptr;
  ALLOCATOR_PROPERTIES want = *pProps;
  // An alignment of 0 means the caller has no wish; allocators need at least 1.
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  // The caller's allocator is used only if it accepts the properties. A refusal is not an error:
  // the pin then makes its own.
  if (pPreferred && SUCCEEDED(pPreferred->SetProperties(&want, &actual))) {
    pPreferred->AddRef();
    *ppActual = pPreferred;
    return S_OK;
  }
  HRESULT hr = S_OK;
  CUnknown* object = CMemAllocator::CreateInstance(nullptr, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  IMemAllocator* allocator = nullptr;
  // This temporary reference keeps the new object alive during the query. On success the allocator
  // pointer holds its own reference; on failure the release below lets the object go.
  object->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
  object->NonDelegatingRelease();
  if (FAILED(hr)) return hr;
  hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) {
    allocator->Release();
    return hr;
  }
  *ppActual = allocator;
  return S_OK;
}

HRESULT CAsyncOutputPin::readSample(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
  if (start < 0 || stop < start) return E_INVALIDARG;
  // Times become bytes: a start of 5,120,000,000 and a stop of 10,240,000,000 give position 512
  // and 512 bytes wanted.
  const LONGLONG position = start / dshow::kAsyncReaderByteUnits;
  const LONGLONG wanted = (stop - start) / dshow::kAsyncReaderByteUnits;
  // Protects the buffer from overrun, and also keeps the count within a LONG for the cast below,
  // since GetSize returns one.
  if (wanted > sample->GetSize()) return E_INVALIDARG;
  // A start exactly at the end passes and yields an empty sample with S_FALSE; only a start beyond
  // it is an error.
  if (position > m_reader->fileLength()) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
  BYTE* buffer = nullptr;
  HRESULT hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  const long long got = m_reader->readAt(position, buffer, static_cast<LONG>(wanted));
  if (got < 0) return E_FAIL;
  sample->SetActualDataLength(static_cast<LONG>(got));
  if (got < wanted) {
    // The read stopped at the end of the file: the sample's time says what it holds.
    REFERENCE_TIME end = start + got * dshow::kAsyncReaderByteUnits;
    // For a 1000-byte file, a request for bytes 512 to 1024 gets 488 bytes, and the stop time
    // becomes 10,000,000,000, which is byte 1000.
    sample->SetTime(&start, &end);
    return S_FALSE;
  }
  return S_OK;
}

HRESULT CAsyncOutputPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (!pSample) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_flushing) return VFW_E_WRONG_STATE;
  }
  // Runs on the caller's thread with m_mu released, so a slow disk does not hold up WaitForNext or
  // BeginFlush. On failure the caller gets the error here and nothing is queued.
  const HRESULT hr = readSample(pSample);
  if (FAILED(hr)) return hr;
  pSample->AddRef();
  std::lock_guard<std::mutex> lock(m_mu);
  m_done.push_back(Done{pSample, dwUser, hr});
  m_cv.notify_all();
  return S_OK;
}

HRESULT CAsyncOutputPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (!ppSample || !pdwUser) return E_POINTER;
  *ppSample = nullptr;
  *pdwUser = 0;
  std::unique_lock<std::mutex> lock(m_mu);
  const std::int64_t deadline = win32::deadlineAfterMs(dwTimeout);
  const bool ready =
      win32::currentClock().waitUntil(lock, m_cv, deadline, [&] { return !m_done.empty() || m_flushing; });
  // With an empty queue, a true result can only mean that a flush ended the wait; otherwise the
  // time ran out.
  if (m_done.empty()) return ready ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
  const Done d = m_done.front();
  m_done.pop_front();
  *ppSample = d.sample;
  *pdwUser = d.user;
  // During a flush the queued samples still come out, one per call, marked VFW_E_WRONG_STATE. The
  // caller must release each of them, and can call until it gets a null sample.
  return m_flushing ? VFW_E_WRONG_STATE : d.hr;
}

HRESULT CAsyncOutputPin::SyncReadAligned(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  // Bypasses the queue and the flush state, so it neither waits for nor disturbs queued requests.
  return readSample(pSample);
}

HRESULT CAsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  const long long got = m_reader->readAt(llPosition, pBuffer, lLength);
  if (got < 0) return E_FAIL;
  return got == lLength ? S_OK : S_FALSE;
}

HRESULT CAsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (!pTotal || !pAvailable) return E_POINTER;
  *pTotal = *pAvailable = m_reader->fileLength();
  return *pTotal < 0 ? E_FAIL : S_OK;
}

HRESULT CAsyncOutputPin::BeginFlush() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_flushing = true;
  // Wakes every waiter, as each must see the flush and return.
  m_cv.notify_all();
  return S_OK;
}

HRESULT CAsyncOutputPin::EndFlush() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_flushing = false;
  return S_OK;
}

// ---- filter

CAsyncReaderFilter::CAsyncReaderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("File Source (Async.)"), pUnk, &m_lock, CLSID_AsyncReader, phr), m_pin(this, &m_lock) {}

CAsyncReaderFilter::~CAsyncReaderFilter() {
  if (open()) CloseHandle(m_file);
}

HRESULT CAsyncReaderFilter::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (!pszFileName) return E_POINTER;
  CAutoLock lock(&m_lock);
  // One file per filter: a second Load is refused, so the handle, name and type stay fixed while
  // pins use them.
  if (open()) return E_UNEXPECTED;
  // Shared for reading, so a recording the viewer is playing can be read by others too.
  HANDLE file = CreateFileW(pszFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, so a missing error code is turned into E_FAIL.
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  // Must be set before the type is looked for, because readAt works on m_file.
  m_file = file;
  m_name = pszFileName;
  if (pmt) {
    m_type = *pmt;
  } else {
    std::array<BYTE, 512> head{};
    const long long n = readAt(0, head.data(), static_cast<LONG>(head.size()));
    m_type.InitMediaType();
    m_type.SetType(&MEDIATYPE_Stream);
    m_type.SetSubtype(&MEDIASUBTYPE_NULL);
    for (const SniffRule& rule : kSniffRules) {
      // A failed read gives -1, which would turn into a huge size in the cast. An empty or
      // unreadable head leaves the plain byte stream set above.
      if (n > 0 && rule.matches(head.data(), static_cast<std::size_t>(n))) {
        m_type.SetSubtype(rule.subtype);
        break;
      }
    }
  }
  // The pin count has just gone from 0 to 1, so existing pin enumerators must learn that their
  // view is out of date.
  IncrementPinVersion();
  return S_OK;
}

HRESULT CAsyncReaderFilter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  CAutoLock lock(&m_lock);
  if (!open()) return E_FAIL;
  const std::size_t bytes = (m_name.size() + 1) * sizeof(WCHAR);
  auto* name = static_cast<LPOLESTR>(dshow::taskAlloc(bytes));
  if (!name) return E_OUTOFMEMORY;
  std::memcpy(name, m_name.c_str(), bytes);
  if (pmt) {
    HRESULT hr = CopyMediaType(pmt, &m_type);
    if (FAILED(hr)) {
      // The name is handed over only after everything has succeeded, so on this path it is still
      // ours to free.
      dshow::taskFree(name);
      return hr;
    }
  }
  *ppszFileName = name;
  return S_OK;
}

long long CAsyncReaderFilter::readAt(LONGLONG position, BYTE* buffer, LONG length) {
  if (position < 0 || length < 0) return -1;
  std::lock_guard<std::mutex> lock(m_fileMu);
  LARGE_INTEGER at{};
  at.QuadPart = position;
  if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN)) return -1;
  long long total = 0;
  // ReadFile may deliver less than asked, so reading goes on until the length is reached or a read
  // of 0 bytes marks the end of the file. An error midway discards the partial count and returns
  // -1.
  while (total < length) {
    DWORD got = 0;
    if (!ReadFile(m_file, buffer + total, static_cast<DWORD>(length - total), &got, nullptr)) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

LONGLONG CAsyncReaderFilter::fileLength() {
  if (!open()) return -1;
  std::lock_guard<std::mutex> lock(m_fileMu);
  DWORD high = 0;
  const DWORD low = GetFileSize(m_file, &high);
  // 0xFFFFFFFF is also a possible low half of a real size, so only the last error tells failure
  // from such a file.
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) return -1;
  // A 5 GiB file gives high 1 and low 1,073,741,824: 4,294,967,296 + 1,073,741,824 =
  // 5,368,709,120. The high half is widened first, as a 32-bit shift would lose it.
  return static_cast<LONGLONG>(static_cast<ULONGLONG>(high) << 32 | low);
}

}  // namespace

namespace dshow {

CUnknown* createAsyncReader(LPUNKNOWN pUnk, HRESULT* phr) { return new CAsyncReaderFilter(pUnk, phr); }

}  // namespace dshow
