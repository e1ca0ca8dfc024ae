// A minute of the bridge's feed on the high-definition multiplex, written to a file as a recorder
// would: FFmpeg's probe sees every stream run on for the whole minute with rising time stamps,
// and decodes the high-definition service at full size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/bridge/ts_feed.h"
#include "tests/common/program.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kHdChannelKHz = 557'143;
constexpr double kSeconds = 60;

using testkit::Errors;
using testkit::ProgramResult;
using testkit::runProgram;

TEST(FeedCapture, AMinuteOfTheHdMultiplexProbesAsAMinuteOfEveryStreamAndDecodesInFullHd) {
  const char* ffprobe = "/usr/bin/ffprobe";
  if (access(ffprobe, X_OK) != 0) GTEST_SKIP() << "ffprobe not installed";
  const auto catalogue = sim::broadcast::Catalogue::load(sim::broadcast::defaultBroadcastFolder());
  ASSERT_TRUE(catalogue) << "no generated broadcast";
  const auto* entry = catalogue->find(sim::broadcast::Network::IsdbT, std::uint64_t{kHdChannelKHz} * 1000, 1'000'000);
  ASSERT_NE(entry, nullptr);
  const auto file = sim::broadcast::LoopedFile::load(catalogue->path(*entry), entry->network);
  ASSERT_TRUE(file && file->endless());
  // A minute of the multiplex at its own rate.
  const auto packets = static_cast<std::uint64_t>(kSeconds * 27'000'000 * file->packets() / file->length27MHz());

  sim::TsFeed feed;
  feed.setSource(0, [] { return sim::PortTuning{true, kHdChannelKHz, 0}; });
  std::array<sim::PortRegisters, sim::TsFeed::kPorts> registers{};
  registers[0].enabled = true;
  const fs::path path = fs::path(testing::TempDir()) / ("sim_feed_capture_" + std::to_string(getpid()) + ".ts");
  {
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t done = 0; done < packets;) {
      const std::uint64_t n = std::min<std::uint64_t>(packets - done, 816);
      const auto bytes = feed.read(n * 188, registers);
      ASSERT_EQ(bytes.size(), n * 188);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      done += n;
    }
    ASSERT_TRUE(out);
  }

  // Every stream: decoding times that rise packet after packet, and a minute from the first
  // presentation time to the end of the last unit.
  ProgramResult probe = runProgram(
      {ffprobe, "-v", "error", "-show_entries", "packet=stream_index,pts,dts,duration", "-of", "csv=p=0", path.string()},
      Errors::kWithOutput);
  ASSERT_EQ(probe.status, 0) << probe.output.substr(0, 2000);
  struct Span {
    long long first = -1, last = -1, lastDts = -1, end = -1;
    std::size_t packets = 0;
  };
  std::map<int, Span> spans;
  std::istringstream lines(probe.output);
  for (std::string line; std::getline(lines, line);) {
    int index = 0;
    long long pts = 0, dts = 0, duration = 0;
    if (std::sscanf(line.c_str(), "%d,%lld,%lld,%lld", &index, &pts, &dts, &duration) < 3) continue;
    Span& s = spans[index];
    EXPECT_GT(dts, s.lastDts) << "stream " << index << " packet " << s.packets;
    s.lastDts = dts;
    if (s.first < 0 || pts < s.first) s.first = pts;
    s.end = std::max(s.end, pts + duration);
    ++s.packets;
  }
  ASSERT_GE(spans.size(), 6u) << "HD and one-segment video, audio and captions";
  std::size_t units = 0;
  for (const auto& [index, s] : spans) {
    SCOPED_TRACE(testing::Message() << "stream " << index << ": " << s.packets << " units");
    units += s.packets;
    // Captions come once a second; pictures and sound fill the minute to within a unit.
    EXPECT_NEAR(static_cast<double>(s.end - s.first) / 90'000, kSeconds, s.packets < 200 ? 1.5 : 0.1);
  }
  // 30 pictures and about 47 AAC frames a second on the HD service, half the pictures and frames
  // on the one-segment service.
  EXPECT_GT(units, static_cast<std::size_t>(kSeconds * (30 + 47 + 15 + 23)));

  // The high-definition service decodes at full size, interlaced.
  ProgramResult frames = runProgram({ffprobe, "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#8", "-show_entries",
                                     "frame=width,height,interlaced_frame", "-of", "csv=p=0", path.string()},
                                    Errors::kWithOutput);
  ASSERT_EQ(frames.status, 0) << frames.output;
  EXPECT_NE(frames.output.find("1920,1080,1"), std::string::npos) << frames.output;
  EXPECT_EQ(frames.output.find("rror"), std::string::npos) << frames.output;
  fs::remove(path);
}

}  // namespace
