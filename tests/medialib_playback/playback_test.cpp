// Recordings played back through the exports: transport streams of MPEG-2 or H.264 video with AAC
// sound and of AAC sound alone, made with the ffmpeg tool in a temporary folder, go through the
// real stream source, decoders and renderers; files the source cannot read fall back or fail by
// mode; AVI files go through the AVI splitter and the decoders the graph builder finds, MIDI files
// through the MIDI renderer into a scripted sink; duration, position, seek and speed act on the
// running graph; captions are reset before a seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "medialib/quillon.h"
#include "outside/audio_renderer/audio_renderer_status.h"
#include "outside/midi_renderer/midi_renderer.h"
#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/control.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/vmr.h"
#include "platform/win32/file.h"
#include "platform/win32/handle.h"
#include "platform/win32/wstring.h"
#include "sim/broadcast/catalogue.h"
#include "tests/common/built_path.h"
#include "tests/common/program.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/export_binder.h"
#include "tests/medialib_kit/graph_fakes.h"
#include "tests/medialib_kit/outside_contract_fakes.h"
#include "tests/midi_renderer/midi_writer.h"
#include "tests/medialib_kit/graph_access.h"

namespace {

namespace fs = std::filesystem;
using medialib::Component;
using medialib::MyFilterGraph;

constexpr LONGLONG kSecond = 10'000'000;

using medialibkit::gm;

// The playback exports as the viewer calls them: bound by ordinal.
template <auto Function, WORD Ordinal>
auto byOrdinal() {
  auto bound = medialibkit::linkedExports().as<decltype(Function)>(Ordinal);
  EXPECT_EQ(bound, Function) << "ordinal " << Ordinal;
  return bound;
}
using medialibkit::member;

// Polls `done` for at most a minute of real time (the graph runs on the real clock).
template <typename F>
bool within(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Recordings made once for the whole program.
class Recordings {
 public:
  static Recordings& get() {
    static Recordings r;
    return r;
  }
  fs::path folder;
  std::string make(const std::string& name, const std::string& arguments) {
    const fs::path file = folder / name;
    if (fs::exists(file)) return file.string();
    const auto command = testkit::joined(testkit::words("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments), {file.string()});
    if (testkit::runProgram(command).status != 0 || !fs::exists(file)) return {};
    return file.string();
  }

 private:
  Recordings() {
    folder = fs::temp_directory_path() / ("medialib-playback-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  ~Recordings() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

const std::string kPicture = "-f lavfi -i testsrc=size=320x240:rate=25:duration=6 ";
const std::string kSound = "-f lavfi -i sine=frequency=440:duration=6:sample_rate=48000 ";

std::string mpeg2Recording() {
  return Recordings::get().make("mpeg2_aac.dts", kPicture + kSound + "-c:v mpeg2video -g 12 -c:a aac -f mpegts");
}
std::string h264Recording() {
  return Recordings::get().make("h264_aac.dts",
                                kPicture + kSound + "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -f mpegts");
}
std::string radioRecording() { return Recordings::get().make("radio.dts", kSound + "-c:a aac -f mpegts"); }
std::string mpeg1SystemFile() {
  return Recordings::get().make("system.mpg", kPicture + kSound + "-c:v mpeg1video -c:a mp2 -f mpeg");
}
// Windows Media video and sound, as the ASF recorder writes them.
std::string asfRecording() {
  return Recordings::get().make("recording.asf", kPicture + kSound + "-c:v wmv2 -b:v 500k -c:a wmav2 -ac 2 -f asf");
}
// Pictures and sound of the codecs given, in an AVI file.
std::string aviFile(const std::string& name, const std::string& codecs) {
  return Recordings::get().make(name, kPicture + kSound + codecs + " -f avi");
}
std::string unknownFile() {
  const fs::path file = Recordings::get().folder / "unknown.bin";
  std::mt19937 random(7);
  std::ofstream out(file, std::ios::binary);
  for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(random()));
  return file.string();
}

// The platform's form of a path: '\' separators, as the viewer passes it.
std::u16string platformPath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return win32::fromUtf8(p);
}

struct BuildResult {
  BOOL ok = FALSE;
  DWORD audioOnly = 99, text1 = 99, text2 = 99, text3 = 99;
};

struct Hints {
  DWORD videoType = 21, videoPid = 0, audioType = 21, audioPid = 0;
};

BuildResult buildPlayback(const std::string& file, DWORD mode, Hints h = {}) {
  BuildResult r;
  const std::u16string name = platformPath(file);
  r.ok = (byOrdinal<&QLN_AutoConstructPlayMediaFileFilterGraph, 20>())(mode, name.c_str(), &r.audioOnly, &r.text1, &r.text2, &r.text3,
                                                   h.videoType, h.videoPid, h.audioType, h.audioPid, 1);
  return r;
}

// The ISDB-T broadcast of the simulator as a recording: two programs (MPEG-2 and one-segment
// H.264), each with AAC sound and ARIB captions.
std::string broadcastRecording() {
  const auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  if (!catalogue) return {};
  const fs::path copy = Recordings::get().folder / "broadcast.dts";
  std::error_code ec;
  fs::copy_file(catalogue->folder() + "/isdbt_ch26.ts", copy, fs::copy_options::overwrite_existing, ec);
  return ec ? std::string() : copy.string();
}

bool inGraph(const std::u16string& name) {
  for (const auto& n : loadingkit::filterNames(member(Component::FilterGraph)))
    if (n == name) return true;
  return false;
}

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* plugin : {STREAM_SOURCE_PLUGIN, SPLITTERS_PLUGIN, ASF_READER_PLUGIN, VIDEO_DECODER_PLUGIN, AUDIO_DECODER_PLUGIN, AUDIO_RENDERER_PLUGIN,
                               VIDEO_RENDERER_PLUGIN, MIDI_RENDERER_PLUGIN})
      ASSERT_EQ(win32::registerServer(testkit::builtPath(plugin)), S_OK) << plugin;
    fakes.emplace();
    outside.emplace();
    // The text-stream renderer stays a fake; the decoders are the real ones.
    medialibkit::useRealOutsideDecoders();
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
  }
  void TearDown() override {
    QLN_UninitializeComponent();
    outside.reset();
    fakes.reset();
  }
  void preset() { ASSERT_EQ(QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0), TRUE); }

  loadingkit::IsolatedRegistry registry;
  std::optional<medialibkit::GraphFakes> fakes;
  std::optional<medialibkit::OutsideFakes> outside;
};

// Runs the graph until sound has played and, when there is a picture, it has reached the renderer
// at the recordings' size; then stops and tears down.
void playsThrough(bool picture) {
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  auto sink = dshow::queryInterface<IAudioRendererStatus>(member(Component::AudioRenderer), IID_IAudioRendererStatus);
  ASSERT_TRUE(sink);
  EXPECT_TRUE(within([&] {
    ULONGLONG played = 0;
    return SUCCEEDED(sink->GetPlayedFrames(&played)) && played > 4800;
  })) << "sound reaches the audio renderer";
  if (picture) {
    auto vmr = dshow::queryInterface<IVMRWindowlessControl9>(member(Component::VideoRenderer), IID_IVMRWindowlessControl9);
    ASSERT_TRUE(vmr);
    LONG w = 0, h = 0;
    EXPECT_TRUE(within([&] { return SUCCEEDED(vmr->GetNativeVideoSize(&w, &h, nullptr, nullptr)) && w == 320 && h == 240; }))
        << w << "x" << h;
  }
}

struct Recording {
  const char* name;
  std::string (*make)();
  const char16_t* videoDecoder;  // null: none expected
  const char16_t* audioDecoder;
  DWORD audioOnly;
};

TEST_F(Playback, EachRecordingPlaysThroughTheStreamSourceDecodersAndRenderers) {
  const Recording kRecordings[] = {
      {"MPEG-2 video and AAC", &mpeg2Recording, u"Orrel's Mpeg VIDEO Decoder", u"Orrel's AAC Decoder", 0},
      {"H.264 video and AAC", &h264Recording, u"Orrel's H264 VIDEO Decoder", u"Orrel's AAC Decoder", 0},
      {"AAC sound alone", &radioRecording, nullptr, u"Orrel's AAC Decoder", 1},
  };
  for (const Recording& rec : kRecordings) {
    SCOPED_TRACE(rec.name);
    const std::string file = rec.make();
    ASSERT_FALSE(file.empty()) << "the ffmpeg tool made no recording";
    preset();
    const BuildResult r = buildPlayback(file, 0);
    ASSERT_EQ(r.ok, TRUE);
    EXPECT_EQ(r.audioOnly, rec.audioOnly);
    EXPECT_EQ(r.text1 + r.text2 + r.text3, 0u);
    EXPECT_EQ(gm().PlayableGraphBuilt, 1u);
    EXPECT_EQ(gm().GraphKind, 3u);
    EXPECT_TRUE(inGraph(u"Orrel's Mpeg Stream Source"));
    EXPECT_EQ(rec.videoDecoder != nullptr && inGraph(rec.videoDecoder), rec.videoDecoder != nullptr);
    EXPECT_TRUE(inGraph(rec.audioDecoder));
    const bool h264 = rec.videoDecoder != nullptr && std::u16string(rec.videoDecoder) == u"Orrel's H264 VIDEO Decoder";
    EXPECT_EQ(member(Component::CurrentH264VideoDecoder) != nullptr, h264);

    // The video renderer is connected only when there is a picture.
    auto renderer = dshow::queryInterface<IBaseFilter>(member(Component::VideoRenderer), IID_IBaseFilter);
    ASSERT_TRUE(renderer);
    dshow::ComPtr<IEnumPins> pins;
    ASSERT_EQ(renderer->EnumPins(pins.put()), S_OK);
    dshow::ComPtr<IPin> in;
    ULONG got = 0;
    ASSERT_EQ(pins->Next(1, in.put(), &got), S_OK);
    dshow::ComPtr<IPin> peer;
    EXPECT_EQ(SUCCEEDED(in->ConnectedTo(peer.put())), rec.videoDecoder != nullptr);

    playsThrough(rec.videoDecoder != nullptr);
    DWORD stereo = 9;
    EXPECT_EQ((byOrdinal<&QLN_GetCurrentAudioStereoFlag, 166>())(&stereo), TRUE);
    EXPECT_EQ(stereo, 0u) << "the test sound is mono";
    EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
    QLN_TearFilterGraph(1);
  }
}

TEST_F(Playback, ABroadcastRecordingPlaysTheHintedProgramWithItsCaptions) {
  const std::string file = broadcastRecording();
  ASSERT_FALSE(file.empty()) << "the simulated broadcast is generated by the build";
  const struct {
    const char* name;
    Hints hints;
    const char16_t* decoder;
    LONG width, height;
  } kCases[] = {
      {"no hints: the first program", {}, u"Orrel's Mpeg VIDEO Decoder", 320, 180},
      {"the one-segment program", {3, 0x181, 8, 0x183}, u"Orrel's H264 VIDEO Decoder", 160, 90},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    preset();
    const BuildResult r = buildPlayback(file, 1, c.hints);
    ASSERT_EQ(r.ok, TRUE);
    EXPECT_EQ(r.audioOnly, 0u);
    EXPECT_EQ(r.text1, 1u) << "captions";
    EXPECT_EQ(r.text2, 0u);
    EXPECT_EQ(r.text3, 0u);
    EXPECT_TRUE(inGraph(c.decoder));
    // The caption renderer is fed by the stream source and told it is not on a live graph.
    ASSERT_FALSE(outside->renderers().empty());
    auto& log = outside->renderers().back()->log();
    EXPECT_EQ(log.count(23), 1);
    const auto calls = log.calls();
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), medialibkit::SlotCall{23, {0}}) != calls.end());
    dshow::ComPtr<IPin> peer;
    EXPECT_EQ(outside->renderers().back()->GetPin(0)->ConnectedTo(peer.put()), S_OK);

    ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
    auto vmr = dshow::queryInterface<IVMRWindowlessControl9>(member(Component::VideoRenderer), IID_IVMRWindowlessControl9);
    ASSERT_TRUE(vmr);
    LONG w = 0, h = 0;
    EXPECT_TRUE(within([&] { return SUCCEEDED(vmr->GetNativeVideoSize(&w, &h, nullptr, nullptr)) && w == c.width && h == c.height; }))
        << w << "x" << h;
    QLN_StopFilterGraph();
    QLN_TearFilterGraph(1);
  }
}

