// The pin helpers on kit filters: the first free pair that connects, intelligent against direct
// connection, the named-pin variant, and a disconnect that lets go of one side only.
#include <gtest/gtest.h>

#include <string>

#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/com/memory.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/win32/trace.h"
#include "tests/medialib/loading_kit.h"

namespace {

using loadingkit::in;
using loadingkit::KitFilter;
using loadingkit::out;
using loadingkit::Ref;
using medialib::MyFilterGraph;

// The two types differ only in their last byte, which is enough for a pin of one type to refuse
// the other.
DEFINE_GUID(MEDIATYPE_KitA, 0x6C1B2E3D, 0x4F50, 0x4A61, 0x82, 0x73, 0x20, 0x26, 0x12, 0x13, 0x00, 0x0A);
DEFINE_GUID(MEDIATYPE_KitB, 0x6C1B2E3D, 0x4F50, 0x4A61, 0x82, 0x73, 0x20, 0x26, 0x12, 0x13, 0x00, 0x0B);

// Gives the name of the pin at the other end, or an empty string when the pin is not connected.
// The peer's reference is dropped by ComPtr, while the filter reference from QueryPinInfo is
// released by hand.
std::u16string peerName(IPin* pin) {
  dshow::ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(peer.put()))) return u"";
  PIN_INFO info{};
  peer->QueryPinInfo(&info);
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

class PinHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The component has to be initialized first, since gm() dereferences the graph manager without
    // a check, and the graph must exist before add() can use it.
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    ASSERT_EQ(gm().InitializeGraphBuilder(), S_OK);
  }
  void TearDown() override {
    // The filters leave the graph while the library is still initialized; graph() could not be
    // used after the next call. The references in added keep them alive until the fixture goes.
    for (auto& f : added) graph()->RemoveFilter(f.get());
    QLN_UninitializeComponent();
  }
  static MyFilterGraph& gm() { return *medialib::graphManager(); }
  static IGraphBuilder* graph() { return gm().component<IGraphBuilder>(medialib::Component::FilterGraph); }
  Ref<KitFilter> add(std::vector<loadingkit::PinSpec> pins, const char16_t* name) {
    auto f = KitFilter::create(std::move(pins));
    EXPECT_EQ(graph()->AddFilter(f.get(), name), S_OK);
    added.push_back(f);
    return f;
  }
  // Connects and returns the two pin ids ("" for none), freeing them.
  std::pair<std::u16string, std::u16string> connect(DWORD mode, IBaseFilter* up, IBaseFilter* down,
                                                    const char16_t* name = nullptr) {
    // Both start as null because they are read below whatever the result was; a failed attempt
    // that sets neither gives two empty strings.
    LPWSTR upId = nullptr, downId = nullptr;
    // The result code goes to last, so a test reads it right after the call and before the next
    // connect() replaces it. Without a name any free output may be used.
    last = name ? gm().AutoConnectFilterEachOtherBySpecifyPinName(mode, name, up, down, &upId, &downId)
                : gm().AutoConnectFilterEachOther(mode, up, down, &upId, &downId);
    // The ids are copied into strings before their memory is freed. CoTaskMemFree accepts null, so
    // the failed case needs no branch.
    std::pair<std::u16string, std::u16string> ids{upId ? upId : u"", downId ? downId : u""};
    CoTaskMemFree(upId);
    CoTaskMemFree(downId);
    return ids;
  }

  std::vector<Ref<KitFilter>> added;
  HRESULT last = S_OK;
};

TEST_F(PinHelpers, TheFirstFreeOutputGoesToTheFirstInputThatTakesIt) {
  // The input pin comes first on purpose: the search has to pass over it to reach Out1.
  auto up = add({in(u"In"), out(u"Out1", MEDIATYPE_KitA), out(u"Out2", MEDIATYPE_KitA)}, u"up");
  // The first input refuses the type; the second takes it.
  auto down = add({out(u"Back", MEDIATYPE_KitA), in(u"Picky", MEDIATYPE_KitB), in(u"Any", MEDIATYPE_KitA)}, u"down");
  EXPECT_EQ(connect(1, up.get(), down.get()), (std::pair<std::u16string, std::u16string>{u"Out1", u"Any"}));
  EXPECT_EQ(last, S_OK);
  EXPECT_EQ(peerName(up->pin(u"Out1")), u"Any");

  // Out1 is taken: the next connection uses Out2, into a second sink.
  auto sink = add({in(u"Sink")}, u"sink");
  EXPECT_EQ(connect(1, up.get(), sink.get()), (std::pair<std::u16string, std::u16string>{u"Out2", u"Sink"}));

  // Every output taken: nothing to connect.
  auto another = add({in(u"Sink")}, u"another");
  std::vector<std::string> trace;
  {
    // The sink covers this one call, so the last line collected belongs to the failed attempt.
    win32::ScopedTraceSink s([&](std::string_view t) { trace.emplace_back(t); });
    EXPECT_EQ(connect(1, up.get(), another.get()), (std::pair<std::u16string, std::u16string>{u"", u""}));
  }
  EXPECT_EQ(last, E_FAIL);
  EXPECT_EQ(trace.back(), "(MyFilterGraph::AutoConnectFilterEachOther) Failed to connect filters");
}

