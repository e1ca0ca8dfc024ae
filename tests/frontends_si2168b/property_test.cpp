// Properties: packing and unpacking by the field table, their text, the shadow rule of the
// property write, and the group setters.
#include <cstring>
#include <functional>
#include <string>

#include "tests/frontends_si2168b/si2168b_on_bridge.h"

namespace si2168b_test {
namespace {

using PropertyWrite = sim::Si2168BModel::PropertyWrite;

TEST(Si2168BProperties, FieldsPackIntoTheirBits) {
  struct Case {
    const char* name;
    std::function<void(Si2168B_PropRecord&)> change;
    USHORT code;
    ULONG value;
  };
  // A null change means the plain user defaults are packed. The last hexadecimal digit of 0x100A
  // is the bandwidth in MHz, 8 in both of its cases. The final case shows the cut: 0xFF in a
  // five-bit field packs as 0x1F and does not spill into the bits above.
  const Case cases[] = {
      {"0x100A as set", nullptr, 0x100A, 0x0028},
      {"the 8 MHz lock request with T/T2 detection",
       [](Si2168B_PropRecord& p) {
         p.dd_mode.bw = Si2168B_DD_MODE_BW_8MHZ;
         p.dd_mode.modulation = Si2168B_DD_MODE_MODULATION_AUTO_DETECT;
         p.dd_mode.invert_spectrum = Si2168B_DD_MODE_INVERT_SPECTRUM_NORMAL;
         p.dd_mode.auto_detect = Si2168B_DD_MODE_AUTO_DETECT_AUTO_DVB_T_T2;
       },
       0x100A, 0x02F8},
      {"0x1007 with POS_BIT5", nullptr, 0x1007, 0x2000},
      {"0x0307 as set", nullptr, 0x0307, 0x0201},
      {"0x0301 as set", nullptr, 0x0301, 0x000C},
      {"0x1008 as set", nullptr, 0x1008, 0x1FFF},
      {"0x1302 as set", nullptr, 0x1302, 0x1101},
      {"a field value wider than its bits is cut to them",
       [](Si2168B_PropRecord& p) { p.dd_sqi.sqi_average = 0xFF; }, 0x100F, 0x1F},
  };
  for (const Case& c : cases) {
    Si2168B_PropRecord prop{};
    Si2168B_UserDefaults(&prop);
    // Calling an empty std::function throws, so the cases without a change must skip it.
    if (c.change) c.change(prop);
    // Primed with a value that no case expects, so a pack that reports success without writing its
    // result is noticed.
    ULONG value = 0xDEAD;
    ASSERT_EQ(Si2168B_PackProperty(&prop, c.code, &value), 0) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

TEST(Si2168BProperties, UnpackingKeepsOnlyTheFieldsBitsAndUnknownCodesAreRefused) {
  struct Case {
    USHORT code;
    ULONG covered;  // the bits the property's fields cover
  };
  const Case cases[] = {{0x0301, 0xF01F}, {0x0307, 0x0303}, {0x0401, 0x00C3}, {0x1001, 0x07FF},
                        {0x100A, 0x0FFF}, {0x100D, 0x3FFF}, {0x1007, 0xFFFF}, {0x1304, 0x0003}};
  for (const Case& c : cases) {
    Si2168B_PropRecord prop{};
    // Unpacking all ones fills each field to its width, and packing the record again gives back
    // just the bits that fields cover. For 0x0401 that is 0x00C3, bits 0, 1, 6 and 7; the other
    // bits are lost on the way.
    ASSERT_EQ(Si2168B_UnpackProperty(&prop, c.code, 0xFFFFFFFF), 0);
    ULONG value = 0;
    ASSERT_EQ(Si2168B_PackProperty(&prop, c.code, &value), 0);
    EXPECT_EQ(value, c.covered) << std::hex << c.code;
  }
  Si2168B_PropRecord prop{};
  ULONG value = 7;
  char text[8] = "";
  // Most of these lie right beside known codes, such as 0x0302 after 0x0301 and 0x1305 after
  // 0x1304, so a lookup that took the nearest entry would be caught.
  for (USHORT unknown : {0x0000, 0x0302, 0x100E, 0x1305, 0xFFFF}) {
    EXPECT_EQ(Si2168B_PackProperty(&prop, unknown, &value), kSi2168BUnknownProperty);
    EXPECT_EQ(Si2168B_UnpackProperty(&prop, unknown, 0), kSi2168BUnknownProperty);
    EXPECT_EQ(Si2168B_PropertyText(&prop, unknown, " ", text, sizeof text), kSi2168BUnknownProperty);
  }
  // The refused packs must leave the caller's value as it was.
  EXPECT_EQ(value, 7u);
}

TEST(Si2168BProperties, TextNamesFieldsAndValuesAndNeverRunsPastItsBuffer) {
  Si2168B_PropRecord prop{};
  Si2168B_UserDefaults(&prop);
  prop.dd_mode.modulation = 13;  // no name
  char full[kSi2168BPropertyTextSize] = "";
  ASSERT_EQ(Si2168B_PropertyText(&prop, 0x100A, " ", full, sizeof full), 0);
  EXPECT_STREQ(full, " -BW BW_8MHZ -MODULATION (unknown 13) -INVERT_SPECTRUM NORMAL -AUTO_DETECT NONE");
  // The text is added behind what the buffer already holds, with the given separator before each
  // field. The buffer must therefore contain a terminated string before the call.
  ASSERT_EQ(Si2168B_PropertyText(&prop, 0x100B, "|", full, sizeof full), 0);
  EXPECT_NE(std::string(full).find("|-OFFSET 5000"), std::string::npos) << "appended";

  // Every buffer size from 1 up: the text is a terminated prefix of the whole.
  std::string whole;
  {
    char buffer[kSi2168BPropertyTextSize] = "";
    Si2168B_PropertyText(&prop, 0x1007, " ", buffer, sizeof buffer);
    whole = buffer;
  }
  // The whole text first fits at whole.size() + 1, which leaves room for its terminator, and the
  // loop runs one size beyond that. A cut text still returns 0, so a caller gets no sign of the
  // cut from the result.
  for (std::size_t size = 1; size < whole.size() + 3; ++size) {
    // Eight spare bytes behind the size passed in serve as a guard: each must still be 'X' after
    // the call.
    std::vector<char> buffer(size + 8, 'X');
    buffer[0] = '\0';
    ASSERT_EQ(Si2168B_PropertyText(&prop, 0x1007, " ", buffer.data(), size), 0);
    const std::string got(buffer.data());
    EXPECT_LT(got.size(), size);
    EXPECT_EQ(whole.compare(0, got.size(), got), 0) << size;
    for (std::size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'X') << "wrote past " << size;
  }
}

TEST_F(Si2168BOnBridge, AWriteGoesOutOnlyWhenTheShadowHoldsAnotherValue) {
  bootChip();
  // Mode 1 skips a value the shadow already holds, so two equal calls give one write; mode 0 sends
  // both.
  for (INT mode : {1, 0}) {
    api_.propertyWriteMode = mode;
    // The first round leaves 7 MHz in the shadow, so it is put back for both rounds to start
    // alike.
    Si2168B_ShadowDefaults(&api_.propShadow);
    Si2168B_UserDefaults(&api_.prop);
    api_.prop.dd_mode.bw = Si2168B_DD_MODE_BW_7MHZ;
    chip_.clearLog();
    ASSERT_EQ(Si2168B_SetProperty(&api_, 0x100A), NO_Si2168B_ERROR);
    ASSERT_EQ(Si2168B_SetProperty(&api_, 0x100A), NO_Si2168B_ERROR);
    EXPECT_EQ(chip_.propertyWrites().size(), mode == 1 ? 1u : 2u) << "write mode " << mode;
    EXPECT_EQ(api_.propShadow.dd_mode.bw, Si2168B_DD_MODE_BW_7MHZ);
    EXPECT_EQ(chip_.property(0x100A), 0x0027);
  }
  EXPECT_TRUE(traced("(Si2168B_WriteProperty) 0x100a -BW BW_7MHZ -MODULATION DVBT"));
}

TEST_F(Si2168BOnBridge, AFailedWriteLeavesTheShadowSoTheValueIsTriedAgain) {
  bootChip();
  Si2168B_ShadowDefaults(&api_.propShadow);
  const Si2168B_PropRecord before = api_.propShadow;
  api_.prop.dd_sqi.sqi_average = 16;
  i2c_.nakNext(1);
  EXPECT_EQ(Si2168B_SetProperty(&api_, 0x100F), ERROR_Si2168B_SENDING_COMMAND);
  EXPECT_EQ(std::memcmp(&before, &api_.propShadow, sizeof before), 0);
  // Nothing was changed since the failed call. In the skipping mode this write goes out only
  // because the shadow still holds the old value; had the failure updated it, the chip would never
  // get the 16.
  EXPECT_EQ(Si2168B_SetProperty(&api_, 0x100F), NO_Si2168B_ERROR);
  EXPECT_EQ(chip_.propertyWrites(), (std::vector<PropertyWrite>{{0x100F, 16}}));
  // An unknown code is refused before the bus.
  i2c_.clearLog();
  EXPECT_EQ(Si2168B_SetProperty(&api_, 0x1010), ERROR_Si2168B_UNKNOWN_PROPERTY);
  EXPECT_EQ(transfers(), 0u);
}

TEST_F(Si2168BOnBridge, GroupSettersWriteEveryCodeInOrderAndCountFailures) {
  bootChip();
  // With mode 0 every code goes out whatever the shadow holds, so the list shows the full order of
  // the group.
  api_.propertyWriteMode = 0;
  Si2168B_UserDefaults(&api_.prop);
  chip_.clearLog();
  EXPECT_EQ(Si2168B_SetDvbt2Properties(&api_), NO_Si2168B_ERROR);
  std::vector<USHORT> codes;
  for (const PropertyWrite& w : chip_.propertyWrites()) codes.push_back(w.code);
  EXPECT_EQ(codes, (std::vector<USHORT>{0x1303, 0x1301, 0x1302, 0x1304}));
  // One failed write makes the group fail; the others are still written.
  chip_.clearLog();
  // The first write of the group takes the NAK, so its code is missing from the list below. It is
  // not retried, but the group's result still reports the error.
  i2c_.nakNext(1);
  EXPECT_EQ(Si2168B_SetDvbtProperties(&api_), ERROR_Si2168B_SENDING_COMMAND);
  codes.clear();
  for (const PropertyWrite& w : chip_.propertyWrites()) codes.push_back(w.code);
  EXPECT_EQ(codes, (std::vector<USHORT>{0x1202, 0x1201}));
}

TEST_F(Si2168BOnBridge, AfterAPatchLoadTheConfigurationWritesThreeProperties) {
  chip_.setPartInfo(sim::Si2168BModel::PartInfo::kPatch16_4_0b2);
  ASSERT_EQ(Si2168B_PowerUpWithPatch(&api_), NO_Si2168B_ERROR);
  Si2168B_UserDefaults(&api_.prop);
  chip_.clearLog();
  EXPECT_EQ(Si2168B_SetAllProperties(&api_), NO_Si2168B_ERROR);
  // These are the properties whose user defaults differ from the shadow after the load. All others
  // already match and are skipped, so a changed default adds to or removes from this list.
  EXPECT_EQ(chip_.propertyWrites(), (std::vector<PropertyWrite>{{0x1007, 0x2000}, {0x100F, 16}, {0x0301, 0x000C}}));
  // A second configuration finds the shadow up to date.
  chip_.clearLog();
  EXPECT_EQ(Si2168B_SetAllProperties(&api_), NO_Si2168B_ERROR);
  EXPECT_TRUE(chip_.propertyWrites().empty());
}

}  // namespace
}  // namespace si2168b_test
