// Data pins come and go, and PID maps change, while the filter runs and the input thread routes
// packets to them: nothing crashes, races or leaks, and no packet is lost or repeated on the
// pins that stay.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dshow/cunknown.h"
#include "tests/demux/stream_graph.h"
#include "tests/demux/test_streams.h"

namespace demuxtest {
namespace {

TEST(DataPinsWhileRunning, ComeAndGoWithoutLossRepeatOrLeak) {
  ComScope com;
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  {
    StreamGraph graph;
    // One pin keeps its PID throughout; another follows the churn's remapping.
    IPin* steady = nullptr;
    auto steadySink = graph.addEndOfStreamPin(u"Steady", MEDIATYPE_Stream, &steady);
    IPin* roaming = nullptr;
    auto roamingSink = graph.addEndOfStreamPin(u"Roaming", MEDIATYPE_Stream, &roaming);
    ASSERT_TRUE(steadySink && roamingSink);
    Ref<IMPEG2PIDMap> steadyMap, roamingMap;
    ASSERT_EQ(steady->QueryInterface(IID_IMPEG2PIDMap, steadyMap.putVoid()), S_OK);
    ASSERT_EQ(roaming->QueryInterface(IID_IMPEG2PIDMap, roamingMap.putVoid()), S_OK);
    ULONG first[] = {0x100};
    ASSERT_EQ(steadyMap->MapPID(1, first, MEDIA_TRANSPORT_PACKET), S_OK);
    ASSERT_EQ(roamingMap->MapPID(1, first, MEDIA_TRANSPORT_PACKET), S_OK);

    const auto stream = numberedPackets(2000);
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
        roamingMap->MapPID(1, remap, MEDIA_TRANSPORT_PACKET);
        ULONG drop[] = {remap[0] ^ 1u};
        roamingMap->UnmapPID(1, drop);
        ++round;
      }
    });
    graph.pushWithoutLoss(stream, 188 * 10 + 7);
    done = true;
    churn.join();
    ASSERT_TRUE(steadySink->waitForEndOfStream());
    ASSERT_TRUE(roamingSink->waitForEndOfStream());
    ASSERT_EQ(graph.stop(), S_OK);
    EXPECT_EQ(graph.demux->baseFilter()->GetPinCount(), 5);

    // The steady pin has every packet of its PID once, in order.
    const auto steadyBytes = steadySink->bytes();
    EXPECT_EQ(steadyBytes.size(), packetsOf(stream, {0x100}).size());
    EXPECT_TRUE(steadyBytes == packetsOf(stream, {0x100}));
    // The roaming pin has whole packets of the PIDs it was given, none twice, none out of order.
    const auto roamingBytes = roamingSink->bytes();
    ASSERT_EQ(roamingBytes.size() % 188, 0u);
    std::int64_t last = -1;
    for (std::size_t at = 0; at < roamingBytes.size(); at += 188) {
      const BYTE* packet = roamingBytes.data() + at;
      const USHORT pid = static_cast<USHORT>(((packet[1] & 0x1F) << 8) | packet[2]);
      EXPECT_TRUE(pid == 0x100 || pid == 0x101) << pid;
      const std::int64_t number = packetNumber(packet);
      EXPECT_GT(number, last) << "packet " << number << " lost its order or came twice";
      last = number;
    }
    EXPECT_EQ(graph.demux->dataPinAt(0)->worker().refusedCount(), 0u);
    steadyMap.reset();
    roamingMap.reset();
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

}  // namespace
}  // namespace demuxtest
