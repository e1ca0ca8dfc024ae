// Data output pins on demand: creation rules, PID maps and their enumeration, numbering that
// stays unique, and deletion of connected pins.
#include <gtest/gtest.h>

#include "tests/demux/stream_graph.h"
#include "tests/demux/test_streams.h"

namespace demuxtest {
namespace {

class DataPins : public ::testing::Test {
 protected:
  // The result code goes to `last`, which the next call overwrites, so check it before creating
  // another pin.
  Ref<IPin> create(const char16_t* name, const GUID& major = MEDIATYPE_Video) {
    CMediaType type(&major);
    Ref<IPin> pin;
    last = demux->CreateOutputPin(&type, const_cast<LPWSTR>(name), pin.put());
    return pin;
  }
  static Ref<IMPEG2PIDMap> mapOf(const Ref<IPin>& pin) {
    Ref<IMPEG2PIDMap> map;
    pin->QueryInterface(IID_IMPEG2PIDMap, map.putVoid());
    return map;
  }
  // Fetches one entry at a time, so the PIDs come back in the order of the map's entries, which
  // the reuse test relies on.
  std::vector<ULONG> enumerate(const Ref<IPin>& pin) {
    Ref<IEnumPIDMap> e;
    mapOf(pin)->EnumPIDMap(e.put());
    e->Reset();
    std::vector<ULONG> pids;
    PID_MAP entry{};
    ULONG fetched = 0;
    while (e->Next(1, &entry, &fetched) == S_OK) pids.push_back(entry.ulPID);
    return pids;
  }

