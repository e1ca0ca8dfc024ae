// The bridge-access set and the return-channel UART as a user-mode tool uses them: through
// IKsPropertySet and IKsControl on the kernel-streaming proxy's tuner filter in a DirectShow graph,
// with the test driver deliverable in the driver host on the simulated bridge. Raw command packets
// and their replies, register and EEPROM access, PID filtering, device and driver information, the
// debug capture file, and the device tunnel's UART codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/it9300_lib/devproperty.h"
#include "drivers/it9300_lib/devproperty_bridge.h"
#include "drivers/it9300_lib/uart.h"
#include "platform/kernel/file.h"
#include "sim/bridge/ts_feed.h"
#include "tests/drivers_core/proxy_graph_fixture.h"

namespace {

using dshow::ComPtr;
using drivers_test::kSourcePort;
using drivers_test::kStreamFrequencyKHz;

// The driver's bridge-access set as a tool names it.
DEFINE_GUID(KSPROPSETID_VerozedPrivate, 0xC6EFE5EB, 0x855A, 0x4F1B, 0xB7, 0xAA, 0x87, 0xB5, 0xE1, 0xDC, 0x41, 0x13);

constexpr ULONG kMaxRawPacket = 256;

// Bridge command codes as a tool puts them on the wire (low 12 bits of the command word).
constexpr USHORT kRegisterRead = 0x0000;
constexpr USHORT kEepromRead = 0x0004;
constexpr USHORT kUartRead = 0x0033;
constexpr USHORT kUartWrite = 0x0034;
constexpr USHORT kUartSetRate = 0x0035;

using drivers_test::pinOf;
using drivers_test::query;

// The bridge's packet checksum: ones' complement of the sum of the big-endian 16-bit words from
// byte 1 on (an odd last byte is a word's high byte).
USHORT bridgeChecksum(const std::vector<BYTE>& bytes, std::size_t length) {
  ULONG sum = 0;
  std::size_t i = 1;
  for (; i + 1 < length; i += 2) sum += ULONG{bytes[i]} << 8 | bytes[i + 1];
  if (i < length) sum += ULONG{bytes[i]} << 8;
  return static_cast<USHORT>(~sum);
}

// A command packet as a tool builds it: length (size - 1), command word, sequence, payload,
// checksum (big-endian).
std::vector<BYTE> bridgePacket(USHORT command, BYTE sequence, const std::vector<BYTE>& payload) {
  const std::size_t body = 4 + payload.size();
  std::vector<BYTE> p(body + 2);
  p[0] = static_cast<BYTE>(p.size() - 1);
  p[1] = static_cast<BYTE>(command >> 8);
  p[2] = static_cast<BYTE>(command);
  p[3] = sequence;
  std::copy(payload.begin(), payload.end(), p.begin() + 4);
  const USHORT sum = bridgeChecksum(p, body);
  p[body] = static_cast<BYTE>(sum >> 8);
  p[body + 1] = static_cast<BYTE>(sum);
  return p;
}

// A read of `count` bytes from bridge register `address`: count, address length, address (big-endian).
std::vector<BYTE> registerReadPacket(BYTE sequence, ULONG address, BYTE count) {
  return bridgePacket(kRegisterRead, sequence,
                      {count, 4, static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16),
                       static_cast<BYTE>(address >> 8), static_cast<BYTE>(address)});
}

class ProxyBridgeSet : public drivers_test::ProxyGraphTest {
 protected:
  void SetUp() override {
    ProxyGraphTest::SetUp();
    if (HasFatalFailure()) return;
    props_ = query<IKsPropertySet>(tuner_.get(), IID_IKsPropertySet);
    control_ = query<IKsControl>(tuner_.get(), IID_IKsControl);
    ASSERT_TRUE(props_ && control_);
  }
  void TearDown() override {
    props_.reset();
    control_.reset();
    ProxyGraphTest::TearDown();
  }

