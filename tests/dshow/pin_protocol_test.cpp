// The pin connection protocol and the platform's result codes: media-type agreement (the input
// pin's types first, both sides checked), allocator agreement, streaming checks, and the refusals
// of connect, disconnect and delivery in the wrong state.
#include <gtest/gtest.h>

#include <functional>

#include "platform/com/memory.h"
#include "tests/dshow_kit/fake_clock.h"
#include "tests/dshow_kit/graph.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/dshow_kit/ts_source.h"

namespace {

using dshowkit::FilterSet;
using dshowkit::Ref;
using dshowkit::RecordingSink;
using dshowkit::TsPushSource;

// The Pins fixture gives each test a fresh, unconnected source and sink, and checks for leaks on
// the way out. One table-driven test puts the pair into many states and compares a single result
// code for each; the others follow a working connection through type negotiation, allocator
// agreement, activation, enumeration and joining a graph. Control usually starts with connect(),
// then the filters are run and sample() takes a buffer from the agreed allocator, so sample()
// needs a connected source that is paused or running. memInput() reaches the sink's delivery
// interface directly, which lets a test skip the source's own checks.
CMediaType streamType(const GUID& sub) {
  CMediaType mt(&MEDIATYPE_Stream);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_None);
  return mt;
}

// SetUp and TearDown are also called by hand between the rows of the table test, so each must work
// again after the other.
struct Pins : ::testing::Test {
  void SetUp() override {
    // Read before the filters are created, so that both count above the baseline.
    baseline = CBaseObject::ObjectsActive();
    source = TsPushSource::create();
    sink = RecordingSink::create();
    source->setData(std::vector<BYTE>(188 * 2, 0x47), dshowkit::Chunking::fixed(188));
    source->setEndOfStream(false);
  }
  void TearDown() override {
    // Stopping comes first, since a pin refuses to disconnect while its filter runs. The results
    // are ignored: a test may leave the filters stopped or the pins unconnected already.
    FilterSet({source.get(), sink.get()}).stop();
    dshowkit::disconnectPins(source->outputPin(), sink->inputPin());
    // The fixture's own references have to go before the count, or the two filters would show up
    // as leaks.
    source.reset();
    sink.reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
  }
  // Without `mt` the pins negotiate a type between them; with a full type, just that one is tried.
  HRESULT connect(const AM_MEDIA_TYPE* mt = nullptr) {
    return dshowkit::connectPins(source->outputPin(), sink->inputPin(), mt);
  }
  // A sample from the connection's allocator, with `n` bytes.
  Ref<IMediaSample> sample() {
    Ref<IMediaSample> s;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so needs a void
    // function. A failure is recorded and the caller still gets `s` back.
    EXPECT_EQ(source->pin().GetDeliveryBuffer(s.put(), nullptr, nullptr, 0), S_OK);
    return s;
  }
  // The pointer is borrowed: callers use it without releasing it, and it must not be kept past
  // TearDown, which lets go of the sink.
  IMemInputPin* memInput() {
    IMemInputPin* p = nullptr;
    sink->inputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&p));
    p->Release();  // the filter holds the pin
    return p;
  }

  LONG baseline = 0;
  Ref<TsPushSource> source;
  Ref<RecordingSink> sink;
};

// Each row sets the pins up one way and expects one exact code from one call.
struct CodeCase {
  const char* name;
  // Gets the fixture by reference, does its own preparation and returns the code of the one call
  // under test. It may leave pins connected or filters running, since TearDown undoes both.
  std::function<HRESULT(Pins&)> call;
  HRESULT expected;
};

