// Shared by the graph manager tests: a private registry and COM for each test, creation of the
// standard classes by class identifier, pin lookup, and a probe filter that logs its state
// changes (and can be slow to cue, or be a reference clock).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/pin.h"
#include "tests/dshow_kit/ref.h"

namespace graphtest {

using dshow::ComPtr;

// Every test: its own registry folder, COM initialised, and no base-class object left behind.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new graph manager through CoCreateInstance.
  ComPtr<IGraphBuilder> newGraph();
  // A standard filter through CoCreateInstance.
  ComPtr<IBaseFilter> newFilter(REFCLSID clsid);

  std::filesystem::path folder;
  LONG baseline = 0;
};

ComPtr<IPin> findPin(IBaseFilter* filter, const std::u16string& name);
bool connected(IPin* pin);
ComPtr<IPin> peer(IPin* pin);
std::vector<BYTE> pattern(std::size_t n, unsigned seed = 7);

// A filter with an optional input "In" and output "Out" (transport stream), logging each state
// change into a shared log by its label. It can answer S_FALSE to Pause until cued, and it can be
// a reference clock.
class ProbeFilter;

struct ProbeLog {
  std::mutex mu;
  std::vector<std::string> entries;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    entries.push_back(e);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(mu);
    return std::exchange(entries, {});
  }
};

class ProbeInput final : public CBaseInputPin {
 public:
  ProbeInput(CBaseFilter* f, CCritSec* lock, bool anyStream)
      : CBaseInputPin(NAME("Probe in"), f, lock, nullptr, u"In"), m_anyStream(anyStream) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override;

 private:
  bool m_anyStream;
};

class ProbeOutput final : public CBaseOutputPin {
 public:
  ProbeOutput(CBaseFilter* f, CCritSec* lock) : CBaseOutputPin(NAME("Probe out"), f, lock, nullptr, u"Out") {}
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
};

class ProbeFilter final : public CBaseFilter, public IReferenceClock {
 public:
  struct Options {
    bool input = true;
    bool output = true;
    bool clock = false;   // answers IReferenceClock
    bool slowCue = false; // Pause answers S_FALSE and GetState VFW_S_STATE_INTERMEDIATE until cue()
    bool anyStream = false;  // the input takes any byte stream (the output still offers a transport stream)
  };
  static dshowkit::Ref<ProbeFilter> create(std::string label, std::shared_ptr<ProbeLog> log, Options options);

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return GetOwner()->AddRef(); }
  ULONG Release() override { return GetOwner()->Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return static_cast<int>(m_pins.size()); }
  CBasePin* GetPin(int n) override { return (n >= 0 && n < GetPinCount()) ? m_pins[static_cast<std::size_t>(n)] : nullptr; }

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;

  // IReferenceClock (only handed out with Options::clock)
  HRESULT GetTime(REFERENCE_TIME* pTime) override;
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

  void cue() { m_cued = true; }
  REFERENCE_TIME startTime() const { return m_tStart; }
  IReferenceClock* clock() { return m_pClock; }
  IPin* in() { return &m_in; }
  IPin* out() { return &m_out; }

 private:
  ProbeFilter(std::string label, std::shared_ptr<ProbeLog> log, Options options);
  CCritSec m_lock;
  ProbeInput m_in;
  ProbeOutput m_out;
  std::vector<CBasePin*> m_pins;
  std::string m_label;
  std::shared_ptr<ProbeLog> m_log;
  Options m_options;
  std::atomic<bool> m_cued{false};
  std::atomic<REFERENCE_TIME> m_time{1000};
};

}  // namespace graphtest
