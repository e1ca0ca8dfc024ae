/*
 * Stands in for the outside text-stream renderer and video decoder, recording what the media graph
 * library asks of them. An interface call goes through SlotLog::record first, and its result
 * decides whether the fake goes on to give an answer or store a value. Stream data ends at the
 * input pins: samples are only counted, and the decoder's output pin negotiates a connection but
 * is never fed. Pictures travel the other way, from deliverPictures on its own thread to the
 * callback stored by slot 26. OutsideFakes ties this to COM by registering factories that build a
 * fake, preset its failures and keep a reference for the test.
 */
#include "tests/medialib_kit/outside_contract_fakes.h"

#include "platform/com/com.h"
#include "platform/dshow/media_type.h"
#include "platform/win32/clock.h"

namespace medialibkit {

// ---- slot log

HRESULT SlotLog::record(int slot, std::vector<double> args) {
  // The call is logged before the failure lookup, so a slot told to fail still shows up in calls()
  // and count().
  std::lock_guard g(mu_);
  calls_.push_back({slot, std::move(args)});
  auto it = failures_.find(slot);
  return it == failures_.end() ? S_OK : it->second;
}

void SlotLog::fail(int slot, HRESULT hr) {
  std::lock_guard g(mu_);
  // A second call for the same slot replaces the first, and S_OK makes the slot succeed again.
  failures_[slot] = hr;
}

std::vector<SlotCall> SlotLog::calls() const {
  std::lock_guard g(mu_);
  return calls_;
}

int SlotLog::count(int slot) const {
  std::lock_guard g(mu_);
  int n = 0;
  for (const SlotCall& c : calls_) n += c.slot == slot ? 1 : 0;
  return n;
}

// ---- text-stream renderer

FakeTextStreamRenderer::FakeTextStreamRenderer()
    : CBaseFilter(NAME("Fake text-stream renderer"), nullptr, &lock_, CLSID_TextStreamRenderer),
      pin_(this, &lock_, u"Input", MEDIATYPE_Stream, [this](IMediaSample*) {
        std::lock_guard g(mu_);
        ++samples_;
      }) {}

// The picture thread uses this object, and destroying a std::thread that is still joinable ends
// the process, so it is joined first.
FakeTextStreamRenderer::~FakeTextStreamRenderer() { waitForPictures(); }

dshowkit::Ref<FakeTextStreamRenderer> FakeTextStreamRenderer::create() {
  auto* r = new FakeTextStreamRenderer();
  // The base class starts its reference count at zero; this takes the one reference that the
  // returned Ref adopts.
  r->NonDelegatingAddRef();
  return dshowkit::Ref<FakeTextStreamRenderer>::adopt(r);
}

HRESULT FakeTextStreamRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_ITextStreamRendererControl) return GetInterface(static_cast<ITextStreamRendererControl*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* FakeTextStreamRenderer::GetPin(int n) { return n == 0 ? &pin_ : nullptr; }

HRESULT FakeTextStreamRenderer::GetTeletextPageCount(DWORD* count) {
  HRESULT hr = log_.record(11, {addressOf(count)});
  // A null pointer is tolerated here and the logged result returned, whereas the decoder's getters
  // answer E_POINTER.
  if (SUCCEEDED(hr) && count != nullptr) *count = pageCount_;
  return hr;
}

HRESULT FakeTextStreamRenderer::SetCaptionWindow(HWND window) { return log_.record(16, {addressOf(window)}); }

HRESULT FakeTextStreamRenderer::SetBitmapCallback(TextStreamBitmapCallback callback) {
  HRESULT hr = log_.record(26, {addressOf(reinterpret_cast<const void*>(callback))});
  // A slot 26 made to fail leaves the earlier callback in place. A null callback that succeeds
  // stops further deliveries.
  if (SUCCEEDED(hr)) {
    std::lock_guard g(mu_);
    callback_ = callback;
  }
  return hr;
}

void FakeTextStreamRenderer::setPictureFactory(std::function<HDC(DWORD, DWORD)> factory) {
  std::lock_guard g(mu_);
  pictureFactory_ = std::move(factory);
}

void FakeTextStreamRenderer::deliverPictures(int count, DWORD width, DWORD height) {
  // Assigning to a std::thread that is still joinable would terminate the process, so an earlier
  // batch has to finish first.
  waitForPictures();
  pictureThread_ = win32::startClockThread([this, count, width, height] {
    // The join in waitForPictures orders this write before a pictureThreadId() call made after it.
    pictureThreadId_ = std::this_thread::get_id();
    for (int i = 0; i < count; ++i) {
      TextStreamBitmapCallback callback;
      HDC picture = nullptr;
      {
        // The callback and factory are read afresh for every picture, so clearing the callback
        // midway ends the batch. The factory runs with mu_ held and must not call a method of this
        // renderer that takes it.
        std::lock_guard g(mu_);
        callback = callback_;
        if (callback == nullptr) return;
        if (pictureFactory_) picture = pictureFactory_(width, height);
      }
      // Called without mu_, so the callback may itself call SetBitmapCallback. With no factory set
      // the picture is null, but the call is still made.
      callback(picture, width, height);
    }
  });
}

void FakeTextStreamRenderer::waitForPictures() {
  // Does nothing if no batch was started or it was already joined. It must not be called from the
  // bitmap callback, where the thread would be joining itself.
  if (pictureThread_.joinable()) pictureThread_.join();
}

std::size_t FakeTextStreamRenderer::samplesReceived() const {
  std::lock_guard g(mu_);
  return samples_;
}

// ---- video decoder

FakeDecoderOutputPin::FakeDecoderOutputPin(FakeVideoDecoder* filter, CCritSec* lock, LPCWSTR name)
    : CBaseOutputPin(NAME("Fake decoder output"), filter, lock, nullptr, name) {}

HRESULT FakeDecoderOutputPin::CheckMediaType(const CMediaType* pmt) {
  // Only the major type is compared; subtype and format are left open, as in the type GetMediaType
  // offers.
  return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE;
}

HRESULT FakeDecoderOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Video);
  return S_OK;
}

