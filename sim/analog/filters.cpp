/*
 * Implements the four DirectShow filters of a simulated capture card, which work on the card's
 * shared Board. The analog pins carry no data; their media type names a card and a wire, so a
 * graph can only be joined as the card is wired: tuner sound through TV audio to the crossbar,
 * tuner picture straight to the crossbar, and both on to the capture device. Calls that can be
 * refused pass Board::enter() before they use the board's state. The capture device runs a thread
 * for a connected picture or sound pin and fills samples from that state.
 */
#include "sim/analog/filters.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/capture.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/formats.h"
#include "platform/dshow/pin.h"
#include "platform/ksproxy/ksproxy.h"
#include "platform/win32/clock.h"

namespace simanalog {
namespace {

DEFINE_GUID(CLSID_SimAnalogTuner, 0x5A1D0001, 0x7C2B, 0x4E10, 0x9D, 0x40, 0x31, 0x66, 0x0A, 0x11, 0x20, 0x26);
DEFINE_GUID(CLSID_SimAnalogCrossbar, 0x5A1D0002, 0x7C2B, 0x4E10, 0x9D, 0x40, 0x31, 0x66, 0x0A, 0x11, 0x20, 0x26);
DEFINE_GUID(CLSID_SimAnalogTvAudio, 0x5A1D0003, 0x7C2B, 0x4E10, 0x9D, 0x40, 0x31, 0x66, 0x0A, 0x11, 0x20, 0x26);
DEFINE_GUID(CLSID_SimAnalogCapture, 0x5A1D0004, 0x7C2B, 0x4E10, 0x9D, 0x40, 0x31, 0x66, 0x0A, 0x11, 0x20, 0x26);
// The format block of the card's analog connections: which card, which wire.
DEFINE_GUID(FORMAT_SimAnalogWire, 0x5A1D00F0, 0x7C2B, 0x4E10, 0x9D, 0x40, 0x31, 0x66, 0x0A, 0x11, 0x20, 0x26);

// Travels as raw bytes in the format block of a media type; two DWORDs leave no padding that could
// make equal wires differ.
struct Wire {
  DWORD board;
  DWORD line;
};

// The wires between the card's chips, and the card's outside connectors (which nothing in a
// graph connects to).
enum Line : DWORD {
  // A wire that joins two filters is named in both constructors: kTunerAudio in the tuner's output
  // and the TV audio input, kTvAudioOut in the TV audio output and crossbar input 3.
  kTunerVideo = 1,
  kTunerAudio,
  kTvAudioOut,
  kDecoderVideo,
  kDecoderAudio,
  kCompositeJack,
  kSVideoJack,
  kLineJack,
};

std::string num(long long v) { return std::to_string(v); }

// ---- analog pins: typed by the wire they sit on

class AnalogOutPin final : public CBaseOutputPin {
 public:
  AnalogOutPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, const GUID& major, Wire wire)
      : CBaseOutputPin(NAME("Sim analog output"), filter, lock, nullptr, name), major_(major), wire_(wire) {}
  // One media type is offered: position 0 gives it, a later position answers VFW_S_NO_MORE_ITEMS,
  // the success code that ends an enumeration, and a negative one is an error.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&major_);
    mt->SetFormatType(&FORMAT_SimAnalogWire);
    mt->SetFormat(reinterpret_cast<const BYTE*>(&wire_), sizeof wire_);
    return S_OK;
  }
  // Accepts just the type that GetMediaType() builds, format block included, so the other side
  // cannot talk the pin into another wire.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    CMediaType mine;
    GetMediaType(0, &mine);
    return *mt == mine ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want{1, 4, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(&want, &actual);
  }

 private:
  GUID major_;
  Wire wire_;
};

class AnalogInPin final : public CBaseInputPin {
 public:
  AnalogInPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, const GUID& major, Wire wire)
      : CBaseInputPin(NAME("Sim analog input"), filter, lock, nullptr, name), major_(major), wire_(wire) {}
  // Only the same wire of the same card: the format block must say so exactly.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    // The length must be tested before the copy below: a block of another size would not hold a
    // Wire.
    if (mt->majortype != major_ || mt->formattype != FORMAT_SimAnalogWire || mt->FormatLength() != sizeof(Wire))
      return VFW_E_TYPE_NOT_ACCEPTED;
    Wire w{};
    std::memcpy(&w, mt->Format(), sizeof w);
    // The tuner video of card 2, {2, 1}, is refused by the crossbar of card 1, which wants {1, 1},
    // though both are analog video.
    return w.board == wire_.board && w.line == wire_.line ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Nothing streams over an analog wire.
  HRESULT Receive(IMediaSample*) override { return E_UNEXPECTED; }

 private:
  GUID major_;
  Wire wire_;
};

// ---- the driver's private set, answered by the tuner and the capture device alike

constexpr ULONG kAudioStandardProperty = 0;
constexpr ULONG kSoftwareResetProperty = 1;

// Property 0 can only be read and property 1 only be set; for another id *support stays as it was.
HRESULT privateSupport(ULONG id, ULONG* support) {
  if (id == kAudioStandardProperty) *support = KSPROPERTY_SUPPORT_GET;
  else if (id == kSoftwareResetProperty) *support = KSPROPERTY_SUPPORT_SET;
  else return E_PROP_ID_UNSUPPORTED;
  return S_OK;
}

// The call is logged before the buffer is checked, so it counts even when it then fails on a null
// pointer or a short buffer. With no station on the frequency the standard read is 0.
HRESULT privateGet(Board& board, ULONG id, void* data, ULONG length, ULONG* returned) {
  if (id != kAudioStandardProperty) return E_PROP_ID_UNSUPPORTED;
  HRESULT hr = board.enter("GetAudioStandard()");
  if (FAILED(hr)) return hr;
  if (data == nullptr || returned == nullptr) return E_POINTER;
  if (length < sizeof(DWORD)) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
  const Station* s = board.tunedStation();
  const DWORD standard = s != nullptr ? s->audioStandard : 0;
  std::memcpy(data, &standard, sizeof standard);
  *returned = sizeof standard;
  return S_OK;
}

