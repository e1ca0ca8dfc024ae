// The network type from the tuner's node descriptors: every row of the table, the rows that let
// a later descriptor decide, and the device rules of the ISDB-T and COFDM rows.
#include <gtest/gtest.h>

#include "filters/netprovider/network_type.h"
#include "platform/ks/ks.h"
#include "tests/netprovider/provider_rig.h"

namespace {

using netprovider::DeviceIdentity;
using netprovider::kNetworkTypeRows;
using nptest::ProviderRig;
using nptest::TunerScript;

// Runs one descriptor list through a fresh rig with no driver family selected, so the device rules
// see their defaults. The check on the result does not stop the test: if the call fails without
// writing, the 0 returned matches none of the codes expected below.
DWORD typeOf(std::vector<GUID> descriptors) {
  TunerScript s;
  s.descriptorFunctions = std::move(descriptors);
  ProviderRig rig(s);
  DWORD type = 0;
  EXPECT_EQ(rig.provider()->GetBDADeviceNetworkType(&type), S_OK);
  return type;
}

// Rows are counted from one, so row(17) is table index 16. There is no range check; callers must
// stay within 1 to kNetworkTypeRowCount.
const GUID& row(int number) { return kNetworkTypeRows[number - 1].function; }

TEST(NetworkType, EachRowAfterTheRfTunerNodeGivesItsCode) {
  // Rows 15, 16 (ISDB-T rule) and 21 (COFDM rule) give the rules' codes for the default family.
  const DWORD expected[] = {13, 13, 13, 13, 13, 9, 9, 9, 9, 9, 9, 7, 6, 9, 13, 13, 11, 12, 13, 1, 4, 3, 2};
  // Stops the build when a row is added to or removed from the table without adjusting the
  // expected codes; the loop bound below has to change along with it.
  static_assert(std::size(expected) == netprovider::kNetworkTypeRowCount);
  for (int n = 1; n <= 23; ++n) EXPECT_EQ(typeOf({KSNODE_BDA_RF_TUNER, row(n)}), expected[n - 1]) << "row " << n;
}

TEST(NetworkType, RowsThatGoOnLetALaterDescriptorDecide) {
  struct Case {
    std::vector<GUID> descriptors;
    DWORD type;
  };
  // Row 18 alone gives 12, yet row 17 after it gives 11: among rows that go on, the later one
  // wins. An RF tuner node after row 17 leaves its 11 standing. In the four-descriptor case row 20
  // comes fourth, so its code 1 is not reached and the type stays 18.
  const Case cases[] = {
      {{row(17), row(16)}, 13},   // the ISDB-T rule, not 11
      {{row(18), row(17)}, 11},
      {{row(17), KSNODE_BDA_RF_TUNER}, 11},
      {{row(20), row(17)}, 1},    // a deciding row ends the search
      {{KSNODE_BDA_RF_TUNER, KSNODE_BDA_RF_TUNER, KSNODE_BDA_RF_TUNER, row(20)}, 18},  // only three are read
      {{}, 18},
  };
  for (const Case& c : cases) EXPECT_EQ(typeOf(c.descriptors), c.type);
}

TEST(NetworkType, AGraphWithoutBdaFilterIsUnknownAndStillSucceeds) {
  ProviderRig rig({}, false);
  ASSERT_EQ(rig.graph()->RemoveFilter(rig.tuner()), S_OK);
  DWORD type = 0;
  // A missing tuner is reported through type 18, not through the result; only the null pointer
  // below makes the call fail.
  EXPECT_EQ(rig.provider()->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, 18u);
  EXPECT_EQ(rig.provider()->GetBDADeviceNetworkType(nullptr), E_POINTER);
}

TEST(NetworkType, TheIsdbTRuleFollowsTheFamilyTheDeviceIdsAndTheFriendlyName) {
  const std::u16string dual = u"VOLQK2RXO Multi Tuner Dual Mode ISDB BDA Filter #2";
  const std::u16string dual2 = u"HMTR7391KQ Multi Tuner Dual Mode ISDB BDA Filter";
  // A 256-unit name that starts with the prefix and has no terminator in its field.
  std::u16string full = dual2 + std::u16string(256 - dual2.size(), u'x');
  // The name is a view, so the strings above must outlive the table.
  struct Case {
    DWORD family;
    WORD vendor;
    WORD product;
    std::u16string_view name;
    DWORD isdbT;
    DWORD cofdm;
  };
  // Product 80 moves from 13 to 15 on its name alone. The last rows keep product 79 but change the
  // vendor or family, which drops 17 to 13 and 4.
  const Case cases[] = {
      {3, 0x0511, 79, u"", 17, 17},      {3, 0x0511, 80, u"", 13, 13},   {3, 0x0511, 80, dual, 15, 15},
      {3, 0x0511, 80, full, 15, 15},     {3, 0x0511, 590, u"", 15, 15},  {3, 0x0511, 2126, u"", 15, 15},
      {3, 0x0511, 75, u"", 14, 14},      {3, 0x0511, 70, u"", 13, 13},   {3, 0x0511, 4100, u"", 13, 6},
      {3, 0x0511, 1, u"", 13, 4},        {3, 0x1234, 79, u"", 13, 4},    {0, 0x0511, 79, u"", 13, 4},
      {4, 0x0511, 79, u"", 13, 4},
  };
  for (const Case& c : cases) {
    DeviceIdentity d;
    d.companyType = c.family;
    d.vendorId = c.vendor;
    d.productId = c.product;
    d.friendlyName = c.name;
    EXPECT_EQ(netprovider::isdbTRule(d, nullptr), c.isdbT) << c.family << "/" << c.product;
    EXPECT_EQ(netprovider::cofdmRule(d), c.cofdm) << c.family << "/" << c.product;
  }
}

TEST(NetworkType, TheEmpiaFamilyAsksTheBridgeForItsModeAndItsLibraryForTheDeviceIds) {
  DeviceIdentity d;
  d.companyType = 1;
  struct Mode {
    std::optional<DWORD> value;
    DWORD type;
  };
  for (const Mode m : {Mode{0x1000000, 11}, Mode{0x2000000, 12}, Mode{0x4000000, 13}, Mode{0x5000000, 14},
                       Mode{0x6000000, 15}, Mode{0x3000000, 13}, Mode{std::nullopt, 13}}) {
    // An empty result stands for a mode that could not be read; the rule then gives 13, as it does
    // for the unlisted 0x3000000.
    auto query = [&]() -> std::optional<DWORD> {
      if (!m.value) return std::nullopt;
      return netprovider::bridgeModeCode(*m.value);
    };
    EXPECT_EQ(netprovider::isdbTRule(d, query), m.type);
  }
  // No library ids are set yet, so the rule falls back to 4.
  EXPECT_EQ(netprovider::cofdmRule(d), 4u);
  d.bridgeVidPid = std::pair<WORD, WORD>{0x0511, 4098};
  EXPECT_EQ(netprovider::cofdmRule(d), 6u);
  d.bridgeVidPid = std::pair<WORD, WORD>{0x0511, 4097};
  EXPECT_EQ(netprovider::cofdmRule(d), 4u);
}

}  // namespace
