/*
 * Simulates an analog TV card in memory. Tuner frequency, crossbar routing and audio mode together
 * decide which picture number and which pair of tones the board gives out, and the picture number
 * then selects the order of the colour bars. Calls reported through enter are logged and may be
 * answered with a failure set beforehand by refuse. The board's methods take one mutex around the
 * state they share.
 */
#include "sim/analog/board.h"

#include <algorithm>
#include <atomic>

namespace simanalog {
namespace {

// 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr DWORD kBars[kPictureBars] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00,
                                       0xBF00BF, 0xBF0000, 0x0000BF, 0x101010};

// Atomic, so boards created on different threads still get different ids.
std::atomic<DWORD> g_nextBoardId{1};

// A run of channels whose video carriers step by 6 MHz.
struct ChannelRun {
  LONG first;
  LONG last;
  DWORD firstHz;
};
constexpr DWORD kChannelStepHz = 6'000'000;
constexpr ChannelRun kAntennaRuns[] = {
    {2, 4, 55'250'000}, {5, 6, 77'250'000}, {7, 13, 175'250'000}, {14, 69, 471'250'000}};
constexpr ChannelRun kCableRuns[] = {{2, 4, 55'250'000},   {5, 6, 77'250'000},    {7, 13, 175'250'000},
                                     {14, 22, 121'250'000}, {23, 94, 217'250'000}, {100, 125, 649'250'000}};

template <std::size_t N>
DWORD lookUp(const ChannelRun (&runs)[N], LONG channel) {
  for (const ChannelRun& run : runs) {
    // Antenna channel 8 lies in the run from 7, so it gives 175.25 MHz + 1 * 6 MHz = 181.25 MHz. A
    // channel between runs, such as cable 95, falls through to 0.
    if (channel >= run.first && channel <= run.last) return run.firstHz + static_cast<DWORD>(channel - run.first) * kChannelStepHz;
  }
  return 0;
}

}  // namespace

LONG pictureHeight(LONG videoStandard) {
  constexpr LONG k525Lines =
      AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_60;
  // One matching bit is enough for 480 lines; a value with none of them, 0 included, gives 576.
  return (videoStandard & k525Lines) != 0 ? 480 : 576;
}

DWORD barColour(int picture, int bar) {
  if (picture == kPictureNoSignal) return 0;
  // Each picture starts the bars one colour further on: picture 2 begins with cyan, and its bar 7
  // is (7 + 2) % 8 = 1, yellow.
  return kBars[(bar + picture) % kPictureBars];
}

// The box moves 8 pixels a frame and jumps back before its right edge would leave the picture.
LONG boxLeft(std::uint64_t frame) { return static_cast<LONG>((frame * 8) % (kPictureWidth - kBoxSize)); }

std::vector<Station> CardSettings::defaultStations() {
  // The order matters: picture returns a station's index in this list as its picture number.
  return {
      {55'250'000, AMTVAUDIO_MODE_MONO, 1},
      {67'250'000, AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO, 1},
      {175'250'000, AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_LANG_A | AMTVAUDIO_MODE_LANG_B, 2},
      {487'250'000, AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO, 1},
  };
}

DWORD ownChannelFrequencyHz(TunerInputType input, LONG channel) {
  return input == TunerInputCable ? lookUp(kCableRuns, channel) : lookUp(kAntennaRuns, channel);
}

Board::Board(CardSettings settings) : settings_(std::move(settings)), id_(g_nextBoardId++) {
  // A negative count is raised to 0 first, as the cast would turn it into a huge size. The member
  // is read because the parameter has been moved from.
  tuner_.inputTypes.assign(static_cast<std::size_t>(std::max<LONG>(settings_.inputCount, 0)), TunerInputAntenna);
  auto range = [](LONG min, LONG max, LONG def) { return ProcAmpSetting{min, max, 1, def, def, 2}; };
  decoder_.procAmp = {{0, range(0, 255, 128)},    // brightness
                      {1, range(0, 255, 128)},    // contrast
                      {2, range(-180, 180, 0)},   // hue
                      {3, range(0, 255, 128)},    // saturation
                      {4, ProcAmpSetting{0, 15, 0, 8, 8, 2}}};  // sharpness: the chip reports no step
}

void Board::refuse(const std::string& method, HRESULT hr) {
  std::lock_guard g(mu_);
  refused_[method] = hr;
}

void Board::allow(const std::string& method) {
  std::lock_guard g(mu_);
  refused_.erase(method);
}

HRESULT Board::enter(const std::string& call) {
  std::lock_guard g(mu_);
  // Logged before the refusal is looked up, so calls and count include refused calls.
  calls_.push_back(call);
  // The name before the parenthesis is the key, so one refusal covers a method whatever its
  // arguments. Without a parenthesis the whole text is the name.
  const std::string method = call.substr(0, call.find('('));
  auto it = refused_.find(method);
  return it != refused_.end() ? it->second : S_OK;
}

std::vector<std::string> Board::calls() const {
  std::lock_guard g(mu_);
  return calls_;
}

int Board::count(const std::string& method) const {
  std::lock_guard g(mu_);
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
    return c.substr(0, c.find('(')) == method;
  }));
}

// The caller must hold mu_, which lets picture and tones combine the lookup with the routing under
// one lock. The frequency must match a station exactly, and the first match wins.
const Station* Board::tunedStationLocked() const {
  if (tuner_.mode != AMTUNER_MODE_TV || tuner_.frequencyHz == 0) return nullptr;
  for (const Station& s : settings_.stations) {
    if (s.videoHz == tuner_.frequencyHz) return &s;
  }
  return nullptr;
}

// The pointer leads into the board's own station list, so it must not be kept beyond the board's
// lifetime.
const Station* Board::tunedStation() const {
  std::lock_guard g(mu_);
  return tunedStationLocked();
}

int Board::picture() const {
  std::lock_guard g(mu_);
  switch (crossbar_.videoRoutedFrom) {
    case kVideoTunerIn: {
      const Station* s = tunedStationLocked();
      return s != nullptr ? static_cast<int>(s - settings_.stations.data()) : kPictureNoSignal;
    }
    case kVideoCompositeIn:
      return kPictureComposite;
    case kVideoSVideoIn:
      return kPictureSVideo;
    default:
      return kPictureNoSignal;
  }
}

std::pair<int, int> Board::tones() const {
  std::lock_guard g(mu_);
  const bool tunerSound = crossbar_.audioRoutedFrom == kAudioTunerIn;
  // A missing station silences only the tuner's sound; another routed input is heard whatever the
  // tuner does.
  if (tunerSound && tunedStationLocked() == nullptr) return {0, 0};
  if (crossbar_.audioRoutedFrom < 0) return {0, 0};
  // Language B is heard on a lower tone, stereo with a second tone on the right.
  const int base = audioMode_ == AMTVAUDIO_MODE_LANG_B ? 500 : 1000;
  // Stereo gives 1000 and 1500, language B 500 on both sides, and the other modes 1000 on both.
  return {base, audioMode_ == AMTVAUDIO_MODE_STEREO ? 1500 : base};
}

int Board::resets() const {
  std::lock_guard g(mu_);
  return resets_;
}

// Clears only the tuning, so no station is found until a frequency is set again. Routing, audio
// mode, refusals and the call log stay as they were.
void Board::softwareReset() {
  std::lock_guard g(mu_);
  ++resets_;
  tuner_.frequencyHz = 0;
  tuner_.channel = 0;
}

}  // namespace simanalog