HRESULT FakeDecoderOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  // Raises the request to at least one buffer of 4096 bytes and keeps larger wishes: 0 buffers of
  // 0 bytes become 1 of 4096, while 3 of 8192 stay as they are.
  ALLOCATOR_PROPERTIES wanted = *pProps;
  if (wanted.cBuffers < 1) wanted.cBuffers = 1;
  if (wanted.cbBuffer < 4096) wanted.cbBuffer = 4096;
  ALLOCATOR_PROPERTIES actual{};
  return pAlloc->SetProperties(&wanted, &actual);
}

FakeVideoDecoder::FakeVideoDecoder(LPCWSTR outputPinName)
    : CBaseFilter(NAME("Fake video decoder"), nullptr, &lock_, CLSID_OutsideVideoDecoder),
      input_(this, &lock_, u"Video In", GUID_NULL,
             [this](IMediaSample* sample) {
               std::lock_guard g(mu_);
               // A 32-bit sum that wraps to zero past 4294967295 bytes.
               received_ += static_cast<DWORD>(sample->GetActualDataLength());
             }),
      output_(this, &lock_, outputPinName) {}

dshowkit::Ref<FakeVideoDecoder> FakeVideoDecoder::create(LPCWSTR outputPinName) {
  auto* d = new FakeVideoDecoder(outputPinName);
  d->NonDelegatingAddRef();
  return dshowkit::Ref<FakeVideoDecoder>::adopt(d);
}