// Setting the property is itself the trigger: the data that came with the call is not passed in
// here, and the board does the reset.
HRESULT privateSet(Board& board, ULONG id) {
  if (id != kSoftwareResetProperty) return E_PROP_ID_UNSUPPORTED;
  HRESULT hr = board.enter("SoftwareReset()");
  if (FAILED(hr)) return hr;
  board.softwareReset();
  return S_OK;
}

// A record read from or written to the property's data buffer, whole or not at all.
// A read-only property's answer: E_POINTER without a place to put it.
template <typename T, typename Value>
HRESULT answer(T* out, Value value) {
  if (!out) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

template <typename Record>
bool fits(const void* data, ULONG length) {
  return data != nullptr && length >= sizeof(Record);
}

// ---- tuner

class SimTuner final : public CBaseFilter, public IAMTVTuner, public IKsPropertySet {
 public:
  // board_ is declared before the pins, so it is already set when their wires read its id; that
  // order of the members must stay. The pins share the filter's lock.
  explicit SimTuner(std::shared_ptr<Board> board)
      : CBaseFilter(NAME("Sim analog tuner"), nullptr, &lock_, CLSID_SimAnalogTuner),
        board_(std::move(board)),
        video_(this, &lock_, u"Analog Video", MEDIATYPE_AnalogVideo, {board_->id(), kTunerVideo}),
        audio_(this, &lock_, u"Analog Audio", MEDIATYPE_AnalogAudio, {board_->id(), kTunerAudio}) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMTVTuner) return GetInterface(static_cast<IAMTVTuner*>(this), ppv);
    if (riid == IID_IAMTuner) return GetInterface(static_cast<IAMTuner*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(&video_) : n == 1 ? &audio_ : nullptr; }

  // IAMTuner
  HRESULT put_Channel(LONG channel, LONG videoSub, LONG audioSub) override {
    // The sub-channels are only logged; the tuning below rests on the channel and the type of the
    // connected input.
    HRESULT hr = board_->enter("put_Channel(" + num(channel) + "," + num(videoSub) + "," + num(audioSub) + ")");
    if (FAILED(hr)) return hr;
    const CardSettings& s = board_->settings();
    return board_->withState([&](Board::TunerState& t, auto&, auto&, auto&) -> HRESULT {
      // connectedInput is a valid index here, as put_ConnectInput() turns others away; a card
      // without inputs tunes as with an antenna.
      const TunerInputType input = t.inputTypes.empty() ? TunerInputAntenna
                                                        : t.inputTypes[static_cast<std::size_t>(t.connectedInput)];
      const DWORD hz = ownChannelFrequencyHz(input, channel);
      // 0 means that the plan has no such channel. A carrier outside the tuner's range is refused
      // too, and the old channel and frequency stay.
      if (hz == 0 || hz < s.minFrequencyHz || hz > s.maxFrequencyHz) return E_INVALIDARG;
      // Channel and frequency change together under one lock. The tuning flags and country of the
      // last frequency set through Set() stay, and Set() in turn leaves the channel alone.
      t.channel = channel;
      t.frequencyHz = hz;
      return S_OK;
    });
  }
  HRESULT get_Channel(LONG* channel, LONG* videoSub, LONG* audioSub) override {
    if (!channel || !videoSub || !audioSub) return E_POINTER;
    *channel = board_->withState([](Board::TunerState& t, auto&, auto&, auto&) { return t.channel; });
    *videoSub = *audioSub = AMTUNER_SUBCHAN_DEFAULT;
    return board_->enter("get_Channel()");
  }
  HRESULT ChannelMinMax(LONG* min, LONG* max) override {
    if (!min || !max) return E_POINTER;
    *min = 1;
    *max = 125;
    return board_->enter("ChannelMinMax()");
  }
  HRESULT put_CountryCode(LONG code) override {
    HRESULT hr = board_->enter("put_CountryCode(" + num(code) + ")");
    if (FAILED(hr)) return hr;
    board_->withState([&](Board::TunerState& t, auto&, auto&, auto&) { t.countryCode = code; });
    return S_OK;
  }
  HRESULT get_CountryCode(LONG* code) override {
    if (!code) return E_POINTER;
    *code = board_->withState([](Board::TunerState& t, auto&, auto&, auto&) { return t.countryCode; });
    return board_->enter("get_CountryCode()");
  }
  HRESULT put_TuningSpace(LONG space) override {
    HRESULT hr = board_->enter("put_TuningSpace(" + num(space) + ")");
    if (SUCCEEDED(hr)) board_->withState([&](Board::TunerState& t, auto&, auto&, auto&) { t.tuningSpace = space; });
    return hr;
  }
  HRESULT get_TuningSpace(LONG* space) override {
    return answer(space, board_->withState([](Board::TunerState& t, auto&, auto&, auto&) { return t.tuningSpace; }));
  }
  HRESULT Logon(HANDLE) override { return S_OK; }
  HRESULT Logout() override { return S_OK; }
  HRESULT SignalPresent(LONG* strength) override {
    if (!strength) return E_POINTER;
    HRESULT hr = board_->enter("SignalPresent()");
    if (FAILED(hr)) return hr;
    *strength = board_->tunedStation() != nullptr ? AMTUNER_SIGNALPRESENT : AMTUNER_NOSIGNAL;
    return S_OK;
  }
  HRESULT put_Mode(AMTunerModeType mode) override {
    HRESULT hr = board_->enter("put_Mode(" + num(mode) + ")");
    if (FAILED(hr)) return hr;
    // The first test wants a mode the card has, the second a single bit. TV and FM radio together
    // are 1 | 2 = 3, and 3 & 2 = 2 is not zero, so the pair is refused; a mode of 0 fails the
    // first test.
    if ((mode & board_->settings().availableModes) == 0 || (mode & (mode - 1)) != 0) return E_INVALIDARG;
    board_->withState([&](Board::TunerState& t, auto&, auto&, auto&) { t.mode = mode; });
    return S_OK;
  }
  HRESULT get_Mode(AMTunerModeType* mode) override {
    return answer(mode, board_->withState([](Board::TunerState& t, auto&, auto&, auto&) { return t.mode; }));
  }
  HRESULT GetAvailableModes(LONG* modes) override {
    if (!modes) return E_POINTER;
    HRESULT hr = board_->enter("GetAvailableModes()");
    if (SUCCEEDED(hr)) *modes = board_->settings().availableModes;
    return hr;
  }
  HRESULT RegisterNotificationCallBack(IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
  HRESULT UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }

  // IAMTVTuner
  HRESULT get_AvailableTVFormats(LONG* standards) override {
    if (!standards) return E_POINTER;
    HRESULT hr = board_->enter("get_AvailableTVFormats()");
    // The set as the settings give it, stray bits included; the capture device's method of the
    // same name masks those out.
    if (SUCCEEDED(hr)) *standards = board_->settings().tvFormats;
    return hr;
  }
  HRESULT get_TVFormat(LONG* standard) override {
    // The tuner keeps no standard of its own: it reports the video decoder's, which
    // SimCapture::put_TVFormat() sets.
    return answer(standard,
                  board_->withState([](auto&, auto&, auto&, Board::DecoderState& d) { return d.videoStandard; }));
  }
  HRESULT AutoTune(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT StoreAutoTune() override { return E_NOTIMPL; }
  HRESULT get_NumInputConnections(LONG* count) override { return answer(count, board_->settings().inputCount); }
  HRESULT put_InputType(LONG index, TunerInputType type) override {
    HRESULT hr = board_->enter("put_InputType(" + num(index) + "," + num(type) + ")");
    if (FAILED(hr)) return hr;
    if (type != TunerInputCable && type != TunerInputAntenna) return E_INVALIDARG;
    return board_->withState([&](Board::TunerState& t, auto&, auto&, auto&) -> HRESULT {
      if (index < 0 || static_cast<std::size_t>(index) >= t.inputTypes.size()) return E_INVALIDARG;
      t.inputTypes[static_cast<std::size_t>(index)] = type;
      return S_OK;
    });
  }
  HRESULT get_InputType(LONG index, TunerInputType* type) override {
    if (!type) return E_POINTER;
    return board_->withState([&](Board::TunerState& t, auto&, auto&, auto&) -> HRESULT {
      if (index < 0 || static_cast<std::size_t>(index) >= t.inputTypes.size()) return E_INVALIDARG;
      *type = t.inputTypes[static_cast<std::size_t>(index)];
      return S_OK;
    });
  }
  HRESULT put_ConnectInput(LONG index) override {
    HRESULT hr = board_->enter("put_ConnectInput(" + num(index) + ")");
    if (FAILED(hr)) return hr;
    return board_->withState([&](Board::TunerState& t, auto&, auto&, auto&) -> HRESULT {
      if (index < 0 || static_cast<std::size_t>(index) >= t.inputTypes.size()) return E_INVALIDARG;
      // Switching the input does not change the frequency; the index picks the type that the next
      // put_Channel() uses.
      t.connectedInput = index;
      return S_OK;
    });
  }
  HRESULT get_ConnectInput(LONG* index) override {
    return answer(index,
                  board_->withState([](Board::TunerState& t, auto&, auto&, auto&) { return t.connectedInput; }));
  }
  HRESULT get_VideoFrequency(LONG* hz) override {
    if (!hz) return E_POINTER;
    HRESULT hr = board_->enter("get_VideoFrequency()");
    if (SUCCEEDED(hr))
      *hz = board_->withState([](Board::TunerState& t, auto&, auto&, auto&) { return static_cast<LONG>(t.frequencyHz); });
    return hr;
  }
  HRESULT get_AudioFrequency(LONG* hz) override {
    if (!hz) return E_POINTER;
    HRESULT hr = board_->enter("get_AudioFrequency()");
    if (SUCCEEDED(hr)) {
      *hz = board_->withState([](Board::TunerState& t, auto&, auto&, auto&) {
        // With no frequency set the answer is 0, not the bare offset; a video carrier at 55250000
        // Hz gives 59750000 Hz.
        return t.frequencyHz == 0 ? 0 : static_cast<LONG>(t.frequencyHz + kSoundCarrierOffsetHz);
      });
    }
    return hr;
  }

  // IKsPropertySet
  HRESULT QuerySupported(REFGUID set, ULONG id, ULONG* support) override {
    if (!support) return E_POINTER;
    HRESULT hr = board_->enter("QuerySupported(" + num(id) + ")");
    if (FAILED(hr)) return hr;
    if (set == PROPSETID_SimAnalogCardPrivate) return privateSupport(id, support);
    if (set != PROPSETID_TUNER) return E_PROP_SET_UNSUPPORTED;
    if (id == KSPROPERTY_TUNER_MODE_CAPS) *support = KSPROPERTY_SUPPORT_GET;
    else if (id == KSPROPERTY_TUNER_FREQUENCY) *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    else return E_PROP_ID_UNSUPPORTED;
    return S_OK;
  }
  HRESULT Get(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG length, ULONG* returned) override {
    if (set == PROPSETID_SimAnalogCardPrivate) return privateGet(*board_, id, data, length, returned);
    if (set != PROPSETID_TUNER) return E_PROP_SET_UNSUPPORTED;
    if (id == KSPROPERTY_TUNER_MODE_CAPS) {
      HRESULT hr = board_->enter("GetModeCaps()");
      if (FAILED(hr)) return hr;
      if (!fits<KSPROPERTY_TUNER_MODE_CAPS_S>(data, length) || returned == nullptr) return E_INVALIDARG;
      // caps->Mode is input: the caller fills it in to say whose limits it wants, and the answer
      // then goes into the same buffer.
      auto* caps = static_cast<KSPROPERTY_TUNER_MODE_CAPS_S*>(data);
      const CardSettings& s = board_->settings();
      if ((static_cast<LONG>(caps->Mode) & s.availableModes) == 0) return E_INVALIDARG;
      // TV gets its limits from the settings; another available mode gets the fixed band of 87.5
      // to 108 MHz and no video standards.
      const bool tv = caps->Mode == static_cast<ULONG>(AMTUNER_MODE_TV);
      caps->StandardsSupported = tv ? static_cast<ULONG>(s.tvFormats) : 0;
      caps->MinFrequency = tv ? s.minFrequencyHz : 87'500'000;
      caps->MaxFrequency = tv ? s.maxFrequencyHz : 108'000'000;
      caps->TuningGranularity = tv ? 62'500 : 50'000;
      caps->NumberOfInputs = static_cast<ULONG>(s.inputCount);
      caps->SettlingTime = 100;
      caps->Strategy = s.strategy;
      *returned = sizeof *caps;
      return S_OK;
    }
    if (id == KSPROPERTY_TUNER_FREQUENCY) {
      HRESULT hr = board_->enter("GetFrequency()");
      if (FAILED(hr)) return hr;
      if (!fits<KSPROPERTY_TUNER_FREQUENCY_S>(data, length) || returned == nullptr) return E_INVALIDARG;
      auto* f = static_cast<KSPROPERTY_TUNER_FREQUENCY_S*>(data);
      board_->withState([&](Board::TunerState& t, auto&, auto&, auto&) {
        f->Frequency = t.frequencyHz;
        f->TuningFlags = t.tuningFlags;
        f->Country = t.frequencyCountry;
      });
      *returned = sizeof *f;
      return S_OK;
    }
    return E_PROP_ID_UNSUPPORTED;
  }
  HRESULT Set(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG length) override {
    if (set == PROPSETID_SimAnalogCardPrivate) return privateSet(*board_, id);
    if (set != PROPSETID_TUNER) return E_PROP_SET_UNSUPPORTED;
    if (id != KSPROPERTY_TUNER_FREQUENCY) return E_PROP_ID_UNSUPPORTED;
    // The buffer must be tested before the log text is made, since that text reads the record. A
    // short buffer therefore fails without a log entry.
    if (!fits<KSPROPERTY_TUNER_FREQUENCY_S>(data, length)) return E_INVALIDARG;
    const auto* f = static_cast<const KSPROPERTY_TUNER_FREQUENCY_S*>(data);
    HRESULT hr = board_->enter("SetFrequency(" + num(f->Frequency) + "," + num(f->TuningFlags) + "," +
                               num(f->Country) + ")");
    if (FAILED(hr)) return hr;
    const CardSettings& s = board_->settings();
    // 0 is let through and leaves the tuner on no frequency, as in a new TunerState. With the
    // default settings 54000000 is refused, and both limits themselves are allowed.
    if (f->Frequency != 0 && (f->Frequency < s.minFrequencyHz || f->Frequency > s.maxFrequencyHz)) return E_INVALIDARG;
    board_->withState([&](Board::TunerState& t, auto&, auto&, auto&) {
      t.frequencyHz = f->Frequency;
      t.tuningFlags = f->TuningFlags;
      t.frequencyCountry = f->Country;
    });
    return S_OK;
  }

 private:
  CCritSec lock_;
  std::shared_ptr<Board> board_;
  AnalogOutPin video_;
  AnalogOutPin audio_;
};

// ---- crossbar

struct CrossbarPinRow {
  const char16_t* name;
  LONG physicalType;
  // The index of the pin that goes with this one, counted among the pins of the same direction.
  LONG related;
  Line line;
  bool video;
};
// The rows stand in the order of CrossbarInput, whose values index this table. Composite and
// S-Video share the line input, 4, which can name just one partner and names composite. Tuner
// sound arrives on the TV audio decoder's output wire, not on the tuner's own.
constexpr CrossbarPinRow kCrossbarInputs[] = {
    {u"0: Video Tuner In", PhysConn_Video_Tuner, kAudioTunerIn, kTunerVideo, true},
    {u"1: Video Composite In", PhysConn_Video_Composite, kAudioLineIn, kCompositeJack, true},
    {u"2: Video SVideo In", PhysConn_Video_SVideo, kAudioLineIn, kSVideoJack, true},
    {u"3: Audio Tuner In", PhysConn_Audio_Tuner, kVideoTunerIn, kTvAudioOut, false},
    {u"4: Audio Line In", PhysConn_Audio_Line, kVideoCompositeIn, kLineJack, false},
};
constexpr CrossbarPinRow kCrossbarOutputs[] = {
    {u"0: Video Decoder Out", PhysConn_Video_VideoDecoder, kAudioDecoderOut, kDecoderVideo, true},
    {u"1: Audio Decoder Out", PhysConn_Audio_AudioDecoder, kVideoDecoderOut, kDecoderAudio, false},
};
constexpr LONG kCrossbarInputCount = static_cast<LONG>(std::size(kCrossbarInputs));
constexpr LONG kCrossbarOutputCount = static_cast<LONG>(std::size(kCrossbarOutputs));

// Selects which input feeds the picture decoder and which the sound decoder. A route changes only
// the board's CrossbarState; the pins and their connections stay as they are.
class SimCrossbar final : public CBaseFilter, public IAMCrossbar {
 public:
  explicit SimCrossbar(std::shared_ptr<Board> board)
      : CBaseFilter(NAME("Sim analog crossbar"), nullptr, &lock_, CLSID_SimAnalogCrossbar), board_(std::move(board)) {
    // Inputs come first, then outputs: pins 0 to 4 are the inputs, and IAMCrossbar's output 0 is
    // the filter's pin 5.
    for (const CrossbarPinRow& r : kCrossbarInputs)
      pins_.push_back(std::make_unique<AnalogInPin>(this, &lock_, r.name,
                                                    r.video ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio,
                                                    Wire{board_->id(), r.line}));
    for (const CrossbarPinRow& r : kCrossbarOutputs)
      pins_.push_back(std::make_unique<AnalogOutPin>(this, &lock_, r.name,
                                                     r.video ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio,
                                                     Wire{board_->id(), r.line}));
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMCrossbar) return GetInterface(static_cast<IAMCrossbar*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < GetPinCount() ? pins_[static_cast<std::size_t>(n)].get() : nullptr;
  }

  HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override {
    if (!outputs || !inputs) return E_POINTER;
    HRESULT hr = board_->enter("get_PinCounts()");
    if (FAILED(hr)) return hr;
    *outputs = kCrossbarOutputCount;
    *inputs = kCrossbarInputCount;
    return S_OK;
  }
  HRESULT CanRoute(LONG output, LONG input) override {
    if (output < 0 || output >= kCrossbarOutputCount || input < 0 || input >= kCrossbarInputCount) return E_INVALIDARG;
    // Two valid pins of different kinds give S_FALSE, not an error: video output 0 and audio input
    // 3 both exist but cannot be joined.
    return kCrossbarOutputs[output].video == kCrossbarInputs[input].video ? S_OK : S_FALSE;
  }
  HRESULT Route(LONG output, LONG input) override {
    HRESULT hr = board_->enter("Route(" + num(output) + "," + num(input) + ")");
    if (FAILED(hr)) return hr;
    // Compared with S_OK, since S_FALSE is a success code that FAILED() would let pass. An input
    // of -1 is refused as well, so a route can be changed but not taken away.
    if (CanRoute(output, input) != S_OK) return E_INVALIDARG;
    board_->withState([&](auto&, Board::CrossbarState& c, auto&, auto&) {
      (output == kVideoDecoderOut ? c.videoRoutedFrom : c.audioRoutedFrom) = input;
    });
    return S_OK;
  }
  HRESULT get_IsRoutedTo(LONG output, LONG* input) override {
    if (!input) return E_POINTER;
    if (output < 0 || output >= kCrossbarOutputCount) return E_INVALIDARG;
    *input = board_->withState([&](auto&, Board::CrossbarState& c, auto&, auto&) {
      return output == kVideoDecoderOut ? c.videoRoutedFrom : c.audioRoutedFrom;
    });
    return S_OK;
  }
  HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override {
    if (!related || !type) return E_POINTER;
    const LONG count = isInput ? kCrossbarInputCount : kCrossbarOutputCount;
    if (index < 0 || index >= count) return E_INVALIDARG;
    const CrossbarPinRow& r = isInput ? kCrossbarInputs[index] : kCrossbarOutputs[index];
    *related = r.related;
    *type = r.physicalType;
    return S_OK;
  }

 private:
  CCritSec lock_;
  std::shared_ptr<Board> board_;
  std::vector<std::unique_ptr<CBasePin>> pins_;
};

// ---- TV audio

class SimTvAudio final : public CBaseFilter, public IAMTVAudio {
 public:
  explicit SimTvAudio(std::shared_ptr<Board> board)
      : CBaseFilter(NAME("Sim TV audio"), nullptr, &lock_, CLSID_SimAnalogTvAudio),
        board_(std::move(board)),
        in_(this, &lock_, u"TVAudio In", MEDIATYPE_AnalogAudio, {board_->id(), kTunerAudio}),
        out_(this, &lock_, u"TVAudio Out", MEDIATYPE_AnalogAudio, {board_->id(), kTvAudioOut}) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMTVAudio) return GetInterface(static_cast<IAMTVAudio*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 2; }
  // The cast gives both branches one type, as the two pins are of different classes.
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(&in_) : n == 1 ? &out_ : nullptr; }

  HRESULT GetHardwareSupportedTVAudioModes(LONG* modes) override {
    return answer(modes, board_->settings().hardwareAudioModes);
  }
  // What the station on air sends, as far as the decoder can take it.
  HRESULT GetAvailableTVAudioModes(LONG* modes) override {
    if (!modes) return E_POINTER;
    HRESULT hr = board_->enter("GetAvailableTVAudioModes()");
    if (FAILED(hr)) return hr;
    // Without a station mono is offered. A station that sends mono and stereo, on a decoder that
    // has only mono, gives mono.
    const Station* s = board_->tunedStation();
    *modes = (s != nullptr ? s->audioModes : AMTVAUDIO_MODE_MONO) & board_->settings().hardwareAudioModes;
    return S_OK;
  }
  HRESULT get_TVAudioMode(LONG* mode) override {
    return answer(mode, board_->withState([](auto&, auto&, LONG& m, auto&) { return m; }));
  }
  HRESULT put_TVAudioMode(LONG mode) override {
    HRESULT hr = board_->enter("put_TVAudioMode(" + num(mode) + ")");
    if (FAILED(hr)) return hr;
    // One shared bit is enough: a combination of modes passes when the decoder has one of them,
    // and is stored as given. The mode is not tested against what the station on air sends.
    if ((mode & board_->settings().hardwareAudioModes) == 0) return E_INVALIDARG;
    board_->withState([&](auto&, auto&, LONG& m, auto&) { m = mode; });
    return S_OK;
  }
  HRESULT RegisterNotificationCallBack(IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
  HRESULT UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }

 private:
  CCritSec lock_;
  std::shared_ptr<Board> board_;
  AnalogInPin in_;
  AnalogOutPin out_;
};

