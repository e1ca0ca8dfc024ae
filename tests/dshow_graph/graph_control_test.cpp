// Running graphs through the graph manager: a source feeding two sinks through the infinite tee
// (every sample, in order, to both; pause, run, stop, flush), the order of state changes, the
// transition that completes later, the event queue with its EC_COMPLETE count, the clock the
// graph picks and lets go of, and forwarding of IBasicAudio.
#include <gtest/gtest.h>

#include "platform/dshow/filter_graph.h"
#include "platform/dshow/standard_filters.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"
#include "tests/dshow_graph/graph_support.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/dshow_kit/ts_source.h"

namespace graphtest {
namespace {

using dshowkit::Chunking;
using dshowkit::RecordingSink;
using dshowkit::TsPushSource;

using GraphControl = GraphTest;

// A source, an infinite tee and two recording sinks for one graph. The parts exist as soon as the
// struct does, so a test can set up data and buffers first and then call build(), which adds and
// connects them. The graph pointer is borrowed: the test's own reference must outlive this
// struct's use.
struct TeeGraph {
  explicit TeeGraph(IGraphBuilder* g) : graph(g) {
    // The result isn't checked here, as ASSERT macros cannot be used in a constructor. If creation
    // fails, tee stays null and the AddFilter call in build() reports it.
    CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.putVoid());
  }
  void build() {
    ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(tee.get(), u"Tee"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink1.get(), u"Sink 1"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink2.get(), u"Sink 2"), S_OK);
    // The order of the three connections matters: the tee's input comes first so its outputs have
    // a type to offer, and Output2 comes into being once Output1 is taken.
    ASSERT_EQ(graph->Connect(source->outputPin(), findPin(tee.get(), u"Input").get()), S_OK);
    ASSERT_EQ(graph->Connect(findPin(tee.get(), u"Output1").get(), sink1->inputPin()), S_OK);
    ASSERT_EQ(graph->Connect(findPin(tee.get(), u"Output2").get(), sink2->inputPin()), S_OK);
    // Until build() has come this far control is null, so state() and the calls that change state
    // have to wait for it.
    control = dshow::queryInterface<IMediaControl>(graph, IID_IMediaControl);
  }
  // A timeout of 0 asks without waiting, so S_OK also means that the last transition is complete.
  // The start value of -1 is no filter state, so an answer that was never filled in cannot pass
  // for one.
  OAFilterState state() {
    OAFilterState fs = -1;
    EXPECT_EQ(control->GetState(0, &fs), S_OK);
    return fs;
  }

  // A plain pointer without a reference: the struct neither keeps the graph alive nor lets it go.
  IGraphBuilder* graph;
  dshowkit::Ref<TsPushSource> source = TsPushSource::create();
  dshow::ComPtr<IBaseFilter> tee;
  dshowkit::Ref<RecordingSink> sink1 = RecordingSink::create();
  dshowkit::Ref<RecordingSink> sink2 = RecordingSink::create();
  dshow::ComPtr<IMediaControl> control;
};

TEST_F(GraphControl, TeeDeliversEverySampleInOrderToBothSinks) {
  auto graph = newGraph();
  TeeGraph g(graph.get());
  // 188 * 300 + 17 gives 56417 bytes. The 17 extra bytes keep the data from ending on a whole
  // packet, and the uneven chunk sizes do the same for the samples.
  const auto data = pattern(188 * 300 + 17);
  // Buffer sizes are agreed as the pins connect.
  g.source->setData(data, Chunking::list({188, 376, 1000, 5}));
  // Three buffers have to carry the whole stream, so they must come back from both sinks and be
  // used again. A branch that kept its samples would stall the source.
  g.source->setBuffers(3);
  g.build();
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.state(), State_Running);
  // Samples flow on the source's own thread. The join comes before the sinks are read, so their
  // records are complete and no longer changing.
  g.source->startStreaming();
  ASSERT_EQ(g.source->joinStreaming(), S_OK);
  // The expected count comes from cutting the same length with the same list, so the test checks
  // that samples arrive undivided and unmerged, not just that the bytes add up.
  const std::size_t chunks = Chunking::list({188, 376, 1000, 5}).cut(data.size()).size();
  for (RecordingSink* sink : {g.sink1.get(), g.sink2.get()}) {
    EXPECT_EQ(sink->bytes(), data);
    EXPECT_EQ(sink->sampleCount(), chunks);
    EXPECT_EQ(sink->endOfStreamCount(), 1);
  }
  EXPECT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(g.state(), State_Stopped);
}

