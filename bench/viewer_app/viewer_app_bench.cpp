// The viewer on the simulated ISDB-T device (SMS3230), in real time: the real windows on the real
// core, the media graph library loaded by ordinal, the system's plug-ins and the driver over the
// simulated board, as the session test runs them. Measured over the rounds (10; one on a short
// pass, --benchmark_min_time under a second), each a start-up and a channel change:
//   start-up     the viewer started (WinMain, the device chosen as soon as the device window lists
//                it) to the first picture the video renderer presents;
//   change       a channel change between UHF 27's high-definition service (1920x1080) and UHF 26's
//                (320x180), each round the other way, to the first picture of the new service (the
//                renderer's drawn picture has the new service's size and was presented after it);
// each against its floor, term by term: the lock the device model reports (its receiver locked on
// the new frequency: the tune reaching it), the tune's settling pause after the lock (500 ms), the
// demultiplexer's presentation offset (samples stamped 500 ms after their PTS on the PCR's time
// line), the stream's start after the pause (from the pause's end to the new stream's first sample
// at the demultiplexer: the driver throws away the first transfers of every stream start and hands
// on whole units of packets, which the hardware PID filter the viewer sets before the run fills at
// the service's own rate; on a change the old stream may still run, and this term is then 0), the
// I-picture's PTS lead over the PCR where it arrives (the service's largest, from its
// broadcast file read with FFmpeg and the file's PCRs, bounds it) and the wait for that
// I-picture, the two measured together in the round: the first picture's sample time less the
// stream time of the new stream's first sample at the demultiplexer (its count of input samples
// rising after the tune's pause). What the viewer adds is the rest (*_added_ms,
// medians; goal: at most 150 ms). The longest piece of work on the user-interface thread in each
// window (start to first picture, change to first picture; *_ui_longest_ms, the longest over the
// rounds; goal: at most 100 ms) is how long a message posted to it waited, one in flight at a time.
// Each round's lines on stderr give the terms. change_call_ms: how long the channel change call
// holds the user-interface thread (the tune's own waits in the driver are part of it).
//
// Before the rounds the device comes up (its driver's firmware download) and one run of the viewer
// scans UHF 27 and 26 in the menu window's manual mode, as a user does once.
//
// BackToLiveAndChannelChange: rounds (5; one on a short pass) of a run of the viewer that plays the
// watched service's broadcast file in the video window in place of live television (as a
// recording is played), stops it, goes back to live television with the TV button and then changes
// the channel: each to its first picture, term by term as above (the device kept on its carrier
// may take no tune: the lock is its state at the press). live_ms and change_ms are medians;
// live_over_change_ms <= 0: back to live is no slower than a channel change. live_call_ms: how
// long the TV button holds the user-interface thread (the graph's build and the tune).
//
// RecordPressFreeze: see its own comment below.
//
// ScanWindowThreadHold: a run of the viewer scans the simulated broadcast in the menu window's
// manual mode, UHF 27 and 26 (each transport found, its services stored and the list settled) and
// UHF 13 (nothing on air: every lock wait of the step runs out), as the user would while dragging a
// window. scan_ui_longest_ms: the longest the user-interface thread was held in the three scans
// (how long a message posted to it waited, one in flight at a time, as above; goal: at most
// 100 ms, scan_ui_over_goal_ms <= 0); scan_ms: the three scans' time.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench/viewer_app/bench_kit.h"
#include "filters/demux/orrel_demux.h"
#include "outside/video_renderer/video_renderer_status.h"
#include "platform/com/com.h"
#include "platform/devices/devices.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/quality.h"
#include "platform/dshow/vmr.h"
#include "platform/ui/application.h"
#include "platform/ui/internal.h"
#include "platform/win32/clock.h"
#include "platform/win32/path.h"
#include "platform/win32/registry.h"
#include "sim/boards/board_models.h"
#include "sim/boards/sms3230/sms3230_board.h"
#include "sim/broadcast/catalogue.h"
#include "sim/broadcast/lineup.h"
#include "viewer/core/app_main.h"
#include "viewer/core/control_state.h"
#include "viewer/core/data_store.h"
#include "viewer/core/devices.h"
#include "viewer/core/graph.h"
#include "viewer/core/install_settings.h"
#include "viewer/core/language.h"
#include "viewer/core/playback.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/recording.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit3.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kPlugins[] = {DTV_VIEWER_PLUGINS};
constexpr std::uint16_t kHdService = 0x0400;  // UHF 27
constexpr std::uint16_t kSdService = 0x0420;  // UHF 26
// A run of the viewer that has not got through its steps by then is given up.
constexpr auto kRunDeadline = std::chrono::seconds(60);
constexpr double kGoalSlackMs = 150;
// The demultiplexer stamps each sample this much after its PTS on the PCR's time line.
constexpr double kPresentationDelayMs = 500;
// The tune waits this long after the lock before the stream runs (the demodulator settles).
constexpr double kSettlingPauseMs = 500;
// A stream that delivers nothing for this long has stopped (the input's samples come every few
// milliseconds while it runs).
constexpr double kStreamPauseMs = 200;
// The most one piece of work may hold the user-interface thread.
constexpr double kUiPieceGoalMs = 100;
// The receiver's tune request (its driver's message type).
constexpr std::uint16_t kTuneMessage = 776;

int g_rounds = 10;

double msSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

using viewerbench::median;

const sim::broadcast::ServicePlan* servicePlan(std::uint16_t serviceId, const sim::broadcast::TransportPlan** transport) {
  for (const auto& t : sim::broadcast::lineup())
    for (const auto& s : t.services)
      if (t.network == sim::broadcast::Network::IsdbT && s.serviceId == serviceId) {
        if (transport) *transport = &t;
        return &s;
      }
  return nullptr;
}

// What the service's broadcast file says of its pictures: the frames from one I-picture to the
// next (the largest such distance) and how far each I-picture's PTS runs ahead of the multiplex's
// PCR where the picture starts (its decoder-buffer delay, which a conforming receiver waits out).
struct StreamFacts {
  int gopFrames = 0;
  std::vector<double> keyLeadsMs;  // in file order
};