  HRESULT put(ULONG id, std::vector<BYTE> data) {
    return props_->Set(KSPROPSETID_VerozedPrivate, id, nullptr, 0, data.data(), static_cast<ULONG>(data.size()));
  }
  HRESULT putU32(ULONG id, ULONG value) {
    std::vector<BYTE> data(4);
    std::memcpy(data.data(), &value, 4);
    return put(id, data);
  }
  // A get through IKsControl, as a tool that builds the request itself does.
  HRESULT get(ULONG id, std::vector<BYTE>& data, ULONG* returned = nullptr) {
    KSPROPERTY request{KSPROPSETID_VerozedPrivate, id, KSPROPERTY_TYPE_GET};
    ULONG ignored = 0;
    return control_->KsProperty(&request, sizeof request, data.data(), static_cast<ULONG>(data.size()),
                                returned ? returned : &ignored);
  }
  // The device tunnel: a set of one DEV_IOCTL_DATA record, and the get that runs the stored code.
  HRESULT tunnelSet(std::vector<BYTE>& record) {
    return props_->Set(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, nullptr, 0, record.data(),
                       static_cast<ULONG>(record.size()));
  }
  HRESULT tunnelGet(std::vector<BYTE>& record) {
    ULONG returned = 0;
    return props_->Get(KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, nullptr, 0, record.data(),
                       static_cast<ULONG>(record.size()), &returned);
  }
  static std::vector<BYTE> tunnelRecord(ULONG code) {
    std::vector<BYTE> record(kDevIoctlDataSize);
    std::memcpy(record.data(), &code, 4);
    return record;
  }
  template <typename T>
  static T at(const std::vector<BYTE>& data, std::size_t offset) {
    T v;
    std::memcpy(&v, data.data() + offset, sizeof v);
    return v;
  }
  int commandsOf(USHORT code) {
    int n = 0;
    for (const auto& c : model_.commands()) n += c.code == code;
    return n;
  }
  void stopGraph() { EXPECT_EQ(control()->Stop(), S_OK); }

  ComPtr<IKsPropertySet> props_;
  ComPtr<IKsControl> control_;
};

const HRESULT kUnsuccessful = ksproxy::ntStatusToHresult(STATUS_UNSUCCESSFUL);

TEST_F(ProxyBridgeSet, ARawRegisterReadIsHeldUntilTheGetWhichReturnsTheBridgesReply) {
  // Over-long packets are refused and replace nothing; the longest one is taken.
  EXPECT_EQ(put(KSPROPERTY_VEROZED_BULKDATA, std::vector<BYTE>(kMaxRawPacket + 1, 0x22)), kUnsuccessful);
  EXPECT_EQ(put(KSPROPERTY_VEROZED_BULKDATANB, std::vector<BYTE>(kMaxRawPacket + 1, 0x22)), kUnsuccessful);
  EXPECT_EQ(put(KSPROPERTY_VEROZED_BULKDATA, std::vector<BYTE>(kMaxRawPacket, 0x11)), S_OK);

  constexpr ULONG kAddress = 0x4974;
  model_.setReg(0, kAddress, 0xAB);
  model_.setReg(0, kAddress + 1, 0xCD);
  model_.clearLogs();
  const BYTE sequence = 0x5C;
  ASSERT_EQ(put(KSPROPERTY_VEROZED_BULKDATA, registerReadPacket(sequence, kAddress, 2)), S_OK);
  EXPECT_EQ(commandsOf(kRegisterRead), 0);  // held for the get
  EXPECT_EQ(model_.protocolErrors(), 0);    // nothing of the refused or replaced packets went out

  std::vector<BYTE> reply(64, 0xEE);
  ULONG returned = 0;
  ASSERT_EQ(get(KSPROPERTY_VEROZED_BULKDATA, reply, &returned), S_OK);
  ASSERT_EQ(returned, 7u);  // length, sequence, status, two data bytes, checksum
  EXPECT_EQ(reply[0], returned - 1);
  EXPECT_EQ(reply[1], sequence);
  EXPECT_EQ(reply[2], 0);
  EXPECT_EQ(reply[3], 0xAB);
  EXPECT_EQ(reply[4], 0xCD);
  EXPECT_EQ((USHORT{reply[5]} << 8 | reply[6]), bridgeChecksum(reply, 5));
  EXPECT_EQ(commandsOf(kRegisterRead), 1);
  EXPECT_EQ(model_.protocolErrors(), 0);
}

