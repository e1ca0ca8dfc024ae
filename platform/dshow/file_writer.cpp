// The file writer. Lock order: the filter lock before m_fileMu (the open file, held while one
// sample is written). In pull mode (input connected to an IAsyncReader) a thread of the filter
// reads the whole stream in order: it starts when the filter pauses and ends at the end of the
// stream or when the filter stops (a stop flushes the reader, which wakes the thread's wait).
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dshow/com_ptr.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/standard_filters.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/clock.h"
#include "platform/win32/file.h"
#include "platform/win32/wstring.h"

namespace {

// What the writer asks of the reader's allocator when it pulls.
constexpr LONG kPullBuffers = 2;
constexpr LONG kPullBufferSize = 64 * 1024;

class CFileWriter;

class CFileWriterPin final : public CBaseInputPin {
 public:
  CFileWriterPin(CFileWriter* writer, CCritSec* lock);
  ~CFileWriterPin() override;
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 private:
  void pullLoop();

  CFileWriter* m_writer;
  dshow::ComPtr<IAsyncReader> m_reader;
  dshow::ComPtr<IMemAllocator> m_pullAllocator;
  std::thread m_thread;
  std::atomic<bool> m_stopPulling{false};
};

class CFileWriter final : public CBaseFilter, public IFileSinkFilter, public IAMFilterMiscFlags {
 public:
  CFileWriter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CFileWriter() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  // The file is created as the filter leaves the stopped state, only as a new one (a name taken
  // gives way to the next free one, win32::createNewFile), and closed when it stops.
  HRESULT Pause() override;
  HRESULT Stop() override;

  HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  HRESULT write(const BYTE* data, LONG length);

 private:
  CCritSec m_lock;
  CFileWriterPin m_pin;
  std::u16string m_name;
  std::mutex m_fileMu;
  HANDLE m_file = nullptr;
  // While open: the file made for m_name, and the bytes written since its name was last found to
  // name it.
  std::u16string m_written;
  unsigned long long m_unchecked = 0;
};

// ---- pin

CFileWriterPin::CFileWriterPin(CFileWriter* writer, CCritSec* lock)
    : CBaseInputPin(NAME("File writer input"), writer, lock, nullptr, u"in"), m_writer(writer) {}

CFileWriterPin::~CFileWriterPin() {
  if (m_thread.joinable()) m_thread.join();
}

HRESULT CFileWriterPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  // A reader to pull from: the writer then asks for the data itself.
  m_reader = dshow::queryInterface<IAsyncReader>(pReceivePin, IID_IAsyncReader);
  if (!m_reader) return S_OK;
  ALLOCATOR_PROPERTIES props{kPullBuffers, kPullBufferSize, 1, 0};
  hr = m_reader->RequestAllocator(nullptr, &props, m_pullAllocator.put());
  if (FAILED(hr)) m_reader.reset();
  return hr;
}

HRESULT CFileWriterPin::BreakConnect() {
  m_reader.reset();
  m_pullAllocator.reset();
  return CBaseInputPin::BreakConnect();
}

