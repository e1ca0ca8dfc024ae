// The filter's trace: each failure path and each notable event of the engine, the processors,
// the pins and the control interface leaves its own text in the debugger trace. One table: a way
// to reach the path, and the text it must leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "filters/demux/packet_walk.h"
#include "filters/demux/trace.h"
#include "platform/win32/trace.h"
#include "tests/demux/processor_rig.h"
#include "tests/demux/stream_graph.h"
#include "tests/demux/test_streams.h"
#include "tests/dshow_kit/fake_clock.h"

namespace demuxtest {
namespace {

using demux::PinMajorKind;

// What every case may use: processors are made per case; one filter serves the filter cases.
struct Reach {
  ComScope com;
  DemuxHandle demux;

  // Feeds packets to a fresh processor of `kind` on a pin of `major`, after `prepare`.
  static void process(DWORD kind, PinMajorKind major, const std::vector<std::vector<BYTE>>& packets,
                      const std::function<void(ProcessorRig&)>& prepare = {}) {
    // A new rig for each call keeps continuity, time base and sink settings of one case out of the
    // next; `prepare` runs before the first packet, so its settings hold for all of them.
    ProcessorRig rig(kind, major);
    if (prepare) prepare(rig);
    for (const auto& packet : packets) rig.feed(packet);
  }
  static void es(const std::vector<std::vector<BYTE>>& packets, const std::function<void(ProcessorRig&)>& prepare = {},
                 PinMajorKind major = PinMajorKind::Video) {
    process(MEDIA_ELEMENTARY_STREAM, major, packets, prepare);
  }
  static void ts(const std::vector<std::vector<BYTE>>& packets, const std::function<void(ProcessorRig&)>& prepare = {}) {
    process(MEDIA_TRANSPORT_PACKET, PinMajorKind::Other, packets, prepare);
  }
  static void psi(const std::vector<std::vector<BYTE>>& packets) {
    process(MEDIA_MPEG2_PSI, PinMajorKind::Other, packets);
  }
  void query(const IID& iid) {
    // The result does not matter, as the trace comes from the query itself; an interface that is
    // handed out is released when `object` goes.
    Ref<IUnknown> object;
    demux.control()->QueryInterface(iid, object.putVoid());
  }
  void queryDataPin(const IID& iid) {
    // The filter is shared by the whole table, so the pin is made for one query and deleted again,
    // which frees its name for the next case.
    CMediaType type(&MEDIATYPE_Video);
    Ref<IPin> pin;
    ASSERT_EQ(demux->CreateOutputPin(&type, const_cast<LPWSTR>(u"Traced"), pin.put()), S_OK);
    {
      // Both references go before DeleteOutputPin: the queried interface at the end of this block,
      // the pin by the reset after it.
      Ref<IUnknown> object;
      pin->QueryInterface(iid, object.putVoid());
    }
    pin.reset();
    demux->DeleteOutputPin(const_cast<LPWSTR>(u"Traced"));
  }
};

// A PES header at the start of a payload: start code, stream id, length, flags, header length and
// the optional header bytes.
std::vector<BYTE> pesHead(BYTE streamId, WORD length, BYTE flags1, BYTE flags2, std::vector<BYTE> header) {
  // The length is big-endian and is not derived from `header`, so a case can state one that
  // contradicts it. pesHead(0xBD, 4, 0x80, 0, {1, 2, 3}) gives 00 00 01 BD 00 04 80 00 03 01 02
  // 03.
  std::vector<BYTE> head = {0x00, 0x00, 0x01, streamId, static_cast<BYTE>(length >> 8), static_cast<BYTE>(length),
                            flags1, flags2, static_cast<BYTE>(header.size())};
  head.insert(head.end(), header.begin(), header.end());
  return head;
}
// A PES start with a time stamp (PTS 90,000: one second).
std::vector<BYTE> timedPesStart(unsigned continuity = 0) {
  // The five bytes hold 33 bits of time stamp between marker bits: 0x05 gives 2 * 32,768, 0xBF
  // gives 191 * 128 and the last 0x21 gives 16, together 90,000. Length 0 leaves the PES open, as
  // video may.
  return rawPacket({.continuity = continuity,
                    .unitStart = true,
                    .payload = pesHead(0xE0, 0, 0x80, 0x80, {0x21, 0x00, 0x05, 0xBF, 0x21})});
}
// An ES continuation packet.
std::vector<BYTE> esMore(unsigned continuity) { return rawPacket({.continuity = continuity}); }

// A short section with its CRC (or a wrong one), alone in its packet.
std::vector<BYTE> sectionPacket(bool goodCrc) { return sectionStream(0x100, {longSection(0x42, 40, 0, 0, !goodCrc)}); }
// The first packet of a section of `sectionLength` bytes, which goes on in the next packets.
std::vector<BYTE> longSectionStart(WORD sectionLength) {
  // Cutting after the first packet leaves the section unfinished: of 1,000 bytes at most 184 are
  // in it. The length has to exceed what one packet holds, or the section would be complete.
  auto stream = sectionStream(0x100, {longSection(0x42, sectionLength, 0, 0)});
  stream.resize(188);
  return stream;
}

void withTimeBase(ProcessorRig& rig) {
  // A base of zero takes the path of "BaseProgramPCR == 0", which its case reaches by leaving this
  // out. Base and current are equal, so no time has passed between them.
  rig.shared.basePcr = 1;
  rig.shared.currentPcr = 1;
}
// A timed PES start on a pin of `major`, with the time base set and the graph clock reading `now`.
void esAtGraphTime(REFERENCE_TIME now, PinMajorKind major = PinMajorKind::Video) {
  // REFERENCE_TIME counts 100-ns units, so the cases' 1'000'000'000 is 100 seconds, far from a
  // stamp that lies about one second after the base; 0 is the case where the stream time comes out
  // negative.
  Reach::es({timedPesStart()}, [now](ProcessorRig& r) {
    withTimeBase(r);
    r.clock.present = true;
    r.clock.now = now;
  }, major);
}

struct Case {
  // Searched for as a part of a traced text, so values traced after it need not match.
  const char* text;
  std::function<void(Reach&)> reach;
};

// Built on the first call and then shared: the tests get the same vector each time, so iterators
// from separate calls belong together. "adaptation_field_length >= 183" stands in it twice, once
// for elementary streams and once for sections.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // ---- the packet walk and the dispatcher
      {"Can not calculate the offset !!",
       [](Reach&) {
         // Long enough for two packets, 376 bytes, and without a single 0x47 to align on.
         const std::vector<BYTE> noise(400, 0x00);
         demux::PacketWalk().walk(noise.data(), noise.size(), [](const BYTE*) {});
       }},
      {"Drop this TS 1",
       [](Reach&) {
         demux::PacketWalk walk;
         auto bytes = mixedPackets(3);
         bytes[2 * 188] = 0x00;  // the packet cut between samples does not start with a sync byte
         // Two whole packets come first, then the third in pieces of 100 and 88 bytes, so its
         // missing sync byte is met where the pieces are joined.
         walk.walk(bytes.data(), 2 * 188, [](const BYTE*) {});
         walk.walk(bytes.data() + 2 * 188, 100, [](const BYTE*) {});
         walk.walk(bytes.data() + 2 * 188 + 100, 88, [](const BYTE*) {});
       }},
      {"Drop this TS 4",
       [](Reach&) {
         demux::PacketWalk walk;
         auto bytes = mixedPackets(4);
         walk.walk(bytes.data(), 188, [](const BYTE*) {});
         bytes[2 * 188] = 0x00;
         walk.walk(bytes.data() + 188, 3 * 188, [](const BYTE*) {});
       }},
      {"CurrentProgramPCR",
       [](Reach& r) {
         r.demux->SetElementaryStreamSyncPCRPID(0x1FF);
         const auto packet = pcrPacket(0x1FF, 90'000, true);
         r.demux->TransportStreamDemultiplexer(packet.data(), packet.size());
       }},
      {"PreviousElementaryStreamSyncPCRPID != ElementaryStreamSyncPCRPID",
       [](Reach& r) {
         // Two settings in a row make sure the PID has changed when the packet comes, whatever an
         // earlier case left in the shared filter.
         r.demux->SetElementaryStreamSyncPCRPID(0x1FF);
         r.demux->SetElementaryStreamSyncPCRPID(0x2FF);
         const auto packet = pcrPacket(0x2FF, 90'000, true);
         r.demux->TransportStreamDemultiplexer(packet.data(), packet.size());
       }},
      {"transport_scrambling_control",
       [](Reach&) {
         // A graph of its own, as the packets have to reach a connected data pin with PID 0x100
         // mapped to it. They are handed straight to the demultiplexer and the graph is never run.
         StreamGraph graph;
         IPin* video = nullptr;
         auto sink = graph.addDataPin(u"Video", MEDIATYPE_Video, &video);
         ASSERT_TRUE(sink);
         ASSERT_EQ(mapPids(video, {0x100}, MEDIA_ELEMENTARY_STREAM), S_OK);
         auto packets = rawPacket({.scrambling = 2});
         const auto second = rawPacket({.continuity = 1, .scrambling = 2});
         packets.insert(packets.end(), second.begin(), second.end());
         graph.demux->TransportStreamDemultiplexer(packets.data(), packets.size());
       }},
      // ---- elementary streams
      {"Failed Tag 1 !", [](Reach&) { Reach::es({rawPacket({.error = true})}); }},
      {"Failed Tag 2 (Video) !", [](Reach&) { Reach::es({timedPesStart(0), esMore(5)}, withTimeBase); }},
      {"Failed Tag 2 (Audio) !", [](Reach&) { Reach::es({timedPesStart(0), esMore(5)}, withTimeBase, PinMajorKind::Audio); }},
      {"Failed Tag 2 (Data) !", [](Reach&) { Reach::es({timedPesStart(0), esMore(5)}, withTimeBase, PinMajorKind::Other); }},
      {"Failed Tag 3 !", [](Reach&) { Reach::es({rawPacket({.control = 0})}); }},
      {"adaptation_field_control == 0x20", [](Reach&) { Reach::es({rawPacket({.control = 2, .adaptationLength = 183})}); }},
      {"adaptation_field_length >= 183", [](Reach&) { Reach::es({rawPacket({.control = 3, .adaptationLength = 183})}); }},
      {"Failed Tag 5 !",
       [](Reach&) {
         // An adaptation field of 176 bytes puts the payload at byte 181, and the 7 bytes left are
         // fewer than the 9 of a fixed PES header.
         Reach::es({rawPacket({.control = 3, .unitStart = true, .adaptationLength = 176, .payload = {0, 0, 1}})});
       }},
      {"Failed Tag 6 !", [](Reach&) { Reach::es({rawPacket({.unitStart = true, .payload = {0, 0, 2, 0xE0, 0, 0, 0x80, 0, 0}})}); }},
      {"Failed Tag 7 !",
       [](Reach&) {
         Reach::es({timedPesStart()}, [](ProcessorRig& r) {
           // The base is set so that the check of the clock's direction is reached; current 50
           // behind previous 100 is a clock that runs backwards.
           r.shared.basePcr = 1;
           r.shared.previousPcr = 100;
           r.shared.currentPcr = 50;
         });
       }},
      {"Failed Tag 8 !", [](Reach&) { Reach::es({rawPacket({.unitStart = true, .payload = pesHead(0xBB, 0, 0x80, 0, {})})}); }},
      {"Failed Tag 9 !", [](Reach&) { Reach::es({rawPacket({.unitStart = true, .payload = pesHead(0xE0, 0, 0x40, 0, {})})}); }},
      {"Failed Tag 10 !",
       [](Reach&) {
         // The packet header takes 4 bytes and the fixed PES part 9, so 175 remain and 200 cannot
         // fit.
         auto head = pesHead(0xE0, 0, 0x80, 0, {});
         head[8] = 200;  // PES_header_data_length past the packet
         Reach::es({rawPacket({.unitStart = true, .payload = head})});
       }},
      {"Failed Tag 11 !",
       [](Reach&) {
         // The PES length promises 4 bytes, but flags, header length and the three header bytes
         // already take 6.
         Reach::es({rawPacket({.unitStart = true, .payload = pesHead(0xBD, 4, 0x80, 0, {1, 2, 3})})}, {},
                   PinMajorKind::Other);
       }},
      {"Failed Tag 12 !", [](Reach&) { Reach::es({rawPacket({.unitStart = true, .payload = pesHead(0xE0, 0, 0x80, 0x40, {})})}); }},
      {"Failed Tag 13 !",
       [](Reach&) { Reach::es({rawPacket({.unitStart = true, .payload = pesHead(0xE0, 0, 0x80, 0x80, {0x21, 0, 1})})}); }},
      {"Failed Tag 15 !",
       [](Reach&) {
         // Continuity 0 and 1 are in sequence, so the second start ends the first unit, and
         // delivering that is what fails.
         Reach::es({timedPesStart(0), timedPesStart(1)}, [](ProcessorRig& r) {
           withTimeBase(r);
           r.sink.failDeliver = E_FAIL;
         });
       }},
      {"Failed Tag 16 !",
       [](Reach&) {
         Reach::es({timedPesStart()}, [](ProcessorRig& r) {
           withTimeBase(r);
           r.sink.failAllocate = E_OUTOFMEMORY;
         });
       }},
      {"Failed Tag 19 !",
       [](Reach&) {
         // The 399 packets after the start carry 399 * 184 = 73,416 bytes, more than one sample
         // takes, and their counter wraps at 16 so that no gap ends the unit early.
         std::vector<std::vector<BYTE>> packets = {timedPesStart(0)};
         // 65,536 bytes of video fill the first sample in the middle of a packet.
         for (unsigned i = 1; i < 400; ++i) packets.push_back(esMore(i & 0x0F));
         Reach::es(packets, [](ProcessorRig& r) {
           withTimeBase(r);
           r.sink.failDeliver = E_FAIL;
         });
       }},
      {"BaseProgramPCR == 0", [](Reach&) { Reach::es({timedPesStart()}); }},
      {"Current Stream Time < 0", [](Reach&) { esAtGraphTime(0); }},
      {"StreamTimeDelta > PTS_DURATION_THRESHOLD(Video) ", [](Reach&) { esAtGraphTime(1'000'000'000); }},
      {"StreamTimeDelta > PTS_DURATION_THRESHOLD(Audio) ",
       [](Reach&) { esAtGraphTime(1'000'000'000, PinMajorKind::Audio); }},
      {"StreamTimeDelta > PTS_DURATION_THRESHOLD(Other) ",
       [](Reach&) { esAtGraphTime(1'000'000'000, PinMajorKind::Other); }},
      // ---- the bounded copies into a sample
      {"Offset > 188 !",
       [](Reach&) {
         // Packet offset 189 is one past the largest allowed, 188; the sample itself has room for
         // the byte.
         BYTE sample[16], packet[188] = {};
         demux::CopyPackageDataToMediaSample(sample, 16, 0, 1, packet, 189);
       }},
      {"BufferLength > (188 - Offset) !",
       [](Reach&) {
         // 88 bytes are left after offset 100 and 100 are asked for; the sample of 400 is large
         // enough not to be the reason.
         BYTE sample[400], packet[188] = {};
         demux::CopyPackageDataToMediaSample(sample, 400, 0, 100, packet, 100);
       }},
      {"SampleBufferOffset > SampleBufferLength !",
       [](Reach&) {
         BYTE sample[16], packet[188] = {};
         demux::CopyPackageDataToMediaSample(sample, 16, 17, 1, packet, 0);
       }},
      {"(SampleBufferLength - SampleBufferOffset) < BufferLength !",
       [](Reach&) {
         BYTE sample[16], packet[188] = {};
         demux::CopyPackageDataToMediaSample(sample, 16, 10, 7, packet, 0);
       }},
      // ---- transport packets
      {"Fail Tag 1 !", [](Reach&) { Reach::ts({rawPacket({.error = true})}); }},
      {"Fail Tag 2 !",
       [](Reach&) {
         Reach::ts({rawPacket({})}, [](ProcessorRig& r) { r.processor.setContentKind(MEDIA_TRANSPORT_PACKET, 100); });
       }},
      {"Fail Tag 3 !",
       [](Reach&) {
         // networkType 13 selects the path: without it a failed allocation is looked for under
         // "Fail Tag 7 !" instead.
         Reach::ts({rawPacket({})}, [](ProcessorRig& r) {
           r.shared.networkType = 13;
           r.sink.failAllocate = E_OUTOFMEMORY;
         });
       }},
      {"Fail Tag 5 !",
       [](Reach&) {
         Reach::ts({rawPacket({})}, [](ProcessorRig& r) {
           r.shared.networkType = 13;
           r.sink.failDeliver = E_FAIL;
         });
       }},
      {"Fail Tag 6 !",
       [](Reach&) {
         // The case above met the failure with one packet; without its network type 44 are fed
         // before the delivery that fails.
         std::vector<std::vector<BYTE>> packets(44, rawPacket({}));
         Reach::ts(packets, [](ProcessorRig& r) { r.sink.failDeliver = E_FAIL; });
       }},
      {"Fail Tag 7 !", [](Reach&) { Reach::ts({rawPacket({})}, [](ProcessorRig& r) { r.sink.failAllocate = E_FAIL; }); }},
      // ---- sections
      {"CRC Check OK !", [](Reach&) { Reach::psi({sectionPacket(true)}); }},
      {"CRC Check Error !", [](Reach&) { Reach::psi({sectionPacket(false)}); }},
      {"adaptation_field_control == 0x00 or 0x20", [](Reach&) { Reach::psi({rawPacket({.control = 0})}); }},
      {"adaptation_field_length >= 183", [](Reach&) { Reach::psi({rawPacket({.control = 3, .adaptationLength = 183})}); }},
      {"pCurrentDemuxOutputSectionInformation->DemuxOutputPSIStartCaptureDataFlag == FALSE",
       [](Reach&) { Reach::psi({rawPacket({})}); }},
      {"(Limitation - 8) < point_field_length",
       [](Reach&) { Reach::psi({rawPacket({.unitStart = true, .payload = {200}})}); }},
      {"Section Data Length Span One TS Package Boundary !", [](Reach&) { Reach::psi({longSectionStart(1000)}); }},
      {"(point_field_length - 1) != pCurrentDemuxOutputSectionInformation->DemuxOutputPSISectionDataLengthRemaining",
       [](Reach&) {
         // 1,000 bytes started; the next unit start says 5 remain.
         Reach::psi({longSectionStart(1000), rawPacket({.continuity = 1, .unitStart = true, .payload = {5}})});
       }},
      {"ContinuityCounter Check Failed !", [](Reach&) { Reach::psi({longSectionStart(1000), rawPacket({.continuity = 7})}); }},
      // ---- the filter object, its pins and its clock
      {"Query IID_IBaseFilter !", [](Reach& r) { r.query(IID_IBaseFilter); }},
      {"Query IID_ISpecifyPropertyPages !", [](Reach& r) { r.query(IID_ISpecifyPropertyPages); }},
      {"Query IID_IOrrelTSDecryptDemux !", [](Reach& r) { r.query(IID_IOrrelTSDecryptDemux); }},
      {"Query IID_IAMFilterMiscFlags !", [](Reach& r) { r.query(IID_IAMFilterMiscFlags); }},
      {"Query IID_IMpeg2Demultiplexer !", [](Reach& r) { r.query(IID_IMpeg2Demultiplexer); }},
      {"Query IID_IReferenceClock !", [](Reach& r) { r.query(IID_IReferenceClock); }},
      {"Query Unknown Interface !", [](Reach& r) { r.query(IID_IMPEG2PIDMap); }},
      {"Query IID_IAMPushSource !", [](Reach& r) { r.queryDataPin(IID_IAMPushSource); }},
      {"Query IID_IMPEG2PIDMap !", [](Reach& r) { r.queryDataPin(IID_IMPEG2PIDMap); }},
      {"Query IID_IEnumPIDMap !", [](Reach& r) { r.queryDataPin(IID_IEnumPIDMap); }},
      {"Query IID_IQualityControl !", [](Reach& r) { r.queryDataPin(IID_IQualityControl); }},
      {"Return NULL !", [](Reach& r) { r.demux.pin(9); }},
      {"Type", [](Reach& r) { r.demux->SetTransportStreamRecordOutputType(1); }},
      {"PcrPID ", [](Reach& r) { r.demux->SetElementaryStreamSyncPCRPID(0x100); }},
      {"ProgramServiceID ", [](Reach& r) { r.demux->SetProgramServiceID(0x400); }},
      {"Frequencykhz ", [](Reach& r) { r.demux->SetProgramTuningFrequencyAndTSID(557143, 0x7FE0); }},
      {"TSID ", [](Reach& r) { r.demux->SetProgramTuningFrequencyAndTSID(557143, 0x7FE0); }},
      {"rtStartTime ",
       [](Reach& r) {
         // 10'000'000 units of 100 ns are a period of one second. The call is repeated in the next
         // case, which looks for the period in the trace.
         DWORD_PTR cookie = 0;
         r.demux->AdvisePeriodic(1, 10'000'000, 0, &cookie);
       }},
      {"rtPeriodTime ",
       [](Reach& r) {
         DWORD_PTR cookie = 0;
         r.demux->AdvisePeriodic(1, 10'000'000, 0, &cookie);
       }},
  };
  return table;
}

TEST(Trace, EveryFailurePathLeavesItsTextInTheDebuggerTrace) {
  // One filter serves the whole table, so settings such as the PCR PID carry over and a case has
  // to set what it depends on.
  Reach reach;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.text);
    std::mutex mu;
    std::vector<std::string> texts;
    {
      // The sink may be called from a worker thread of a filter, hence the lock. It ends with this
      // block, before `texts` is read without one.
      win32::ScopedTraceSink sink([&](std::string_view text) {
        std::lock_guard lock(mu);
        texts.emplace_back(text);
      });
      c.reach(reach);
    }
    // `texts` starts empty for each case, so a text that another case also leaves has to come from
    // this one.
    const bool found = std::any_of(texts.begin(), texts.end(),
                                   [&](const std::string& t) { return t.find(c.text) != std::string::npos; });
    EXPECT_TRUE(found) << "traced: " << ::testing::PrintToString(texts);
  }
}

// With nobody listening (no sink, no receiver, DTV_TRACE unset) the texts that come with every
// PCR, every section and every adaptation field are neither formatted nor handed to the debugger
// trace, whose lock each one would take; with a sink they are.
TEST(Trace, WhileNobodyListensThePerPacketTextsAreNeitherMadeNorHandedOn) {
  if (win32::traceOn()) GTEST_SKIP() << "DTV_TRACE is set: the trace is on for the whole run";
  Reach reach;
  for (const std::string_view text : {"CurrentProgramPCR", "CRC Check OK !", "adaptation_field_control == 0x20"}) {
    SCOPED_TRACE(text);
    const auto c = std::find_if(cases().begin(), cases().end(), [&](const Case& k) { return k.text == text; });
    ASSERT_NE(c, cases().end());
    const std::uint64_t before = demux::traceTextsMade();
    c->reach(reach);
    // The count stays the same without a sink. The same case run again with one has to raise it,
    // which shows that the path does reach the trace and that the first check did not pass for
    // want of a text.
    EXPECT_EQ(demux::traceTextsMade(), before);
    {
      win32::ScopedTraceSink sink([](std::string_view) {});
      c->reach(reach);
    }
    EXPECT_GT(demux::traceTextsMade(), before);
  }
}

// The delivery threads say what woke them and what ended them.
TEST(Trace, WorkerThreadsTraceTheirCommandsFlushesAndStop) {
  std::mutex mu;
  std::vector<std::string> texts;
  auto seen = [&](const char* text) {
    std::lock_guard lock(mu);
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
  };
  {
    win32::ScopedTraceSink sink([&](std::string_view text) {
      std::lock_guard lock(mu);
      texts.emplace_back(text);
    });
    // Declared after the sink and so destroyed before it: the threads end while their last texts
    // are still collected.
    ComScope com;
    DemuxHandle demux;
    CMediaType audio(&MEDIATYPE_Audio);
    Ref<IPin> pin;
    ASSERT_EQ(demux->CreateOutputPin(&audio, const_cast<LPWSTR>(u"Sound"), pin.put()), S_OK);
    // The thread is waiting on its events by now: the data wakes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto bytes = mixedPackets(2);
    // The packet is queued first and the wake follows, so the thread finds data when it looks.
    demux->livePin()->worker().putDeferred(bytes.data(), 188);
    demux->livePin()->worker().wakeIfPending();
    demux->livePin()->worker().signalFlush();
    // The flush is answered before the filter goes (a minute bounds an answer that never comes).
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Without this wait the filter could go before the thread gets to the flush, and its text
    // would be missing.
    while (!seen("Initial Data Queue(") && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen("Receive New Command(Real Live Data) !")) << ::testing::PrintToString(texts);
  EXPECT_TRUE(seen("Initial Data Queue("));
  // Looked for after the block, as this text comes when the filter is destroyed.
  EXPECT_TRUE(seen("Stop Work Thread("));
}

}  // namespace
}  // namespace demuxtest