TEST_F(Pins, AnswersEachCaseWithThePlatformCode) {
  const CodeCase cases[] = {
      {"Receive on an unconnected pin", [](Pins& t) {
         // With no connection there is no agreed allocator, so this row sizes and commits the
         // input pin's own one to have a real sample to send.
         Ref<IMemAllocator> own;
         EXPECT_EQ(t.memInput()->GetAllocator(own.put()), S_OK);
         // One buffer of 188 bytes, alignment 1, no prefix.
         ALLOCATOR_PROPERTIES want{1, 188, 1, 0}, actual{};
         own->SetProperties(&want, &actual);
         own->Commit();
         Ref<IMediaSample> s;
         own->GetBuffer(s.put(), nullptr, nullptr, 0);
         HRESULT hr = t.memInput()->Receive(s.get());
         // The buffer goes back before Decommit, so no sample is outstanding when the allocator is
         // asked to free its memory.
         s.reset();
         own->Decommit();
         return hr;
       }, VFW_E_NOT_CONNECTED},
      {"Receive on a stopped filter's pin", [](Pins& t) {
         t.connect();
         t.source->Pause();  // commits the allocator: the sink stays stopped
         auto s = t.sample();
         return t.memInput()->Receive(s.get());
       }, VFW_E_WRONG_STATE},
      {"Receive while flushing", [](Pins& t) {
         t.connect();
         FilterSet({t.source.get(), t.sink.get()}).run();
         // The flush is started on the input pin alone; the source knows nothing of it and still
         // hands out a buffer on the next line. S_FALSE is a success code, so a caller testing
         // with FAILED would miss the refusal.
         t.sink->inputPin()->BeginFlush();
         auto s = t.sample();
         return t.memInput()->Receive(s.get());
       }, S_FALSE},
      {"Receive after a refused type change", [](Pins& t) {
         t.connect();
         FilterSet({t.source.get(), t.sink.get()}).run();
         auto s = t.sample();
         CMediaType video(&MEDIATYPE_Video);
         // A media type attached to a sample announces a format change from that sample on. The
         // sink refuses video, and the refusal sticks: the next sample carries no type at all and
         // still gets a runtime error.
         s->SetMediaType(&video);
         EXPECT_EQ(t.memInput()->Receive(s.get()), VFW_E_INVALIDMEDIATYPE);
         auto s2 = t.sample();
         return t.memInput()->Receive(s2.get());
       }, VFW_E_RUNTIME_ERROR},
      {"Deliver from an unconnected pin", [](Pins& t) { return t.source->pin().Deliver(nullptr); },
       VFW_E_NOT_CONNECTED},
      {"EndOfStream downstream from an unconnected pin",
       [](Pins& t) { return t.source->pin().DeliverEndOfStream(); }, VFW_E_NOT_CONNECTED},
      {"GetDeliveryBuffer without an allocator", [](Pins& t) {
         IMediaSample* s = nullptr;
         return t.source->pin().GetDeliveryBuffer(&s, nullptr, nullptr, 0);
       }, VFW_E_NO_ALLOCATOR},
      {"GetDeliveryBuffer while stopped", [](Pins& t) {
         // Connecting agrees on an allocator but leaves it uncommitted, so the code differs from
         // that of the unconnected row above.
         t.connect();
         IMediaSample* s = nullptr;
         return t.source->pin().GetDeliveryBuffer(&s, nullptr, nullptr, 0);
       }, VFW_E_NOT_COMMITTED},
      {"Connect twice", [](Pins& t) {
         t.connect();
         return t.connect();
       }, VFW_E_ALREADY_CONNECTED},
      {"ReceiveConnection on a connected input", [](Pins& t) {
         t.connect();
         auto other = TsPushSource::create();
         // The type is one the sink would take, so the existing connection is the one reason left
         // to refuse.
         CMediaType mt = streamType(MEDIASUBTYPE_MPEG2_TRANSPORT);
         return t.sink->inputPin()->ReceiveConnection(other->outputPin(), &mt);
       }, VFW_E_ALREADY_CONNECTED},
      {"Connect while the filter runs", [](Pins& t) {
         // The source alone runs; the sink stays stopped, and the connection is still refused.
         t.source->Run(0);
         return t.connect();
       }, VFW_E_NOT_STOPPED},
      {"Disconnect while the filter runs", [](Pins& t) {
         t.connect();
         t.source->Run(0);
         return t.source->outputPin()->Disconnect();
       }, VFW_E_NOT_STOPPED},
      {"Disconnect an unconnected pin", [](Pins& t) { return t.source->outputPin()->Disconnect(); }, S_FALSE},
      {"Output to output", [](Pins& t) {
         auto other = TsPushSource::create();
         return t.source->outputPin()->Connect(other->outputPin(), nullptr);
       }, VFW_E_INVALID_DIRECTION},
      {"No type both sides accept", [](Pins& t) {
         // The sink now takes video alone, while the source offers a transport stream. No type was
         // given, so the search runs out of candidates and reports that, not the refusal of a
         // particular type.
         t.sink->accept(MEDIATYPE_Video);
         return t.connect();
       }, VFW_E_NO_ACCEPTABLE_TYPES},
      {"A given full type the input refuses", [](Pins& t) {
         // The caller's type has major type, subtype and format all set, so it is tried as it
         // stands with no search for another; its refusal has a code of its own.
         t.sink->accept(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM);
         CMediaType mt = streamType(MEDIASUBTYPE_MPEG2_TRANSPORT);
         return t.connect(&mt);
       }, VFW_E_TYPE_NOT_ACCEPTED},
      {"A given full type the output refuses", [](Pins& t) {
         // The sink keeps its default setting here; the source is the side that turns a program
         // stream down.
         CMediaType mt = streamType(MEDIASUBTYPE_MPEG2_PROGRAM);
         return t.connect(&mt);
       }, VFW_E_TYPE_NOT_ACCEPTED},
      {"ConnectedTo when unconnected", [](Pins& t) {
         // Starts from a non-null pointer that is never dereferenced, so the row can tell whether
         // ConnectedTo cleared it. A pointer left as it was turns the result into E_FAIL and fails
         // the row.
         IPin* p = reinterpret_cast<IPin*>(&t);
         HRESULT hr = t.sink->inputPin()->ConnectedTo(&p);
         return p == nullptr ? hr : E_FAIL;
       }, VFW_E_NOT_CONNECTED},
      {"ConnectionMediaType when unconnected", [](Pins& t) {
         AM_MEDIA_TYPE mt{};
         return t.source->outputPin()->ConnectionMediaType(&mt);
       }, VFW_E_NOT_CONNECTED},
      {"Input-side call on an output pin", [](Pins& t) { return t.source->outputPin()->EndOfStream(); },
       E_UNEXPECTED},
      {"Type past the last", [](Pins& t) {
         CMediaType mt;
         // The source has a single type at index 0, so index 1 is the first past the end. The
         // answer is a success code, which means a loop over the types must compare with S_OK.
         return t.source->pin().GetMediaType(1, &mt);
       }, VFW_S_NO_MORE_ITEMS},
      {"QueryAccept of a refused type", [](Pins& t) {
         CMediaType mt(&MEDIATYPE_Audio);
         return t.source->outputPin()->QueryAccept(&mt);
       }, S_FALSE},
      {"FindPin of an unknown name", [](Pins& t) {
         IPin* p = nullptr;
         return t.source->FindPin(u"Nope", &p);
       }, VFW_E_NOT_FOUND},
      {"Commit of an allocator without sizes", [](Pins& t) {
         Ref<IMemAllocator> a;
         // A newly asked-for allocator has had no SetProperties call, so it has neither a buffer
         // count nor a size to commit.
         t.memInput()->GetAllocator(a.put());
         return a->Commit();
       }, VFW_E_SIZENOTSET},
  };
  // The fixture set up the first case; each case is torn down (and checked for leaks) and the
  // next one set up fresh.
  for (const auto& c : cases) {
    // Names the row in failures raised inside its lambda or by the leak check in TearDown, too.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(*this), c.expected) << c.name;
    // Ending each round with SetUp also leaves a fresh pair for the TearDown that gtest itself
    // runs after the last row.
    TearDown();
    SetUp();
  }
}

