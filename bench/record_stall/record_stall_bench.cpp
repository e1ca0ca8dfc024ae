// What a recording's start and stop do to live TV, in real time: the simulated SMS3230 device in
// the driver host (in this process) tuned to UHF 27's high-definition service (MPEG-2 1920x1080 at
// 29.97 Hz, AAC), the digital TV graph the media library builds with the system's network provider,
// demultiplexer and parser, the real decoders and renderers (the audio renderer on its silent sink,
// paced by the graph's clock). Each round plays on for a while, starts a recording, plays on, stops
// it and plays on again: of the service's PIDs, as the viewer's Record asks (TransportStreamPidList),
// or of the whole transport stream (TransportStream). Reported:
//   picture_gap_ms   the longest gap between two pictures the video renderer presented, from just
//                    before the start to well after the stop, the longest over the rounds (goal: at
//                    most 200 ms, a frame or two);
//   audio_gap_ms     the longest stretch in which the audio renderer played no sound frame, over
//                    the same stretch (goal: at most 100 ms, no gap a listener hears);
//   steady_picture_gap_ms, steady_audio_gap_ms  the same while nothing is recorded, for scale;
//   start_call_ms, stop_call_ms  how long the start and the stop export hold their caller
//                    (the longest);
//   recorded_mb      what the last round's file holds.
// The sound is polled every 2 ms, so its gaps are known to that much.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "medialib/channel_records.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "outside/audio_renderer/audio_renderer_status.h"
#include "outside/video_renderer/video_renderer_status.h"
#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/win32/clock.h"
#include "platform/win32/path.h"
#include "platform/win32/thread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr DWORD kUhf27KHz = 557143;
constexpr DWORD kVideoPid = 0x0100;
constexpr DWORD kAudioPid = 0x0110;
constexpr DWORD kCaptionPid = 0x0130;
constexpr DWORD kPcrPid = 0x01FF;
// How long each round plays before the start, while recording and after the stop.
constexpr auto kLead = std::chrono::milliseconds(1500);
constexpr auto kRecording = std::chrono::milliseconds(3000);
constexpr auto kTail = std::chrono::milliseconds(3000);
constexpr auto kSoundPoll = std::chrono::milliseconds(2);

const char* const kPlugins[] = {NETWORK_PROVIDER_PLUGIN, DEMUX_PLUGIN,           SIPARSER_PLUGIN,
                                BML_PLUGIN,              NULLTERMINAL_PLUGIN,    WRITER_PLUGIN,
                                VIDEO_DECODER_PLUGIN,   AUDIO_DECODER_PLUGIN,
                                AUDIO_RENDERER_PLUGIN,   VIDEO_RENDERER_PLUGIN,  TEXT_RENDERER_PLUGIN};

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

IUnknown* component(medialib::Component c) { return medialib::graphManager()->Components[medialib::indexOf(c)]; }

// The audio renderer's played frames, polled on a thread of its own: the longest stretch without a
// new frame between two marks.
class SoundWatch {
 public:
  explicit SoundWatch(IAudioRendererStatus* sink) : sink_(sink), thread_([this] { run(); }) {}
  ~SoundWatch() {
    stop_ = true;
    thread_.join();
  }
  // Starts a new stretch; returns the longest gap of the one before (ms).
  double mark() {
    std::lock_guard<std::mutex> lock(mu_);
    const double longest = longest_;
    longest_ = 0;
    return longest;
  }

