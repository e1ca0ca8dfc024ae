// The parser filter object: its interfaces and the refusals while no job has run, its input pin
// fed through a graph by the test kit's TS source, and the program-change flag.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/siparser/channels.h"
#include "tests/siparser/rig.h"

namespace {

using namespace siparser_test;
using dshowkit::Ref;

TEST(SIParserObject, AnswersItsInterfacesAndRefusesListReadsBeforeAnyJob) {
  ParserRig rig(false);
  IOrrelSIParser* p = rig.parser();
  Ref<IUnknown> unknown;
  for (const GUID* iid : {&IID_IBaseFilter, &IID_ISpecifyPropertyPages, &IID_IOrrelSIParser, &IID_IUnknown}) {
    void* itf = nullptr;
    EXPECT_EQ(p->QueryInterface(*iid, &itf), S_OK);
    static_cast<IUnknown*>(itf)->Release();
  }
  void* none = nullptr;
  EXPECT_EQ(p->QueryInterface(IID_IMemInputPin, &none), E_NOINTERFACE);

  DWORD value = 99;
  EXPECT_EQ(p->GetParserStatus(&value), S_OK);
  EXPECT_EQ(value, STOP_PARSER_SCAN);
  EXPECT_EQ(p->GetChannelProgramNumber(&value), S_OK);
  EXPECT_EQ(value, 0u);

  MPEG2_PROGRAM_INFO info;
  std::memset(&info, 0x5A, sizeof(info));
  for (DWORD index : {0u, 1u}) {
    EXPECT_EQ(p->GetProgramInfo(index, &info), E_FAIL);
    WORD a = 9, b = 9, c = 9;
    EXPECT_EQ(p->GetTransportProgramProviderServiceNameLength(index, &a, &b, &c), E_FAIL);
    EXPECT_EQ(a + b + c, 0);
  }
  EXPECT_EQ(info.VideoPID, 0x5A5A);  // untouched

  WORD count = 7;
  EXPECT_EQ(p->GetTotalPayloadPMT(&count), S_OK);
  EXPECT_EQ(count, 0);
  WORD map[4] = {1, 2, 3, 4};
  EXPECT_EQ(p->GetPayloadPMTPIDMap(map), S_OK);
  EXPECT_EQ(p->GetPayloadPMTProgramNumberMap(map), S_OK);
  EXPECT_EQ(map[0], 1);

  EXPECT_EQ(p->GetTotalEPGItem(&value), S_OK);
  EXPECT_EQ(value, 0u);
  WORD nameLength = 9, textLength = 9;
  EXPECT_EQ(p->GetEPGEventNameAndTextLength(3, &nameLength, &textLength), S_OK);
  EXPECT_EQ(nameLength + textLength, 0);
  EPG_PROGRAM_INFO event;
  std::memset(&event, 0x33, sizeof(event));
  EXPECT_EQ(p->GetInfomationEPG(3, &event), S_OK);
  EXPECT_EQ(event.StartYear, 0x3333);
  EXPECT_EQ(p->GetProgramTimeAndDateInfo(nullptr), S_OK);
  EXPECT_EQ(p->GetParserProgramHasBeenChangedFlag(&value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(p->StopParserEngine(), S_OK);

  Ref<ISpecifyPropertyPages> pages;
  ASSERT_EQ(p->QueryInterface(IID_ISpecifyPropertyPages, pages.putVoid()), S_OK);
  CAUUID cauuid{};
  ASSERT_EQ(pages->GetPages(&cauuid), S_OK);
  ASSERT_EQ(cauuid.cElems, 1u);
  EXPECT_EQ(cauuid.pElems[0], CLSID_OrrelSIParserProperty);
  CoTaskMemFree(cauuid.pElems);

  CBasePin* pin = rig.object()->filter()->GetPin(0);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(rig.object()->filter()->GetPinCount(), 1);
  EXPECT_EQ(rig.object()->filter()->GetPin(1), nullptr);
  EXPECT_EQ(std::u16string(pin->Name()), u"Input Pin");
  const CMediaType video(&MEDIATYPE_Video);
  EXPECT_EQ(pin->QueryAccept(&video), S_FALSE);
}

// A filter that hosts the parser's input pin over a section request of the test's choosing, so
// the test sees what the pin puts into the section table.
class PinHost final : public CBaseFilter {
 public:
  PinHost() : CBaseFilter(NAME("Pin host"), nullptr, &m_lock, GUID_NULL), parser(&store, &queue) {
    HRESULT hr = S_OK;
    pin = std::make_unique<CSIParserInputPIN>(this, &m_lock, &hr, &running, &parser, &queue);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin.get() : nullptr; }

  CCritSec m_lock;
  std::atomic<bool> running{true};
  siparser::CMyChannelDataInformation store;
  siparser::CStreamDataQueue queue;
  siparser::CMPEG2DataParser parser;
  std::unique_ptr<CSIParserInputPIN> pin;
};

TEST(SIParserInputPin, CollectsTheRequestedSectionsDeliveredThroughAGraphOnlyWhileAJobRuns) {
  auto host = std::make_unique<PinHost>();
  host->NonDelegatingAddRef();
  auto source = dshowkit::TsPushSource::create();
  ChannelTables channel = isdbtChannel();
  ts::TsWriter w;
  // A corrupted copy of the SDT ahead of the good one, and an SDT of another table id.
  ts::dvb::Sdt other;
  other.tableId = 0x46;
  writeSections(w, 0x0011, {other.build()});
  Bytes corrupt = channel.tables.back().second.front();
  corrupt[20] ^= 0xFF;
  writeSections(w, 0x0011, {corrupt});
  Bytes stream = w.take();
  const std::vector<uint8_t> rest = channel.stream();
  stream.insert(stream.end(), rest.begin(), rest.end());
  source->setData(asVector(stream), dshowkit::Chunking::list({1000, 188, 7, 2000}));
  source->setBuffers(4, 4096);
  ASSERT_EQ(dshowkit::connectPins(source->outputPin(), host->pin.get()), S_OK);
  dshowkit::FilterSet graph({source.get(), host.get()});
  ASSERT_EQ(graph.run(), S_OK);

  host->parser.NewRequest(0x0011, 0x42, 0);
  host->running = false;
  ASSERT_EQ(source->deliverAll(), S_OK);
  EXPECT_EQ(host->queue.Count(), 0u);  // no job: nothing examined

  host->running = true;
  ASSERT_EQ(source->deliverAll(), S_OK);
  EXPECT_EQ(host->queue.Count(), 1u);
  siparser::DataQueueElement e = host->queue.GetDataFromQueue({0x0011, 0x42, false, 0, 0});
  ASSERT_TRUE(e.InUse);
  const Bytes& good = channel.tables.back().second.front();
  EXPECT_EQ(Bytes(e.pDataBuffer.get(), e.pDataBuffer.get() + e.DataBufferSize), good);

  graph.stop();
  dshowkit::disconnectPins(source->outputPin(), host->pin.get());
  host.release()->NonDelegatingRelease();
}

TEST(SIParserProgramChange, RunTimeJobRaisesTheFlagWhenTheWatchedProgramChanges) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(13, 0);
  rig.setStream(isdbtChannel().stream());
  ASSERT_EQ(p->TrigerRunTimeParser(0x0400, 0x01F0, 0x0111, 0x0112, 0x01FF), S_OK);
  // The same tables again and again: nothing changed.
  rig.feedUntilJobEnds(10);
  DWORD flag = 9;
  ASSERT_EQ(p->GetParserProgramHasBeenChangedFlag(&flag), S_OK);
  EXPECT_EQ(flag, 0u);
  // The broadcaster moves the video of the watched program.
  rig.setStream(isdbtChannel(0x0191).stream());
  rig.feedUntilJobEnds(10);
  ASSERT_EQ(p->GetParserProgramHasBeenChangedFlag(&flag), S_OK);
  EXPECT_EQ(flag, 1u);
  // A new trigger clears it.
  ASSERT_EQ(p->StopParserEngine(), S_OK);
  ASSERT_EQ(p->TrigerChannelParser(), S_OK);
  ASSERT_EQ(p->GetParserProgramHasBeenChangedFlag(&flag), S_OK);
  EXPECT_EQ(flag, 0u);
  ASSERT_EQ(p->StopParserEngine(), S_OK);
}

// A stop waits for the job to notice its cancellation; a job pausing between section reads (no
// section waiting) notices it at once rather than at the end of its quarter-second pause.
TEST(SIParserStop, AStopEndsAJobInItsPauseAtOnce) {
  ParserRig rig;
  IOrrelSIParser* p = rig.parser();
  p->SetSIParsingType(13, 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(p->TrigerRunTimeParser(0x0400, 0x01F0, 0x0111, 0x0112, 0x01FF), S_OK);
    rig.waitUntilRunning();  // no stream: the job pauses after every read
    const std::int64_t before = win32::monotonicNow();
    ASSERT_EQ(p->StopParserEngine(), S_OK);
    EXPECT_LT(win32::monotonicNow() - before, 50 * win32::kTicksPerMs);
    EXPECT_EQ(rig.status(), STOP_PARSER_SCAN);
  }
}

}  // namespace