HRESULT FakeVideoDecoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVideoDecoderControl) return GetInterface(static_cast<IVideoDecoderControl*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* FakeVideoDecoder::GetPin(int n) {
  if (n == 0) return &input_;
  return n == 1 ? &output_ : nullptr;
}

HRESULT FakeVideoDecoder::GetPictureSettingRange(DWORD kind, DecoderPictureRange* range) {
  // The checks run in a fixed order: a failure set by the test wins, then a null pointer, then a
  // kind without a range. All three cases are logged.
  HRESULT hr = log_.record(12, {double(kind), addressOf(range)});
  if (FAILED(hr)) return hr;
  if (range == nullptr) return E_POINTER;
  std::lock_guard g(mu_);
  auto it = ranges_.find(kind);
  // There are no default ranges, so a kind is refused until setRange has been called for it.
  if (it == ranges_.end()) return E_INVALIDARG;
  *range = it->second;
  return S_OK;
}

HRESULT FakeVideoDecoder::GetReceivedDataCounter(DWORD* counter) {
  HRESULT hr = log_.record(13, {addressOf(counter)});
  if (FAILED(hr)) return hr;
  if (counter == nullptr) return E_POINTER;
  std::lock_guard g(mu_);
  *counter = received_;
  return S_OK;
}

HRESULT FakeVideoDecoder::GetHardwareAccelerationStatus(DWORD* status) {
  HRESULT hr = log_.record(14, {addressOf(status)});
  if (FAILED(hr)) return hr;
  if (status == nullptr) return E_POINTER;
  *status = dxva_;
  return S_OK;
}

void FakeVideoDecoder::setRange(DWORD kind, DecoderPictureRange range) {
  std::lock_guard g(mu_);
  ranges_[kind] = range;
}

// ---- registration

namespace {

// Makes CoCreateInstance of `clsid` create a `Fake`, and keeps each one handed out in `made`.
// `failures` (slot to result, read under `mu`) are set on every fake made from then on.
template <typename Fake>
void registerKeeping(const CLSID& clsid, std::mutex& mu, std::vector<dshowkit::Ref<Fake>>& made,
                     const std::map<int, HRESULT>& failures) {
  // The factory holds references to the mutex, list and failure map, so these must outlive the
  // registration.
  win32::registerBuiltinClass(clsid, [&mu, &made, &failures](IUnknown* outer, REFIID riid, void** ppv) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto fake = Fake::create();
    {
      std::lock_guard g(mu);
      // Set before the interface is handed out, so even the creator's first slot call can fail.
      for (const auto& [slot, result] : failures) fake->log().fail(slot, result);
    }
    HRESULT hr = fake->NonDelegatingQueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) {
      std::lock_guard g(mu);
      // Only a fake that had the requested interface is kept; otherwise the local Ref is the last
      // one and the fake goes away. The kept reference lets a test read the log after the library
      // has released its own.
      made.push_back(fake);
    }
    return hr;
  });
}

}  // namespace

OutsideFakes::OutsideFakes() {
  registerKeeping(CLSID_TextStreamRenderer, mu_, renderers_, rendererFailures_);
  registerKeeping(CLSID_OutsideVideoDecoder, mu_, decoders_, decoderFailures_);
}

void OutsideFakes::failDecoderSlot(int slot, HRESULT hr) {
  std::lock_guard g(mu_);
  decoderFailures_[slot] = hr;
}

OutsideFakes::~OutsideFakes() {
  // Members are destroyed after this body, so the factories are gone before the mutex, maps and
  // lists they refer to.
  win32::unregisterBuiltinClass(CLSID_TextStreamRenderer);
  win32::unregisterBuiltinClass(CLSID_OutsideVideoDecoder);
}

void useRealOutsideDecoders() {
  // The text-stream renderer is not in this list, so its fake stays registered.
  for (const CLSID* clsid : {&CLSID_OutsideVideoDecoder, &CLSID_OutsideAacAudioDecoder, &CLSID_OutsideMpegAudioDecoder})
    win32::unregisterBuiltinClass(*clsid);
}

std::vector<dshowkit::Ref<FakeTextStreamRenderer>> OutsideFakes::renderers() const {
  std::lock_guard g(mu_);
  // The copy holds its own references, so a test can walk it without the lock while more fakes are
  // being made.
  return renderers_;
}

std::vector<dshowkit::Ref<FakeVideoDecoder>> OutsideFakes::decoders() const {
  std::lock_guard g(mu_);
  return decoders_;
}

}  // namespace medialibkit