 private:
  void run() {
    win32::ClockThread onClock;
    ULONGLONG last = 0;
    sink_->GetPlayedFrames(&last);
    Clock::time_point lastChange = Clock::now();
    while (!stop_) {
      std::this_thread::sleep_for(kSoundPoll);
      ULONGLONG now = 0;
      sink_->GetPlayedFrames(&now);
      const Clock::time_point t = Clock::now();
      std::lock_guard<std::mutex> lock(mu_);
      longest_ = std::max(longest_, msBetween(lastChange, t));
      if (now != last) {
        last = now;
        lastChange = t;
      }
    }
  }
  IAudioRendererStatus* sink_;
  std::mutex mu_;
  double longest_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The longest gap between presented pictures shown in [from, to] (platform clock, 100-ns units).
double longestPictureGapMs(IVideoRendererStatus* status, LONGLONG from, LONGLONG to) {
  std::vector<PresentedFrame> log(4096);
  DWORD count = 0;
  if (FAILED(status->GetPresentLog(log.data(), static_cast<DWORD>(log.size()), &count))) return -1;
  LONGLONG previous = from;
  LONGLONG longest = 0;
  for (DWORD i = 0; i < count; ++i) {
    const LONGLONG at = log[i].shownAt;
    if (at < from || at > to) continue;
    longest = std::max(longest, at - previous);
    previous = at;
  }
  longest = std::max(longest, to - previous);
  return static_cast<double>(longest) / 10'000.0;
}

// The renderer's log is on the platform's monotonic clock.
LONGLONG platformNow() { return win32::monotonicNow(); }

struct Live {
  std::string error;
  fs::path folder;
};

// The device found, the graph built and run, UHF 27 tuned and playing.
Live& live() {
  static Live l = [] {
    Live r;
    r.folder = fs::temp_directory_path() / ("record-stall-bench-" + std::to_string(::getpid()));
    fs::create_directories(r.folder / "config");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("record-stall-bench-" + std::to_string(::getpid())), ec);
    });
    ::setenv("XDG_CONFIG_HOME", (r.folder / "config").c_str(), 1);
    ::setenv("DTV_DEVICES", "simulated sms3230", 1);
    ::setenv("DTV_DRIVER_HOST", "inprocess", 1);
    ::setenv("DTV_AUDIO_OUTPUT", "silent", 1);
    for (const char* plugin : kPlugins) {
      if (win32::registerServer(plugin) != S_OK) {
        r.error = std::string("cannot register the plug-in ") + plugin;
        return r;
      }
    }
    if (QLN_InitializeComponent() != TRUE) {
      r.error = "the media library did not start";
      return r;
    }
    WORD devices = 0;
    QLN_QueryTotalDigitalTVDeviceAvailable(&devices);
    if (devices < 1) {
      r.error = "the simulated SMS3230 device did not come up";
      return r;
    }
    WCHAR friendly[256] = {}, path[256] = {};
    QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName(1, friendly, path);
    QLN_SetMediaDeviceDedicated(friendly, path);
    DWORD videoPid = kVideoPid, audioPid = kAudioPid;
    BYTE videoId = 0xAB, audioId = 0xAB;
    DemuxChannelDescriptor channels[] = {{1, 1, &videoPid, &videoId, u"Video", nullptr},
                                         {8, 1, &audioPid, &audioId, u"Audio", nullptr}};
    if (QLN_AutoConstructFrontFilterGraphForDigitalTV(0) != TRUE ||
        QLN_AutoConstructRearFilterGraphForDigitalTV(channels, 2) != TRUE || QLN_SetDemuxSyncPCRPID(kPcrPid) != TRUE ||
        QLN_RunFilterGraph() != TRUE) {
      r.error = "the digital TV graph could not be built and run";
      return r;
    }
    TuneChannelRequest tune{kUhf27KHz, 1000, 6};
    if (QLN_DTVTuneChannel(&tune) != TRUE) {
      r.error = "UHF 27 could not be tuned";
      return r;
    }
    TuningChannelStatus status{};
    for (int i = 0; i < 100 && status.DemodulatorLock == 0; ++i) {
      Sleep(100);
      QLN_DTVObtainChannelStatus(&status);
    }
    if (status.DemodulatorLock == 0) {
      r.error = "UHF 27 did not lock";
      return r;
    }
    // Pictures and sound on their way.
    auto sink = dshow::queryInterface<IAudioRendererStatus>(component(medialib::Component::AudioRenderer),
                                                            IID_IAudioRendererStatus);
    ULONGLONG played = 0;
    for (int i = 0; i < 100 && played < 48000; ++i) {
      Sleep(100);
      if (sink) sink->GetPlayedFrames(&played);
    }
    if (played < 48000) r.error = "no sound reached the audio renderer";
    return r;
  }();
  return l;
}

