// The transport/program-stream file writer plug-in: one input pin "Input" that takes the
// demultiplexer's record output (188-byte transport packets), a multiplexer's program stream or an
// elementary stream straight from a tee, and writes every byte it receives, in order, to the file
// named through IFileSinkFilter. The file is created as the filter leaves the stopped state and
// closed (all gathered bytes written) when it stops. A failed write stops the recording with
// EC_ERRORABORT; nothing after it is written. A close the disk refuses is told the same way, once.
#include <string>

#include "outside/recording/recording_file.h"
#include "platform/com/plugin_module.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/pin.h"
#include "platform/dshow/taskmem.h"

// {91723D2D-9E17-4516-95A7-5B63C900567B}
DEFINE_GUID(CLSID_OrrelStreamFileWriter, 0x91723D2D, 0x9E17, 0x4516, 0x95, 0xA7, 0x5B, 0x63, 0xC9, 0x00, 0x56, 0x7B);

namespace {

class StreamFileWriter;

class StreamFileWriterPin final : public CBaseInputPin {
 public:
  StreamFileWriterPin(StreamFileWriter* writer, CCritSec* lock);
  // Bytes of any kind: the file holds what the upstream filter delivers.
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  // Whether a failed write was told by EC_ERRORABORT since the filter left the stopped state.
  bool toldFailure() const { return m_bRunTimeError != FALSE; }

 private:
  StreamFileWriter* m_writer;
};

class StreamFileWriter final : public CBaseFilter, public IFileSinkFilter, public IAMFilterMiscFlags {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new StreamFileWriter(outer, phr); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    if (m_State == State_Stopped) {
      if (m_name.empty()) return E_FAIL;
      const HRESULT hr = m_file.open(m_name);
      if (FAILED(hr)) return hr;
      const HRESULT paused = CBaseFilter::Pause();
      if (FAILED(paused)) m_file.close();
      return paused;
    }
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    // The pin forgets its failure as it goes inactive.
    const bool told = m_pin.toldFailure();
    const HRESULT hr = CBaseFilter::Stop();
    // The pin takes no more samples now; what it gathered goes to the file. A file the disk
    // refused is told by the error event, not by the stop: the filter is stopped all the same, and
    // a failed stop would keep the graph from stopping and its chain from being taken out.
    const HRESULT closed = m_file.close();
    if (FAILED(closed) && !told) NotifyEvent(EC_ERRORABORT, closed, 0);
    return hr;
  }

  HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
    if (pszFileName == nullptr) return E_POINTER;
    if (pszFileName[0] == 0) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_name = pszFileName;
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (ppszFileName == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    // The file being written: a name that was taken gave way to the next free one.
    const HRESULT hr = dshow::taskCopyFileName(m_file.isOpen() ? m_file.path() : m_name, ppszFileName);
    if (FAILED(hr)) return hr;
    if (pmt != nullptr) {
      *pmt = AM_MEDIA_TYPE{};
      if (m_pin.IsConnected()) CopyMediaType(pmt, &m_pin.CurrentMediaType());
    }
    return S_OK;
  }

  HRESULT write(const BYTE* data, LONG length) {
    if (length < 0) return E_INVALIDARG;
    return m_file.write(data, static_cast<std::size_t>(length));
  }

 private:
  StreamFileWriter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(NAME("Stream file writer"), outer, &m_lock, CLSID_OrrelStreamFileWriter, phr),
        m_pin(this, &m_lock) {}

  CCritSec m_lock;
  StreamFileWriterPin m_pin;
  std::u16string m_name;
  outside::RecordingFile m_file;
};

StreamFileWriterPin::StreamFileWriterPin(StreamFileWriter* writer, CCritSec* lock)
    : CBaseInputPin(NAME("Stream file writer input"), writer, lock, nullptr, u"Input"), m_writer(writer) {}

HRESULT StreamFileWriterPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = pSample->GetActualDataLength();
  if (length > pSample->GetSize()) return E_INVALIDARG;
  hr = m_writer->write(data, length);
  if (FAILED(hr)) {
    m_bRunTimeError = TRUE;
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

HRESULT StreamFileWriterPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_PIN kPins[] = {{u"Input", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes}};
// Only placed by name: it would take any stream.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrrelStreamFileWriter, u"Orrel's Stream File Writer",
                                         MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Orrel's Stream File Writer", &CLSID_OrrelStreamFileWriter, StreamFileWriter::CreateInstance, nullptr,
     &kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DTV_PLUGIN_MODULE(AMovieDllRegisterServer2, DllEntryPoint);
