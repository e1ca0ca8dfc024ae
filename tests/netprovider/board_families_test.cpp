// The system's own driver family end to end: the provider plug-in, created by class identifier,
// on the test driver through the kernel-streaming proxy, with the device showing the USB ids of
// three products of vendor 0x0511. Selection reads the serial number from the bridge's EEPROM
// and keys the device's volatile registry entry; the network type follows the product; the
// baseband requests switch the board's standards; PLPs, LNB power, the hardware PID filter,
// private I/O, infrared codes and the factory rewrite reach the bridge model.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include "filters/netprovider/eeprom_image.h"
#include "filters/netprovider/iorrelnetworkprovider.h"
#include "platform/dshow/control.h"
#include "platform/dshow/filter_graph.h"
#include "platform/win32/registry.h"
#include "platform/win32/thread.h"
#include "sim/bridge/bridge_model.h"
#include "tests/boards_kit/board_host_fixture.h"
#include "tests/common/built_path.h"
#include "tests/drivers_testboard/testboard.h"

namespace {

using dshow::ComPtr;

// Builds three parameterised boards from one test driver by wrapping its simulated board, so that
// the host sees different USB ids while transfers go to the same model underneath. Each test plugs
// such a board in, connects provider and tuner in a graph, then checks both ends: what the
// provider's interface returns, and what the bridge model or the driver's call log recorded. The
// fixture's order matters: EEPROM contents and the log pointer are prepared before the plug, and
// interfaces are released before the plug-in is unregistered. This environment class points the
// registry at a per-process temporary folder for the whole run.
class PrivateRegistry : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("netprovider-families-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    win32::registryReload();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
};
// Registered during static initialisation, so SetUp runs before the first test and so before a
// plug-in is written to the registry. GoogleTest takes ownership of the object; the constant only
// gives the call a place at namespace scope.
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);

// The board's USB face with other ids in its device descriptor.
class IdsPatched final : public usb::UsbDeviceBackend {
 public:
  IdsPatched(usb::UsbDeviceBackend& inner, WORD vendor, WORD product) : inner_(inner), vendor_(vendor), product_(product) {}
  // Bytes 8-9 of a USB device descriptor hold the vendor id and bytes 10-11 the product id, low
  // byte first: vendor 0x0511 with product 79 becomes 11 05 4F 00. A descriptor shorter than 12
  // bytes is passed on unchanged, which keeps the writes in bounds.
  std::vector<BYTE> deviceDescriptor() override {
    auto d = inner_.deviceDescriptor();
    if (d.size() >= 12) {
      d[8] = static_cast<BYTE>(vendor_);
      d[9] = static_cast<BYTE>(vendor_ >> 8);
      d[10] = static_cast<BYTE>(product_);
      d[11] = static_cast<BYTE>(product_ >> 8);
    }
    return d;
  }
  std::vector<BYTE> configurationDescriptor(UCHAR index) override { return inner_.configurationDescriptor(index); }
  std::vector<BYTE> stringDescriptor(UCHAR index, USHORT language) override {
    return inner_.stringDescriptor(index, language);
  }
  void configurationSelected(UCHAR value) override { inner_.configurationSelected(value); }
  usb::ControlResult controlTransfer(const usb::ControlSetup& setup, std::span<BYTE> data) override {
    return inner_.controlTransfer(setup, data);
  }
  void submitTransfer(std::shared_ptr<usb::UsbTransfer> transfer) override { inner_.submitTransfer(std::move(transfer)); }
  void cancelTransfer(const std::shared_ptr<usb::UsbTransfer>& transfer) override { inner_.cancelTransfer(transfer); }
  void abortEndpoint(UCHAR endpoint) override { inner_.abortEndpoint(endpoint); }
  USBD_STATUS resetEndpoint(UCHAR endpoint) override { return inner_.resetEndpoint(endpoint); }
  void powerStateChanged(DEVICE_POWER_STATE state) override { inner_.powerStateChanged(state); }

 private:
  usb::UsbDeviceBackend& inner_;
  WORD vendor_;
  WORD product_;
};

