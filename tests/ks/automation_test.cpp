// Publishing, property and method requests through the host's byte entry.
#include <random>

#include "tests/ks/host_fixture.h"

namespace {

using kstest::HostTest;

TEST_F(HostTest, PublishesTheFilterUnderEachCategoryWithNameAndPath) {
  auto filters = host_->filters();
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].category, KSCATEGORY_BDA_RECEIVER_COMPONENT);
  EXPECT_EQ(filters[1].category, KSCATEGORY_BDA_NETWORK_TUNER);
  EXPECT_EQ(filters[0].filterId, filters[1].filterId);
  for (const auto& f : filters) {
    EXPECT_EQ(f.friendlyName, u"Toy BDA Tuner");
    EXPECT_EQ(f.referenceGuid, toy::KSREF_ToyTuner);
    EXPECT_EQ(f.devicePath.rfind(u"\\\\?\\usb#vid_1d19&pid_0100#", 0), 0u);
  }
  const std::u16string tail = u"#{71985f48-1ca1-11d3-9cc8-00c04f7971e0}\\{5a3c1d20-7a41-4c4b-9d2e-1b2c3d4e5f60}";
  const std::u16string& path = filters[1].devicePath;
  ASSERT_GE(path.size(), tail.size());
  EXPECT_EQ(path.substr(path.size() - tail.size()), tail);

  // The same list as bytes: a size query first, then the list.
  ULONG needed = 0;
  EXPECT_EQ(io(0, ks::IOCTL_KSHOST_ENUMERATE_FILTERS, nullptr, 0, nullptr, 0, &needed), STATUS_BUFFER_OVERFLOW);
  std::vector<BYTE> bytes(needed);
  ULONG returned = 0;
  ASSERT_EQ(io(0, ks::IOCTL_KSHOST_ENUMERATE_FILTERS, nullptr, 0, bytes.data(), needed, &returned), STATUS_SUCCESS);
  auto decoded = ks::decodeFilterList(bytes.data(), returned);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ((*decoded)[1].devicePath, path);
  EXPECT_EQ((*decoded)[1].friendlyName, u"Toy BDA Tuner");
}

