// A program started with no device settings: the devices layer attaches one simulated analog card
// of each kind beside the digital boards, the library's listing exports name their tuners, and the
// analog graph is built on one of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "medialib/quillon.h"
#include "platform/devices/devices.h"
#include "tests/medialib_analog/analog_kit.h"

namespace {

class AnalogCardsAtStartUp : public analogkit::AnalogGraphTest {
 protected:
  void SetUp() override {
    ::unsetenv(devices::kDevicesVariable);  // no settings file either: the registry's folder is new
    AnalogGraphTest::SetUp();
  }
  void TearDown() override {
    QLN_TearFilterGraph(1);
    AnalogGraphTest::TearDown();
    devices::stop();
  }
};

TEST_F(AnalogCardsAtStartUp, AProgramWithoutSettingsListsOneCardOfEachKindAndBuildsTheAnalogGraphOnOne) {
  WORD count = 0;
  QLN_QueryTotalAnalogTVDeviceAvailable(&count);
  ASSERT_EQ(count, 2);
  std::vector<std::u16string> names, paths;
  for (DWORD index = 1; index <= count; ++index) {
    WCHAR friendly[256] = {}, display[256] = {};
    QLN_QueryAnalogTVDeviceFriendlyNameAndDisplayName(index, friendly, display);
    names.emplace_back(friendly);
    paths.emplace_back(display);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Sim Analog Card Tuner", u"Sim Analog PLL Card Tuner"}));
  EXPECT_EQ(devices::analogCards(), (std::vector<std::u16string>{u"Sim Analog Card", u"Sim Analog PLL Card"}));
  EXPECT_TRUE(devices::messages().empty()) << devices::messages().front();

  // The PLL card: tuner, crossbar, TV audio and capture come together into the analog graph.
  QLN_SetMediaDeviceDedicated(names[1].c_str(), paths[1].c_str());
  ASSERT_EQ(QLN_PresetAssociatedAVComponentToNonDigitalTelevisionFilterGraph(0), TRUE);
  ASSERT_EQ(QLN_AutoConstructFilterGraphForAnalogTV(), TRUE);
  const auto joined = analogkit::connections(graph());
  std::u16string all;
  for (const std::u16string& c : joined) all += c + u"\n";
  EXPECT_NE(all.find(u"Sim Analog PLL Card Crossbar/0: Video Decoder Out -> Sim Analog PLL Card Capture/"),
            std::u16string::npos)
      << std::string(all.begin(), all.end());
}

TEST_F(AnalogCardsAtStartUp, TheSettingsListTheCardsLikeTheDigitalBoards) {
  ::setenv(devices::kDevicesVariable, "simulated analog:pll serial=2; simulated analog:pll serial=2", 1);
  WORD count = 0;
  QLN_QueryTotalAnalogTVDeviceAvailable(&count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(devices::analogCards(), (std::vector<std::u16string>{u"Sim Analog PLL Card 2"}));
  ASSERT_EQ(devices::messages().size(), 1u) << "the second line is refused";
  ::unsetenv(devices::kDevicesVariable);
}

}  // namespace