// Owns the simulated board and puts the id-patching device in front of it. Callers of device() get
// the wrapper, so pullPlug() unplugs the wrapper too, while the bridge model and the broadcast
// folder remain those of the inner board.
class ProductBoard final : public boardskit::SimulatedBoard {
 public:
  ProductBoard(std::unique_ptr<SimulatedBoard> inner, WORD product)
      : inner_(std::move(inner)), device_(inner_->device(), 0x0511, product) {}
  usb::UsbDeviceBackend& device() override { return device_; }
  void setBroadcastFolder(const std::string& folder) override { inner_->setBroadcastFolder(folder); }
  void pullPlug() override { device_.unplugFromHost(); }
  void pullPlugDuringNextTune() override { inner_->pullPlugDuringNextTune(); }
  void detach() override { inner_->detach(); }
  sim::BridgeModel* bridgeModel() override { return inner_->bridgeModel(); }

 private:
  // Must be declared before device_: the constructor takes inner_->device() to initialise device_,
  // which keeps a reference into the inner board. Destruction runs in reverse, so the wrapper goes
  // before the board it refers to.
  std::unique_ptr<SimulatedBoard> inner_;
  IdsPatched device_;
};

// Maps a deliverable's name to its product id. products() fills it and the fixture's product()
// reads it back, since the test parameter itself has no field set to the number. The
// function-local static is constructed on first use, whatever the order of static initialisation.
std::map<std::string, WORD>& productOf() {
  static std::map<std::string, WORD> products;
  return products;
}

// The test driver as products 79, 80 and 75 of vendor 0x0511.
std::vector<boardskit::BoardDeliverable> products() {
  std::vector<boardskit::BoardDeliverable> all;
  const auto& all0 = boardskit::deliverables();
  const auto it = std::find_if(all0.begin(), all0.end(), [](const auto& d) { return d.name == "TestDriver"; });
  // Without the test driver in the list there is nothing to derive from, and the result is empty.
  if (it == all0.end()) return all;
  const boardskit::BoardDeliverable& test = *it;
  for (WORD product : {WORD{79}, WORD{80}, WORD{75}}) {
    boardskit::BoardDeliverable d = test;
    d.name = test.name + "_Product" + std::to_string(product);
    char ids[16];
    // The id is written in hexadecimal, so product 79 gives "0511:004F", 80 gives "0511:0050" and
    // 75 gives "0511:004B". Nine characters and the terminator fit the buffer.
    std::snprintf(ids, sizeof ids, "0511:%04X", product);
    d.manifest = "driver VU35ROD\nusb " + std::string(ids) + " Test BDA Receiver\n";
    auto make = test.makeBoard;
    // The factory and the product number are captured by value, because the lambda outlives this
    // loop iteration. Each call makes a fresh inner board and hands its ownership to the new
    // ProductBoard.
    d.makeBoard = [make, product] { return std::make_unique<ProductBoard>(make(), product); };
    productOf()[d.name] = product;
    all.push_back(d);
  }
  return all;
}

// Fifteen hexadecimal digits, which the tests expect back as a number: 0x0123456789ABCDE. The
// device key below carries the same digits in lower case, without the leading zero and with the
// final E replaced by 0.
constexpr char kSerial[] = "0123456789ABCDE";
constexpr char16_t kDeviceKey[] =
    u"SOFTWARE\\Harrowgate\\OrrelVaneFilter\\OrrelVane Network Provider\\DGN_123456789abcd0";

