// The USB client against the simulated bridge: configuration and transfer sizing by bus speed,
// command time-outs in clock time, bad replies, a device that is gone, and the idle notification.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/it9300_lib/cmd.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/it9300.h"
#include "drivers/it9300_lib/trace.h"
#include "drivers/it9300_lib/usbclient.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/pool.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace {

using it9300_test::BridgeBench;
using Kind = sim::ReplyFault::Kind;

// With no endpoints given, the simulated bridge still starts with three usable pipes, as the first
// two cases of the next test expect. A total length of 0 leaves a configuration that starts; the
// malformed-descriptor test passes 5 and 400 instead.
sim::BridgeUsbDevice::Config usbConfig(std::vector<sim::EndpointSpec> endpoints, bool highSpeed = true,
                                       USHORT totalLength = 0) {
  return {highSpeed, std::move(endpoints), totalLength};
}

// The transfer size follows the packet size found for endpoint 0x81, so a device without that
// endpoint must still end up with usable sizes and not with a size of zero.
TEST(UsbConfiguration, SizesFollowTheResponseEndpoint) {
  struct Case {
    const char* what;
    sim::BridgeUsbDevice::Config usb;
    USHORT mode, maxPacket;
    ULONG transferSize, readLimit;
  };
  // High speed gives 816 * 188 = 153408 bytes per transfer and full speed 21 * 188 = 3948. The
  // third case is a high-speed device too, but with 0x83 in place of 0x81 no packet size is found:
  // MaxPacketSize stays 0 and the device gets the full-speed mode, transfer size and read limit.
  const Case cases[] = {
      {"high speed", usbConfig({}, true), 0x200, 512, 816 * 188, 5},
      {"full speed", usbConfig({}, false), 0x110, 64, 21 * 188, 2},
      {"no endpoint 0x81",
       usbConfig({{0x83, USB_ENDPOINT_TYPE_BULK, 512}, {0x02, USB_ENDPOINT_TYPE_BULK, 512},
                  {0x84, USB_ENDPOINT_TYPE_BULK, 512}}),
       0x110, 0, 3948, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bench starts the device while it is built, so each case needs a bench of its own.
    BridgeBench bench({}, c.usb);
    DeviceContext* pdc = bench.pdc();
    ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
    EXPECT_EQ(pdc->UsbMode, c.mode);
    EXPECT_EQ(pdc->MaxPacketSize, c.maxPacket);
    EXPECT_EQ(pdc->transferSize, c.transferSize);
    EXPECT_EQ(pdc->readLimit, c.readLimit);
    EXPECT_EQ(pdc->frameCount, 128u);
    EXPECT_EQ(pdc->UsbDeviceDescriptor.idVendor, sim::BridgeUsbDevice::kVendorId);
    EXPECT_EQ(pdc->UsbDeviceDescriptor.idProduct, sim::BridgeUsbDevice::kProductId);
    // The handles are set in the case without 0x81 too, so a non-null handle does not tell that
    // the response endpoint was found; MaxPacketSize does.
    for (int pipe = 0; pipe < 3; ++pipe) EXPECT_NE(pdc->UsbPipeHandles[pipe], nullptr);
    EXPECT_NE(pdc->UsbConfigurationHandle, nullptr);
    EXPECT_FALSE(pdc->deviceGone);
  }
}

TEST(UsbConfiguration, MalformedConfigurationDescriptorsAreRefusedOrBounded) {
  {
    // Five bytes are fewer than the nine of a configuration descriptor's own header, so there is
    // nothing to parse and the start has to fail.
    BridgeBench bench({}, usbConfig({}, true, 5));
    EXPECT_EQ(bench.startStatus(), STATUS_DEVICE_CONFIGURATION_ERROR);
  }
  {
    // A total length beyond what the device sends: parsing stays within the bytes received.
    BridgeBench bench({}, usbConfig({}, true, 400));
    EXPECT_EQ(bench.startStatus(), STATUS_SUCCESS);
    EXPECT_EQ(bench.pdc()->MaxPacketSize, 512);
  }
}

TEST(UsbConfiguration, AnUnpluggedDeviceIsMarkedGone) {
  // The last argument keeps the bench from starting the device, so that the unplug comes first and
  // the test makes the start call itself.
  BridgeBench bench({}, {}, false);
  bench.bus().unplug();
  EXPECT_FALSE(NT_SUCCESS(USBC_StartDevice(bench.pdc())));
  EXPECT_TRUE(bench.pdc()->deviceGone);
}

// Each test gets a new bench with a started device, a clock at 0 and no commands recorded, which
// the tests that compare absolute times or expect an empty command list rely on. A failed start in
// SetUp keeps the test body from running.
class CommandTransport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS); }
  Endeavour* e() { return bench.endeavour(); }
  // Time-outs, stalls, refused transfers and replies that do not parse all come back from this
  // read as Error_CHECKSUM_MISMATCH. Tests that must tell them apart look at the clock, deviceGone
  // or lastFault().
  ULONG read(BYTE* value) { return IT9300_readRegister(e(), 0, 0xDA4C, value); }
  BridgeBench bench;
};

