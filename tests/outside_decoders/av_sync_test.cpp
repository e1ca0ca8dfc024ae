// Picture and sound in step: the simulated broadcast's lip-sync test service (a white picture and a
// tone burst at every whole second, on the same PTS) played through the digital TV graph the media
// library builds, with the real decoders and renderers, on the virtual clock. The audio renderer
// plays into a scripted sink that takes 48 kHz frames as virtual time passes, hears them a set
// delay later (a real card's buffer and sound server) and notes when each burst starts to be
// heard; the video renderer's own log says when each white picture was shown.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filters/demux/orrel_demux.h"
#include "medialib/channel_records.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "outside/audio_renderer/device_output.h"
#include "outside/video_renderer/video_renderer_status.h"
#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/quality.h"
#include "platform/win32/clock.h"
#include "platform/win32/thread.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/endless_stream.h"
#include "sim/broadcast/lineup.h"
#include "tests/common/built_path.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/file_fed_tuner.h"
#include "tests/medialib_kit/graph_fakes.h"
#include "tests/medialib_kit/outside_contract_fakes.h"

namespace {

using medialib::Component;

constexpr char16_t kTunerName[] = u"Kit BDA Tuner";
constexpr char16_t kTunerPath[] = u"\\\\?\\kit#tuner#0";
constexpr int kRate = 48000;
constexpr REFERENCE_TIME kTicksPerMs = win32::kTicksPerMs;

// A sound card on the virtual clock: a ring of 100 ms that the card empties at 48 kHz from the
// moment frames arrive (after running dry it starts again with the next ones), each frame heard a
// set delay after the card takes it (its buffer and the sound server's, as the card reports them).
// A burst starts where a loud frame follows 20 ms of quiet; its time is when that frame is heard.
class ScriptedSink final : public outside::DeviceOutput {
 public:
  static constexpr std::uint64_t kRing = kRate / 10;
  static constexpr int kLoud = 2000;
  static constexpr std::uint64_t kQuiet = kRate / 50;

  // The delay of the cards made from now on.
  static void setHearingDelay(std::int64_t ticks) { hearingDelay() = ticks; }

  static outside::DeviceOutput* make() {
    auto* sink = new ScriptedSink;
    sink->delay_ = hearingDelay();
    std::lock_guard g(madeMu());
    made() = sink;
    return sink;
  }
  static ScriptedSink* last() {
    std::lock_guard g(madeMu());
    return made();
  }
  ~ScriptedSink() override {
    std::lock_guard g(madeMu());
    if (made() == this) made() = nullptr;
  }

  bool play(const std::int16_t* pcm, int frames, float, float) override {
    std::unique_lock lock(mu_);
    win32::Clock& clock = win32::currentClock();
    const std::uint64_t flushes = flushes_;
    for (int done = 0; done < frames;) {
      if (stopped_) return false;
      if (flushes_ != flushes) return true;  // a flush drops the rest
      takeLocked();
      const std::uint64_t need = std::min<std::uint64_t>(static_cast<std::uint64_t>(frames - done), kRing / 2);
      if (kRing - (written_ - taken_) < need) {
        // Until the card has made room for the next piece (a frame at a time would take a step of
        // the virtual clock for each).
        const std::uint64_t frames = written_ + need - kRing - baseFrame_;
        const std::int64_t at = base_ + static_cast<std::int64_t>((frames * win32::kTicksPerSecond + kRate - 1) / kRate);
        clock.waitUntil(lock, cv_, at, [&] { return stopped_ || flushes_ != flushes; });
        continue;
      }
      if (written_ == taken_) {
        base_ = clock.monotonic();
        baseFrame_ = written_;
        if (!runs_.empty()) runs_.back().end = taken_;
        runs_.push_back({base_, baseFrame_, kOpen});
        if (runs_.size() > 64) runs_.erase(runs_.begin());
      }
      const auto n = static_cast<int>(std::min<std::uint64_t>(kRing - (written_ - taken_), frames - done));
      for (int i = 0; i < n; ++i) {
        if (std::abs(pcm[2 * (done + i)]) >= kLoud) {
          if (quiet_ >= kQuiet)
            onsets_.push_back(base_ + delay_ +
                              static_cast<std::int64_t>((written_ + i - baseFrame_) * win32::kTicksPerSecond / kRate));
          quiet_ = 0;
        } else {
          ++quiet_;
        }
      }
      written_ += static_cast<std::uint64_t>(n);
      done += n;
    }
    return true;
  }
  std::uint64_t played() const override {
    std::lock_guard g(mu_);
    takeLocked();
    return taken_;
  }
  // What was taken a delay ago is heard now; the rest waits in the card.
  std::uint64_t held() const override {
    std::lock_guard g(mu_);
    takeLocked();
    const std::int64_t at = win32::currentClock().monotonic() - delay_;
    std::uint64_t heard = 0;
    for (auto r = runs_.rbegin(); r != runs_.rend(); ++r) {
      if (r->base > at) continue;
      const auto due = r->baseFrame + static_cast<std::uint64_t>((at - r->base) * kRate / win32::kTicksPerSecond);
      heard = std::min({due, r->end == kOpen ? written_ : r->end, taken_});
      break;
    }
    return taken_ - heard;
  }
  void flush() override {
    std::lock_guard g(mu_);
    takeLocked();
    written_ = taken_;
    ++flushes_;
    cv_.notify_all();
  }
  void stop() override {
    std::lock_guard g(mu_);
    takeLocked();
    written_ = taken_;
    stopped_ = true;
    cv_.notify_all();
  }
  void resume() override {
    std::lock_guard g(mu_);
    stopped_ = false;
  }
  // When each burst started to be heard, on the platform clock.
  std::vector<std::int64_t> onsets() const {
    std::lock_guard g(mu_);
    return onsets_;
  }