TEST_F(ProxyBridgeSet, RegisterReadsZeroAndEepromBytesComeFromTheBridge) {
  ASSERT_EQ(put(KSPROPERTY_VEROZED_REG, {0x34, 0x12, 0x7F}), S_OK);
  std::vector<BYTE> value(1, 0xEE);
  ASSERT_EQ(get(KSPROPERTY_VEROZED_REG, value), S_OK);
  EXPECT_EQ(value[0], 0);
  for (const auto& w : model_.registerWrites()) EXPECT_NE(w.address, 0x1234u);

  ASSERT_EQ(put(KSPROPERTY_VEROZED_EEPROM, {0x10, 0xAB}), S_OK);
  EXPECT_EQ(model_.eeprom(0)[0x10], 0xAB);
  model_.setEeprom(0, 0x22, 0x5D);
  ASSERT_EQ(put(KSPROPERTY_VEROZED_EEPROM, {0x22}), S_OK);  // the index alone
  EXPECT_EQ(model_.eeprom(0)[0x10], 0xAB);
  ASSERT_EQ(get(KSPROPERTY_VEROZED_EEPROM, value), S_OK);
  EXPECT_EQ(value[0], 0x5D);

  // A read the bridge refuses is an error, not a stale byte.
  model_.clearLogs();
  model_.setReplyFaultForCode(kEepromRead, {sim::ReplyFault::Kind::kStatus, 1});
  value[0] = 0xEE;
  EXPECT_EQ(get(KSPROPERTY_VEROZED_EEPROM, value), kUnsuccessful);
  EXPECT_EQ(value[0], 0xEE);
  EXPECT_GE(commandsOf(kEepromRead), 1);
  model_.clearFaults();
  ASSERT_EQ(get(KSPROPERTY_VEROZED_EEPROM, value), S_OK);
  EXPECT_EQ(value[0], 0x5D);
}

TEST_F(ProxyBridgeSet, PidFilteringReachesTheBridgePortAndInformationDescribesTheDevice) {
  const int port = kSourcePort[0];
  ASSERT_EQ(putU32(KSPROPERTY_VEROZED_PIDFILTERONOFF, 1), S_OK);
  EXPECT_TRUE(model_.tsPort(0, port).pidFiltering);
  ASSERT_EQ(putU32(KSPROPERTY_VEROZED_PIDFILTERONOFF, 0), S_OK);
  EXPECT_FALSE(model_.tsPort(0, port).pidFiltering);

  std::vector<BYTE> device(6);
  ULONG returned = 0;
  ASSERT_EQ(get(KSPROPERTY_VEROZED_DEVICEINFO, device, &returned), S_OK);
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(at<USHORT>(device, 0), 0x0200);  // high speed
  EXPECT_EQ(at<USHORT>(device, 2), sim::BridgeUsbDevice::kVendorId);
  EXPECT_EQ(at<USHORT>(device, 4), sim::BridgeUsbDevice::kProductId);

  std::vector<BYTE> driver(12, 0xEE);
  ASSERT_EQ(get(KSPROPERTY_VEROZED_DRIVERINFO, driver), S_OK);
  EXPECT_EQ(at<ULONG>(driver, 0), 0x19031301u);
  EXPECT_EQ(at<ULONG>(driver, 8), 0u);  // the driver-info code of an ISDB-T slot
  // The same firmware version as the driver tunnel reports.
  ULONG one = 1;
  ASSERT_EQ(props_->Set(KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, nullptr, 0, &one, sizeof one), S_OK);
  std::vector<BYTE> info(kDrvInfoSize);
  ASSERT_EQ(props_->Get(KSPROPSETID_DeviceIoctl, kDeviceIoctlDriver, nullptr, 0, info.data(),
                        static_cast<ULONG>(info.size()), &returned),
            S_OK);
  EXPECT_EQ(at<ULONG>(driver, 4), at<ULONG>(info, 8));
  EXPECT_NE(at<ULONG>(driver, 4), 0u);
}

