// Bringing a device's bridge up: configuration read, firmware download and boot against the
// simulated bridge in ROM, tags and port enables, tuner initialisation with its retry, the early
// exit at power-up, a reboot of unexpected firmware, configuration blocks with impossible counts,
// and the I2C porting layer's bus mutexes.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "drivers/it9300_lib/afex.h"
#include "drivers/it9300_lib/devicelogic.h"
#include "drivers/it9300_lib/driver.h"
#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/firmware.h"
#include "drivers/it9300_lib/i2c_porting.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/wdm.h"
#include "sim/testchip/test_frontend_chip.h"
#include "tests/drivers_testboard/testboard.h"
#include "tests/it9300_lib/bridge_bench.h"

namespace {

struct ChipPlace {
  UCHAR bus;
  UCHAR address;
};
constexpr ChipPlace kChips[] = {{1, 0x20}, {1, 0x22}, {3, 0x24}, {3, 0x26}, {3, 0x28}};
constexpr ULONG kPortOfSource[] = {1, 2, 3, 4, 0};

std::vector<std::uint8_t> driverImage() {
  return {IT9300_firmwareImage, IT9300_firmwareImage + IT9300_FIRMWARE_LENGTH};
}

sim::BridgeModel::Config romBridge(std::uint32_t runningVersion = IT9300_FIRMWARE_VERSION) {
  sim::BridgeModel::Config c;
  c.startRunning = false;
  c.firmwareImage = driverImage();
  c.runningVersion = runningVersion;
  c.rebootSilentPolls = 3;
  return c;
}

class BridgeStartTest : public ::testing::Test {
 protected:
  explicit BridgeStartTest(sim::BridgeModel::Config model = romBridge()) : bench_(model, {}, false) {}
  void SetUp() override {
    TestBoard_reset();
    for (std::size_t i = 0; i < chips_.size(); ++i) i2c_.attach(kChips[i].bus, kChips[i].address, &chips_[i]);
    bench_.model().setI2cBus(&i2c_);
    KeInitializeMutex(&bench_.pdc()->DeviceMutex, 0);
  }
  void TearDown() override {
    DL_TunerUninitialize(bench_.pdc());
    bench_.model().setI2cBus(nullptr);
    TestBoard_reset();
  }
  int boardCalls(ULONG function) const {
    const TestBoardControl* c = TestBoard_control();
    int n = 0;
    for (int i = 0; i < c->callCount && i < kTestBoardLogSize; ++i) n += c->calls[i].function == function;
    return n;
  }
  int commandsWithCode(std::uint16_t code) {
    int n = 0;
    for (const auto& c : bench_.model().commands()) n += c.code == code;
    return n;
  }
  bool wroteRegister(std::uint32_t address) {
    for (const auto& w : bench_.model().registerWrites())
      if (w.address == address) return true;
    return false;
  }

