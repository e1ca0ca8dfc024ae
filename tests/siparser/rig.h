// A parser filter in a small graph for the filter tests: the TS push source of the filter test
// kit connected to the parser's input pin, a graph clock that follows the virtual clock, and
// helpers that feed the stream while a job runs, as a live broadcast repeats its tables.
#pragma once

#include <gtest/gtest.h>

#include "filters/siparser/siparser.h"
#include "platform/dshow/refclock.h"
#include "platform/win32/clock.h"
#include "platform/win32/thread.h"
#include "tests/dshow_kit/graph.h"
#include "tests/dshow_kit/ts_source.h"

namespace siparser_test {

// The graph clock: the platform's monotonic time, so job deadlines run in virtual time.
class VirtualGraphClock final : public CBaseReferenceClock {
 public:
  static dshowkit::Ref<VirtualGraphClock> create() {
    auto* clock = new VirtualGraphClock;
    clock->NonDelegatingAddRef();
    return dshowkit::Ref<VirtualGraphClock>::adopt(clock);
  }

 protected:
  REFERENCE_TIME GetPrivateTime() override { return win32::monotonicNow(); }

 private:
  VirtualGraphClock() : CBaseReferenceClock(NAME("Virtual graph clock"), nullptr, nullptr, false) {}
};

class ParserRig {
 public:
  explicit ParserRig(bool withClock = true) : m_scoped(m_clock) {
    m_clock.setAutoAdvance(true);
    HRESULT hr = S_OK;
    CUnknown* object = CSIParser::OrrelSIParserCreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    m_object = static_cast<CSIParser*>(object);
    m_object->NonDelegatingAddRef();
    m_object->NonDelegatingQueryInterface(IID_IOrrelSIParser, reinterpret_cast<void**>(&m_parser));
    m_source = dshowkit::TsPushSource::create();
    m_source->setBuffers(4, 188 * 64);
    EXPECT_EQ(dshowkit::connectPins(m_source->outputPin(), m_object->filter()->GetPin(0)), S_OK);
    m_graph = std::make_unique<dshowkit::FilterSet>(
        std::vector<IBaseFilter*>{m_source.get(), static_cast<IBaseFilter*>(m_object->filter())});
    if (withClock) {
      m_graphClock = VirtualGraphClock::create();
      m_graph->setSyncSource(m_graphClock.get());
    }
    EXPECT_EQ(m_graph->run(), S_OK);
  }

  ~ParserRig() {
    m_graph->stop();
    m_graph->setSyncSource(nullptr);
    dshowkit::disconnectPins(m_source->outputPin(), m_object->filter()->GetPin(0));
    m_parser->Release();
    m_object->NonDelegatingRelease();
  }

  IOrrelSIParser* parser() { return m_parser; }
  CSIParser* object() { return m_object; }
  win32::VirtualClock& clock() { return m_clock; }

  void setStream(std::vector<uint8_t> bytes, std::size_t chunk = 188 * 64) {
    m_source->setData(std::move(bytes), dshowkit::Chunking::fixed(chunk));
  }

  DWORD status() {
    DWORD s = 0;
    m_parser->GetParserStatus(&s);
    return s;
  }

  // Waits (in virtual time) until the supervisor has started the triggered job.
  void waitUntilRunning() {
    for (int i = 0; i < 100 && status() != PARSER_SCAN_RUNNING; ++i) Sleep(50);
    ASSERT_EQ(status(), PARSER_SCAN_RUNNING);
  }

  // Feeds the stream every 100 ms until the running job asks for table `tableId` on `pid`. A test
  // that must control which section the job meets first feeds a stream without that table until
  // then, so the request never lands in the middle of a carousel pass.
  void feedUntilRequestFor(WORD pid, BYTE tableId, int maxRounds = 6000) {
    waitUntilRunning();
    auto asked = [&] {
      const siparser::CollectorRequest r = m_object->parser().collectorRequest();
      return r.pid == pid && r.tableId == tableId;
    };
    for (int i = 0; i < maxRounds && !asked(); ++i) {
      m_source->deliverAll();
      Sleep(100);
    }
    ASSERT_TRUE(asked());
  }

  // A channel scan for network type `type` (`subType`) over `stream`, fed until the job ends;
  // returns the status it ended with.
  DWORD scanChannel(DWORD type, DWORD subType, std::vector<uint8_t> stream) {
    m_parser->SetSIParsingType(type, subType);
    setStream(std::move(stream));
    if (m_parser->TrigerChannelParser() != S_OK) {
      ADD_FAILURE() << "the channel scan did not start";
      return status();
    }
    return feedUntilJobEnds();
  }

  // Feeds the stream every 100 ms while the job runs; returns the status it ended with. The
  // loop also ends once the status left "running" and the job thread has stopped.
  DWORD feedUntilJobEnds(int maxRounds = 6000) {
    waitUntilRunning();
    for (int i = 0; i < maxRounds && m_object->JobRunning(); ++i) {
      m_source->deliverAll();
      Sleep(100);
    }
    // One more supervisor cycle so it notices the end.
    Sleep(600);
    return status();
  }

 private:
  win32::VirtualClock m_clock;
  win32::ScopedClock m_scoped;
  CSIParser* m_object = nullptr;
  IOrrelSIParser* m_parser = nullptr;
  dshowkit::Ref<dshowkit::TsPushSource> m_source;
  dshowkit::Ref<VirtualGraphClock> m_graphClock;
  std::unique_ptr<dshowkit::FilterSet> m_graph;
};

}  // namespace siparser_test