TEST_F(Playback, AnMpeg1SystemStreamGoesThroughTheMpeg1Splitter) {
  const std::string file = mpeg1SystemFile();
  ASSERT_FALSE(file.empty());
  preset();
  EXPECT_EQ(buildPlayback(file, 1).ok, FALSE) << "the stream source alone cannot play it";
  preset();
  const BuildResult r = buildPlayback(file, 0);
  ASSERT_EQ(r.ok, TRUE);
  EXPECT_EQ(r.audioOnly, 0u);
  for (const char16_t* name : {u"Async File Source", u"Mpeg1 Splitter", u"Orrel's Audio Decoder", u"Orrel's Mpeg VIDEO Decoder"})
    EXPECT_TRUE(inGraph(name)) << win32::toUtf8(name);
  EXPECT_FALSE(inGraph(u"Mpeg2 Splitter"));
  EXPECT_NE(member(Component::CurrentMpegVideoDecoder), nullptr);
  playsThrough(true);
  LONGLONG duration = 0;
  EXPECT_EQ((byOrdinal<&QLN_GetPlayMediaFileTotalTimeFormatUnit, 22>())(&duration), TRUE);
  EXPECT_NEAR(static_cast<double>(duration) / kSecond, 6.0, 0.5);
  // The speed reaches the splitter, which plays the file.
  EXPECT_EQ((byOrdinal<&QLN_SetPlayMediaFileTransmitSpeed, 164>())(2.0), TRUE);
  double speed = 0;
  EXPECT_EQ((byOrdinal<&QLN_GetPlayMediaFileTransmitSpeed, 165>())(&speed), TRUE);
  EXPECT_EQ(speed, 2.0);
  QLN_StopFilterGraph();
  QLN_TearFilterGraph(1);
}

