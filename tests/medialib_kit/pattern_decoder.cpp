/*
 * Turns compressed or other input into a fixed, computable picture, whatever the bytes say. Each
 * input sample reaches decode, which counts its bytes and, if the output is connected, fills one
 * buffer with the block pattern and delivers it downstream on the same call. The output pin
 * accepts exactly the type built by fillPatternType and asks for buffers that hold a whole frame,
 * which decode relies on. PatternDecoders registers the factory and keeps the decoders made, so
 * tests can compare rendered pixels with patternPixel and read the counters.
 */
#include "tests/medialib_kit/pattern_decoder.h"

#include <cstring>

#include "platform/com/com.h"
#include "platform/dshow/formats.h"

namespace medialibkit {

namespace {

// 320 x 240 pixels of 4 bytes make 307200 bytes.
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kPatternWidth) * kPatternHeight * 4;

void fillPatternType(CMediaType* mt) {
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&MEDIASUBTYPE_RGB32);
  mt->SetFormatType(&FORMAT_VideoInfo);
  mt->SetSampleSize(kFrameBytes);
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, kPatternWidth, kPatternHeight};
  vih.rcTarget = vih.rcSource;
  // In units of 100 ns: about 33.37 ms a frame, or 29.97 frames a second.
  vih.AvgTimePerFrame = 333667;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = kPatternWidth;
  // A negative height marks the rows as top-down, matching decode, which writes row 0 first.
  vih.bmiHeader.biHeight = -kPatternHeight;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 32;
  vih.bmiHeader.biCompression = BI_RGB;
  vih.bmiHeader.biSizeImage = kFrameBytes;
  mt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
}

}  // namespace

DWORD patternBlockColour(LONG column, LONG row) {
  const DWORD r = 30 + 60 * static_cast<DWORD>(column);
  const DWORD g = 30 + 60 * static_cast<DWORD>(row);
  // Red and green run from 30 to 210 and blue from 220 down to 70, so no channel leaves its byte
  // for indexes 0 to 3. Block (1, 2) gives 90, 150 and 145, which is 0x5A9691.
  const DWORD b = 220 - 25 * static_cast<DWORD>(column + row);
  return r << 16 | g << 8 | b;
}

DWORD patternPixel(LONG x, LONG y) {
  // Blocks are 80 pixels wide and 60 high. Multiplying before the integer division keeps the index
  // exact: (100, 130) gives column 400 / 320 = 1 and row 520 / 240 = 2.
  return patternBlockColour(x * kPatternBlocks / kPatternWidth, y * kPatternBlocks / kPatternHeight);
}

PatternOutputPin::PatternOutputPin(PatternDecoder* filter, CCritSec* lock, LPCWSTR name)
    : CBaseOutputPin(NAME("Pattern decoder output"), filter, lock, nullptr, name) {}

HRESULT PatternOutputPin::CheckMediaType(const CMediaType* pmt) {
  CMediaType ours;
  fillPatternType(&ours);
  // The comparison covers the format block too, so a type with another size, row order or frame
  // time is refused.
  return *pmt == ours ? S_OK : S_FALSE;
}

HRESULT PatternOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  fillPatternType(pMediaType);
  return S_OK;
}

HRESULT PatternOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  ALLOCATOR_PROPERTIES wanted = *pProps;
  if (wanted.cBuffers < 2) wanted.cBuffers = 2;
  if (wanted.cbBuffer < static_cast<LONG>(kFrameBytes)) wanted.cbBuffer = static_cast<LONG>(kFrameBytes);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than was asked for; a buffer too small for a frame fails the
  // connection here.
  return actual.cbBuffer < static_cast<LONG>(kFrameBytes) ? E_FAIL : S_OK;
}

PatternDecoder::PatternDecoder(LPCWSTR outputPinName)
    : CBaseFilter(NAME("Pattern video decoder"), nullptr, &lock_, CLSID_OutsideVideoDecoder),
      input_(this, &lock_, u"Video In", GUID_NULL, [this](IMediaSample* sample) { decode(sample); }),
      output_(this, &lock_, outputPinName) {}

dshowkit::Ref<PatternDecoder> PatternDecoder::create(LPCWSTR outputPinName) {
  auto* d = new PatternDecoder(outputPinName);
  d->NonDelegatingAddRef();
  return dshowkit::Ref<PatternDecoder>::adopt(d);
}