TEST_F(GraphControl, ABranchJoinsAndLeavesARunningTeeWhileTheOtherGoesOn) {
  auto graph = newGraph();
  auto source = TsPushSource::create();
  auto live = RecordingSink::create();
  auto joining = RecordingSink::create();
  dshow::ComPtr<IBaseFilter> tee;
  // The graph is put together by hand because TeeGraph would connect both outputs at once, while
  // here the second stays free until the graph is running.
  ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.putVoid()), S_OK);
  ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(tee.get(), u"Tee"), S_OK);
  ASSERT_EQ(graph->AddFilter(live.get(), u"Live"), S_OK);
  ASSERT_EQ(graph->Connect(source->outputPin(), findPin(tee.get(), u"Input").get()), S_OK);
  ASSERT_EQ(graph->Connect(findPin(tee.get(), u"Output1").get(), live->inputPin()), S_OK);
  auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
  auto chain = dshow::queryInterface<IFilterChain>(graph.get(), IID_IFilterChain);
  ASSERT_TRUE(control && chain);
  // Data is delivered in three separate parts, so the source must not end the stream after the
  // first; the later parts would otherwise follow an end of stream.
  source->setEndOfStream(false);
  source->setBuffers(2);
  ASSERT_EQ(control->Run(), S_OK);
  // Three parts of 1880 bytes, or ten samples each, with different pattern arguments, so the
  // recorded bytes tell which parts a sink was given.
  const auto before = pattern(188 * 10, 1), during = pattern(188 * 10, 2), after = pattern(188 * 10, 3);
  source->setData(before, Chunking::fixed(188));
  ASSERT_EQ(source->deliverAll(), S_OK);

  // A filter added to the running graph, connected to the tee and brought to the graph's state.
  ASSERT_EQ(graph->AddFilter(joining.get(), u"Joining"), S_OK);
  ASSERT_EQ(graph->Connect(findPin(tee.get(), u"Output2").get(), joining->inputPin()), S_OK);
  ASSERT_EQ(chain->StartChain(joining.get(), nullptr), S_OK);
  // The variable starts as State_Stopped, so the check for State_Running passes just if GetState
  // really fills it in.
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(joining->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  source->setData(during, Chunking::fixed(188));
  ASSERT_EQ(source->deliverAll(), S_OK);
  // Exact equality rules out both leftovers from the part before the join and a loss at the start
  // of the new branch.
  EXPECT_EQ(joining->bytes(), during);

  // Taken out again, stopped: its branch goes, the buffers the live branch uses stay committed.
  ASSERT_EQ(chain->RemoveChain(joining.get(), nullptr), S_OK);
  // RemoveChain does three things, checked in turn: it stops the filter, breaks its connection to
  // the tee, and takes it out of the graph, so that its name is no longer found.
  EXPECT_EQ(joining->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  dshow::ComPtr<IPin> peer;
  EXPECT_EQ(findPin(tee.get(), u"Output2")->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
  dshow::ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"Joining", found.put()), VFW_E_NOT_FOUND);
  source->setData(after, Chunking::fixed(188));
  ASSERT_EQ(source->deliverAll(), S_OK);
  // The live branch must hold all three parts without a gap, 3 * 1880 = 5640 bytes. A tee that
  // held up or dropped data while the other branch came or went would show here.
  std::vector<BYTE> all = before;
  all.insert(all.end(), during.begin(), during.end());
  all.insert(all.end(), after.begin(), after.end());
  EXPECT_EQ(live->bytes(), all);
  EXPECT_EQ(joining->bytes(), during);
  // A filter of the running graph cannot be removed, nor a chain of filters not in it.
  EXPECT_EQ(graph->RemoveFilter(live.get()), VFW_E_NOT_STOPPED);
  // The sink was taken out above, so it now counts as foreign to the graph although it was once
  // part of it.
  EXPECT_EQ(chain->StartChain(joining.get(), nullptr), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphControl, ABranchThatRefusesDataDoesNotStopTheOther) {
  auto graph = newGraph();
  TeeGraph g(graph.get());
  const auto data = pattern(188 * 20);
  g.source->setData(data, Chunking::fixed(188));
  g.build();
  g.sink1->failWith(E_FAIL, -1, 5);  // the first branch fails after five samples
  ASSERT_EQ(g.control->Run(), S_OK);
  // S_OK here means the tee keeps the first branch's error to itself. If it passed the error up,
  // the source would see a failed delivery and the second sink would miss the rest.
  ASSERT_EQ(g.source->deliverAll(), S_OK);
  EXPECT_EQ(g.sink1->sampleCount(), 5u);
  // The healthy branch gets all 20 samples, 3760 bytes, against the five of the failing one.
  EXPECT_EQ(g.sink2->bytes(), data);
  ASSERT_EQ(g.control->Stop(), S_OK);
}

TEST_F(GraphControl, PausesRunsStopsAndFlushes) {
  auto graph = newGraph();
  TeeGraph g(graph.get());
  g.build();
  g.source->setData(pattern(188 * 10), Chunking::fixed(188));
  ASSERT_EQ(g.control->Pause(), S_OK);
  EXPECT_EQ(g.state(), State_Paused);
  // These ten samples are the whole delivery of this test that succeeds, so the counts checked
  // after the flush and after the stop must both be 10.
  ASSERT_EQ(g.source->deliverAll(), S_OK);  // a paused graph takes data (it cues)
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.state(), State_Running);
  // Going back to pause and on to run again must work without passing through stop, with the sinks
  // keeping what they have recorded.
  ASSERT_EQ(g.control->Pause(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);

  // A flush from the source reaches both branches.
  EXPECT_EQ(g.source->pin().DeliverBeginFlush(), S_OK);
  EXPECT_EQ(g.source->pin().DeliverEndFlush(), S_OK);
  // The new segment follows the end of the flush, as a source does after a seek: sent earlier, it
  // would fall inside the flush. Each of the three calls must reach each sink once, not once per
  // branch of the tee.
  EXPECT_EQ(g.source->pin().DeliverNewSegment(0, 1000, 1.0), S_OK);
  for (RecordingSink* sink : {g.sink1.get(), g.sink2.get()}) {
    EXPECT_EQ(sink->sampleCount(), 10u);
    EXPECT_EQ(sink->beginFlushCount(), 1);
    EXPECT_EQ(sink->endFlushCount(), 1);
    EXPECT_EQ(sink->newSegmentCount(), 1);
  }

  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(g.state(), State_Stopped);
  // Stopped: the buffers are gone, nothing more flows.
  EXPECT_TRUE(FAILED(g.source->deliverAll()));
  // The sink's count has to stay at 10, which shows that the refused delivery didn't get a sample
  // through before it failed.
  EXPECT_EQ(g.sink1->sampleCount(), 10u);
}

TEST_F(GraphControl, ChangesStateDownstreamFirst) {
  // The three probes write into one shared log, so the order of calls across filters can be
  // compared, not just the order within each.
  auto log = std::make_shared<ProbeLog>();
  // The two flags are the input and the output pin: A has just an output, B has both, C has just
  // an input, which makes the chain A to B to C.
  auto a = ProbeFilter::create("A", log, {false, true});
  auto b = ProbeFilter::create("B", log, {true, true});
  auto c = ProbeFilter::create("C", log, {true, false});
  auto graph = newGraph();
  // Added in an order unrelated to the stream.
  ASSERT_EQ(graph->AddFilter(b.get(), u"B"), S_OK);
  ASSERT_EQ(graph->AddFilter(c.get(), u"C"), S_OK);
  ASSERT_EQ(graph->AddFilter(a.get(), u"A"), S_OK);
  ASSERT_EQ(graph->Connect(a->out(), b->in()), S_OK);
  ASSERT_EQ(graph->Connect(b->out(), c->in()), S_OK);
  auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);
  // Run on a stopped graph goes through pause: the whole graph is paused first, then run, each
  // pass from C up to A. Filters that receive are thus ready before those that send.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"C.Pause", "B.Pause", "A.Pause", "C.Run", "B.Run", "A.Run"}));
  ASSERT_EQ(control->Stop(), S_OK);
  // The earlier take() emptied the log, so just the calls made by Stop appear. Stopping a running
  // graph also pauses the filters first, again from the sink upwards.
  EXPECT_EQ(log->take(),
            (std::vector<std::string>{"C.Pause", "B.Pause", "A.Pause", "C.Stop", "B.Stop", "A.Stop"}));
  // Every filter runs on the same stream time base.
  EXPECT_EQ(a->startTime(), c->startTime());
}