TEST_F(CommandTransport, ALostReplyTimesOutAfterTheCommandTimeOut) {
  // Two time-outs in a row stay below the three at which the device is given up; a third value in
  // this list would reach that bound and break the deviceGone check.
  for (BYTE seconds : {BYTE{1}, BYTE{5}}) {
    bench.pdc()->commandTimeout = seconds;
    bench.model().injectReplyFault({Kind::kLose, 0});
    BYTE value = 0x77;
    const std::int64_t before = bench.nowMs();
    EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
    EXPECT_EQ(bench.nowMs() - before, seconds * 1000);
    EXPECT_EQ(value, 0x77) << "nothing is stored from a failed read";
    EXPECT_FALSE(bench.pdc()->deviceGone) << "a time-out does not mark the device gone";
  }
  // The lost replies leave no lasting state: the next command gets its own answer.
  BYTE value = 0;
  EXPECT_EQ(read(&value), Error_NO_ERROR);
}

TEST_F(CommandTransport, DiagnosticsAppearOnlyWithTheDebugSwitch) {
  // The capture spans the whole test, so the check that nothing was printed has to come before the
  // switch is turned on.
  kernel::DebugCapture capture;
  BYTE value = 0;
  bench.model().injectReplyFault({Kind::kLose, 0});
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_FALSE(capture.contains("USB Control time out"));

  g_bDebugMsg = 1;
  bench.model().injectReplyFault({Kind::kLose, 0});
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  // The switch is a global that outlives the test, so it is turned off again before the checks;
  // left on, it would make later tests print too.
  g_bDebugMsg = 0;
  EXPECT_TRUE(capture.contains("!!!!!!! USB Control time out"));
  // C00000B5 is STATUS_IO_TIMEOUT, the status of the transfer that waited for the lost reply.
  EXPECT_TRUE(capture.contains("DispatchControl - Error C00000B5"));
}

