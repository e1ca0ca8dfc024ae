// The infinite pin tee. Lock order: the filter lock before m_deliveryMu (held by the streaming
// thread across a delivery to the outputs, and by a connection or disconnection of an output)
// before m_pinsMu (the output list and the list of outputs delivered to, held only to read or
// change them). Output pins are never deleted while the filter lives (a pin's references count on
// the filter, so a pin handed out must stay valid): the list grows by one whenever the last free
// output is connected. An output may be connected and disconnected while the tee streams (a
// recording joins and leaves the running graph): it is delivered to from the first sample after its
// connection is complete, and never after its disconnection returns. The downstream filters are
// handed the input's buffers through an allocator whose commit and decommit leave the input's own
// alone, so a branch that stops or goes does not take the buffers from the others.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/pin.h"
#include "platform/dshow/standard_filters.h"

namespace {

// The input's allocator as a branch sees it: buffers and properties are the input's, commit and
// decommit belong to the tee's input alone.
class CBranchAllocator final : public CUnknown, public IMemAllocator {
 public:
  explicit CBranchAllocator(IMemAllocator* shared) : CUnknown(NAME("Tee branch allocator"), nullptr), m_shared(shared) {
    m_shared->AddRef();
  }
  ~CBranchAllocator() override { m_shared->Release(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    return m_shared->SetProperties(pRequest, pActual);
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override { return m_shared->GetProperties(pProps); }
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                    DWORD dwFlags) override {
    return m_shared->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
  }
  HRESULT ReleaseBuffer(IMediaSample* pBuffer) override { return m_shared->ReleaseBuffer(pBuffer); }

 private:
  IMemAllocator* m_shared;  // referenced
};

class CInfTee;

class CTeeInputPin final : public CBaseInputPin {
 public:
  CTeeInputPin(CInfTee* tee, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  IMemAllocator* allocator() const { return m_pAllocator; }

 private:
  CInfTee* m_tee;
};

class CTeeOutputPin final : public CBaseOutputPin {
 public:
  CTeeOutputPin(CInfTee* tee, CCritSec* lock, const std::u16string& name);
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // Every output hands on the input's own buffers, read-only.
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // Out of the deliveries first; the input's buffers stay committed.
  HRESULT BreakConnect() override;

 private:
  CInfTee* m_tee;
};

class CInfTee final : public CBaseFilter {
 public:
  CInfTee(LPUNKNOWN pUnk, HRESULT* phr);

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  CTeeInputPin& input() { return m_input; }
  // The outputs delivered to (connected, their connection complete).
  std::vector<CTeeOutputPin*> connectedOutputs();
  // Held across a delivery to the outputs and across a change of the outputs delivered to.
  std::mutex& deliveryLock() { return m_deliveryMu; }
  // Called with the delivery lock held.
  void deliverTo(CTeeOutputPin* pin, bool on);
  // Adds a free output when none is left.
  void keepOneFreeOutput();

 private:
  CCritSec m_lock;
  CTeeInputPin m_input;
  std::mutex m_deliveryMu;
  std::mutex m_pinsMu;
  std::vector<std::unique_ptr<CTeeOutputPin>> m_outputs;
  std::vector<CTeeOutputPin*> m_delivering;  // under m_pinsMu
};

// ---- input

CTeeInputPin::CTeeInputPin(CInfTee* tee, CCritSec* lock)
    : CBaseInputPin(NAME("Tee input"), tee, lock, nullptr, u"Input"), m_tee(tee) {}

HRESULT CTeeInputPin::CheckMediaType(const CMediaType* pmt) {
  // A new input type must suit every output already connected.
  for (CTeeOutputPin* out : m_tee->connectedOutputs()) {
    if (out->GetConnected()->QueryAccept(pmt) != S_OK) return S_FALSE;
  }
  return S_OK;
}

HRESULT CTeeInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  // One branch that stops taking data (a recording that ended) must not stop the others.
  std::lock_guard<std::mutex> delivery(m_tee->deliveryLock());
  HRESULT failure = S_OK;
  bool delivered = false;
  const auto outputs = m_tee->connectedOutputs();
  for (CTeeOutputPin* out : outputs) {
    HRESULT r = out->Deliver(pSample);
    if (SUCCEEDED(r)) delivered = true;
    else if (SUCCEEDED(failure)) failure = r;
  }
  return (delivered || outputs.empty()) ? S_OK : failure;
}

HRESULT CTeeInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  std::lock_guard<std::mutex> delivery(m_tee->deliveryLock());
  for (CTeeOutputPin* out : m_tee->connectedOutputs()) out->DeliverEndOfStream();
  return S_OK;
}

HRESULT CTeeInputPin::BeginFlush() {
  HRESULT hr = CBaseInputPin::BeginFlush();
  for (CTeeOutputPin* out : m_tee->connectedOutputs()) out->DeliverBeginFlush();
  return hr;
}

HRESULT CTeeInputPin::EndFlush() {
  for (CTeeOutputPin* out : m_tee->connectedOutputs()) out->DeliverEndFlush();
  return CBaseInputPin::EndFlush();
}

HRESULT CTeeInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBaseInputPin::NewSegment(tStart, tStop, dRate);
  std::lock_guard<std::mutex> delivery(m_tee->deliveryLock());
  for (CTeeOutputPin* out : m_tee->connectedOutputs()) out->DeliverNewSegment(tStart, tStop, dRate);
  return S_OK;
}