TEST_F(GraphControl, ATransitionThatCompletesLaterAnswersSFalse) {
  ProbeFilter::Options slow;
  slow.output = false;
  // With slowCue the probe's pause stays incomplete until cue() is called, as with a renderer that
  // waits for its first sample.
  slow.slowCue = true;
  auto renderer = ProbeFilter::create("R", nullptr, slow);
  auto graph = newGraph();
  ASSERT_EQ(graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
  auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
  // S_FALSE is a success code: the change has been accepted but isn't finished. Callers that test
  // for S_OK alone would take it for a failure.
  EXPECT_EQ(control->Run(), S_FALSE);
  OAFilterState fs = -1;
  // With a timeout of 0 this polls and must answer at once. After cue() the same question with up
  // to 1000 ms to wait finds the transition complete.
  EXPECT_EQ(control->GetState(0, &fs), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(fs, State_Running);  // the state the graph is going to
  renderer->cue();
  EXPECT_EQ(control->GetState(1000, &fs), S_OK);
  EXPECT_EQ(fs, State_Running);
  // Asked again for the state it is already in, the graph now answers S_OK, as no transition is
  // pending.
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphControl, SendsOneCompleteWhenEveryRendererHasFinished) {
  auto graph = newGraph();
  auto source1 = TsPushSource::create();
  auto source2 = TsPushSource::create();
  // Null renderers are used in place of the recording sinks because they report EC_COMPLETE at the
  // end of the stream, and the graph counts those reports.
  auto renderer1 = newFilter(CLSID_NullRenderer);
  auto renderer2 = newFilter(CLSID_NullRenderer);
  ASSERT_EQ(graph->AddFilter(source1.get(), u"Source 1"), S_OK);
  ASSERT_EQ(graph->AddFilter(source2.get(), u"Source 2"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer1.get(), u"Renderer 1"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer2.get(), u"Renderer 2"), S_OK);
  // Each Render takes the next free renderer in graph order, so source 1 ends at renderer 1. The
  // last part of the test relies on that pairing.
  ASSERT_EQ(graph->Render(source1->outputPin()), S_OK);
  ASSERT_EQ(graph->Render(source2->outputPin()), S_OK);
  source1->setData(pattern(188 * 4), Chunking::fixed(188));
  source2->setData(pattern(188 * 4), Chunking::fixed(188));
  auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
  auto events = dshow::queryInterface<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
  OAEVENT handle = 0;
  // The event handle belongs to the graph, so the test waits on it but doesn't close it.
  ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // Nothing can complete in a stopped graph, so the wait is refused at once with its own code,
  // apart from the E_ABORT that a timeout gives.
  EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);

  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(source1->deliverAll(), S_OK);
  // The waits use a timeout of 0, so the test expects each event to be there as soon as deliverAll
  // returns. E_ABORT stands for an empty queue.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);  // one renderer still playing
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_TIMEOUT);
  EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
  ASSERT_EQ(source2->deliverAll(), S_OK);
  // The handle follows the queue: signaled while an event is waiting, and unsignaled again, as
  // checked below, once the last one has been taken out.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_OBJECT_0);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // For EC_COMPLETE the first parameter is the result of the stream, so S_OK means it ended
  // normally. FreeEventParams is due for each event fetched, whether or not its parameters hold
  // anything.
  EXPECT_EQ(p1, S_OK);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_TIMEOUT);
  // The completion is remembered apart from the queue: the event has already been fetched, yet the
  // wait still succeeds and still names EC_COMPLETE.
  EXPECT_EQ(events->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  // Without the default handling every renderer's own EC_COMPLETE reaches the program.
  ASSERT_EQ(control->Stop(), S_OK);
  ASSERT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(source1->deliverAll(), S_OK);
  // Just the first source has delivered, so under the default handling the queue would still be
  // empty. Now the event is there without waiting for renderer 2.
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // The second parameter names the sender by its IBaseFilter pointer. The comparison is of raw
  // values, so it must be that interface of the filter and no other.
  EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(renderer1.get()));
  ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphControl, GetEventTimesOutInVirtualTime) {
  win32::VirtualClock clock;
  // The virtual clock is in place before the graph is made, and is taken away after the graph and
  // its interfaces are released, since locals go in reverse order.
  win32::ScopedClock scoped(clock);
  // With automatic advance a wait moves the clock on by itself. The five second timeout below
  // passes without five seconds of real time.
  clock.setAutoAdvance(true);
  auto graph = newGraph();
  auto events = dshow::queryInterface<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  const auto before = win32::monotonicNow();
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 5000), E_ABORT);
  // The difference is in clock ticks, hence the factor. At least 5000 ms must have passed: an
  // E_ABORT returned at once would fail here.
  EXPECT_GE(win32::monotonicNow() - before, 5000 * win32::kTicksPerMs);
  // With notifications off nothing is queued.
  EXPECT_EQ(events->SetNotifyFlags(2), E_INVALIDARG);
  EXPECT_EQ(events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
  auto sink = dshow::queryInterface<IMediaEventSink>(graph.get(), IID_IMediaEventSink);
  // The sender still gets S_OK, so a filter can't tell that its event was dropped. The empty queue
  // below shows that it was.
  EXPECT_EQ(sink->Notify(EC_ERRORABORT, E_FAIL, 0), S_OK);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
}

