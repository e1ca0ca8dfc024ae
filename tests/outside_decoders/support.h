// What the outside-component tests share: the components' plug-ins registered for the test's
// lifetime, small elementary streams made at test time with the ffmpeg tool, the elementary
// streams of the simulated broadcast read with libavformat, and a chain source -> component ->
// recording sink run on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dshow/filter.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/dshow_kit/ref.h"
#include "tests/dshow_kit/ts_source.h"

namespace outsidetest {

using dshowkit::Ref;

// Registers the component plug-ins (their paths come from the build) in a registry folder of the
// test's own; undone at the end.
class Plugins {
 public:
  Plugins();
  ~Plugins();

 private:
  std::filesystem::path folder_;
};

// A component created by class identifier.
Ref<IBaseFilter> create(REFCLSID clsid);

// A stream the ffmpeg tool makes: `arguments` are blank-separated words, each one argument (no
// shell reads them): "-f lavfi -i <source>" inputs, then the output's options; the output is a file
// of `extension`.
struct FfmpegRequest {
  std::string arguments;
  std::string extension;
};
// The bytes of the stream (empty when the tool failed). Each stream is made once per process and
// kept: starting the tool costs far more than encoding a second of sound, and under load (a CI
// machine, a sanitizer flavour's test pinned to one processor with the tool it starts) dozens of
// starts took minutes.
std::vector<std::uint8_t> ffmpegStream(const std::string& arguments, const std::string& extension);
// Makes the streams not yet kept in one run of the tool (one input and one output each).
void prepareFfmpegStreams(const std::vector<FfmpegRequest>& requests);

// One access unit of an elementary stream with its presentation time (100 ns; -1 when none).
struct Unit {
  std::vector<std::uint8_t> bytes;
  std::int64_t time;
};
// The units of the stream with this PID in a transport-stream file, in file order, at most `limit`.
std::vector<Unit> readUnits(const std::string& path, int pid, std::size_t limit = SIZE_MAX);
// The file of the simulated broadcast, "" when it was not generated.
std::string broadcastFile(const std::string& name);

// A media type with only major type and subtype (and no format block).
CMediaType typeOf(const GUID& major, const GUID& sub);

// source -> component -> sink, connected; `run` delivers what the source holds, then stops.
struct Chain {
  Ref<dshowkit::TsPushSource> source = dshowkit::TsPushSource::create();
  Ref<IBaseFilter> component;
  Ref<dshowkit::RecordingSink> sink = dshowkit::RecordingSink::create();

  // A video sink takes 32-bit RGB, as a renderer of RGB pictures does (sink->accept widens it).
  Chain(REFCLSID clsid, const CMediaType& input, const GUID& outputMajor);
  // Disconnects both links (a connection holds each end's filter).
  ~Chain();
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  bool connected() const { return connectedIn && connectedOut; }
  IPin* pin(PIN_DIRECTION dir) const;
  // Delivers `units` (one sample each, stamped first + i * step when step > 0) and the end of the
  // stream, with the chain running; returns the source's result.
  HRESULT run(const std::vector<Unit>& units, REFERENCE_TIME step = 0, REFERENCE_TIME first = 0);
  HRESULT runBytes(std::vector<std::uint8_t> bytes, std::size_t chunk);

  bool connectedIn = false;
  bool connectedOut = false;
};

}  // namespace outsidetest