  // Declared before `demux` so that it is destroyed after it: the filter must be released while
  // COM is still up.
  ComScope com;
  DemuxHandle demux;
  HRESULT last = S_OK;
};

// Covers both sides of the length limit, and checks that a refused creation leaves no pin behind.
TEST_F(DataPins, NamesMustBeUniqueAndAtMost64Characters) {
  auto video = create(u"Video");
  ASSERT_EQ(last, S_OK);
  create(u"Video");
  EXPECT_EQ(last, E_INVALIDARG);
  std::u16string longName(65, u'a');
  create(longName.c_str());
  EXPECT_EQ(last, E_INVALIDARG);
  // Down from 65 to 64 characters, the longest name accepted.
  longName.pop_back();
  create(longName.c_str());
  EXPECT_EQ(last, S_OK);
  // Three fixed pins, "Video" and the 64-character name; the two refused calls added nothing.
  EXPECT_EQ(demux->baseFilter()->GetPinCount(), 5);
  EXPECT_EQ(demux->DeleteOutputPin(const_cast<LPWSTR>(u"Nothing")), E_FAIL);
  CMediaType audio(&MEDIATYPE_Audio);
  EXPECT_EQ(demux->SetOutputPinMediaType(const_cast<LPWSTR>(u"Nothing"), &audio), E_FAIL);
}

// Maps the same two PIDs to a new pin for each row and reads the size the processor chose.
TEST_F(DataPins, BufferSizeFollowsContentKindAndMajorType) {
  struct Row {
    const GUID* major;
    MEDIA_SAMPLE_CONTENT kind;
    DWORD size;
  };
  // For elementary streams the major type decides. The last two rows keep the video type yet
  // expect 8192 instead of 65536, so the content kind comes before the major type.
  const Row rows[] = {{&MEDIATYPE_Video, MEDIA_ELEMENTARY_STREAM, 65536},
                      {&MEDIATYPE_Audio, MEDIA_ELEMENTARY_STREAM, 8192},
                      {&MEDIATYPE_Stream, MEDIA_ELEMENTARY_STREAM, 16384},
                      {&MEDIATYPE_Video, MEDIA_MPEG2_PSI, 8192},
                      {&MEDIATYPE_Video, MEDIA_TRANSPORT_PACKET, 8192}};
  int n = 0;
  for (const Row& row : rows) {
    // Pin names must differ, hence the digit. `n` is already incremented when the failure message
    // prints it, so the rows are reported from 1.
    const std::u16string name = u"pin" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
    auto pin = create(name.c_str(), *row.major);
    ULONG pids[] = {0x100, 0x101};
    ASSERT_EQ(mapOf(pin)->MapPID(2, pids, row.kind), S_OK);
    auto* data = static_cast<CTSDecryptDemuxStreamDataOutputPIN*>(pin.get());
    EXPECT_EQ(data->processor().bufferSize(), row.size) << n;
    EXPECT_EQ(data->processor().contentKind(), static_cast<DWORD>(row.kind));
  }
}

TEST_F(DataPins, MappingReusesFreedEntriesAndEnumerates) {
  auto pin = create(u"Video");
  auto map = mapOf(pin);
  ULONG first[] = {0x100, 0x101};
  ULONG drop[] = {0x100};
  ULONG add[] = {0x102};
  ASSERT_EQ(map->MapPID(2, first, MEDIA_ELEMENTARY_STREAM), S_OK);
  ASSERT_EQ(map->UnmapPID(1, drop), S_OK);
  ASSERT_EQ(map->MapPID(1, add, MEDIA_ELEMENTARY_STREAM), S_OK);
  // 0x100 held the first entry; once it is freed, 0x102 takes that place. Appending would have
  // given 0x101, 0x102.
  EXPECT_EQ(enumerate(pin), (std::vector<ULONG>{0x102, 0x101}));

  Ref<IEnumPIDMap> e;
  ASSERT_EQ(map->EnumPIDMap(e.put()), S_OK);
  e->Reset();
  PID_MAP entries[4]{};
  // Starts at a value the call cannot leave by chance, so the check for 2 proves that Next wrote
  // it.
  ULONG fetched = 9;
  // Fewer entries than asked for is S_FALSE, but the two that exist are still delivered and
  // counted.
  EXPECT_EQ(e->Next(4, entries, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(entries[0].MediaSampleContent, MEDIA_ELEMENTARY_STREAM);
  // The enumerator has moved past both entries, so the second call finds none and must set the
  // count to 0.
  EXPECT_EQ(e->Next(4, entries, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(0, entries, &fetched), E_INVALIDARG);
  EXPECT_EQ(map->EnumPIDMap(nullptr), E_POINTER);
  // A missing list is an error when the count is above zero; with a count of 0 unmapping has
  // nothing to do and succeeds.
  EXPECT_EQ(map->MapPID(3, nullptr, MEDIA_ELEMENTARY_STREAM), E_FAIL);
  EXPECT_EQ(map->UnmapPID(0, nullptr), S_OK);
  EXPECT_EQ(map->UnmapPID(1, nullptr), E_FAIL);

  // Unmapping the last PID empties the map.
  ULONG both[] = {0x101, 0x102};
  ASSERT_EQ(map->UnmapPID(2, both), S_OK);
  EXPECT_TRUE(enumerate(pin).empty());
  // The content kind goes back to 0 along with the last PID.
  EXPECT_EQ(static_cast<CTSDecryptDemuxStreamDataOutputPIN*>(pin.get())->processor().contentKind(), 0u);

  Ref<IAMPushSource> push;
  ASSERT_EQ(pin->QueryInterface(IID_IAMPushSource, push.putVoid()), S_OK);
  ULONG flags = 0;
  EXPECT_EQ(push->GetPushSourceFlags(&flags), S_OK);
  EXPECT_EQ(flags, AM_PUSHSOURCECAPS_NOT_LIVE);
  EXPECT_EQ(push->GetLatency(nullptr), E_NOTIMPL);
}

// These calls address a pin by the id given at creation, while GetPin takes a position; the two
// drift apart once a pin is deleted.
TEST_F(DataPins, CustomSlotsAddressPinsByIdAndIdsStayUnique) {
  CMediaType video(&MEDIATYPE_Video);
  INT a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(demux->CreateDemuxDataOutputPin(const_cast<LPWSTR>(u"A"), &video, &a), S_OK);
  ASSERT_EQ(demux->CreateDemuxDataOutputPin(const_cast<LPWSTR>(u"B"), &video, &b), S_OK);
  ASSERT_EQ(demux->CreateDemuxDataOutputPin(const_cast<LPWSTR>(u"C"), &video, &c), S_OK);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  ASSERT_EQ(demux->DeleteDemuxDataOutputPin(a), S_OK);
  EXPECT_EQ(demux->DeleteDemuxDataOutputPin(a), E_FAIL);
  ASSERT_EQ(demux->CreateDemuxDataOutputPin(const_cast<LPWSTR>(u"D"), &video, &d), S_OK);
  // Two data pins remain after A is deleted, so an id made from their count plus one would be 3,
  // which C still holds. Reusing A's old id would pass.
  EXPECT_NE(d, b);
  EXPECT_NE(d, c);
  // Every pin is still found by position: 3 fixed, then B, C, D.
  auto* base = demux->baseFilter();
  ASSERT_EQ(base->GetPinCount(), 6);
  const char16_t* names[] = {u"B", u"C", u"D"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(base->GetPin(3 + i), nullptr);
    EXPECT_EQ(std::u16string(base->GetPin(3 + i)->Name()), names[i]);
  }
  // The second value does not fit in 16 bits; the pin keeps its low half, 0x0201.
  DWORD pids[] = {0x200, 0x10201};
  EXPECT_EQ(demux->MapPIDToDemuxDataOutputPin(d, 2, pids, MEDIA_MPEG2_PSI), S_OK);
  auto* pinD = static_cast<CTSDecryptDemuxStreamDataOutputPIN*>(base->GetPin(5));
  EXPECT_EQ(pinD->info()->pids, (std::vector<USHORT>{0x200, 0x0201}));
  EXPECT_EQ(demux->MapPIDToDemuxDataOutputPin(d, 2, nullptr, MEDIA_MPEG2_PSI), E_FAIL);
  // No pin has id 99, so even a valid list fails.
  EXPECT_EQ(demux->MapPIDToDemuxDataOutputPin(99, 2, pids, MEDIA_MPEG2_PSI), E_FAIL);
  // Takes no list: all of the pin's PIDs go at once.
  EXPECT_EQ(demux->UnmapPIDFromDemuxDataOutputPin(d), S_OK);
  EXPECT_TRUE(pinD->info()->pids.empty());
  EXPECT_EQ(demux->UnmapPIDFromDemuxDataOutputPin(99), E_FAIL);
}

// Tries the same deletion twice, first with the graph running and then stopped.
TEST(DataPinDeletion, DisconnectsBothEndsWhenStoppedAndRefusesWhileDownstreamRuns) {
  ComScope com;
  StreamGraph graph;
  IPin* video = nullptr;
  auto sink = graph.addDataPin(u"Video", MEDIATYPE_Video, &video);
  ASSERT_TRUE(sink);
  ASSERT_EQ(graph.run(), S_OK);
  EXPECT_EQ(graph.demux->DeleteOutputPin(const_cast<LPWSTR>(u"Video")), VFW_E_NOT_STOPPED);
  // The refused call must leave the pin in place: three fixed pins plus "Video".
  EXPECT_EQ(graph.demux->baseFilter()->GetPinCount(), 4);
  ASSERT_EQ(graph.stop(), S_OK);
  ASSERT_EQ(graph.demux->DeleteOutputPin(const_cast<LPWSTR>(u"Video")), S_OK);
  graph.forgetLinksOf(video);
  EXPECT_EQ(graph.demux->baseFilter()->GetPinCount(), 3);
  Ref<IPin> other;
  // Asked from the sink's side, because removing the pin from the filter does not by itself show
  // that its peer was disconnected.
  EXPECT_EQ(sink->inputPin()->ConnectedTo(other.put()), VFW_E_NOT_CONNECTED);
}

TEST(DataPinMediaType, AcceptsOnlyItsOwnMajorAndSubtype) {
  ComScope com;
  DemuxHandle demux;
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_H264);
  Ref<IPin> pin;
  ASSERT_EQ(demux->CreateOutputPin(&type, const_cast<LPWSTR>(u"Video"), pin.put()), S_OK);
  EXPECT_EQ(pin->QueryAccept(&type), S_OK);
  CMediaType other(&MEDIATYPE_Video);
  other.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  // The major type is the same, so the subtype alone causes the refusal.
  EXPECT_EQ(pin->QueryAccept(&other), S_FALSE);
  auto* data = static_cast<CTSDecryptDemuxStreamDataOutputPIN*>(pin.get());
  CMediaType got;
  // The pin offers a single type: index 0 returns it, index 1 ends the list and a negative index
  // is an error.
  EXPECT_EQ(data->GetMediaType(0, &got), S_OK);
  EXPECT_EQ(got.subtype, MEDIASUBTYPE_H264);
  EXPECT_EQ(data->GetMediaType(1, &got), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(data->GetMediaType(-1, &got), E_INVALIDARG);
  CMediaType audio(&MEDIATYPE_Audio);
  ASSERT_EQ(demux->SetOutputPinMediaType(const_cast<LPWSTR>(u"Video"), &audio), S_OK);
  // A type set on an existing pin must reach its processor too, not just the type the pin reports.
  EXPECT_EQ(data->processor().majorKind(), demux::PinMajorKind::Audio);
}

}  // namespace
}  // namespace demuxtest