TEST_F(CommandTransport, BadRepliesGiveErrorsAndThePipeRecovers) {
  struct Case {
    const char* what;
    sim::ReplyFault fault;
    ULONG error;
    int brokenAfter;  // later commands that still meet the bad reply's remains
  };
  // A good reply to this read has 6 bytes: 5 around the data and 1 data byte. Cutting 2 leaves 4
  // and cutting 5 leaves the single byte of the second case, while 3 too many make 9, of which 3
  // stay behind. A status other than 0 is added to Error_FIRMWARE_STATUS, so the caller can
  // recover the bridge's own code.
  const Case cases[] = {
      {"short", {Kind::kShort, 2}, Error_CHECKSUM_MISMATCH, 0},
      {"one byte", {Kind::kShort, 5}, Error_CHECKSUM_MISMATCH, 0},
      // The part beyond the read waits in the pipe and reaches the next command as a short reply.
      {"three data bytes too many", {Kind::kLong, 3}, Error_CHECKSUM_MISMATCH, 1},
      {"bad checksum", {Kind::kBadChecksum, 0}, Error_CHECKSUM_MISMATCH, 0},
      {"status 5", {Kind::kStatus, 5}, Error_FIRMWARE_STATUS + 5, 0},
      {"status 0xFF", {Kind::kStatus, 0xFF}, Error_FIRMWARE_STATUS + 0xFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench.model().setReg(0, 0xDA4C, 0x42);
    bench.model().injectReplyFault(c.fault);
    BYTE value = 0x77;
    EXPECT_EQ(read(&value), c.error);
    EXPECT_EQ(value, 0x77) << "nothing is stored from a bad reply";
    // After the overlong reply this command reads the 3 leftover bytes and fails, and its own
    // reply stays queued. The read after the loop has to skip that one before it finds its answer,
    // which is why the queue must be empty at the end.
    for (int i = 0; i < c.brokenAfter; ++i) EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(read(&value), Error_NO_ERROR);
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(bench.device().queuedReplies(), 0u);
  }
}

TEST_F(CommandTransport, GarbageLeftInThePipeFailsOneCommandOnly) {
  // These are as many bytes as a whole register-read reply, so a length check alone would let them
  // through.
  bench.device().queueRawResponse({0x13, 0x37, 0x00, 0x42, 0x42, 0x42});
  BYTE value = 0;
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_EQ(bench.device().queuedReplies(), 1u) << "its own reply is still there";
  // The next command meets that earlier reply first, knows it by the sequence number it still owes
  // a reply to, and skips it.
  bench.model().setReg(0, 0xDA4C, 0x42);
  EXPECT_EQ(read(&value), Error_NO_ERROR);
  EXPECT_EQ(value, 0x42);
  EXPECT_EQ(bench.device().queuedReplies(), 0u);
}

TEST_F(CommandTransport, ReplyByteOneIsNotExamined) {
  bench.model().setReg(0, 0xDA4C, 0x42);
  BYTE value = 0;
  // One reply off the sequence echo, then a bridge that puts a constant there.
  bench.model().injectReplyFault({Kind::kOtherSequence, 0});
  // A reply with an unexpected sequence byte is still accepted, since its checksum and status are
  // good.
  EXPECT_EQ(read(&value), Error_NO_ERROR);
  EXPECT_EQ(value, 0x42);
  bench.model().setReplyByte1(0x00);
  // 300 rounds are more than the 256 values a byte can take, so the sequence number wraps round
  // within the loop.
  for (int i = 0; i < 300; ++i) {  // every sequence number, the constant's own included
    value = 0;
    ASSERT_EQ(read(&value), Error_NO_ERROR) << i;
    ASSERT_EQ(value, 0x42);
  }
  // A failed reply leaves its number owed; the next reply, carrying the constant, is still taken.
  Cmd_setSequence(0x10);
  // The sequence was set to 0x10 so that the number left owed differs from the constant 0x00. If
  // the two were equal, the next reply would look like the late one and be skipped.
  bench.model().injectReplyFault({Kind::kBadChecksum, 0});
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_EQ(read(&value), Error_NO_ERROR);
  EXPECT_EQ(bench.device().queuedReplies(), 0u);
}

TEST_F(CommandTransport, UsbTransferErrorsAreErrors) {
  bench.model().setReg(0, 0xDA4C, 0x42);
  BYTE value = 0x77;
  // 0x02 carries the command out and 0x81 brings the reply back; an error in either direction must
  // fail the command and store nothing.
  for (int endpoint : {0x02, 0x81}) {
    bench.device().faults().failNextTransfers(1, USBD_STATUS_XACT_ERROR, endpoint);
    EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
    EXPECT_EQ(value, 0x77);
  }
  // Unlike the two transfer errors before it, a lost reply is a time-out, and a single one does
  // not give the device up.
  bench.device().faults().loseNextReplies(1, 0x81);
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_FALSE(bench.pdc()->deviceGone);
}

// A stalled command pipe (either way) fails its command, and its halt is cleared, so the next
// command goes through instead of every later one failing on the halted pipe.
TEST_F(CommandTransport, AStalledCommandPipeFailsOneCommandAndItsHaltIsCleared) {
  bench.model().setReg(0, 0xDA4C, 0x42);
  for (UCHAR endpoint : {UCHAR{0x02}, UCHAR{0x81}}) {
    SCOPED_TRACE(endpoint);
    // This halt lasts until something clears it, unlike failNextTransfers, which uses up its
    // count. The read that succeeds below therefore depends on the driver having cleared the pipe.
    bench.device().faults().stall(endpoint);
    BYTE value = 0x77;
    EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
    EXPECT_FALSE(bench.device().faults().stalled(endpoint)) << "the halt is cleared";
    EXPECT_NE(bench.device().lastFault().find("stalled the command pipe"), std::string::npos)
        << bench.device().lastFault();
    EXPECT_EQ(read(&value), Error_NO_ERROR);
    EXPECT_EQ(value, 0x42);
  }
  EXPECT_FALSE(bench.pdc()->deviceGone);
}

// A device that stops answering costs three time-outs, not one per command: it is given up, every
// later command fails at once without reaching the bus, and the reason is kept for the host.
TEST_F(CommandTransport, ADeviceThatStopsAnsweringIsGivenUpAfterThreeTimeOutsInARow) {
  // A started device: the host hears that it is given up, once.
  bench.pdc()->started = 1;
  std::vector<std::string> heard;
  bench.device().setGivenUpListener([&](const std::string& what) { heard.push_back(what); });
  // The count is far beyond what the test can use up, so no reply ever ends the run of time-outs.
  bench.device().faults().loseNextReplies(1'000'000, 0x81);
  BYTE value = 0;
  for (int i = 0; i < 3; ++i) {
    // Checked before each read, so the device must still be kept after 0, 1 and 2 time-outs; only
    // the third read gives it up.
    EXPECT_FALSE(bench.pdc()->deviceGone) << "given up after " << i << " time-outs";
    EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  }
  EXPECT_EQ(bench.nowMs(), 3 * 5000);
  EXPECT_TRUE(bench.pdc()->deviceGone);
  const auto sent = bench.model().commands().size();
  // Refused commands must neither wait nor announce the loss again: the clock stays at 15000 ms
  // and the listener has still heard one message at the end.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_EQ(bench.model().commands().size(), sent) << "nothing more reaches the bus";
  EXPECT_EQ(bench.nowMs(), 3 * 5000) << "no further time-out is waited for";
  const std::string fault = bench.device().lastFault();
  EXPECT_NE(fault.find("stopped answering: 3 bridge commands in a row got no reply within their time-out (5 s"),
            std::string::npos)
      << fault;
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], fault);
}

