// The analog chain built by trial on simulated capture cards, and the preconfiguration that takes
// the capture outputs to the renderers, through the exports.
#include <gtest/gtest.h>

#include "medialib/quillon.h"
#include "tests/medialib_analog/analog_kit.h"

namespace {

using analogkit::AnalogGraphTest;
using analogkit::connections;
using analogkit::mainCard;
using simanalog::CardSettings;
using simanalog::Part;

// Adds nothing to the kit's fixture; it gives these tests a suite name of their own.
class AnalogChain : public AnalogGraphTest {};

TEST_F(AnalogChain, TunerCrossbarTvAudioAndCaptureConnectAndAnotherCardsCrossbarIsTakenOutAgain) {
  // A card reduced to its crossbar. Being first in the list, it is the one that the search by
  // trial meets before the right one.
  CardSettings other;
  other.name = u"Other Card";
  other.tuner = other.tvAudio = other.capture = false;  // its crossbar is listed first
  BOOL built = FALSE;
  build({other, mainCard()}, 1, &built);
  ASSERT_EQ(built, TRUE);
  EXPECT_EQ(gm().GraphKind, 0u);
  EXPECT_EQ(gm().PlayableGraphBuilt, 1u);
  EXPECT_EQ(gm().FrontGraphBuilt, 1u);
  // The other card's crossbar was made, refused the tuner and left the graph.
  EXPECT_EQ(devices->made(0, Part::Crossbar), 1);
  // The list is compared as a whole, so a leftover "Other Card Crossbar" would fail the test.
  EXPECT_EQ(loadingkit::filterNames(graph()),
            (std::vector<std::u16string>{u"Video Renderer", u"Audio Renderer", u"Main Card Tuner", u"Main Card Crossbar",
                                         u"Main Card TV Audio", u"Main Card Capture"}));
  // Also an exact comparison. The sound takes a detour from the tuner through the TV audio part to
  // the crossbar, while the picture goes to the crossbar directly. Nothing leads to the renderers
  // yet; that is the work of the preconfiguration.
  EXPECT_EQ(connections(graph()), (std::set<std::u16string>{
                                      u"Main Card Tuner/Analog Video -> Main Card Crossbar/0: Video Tuner In",
                                      u"Main Card Tuner/Analog Audio -> Main Card TV Audio/TVAudio In",
                                      u"Main Card TV Audio/TVAudio Out -> Main Card Crossbar/3: Audio Tuner In",
                                      u"Main Card Crossbar/0: Video Decoder Out -> Main Card Capture/Analog Video In",
                                      u"Main Card Crossbar/1: Audio Decoder Out -> Main Card Capture/Analog Audio In",
                                  }));
  // A second chain is refused while this one stands.
  EXPECT_EQ(QLN_AutoConstructFilterGraphForAnalogTV(), FALSE);
}

// Takes one of the four parts away at a time. Parts that were already in the graph when the build
// failed must be gone too, which the cleared flags and the empty tuner slot show.
TEST_F(AnalogChain, AMissingPartFailsTheBuildAndTakesTheWholeGraphDown) {
  struct Case {
    const char* what;
    CardSettings card;
  };
  std::vector<Case> cases;
  for (int part = 0; part < 4; ++part) {
    CardSettings card = mainCard();
    (part == 0 ? card.crossbar : part == 1 ? card.tvAudio : part == 2 ? card.capture : card.tuner) = false;
    cases.push_back({part == 0 ? "no crossbar" : part == 1 ? "no TV audio" : part == 2 ? "no capture" : "no tuner", card});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as TRUE, so the FALSE expected below has to come from the build.
    BOOL built = TRUE;
    build({c.card}, 0, &built);
    EXPECT_EQ(built, FALSE);
    EXPECT_TRUE(gm().flagsClear());
    EXPECT_EQ(gm().Components[medialib::indexOf(medialib::Component::AnalogTuner)], nullptr);
    EXPECT_EQ(QLN_ATVSetSignalSource(0), FALSE);  // no analog graph to control
  }
}

// The card is published and chosen but the base graph is never built, so the missing graph is the
// one reason to refuse.
TEST_F(AnalogChain, TheChainNeedsTheBaseGraphFirst) {
  publish();
  const std::u16string name = devices->friendlyName(0, Part::Tuner);
  const std::u16string path = devices->devicePath(0, Part::Tuner);
  QLN_SetMediaDeviceDedicated(name.c_str(), path.c_str());
  EXPECT_EQ(QLN_AutoConstructFilterGraphForAnalogTV(), FALSE);
  // No tuner was ever made: the refusal comes before a device is touched, and nothing has to be
  // undone.
  EXPECT_EQ(devices->made(0, Part::Tuner), 0);
}

TEST_F(AnalogChain, PreconfigAppliesTheTunerSettingsInOrderAndConnectsThePictureAndSoundToTheRenderers) {
  buildMain();
  // Sets the picture route to -1, which names no input, so the crossbar does not start out on the
  // tuner input that Route(0,0) selects.
  board().withState([](auto&, auto& crossbar, auto&, auto&) { crossbar.videoRoutedFrom = -1; });
  AnalogDeviceConfig c{0, 4, 1, 2, 1};  // tuner, NTSC-M country, antenna, stereo, input 1
  ASSERT_EQ(QLN_ATVDevicePreconfig(&c), TRUE);
  // The list fixes the order as well as the calls. Country index 4 is translated to code 299 on
  // the way, while tuner mode 1 and sound 2 arrive unchanged.
  EXPECT_EQ(board().calls(), (std::vector<std::string>{
                                 "put_ConnectInput(1)", "put_CountryCode(299)", "get_PinCounts()", "Route(0,0)",
                                 "Route(1,3)", "put_Mode(1)", "put_InputType(1,1)", "put_OutputEnable(1)",
                                 "put_TVFormat(1)", "put_TVAudioMode(2)"}));
  const AnalogDeviceConfig stored = config();
  EXPECT_EQ((std::vector<DWORD>{stored.SignalSource, stored.Country, stored.TunerMode, stored.AudioOutput,
                                stored.TunerDeviceIndex}),
            (std::vector<DWORD>{0, 4, 1, 2, 1}));
  // Here the edges are looked up one by one and not compared as a whole, because the capture
  // chain's own connections are in the set too.
  const std::set<std::u16string> made = connections(graph());
  for (const char16_t* edge : {
           u"Main Card Capture/Capture -> Video Infinite Tee/Input",
           u"Main Card Capture/Audio -> Audio Infinite Tee/Input",
           u"Video Infinite Tee/Output1 -> Orrel AVI Decompressor/XForm In",
           u"Orrel AVI Decompressor/XForm Out -> Orrel Video Deinterlace/Input",
           u"Orrel Video Deinterlace/Output -> Video Renderer/VMR Input0",
           u"Audio Infinite Tee/Output1 -> Audio Renderer/Audio Input pin (rendered)",
       })
    EXPECT_EQ(made.count(edge), 1u) << std::string(edge, edge + std::char_traits<char16_t>::length(edge));
  // The VBI lines come first and look like video, but are no picture.
  for (const std::u16string& e : made) EXPECT_EQ(e.find(u"Capture/VBI"), std::u16string::npos);
}

// The second call changes the source and the sound. Equal connections and equal filters afterwards
// show that it reuses the renderer chain and does not add a second one.
TEST_F(AnalogChain, PreconfigAppliedAgainChangesTheSettingsAndKeepsTheOneChain) {
  buildMain();
  AnalogDeviceConfig c{0, 4, 1, 2, 0};
  ASSERT_EQ(QLN_ATVDevicePreconfig(&c), TRUE);
  const std::set<std::u16string> first = connections(graph());
  const std::vector<std::u16string> filters = loadingkit::filterNames(graph());
  c = {2, 4, 1, 4, 0};  // S-Video, language A
  ASSERT_EQ(QLN_ATVDevicePreconfig(&c), TRUE);
  // The sound setting is not always passed on as given: 4 reaches the device as 16, while 1 and 2
  // in the other tests stay the same.
  EXPECT_EQ(board().calls().back(), "put_TVAudioMode(16)");
  EXPECT_EQ(config().SignalSource, 2u);
  EXPECT_EQ(connections(graph()), first);
  EXPECT_EQ(loadingkit::filterNames(graph()), filters);
}

TEST_F(AnalogChain, PreconfigOfAnOutsideSourceOnlyRoutesItAndSetsTheSound) {
  buildMain();
  AnalogDeviceConfig c{1, 4, 1, 1, 0};  // composite
  ASSERT_EQ(QLN_ATVDevicePreconfig(&c), TRUE);
  // Compared with the tuner source, the calls for country, mode, input type, output and format are
  // missing, and the routes start at crossbar inputs 1 and 4 instead of 0 and 3.
  EXPECT_EQ(board().calls(), (std::vector<std::string>{"put_ConnectInput(0)", "get_PinCounts()", "Route(0,1)",
                                                       "Route(1,4)", "put_TVAudioMode(1)"}));
  // The configuration keeps the country index as given; its tables were not copied.
  EXPECT_EQ(config().Country, 4u);
  DWORD bandwidth = 0;
  // The caller may ask for the bandwidth alone; the other four outputs are null and the call still
  // succeeds.
  ASSERT_EQ(QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber(&bandwidth, nullptr, nullptr, nullptr, nullptr),
            TRUE);
  EXPECT_EQ(bandwidth, 10u);
}

// Refuses one call in the middle of the sequence, so the settings before it, the one refused and
// those after it can be told apart.
TEST_F(AnalogChain, PreconfigStopsAtTheFirstRefusedStepWithWhatCameBeforeApplied) {
  buildMain();
  board().refuse("put_Mode");
  AnalogDeviceConfig c{0, 4, 2, 1, 0};
  EXPECT_EQ(QLN_ATVDevicePreconfig(&c), FALSE);
  EXPECT_EQ(board().count("put_InputType"), 0);
  EXPECT_EQ(board().count("put_TVAudioMode"), 0);
  // Each step stored its own value before asking; the whole record was not stored.
  const AnalogDeviceConfig stored = config();
  EXPECT_EQ(stored.TunerMode, 2u);
  // The request asked for sound 1 but the record still says 0, since the run ended before that
  // step. Tuner mode 2 is there although the device refused it.
  EXPECT_EQ(stored.AudioOutput, 0u);
  // The renderers are connected after the settings, so a refused setting leaves the capture output
  // unconnected.
  EXPECT_EQ(connections(graph()).count(u"Main Card Capture/Capture -> Video Infinite Tee/Input"), 0u);
}

}  // namespace