 private:
  static std::mutex& madeMu() {
    static std::mutex m;
    return m;
  }
  static ScriptedSink*& made() {
    static ScriptedSink* s = nullptr;
    return s;
  }
  static std::int64_t& hearingDelay() {
    static std::int64_t d = 0;
    return d;
  }
  // A stretch the card played without running dry: from the clock time `base`, frame `baseFrame`
  // on, up to `end` (open while it plays).
  static constexpr std::uint64_t kOpen = ~std::uint64_t{0};
  struct Run {
    std::int64_t base;
    std::uint64_t baseFrame;
    std::uint64_t end;
  };
  void takeLocked() const {
    const std::int64_t now = win32::currentClock().monotonic();
    const auto due = baseFrame_ + static_cast<std::uint64_t>(std::max<std::int64_t>(now - base_, 0) * kRate / win32::kTicksPerSecond);
    taken_ = std::min(written_, std::max(taken_, due));
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  mutable std::uint64_t taken_ = 0;
  std::uint64_t written_ = 0;
  std::int64_t base_ = 0;
  std::uint64_t baseFrame_ = 0;
  std::uint64_t quiet_ = kQuiet;
  bool stopped_ = false;
  std::uint64_t flushes_ = 0;
  std::vector<std::int64_t> onsets_;
  std::int64_t delay_ = 0;
  std::vector<Run> runs_;
};

// The lip-sync service played on, `passes` times over, in a temporary file.
std::string syncStream(int passes) {
  const std::string path = sim::broadcast::defaultBroadcastFolder() + "/avsync_test.ts";
  auto file = sim::broadcast::LoopedFile::load(path, sim::broadcast::Network::DvbT2);
  if (!file || !file->endless()) return {};
  sim::broadcast::EndlessStream stream(file, sim::broadcast::kStartUtc);
  std::vector<std::uint8_t> bytes;
  stream.append(bytes, file->packets() * static_cast<std::size_t>(passes));
  const auto copy = (std::filesystem::temp_directory_path() / ("av-sync-" + std::to_string(::getpid()) + ".ts")).string();
  std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return copy;
}

class AvSync : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.setAutoAdvance(true);
    for (const char* plugin : {DEMUX_PLUGIN, SIPARSER_PLUGIN, BML_PLUGIN, NULLTERMINAL_PLUGIN, VIDEO_RENDERER_PLUGIN,
                               VIDEO_DECODER_PLUGIN, AUDIO_DECODER_PLUGIN, AUDIO_RENDERER_PLUGIN, STREAM_SOURCE_PLUGIN})
      ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
    // The audio renderer's sound goes to the scripted sink.
    audioPlugin = dlopen(testkit::builtPath(AUDIO_RENDERER_PLUGIN).c_str(), RTLD_NOW);
    ASSERT_NE(audioPlugin, nullptr) << dlerror();
    auto use = reinterpret_cast<void (*)(outside::DeviceOutputMaker)>(dlsym(audioPlugin, "OrrelAudioRendererUseOutputs"));
    ASSERT_NE(use, nullptr);
    use(&ScriptedSink::make);
    useOutputs = use;
    fakes.emplace();
    outside.emplace();
    medialibkit::useRealOutsideDecoders();
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  }
  void TearDown() override {
    QLN_UninitializeComponent();
    outside.reset();
    fakes.reset();
    published.reset();
    tuner = {};
    if (useOutputs) useOutputs(nullptr);
    if (audioPlugin) dlclose(audioPlugin);
    if (!path.empty()) std::filesystem::remove(path);
  }