// Time-outs that a reply ends in between are glitches: the device is never given up for them.
TEST_F(CommandTransport, TimeOutsWithRepliesInBetweenNeverGiveTheDeviceUp) {
  BYTE value = 0;
  // Twelve time-outs in all, but never more than two in a row. A counter that a good reply did not
  // reset would reach three in the second round.
  for (int i = 0; i < 6; ++i) {
    bench.device().faults().loseNextReplies(2, 0x81);
    EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
    EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
    EXPECT_EQ(read(&value), Error_NO_ERROR);
  }
  EXPECT_FALSE(bench.pdc()->deviceGone);
  EXPECT_EQ(bench.device().lastFault().find("stopped answering"), std::string::npos) << bench.device().lastFault();
}

// Each fault of a command or its reply is said with the command (its code and what it does) and
// what went wrong with it.
TEST_F(CommandTransport, AFailedCommandIsToldWithItsCodeNameAndTheKindOfFailure) {
  const BYTE request = 1;
  BYTE reply[4] = {};
  BYTE value = 0;
  // One request byte and four reply bytes: the full reply has 5 + 4 = 9 bytes, so the short-reply
  // case, cut by 2, is told as 7 of 9.
  const auto queryVersion = [&] { return Cmd_sendCommand(e(), Command_QUERYINFO, 0, 1, &request, 4, reply); };
  const auto writeRegister = [&] { return IT9300_writeRegister(e(), 0, 0xDA4C, 1); };
  const auto readRegister = [&] { return IT9300_readRegister(e(), 0, 0xDA4C, &value); };
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::function<ULONG()> command;
    const char* told;
  };
  auto& faults = bench.device().faults();
  auto& model = bench.model();
  // The cases pair different faults with different commands, so that the message has to take the
  // code and name from the command that failed. The lambdas refer to the locals above and are only
  // run within this test.
  const Case cases[] = {
      {"time-out", [&] { faults.loseNextReplies(1, 0x81); }, queryVersion,
       "no answer came within the time-out (5 s) while reading the reply to bridge command 0x0022 (version query)"},
      {"stall", [&] { faults.stall(0x02); }, writeRegister,
       "stalled the command pipe while sending bridge command 0x0001 (register write)"},
      {"USB error", [&] { faults.failNextTransfers(1, USBD_STATUS_XACT_ERROR, 0x81); }, readRegister,
       "a USB error (USBD status 0xC0000011) ended a transfer while reading the reply to bridge command 0x0000 "
       "(register read)"},
      {"short reply", [&] { model.injectReplyFault({Kind::kShort, 2}); }, queryVersion,
       "the reply to bridge command 0x0022 (version query) does not parse: it has 7 bytes, not the 9 expected"},
      {"checksum", [&] { model.injectReplyFault({Kind::kBadChecksum, 0}); }, writeRegister,
       "the reply to bridge command 0x0001 (register write) does not parse: its checksum does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault is set right before its command, because it hits whichever transfer or reply comes
    // next.
    c.fault();
    EXPECT_NE(c.command(), Error_NO_ERROR);
    const std::string fault = bench.device().lastFault();
    EXPECT_NE(fault.find(c.told), std::string::npos) << fault;
    // The next command goes through: the fault is one command's.
    EXPECT_EQ(readRegister(), Error_NO_ERROR) << bench.device().lastFault();
  }
  EXPECT_FALSE(bench.pdc()->deviceGone);
}