TEST_F(GraphControl, PicksAFilterThatIsAClockAndLetsItGoAtTeardown) {
  auto log = std::make_shared<ProbeLog>();
  ProbeFilter::Options clockOptions;
  clockOptions.output = false;
  clockOptions.clock = true;
  // Both probes are made outside the block, so they outlive the graph and can be asked for their
  // clock after it has gone.
  auto renderer = ProbeFilter::create("R", log, clockOptions);
  auto source = ProbeFilter::create("S", log, {false, true});
  {
    auto graph = newGraph();
    ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
    ASSERT_EQ(graph->Connect(source->out(), renderer->in()), S_OK);
    auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
    // No clock was set before this, so the graph has to choose one as it leaves the stopped state,
    // and it hands the choice to both filters.
    ASSERT_EQ(control->Pause(), S_OK);
    // The filter has several base classes, so the cast is needed to get the address of its
    // IReferenceClock part, which is what clock() and GetSyncSource return.
    IReferenceClock* itself = static_cast<IReferenceClock*>(renderer.get());
    EXPECT_EQ(renderer->clock(), itself);  // the clock filter holds itself as its sync source
    EXPECT_EQ(source->clock(), itself);
    auto mediaFilter = dshow::queryInterface<IMediaFilter>(graph.get(), IID_IMediaFilter);
    // This reference is released at the end of the block, along with the other interfaces taken
    // from the graph, so the teardown is not held up by the test.
    ComPtr<IReferenceClock> chosen;
    ASSERT_EQ(mediaFilter->GetSyncSource(chosen.put()), S_OK);
    EXPECT_EQ(chosen.get(), itself);
    ASSERT_EQ(control->Stop(), S_OK);
  }
  // The graph handed every filter a NULL clock before letting go, so nothing holds the renderer.
  EXPECT_EQ(renderer->clock(), nullptr);
  EXPECT_EQ(source->clock(), nullptr);
}

