// The toy driver's filter seen through the proxy: a driver host with the toy minidriver and the toy
// tuner plugged, its filters published to the system device enumerator, and helpers that find a
// filter by category and friendly name and build a graph antenna -> tuner -> recording sink.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/propertybag.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/cunknown.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/ksproxy/ksproxy.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ks/host_fixture.h"
#include "tests/ksproxy/antenna_source.h"

namespace ksproxytest {

using dshow::ComPtr;

struct FoundFilter {
  ComPtr<IBaseFilter> filter;
  std::u16string devicePath;
};

// The first device of `category` whose friendly name is `name`, bound to its filter.
inline FoundFilter findFilter(REFGUID category, const std::u16string& name) {
  FoundFilter found;
  ksproxy::bindPublishedFilter(category, name, found.filter.put(), &found.devicePath);
  return found;
}

// The pin of `filter` with direction `dir` (the first one).
inline ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> e;
  filter->EnumPins(e.put());
  IPin* p = nullptr;
  ULONG n = 0;
  while (e && e->Next(1, &p, &n) == S_OK) {
    auto pin = ComPtr<IPin>::adopt(p);
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
  }
  return {};
}

template <typename T>
ComPtr<T> query(IUnknown* object, REFIID iid) {
  return dshow::queryInterface<T>(object, iid);
}

class ProxyTest : public kstest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    auto carrier = transport();
    cookie_ = carrier ? ksproxy::publishHostFilters(*host_, std::move(carrier)) : ksproxy::publishHostFilters(*host_);
    ASSERT_NE(cookie_, 0u);
  }
  // What carries the proxies' requests to the host: the host's own entry unless a test has its own.
  virtual std::shared_ptr<ksproxy::KsTransport> transport() { return nullptr; }
  void TearDown() override {
    dshow::unregisterDeviceProvider(cookie_);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsAtStart_) << "an object of the graph was left behind";
    CoUninitialize();
    HostTest::TearDown();
  }

  ComPtr<IBaseFilter> tuner() {
    FoundFilter f = findFilter(KSCATEGORY_BDA_NETWORK_TUNER, u"Toy BDA Tuner");
    EXPECT_TRUE(f.filter) << "the toy tuner is not listed";
    return f.filter;
  }

  std::uint32_t cookie_ = 0;
  // Counted before the members of a derived fixture exist.
  LONG objectsAtStart_ = CBaseObject::ObjectsActive();
};

// antenna source -> tuner -> recording sink, in a filter graph.
struct TunerGraph {
  ComPtr<IGraphBuilder> graph;
  dshowkit::Ref<AntennaSource> antenna = AntennaSource::create();
  ComPtr<IBaseFilter> tuner;
  dshowkit::Ref<dshowkit::RecordingSink> sink = dshowkit::RecordingSink::create();

  HRESULT build(ComPtr<IBaseFilter> tunerFilter) {
    tuner = std::move(tunerFilter);
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph.putVoid());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = graph->AddFilter(antenna.get(), u"Antenna"))) return hr;
    if (FAILED(hr = graph->AddFilter(tuner.get(), u"Tuner"))) return hr;
    if (FAILED(hr = graph->AddFilter(sink.get(), u"Sink"))) return hr;
    if (FAILED(hr = graph->ConnectDirect(antenna->outputPin(), pinOf(tuner.get(), PINDIR_INPUT).get(), nullptr)))
      return hr;
    return graph->ConnectDirect(pinOf(tuner.get(), PINDIR_OUTPUT).get(), sink->inputPin(), nullptr);
  }
  // Releases everything (the graph first, which stops and disconnects it).
  void release() {
    graph.reset();
    tuner.reset();
    antenna.reset();
    sink.reset();
  }
  ComPtr<IMediaControl> control() { return query<IMediaControl>(graph.get(), IID_IMediaControl); }
};

}  // namespace ksproxytest