TEST_F(PinHelpers, ModeZeroMayPutAFilterInBetweenADirectConnectionMayNot) {
  auto up = add({out(u"Out", MEDIATYPE_KitA)}, u"up");
  auto down = add({in(u"In", MEDIATYPE_KitB)}, u"down");
  // The test never connects this filter itself. It only sits in the graph, where an intelligent
  // connection can find it and bridge KitA to KitB.
  add({in(u"Convert in", MEDIATYPE_KitA), out(u"Convert out", MEDIATYPE_KitB)}, u"converter");
  // The direct attempt comes first, while both pins are free, so its failure can only come from
  // the differing types.
  connect(1, up.get(), down.get());
  EXPECT_EQ(last, E_FAIL);
  // The ids name the two end pins that were asked for, not the converter's pins, although each end
  // is really joined to the converter.
  EXPECT_EQ(connect(0, up.get(), down.get()), (std::pair<std::u16string, std::u16string>{u"Out", u"In"}));
  EXPECT_TRUE(SUCCEEDED(last));
  EXPECT_EQ(peerName(up->pin(u"Out")), u"Convert in");
  EXPECT_EQ(peerName(down->pin(u"In")), u"Convert out");
}

TEST_F(PinHelpers, TheNamedVariantTriesOnlyThatPinAndATakenOneEndsTheSearch) {
  auto up = add({out(u"Video", MEDIATYPE_KitA), out(u"Audio", MEDIATYPE_KitA)}, u"up");
  auto down = add({in(u"In1"), in(u"In2")}, u"down");
  // Audio is the second output, so an unnamed search would have picked Video. In1 shows that the
  // input is still chosen as the first that accepts.
  EXPECT_EQ(connect(1, up.get(), down.get(), u"Audio"), (std::pair<std::u16string, std::u16string>{u"Audio", u"In1"}));
  auto other = add({in(u"In")}, u"other");
  std::vector<std::string> trace;
  {
    win32::ScopedTraceSink s([&](std::string_view t) { trace.emplace_back(t); });
    connect(1, up.get(), other.get(), u"Audio");  // taken, though "Video" is free
  }
  EXPECT_EQ(last, E_FAIL);
  EXPECT_EQ(trace.back(), "(MyFilterGraph::AutoConnectFilterEachOtherBySpecifyPinName) Failed to connect filters");
  // A name that no pin has ends in the same E_FAIL as a taken pin.
  connect(1, up.get(), other.get(), u"Nothing");
  EXPECT_EQ(last, E_FAIL);
  // Succeeds on the same sink, so the two failed attempts left its input free.
  EXPECT_EQ(connect(1, up.get(), other.get(), u"Video"), (std::pair<std::u16string, std::u16string>{u"Video", u"In"}));
}

TEST_F(PinHelpers, DisconnectingByNameLeavesThePeersHalf) {
  auto up = add({out(u"Out", MEDIATYPE_KitA)}, u"up");
  auto down = add({in(u"In")}, u"down");
  connect(1, up.get(), down.get());
  ASSERT_EQ(last, S_OK);
  // Only the pin on the given filter is disconnected. A full separation takes one call for each
  // side, as the call on up below completes it.
  EXPECT_EQ(gm().AutoDisconnectFilterBySpecifyPinName(down.get(), u"In"), S_OK);
  EXPECT_EQ(peerName(down->pin(u"In")), u"");
  EXPECT_EQ(peerName(up->pin(u"Out")), u"In");  // the upstream side still holds it
  EXPECT_EQ(gm().AutoDisconnectFilterBySpecifyPinName(down.get(), u"Missing"), E_FAIL);
  EXPECT_EQ(gm().AutoDisconnectFilterBySpecifyPinName(up.get(), u"Out"), S_OK);
  EXPECT_EQ(peerName(up->pin(u"Out")), u"");
}

}  // namespace