TEST_F(GraphControl, UsesTheSystemClockOrNoneAsTold) {
  auto source = ProbeFilter::create("S", nullptr, {false, true});
  auto renderer = ProbeFilter::create("R", nullptr, {true, false});
  auto graph = newGraph();
  ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
  ASSERT_EQ(graph->Connect(source->out(), renderer->in()), S_OK);
  auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
  auto mediaFilter = dshow::queryInterface<IMediaFilter>(graph.get(), IID_IMediaFilter);

  // Neither probe is a clock, so the graph falls back on the system clock, and both filters must
  // be given the same object.
  ASSERT_EQ(control->Run(), S_OK);
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(mediaFilter->GetSyncSource(clock.put()), S_OK);
  ASSERT_TRUE(clock);
  EXPECT_EQ(source->clock(), clock.get());
  EXPECT_EQ(renderer->clock(), clock.get());
  // The clock can be changed just while the graph is stopped, since running filters time their
  // samples against it. The same call succeeds after Stop.
  EXPECT_EQ(mediaFilter->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control->Stop(), S_OK);

  // A null clock set on purpose is remembered as a choice: the Run that follows must not pick a
  // default one again.
  ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(source->clock(), nullptr);
  ASSERT_EQ(control->Run(), S_OK);  // runs without a clock
  EXPECT_EQ(renderer->clock(), nullptr);
  ASSERT_EQ(control->Stop(), S_OK);
  clock.reset();

  // A filter added later gets the graph's clock.
  ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
  auto late = ProbeFilter::create("L", nullptr, {true, false});
  ASSERT_EQ(graph->AddFilter(late.get(), u"Late"), S_OK);
  // Both checks are needed: comparing the two filters alone would also pass if neither had a
  // clock.
  EXPECT_NE(late->clock(), nullptr);
  EXPECT_EQ(late->clock(), source->clock());
}