// ---- outputs

CTeeOutputPin::CTeeOutputPin(CInfTee* tee, CCritSec* lock, const std::u16string& name)
    : CBaseOutputPin(NAME("Tee output"), tee, lock, nullptr, name.c_str()), m_tee(tee) {
  m_bCanReconnectWhenActive = TRUE;
}

HRESULT CTeeOutputPin::CheckConnect(IPin* pPin) {
  // The outputs carry the input's type: nothing to offer before the input is connected.
  if (!m_tee->input().IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTeeOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!m_tee->input().IsConnected()) return S_FALSE;
  return *pmt == m_tee->input().CurrentMediaType() ? S_OK : S_FALSE;
}

HRESULT CTeeOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0 || !m_tee->input().IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_tee->input().CurrentMediaType();
  return S_OK;
}

HRESULT CTeeOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!pPin || !ppAlloc) return E_POINTER;
  *ppAlloc = nullptr;
  IMemAllocator* shared = m_tee->input().allocator();
  if (!shared) return VFW_E_NO_ALLOCATOR;
  auto* branch = new CBranchAllocator(shared);
  branch->NonDelegatingAddRef();
  HRESULT hr = pPin->NotifyAllocator(branch, TRUE);
  branch->NonDelegatingRelease();
  if (FAILED(hr)) return hr;
  shared->AddRef();
  *ppAlloc = shared;
  return S_OK;
}

HRESULT CTeeOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> delivery(m_tee->deliveryLock());
    m_tee->deliverTo(this, true);
  }
  m_tee->keepOneFreeOutput();
  return hr;
}

HRESULT CTeeOutputPin::BreakConnect() {
  {
    std::lock_guard<std::mutex> delivery(m_tee->deliveryLock());
    m_tee->deliverTo(this, false);
  }
  // The input's buffers are the input's: let go of them undecommitted.
  if (m_pAllocator) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return CBaseOutputPin::BreakConnect();
}

// ---- filter

CInfTee::CInfTee(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("Infinite Pin Tee Filter"), pUnk, &m_lock, CLSID_InfTee, phr), m_input(this, &m_lock) {
  m_outputs.push_back(std::make_unique<CTeeOutputPin>(this, &m_lock, u"Output1"));
}

int CInfTee::GetPinCount() {
  std::lock_guard<std::mutex> lock(m_pinsMu);
  return 1 + static_cast<int>(m_outputs.size());
}

CBasePin* CInfTee::GetPin(int n) {
  if (n == 0) return &m_input;
  std::lock_guard<std::mutex> lock(m_pinsMu);
  if (n < 0 || static_cast<std::size_t>(n) > m_outputs.size()) return nullptr;
  return m_outputs[static_cast<std::size_t>(n - 1)].get();
}

std::vector<CTeeOutputPin*> CInfTee::connectedOutputs() {
  std::lock_guard<std::mutex> lock(m_pinsMu);
  return m_delivering;
}

void CInfTee::deliverTo(CTeeOutputPin* pin, bool on) {
  std::lock_guard<std::mutex> lock(m_pinsMu);
  auto it = std::find(m_delivering.begin(), m_delivering.end(), pin);
  if (on && it == m_delivering.end()) m_delivering.push_back(pin);
  if (!on && it != m_delivering.end()) m_delivering.erase(it);
}

void CInfTee::keepOneFreeOutput() {
  {
    std::lock_guard<std::mutex> lock(m_pinsMu);
    for (auto& pin : m_outputs)
      if (!pin->IsConnected()) return;
    const std::string number = std::to_string(m_outputs.size() + 1);
    m_outputs.push_back(std::make_unique<CTeeOutputPin>(this, &m_lock, u"Output" + std::u16string(number.begin(), number.end())));
  }
  IncrementPinVersion();
}

}  // namespace

namespace dshow {

CUnknown* createInfTee(LPUNKNOWN pUnk, HRESULT* phr) { return new CInfTee(pUnk, phr); }

}  // namespace dshow
