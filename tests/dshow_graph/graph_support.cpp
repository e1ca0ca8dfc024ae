/*
 * Gives each test an isolated registry folder and a COM session, and supplies a configurable
 * filter whose state calls can be observed. SetUp and TearDown bracket the test body: the
 * live-object count taken at the start must hold again at the end. The probe's Stop, Pause and Run
 * log the call first and then run the base-class transition; after that the options may turn a
 * plain success into a "not ready yet" answer.
 */
#include "tests/dshow_graph/graph_support.h"

#include <unistd.h>

#include "platform/win32/registry.h"

namespace graphtest {

DEFINE_GUID(CLSID_ProbeFilter, 0x3C5E2A70, 0x1B2D, 0x4E8F, 0x9C, 0x01, 0x20, 0x26, 0x12, 0x12, 0x00, 0x10);

void GraphTest::SetUp() {
  folder = std::filesystem::temp_directory_path() /
           ("dshow-graph-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_directories(folder / "runtime");
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
  // Must follow the two setenv calls, so that the reload sees the new folders.
  win32::registryReload();
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  baseline = CBaseObject::ObjectsActive();
}

void GraphTest::TearDown() {
  // Counted before CoUninitialize, so a test must drop its references before its body ends.
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline) << "a graph, filter, pin, allocator or sample was left alive";
  CoUninitialize();
  std::filesystem::remove_all(folder);
  win32::registryReload();
}

ComPtr<IGraphBuilder> GraphTest::newGraph() {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()), S_OK);
  return graph;
}

ComPtr<IBaseFilter> GraphTest::newFilter(REFCLSID clsid) {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid()), S_OK);
  return filter;
}

ComPtr<IPin> findPin(IBaseFilter* filter, const std::u16string& name) {
  ComPtr<IPin> pin;
  if (FAILED(filter->FindPin(name.c_str(), pin.put()))) pin.reset();
  return pin;
}

ComPtr<IPin> peer(IPin* pin) {
  ComPtr<IPin> other;
  if (FAILED(pin->ConnectedTo(other.put()))) other.reset();
  return other;
}

bool connected(IPin* pin) { return static_cast<bool>(peer(pin)); }

std::vector<BYTE> pattern(std::size_t n, unsigned seed) {
  std::vector<BYTE> v(n);
  // The i / 251 term breaks the 256-byte period of the product. With seed 7, byte 0 is 0 and byte
  // 256 is (1792 + 1) & 0xFF = 1, so data shifted by 256 bytes does not compare equal.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>((i * seed + i / 251) & 0xFF);
  return v;
}

// ---- probe

namespace {
bool isTransport(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == MEDIASUBTYPE_MPEG2_TRANSPORT;
}
}  // namespace

HRESULT ProbeInput::CheckMediaType(const CMediaType* pmt) {
  if (m_anyStream) return *pmt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
  return isTransport(pmt) ? S_OK : S_FALSE;
}
HRESULT ProbeOutput::CheckMediaType(const CMediaType* pmt) { return isTransport(pmt) ? S_OK : S_FALSE; }

HRESULT ProbeOutput::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  // Only position 0 holds a type; later positions end the enumeration with a success code.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Stream);
  pMediaType->SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  pMediaType->SetFormatType(&FORMAT_None);
  return S_OK;
}

HRESULT ProbeOutput::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  ALLOCATOR_PROPERTIES want = *pRequest, actual{};
  // Raises small requests and keeps larger ones: 0 buffers of 0 bytes become 2 of 188 (one
  // transport packet), while 4 of 1000 stay as they are.
  want.cBuffers = std::max<LONG>(want.cBuffers, 2);
  want.cbBuffer = std::max<LONG>(want.cbBuffer, 188);
  return pAlloc->SetProperties(&want, &actual);
}

ProbeFilter::ProbeFilter(std::string label, std::shared_ptr<ProbeLog> log, Options options)
    : CBaseFilter(NAME("Probe"), nullptr, &m_lock, CLSID_ProbeFilter),
      m_in(this, &m_lock, options.anyStream),
      m_out(this, &m_lock),
      m_label(std::move(label)),
      m_log(std::move(log)),
      m_options(options) {
  // Both pins are constructed in any case, but only those listed here are reported. Input goes
  // first, so an output-only probe has its output at index 0.
  if (options.input) m_pins.push_back(&m_in);
  if (options.output) m_pins.push_back(&m_out);
}

dshowkit::Ref<ProbeFilter> ProbeFilter::create(std::string label, std::shared_ptr<ProbeLog> log, Options options) {
  auto* f = new ProbeFilter(std::move(label), std::move(log), options);
  // This reference is the one the returned Ref adopts.
  f->NonDelegatingAddRef();
  return dshowkit::Ref<ProbeFilter>::adopt(f);
}

HRESULT ProbeFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IReferenceClock && m_options.clock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT ProbeFilter::Stop() {
  if (m_log) m_log->add(m_label + ".Stop");
  return CBaseFilter::Stop();
}

HRESULT ProbeFilter::Pause() {
  if (m_log) m_log->add(m_label + ".Pause");
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  // S_FALSE is still a success: the base class has already changed state. Nothing resets m_cued,
  // so after cue() every later Pause answers S_OK.
  return (m_options.slowCue && !m_cued) ? S_FALSE : S_OK;
}

HRESULT ProbeFilter::Run(REFERENCE_TIME tStart) {
  if (m_log) m_log->add(m_label + ".Run");
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  return (m_options.slowCue && !m_cued) ? S_FALSE : S_OK;
}

HRESULT ProbeFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  HRESULT hr = CBaseFilter::GetState(dwMSecs, State);
  if (FAILED(hr)) return hr;
  // A stopped filter has nothing to cue, so it reports S_OK even with slowCue set.
  return (m_options.slowCue && !m_cued && m_State != State_Stopped) ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

// fetch_add returns the old value, so successive calls give 1000, 1010, 1020: time advances per
// call, not with real time.
HRESULT ProbeFilter::GetTime(REFERENCE_TIME* pTime) {
  if (!pTime) return E_POINTER;
  *pTime = m_time.fetch_add(10);
  return S_OK;
}

}  // namespace graphtest
