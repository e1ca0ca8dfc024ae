/*
 * Gives the outside-component tests their surroundings, their input and a way to push that input
 * through one component. A Plugins object has to be alive before create or Chain can find a
 * component by its class identifier. Input is either made by the ffmpeg tool and kept in a map
 * shared under a mutex, or read from a transport-stream file as timed units. Chain then connects
 * source, component and sink, and its run joins the units into one buffer with a list of sizes, so
 * that each unit leaves the source as its own sample.
 */
#include "tests/common/built_path.h"
#include "tests/common/program.h"
#include "tests/outside_decoders/support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/com/com.h"
#include "platform/win32/registry.h"
#include "sim/broadcast/catalogue.h"
#include "tests/dshow_kit/graph.h"

namespace outsidetest {

namespace {

// Only a name is made here; the caller creates the file or folder. The random number keeps test
// processes running side by side out of each other's way.
std::filesystem::path tempPath(const std::string& stem) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(random()));
}

constexpr const char* kPlugins[] = {VIDEO_DECODER_PLUGIN, AUDIO_DECODER_PLUGIN, AUDIO_RENDERER_PLUGIN,
                                    DEINTERLACER_PLUGIN};

// 9 MiB is 9,437,184 bytes; a 1920x1080 picture at 4 bytes a pixel takes 8,294,400.
constexpr LONG kLargestUnit = 9 << 20;

}  // namespace

// The order matters: the environment must name the new folder before the registry is reloaded, and
// the reload must come before the plug-ins register, or their entries would land in the user's own
// registry.
Plugins::Plugins() : folder_(tempPath("outside-decoders-registry")) {
  std::filesystem::create_directories(folder_);
  setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  win32::registryReload();
  av_log_set_level(AV_LOG_QUIET);  // damaged test streams are expected
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (const char* plugin : kPlugins) win32::registerServer(testkit::builtPath(plugin));
}

Plugins::~Plugins() {
  for (const char* plugin : kPlugins) win32::unregisterServer(testkit::builtPath(plugin));
  CoUninitialize();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
  win32::registryReload();
}

Ref<IBaseFilter> create(REFCLSID clsid) {
  Ref<IBaseFilter> filter;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter.put()));
  return filter;
}

namespace {

// Guards madeStreams, whose key is the pair of arguments and extension.
std::mutex streamsLock;
std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> madeStreams;

// The inner block closes the file before it is removed. A file that cannot be opened yields no
// bytes, and a failed removal is ignored.
std::vector<std::uint8_t> readAndRemove(const std::string& file) {
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return bytes;
}

}  // namespace