TEST_F(Playback, AnAsfFilePlaysThroughTheAsfReaderDecodedForTheRenderers) {
  const std::string file = asfRecording();
  ASSERT_FALSE(file.empty());
  // Through the media-file build: no type of the table, so the ASF build takes it.
  preset();
  BuildResult r = buildPlayback(file, 0);
  ASSERT_EQ(r.ok, TRUE);
  EXPECT_EQ(r.audioOnly, 0u);
  EXPECT_TRUE(inGraph(u"Orrel's ASF Reader"));
  EXPECT_FALSE(inGraph(u"Orrel's Mpeg VIDEO Decoder"));
  playsThrough(true);
  LONGLONG position = 0;
  ASSERT_EQ((byOrdinal<&QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition, 24>())(static_cast<DWORD>(3 * kSecond), 0), TRUE);
  EXPECT_TRUE(within([&] { return (byOrdinal<&QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition, 23>())(&position) && position > 3 * kSecond; }));
  QLN_StopFilterGraph();
  QLN_TearFilterGraph(1);

  // Through its own export.
  preset();
  const std::u16string name = platformPath(file);
  ASSERT_EQ((byOrdinal<&QLN_AutoConstructPlayASFFileFilterGraph, 21>())(name.c_str()), TRUE);
  EXPECT_EQ(gm().PlayableGraphBuilt, 1u);
  playsThrough(true);
  QLN_StopFilterGraph();
  QLN_TearFilterGraph(1);

  // A file that is no ASF file fails and takes the graph with it.
  preset();
  const std::u16string other = platformPath(mpeg2Recording());
  EXPECT_EQ((byOrdinal<&QLN_AutoConstructPlayASFFileFilterGraph, 21>())(other.c_str()), FALSE);
  EXPECT_EQ(gm().FrontGraphBuilt, 0u);
}