class FamilyThreeOnBoard : public boardskit::BoardHostTest {
 protected:
  // Runs before the device is plugged in, so the serial number is already in the EEPROM when the
  // provider selects the device. The digits go to offsets 25 to 39, without a terminator.
  void beforePlug() override {
    model_ = board_->bridgeModel();
    ASSERT_NE(model_, nullptr);
    for (int i = 0; i < 15; ++i) model_->setEeprom(0, 25 + i, static_cast<std::uint8_t>(kSerial[i]));
    // RTLD_NOLOAD yields a handle only if the driver module is already in the process, so the
    // control block found is the one the running driver uses and not that of a second copy. The
    // call adds a reference, which dlclose gives back; the pointer stays valid as long as the
    // driver remains loaded.
    void* module = dlopen(GetParam().driverModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    board = reinterpret_cast<TestBoardControl* (*)()>(dlsym(module, "TestBoard_control"))();
    dlclose(module);
    ASSERT_NE(board, nullptr);
  }
  // The graph is stopped first, then the interfaces are released, and only then is the plug-in
  // unregistered and unused libraries freed, so no live object is left pointing into an unloaded
  // module. The checks on graph_ and registered_ let this run after a setup that stopped halfway.
  void beforeTeardown() override {
    if (graph_) {
      if (auto c = dshow::queryInterface<IMediaControl>(graph_.get(), IID_IMediaControl)) c->Stop();
    }
    provider_.reset();
    providerFilter_.reset();
    tuner_.reset();
    graph_.reset();
    if (registered_) win32::unregisterServer(testkit::builtPath(ORRELNETWORKPROVIDER_PLUGIN));
    CoFreeUnusedLibraries();
  }

  // Provider and the first tuner filter in a graph, connected, family 3 selected.
  void buildAndSelect() {
    ASSERT_EQ(win32::registerServer(testkit::builtPath(ORRELNETWORKPROVIDER_PLUGIN)), S_OK);
    // Set directly after registration, so that a later failed assertion still leads to
    // unregistration in beforeTeardown().
    registered_ = true;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.putVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_OrrelNetworkProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               providerFilter_.putVoid()),
              S_OK);
    provider_ = dshow::queryInterface<IOrrelNetworkProvider>(providerFilter_.get(), IID_IOrrelNetworkProvider);
    tuner_ = bindTuner(0);
    ASSERT_TRUE(provider_ && tuner_);
    ASSERT_EQ(graph_->AddFilter(providerFilter_.get(), u"Orrel Network Provider"), S_OK);
    ASSERT_EQ(graph_->AddFilter(tuner_.get(), u"Tuner"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(pin(providerFilter_.get(), PINDIR_OUTPUT).get(), pin(tuner_.get(), PINDIR_INPUT).get(),
                                    nullptr),
              S_OK);
    // The family is chosen last, once the provider is connected to the tuner it has to work with.
    ASSERT_EQ(provider_->SetBDADeviceDriverCompanyType(3), S_OK);
  }
  void run() { ASSERT_EQ(dshow::queryInterface<IMediaControl>(graph_.get(), IID_IMediaControl)->Run(), S_OK); }

  // Returns the first pin with the given direction, or an empty pointer if there is none. adopt()
  // takes over the reference that Next() handed out, so pins that do not match are released at the
  // end of their iteration.
  static ComPtr<IPin> pin(IBaseFilter* filter, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> e;
    filter->EnumPins(e.put());
    IPin* p = nullptr;
    ULONG n = 0;
    while (e && e->Next(1, &p, &n) == S_OK) {
      auto pin = ComPtr<IPin>::adopt(p);
      PIN_DIRECTION d{};
      if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
    }
    return {};
  }

  // The arguments of the board's calls of `function` since the last mark.
  std::vector<ULONG> callsOf(TestBoardFunction function) {
    std::vector<ULONG> args;
    // The count is clamped to the log's size because callCount may have gone past it, and the loop
    // must not index beyond the array. With a mark of 10 and a count of 13, entries 10, 11 and 12
    // are examined.
    const LONG n = std::min<LONG>(__atomic_load_n(&board->callCount, __ATOMIC_SEQ_CST), kTestBoardLogSize);
    for (LONG i = mark_; i < n; ++i) {
      const TestBoardCall& call = board->calls[i];
      // An entry the driver's timer thread is still writing belongs to none of the test's calls.
      if (!__atomic_load_n(&call.written, __ATOMIC_ACQUIRE)) continue;
      if (call.function == function) args.push_back(call.argument);
    }
    return args;
  }
  // Clamped the same way as in callsOf(), so on a full log the mark equals the upper limit and the
  // result is empty.
  void markCalls() { mark_ = std::min<LONG>(__atomic_load_n(&board->callCount, __ATOMIC_SEQ_CST), kTestBoardLogSize); }
  WORD product() const { return productOf().at(GetParam().name); }
  // Starts from 0xEEEE so that a call which leaves the output alone shows up as that value in the
  // caller's comparison. EXPECT is used because ASSERT needs a function returning void.
  DWORD value(DWORD code) {
    DWORD v = 0xEEEE;
    EXPECT_EQ(provider_->MultitunerDevicePrivateIOControlGetValue(code, &v), S_OK);
    return v;
  }