class ProxyCapture : public ProxyBridgeSet {
 protected:
  void SetUp() override {
    ProxyBridgeSet::SetUp();
    char pattern[] = "/tmp/proxy-capture-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    previousRoot_ = kernel::fileRoot();
    kernel::setFileRoot(root_);
    std::filesystem::create_directories(std::filesystem::path(root_) / "c" / "rariridoz");
    file_ = kernel::mapKernelPath(kCaptureFilePath);
  }
  void TearDown() override {
    ProxyBridgeSet::TearDown();
    if (root_.empty()) return;
    kernel::setFileRoot(previousRoot_);
    std::filesystem::remove_all(root_);
  }
  std::vector<BYTE> saved() {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string root_, previousRoot_, file_;
};

TEST_F(ProxyCapture, ACaptureOfTheRunningStreamLandsInTheFileWhenItStops) {
  // Sizes whose ring would pass 4 GiB are refused before the file is made.
  EXPECT_EQ(putU32(KSPROPERTY_VEROZED_RECLEN, 0xFFFFFFFF), kUnsuccessful);
  EXPECT_EQ(putU32(KSPROPERTY_VEROZED_RECLEN, 0x10000000), kUnsuccessful);
  EXPECT_FALSE(std::filesystem::exists(file_));

  runAndTune();
  ASSERT_EQ(putU32(KSPROPERTY_VEROZED_RECLEN, 1), S_OK);
  EXPECT_TRUE(std::filesystem::exists(file_));
  // Units delivered from here on were read from the bus while the capture ran.
  sink_->waitForSamples(sink_->sampleCount() + 3);
  std::vector<BYTE> count(4);
  ASSERT_EQ(get(KSPROPERTY_VEROZED_RECLEN, count), S_OK);
  EXPECT_GT(at<ULONG>(count, 0), 0u);

  ASSERT_EQ(putU32(KSPROPERTY_VEROZED_RECLEN, 0), S_OK);
  stopGraph();
  const std::vector<BYTE> bytes = saved();
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.size() % 188, 0u);
  // The transfers as they came off the bus: the tuned port's packets, tags and all.
  std::size_t ours = 0;
  for (std::size_t p = 0; p < bytes.size(); p += 188) {
    const auto info = sim::parseSyntheticPacket(std::span<const BYTE>(bytes.data() + p, 188));
    ours += info && info->port == kSourcePort[0];
  }
  EXPECT_EQ(ours, bytes.size() / 188);
  // At least the transfers counted while the stream ran, at most the ring's 16 of them.
  EXPECT_GE(bytes.size(), std::size_t{at<ULONG>(count, 0)} * drivers_test::kUnitSize);
  EXPECT_LE(bytes.size(), kCaptureTransfersPerUnit * std::size_t{drivers_test::kUnitSize});
}

TEST_F(ProxyCapture, AnOutputPinCreatedEndsTheCaptureUnsaved) {
  runAndTune();
  ASSERT_EQ(putU32(KSPROPERTY_VEROZED_RECLEN, 1), S_OK);
  sink_->waitForSamples(sink_->sampleCount() + 3);
  std::vector<BYTE> count(4);
  ASSERT_EQ(get(KSPROPERTY_VEROZED_RECLEN, count), S_OK);
  EXPECT_GT(at<ULONG>(count, 0), 0u);
  stopGraph();
  // Connecting the output again makes the driver create a new output pin.
  IPin* output = pinOf(tuner_.get(), PINDIR_OUTPUT).get();
  ASSERT_EQ(graph_->Disconnect(output), S_OK);
  ASSERT_EQ(graph_->Disconnect(sink_->inputPin()), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(output, sink_->inputPin(), nullptr), S_OK);
  ASSERT_EQ(get(KSPROPERTY_VEROZED_RECLEN, count), S_OK);
  EXPECT_EQ(at<ULONG>(count, 0), 0u);
  ASSERT_EQ(putU32(KSPROPERTY_VEROZED_RECLEN, 0), S_OK);
  EXPECT_TRUE(saved().empty()) << "the capture ended without being saved";
}