TEST_F(Pins, NegotiationOffersTheInputPinsTypesFirstAndChecksBothSides) {
  // The sink takes any stream subtype, so if the program stream is dropped, the source must have
  // dropped it.
  sink->accept(MEDIATYPE_Stream);
  sink->propose({streamType(MEDIASUBTYPE_MPEG2_PROGRAM), streamType(MEDIASUBTYPE_MPEG2_TRANSPORT)});
  ASSERT_EQ(connect(), S_OK);
  // The program-stream type failed the source's check, so the sink was never asked about it;
  // the transport type passed both.
  const auto checked = sink->checkedTypes();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].subtype, MEDIASUBTYPE_MPEG2_TRANSPORT);
  AM_MEDIA_TYPE a{}, b{};
  // Each call fills a structure that the caller then owns, including any format block; the two
  // FreeMediaType calls below release it.
  ASSERT_EQ(source->outputPin()->ConnectionMediaType(&a), S_OK);
  ASSERT_EQ(sink->inputPin()->ConnectionMediaType(&b), S_OK);
  EXPECT_TRUE(CMediaType(a) == CMediaType(b));
  FreeMediaType(a);
  FreeMediaType(b);
  Ref<IPin> peer;
  ASSERT_EQ(sink->inputPin()->ConnectedTo(peer.put()), S_OK);
  EXPECT_EQ(peer.get(), source->outputPin());
}

