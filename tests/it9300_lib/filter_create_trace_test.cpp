// What a filter's creation traces, on the test deliverable in the driver host with the debug
// switch on: the filter's address, the family's own line for ISDB-T and ISDB-S (the slot counted
// from 1), then the slot with its receiver id; the pin state machine traces the address too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/kernel/debug.h"
#include "tests/drivers_core/driver_host_fixture.h"

namespace {

class FilterCreateTrace : public drivers_test::DriverHostTest {
 protected:
  void beforePlug() override {
    board_->preset = TB_TwoIsdbTTwoIsdbS;
    void* module = dlopen(testkit::builtPath(DRIVERS_TEST_DRIVER).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    debugMsg_ = static_cast<BYTE*>(dlsym(module, "g_bDebugMsg"));
    dlclose(module);
    ASSERT_NE(debugMsg_, nullptr);
    *debugMsg_ = 1;
  }
  void TearDown() override {
    if (debugMsg_ != nullptr) *debugMsg_ = 0;
    DriverHostTest::TearDown();
  }
  // The traced lines from `first` on, one string.
  static std::string linesFrom(const kernel::DebugCapture& capture, const std::string& first) {
    std::string text;
    bool on = false;
    for (const std::string& line : capture.lines()) {
      on |= line.find(first) != std::string::npos;
      if (on) text += line;
    }
    return text;
  }

  BYTE* debugMsg_ = nullptr;
};

TEST_F(FilterCreateTrace, EachFilterTracesItsAddressAndTheIsdbFamiliesTheirSlotFromOne) {
  struct Case {
    int slot;
    const char* familyLine;
  };
  // Slots 0 and 1 are ISDB-T, 2 and 3 ISDB-S.
  const Case cases[] = {{0, "FILTER 1 \n"}, {1, "FILTER 2 \n"}, {2, "FILTER 3 \n"}, {3, "FILTER 4 \n"}};
  for (const Case& c : cases) {
    kernel::DebugCapture capture;
    const drivers_test::FilterPins f = open(c.slot);
    const std::string text = linesFrom(capture, "enter FilterCreate");
    const std::size_t enter = text.find("enter FilterCreate");
    const std::size_t address = text.find("Filter addr = ");
    const std::size_t family = text.find(c.familyLine);
    const std::size_t slot = text.find("FILTER " + std::to_string(c.slot) + ", RxDevID");
    ASSERT_NE(enter, std::string::npos) << c.slot;
    EXPECT_NE(address, std::string::npos) << c.slot << ": " << text;
    EXPECT_NE(family, std::string::npos) << c.slot << ": " << text;
    EXPECT_NE(slot, std::string::npos) << c.slot << ": " << text;
    EXPECT_TRUE(enter < address && address < family && family < slot) << c.slot << ": " << text;

    kernel::DebugCapture states;
    EXPECT_EQ(setState(f.antenna, KSSTATE_ACQUIRE), STATUS_SUCCESS) << c.slot;
    const std::string stateText = linesFrom(states, "enter OutputSetDeviceState");
    EXPECT_NE(stateText.find("Filter addr = "), std::string::npos) << c.slot << ": " << stateText;
    EXPECT_EQ(setState(f.antenna, KSSTATE_STOP), STATUS_SUCCESS) << c.slot;
    closeAll(f);
  }
}

}  // namespace
