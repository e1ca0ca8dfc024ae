// A real bridge that starts in ROM boots the user's it9300.fw: a file of another size is refused
// unread, the bridge stays in ROM, and the message naming the file, the fault and the device is
// said once however often the start is retried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/it9300_lib/error.h"
#include "drivers/it9300_lib/firmware.h"
#include "platform/usb/firmware.h"
#include "tests/it9300_lib/bridge_bench.h"
#include "tests/it9300_lib/firmware_folder.h"

namespace {

std::string firmwareSaid() {
  std::string text;
  for (const std::string& m : usb::takeFirmwareMessages()) text += m + "\n";
  return text;
}

TEST(BridgeFirmwareFile, AFileOfAnotherSizeLeavesTheBridgeInRomAndIsSaidOnce) {
  it9300_test::FirmwareFolder folder;
  it9300_test::BridgeBench bench(sim::BridgeModel::Config{.startRunning = false});
  ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
  bench.device().setRealHardware(true);
  const std::string path = (folder.folder() / IT9300_FIRMWARE_FILE).string();
  for (std::size_t size : {std::size_t{IT9300_FIRMWARE_LENGTH - 1}, std::size_t{IT9300_FIRMWARE_LENGTH + 1},
                           std::size_t{0}}) {
    const std::vector<BYTE> file(size, 0x5A);
    folder.write(IT9300_FIRMWARE_FILE, file.data(), file.size());
    firmwareSaid();
    bench.model().clearLogs();
    EXPECT_EQ(IT9300_initialize(bench.endeavour(), 0), Error_BOOT_FAIL) << size;
    const std::string said = firmwareSaid();
    for (const std::string& part : {path, "has " + std::to_string(size) + " bytes, not the 7013",
                                    std::string("the IT9300 bridge of USB device 1209:0001"),
                                    std::string("left unstarted")})
      EXPECT_NE(said.find(part), std::string::npos) << size << ": " << said;
    EXPECT_EQ(IT9300_initialize(bench.endeavour(), 0), Error_BOOT_FAIL) << size;
    EXPECT_EQ(firmwareSaid(), "") << size << ": a retry says nothing new";
    EXPECT_EQ(bench.model().firmwareCommands(0), 0) << size;
    EXPECT_FALSE(bench.model().running(0)) << size;
  }
}

}  // namespace
