// The dedicated tuner found and loaded through the kernel-streaming proxy over the test board's
// driver, as the front graph meets a real device: five tuners of one name told apart by their
// device paths, the chosen one entering the graph with the two pins of its two pin types.
#include <gtest/gtest.h>

#include <string>

#include "medialib/graph_manager.h"
#include "medialib/quillon.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/device_provider.h"
#include "platform/ksproxy/bdaiface.h"
#include "platform/ksproxy/ksproxy.h"
#include "tests/drivers_core/driver_host_fixture.h"
#include "tests/medialib/loading_kit.h"
#include "tests/medialib_kit/export_binder.h"

namespace {

using medialib::Component;
using medialib::MyFilterGraph;

// Publishes the driver host's devices as filters and then starts the library, so that its device
// queries find them like installed hardware.
class TunerProxy : public drivers_test::DriverHostTest {
 protected:
  void SetUp() override {
    DriverHostTest::SetUp();
    // A failed ASSERT in the base class leaves just its own function. Without this check the lines
    // below would go on and use a host that may not exist.
    if (HasFatalFailure()) return;
    cookie_ = ksproxy::publishHostFilters(*host_);
    ASSERT_NE(cookie_, 0u);
    ASSERT_EQ(QLN_InitializeComponent(), TRUE);
    // The test calls the tuner loader directly and not through a front graph build, so the graph
    // it loads into has to be made here.
    ASSERT_EQ(gm().InitializeGraphBuilder(), S_OK);
  }
  // Undoes SetUp backwards: the library lets go of its filters first, then the provider is
  // withdrawn, and the driver host underneath goes last.
  void TearDown() override {
    QLN_UninitializeComponent();
    dshow::unregisterDeviceProvider(cookie_);
    DriverHostTest::TearDown();
  }
  static MyFilterGraph& gm() { return *medialib::graphManager(); }
  // Gives access to the exports by number; the call sites add the declared type of the function.
  static const medialibkit::ExportBinder& exports() { return medialibkit::linkedExports(); }

  std::uint32_t cookie_ = 0;
};

TEST_F(TunerProxy, TheDedicatedTunerLoadsByItsPathWithItsTwoPinTypes) {
  WORD count = 0;
  // The type comes from the header's declaration, so the compiler checks the arguments even though
  // the function is found by its number.
  exports().as<decltype(&QLN_QueryTotalDigitalTVDeviceAvailable)>(3)(&count);
  ASSERT_EQ(count, 5);
  std::vector<std::u16string> paths;
  // Devices are counted from 1 here, so paths[2] used below belongs to device 3.
  for (DWORD i = 1; i <= count; ++i) {
    WCHAR friendly[256], path[256];
    exports().as<decltype(&QLN_QueryDigitalTVDeviceFriendlyNameAndDisplayName)>(6)(i, friendly, path);
    // All five answer to the same name, which leaves the device path as the one thing to choose
    // by.
    EXPECT_EQ(std::u16string(friendly), u"Test BDA Receiver");
    paths.emplace_back(path);
  }
  ASSERT_NE(paths[2], paths[3]);
  using Check = decltype(&QLN_CheckMediaDeviceDedicatedExist);
  // Name and device kind are equal in both calls; the path alone decides between TRUE and FALSE.
  EXPECT_EQ(exports().as<Check>(12)(0, u"Test BDA Receiver", paths[2].c_str()), TRUE);
  EXPECT_EQ(exports().as<Check>(12)(0, u"Test BDA Receiver", u"\\\\?\\no#such#path"), FALSE);

  QLN_SetMediaDeviceDedicated(u"Test BDA Receiver", paths[2].c_str());
  // Set by hand because no graph build runs here to do it; the loader is called on its own next.
  gm().GraphKind = static_cast<DWORD>(medialib::GraphKindCode::DigitalTv);
  ASSERT_EQ(gm().LoadTVDeviceFilter(), S_OK);
  EXPECT_EQ(gm().Loaded[medialib::indexOf(Component::DigitalTuner)], 1u);
  auto* tuner = gm().component<IBaseFilter>(Component::DigitalTuner);
  ASSERT_NE(tuner, nullptr);
  const auto names = loadingkit::filterNames(gm().Components[medialib::indexOf(Component::FilterGraph)]);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Test BDA Receiver"}));

  auto topology = dshow::queryInterface<IBDA_Topology>(tuner, IID_IBDA_Topology);
  ASSERT_TRUE(topology);
  // Room for four types where two are expected, so a surplus type would show in the count instead
  // of being cut off by the array.
  ULONG types[4] = {};
  ULONG typeCount = 0;
  ASSERT_EQ(topology->GetPinTypes(&typeCount, 4, types), S_OK);
  EXPECT_EQ(typeCount, 2u);
  dshow::ComPtr<IEnumPins> pins;
  ASSERT_EQ(tuner->EnumPins(pins.put()), S_OK);
  std::vector<PIN_DIRECTION> directions;
  IPin* p = nullptr;
  ULONG n = 0;
  while (pins->Next(1, &p, &n) == S_OK) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    directions.push_back(d);
    // Next() hands out each pin with a reference for the caller. Kept, it would hold on to the pin
    // past the teardown below.
    p->Release();
  }
  EXPECT_EQ(directions, (std::vector<PIN_DIRECTION>{PINDIR_INPUT, PINDIR_OUTPUT}));

  // The tuner leaves the graph with the full teardown.
  gm().TearMyFilterGraph(true);
  EXPECT_EQ(gm().Loaded[medialib::indexOf(Component::DigitalTuner)], 0u);
}

}  // namespace
