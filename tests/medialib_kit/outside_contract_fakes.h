// Recording fakes of the outside components whose private interfaces the media graph library
// drives by method position: the text-stream renderer and the video decoder. Each is a filter
// answering its contract's interface (medialib/outside_components.h); it records every slot call
// with its arguments and answers S_OK unless a test makes a slot fail. OutsideFakes registers them
// under the outside class identifiers, so the library creates them as it would the real ones.
//
//   FakeTextStreamRenderer: one input pin that takes MPEG-2 transport stream samples; the bitmap
//     callback registered through slot 26 is called from a thread of the renderer's own
//     (deliverPictures), with device contexts a test-chosen factory makes.
//   FakeVideoDecoder: one input pin (any media type) and one output pin named "Video Out" or "Output Pin"; the
//     received-data counter of slot 13 grows by the bytes of every sample that arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "medialib/outside_components.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "tests/dshow_kit/ref.h"
#include "tests/medialib_kit/fake_input_pin.h"

namespace medialibkit {

// One call through a private interface: the slot and its arguments widened to 64 bits (floats by
// value, pointers by address).
struct SlotCall {
  int slot;
  std::vector<double> args;
  friend bool operator==(const SlotCall&, const SlotCall&) = default;
};

// A pointer argument as SlotCall records it.
inline double addressOf(const void* p) { return static_cast<double>(reinterpret_cast<std::uintptr_t>(p)); }

class SlotLog {
 public:
  HRESULT record(int slot, std::vector<double> args);
  void fail(int slot, HRESULT hr);
  std::vector<SlotCall> calls() const;
  int count(int slot) const;

 private:
  mutable std::mutex mu_;
  std::vector<SlotCall> calls_;
  std::map<int, HRESULT> failures_;
};

// The video decoder's private interface as the fake decoders answer it: the setting slots (3 to
// 11) are logged and succeed unless the log is told to fail them; the getters stay with each fake.
class LoggedDecoderControl : public IVideoDecoderControl {
 public:
  HRESULT Reserved3() override { return log_.record(3, {}); }
  HRESULT Reserved4() override { return log_.record(4, {}); }
  HRESULT SetDecoderSwitch1(DWORD value) override { return log_.record(5, {double(value)}); }
  HRESULT SetDecoderSwitch2(DWORD value) override { return log_.record(6, {double(value)}); }
  HRESULT SetDecoderSetting(DWORD value) override { return log_.record(7, {double(value)}); }
  HRESULT SetPictureSetting1(FLOAT value) override { return log_.record(8, {double(value)}); }
  HRESULT SetPictureSetting2(FLOAT value) override { return log_.record(9, {double(value)}); }
  HRESULT SetPictureSetting3(FLOAT value) override { return log_.record(10, {double(value)}); }
  HRESULT SetPictureSetting4(FLOAT value) override { return log_.record(11, {double(value)}); }

  SlotLog& log() { return log_; }

 protected:
  SlotLog log_;
};

class FakeTextStreamRenderer final : public CBaseFilter, public ITextStreamRendererControl {
 public:
  static dshowkit::Ref<FakeTextStreamRenderer> create();
  ~FakeTextStreamRenderer() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  HRESULT OpenTeletext(DWORD value1, DWORD value2) override { return log_.record(3, {double(value1), double(value2)}); }
  HRESULT TeletextPageUp() override { return log_.record(4, {}); }
  HRESULT TeletextPageDown() override { return log_.record(5, {}); }
  HRESULT TeletextRedPage() override { return log_.record(6, {}); }
  HRESULT TeletextGreenPage() override { return log_.record(7, {}); }
  HRESULT TeletextYellowPage() override { return log_.record(8, {}); }
  HRESULT TeletextBluePage() override { return log_.record(9, {}); }
  HRESULT TeletextFunctionKey(DWORD key) override { return log_.record(10, {double(key)}); }
  HRESULT GetTeletextPageCount(DWORD* count) override;
  HRESULT GoToTeletextPage(DWORD index) override { return log_.record(12, {double(index)}); }
  HRESULT RefreshTeletextPage() override { return log_.record(13, {}); }
  HRESULT CloseTeletext() override { return log_.record(14, {}); }
  HRESULT EnableCaption(DWORD value) override { return log_.record(15, {double(value)}); }
  HRESULT SetCaptionWindow(HWND window) override;
  HRESULT RefreshCaption() override { return log_.record(17, {}); }
  HRESULT ResetCaption() override { return log_.record(18, {}); }
  HRESULT Reserved19() override { return log_.record(19, {}); }
  HRESULT SetFontWeight(DWORD weight) override { return log_.record(20, {double(weight)}); }
  HRESULT SetAutoLineFeed1(DWORD value) override { return log_.record(21, {double(value)}); }
  HRESULT SetAutoLineFeed2(DWORD value) override { return log_.record(22, {double(value)}); }
  HRESULT SetLiveSource(DWORD live) override { return log_.record(23, {double(live)}); }
  HRESULT SetCaptionValues(DWORD v1, DWORD v2) override { return log_.record(24, {double(v1), double(v2)}); }
  HRESULT SetDisplayMode(DWORD mode, DWORD w, DWORD h) override {
    return log_.record(25, {double(mode), double(w), double(h)});
  }
  HRESULT SetBitmapCallback(TextStreamBitmapCallback callback) override;
  HRESULT SetVideoSize(DWORD w, DWORD h) override { return log_.record(27, {double(w), double(h)}); }
  HRESULT SetDecoderMode(DWORD mode) override { return log_.record(28, {double(mode)}); }
  HRESULT SetPageId(DWORD pageId) override { return log_.record(29, {double(pageId)}); }

