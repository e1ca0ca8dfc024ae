// Device-specific porting: the friendly-name table, the multi-tuner and AF9015 calls, the
// frequency offset and modulation types, and the tools page's controls set from the stored
// settings and the video decoder's ranges.
#include "viewer/core/device_porting.h"

#include <gtest/gtest.h>

#include <string>

#include "filters/netprovider/iorrelnetworkprovider.h"
#include "tests/viewer_kit/fake_quillon.h"
#include "tests/viewer_kit/fake_windows.h"
#include "viewer/core/af15.h"
#include "viewer/core/devices.h"
#include "viewer/core/quillon_imports.h"

namespace {

using namespace viewer;

// Drives the device-porting functions with a bound fake library that logs calls by name and detail
// text. The fixture binds the fake's table before a test and unbinds it afterwards. In between, a
// test names a device, calls the porting functions and compares the log with the flags they set.
// Those flags and the current friendly name are globals, so clean-up belongs to the fixture. The
// track bar test at the end has no fixture because it only checks a calculation.
class DevicePortingTest : public ::testing::Test {
 protected:
  DevicePortingTest() { BindQuillonImports(quillon.table(), u"Quillon"); }
  ~DevicePortingTest() override {
    // The device flags and the friendly name outlive the fixture, so both are cleared here;
    // otherwise the next test would start with this one's device.
    PortingLayer_UnInitialDigitalTVDeviceOthers();
    CurrentDeviceFriendlyName[0] = 0;
    UnbindQuillonImports();
  }
  void select(const std::u16string& name) {
    name.copy(CurrentDeviceFriendlyName, kDeviceTextUnits - 1);
    // The string's copy writes no terminator, so one is set right after the copied units: "Other"
    // gets its zero at index 5. Without it the tail of a longer earlier name would remain. A name
    // that is too long is cut to leave room for the zero.
    CurrentDeviceFriendlyName[std::min(name.size(), kDeviceTextUnits - 1)] = 0;
  }
  // As a member it is destroyed only after the destructor's body has run, so the imports are
  // unbound before the table they point to goes.
  viewerkit::FakeQuillon quillon;
};

TEST_F(DevicePortingTest, FriendlyNamesChooseProviderAndFlags) {
  struct Case {
    std::u16string name;
    DWORD provider, first, multi, second, offset;
  };
  // Some rows match by the beginning of the name, so a trailing "#2" or " x" changes nothing for
  // them; others need the whole name. The IT9175 name shows the difference: exact it gives
  // provider 3 and the first flag, with " x" added it falls to provider 5 and no flags, the same
  // as an unknown name.
  const Case cases[] = {
      {u"TQZ6NB8 Multi Tuner ISDB-T BDA Filter", 3, 1, 1, 1, 1},
      {u"TQZ6NB8 Multi Tuner ISDB-T BDA Filter #2", 3, 1, 1, 1, 1},
      {u"TQZ6NB8 Multi Tuner ISDB-S BDA Filter #2", 3, 1, 1, 1, 0},
      {u"HMTRX7350 ISDB-T(ISDB-Tsb) BDA Filter", 3, 1, 1, 0, 0},
      {u"HMTRX7350 ISDB-T(ISDB-Tsb) BDA Filter #2", 5, 0, 0, 0, 0},  // a whole-name row
      {u"Solvane HMTRX7342 Multi Tuner ISDB-T BDA Filter x", 3, 1, 0, 0, 0},
      {u"Solvane ISDB-T IT9175 BDA Filter", 3, 1, 0, 0, 0},
      {u"Solvane ISDB-T IT9175 BDA Filter x", 5, 0, 0, 0, 0},
      {u"XK206 BDA Tuner Filter", 4, 0, 0, 0, 0},
      {u"ATSC LGDT3303 receiver", 0, 0, 0, 0, 0},
      {u"Solvane USB adapter BDA Tuner", 1, 0, 0, 0, 0},
      {u"tqz6nb8 Multi Tuner ISDB-T BDA Filter", 5, 0, 0, 0, 0},  // case counts
      {u"Unknown", 5, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    // The flags of the row before are cleared first, so a row that expects zeros is not judged by
    // leftovers. The log is emptied after this call, so it begins with what the provider call
    // sends.
    PortingLayer_UnInitialDigitalTVDeviceOthers();
    quillon.calls.clear();
    PortingLayer_SetDigitalTVDeviceDriverProvider(c.name.c_str());
    EXPECT_EQ(quillon.detailsOf("QLN_SetDigitalTVDriverProvider"),
              (std::vector<std::string>{std::to_string(c.provider)}));
    // The friendly name has to reach the library before the provider number does.
    EXPECT_EQ(quillon.callNames().front(), "QLN_SetDigitalTVDeviceFilterFriendlyName");
    EXPECT_EQ(FirstSignalFlag, c.first);
    EXPECT_EQ(MultiTunerDeviceFlag, c.multi);
    EXPECT_EQ(SecondSignalFlag, c.second);
    EXPECT_EQ(FrequencyOffsetFlag, c.offset);
    // With the offset flag set, the tuning frequency is raised by 143: 473000 becomes 473143.
    // Without it the frequency comes back unchanged.
    EXPECT_EQ(PortingLayer_GetDeviceTuningFrequency(473000), c.offset ? 473143u : 473000u);
  }
}

TEST_F(DevicePortingTest, MultiTunerControlsOnlyForMultiTunerDevices) {
  PortingLayer_SetDigitalTVDeviceDriverProvider(u"TQR6NB9 Multi Tuner ISDB-T BDA Filter");
  PortingLayer_StartMultiTunerDevice();
  PortingLayer_StopMultiTunerDevice();
  // One start and one stop together send three controls, in the order 1, 2, 3.
  EXPECT_EQ(quillon.detailsOf("QLN_MultiTunerDevicePrivateIOControl"), (std::vector<std::string>{"1", "2", "3"}));
  PortingLayer_UnInitialDigitalTVDeviceOthers();  // every flag cleared
  EXPECT_EQ(FirstSignalFlag + MultiTunerDeviceFlag + SecondSignalFlag + FrequencyOffsetFlag, 0u);
  PortingLayer_StartMultiTunerDevice();
  // The count is still the three from before: with the flags cleared, a start sends nothing.
  EXPECT_EQ(quillon.callCount("QLN_MultiTunerDevicePrivateIOControl"), 3u);
}

TEST_F(DevicePortingTest, AF9015CallsGoToTheVendorStandIn) {
  // These counters live outside the fixture, so they are zeroed before the test counts on them.
  af15Calls() = {};
  select(u"AF9015 BDA Filter");
  PortingLayer_UnInitialDigitalTVDeviceOthers();
  PortingLayer_InitialDigitalTVDeviceOthers(u"AF9015 BDA Filter");
  PortingLayer_SetDigitalTVDeviceDriverProvider(u"AF9015 BDA Filter");
  EXPECT_EQ(AF9015DeviceFlag, 1u);
  TuneChannelRequest tune{557143, 1000, 6};
  PortingLayer_TuneDigitalTVDeviceOthers(&tune);
  PortingLayer_UnInitialDigitalTVDeviceOthers();
  PortingLayer_UnInitialDigitalTVDeviceOthers();  // closed once
  EXPECT_EQ(af15Calls().init, 1);
  EXPECT_EQ(af15Calls().exit, 1);
  // Of the request {557143, 1000, 6} it is the last number that arrives as the bandwidth.
  EXPECT_EQ(af15Calls().bandwidths, (std::vector<DWORD>{6}));

  select(u"Other");
  // The extra " x" and the other current device keep this from being taken as the AF9015, so the
  // counts below stay at the values reached above.
  PortingLayer_InitialDigitalTVDeviceOthers(u"AF9015 BDA Filter x");
  PortingLayer_TuneDigitalTVDeviceOthers(&tune);
  EXPECT_EQ(af15Calls().init, 1);
  EXPECT_EQ(af15Calls().bandwidths.size(), 1u);
}

TEST_F(DevicePortingTest, ModulationTypesOfTheTwoOutsideTuners) {
  struct Case {
    std::u16string device;
    DWORD kind;
    std::vector<std::string> sent;
  };
  // The same kind can send different values: kind 0 sends 1 for the first tuner and 3 for the
  // second, while kind 1 sends 20 for both. Kind 3, or a tuner not listed, sends nothing.
  const Case cases[] = {
      {u"BDA ISDBT MSI2500 Digital Tuner", 0, {"1"}},
      {u"BDA ISDBT MSI2500 Digital Tuner", 1, {"20"}},
      {u"BDA ISDBT MSI2500 Digital Tuner", 3, {}},
      {u"Conexant Polaris ISDB-T BDA Tuner (South America)", 0, {"3"}},
      {u"Conexant Polaris ISDB-T BDA Tuner (South America)", 1, {"20"}},
      {u"Another Tuner", 0, {}},
  };
  for (const Case& c : cases) {
    quillon.calls.clear();
    // The modulation call takes only the kind, so the device has to be set through the global
    // friendly name first.
    select(c.device);
    PortingLayer_SetModulationTypeOthers(c.kind);
    EXPECT_EQ(quillon.detailsOf("QLN_DTVSetModulationType"), c.sent);
  }
}

TEST(PictureTrackBar, PositionsWithinTheNarrowedRange) {
  // {minimum, maximum, step, default}
  const std::array<FLOAT, 4> range{0.0f, 200.0f, 1.0f, 100.0f};
  int position = -1;
  // Brightness narrows to 70..130: the default sits in the middle.
  ASSERT_TRUE(PictureTrackBarPosition(0, range, 100.0f, &position));
  // The place within the narrowed range, in percent: (100 - 70) / (130 - 70) gives 50.
  EXPECT_EQ(position, 50);
  ASSERT_TRUE(PictureTrackBarPosition(0, range, 130.0f, &position));
  EXPECT_EQ(position, 100);
  // Contrast: 50..150; hue: 60..140; saturation: 0..200.
  ASSERT_TRUE(PictureTrackBarPosition(1, range, 75.0f, &position));
  // (75 - 50) / (150 - 50) gives 25.
  EXPECT_EQ(position, 25);
  ASSERT_TRUE(PictureTrackBarPosition(2, range, 120.0f, &position));
  // (120 - 60) / (140 - 60) gives 75.
  EXPECT_EQ(position, 75);
  ASSERT_TRUE(PictureTrackBarPosition(3, range, 50.0f, &position));
  EXPECT_EQ(position, 25);
  // A step of 0, or a default at the minimum (nothing left of the range), leave the position.
  position = 42;
  EXPECT_FALSE(PictureTrackBarPosition(0, {0.0f, 200.0f, 0.0f, 100.0f}, 100.0f, &position));
  EXPECT_FALSE(PictureTrackBarPosition(3, {10.0f, 200.0f, 1.0f, 10.0f}, 10.0f, &position));
  // Controls are numbered 0 to 3, so 4 is refused like the two unusable ranges above, and the 42
  // stays.
  EXPECT_FALSE(PictureTrackBarPosition(4, range, 10.0f, &position));
  EXPECT_EQ(position, 42);
}

}  // namespace
