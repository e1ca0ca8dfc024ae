// Object lifetime: connecting, running and releasing leaves no object behind, whatever order the
// references go in; an aggregated object answers for its outer object.
#include <gtest/gtest.h>

#include "tests/dshow_kit/graph.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/dshow_kit/ts_source.h"

namespace {

using dshowkit::FilterSet;
using dshowkit::Ref;
using dshowkit::RecordingSink;
using dshowkit::TsPushSource;

// Each test reads the live-object count before it builds anything and compares with that baseline
// at the end, so objects left by other tests in the process don't matter. The work sits in an
// inner block, because the Ref holders must go out of scope before the count is read again. The
// first test takes a source and a sink through connect, run, deliver, stop and disconnect; the
// second keeps samples past both filters; the last builds an outer object round a filter and
// balances its references by hand.
TEST(Lifetime, ConnectRunAndReleaseLeaveNothingBehind) {
  const LONG baseline = CBaseObject::ObjectsActive();
  {
    auto source = TsPushSource::create();
    auto sink = RecordingSink::create();
    // 1504 bytes in chunks of 188 make eight equal pieces.
    source->setData(std::vector<BYTE>(188 * 8, 0x47), dshowkit::Chunking::fixed(188));
    ASSERT_EQ(dshowkit::connectPins(source->outputPin(), sink->inputPin()), S_OK);
    FilterSet g({source.get(), sink.get()});
    ASSERT_EQ(g.run(), S_OK);
    ASSERT_EQ(source->deliverAll(), S_OK);
    ASSERT_EQ(g.stop(), S_OK);
    ASSERT_EQ(dshowkit::disconnectPins(source->outputPin(), sink->inputPin()), S_OK);
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
}

TEST(Lifetime, SamplesHeldPastTheFiltersKeepOnlyTheirAllocator) {
  const LONG baseline = CBaseObject::ObjectsActive();
  std::vector<Ref<IMediaSample>> kept;
  {
    auto source = TsPushSource::create();
    auto sink = RecordingSink::create();
    source->setData(std::vector<BYTE>(188 * 3, 0x47), dshowkit::Chunking::fixed(188));
    // One buffer for each sample the loop below holds at the same time; with fewer,
    // GetDeliveryBuffer would wait for a buffer that `kept` does not give back.
    source->setBuffers(3);
    ASSERT_EQ(dshowkit::connectPins(source->outputPin(), sink->inputPin()), S_OK);
    FilterSet g({source.get(), sink.get()});
    ASSERT_EQ(g.run(), S_OK);
    for (int i = 0; i < 3; ++i) {
      Ref<IMediaSample> s;
      ASSERT_EQ(source->pin().GetDeliveryBuffer(s.put(), nullptr, nullptr, 0), S_OK);
      kept.push_back(s);
    }
    ASSERT_EQ(g.stop(), S_OK);
    ASSERT_EQ(dshowkit::disconnectPins(source->outputPin(), sink->inputPin()), S_OK);
  }
  // Three samples and the allocator they keep alive.
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline + 4);
  // The last sample to go also lets go of the allocator, so the count falls by all four.
  kept.clear();
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
}

// An outer object that aggregates a sink: the sink's interfaces answer for the outer one.
class Outer final : public CUnknown {
 public:
  Outer() : CUnknown(NAME("Outer"), nullptr) {}
  ~Outer() override {
    // Gives back the inner object's own, non-delegating reference, so the filter dies with its
    // outer object.
    if (m_inner) m_inner->Release();
  }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // m_inner must be the non-delegating IUnknown: it looks the interface up in the filter itself,
    // where a delegating one would come straight back here and recurse.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter) return m_inner->QueryInterface(riid, ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  IUnknown* m_inner = nullptr;
};

class AggregatableFilter final : public CBaseFilter {
 public:
  explicit AggregatableFilter(LPUNKNOWN outer)
      : CBaseFilter(NAME("Aggregated"), outer, &m_lock, GUID_NULL) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

 private:
  CCritSec m_lock;
};

TEST(Lifetime, AggregatedFilterDelegatesToItsOuterObject) {
  const LONG baseline = CBaseObject::ObjectsActive();
  {
    auto* outer = new Outer();
    // A CUnknown starts with a count of zero; this first reference keeps the outer object alive
    // until the NonDelegatingRelease at the end.
    outer->NonDelegatingAddRef();
    IUnknown* outerUnknown = nullptr;
    ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outerUnknown)), S_OK);
    auto* inner = new AggregatableFilter(outerUnknown);
    // The non-delegating query returns the filter's own IUnknown, counted on the filter. It has to
    // be stored before the outer object is asked for IBaseFilter.
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outer->m_inner)), S_OK);
    EXPECT_EQ(inner->GetOwner(), outerUnknown);

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(outerUnknown->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    // COM identity: IUnknown from the inner interface is the outer object's.
    IUnknown* identity = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, outerUnknown);
    identity->Release();
    // The outer object's own refusals hold for the inner interface too.
    void* none = nullptr;
    EXPECT_EQ(filter->QueryInterface(IID_IPin, &none), E_NOINTERFACE);
    // References taken through the filter's interfaces count on the outer object: 1 after
    // NonDelegatingAddRef, 2 with outerUnknown, 3 with filter, 4 with identity and back to 3. The
    // three releases here bring it to 0, which deletes both objects.
    filter->Release();
    outerUnknown->Release();
    outer->NonDelegatingRelease();
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
}

}  // namespace
