// The analog controls through the exports on a simulated capture card: routing, frequency and
// channel tuning with the tuner's own fallback, formats, mask and status reads, the configuration
// reads, and what a refusing device leaves stored.
#include <gtest/gtest.h>

#include <functional>

#include "medialib/quillon.h"
#include "tests/medialib_analog/analog_kit.h"

namespace {

using analogkit::AnalogGraphTest;
using simanalog::Board;

// NTSC-M country with telephone code 299: broadcast channels 2-69, cable 1-126.
constexpr DWORD kCountry = 4;
constexpr DWORD kStation = 175'250'000;  // broadcast channel 7, on the air with two languages

// Builds the default card's graph before each test, so a test starts with one simulated board and
// no country or frequency set by itself. Checks come in two kinds: what the library stored
// (config, lastFrequency) and what reached the card (calls, withState). Several tests depend on
// the two differing.
class AnalogControls : public AnalogGraphTest {
 protected:
  void SetUp() override {
    AnalogGraphTest::SetUp();
    buildMain();
  }
  // Reads the frequency from the simulated tuner itself, the first of the four states withState
  // passes. Compare with lastFrequency, which asks the library what it remembers.
  DWORD tunerFrequency() {
    return board().withState([](Board::TunerState& t, auto&, auto&, auto&) { return t.frequencyHz; });
  }
  DWORD lastFrequency() {
    // A value no test tunes to, so an export that returned TRUE without writing would show up as a
    // mismatch.
    DWORD hz = 0xDEAD;
    EXPECT_EQ(QLN_ATVGetDeviceLastTuningFrequency(&hz), TRUE);
    return hz;
  }
};

// The rows run in order on one board and each starts from the routes the previous one left. Source
// 3 must follow source 0: its row expects the tuner's picture and sound to be still connected.
TEST_F(AnalogControls, EachSourceRoutesItsPictureWithItsSoundAndSourceThreeFails) {
  struct Case {
    DWORD source;
    BOOL result;
    LONG video;
    LONG audio;
  };
  const Case cases[] = {
      {1, TRUE, simanalog::kVideoCompositeIn, simanalog::kAudioLineIn},
      {2, TRUE, simanalog::kVideoSVideoIn, simanalog::kAudioLineIn},
      {0, TRUE, simanalog::kVideoTunerIn, simanalog::kAudioTunerIn},
      {3, FALSE, simanalog::kVideoTunerIn, simanalog::kAudioTunerIn},  // nothing changed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(QLN_ATVSetSignalSource(c.source), c.result);
    const auto routes = board().withState([](auto&, Board::CrossbarState& x, auto&, auto&) {
      return std::pair{x.videoRoutedFrom, x.audioRoutedFrom};
    });
    EXPECT_EQ(routes, (std::pair{c.video, c.audio}));
    EXPECT_EQ(config().SignalSource, c.source);  // stored even when it fails
  }
}

TEST_F(AnalogControls, AFrequencyBeyondTheTunersRangeIsRefusedAndKeepsTheLastOne) {
  ASSERT_EQ(QLN_ATVSetCountryAndInitialRelatedInnerInformation(kCountry), TRUE);
  EXPECT_EQ(QLN_ATVSetFrequencyInHz(kStation), TRUE);
  EXPECT_EQ(lastFrequency(), kStation);
  // The driver tunes (strategy 4): fine tuning, with the country's code.
  EXPECT_EQ(board().calls().back(), "SetFrequency(175250000,2,299)");
  // One value on each side of the tuner's range. The lower limit lies above 54 MHz but not above
  // 60 MHz, which another test tunes successfully.
  for (DWORD beyond : {800'000'001u, 54'000'000u}) {
    EXPECT_EQ(QLN_ATVSetFrequencyInHz(beyond), FALSE);
    EXPECT_EQ(lastFrequency(), kStation);
    EXPECT_EQ(tunerFrequency(), kStation);
  }
  // Three frequencies were requested but the driver saw one call, so the range check comes before
  // the device is asked.
  EXPECT_EQ(board().count("SetFrequency"), 1);
  // A tuner that only has a PLL is asked for exact tuning.
  simanalog::CardSettings pll = analogkit::mainCard();
  pll.strategy = KS_TUNER_STRATEGY_PLL;
  // build publishes a new set of cards in place of the old one, so the graph standing on the old
  // card is taken down first.
  QLN_TearFilterGraph(1);
  BOOL built = FALSE;
  build({pll}, 0, &built);
  ASSERT_EQ(built, TRUE);
  EXPECT_EQ(QLN_ATVSetFrequencyInHz(kStation), TRUE);
  EXPECT_EQ(board().calls().back(), "SetFrequency(175250000,1,0)");  // no country set: code 0
}

// The rows share one tuner, so their order matters. Channel 69 fails and leaves the tuner at
// 175.25 MHz from the row before, yet the last tuning frequency becomes 801.25 MHz. Tuning by
// channel thus records the planned frequency even on failure, unlike QLN_ATVSetFrequencyInHz,
// which keeps the previous one.
TEST_F(AnalogControls, ChannelsTuneThroughTheCountrysPlansAndFallBackToTheTunersOwnTuning) {
  ASSERT_EQ(QLN_ATVSetCountryAndInitialRelatedInnerInformation(kCountry), TRUE);
  ASSERT_EQ(QLN_ATVSetTunerMode(1), TRUE);
  struct Case {
    const char* what;
    DWORD channel;
    std::function<void()> before;
    BOOL result;
    DWORD last;                  // the last tuning frequency afterwards
    std::string lastCall;        // the tuner's last call
    DWORD tuned;                 // where the tuner is
  };
  const Case cases[] = {
      {"a station in the plan", 7, {}, TRUE, kStation, "SetFrequency(175250000,2,299)", kStation},
      // 801.25 MHz is beyond the tuner's range (result 2); its own tuning cannot reach it either.
      {"beyond the range", 69, {}, FALSE, 801'250'000, "put_Channel(69,-1,-1)", kStation},
      // A tuner refusing the frequency (result 1) still tunes the channel itself.
      {"frequency refused", 4, [this] { board().refuse("SetFrequency"); }, TRUE, 67'250'000, "put_Channel(4,-1,-1)",
       67'250'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty function tests false and is skipped. The refusal set by the last row is not lifted,
    // so a row added after it would also run with SetFrequency refused.
    if (c.before) c.before();
    EXPECT_EQ(QLN_ATVTuneChannelNumber(c.channel), c.result);
    EXPECT_EQ(lastFrequency(), c.last);
    EXPECT_EQ(board().calls().back(), c.lastCall);
    EXPECT_EQ(tunerFrequency(), c.tuned);
  }
  DWORD locked = 7;
  EXPECT_EQ(QLN_ATVCheckChannelLock(&locked), TRUE);
  EXPECT_EQ(locked, 1u);
}

TEST_F(AnalogControls, CableAntennaTypeSwitchesTheInputAndThePlan) {
  ASSERT_EQ(QLN_ATVSetCountryAndInitialRelatedInnerInformation(kCountry), TRUE);
  // Chosen before the antenna type, because this index is the first argument of the put_InputType
  // call expected below.
  ASSERT_EQ(QLN_ATVSetTunerDeviceIndex(1), TRUE);
  ASSERT_EQ(QLN_ATVSetTvAntennaType(2), TRUE);
  EXPECT_EQ(board().calls().back(), "put_InputType(1,0)");  // TunerInputCable on input 1
  EXPECT_EQ(config().TunerMode, 2u);
  const DWORD cable = QLN_InquireAnalogTelevisionChannelFrequency(kCountry, 2, 30);
  // The two guards give the later comparison its meaning: channel 30 must exist in the cable plan
  // and differ from the antenna plan, or a tuner still using the wrong plan would pass.
  ASSERT_NE(cable, 0u);
  ASSERT_NE(cable, QLN_InquireAnalogTelevisionChannelFrequency(kCountry, 1, 30));
  // The result is left unchecked, since the planned frequency is recorded whether or not the tuner
  // reaches it.
  QLN_ATVTuneChannelNumber(30);
  EXPECT_EQ(lastFrequency(), cable);
  // 3 is neither antenna (1) nor cable (2). It is refused, but still replaces the stored mode, as
  // source 3 does for the signal source.
  EXPECT_EQ(QLN_ATVSetTvAntennaType(3), FALSE);
  EXPECT_EQ(config().TunerMode, 3u);
}

TEST_F(AnalogControls, RadioModeTunesNoChannel) {
  ASSERT_EQ(QLN_ATVSetCountryAndInitialRelatedInnerInformation(kCountry), TRUE);
  ASSERT_EQ(QLN_ATVSetTunerMode(4), TRUE);
  EXPECT_EQ(board().calls().back(), "put_Mode(2)");  // FM radio
  // Counted after the mode change, so the comparison below covers the tune request alone: it
  // reports TRUE without touching the device, and the last frequency stays 0.
  const std::size_t calls = board().calls().size();
  EXPECT_EQ(QLN_ATVTuneChannelNumber(7), TRUE);
  EXPECT_EQ(lastFrequency(), 0u);
  EXPECT_EQ(board().calls().size(), calls);
  EXPECT_EQ(QLN_ATVSetTunerMode(16), FALSE);
}

TEST_F(AnalogControls, VideoFormatTakesOneStandardAndReplacesAnythingElseWithNtscM) {
  // The given value must be exactly one known standard. 0x8 is a single bit but names no
  // AnalogVideo standard, 0x11 joins NTSC-M (0x1) with PAL-B (0x10), and 0 and 0x200000 name none;
  // these four become NTSC-M, and the export still returns TRUE.
  const std::pair<DWORD, LONG> cases[] = {{0x10, AnalogVideo_PAL_B}, {0x8, AnalogVideo_NTSC_M},
                                          {0x2, AnalogVideo_NTSC_M_J}, {0x11, AnalogVideo_NTSC_M},
                                          {0, AnalogVideo_NTSC_M},     {0x200000, AnalogVideo_NTSC_M}};
  for (const auto& [given, set] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(QLN_ATVSetVideoFormat(given), TRUE);
    const auto calls = board().calls();
    // The size is unsigned, so with fewer than two calls the index below would wrap round. The
    // output must be enabled immediately before the format is set.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "put_OutputEnable(1)");
    EXPECT_EQ(calls.back(), "put_TVFormat(" + std::to_string(set) + ")");
  }
}

TEST_F(AnalogControls, MaskAndStatusReadsMapTheDevicesCodes) {
  ASSERT_EQ(QLN_ATVSetFrequencyInHz(kStation), TRUE);
  DWORD value = 0;
  EXPECT_EQ(QLN_ATVGetAvailableTVVideoFormats(&value), TRUE);
  // 0x1 + 0x2 + 0x10 + 0x100 = 0x113; with the 0x8 kept it would read 0x11B.
  EXPECT_EQ(value, 0x113u);  // NTSC-M, NTSC-M-J, PAL-B, PAL-I; the stray 0x8 dropped
  EXPECT_EQ(QLN_ATVGetAvailableTVAudioModes(&value), TRUE);
  EXPECT_EQ(value, 1u | 4u | 8u);  // mono, languages A and B
  EXPECT_EQ(QLN_ATVGetAvailableTunerModes(&value), TRUE);
  EXPECT_EQ(value, 3u | 4u);  // TV by antenna and cable, FM radio
  EXPECT_EQ(QLN_ATVCheckVideoPresent(&value), TRUE);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(QLN_ATVGetAudioStandard(&value), TRUE);
  EXPECT_EQ(value, 2u);
  AnalogChannelFrequencies f{};
  EXPECT_EQ(QLN_ATVObtainChannelTuningAVFrequencyInformation(&f), TRUE);
  EXPECT_EQ(f.VideoFrequency, kStation);
  // NTSC places the sound carrier 4.5 MHz above the picture carrier: 175.25 + 4.5 = 179.75 MHz.
  EXPECT_EQ(f.AudioFrequency, kStation + 4'500'000);
  // Off the air: no lock, no picture.
  ASSERT_EQ(QLN_ATVSetFrequencyInHz(60'000'000), TRUE);
  // Having no signal is an answer, not a failure: the read returns TRUE and writes 0.
  EXPECT_EQ(QLN_ATVCheckChannelLock(&value), TRUE);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(QLN_ATVCheckVideoPresent(&value), TRUE);
  EXPECT_EQ(value, 0u);
}

TEST_F(AnalogControls, MaskAndStatusReadsWriteZeroBeforeAskingADeviceThatRefuses) {
  // A station has to be on the air, because lock and picture reads give 0 off the air and the
  // non-zero check at the end of each row would fail.
  ASSERT_EQ(QLN_ATVSetFrequencyInHz(kStation), TRUE);
  struct Case {
    const char* method;
    BOOL (*read)(DWORD*);
  };
  const Case cases[] = {{"get_AvailableTVFormats", &QLN_ATVGetAvailableTVVideoFormats},
                        {"GetAvailableTVAudioModes", &QLN_ATVGetAvailableTVAudioModes},
                        {"GetAvailableModes", &QLN_ATVGetAvailableTunerModes},
                        {"SignalPresent", &QLN_ATVCheckChannelLock},
                        {"GetDecoderStatus", &QLN_ATVCheckVideoPresent},
                        {"GetAudioStandard", &QLN_ATVGetAudioStandard}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    board().refuse(c.method);
    // Starts non-zero, so the 0 found after the refused read must have been written by the export.
    // The second read, with the device answering again, shows that the 0 came from the refusal.
    DWORD value = 0x55;
    EXPECT_EQ(c.read(&value), FALSE);
    EXPECT_EQ(value, 0u);
    board().allow(c.method);
    EXPECT_EQ(c.read(&value), TRUE);
    EXPECT_NE(value, 0u);
  }
}

TEST_F(AnalogControls, SoftwareResetGoesThroughThePrivateSet) {
  ASSERT_EQ(QLN_ATVSetFrequencyInHz(kStation), TRUE);
  EXPECT_EQ(QLN_ATVSoftwareResetDevice(), TRUE);
  EXPECT_EQ(board().resets(), 1);
  // The reset clears the tuner, which was at 175.25 MHz just before.
  EXPECT_EQ(tunerFrequency(), 0u);
  board().refuse("SoftwareReset");
  EXPECT_EQ(QLN_ATVSoftwareResetDevice(), FALSE);
}

TEST_F(AnalogControls, ARefusingDeviceLeavesTheNewSettingStoredButNotARefusedFrequency) {
  struct Case {
    const char* method;
    std::function<BOOL()> set;
    std::function<DWORD(const AnalogDeviceConfig&)> read;
    DWORD expected;
  };
  // Both the put_Mode and the put_InputType rows read TunerMode. The first leaves 2 and the second
  // expects 1, so a setting that was not stored would be noticed.
  const Case cases[] = {
      {"put_CountryCode", [] { return QLN_ATVSetCountryAndInitialRelatedInnerInformation(kCountry); },
       [](const AnalogDeviceConfig& c) { return c.Country; }, kCountry},
      {"Route", [] { return QLN_ATVSetSignalSource(1); }, [](const AnalogDeviceConfig& c) { return c.SignalSource; }, 1},
      {"put_TVAudioMode", [] { return QLN_ATVSetAudioOutput(8); },
       [](const AnalogDeviceConfig& c) { return c.AudioOutput; }, 8},
      {"put_Mode", [] { return QLN_ATVSetTunerMode(2); }, [](const AnalogDeviceConfig& c) { return c.TunerMode; }, 2},
      {"put_InputType", [] { return QLN_ATVSetTvAntennaType(1); },
       [](const AnalogDeviceConfig& c) { return c.TunerMode; }, 1},
      {"put_ConnectInput", [] { return QLN_ATVSetTunerDeviceIndex(1); },
       [](const AnalogDeviceConfig& c) { return c.TunerDeviceIndex; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Refusals pile up from row to row, as none is lifted.
    board().refuse(c.method);
    EXPECT_EQ(c.set(), FALSE);
    EXPECT_EQ(c.read(config()), c.expected);
  }
  // The country's limits came along with the refused country.
  DWORD bandwidth = 0;
  WORD first = 0, last = 0;
  ASSERT_EQ(QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber(&bandwidth, &first, &last, nullptr, nullptr),
            TRUE);
  EXPECT_EQ((std::vector<DWORD>{bandwidth, first, last}), (std::vector<DWORD>{6, 2, 69}));

  // The exception to the rows above: a refused frequency is not remembered. Nothing was tuned
  // earlier in this test, so the last one is still 0.
  board().refuse("SetFrequency");
  EXPECT_EQ(QLN_ATVSetFrequencyInHz(kStation), FALSE);
  EXPECT_EQ(lastFrequency(), 0u);
}

TEST_F(AnalogControls, TheConfigurationReadsGiveTheCountrysLimitsFromTheTables) {
  for (DWORD country : {kCountry, 65u, 3u, 135u, 500u}) {
    SCOPED_TRACE(country);
    // The result is not checked; what counts is that the country is stored and its limits match
    // the table.
    QLN_ATVSetCountryAndInitialRelatedInnerInformation(country);
    DWORD bandwidth = 0, tableBandwidth = 0;
    // Both sets start at zero, so a value that neither export writes still compares equal.
    WORD mine[4] = {}, table[4] = {};
    ASSERT_EQ(QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber(&bandwidth, &mine[0], &mine[1], &mine[2],
                                                                         &mine[3]),
              TRUE);
    QLN_ATVGetCountryTVBandwidthMinMaxChannelNumber(country, &tableBandwidth, &table[0], &table[1], &table[2],
                                                    &table[3]);
    EXPECT_EQ(bandwidth, tableBandwidth);
    EXPECT_EQ(std::vector<WORD>(mine, mine + 4), std::vector<WORD>(table, table + 4));
    EXPECT_EQ(config().Country, country);
  }
  // Null outs are skipped.
  EXPECT_EQ(QLN_ATVGetCurrentConfigCountryBandwidthMinMaxChannelNumber(nullptr, nullptr, nullptr, nullptr, nullptr),
            TRUE);
}

}  // namespace
