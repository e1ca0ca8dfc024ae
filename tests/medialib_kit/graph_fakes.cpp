/*
 * Supplies the network provider and audio decoders for graphs built in tests. Constructing
 * GraphFakes registers class factories; each object they create goes to the caller and, if its
 * interface query succeeds, into a list the test can read. The provider logs a slot call before
 * acting on it, so a call with a scripted failure is logged too but changes nothing. The pins
 * negotiate types and buffers, yet no samples are delivered from them. Mutexes guard the state
 * that test and library threads may share.
 */
#include "tests/medialib_kit/graph_fakes.h"

#include <algorithm>

#include "medialib/outside_components.h"
#include "platform/com/com.h"
#include "platform/ks/ks.h"

namespace medialibkit {
namespace {

// The pins using this deliver nothing, so the buffers only have to let the connection complete; a
// larger downstream request is kept.
HRESULT smallBuffers(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 1);
  pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, 4096);
  ALLOCATOR_PROPERTIES actual{};
  return pAlloc->SetProperties(pProps, &actual);
}

// Only the major type is filled in; subtype and format stay unset. InitMediaType first resets what
// a reused structure held.
HRESULT offerOne(const GUID& major, int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&major);
  return S_OK;
}

}  // namespace

AntennaOutPin::AntennaOutPin(CBaseFilter* filter, CCritSec* lock)
    : CBaseOutputPin(NAME("Antenna out"), filter, lock, nullptr, u"Antenna Out") {}

HRESULT AntennaOutPin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == KSDATAFORMAT_TYPE_BDA_ANTENNA ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AntennaOutPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  return offerOne(KSDATAFORMAT_TYPE_BDA_ANTENNA, iPosition, pMediaType);
}

HRESULT AntennaOutPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  return smallBuffers(pAlloc, pProps);
}

dshowkit::Ref<RecordingNetworkProvider> RecordingNetworkProvider::create() {
  return dshowkit::Ref<RecordingNetworkProvider>::share(new RecordingNetworkProvider);
}

RecordingNetworkProvider::RecordingNetworkProvider()
    : CBaseFilter(NAME("Recording network provider"), nullptr, &lock_, CLSID_OrrelNetworkProvider),
      pin_(this, &lock_) {}

HRESULT RecordingNetworkProvider::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IOrrelNetworkProvider) return GetInterface(static_cast<IOrrelNetworkProvider*>(this), ppv);
  if (riid == IID_IOrrelDeviceFilterName) return GetInterface(static_cast<IOrrelDeviceFilterName*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT RecordingNetworkProvider::GetBDADeviceNetworkType(DWORD* networkType) {
  // A scripted failure wins over the null check and leaves the output alone.
  const HRESULT hr = log_.record(4, {});
  if (FAILED(hr)) return hr;
  if (networkType == nullptr) return E_POINTER;
  std::lock_guard g(mu_);
  *networkType = networkType_;
  return S_OK;
}

HRESULT RecordingNetworkProvider::ResetEepromAccessAddressAndLength(const EepromAccessRecord* access) {
  const HRESULT hr = log_.record(15, {double(access->Area), double(access->Address), double(access->Length)});
  if (FAILED(hr)) return hr;
  std::lock_guard g(mu_);
  // Slots 14 and 16 work from this copy, so the caller's record need not outlive the call. They
  // use Address and Length; Area has no effect on them. After a scripted failure the previous
  // access stays in force.
  access_ = *access;
  return S_OK;
}

// The transfer covers the part of the access inside the EEPROM.
HRESULT RecordingNetworkProvider::ReadEepromOperation(BYTE* destination) {
  const HRESULT hr = log_.record(14, {at(destination)});
  if (FAILED(hr)) return hr;
  std::lock_guard g(mu_);
  // With Address 250 and Length 16 only six bytes, 250 to 255, are copied; the rest of the
  // destination is untouched and the result is still S_OK. Before the first slot 15 call Length is
  // 0 and nothing is copied.
  for (DWORD i = 0; i < access_.Length && access_.Address + i < eeprom_.size(); ++i)
    destination[i] = eeprom_[access_.Address + i];
  return S_OK;
}

HRESULT RecordingNetworkProvider::WriteEepromOperation(const BYTE* source) {
  const HRESULT hr = log_.record(16, {at(source)});
  if (FAILED(hr)) return hr;
  std::lock_guard g(mu_);
  // Same bounds as the read: bytes past the end of the EEPROM are dropped silently.
  for (DWORD i = 0; i < access_.Length && access_.Address + i < eeprom_.size(); ++i)
    eeprom_[access_.Address + i] = source[i];
  return S_OK;
}

HRESULT RecordingNetworkProvider::ReadDataThroughDeviceI2C(BYTE* data) {
  const HRESULT hr = log_.record(28, {at(data)});
  if (FAILED(hr)) return hr;
  // Writes 64 bytes whatever was asked for, so the caller's buffer must be at least that long.
  std::fill_n(data, 64, BYTE{0xA5});
  return S_OK;
}

std::array<BYTE, 256> RecordingNetworkProvider::eeprom() const {
  std::lock_guard g(mu_);
  return eeprom_;
}

void RecordingNetworkProvider::setEeprom(const std::array<BYTE, 256>& bytes) {
  std::lock_guard g(mu_);
  eeprom_ = bytes;
}

EepromAccessRecord RecordingNetworkProvider::eepromAccess() const {
  std::lock_guard g(mu_);
  return access_;
}

void RecordingNetworkProvider::setNetworkType(DWORD type) {
  std::lock_guard g(mu_);
  networkType_ = type;
}

FakeAudioOutputPin::FakeAudioOutputPin(CBaseFilter* filter, CCritSec* lock)
    : CBaseOutputPin(NAME("Fake audio decoder output"), filter, lock, nullptr, kDecoderOutputPinName) {}

HRESULT FakeAudioOutputPin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FakeAudioOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  return offerOne(MEDIATYPE_Audio, iPosition, pMediaType);
}