  sim::BridgeModel* model_ = nullptr;
  // Points into the loaded driver module; the fixture does not own it. Tests write the PLP list
  // through it and read the call log from it.
  TestBoardControl* board = nullptr;
  LONG mark_ = 0;
  bool registered_ = false;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> providerFilter_;
  ComPtr<IOrrelNetworkProvider> provider_;
  ComPtr<IBaseFilter> tuner_;
};

TEST_P(FamilyThreeOnBoard, SelectionReadsTheSerialKeysTheDeviceAndTheProductGivesTheNetworkType) {
  buildAndSelect();
  BYTE serial[8] = {};
  ASSERT_EQ(provider_->GetDeviceSerialNumber(serial), S_OK);
  // The serial comes back as a little-endian number: the last two digits, DE, are in byte 0, and
  // the fifteenth digit from the right, a 0, leaves byte 7 as 0x00.
  EXPECT_EQ(std::vector<BYTE>(serial, serial + 8), (std::vector<BYTE>{0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x00}));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kDeviceKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD counter = 0xEEEE, size = sizeof counter;
  EXPECT_EQ(RegQueryValueExW(key, u"LNBPowerOnSettingCounter", nullptr, nullptr, reinterpret_cast<BYTE*>(&counter),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(counter, 0u);
  RegCloseKey(key);
  // The driver powered the tuner path on: its tunnel reached the board's power-saving path.
  const std::map<WORD, std::pair<DWORD, DWORD>> types = {{79, {17, 17}}, {80, {13, 15}}, {75, {14, 14}}};
  // Each pair holds the type expected before and after the friendly name is set. Only product 80
  // changes, from 13 to 15; products 79 and 75 keep 17 and 14, so the name must not override them.
  DWORD type = 0;
  ASSERT_EQ(provider_->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, types.at(product()).first);
  auto names = dshow::queryInterface<IOrrelDeviceFilterName>(providerFilter_.get(), IID_IOrrelDeviceFilterName);
  ASSERT_EQ(names->SetDeviceFilterFriendlyName(u"VOLQK2RXO Multi Tuner Dual Mode ISDB BDA Filter"), S_OK);
  ASSERT_EQ(provider_->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, types.at(product()).second);

  // The private-set family's controls have no driver here: they fail with the search's error.
  EXPECT_TRUE(FAILED(provider_->ResetTransportStream()));
  BYTE info[48];
  EXPECT_TRUE(FAILED(provider_->GetPrivateBasebandInfo2(info)));
  BasebandParameter b{};
  EXPECT_EQ(provider_->GetBasebandInfo(&b), E_FAIL);
}

TEST_P(FamilyThreeOnBoard, BasebandRequestsSwitchTheBoardsStandardOnlyWhenNeeded) {
  buildAndSelect();
  run();
  const TuneChannelRequest uhf27{557143, 1000, 6};
  ASSERT_EQ(provider_->TuneChannel(&uhf27), S_OK);
  // Marks the log just before the request, so the callsOf() checks that follow see this request's
  // calls and not those of earlier ones.
  auto send = [&](DWORD mode, DWORD tsid = 0xFFFFFFFF) {
    BasebandParameter b{};
    b.Mode = mode;
    b.TransportStreamId = tsid;
    markCalls();
    ASSERT_EQ(provider_->SetBasebandInfo(&b), S_OK);
  };
  // Code 130 reads 11 on all three products after tuning and before any baseband request; later
  // reads show whether a request changed it.
  EXPECT_EQ(value(130), 11u);
  switch (product()) {
    case 75:  // ISDB-T tuners that also receive ISDB-S
      send(3, 0x4031);
      EXPECT_EQ(callsOf(TB_TunerPrivateIOControl), (std::vector<ULONG>{8}));
      EXPECT_EQ(callsOf(TB_TunerSetTSID), (std::vector<ULONG>{0x4031}));
      EXPECT_EQ(value(130), 14u);
      // Mode 3 has already switched the board, so mode 4 needs no second switch and the driver's
      // private control must stay unused.
      send(4, 0x4010);
      EXPECT_TRUE(callsOf(TB_TunerPrivateIOControl).empty());
      send(1);
      EXPECT_EQ(callsOf(TB_TunerPrivateIOControl), (std::vector<ULONG>{7}));
      EXPECT_EQ(callsOf(TB_SetoneSeg), (std::vector<ULONG>{1}));
      EXPECT_EQ(value(130), 11u);
      // Mode 1 already brought the board back, so only the one-segment setting changes here, from
      // 1 to 0.
      send(0);
      EXPECT_TRUE(callsOf(TB_TunerPrivateIOControl).empty());
      EXPECT_EQ(callsOf(TB_SetoneSeg), (std::vector<ULONG>{0}));
      break;
    case 79:  // the three-way selector
      send(2);
      EXPECT_EQ(callsOf(TB_TunerPrivateIOControl), (std::vector<ULONG>{10}));
      EXPECT_EQ(value(130), 13u);
      // The same mode again: the board is already switched, so no control may reach it.
      send(2);
      EXPECT_TRUE(callsOf(TB_TunerPrivateIOControl).empty());
      // On this product the request that switches back sends control 7 alone. The one-segment
      // setting goes out only with the next identical request, when no switch is needed.
      send(0);
      EXPECT_EQ(callsOf(TB_TunerPrivateIOControl), (std::vector<ULONG>{7}));
      EXPECT_TRUE(callsOf(TB_SetoneSeg).empty());
      send(0);
      EXPECT_EQ(callsOf(TB_SetoneSeg), (std::vector<ULONG>{0}));
      break;
    default:  // plain ISDB-T
      // Product 80 is never switched: the transport stream id is still passed on, but no private
      // control is sent.
      send(3, 0x4031);
      EXPECT_TRUE(callsOf(TB_TunerPrivateIOControl).empty());
      EXPECT_EQ(callsOf(TB_TunerSetTSID), (std::vector<ULONG>{0x4031}));
      send(1);
      EXPECT_EQ(callsOf(TB_SetoneSeg), (std::vector<ULONG>{1}));
      break;
  }
}

TEST_P(FamilyThreeOnBoard, PlpsLnbPidMapPrivateIoInfraredAndTheFactoryRewriteReachTheDevice) {
  board->plpCount = 2;
  board->plpIds[0] = 5;
  board->plpIds[1] = 9;
  buildAndSelect();
  run();
  // Room for a count byte and 256 ids. With the two PLPs set above, the first three bytes are 2, 5
  // and 9.
  std::array<BYTE, 257> plps{};
  ASSERT_EQ(provider_->GetDVBT2PlpIdInfo(plps.data()), S_OK);
  EXPECT_EQ(std::vector<BYTE>(plps.begin(), plps.begin() + 3), (std::vector<BYTE>{2, 5, 9}));
  markCalls();
  ASSERT_EQ(provider_->SetDVBT2PlpId(0, 9), S_OK);
  // PLP id 9 travels in the high byte of the control code and 0x20 in the low byte: 9 * 0x100 +
  // 0x20 = 0x920.
  EXPECT_EQ(callsOf(TB_TunerPrivateIOControl), (std::vector<ULONG>{0x920}));

  // LNB power on GPIO 11; the circuit reads GPIO 10 while the supply is on.
  ASSERT_EQ(provider_->SetLNBPower(1), S_OK);
  EXPECT_EQ(model_->gpioDriven(0, 11), std::optional<bool>(true));
  // Starts at 9, neither of the valid answers, so the 0 checked below must have been written by
  // the call.
  DWORD good = 9;
  model_->setGpioInput(0, 10, false);
  ASSERT_EQ(provider_->CheckLNBPowerCircuit(&good), S_OK);
  EXPECT_EQ(good, 0u);
  model_->setGpioInput(0, 10, true);
  ASSERT_EQ(provider_->CheckLNBPowerCircuit(&good), S_OK);
  EXPECT_EQ(good, 1u);
  ASSERT_EQ(provider_->SetLNBPower(0), S_OK);
  EXPECT_EQ(model_->gpioDriven(0, 11), std::optional<bool>(false));

  // The first 32 of 40 PIDs land in the tuner's port (TS port 1) of the bridge's PID table.
  ASSERT_EQ(provider_->SetHardwarePidFiltering(1), S_OK);
  std::vector<WORD> pids(40);
  // Gives 0x100 to 0x127; the entries checked below are 0x100 to 0x11F.
  for (std::size_t i = 0; i < pids.size(); ++i) pids[i] = static_cast<WORD>(0x100 + i);
  ASSERT_EQ(provider_->SetHardwarePidFilteringPidMap(40, pids.data()), S_OK);
  EXPECT_TRUE(model_->tsPort(0, 1).pidFiltering);
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE(model_->pidEntry(0, 1, i).valid) << i;
    EXPECT_EQ(model_->pidEntry(0, 1, i).pid, 0x100 + i);
  }

  markCalls();
  ASSERT_EQ(provider_->MultitunerDevicePrivateIOControl(0x0301), S_OK);
  EXPECT_EQ(callsOf(TB_TunerPrivateIOControl), (std::vector<ULONG>{0x0301}));

  // The upper 16 bits come out as the code, 0x1D00, and the lowest byte as the key, 0xAB; the 0x23
  // between them appears in neither output.
  model_->queueIrCode(0x1D0023AB);
  WORD code = 0;
  BYTE key = 0;
  ASSERT_EQ(provider_->GetRemoteControlKey(3, &code, &key), S_OK);
  EXPECT_EQ(code, 0x1D00);
  EXPECT_EQ(key, 0xAB);

  // The factory rewrite: the bridge's EEPROM becomes the rewritten image, byte 255 untouched.
  model_->setEeprom(0, 2, 0xE0);
  model_->setEeprom(0, 3, 12);
  model_->setEeprom(0, 255, 0x5A);
  std::array<BYTE, 256> expected{};
  const auto before = model_->eeprom(0);
  // Byte 255 is left out of the copy and of the comparison below, and is checked separately
  // against the marker.
  std::copy_n(before.begin(), 255, expected.begin());
  ASSERT_TRUE(netprovider::rewriteUsbStrings(expected, "Maker", "Receiver", "FEDCBA987654321"));
  ASSERT_EQ(provider_->FactoryModeWriteManufacturerProductSerialNumber("Maker", "Receiver", "FEDCBA987654321"), S_OK);
  const auto after = model_->eeprom(0);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 255, after.begin()));
  EXPECT_EQ(after[255], 0x5A);
  BYTE serial[8] = {};
  ASSERT_EQ(provider_->GetDeviceSerialNumber(serial), S_OK);
  // The new serial reads as 0x0FEDCBA987654321, so byte 7 is 0x0F and byte 0 is 0x21. No new
  // selection happens in between, so the provider must report the rewritten number by itself.
  EXPECT_EQ(serial[7], 0x0F);
  EXPECT_EQ(serial[0], 0x21);

  // The device goes: requests fail, nothing hangs, outputs stay as they were.
  ASSERT_EQ(host_->unplug(deviceId_), STATUS_SUCCESS);
  code = 1;
  EXPECT_TRUE(FAILED(provider_->GetRemoteControlKey(3, &code, &key)));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(FAILED(provider_->CheckLNBPowerCircuit(&good)));
  // Unlike the two reads above, this setter is expected to return S_OK even with the device gone.
  EXPECT_EQ(provider_->SetHardwarePidFiltering(1), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Products, FamilyThreeOnBoard, ::testing::ValuesIn(products()), boardskit::deliverableName);

}  // namespace
