// A video decoder for graphs the media library builds before the real decoders exist: registered
// under the outside video decoder's class identifier, it turns every sample that reaches its input
// "Video In" (any video type) into one known 32-bit RGB frame on its output, with the sample's
// times, in the type the video renderer takes (VIDEOINFOHEADER, BI_RGB, top-down). It answers the
// decoder's private interface: every slot is logged, slot 13 counts the bytes received.
//
// The frame is a grid of 4 x 4 blocks, each of one colour (patternPixel), so a test can tell where
// a part of the picture went after zooming without depending on how edges are rounded.
#pragma once

#include <mutex>
#include <vector>

#include "medialib/outside_components.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/pin.h"
#include "tests/dshow_kit/ref.h"
#include "tests/medialib_kit/fake_input_pin.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace medialibkit {

inline constexpr LONG kPatternWidth = 320;
inline constexpr LONG kPatternHeight = 240;
inline constexpr LONG kPatternBlocks = 4;

// The colour (0x00RRGGBB) of block (column, row), each 0..3.
DWORD patternBlockColour(LONG column, LONG row);
// The pattern's pixel (0x00RRGGBB) at (x, y), y counted from the top.
DWORD patternPixel(LONG x, LONG y);

class PatternDecoder;

class PatternOutputPin final : public CBaseOutputPin {
 public:
  PatternOutputPin(PatternDecoder* filter, CCritSec* lock, LPCWSTR name);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
};

class PatternDecoder final : public CBaseFilter, public LoggedDecoderControl {
 public:
  // `outputPinName` is kMpegDecoderOutputPinName or kDecoderOutputPinName.
  static dshowkit::Ref<PatternDecoder> create(LPCWSTR outputPinName = kMpegDecoderOutputPinName);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  HRESULT GetPictureSettingRange(DWORD kind, DecoderPictureRange* range) override;
  HRESULT GetReceivedDataCounter(DWORD* counter) override;
  HRESULT GetHardwareAccelerationStatus(DWORD* status) override;

  IPin* inputPin() { return &input_; }
  IPin* outputPin() { return &output_; }
  // Frames delivered downstream so far.
  long framesDelivered();

 private:
  explicit PatternDecoder(LPCWSTR outputPinName);
  void decode(IMediaSample* sample);

  CCritSec lock_;
  FakeInputPin input_;
  PatternOutputPin output_;
  std::mutex mu_;  // guards the counters
  DWORD received_ = 0;
  long delivered_ = 0;
};

// Registers the pattern decoder as the class behind the outside video decoder's identifier for
// its lifetime (taking it over from whatever had it), and keeps each instance the library creates.
class PatternDecoders {
 public:
  PatternDecoders();
  ~PatternDecoders();
  PatternDecoders(const PatternDecoders&) = delete;
  PatternDecoders& operator=(const PatternDecoders&) = delete;
  std::vector<dshowkit::Ref<PatternDecoder>> made() const;

 private:
  mutable std::mutex mu_;
  std::vector<dshowkit::Ref<PatternDecoder>> made_;
};

}  // namespace medialibkit
