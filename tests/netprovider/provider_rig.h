// The network provider (linked in, not loaded) in a filter graph with the fake BDA tuner, its
// antenna pin connected to the tuner's antenna input unless a test asks otherwise.
#pragma once

#include <gtest/gtest.h>

#include "filters/netprovider/netprovider.h"
#include "platform/com/com.h"
#include "platform/dshow/filter_graph.h"
#include "tests/dshow_kit/ref.h"
#include "tests/netprovider/fake_tuner.h"

namespace nptest {

// Sets up everything a provider test needs: it starts COM, creates the provider and a scripted
// tuner, puts both in a filter graph and, if asked, connects their antenna pins. Tests then call
// the provider and read what reached the tuner from its log. Raw pointers from the accessors are
// borrowed and end with the rig.
class ProviderRig {
 public:
  explicit ProviderRig(TunerScript script = {}, bool connect = true) {
    // S_FALSE passes as well: a second rig on the same thread finds COM already started, and its
    // CoUninitialize balances this call.
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    HRESULT hr = S_OK;
    m_object = static_cast<CNetworkProvider*>(CNetworkProvider::OrrelNetworkProviderCreateInstance(nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    m_object->NonDelegatingAddRef();
    m_object->NonDelegatingQueryInterface(IID_IOrrelNetworkProvider, m_provider.putVoid());
    m_object->NonDelegatingQueryInterface(IID_IBaseFilter, m_filter.putVoid());
    m_tuner = FakeBdaTuner::create(std::move(script));
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_graph.putVoid()),
              S_OK);
    EXPECT_EQ(m_graph->AddFilter(m_filter.get(), u"Network Provider"), S_OK);
    EXPECT_EQ(m_graph->AddFilter(m_tuner.get(), u"Tuner"), S_OK);
    if (connect) {
      EXPECT_EQ(this->connect(), S_OK);
      // Connecting may leave entries of its own; tests start from an empty log.
      m_tuner->clearLog();
    }
  }
  ~ProviderRig() {
    // The references are dropped by hand because the members' destructors would run only after
    // CoUninitialize. The graph goes first, as it holds both filters.
    m_graph.reset();
    m_filter.reset();
    m_provider.reset();
    m_tuner.reset();
    m_object->NonDelegatingRelease();
    CoUninitialize();
  }

  HRESULT connect() { return m_graph->ConnectDirect(antennaPin(), m_tuner->antennaPin(), nullptr); }
  IPin* antennaPin() { return m_object->filter()->GetPin(0); }
  IOrrelNetworkProvider* provider() { return m_provider.get(); }
  CNetworkProvider* object() { return m_object; }
  FakeBdaTuner* tuner() { return m_tuner.get(); }
  TunerScript& script() { return m_tuner->script(); }
  IGraphBuilder* graph() { return m_graph.get(); }
  std::vector<std::string> log() { return m_tuner->log(); }

 private:
  CNetworkProvider* m_object = nullptr;
  dshowkit::Ref<IOrrelNetworkProvider> m_provider;
  dshowkit::Ref<IBaseFilter> m_filter;
  dshowkit::Ref<FakeBdaTuner> m_tuner;
  dshowkit::Ref<IGraphBuilder> m_graph;
};

}  // namespace nptest