HRESULT CFileWriterPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  hr = m_writer->write(data, pSample->GetActualDataLength());
  if (FAILED(hr)) {
    m_bRunTimeError = TRUE;
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

HRESULT CFileWriterPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

HRESULT CFileWriterPin::Active() {
  if (!m_reader) return CBaseInputPin::Active();
  HRESULT hr = m_pullAllocator->Commit();
  if (FAILED(hr)) return hr;
  m_stopPulling = false;
  // Registered with the clock before Pause returns, so a virtual clock never runs ahead of it.
  std::promise<void> registered;
  auto started = registered.get_future();
  m_thread = std::thread([this, registered = std::move(registered)]() mutable {
    win32::ClockThread onClock;
    registered.set_value();
    pullLoop();
  });
  started.wait();
  return S_OK;
}

HRESULT CFileWriterPin::Inactive() {
  if (!m_reader) return CBaseInputPin::Inactive();
  m_bRunTimeError = FALSE;
  m_stopPulling = true;
  m_reader->BeginFlush();
  m_pullAllocator->Decommit();
  if (m_thread.joinable()) m_thread.join();
  m_reader->EndFlush();
  return S_OK;
}

void CFileWriterPin::pullLoop() {
  // Ends at the end of the stream, at a failure, or when Inactive flushes the reader.
  LONGLONG total = 0, available = 0;
  if (FAILED(m_reader->Length(&total, &available))) return;
  LONGLONG position = 0;
  while (position < total && !m_stopPulling) {
    IMediaSample* sample = nullptr;
    if (FAILED(m_pullAllocator->GetBuffer(&sample, nullptr, nullptr, 0)) || !sample) return;
    const LONGLONG length = std::min<LONGLONG>(sample->GetSize(), total - position);
    REFERENCE_TIME start = position * dshow::kAsyncReaderByteUnits, stop = (position + length) * dshow::kAsyncReaderByteUnits;
    sample->SetTime(&start, &stop);
    HRESULT hr = m_reader->Request(sample, 0);
    sample->Release();
    if (FAILED(hr)) return;
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    hr = m_reader->WaitForNext(INFINITE, &done, &user);
    if (done) {
      BYTE* data = nullptr;
      HRESULT wr = SUCCEEDED(hr) ? done->GetPointer(&data) : hr;
      const LONG got = done->GetActualDataLength();
      if (SUCCEEDED(wr)) wr = m_writer->write(data, got);
      done->Release();
      if (FAILED(wr) && SUCCEEDED(hr)) {
        m_pFilter->NotifyEvent(EC_ERRORABORT, wr, 0);
        return;
      }
      if (SUCCEEDED(hr) && got == 0) return;  // the file shrank under us
      position += got;
    }
    if (FAILED(hr)) return;
  }
  if (!m_stopPulling) m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// ---- filter

CFileWriter::CFileWriter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("File writer"), pUnk, &m_lock, CLSID_FileWriter, phr), m_pin(this, &m_lock) {}

CFileWriter::~CFileWriter() {
  if (m_file != nullptr) CloseHandle(m_file);
}

// The platform's reason for the last failed file call.
HRESULT lastFileError() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

HRESULT CFileWriter::Pause() {
  CAutoLock lock(&m_lock);
  if (m_State == State_Stopped) {
    if (m_name.empty()) return E_FAIL;
    // Others may read the file while it is written, not write it.
    std::u16string created;
    HANDLE h = win32::createNewFile(m_name, GENERIC_WRITE, FILE_SHARE_READ, created);
    if (h == INVALID_HANDLE_VALUE) return lastFileError();
    {
      std::lock_guard<std::mutex> file(m_fileMu);
      m_file = h;
      m_written = std::move(created);
      m_unchecked = 0;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) {
      std::lock_guard<std::mutex> file(m_fileMu);
      CloseHandle(m_file);
      m_file = nullptr;
    }
    return hr;
  }
  return CBaseFilter::Pause();
}

HRESULT CFileWriter::Stop() {
  CAutoLock lock(&m_lock);
  HRESULT hr = CBaseFilter::Stop();
  std::lock_guard<std::mutex> file(m_fileMu);
  if (m_file != nullptr) {
    if (!CloseHandle(m_file) && SUCCEEDED(hr)) hr = lastFileError();
    m_file = nullptr;
  }
  return hr;
}

HRESULT CFileWriter::write(const BYTE* data, LONG length) {
  std::lock_guard<std::mutex> file(m_fileMu);
  if (m_file == nullptr) return VFW_E_WRONG_STATE;
  if (length < 0) return E_INVALIDARG;
  // A file another program removed or replaced under the name is an error as a full disk is: what
  // is written after that is lost to whoever opens the name. Asked once a megabyte.
  constexpr unsigned long long kCheckBytes = 1 << 20;
  if (m_unchecked >= kCheckBytes) {
    if (const DWORD lost = win32::fileStillNamed(m_file, m_written); lost != ERROR_SUCCESS)
      return HRESULT_FROM_WIN32(lost);
    m_unchecked = 0;
  }
  m_unchecked += static_cast<unsigned long long>(length);
  DWORD wrote = 0;
  // A full disk is an error, never a silently short file.
  if (!WriteFile(m_file, data, static_cast<DWORD>(length), &wrote, nullptr)) return lastFileError();
  return wrote == static_cast<DWORD>(length) ? S_OK : E_FAIL;
}

HRESULT CFileWriter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* /*pmt*/) {
  if (!pszFileName) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  m_name = pszFileName;
  return S_OK;
}

HRESULT CFileWriter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  CAutoLock lock(&m_lock);
  if (m_name.empty()) return E_FAIL;
  // The file being written: a name that was taken gave way to the next free one.
  std::u16string current;
  {
    std::lock_guard<std::mutex> file(m_fileMu);
    current = m_file != nullptr ? m_written : m_name;
  }
  const std::size_t bytes = (current.size() + 1) * sizeof(WCHAR);
  auto* name = static_cast<LPOLESTR>(dshow::taskAlloc(bytes));
  if (!name) return E_OUTOFMEMORY;
  std::memcpy(name, current.c_str(), bytes);
  if (pmt) {
    std::memset(static_cast<void*>(pmt), 0, sizeof(*pmt));
    if (m_pin.IsConnected()) CopyMediaType(pmt, &m_pin.CurrentMediaType());
  }
  *ppszFileName = name;
  return S_OK;
}

}  // namespace

namespace dshow {

CUnknown* createFileWriter(LPUNKNOWN pUnk, HRESULT* phr) { return new CFileWriter(pUnk, phr); }

}  // namespace dshow
