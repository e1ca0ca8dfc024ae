// The playback source's seek against its own stops and starts: a graph may seek from one thread
// while another pauses and stops it, and the delivery thread with its queues is made and ended
// under the seek's feet unless the two wait for each other. Run under the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "outside/stream_source/media_demux.h"
#include "outside/stream_source/playback_source.h"
#include "sim/broadcast/catalogue.h"

namespace {

using streamsource::MediaDemux;
using streamsource::MemoryByteSource;
using streamsource::SourcePin;

// A reader over a transport stream in memory with one video pin, left unconnected: its delivery
// thread reads the file through and waits, as a source with nothing downstream does.
class MemorySource final : public streamsource::PlaybackSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes)
      : PlaybackSource(NAME("memory source"), nullptr, GUID_NULL), bytes_(std::move(bytes)) {
    auto demux = std::make_unique<MediaDemux>(std::make_unique<MemoryByteSource>(bytes_.data(), bytes_.size()));
    opened_ = demux->open("mpegts");
    if (!opened_) return;
    demux->analyse({});
    CMediaType type;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Video);
    std::vector<std::unique_ptr<SourcePin>> pins;
    pins.push_back(std::make_unique<SourcePin>(this, &m_lock, u"Video", type, 64 * 1024, 4));
    m_videoPin = 0;
    adopt(std::move(demux), std::move(pins));
  }
  bool opened() const { return opened_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool opened_ = false;
};

std::vector<std::uint8_t> broadcastFile(const char* name) {
  const std::string folder = sim::broadcast::defaultBroadcastFolder();
  std::ifstream in(folder + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PlaybackSourceSeek, ASeekWhileAnotherThreadPausesAndStopsTheSourceKeepsItsThreadWhole) {
  std::vector<std::uint8_t> bytes = broadcastFile("isdbt_ch26.ts");
  if (bytes.empty()) GTEST_SKIP() << "no generated broadcast: build sim_broadcast_files";
  MemorySource source(std::move(bytes));
  ASSERT_TRUE(source.opened());

  std::atomic<bool> done{false};
  std::thread seeker([&] {
    for (int i = 0; !done.load(); ++i) {
      LONGLONG to = (i % 3) * 10'000'000LL;
      const HRESULT hr = source.SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
      EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << std::hex << hr;
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(source.Pause(), S_OK);
    ASSERT_EQ(source.Stop(), S_OK);
  }
  done = true;
  seeker.join();

  // Still a working source: paused, it seeks to the middle and reports the position.
  ASSERT_EQ(source.Pause(), S_OK);
  LONGLONG to = 10'000'000;
  EXPECT_EQ(source.SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  LONGLONG now = -1;
  ASSERT_EQ(source.GetCurrentPosition(&now), S_OK);
  EXPECT_EQ(now, to);
  EXPECT_EQ(source.Stop(), S_OK);
}

}  // namespace