// The lock is held while the tool runs, so a second thread asking for the same stream waits and
// then finds it kept.
void prepareFfmpegStreams(const std::vector<FfmpegRequest>& requests) {
  std::lock_guard g(streamsLock);
  std::vector<std::string> inputs, outputs, files;
  std::vector<const FfmpegRequest*> made;
  for (const FfmpegRequest& r : requests) {
    if (madeStreams.count({r.arguments, r.extension})) continue;
    const std::vector<std::string> words = testkit::words(r.arguments);
    // The request's inputs ("-f lavfi -i <source>"), then its output options.
    std::size_t at = 0;
    while (at + 3 < words.size() && words[at] == "-f" && words[at + 2] == "-i") at += 4;
    // An input is always four words, so the word count divided by four is the index of this
    // request's first input. If one input is already collected and this request brings two,
    // firstInput is 1 and the output gets "-map 1 -map 2". Without the maps the tool would pick
    // streams for each output from among all inputs.
    const std::size_t firstInput = inputs.size() / 4;
    inputs.insert(inputs.end(), words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t i = firstInput; i < inputs.size() / 4; ++i) outputs.insert(outputs.end(), {"-map", std::to_string(i)});
    outputs.insert(outputs.end(), words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
    files.push_back(tempPath("outside-stream").string() + "." + r.extension);
    outputs.push_back(files.back());
    made.push_back(&r);
  }
  if (made.empty()) return;
  const bool ran = testkit::runProgram(testkit::joined(
                       testkit::joined({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"}, inputs), outputs))
                       .status == 0;
  // The tool has one exit status for the whole batch: a failure stores an empty entry for each
  // stream in it, and later calls find that entry and do not try again.
  for (std::size_t i = 0; i < made.size(); ++i) {
    std::vector<std::uint8_t> bytes = readAndRemove(files[i]);
    madeStreams[{made[i]->arguments, made[i]->extension}] = ran ? std::move(bytes) : std::vector<std::uint8_t>();
  }
}

std::vector<std::uint8_t> ffmpegStream(const std::string& arguments, const std::string& extension) {
  prepareFfmpegStreams({{arguments, extension}});
  // Taken only after prepareFfmpegStreams has let go of the same mutex, which is not recursive.
  std::lock_guard g(streamsLock);
  return madeStreams[{arguments, extension}];
}

std::vector<Unit> readUnits(const std::string& path, int pid, std::size_t limit) {
  std::vector<Unit> units;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return units;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    int index = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->id == pid) index = static_cast<int>(i);
    AVPacket* packet = av_packet_alloc();
    // An index of -1, when no stream has the PID, skips reading altogether. Packets of other
    // streams are dropped and do not count towards the limit.
    while (index >= 0 && units.size() < limit && av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index) {
        const AVRational base = format->streams[index]->time_base;
        // The time goes from the stream's time base to 100 ns steps: at 1/90000, a pts of 45000
        // becomes 5,000,000, half a second.
        units.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                         packet->pts == AV_NOPTS_VALUE ? -1 : av_rescale_q(packet->pts, base, {1, 10'000'000})});
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return units;
}

std::string broadcastFile(const std::string& name) {
  const auto path = std::filesystem::path(sim::broadcast::defaultBroadcastFolder()) / name;
  return std::filesystem::exists(path) ? path.string() : std::string();
}

CMediaType typeOf(const GUID& major, const GUID& sub) {
  CMediaType type;
  type.InitMediaType();
  type.SetType(&major);
  type.SetSubtype(&sub);
  type.SetFormatType(&FORMAT_None);
  return type;
}

// The offered type and buffer size are set before connecting, since the connection negotiates
// them. Any failure leaves the flags false, so tests check connected() first.
Chain::Chain(REFCLSID clsid, const CMediaType& input, const GUID& outputMajor) {
  component = create(clsid);
  if (!component) return;
  source->offer(input);
  // Room for the largest unit in one sample: a high-definition picture in 32-bit RGB.
  source->setBuffers(4, kLargestUnit);
  sink->accept(outputMajor, outputMajor == MEDIATYPE_Video ? MEDIASUBTYPE_RGB32 : GUID_NULL);
  connectedIn = SUCCEEDED(dshowkit::connectPins(source->outputPin(), pin(PINDIR_INPUT)));
  connectedOut = connectedIn && SUCCEEDED(dshowkit::connectPins(pin(PINDIR_OUTPUT), sink->inputPin()));
}

Chain::~Chain() {
  if (connectedOut) dshowkit::disconnectPins(pin(PINDIR_OUTPUT), sink->inputPin());
  if (connectedIn) dshowkit::disconnectPins(source->outputPin(), pin(PINDIR_INPUT));
}

// The pointer returned is borrowed: callers must not release it, and it is good only while the
// component lives. Null means no component or no pin of that direction.
IPin* Chain::pin(PIN_DIRECTION dir) const {
  IEnumPins* pins = nullptr;
  if (!component || FAILED(component->EnumPins(&pins))) return nullptr;
  IPin* found = nullptr;
  IPin* p = nullptr;
  while (!found && pins->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) found = p;
    p->Release();  // the filter keeps the pin
  }
  pins->Release();
  return found;
}

// Unit::time is not used here; stamps come from `first` and `step` alone. With first 0 and step
// 400,000 the third sample starts at 800,000.
HRESULT Chain::run(const std::vector<Unit>& units, REFERENCE_TIME step, REFERENCE_TIME first) {
  std::vector<BYTE> data;
  std::vector<std::size_t> sizes;
  for (const auto& u : units) {
    data.insert(data.end(), u.bytes.begin(), u.bytes.end());
    sizes.push_back(u.bytes.size());
  }
  source->setData(std::move(data), dshowkit::Chunking::list(sizes));
  if (step > 0) source->setTimestamps(first, step);
  dshowkit::FilterSet set({source.get(), component.get(), sink.get()});
  HRESULT hr = set.run();
  if (SUCCEEDED(hr)) hr = source->deliverAll();
  // Reached also when starting or delivering failed, so no filter is left running.
  set.stop();
  return hr;
}

// The last unit holds the remainder: 10 bytes with a chunk of 4 give units of 4, 4 and 2. The
// chunk must be above zero, as the offset advances by it.
HRESULT Chain::runBytes(std::vector<std::uint8_t> bytes, std::size_t chunk) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at < bytes.size(); at += chunk)
    units.push_back({std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + chunk)), -1});
  return run(units);
}

}  // namespace outsidetest
