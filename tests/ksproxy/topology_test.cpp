// The driver's BDA topology through IBDA_Topology.
#include "tests/ksproxy/proxy_fixture.h"

namespace ksproxytest {
namespace {

TEST_F(ProxyTest, TopologyListsNodesPinsAndTemplateConnections) {
  ComPtr<IBaseFilter> filter = tuner();
  auto topology = query<IBDA_Topology>(filter.get(), IID_IBDA_Topology);
  ASSERT_TRUE(topology);

  ULONG count = 0;
  ULONG types[10] = {};
  ASSERT_EQ(topology->GetNodeTypes(&count, 10, types), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(types[0], 0u);
  EXPECT_EQ(types[1], 1u);

  BDANODE_DESCRIPTOR nodes[3] = {};
  ASSERT_EQ(topology->GetNodeDescriptors(&count, 3, nodes), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(nodes[0].ulBdaNodeType, 0u);
  EXPECT_EQ(nodes[0].guidFunction, KSNODE_BDA_RF_TUNER);
  EXPECT_EQ(nodes[0].guidName, toy::KSNODENAME_ToyTuner);
  EXPECT_EQ(nodes[1].ulBdaNodeType, 1u);
  EXPECT_EQ(nodes[1].guidFunction, KSNODE_BDA_ISDB_T_DEMODULATOR);
  EXPECT_EQ(nodes[1].guidName, toy::KSNODENAME_ToyDemodulator);

  ULONG pins[2] = {};
  ASSERT_EQ(topology->GetPinTypes(&count, 2, pins), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(pins[0], 0u);
  EXPECT_EQ(pins[1], 1u);

  BDA_TEMPLATE_CONNECTION connections[4] = {};
  ASSERT_EQ(topology->GetTemplateConnections(&count, 4, connections), S_OK);
  ASSERT_EQ(count, 3u);
  const BDA_TEMPLATE_CONNECTION expected[] = {{KSFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, KSFILTER_NODE, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(connections[i].FromNodeType, expected[i].FromNodeType) << i;
    EXPECT_EQ(connections[i].FromNodePinType, expected[i].FromNodePinType) << i;
    EXPECT_EQ(connections[i].ToNodeType, expected[i].ToNodeType) << i;
    EXPECT_EQ(connections[i].ToNodePinType, expected[i].ToNodePinType) << i;
  }

  GUID interfaces[8] = {};
  ASSERT_EQ(topology->GetNodeInterfaces(0, &count, 8, interfaces), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(interfaces[1], IID_IBDA_FrequencyFilter);
  EXPECT_EQ(interfaces[2], IID_IBDA_SignalStatistics);
  ASSERT_EQ(topology->GetNodeInterfaces(1, &count, 8, interfaces), S_OK);
  EXPECT_EQ(interfaces[1], IID_IBDA_DigitalDemodulator);
  EXPECT_EQ(topology->GetNodeInterfaces(5, &count, 8, interfaces), E_INVALIDARG);
}

TEST_F(ProxyTest, ShortArraysGetTheFullCountAndOnlyWhatFits) {
  ComPtr<IBaseFilter> filter = tuner();
  auto topology = query<IBDA_Topology>(filter.get(), IID_IBDA_Topology);
  ASSERT_TRUE(topology);
  ULONG count = 0;
  ULONG types[2] = {77, 77};
  ASSERT_EQ(topology->GetNodeTypes(&count, 1, types), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(types[0], 0u);
  EXPECT_EQ(types[1], 77u) << "nothing past the room given";
  EXPECT_EQ(topology->GetNodeTypes(nullptr, 1, types), E_POINTER);
  EXPECT_EQ(topology->GetNodeTypes(&count, 1, nullptr), E_POINTER);
}

TEST_F(ProxyTest, PinsAndTopologyAreCreatedFromTheTemplate) {
  ComPtr<IBaseFilter> filter = tuner();
  auto topology = query<IBDA_Topology>(filter.get(), IID_IBDA_Topology);
  ASSERT_TRUE(topology);
  ULONG id = 99;
  EXPECT_EQ(topology->CreatePin(0, &id), S_OK);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(topology->CreatePin(1, &id), S_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(topology->CreatePin(2, &id), E_INVALIDARG);
  EXPECT_EQ(topology->CreateTopology(0, 1), S_OK);
  EXPECT_EQ(topology->CreateTopology(1, 0), E_INVALIDARG) << "not a pin pairing of the template";
}

}  // namespace
}  // namespace ksproxytest
