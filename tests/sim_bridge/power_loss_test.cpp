// The bridge losing its supply in D3 (a board whose host cuts bus power in suspend): the chip is
// back in ROM with its download forgotten and its GPIO lines released to their pull-ups, the chip
// models behind the lines hear it, and a new download boots it again. Without the setting, or in a
// lighter sleep, nothing is lost.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/sim_bridge/bridge_fixture.h"

namespace {

using simbridgetest::Bytes;

constexpr std::uint16_t kDownloadBegin = 0x0024;
constexpr std::uint16_t kFirmwarePiece = 0x0021;
constexpr std::uint16_t kQueryVersion = 0x0022;
constexpr std::uint16_t kBoot = 0x0023;
constexpr int kLine = 3;

// The engine reads no payload of these commands; each carries one byte all the same.
class BridgePowerLoss : public simbridgetest::BridgeFixture {
 protected:
  void startWith(bool powerLossInD3) {
    sim::BridgeUsbDevice::Config config;
    config.powerLossInD3 = powerLossInD3;
    start(config);
  }
  // Line 3 as a driven output at `high`.
  void driveLine(bool high) {
    writeRegister(0xD8B4, 1);
    writeRegister(0xD8B5, 1);
    writeRegister(0xD8B3, high ? 1 : 0);
  }
  std::uint32_t version() {
    const auto [status, data] = command(kQueryVersion, {0});
    EXPECT_EQ(status, 0);
    if (data.size() != 4) return 0xFFFFFFFF;
    return (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) | data[3];
  }
  // Firmware pieces go unanswered, so they go to the engine straight.
  void sendPiece(const Bytes& bytes) { EXPECT_FALSE(model_.handlePacket(packet(kFirmwarePiece, bytes))); }
};

TEST_F(BridgePowerLoss, D3BringsTheBridgeBackInRomWithItsLinesReleased) {
  startWith(true);
  model_.setGpioInput(0, kLine, true);  // pull-up
  driveLine(false);
  ASSERT_EQ(model_.gpioDriven(0, kLine), false);
  ASSERT_EQ(command(kDownloadBegin, {0}).first, 0);
  ASSERT_EQ(model_.firmwareCommands(0), 1);
  std::vector<std::tuple<int, int, bool>> heard;
  model_.addGpioObserver([&](int chip, int line, bool level) { heard.emplace_back(chip, line, level); });

  device_->powerStateChanged(PowerDeviceD3);

  EXPECT_FALSE(model_.running(0));
  EXPECT_EQ(model_.firmwareCommands(0), 0);
  EXPECT_EQ(model_.gpioDriven(0, kLine), std::nullopt);
  EXPECT_TRUE(model_.gpioLevel(0, kLine));
  // Only the line whose pin level moved is heard, once.
  EXPECT_EQ(heard, (std::vector<std::tuple<int, int, bool>>{{0, kLine, true}}));

  // Back in D0 the ROM answers version 0 and boots a new download.
  device_->powerStateChanged(PowerDeviceD0);
  EXPECT_EQ(version(), 0u);
  ASSERT_EQ(command(kDownloadBegin, {0}).first, 0);
  sendPiece({1, 2, 3, 4});
  ASSERT_EQ(command(kBoot, {0}).first, 0);
  EXPECT_TRUE(model_.running(0));
  EXPECT_EQ(version(), 0x010C0000u);
}

TEST_F(BridgePowerLoss, NothingIsLostWithoutTheSettingOrInALighterSleep) {
  const struct {
    bool powerLossInD3;
    DEVICE_POWER_STATE state;
  } cases[] = {{false, PowerDeviceD3}, {true, PowerDeviceD2}, {true, PowerDeviceD1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << c.powerLossInD3 << " state " << c.state);
    startWith(c.powerLossInD3);
    model_.setGpioInput(0, kLine, true);
    driveLine(false);
    device_->powerStateChanged(c.state);
    device_->powerStateChanged(PowerDeviceD0);
    EXPECT_TRUE(model_.running(0));
    EXPECT_EQ(version(), 0x010C0000u);
    EXPECT_EQ(model_.gpioDriven(0, kLine), false);
    EXPECT_FALSE(model_.gpioLevel(0, kLine));
  }
}

}  // namespace