TEST_F(HostTest, ADeviceNoDriverServesIsNotTaken) {
  sim::DeviceSpec spec = toy::toySpec();
  spec.productId = 0x0200;
  sim::SimUsbDevice other(spec);
  ULONG id = 99;
  EXPECT_EQ(host_->plug(other, &id), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(id, 0u);
}

TEST_F(HostTest, PropertiesRoundTripAndNodeRequestsReachTheirNode) {
  const ULONG filter = openFilter();
  EXPECT_EQ(toySet(filter, toy::kGain, 0x12345678), STATUS_SUCCESS);
  ULONG gain = 0, returned = 0;
  EXPECT_EQ(property(filter, toy::KSPROPSETID_ToyControl, toy::kGain, KSPROPERTY_TYPE_GET, &gain, sizeof gain,
                     &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(gain, 0x12345678u);
  EXPECT_EQ(returned, sizeof(ULONG));

  ULONG level = 0;
  EXPECT_EQ(nodeGet(filter, 0, toy::kNodeLevel, &level), STATUS_SUCCESS);
  EXPECT_EQ(level, 100u);
  EXPECT_EQ(nodeGet(filter, 1, toy::kNodeLevel, &level), STATUS_SUCCESS);
  EXPECT_EQ(level, 101u);
  EXPECT_EQ(nodeGet(filter, 2, toy::kNodeLevel, &level), STATUS_INVALID_DEVICE_REQUEST);
  // Without the topology flag the request goes to the filter's own table, which has no such item.
  EXPECT_EQ(toyGet(filter, toy::kNodeLevel, &level), STATUS_NOT_FOUND);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

TEST_F(HostTest, ShortRequestsAndBuffersAreRefusedBeforeTheHandler) {
  const ULONG filter = openFilter();
  ASSERT_EQ(toySet(filter, toy::kGain, 7), STATUS_SUCCESS);
  KSPROPERTY gainGet{toy::KSPROPSETID_ToyControl, toy::kGain, KSPROPERTY_TYPE_GET};
  KSPROPERTY gainSet{toy::KSPROPSETID_ToyControl, toy::kGain, KSPROPERTY_TYPE_SET};
  KSPROPERTY nodeAsProperty{toy::KSPROPSETID_ToyControl, toy::kNodeLevel,
                            KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY};
  KSPROPERTY unknownSet{toy::KSMETHODSETID_ToyMethods, 0, KSPROPERTY_TYPE_GET};
  KSPROPERTY unknownId{toy::KSPROPSETID_ToyControl, 77, KSPROPERTY_TYPE_GET};
  KSMETHOD reverse{toy::KSMETHODSETID_ToyMethods, toy::kReverse, KSMETHOD_TYPE_SEND};
  KSMETHOD topologyWithoutPins{KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_TOPOLOGY,
                               KSMETHOD_TYPE_SEND};
  struct Case {
    const char* name;
    ULONG code;
    const void* request;
    ULONG requestLength;
    ULONG dataLength;
    NTSTATUS status;
    ULONG returned;
  } cases[] = {
      {"request shorter than KSPROPERTY", IOCTL_KS_PROPERTY, &gainGet, 20, 4, STATUS_BUFFER_TOO_SMALL, 0},
      {"get into 2 bytes", IOCTL_KS_PROPERTY, &gainGet, sizeof gainGet, 2, STATUS_BUFFER_TOO_SMALL, 0},
      {"get size query", IOCTL_KS_PROPERTY, &gainGet, sizeof gainGet, 0, STATUS_BUFFER_OVERFLOW, 4},
      {"set from 3 bytes", IOCTL_KS_PROPERTY, &gainSet, sizeof gainSet, 3, STATUS_BUFFER_TOO_SMALL, 0},
      {"node request without node id", IOCTL_KS_PROPERTY, &nodeAsProperty, sizeof nodeAsProperty, 4,
       STATUS_BUFFER_TOO_SMALL, 0},
      {"unknown set", IOCTL_KS_PROPERTY, &unknownSet, sizeof unknownSet, 4, STATUS_NOT_FOUND, 0},
      {"unknown id", IOCTL_KS_PROPERTY, &unknownId, sizeof unknownId, 4, STATUS_NOT_FOUND, 0},
      {"method data of 2 bytes", IOCTL_KS_METHOD, &reverse, sizeof reverse, 2, STATUS_BUFFER_TOO_SMALL, 0},
      {"create topology without pin ids", IOCTL_KS_METHOD, &topologyWithoutPins, sizeof topologyWithoutPins, 0,
       STATUS_BUFFER_TOO_SMALL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE data[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ULONG returned = 12345;
    EXPECT_EQ(io(filter, c.code, c.request, c.requestLength, c.dataLength ? data : nullptr, c.dataLength, &returned),
              c.status);
    EXPECT_EQ(returned, c.returned);
  }
  ULONG gain = 0;
  EXPECT_EQ(toyGet(filter, toy::kGain, &gain), STATUS_SUCCESS);
  EXPECT_EQ(gain, 7u) << "a refused set reached the handler";
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

TEST_F(HostTest, MethodsRoundTripAndDriveTheBdaLibrary) {
  const ULONG filter = openFilter();
  BYTE data[5] = {1, 2, 3, 4, 5};
  ULONG returned = 0;
  EXPECT_EQ(method(filter, toy::KSMETHODSETID_ToyMethods, toy::kReverse, data, sizeof data, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 5u);
  EXPECT_EQ(std::vector<BYTE>(data, data + 5), (std::vector<BYTE>{5, 4, 3, 2, 1}));

  auto changeState = [&] {
    ULONG state = 99;
    EXPECT_EQ(method(filter, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE, &state, sizeof state),
              STATUS_SUCCESS);
    return state;
  };
  EXPECT_EQ(changeState(), BDA_CHANGES_COMPLETE);
  EXPECT_EQ(method(filter, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_START_CHANGES, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(changeState(), BDA_CHANGES_PENDING);
  EXPECT_EQ(method(filter, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_CHECK_CHANGES, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(method(filter, KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_COMMIT_CHANGES, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(changeState(), BDA_CHANGES_COMPLETE);

  KSM_BDA_PIN_PAIR pair{{KSMETHODSETID_BdaDeviceConfiguration, KSMETHOD_BDA_CREATE_TOPOLOGY, KSMETHOD_TYPE_SEND}, {0},
                        {1}};
  EXPECT_EQ(io(filter, IOCTL_KS_METHOD, &pair, sizeof pair, nullptr, 0), STATUS_SUCCESS);
  pair.InputPinId = 1;
  pair.OutputPinId = 0;
  EXPECT_EQ(io(filter, IOCTL_KS_METHOD, &pair, sizeof pair, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

TEST_F(HostTest, DescribesPinsAndTopologyAndIntersectsAfterASizeProbe) {
  const ULONG filter = openFilter();
  ULONG pins = 0;
  EXPECT_EQ(property(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &pins, sizeof pins),
            STATUS_SUCCESS);
  EXPECT_EQ(pins, 2u);

  ULONG nodeTypes[4] = {};
  ULONG returned = 0;
  EXPECT_EQ(property(filter, KSPROPSETID_BdaTopology, KSPROPERTY_BDA_NODE_TYPES, KSPROPERTY_TYPE_GET, nodeTypes,
                     sizeof nodeTypes, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 2 * sizeof(ULONG));

  BYTE nodes[256] = {};
  ASSERT_EQ(property(filter, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET, nodes,
                     sizeof nodes, &returned),
            STATUS_SUCCESS);
  KSMULTIPLE_ITEM head;
  std::memcpy(&head, nodes, sizeof head);
  ASSERT_EQ(head.Count, 2u);
  GUID second;
  std::memcpy(&second, nodes + sizeof head + sizeof(GUID), sizeof second);
  EXPECT_EQ(second, KSNODE_BDA_ISDB_T_DEMODULATOR);

  // DATAINTERSECTION: KSP_PIN, then a KSMULTIPLE_ITEM of the caller's ranges.
  struct {
    KSP_PIN pin;
    KSMULTIPLE_ITEM list;
    KS_DATARANGE_BDA_TRANSPORT range;
  } request{};
  request.pin = {{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, toy::kPinCapture, 0};
  request.list = {sizeof request.list + sizeof request.range, 1};
  request.range.DataRange = transportFormat();
  request.range.DataRange.FormatSize = sizeof request.range;
  request.range.BdaTransportInfo.ulcbPhyiscalPacket = 188;
  ULONG needed = 0;
  EXPECT_EQ(io(filter, IOCTL_KS_PROPERTY, &request, sizeof request, nullptr, 0, &needed), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(needed, 88u);
  BYTE format[88];
  EXPECT_EQ(io(filter, IOCTL_KS_PROPERTY, &request, sizeof request, format, 87, &needed), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(needed, 88u);
  ASSERT_EQ(io(filter, IOCTL_KS_PROPERTY, &request, sizeof request, format, sizeof format, &needed), STATUS_SUCCESS);
  EXPECT_EQ(needed, 88u);
  EXPECT_EQ(std::memcmp(format, &request.range, sizeof format), 0);

  // A range list that claims more bytes than arrived is refused, not read.
  request.list.Size = 4096;
  EXPECT_EQ(io(filter, IOCTL_KS_PROPERTY, &request, sizeof request, format, sizeof format), STATUS_INVALID_PARAMETER);
  // The antenna pin has no handler of its own: its range is the format.
  request.pin.PinId = toy::kPinAntenna;
  request.list.Size = sizeof request.list + sizeof(KSDATARANGE);
  request.range.DataRange = antennaFormat();
  EXPECT_EQ(io(filter, IOCTL_KS_PROPERTY, &request, sizeof request, format, sizeof format, &needed), STATUS_SUCCESS);
  EXPECT_EQ(needed, 64u);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

TEST_F(HostTest, NodeDescriptorsAndTheSetsOfEachNodeType) {
  const ULONG filter = openFilter();
  BDANODE_DESCRIPTOR nodes[2] = {};
  ULONG returned = 0;
  ASSERT_EQ(property(filter, KSPROPSETID_BdaTopology, KSPROPERTY_BDA_NODE_DESCRIPTORS, KSPROPERTY_TYPE_GET, nodes,
                     sizeof nodes, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof nodes);
  EXPECT_EQ(nodes[1].ulBdaNodeType, 1u);
  EXPECT_EQ(nodes[1].guidFunction, KSNODE_BDA_ISDB_T_DEMODULATOR);
  EXPECT_EQ(nodes[1].guidName, toy::KSNODENAME_ToyDemodulator);

  struct Case {
    ULONG id;
    ULONG node;
    ULONG requestLength;
    NTSTATUS status;
    ULONG sets;         // GUIDs answered
    const GUID* last;   // the last of them
  };
  const Case cases[] = {
      {KSPROPERTY_BDA_NODE_PROPERTIES, 0, sizeof(KSP_NODE), STATUS_SUCCESS, 3, &KSPROPSETID_BdaSignalStats},
      {KSPROPERTY_BDA_NODE_PROPERTIES, 1, sizeof(KSP_NODE), STATUS_SUCCESS, 3, &KSPROPSETID_BdaSignalStats},
      {KSPROPERTY_BDA_NODE_METHODS, 0, sizeof(KSP_NODE), STATUS_SUCCESS, 0, nullptr},
      {KSPROPERTY_BDA_NODE_PROPERTIES, 2, sizeof(KSP_NODE), STATUS_INVALID_PARAMETER, 0, nullptr},
      {KSPROPERTY_BDA_NODE_PROPERTIES, 0, sizeof(KSPROPERTY), STATUS_INVALID_PARAMETER, 0, nullptr},
  };
  for (const Case& c : cases) {
    KSP_NODE request{{KSPROPSETID_BdaTopology, c.id, KSPROPERTY_TYPE_GET}, c.node, 0};
    GUID sets[8] = {};
    returned = 0;
    EXPECT_EQ(io(filter, IOCTL_KS_PROPERTY, &request, c.requestLength, sets, sizeof sets, &returned), c.status)
        << c.id << "/" << c.node;
    EXPECT_EQ(returned, c.sets * sizeof(GUID)) << c.id << "/" << c.node;
    if (c.last && c.sets) {
      EXPECT_EQ(sets[c.sets - 1], *c.last);
    }
  }
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

TEST_F(HostTest, PinCreationChecksFormatAndInstances) {
  const ULONG filter = openFilter();
  ULONG pin = 0;
  EXPECT_EQ(openPin(filter, toy::kPinCapture, antennaFormat(), &pin), STATUS_NO_MATCH);
  EXPECT_EQ(openPin(filter, 7, transportFormat(), &pin), STATUS_INVALID_PARAMETER);
  KSDATAFORMAT truncated = transportFormat();
  truncated.FormatSize = 4000;
  EXPECT_EQ(openPin(filter, toy::kPinCapture, truncated, &pin), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(openPin(filter, toy::kPinCapture, transportFormat(), &pin), STATUS_SUCCESS);
  ULONG second = 0;
  EXPECT_EQ(openPin(filter, toy::kPinCapture, transportFormat(), &second), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(close(pin), STATUS_SUCCESS);
  EXPECT_EQ(close(pin), STATUS_INVALID_HANDLE);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

TEST_F(HostTest, APinEditsItsOwnDescriptorCopyOnly) {
  const ULONG filter = openFilter();
  for (int round = 0; round < 2; ++round) {
    const ULONG capture = openCapture(filter, false);
    KSALLOCATOR_FRAMING_EX framing{};
    ULONG returned = 0;
    ASSERT_EQ(property(capture, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
                       KSPROPERTY_TYPE_GET, &framing, sizeof framing, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof framing);
    EXPECT_EQ(framing.FramingItem[0].Frames, toy::kEditedFrames);
    EXPECT_EQ(framing.FramingItem[0].FramingRange.Range.MaxFrameSize, 4096u);
    EXPECT_GT(kernel::poolStats(makePoolTag("Toy ")).outstandingBlocks, 1);
    EXPECT_EQ(close(capture), STATUS_SUCCESS);
  }
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
  EXPECT_EQ(kernel::poolStats(makePoolTag("Toy ")).outstandingBlocks, 1) << "only the device context is left";
}

TEST_F(HostTest, ARefusedObjectBagFailsTheFilterWithoutLeaks) {
  const auto before = kernel::poolOutstandingBlocks();
  kernel::failAllocationsWithTag(makePoolTag("KSbg"), 1);
  auto filters = host_->filters();
  ASSERT_FALSE(filters.empty());
  ULONG id = filters.front().filterId, handle = 0;
  EXPECT_EQ(io(0, ks::IOCTL_KSHOST_CREATE_FILTER, &id, sizeof id, &handle, sizeof handle),
            STATUS_INSUFFICIENT_RESOURCES);
  kernel::clearPoolFaults();
  EXPECT_EQ(kernel::poolOutstandingBlocks(), before);
  ASSERT_EQ(io(0, ks::IOCTL_KSHOST_CREATE_FILTER, &id, sizeof id, &handle, sizeof handle), STATUS_SUCCESS);
  EXPECT_EQ(close(handle), STATUS_SUCCESS);
  EXPECT_EQ(io(0, ks::IOCTL_KSHOST_CREATE_FILTER, &id, 2, &handle, sizeof handle), STATUS_BUFFER_TOO_SMALL);
  ULONG stale = 0xFFFF;
  EXPECT_EQ(io(0, ks::IOCTL_KSHOST_CREATE_FILTER, &stale, sizeof stale, &handle, sizeof handle),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

// Requests are outside input: whatever bytes arrive, the entry answers with a status.
TEST_F(HostTest, ArbitraryRequestBytesAreAnsweredWithAStatus) {
  const ULONG filter = openFilter();
  const ULONG capture = openCapture(filter);
  const GUID sets[] = {KSPROPSETID_Pin, KSPROPSETID_Topology, KSPROPSETID_Connection, KSPROPSETID_Stream,
                       KSPROPSETID_BdaTopology, KSMETHODSETID_BdaChangeSync, KSMETHODSETID_BdaDeviceConfiguration,
                       toy::KSPROPSETID_ToyControl, toy::KSMETHODSETID_ToyMethods};
  const ULONG codes[] = {IOCTL_KS_PROPERTY, IOCTL_KS_METHOD, ks::IOCTL_KSHOST_CREATE_PIN,
                         ks::IOCTL_KSHOST_ENUMERATE_FILTERS, 0x12345678};
  const ULONG handles[] = {0, filter, capture, 4242};
  std::mt19937 rng(20261212);
  for (int i = 0; i < 3000; ++i) {
    std::vector<BYTE> in(rng() % 120), out(rng() % 160);
    for (BYTE& b : in) b = static_cast<BYTE>(rng());
    if (in.size() >= sizeof(KSIDENTIFIER) && rng() % 4 != 0) {
      const auto idValue = static_cast<ULONG>(rng() % 14);
      const auto flags = static_cast<ULONG>(rng() % 3) | (rng() % 2 ? KSPROPERTY_TYPE_TOPOLOGY : 0);
      KSIDENTIFIER id{sets[rng() % std::size(sets)], idValue, flags};
      // Keep the pin below RUN so no stream starts from noise.
      if (id.Set == KSPROPSETID_Connection) id.Flags = KSPROPERTY_TYPE_GET;
      std::memcpy(in.data(), &id, sizeof id);
    }
    const ULONG handle = handles[rng() % std::size(handles)];
    const ULONG code = codes[rng() % std::size(codes)];
    ULONG returned = 0;
    const NTSTATUS s = io(handle, code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                          out.empty() ? nullptr : out.data(), static_cast<ULONG>(out.size()), &returned);
    if (NT_SUCCESS(s)) {
      EXPECT_LE(returned, out.size()) << "code " << code;
    }
    // A pin opened from noise is closed again so the filter keeps its one instance slot free.
    if (code == ks::IOCTL_KSHOST_CREATE_PIN && NT_SUCCESS(s)) {
      ULONG pin;
      std::memcpy(&pin, out.data(), sizeof pin);
      close(pin);
    }
  }
  EXPECT_EQ(close(capture), STATUS_SUCCESS);
  EXPECT_EQ(close(filter), STATUS_SUCCESS);
}

}  // namespace