  it9300_test::BridgeBench bench_;
  sim::I2cBus i2c_;
  std::array<sim::TestFrontendChip, 5> chips_;
};

TEST_F(BridgeStartTest, ABridgeInRomIsDownloadedBootedTaggedAndItsTunersInitialised) {
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(DeviceInit(pdc, 1), STATUS_SUCCESS);
  EXPECT_TRUE(bench_.model().running(0));
  EXPECT_EQ(bench_.model().rejectedBoots(0), 0);
  EXPECT_EQ(commandsWithCode(0x0029), 147) << "one scatter write per segment";
  ULONG version = 0;
  EXPECT_EQ(DL_GetFirmwareVersion(pdc, 0, &version), Error_NO_ERROR);
  EXPECT_EQ(version, IT9300_FIRMWARE_VERSION);
  EXPECT_EQ(pdc->endeavour.gator[0].booted, 1u);
  EXPECT_EQ(pdc->endeavour.gator[0].initialized, 1u);
  EXPECT_EQ(pdc->commandTimeout, 5);
  for (int source = 0; source < 5; ++source) {
    const auto port = bench_.model().tsPort(0, static_cast<int>(kPortOfSource[source]));
    EXPECT_TRUE(port.enabled) << source;
    ASSERT_TRUE(port.tag) << source;
    EXPECT_EQ(*port.tag, 16 * kPortOfSource[source] + 0x17) << source;
    EXPECT_EQ(pdc->endeavour.tsSource[0][source].tunerInitialized, 1u) << source;
  }
  EXPECT_EQ(boardCalls(TB_TunerInitialization), 5);
  // The demodulator address and bus registers of each source.
  EXPECT_EQ(bench_.model().reg(0, 0x4975), 0x20);
  EXPECT_EQ(bench_.model().reg(0, 0x4971), 1);
  EXPECT_EQ(bench_.model().reg(0, 0x4964), 0x28);
  EXPECT_EQ(bench_.model().reg(0, 0x4963), 3);
  EXPECT_EQ(bench_.model().reg(0, 0x4976), 1) << "chip-to-chip link on, even with one chip";
}

TEST_F(BridgeStartTest, ATunerFailingOnceStillGetsItsPortEnabled) {
  TestBoard_control()->refuse[TB_TunerInitialization] = 1;
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(DeviceInit(pdc, 1), STATUS_SUCCESS);
  EXPECT_EQ(boardCalls(TB_TunerInitialization), 6);
  // The register read that precedes each source's tuner initialisation: once, retry or not.
  int reads = 0;
  for (const auto& access : bench_.model().registerLog()) reads += !access.write && access.address == 0x49DB;
  EXPECT_EQ(reads, 5);
  for (int source = 0; source < 5; ++source)
    EXPECT_TRUE(bench_.model().tsPort(0, static_cast<int>(kPortOfSource[source])).enabled) << source;
}

TEST_F(BridgeStartTest, ATunerRefusedTwiceLeavesItsPortOff) {
  TestBoard_control()->refuse[TB_TunerInitialization] = 2;
  ASSERT_EQ(DeviceInit(bench_.pdc(), 1), STATUS_SUCCESS);
  EXPECT_FALSE(bench_.model().tsPort(0, 1).enabled) << "source 0 is on port 1";
  EXPECT_TRUE(bench_.model().tsPort(0, 2).enabled);
}

TEST_F(BridgeStartTest, PowerUpWithTheExpectedFirmwareRunningTakesTheEarlyExit) {
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(DeviceInit(pdc, 1), STATUS_SUCCESS);
  bench_.model().clearLogs();
  const int initsBefore = boardCalls(TB_TunerInitialization);
  ASSERT_EQ(DeviceInit(pdc, 0), STATUS_SUCCESS);
  EXPECT_EQ(boardCalls(TB_TunerInitialization), initsBefore);
  EXPECT_EQ(commandsWithCode(0x0029), 0);
  EXPECT_EQ(commandsWithCode(0x0023), 0);
  for (std::uint32_t port = 0; port < 5; ++port) EXPECT_FALSE(wroteRegister(0xDA78 + port)) << "no tagging again";
}

TEST_F(BridgeStartTest, InitialisingAnInitialisedBridgeWritesNothing) {
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(DeviceInit(pdc, 1), STATUS_SUCCESS);
  bench_.model().clearLogs();
  EXPECT_EQ(IT9300_initialize(&pdc->endeavour, 0), Error_BRIDGE_ALREADY_INITIALIZED);
  EXPECT_TRUE(bench_.model().commands().empty());
}

TEST_F(BridgeStartTest, TheConfigurationBlockIsReadInRom) {
  sim::BridgeModel::ConfigurationBlock block;
  block.irMode = 5;
  block.rxIdPresent = 1;
  block.rxIdHigh = 4;
  block.rxIdLow = 2;
  block.selectiveSuspend = 1;
  bench_.model().setConfiguration(block);
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(USBC_StartDevice(pdc), STATUS_SUCCESS);
  ASSERT_EQ(DL_GetEEPROMConfig(pdc), Error_NO_ERROR);
  EXPECT_FALSE(bench_.model().running(0));
  EXPECT_EQ(pdc->bRAWIr, 1);
  EXPECT_EQ(pdc->rxDeviceIdBase, 42);
  EXPECT_EQ(pdc->bSupportSelSuspend, 1);
  EXPECT_EQ(pdc->bridgeCount, 1);
  EXPECT_EQ(pdc->demodulatorsPerBridge, 5);
}

TEST_F(BridgeStartTest, ImpossibleConfigurationsStayBounded) {
  struct Case {
    const char* name;
    std::function<void(sim::BridgeModel::ConfigurationBlock&)> change;
    BYTE bridges;
    BYTE demodulators;
    const char* trace;
  };
  const Case cases[] = {
      {"not valid: defaults", [](auto& b) { b.valid = 0; }, 1, 0, nullptr},
      {"nine bridges", [](auto& b) { b.bridges = 9; b.demodulators = {5, 5, 5, 5}; }, 4, 20, "bridge count"},
      {"no bridge", [](auto& b) { b.bridges = 0; }, 1, 5, "bridge count"},
      {"seven demodulators", [](auto& b) { b.demodulators = {7, 0, 0, 0}; }, 1, 5, "demodulator count"},
      {"unknown chip types", [](auto& b) { b.chipTypes = {9, 225, 4, 200}; }, 1, 5, "chip type"},
      {"a last bridge with one demodulator folds",
       [](auto& b) { b.bridges = 2; b.demodulators = {4, 1, 0, 0}; }, 1, 5, nullptr},
  };
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(USBC_StartDevice(pdc), STATUS_SUCCESS);
  for (const Case& c : cases) {
    sim::BridgeModel::ConfigurationBlock block;
    c.change(block);
    bench_.model().setConfiguration(block);
    kernel::DebugCapture capture;
    ASSERT_EQ(DL_GetEEPROMConfig(pdc), Error_NO_ERROR) << c.name;
    EXPECT_EQ(pdc->bridgeCount, c.bridges) << c.name;
    EXPECT_EQ(pdc->endeavour.chipCount, c.bridges) << c.name;
    EXPECT_EQ(pdc->demodulatorsPerBridge, c.demodulators) << c.name;
    if (c.trace) {
      EXPECT_TRUE(capture.contains(c.trace)) << c.name;
    }
    for (int b = 0; b < 4; ++b)
      for (int s = 0; s < 5; ++s) EXPECT_LE(pdc->demodulator[b][s].chipType, 8) << c.name;
  }
  EXPECT_EQ(pdc->rxDeviceIdBase, 255);
}

TEST_F(BridgeStartTest, WiringCodesPresetTheSourcesAddressesBusesAndPorts) {
  struct Wired {
    BYTE address, bus;
    ULONG port, inputType;
  };
  struct Case {
    BYTE code;
    BYTE bridges;
    std::vector<Wired> bridge0;
    std::vector<Wired> bridge1;
    BYTE uartType;
  };
  const std::vector<Wired> five = {{0x38, 3, 1, 1}, {0x3C, 3, 2, 1}, {0x38, 2, 3, 1}, {0x3C, 2, 4, 1}, {0x3E, 3, 0, 1}};
  std::vector<Wired> fiveChained = five;
  fiveChained[4] = {0x3E, 1, 0, 0};  // bridge 1's stream comes in on port 0
  const Case cases[] = {
      {0x50, 1, five, {}, 1},
      {0x51, 2, fiveChained, five, 1},
      {0x30, 1, {{0x38, 3, 0, 1}, {0x38, 2, 4, 1}}, {}, 1},
      {0x31, 1, {{0x38, 2, 4, 1}, {0x38, 3, 0, 1}}, {}, 0},
  };
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(USBC_StartDevice(pdc), STATUS_SUCCESS);
  const auto clearSources = [pdc] {
    for (auto& bridge : pdc->endeavour.tsSource)
      for (TsSource& ts : bridge) ts = TsSource{};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    clearSources();
    sim::BridgeModel::ConfigurationBlock block;
    block.wiring = c.code;
    block.bridges = c.bridges;
    block.demodulators = {4, static_cast<BYTE>(c.bridges > 1 ? 5 : 0), 0, 0};
    bench_.model().setConfiguration(block);
    ASSERT_EQ(DL_GetEEPROMConfig(pdc), Error_NO_ERROR);
    const std::vector<Wired>* lists[] = {&c.bridge0, &c.bridge1};
    for (int b = 0; b < 2; ++b) {
      for (std::size_t s = 0; s < lists[b]->size(); ++s) {
        const TsSource& ts = pdc->endeavour.tsSource[b][s];
        const Wired& w = (*lists[b])[s];
        EXPECT_EQ(ts.i2cAddress, w.address) << b << "/" << s;
        EXPECT_EQ(ts.i2cBus, w.bus) << b << "/" << s;
        EXPECT_EQ(ts.tsPort, w.port) << b << "/" << s;
        EXPECT_EQ(ts.inputType, w.inputType) << b << "/" << s;
      }
    }
    if (c.bridges > 1) {
      EXPECT_EQ(pdc->endeavour.tsSource[0][4].existed, 1u);
      EXPECT_EQ(pdc->demodulator[0][4].chipType, 255);
    }
    EXPECT_EQ(pdc->UART_Type, c.uartType);
  }
  // Any other code presets nothing.
  clearSources();
  sim::BridgeModel::ConfigurationBlock block;
  block.wiring = 0x52;
  bench_.model().setConfiguration(block);
  ASSERT_EQ(DL_GetEEPROMConfig(pdc), Error_NO_ERROR);
  EXPECT_EQ(pdc->endeavour.tsSource[0][0].i2cAddress, 0);
  EXPECT_EQ(pdc->endeavour.tsSource[0][0].inputType, 0u);
}

class RunningBridgeTest : public BridgeStartTest {
 protected:
  RunningBridgeTest() : BridgeStartTest([] {
    auto c = romBridge();
    c.startRunning = true;
    return c;
  }()) {}
};

TEST_F(RunningBridgeTest, ARunningBridgeIsNotDownloadedAgain) {
  ASSERT_EQ(DeviceInit(bench_.pdc(), 1), STATUS_SUCCESS);
  EXPECT_EQ(commandsWithCode(0x0029), 0);
  EXPECT_EQ(bench_.pdc()->endeavour.gator[0].initialized, 1u);
  EXPECT_TRUE(bench_.model().tsPort(0, 1).enabled);
}

class OtherFirmwareTest : public BridgeStartTest {
 protected:
  OtherFirmwareTest() : BridgeStartTest(romBridge(0x010B0000)) {}
};

TEST_F(OtherFirmwareTest, PowerUpRebootsUnexpectedFirmwareAndStartsAfresh) {
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(DeviceInit(pdc, 1), STATUS_SUCCESS);
  bench_.model().clearLogs();
  ASSERT_EQ(DeviceInit(pdc, 0), STATUS_SUCCESS);
  EXPECT_GE(commandsWithCode(0x0023), 2) << "reboot, then boot of the new download";
  EXPECT_EQ(commandsWithCode(0x0029), 147);
  EXPECT_TRUE(bench_.model().running(0));
  EXPECT_EQ(pdc->endeavour.gator[0].initialized, 1u);
}

// A started device whose bridge must be downloaded again at a power-up, and whose download then
// fails, is given up: the host hears of it once, with the download's words.
TEST_F(OtherFirmwareTest, ADownloadThatFailsAtPowerUpGivesTheStartedDeviceUp) {
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(DeviceInit(pdc, 1), STATUS_SUCCESS);
  pdc->started = 1;
  std::vector<std::string> heard;
  bench_.device().setGivenUpListener([&](const std::string& what) { heard.push_back(what); });
  bench_.model().setReplyFaultForCode(0x0029, {sim::ReplyFault::Kind::kStatus, 2});
  EXPECT_EQ(DeviceInit(pdc, 0), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(pdc->deviceGone);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NE(heard[0].find("the download of it9300.fw into the IT9300 bridge failed at segment 1 of 147"),
            std::string::npos)
      << heard[0];
}

class CorruptImageTest : public BridgeStartTest {
 protected:
  CorruptImageTest() : BridgeStartTest([] {
    auto c = romBridge();
    c.firmwareImage[100] ^= 0xFF;  // the bridge expects other bytes than the driver sends
    return c;
  }()) {}
};

TEST_F(CorruptImageTest, ARejectedImageLeavesTheDeviceDownAndSaysWhy) {
  DeviceContext* pdc = bench_.pdc();
  EXPECT_EQ(DeviceInit(pdc, 1), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(bench_.model().running(0));
  EXPECT_EQ(bench_.model().rejectedBoots(0), 2) << "one try and one retry";
  EXPECT_EQ(pdc->endeavour.gator[0].initialized, 0u);
  const std::string fault = bench_.device().lastFault();
  for (const char* words : {"the start failed while downloading firmware: the download of it9300.fw into the IT9300 "
                            "bridge failed at the boot: the bridge refused the image",
                            "plug it in again", "put the vendor's it9300.fw into"})
    EXPECT_NE(fault.find(words), std::string::npos) << fault;
  EXPECT_EQ(IT9300_loadFirmware(&pdc->endeavour, 0, IT9300_firmwareImage, IT9300_segmentTable, IT9300_segmentCount),
            Error_BOOT_FAIL);
}

// A download that fails part of the way leaves the device down, and says where it stopped and
// what the command that stopped it met; one that fails once and then goes through on the retry
// starts the device.
TEST(BridgeDownload, ADownloadThatFailsMidWayLeavesTheDeviceDownAndSaysWhere) {
  // The replies the start takes before the 50th segment's.
  std::size_t before50th = 0;
  {
    it9300_test::BridgeBench counting(romBridge());
    ASSERT_EQ(IT9300_initialize(counting.endeavour(), 0), Error_NO_ERROR);
    int segments = 0;
    for (const auto& c : counting.model().commands()) {
      if (c.code == 0x0029 && ++segments == 50) break;
      ++before50th;
    }
    ASSERT_EQ(segments, 50);
  }
  using Kind = sim::ReplyFault::Kind;
  struct Case {
    const char* what;
    sim::ReplyFault fault;
    const char* told;  // what the command that stopped the download met
  };
  const Case cases[] = {
      {"refused", {Kind::kStatus, 2}, "(the bridge refused it with status 2)"},
      {"unanswered", {Kind::kLose, 0},
       "(no answer came within the time-out (5 s) while reading the reply to bridge command 0x0029 (scatter write))"},
      {"garbled", {Kind::kBadChecksum, 0},
       "(the reply to bridge command 0x0029 (scatter write) does not parse: its checksum does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    it9300_test::BridgeBench bench(romBridge());
    bench.model().injectReplyFault({}, static_cast<int>(before50th));
    bench.model().injectReplyFault(c.fault);
    EXPECT_NE(IT9300_initialize(bench.endeavour(), 0), Error_NO_ERROR);
    EXPECT_TRUE(bench.endeavour()->downloadFailed);
    const std::string fault = bench.device().lastFault();
    for (const char* words : {"the download of it9300.fw into the IT9300 bridge failed at segment 50 of 147 (image "
                              "offset ", c.told, "; unplug the device and plug it in again"})
      EXPECT_NE(fault.find(words), std::string::npos) << fault;
    EXPECT_FALSE(bench.model().running(0));
  }
}

// A download refused part of the way fails the bridge's start and its retry (which sends the image
// again behind what the bridge already took): the device stays down, and the words are those of the
// first failure, where the download stopped.
TEST_F(BridgeStartTest, ADownloadRefusedPartOfTheWayLeavesTheDeviceDownWithItsWords) {
  DeviceContext* pdc = bench_.pdc();
  ASSERT_EQ(DeviceInit(pdc, 1), STATUS_SUCCESS);
  std::size_t beforeFirstSegment = 0;
  for (const auto& c : bench_.model().commands()) {
    if (c.code == 0x0029) break;
    ++beforeFirstSegment;
  }
  DL_TunerUninitialize(pdc);
  bench_.model().losePower();  // back in ROM
  bench_.model().clearLogs();
  bench_.model().injectReplyFault({}, static_cast<int>(beforeFirstSegment));
  bench_.model().injectReplyFault({sim::ReplyFault::Kind::kStatus, 2});
  EXPECT_EQ(DeviceInit(pdc, 1), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(bench_.model().running(0));
  EXPECT_EQ(bench_.model().rejectedBoots(0), 1) << "the retry's boot";
  EXPECT_NE(bench_.device().lastFault().find("the start failed while downloading firmware: the download of it9300.fw "
                                             "into the IT9300 bridge failed at segment 1 of 147 (image offset 0) "
                                             "(the bridge refused it with status 2)"),
            std::string::npos)
      << bench_.device().lastFault();
}

// A start that fails says which step failed, which command and what it met.
TEST_F(BridgeStartTest, AFailedStartNamesItsStepTheCommandAndTheFailure) {
  using Kind = sim::ReplyFault::Kind;
  struct Case {
    const char* what;
    std::function<void(it9300_test::BridgeBench&)> fault;
    const char* told;
  };
  const Case cases[] = {
      {"USB errors", [](auto& b) { b.device().faults().failNextTransfers(1 << 20, USBD_STATUS_XACT_ERROR, 0x02); },
       "the start failed while asking the bridge for its firmware version: a USB error (USBD status 0xC0000011) "
       "ended a transfer while sending bridge command 0x0000 (register read)"},
      {"garbled replies",
       [](auto& b) {
         b.model().setReplyFaultForCode(0x0000, {Kind::kBadChecksum, 0});
         b.model().setReplyFaultForCode(0x0022, {Kind::kBadChecksum, 0});
       },
       "the start failed while asking the bridge for its firmware version: the reply to bridge command 0x0000 "
       "(register read) does not parse: its checksum does not match"},
      {"silence", [](auto& b) { b.device().faults().loseNextReplies(1 << 20, 0x81); },
       "the start failed while asking the bridge for its firmware version: the device stopped answering: 3 bridge "
       "commands in a row got no reply within their time-out (1 s, last while reading the reply to bridge command "
       "0x0000 (register read))"},
      {"pulled out", [](auto& b) { b.device().unplug(); },
       "the start failed while reading the device's USB descriptors and choosing its configuration: the device was "
       "pulled out; plug it in again to use it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    it9300_test::BridgeBench bench(romBridge(), {}, false);
    KeInitializeMutex(&bench.pdc()->DeviceMutex, 0);
    c.fault(bench);
    EXPECT_FALSE(NT_SUCCESS(DeviceInit(bench.pdc(), 1)));
    const std::string fault = bench.device().lastFault();
    EXPECT_NE(fault.find(c.told), std::string::npos) << fault;
  }
}

// ---- the I2C porting layer

class I2cPortingTest : public BridgeStartTest {
 protected:
  void SetUp() override {
    BridgeStartTest::SetUp();
    DeviceContext* pdc = bench_.pdc();
    ASSERT_EQ(USBC_StartDevice(pdc), STATUS_SUCCESS);
    demodulator_.endeavour = &pdc->endeavour;
    pdc->endeavour.busType = IT9300_BUS_NONE;
    pdc->endeavour.maxCommandLength = 20;
    I2cInitializeBusMutexes(0);
    user_ = {&demodulator_, 3, 0};
    record_.Read = I2C_OrrelPorting_Read;
    record_.Write = I2C_OrrelPorting_Write;
    record_.ReadRegister = I2C_OrrelPorting_ReadRegister;
    record_.user = &user_;
  }
  Demodulator demodulator_{};
  I2cPortingUser user_{};
  SonyI2c record_{};
};

TEST_F(I2cPortingTest, LimitsAndAnIncompleteChainSendNothing) {
  std::vector<BYTE> data(60, 0);
  bench_.model().clearLogs();
  I2C_OrrelPorting_Write(&record_, 0x24, data.data(), 54, 0);  // the chip itself refuses so long a write
  ASSERT_EQ(bench_.model().commands().size(), 1u) << "54 bytes go out as one command";
  EXPECT_EQ(bench_.model().commands()[0].code, 0x002B);
  EXPECT_EQ(bench_.model().commands()[0].payload.size(), 57u);
  EXPECT_EQ(bench_.pdc()->endeavour.busType, IT9300_BUS_USB) << "the wrappers put the context on the USB bus";
  EXPECT_EQ(bench_.pdc()->endeavour.maxCommandLength, IT9300_MAX_COMMAND_LENGTH);
  bench_.model().clearLogs();
  EXPECT_EQ(I2C_OrrelPorting_Write(&record_, 0x24, data.data(), 55, 0), kSonyResultI2cError);
  EXPECT_EQ(I2C_OrrelPorting_ReadRegister(&record_, 0x24, 0, data.data(), 59), kSonyResultI2cError);
  EXPECT_TRUE(bench_.model().commands().empty());
  EXPECT_EQ(I2C_OrrelPorting_ReadRegister(&record_, 0x24, 0, data.data(), 58), kSonyResultOk);
  EXPECT_EQ(data[0], sim::TestFrontendChip::kChipId);

  bench_.model().clearLogs();
  user_.puserDeviceExtension = nullptr;
  EXPECT_EQ(I2C_OrrelPorting_Read(&record_, 0x24, data.data(), 1, 0), kSonyResultNullArgument);
  record_.user = nullptr;
  EXPECT_EQ(I2C_OrrelPorting_Write(&record_, 0x24, data.data(), 1, 0), kSonyResultNullArgument);
  EXPECT_EQ(I2C_OrrelPorting_ReadRegister(nullptr, 0x24, 0, data.data(), 1), kSonyResultNullArgument);
  EXPECT_TRUE(bench_.model().commands().empty());

  kernel::DebugCapture capture;
  record_.user = &user_;
  user_.puserDeviceExtension = &demodulator_;
  EXPECT_EQ(I2C_OrrelPorting_Write(&record_, 0x70, data.data(), 1, 0), kSonyResultI2cError) << "nobody at 0x70";
  EXPECT_TRUE(capture.contains("error = 0x"));
}

TEST_F(I2cPortingTest, BusesOneAndTwoShareAMutexAndBusThreeHasItsOwn) {
  EXPECT_EQ(I2cBusMutex(0, 1), I2cBusMutex(0, 2));
  EXPECT_NE(I2cBusMutex(0, 1), I2cBusMutex(0, 3));
  EXPECT_NE(I2cBusMutex(0, 3), I2cBusMutex(1, 3));
  EXPECT_EQ(I2cBusMutex(4, 3), nullptr);
}

TEST_F(I2cPortingTest, TwoThreadsNeverInterleaveOnABus) {
  // Without the device mutex: only the bus mutex keeps each write-then-read together.
  i2c_.clearLog();
  struct Job {
    SonyI2c* i2c;
    BYTE address;
  };
  Job jobs[] = {{&record_, 0x24}, {&record_, 0x26}};
  std::vector<PVOID> threads;
  for (Job& job : jobs) {
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(
                  &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID context) {
                    auto* j = static_cast<Job*>(context);
                    BYTE value = 0;
                    for (int i = 0; i < 10; ++i) j->i2c->ReadRegister(j->i2c, j->address, 0x0A, &value, 1);
                    PsTerminateSystemThread(STATUS_SUCCESS);
                  },
                  &job),
              STATUS_SUCCESS);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
    threads.push_back(object);
  }
  for (PVOID t : threads) {
    KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(t);
  }
  const auto log = i2c_.log();
  ASSERT_EQ(log.size(), 40u);
  for (std::size_t i = 0; i < log.size(); i += 2) {
    EXPECT_FALSE(log[i].read) << i;
    EXPECT_TRUE(log[i + 1].read) << i;
    EXPECT_EQ(log[i].address, log[i + 1].address) << "a read belongs to the write before it";
  }
}

}  // namespace
