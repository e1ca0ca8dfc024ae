// The test driver's tuner filter in a DirectShow graph through the kernel-streaming proxy, as a
// network provider builds it: an antenna source, the proxy's tuner filter bound by category and
// friendly name, and a recording sink on its transport output.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/ksproxy/ksproxy.h"
#include "tests/drivers_core/driver_host_fixture.h"
#include "tests/dshow_kit/recording_sink.h"
#include "tests/ksproxy/antenna_source.h"

namespace drivers_test {

inline constexpr ULONG kRfTunerNodeType = 0;

template <typename T>
dshow::ComPtr<T> query(IUnknown* object, REFIID iid) {
  return dshow::queryInterface<T>(object, iid);
}

inline dshow::ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  dshow::ComPtr<IEnumPins> e;
  filter->EnumPins(e.put());
  IPin* p = nullptr;
  ULONG n = 0;
  while (e && e->Next(1, &p, &n) == S_OK) {
    auto pin = dshow::ComPtr<IPin>::adopt(p);
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
  }
  return {};
}

class ProxyGraphTest : public DriverHostTest {
 protected:
  void SetUp() override {
    DriverHostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    cookie_ = ksproxy::publishHostFilters(*host_);
    ASSERT_NE(cookie_, 0u);
    ASSERT_EQ(ksproxy::bindPublishedFilter(KSCATEGORY_BDA_NETWORK_TUNER, u"Test BDA Receiver", tuner_.put()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.putVoid()),
              S_OK);
    ASSERT_EQ(graph_->AddFilter(antenna_.get(), u"Antenna"), S_OK);
    ASSERT_EQ(graph_->AddFilter(tuner_.get(), u"Tuner"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_.get(), u"Sink"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(antenna_->outputPin(), pinOf(tuner_.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pinOf(tuner_.get(), PINDIR_OUTPUT).get(), sink_->inputPin(), nullptr), S_OK);
  }
  void TearDown() override {
    graph_.reset();
    tuner_.reset();
    antenna_.reset();
    sink_.reset();
    dshow::unregisterDeviceProvider(cookie_);
    CoUninitialize();
    DriverHostTest::TearDown();
  }

  dshow::ComPtr<IMediaControl> control() { return query<IMediaControl>(graph_.get(), IID_IMediaControl); }
  dshow::ComPtr<IUnknown> tunerNode() {
    auto topology = query<IBDA_Topology>(tuner_.get(), IID_IBDA_Topology);
    dshow::ComPtr<IUnknown> node;
    EXPECT_TRUE(topology);
    if (topology) {
      EXPECT_EQ(topology->GetControlNode(0, 1, kRfTunerNodeType, node.put()), S_OK);
    }
    return node;
  }
  // Runs the graph and tunes slot 0 to the channel on air inside a change-sync bracket, as a
  // network provider does.
  void runAndTune() {
    ASSERT_EQ(control()->Run(), S_OK);
    dshow::ComPtr<IUnknown> node = tunerNode();
    auto frequency = query<IBDA_FrequencyFilter>(node.get(), IID_IBDA_FrequencyFilter);
    auto device = query<IBDA_DeviceControl>(tuner_.get(), IID_IBDA_DeviceControl);
    ASSERT_TRUE(frequency && device);
    ASSERT_EQ(device->StartChanges(), S_OK);
    ASSERT_EQ(frequency->put_Bandwidth(6), S_OK);
    ASSERT_EQ(frequency->put_Frequency(kStreamFrequencyKHz), S_OK);
    ASSERT_EQ(device->CommitChanges(), S_OK);
  }

  std::uint32_t cookie_ = 0;
  dshow::ComPtr<IBaseFilter> tuner_;
  dshow::ComPtr<IGraphBuilder> graph_;
  dshowkit::Ref<ksproxytest::AntennaSource> antenna_ = ksproxytest::AntennaSource::create();
  dshowkit::Ref<dshowkit::RecordingSink> sink_ = dshowkit::RecordingSink::create();
};

}  // namespace drivers_test
