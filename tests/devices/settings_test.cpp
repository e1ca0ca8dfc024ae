// The attached-devices settings as a user writes them: good lines become devices and driver
// folders, each bad line gives one message naming the line and what was expected, and the good
// lines around it still count.
#include "platform/devices/settings.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kModels = {"dvb_t2", "five_stream:2nb9", "sms3230"};

TEST(DeviceSettings, GoodLinesGiveDevicesWithSerialsEepromBytesAndDriverFolders) {
  const auto s = devices::parseDeviceSettings(
      "# my tuners\n"
      "\n"
      "simulated sms3230 serial=A-1.b_2\n"
      "  simulated\tfive_stream:2nb9   eeprom=40:0a0B eeprom=0:ff \r\n"
      "drivers /opt/my drivers\n"
      "simulated sms3230",
      "devices.conf", kModels);
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
  ASSERT_EQ(s.devices.size(), 3u);
  EXPECT_EQ(s.devices[0].line, 3);
  EXPECT_EQ(s.devices[0].model, "sms3230");
  EXPECT_EQ(s.devices[0].serial, "A-1.b_2");
  EXPECT_EQ(s.devices[1].model, "five_stream:2nb9");
  EXPECT_EQ(s.devices[1].serial, "");
  ASSERT_EQ(s.devices[1].eeprom.size(), 2u);
  EXPECT_EQ(s.devices[1].eeprom[0].address, 0x40u);
  EXPECT_EQ(s.devices[1].eeprom[0].bytes, (std::vector<std::uint8_t>{0x0A, 0x0B}));
  EXPECT_EQ(s.devices[1].eeprom[1].bytes, (std::vector<std::uint8_t>{0xFF}));
  EXPECT_EQ(s.devices[2].line, 6);
  EXPECT_EQ(s.driverFolders, (std::vector<std::string>{"/opt/my drivers"}));
}

TEST(DeviceSettings, TheEnvironmentFormTakesSemicolonsAsLineEnds) {
  const auto s = devices::parseDeviceSettings("simulated sms3230 serial=A; simulated sms3230 serial=B;;",
                                              "DTV_DEVICES", kModels, true);
  EXPECT_TRUE(s.errors.empty());
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_EQ(s.devices[1].serial, "B");
  EXPECT_EQ(s.devices[1].line, 2);
}

TEST(DeviceSettings, EachBadLineIsReportedWithItsNumberAndTheGoodDevicesStay) {
  struct Case {
    std::string line;
    std::vector<std::string> said;  // the message of line 2 holds each of these
  };
  const Case cases[] = {
      {"simulated tuner9000 serial=X", {"line 2: unknown board model 'tuner9000'", "dvb_t2, five_stream:2nb9, sms3230"}},
      {"simulated sms3230 serial=G1", {"line 2: serial number 'G1' of sms3230 is already used on line 1",
                                       "a serial number of its own"}},
      {"simulated", {"line 2: 'simulated' needs a board model", "simulated <model>"}},
      {"simulated sms3230 serial=", {"line 2: 'serial=' needs a serial number"}},
      {"drivers   ", {"line 2: 'drivers' needs a folder"}},
      {"simulated sms3230 serial=a/b", {"serial number 'a/b' is not usable", "1 to 32 letters"}},
      {"simulated sms3230 serial=" + std::string(33, 'x'), {"is not usable"}},
      {"simulated sms3230 colour=blue", {"unknown field 'colour=blue'", "serial=<serial>"}},
      {"simulated sms3230 eeprom=40:abc", {"EEPROM bytes '40:abc' are not usable", "eeprom=<hex address>"}},
      {"simulated sms3230 eeprom=zz:00", {"are not usable"}},
      {"simulated sms3230 eeprom=40:" + std::string(2 * 257, 'a'), {"are not usable"}},
      {"usb 0511:0260", {"unknown field '0511:0260'", "'usb path=<bus>-<port>[.<port>...]'"}},
      {"usb path=1-", {"USB port '1-' is not usable", "path=1-4.2"}},
      {"usb path=1.2-3", {"USB port '1.2-3' is not usable"}},
      {"usb path=1-1.2.3.4.5.6.7.8", {"is not usable"}},
      {"usb serial=" + std::string(127, 's'), {"USB serial number", "1 to 126 characters"}},
      {"usb path=1-1 serial=X", {"'usb' takes one field"}},
      {"tuner sms3230", {"unknown entry 'tuner'", "'drivers <folder>'"}},
      {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), {"line 2: the line holds unreadable bytes"}},
      {std::string(5000, 'a'), {"longer than 4096"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    const std::string text = "simulated sms3230 serial=G1\n" + c.line + "\nsimulated dvb_t2\n";
    const auto s = devices::parseDeviceSettings(text, "/home/u/.config/solvane-dtv/devices.conf", kModels);
    ASSERT_EQ(s.errors.size(), 1u);
    const std::string& message = s.errors[0];
    EXPECT_EQ(message.rfind("/home/u/.config/solvane-dtv/devices.conf line 2: ", 0), 0u) << message;
    for (const std::string& part : c.said) EXPECT_NE(message.find(part), std::string::npos) << message;
    EXPECT_NE(message.find("correct it or remove it"), std::string::npos) << message;
    ASSERT_EQ(s.devices.size(), 2u);
    EXPECT_EQ(s.devices[0].serial, "G1");
    EXPECT_EQ(s.devices[1].model, "dvb_t2");
    EXPECT_EQ(s.devices[1].line, 3);
  }
}

TEST(DeviceSettings, UsbLinesNameRealDevicesByPortOrSerialOrChooseAllOrNone) {
  auto s = devices::parseDeviceSettings("usb path=3-1.4\nusb serial=0123-ABcd\nsimulated dvb_t2\n", "f", kModels);
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.realChoice, devices::RealDevicesChoice::kNamed);
  ASSERT_EQ(s.realDevices.size(), 2u);
  EXPECT_EQ(s.realDevices[0].busPath, "3-1.4");
  EXPECT_EQ(s.realDevices[1].serial, "0123-ABcd");
  EXPECT_EQ(s.realDevices[1].line, 2);
  EXPECT_EQ(devices::parseDeviceSettings("usb none", "f", kModels).realChoice, devices::RealDevicesChoice::kNone);
  EXPECT_EQ(devices::parseDeviceSettings("usb all", "f", kModels).realChoice, devices::RealDevicesChoice::kAll);
  EXPECT_EQ(devices::parseDeviceSettings("simulated dvb_t2", "f", kModels).realChoice,
            devices::RealDevicesChoice::kUnsaid);
  s = devices::parseDeviceSettings("usb none\nusb path=1-2\n", "f", kModels);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_NE(s.errors[0].find("line 2: 'usb all', 'usb none' and named USB devices exclude each other"), std::string::npos)
      << s.errors[0];
  EXPECT_EQ(s.realChoice, devices::RealDevicesChoice::kNone);
}

TEST(DeviceSettings, TheSameSerialOnTwoModelsIsTwoDevices) {
  const auto s = devices::parseDeviceSettings("simulated sms3230 serial=S\nsimulated dvb_t2 serial=S\n", "f", kModels);
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.devices.size(), 2u);
}

}  // namespace