TEST_F(Playback, AFileTheSourceCannotReadFallsBackWithModeZeroAndFailsWithModeOne) {
  const std::string file = unknownFile();
  // Mode 1: the stream source alone, so the build fails and takes the whole graph with it.
  preset();
  BuildResult r = buildPlayback(file, 1);
  EXPECT_EQ(r.ok, FALSE);
  EXPECT_EQ(r.audioOnly, 0u);
  EXPECT_EQ(gm().FrontGraphBuilt, 0u);
  EXPECT_EQ(member(Component::FilterGraph), nullptr);

  // Mode 0: the asynchronous source offers no known type, so the ASF build is tried; the ASF
  // reader cannot open the file either, so it fails the same way.
  preset();
  r = buildPlayback(file, 0);
  EXPECT_EQ(r.ok, FALSE);
  EXPECT_EQ(gm().FrontGraphBuilt, 0u);
  EXPECT_EQ(gm().PlayableGraphBuilt, 0u);

  // A file that is not there fails at once.
  preset();
  EXPECT_EQ(buildPlayback((Recordings::get().folder / "missing.dts").string(), 0).ok, FALSE);
}

// Position through the export.
LONGLONG position() {
  LONGLONG at = -1;
  return (byOrdinal<&QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition, 23>())(&at) ? at : -1;
}
BOOL seek(LONGLONG to) {
  return (byOrdinal<&QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition, 24>())(static_cast<DWORD>(to), static_cast<DWORD>(to >> 32));
}

