// Whole recordings played into the filter from a file, every elementary stream on a pin of its
// own: each pin gives the stream's PES payload byte for byte as FFmpeg's stream copy extracts it,
// the last PES included, and each pin's sink has its last sample before its end of stream. The
// streams are the simulated broadcast and a stream FFmpeg muxes at test time; FFmpeg is the
// oracle, and the tests skip when it is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "sim/broadcast/catalogue.h"
#include "tests/demux/stream_graph.h"
#include "tests/common/program.h"

namespace demuxtest {
namespace {

bool haveFFmpeg() { return testkit::onPath("ffmpeg") && testkit::onPath("ffprobe"); }

// The standard output of a program; empty when it failed.
std::string captureText(const std::vector<std::string>& args) {
  testkit::ProgramResult r = testkit::runProgram(args);
  return r.status == 0 ? std::move(r.output) : std::string();
}

std::vector<BYTE> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The PES-carried streams of a file as FFmpeg sees them, and its (first) program's PCR PID.
struct EsStream {
  int index;
  std::string codec;
  std::string type;  // video, audio or subtitle
  USHORT pid;
};
struct Probe {
  std::vector<EsStream> streams;
  USHORT pcrPid = 0x1FFF;
};

Probe probe(const std::string& path) {
  Probe result;
  // Lines "index,type,0xPID"; streams repeat under their program, so each index counts once.
  std::istringstream lines(
      captureText({"ffprobe", "-v", "error", "-show_entries", "stream=index,codec_name,codec_type,id", "-of", "csv=p=0", path}));
  std::map<int, EsStream> byIndex;
  for (std::string line; std::getline(lines, line);) {
    int index = 0;
    char codec[32] = {};
    char type[32] = {};
    unsigned pid = 0;
    if (std::sscanf(line.c_str(), "%d,%31[^,],%31[a-z],0x%x", &index, codec, type, &pid) != 4) continue;
    const std::string kind(type);
    // Data streams (the guide's sections) are not PES.
    if (kind == "video" || kind == "audio" || kind == "subtitle")
      byIndex[index] = EsStream{index, codec, kind, static_cast<USHORT>(pid)};
  }
  for (auto& [index, stream] : byIndex) result.streams.push_back(stream);
  std::istringstream programs(captureText({"ffprobe", "-v", "error", "-show_entries", "program=pcr_pid", "-of", "csv=p=0", path}));
  for (std::string line; std::getline(programs, line);) {
    unsigned pid = 0;
    if (std::sscanf(line.c_str(), "%u", &pid) == 1) {
      result.pcrPid = static_cast<USHORT>(pid);
      break;
    }
  }
  return result;
}

// FFmpeg's answer for a file: its streams, and each stream as FFmpeg's stream copy extracts it (by
// the stream's index; empty when the copy failed). Asked once per file and kept, since the tests
// play one file in several sample sizes; one run of ffmpeg copies every stream, each to a file of
// its own.
struct Answer {
  Probe probe;
  std::map<int, std::vector<BYTE>> copies;
};

const Answer& askFFmpeg(const std::string& path) {
  static std::map<std::string, Answer> answers;
  const auto [it, fresh] = answers.try_emplace(path);
  Answer& answer = it->second;
  if (!fresh) return answer;
  answer.probe = probe(path);
  if (answer.probe.streams.empty()) return answer;
  const std::string stem = ::testing::TempDir() + "demux_ffmpeg_copy_" + std::to_string(getpid()) + "_";
  std::vector<std::string> command{"ffmpeg", "-v", "error", "-y", "-i", path};
  for (const EsStream& stream : answer.probe.streams) {
    const std::string index = std::to_string(stream.index);
    command.insert(command.end(), {"-map", "0:" + index, "-c", "copy", "-f", "data", stem + index});
  }
  const bool copied = testkit::runProgram(command).status == 0;
  for (const EsStream& stream : answer.probe.streams) {
    const std::string file = stem + std::to_string(stream.index);
    if (copied) answer.copies[stream.index] = readFile(file);
    std::remove(file.c_str());
  }
  return answer;
}

const GUID& majorFor(const std::string& type) {
  if (type == "video") return MEDIATYPE_Video;
  if (type == "audio") return MEDIATYPE_Audio;
  return MEDIATYPE_Stream;
}

// What the pin delivered, framed as FFmpeg's stream copy frames it: for DVB subtitles FFmpeg
// keeps only the segments, without the PES data field's data_identifier and subtitle_stream_id in
// front and its end marker 0xFF behind (one PES per sample on this pin).
std::vector<BYTE> asFFmpegFramesIt(const EsStream& stream, EndOfStreamSink& sink) {
  if (stream.codec != "dvb_subtitle") return sink.bytes();
  std::vector<BYTE> out;
  for (const auto& pes : sink.samples()) {
    if (pes.size() < 3 || pes[0] != 0x20 || pes[1] != 0x00 || pes.back() != 0xFF) {
      ADD_FAILURE() << "not a whole DVB subtitle PES data field";
      return {};
    }
    out.insert(out.end(), pes.begin() + 2, pes.end() - 1);
  }
  return out;
}

// Plays `path` into the filter in samples of `sampleSize` bytes, every stream on its own pin, and
// holds each pin's output against FFmpeg's stream copy of the same stream.
void expectEveryStreamWhole(const std::string& path, std::size_t sampleSize) {
  SCOPED_TRACE(path + " in samples of " + std::to_string(sampleSize) + " bytes");
  const Answer& oracle = askFFmpeg(path);
  const Probe& found = oracle.probe;
  ASSERT_FALSE(found.streams.empty());
  const auto file = readFile(path);
  ASSERT_FALSE(file.empty());

  StreamGraph graph;
  std::vector<Ref<EndOfStreamSink>> sinks;
  for (const EsStream& stream : found.streams) {
    const std::u16string name = u"ES" + std::u16string(1, static_cast<char16_t>(u'A' + stream.index));
    IPin* pin = nullptr;
    auto sink = graph.addEndOfStreamPin(name.c_str(), majorFor(stream.type), &pin);
    ASSERT_TRUE(sink);
    ASSERT_EQ(mapPids(pin, {stream.pid}, MEDIA_ELEMENTARY_STREAM), S_OK);
    sinks.push_back(sink);
  }
  graph.demux->SetElementaryStreamSyncPCRPID(found.pcrPid);
  ASSERT_EQ(graph.run(), S_OK);
  graph.pushWithoutLoss(file, sampleSize);

  for (std::size_t i = 0; i < sinks.size(); ++i) {
    const EsStream& stream = found.streams[i];
    SCOPED_TRACE("stream " + std::to_string(stream.index) + " (" + stream.codec + ")");
    ASSERT_TRUE(sinks[i]->waitForEndOfStream());
    const auto expected = oracle.copies.find(stream.index);
    ASSERT_TRUE(expected != oracle.copies.end() && !expected->second.empty()) << "ffmpeg could not copy the stream";
    const auto got = asFFmpegFramesIt(stream, *sinks[i].get());
    EXPECT_EQ(got.size(), expected->second.size());
    EXPECT_TRUE(got == expected->second);
    EXPECT_EQ(sinks[i]->lateSamples(), 0u);
    EXPECT_EQ(sinks[i]->endOfStreamCount(), 1);
  }
  ASSERT_EQ(graph.stop(), S_OK);
}

class FFmpegOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveFFmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed: the oracle is missing";
  }
  ComScope com;
};