TEST_F(GraphControl, RemovingTheClockFilterTakesTheClockFromEveryFilter) {
  ProbeFilter::Options clockOptions;
  clockOptions.output = false;
  clockOptions.clock = true;
  auto clockFilter = ProbeFilter::create("C", nullptr, clockOptions);
  auto other = ProbeFilter::create("O", nullptr, {true, false});
  auto graph = newGraph();
  ASSERT_EQ(graph->AddFilter(clockFilter.get(), u"Clock"), S_OK);
  ASSERT_EQ(graph->AddFilter(other.get(), u"Other"), S_OK);
  // The default clock is chosen right here, with the graph stopped and nothing connected, and a
  // filter in the graph that is a clock wins over the system clock.
  ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
  EXPECT_EQ(other->clock(), static_cast<IReferenceClock*>(clockFilter.get()));
  // The other filter must lose the clock too, or it would keep the removed filter in use as its
  // time source.
  ASSERT_EQ(graph->RemoveFilter(clockFilter.get()), S_OK);
  EXPECT_EQ(clockFilter->clock(), nullptr);
  EXPECT_EQ(other->clock(), nullptr);
  auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
  // Losing the clock with its filter differs from setting a null clock: the graph is free to
  // choose again as it leaves the stopped state.
  ASSERT_EQ(control->Pause(), S_OK);  // a new clock is chosen (the system clock)
  EXPECT_NE(other->clock(), nullptr);
  ASSERT_EQ(control->Stop(), S_OK);
}

DEFINE_GUID(CLSID_AudioProbe, 0x3C5E2A70, 0x1B2D, 0x4E8F, 0x9C, 0x01, 0x20, 0x26, 0x12, 0x12, 0x00, 0x11);

// A renderer with a volume control.
class AudioProbe final : public CBaseFilter, public IBasicAudio {
 public:
  // The base class starts with a count of zero, so the new object is given its first reference
  // here, and adopt() takes that one over without adding another.
  static dshowkit::Ref<AudioProbe> create() {
    auto* f = new AudioProbe;
    f->NonDelegatingAddRef();
    return dshowkit::Ref<AudioProbe>::adopt(f);
  }
  // IUnknown comes in through both base classes, so these three overrides serve both and pass the
  // call to the owner, which is the object itself as the constructor gives no outer one.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  // Answers for the one interface added here and leaves the rest to the base class. Without it the
  // graph could not discover that this filter has a volume.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  // Without pins the filter can't be connected, so the graph must find it through the interfaces
  // of its filters, not by following the stream.
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  // IBasicAudio derives from IDispatch, so these four must exist for the class to be complete; the
  // test doesn't call through them.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, void*, void*, UINT*) override { return E_NOTIMPL; }
  // Stores the value without checking its range, so when the test sees a value refused, the
  // refusal came from the graph.
  HRESULT put_Volume(LONG v) override { volume = v; return S_OK; }
  HRESULT get_Volume(LONG* v) override { *v = volume; return S_OK; }
  HRESULT put_Balance(LONG b) override { balance = b; return S_OK; }
  HRESULT get_Balance(LONG* b) override { *b = balance; return S_OK; }
  LONG volume = 0, balance = 0;

 private:
  // The address of m_lock is passed on before the member itself is constructed. This works because
  // the base constructor just keeps the pointer and doesn't take the lock.
  AudioProbe() : CBaseFilter(NAME("Audio probe"), nullptr, &m_lock, CLSID_AudioProbe) {}
  CCritSec m_lock;
};