  SlotLog& log() { return log_; }
  void setPageCount(DWORD count) { pageCount_ = count; }
  // Makes the device context of each picture (null by default).
  void setPictureFactory(std::function<HDC(DWORD width, DWORD height)> factory);
  // Calls the registered callback `count` times with pictures of that size, from a thread of the
  // renderer's own; without a callback nothing is delivered. waitForPictures ends that thread.
  void deliverPictures(int count, DWORD width, DWORD height);
  void waitForPictures();
  std::thread::id pictureThreadId() const { return pictureThreadId_; }
  std::size_t samplesReceived() const;

 private:
  FakeTextStreamRenderer();

  CCritSec lock_;
  FakeInputPin pin_;
  SlotLog log_;
  DWORD pageCount_ = 0;
  mutable std::mutex mu_;  // guards the callback, the factory and the sample count
  TextStreamBitmapCallback callback_ = nullptr;
  std::function<HDC(DWORD, DWORD)> pictureFactory_;
  std::size_t samples_ = 0;
  std::thread pictureThread_;
  std::thread::id pictureThreadId_;
};

class FakeVideoDecoder;

class FakeDecoderOutputPin final : public CBaseOutputPin {
 public:
  FakeDecoderOutputPin(FakeVideoDecoder* filter, CCritSec* lock, LPCWSTR name);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
};

class FakeVideoDecoder final : public CBaseFilter, public LoggedDecoderControl {
 public:
  // `outputPinName` is kMpegDecoderOutputPinName or kDecoderOutputPinName.
  static dshowkit::Ref<FakeVideoDecoder> create(LPCWSTR outputPinName = kDecoderOutputPinName);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  HRESULT GetPictureSettingRange(DWORD kind, DecoderPictureRange* range) override;
  HRESULT GetReceivedDataCounter(DWORD* counter) override;
  HRESULT GetHardwareAccelerationStatus(DWORD* status) override;

  IPin* inputPin() { return &input_; }
  IPin* outputPin() { return &output_; }
  // What slot 12 answers for each kind (0 to 3), and slot 14.
  void setRange(DWORD kind, DecoderPictureRange range);
  void setHardwareAccelerationStatus(DWORD status) { dxva_ = status; }

 private:
  explicit FakeVideoDecoder(LPCWSTR outputPinName);

  CCritSec lock_;
  FakeInputPin input_;
  FakeDecoderOutputPin output_;
  std::mutex mu_;  // guards the ranges and the counter
  std::map<DWORD, DecoderPictureRange> ranges_;
  DWORD received_ = 0;
  DWORD dxva_ = 0;
};

// Registers the fakes as the classes behind the outside class identifiers (text-stream renderer,
// video decoder) for its lifetime, and keeps each instance the library creates.
class OutsideFakes {
 public:
  OutsideFakes();
  ~OutsideFakes();
  OutsideFakes(const OutsideFakes&) = delete;
  OutsideFakes& operator=(const OutsideFakes&) = delete;

  std::vector<dshowkit::Ref<FakeTextStreamRenderer>> renderers() const;
  std::vector<dshowkit::Ref<FakeVideoDecoder>> decoders() const;
  // Video decoders made from now on answer `hr` at `slot` of their private interface.
  void failDecoderSlot(int slot, HRESULT hr);

 private:
  mutable std::mutex mu_;
  std::map<int, HRESULT> rendererFailures_;
  std::map<int, HRESULT> decoderFailures_;
  std::vector<dshowkit::Ref<FakeTextStreamRenderer>> renderers_;
  std::vector<dshowkit::Ref<FakeVideoDecoder>> decoders_;
};

// Leaves the video and audio decoders to the real plug-ins: the built-in fakes registered under
// their class identifiers (by OutsideFakes and GraphFakes) are dropped.
void useRealOutsideDecoders();

}  // namespace medialibkit