TEST_F(Playback, AnAviFilePlaysThroughTheAviSplitterAndTheDecodersTheGraphBuilderFinds) {
  const struct {
    const char* name;
    std::string file;
    const char16_t* audioDecoder;  // null: the PCM goes to the audio renderer as it is
  } kFiles[] = {
      // H.264 with B pictures, as the encoder makes them.
      {"H.264 and MP3", aviFile("h264_mp3.avi", "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a libmp3lame -b:a 128k"),
       u"Orrel MPEG Audio Decoder"},
      {"MPEG-4 part 2 and PCM", aviFile("mpeg4_pcm.avi", "-c:v mpeg4 -q:v 4 -c:a pcm_s16le"), nullptr},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.file.empty()) << "the ffmpeg tool made no AVI file";
    preset();
    const BuildResult r = buildPlayback(f.file, 0);
    ASSERT_EQ(r.ok, TRUE);
    EXPECT_EQ(r.audioOnly, 0u);
    // Rendered straight from the file source: the graph builder brought in the splitter and the
    // decoders, the build none of its own.
    for (const char16_t* name : {u"Async File Source", u"AVI Splitter", u"Orrel Video Decoder"})
      EXPECT_TRUE(inGraph(name)) << win32::toUtf8(name);
    EXPECT_FALSE(inGraph(u"Orrel's Mpeg VIDEO Decoder"));
    EXPECT_EQ(inGraph(u"Orrel MPEG Audio Decoder"), f.audioDecoder != nullptr);
    playsThrough(true);

    LONGLONG duration = 0;
    EXPECT_EQ((byOrdinal<&QLN_GetPlayMediaFileTotalTimeFormatUnit, 22>())(&duration), TRUE);
    EXPECT_NEAR(static_cast<double>(duration) / kSecond, 6.0, 0.5);
    ASSERT_EQ(seek(4 * kSecond), TRUE);
    EXPECT_GE(position(), 4 * kSecond);
    EXPECT_TRUE(within([&] { return position() > 4 * kSecond + kSecond / 2; }));
    EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
    QLN_TearFilterGraph(1);
  }
}

// Keeps what the MIDI renderer plays: frames, and the loudest sample.
class ScriptedSink final : public IPcmSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IPcmSink) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IPcmSink*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack
  HRESULT Play(const SHORT* pcm, ULONG frames) override {
    std::lock_guard g(mu_);
    frames_ += frames;
    for (ULONG i = 0; i < frames * 2; ++i) peak_ = std::max(peak_, std::abs(static_cast<int>(pcm[i])));
    return S_OK;
  }
  ULONGLONG frames() {
    std::lock_guard g(mu_);
    return frames_;
  }
  int peak() {
    std::lock_guard g(mu_);
    return peak_;
  }
  ULONG refs() const { return refs_; }

 private:
  std::atomic<ULONG> refs_{0};
  std::mutex mu_;
  ULONGLONG frames_ = 0;
  int peak_ = 0;
};

std::string midiFile(const std::string& name, const miditest::Bytes& bytes) {
  const fs::path file = Recordings::get().folder / name;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file.string();
}