TEST_F(GraphControl, ForwardsVolumeToTheFilterThatHasIt) {
  auto graph = newGraph();
  auto audio = dshow::queryInterface<IBasicAudio>(graph.get(), IID_IBasicAudio);
  auto seeking = dshow::queryInterface<IMediaSeeking>(graph.get(), IID_IMediaSeeking);
  EXPECT_EQ(audio->put_Volume(-100), E_NOTIMPL);  // nobody to tell
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);
  GUID format{};
  // The time format is answered even with no filter that seeks, while the duration needs one and
  // gives E_NOTIMPL.
  EXPECT_EQ(seeking->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);

  auto probe = AudioProbe::create();
  ASSERT_EQ(graph->AddFilter(probe.get(), u"Audio"), S_OK);
  // The audio interface was fetched before the probe was added, so the graph must notice filters
  // that come later and not settle the target at the time of the query.
  EXPECT_EQ(audio->put_Volume(-2500), S_OK);
  EXPECT_EQ(audio->put_Balance(1200), S_OK);
  // Volume runs from -10000 to 0, so 1 is out of range. The probe would have stored it, and its
  // volume of -2500 on the next line shows that the value never got there.
  EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(probe->volume, -2500);
  LONG balance = 0;
  EXPECT_EQ(audio->get_Balance(&balance), S_OK);
  EXPECT_EQ(balance, 1200);
}

}  // namespace
}  // namespace graphtest

namespace graphtest {
namespace {

DEFINE_GUID(CLSID_SeekProbe, 0x3C5E2A70, 0x1B2D, 0x4E8F, 0x9C, 0x01, 0x20, 0x26, 0x12, 0x12, 0x00, 0x12);

// A filter that seeks: fixed capabilities and duration, records the positions it is given.
class SeekProbe final : public CBaseFilter, public IMediaSeeking {
 public:
  // A negative duration stands for one that isn't known: GetDuration then fails. The capability
  // flags are reported as given and do not change what the methods do, so callers keep the two in
  // step.
  static dshowkit::Ref<SeekProbe> create(DWORD caps, LONGLONG duration) {
    auto* f = new SeekProbe(caps, duration);
    f->NonDelegatingAddRef();
    return dshowkit::Ref<SeekProbe>::adopt(f);
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  // Makes the filter show up as one that can seek. Requests for other interfaces go on to the base
  // class.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

  HRESULT GetCapabilities(DWORD* c) override { *c = m_caps; return S_OK; }
  HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  // Media time is the single format throughout: the queries answer S_FALSE for another one, and
  // SetTimeFormat refuses it with an error.
  HRESULT IsFormatSupported(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  HRESULT QueryPreferredFormat(GUID* f) override { *f = TIME_FORMAT_MEDIA_TIME; return S_OK; }
  HRESULT GetTimeFormat(GUID* f) override { *f = TIME_FORMAT_MEDIA_TIME; return S_OK; }
  HRESULT IsUsingTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  HRESULT SetTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
  HRESULT GetDuration(LONGLONG* d) override {
    // Leaves the output untouched when the duration is unknown, so the graph has to ask another
    // filter.
    if (m_duration < 0) return E_NOTIMPL;
    *d = m_duration;
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG* s) override { *s = m_stop; return S_OK; }
  HRESULT GetCurrentPosition(LONGLONG* c) override { *c = m_current; return S_OK; }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  // A position is taken over, and its pointer read, just when the flags ask for absolute
  // positioning. So a null pointer is fine together with AM_SEEKING_NoPositioning. Other kinds of
  // positioning leave the position as it was but still count as a seek.
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD currentFlags, LONGLONG* pStop, DWORD stopFlags) override {
    if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) m_current = *pCurrent;
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) m_stop = *pStop;
    ++m_seeks;
    return S_OK;
  }
  HRESULT GetPositions(LONGLONG* c, LONGLONG* s) override { *c = m_current; *s = m_stop; return S_OK; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }
  HRESULT GetRate(double* r) override { *r = 1.0; return S_OK; }
  HRESULT GetPreroll(LONGLONG* p) override { *p = 0; return S_OK; }

  LONGLONG current() const { return m_current; }
  int seeks() const { return m_seeks; }

