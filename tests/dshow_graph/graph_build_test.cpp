// Building graphs through the graph manager: adding, naming, finding and enumerating filters,
// connecting (directly, through a filter in the graph, by Render), one-sided disconnection,
// reconnection, and removal that breaks both ends of every connection.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/dshow/factory.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/standard_filters.h"
#include "tests/dshow_graph/graph_support.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/dshow_kit/ts_source.h"

namespace graphtest {
namespace {

using dshowkit::RecordingSink;
using dshowkit::TsPushSource;

// Reads the name back through FILTER_INFO, so callers compare the name the graph gave the filter,
// which can differ from the one passed to AddFilter.
std::u16string nameOf(IBaseFilter* f) {
  FILTER_INFO info{};
  f->QueryFilterInfo(&info);
  // QueryFilterInfo hands out the graph pointer with a reference of its own. Without this Release
  // each name lookup would keep the graph alive for good. For a filter in no graph the pointer is
  // null and there is nothing to release.
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

// Returns borrowed pointers in enumeration order: they hold no reference, so they are good just as
// long as the graph or the test keeps the filters. The loop ends at the first answer other than
// S_OK, so an enumerator that falls out of sync ends the list early instead of failing the test.
std::vector<IBaseFilter*> enumerate(IGraphBuilder* graph) {
  std::vector<IBaseFilter*> out;
  ComPtr<IEnumFilters> e;
  EXPECT_EQ(graph->EnumFilters(e.put()), S_OK);
  IBaseFilter* f = nullptr;
  ULONG n = 0;
  while (e->Next(1, &f, &n) == S_OK) {
    out.push_back(f);
    f->Release();  // the graph still holds it
  }
  return out;
}

using GraphBuild = GraphTest;

TEST_F(GraphBuild, EnumeratesInInsertionOrderAndFindsByName) {
  auto graph = newGraph();
  auto a = RecordingSink::create();
  auto b = TsPushSource::create();
  auto c = RecordingSink::create();
  EXPECT_EQ(graph->AddFilter(a.get(), u"Sink A"), S_OK);
  EXPECT_EQ(graph->AddFilter(b.get(), u"Source"), S_OK);
  EXPECT_EQ(graph->AddFilter(c.get(), u"Sink C"), S_OK);
  // The vector comparison checks order as well as membership; the source sits between the two
  // sinks, so an enumerator that grouped filters by kind would fail here.
  EXPECT_EQ(enumerate(graph.get()), (std::vector<IBaseFilter*>{a.get(), b.get(), c.get()}));

  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"Source", found.put()), S_OK);
  // The cast picks the IBaseFilter base of the source, so two pointers to the same interface are
  // compared. The lookup after it differs just in the case of one letter and must miss.
  EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(b.get()));
  EXPECT_EQ(graph->FindFilterByName(u"source", found.put()), VFW_E_NOT_FOUND);