  IUnknown* component(Component c) { return medialib::graphManager()->Components[medialib::indexOf(c)]; }

  // White pictures shown (between the clock times `from` and `until`) and bursts heard, paired by
  // nearness; the offsets (picture minus sound, 100-ns units) of the pairs after the first.
  std::vector<std::int64_t> offsets(std::int64_t from = 0, std::int64_t until = win32::kNoDeadline) {
    auto status = dshow::queryInterface<IVideoRendererStatus>(component(Component::VideoRenderer), IID_IVideoRendererStatus);
    EXPECT_TRUE(status);
    if (!status) return {};
    std::vector<PresentedFrame> log(4096);
    DWORD n = 0;
    EXPECT_EQ(status->GetPresentLog(log.data(), static_cast<DWORD>(log.size()), &n), S_OK);
    log.resize(n);
    ScriptedSink* sink = ScriptedSink::last();
    EXPECT_NE(sink, nullptr);
    if (sink == nullptr) return {};
    const std::vector<std::int64_t> onsets = sink->onsets();
    std::vector<std::int64_t> out;
    for (const PresentedFrame& f : log) {
      const DWORD c = f.centre;
      if ((c >> 16 & 0xFF) < 0xC0 || (c >> 8 & 0xFF) < 0xC0 || (c & 0xFF) < 0xC0) continue;  // not white
      if (f.shownAt < from || f.shownAt >= until) continue;
      if (onsets.empty()) break;
      const auto nearest = std::min_element(onsets.begin(), onsets.end(), [&](std::int64_t a, std::int64_t b) {
        return std::llabs(a - f.shownAt) < std::llabs(b - f.shownAt);
      });
      out.push_back(f.shownAt - *nearest);
    }
    if (!out.empty()) out.erase(out.begin());  // the start may find the sound's first burst cut
    return out;
  }

  win32::VirtualClock clock;
  win32::ScopedClock useClock{clock};
  loadingkit::IsolatedRegistry registry;
  void* audioPlugin = nullptr;
  void (*useOutputs)(outside::DeviceOutputMaker) = nullptr;
  std::optional<medialibkit::GraphFakes> fakes;
  std::optional<medialibkit::OutsideFakes> outside;
  dshowkit::Ref<medialibkit::FileFedBdaTuner> tuner;
  std::optional<medialibkit::PublishedTuner> published;
  std::string path;
};

// The mean and largest offset of a list of picture-minus-sound offsets, checked against lip-sync.
void expectInStep(const std::vector<std::int64_t>& o, std::size_t atLeast) {
  ASSERT_GE(o.size(), atLeast) << "white pictures paired with bursts";
  double sum = 0;
  std::int64_t worst = 0;
  for (std::int64_t v : o) {
    sum += static_cast<double>(v);
    worst = std::max<std::int64_t>(worst, std::llabs(v));
  }
  const double mean = sum / static_cast<double>(o.size());
  std::string all;
  for (std::int64_t v : o) all += " " + std::to_string(v / kTicksPerMs);
  EXPECT_LE(std::fabs(mean), 20.0 * kTicksPerMs) << "mean offset " << mean / kTicksPerMs << " ms; offsets (ms):" << all;
  EXPECT_LE(worst, 40 * kTicksPerMs) << "worst offset " << worst / kTicksPerMs << " ms; offsets (ms):" << all;
}

// Cards that hear each frame 0, 100 and 250 ms after taking it; the first plays for thirty seconds,
// the others for fifteen.
struct Card {
  int delayMs;
  int passes;  // of the lip-sync service, about two seconds each
  DWORD playMs;
  std::size_t pairs;  // white pictures paired with bursts at least
};

