// A simulated analog TV capture card: the state its four DirectShow filters (TV tuner, crossbar,
// TV audio, capture device) share, as one card's tuner, switch matrix, sound decoder and video
// decoder would. The tuner has modes, inputs with their types, a country code, its frequency
// capabilities and tuning strategy, a table of stations where a signal is present and a channel
// table of its own; the crossbar routes the tuner, composite and S-Video inputs with their
// related sound inputs; the TV audio decoder has its modes; the capture device makes a moving
// picture of colour bars (which bars depends on what is received) and a tone, and has a video
// proc-amp and decoder status. The card also answers its driver's private set (property 0 the
// audio standard, property 1 a software reset).
//
// A test switches any method to refuse (refuse("put_CountryCode")): the method then answers
// that failure and changes nothing. Every call is logged by its method name.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/analog_capture.h"
#include "platform/dshow/analog_propsets.h"
#include "platform/win32/types.h"

// The private property set of the card's driver.
DEFINE_GUID(PROPSETID_SimAnalogCardPrivate, 0xD12E481A, 0xD721, 0x4D89, 0x9E, 0x13, 0xB0, 0xFF, 0xF9, 0x73, 0x94, 0x71);

namespace simanalog {

// A station on the air: its video carrier and what it sends.
struct Station {
  DWORD videoHz;
  LONG audioModes;      // the TV audio modes it can be heard in
  DWORD audioStandard;  // the code the driver's private set reports for it
};

// The picture of a card: 720 pixels wide, 480 lines for 525-line standards, else 576.
inline constexpr LONG kPictureWidth = 720;
LONG pictureHeight(LONG videoStandard);
inline constexpr std::int64_t kFramePeriod = 333'333;  // 100-ns units, 30 frames a second
inline constexpr DWORD kAudioRate = 48'000;
inline constexpr DWORD kAudioSamplesPerFrame = 1'600;
// The sound carrier lies 4.5 MHz above the video carrier.
inline constexpr DWORD kSoundCarrierOffsetHz = 4'500'000;

// What the picture shows: colour bars rotated by the picture number, the moving box on top.
inline constexpr int kPictureBars = 8;
inline constexpr int kPictureComposite = 5;
inline constexpr int kPictureSVideo = 6;
inline constexpr int kPictureNoSignal = -1;  // black
// The RGB colour (0x00RRGGBB) of bar `bar` (0-7, left to right) of picture `picture`.
DWORD barColour(int picture, int bar);
// The moving box: its left edge in frame `frame`, its top line and its size.
LONG boxLeft(std::uint64_t frame);
inline constexpr LONG kBoxTop = 200;
inline constexpr LONG kBoxSize = 48;

struct CardSettings {
  std::u16string name = u"Sim Analog Card";
  // Which of the four filters the card publishes.
  bool tuner = true;
  bool crossbar = true;
  bool tvAudio = true;
  bool capture = true;
  std::vector<Station> stations = defaultStations();
  LONG availableModes = AMTUNER_MODE_TV | AMTUNER_MODE_FM_RADIO;
  // The standards the tuner reports; the stray bit 0x8 is what some drivers report besides.
  LONG tvFormats = AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J | AnalogVideo_PAL_B | AnalogVideo_PAL_I | 0x8;
  DWORD minFrequencyHz = 55'000'000;
  DWORD maxFrequencyHz = 800'000'000;
  ULONG strategy = KS_TUNER_STRATEGY_DRIVER_TUNES;
  LONG inputCount = 2;
  LONG hardwareAudioModes = AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO | AMTVAUDIO_MODE_LANG_A |
                            AMTVAUDIO_MODE_LANG_B | AMTVAUDIO_MODE_LANG_C;

  static std::vector<Station> defaultStations();
};

// The NTSC channel plans of the tuner's own channel tuning: the video carrier of `channel` for
// the input type (cable or antenna), 0 where there is none.
DWORD ownChannelFrequencyHz(TunerInputType input, LONG channel);

// A proc-amp property's range and value.
struct ProcAmpSetting {
  LONG minimum;
  LONG maximum;
  LONG step;
  LONG defaultValue;
  LONG value;
  LONG flags;
};

class Board {
 public:
  explicit Board(CardSettings settings);

  const CardSettings& settings() const { return settings_; }
  // A number no other card of the process has: it tells the card's own connections apart.
  DWORD id() const { return id_; }

  // Makes `method` answer `hr` (a failure) from now on; allow() takes it back.
  void refuse(const std::string& method, HRESULT hr = E_FAIL);
  void allow(const std::string& method);
  // Logs the call; the refusal when the method is switched to refuse, else S_OK.
  HRESULT enter(const std::string& call);
  std::vector<std::string> calls() const;
  int count(const std::string& method) const;

  // ---- tuner
  struct TunerState {
    AMTunerModeType mode = AMTUNER_MODE_TV;
    LONG countryCode = 1;
    LONG tuningSpace = 0;
    std::vector<TunerInputType> inputTypes;
    LONG connectedInput = 0;
    LONG channel = 0;
    DWORD frequencyHz = 0;
    ULONG tuningFlags = 0;
    ULONG frequencyCountry = 0;
  };
  // ---- crossbar: for each output, the input routed to it (-1 none)
  struct CrossbarState {
    LONG videoRoutedFrom = 0;  // the tuner input
    LONG audioRoutedFrom = 3;  // the tuner's sound
  };
  struct DecoderState {
    LONG videoStandard = AnalogVideo_NTSC_M;
    LONG outputEnable = 1;  // the decoder powers up enabled
    std::map<LONG, ProcAmpSetting> procAmp;
  };

  // Reads and changes under the card's lock.
  template <typename F>
  auto withState(F&& f) {
    std::lock_guard g(mu_);
    return f(tuner_, crossbar_, audioMode_, decoder_);
  }

  // The station on the tuner's frequency, or null.
  const Station* tunedStation() const;
  // What the capture device shows now (kPictureNoSignal, a station's index, composite, S-Video).
  int picture() const;
  // The tone of the left and right channel, in Hz (0: silence).
  std::pair<int, int> tones() const;
  int resets() const;
  void softwareReset();
  // Samples the capture device has handed downstream, pictures and sound apart.
  void delivered(bool picture) { ++(picture ? pictures_ : sounds_); }
  std::uint64_t picturesDelivered() const { return pictures_; }
  std::uint64_t soundsDelivered() const { return sounds_; }

 private:
  const Station* tunedStationLocked() const;

  CardSettings settings_;
  DWORD id_;
  mutable std::mutex mu_;
  std::map<std::string, HRESULT> refused_;
  std::vector<std::string> calls_;
  TunerState tuner_;
  CrossbarState crossbar_;
  LONG audioMode_ = AMTVAUDIO_MODE_MONO;
  DecoderState decoder_;
  int resets_ = 0;
  std::atomic<std::uint64_t> pictures_{0};
  std::atomic<std::uint64_t> sounds_{0};
};

// The crossbar's pins, in the order IAMCrossbar numbers them.
enum CrossbarInput : LONG { kVideoTunerIn, kVideoCompositeIn, kVideoSVideoIn, kAudioTunerIn, kAudioLineIn };
enum CrossbarOutput : LONG { kVideoDecoderOut, kAudioDecoderOut };

}  // namespace simanalog
