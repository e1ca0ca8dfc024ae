// The test driver deliverable (the driver core with the test board) loaded by the driver host
// against the simulated bridge and five test frontend chips: the registry switches, device add,
// start and removal with the filters each board wiring yields, a power cycle and a surprise
// removal, all without leaks or threads left behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/kernel/debug.h"
#include "platform/kernel/registry.h"
#include "drivers/it9300_lib/firmware.h"
#include "platform/ks/host.h"
#include "platform/win32/guid.h"
#include "sim/bridge/bridge_model.h"
#include "sim/bridge/bridge_usb_device.h"
#include "sim/testchip/test_frontend_chip.h"
#include "sim/usb/i2c_bus.h"
#include "tests/common/built_path.h"
#include "tests/drivers_testboard/testboard.h"
#include "tests/kernel/kernel_fixture.h"

namespace {

// Registry path under which the switches test puts DebugMsg and EnFreqOfsChk. Its last part writes
// the same DebugMsg value one level up, without the Parameters leaf, and expects it to be ignored.
constexpr char16_t kParametersKey[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\VU35ROD\\Parameters";
constexpr char kManifest[] = "driver VU35ROD\nusb 1209:0001 Test BDA Receiver\n";

struct ChipPlace {
  UCHAR bus;
  UCHAR address;
};
// Paired by index with chips_: entry i gives the bus and address at which chips_[i] is attached.
// Both must keep the same length, because SetUp runs over chips_.size() and indexes this table
// with it.
constexpr ChipPlace kChips[] = {{1, 0x20}, {1, 0x22}, {3, 0x24}, {3, 0x26}, {3, 0x28}};

class LifecycleTest : public kerneltest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    kernel::clearMachineValues();
    for (std::size_t i = 0; i < chips_.size(); ++i) i2c_.attach(kChips[i].bus, kChips[i].address, &chips_[i]);
    model_.setI2cBus(&i2c_);
  }
  void TearDown() override {
    // The host is destroyed before the bus pointer is withdrawn, so that nothing it does on its
    // way out meets a model that has lost its bus.
    host_.reset();
    model_.setI2cBus(nullptr);
    kernel::clearMachineValues();
    KernelTest::TearDown();
  }

  // Loads the deliverable into a fresh host; the test board starts from `preset`.
  void load(ULONG preset = TB_FiveIsdbT) {
    // make_unique builds the new host before the assignment destroys an old one. A test that loads
    // more than once therefore resets host_ first, or two hosts would exist for a moment.
    host_ = std::make_unique<ks::DriverHost>();
    auto manifest = ks::parseManifest(kManifest);
    ASSERT_TRUE(manifest);
    const std::string driver = testkit::builtPath(DRIVERS_TEST_DRIVER);
    ASSERT_EQ(host_->loadDriver(driver, *manifest), STATUS_SUCCESS);
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the symbols
    // looked up below belong to the very copy the host runs and not to a second one.
    void* module = dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto reset = reinterpret_cast<void (*)()>(dlsym(module, "TestBoard_reset"));
    auto control = reinterpret_cast<TestBoardControl* (*)()>(dlsym(module, "TestBoard_control"));
    // This pointer, enFreqOfs_ and board_ refer to memory inside the loaded driver. They hold only
    // as long as the host keeps it loaded, and each load looks them up again.
    debugMsg_ = static_cast<BYTE*>(dlsym(module, "g_bDebugMsg"));
    enFreqOfs_ = static_cast<BYTE*>(dlsym(module, "g_bEnFreqOfs"));
    dlclose(module);  // the host keeps it loaded
    ASSERT_TRUE(reset && control && debugMsg_ && enFreqOfs_);
    reset();
    board_ = control();
    // The preset is set after the reset and before the test plugs a device, since the start of a
    // device is what asks the board for its wiring.
    board_->preset = preset;
  }