// ---- capture device

class SimCapture;

// An output of the capture device: one media type, and buffers for one frame.
class CaptureOutPin final : public CBaseOutputPin {
 public:
  CaptureOutPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, CMediaType type, LONG buffers)
      : CBaseOutputPin(NAME("Sim capture output"), filter, lock, nullptr, name), type_(std::move(type)),
        buffers_(buffers) {}
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = type_;
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    // The sample size of the type is one frame: 720 * 480 * 2 = 691200 bytes for a 525-line
    // picture, 6400 for sound.
    ALLOCATOR_PROPERTIES want{buffers_, static_cast<LONG>(type_.lSampleSize), 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than it was asked for; buffers too small for a frame are refused
    // here, so the connection fails.
    return actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
  }
  // The type the pin offers now: the picture follows the decoder's standard until connected.
  void setType(CMediaType type) { type_ = std::move(type); }

 private:
  CMediaType type_;
  LONG buffers_;
};

// The YUY2 type for the height that belongs to the standard. The picture pin is built with one and
// gets another from put_TVFormat() while it is unconnected.
CMediaType pictureType(LONG videoStandard) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  const LONG height = pictureHeight(videoStandard);
  vih.AvgTimePerFrame = kFramePeriod;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = kPictureWidth;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  vih.bmiHeader.biCompression = MEDIASUBTYPE_YUY2.Data1;
  // YUY2 takes 2 bytes a pixel: 720 * 576 * 2 = 829440 for a 625-line picture.
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(kPictureWidth * height * 2);
  vih.dwBitRate = static_cast<DWORD>(static_cast<std::int64_t>(vih.bmiHeader.biSizeImage) * 8 * 30);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  mt.SetSampleSize(vih.bmiHeader.biSizeImage);
  return mt;
}

