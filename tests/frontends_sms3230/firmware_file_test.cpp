// A real receiver's firmware comes from the user's file, which is outside input: a file of another
// size, or whose header counts payload past its end or none at all, is refused before a byte of it is sent, the
// tuner stays down, and the message naming the file, the fault and the device is said once.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/firmware.h"
#include "tests/frontends_sms3230/sms3230_on_bridge.h"
#include "tests/it9300_lib/firmware_folder.h"

namespace sms3230_test {
namespace {

std::string firmwareSaid() {
  std::string text;
  for (const std::string& m : usb::takeFirmwareMessages()) text += m + "\n";
  return text;
}

std::vector<BYTE> carriedImage() { return {Sms3230FirmwareImage, Sms3230FirmwareImage + kSms3230FirmwareImageBytes}; }

void setPayloadLength(std::vector<BYTE>& image, ULONG length) {
  for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<BYTE>(length >> (8 * i));
}

class FirmwareFile : public Sms3230OnBridge {
 protected:
  // The start-up as the board runs it, its traffic kept.
  ULONG softwareReset() {
    KMutexHold lock(&Sms3230CoreAPI_TuneRecord(kTuner)->mutex);
    return Sms3230CoreAPI_SoftwareReset(&demodulator_, kTuner);
  }
};

TEST_F(FirmwareFile, ABadFileIsRefusedBeforeAnyChunkAndSaidOnceNamingFileFaultAndDevice) {
  struct Case {
    const char* name;
    std::vector<BYTE> (*make)();
    const char* fault;
  };
  const Case cases[] = {
      {"truncated", [] { auto v = carriedImage(); v.pop_back(); return v; }, "has 79135 bytes, not the 79136"},
      {"one byte too many", [] { auto v = carriedImage(); v.push_back(0); return v; }, "has 79137 bytes, not the 79136"},
      {"payload one past the end",
       [] { auto v = carriedImage(); setPayloadLength(v, kSms3230FirmwarePayloadLength + 1); return v; },
       "counts 79125 payload bytes, but only 79124 follow it"},
      {"payload length of a random file",
       [] { auto v = carriedImage(); setPayloadLength(v, 0xC3A5F00Du); return v; },
       "counts 3282432013 payload bytes, but only 79124 follow it"},
      {"empty", [] { return std::vector<BYTE>{}; }, "has 0 bytes, not the 79136"},
      {"no payload", [] { auto v = carriedImage(); setPayloadLength(v, 0); return v; },
       "its header counts 0 payload bytes: it holds no firmware"},
  };
  it9300_test::FirmwareFolder folder;
  bench_.device().setRealHardware(true);
  const std::string path = (folder.folder() / kSms3230FirmwareFile).string();
  for (const Case& c : cases) {
    const std::vector<BYTE> file = c.make();
    folder.write(kSms3230FirmwareFile, file.data(), file.size());
    firmwareSaid();
    forget();
    EXPECT_EQ(softwareReset(), 0u) << c.name;
    EXPECT_EQ(state().initialised, 0u) << c.name;
    const std::string said = firmwareSaid();
    for (const std::string& part : {path, std::string(c.fault), std::string("the SMS3230 receiver of USB device "),
                                    std::string("left unstarted")})
      EXPECT_NE(said.find(part), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.name << ": " << said;

    // A retry, as the board's next initialisation makes: still down, nothing sent, nothing said again.
    EXPECT_EQ(softwareReset(), 0u) << c.name;
    EXPECT_EQ(firmwareSaid(), "") << c.name;
    EXPECT_TRUE(received(kSms3230DownloadChunk).empty()) << c.name;
    EXPECT_FALSE(chip_.running()) << c.name;
  }
}

TEST_F(FirmwareFile, TheDownloadItselfSendsNothingOfAnImageWhoseHeaderCountsPastItsEnd) {
  for (ULONG length : {kSms3230FirmwarePayloadLength + 1, 0xFFFFFFF0u, 0xFFFFFFFFu, 0u}) {
    std::vector<BYTE> image = carriedImage();
    setPayloadLength(image, length);
    forget();
    EXPECT_EQ(SMS3230_download_firmware(&demodulator_, kTuner, image.data()), 0u) << length;
    EXPECT_TRUE(chip_.requests().empty()) << length;
  }
  EXPECT_EQ(Sms3230_FirmwareFault(std::span<const BYTE>(Sms3230FirmwareImage, 11)),
            "it holds 11 bytes, less than its 12-byte header");
  EXPECT_EQ(Sms3230_FirmwareFault(carriedImage()), "");
}

}  // namespace
}  // namespace sms3230_test