  // Keeps the order of host_->filters(), which matters because the wiring test compares whole
  // vectors. Filters of all devices are mixed together, so two devices with five tuners each give
  // ten entries.
  std::vector<GUID> referenceGuids() {
    std::vector<GUID> out;
    for (const auto& f : host_->filters())
      if (f.category == KSCATEGORY_BDA_NETWORK_TUNER) out.push_back(f.referenceGuid);
    return out;
  }

  // Counts the logged calls of one function by adding 0 or 1 per entry. The second bound keeps the
  // loop inside the log if callCount runs past it; calls beyond the log's size are not counted.
  int calls(ULONG function) const {
    int n = 0;
    for (int i = 0; i < board_->callCount && i < kTestBoardLogSize; ++i) n += board_->calls[i].function == function;
    return n;
  }

  // Member order matters here: device_ is built on model_, and host_ comes after both, so
  // destruction in reverse order never leaves the host with a dead device or model.
  sim::BridgeModel model_;
  sim::I2cBus i2c_;
  std::array<sim::TestFrontendChip, 5> chips_;
  sim::BridgeUsbDevice device_{model_};
  std::unique_ptr<ks::DriverHost> host_;
  TestBoardControl* board_ = nullptr;
  BYTE* debugMsg_ = nullptr;
  BYTE* enFreqOfs_ = nullptr;
};