TEST_F(Playback, AMidiFilePlaysOnTheSynthesiserIntoTheSinkAndReportsItsDuration) {
  // A file that only starts like one (a header and no track) is refused, and the graph with it.
  preset();
  BuildResult r = buildPlayback(midiFile("damaged.mid", miditest::midiFile(0, 96, {})), 0);
  EXPECT_EQ(r.ok, FALSE);
  EXPECT_EQ(r.audioOnly, 1u);
  EXPECT_EQ(gm().FrontGraphBuilt, 0u);

  preset();
  r = buildPlayback(midiFile("arpeggio.mid", miditest::arpeggio()), 0);
  ASSERT_EQ(r.ok, TRUE);
  EXPECT_EQ(r.audioOnly, 1u);
  EXPECT_TRUE(inGraph(u"MIDI Renderer"));
  LONGLONG duration = 0;
  EXPECT_EQ((byOrdinal<&QLN_GetPlayMediaFileTotalTimeFormatUnit, 22>())(&duration), TRUE);
  EXPECT_EQ(duration, 15 * kSecond / 10) << "two notes at 120 bpm and two at 240";

  auto graph = dshow::queryInterface<IGraphBuilder>(member(Component::FilterGraph), IID_IGraphBuilder);
  ASSERT_TRUE(graph);
  dshow::ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(graph->FindFilterByName(u"MIDI Renderer", renderer.put()), S_OK);
  auto output = dshow::queryInterface<IMidiRendererOutput>(renderer.get(), IID_IMidiRendererOutput);
  ASSERT_TRUE(output);
  ScriptedSink sink;
  ASSERT_EQ(output->SetSink(&sink), S_OK);
  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  EXPECT_EQ(output->SetSink(nullptr), VFW_E_NOT_STOPPED);
  // Half a second of the piano, heard.
  EXPECT_TRUE(within([&] { return sink.frames() >= 24000; })) << sink.frames();
  EXPECT_GT(sink.peak(), 1000);
  EXPECT_LE(position(), duration);

  // A seek to the fourth note plays on from there.
  ASSERT_EQ(seek(12 * kSecond / 10), TRUE);
  EXPECT_GE(position(), 12 * kSecond / 10);
  const ULONGLONG before = sink.frames();
  EXPECT_TRUE(within([&] { return sink.frames() >= before + 4800; }));
  EXPECT_EQ(QLN_StopFilterGraph(), TRUE);
  ASSERT_EQ(output->SetSink(nullptr), S_OK);
  output.reset();
  renderer.reset();
  QLN_TearFilterGraph(1);
  EXPECT_EQ(sink.refs(), 0u);
}