TEST_F(Pins, AllocatorAgreementHonoursTheInputRequirementsAndUsesItsAllocator) {
  // The sink wants 6 buffers of 4000 bytes aligned to 16, the source 2 of 188. The agreement has
  // to satisfy both, so the sink's larger numbers win.
  sink->requireAllocator({6, 4000, 16, 0});
  source->setBuffers(2, 188);
  ASSERT_EQ(connect(), S_OK);
  Ref<IMemAllocator> inputs;
  ASSERT_EQ(memInput()->GetAllocator(inputs.put()), S_OK);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(inputs->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 6);
  // Checked as a lower bound, since an allocator may give more than it was asked for.
  EXPECT_GE(props.cbBuffer, 4000);
  EXPECT_EQ(props.cbAlign, 16);
  // Running commits that very allocator: a buffer comes from it.
  ASSERT_EQ(FilterSet({source.get(), sink.get()}).run(), S_OK);
  auto s = sample();
  EXPECT_GE(s->GetSize(), 4000);
}

TEST_F(Pins, StateChangesActivateOnlyConnectedPinsAndKeepTheClock) {
  // Unconnected: pausing commits nothing and succeeds.
  EXPECT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(source->Stop(), S_OK);
  ASSERT_EQ(connect(), S_OK);
  FilterSet g({source.get(), sink.get()});
  // Runs both filters, with 5000 as the stream's start time.
  ASSERT_EQ(g.run(5000), S_OK);
  FILTER_STATE state;
  ASSERT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  auto s = sample();  // committed by Active
  // The buffer goes back before the stop, so nothing is outstanding when the allocator is
  // decommitted.
  s.reset();
  ASSERT_EQ(g.stop(), S_OK);
  IMediaSample* none = nullptr;
  // The pins are still connected after the stop, so the refusal comes from the decommitted
  // allocator and not from a missing one.
  EXPECT_EQ(source->pin().GetDeliveryBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST_F(Pins, InfoAndEnumerationReferenceTheFilter) {
  PIN_INFO info{};
  ASSERT_EQ(sink->inputPin()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(sink.get()));
  EXPECT_EQ(std::u16string(info.achName), u"In");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  // QueryPinInfo adds a reference to the filter it reports. Kept, it would hold the sink past
  // TearDown and fail the leak check.
  info.pFilter->Release();

  Ref<IEnumPins> pins;
  ASSERT_EQ(source->EnumPins(pins.put()), S_OK);
  IPin* got[2] = {};
  ULONG fetched = 0;
  // Two pins are asked for and one exists: S_FALSE says the request was not filled, and `fetched`
  // says how many entries are valid and need a release.
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], source->outputPin());
  got[0]->Release();
  pins->Reset();
  // Skipping the one pin succeeds and leaves the enumerator at its end, so the Next that follows
  // finds nothing.
  EXPECT_EQ(pins->Skip(1), S_OK);
  EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);

  Ref<IPin> found;
  // The name looked up here is the pin's identifier, the same string QueryId returns further down.
  ASSERT_EQ(source->FindPin(u"TS Out", found.put()), S_OK);
  EXPECT_EQ(found.get(), source->outputPin());

  Ref<IEnumMediaTypes> types;
  ASSERT_EQ(source->outputPin()->EnumMediaTypes(types.put()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(types->Next(1, &mt, &fetched), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MPEG2_TRANSPORT);
  // Next allocated the structure, so DeleteMediaType has to free it as well as its contents.
  DeleteMediaType(mt);
  EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);

  // A changed type list puts an older enumerator out of step.
  Ref<IEnumMediaTypes> sinkTypes;
  ASSERT_EQ(sink->inputPin()->EnumMediaTypes(sinkTypes.put()), S_OK);
  // The enumerator was made before this call and still belongs to the old list. It refuses to go
  // on until Reset brings it up to date, after which it returns the newly proposed type.
  sink->propose({streamType(MEDIASUBTYPE_MPEG2_TRANSPORT)});
  EXPECT_EQ(sinkTypes->Next(1, &mt, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(sinkTypes->Reset(), S_OK);
  ASSERT_EQ(sinkTypes->Next(1, &mt, &fetched), S_OK);
  DeleteMediaType(mt);

  LPWSTR id = nullptr;
  ASSERT_EQ(source->outputPin()->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"TS Out");
  CoTaskMemFree(id);

  CLSID clsid{};
  ASSERT_EQ(source->GetClassID(&clsid), S_OK);
  EXPECT_NE(clsid, GUID_NULL);
}

// Just enough of a graph for a filter to join: its name, its event sink.
class FakeGraph final : public IFilterGraph, public IMediaEventSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // Both bases derive from IUnknown, so one of them must always answer for it; COM identity
    // depends on getting the same pointer each time.
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) *ppv = static_cast<IFilterGraph*>(this);
    else if (riid == IID_IMediaEventSink) *ppv = static_cast<IMediaEventSink*>(this);
    else return (*ppv = nullptr), E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Counts without deleting, since the graph lives on the test's stack. With a start at 0, `refs`
  // is exactly the number of references others hold.
  ULONG Release() override { return --refs; }
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
  // Keeps the code and the second parameter for the test to compare; the first parameter is
  // dropped.
  HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    lastCode = code;
    lastParam2 = p2;
    return S_OK;
  }
  ULONG refs = 0;
  LONG lastCode = 0;
  LONG_PTR lastParam2 = 0;
};

