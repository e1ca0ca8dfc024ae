// The driver's tuner filter in a DirectShow graph through the kernel-streaming proxy, as a network
// provider uses it: tuning from the RF tuner node's control interface inside a change-sync
// bracket, statistics read back, the PID filter reaching the bridge, the private tunnels through
// IKsPropertySet, and the stream arriving as samples of the filter's own port.
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/it9300_lib/devproperty.h"
#include "sim/bridge/ts_feed.h"
#include "tests/drivers_core/proxy_graph_fixture.h"

namespace {

using dshow::ComPtr;
using drivers_test::kSourcePort;
using drivers_test::kStreamFrequencyKHz;

using drivers_test::pinOf;
using drivers_test::query;

using ProxyTest = drivers_test::ProxyGraphTest;

TEST_F(ProxyTest, ANetworkProviderTunesReadsStatisticsAndReceivesItsPort) {
  board_->strength = 64;
  board_->quality = 27;
  ASSERT_EQ(control()->Run(), S_OK);
  ComPtr<IUnknown> node = tunerNode();
  auto frequency = query<IBDA_FrequencyFilter>(node.get(), IID_IBDA_FrequencyFilter);
  auto device = query<IBDA_DeviceControl>(tuner_.get(), IID_IBDA_DeviceControl);
  ASSERT_TRUE(frequency && device);
  ASSERT_EQ(device->StartChanges(), S_OK);
  ASSERT_EQ(frequency->put_Bandwidth(6), S_OK);
  ASSERT_EQ(frequency->put_Frequency(kStreamFrequencyKHz), S_OK);
  ASSERT_EQ(device->CommitChanges(), S_OK);
  EXPECT_EQ(chips_[0].tuned().frequencyKHz, kStreamFrequencyKHz);
  EXPECT_EQ(chips_[0].tuned().bandwidthKHz, 6000);
  ULONG bandwidth = 0;
  ASSERT_EQ(frequency->get_Bandwidth(&bandwidth), S_OK);
  EXPECT_EQ(bandwidth, 6000u);

  sleepMs(2500);
  auto stats = query<IBDA_SignalStatistics>(node.get(), IID_IBDA_SignalStatistics);
  ASSERT_TRUE(stats);
  LONG strength = 0;
  LONG quality = 0;
  BOOLEAN locked = 0;
  BOOLEAN present = 0;
  ASSERT_EQ(stats->get_SignalStrength(&strength), S_OK);
  ASSERT_EQ(stats->get_SignalQuality(&quality), S_OK);
  ASSERT_EQ(stats->get_SignalLocked(&locked), S_OK);
  ASSERT_EQ(stats->get_SignalPresent(&present), S_OK);
  EXPECT_EQ(strength, 64);
  EXPECT_EQ(quality, 27);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(present, 1);

  // The stream arrives as whole units of the filter's own port.
  sink_->waitForSamples(3);
  const auto samples = sink_->samples();
  ASSERT_GE(samples.size(), 3u);
  for (const auto& s : samples) {
    ASSERT_EQ(s.data.size(), drivers_test::kUnitSize);
    for (std::size_t p = 0; p < s.data.size(); p += 188) {
      ASSERT_EQ(s.data[p], 0x47);
      const auto info = sim::parseSyntheticPacket(std::span<const BYTE>(s.data.data() + p, 188));
      ASSERT_TRUE(info);
      ASSERT_EQ(info->port, kSourcePort[0]);
    }
  }
  ASSERT_EQ(control()->Stop(), S_OK);
  EXPECT_FALSE(chips_[0].tuned().powered);
}

TEST_F(ProxyTest, PidFilterAndTunnelsWorkThroughIKsPropertySet) {
  auto props = query<IKsPropertySet>(tuner_.get(), IID_IKsPropertySet);
  ASSERT_TRUE(props);
  ULONG map[2 + 3] = {0, 3, 0x0100, 0x0111, 0x1FFF};
  ASSERT_EQ(props->Set(KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, nullptr, 0, map, sizeof map), S_OK);
  EXPECT_EQ(model_.pidEntry(0, kSourcePort[0], 1).pid, 0x0111);
  EXPECT_TRUE(model_.pidEntry(0, kSourcePort[0], 2).valid);
  ULONG tooMany[2 + 33] = {0, 33};
  EXPECT_FALSE(SUCCEEDED(
      props->Set(KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, nullptr, 0, tooMany, sizeof tooMany)));

  // Device tunnel: EEPROM read of address 0x1FF's low byte.
  model_.setEeprom(0, 0xFF, 0x3C);
  BYTE record[kDevIoctlDataSize] = {};
  const ULONG code = DEV_IT930X_EEPROM_READ;
  const ULONG address = 0x1FF;
  std::memcpy(record, &code, 4);
  std::memcpy(record + 4, &address, 4);
  ASSERT_EQ(props->Set(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, nullptr, 0, record, sizeof record), S_OK);
  ULONG returned = 0;
  std::memset(record, 0, sizeof record);
  ASSERT_EQ(props->Get(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, nullptr, 0, record, sizeof record, &returned),
            S_OK);
  EXPECT_EQ(record[0], 0x3C);
  EXPECT_EQ(returned, kDevIoctlDataSize);
  // Driver tunnel: not implemented until code 1 is set.
  BYTE info[kDrvInfoSize] = {};
  EXPECT_FALSE(SUCCEEDED(
      props->Get(KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, nullptr, 0, info, sizeof info, &returned)));
  ULONG one = 1;
  ASSERT_EQ(props->Set(KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, nullptr, 0, &one, sizeof one), S_OK);
  ASSERT_EQ(props->Get(KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, nullptr, 0, info, sizeof info, &returned), S_OK);
  ULONG pid = 0;
  std::memcpy(&pid, info, 4);
  EXPECT_EQ(pid, DRVINFO_DriverPID);
  // LNB power through its own set.
  ULONG words[4] = {1, 0, 0, 0};
  ASSERT_EQ(props->Set(KSPROPSETID_LnbControl, 0, nullptr, 0, words, sizeof words), S_OK);
  EXPECT_EQ(model_.gpioDriven(0, 11), true);
}

}  // namespace