TEST_F(ProxyBridgeSet, UartReadReturnsTheBytesTheBridgeReceived) {
  std::vector<BYTE> arrived(25);
  for (std::size_t i = 0; i < arrived.size(); ++i) arrived[i] = static_cast<BYTE>(0x61 + i);
  model_.queueUartReceive(arrived);

  std::vector<BYTE> record = tunnelRecord(DEV_IOCTL_GET_UART_DATA);
  record[kUartTunnelLengthOffset] = 10;
  ASSERT_EQ(tunnelSet(record), S_OK);
  std::vector<BYTE> reply(kDevIoctlDataSize);
  ASSERT_EQ(tunnelGet(reply), S_OK);
  EXPECT_EQ(reply[kUartTunnelLengthOffset], 10);
  EXPECT_TRUE(std::equal(arrived.begin(), arrived.begin() + 10, reply.begin() + kUartTunnelDataOffset));
  EXPECT_EQ(reply[kUartTunnelDataOffset + 10], 0);
  EXPECT_EQ(model_.uartReceiveWaiting(), 15u);

  // The stored length holds for the next get; what is left comes back, and then nothing.
  std::vector<BYTE> rest(kDevIoctlDataSize);
  ASSERT_EQ(tunnelGet(rest), S_OK);
  EXPECT_EQ(rest[kUartTunnelLengthOffset], 10);
  EXPECT_TRUE(std::equal(arrived.begin() + 10, arrived.begin() + 20, rest.begin() + kUartTunnelDataOffset));
  record[kUartTunnelLengthOffset] = 40;
  ASSERT_EQ(tunnelSet(record), S_OK);
  ASSERT_EQ(tunnelGet(rest), S_OK);
  EXPECT_EQ(rest[kUartTunnelLengthOffset], 5);
  EXPECT_EQ(model_.uartReceiveWaiting(), 0u);

  // A read the bridge refuses fails the request.
  model_.queueUartReceive(arrived);
  model_.setReplyFaultForCode(kUartRead, {sim::ReplyFault::Kind::kStatus, 2});
  EXPECT_EQ(tunnelGet(rest), kUnsuccessful);
  model_.clearFaults();
}

// The test board declares no return-channel UART, as the shipped boards do: a send and a rate
// change pass the tunnel's size checks and then succeed without reaching the bridge.
TEST_F(ProxyBridgeSet, WithoutAReturnChannelUartSendsAndRatesSucceedUnsent) {
  const HRESULT tooSmall = ksproxy::ntStatusToHresult(STATUS_BUFFER_TOO_SMALL);
  struct Case {
    const char* what;
    ULONG code;
    std::size_t recordSize;
    BYTE messageLength;
    HRESULT result;
  };
  const Case cases[] = {
      {"a short command", DEV_IOCTL_SENT_UART_DATA, kDevIoctlDataSize, 3, S_OK},
      {"the longest message", DEV_IOCTL_SENT_UART_DATA, kDevIoctlDataSize, 255, S_OK},
      {"a rate", DEV_IOCTL_SET_UART_BAUDRATE, kDevIoctlDataSize, 0, S_OK},
      {"a message past the record", DEV_IOCTL_SENT_UART_DATA, 12, 200, tooSmall},
      {"a record without the rate", DEV_IOCTL_SET_UART_BAUDRATE, 12, 0, tooSmall},
  };
  model_.clearLogs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> record = tunnelRecord(c.code);
    record.resize(c.recordSize);
    record[kUartTunnelLengthOffset] = c.messageLength;
    for (std::size_t i = kUartTunnelDataOffset; i < record.size(); ++i) record[i] = static_cast<BYTE>(i);
    if (c.recordSize > kUartTunnelRateOffset + 1) {
      const USHORT rate = 57600;
      std::memcpy(record.data() + kUartTunnelRateOffset, &rate, 2);
    }
    EXPECT_EQ(tunnelSet(record), c.result);
  }
  EXPECT_TRUE(model_.uartPieces().empty());
  EXPECT_TRUE(model_.uartBaudCodes().empty());
  EXPECT_EQ(commandsOf(kUartWrite) + commandsOf(kUartSetRate), 0);
  EXPECT_FALSE(model_.gpioDriven(0, 3).has_value());  // the transmitter line stays untouched
}

