// What the library relies on in the system's own demultiplexer and PSI/SI parser, held against
// the built plug-ins as the library meets them: registered, created by class identifier, and
// driven only through their interfaces. Pin order and the output-pin name rules, the PID map
// rules, buffer sizes by content kind, the record output taking a transport-stream file sink, the
// counters, and the parser on the live output; then the library's own demultiplexer pins and PID
// mapping on the real filter.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "filters/demux/orrel_demux.h"
#include "filters/siparser/iorrelsiparser.h"
#include "medialib/demux_pins.h"
#include "medialib/filter_loading.h"
#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/mpeg2.h"
#include "platform/win32/trace.h"
#include "tests/common/built_path.h"
#include "tests/dshow_kit/ts_source.h"
#include "tests/medialib/loading_kit.h"

namespace {

using dshow::ComPtr;
using loadingkit::KitFilter;
using loadingkit::Ref;
using medialib::Component;
using medialib::FixedFilter;
using medialib::MyFilterGraph;

constexpr std::size_t kPacket = 188;

// One transport packet of `pid` with continuity counter `cc`; `pesStreamId` (non-zero) starts a
// PES packet of that stream in it. The rest of the payload is `fill`.
std::vector<BYTE> packet(unsigned pid, unsigned cc, BYTE fill, BYTE pesStreamId = 0) {
  std::vector<BYTE> p(kPacket, fill);
  p[0] = 0x47;
  p[1] = static_cast<BYTE>((pesStreamId ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<BYTE>(pid);
  p[3] = static_cast<BYTE>(0x10 | (cc & 0x0F));
  if (pesStreamId) {
    const BYTE header[] = {0x00, 0x00, 0x01, pesStreamId, 0x00, 0x00, 0x80, 0x00, 0x00};
    std::copy(std::begin(header), std::end(header), p.begin() + 4);
  }
  return p;
}

// An adaptation-field-only packet of `pid` carrying the PCR `base` (90 kHz).
std::vector<BYTE> pcrPacket(unsigned pid, std::uint64_t base) {
  std::vector<BYTE> p(kPacket, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<BYTE>(pid >> 8);
  p[2] = static_cast<BYTE>(pid);
  p[3] = 0x20;
  p[4] = 183;
  p[5] = 0x10;  // PCR flag
  p[6] = static_cast<BYTE>(base >> 25);
  p[7] = static_cast<BYTE>(base >> 17);
  p[8] = static_cast<BYTE>(base >> 9);
  p[9] = static_cast<BYTE>(base >> 1);
  p[10] = static_cast<BYTE>((base & 1) << 7 | 0x7E);
  p[11] = 0;
  return p;
}

// A packet starting a PES packet of `streamId` with the presentation time `pts` (90 kHz).
std::vector<BYTE> pesStart(unsigned pid, unsigned cc, BYTE streamId, std::uint64_t pts) {
  std::vector<BYTE> p = packet(pid, cc, 0x55, streamId);
  p[4 + 7] = 0x80;  // PTS only
  p[4 + 8] = 5;
  p[4 + 9] = static_cast<BYTE>(0x21 | ((pts >> 29) & 0x0E));
  p[4 + 10] = static_cast<BYTE>(pts >> 22);
  p[4 + 11] = static_cast<BYTE>(((pts >> 14) & 0xFE) | 1);
  p[4 + 12] = static_cast<BYTE>(pts >> 7);
  p[4 + 13] = static_cast<BYTE>(((pts << 1) & 0xFE) | 1);
  return p;
}

class PluginContract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(win32::registerServer(testkit::builtPath(DEMUX_PLUGIN)), S_OK);
    ASSERT_EQ(win32::registerServer(testkit::builtPath(SIPARSER_PLUGIN)), S_OK);
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    ASSERT_EQ(gm().InitializeGraphBuilder(), S_OK);
    ASSERT_EQ(gm().LoadFixedFilter(FixedFilter::TransportStreamDecryptDemux), S_OK);
    demux = gm().component<IBaseFilter>(Component::Demultiplexer);
    // What the front graph keeps of the demultiplexer: its pin control.
    auto pinControl = dshow::queryInterface<IMpeg2Demultiplexer>(demux, IID_IMpeg2Demultiplexer);
    ASSERT_TRUE(pinControl);
    gm().setComponent(Component::DemuxPinControl, pinControl.get());
  }
  void TearDown() override {
    if (auto control = dshow::queryInterface<IMediaControl>(graphUnknown(), IID_IMediaControl)) control->Stop();
    gm().ResetGraphManagerState();  // channel nodes are the test's own
    gm().TearMyFilterGraph(true);
    QLN_UninitializeComponent();
  }
  static MyFilterGraph& gm() { return *medialib::graphManager(); }
  static IUnknown* graphUnknown() { return gm().Components[medialib::indexOf(Component::FilterGraph)]; }
  static IGraphBuilder* graph() { return gm().component<IGraphBuilder>(Component::FilterGraph); }

  std::vector<std::u16string> pinNames() {
    std::vector<std::u16string> names;
    ComPtr<IEnumPins> e;
    demux->EnumPins(e.put());
    IPin* p = nullptr;
    ULONG n = 0;
    while (e->Next(1, &p, &n) == S_OK) {
      PIN_INFO info{};
      p->QueryPinInfo(&info);
      if (info.pFilter) info.pFilter->Release();
      names.emplace_back(info.achName);
      p->Release();
    }
    return names;
  }
  ComPtr<IPin> demuxPin(const char16_t* name) {
    ComPtr<IPin> pin;
    demux->FindPin(name, pin.put());
    return pin;
  }
  static std::vector<ULONG> mappedPids(IPin* pin) {
    std::vector<ULONG> pids;
    auto map = dshow::queryInterface<IMPEG2PIDMap>(pin, IID_IMPEG2PIDMap);
    ComPtr<IEnumPIDMap> e;
    if (!map || FAILED(map->EnumPIDMap(e.put()))) return pids;
    e->Reset();  // the position is the pin's own, shared by its enumerators
    PID_MAP entry{};
    ULONG fetched = 0;
    while (e->Next(1, &entry, &fetched) == S_OK) pids.push_back(entry.ulPID);
    return pids;
  }
  // A kit sink taking anything, in the graph, fed by the demultiplexer pin `name`.
  Ref<KitFilter> sinkOn(const char16_t* name) {
    auto sink = KitFilter::create({loadingkit::in(u"In")});
    EXPECT_EQ(graph()->AddFilter(sink.get(), (std::u16string(u"sink ") + name).c_str()), S_OK);
    EXPECT_EQ(gm().AutoConnectFilterEachOtherBySpecifyPinName(1, name, demux, sink.get(), nullptr, nullptr), S_OK);
    sinks.push_back(sink);
    return sink;
  }
  Ref<dshowkit::TsPushSource> sourceInto() {
    auto source = dshowkit::TsPushSource::create();
    source->setBuffers(8, kPacket * 16);  // agreed when the pins connect
    EXPECT_EQ(graph()->AddFilter(source.get(), u"source"), S_OK);
    EXPECT_EQ(graph()->ConnectDirect(source->outputPin(), demuxPin(u"Stream Pin").get(), nullptr), S_OK);
    return source;
  }

  IBaseFilter* demux = nullptr;
  std::vector<Ref<KitFilter>> sinks;
};

TEST_F(PluginContract, TheDemultiplexerAnswersItsInterfacesAndOrdersItsPins) {
  for (const GUID* iid : {&IID_IMpeg2Demultiplexer, &IID_IOrrelTSDecryptDemux, &IID_IReferenceClock}) {
    ComPtr<IUnknown> itf;
    EXPECT_EQ(demux->QueryInterface(*iid, itf.putVoid()), S_OK);
  }
  const auto names = loadingkit::filterNames(graphUnknown());
  EXPECT_NE(std::find(names.begin(), names.end(), u"Orrel's TS Decryptor And Demux"), names.end());
  EXPECT_EQ(pinNames(), (std::vector<std::u16string>{u"Stream Pin", u"Live Data Pin", u"Record Data Pin"}));

  // Data pins follow in creation order, and a deleted one leaves the order of the others.
  for (auto [name, index] : {std::pair{u"Video", 1u}, {u"TS ttx", 12u}, {u"BML Section", 10u}}) {
    ComPtr<IPin> pin;
    EXPECT_EQ(gm().CreateDemuxFilterOutpin(pin.put(), name, index), S_OK);
    EXPECT_TRUE(pin);
  }
  EXPECT_EQ(pinNames(), (std::vector<std::u16string>{u"Stream Pin", u"Live Data Pin", u"Record Data Pin", u"Video",
                                                     u"TS ttx", u"BML Section"}));
  EXPECT_EQ(gm().DeleteDemuxFilterOutpin(u"TS ttx"), S_OK);
  EXPECT_EQ(pinNames(), (std::vector<std::u16string>{u"Stream Pin", u"Live Data Pin", u"Record Data Pin", u"Video",
                                                     u"BML Section"}));
}

TEST_F(PluginContract, OutputPinNamesAreUniqueAndAtMost64Characters) {
  ComPtr<IPin> pin;
  ASSERT_EQ(gm().CreateDemuxFilterOutpin(pin.put(), u"Audio", 7), S_OK);
  std::vector<std::string> trace;
  {
    win32::ScopedTraceSink s([&](std::string_view t) { trace.emplace_back(t); });
    EXPECT_EQ(gm().CreateDemuxFilterOutpin(pin.put(), u"Audio", 7), E_INVALIDARG);
    EXPECT_EQ(pin.get(), nullptr);
  }
  EXPECT_EQ(trace.back(), "(MyFilterGraph::CreateDemuxFilterOutpin) Cannot Create Demux Output Pin !");
  std::u16string name(65, u'n');
  EXPECT_EQ(gm().CreateDemuxFilterOutpin(pin.put(), name.c_str(), 7), E_INVALIDARG);
  name.pop_back();
  EXPECT_EQ(gm().CreateDemuxFilterOutpin(pin.put(), name.c_str(), 7), S_OK);
  // Indices without a media type never reach the demultiplexer.
  for (DWORD index : {9u, 16u, 0xFFFFFFFFu})
    EXPECT_EQ(gm().CreateDemuxFilterOutpin(pin.put(), u"X", index), E_INVALIDARG);
  EXPECT_EQ(pinNames().size(), 5u);

  EXPECT_EQ(gm().DeleteDemuxFilterOutpin(u"Nothing"), E_FAIL);
  medialib::DemuxChannelNode node;
  ASSERT_EQ(gm().AllocateDemuxChannel(&node), 0);
  std::copy_n(u"Nothing", 8, node.PinName);
  EXPECT_EQ(gm().SetDemuxChannelMediaType(0, 1), E_FAIL);  // the demultiplexer knows no such pin
  std::copy_n(u"Audio", 6, node.PinName);
  EXPECT_EQ(gm().SetDemuxChannelMediaType(0, 19), S_OK);

  gm().releaseComponent(Component::DemuxPinControl);
  EXPECT_EQ(gm().CreateDemuxFilterOutpin(pin.put(), u"Y", 1), E_FAIL);
  EXPECT_EQ(gm().DeleteDemuxFilterOutpin(u"Audio"), E_FAIL);
}

TEST_F(PluginContract, PidMapsListEachPidOnceAndCountZeroEmptiesOnlyWhenMapping) {
  ComPtr<IPin> pin;
  ASSERT_EQ(gm().CreateDemuxFilterOutpin(pin.put(), u"Video", 1), S_OK);
  auto map = dshow::queryInterface<IMPEG2PIDMap>(pin.get(), IID_IMPEG2PIDMap);
  ASSERT_TRUE(map);
  ULONG pids[] = {0x100, 0x101};
  EXPECT_EQ(map->MapPID(2, pids, MEDIA_ELEMENTARY_STREAM), S_OK);
  ULONG again[] = {0x10100};  // the low 16 bits count: 0x100 again, which is listed already
  EXPECT_EQ(map->MapPID(1, again, MEDIA_ELEMENTARY_STREAM), S_OK);
  EXPECT_EQ(mappedPids(pin.get()), (std::vector<ULONG>{0x100, 0x101}));
  EXPECT_EQ(map->MapPID(2, nullptr, MEDIA_ELEMENTARY_STREAM), E_FAIL);
  EXPECT_EQ(map->UnmapPID(0, pids), S_OK);
  EXPECT_EQ(mappedPids(pin.get()).size(), 2u);
  EXPECT_EQ(map->UnmapPID(1, nullptr), E_FAIL);
  EXPECT_EQ(map->MapPID(0, nullptr, MEDIA_ELEMENTARY_STREAM), S_OK);
  EXPECT_TRUE(mappedPids(pin.get()).empty());
}

TEST_F(PluginContract, TheParserTakesTheLiveOutputAndARecordingSinkTheRecordOutput) {
  // The outputs connect only once the input has its stream.
  auto source = sourceInto();
  ASSERT_EQ(gm().LoadFixedFilter(FixedFilter::SIParser), S_OK);
  auto* parser = gm().component<IBaseFilter>(Component::SIParser);
  auto control = dshow::queryInterface<IOrrelSIParser>(parser, IID_IOrrelSIParser);
  ASSERT_TRUE(control);
  DWORD status = 99, programs = 99;
  EXPECT_EQ(control->GetParserStatus(&status), S_OK);
  EXPECT_EQ(status, 0u);  // no job yet
  EXPECT_EQ(control->GetChannelProgramNumber(&programs), S_OK);
  EXPECT_EQ(programs, 0u);
  // A data pin made before the connections: the parser still takes the first fixed output.
  ComPtr<IPin> data;
  ASSERT_EQ(gm().CreateDemuxFilterOutpin(data.put(), u"TS ttx", 12), S_OK);
  LPWSTR up = nullptr, down = nullptr;
  ASSERT_EQ(gm().AutoConnectFilterEachOther(1, demux, parser, &up, &down), S_OK);
  EXPECT_EQ(std::u16string(up), u"Live Data Pin");
  CoTaskMemFree(up);
  CoTaskMemFree(down);

  // A transport-stream file sink: the record output is the first free output it takes.
  ASSERT_EQ(gm().LoadFixedFilter(FixedFilter::StreamFileWriter), S_OK);
  auto* writer = gm().component<IBaseFilter>(Component::StreamFileWriter);
  ASSERT_EQ(gm().AutoConnectFilterEachOther(1, demux, writer, &up, &down), S_OK);
  EXPECT_EQ(std::u16string(up), u"Record Data Pin");
  CoTaskMemFree(up);
  CoTaskMemFree(down);
  ComPtr<IPin> peer;
  EXPECT_EQ(data->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
}

TEST_F(PluginContract, MappedPidsDeliverExactlyTheirPacketsInBuffersSizedByContentKind) {
  // The library's channel: a transport-stream pin whose PIDs arrive as 16-bit values.
  auto source = sourceInto();
  ComPtr<IPin> packets;
  ASSERT_EQ(gm().CreateDemuxFilterOutpin(packets.put(), u"Packets", 11), S_OK);
  medialib::DemuxChannelNode channel;
  ASSERT_EQ(gm().AllocateDemuxChannel(&channel), 0);
  channel.OutputPin = packets.get();
  channel.ContentKind = MEDIA_TRANSPORT_PACKET;
  auto packetSink = sinkOn(u"Packets");
  const WORD wanted[] = {0x0111, 0x0112};
  const WORD stray[] = {0x0113};
  ASSERT_EQ(gm().MapDemuxChannelPID(medialib::DemuxPidOperation::MapChannel, 0, 1, stray), S_OK);
  ASSERT_EQ(gm().MapDemuxChannelPID(medialib::DemuxPidOperation::MapChannel, 0, 2, wanted), S_OK);
  ASSERT_EQ(gm().MapDemuxChannelPID(medialib::DemuxPidOperation::UnmapChannel, 0, 1, stray), S_OK);
  EXPECT_EQ(mappedPids(packets.get()), (std::vector<ULONG>{0x111, 0x112}));
  // Nothing to map never reaches the demultiplexer (which would empty the map), nor does a count
  // whose 32-bit array size overflows.
  EXPECT_EQ(gm().MapDemuxChannelPID(medialib::DemuxPidOperation::MapChannel, 0, 0, wanted), E_FAIL);
  EXPECT_EQ(gm().MapDemuxChannelPID(medialib::DemuxPidOperation::MapChannel, 0, 0x40000000, wanted), E_FAIL);
  EXPECT_EQ(gm().MapDemuxChannelPID(medialib::DemuxPidOperation::MapChannel, 1, 2, wanted), E_FAIL);
  EXPECT_EQ(mappedPids(packets.get()), (std::vector<ULONG>{0x111, 0x112}));

  // Elementary-stream pins of each major type.
  struct EsPin {
    const char16_t* name;
    DWORD mediaIndex;
    ULONG pid;
    BYTE streamId;
    LONG bufferSize;
  };
  const EsPin esPins[] = {
      {u"Video", 1, 0x200, 0xE0, 65536}, {u"Audio", 7, 0x201, 0xC0, 8192}, {u"Other", 12, 0x202, 0xBD, 16384}};
  std::vector<Ref<KitFilter>> esSinks;
  for (const EsPin& p : esPins) {
    ComPtr<IPin> pin;
    ASSERT_EQ(gm().CreateDemuxFilterOutpin(pin.put(), p.name, p.mediaIndex), S_OK);
    esSinks.push_back(sinkOn(p.name));
    ULONG pid = p.pid;
    ASSERT_EQ(gm().MapDemuxPinPID(pin.get(), MEDIA_ELEMENTARY_STREAM, 1, &pid), S_OK);
  }

  // 87 packets of the mapped PIDs fill two samples of 43 (the 87th pushes the second out), among
  // packets of PIDs nobody mapped; each elementary stream starts two PES packets.
  std::vector<BYTE> stream, expected;
  std::array<unsigned, 0x2000> cc{};
  auto add = [&](unsigned pid, BYTE fill, BYTE streamId = 0) {
    auto p = packet(pid, cc[pid]++, fill, streamId);
    stream.insert(stream.end(), p.begin(), p.end());
    return p;
  };
  // The elementary streams are stamped from the PCR of the program.
  constexpr unsigned kPcrPid = 0x1FF;
  constexpr std::uint64_t kPcr = 900000;
  auto counters = dshow::queryInterface<IOrrelTSDecryptDemux>(demux, IID_IOrrelTSDecryptDemux);
  ASSERT_EQ(counters->SetElementaryStreamSyncPCRPID(kPcrPid), S_OK);
  for (int i = 0; i < 87; ++i) {
    if (i % 20 == 0) {
      auto pcr = pcrPacket(kPcrPid, kPcr + static_cast<std::uint64_t>(i) * 90);
      stream.insert(stream.end(), pcr.begin(), pcr.end());
    }
    add(0x100, 0xEE);
    auto p = add(i % 2 ? 0x112 : 0x111, static_cast<BYTE>(i));
    if (i < 86) expected.insert(expected.end(), p.begin(), p.end());
    add(0x113, 0xDD);
    if (i == 1 || i == 80) {
      for (const EsPin& es : esPins) {
        auto pes = pesStart(es.pid, cc[es.pid]++, es.streamId, kPcr + 900 + static_cast<std::uint64_t>(i) * 90);
        stream.insert(stream.end(), pes.begin(), pes.end());
        add(es.pid, 0x66);
      }
    }
  }
  source->setData(stream, dshowkit::Chunking::fixed(kPacket * 16));
  source->setEndOfStream(false);
  auto control = dshow::queryInterface<IMediaControl>(graphUnknown(), IID_IMediaControl);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_EQ(source->deliverAll(), S_OK);

  ASSERT_TRUE(packetSink->waitForSamples(2));
  std::vector<BYTE> delivered;
  for (const auto& s : packetSink->received()) {
    EXPECT_EQ(s.bufferSize, 8192);
    delivered.insert(delivered.end(), s.data.begin(), s.data.end());
  }
  EXPECT_EQ(delivered, expected);
  for (std::size_t i = 0; i < esSinks.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "elementary stream pin " << i);
    ASSERT_TRUE(esSinks[i]->waitForSamples(1));
    EXPECT_EQ(esSinks[i]->received().front().bufferSize, esPins[i].bufferSize);
  }

  // The counters the library reads.
  DWORD received = 0, continuity = 99;
  EXPECT_EQ(counters->GetReceivingDataCounter(&received), S_OK);
  EXPECT_GT(received, 0u);
  EXPECT_EQ(counters->GetStreamDataErrorPackageContinuityCounter(&continuity), S_OK);
  EXPECT_EQ(continuity, 0u);
  control->Stop();
  EXPECT_EQ(gm().SetDemuxNetworkType(13), S_OK);
}

}  // namespace
