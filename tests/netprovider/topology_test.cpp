// Connecting the provider's antenna pin makes the tuner filter build its BDA topology.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/netprovider/provider_rig.h"

namespace {

using ::testing::ElementsAreArray;
using nptest::ProviderRig;
using nptest::TunerScript;

// One row scripts a tuner filter with pinTypes and pinsExist, then gives the HRESULT connect()
// must return and the exact calls the tuner must log. An empty calls list means the refusal comes
// before any pin or topology is created.
struct ConnectCase {
  const char* name;
  ULONG pinTypes;
  bool pinsExist;
  HRESULT result;
  std::vector<std::string> calls;
};

TEST(ProviderTopology, ConnectingCreatesTheMissingPinAndTheTopologyOfPinsZeroAndOne) {
  const ConnectCase cases[] = {
      {"output pin missing", 2, false, S_OK, {"CreatePin 1", "CreateTopology 0 1"}},
      {"both pins there", 2, true, S_OK, {"CreateTopology 0 1"}},
      {"one pin type", 1, false, E_FAIL, {}},
      {"three pin types", 3, true, E_FAIL, {}},
  };
  for (const ConnectCase& c : cases) {
    TunerScript script;
    script.pinTypeCount = c.pinTypes;
    script.pinsExist = c.pinsExist;
    ProviderRig rig(script, false);
    EXPECT_EQ(rig.connect(), c.result) << c.name;
    EXPECT_THAT(rig.log(), ElementsAreArray(c.calls)) << c.name;
    IPin* connected = nullptr;
    // A refused topology has to fail the whole connection, so the pin must report itself
    // unconnected and not stay half joined.
    EXPECT_EQ(rig.antennaPin()->ConnectedTo(&connected), SUCCEEDED(c.result) ? S_OK : VFW_E_NOT_CONNECTED) << c.name;
    // ConnectedTo hands out a counted reference on success. After a refusal the pointer stays null
    // and there is nothing to release.
    if (connected) connected->Release();
  }
}

TEST(ProviderTopology, ThePinOffersNoTypeAndTakesOnlyTheAntennaType) {
  ProviderRig rig({}, false);
  CMediaType antenna(&KSDATAFORMAT_TYPE_BDA_ANTENNA);
  CMediaType stream(&MEDIATYPE_Stream);
  // GetPin of the DirectShow base classes adds no reference, so pin is not released here.
  auto* pin = static_cast<CNetworkProviderOutPutPIN*>(rig.object()->filter()->GetPin(0));
  EXPECT_EQ(pin->CheckMediaType(&antenna), S_OK);
  EXPECT_EQ(pin->CheckMediaType(&stream), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(pin->CheckMediaType(nullptr), E_POINTER);
  EXPECT_EQ(pin->CompleteConnect(nullptr), E_POINTER);
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  EXPECT_NE(types->Next(1, &mt, &fetched), S_OK);
  types->Release();
}

}  // namespace
