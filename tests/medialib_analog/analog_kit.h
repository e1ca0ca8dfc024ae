// What the analog graph tests share: simulated capture cards published while a test runs, the
// library initialised with the kit's renderers (or the real ones), the analog graph built through
// the exports on a card's tuner, and readings of the graph's filters and connections.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "medialib/analog_graph.h"
#include "medialib/graph_manager.h"
#include "sim/analog/devices.h"
#include "tests/medialib/loading_kit.h"

namespace analogkit {

// The card the tests build on: "Main Card" with the default stations.
simanalog::CardSettings mainCard();

class AnalogGraphTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Publishes `cards`, names the tuner of card `tunerCard` and builds the non-digital base and
  // the analog chain; *built receives the chain export's result.
  void publish(std::vector<simanalog::CardSettings> cards = {mainCard()});
  void build(std::vector<simanalog::CardSettings> cards, std::size_t tunerCard, BOOL* built);
  // The default card, built; fails the test when the chain is not built.
  void buildMain();

  simanalog::Board& board(std::size_t card = 0) { return devices->board(card); }
  static medialib::MyFilterGraph& gm() { return *medialib::graphManager(); }
  static IUnknown* graph();
  AnalogDeviceConfig config();

  // Which renderers and plug-ins stand in the graph: the kit's recording renderers unless a test
  // registers the real ones before SetUp.
  virtual bool realVideoRenderer() const { return false; }

  loadingkit::IsolatedRegistry registry;
  std::optional<simanalog::AnalogDevices> devices;
};

// "upstream filter/pin -> downstream filter/pin" for every connection of the graph.
std::set<std::u16string> connections(IUnknown* graph);

}  // namespace analogkit