// Sample sizes of the upstream filter, from one packet to the largest, aligned and not.
constexpr std::size_t kSampleSizes[] = {188, 189, 1000, 188 * 7, 4096, 188 * 87, 32768, 65536};

TEST_F(FFmpegOracle, EveryGeneratedBroadcastStreamComesOutWholeWithItsLastPes) {
  const std::string folder = sim::broadcast::defaultBroadcastFolder();
  const auto catalogue = sim::broadcast::Catalogue::load(folder);
  ASSERT_TRUE(catalogue.has_value()) << "no broadcast in " << folder << ": build sim_broadcast_files";
  ASSERT_FALSE(catalogue->entries().empty());
  std::size_t n = 0;
  for (const auto& entry : catalogue->entries())
    expectEveryStreamWhole(catalogue->path(entry), kSampleSizes[(n++ * 3) % std::size(kSampleSizes)]);
}

class FFmpegMuxed : public FFmpegOracle, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // Two seconds of MPEG-2 video and the same tone in MPEG audio and AAC, muxed by FFmpeg once.
  static std::string streamPath() {
    // One file per process (builds of other flavours may run the same test at once), removed at
    // the end.
    struct MuxedFile {
      std::string path;
      MuxedFile() {
        const std::string file =
            ::testing::TempDir() + "demux_ffmpeg_muxed_" + std::to_string(getpid()) + ".ts";
        const std::vector<std::string> command = testkit::joined(
            testkit::words("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                           "-f lavfi -i sine=frequency=1000:duration=2 -map 0:v -map 1:a -map 1:a "
                           "-c:v mpeg2video -q:v 5 -c:a:0 mp2 -c:a:1 aac -fflags +bitexact -flags +bitexact -f mpegts"),
            {file});
        if (testkit::runProgram(command).status == 0) path = file;
      }
      ~MuxedFile() {
        if (!path.empty()) std::remove(path.c_str());
      }
    };
    static const MuxedFile muxed;
    return muxed.path;
  }
};

TEST_P(FFmpegMuxed, EveryStreamComesOutWholeWithItsLastPes) {
  const std::string path = streamPath();
  ASSERT_FALSE(path.empty()) << "ffmpeg could not mux the test stream";
  expectEveryStreamWhole(path, GetParam());
}

INSTANTIATE_TEST_SUITE_P(SampleSizes, FFmpegMuxed, ::testing::ValuesIn(kSampleSizes),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

}  // namespace
}  // namespace demuxtest
