// Selecting a driver family: the system's own drivers give up their serial number, power the tuner
// path, report their USB ids and tuner id, and get a volatile per-device registry key; the Empia
// family opens the bridge library and takes its infrared toggle; replies too short or failing
// leave nothing half-read behind. Also the serial-number and factory-rewrite arithmetic on
// EEPROM images.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "filters/netprovider/eeprom_image.h"
#include "filters/netprovider/private_sets.h"
#include "platform/win32/registry.h"
#include "tests/netprovider/empia_bridge.h"
#include "tests/netprovider/provider_rig.h"

namespace {

using namespace netprovider;
using nptest::ProviderRig;
using nptest::TunerScript;

// The provider's per-device keys go to a registry of this program's own.
class PrivateRegistry : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("netprovider-test-" + std::to_string(::getpid()));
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
const auto* const kRegistry = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);

constexpr char16_t kProviderKey[] = u"SOFTWARE\\Harrowgate\\OrrelVaneFilter\\OrrelVane Network Provider";

void putSerial(TunerScript& s, const char* digits) {
  for (int i = 0; i < 15 && digits[i]; ++i) s.own.eeprom[25 + i] = static_cast<BYTE>(digits[i]);
}

TunerScript serialisedDriver(WORD product, const char* serial = "0123456789ABCDE") {
  TunerScript s = nptest::ownDriverScript(product);
  putSerial(s, serial);
  return s;
}

// The counter of the device key `name` (below the provider's key), or nullopt without the key.
std::optional<DWORD> counterOf(const std::u16string& name) {
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kProviderKey) + u"\\" + name;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0xEEEE, type = 0, size = sizeof value;
  const LSTATUS s = RegQueryValueExW(key, u"LNBPowerOnSettingCounter", nullptr, &type,
                                     reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (s != ERROR_SUCCESS || type != REG_DWORD) return DWORD{0xDEAD};
  return value;
}

void setCounter(const std::u16string& name, DWORD value) {
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kProviderKey) + u"\\" + name;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegSetValueExW(key, u"LNBPowerOnSettingCounter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void deleteKey(const std::u16string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProviderKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteTreeW(key, name.c_str());
  RegCloseKey(key);
}