// The PCRs of the file (its one PCR PID) by packet, for the PCR at any byte: the straight line
// between the PCRs around it (the multiplex runs at a constant rate between them).
class PcrLine {
 public:
  explicit PcrLine(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::uint8_t p[188];
    for (std::int64_t at = 0; std::fread(p, 1, sizeof p, f) == sizeof p; at += 188) {
      if (p[0] != 0x47 || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) continue;
      const std::int64_t base = (std::int64_t{p[6]} << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
      points_.push_back({at, base});
    }
    std::fclose(f);
  }
  // The PCR (90 kHz) at byte `at`, or nothing outside the file's first and last PCR.
  std::optional<double> at(std::int64_t at) const {
    for (std::size_t i = 1; i < points_.size(); ++i) {
      const auto& [a, pa] = points_[i - 1];
      const auto& [b, pb] = points_[i];
      if (at < a || at > b || b == a) continue;
      return static_cast<double>(pa) + static_cast<double>(pb - pa) * static_cast<double>(at - a) / static_cast<double>(b - a);
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> points_;
};

StreamFacts streamFacts(std::uint16_t serviceId) {
  StreamFacts facts;
  const sim::broadcast::TransportPlan* transport = nullptr;
  const sim::broadcast::ServicePlan* plan = servicePlan(serviceId, &transport);
  if (!plan) return facts;
  const std::string path = (fs::path(sim::broadcast::defaultBroadcastFolder()) / std::string(transport->file)).string();
  const PcrLine pcr(path);
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return facts;
  avformat_find_stream_info(format, nullptr);
  int index = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->id == plan->videoPid) index = static_cast<int>(i);
  int sinceKey = -1;
  AVPacket* packet = av_packet_alloc();
  while (index >= 0 && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) {
      if (packet->flags & AV_PKT_FLAG_KEY) {
        if (sinceKey > 0) facts.gopFrames = std::max(facts.gopFrames, sinceKey);
        sinceKey = 0;
        // The stream's time base is the PES's 90 kHz, as the PCR's.
        const auto pcrThere = packet->pos >= 0 ? pcr.at(packet->pos) : std::nullopt;
        if (pcrThere && packet->pts != AV_NOPTS_VALUE)
          facts.keyLeadsMs.push_back((static_cast<double>(packet->pts) - *pcrThere) / 90.0);
      }
      if (sinceKey >= 0) ++sinceKey;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return facts;
}

// ---- the video renderer the viewer's graph creates, seen from outside

// Each mixing renderer the graph creates is made by the plug-in as usual and kept here too, so the
// probe reads what it presents (IQualProp, IVideoRendererStatus, IVMRWindowlessControl9).
struct RendererProbe {
  std::mutex mu;
  dshow::ComPtr<IQualProp> quality;
  dshow::ComPtr<IVideoRendererStatus> status;
  dshow::ComPtr<IVMRWindowlessControl9> windowless;

  void forget() {
    std::lock_guard g(mu);
    quality.reset();
    status.reset();
    windowless.reset();
  }
  int framesDrawn() {
    std::lock_guard g(mu);
    int n = 0;
    if (quality) quality->get_FramesDrawn(&n);
    return n;
  }
  // The picture last presented (its sample time and when it was presented, on the stream's clock,
  // and when it was shown, on the platform's), if any.
  bool lastFrame(PresentedFrame* frame) {
    std::lock_guard g(mu);
    DWORD count = 0;
    return status && SUCCEEDED(status->GetPresentLog(frame, 1, &count)) && count > 0;
  }
  // The longest stretch of [from, to] (platform clock) without a picture shown, in ms; -1 when the
  // renderer tells nothing.
  double longestGapMs(LONGLONG from, LONGLONG to) {
    std::vector<PresentedFrame> log(4096);
    DWORD count = 0;
    {
      std::lock_guard g(mu);
      if (!status || FAILED(status->GetPresentLog(log.data(), static_cast<DWORD>(log.size()), &count))) return -1;
    }
    LONGLONG previous = from, longest = 0;
    for (DWORD i = 0; i < count; ++i) {
      const LONGLONG at = log[i].shownAt;
      if (at < from || at > to) continue;
      longest = std::max(longest, at - previous);
      previous = at;
    }
    return static_cast<double>(std::max(longest, to - previous)) / win32::kTicksPerMs;
  }
  // The size of the picture last drawn, and when it was shown (platform clock), if any.
  bool lastPicture(LONG* width, LONG* height, LONGLONG* shownAt) {
    PresentedFrame frame{};
    if (!lastFrame(&frame)) return false;
    *shownAt = frame.shownAt;
    std::lock_guard g(mu);
    return windowless && SUCCEEDED(windowless->GetNativeVideoSize(width, height, nullptr, nullptr));
  }
};
RendererProbe g_renderer;

// The demultiplexer the graph creates: its count of the input's samples tells when the stream runs.
struct DemuxProbe {
  std::mutex mu;
  dshow::ComPtr<IOrrelTSDecryptDemux> demux;
  void forget() {
    std::lock_guard g(mu);
    demux.reset();
  }
  std::optional<DWORD> received() {
    std::lock_guard g(mu);
    DWORD n = 0;
    if (!demux || FAILED(demux->GetReceivingDataCounter(&n))) return std::nullopt;
    return n;
  }
};
DemuxProbe g_demux;

using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

// Objects of `clsid` are made by the plug-in as usual and shown to `made` too. The plug-in stays
// loaded for the process (the class is not unregistered).
bool watchCreation(const char* pluginPath, const CLSID& clsid, std::function<void(IUnknown*)> made) {
  void* plugin = dlopen(pluginPath, RTLD_NOW);
  auto get = plugin ? reinterpret_cast<GetClassObject>(dlsym(plugin, "DllGetClassObject")) : nullptr;
  if (!get) return false;
  win32::registerBuiltinClass(clsid, [get, clsid, made](IUnknown* outer, REFIID riid, void** ppv) {
    dshow::ComPtr<IClassFactory> factory;
    HRESULT hr = get(clsid, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, ppv);
    if (SUCCEEDED(hr) && outer == nullptr) made(static_cast<IUnknown*>(*ppv));
    return hr;
  });
  return true;
}

bool watchRendererCreation() {
  return watchCreation(VIDEO_RENDERER_PLUGIN, CLSID_VideoMixingRenderer9, [](IUnknown* object) {
    std::lock_guard g(g_renderer.mu);
    g_renderer.quality = dshow::queryInterface<IQualProp>(object, IID_IQualProp);
    g_renderer.status = dshow::queryInterface<IVideoRendererStatus>(object, IID_IVideoRendererStatus);
    g_renderer.windowless = dshow::queryInterface<IVMRWindowlessControl9>(object, IID_IVMRWindowlessControl9);
  });
}

bool watchDemuxCreation() {
  return watchCreation(DEMUX_PLUGIN, CLSID_OrrelTSDecryptDemux, [](IUnknown* object) {
    std::lock_guard g(g_demux.mu);
    g_demux.demux = dshow::queryInterface<IOrrelTSDecryptDemux>(object, IID_IOrrelTSDecryptDemux);
  });
}

// ---- the device model

sim::Sms3230Model* receiverModel() {
  for (const auto& device : devices::attachedDevices()) {
    if (device.model != "sms3230" || !device.present) continue;
    auto* board = dynamic_cast<sim::PluggedBoardOf<sim::Sms3230Board>*>(devices::boardOf(device.serial));
    if (board) return &board->board().receiver();
  }
  return nullptr;
}

// ---- where the user-interface thread's long pieces go (DTV_BENCH_UI_STACKS=1; off by default)
//
// While a ping has waited longer than kStackFromMs, the probe thread interrupts the
// user-interface thread every kStackEveryMs with a signal whose handler takes the thread's stack;
// when the ping lands after kStackAfterMs or more, the piece's stacks are printed (module+offset, for addr2line, and the
// nearest exported name), identical stacks in a row once.
constexpr double kStackAfterMs = 50;
constexpr double kStackFromMs = 5;
constexpr double kStackEveryMs = 5;
constexpr int kStackDepth = 64;
constexpr int kStackSamples = 64;

struct StackSample {
  void* frames[kStackDepth];
  int depth;
  timespec at, cpu;  // when, and the thread's processor time then
  pid_t thread;
};

bool g_stacksOn = false;
pthread_t g_uiThread{};
pid_t g_uiThreadId = 0;
StackSample g_stackSamples[kStackSamples];
std::atomic<int> g_stackCount{0};

void onStackSignal(int) {
  const int saved = errno;
  const int i = g_stackCount.fetch_add(1, std::memory_order_relaxed);
  if (i < kStackSamples) {
    g_stackSamples[i].thread = gettid();
    clock_gettime(CLOCK_MONOTONIC, &g_stackSamples[i].at);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &g_stackSamples[i].cpu);
    g_stackSamples[i].depth = backtrace(g_stackSamples[i].frames, kStackDepth);
  }
  errno = saved;
}

int stackSignal() { return SIGRTMIN + 3; }

void startStackSampling() {
  const char* on = std::getenv("DTV_BENCH_UI_STACKS");
  g_stacksOn = on != nullptr && *on == '1';
  if (!g_stacksOn) return;
  g_uiThread = pthread_self();
  g_uiThreadId = gettid();
  void* warm[4];
  backtrace(warm, 4);  // loads the unwinder outside the handler
  struct sigaction action {};
  action.sa_handler = onStackSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(stackSignal(), &action, nullptr);
}

// On the user-interface thread, as a ping lands.
void printStacks(double pieceMs) {
  const int n = std::min(g_stackCount.load(std::memory_order_acquire), kStackSamples);
  if (pieceMs >= kStackAfterMs) {
    std::fprintf(stderr, "UI piece %.0f ms, %d stacks\n", pieceMs, n);
    std::vector<void*> last;
    for (int i = 0; i < n; ++i) {
      const StackSample& sample = g_stackSamples[i];
      std::vector<void*> frames(sample.frames, sample.frames + sample.depth);
      const auto ms = [](const timespec& t) { return t.tv_sec * 1000.0 + t.tv_nsec / 1e6; };
      const double at = ms(sample.at) - ms(g_stackSamples[0].at), cpu = ms(sample.cpu) - ms(g_stackSamples[0].cpu);
      if (frames == last) {
        std::fprintf(stderr, "  stack %d (+%.1f ms, processor +%.1f ms, thread %d): as before\n", i, at, cpu,
                     static_cast<int>(sample.thread));
        continue;
      }
      last = frames;
      std::fprintf(stderr, "  stack %d (+%.1f ms, processor +%.1f ms, thread %d):\n", i, at, cpu,
                   static_cast<int>(sample.thread));
      for (void* frame : frames) {
        Dl_info info{};
        if (dladdr(frame, &info) == 0) {
          std::fprintf(stderr, "    %p\n", frame);
          continue;
        }
        std::string name = info.dli_sname ? info.dli_sname : "?";
        int status = 0;
        char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        if (status == 0 && plain != nullptr) name = plain;
        std::free(plain);
        if (name.size() > 160) name.resize(160);
        std::fprintf(stderr, "    %s+0x%lx %s\n", fs::path(info.dli_fname).filename().c_str(),
                     static_cast<unsigned long>(reinterpret_cast<char*>(frame) - static_cast<char*>(info.dli_fbase)) - 1,
                     name.c_str());
      }
    }
  }
  g_stackCount.store(0, std::memory_order_release);
}

// ---- what the probe thread sees, from a start the stepper sets

struct Watch {
  std::uint64_t generation = 0;
  Clock::time_point start;
  LONGLONG startTicks = 0;  // the platform clock at the start
  LONG width = 0, height = 0;  // the new service's picture; 0: any first picture
  std::uint64_t frequencyHz = 0;  // the new service's carrier; 0: any
  bool tuneAsked = true;  // the lock counts after a tune request only
  std::optional<Clock::time_point> locked;
  DWORD received = 0;  // the demultiplexer's count of input samples, last seen
  Clock::time_point receivedAt;  // when it last changed (or the lock)
  std::optional<Clock::time_point> data;  // the new stream's first input sample
  LONGLONG dataTicks = 0;
  std::optional<Clock::time_point> picture;
  PresentedFrame frame{};  // the first picture's times
  double longestUiMs = 0;  // the longest the user-interface thread was held
};

// One measurement's times, in milliseconds from its start, and the pieces of the floor.
struct Measured {
  double lockMs = 0;
  double dataMs = 0;  // the stream's first sample at the demultiplexer
  double pictureMs = 0;
  // From the first picture's sample time: how far its PTS ran ahead of the first PCR the
  // demultiplexer saw (the wait for that I-picture plus its PTS lead over the PCR).
  double waitAndLeadMs = 0;
  double longestUiMs = 0;
};

class Probe {
 public:
  explicit Probe(sim::Sms3230Model* model)
      : model_(model), pings_(std::make_shared<Pings>()), thread_([this] { loop(); }) {}
  ~Probe() {
    stop_ = true;
    thread_.join();
  }
  // Starts a measurement: the tune the model takes from now (to that carrier) and its lock, the
  // stream reaching the demultiplexer, and the picture (of that size; 0: the first picture at all).
  // `tuneAsked`: the lock counts only after a tune request reached the model (a device kept on its
  // carrier may not be asked to tune again).
  void arm(LONG width, LONG height, std::uint64_t frequencyHz, bool tuneAsked = true) {
    std::lock_guard g(mu_);
    if (model_) model_->clearRequests();
    const std::uint64_t generation = watch_.generation + 1;
    watch_ = Watch{};
    watch_.generation = generation;
    watch_.start = Clock::now();
    watch_.startTicks = win32::monotonicNow();
    watch_.width = width;
    watch_.height = height;
    watch_.frequencyHz = frequencyHz;
    watch_.tuneAsked = tuneAsked;
    done_ = false;
    armed_ = true;
    std::lock_guard p(pings_->mu);
    pings_->longestMs = 0;
  }
  bool done() const { return done_; }
  // The longest the user-interface thread was held since the last arm.
  double longestUiMs() {
    std::lock_guard p(pings_->mu);
    return pings_->longestMs;
  }
  Measured result() {
    std::lock_guard g(mu_);
    armed_ = false;
    Measured m;
    m.lockMs = msSince(watch_.start, *watch_.locked);
    m.dataMs = watch_.data ? msSince(watch_.start, *watch_.data) : 0;
    m.pictureMs = msSince(watch_.start, *watch_.picture);
    {
      std::lock_guard p(pings_->mu);
      m.longestUiMs = pings_->longestMs;
    }
    if (!watch_.data) return m;
    // The stream's clock started (platform time) at the frame's shown time less its stream time;
    // the demultiplexer's base stream time is where the stream's first sample arrived on it.
    const PresentedFrame& f = watch_.frame;
    const LONGLONG streamZero = f.shownAt - f.presentedAt;
    const LONGLONG baseStreamTime = watch_.dataTicks - streamZero;
    m.waitAndLeadMs = static_cast<double>(f.sampleTime - baseStreamTime) / win32::kTicksPerMs - kPresentationDelayMs;
    return m;
  }

 private:
  // A message posted to the user-interface thread, one at a time: the time it waited there is how
  // long the thread was held by the work before it.
  struct Pings {
    std::mutex mu;
    bool inFlight = false;
    double longestMs = 0;
    std::optional<Clock::time_point> posted;  // the ping in flight
    Clock::time_point lastStack;
  };
  // Interrupts the user-interface thread for its stack while a ping has waited long.
  void takeStack() {
    if (!g_stacksOn) return;
    std::lock_guard p(pings_->mu);
    const auto now = Clock::now();
    if (!pings_->inFlight || !pings_->posted || msSince(*pings_->posted, now) < kStackFromMs ||
        msSince(pings_->lastStack, now) < kStackEveryMs)
      return;
    pings_->lastStack = now;
    pthread_kill(g_uiThread, stackSignal());
    // The thread holding the windows' lock, when another: what the user-interface thread may be
    // waiting for.
    const int owner = ui::detail::uiLock().native_handle()->__data.__owner;
    if (owner != 0 && owner != g_uiThreadId) tgkill(getpid(), owner, stackSignal());
  }
  void ping() {
    {
      std::lock_guard p(pings_->mu);
      if (pings_->inFlight) return;
      pings_->inFlight = true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    const auto posted = Clock::now();
    {
      std::lock_guard p(pings_->mu);
      pings_->posted = posted;
    }
    QMetaObject::invokeMethod(
        app,
        [pings = pings_, posted] {
          std::lock_guard p(pings->mu);
          pings->inFlight = false;
          const double waited = msSince(posted, Clock::now());
          pings->longestMs = std::max(pings->longestMs, waited);
          pings->posted.reset();
          if (g_stacksOn) printStacks(waited);
        },
        Qt::QueuedConnection);
  }

  // The renderer, the demultiplexer and the model are read without the probe's lock, so a caller
  // waiting on done() never waits on them.
  void loop() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      Watch w;
      {
        std::lock_guard g(mu_);
        if (!armed_) continue;
        w = watch_;
      }
      if (!w.picture) {
        ping();
        takeStack();
      }
      const std::uint64_t generation = w.generation;
      if (!w.locked && model_ && model_->locked()) {
        const auto requests = model_->requests();
        const auto tune = model_->lastTune();
        const bool onCarrier = w.frequencyHz == 0 ||
                               (tune && std::llabs(static_cast<long long>(tune->frequencyHz) -
                                                   static_cast<long long>(w.frequencyHz)) <=
                                    static_cast<long long>(sim::OnAir::kToleranceHz));
        if (onCarrier && (!w.tuneAsked || std::any_of(requests.begin(), requests.end(),
                                                       [](const auto& m) { return m.type == kTuneMessage; }))) {
          w.locked = Clock::now();
          w.received = g_demux.received().value_or(0);
          w.receivedAt = *w.locked;
        }
      }
      // The new stream's first sample: the count rising after the lock and a pause of the stream
      // (the tune stops it until the demodulator has settled; a new run of the graph starts the
      // count at 0), so what the old stream still delivers is not taken for it.
      if (w.locked && !w.data) {
        const DWORD received = g_demux.received().value_or(0);
        const auto now = Clock::now();
        if (received > w.received && msSince(w.receivedAt, now) >= kStreamPauseMs) {
          w.data = now;
          w.dataTicks = win32::monotonicNow();
        } else if (received != w.received) {
          w.received = received;
          w.receivedAt = now;
        }
      }
      if (!w.picture) {
        LONG width = 0, height = 0;
        LONGLONG shownAt = 0;
        if (w.width == 0 ? g_renderer.framesDrawn() > 0
                         : g_renderer.lastPicture(&width, &height, &shownAt) && shownAt > w.startTicks &&
                               width == w.width && height == w.height) {
          w.picture = Clock::now();
          g_renderer.lastFrame(&w.frame);
        }
      }
      std::lock_guard g(mu_);
      if (!armed_ || watch_.generation != generation) continue;
      watch_ = w;
      // A change that keeps the graph running shows no new start: the picture ends it all the same.
      done_ = w.locked && w.picture && (w.data || msSince(*w.picture, Clock::now()) > 200);
    }
  }

  sim::Sms3230Model* model_;
  std::mutex mu_;
  Watch watch_;
  bool armed_ = false;
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  std::shared_ptr<Pings> pings_;
  std::thread thread_;
};

// ---- one run of the viewer, its steps taken from the message loop as in the session test

struct Step {
  std::string name;
  std::function<bool()> ready;
  std::function<void()> act;
};

// Runs the viewer through `steps` (each once its condition holds) and closes it after the last;
// the name of the step it was stuck at, or "" when all ran.
std::string runViewer(std::vector<Step> steps) {
  steps.push_back({"close", [] { return true; }, [] { Form1->Image_Close_MClick(nullptr); }});
  HMODULE quillon = viewer::LoadQuillonImports(u"" QUILLON_PATH);
  if (quillon == nullptr) return "loading the media graph library";
  std::size_t next = 0;
  bool acting = false;
  std::string stuckAt;
  const auto deadline = Clock::now() + kRunDeadline;
  Application->reset();
  Application->onEachRound = [&] {
    if (next >= steps.size()) return;
    if (Clock::now() > deadline) {
      stuckAt = steps[next].name;
      next = steps.size();
      viewer::ShutdownApplication();
      return;
    }
    if (acting || !steps[next].ready()) return;
    const std::size_t current = next++;
    acting = true;
    steps[current].act();
    acting = false;
  };
  viewer::WinMain(nullptr, nullptr, "", 1);
  Application->onEachRound = nullptr;
  g_renderer.forget();
  g_demux.forget();
  // What a fresh process would not hold from the run before (the viewer runs once per process).
  viewer::CurrentQuillonSource = viewer::kSourceNone;
  viewer::QuillonStatus = viewer::kStopped;
  viewer::SystemConstructFlag = 0;
  viewer::IsISDBNetwork = 0;
  viewer::SavedLiveNetworkType = 0;
  viewer::GraphRebuildRequest = 1;
  viewer::WakeVideoWorkaround = 0;
  viewer::PlayVideoWindow = nullptr;
  viewer::BMLOpened = 0;
  viewer::ReceivingDataStallCounter = 0;
  viewer::VideoDecoderNoReceiveDataCounter = 0;
  viewer::GraphVideoWindow = nullptr;
  viewer::CurrentDevice = {};
  viewer::ReleaseLanguageResources();
  viewer::UnbindQuillonImports();
  FreeLibrary(quillon);
  return stuckAt;
}

Step selectDevice() {
  return {"select the device",
          [] { return Form3 && Form3->GetVisible() && Form3->ListView_SelectDevice->Items->Count() > 0; },
          [] {
            TListItem* item = Form3->ListView_SelectDevice->Items->Item(0);
            item->Selected = true;
            Form3->ListView_SelectDeviceSelectItem(Form3->ListView_SelectDevice, item, true);
            Form3->Image_SelectDevice_Select_MMouseUp(nullptr, mbLeft, TShiftState(), 1, 1);
          }};
}

// The menu window's scan page in manual mode on the UHF channel, then Start (it returns when the
// scan has ended).
void scanChannel(const char16_t* channel) {
  Form1->GuideOn();
  Form11->Image_Info_Main_ScanButton_MClick(nullptr);
  TImage* manual = Form11->Skin->get<TImage>(u"Image_MenulScan_Button_M");
  manual->OnMouseDown(manual, mbLeft, TShiftState(), 5, 5);
  Form11->Skin->get<TEdit>(u"Edit_MenulScan_SlectFrequencyOrChannel")->Text = channel;
  Form11->Image_Scan_StartScan_MClick(nullptr);
}

WORD logicalChannelOf(std::uint16_t serviceId) {
  const WORD total = viewer::GetDigitalTVTotalChannelNumber();
  for (WORD n = 1; n <= total; ++n) {
    viewer::PROGRAM_LIST_INFO info{};
    if (viewer::ReadProgramListInfo(n, &info) && info.ServiceId == serviceId) return n;
  }
  return 0;
}

struct Setup {
  bool ok = false;
  std::string error;
  fs::path home;
  sim::Sms3230Model* model = nullptr;
  StreamFacts hd, sd;
  double frameRate = 0;
  double prepareSeconds = 0;
};

Setup* g_setup = nullptr;

// The largest PTS-PCR lead of the service's I-pictures: the first picture presented after a tune
// is one of them, and its own lead is at most this.
double leadMs(const StreamFacts& facts) {
  return facts.keyLeadsMs.empty() ? 0 : *std::max_element(facts.keyLeadsMs.begin(), facts.keyLeadsMs.end());
}

Setup& setup() {
  static Setup s = [] {
    Setup r;
    r.home = fs::temp_directory_path() / ("solvane-viewer-bench-" + std::to_string(::getpid()));
    fs::create_directories(r.home / "config");
    fs::create_directories(r.home / "docs");
    fs::create_directories(r.home / "videos");
    ::setenv("XDG_CONFIG_HOME", (r.home / "config").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (r.home / "docs").c_str(), 1);
    // The recordings' folder: the bench's own.
    ::setenv("XDG_VIDEOS_DIR", (r.home / "videos").c_str(), 1);
    ::setenv("DTV_DEVICES", "simulated sms3230", 1);
    // The device model is read in this process (its lock, its stream's start): the devices' host
    // runs here, also when the benchmark is started by hand rather than by the test script.
    ::setenv("DTV_DRIVER_HOST", "inprocess", 1);
    ::setenv("DTV_AUDIO_OUTPUT", "silent", 1);
    const sim::broadcast::ServicePlan* hd = servicePlan(kHdService, nullptr);
    r.frameRate = hd ? static_cast<double>(hd->frameRateNum) / hd->frameRateDen : 0;
    r.hd = streamFacts(kHdService);
    r.sd = streamFacts(kSdService);
    if (r.hd.gopFrames == 0 || r.sd.gopFrames == 0 || r.hd.keyLeadsMs.empty() || r.sd.keyLeadsMs.empty()) {
      r.error = "the simulated broadcast's files cannot be read; build sim_broadcast_files";
      return r;
    }
    if (!viewer::WriteInstallSettings(win32::platformPath(LANGUAGE_FILES_DIR "/"), 1, 1)) {
      r.error = "cannot write the viewer's settings";
      return r;
    }
    for (const char* plugin : kPlugins) {
      if (win32::registerServer(plugin) != S_OK) {
        r.error = std::string("cannot register the plug-in ") + plugin;
        return r;
      }
    }
    if (!watchRendererCreation()) {
      r.error = "cannot load the video renderer plug-in " VIDEO_RENDERER_PLUGIN;
      return r;
    }
    if (!watchDemuxCreation()) {
      r.error = "cannot load the demultiplexer plug-in " DEMUX_PLUGIN;
      return r;
    }
    const auto begin = Clock::now();
    // The device is up before the viewer starts, as one plugged in earlier is.
    devices::start();
    r.model = receiverModel();
    if (!r.model) {
      r.error = "the simulated SMS3230 device did not come up";
      for (const auto& m : devices::messages()) r.error += "; " + m;
      return r;
    }
    WORD channels = 0;
    const std::string stuck = runViewer({selectDevice(),
                                         {"scan UHF 27 and 26", [] { return Form1 && Form1->GetVisible(); },
                                          [&] {
                                            scanChannel(u"27");
                                            scanChannel(u"26");
                                            channels = viewer::GetDigitalTVTotalChannelNumber();
                                          }}});
    r.prepareSeconds = msSince(begin, Clock::now()) / 1000;
    if (!stuck.empty()) {
      r.error = "the viewer did not get past: " + stuck;
      return r;
    }
    if (channels < 2) {
      r.error = "the scan of UHF 27 and 26 stored " + std::to_string(channels) + " channels";
      return r;
    }
    r.ok = true;
    return r;
  }();
  g_setup = &s;
  return s;
}

// The floor of one measurement, term by term, and what the viewer adds beyond it. The PTS lead and
// the wait for the I-picture are measured together (the lead of the picture shown is not known
// apart): the lead is at most the service's largest, the wait at least the rest. Without the new
// stream's start the two are taken as the largest lead.
struct Floor {
  double lock, settling, streamStart, offset, leadAndWait, lead, wait, total, added;
  Floor(const Measured& m, double largestLeadMs)
      : lock(m.lockMs), settling(kSettlingPauseMs),
        streamStart(m.dataMs > 0 ? std::max(0.0, m.dataMs - m.lockMs - kSettlingPauseMs) : 0),
        offset(kPresentationDelayMs), leadAndWait(m.dataMs > 0 ? m.waitAndLeadMs : largestLeadMs),
        lead(std::min(largestLeadMs, leadAndWait)), wait(leadAndWait - lead),
        total(lock + settling + streamStart + offset + leadAndWait), added(m.pictureMs - total) {}
};

void printRound(const char* what, const Measured& m, const Floor& f) {
  std::fprintf(stderr,
               "  %s %.0f ms = floor %.0f (lock %.0f + settling pause %.0f + stream start %.0f + presentation offset"
               " %.0f + PTS lead and I-picture wait %.0f: lead <= %.0f, wait >= %.0f) + viewer %.0f; stream at the"
               " demultiplexer %.0f ms after the lock; longest user-interface piece %.0f ms\n",
               what, m.pictureMs, f.total, f.lock, f.settling, f.streamStart, f.offset, f.leadAndWait, f.lead, f.wait,
               f.added, m.dataMs > 0 ? m.dataMs - m.lockMs : -1.0, m.longestUiMs);
}

void ViewerStartAndChannelChange(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::vector<Measured> startups, changes;
  std::vector<Floor> startupFloors, changeFloors;
  std::vector<double> changeCall;
  const auto lead = [&](std::uint16_t service) { return leadMs(service == kHdService ? s.hd : s.sd); };
  for (auto _ : state) {
    Probe probe(s.model);
    for (int round = 0; round < g_rounds; ++round) {
      std::optional<Measured> started, changed;
      LONG width = 0, height = 0;
      std::uint16_t from = 0, to = 0;
      probe.arm(0, 0, 0);
      const std::string stuck = runViewer(
          {selectDevice(),
           {"the first picture", [&] { return probe.done(); },
            [&] {
              started = probe.result();
              // The other of the two services.
              from = viewer::GetCurrentProgramServiceID();
              const std::uint16_t target = to = from == kHdService ? kSdService : kHdService;
              const sim::broadcast::TransportPlan* transport = nullptr;
              const sim::broadcast::ServicePlan* plan = servicePlan(target, &transport);
              width = plan->width;
              height = plan->height;
              const WORD channel = logicalChannelOf(target);
              probe.arm(width, height, transport->frequencyHz);
              const auto before = Clock::now();
              viewer::SetChannelWithCheck(channel);
              changeCall.push_back(msSince(before, Clock::now()));
            }},
           {"the new service's first picture", [&] { return probe.done(); }, [&] { changed = probe.result(); }}});
      if (!stuck.empty() || !started || !changed) {
        state.SkipWithError(("the viewer did not get past: " + stuck).c_str());
        return;
      }
      startups.push_back(*started);
      changes.push_back(*changed);
      startupFloors.emplace_back(*started, lead(from));
      changeFloors.emplace_back(*changed, lead(to));
      std::fprintf(stderr, "round %d (change to %dx%d):\n", round + 1, width, height);
      printRound("start-up", startups.back(), startupFloors.back());
      printRound("channel change", changes.back(), changeFloors.back());
    }
  }
  auto med = [](const auto& list, auto field) {
    std::vector<double> v;
    for (const auto& x : list) v.push_back(x.*field);
    return median(v);
  };
  auto longest = [](const std::vector<Measured>& list) {
    double v = 0;
    for (const auto& m : list) v = std::max(v, m.longestUiMs);
    return v;
  };
  const double gopMs = std::max(s.hd.gopFrames, s.sd.gopFrames) * 1000.0 / s.frameRate;
  auto& c = state.counters;
  c["rounds"] = static_cast<double>(startups.size());
  c["startup_ms"] = med(startups, &Measured::pictureMs);
  c["startup_lock_ms"] = med(startups, &Measured::lockMs);
  c["startup_stream_start_ms"] = med(startupFloors, &Floor::streamStart);
  c["startup_lead_and_iwait_ms"] = med(startupFloors, &Floor::leadAndWait);
  c["startup_floor_ms"] = med(startupFloors, &Floor::total);
  c["startup_added_ms"] = med(startupFloors, &Floor::added);
  c["startup_ui_longest_ms"] = longest(startups);
  c["change_ms"] = med(changes, &Measured::pictureMs);
  c["change_lock_ms"] = med(changes, &Measured::lockMs);
  c["change_stream_start_ms"] = med(changeFloors, &Floor::streamStart);
  c["change_lead_and_iwait_ms"] = med(changeFloors, &Floor::leadAndWait);
  c["change_floor_ms"] = med(changeFloors, &Floor::total);
  c["change_added_ms"] = med(changeFloors, &Floor::added);
  c["change_ui_longest_ms"] = longest(changes);
  c["change_call_ms"] = median(changeCall);
  c["settling_pause_ms"] = kSettlingPauseMs;
  c["presentation_delay_ms"] = kPresentationDelayMs;
  c["lead_hd_ms"] = leadMs(s.hd);
  c["lead_sd_ms"] = leadMs(s.sd);
  c["gop_ms"] = gopMs;
  // The goals: <= 0 meets them.
  c["startup_over_goal_ms"] = med(startupFloors, &Floor::added) - kGoalSlackMs;
  c["change_over_goal_ms"] = med(changeFloors, &Floor::added) - kGoalSlackMs;
  c["ui_over_goal_ms"] = std::max(longest(startups), longest(changes)) - kUiPieceGoalMs;
  c["prepare_s"] = s.prepareSeconds;
}
BENCHMARK(ViewerStartAndChannelChange)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One round's back to live television and the channel change after it.
struct BackToLiveRound {
  Measured live, change;
  double liveCallMs = 0;
};

void BackToLiveAndChannelChange(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::vector<BackToLiveRound> rounds;
  const int count = std::max(1, g_rounds / 2);
  for (auto _ : state) {
    Probe probe(s.model);
    for (int round = 0; round < count; ++round) {
      BackToLiveRound r;
      std::uint16_t service = 0;
      bool filePlayed = false;
      probe.arm(0, 0, 0);
      const auto armFor = [&](std::uint16_t serviceId, bool tuneAsked) {
        const sim::broadcast::TransportPlan* transport = nullptr;
        const sim::broadcast::ServicePlan* plan = servicePlan(serviceId, &transport);
        probe.arm(plan->width, plan->height, transport->frequencyHz, tuneAsked);
      };
      const std::string stuck = runViewer(
          {selectDevice(),
           {"the first picture", [&] { return probe.done(); },
            [&] {
              // A file played in the video window in place of live television, as a recording is.
              service = viewer::GetCurrentProgramServiceID();
              const sim::broadcast::TransportPlan* transport = nullptr;
              servicePlan(service, &transport);
              const std::string file =
                  (fs::path(sim::broadcast::defaultBroadcastFolder()) / std::string(transport->file)).string();
              DWORD out[4] = {};
              filePlayed = viewer::ConstructPlayFileDirectShowFilterGraph(win32::platformPath(file).c_str(), 21, 0,
                                                                          21, 0, 5, &out[0], &out[1], &out[2],
                                                                          &out[3]) != 0;
              HWND surface = nullptr;
              viewer::GetVideoWindowHandle(&surface);
              if (filePlayed) Form1->StartBuiltFileGraph(surface);
            }},
           {"the file's picture", [&] { return !filePlayed || g_renderer.framesDrawn() > 0; },
            [&] { Form1->Image_PlayFile_Stop_MClick(nullptr); }},
           {"back to live television", [&] { return filePlayed; },
            [&] {
              // The device is still on the service's carrier: the driver may take no tune.
              armFor(service, false);
              const auto before = Clock::now();
              Form1->Image_PlayFile_Live_MClick(nullptr);
              r.liveCallMs = msSince(before, Clock::now());
            }},
           {"the live picture", [&] { return probe.done(); },
            [&] {
              r.live = probe.result();
              const std::uint16_t target = service == kHdService ? kSdService : kHdService;
              armFor(target, true);
              viewer::SetChannelWithCheck(logicalChannelOf(target));
            }},
           {"the new service's first picture", [&] { return probe.done(); }, [&] { r.change = probe.result(); }}});
      if (!stuck.empty() || !filePlayed) {
        state.SkipWithError(filePlayed ? ("the viewer did not get past: " + stuck).c_str()
                                       : "the broadcast's file did not play");
        return;
      }
      const std::uint16_t target = service == kHdService ? kSdService : kHdService;
      std::fprintf(stderr, "round %d (the TV button's call %.0f ms):\n", round + 1, r.liveCallMs);
      printRound("back to live", r.live, Floor(r.live, leadMs(service == kHdService ? s.hd : s.sd)));
      printRound("channel change", r.change, Floor(r.change, leadMs(target == kHdService ? s.hd : s.sd)));
      rounds.push_back(r);
    }
  }
  const auto med = [&](auto field) {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(field(r));
    return median(v);
  };
  auto& c = state.counters;
  c["rounds"] = static_cast<double>(rounds.size());
  c["live_ms"] = med([](const BackToLiveRound& r) { return r.live.pictureMs; });
  c["live_lock_ms"] = med([](const BackToLiveRound& r) { return r.live.lockMs; });
  c["live_call_ms"] = med([](const BackToLiveRound& r) { return r.liveCallMs; });
  c["change_ms"] = med([](const BackToLiveRound& r) { return r.change.pictureMs; });
  double ui = 0;
  for (const auto& r : rounds) ui = std::max({ui, r.live.longestUiMs, r.change.longestUiMs});
  c["ui_longest_ms"] = ui;
  // The goal: back to live no slower than a channel change (<= 0 meets it).
  c["live_over_change_ms"] = c["live_ms"].value - c["change_ms"].value;
  c["ui_over_goal_ms"] = ui - kUiPieceGoalMs;
}
BENCHMARK(BackToLiveAndChannelChange)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Record button pressed on live television and, a while later, its stop, as a user presses
// them (rounds: 10; one on a short pass). Each press's freeze: the longest the user-interface
// thread was held from just before the press to a second after it (the picture on the screen
// stands still meanwhile), and the longest gap between the pictures the renderer presented over
// the same stretch. Goal: at most 100 ms each (*_over_goal_ms <= 0). The press's own call time is
// given too, and the picture's longest gap in the second before each press (steady_picture_gap_ms),
// for scale. Run it beside busy processes and a busy disk for what a loaded machine does.
void RecordPressFreeze(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  constexpr auto kBefore = std::chrono::milliseconds(1000);
  constexpr auto kAfter = std::chrono::milliseconds(1000);
  struct Press {
    double uiMs = 0, pictureGapMs = 0, callMs = 0;
    double steadyGapMs = 0;  // the picture's longest gap in the stretch before the press
  };
  std::vector<Press> starts, stops;
  for (auto _ : state) {
    Probe probe(s.model);
    probe.arm(0, 0, 0);
    Clock::time_point next;
    Press press;
    LONGLONG pressedAt = 0;
    bool recording = false;
    // A press once the picture has played on a while: the probe's watch restarted for it.
    const auto pressAfter = [&](std::function<void()> act) {
      return [&, act] {
        // No picture has this size: the probe pings all through.
        probe.arm(-1, -1, 0);
        press = Press{};
        pressedAt = win32::monotonicNow();
        press.steadyGapMs =
            g_renderer.longestGapMs(pressedAt - std::chrono::milliseconds(kBefore).count() * win32::kTicksPerMs, pressedAt);
        const auto before = Clock::now();
        act();
        press.callMs = msSince(before, Clock::now());
        next = Clock::now() + kAfter;
      };
    };
    const auto measured = [&](std::vector<Press>& into) {
      press.uiMs = probe.longestUiMs();
      press.pictureGapMs = g_renderer.longestGapMs(pressedAt, win32::monotonicNow());
      into.push_back(press);
      next = Clock::now() + kBefore;
    };
    std::vector<Step> steps{selectDevice(),
                            {"the first picture", [&] { return probe.done(); },
                             [&] { next = Clock::now() + kBefore; }}};
    for (int round = 0; round < g_rounds; ++round) {
      steps.push_back({"Record", [&] { return Clock::now() >= next; }, pressAfter([&] {
                         Form1->Image_Live_Record_MClick(nullptr);
                         recording = viewer::GetCurrentRecordStatus() == 1;
                       })});
      steps.push_back({"a second of recording", [&] { return Clock::now() >= next; }, [&] { measured(starts); }});
      steps.push_back({"the recording's stop", [&] { return Clock::now() >= next; },
                       pressAfter([] { Form1->Image_Live_Record_PMClick(nullptr); })});
      steps.push_back({"a second after the stop", [&] { return Clock::now() >= next; }, [&] { measured(stops); }});
    }
    const std::string stuck = runViewer(std::move(steps));
    if (!stuck.empty() || !recording) {
      state.SkipWithError(recording ? ("the viewer did not get past: " + stuck).c_str() : "no recording started");
      return;
    }
  }
  const auto longest = [](const std::vector<Press>& presses, double Press::*field) {
    double v = 0;
    for (const Press& p : presses) v = std::max(v, p.*field);
    return v;
  };
  for (std::size_t i = 0; i < starts.size() && i < stops.size(); ++i)
    std::fprintf(stderr,
                 "round %zu: Record holds the window thread %.0f ms (the call %.0f ms), picture gap %.0f ms (%.0f"
                 " before); its stop %.0f ms (the call %.0f ms), picture gap %.0f ms (%.0f before)\n",
                 i + 1, starts[i].uiMs, starts[i].callMs, starts[i].pictureGapMs, starts[i].steadyGapMs, stops[i].uiMs,
                 stops[i].callMs, stops[i].pictureGapMs, stops[i].steadyGapMs);
  const double freeze = std::max({longest(starts, &Press::uiMs), longest(starts, &Press::pictureGapMs),
                                  longest(stops, &Press::uiMs), longest(stops, &Press::pictureGapMs)});
  std::fprintf(stderr, "longest freeze of a Record press or its stop: %.0f ms (goal: at most %.0f ms)\n", freeze,
               kUiPieceGoalMs);
  auto& c = state.counters;
  c["rounds"] = static_cast<double>(starts.size());
  c["record_ui_longest_ms"] = longest(starts, &Press::uiMs);
  c["record_picture_gap_ms"] = longest(starts, &Press::pictureGapMs);
  c["record_call_ms"] = longest(starts, &Press::callMs);
  c["stop_ui_longest_ms"] = longest(stops, &Press::uiMs);
  c["stop_picture_gap_ms"] = longest(stops, &Press::pictureGapMs);
  c["stop_call_ms"] = longest(stops, &Press::callMs);
  c["steady_picture_gap_ms"] = std::max(longest(starts, &Press::steadyGapMs), longest(stops, &Press::steadyGapMs));
  c["freeze_longest_ms"] = freeze;
  c["freeze_over_goal_ms"] = freeze - kUiPieceGoalMs;
}
BENCHMARK(RecordPressFreeze)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ScanWindowThreadHold(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  double longest = 0, scanMs = 0;
  for (auto _ : state) {
    Probe probe(nullptr);
    const std::string stuck = runViewer({selectDevice(),
                                         {"scan UHF 27, 26 and 13", [] { return Form1 && Form1->GetVisible(); },
                                          [&] {
                                            // No picture has this size: the probe pings all through.
                                            probe.arm(-1, -1, 0);
                                            const auto begin = Clock::now();
                                            for (const char16_t* channel : {u"27", u"26", u"13"}) scanChannel(channel);
                                            scanMs = msSince(begin, Clock::now());
                                            longest = probe.longestUiMs();
                                          }}});
    if (!stuck.empty()) {
      state.SkipWithError(("the viewer did not get past: " + stuck).c_str());
      return;
    }
  }
  std::fprintf(stderr, "scans of UHF 27, 26 and 13: %.0f ms; longest user-interface piece %.0f ms\n", scanMs, longest);
  auto& c = state.counters;
  c["scan_ms"] = scanMs;
  c["scan_ui_longest_ms"] = longest;
  c["scan_ui_over_goal_ms"] = longest - kUiPieceGoalMs;
}
BENCHMARK(ScanWindowThreadHold)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The benchmark's own main: the user interface offscreen (as the GUI tests have it), and the
// rounds cut to one on a short pass (CI's --benchmark_min_time=0.01) so that it stays quick there.
int main(int argc, char** argv) {
  if (viewerbench::shortPass(argc, argv)) g_rounds = 1;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char runtime[] = "/tmp/dtv-viewer-bench-XXXXXX";
  const bool ownRuntime = mkdtemp(runtime) != nullptr;
  if (ownRuntime) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ui::ensureApplication();
  startStackSampling();
  if (viewerbench::runBenchmarks(argc, argv) != 0) return 1;
  std::error_code ignored;
  if (g_setup) fs::remove_all(g_setup->home, ignored);
  if (ownRuntime) fs::remove_all(runtime, ignored);
  return 0;
}
