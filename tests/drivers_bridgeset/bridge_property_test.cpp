// The bridge-access property set through its property handlers: raw command packets (held for the
// next get, or written at once), the synchronous TS read, PID filtering, re-tuning, registers and
// EEPROM, device and driver information, and the buffer sizes each id needs.
#include <gtest/gtest.h>

#include <thread>

#include "drivers/it9300_lib/driver.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/registry.h"
#include "tests/drivers_bridgeset/bridge_device.h"

namespace {

using bridgeset_test::bridgePacket;
using bridgeset_test::BridgeDevice;

class BridgeAccessSet : public BridgeDevice {};

TEST_F(BridgeAccessSet, ACommandIsHeldUntilTheGetWhichReturnsTheBridgesReply) {
  const BYTE sequence = 0x5C;
  ASSERT_EQ(put(0, KSPROPERTY_VEROZED_BULKDATA, bridgePacket(Command_QUERYINFO, sequence, {1})), STATUS_SUCCESS);
  EXPECT_TRUE(model().commands().empty());

  std::vector<BYTE> reply(64);
  ULONG returned = 0;
  ASSERT_EQ(get(1, KSPROPERTY_VEROZED_BULKDATA, reply, &returned), STATUS_SUCCESS);  // any filter of the device
  ASSERT_EQ(returned, 9u);  // length, sequence, status, four version bytes, checksum
  EXPECT_EQ(reply[1], sequence);
  EXPECT_EQ(reply[2], 0);
  EXPECT_EQ((ULONG{reply[3]} << 24 | ULONG{reply[4]} << 16 | ULONG{reply[5]} << 8 | reply[6]), 0x010C0000u);
  ASSERT_EQ(model().commands().size(), 1u);
  EXPECT_EQ(model().commands()[0].code, Command_QUERYINFO);
}

TEST_F(BridgeAccessSet, PacketsUpTo256BytesAreTakenAndLongerOnesRefused) {
  EXPECT_EQ(put(0, KSPROPERTY_VEROZED_BULKDATA, std::vector<BYTE>(256, 0x11)), STATUS_SUCCESS);
  EXPECT_EQ(pdc()->pendingCommand.length, 256u);
  EXPECT_EQ(put(0, KSPROPERTY_VEROZED_BULKDATA, std::vector<BYTE>(257, 0x22)), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(put(0, KSPROPERTY_VEROZED_BULKDATANB, std::vector<BYTE>(257, 0x22)), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(pdc()->pendingCommand.packet[0], 0x11);  // the refused packet replaced nothing
  EXPECT_TRUE(model().commands().empty());
  EXPECT_EQ(model().protocolErrors(), 0);
}

TEST_F(BridgeAccessSet, BootCommandsGoOutAtOnceOnlyWhileTheSlotDoesNotStream) {
  const std::vector<BYTE> boot = bridgePacket(Command_BOOT, 0x10, {});
  // Streaming: held like any other packet until a get sends it.
  ASSERT_EQ(put(0, KSPROPERTY_VEROZED_BULKDATA, boot), STATUS_SUCCESS);
  EXPECT_EQ(commandsOf(Command_BOOT), 0);
  std::vector<BYTE> reply(64);
  get(0, KSPROPERTY_VEROZED_BULKDATA, reply);  // a running bridge reboots without a reply
  EXPECT_EQ(commandsOf(Command_BOOT), 1);

  // Not streaming: written directly, with no get.
  model().clearLogs();
  pdc()->fc[0].tsRunning = 0;
  ASSERT_EQ(put(0, KSPROPERTY_VEROZED_BULKDATA, boot), STATUS_SUCCESS);
  EXPECT_EQ(commandsOf(Command_BOOT), 1);
  // The other slot still streams, so the same packet waits there.
  model().clearLogs();
  ASSERT_EQ(put(1, KSPROPERTY_VEROZED_BULKDATA, bridgePacket(Command_FW_DOWNLOAD, 0x11, {0, 0})), STATUS_SUCCESS);
  EXPECT_TRUE(model().commands().empty());
}

TEST_F(BridgeAccessSet, AGetWithoutAPutSendsTheEmptyStoredCommandThenReads) {
  std::vector<BYTE> reply(64);
  ULONG returned = 99;
  const NTSTATUS status = get(0, KSPROPERTY_VEROZED_BULKDATA, reply, &returned);
  EXPECT_FALSE(NT_SUCCESS(status));  // nothing for the bridge to answer
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(model().protocolErrors(), 1);  // the empty write reached the bridge
  EXPECT_TRUE(model().commands().empty());
}

TEST_F(BridgeAccessSet, TheImmediateIdWritesAndReadsAtOnce) {
  ASSERT_EQ(put(0, KSPROPERTY_VEROZED_BULKDATANB, bridgePacket(Command_QUERYINFO, 0x33, {1})), STATUS_SUCCESS);
  EXPECT_EQ(commandsOf(Command_QUERYINFO), 1);
  std::vector<BYTE> reply(64);
  ULONG returned = 0;
  ASSERT_EQ(get(0, KSPROPERTY_VEROZED_BULKDATANB, reply, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 9u);
  EXPECT_EQ(reply[1], 0x33);
}

// The immediate id does not wait for a get, but it does wait its turn on the command pipes: a
// command of the driver's own between its write and its read keeps its reply.
TEST_F(BridgeAccessSet, TheImmediateIdWaitsForTheDeviceMutex) {
  KeWaitForSingleObject(&pdc()->DeviceMutex, Executive, KernelMode, FALSE, nullptr);
  KEVENT finish;
  KeInitializeEvent(&finish, NotificationEvent, FALSE);
  NTSTATUS status = STATUS_PENDING;
  std::thread tool([&] {
    win32::ClockThread registered;
    status = put(0, KSPROPERTY_VEROZED_BULKDATANB, bridgePacket(Command_QUERYINFO, 0x21, {1}));
    KeWaitForSingleObject(&finish, Executive, KernelMode, FALSE, nullptr);
  });
  // The bridge's reply timer and the tool: blocked in the request, or done with it and waiting.
  bench_.clock().waitForBlocked(2);
  EXPECT_TRUE(model().commands().empty());
  KeReleaseMutex(&pdc()->DeviceMutex, FALSE);
  KeSetEvent(&finish, 0, FALSE);
  tool.join();
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(commandsOf(Command_QUERYINFO), 1);
}

TEST_F(BridgeAccessSet, TheTsReadSendsAHeldCommandFirstAndReturnsStreamBytes) {
  ASSERT_EQ(DL_SetFreqBwISDBT(pdc(), 0, drivers_test::kOnAirKHz[0], 6000), Error_NO_ERROR);
  ASSERT_EQ(putU32(1, KSPROPERTY_VEROZED_TSDATA, 1), STATUS_SUCCESS);
  EXPECT_EQ(pdc()->ulActiveFilter, 1u);
  ASSERT_EQ(put(0, KSPROPERTY_VEROZED_BULKDATA, bridgePacket(Command_QUERYINFO, 0x40, {1})), STATUS_SUCCESS);

  std::vector<BYTE> ts(kUnitBufferSize);
  ULONG returned = 0;
  ASSERT_EQ(get(0, KSPROPERTY_VEROZED_TSDATA, ts, &returned), STATUS_SUCCESS);
  EXPECT_EQ(commandsOf(Command_QUERYINFO), 1);
  EXPECT_EQ(pdc()->pendingCommand.pending, 0);
  ASSERT_GT(returned, 0u);
  EXPECT_EQ(returned % kTsPacketSize, 0u);

  // Nothing held: the read goes out alone.
  model().clearLogs();
  ASSERT_EQ(get(0, KSPROPERTY_VEROZED_TSDATA, ts, &returned), STATUS_SUCCESS);
  EXPECT_TRUE(model().commands().empty());
}

TEST_F(BridgeAccessSet, PidFilteringFollowsTheRequestAndDropsAHeldCommand) {
  const int port = static_cast<int>(pdc()->fc[0].tsPort);
  ASSERT_EQ(put(0, KSPROPERTY_VEROZED_BULKDATA, bridgePacket(Command_QUERYINFO, 0x41, {1})), STATUS_SUCCESS);
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_PIDFILTERONOFF, 1), STATUS_SUCCESS);
  EXPECT_EQ(pdc()->fc[0].pidFilterOn, 1);
  EXPECT_TRUE(model().tsPort(0, port).pidFiltering);
  ASSERT_EQ(putU32(0, KSPROPERTY_VEROZED_PIDFILTERONOFF, 0), STATUS_SUCCESS);
  EXPECT_FALSE(model().tsPort(0, port).pidFiltering);
  EXPECT_EQ(pdc()->pendingCommand.pending, 0);
  std::vector<BYTE> ts(kUnitBufferSize);
  model().clearLogs();
  get(0, KSPROPERTY_VEROZED_TSDATA, ts);
  EXPECT_EQ(commandsOf(Command_QUERYINFO), 0);
}

TEST_F(BridgeAccessSet, FrequencyAndBandwidthRetuneTheSlot) {
  ASSERT_EQ(putU32(1, KSPROPERTY_VEROZED_FREQ, drivers_test::kOnAirKHz[1]), STATUS_SUCCESS);
  EXPECT_EQ(chips_[1].tuned().frequencyKHz, drivers_test::kOnAirKHz[1]);
  std::vector<BYTE> value(4);
  ASSERT_EQ(get(1, KSPROPERTY_VEROZED_FREQ, value), STATUS_SUCCESS);
  EXPECT_EQ(at<ULONG>(value, 0), pdc()->fc[1].currentFrequency);

  ASSERT_EQ(putU32(1, KSPROPERTY_VEROZED_BANDWIDTH, 8), STATUS_SUCCESS);
  ASSERT_EQ(get(1, KSPROPERTY_VEROZED_BANDWIDTH, value), STATUS_SUCCESS);
  EXPECT_EQ(at<ULONG>(value, 0), 8000u);
  // An unchanged bandwidth does not tune again; one that 16 bits of kHz cannot hold is refused.
  const int tunes = TestBoard_control()->callCount;
  EXPECT_EQ(putU32(1, KSPROPERTY_VEROZED_BANDWIDTH, 8), STATUS_SUCCESS);
  EXPECT_EQ(putU32(1, KSPROPERTY_VEROZED_BANDWIDTH, 70), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(TestBoard_control()->callCount, tunes);

  // A tune the board refuses is a failure.
  TestBoard_control()->refuse[TB_TunerSetFrequency] = 1;
  EXPECT_EQ(putU32(1, KSPROPERTY_VEROZED_FREQ, drivers_test::kOnAirKHz[0]), STATUS_UNSUCCESSFUL);
}

TEST_F(BridgeAccessSet, TheRegisterIdReadsZeroAndTheEepromIdReachesTheBridge) {
  ASSERT_EQ(put(0, KSPROPERTY_VEROZED_REG, {0x34, 0x12, 0x7F}), STATUS_SUCCESS);
  EXPECT_EQ(pdc()->regIdx, 0x1234);
  std::vector<BYTE> value(1, 0xEE);
  ASSERT_EQ(get(0, KSPROPERTY_VEROZED_REG, value), STATUS_SUCCESS);
  EXPECT_EQ(value[0], 0);
  EXPECT_TRUE(model().commands().empty());

  ASSERT_EQ(put(0, KSPROPERTY_VEROZED_EEPROM, {0x10, 0xAB}), STATUS_SUCCESS);
  EXPECT_EQ(model().eeprom(0)[0x10], 0xAB);
  model().setEeprom(0, 0x22, 0x5D);
  ASSERT_EQ(put(1, KSPROPERTY_VEROZED_EEPROM, {0x22}), STATUS_SUCCESS);  // the index alone
  EXPECT_EQ(model().eeprom(0)[0x10], 0xAB);
  ASSERT_EQ(get(0, KSPROPERTY_VEROZED_EEPROM, value), STATUS_SUCCESS);
  EXPECT_EQ(value[0], 0x5D);

  // Failed bridge transfers are failures, not success with a stale byte.
  model().setReplyFaultForCode(Command_REG_EEPROM_READ, {sim::ReplyFault::Kind::kStatus, 1});
  value[0] = 0xEE;
  EXPECT_EQ(get(0, KSPROPERTY_VEROZED_EEPROM, value), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(value[0], 0xEE);
  model().setReplyFaultForCode(Command_REG_EEPROM_WRITE, {sim::ReplyFault::Kind::kStatus, 1});
  EXPECT_EQ(put(0, KSPROPERTY_VEROZED_EEPROM, {0x10, 0x01}), STATUS_UNSUCCESSFUL);
  model().clearFaults();
}

TEST_F(BridgeAccessSet, InformationReplies) {
  EXPECT_EQ(win32::formatGuid(*VerozedPrivatePropertySet().Set), "{C6EFE5EB-855A-4F1B-B7AA-87B5E1DC4113}");
  std::vector<BYTE> device(6);
  ASSERT_EQ(get(0, KSPROPERTY_VEROZED_DEVICEINFO, device), STATUS_SUCCESS);
  EXPECT_EQ(at<USHORT>(device, 0), 0x0200);  // high speed
  EXPECT_EQ(at<USHORT>(device, 2), sim::BridgeUsbDevice::kVendorId);
  EXPECT_EQ(at<USHORT>(device, 4), sim::BridgeUsbDevice::kProductId);

  pdc()->fc[1].driverInfoCode = 0x38;
  std::vector<BYTE> driver(12);
  ASSERT_EQ(get(1, KSPROPERTY_VEROZED_DRIVERINFO, driver), STATUS_SUCCESS);
  EXPECT_EQ(at<ULONG>(driver, 0), 0x19031301u);
  EXPECT_EQ(at<ULONG>(driver, 4), pdc()->endeavour.firmwareVersion);
  EXPECT_EQ(at<ULONG>(driver, 8), 0x38u);

  std::vector<BYTE> counts(12, 0xEE);
  ASSERT_EQ(get(0, KSPROPERTY_VEROZED_PVBER, counts), STATUS_SUCCESS);
  EXPECT_EQ(counts, std::vector<BYTE>(12, 0));
  EXPECT_EQ(put(0, KSPROPERTY_VEROZED_PVBER, {1}), STATUS_SUCCESS);

  pdc()->demodulator[0][1].strength = 77;
  std::vector<BYTE> strength(1);
  ASSERT_EQ(get(1, KSPROPERTY_VEROZED_SIGNALSTRENGTH, strength), STATUS_SUCCESS);
  EXPECT_EQ(strength[0], 77);

  model().setReg(0, 0xDA57, 1);
  std::vector<BYTE> overflow(2);
  ASSERT_EQ(get(0, KSPROPERTY_VEROZED_OVLCNT, overflow), STATUS_SUCCESS);
  EXPECT_EQ(at<USHORT>(overflow, 0), 1);
  const sim::BridgeModel::RegisterAccess cleared{0, 0xDA57, 1, true};
  const auto writes = model().registerWrites();
  EXPECT_NE(std::find(writes.begin(), writes.end(), cleared), writes.end());  // the read clears it

  std::vector<BYTE> modulation(36, 0xC3);
  ULONG returned = 0;
  ASSERT_EQ(get(0, KSPROPERTY_VEROZED_CHANNELMODULATION, modulation, &returned), STATUS_SUCCESS);
  EXPECT_EQ(modulation, std::vector<BYTE>(36, 0xC3));
  EXPECT_EQ(returned, 36u);

  std::vector<BYTE> ir(4);
  EXPECT_EQ(get(0, KSPROPERTY_VEROZED_IR, ir), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(putU32(0, KSPROPERTY_VEROZED_RESETUSB, 1), STATUS_SUCCESS);
}

TEST_F(BridgeAccessSet, BuffersTooShortForTheirValueAreRefusedUntouched) {
  struct ShortCase {
    ULONG id;
    ULONG flags;
    ULONG length;
  };
  const ShortCase cases[] = {
      {KSPROPERTY_VEROZED_BULKDATA, KSPROPERTY_TYPE_SET, 3},      {KSPROPERTY_VEROZED_TSDATA, KSPROPERTY_TYPE_SET, 2},
      {KSPROPERTY_VEROZED_DEVICEINFO, KSPROPERTY_TYPE_GET, 5},    {KSPROPERTY_VEROZED_DRIVERINFO, KSPROPERTY_TYPE_GET, 11},
      {KSPROPERTY_VEROZED_PVBER, KSPROPERTY_TYPE_GET, 8},         {KSPROPERTY_VEROZED_OVLCNT, KSPROPERTY_TYPE_GET, 1},
      {KSPROPERTY_VEROZED_FREQ, KSPROPERTY_TYPE_GET, 3},          {KSPROPERTY_VEROZED_FREQ, KSPROPERTY_TYPE_SET, 2},
      {KSPROPERTY_VEROZED_BANDWIDTH, KSPROPERTY_TYPE_GET, 3},     {KSPROPERTY_VEROZED_REG, KSPROPERTY_TYPE_SET, 1},
      {KSPROPERTY_VEROZED_RECLEN, KSPROPERTY_TYPE_SET, 3},        {KSPROPERTY_VEROZED_RECLEN, KSPROPERTY_TYPE_GET, 2},
      {KSPROPERTY_VEROZED_CHANNELMODULATION, KSPROPERTY_TYPE_GET, 35},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " flags " << c.flags << " length " << c.length);
    std::vector<BYTE> data(c.length, 0xEE);
    EXPECT_EQ(property(0, c.id, c.flags, data.data(), c.length), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(data, std::vector<BYTE>(c.length, 0xEE));
  }
  EXPECT_TRUE(model().commands().empty());
  EXPECT_EQ(pdc()->regIdx, 0);
}

TEST(RegistryReader, ReadsOneDwordAndGivesZeroWithAFailureOtherwise) {
  struct Case {
    const char* what;
    ULONG type;  // REG_NONE: the value is absent
    std::vector<BYTE> data;
    NTSTATUS status;
    ULONG value;
  };
  const Case cases[] = {
      {"a dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, STATUS_SUCCESS, 0x12345678},
      {"absent", REG_NONE, {}, STATUS_UNSUCCESSFUL, 0},
      {"a string", REG_SZ, {'1', 0, 0, 0}, STATUS_UNSUCCESSFUL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel::clearMachineValues();
    if (c.type != REG_NONE) kernel::setMachineValue(kParametersKey, u"Probe", c.type, c.data);
    ULONG value = 0xDEADBEEF;
    EXPECT_EQ(GetRegistryDword(kParametersKey, u"Probe", &value), c.status);
    EXPECT_EQ(value, c.value);
  }
  kernel::clearMachineValues();
}

}  // namespace