TEST(FamilySelection, OwnDriversGiveSerialIdsAndAVolatileKeyWhoseCounterIsWrittenOnce) {
  deleteKey(u"DGN_123456789abcd0");
  ProviderRig rig(serialisedDriver(79));
  IOrrelNetworkProvider* p = rig.provider();
  ASSERT_EQ(p->SetBDADeviceDriverCompanyType(3), S_OK);

  const auto& own = rig.script().own;
  EXPECT_EQ(own.tunerPathPower, 1u);
  // Fifteen EEPROM reads (set code 300 and the address, get one byte), the tuner path, the ids.
  const auto requests = rig.tuner()->ksRequests();
  ASSERT_EQ(requests.size(), 30u + 4u);
  for (ULONG i = 0; i < 15; ++i) {
    const auto& set = requests[2 * i];
    ASSERT_EQ(set.data.size(), 12u);
    EXPECT_EQ(set.data[0] | set.data[1] << 8, 300);
    EXPECT_EQ(set.data[4], 25 + i);
    EXPECT_TRUE(requests[2 * i + 1].get);
  }
  EXPECT_EQ(requests[30].data, (std::vector<BYTE>{4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(requests[31].set, KSPROPSETID_VerozedPrivate);
  EXPECT_EQ(requests[32].data, (std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(requests[33].data.size(), 24u);

  BYTE serial[8] = {};
  ASSERT_EQ(p->GetDeviceSerialNumber(serial), S_OK);
  EXPECT_EQ(std::vector<BYTE>(serial, serial + 8), (std::vector<BYTE>{0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x00}));
  DWORD type = 0;
  ASSERT_EQ(p->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, 17u);  // product 79 of vendor 0x0511

  EXPECT_EQ(counterOf(u"DGN_123456789abcd0"), DWORD{0});
  // Another tuner of the device opens the same key and keeps its counter.
  setCounter(u"DGN_123456789abcd0", 5);
  ProviderRig second(serialisedDriver(79, "0123456789ABCD7"));
  ASSERT_EQ(second.provider()->SetBDADeviceDriverCompanyType(3), S_OK);
  EXPECT_EQ(counterOf(u"DGN_123456789abcd0"), DWORD{5});
}

TEST(FamilySelection, FailedOrShortRepliesLeaveZerosNotHalfReadValues) {
  deleteKey(u"DGN_00");
  // The seventh serial digit cannot be read: the device files under group 0.
  TunerScript s = serialisedDriver(79);
  s.failures.push_back({KSPROPSETID_DeviceIoctl, kDeviceIoctlDevice, 12, E_FAIL, kDevEepromRead});
  ProviderRig rig(s);
  ASSERT_EQ(rig.provider()->SetBDADeviceDriverCompanyType(3), S_OK);
  EXPECT_EQ(counterOf(u"DGN_00"), DWORD{0});
  BYTE serial[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(rig.provider()->GetDeviceSerialNumber(serial), S_OK);
  EXPECT_EQ(serial[0], 1);  // the read failed: untouched

  // Replies shorter than the ids: no ids are taken, so product 79 is not recognised.
  TunerScript shortly = serialisedDriver(79);
  shortly.own.shortReplies = true;
  ProviderRig rig2(shortly);
  ASSERT_EQ(rig2.provider()->SetBDADeviceDriverCompanyType(3), S_OK);
  DWORD type = 0;
  ASSERT_EQ(rig2.provider()->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, 13u);
}

TEST(FamilySelection, TheEmpiaFamilyOpensTheBridgeOnlyWhenOneIsThereAndOtherFamiliesAreInert) {
  {
    // No bridge attached: nothing opens, the family's controls fail.
    ProviderRig rig;
    ASSERT_EQ(rig.provider()->SetBDADeviceDriverCompanyType(1), S_OK);
    DWORD on = 7;
    EXPECT_EQ(rig.provider()->GetLNBPower(&on), E_FAIL);
    EXPECT_EQ(on, 7u);
  }
  nptest::EmpiaBridgeModel bridge;
  bridge.registers[0x51] = 0x80;
  bridge.gpio = 0x40;
  TunerScript cofdm;
  cofdm.descriptorFunctions = {KSNODE_BDA_RF_TUNER, KSNODE_BDA_COFDM_DEMODULATOR};
  ProviderRig rig(cofdm);
  ASSERT_EQ(rig.provider()->SetBDADeviceDriverCompanyType(1), S_OK);
  DWORD on = 0;
  EXPECT_EQ(rig.provider()->GetLNBPower(&on), S_OK);
  EXPECT_EQ(on, 1u);
  // The library's device ids make product 4098 of 0x0511 a DVB-T2 device.
  DWORD type = 0;
  ASSERT_EQ(rig.provider()->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, 6u);
  bridge.productId = 4097;
  ASSERT_EQ(rig.provider()->GetBDADeviceNetworkType(&type), S_OK);
  EXPECT_EQ(type, 4u);
  // The toggle came from register 0x51: a first frame with bit 7 set is no new key.
  bridge.infrared = {{0x80, 0x12, 0x34, 0x56, 0xA9}};
  WORD code = 0;
  BYTE key = 0;
  ASSERT_EQ(rig.provider()->GetRemoteControlKey(1, &code, &key), S_OK);
  EXPECT_EQ(key, 0);
  // Selecting it again replaces the bridge object.
  ASSERT_EQ(rig.provider()->SetBDADeviceDriverCompanyType(1), S_OK);
  EXPECT_EQ(rig.provider()->GetLNBPower(&on), S_OK);

  // Families 2 and 7 are stored and select nothing: no request reaches the tuner.
  for (DWORD family : {2u, 7u}) {
    ProviderRig other;
    other.tuner()->clearKsRequests();
    ASSERT_EQ(other.provider()->SetBDADeviceDriverCompanyType(family), S_OK);
    BYTE serial[8] = {};
    EXPECT_EQ(other.provider()->GetDeviceSerialNumber(serial), S_OK);
    EXPECT_EQ(other.provider()->SetLNBPower(1), E_FAIL);
    EXPECT_EQ(other.provider()->SetHardwarePidFiltering(1), S_OK);
    EXPECT_EQ(other.provider()->MultitunerDevicePrivateIOControl(7), S_OK);
    EXPECT_TRUE(other.tuner()->ksRequests().empty()) << family;
  }
}

// ---- EEPROM image arithmetic

TEST(EepromImage, SerialDigitsBecomeALittleEndianNumber) {
  struct Case {
    const char* digits;
    std::array<BYTE, 8> number;
  };
  const Case cases[] = {
      {"0123456789ABCDE", {0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x00}},
      {"FFFFFFFFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"000000000000001", {0x01, 0, 0, 0, 0, 0, 0, 0}},
      // Lower-case and other bytes keep their low four bits after the offset.
      {"a00000000000000", {0, 0, 0, 0, 0, 0, 0, 0x0A}},
  };
  for (const Case& c : cases) {
    std::array<BYTE, 15> digits;
    std::copy_n(c.digits, 15, digits.begin());
    EXPECT_EQ(serialNumberOfDigits(digits), c.number) << c.digits;
  }
}

TEST(EepromImage, TheRewritePlacesDescriptorsEndMarkAndChecksumAndRefusesATableBeyondTheImage) {
  std::array<BYTE, 256> image;
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(0xA0 + i);
  image[2] = 0xF0;  // checksum over bytes 2..0xEF
  image[3] = 8;     // descriptors at 64
  std::array<BYTE, 256> expected = image;
  ASSERT_TRUE(rewriteUsbStrings(image, "Maker", "A Long Product Name", "0123456789ABCDE"));

  // Build the expectation byte by byte.
  const BYTE language[] = {4, 3, 0x09, 0x04};
  std::copy(std::begin(language), std::end(language), expected.begin() + 64);
  // "A Long Product Name" is cut to its first 15 characters.
  const char* strings[] = {"Maker", "A Long Product ", "0123456789ABCDE"};
  std::size_t o = 68;
  for (const char* s : strings) {
    expected[o] = 0x20;
    expected[o + 1] = 3;
    const std::string text(s);
    for (std::size_t i = 0; i < 15; ++i) expected[o + 2 + 2 * i] = i < text.size() ? text[i] : 0;
    o += 32;
  }
  expected[o] = static_cast<BYTE>(0xE0 - o);
  std::copy_n("0123456789ABCDE", 15, expected.begin() + 25);
  unsigned sum = 0;
  for (std::size_t i = 2; i < 0xF0; ++i) sum += expected[i];
  expected[0] = static_cast<BYTE>(sum >> 8);
  expected[1] = static_cast<BYTE>(sum);
  EXPECT_EQ(image, expected);

  // Byte 3 of 20 or more puts the descriptors or their end mark past byte 254: nothing changes.
  for (BYTE table : {BYTE{20}, BYTE{0xFF}}) {
    std::array<BYTE, 256> far{};
    far[3] = table;
    const auto before = far;
    EXPECT_FALSE(rewriteUsbStrings(far, "M", "P", "S"));
    EXPECT_EQ(far, before);
  }
  std::array<BYTE, 256> last{};
  last[3] = 19;  // end mark at 152 + 100 = 252
  EXPECT_TRUE(rewriteUsbStrings(last, "M", "P", "S"));
}

}  // namespace