TEST_F(Pins, JoinFilterGraphKeepsTheNameAndNoReferenceAndSyncSourceIsReferenced) {
  FakeGraph graph;
  ASSERT_EQ(source->JoinFilterGraph(&graph, u"Source"), S_OK);
  EXPECT_EQ(graph.refs, 0u) << "a filter must not keep its graph alive";
  FILTER_INFO info{};
  ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  EXPECT_EQ(std::u16string(info.achName), u"Source");
  // QueryFilterInfo adds a reference to the graph, which the caller has to give back.
  info.pGraph->Release();
  ASSERT_EQ(source->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  EXPECT_EQ(graph.lastCode, EC_COMPLETE);
  // The test passed 0 as the second parameter, yet the graph received the filter's IBaseFilter
  // pointer: for EC_COMPLETE the filter puts itself in as the sender.
  EXPECT_EQ(graph.lastParam2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(source.get())));

  // Leaving the graph clears the name and the event sink as well, so the later NotifyEvent has
  // nobody to tell and returns E_NOTIMPL.
  ASSERT_EQ(source->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(source->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);

  Ref<IReferenceClock> none;
  ASSERT_EQ(source->GetSyncSource(none.put()), S_OK);
  EXPECT_EQ(none.get(), nullptr);

  auto clock = dshowkit::FakeReferenceClock::create();
  // COM offers no call that just reads a count, so an AddRef and Release pair is used for the
  // number Release returns.
  auto references = [&] {
    clock->AddRef();
    return clock->Release();
  };
  const ULONG before = references();
  ASSERT_EQ(FilterSet({source.get(), sink.get()}).setSyncSource(clock.get()), S_OK);
  // One reference from the source and one from the sink: a count of 1 before becomes 3.
  EXPECT_EQ(references(), before + 2);
  Ref<IReferenceClock> got;
  ASSERT_EQ(sink->GetSyncSource(got.put()), S_OK);
  EXPECT_EQ(got.get(), static_cast<IReferenceClock*>(clock.get()));
  // This reference has to go before the final count, or the clock would seem to be still held by a
  // filter.
  got.reset();
  ASSERT_EQ(FilterSet({source.get(), sink.get()}).setSyncSource(nullptr), S_OK);
  EXPECT_EQ(references(), before);
}

}  // namespace