  // The filter knows its graph and name.
  FILTER_INFO info{};
  // The answer again carries a reference to the graph. The ASSERT on pGraph comes before the
  // Release, so a null pointer ends the test instead of being called through.
  ASSERT_EQ(c->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Sink C");
  ASSERT_NE(info.pGraph, nullptr);
  info.pGraph->Release();

  // Removal: later enumerators see the change, an old one is out of sync until reset.
  ComPtr<IEnumFilters> old;
  // This enumerator has to exist before RemoveFilter: it remembers the graph as it was, and the
  // removal is what makes its first Next report the mismatch.
  ASSERT_EQ(graph->EnumFilters(old.put()), S_OK);
  EXPECT_EQ(graph->RemoveFilter(b.get()), S_OK);
  IBaseFilter* f = nullptr;
  ULONG n = 0;
  EXPECT_EQ(old->Next(1, &f, &n), VFW_E_ENUM_OUT_OF_SYNC);
  // Reset takes the old enumerator to the graph's present state. Removing the same filter twice is
  // an error, not a silent success, and the removed filter, still held by the test, must have
  // forgotten its graph.
  EXPECT_EQ(old->Reset(), S_OK);
  EXPECT_EQ(enumerate(graph.get()), (std::vector<IBaseFilter*>{a.get(), c.get()}));
  EXPECT_EQ(graph->RemoveFilter(b.get()), VFW_E_NOT_FOUND);
  ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(GraphBuild, GivesUniqueNames) {
  auto graph = newGraph();
  auto a = RecordingSink::create();
  auto b = RecordingSink::create();
  auto c = RecordingSink::create();
  EXPECT_EQ(graph->AddFilter(a.get(), u"Sink"), S_OK);
  // VFW_S_DUPLICATE_NAME is a success code: the filter is added, but under a changed name. A check
  // with SUCCEEDED alone would not notice, so the exact code is compared and the name is read back
  // below.
  EXPECT_EQ(graph->AddFilter(b.get(), u"Sink"), VFW_S_DUPLICATE_NAME);
  // A null name is allowed, and the graph makes one up. The test asks just that it isn't empty, so
  // its form can change freely.
  EXPECT_EQ(graph->AddFilter(c.get(), nullptr), S_OK);
  EXPECT_EQ(nameOf(a.get()), u"Sink");
  EXPECT_EQ(nameOf(b.get()), u"Sink 0001");
  EXPECT_FALSE(nameOf(c.get()).empty());
  // The filter is already in the graph, so a second add is refused even under a name that is still
  // free.
  EXPECT_EQ(graph->AddFilter(a.get(), u"Again"), E_INVALIDARG);
  EXPECT_EQ(graph->AddFilter(nullptr, u"x"), E_POINTER);

  // A name longer than FILTER_INFO holds is cut, still terminated.
  auto d = RecordingSink::create();
  // MAX_FILTER_NAME counts the terminator, so with its value of 128 at most 127 of these 300
  // characters can stay. nameOf reads up to the terminator, which is why its length shows both the
  // cut and the ending.
  const std::u16string longName(300, u'n');
  EXPECT_EQ(graph->AddFilter(d.get(), longName.c_str()), S_OK);
  EXPECT_LT(nameOf(d.get()).size(), static_cast<std::size_t>(MAX_FILTER_NAME));
}

TEST_F(GraphBuild, RemovingAFilterDisconnectsBothEnds) {
  auto graph = newGraph();
  auto source = TsPushSource::create();
  auto tee = newFilter(CLSID_InfTee);
  auto sink1 = RecordingSink::create();
  auto sink2 = RecordingSink::create();
  ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(tee.get(), u"Tee"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink1.get(), u"Sink 1"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink2.get(), u"Sink 2"), S_OK);
  // A null media type leaves the choice of type to the two pins. The source side is connected
  // before the outputs, so the tee has a type to pass on when the sinks are connected.
  ASSERT_EQ(graph->ConnectDirect(source->outputPin(), findPin(tee.get(), u"Input").get(), nullptr), S_OK);
  ASSERT_EQ(graph->Connect(findPin(tee.get(), u"Output1").get(), sink1->inputPin()), S_OK);
  // The tee always has one free output more.
  auto out2 = findPin(tee.get(), u"Output2");
  // Output2 can be looked up just now, after Output1 is taken. The pin is kept in out2, so its
  // state can be checked after the removal without finding it by name again.
  ASSERT_TRUE(out2);
  ASSERT_EQ(graph->Connect(out2.get(), sink2->inputPin()), S_OK);
  EXPECT_TRUE(findPin(tee.get(), u"Output3"));

  // The test's own reference keeps the tee alive after it leaves the graph, so its pins can still
  // be asked. Five pin ends are checked: the source's output, both sinks' inputs, and the tee's
  // input and second output.
  ASSERT_EQ(graph->RemoveFilter(tee.get()), S_OK);
  EXPECT_FALSE(connected(source->outputPin()));
  EXPECT_FALSE(connected(sink1->inputPin()));
  EXPECT_FALSE(connected(sink2->inputPin()));
  EXPECT_FALSE(connected(findPin(tee.get(), u"Input").get()));
  EXPECT_FALSE(connected(out2.get()));

  // The freed pins connect again.
  auto tee2 = newFilter(CLSID_InfTee);
  ASSERT_EQ(graph->AddFilter(tee2.get(), u"Tee 2"), S_OK);
  // A surviving pin that still held its old peer would refuse this as already connected, so
  // success here shows that removal cleared the far ends properly.
  EXPECT_EQ(graph->Connect(source->outputPin(), findPin(tee2.get(), u"Input").get()), S_OK);
  EXPECT_EQ(graph->Connect(findPin(tee2.get(), u"Output1").get(), sink1->inputPin()), S_OK);
}

TEST_F(GraphBuild, ConnectRefusesPinsOutsideTheGraphOrTheWrongWay) {
  auto graph = newGraph();
  auto source = TsPushSource::create();
  auto sink = RecordingSink::create();
  auto stranger = RecordingSink::create();
  // Just the source and the sink are added. The stranger stays outside, which is the single reason
  // its otherwise fitting input pin is refused below.
  ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
  EXPECT_EQ(graph->ConnectDirect(source->outputPin(), stranger->inputPin(), nullptr), VFW_E_NOT_IN_GRAPH);
  // ConnectDirect takes the output pin first and the input pin second; both pins are in the graph
  // here, so the swapped order is what gets refused.
  EXPECT_EQ(graph->ConnectDirect(sink->inputPin(), source->outputPin(), nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph->Connect(nullptr, sink->inputPin()), E_POINTER);
  // From here on the sink takes video, which the source does not offer, and the graph has no
  // filter to go between. The failure code is left open, but a failed attempt must leave the
  // source's pin free.
  sink->accept(MEDIATYPE_Video);
  EXPECT_TRUE(FAILED(graph->Connect(source->outputPin(), sink->inputPin())));
  EXPECT_FALSE(connected(source->outputPin()));
}

TEST_F(GraphBuild, ConnectGoesThroughAFilterAlreadyInTheGraph) {
  // A plain byte stream, which the sink (transport streams only) refuses; the probe in the graph
  // takes any stream and offers a transport stream.
  const auto file = folder / "plain.bin";
  {
    // The file is written and closed inside this block, before the reader loads it, so the
    // buffered bytes are on disk by then.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const auto data = pattern(1000);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  auto graph = newGraph();
  auto reader = newFilter(CLSID_AsyncReader);
  auto source = dshow::queryInterface<IFileSourceFilter>(reader.get(), IID_IFileSourceFilter);
  ASSERT_TRUE(source);
  const std::string path = file.string();
  // Each byte of the path becomes one UTF-16 unit, which gives the right name for ASCII paths.
  // Load comes before the reader's output pin is looked up and connected.
  ASSERT_EQ(source->Load(std::u16string(path.begin(), path.end()).c_str(), nullptr), S_OK);
  ProbeFilter::Options anyIn;
  anyIn.anyStream = true;
  auto middle = ProbeFilter::create("middle", nullptr, anyIn);
  auto sink = RecordingSink::create();
  // Both the major type and the subtype are fixed, so a stream of another subtype is refused
  // although its major type is the same.
  sink->accept(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT);
  ASSERT_EQ(graph->AddFilter(reader.get(), u"Reader"), S_OK);
  ASSERT_EQ(graph->AddFilter(middle.get(), u"Middle"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
  auto out = findPin(reader.get(), u"Output");
  ASSERT_TRUE(out);
  // The direct attempt has to fail first: it proves that the success of Connect on the next line
  // comes from the filter in between. It must also leave the pin free, or Connect would find it
  // taken.
  EXPECT_TRUE(FAILED(graph->ConnectDirect(out.get(), sink->inputPin(), nullptr)));
  EXPECT_EQ(graph->Connect(out.get(), sink->inputPin()), S_OK);
  // Both outer pins are checked against the probe, one for each of the two connections: reader to
  // probe, and probe to sink.
  EXPECT_EQ(peer(out.get()).get(), middle->in());
  EXPECT_EQ(peer(sink->inputPin()).get(), middle->out());
}

TEST_F(GraphBuild, DisconnectIsOneSidedAndReconnectRestores) {
  auto graph = newGraph();
  auto source = TsPushSource::create();
  auto sink = RecordingSink::create();
  ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->outputPin(), sink->inputPin(), nullptr), S_OK);

  // Reconnect is given the input pin here, so it must find the other end by itself, and the same
  // two pins must be joined afterwards.
  EXPECT_EQ(graph->Reconnect(sink->inputPin()), S_OK);
  EXPECT_EQ(peer(sink->inputPin()).get(), source->outputPin());

  EXPECT_EQ(graph->Disconnect(sink->inputPin()), S_OK);
  EXPECT_FALSE(connected(sink->inputPin()));
  EXPECT_TRUE(connected(source->outputPin()));  // the other end is the caller's to break
  EXPECT_EQ(graph->Disconnect(source->outputPin()), S_OK);
  // Breaking a pin that is already free is harmless and answers S_FALSE. Reconnect is stricter:
  // without a connection there is no peer to go back to, so it fails.
  EXPECT_EQ(graph->Disconnect(source->outputPin()), S_FALSE);
  EXPECT_EQ(graph->Reconnect(source->outputPin()), VFW_E_NOT_CONNECTED);
}

TEST_F(GraphBuild, RenderUsesTheFiltersInTheGraph) {
  auto graph = newGraph();
  auto source = TsPushSource::create();
  auto tee = newFilter(CLSID_InfTee);
  auto sink = RecordingSink::create();
  ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(tee.get(), u"Tee"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
  // No single connection is named: Render has to find the way from the source through the tee to
  // the sink, and the two peer checks below follow that path link by link.
  EXPECT_EQ(graph->Render(source->outputPin()), S_OK);
  EXPECT_EQ(peer(source->outputPin()).get(), findPin(tee.get(), u"Input").get());
  EXPECT_EQ(peer(sink->inputPin()).get(), findPin(tee.get(), u"Output1").get());
  EXPECT_EQ(graph->Render(source->outputPin()), VFW_E_ALREADY_CONNECTED);

  // Nothing left to take the tee's next output.
  EXPECT_EQ(graph->Render(findPin(tee.get(), u"Output2").get()), VFW_E_CANNOT_RENDER);
  // A Render that fails must leave the pin as it found it, free for a later attempt.
  EXPECT_FALSE(connected(findPin(tee.get(), u"Output2").get()));
}

TEST_F(GraphBuild, RenderPrefersAFittingFilterToATerminalThatTakesEverything) {
  auto graph = newGraph();
  auto null = newFilter(CLSID_NullRenderer);
  auto tee = newFilter(CLSID_InfTee);
  auto sink = RecordingSink::create();
  auto first = TsPushSource::create();
  auto second = TsPushSource::create();
  // The null renderer comes first in graph order; a tee in front of the sink still wins.
  ASSERT_EQ(graph->AddFilter(null.get(), u"Null"), S_OK);
  ASSERT_EQ(graph->AddFilter(tee.get(), u"Tee"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
  ASSERT_EQ(graph->AddFilter(first.get(), u"First"), S_OK);
  ASSERT_EQ(graph->AddFilter(second.get(), u"Second"), S_OK);
  // This first Render uses up the tee's input and the sink. The second source therefore finds just
  // the null renderer's input free, which sets up the last check.
  EXPECT_EQ(graph->Render(first->outputPin()), S_OK);
  EXPECT_EQ(peer(first->outputPin()).get(), findPin(tee.get(), u"Input").get());
  EXPECT_EQ(peer(sink->inputPin()).get(), findPin(tee.get(), u"Output1").get());
  EXPECT_FALSE(connected(findPin(null.get(), u"In").get()));

  // With nothing else left to take it, the null renderer does.
  EXPECT_EQ(graph->Render(second->outputPin()), S_OK);
  EXPECT_EQ(peer(second->outputPin()).get(), findPin(null.get(), u"In").get());
}

// Registers `clsid` in the filter category with one input pin of `major`/`minor` (GUID_NULL: any).
void registerFilter(REFCLSID clsid, const char16_t* name, DWORD merit, const GUID* major, const GUID* minor) {
  // These tables point at one another and at the caller's arguments, and they live on the stack,
  // so the pointers hold just for the length of the RegisterTemplates call. The helper returns
  // void because ASSERT_EQ needs that.
  const AMOVIESETUP_MEDIATYPE types[] = {{major, minor}};
  // The four FALSE flags say: not rendered, not an output, not optional, not more than one
  // instance. The pin may connect to any filter and carries the single media type from the table
  // above.
  const AMOVIESETUP_PIN pins[] = {{u"In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, types}};
  const AMOVIESETUP_FILTER setup = {&clsid, name, merit, 1, pins};
  // The creation and init functions are null, since the template serves to register data, not to
  // make objects. The path below names no module; the tee and null renderer are created later in
  // the test regardless.
  const CFactoryTemplate templates[] = {{name, &clsid, nullptr, nullptr, &setup}};
  ASSERT_EQ(RegisterTemplates(templates, 1, u"/nonexistent/module.so", TRUE), S_OK);
}

TEST_F(GraphBuild, RenderBringsInRegisteredFiltersByTypeAndMeritAndTakesOutThoseThatLeadNowhere) {
  auto graph = newGraph();
  auto source = TsPushSource::create();
  ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
  // A terminal that may not be used, and one of another type: neither is tried.
  registerFilter(CLSID_NullRenderer, u"Registered null", MERIT_DO_NOT_USE, &MEDIATYPE_Stream, &GUID_NULL);
  // The two entries are kept out for different reasons: the null renderer fits the stream type but
  // its merit bars it, while the writer has normal merit but wants video. The count of 1
  // afterwards is the source alone.
  registerFilter(CLSID_FileWriter, u"Registered writer", MERIT_NORMAL, &MEDIATYPE_Video, &GUID_NULL);
  EXPECT_EQ(graph->Render(source->outputPin()), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(enumerate(graph.get()).size(), 1u);

  // A tee fits, but nothing takes its output (a second tee is not stacked on the first): it goes
  // again.
  registerFilter(CLSID_InfTee, u"Registered tee", MERIT_NORMAL, &MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT);
  // The search has to undo its own work: the tee it brought in must leave the graph and the
  // source's pin must be free, or the Render after the next registration would start from a taken
  // pin.
  EXPECT_EQ(graph->Render(source->outputPin()), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(enumerate(graph.get()).size(), 1u);
  EXPECT_FALSE(connected(source->outputPin()));

  // With a terminal of lower merit registered, the tee comes first and the terminal after it,
  // each under its registered name.
  registerFilter(CLSID_NullRenderer, u"Registered null", MERIT_UNLIKELY, &GUID_NULL, &GUID_NULL);
  // The null renderer's second registration replaces the first: its merit now lies above the
  // barred level but below the tee's, and GUID_NULL as major type fits any stream.
  EXPECT_EQ(graph->Render(source->outputPin()), S_OK);
  // Enumeration follows insertion order, so index 0 is the source, 1 the tee and 2 the null
  // renderer. The ASSERT on the size guards the indexing below.
  const auto filters = enumerate(graph.get());
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_EQ(nameOf(filters[1]), u"Registered tee");
  EXPECT_EQ(nameOf(filters[2]), u"Registered null");
  EXPECT_EQ(peer(source->outputPin()).get(), findPin(filters[1], u"Input").get());
  EXPECT_EQ(peer(findPin(filters[1], u"Output1").get()).get(), findPin(filters[2], u"In").get());

  // A filter already in the graph that fits is still preferred.
  auto second = TsPushSource::create();
  auto sink = RecordingSink::create();
  ASSERT_EQ(graph->AddFilter(second.get(), u"Second"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
  EXPECT_EQ(graph->Render(second->outputPin()), S_OK);
  EXPECT_EQ(peer(second->outputPin()).get(), static_cast<IPin*>(sink->inputPin()));
  // Three filters from the first Render plus the second source and the sink make five, so this
  // Render added no registered filter.
  EXPECT_EQ(enumerate(graph.get()).size(), 5u);
}

TEST_F(GraphBuild, ReleasingTheGraphReleasesItsFiltersAndConnections) {
  // Source and sink are created outside the inner block so that they outlive the graph and can be
  // asked about it afterwards.
  auto source = TsPushSource::create();
  auto sink = RecordingSink::create();
  {
    auto graph = newGraph();
    ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
    // Declared after the graph, this reference goes away before the graph's does, so the graph is
    // the tee's last holder from the test's side when it is torn down.
    auto tee = newFilter(CLSID_InfTee);
    ASSERT_EQ(graph->AddFilter(tee.get(), u"Tee"), S_OK);
    ASSERT_EQ(graph->Render(source->outputPin()), S_OK);
  }
  EXPECT_FALSE(connected(source->outputPin()));
  EXPECT_FALSE(connected(sink->inputPin()));
  FILTER_INFO info{};
  ASSERT_EQ(sink->QueryFilterInfo(&info), S_OK);
  // The filter outlives the graph here, so a pointer left behind would dangle; it must have been
  // cleared as the graph went away.
  EXPECT_EQ(info.pGraph, nullptr);
}

}  // namespace
}  // namespace graphtest