class AvSyncOnACard : public AvSync, public ::testing::WithParamInterface<Card> {
 protected:
  void SetUp() override {
    ScriptedSink::setHearingDelay(GetParam().delayMs * kTicksPerMs);
    AvSync::SetUp();
  }
  void TearDown() override {
    AvSync::TearDown();
    ScriptedSink::setHearingDelay(0);
  }
};

TEST_P(AvSyncOnACard, EachWhitePictureIsShownWithinAFewMillisecondsOfItsToneBurst) {
  path = syncStream(GetParam().passes);
  ASSERT_FALSE(path.empty()) << "the simulated broadcast is generated by the build";
  tuner = medialibkit::FileFedBdaTuner::create(path);
  published.emplace(tuner.get(), kTunerName, kTunerPath);
  fakes->setNetworkType(DTV_NETWORK_COFDM);
  QLN_SetMediaDeviceDedicated(kTunerName, kTunerPath);
  ASSERT_EQ(QLN_AutoConstructFrontFilterGraphForDigitalTV(0), TRUE);
  DWORD videoPid = 0x0111, audioPid = 0x0112;
  BYTE videoId = 0xAB, audioId = 0xAB;
  DemuxChannelDescriptor channels[] = {{3, 1, &videoPid, &videoId, u"Video", nullptr},
                                       {8, 1, &audioPid, &audioId, u"Audio", nullptr}};
  ASSERT_EQ(QLN_AutoConstructRearFilterGraphForDigitalTV(channels, 2), TRUE);
  auto demux = dshow::queryInterface<IOrrelTSDecryptDemux>(component(Component::Demultiplexer), IID_IOrrelTSDecryptDemux);
  ASSERT_TRUE(demux);
  ASSERT_EQ(demux->SetElementaryStreamSyncPCRPID(sim::broadcast::kPcrPid), S_OK);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  Sleep(GetParam().playMs);

  {
    SCOPED_TRACE("heard " + std::to_string(GetParam().delayMs) + " ms after taken");
    expectInStep(offsets(), GetParam().pairs);
  }
  auto quality = dshow::queryInterface<IQualProp>(component(Component::VideoRenderer), IID_IQualProp);
  ASSERT_TRUE(quality);
  int dropped = -1;
  EXPECT_EQ(quality->get_FramesDroppedInRenderer(&dropped), S_OK);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
}

INSTANTIATE_TEST_SUITE_P(HearingDelays, AvSyncOnACard,
                         ::testing::Values(Card{0, 16, 31'000, 25}, Card{100, 9, 16'000, 12}, Card{250, 9, 16'000, 12}),
                         [](const ::testing::TestParamInfo<Card>& info) { return std::to_string(info.param.delayMs) + "ms"; });

TEST_F(AvSync, AFilePlayedBackKeepsPictureAndSoundInStepAfterASeekAndASpeedChange) {
  path = syncStream(20);
  ASSERT_FALSE(path.empty()) << "the simulated broadcast is generated by the build";
  ASSERT_EQ(QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0), TRUE);
  std::u16string name;
  for (char c : path) name.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  DWORD audioOnly = 9, text1 = 9, text2 = 9, text3 = 9;
  ASSERT_EQ(QLN_AutoConstructPlayMediaFileFilterGraph(0, name.c_str(), &audioOnly, &text1, &text2, &text3, 21, 0, 21, 0, 1),
            TRUE);
  ASSERT_EQ(audioOnly, 0u);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  Sleep(8'000);
  const std::int64_t seekAt = win32::monotonicNow();
  constexpr LONGLONG kTarget = 16 * win32::kTicksPerSecond;
  ASSERT_EQ(QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition(static_cast<DWORD>(kTarget), 0), TRUE);
  Sleep(8'000);
  // Twice as fast for a while (pictures alone), then back to normal.
  const std::int64_t fastAt = win32::monotonicNow();
  ASSERT_EQ(QLN_SetPlayMediaFileTransmitSpeed(2.0), TRUE);
  Sleep(2'000);
  ASSERT_EQ(QLN_SetPlayMediaFileTransmitSpeed(1.0), TRUE);
  const std::int64_t normalAt = win32::monotonicNow();
  Sleep(8'000);
  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);

  {
    SCOPED_TRACE("from the start");
    expectInStep(offsets(0, seekAt), 5);
  }
  {
    SCOPED_TRACE("after the seek");
    expectInStep(offsets(seekAt, fastAt), 5);
  }
  SCOPED_TRACE("back at normal speed");
  expectInStep(offsets(normalAt), 5);
}

}  // namespace