TEST_F(CommandTransport, AReplyThatArrivesAfterItsTimeOutIsNotTakenForTheNextOne) {
  bench.model().setReg(0, 0xDA4C, 0x11);
  bench.model().setReg(0, 0xDA4D, 0x22);
  // The delay of 6000 ms outlasts the command time-out of 5000 ms by one second, so the reply
  // falls into the next command's wait, which runs from 5 s to 10 s.
  bench.model().injectReplyFault({Kind::kDelay, 6000});
  BYTE value = 0;
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_EQ(bench.nowMs(), 5000);
  // The late reply (0x11) reaches the pipe at 6 s, ahead of this command's own answer.
  EXPECT_EQ(IT9300_readRegister(e(), 0, 0xDA4D, &value), Error_NO_ERROR);
  // The two registers hold different values so that a mix-up shows: 0x11 here would be the late
  // reply taken for this command's answer.
  EXPECT_EQ(value, 0x22);
  EXPECT_EQ(bench.device().queuedReplies(), 0u);
}

TEST_F(CommandTransport, ADeviceThatIsGoneFailsAtOnceFromThenOn) {
  bench.device().unplug();
  BYTE value = 0;
  const std::int64_t before = bench.nowMs();
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_TRUE(bench.pdc()->deviceGone);
  const auto sent = bench.model().commands().size();
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_EQ(bench.model().commands().size(), sent) << "nothing more reaches the bus";
  EXPECT_EQ(bench.nowMs(), before) << "no time-out is waited for";
  ULONG transferred = 0;
  BYTE buffer[188];
  // Stream reads are refused as well once the device is marked gone, although only a command has
  // met the loss.
  EXPECT_EQ(USBC_GetTS(bench.pdc(), buffer, sizeof buffer, &transferred), STATUS_UNSUCCESSFUL);
  // The unplug is noticed on the outgoing transfer, so the reason speaks of sending and not of
  // reading the reply.
  EXPECT_NE(bench.device().lastFault().find("pulled out while sending bridge command 0x0000 (register read)"), std::string::npos)
      << bench.device().lastFault();
}