TEST_F(Playback, DurationPositionSeekAndSpeedActOnTheRunningGraph) {
  const std::string file = mpeg2Recording();
  ASSERT_FALSE(file.empty());
  LONGLONG value = 0;
  EXPECT_EQ((byOrdinal<&QLN_GetPlayMediaFileTotalTimeFormatUnit, 22>())(&value), FALSE) << "no playback graph yet";
  preset();
  ASSERT_EQ(buildPlayback(file, 0).ok, TRUE);
  ASSERT_EQ((byOrdinal<&QLN_GetPlayMediaFileTotalTimeFormatUnit, 22>())(&value), TRUE);
  EXPECT_NEAR(static_cast<double>(value) / kSecond, 6.0, 0.5);

  // The file is held open for reading while the graph plays it: nobody may write it meanwhile.
  const std::u16string path = platformPath(file);
  auto openForWriting = [&] {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return h != INVALID_HANDLE_VALUE ? 0 : error;
  };
  EXPECT_EQ(openForWriting(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  ASSERT_EQ(QLN_RunFilterGraph(), TRUE);
  LONGLONG position = -1;
  EXPECT_TRUE(within([&] { return (byOrdinal<&QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition, 23>())(&position) && position > kSecond / 2; }));

  // Speeds 1 to 8 are taken and read back; none and negative ones are refused.
  for (double speed : {2.0, 4.0, 8.0, 1.0}) {
    EXPECT_EQ((byOrdinal<&QLN_SetPlayMediaFileTransmitSpeed, 164>())(speed), TRUE) << speed;
    double back = 0;
    EXPECT_EQ((byOrdinal<&QLN_GetPlayMediaFileTransmitSpeed, 165>())(&back), TRUE);
    EXPECT_EQ(back, speed);
  }
  EXPECT_EQ((byOrdinal<&QLN_SetPlayMediaFileTransmitSpeed, 164>())(0.0), FALSE);
  EXPECT_EQ((byOrdinal<&QLN_SetPlayMediaFileTransmitSpeed, 164>())(-1.0), FALSE);

  // A seek forward, given as two halves, moves the position there; one backward returns.
  const LONGLONG target = 4 * kSecond;
  ASSERT_EQ((byOrdinal<&QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition, 24>())(static_cast<DWORD>(target), static_cast<DWORD>(target >> 32)), TRUE);
  ASSERT_EQ((byOrdinal<&QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition, 23>())(&position), TRUE);
  EXPECT_GE(position, target);
  EXPECT_TRUE(within([&] { return (byOrdinal<&QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition, 23>())(&position) && position > target + kSecond / 2; }));
  ASSERT_EQ((byOrdinal<&QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition, 24>())(static_cast<DWORD>(kSecond), 0), TRUE);
  ASSERT_EQ((byOrdinal<&QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition, 23>())(&position), TRUE);
  EXPECT_LT(position, 2 * kSecond);

  // Fast playback runs ahead of the clock: at speed 8 the rest of the file goes in well under its
  // own length.
  ASSERT_EQ((byOrdinal<&QLN_SetPlayMediaFileTransmitSpeed, 164>())(8.0), TRUE);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(within([&] { return (byOrdinal<&QLN_GetPlayMediaFileTimeFormatUnitCurrentPosition, 23>())(&position) && position > 5 * kSecond; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

  // In no time format the duration is refused.
  auto seeking = dshow::queryInterface<IMediaSeeking>(member(Component::FilterGraph), IID_IMediaSeeking);
  ASSERT_TRUE(seeking);
  ASSERT_EQ(QLN_StopFilterGraph(), TRUE);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_NONE), S_OK);
  EXPECT_EQ((byOrdinal<&QLN_GetPlayMediaFileTotalTimeFormatUnit, 22>())(&value), FALSE);
  QLN_TearFilterGraph(1);
  EXPECT_EQ(openForWriting(), 0u) << "the teardown lets the file go";
}

TEST_F(Playback, CaptionsAreResetBeforeASeek) {
  const std::string file = mpeg2Recording();
  ASSERT_FALSE(file.empty());
  preset();
  ASSERT_EQ(buildPlayback(file, 0).ok, TRUE);
  // The file has no captions, so the build added no caption renderer; the viewer's caption
  // request brings one in as on live TV.
  ASSERT_EQ(gm().LoadTextStreamRenderer(), S_OK);
  ASSERT_EQ(QLN_SetCloseCaptionForISDBDeviceReceiver(1, 0, 0), TRUE);
  auto& log = outside->renderers().back()->log();
  const int before = log.count(18);
  ASSERT_EQ((byOrdinal<&QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition, 24>())(static_cast<DWORD>(2 * kSecond), 0), TRUE);
  EXPECT_EQ(log.count(18), before + 1);

  // A reset that fails stops the seek.
  log.fail(18, E_FAIL);
  EXPECT_EQ((byOrdinal<&QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition, 24>())(static_cast<DWORD>(3 * kSecond), 0), FALSE);
  QLN_TearFilterGraph(1);
}

// Captions opened on a file without any leave no renderer to reset: the seek goes on.
TEST_F(Playback, ASeekWithCaptionsOpenButNoCaptionRendererStillSeeks) {
  const std::string file = mpeg2Recording();
  ASSERT_FALSE(file.empty());
  preset();
  ASSERT_EQ(buildPlayback(file, 0).ok, TRUE);
  EXPECT_EQ(QLN_SetCloseCaptionForISDBDeviceReceiver(1, 0, 0), FALSE);  // no renderer to open them
  ASSERT_EQ(gm().CaptionEnable, 1u);
  ASSERT_EQ(member(Component::TextStreamRenderer), nullptr);
  EXPECT_EQ((byOrdinal<&QLN_SetPlayMediaFileTimeFormatUnitCurrentPosition, 24>())(static_cast<DWORD>(2 * kSecond), 0), TRUE);
  EXPECT_EQ(QLN_CloseCaptionReset(), FALSE);  // the export itself still fails without a renderer
  QLN_TearFilterGraph(1);
}

}  // namespace
