// Counting and naming tuners, the power state through the private set's property 0, the text
// conversion and the analog tables, including what each export does with bad input.
#include <array>
#include <string>
#include <vector>

#include "filters/netprovider/private_sets.h"
#include "libs/charcode/jis2unicode.h"
#include "medialib/analog_country_tables.h"
#include "platform/dshow/standard_classes.h"
#include "platform/ks/ks.h"
#include "platform/win32/trace.h"
#include "tests/supportlib/support_rig.h"

namespace supporttest {
namespace {

using netprovider::KSPROPSETID_DevicePrivate;

// A 256-unit name buffer with guard units after it, so a write past the end shows.
struct NameBuffer {
  // The exports may fill 256 units; the eight after them are the guard.
  std::array<WCHAR, 256 + 8> units;
  // A filler other than zero makes untouched units visible. It also means text() must be called
  // only after an export has written a terminated name.
  NameBuffer() { units.fill(u'#'); }
  WCHAR* get() { return units.data(); }
  std::u16string text() const { return std::u16string(units.data()); }
  bool guardIntact() const {
    for (std::size_t i = 256; i < units.size(); ++i)
      if (units[i] != u'#') return false;
    return true;
  }
};

// The usual private family plus property 0, readable and writable, which the power exports go
// through.
nptest::TunerScript powerFamily() {
  nptest::TunerScript s;
  s.filterSupport = nptest::privateFamilySupport();
  s.filterSupport.push_back({KSPROPSETID_DevicePrivate, 0, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET});
  return s;
}

using Devices = SupportRig;

TEST_F(Devices, NoTunerCountsZeroWithResultZeroAndNamesUnknown) {
  // Starts at 7 so the expected 0 proves that the export wrote the count even though it returned
  // false.
  WORD count = 7;
  EXPECT_FALSE(CountingAvailableDigitalTVComponent(&count));
  EXPECT_EQ(count, 0);
  NameBuffer name;
  // The false result means there is no tuner at all; the name buffer is filled regardless.
  EXPECT_FALSE(GetDigitalTVComponentFriendlyNameAndDisplayName(1, name.get(), nullptr));
  EXPECT_EQ(name.text(), u"Unknown !");
  count = 7;
  EXPECT_FALSE(CountingAvailableAnalogTVComponent(&count));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(GetAnalogTVComponentFriendlyName(1, name.get()));
  EXPECT_TRUE(comBalanced());
}

TEST_F(Devices, TunersAreCountedAndNamedByOneBasedIndexAndOthersAreUnknownWithResultOne) {
  publish(u"First Tuner");
  publish(u"Second Tuner");
  WORD count = 0;
  ASSERT_TRUE(CountingAvailableDigitalTVComponent(&count));
  EXPECT_EQ(count, 2);

  NameBuffer name, path;
  ASSERT_TRUE(GetDigitalTVComponentFriendlyNameAndDisplayName(2, name.get(), path.get()));
  EXPECT_EQ(name.text(), u"Second Tuner");
  EXPECT_EQ(path.text(), u"\\\\?\\fake#bda#tuner#0");

  // Index 0 lies below the one-based range, 3 is one past the two tuners, and the largest value
  // would wrap if 1 were added. The result stays true because tuners exist; only the text tells
  // that the index was wrong.
  for (DWORD index : {0u, 3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    NameBuffer unknown, untouched;
    EXPECT_TRUE(GetDigitalTVComponentFriendlyNameAndDisplayName(index, unknown.get(), untouched.get()));
    EXPECT_EQ(unknown.text(), u"Unknown !");
    EXPECT_EQ(untouched.units[0], u'#');  // the path buffer is left alone
  }
  // No analog tuner among them.
  EXPECT_FALSE(CountingAvailableAnalogTVComponent(&count));
  EXPECT_EQ(count, 0);
}

// An analog tuner as a capture driver would publish it.
class AnalogTunerProvider final : public dshow::DeviceProvider {
 public:
  std::vector<dshow::PublishedDevice> listDevices(REFGUID category) override {
    // Answers for the analog category alone, so a search for digital tuners does not find this
    // device.
    if (category != AM_KSCATEGORY_TVTUNER) return {};
    return {{AM_KSCATEGORY_TVTUNER, u"Analog TV Tuner", u"\\\\?\\analog#tuner#0", GUID_NULL, 1}};
  }
  // No filter can be created from this device, so counting and naming have to work from the
  // published entry alone.
  HRESULT createFilter(const dshow::PublishedDevice&, REFIID, void**) override { return E_NOTIMPL; }
};

TEST_F(Devices, AnalogTunersAreCountedAndNamed) {
  const std::uint32_t cookie = dshow::registerDeviceProvider(std::make_shared<AnalogTunerProvider>());
  WORD count = 0;
  EXPECT_TRUE(CountingAvailableAnalogTVComponent(&count));
  EXPECT_EQ(count, 1);
  NameBuffer name;
  EXPECT_TRUE(GetAnalogTVComponentFriendlyName(1, name.get()));
  EXPECT_EQ(name.text(), u"Analog TV Tuner");
  EXPECT_TRUE(GetAnalogTVComponentFriendlyName(2, name.get()));
  EXPECT_EQ(name.text(), u"Unknown !");
  // Other tests here expect no analog tuner, so the provider must not stay registered.
  dshow::unregisterDeviceProvider(cookie);
}

TEST_F(Devices, ANameOf256UnitsOrMoreIsCutTo255AndTerminatedAndStillFindsItsTuner) {
  const std::u16string longName(300, u'N');
  nptest::FakeBdaTuner* tuner = publish(longName, powerFamily());
  NameBuffer name, path;
  ASSERT_TRUE(GetDigitalTVComponentFriendlyNameAndDisplayName(1, name.get(), path.get()));
  // 255 units and the terminator fill the 256 exactly; the remaining 45 units of the name are
  // dropped and the guard stays as it was.
  EXPECT_EQ(name.text(), std::u16string(255, u'N'));
  EXPECT_TRUE(name.guardIntact());
  EXPECT_TRUE(path.guardIntact());
  // The power exports compare over 256 units: the full name and the buffer's 255 both match
  // only through the first 256 units of the device's name.
  EXPECT_TRUE(SetDTVDevicePowerState(longName.c_str(), 3));
  EXPECT_EQ(tuner->script().powerState, 3u);
  EXPECT_FALSE(SetDTVDevicePowerState(name.get(), 4));  // 255 units are not the device's 256
}

TEST_F(Devices, PowerStateRoundTripsOnAPrivateSetDriverAndFailsWhereTheSetIsMissing) {
  nptest::FakeBdaTuner* family0 = publish(u"Family Zero Tuner", powerFamily());
  publish(u"Own Driver Tuner");
  ASSERT_TRUE(SetDTVDevicePowerState(u"Family Zero Tuner", 0x2A));
  EXPECT_EQ(family0->script().powerState, 0x2Au);
  DWORD state = 0;
  ASSERT_TRUE(GetDTVDevicePowerState(u"Family Zero Tuner", &state));
  EXPECT_EQ(state, 0x2Au);
  const auto requests = family0->ksRequests();
  // One set and one get, in call order. The set carries the state as a four-byte little-endian
  // value.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].data, (std::vector<BYTE>{0x2A, 0, 0, 0}));
  EXPECT_TRUE(requests[1].get);

  // A tuner without the private set fails both ways, as does a name that matches no device.
  EXPECT_FALSE(GetDTVDevicePowerState(u"Own Driver Tuner", &state));
  EXPECT_FALSE(SetDTVDevicePowerState(u"Own Driver Tuner", 1));
  EXPECT_FALSE(GetDTVDevicePowerState(u"No Such Tuner", &state));
  // A failing get is a failure.
  family0->script().failures.push_back({KSPROPSETID_DevicePrivate, 0, 0, E_ABORT});
  EXPECT_FALSE(GetDTVDevicePowerState(u"Family Zero Tuner", &state));
  // Each call takes its tuner out of the graph again: the fake is in no graph.
  FILTER_INFO info{};
  // QueryFilterInfo hands out a reference to the graph when there is one. Here it is null, so
  // nothing has to be released.
  ASSERT_EQ(family0->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_TRUE(comBalanced());
}

TEST_F(Devices, NullPointersAreRefusedByEveryExport) {
  publish(u"Family Zero Tuner", powerFamily());
  EXPECT_FALSE(CountingAvailableDigitalTVComponent(nullptr));
  EXPECT_FALSE(CountingAvailableAnalogTVComponent(nullptr));
  // Both buffers are optional: the result says only that a tuner was found.
  EXPECT_TRUE(GetDigitalTVComponentFriendlyNameAndDisplayName(1, nullptr, nullptr));
  EXPECT_FALSE(GetAnalogTVComponentFriendlyName(1, nullptr));  // no analog tuner
  DWORD state = 0;
  EXPECT_FALSE(GetDTVDevicePowerState(nullptr, &state));
  EXPECT_FALSE(GetDTVDevicePowerState(u"Family Zero Tuner", nullptr));
  EXPECT_FALSE(SetDTVDevicePowerState(nullptr, 1));
  EXPECT_FALSE(GetRemoteControl(nullptr, nullptr));
  WCHAR* buffer = nullptr;
  DWORD bytes = 0;
  // A valid two-byte character, so the refusals below are due to the null pointers and not to the
  // text.
  const BYTE text[] = {0x30, 0x21};
  EXPECT_FALSE(ConvertStringJIS2Unicode(nullptr, 2, &buffer, &bytes));
  EXPECT_FALSE(ConvertStringJIS2Unicode(text, 2, nullptr, &bytes));
  EXPECT_FALSE(ConvertStringJIS2Unicode(text, 2, &buffer, nullptr));
  ReleaseConvertedStringBuffer(nullptr);
  // The refused conversions left the buffer null, and releasing a null buffer is allowed.
  ReleaseConvertedStringBuffer(&buffer);
  // The outputs are optional here too, and the call succeeds with none of them given.
  EXPECT_TRUE(ATVGetCountryTVBandwidthMinMaxChannelNumber(7, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(comBalanced());
}

TEST(TextConversion, ConvertsJisTextFreesItsBufferAndRefusesAnEmptyString) {
  const BYTE text[] = {0x30, 0x21, 0x30, 0x22};
  WCHAR* buffer = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(ConvertStringJIS2Unicode(text, sizeof text, &buffer, &bytes));
  ASSERT_NE(buffer, nullptr);
  // The size is in bytes, not characters: two characters of two bytes each. A terminator is not
  // counted.
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(buffer[0], charcode::LookupJISX0208Unicode(0x3021));
  EXPECT_EQ(buffer[1], charcode::LookupJISX0208Unicode(0x3022));
  ReleaseConvertedStringBuffer(&buffer);
  // Release also clears the caller's pointer, which lets the same variable be used for the next
  // conversion.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_FALSE(ConvertStringJIS2Unicode(text, 0, &buffer, &bytes));
  EXPECT_EQ(buffer, nullptr);
}

TEST(TextConversion, TheDecodersTracesReachTheDebugOutputWithTheirValues) {
  std::vector<std::string> lines;
  // The sink writes to `lines`, which is declared first so that it outlives the sink.
  win32::ScopedTraceSink sink([&](std::string_view text) { lines.emplace_back(text); });
  // APS to column 2, row 1, then a character.
  const BYTE text[] = {0x1C, 0x41, 0x42, 0x30, 0x21};
  WCHAR* buffer = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(ConvertStringJIS2Unicode(text, sizeof text, &buffer, &bytes));
  ReleaseConvertedStringBuffer(&buffer);
  EXPECT_EQ(lines, (std::vector<std::string>{"(AribCharCode Lib)(C0ControlSet) 0x1c APS X: 2",
                                             "(AribCharCode Lib)(C0ControlSet) 0x1c APS Y: 1"}));
}

TEST(AnalogTables, ThisCopyGivesCountry7EightMegahertzAndOtherwiseTheSharedTables) {
  struct Case {
    DWORD country;
    DWORD bandwidth;
    WORD firstBroadcast, lastBroadcast, firstCable, lastCable;
    DWORD standard;
  };
  const Case cases[] = {
      {7, 8, 1, 69, 1, 69, 0x10},   // 7 MHz in the media graph library's copy
      {0, 8, 2, 62, 2, 108, 0x10},
      {4, 6, 2, 69, 1, 126, 0x1},
      {135, 10, 0, 0, 0, 0, 0},     // no country
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country);
    DWORD bandwidth = 0;
    // The 9s differ from the values in the table, so the zeros expected for an unknown country
    // show that the outputs were written. That call still returns true.
    WORD fb = 9, lb = 9, fc = 9, lc = 9;
    EXPECT_TRUE(ATVGetCountryTVBandwidthMinMaxChannelNumber(c.country, &bandwidth, &fb, &lb, &fc, &lc));
    EXPECT_EQ(bandwidth, c.bandwidth);
    EXPECT_EQ((std::array<WORD, 4>{fb, lb, fc, lc}),
              (std::array<WORD, 4>{c.firstBroadcast, c.lastBroadcast, c.firstCable, c.lastCable}));
    EXPECT_EQ(ATVGetCountryTVFormate(c.country), c.standard);
  }
  EXPECT_EQ(InquireAnalogTelevisionChannelFrequency(7, 1, 5), medialib::analogChannelFrequencyHz(7, 1, 5));
  // The comparison above would also hold if both sides gave 0, which is the answer for an unknown
  // country.
  EXPECT_NE(InquireAnalogTelevisionChannelFrequency(7, 1, 5), 0u);
  EXPECT_EQ(InquireAnalogTelevisionChannelFrequency(135, 1, 5), 0u);
}

}  // namespace
}  // namespace supporttest