template <typename Start, typename Stop>
void rounds(benchmark::State& state, const char* fileName, Start start, Stop stop) {
  Live& l = live();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  auto video = dshow::queryInterface<IVideoRendererStatus>(component(medialib::Component::VideoRenderer),
                                                           IID_IVideoRendererStatus);
  auto sink = dshow::queryInterface<IAudioRendererStatus>(component(medialib::Component::AudioRenderer),
                                                          IID_IAudioRendererStatus);
  if (!video || !sink) {
    state.SkipWithError("the renderers tell nothing of their presentation");
    return;
  }
  SoundWatch sound(sink.get());
  double pictureGap = 0, audioGap = 0, steadyPicture = 0, steadyAudio = 0, startCall = 0, stopCall = 0;
  const fs::path file = l.folder / fileName;
  const std::u16string name = win32::platformPath(file.string());
  int round = 0;
  for (auto _ : state) {
    ++round;
    sound.mark();
    const LONGLONG leadFrom = platformNow();
    std::this_thread::sleep_for(kLead);
    steadyAudio = std::max(steadyAudio, sound.mark());
    const LONGLONG from = platformNow();
    steadyPicture = std::max(steadyPicture, longestPictureGapMs(video.get(), leadFrom, from));
    auto t0 = Clock::now();
    if (start(name) != TRUE) {
      state.SkipWithError("the recording did not start");
      break;
    }
    startCall = std::max(startCall, msBetween(t0, Clock::now()));
    std::this_thread::sleep_for(kRecording);
    t0 = Clock::now();
    if (stop() != TRUE) {
      state.SkipWithError("the recording did not stop");
      break;
    }
    stopCall = std::max(stopCall, msBetween(t0, Clock::now()));
    std::this_thread::sleep_for(kTail);
    const double picture = longestPictureGapMs(video.get(), from, platformNow());
    const double audio = sound.mark();
    std::fprintf(stderr, "  round %d: picture gap %.0f ms, audio gap %.0f ms\n", round, picture, audio);
    pictureGap = std::max(pictureGap, picture);
    audioGap = std::max(audioGap, audio);
  }
  state.counters["picture_gap_ms"] = pictureGap;
  state.counters["audio_gap_ms"] = audioGap;
  state.counters["steady_picture_gap_ms"] = steadyPicture;
  state.counters["steady_audio_gap_ms"] = steadyAudio;
  state.counters["start_call_ms"] = startCall;
  state.counters["stop_call_ms"] = stopCall;
  std::error_code ec;
  state.counters["recorded_mb"] = static_cast<double>(fs::file_size(file, ec)) / 1e6;
  fs::remove(file, ec);
}

void TransportStreamPidList(benchmark::State& state) {
  // The viewer's list: video, sound, captions, and the PCR PID apart from the video's.
  static const WORD kPids[] = {kVideoPid, kAudioPid, kCaptionPid, kPcrPid};
  rounds(
      state, "557143000_20260101_000000.dts",
      [](const std::u16string& name) {
        return QLN_StartRecordTransportStream(name.c_str(), 0, 0, 0, 4, kPids);
      },
      [] { return QLN_StopRecordTransportStream(); });
}
BENCHMARK(TransportStreamPidList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void TransportStream(benchmark::State& state) {
  rounds(
      state, "557143000_20260101_000000.dts",
      [](const std::u16string& name) { return QLN_StartRecordTransportStream(name.c_str(), 0, 1, 0, 0, nullptr); },
      [] { return QLN_StopRecordTransportStream(); });
}
BENCHMARK(TransportStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