CMediaType soundType() {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, kAudioRate, kAudioRate * 4, 4, 16, 0};
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);
  // 1600 sample pairs last 1/30 s, so one block of sound goes with one picture: 1600 * 4 = 6400
  // bytes.
  mt.SetSampleSize(kAudioSamplesPerFrame * 4);
  return mt;
}

CMediaType vbiType() {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);  // raw sampled lines: only the pin's name tells them from a picture
  mt.SetSubtype(&KSDATAFORMAT_SUBTYPE_RAW8);
  mt.SetFormatType(&FORMAT_None);
  mt.SetSampleSize(1440 * 12 * 2);
  return mt;
}

// BT.601 studio-range YUV of an RGB colour.
struct Yuv {
  BYTE y, u, v;
};
Yuv toYuv(DWORD rgb) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // Rounds and keeps the result in 0 to 255. Full white, 0xFFFFFF, gives Y = 16 + 219.859 * 255 /
  // 256 = 235 and U = V = 128, as the factors for U and those for V each add up to 0.
  auto clamp = [](double v) { return static_cast<BYTE>(std::lround(std::min(255.0, std::max(0.0, v)))); };
  return {clamp(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256),
          clamp(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256),
          clamp(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256)};
}

// YUY2 packs two pixels in four bytes, Y U Y V: each pixel has its own brightness, and the pair
// shares its colour.
void putPixelPair(BYTE* p, Yuv c) {
  p[0] = c.y;
  p[1] = c.u;
  p[2] = c.y;
  p[3] = c.v;
}