TEST_F(LifecycleTest, SwitchesComeFromTheFixedKeyAndOnlyOneTurnsThemOn) {
  struct Case {
    const char* name;
    int debugMsg;  // -1: absent
    int enFreqOfs;
    BYTE expectDebug;
    BYTE expectOffset;
  };
  const Case cases[] = {
      {"both absent", -1, -1, 0, 0},
      {"both 1", 1, 1, 1, 1},
      {"2 is not on", 2, 2, 0, 0},
      {"debug only", 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    // Starts from an empty registry, so a value written for one case cannot pass for the next
    // one's; a case with -1 relies on the value being absent.
    kernel::clearMachineValues();
    if (c.debugMsg >= 0) kernel::setMachineDword(kParametersKey, u"DebugMsg", static_cast<DWORD>(c.debugMsg));
    if (c.enFreqOfs >= 0) kernel::setMachineDword(kParametersKey, u"EnFreqOfsChk", static_cast<DWORD>(c.enFreqOfs));
    // The capture has to exist before load(), because the lines checked below are printed while
    // the driver loads.
    kernel::DebugCapture capture;
    host_.reset();
    // No device is plugged in this test, so both switch bytes must already be settled by the load
    // alone.
    load();
    EXPECT_EQ(*debugMsg_, c.expectDebug) << c.name;
    EXPECT_EQ(*enFreqOfs_, c.expectOffset) << c.name;
    // The driver's build date and time (not this test's: the two may be built on different days).
    bool buildLine = false;
    for (const std::string& line : capture.lines()) {
      char month[4] = {};
      int day = 0, year = 0, hour = 0, minute = 0, second = 0;
      // Six conversions must succeed: a three-letter month, for which month[4] leaves room for the
      // terminator, then day, year and the three parts of the time. The |= keeps a match found on
      // an earlier line.
      buildLine |= std::sscanf(line.c_str(), " %3s %d %d, %d:%d:%d", month, &day, &year, &hour, &minute, &second) == 6;
    }
    EXPECT_TRUE(buildLine) << c.name << ": the build line prints always";
    // Comparing with the expected switch tests both directions: the text must appear when the
    // switch is on and must be missing when it is off.
    EXPECT_EQ(capture.contains("g_bDebugMsg = ON"), c.expectDebug == 1) << c.name;
    EXPECT_EQ(capture.contains("GetRegistryDword"), c.expectDebug == 1) << c.name;
  }
  // The driver's own service key is not where the switches live.
  kernel::clearMachineValues();
  kernel::setMachineDword(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\VU35ROD", u"DebugMsg", 1);
  host_.reset();
  load();
  EXPECT_EQ(*debugMsg_, 0);
}

TEST_F(LifecycleTest, EachBoardWiringYieldsItsFilters) {
  struct Case {
    const char* name;
    ULONG preset;
    std::vector<std::string> references;
  };
  // The references stand in the order the filters must come up. The final byte counts within one
  // kind, so in the mixed wiring the ISDB-S pair starts again at 00 instead of going on from the
  // ISDB-T pair.
  const Case cases[] = {
      {"five ISDB-T",
       TB_FiveIsdbT,
       {"{73C1E564-FD09-4DCC-8E80-BC5168166E00}", "{73C1E564-FD09-4DCC-8E80-BC5168166E01}",
        "{73C1E564-FD09-4DCC-8E80-BC5168166E02}", "{73C1E564-FD09-4DCC-8E80-BC5168166E03}",
        "{73C1E564-FD09-4DCC-8E80-BC5168166E04}"}},
      {"two ISDB-T and two ISDB-S",
       TB_TwoIsdbTTwoIsdbS,
       {"{73C1E564-FD09-4DCC-8E80-BC5168166E00}", "{73C1E564-FD09-4DCC-8E80-BC5168166E01}",
        "{3BF960B1-BDCB-4158-A753-A3509AE71100}", "{3BF960B1-BDCB-4158-A753-A3509AE71101}"}},
      {"no source: the control filter", TB_NoSources, {"{CACACEFD-1B5F-49F4-AF24-0CE559CC1E6D}"}},
      {"unknown chip types get no filter", TB_BadChipTypes, {"{73C1E564-FD09-4DCC-8E80-BC5168166E00}"}},
  };
  for (const Case& c : cases) {
    host_.reset();
    load(c.preset);
    ULONG id = 0;
    ASSERT_EQ(host_->plug(device_, &id), STATUS_SUCCESS) << c.name;
    std::vector<GUID> expected;
    for (const auto& text : c.references) {
      auto g = win32::parseGuid(text);
      ASSERT_TRUE(g) << text;
      expected.push_back(*g);
    }
    EXPECT_EQ(referenceGuids(), expected) << c.name;
    EXPECT_EQ(calls(TB_GetTotalTunersInfo), 1) << c.name;
    EXPECT_EQ(host_->remove(id), STATUS_SUCCESS);
    // Asks the host for its whole filter list, not just the network tuner category, so a leftover
    // of another category would show as well.
    EXPECT_TRUE(host_->filters().empty()) << c.name;
  }
}

TEST_F(LifecycleTest, EveryTunerIsInitialisedAtStartAndUninitialisedAtRemoval) {
  load();
  board_->refuse[TB_TunerInitialization] = 1;  // the first tuner answers only the second time
  ULONG id = 0;
  ASSERT_EQ(host_->plug(device_, &id), STATUS_SUCCESS);
  // The refused call and its repeat make two for the first tuner, and the other four take one
  // each: 2 + 4 = 6. Removal below needs just one call per tuner, hence 5.
  EXPECT_EQ(calls(TB_TunerInitialization), 6);
  ASSERT_EQ(host_->remove(id), STATUS_SUCCESS);
  EXPECT_EQ(calls(TB_TunerUnInitialization), 5);
}

TEST_F(LifecycleTest, APowerCycleSuspendsAndResumesTheBridge) {
  load();
  ULONG id = 0;
  ASSERT_EQ(host_->plug(device_, &id), STATUS_SUCCESS);
  const int initsAtStart = calls(TB_TunerInitialization);
  ASSERT_EQ(host_->suspend(id, PowerDeviceD3), STATUS_SUCCESS);
  // Comparing with the full mask requires both bits of 0x24 to be set; a plain nonzero test would
  // pass with one of them. After the resume both must be clear.
  EXPECT_EQ(model_.reg(0, 0xF491) & 0x24, 0x24) << "bridge suspended";
  ASSERT_EQ(host_->resume(id), STATUS_SUCCESS);
  EXPECT_EQ(model_.reg(0, 0xF491) & 0x24, 0) << "bridge resumed";
  EXPECT_EQ(calls(TB_TunerInitialization), initsAtStart)
      << "the expected firmware still runs: bridges, tags and tuners are kept as they were";
  EXPECT_EQ(referenceGuids().size(), 5u);
  ASSERT_EQ(host_->remove(id), STATUS_SUCCESS);
}

TEST_F(LifecycleTest, SurpriseRemovalUninitialisesAndLeavesNothingBehind) {
  load();
  ULONG id = 0;
  ASSERT_EQ(host_->plug(device_, &id), STATUS_SUCCESS);
  // Taken after the start, so the comparison below covers the unplug alone. The board still hears
  // five uninitialisations, yet the bridge's command count must not move.
  const std::size_t commandsBefore = model_.commands().size();
  ASSERT_EQ(host_->unplug(id), STATUS_SUCCESS);
  EXPECT_EQ(calls(TB_TunerUnInitialization), 5);
  EXPECT_FALSE(host_->devicePresent(id));
  EXPECT_TRUE(host_->filters().empty());
  EXPECT_EQ(model_.commands().size(), commandsBefore) << "nothing reaches the bridge after removal";
}

TEST_F(LifecycleTest, TwoDevicesOfOneDriverGetTheirOwnTunerNumbers) {
  load();
  // These two locals end with the test body, before TearDown drops the host, so the second device
  // has to be removed within the body.
  sim::BridgeModel secondModel;
  sim::BridgeUsbDevice second(secondModel);
  ULONG a = 0, b = 0;
  ASSERT_EQ(host_->plug(device_, &a), STATUS_SUCCESS);
  ASSERT_EQ(host_->plug(second, &b), STATUS_SUCCESS);
  // Both show the same five reference GUIDs; the second device's tuners are numbered 5..9.
  EXPECT_EQ(referenceGuids().size(), 10u);
  bool sawSecondDevice = false;
  // Walks the log directly because calls() looks at the function alone, while here the tuner
  // number decides. Five tuners per device put the second device's at 5 to 9.
  for (int i = 0; i < board_->callCount && i < kTestBoardLogSize; ++i)
    if (board_->calls[i].function == TB_TunerInitialization && board_->calls[i].tunerId >= 5 &&
        board_->calls[i].tunerId < 10)
      sawSecondDevice = true;
  EXPECT_TRUE(sawSecondDevice);
  ASSERT_EQ(host_->remove(b), STATUS_SUCCESS);
  ASSERT_EQ(host_->remove(a), STATUS_SUCCESS);
}

// The receiver ids each device hands its filters, in creation order, as its start traces them.
std::vector<unsigned> receiverIds(const kernel::DebugCapture& capture) {
  std::vector<unsigned> ids;
  for (const std::string& line : capture.lines()) {
    unsigned id = 0;
    // The id is parsed as hexadecimal, so a line ending in 2a yields 42. Lines that do not begin
    // with this text convert nothing and are skipped.
    if (std::sscanf(line.c_str(), "pdc->fc[index].staticRCRxDeviceID =%x", &id) == 1) ids.push_back(id);
  }
  return ids;
}

TEST_F(LifecycleTest, ReceiverIdsCountUpFromTheEepromBaseOrDownFrom65535AcrossDevices) {
  // The debug byte is set directly in the loaded driver and not through the registry, so this must
  // come first: load() is what finds its address.
  load();
  *debugMsg_ = 1;
  sim::BridgeModel::ConfigurationBlock withBase;
  withBase.rxIdPresent = 1;
  // The two digits are read as decimal: 4 * 10 + 2 = 42, where a hexadecimal reading would give
  // 66.
  withBase.rxIdHigh = 4;
  withBase.rxIdLow = 2;
  sim::BridgeModel baseModel;
  baseModel.setConfiguration(withBase);
  baseModel.setI2cBus(&i2c_);
  sim::BridgeUsbDevice baseDevice(baseModel);
  sim::BridgeModel secondModel;
  sim::BridgeUsbDevice second(secondModel);
  ULONG a = 0, b = 0, c = 0;
  {
    // Each capture lives in its own block, so the ids counted down for the two devices without a
    // base stay apart from those of the device with one.
    kernel::DebugCapture capture;
    ASSERT_EQ(host_->plug(device_, &a), STATUS_SUCCESS);
    ASSERT_EQ(host_->plug(second, &b), STATUS_SUCCESS);
    // No base: one driver-wide count downwards from 65535, the second device going on from the first.
    const std::vector<unsigned> ids = receiverIds(capture);
    ASSERT_EQ(ids.size(), 10u);
    EXPECT_GE(ids[0], 65535u - 100u);  // an earlier test's devices may have taken the first ones
    // Checks steps relative to the first id, since its exact value depends on earlier tests. If it
    // is 65535, the ten ids run down to 65526, with the second device beginning at index 5.
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[0] - i) << i;
  }
  {
    kernel::DebugCapture capture;
    ASSERT_EQ(host_->plug(baseDevice, &c), STATUS_SUCCESS);
    // Base 42 (digits 4 and 2): 42, 43, ... for the device's five filters.
    EXPECT_EQ(receiverIds(capture), (std::vector<unsigned>{42, 43, 44, 45, 46}));
  }
  *debugMsg_ = 0;
  for (ULONG id : {c, b, a}) ASSERT_EQ(host_->remove(id), STATUS_SUCCESS);
  baseModel.setI2cBus(nullptr);
}

TEST_F(LifecycleTest, AStartAgainstABridgeInRomDownloadsAndTagsEveryPort) {
  sim::BridgeModel::Config config;
  // The bridge comes up without running firmware, so the start has to download it before anything
  // else can work; running(0) is checked after the plug.
  config.startRunning = false;
  sim::BridgeModel rom(config);
  rom.setI2cBus(&i2c_);
  sim::BridgeUsbDevice device(rom);
  load();
  ULONG id = 0;
  ASSERT_EQ(host_->plug(device, &id), STATUS_SUCCESS);
  EXPECT_TRUE(rom.running(0));
  EXPECT_EQ(rom.firmwareCommands(0), 147);
  EXPECT_EQ(rom.rejectedBoots(0), 0);
  int scatterWrites = 0;
  // Counts the log by command code, separately from the model's own firmware count above. The two
  // must agree on 147.
  for (const auto& c : rom.commands()) scatterWrites += c.code == 0x0029;
  EXPECT_EQ(scatterWrites, 147);
  for (int port = 0; port < 5; ++port) {
    const auto state = rom.tsPort(0, port);
    EXPECT_TRUE(state.enabled) << port;
    ASSERT_TRUE(state.tag) << port;
    // Tags step by 16 per port: port 0 gets 0x17, port 1 gets 0x27 and port 4 gets 0x57. The
    // ASSERT before it guards the dereference of an absent tag.
    EXPECT_EQ(*state.tag, 16 * port + 0x17) << port;
  }
  EXPECT_EQ(referenceGuids().size(), 5u);
  ASSERT_EQ(host_->remove(id), STATUS_SUCCESS);
  rom.setI2cBus(nullptr);
}

// A bridge that refuses the image it is sent leaves the device down: its start fails, it gets no
// filters, and the device's last fault says which image, where and what to do.
TEST_F(LifecycleTest, AStartWhoseDownloadTheBridgeRefusesFailsWithNoFilters) {
  sim::BridgeModel::Config config;
  config.startRunning = false;
  // The expected image differs from the sent one in its contents, so the refusal shows up at the
  // boot, as the fault text below says.
  config.firmwareImage.assign(IT9300_FIRMWARE_LENGTH, 0x5A);  // not what the driver sends
  sim::BridgeModel rom(config);
  rom.setI2cBus(&i2c_);
  sim::BridgeUsbDevice device(rom);
  load();
  ULONG id = 0;
  EXPECT_FALSE(NT_SUCCESS(host_->plug(device, &id)));
  EXPECT_FALSE(rom.running(0));
  EXPECT_TRUE(referenceGuids().empty());
  const std::string fault = device.lastFault();
  // Matches the driver's wording literally, so a change to that message has to be repeated here.
  EXPECT_NE(fault.find("the start failed while downloading firmware: the download of it9300.fw into the IT9300 "
                       "bridge failed at the boot"),
            std::string::npos)
      << fault;
  rom.setI2cBus(nullptr);
}

}  // namespace