 private:
  SeekProbe(DWORD caps, LONGLONG duration)
      : CBaseFilter(NAME("Seek probe"), nullptr, &m_lock, CLSID_SeekProbe), m_caps(caps), m_duration(duration) {}
  CCritSec m_lock;
  DWORD m_caps;
  // In media time, that is units of 100 ns; negative when unknown.
  LONGLONG m_duration;
  LONGLONG m_current = 0;
  LONGLONG m_stop = 0;
  int m_seeks = 0;
};

TEST_F(GraphControl, ForwardsSeekingToTheFiltersThatSeek) {
  auto graph = newGraph();
  // 600,000,000 units of 100 ns make 60 seconds.
  auto full = SeekProbe::create(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos,
                                 600'000'000);
  // Lacks the duration flag and has -1 for the duration, so its answers agree. It is added first,
  // so the graph meets the filter that knows less before the other.
  auto partial = SeekProbe::create(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos, -1);
  ASSERT_EQ(graph->AddFilter(partial.get(), u"Partial"), S_OK);
  ASSERT_EQ(graph->AddFilter(full.get(), u"Full"), S_OK);
  auto seeking = dshow::queryInterface<IMediaSeeking>(graph.get(), IID_IMediaSeeking);

  DWORD caps = 0;
  ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos);  // what both can do
  // The variable goes in as the wish and comes back as the part that can be granted. Of duration
  // and absolute seeking just the latter is common to both filters, so the answer is S_FALSE and
  // the duration bit is gone.
  DWORD wanted = AM_SEEKING_CanGetDuration | AM_SEEKING_CanSeekAbsolute;
  EXPECT_EQ(seeking->CheckCapabilities(&wanted), S_FALSE);
  EXPECT_EQ(wanted, AM_SEEKING_CanSeekAbsolute);

  LONGLONG duration = 0;
  // The partial probe comes first in the graph and answers E_NOTIMPL. The graph must go on to the
  // next filter instead of returning that.
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);  // the first filter that knows
  EXPECT_EQ(duration, 600'000'000);

  LONGLONG position = 150'000'000;
  // The stop position stays as it is, so its pointer may be null. The new position, 15 seconds,
  // must reach both filters, not just the first that accepts it.
  ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(full->current(), position);
  EXPECT_EQ(partial->current(), position);
  LONGLONG current = 0;
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, position);

  const GUID byteFormat = TIME_FORMAT_BYTE;
  EXPECT_EQ(seeking->SetTimeFormat(&byteFormat), E_INVALIDARG);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  // The probes would answer E_NOTIMPL to any rate, so E_INVALIDARG shows that the graph itself
  // turns down a rate of zero.
  EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
}

TEST_F(GraphControl, CompletesWhenRenderersFinishOnStreamingThreads) {
  auto graph = newGraph();
  TeeGraph g(graph.get());
  const auto data = pattern(188 * 400);
  // 75200 bytes in samples of 752 give 100 samples per round.
  g.source->setData(data, Chunking::fixed(188 * 4));
  // The recording sinks aren't wanted here, so they are let go and build() isn't called. The
  // filters are added and rendered by hand, and the control interface is fetched separately.
  g.sink1.reset();
  g.sink2.reset();
  auto renderer1 = newFilter(CLSID_NullRenderer);
  auto renderer2 = newFilter(CLSID_NullRenderer);
  ASSERT_EQ(graph->AddFilter(g.source.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(g.tee.get(), u"Tee"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer1.get(), u"Renderer 1"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer2.get(), u"Renderer 2"), S_OK);
  // This takes the tee and, behind its first output, one null renderer. The second output is then
  // rendered by itself and finds the other renderer.
  ASSERT_EQ(graph->Render(g.source->outputPin()), S_OK);
  ASSERT_EQ(graph->Render(findPin(g.tee.get(), u"Output2").get()), S_OK);
  auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
  auto events = dshow::queryInterface<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
  // Repeating the round shows that the count of finished renderers starts afresh with each Run. A
  // count left over would complete too early or not at all.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(control->Run(), S_OK);
    // Streaming starts after Run, since a stopped graph takes no data.
    g.source->startStreaming();
    LONG code = 0;
    // The end of the stream is reported on another thread while this one waits. With no time
    // limit, a lost completion shows as a test that hangs.
    ASSERT_EQ(events->WaitForCompletion(INFINITE, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The streaming thread is joined before Stop, so the graph isn't stopped under a delivery
    // still in progress.
    ASSERT_EQ(g.source->joinStreaming(), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    LONG_PTR p1 = 0, p2 = 0;
    // The wait above didn't take the event out of the queue, and neither did Stop. It is fetched
    // here, and the queue must then be empty: one completion for two renderers, with nothing left
    // for the next round.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  }
}

}  // namespace
}  // namespace graphtest