// Streams what the board shows and sounds. Client calls and the streaming threads meet in two
// places: the board, under its own lock, and the flags stopping_ and paused_, under streamMu_,
// with wake_ to signal a change. lock_ is the filter's own lock, shared with its pins.
class SimCapture final : public CBaseFilter, public IAMAnalogVideoDecoder, public IAMVideoProcAmp, public IKsPropertySet {
 public:
  explicit SimCapture(std::shared_ptr<Board> board)
      : CBaseFilter(NAME("Sim analog capture"), nullptr, &lock_, CLSID_SimAnalogCapture),
        board_(std::move(board)),
        videoIn_(this, &lock_, u"Analog Video In", MEDIATYPE_AnalogVideo, {board_->id(), kDecoderVideo}),
        audioIn_(this, &lock_, u"Analog Audio In", MEDIATYPE_AnalogAudio, {board_->id(), kDecoderAudio}),
        vbi_(this, &lock_, u"VBI", vbiType(), 1),
        picture_(this, &lock_, u"Capture", pictureType(AnalogVideo_NTSC_M), 3),
        sound_(this, &lock_, u"Audio", soundType(), 4) {}
  // The threads use this object's members, so they must have ended before those are destroyed;
  // destroying a std::thread that is still joinable would also end the process.
  ~SimCapture() override { stopThreads(); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMAnalogVideoDecoder) return GetInterface(static_cast<IAMAnalogVideoDecoder*>(this), ppv);
    if (riid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 5; }
  CBasePin* GetPin(int n) override {
    CBasePin* pins[] = {&videoIn_, &audioIn_, &vbi_, &picture_, &sound_};
    return n >= 0 && n < 5 ? pins[n] : nullptr;
  }

