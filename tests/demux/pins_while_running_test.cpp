// Data pins come and go, and PID maps change, while the filter runs and the input thread routes
// packets to them: nothing crashes, races or leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dshow/cunknown.h"
#include "tests/demux/stream_graph.h"
#include "tests/demux/test_streams.h"

namespace demuxtest {
namespace {

TEST(DataPinsWhileRunning, ComeAndGoWithoutCrashOrLeak) {
  ComScope com;
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  {
    StreamGraph graph;
    IPin* raw = nullptr;
    auto rawSink = graph.addDataPin(u"Raw", MEDIATYPE_Stream, &raw);
    ASSERT_TRUE(rawSink);
    Ref<IMPEG2PIDMap> rawMap;
    ASSERT_EQ(raw->QueryInterface(IID_IMPEG2PIDMap, rawMap.putVoid()), S_OK);
    ULONG first[] = {0x100};
    ASSERT_EQ(rawMap->MapPID(1, first, MEDIA_TRANSPORT_PACKET), S_OK);

    const auto stream = mixedPackets(400);
    ASSERT_EQ(graph.run(), S_OK);

    std::atomic<bool> done{false};
    std::thread churn([&] {
      CMediaType video(&MEDIATYPE_Video);
      int round = 0;
      while (!done.load()) {
        const std::u16string name = u"Churn" + std::u16string(1, static_cast<char16_t>(u'A' + round % 20));
        INT id = 0;
        if (graph.demux->CreateDemuxDataOutputPin(const_cast<LPWSTR>(name.c_str()), &video, &id) == S_OK) {
          DWORD pids[] = {0x100, 0x101};
          graph.demux->MapPIDToDemuxDataOutputPin(id, 2, pids, MEDIA_ELEMENTARY_STREAM);
          graph.demux->DeleteDemuxDataOutputPin(id);
        }
        ULONG remap[] = {static_cast<ULONG>(round % 2 ? 0x101 : 0x100)};
        rawMap->MapPID(1, remap, MEDIA_TRANSPORT_PACKET);
        ULONG drop[] = {remap[0] ^ 1u};
        rawMap->UnmapPID(1, drop);
        ++round;
      }
    });
    for (int batch = 0; batch < 5; ++batch) {
      graph.source->setData(stream, dshowkit::Chunking::fixed(188 * 10 + 7));
      const std::size_t before = graph.live->sampleCount();
      ASSERT_EQ(graph.source->deliverAll(), S_OK);
      graph.live->waitForSamples(before + dshowkit::Chunking::fixed(188 * 10 + 7).cut(stream.size()).size());
    }
    done = true;
    churn.join();
    ASSERT_EQ(graph.stop(), S_OK);
    EXPECT_EQ(graph.demux->baseFilter()->GetPinCount(), 4);
    // Every raw sample holds whole packets of the mapped PIDs only.
    for (const auto& sample : rawSink->samples()) {
      ASSERT_EQ(sample.data.size() % 188, 0u);
      for (std::size_t at = 0; at < sample.data.size(); at += 188) {
        const USHORT pid = static_cast<USHORT>(((sample.data[at + 1] & 0x1F) << 8) | sample.data[at + 2]);
        EXPECT_TRUE(pid == 0x100 || pid == 0x101) << pid;
      }
    }
    rawMap.reset();
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

}  // namespace
}  // namespace demuxtest