HRESULT PatternDecoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVideoDecoderControl) return GetInterface(static_cast<IVideoDecoderControl*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* PatternDecoder::GetPin(int n) {
  if (n == 0) return &input_;
  return n == 1 ? &output_ : nullptr;
}

void PatternDecoder::decode(IMediaSample* in) {
  {
    std::lock_guard g(mu_);
    // Counted before the connection check, so slot 13 grows even when no frame can be sent.
    received_ += static_cast<DWORD>(in->GetActualDataLength());
  }
  if (!output_.IsConnected()) return;
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(in->GetTime(&start, &stop));
  IMediaSample* out = nullptr;
  // Waits for a free buffer if all are in use. On failure, such as during a flush or stop, this
  // frame is dropped.
  if (FAILED(output_.GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || out == nullptr) return;
  BYTE* data = nullptr;
  // The size is checked again because the loop below writes a full frame into the buffer. Rows of
  // 32-bit pixels need no padding, so the stride is the width.
  if (SUCCEEDED(out->GetPointer(&data)) && out->GetSize() >= static_cast<LONG>(kFrameBytes)) {
    auto* px = reinterpret_cast<DWORD*>(data);
    for (LONG y = 0; y < kPatternHeight; ++y)
      for (LONG x = 0; x < kPatternWidth; ++x) px[y * kPatternWidth + x] = patternPixel(x, y);
    out->SetActualDataLength(static_cast<LONG>(kFrameBytes));
    if (timed) out->SetTime(&start, &stop);
    // Every frame is complete in itself, so a renderer can start at any of them.
    out->SetSyncPoint(TRUE);
    // Delivered without mu_, so the counters stay readable while downstream holds the call.
    // S_FALSE means the sample was refused and is not counted.
    if (output_.Deliver(out) == S_OK) {
      std::lock_guard g(mu_);
      ++delivered_;
    }
  }
  // Deliver leaves this reference with the caller; without the release the buffer would never
  // return to the allocator and later frames would wait for one.
  out->Release();
}

HRESULT PatternDecoder::GetPictureSettingRange(DWORD kind, DecoderPictureRange* range) {
  const HRESULT hr = log_.record(12, {double(kind), addressOf(range)});
  if (FAILED(hr)) return hr;
  if (range == nullptr) return E_POINTER;
  *range = DecoderPictureRange{-100.0f, 100.0f, 1.0f, 0.0f};
  return S_OK;
}

HRESULT PatternDecoder::GetReceivedDataCounter(DWORD* counter) {
  const HRESULT hr = log_.record(13, {addressOf(counter)});
  if (FAILED(hr)) return hr;
  if (counter == nullptr) return E_POINTER;
  std::lock_guard g(mu_);
  *counter = received_;
  return S_OK;
}

HRESULT PatternDecoder::GetHardwareAccelerationStatus(DWORD* status) {
  const HRESULT hr = log_.record(14, {addressOf(status)});
  if (FAILED(hr)) return hr;
  if (status == nullptr) return E_POINTER;
  *status = 0;
  return S_OK;
}

long PatternDecoder::framesDelivered() {
  std::lock_guard g(mu_);
  return delivered_;
}

PatternDecoders::PatternDecoders() {
  // The factory captures this object, which therefore must stay in place while registered; copying
  // is deleted for the class.
  win32::registerBuiltinClass(CLSID_OutsideVideoDecoder, [this](IUnknown* outer, REFIID riid, void** ppv) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto decoder = PatternDecoder::create();
    const HRESULT hr = decoder->NonDelegatingQueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) {
      std::lock_guard g(mu_);
      // Kept only when the requested interface was found, so made() lists decoders that were
      // really handed out, in order of creation.
      made_.push_back(decoder);
    }
    return hr;
  });
}

// Unregistering comes before the members are destroyed, so no later creation can reach the dead
// list.
PatternDecoders::~PatternDecoders() { win32::unregisterBuiltinClass(CLSID_OutsideVideoDecoder); }

std::vector<dshowkit::Ref<PatternDecoder>> PatternDecoders::made() const {
  std::lock_guard g(mu_);
  return made_;
}

}  // namespace medialibkit