// A board with the bridge's return-channel UART: sends and rates reach the bridge.
class ProxyUart : public ProxyBridgeSet {
 protected:
  void beforePlug() override { board_->uartType = 1; }

  // A code 11 record: the message of `length` bytes from offset 5; a long one starts with the
  // '#' tag, the target receiver and the handle (0xFFFF: every receiver).
  static std::vector<BYTE> sendRecord(BYTE length, USHORT target, USHORT handle) {
    std::vector<BYTE> record = tunnelRecord(DEV_IOCTL_SENT_UART_DATA);
    record[kUartTunnelLengthOffset] = length;
    for (std::size_t i = 0; i < length; ++i) record[kUartTunnelDataOffset + i] = static_cast<BYTE>(0x30 + i);
    if (length > 4) {
      record[kUartTunnelDataOffset] = '#';
      record[kUartTunnelDataOffset + 1] = static_cast<BYTE>(target >> 8);
      record[kUartTunnelDataOffset + 2] = static_cast<BYTE>(target);
      record[kUartTunnelDataOffset + 3] = static_cast<BYTE>(handle >> 8);
      record[kUartTunnelDataOffset + 4] = static_cast<BYTE>(handle);
    }
    return record;
  }
  // The bytes of the pieces sent from the `first`-th on, all with the transmitter on.
  std::vector<BYTE> sentBytes(std::size_t first = 0) {
    std::vector<BYTE> all;
    const auto pieces = model_.uartPieces();
    for (std::size_t i = first; i < pieces.size(); ++i) {
      EXPECT_TRUE(pieces[i].transmitterEnabled);
      all.insert(all.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
    }
    return all;
  }
};

TEST_F(ProxyUart, AMessageForEveryReceiverLeavesInPiecesOfFortyEightWithTheTransmitterOn) {
  runAndTune();
  std::vector<BYTE> record = sendRecord(100, 0x0001, 0xFFFF);
  ASSERT_EQ(tunnelSet(record), S_OK);
  std::vector<std::size_t> sizes;
  for (const auto& piece : model_.uartPieces()) sizes.push_back(piece.bytes.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{48, 48, 4}));
  const std::vector<BYTE> sent = sentBytes();
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), record.begin() + kUartTunnelDataOffset));
  EXPECT_EQ(model_.gpioDriven(0, 3), std::optional<bool>(false)) << "the line is released after the send";

  // A short command goes out through slot 0 as it is.
  const std::size_t before = model_.uartPieces().size();
  record = sendRecord(3, 0, 0);
  ASSERT_EQ(tunnelSet(record), S_OK);
  EXPECT_EQ(sentBytes(before), (std::vector<BYTE>{0x30, 0x31, 0x32}));
  stopGraph();
}

TEST_F(ProxyUart, RatesSelectTheBridgeCodesAndAnUnknownRateFallsBackToTheSlowest) {
  for (USHORT rate : {USHORT{57600}, USHORT{4800}, USHORT{19200}}) {
    std::vector<BYTE> record = tunnelRecord(DEV_IOCTL_SET_UART_BAUDRATE);
    std::memcpy(record.data() + kUartTunnelRateOffset, &rate, 2);
    EXPECT_EQ(tunnelSet(record), S_OK) << rate;
  }
  EXPECT_EQ(model_.uartBaudCodes(), (std::vector<std::uint8_t>{245, 0, 1}));
}

}  // namespace