// Unlike deviceGone, these two flags only refuse transfers while they are set: once both are
// cleared the same read succeeds, with nothing to reset.
TEST_F(CommandTransport, RemovedOrPoweredDownDevicesRefuseTransfers) {
  BYTE value = 0;
  bench.pdc()->poweredDown = 1;
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  bench.pdc()->poweredDown = 0;
  bench.pdc()->surpriseRemoved = 1;
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_TRUE(bench.model().commands().empty());
  bench.pdc()->surpriseRemoved = 0;
  EXPECT_EQ(read(&value), Error_NO_ERROR);
}

TEST_F(CommandTransport, AnIrpThatCannotBeHadFailsOneCommand) {
  BYTE value = 0;
  // Only the next allocation fails, which is the one the command needs for its IRP. The second
  // read would hang or fail if the error path kept the semaphore.
  kernel::failNthAllocation(1);
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_EQ(read(&value), Error_NO_ERROR) << "the USB semaphore was given back";
}

TEST_F(CommandTransport, TsReadTimesOutAfterOneSecondAndPipeResetSucceeds) {
  std::vector<BYTE> buffer(bench.pdc()->transferSize);
  // The count starts at 99 so that the later check proves the failed read sets it to 0 and does
  // not leave the caller's value.
  ULONG transferred = 99;
  EXPECT_EQ(USBC_GetTS(bench.pdc(), buffer.data(), static_cast<ULONG>(buffer.size()), &transferred),
            STATUS_IO_TIMEOUT);
  // The stream read has its own limit of one second, apart from the 5 s command time-out, and
  // reports STATUS_IO_TIMEOUT as it is.
  EXPECT_EQ(bench.nowMs(), 1000);
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(USBC_ResetPipe(bench.pdc(), bench.pdc()->UsbPipeHandles[kPipeTransportStream]), STATUS_SUCCESS);
}

TEST_F(CommandTransport, OtherBusTypesMoveNothingAndFailTheCheck) {
  // With another bus type no transfer is made, so there is no reply to pass the check and the
  // caller sees the same error as for a bad one.
  e()->busType = IT9300_BUS_I2C;
  BYTE value = 0;
  EXPECT_EQ(read(&value), Error_CHECKSUM_MISMATCH);
  EXPECT_TRUE(bench.model().commands().empty());
}

// Arming sends an idle notification IRP that stays pending until it is completed or cancelled, and
// these tests check that it is freed on every way out. The bus does not call back by itself here,
// so that each test decides when the device counts as idle.
class SelectiveSuspend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
    bench.bus().setAutomaticIdleCallback(false);
    // Taken after the start, so that IRPs the started device holds for itself do not count as
    // leaks.
    irpsBefore = kernel::outstandingIrps();
  }
  BridgeBench bench;
  std::int64_t irpsBefore = 0;
};

