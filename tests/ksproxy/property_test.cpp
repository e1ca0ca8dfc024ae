// Properties and methods of the driver through IKsPropertySet, IKsControl, IBDA_DeviceControl and
// the control-node interfaces.
#include <algorithm>

#include "tests/ksproxy/proxy_fixture.h"

namespace ksproxytest {
namespace {

TEST_F(ProxyTest, FilterPropertiesRoundTripThroughIKsPropertySet) {
  ComPtr<IBaseFilter> filter = tuner();
  auto props = query<IKsPropertySet>(filter.get(), IID_IKsPropertySet);
  ASSERT_TRUE(props);
  ULONG gain = 0x1234;
  ASSERT_EQ(props->Set(toy::KSPROPSETID_ToyControl, toy::kGain, nullptr, 0, &gain, sizeof gain), S_OK);
  ULONG read = 0, returned = 0;
  ASSERT_EQ(props->Get(toy::KSPROPSETID_ToyControl, toy::kGain, nullptr, 0, &read, sizeof read, &returned), S_OK);
  EXPECT_EQ(read, 0x1234u);
  EXPECT_EQ(returned, sizeof(ULONG));

  struct Support {
    ULONG id;
    HRESULT result;
    ULONG support;
  };
  const Support cases[] = {
      {toy::kGain, S_OK, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET},
      {toy::kStateLog, S_OK, KSPROPERTY_SUPPORT_GET},
      {toy::kRefuseRun, S_OK, KSPROPERTY_SUPPORT_SET},
      {99, E_PROP_ID_UNSUPPORTED, 0},
  };
  for (const Support& c : cases) {
    ULONG support = 0xFF;
    EXPECT_EQ(props->QuerySupported(toy::KSPROPSETID_ToyControl, c.id, &support), c.result) << c.id;
    EXPECT_EQ(support, c.support) << c.id;
  }
  // A value too small for the driver's minimum is refused by size, not written.
  USHORT small = 0;
  EXPECT_EQ(props->Get(toy::KSPROPSETID_ToyControl, toy::kGain, nullptr, 0, &small, sizeof small, &returned),
            HRESULT_FROM_WIN32(122));
}

TEST_F(ProxyTest, IKsControlCarriesRawRequestsAndSizeQueries) {
  ComPtr<IBaseFilter> filter = tuner();
  auto control = query<IKsControl>(filter.get(), IID_IKsControl);
  ASSERT_TRUE(control);
  // A get without a buffer learns the size the value needs.
  ULONG returned = 99;
  KSPROPERTY gain{toy::KSPROPSETID_ToyControl, toy::kGain, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(control->KsProperty(&gain, sizeof gain, nullptr, 0, &returned), HRESULT_FROM_WIN32(234));
  EXPECT_EQ(returned, sizeof(ULONG)) << "the size comes with ERROR_MORE_DATA";

  BYTE data[] = {1, 2, 3, 4, 5, 6, 7, 8};
  KSMETHOD reverse{toy::KSMETHODSETID_ToyMethods, toy::kReverse, KSMETHOD_TYPE_MODIFY};
  ASSERT_EQ(control->KsMethod(&reverse, sizeof reverse, data, sizeof data, &returned), S_OK);
  EXPECT_EQ(std::vector<BYTE>(data, data + 8), (std::vector<BYTE>{8, 7, 6, 5, 4, 3, 2, 1}));

  KSPROPERTY unknownSet{GUID_NULL, 0, KSPROPERTY_TYPE_GET};
  ULONG value = 0;
  EXPECT_EQ(control->KsProperty(&unknownSet, sizeof unknownSet, &value, sizeof value, &returned),
            E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(control->KsProperty(&gain, 8, &value, sizeof value, &returned), E_INVALIDARG) << "short request";
}

TEST_F(ProxyTest, TuningRoundTripsThroughTheControlNodes) {
  ComPtr<IBaseFilter> filter = tuner();
  auto topology = query<IBDA_Topology>(filter.get(), IID_IBDA_Topology);
  auto device = query<IBDA_DeviceControl>(filter.get(), IID_IBDA_DeviceControl);
  ASSERT_TRUE(topology);
  ASSERT_TRUE(device);

  ComPtr<IUnknown> tunerNode, demodulatorNode;
  ASSERT_EQ(topology->GetControlNode(0, 1, 0, tunerNode.put()), S_OK);
  ASSERT_EQ(topology->GetControlNode(0, 1, 1, demodulatorNode.put()), S_OK);
  EXPECT_EQ(topology->GetControlNode(0, 1, 7, demodulatorNode.put()), E_INVALIDARG);
  ASSERT_EQ(topology->GetControlNode(0, 1, 1, demodulatorNode.put()), S_OK);

  auto frequency = query<IBDA_FrequencyFilter>(tunerNode.get(), IID_IBDA_FrequencyFilter);
  auto statistics = query<IBDA_SignalStatistics>(tunerNode.get(), IID_IBDA_SignalStatistics);
  auto demodulator = query<IBDA_DigitalDemodulator>(demodulatorNode.get(), IID_IBDA_DigitalDemodulator);
  ASSERT_TRUE(frequency);
  ASSERT_TRUE(statistics);
  ASSERT_TRUE(demodulator);
  EXPECT_FALSE(query<IBDA_FrequencyFilter>(demodulatorNode.get(), IID_IBDA_FrequencyFilter))
      << "the demodulator node has no frequency set";
  EXPECT_FALSE(query<IBDA_LNBInfo>(tunerNode.get(), IID_IBDA_LNBInfo));

  BOOLEAN present = 7, locked = 7;
  EXPECT_EQ(statistics->get_SignalPresent(&present), S_OK);
  EXPECT_EQ(present, 0);

  ASSERT_EQ(device->StartChanges(), S_OK);
  ULONG state = 9;
  EXPECT_EQ(device->GetChangeState(&state), S_OK);
  EXPECT_EQ(state, static_cast<ULONG>(BDA_CHANGES_PENDING));
  EXPECT_EQ(frequency->put_FrequencyMultiplier(1000), S_OK);
  EXPECT_EQ(frequency->put_Frequency(557143), S_OK);
  EXPECT_EQ(frequency->put_Bandwidth(6), S_OK);
  ModulationType modulation = BDA_MOD_ISDB_T_TMCC;
  EXPECT_EQ(demodulator->put_ModulationType(&modulation), S_OK);
  EXPECT_EQ(device->CheckChanges(), S_OK);
  EXPECT_EQ(device->CommitChanges(), S_OK);
  EXPECT_EQ(device->GetChangeState(&state), S_OK);
  EXPECT_EQ(state, static_cast<ULONG>(BDA_CHANGES_COMPLETE));

  ULONG value = 0;
  EXPECT_EQ(frequency->get_Frequency(&value), S_OK);
  EXPECT_EQ(value, 557143u);
  EXPECT_EQ(frequency->get_FrequencyMultiplier(&value), S_OK);
  EXPECT_EQ(value, 1000u);
  EXPECT_EQ(frequency->get_Bandwidth(&value), S_OK);
  EXPECT_EQ(value, 6u);
  modulation = BDA_MOD_NOT_SET;
  EXPECT_EQ(demodulator->get_ModulationType(&modulation), S_OK);
  EXPECT_EQ(modulation, BDA_MOD_ISDB_T_TMCC);
  EXPECT_EQ(demodulator->put_ModulationType(nullptr), E_POINTER);

  // The driver's 32-bit statistics arrive as BOOLEANs and LONGs.
  LONG strength = 0, quality = 0;
  EXPECT_EQ(statistics->get_SignalPresent(&present), S_OK);
  EXPECT_EQ(statistics->get_SignalLocked(&locked), S_OK);
  EXPECT_EQ(statistics->get_SignalStrength(&strength), S_OK);
  EXPECT_EQ(statistics->get_SignalQuality(&quality), S_OK);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(strength, static_cast<LONG>(toy::kLockedStrength));
  EXPECT_EQ(quality, static_cast<LONG>(toy::kLockedQuality));
  // A property the node lacks, and a set the driver does not take.
  EXPECT_EQ(frequency->put_Polarity(BDA_POLARISATION_NOT_DEFINED), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(statistics->put_SignalStrength(5), HRESULT_FROM_WIN32(1)) << "get-only: ERROR_INVALID_FUNCTION";

  // The node's own IKsControl addresses node requests.
  auto nodeControl = query<IKsControl>(demodulatorNode.get(), IID_IKsControl);
  ASSERT_TRUE(nodeControl);
  KSP_NODE level{{toy::KSPROPSETID_ToyControl, toy::kNodeLevel, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, 1, 0};
  ULONG returned = 0;
  EXPECT_EQ(nodeControl->KsProperty(&level.Property, sizeof level, &value, sizeof value, &returned), S_OK);
  EXPECT_EQ(value, 101u);
}

}  // namespace
}  // namespace ksproxytest