  HRESULT Run(REFERENCE_TIME start) override {
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    std::lock_guard g(streamMu_);
    // Cleared after the base call, since bringing a stopped filter up to running can go through
    // Pause(), which sets the flag.
    paused_ = false;
    // No threads means a start from stopped. After a pause the old threads are still there and go
    // on with their frame count; new ones beside them would deliver the frames twice.
    if (threads_.empty()) {
      stopping_ = false;
      // Only a connected pin gets a thread; vbi_ gets none and streams nothing.
      if (picture_.IsConnected()) threads_.push_back(win32::startClockThread([this] { stream(true); }));
      if (sound_.IsConnected()) threads_.push_back(win32::startClockThread([this] { stream(false); }));
    }
    wake_.notify_all();
    return hr;
  }
  HRESULT Pause() override {
    {
      std::lock_guard g(streamMu_);
      // Set under streamMu_, where stream() tests it, so a thread about to wait cannot miss the
      // wake-up. The block ends the lock before the base call.
      paused_ = true;
      wake_.notify_all();
    }
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    {
      std::lock_guard g(streamMu_);
      // Set before the base call, so that a thread freed from its wait for a buffer finds the flag
      // and ends instead of trying the next frame.
      stopping_ = true;
      wake_.notify_all();
    }
    // Stopping decommits the allocators, which frees a thread waiting for a buffer.
    const HRESULT hr = CBaseFilter::Stop();
    // Joined last: before the allocators are decommitted, a thread waiting for a buffer could hold
    // up the join for good.
    stopThreads();
    return hr;
  }

  // IAMAnalogVideoDecoder
  HRESULT get_AvailableTVFormats(LONG* standards) override {
    return answer(standards, board_->settings().tvFormats & AnalogVideo_AllStandards);
  }
  HRESULT put_TVFormat(LONG standard) override {
    HRESULT hr = board_->enter("put_TVFormat(" + num(standard) + ")");
    if (FAILED(hr)) return hr;
    // Wants exactly one bit, by the same test as SimTuner::put_Mode(), and a standard the settings
    // list. The mask with AnalogVideo_AllStandards keeps a stray bit of the settings from being
    // selected.
    if (standard == 0 || (standard & (standard - 1)) != 0 ||
        (standard & board_->settings().tvFormats & AnalogVideo_AllStandards) == 0)
      return E_INVALIDARG;
    board_->withState([&](auto&, auto&, auto&, Board::DecoderState& d) { d.videoStandard = standard; });
    // A connected picture keeps its size; the next connection takes the new one.
    CAutoLock lock(&lock_);
    if (!picture_.IsConnected()) picture_.setType(pictureType(standard));
    return S_OK;
  }
  HRESULT get_TVFormat(LONG* standard) override {
    return answer(standard,
                  board_->withState([](auto&, auto&, auto&, Board::DecoderState& d) { return d.videoStandard; }));
  }
  HRESULT get_HorizontalLocked(LONG* locked) override {
    return answer(locked, board_->picture() != kPictureNoSignal ? 1 : 0);
  }
  HRESULT put_VCRHorizontalLocking(LONG) override { return S_OK; }
  HRESULT get_VCRHorizontalLocking(LONG* v) override { return answer(v, 0); }
  HRESULT get_NumberOfLines(LONG* lines) override { return answer(lines, numberOfLines()); }
  HRESULT put_OutputEnable(LONG enable) override {
    HRESULT hr = board_->enter("put_OutputEnable(" + num(enable) + ")");
    // Any value but 0 enables. For 0 fillPicture() turns the picture black, while samples keep
    // coming.
    if (SUCCEEDED(hr)) board_->withState([&](auto&, auto&, auto&, Board::DecoderState& d) { d.outputEnable = enable; });
    return hr;
  }
  HRESULT get_OutputEnable(LONG* enable) override {
    return answer(enable,
                  board_->withState([](auto&, auto&, auto&, Board::DecoderState& d) { return d.outputEnable; }));
  }