TEST_F(SelectiveSuspend, ArmOnceDisarmAlways) {
  DeviceContext* pdc = bench.pdc();
  EXPECT_EQ(USB_EnableSelectiveSuspend(pdc), STATUS_SUCCESS);
  EXPECT_TRUE(pdc->bSelectiveSuspend);
  EXPECT_TRUE(bench.bus().idleNotificationPending());
  EXPECT_EQ(USB_EnableSelectiveSuspend(pdc), STATUS_UNSUCCESSFUL) << "already armed";

  // Disarming has to cancel the pending IRP and have it freed before it returns, since the count
  // is compared straight afterwards.
  EXPECT_EQ(USB_DisableSelectiveSuspend(pdc, FALSE), STATUS_SUCCESS);
  EXPECT_FALSE(pdc->bSelectiveSuspend);
  EXPECT_TRUE(pdc->powerReady);
  EXPECT_FALSE(bench.bus().idleNotificationPending());
  EXPECT_EQ(kernel::outstandingIrps(), irpsBefore);

  // Disarming with nothing armed runs the cancel path, which finds nothing.
  EXPECT_EQ(USB_DisableSelectiveSuspend(pdc, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(kernel::outstandingIrps(), irpsBefore);
}

// The armed flag must not survive a failed allocation: left set, it would make the next call
// return "already armed" with no notification pending.
TEST_F(SelectiveSuspend, AnIrpThatCannotBeHadLeavesNothingArmed) {
  DeviceContext* pdc = bench.pdc();
  kernel::failNthAllocation(1);
  EXPECT_EQ(USB_EnableSelectiveSuspend(pdc), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(pdc->bSelectiveSuspend) << "so that the next switch-on can try again";
  EXPECT_EQ(USB_EnableSelectiveSuspend(pdc), STATUS_SUCCESS);
  EXPECT_EQ(USB_DisableSelectiveSuspend(pdc, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(kernel::outstandingIrps(), irpsBefore);
}

TEST_F(SelectiveSuspend, IdleCallbackSuspendsUnlessATunerIsPowered) {
  DeviceContext* pdc = bench.pdc();
  // Two slots with only the second powered, so a check that looked at the first slot alone would
  // wrongly suspend the device.
  pdc->filterCount = 2;
  pdc->PowerDownLevel = PowerDeviceD3;
  pdc->fc[1].tunerPowered = 1;
  ASSERT_EQ(USB_EnableSelectiveSuspend(pdc), STATUS_SUCCESS);
  EXPECT_TRUE(bench.bus().fireIdleCallback());
  EXPECT_EQ(bench.bus().powerState(), PowerDeviceD0) << "a powered tuner keeps the device up";
  // Disarming comes before the next arming, which would otherwise be refused as already armed.
  EXPECT_EQ(USB_DisableSelectiveSuspend(pdc, FALSE), STATUS_SUCCESS);

  pdc->fc[1].tunerPowered = 0;
  ASSERT_EQ(USB_EnableSelectiveSuspend(pdc), STATUS_SUCCESS);
  EXPECT_TRUE(bench.bus().fireIdleCallback());
  // With no tuner powered the callback takes the device down to the level set in PowerDownLevel.
  EXPECT_EQ(bench.bus().powerState(), PowerDeviceD3);

  EXPECT_EQ(USB_DisableSelectiveSuspend(pdc, TRUE), STATUS_SUCCESS);
  // TRUE asks for power-up as well. The kernel threads have to finish before the power state and
  // the IRP count are read.
  kernel::waitForKernelThreads();
  EXPECT_EQ(bench.bus().powerState(), PowerDeviceD0) << "power-up asks for D0";
  EXPECT_EQ(kernel::outstandingIrps(), irpsBefore);
}

TEST_F(SelectiveSuspend, CompletionRacingTheCancelFreesTheIrpOnce) {
  DeviceContext* pdc = bench.pdc();
  // Many rounds let the two threads meet at different points, so that sometimes the completion and
  // sometimes the cancel comes first.
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(USB_EnableSelectiveSuspend(pdc), STATUS_SUCCESS);
    std::thread waker([&] { bench.bus().resumeFromIdle(); });
    // The returned status is not checked, as the test only requires the same end state whichever
    // side wins.
    USB_DisableSelectiveSuspend(pdc, FALSE);
    // The join comes before the assertions: one that failed with the thread still joinable would
    // end the whole program, and the counts would be read too early.
    waker.join();
    ASSERT_FALSE(bench.bus().idleNotificationPending());
    // An IRP that neither side freed would leave the count above irpsBefore, and the round number
    // tells when it happened.
    ASSERT_EQ(kernel::outstandingIrps(), irpsBefore) << "round " << round;
  }
}

}  // namespace