HRESULT FakeAudioOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  return smallBuffers(pAlloc, pProps);
}

dshowkit::Ref<FakeAudioDecoder> FakeAudioDecoder::create(REFCLSID clsid) {
  return dshowkit::Ref<FakeAudioDecoder>::share(new FakeAudioDecoder(clsid));
}

// One fake serves for both decoders, told apart by the class identifier. input_ gets no callback,
// so samples it accepts go nowhere.
FakeAudioDecoder::FakeAudioDecoder(REFCLSID clsid)
    : CBaseFilter(NAME("Fake audio decoder"), nullptr, &lock_, clsid),
      input_(this, &lock_, u"Audio In", MEDIATYPE_Audio),
      output_(this, &lock_) {}

CBasePin* FakeAudioDecoder::GetPin(int n) {
  if (n == 0) return &input_;
  if (n == 1) return &output_;
  return nullptr;
}

GraphFakes::GraphFakes() {
  // The factory captures this, so the object must stay in place until the destructor unregisters
  // it.
  win32::registerBuiltinClass(CLSID_OrrelNetworkProvider, [this](IUnknown* outer, REFIID riid, void** ppv) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto provider = RecordingNetworkProvider::create();
    std::lock_guard g(mu_);
    // Set before the query hands the provider out, so its first caller already sees the chosen
    // type.
    provider->setNetworkType(networkType_);
    const HRESULT hr = provider->NonDelegatingQueryInterface(riid, ppv);
    // The list's reference keeps the provider and its log readable after the library releases it.
    // After a failed query the local reference is the last one and the provider goes.
    if (SUCCEEDED(hr)) providers_.push_back(provider);
    return hr;
  });
  for (const CLSID* clsid : {&CLSID_OutsideAacAudioDecoder, &CLSID_OutsideMpegAudioDecoder}) {
    // The factory outlives the loop, so it captures its own copy.
    const CLSID id = *clsid;
    win32::registerBuiltinClass(id, [this, id](IUnknown* outer, REFIID riid, void** ppv) {
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      auto decoder = FakeAudioDecoder::create(id);
      const HRESULT hr = decoder->NonDelegatingQueryInterface(riid, ppv);
      std::lock_guard g(mu_);
      if (SUCCEEDED(hr)) audioDecoders_.push_back(decoder);
      return hr;
    });
  }
}

GraphFakes::~GraphFakes() {
  // The destructor body runs before the members are destroyed, so no later creation can reach mu_
  // or the lists.
  win32::unregisterBuiltinClass(CLSID_OrrelNetworkProvider);
  win32::unregisterBuiltinClass(CLSID_OutsideAacAudioDecoder);
  win32::unregisterBuiltinClass(CLSID_OutsideMpegAudioDecoder);
}

void GraphFakes::setNetworkType(DWORD type) {
  std::lock_guard g(mu_);
  // Read when a provider is created; those already made keep their type.
  networkType_ = type;
}

std::vector<dshowkit::Ref<RecordingNetworkProvider>> GraphFakes::providers() const {
  std::lock_guard g(mu_);
  // Returns a copy whose references keep the fakes alive, so the caller can walk it unlocked while
  // more are created.
  return providers_;
}

std::vector<dshowkit::Ref<FakeAudioDecoder>> GraphFakes::audioDecoders() const {
  std::lock_guard g(mu_);
  return audioDecoders_;
}

}  // namespace medialibkit