  // IAMVideoProcAmp
  HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    if (!min || !max || !step || !def || !caps) return E_POINTER;
    HRESULT hr = board_->enter("GetRange(" + num(property) + ")");
    if (FAILED(hr)) return hr;
    return board_->withState([&](auto&, auto&, auto&, Board::DecoderState& d) -> HRESULT {
      auto it = d.procAmp.find(property);
      // procAmp lists the properties the card has; one that is not in the map is unsupported, here
      // as in Set() and Get().
      if (it == d.procAmp.end()) return E_PROP_ID_UNSUPPORTED;
      *min = it->second.minimum;
      *max = it->second.maximum;
      *step = it->second.step;
      *def = it->second.defaultValue;
      *caps = VideoProcAmp_Flags_Manual;
      return S_OK;
    });
  }
  HRESULT Set(LONG property, LONG value, LONG flags) override {
    HRESULT hr = board_->enter("Set(" + num(property) + "," + num(value) + "," + num(flags) + ")");
    if (FAILED(hr)) return hr;
    return board_->withState([&](auto&, auto&, auto&, Board::DecoderState& d) -> HRESULT {
      auto it = d.procAmp.find(property);
      if (it == d.procAmp.end()) return E_PROP_ID_UNSUPPORTED;
      // Only manual control is offered, as GetRange() reports, so the automatic flag is refused.
      // The bounds are inclusive and the step is not tested; a refused value leaves the old one in
      // place.
      if (flags != VideoProcAmp_Flags_Manual || value < it->second.minimum || value > it->second.maximum)
        return E_INVALIDARG;
      it->second.value = value;
      it->second.flags = flags;
      return S_OK;
    });
  }
  HRESULT Get(LONG property, LONG* value, LONG* flags) override {
    if (!value || !flags) return E_POINTER;
    return board_->withState([&](auto&, auto&, auto&, Board::DecoderState& d) -> HRESULT {
      auto it = d.procAmp.find(property);
      if (it == d.procAmp.end()) return E_PROP_ID_UNSUPPORTED;
      *value = it->second.value;
      *flags = it->second.flags;
      return S_OK;
    });
  }

  // IKsPropertySet
  HRESULT QuerySupported(REFGUID set, ULONG id, ULONG* support) override {
    if (!support) return E_POINTER;
    HRESULT hr = board_->enter("QuerySupported(" + num(id) + ")");
    if (FAILED(hr)) return hr;
    if (set == PROPSETID_SimAnalogCardPrivate) return privateSupport(id, support);
    if (set != PROPSETID_VIDCAP_VIDEODECODER) return E_PROP_SET_UNSUPPORTED;
    if (id != KSPROPERTY_VIDEODECODER_STATUS) return E_PROP_ID_UNSUPPORTED;
    *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }
  HRESULT Get(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG length, ULONG* returned) override {
    if (set == PROPSETID_SimAnalogCardPrivate) return privateGet(*board_, id, data, length, returned);
    if (set != PROPSETID_VIDCAP_VIDEODECODER) return E_PROP_SET_UNSUPPORTED;
    if (id != KSPROPERTY_VIDEODECODER_STATUS) return E_PROP_ID_UNSUPPORTED;
    HRESULT hr = board_->enter("GetDecoderStatus()");
    if (FAILED(hr)) return hr;
    if (!fits<KSPROPERTY_VIDEODECODER_STATUS_S>(data, length) || returned == nullptr) return E_INVALIDARG;
    auto* status = static_cast<KSPROPERTY_VIDEODECODER_STATUS_S*>(data);
    status->NumberOfLines = static_cast<ULONG>(numberOfLines());
    status->SignalLocked = board_->picture() != kPictureNoSignal ? 1 : 0;
    *returned = sizeof *status;
    return S_OK;
  }
  HRESULT Set(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID, ULONG) override {
    if (set == PROPSETID_SimAnalogCardPrivate) return privateSet(*board_, id);
    return set == PROPSETID_VIDCAP_VIDEODECODER ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
  }

 private:
  LONG numberOfLines() {
    const LONG standard =
        board_->withState([](auto&, auto&, auto&, Board::DecoderState& d) { return d.videoStandard; });
    // The total line count for the visible height: 480 gives 525, and 576 gives 625.
    return pictureHeight(standard) == 480 ? 525 : 625;
  }

  // Can run again after Stop(), as it does from the destructor: the list is then empty and nothing
  // is joined.
  void stopThreads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard g(streamMu_);
      stopping_ = true;
      wake_.notify_all();
      // The threads are moved out under the lock and joined after its release. A thread needs
      // streamMu_ to see stopping_, so a join that held it would hang.
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

  // Woken by the frame time, a pause or the stop; ends at the stop. Frame n is delivered at n
  // frame periods after the start, stamped with that stream time.
  void stream(bool picture) {
    CaptureOutPin& pin = picture ? picture_ : sound_;
    std::int64_t start = win32::monotonicNow();
    std::uint64_t frame = 0;
    std::unique_lock lock(streamMu_);
    for (;;) {
      // Tested before paused_, so a stop ends a paused thread as well.
      if (stopping_) return;
      if (paused_) {
        win32::currentClock().waitUntil(lock, wake_, win32::kNoDeadline, [&] { return stopping_ || !paused_; });
        // Moves the start so that the next frame is due now. At frame 90 it becomes now - 90 *
        // 333333 = now - 29999970, about 3 s back, so a pause leaves no gap in the stamps and no
        // rush of overdue frames.
        start = win32::monotonicNow() - static_cast<std::int64_t>(frame) * kFramePeriod;
        continue;
      }
      // Counted from the start and not from the last frame, so time spent in delivery does not add
      // up to a drift.
      const std::int64_t due = start + static_cast<std::int64_t>(frame) * kFramePeriod;
      // True means that a stop or a pause came first: the loop goes back to handle it, and the
      // frame keeps its number for later.
      if (win32::currentClock().waitUntil(lock, wake_, due, [&] { return stopping_ || paused_; })) continue;
      // Delivery can block for a buffer or in the downstream filter; with streamMu_ held, Pause()
      // and Stop() would have to wait behind it.
      lock.unlock();
      deliver(pin, picture, frame);
      lock.lock();
      // Counts on even when deliver() got no buffer, so numbers and stamps keep to the clock.
      ++frame;
    }
  }

  void deliver(CaptureOutPin& pin, bool picture, std::uint64_t frame) {
    IMediaSample* sample = nullptr;
    // No buffer comes once the allocator is decommitted, as at a stop; the frame is then dropped
    // and not counted on the board.
    if (FAILED(pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) return;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG size = sample->GetSize();
    // A filler returns 0 when the buffer is too small or the format unusable; the sample still
    // goes out, with no data in it.
    const LONG used = picture ? fillPicture(pin, data, size, frame) : fillSound(data, size, frame);
    sample->SetActualDataLength(used);
    // Stream time follows from the frame number: frame 3 runs from 999999 to 1333332, where frame
    // 4 begins.
    REFERENCE_TIME begin = static_cast<REFERENCE_TIME>(frame) * kFramePeriod;
    REFERENCE_TIME end = begin + kFramePeriod;
    sample->SetTime(&begin, &end);
    sample->SetSyncPoint(TRUE);
    pin.Deliver(sample);  // a live device goes on whatever the downstream filter says
    // Drops the reference that GetDeliveryBuffer() gave. Without this the buffer would not return
    // to the allocator, and after a few frames none would be free.
    sample->Release();
    board_->delivered(picture);
  }

  LONG fillPicture(CaptureOutPin& pin, BYTE* data, LONG size, std::uint64_t frame) {
    // The size comes from the connected type and not from the board's standard, which
    // put_TVFormat() may have changed since the connection.
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pin.CurrentMediaType().Format());
    if (vih == nullptr || pin.CurrentMediaType().FormatLength() < sizeof(VIDEOINFOHEADER)) return 0;
    const LONG width = vih->bmiHeader.biWidth;
    const LONG height = vih->bmiHeader.biHeight;
    const LONG stride = width * 2;
    // The product is taken in 64 bits, so a large height cannot wrap it round to a number that
    // seems to fit.
    if (static_cast<std::int64_t>(stride) * height > size) return 0;
    const bool enabled =
        board_->withState([](auto&, auto&, auto&, Board::DecoderState& d) { return d.outputEnable != 0; });
    const int shown = enabled ? board_->picture() : kPictureNoSignal;
    // The lines of a picture differ only in the box, so one line of bars and one with the box are
    // made and then copied down the picture.
    std::vector<BYTE> plain(static_cast<std::size_t>(stride));
    for (LONG x = 0; x < width; x += 2) {
      // Eight bars of 90 pixels at a width of 720: x = 88 gives 704 / 720 = 0, x = 90 gives 720 /
      // 720 = 1, and the last pair, x = 718, gives 5744 / 720 = 7.
      const int bar = static_cast<int>(x * kPictureBars / width);
      putPixelPair(&plain[static_cast<std::size_t>(x) * 2], toYuv(barColour(shown, bar)));
    }
    std::vector<BYTE> boxed = plain;
    const Yuv white = toYuv(0xEBEBEB);
    const LONG left = boxLeft(frame);
    // The test x + 1 < width cuts the box off at the right edge, so no pair is written past the
    // line.
    for (LONG x = left; x < left + kBoxSize && x + 1 < width; x += 2)
      putPixelPair(&boxed[static_cast<std::size_t>(x) * 2], white);
    for (LONG y = 0; y < height; ++y) {
      const bool inBox = shown != kPictureNoSignal && y >= kBoxTop && y < kBoxTop + kBoxSize;
      std::memcpy(data + static_cast<std::size_t>(y) * stride, (inBox ? boxed : plain).data(), plain.size());
    }
    return stride * height;
  }

  LONG fillSound(BYTE* data, LONG size, std::uint64_t frame) {
    const LONG bytes = static_cast<LONG>(kAudioSamplesPerFrame * 4);
    if (size < bytes) return 0;
    const auto [left, right] = board_->tones();
    // The number of the block's first sample since the stream began. Time runs on from block to
    // block, so a steady tone has no break at the joins: frame 30 starts at sample 48000, t = 1 s.
    const double first = static_cast<double>(frame * kAudioSamplesPerFrame);
    for (DWORD i = 0; i < kAudioSamplesPerFrame; ++i) {
      const double t = (first + i) / kAudioRate;
      const auto sampleOf = [&](int hz) {
        return static_cast<int16_t>(hz == 0 ? 0 : std::lround(8000 * std::sin(2 * M_PI * hz * t)));
      };
      const int16_t pair[2] = {sampleOf(left), sampleOf(right)};
      std::memcpy(data + i * 4, pair, 4);
    }
    return bytes;
  }

  CCritSec lock_;
  std::shared_ptr<Board> board_;
  AnalogInPin videoIn_;
  AnalogInPin audioIn_;
  CaptureOutPin vbi_;
  CaptureOutPin picture_;
  CaptureOutPin sound_;
  std::mutex streamMu_;
  std::condition_variable wake_;
  // Guarded by streamMu_, as are paused_ and threads_; a change to either flag is followed by
  // wake_.notify_all().
  bool stopping_ = false;
  bool paused_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

IBaseFilter* createFilter(Part part, std::shared_ptr<Board> board) {
  CBaseFilter* filter = nullptr;
  switch (part) {
    case Part::Tuner:
      filter = new SimTuner(std::move(board));
      break;
    case Part::Crossbar:
      filter = new SimCrossbar(std::move(board));
      break;
    case Part::TvAudio:
      filter = new SimTvAudio(std::move(board));
      break;
    case Part::Capture:
      filter = new SimCapture(std::move(board));
      break;
  }
  // A new filter starts with a count of 0. This reference belongs to the caller; without it, the
  // caller's Release() would take away the one its query had just gained.
  filter->NonDelegatingAddRef();
  return filter;
}

}  // namespace simanalog
