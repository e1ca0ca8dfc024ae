/*
 * Stands a complete front end on the simulated bridge and turns what it does into one ordered list
 * of events. SetUp installs the trace sink and the expected patch before it connects the front
 * end. From then on recordTrace stamps each tuner hook with the number of commands the chip has
 * received, and events() uses the stamps to merge the hooks into the chip's write log. The stamps
 * index that log, so both must be cleared together.
 */
#include "tests/frontends_si2168b/front_end_on_bridge.h"

#include <cstdio>
#include <cstring>

namespace si2168b_test {

FrontEndOnBridge* FrontEndOnBridge::current_ = nullptr;

void FrontEndOnBridge::SetUp() {
  Si2168BOnBridge::SetUp();
  // The sink is a static function and finds the running fixture through this pointer. Once
  // TearDown clears it, lines are still captured but no hook is recorded.
  current_ = this;
  Si2168B_SetTraceSink(recordTrace);
  patch_ = recordLines(Si2168B_PATCH16_4_0b2, kSi2168BPatch16_4_0b2Records);
  chip_.expectPatch(patch_);
  setUpFrontEnd();
}

void FrontEndOnBridge::TearDown() {
  Si2168BOnBridge::TearDown();
  current_ = nullptr;
}

void FrontEndOnBridge::recordTrace(const char* line) {
  captureTrace(line);
  if (current_ == nullptr) return;
  constexpr const char kHookPrefix[] = "(SiLabs_TER_Tuner_";
  // `sizeof` counts the terminating zero, hence the - 1.
  if (std::strncmp(line, kHookPrefix, sizeof kHookPrefix - 1) != 0) return;
  std::string name(line + sizeof kHookPrefix - 1);
  name = name.substr(0, name.find(')'));
  current_->hooks_.push_back({current_->chip_.writes().size(), name});
}

void FrontEndOnBridge::setUpFrontEnd() {
  fe_ = SiLabs_FrontEnd{};
  Si2168B_FrontEnd& l2 = fe_.Si2168B_FE_Obj;
  l2.demod.i2c.pDeviceExtension = &demodulator_;
  l2.demod.i2c.TunerDeviceID = 0;
  l2.tuner_ter.i2cObj.pDeviceExtension = &demodulator_;
  l2.tuner_ter.i2cObj.TunerDeviceID = 0;
  ASSERT_EQ(SiLabs_API_Frontend_Chip(&fe_, kSiLabsChipSi2168B), static_cast<INT>(kSiLabsChipSi2168B));
  ASSERT_EQ(SiLabs_API_SW_Init(&fe_, kEvenAddress, 0, 0), 1);
  SiLabs_API_SetTerClock(&fe_, 0, 32, 16, 1);
  SiLabs_API_TER_FEF_Config(&fe_, 1, 10, 0);
  SiLabs_API_SetTerAgc(&fe_, 0, 0, 0, 0);
  ASSERT_EQ(SiLabs_API_HW_Connect(&fe_, 2), 1);
}

void FrontEndOnBridge::switchToDvbt2() {
  ASSERT_EQ(SiLabs_API_switch_to_standard(&fe_, kSiLabsStandardDvbt2, 0), 1);
  ASSERT_EQ(fe_.standard, kSiLabsStandardDvbt2);
}

FrontEndOnBridge::LockResult FrontEndOnBridge::lockTo(std::uint32_t kHz, INT bandwidthHz) {
  chip_.setTunerFrequency(kHz);
  const std::int64_t start = nowMs();
  const INT result = SiLabs_API_LockToCarrier(&fe_, kSiLabsStandardDvbt2, static_cast<INT>(kHz * 1000), bandwidthHz,
                                              0, 0, 0, 0, 0, 0, 0, 0);
  return {result, nowMs() - start};
}

std::vector<std::string> FrontEndOnBridge::events() const {
  const auto writes = chip_.writes();
  const std::size_t patchLines = patch_.size();
  std::vector<std::string> out;
  std::size_t hook = 0;
  // One pass beyond the last write lets out hooks that ran after it.
  for (std::size_t i = 0; i <= writes.size(); ++i) {
    // A hook stamped 2 ran after writes 0 and 1, so it goes out before write 2.
    for (; hook < hooks_.size() && hooks_[hook].afterWrites <= i; ++hook) out.push_back(hooks_[hook].name);
    if (i == writes.size()) break;
    std::string text;
    for (std::uint8_t b : writes[i]) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%s%02x", text.empty() ? "" : " ", b);
      text += hex;
    }
    out.push_back(text);
    // The lines of a patch load follow the part information.
    if (writes[i] == std::vector<std::uint8_t>{0x02} && i + patchLines < writes.size()) {
      out.push_back("patch");
      // Skips the folded lines; hooks stamped among them follow "patch".
      i += patchLines;
      for (; hook < hooks_.size() && hooks_[hook].afterWrites <= i; ++hook) out.push_back(hooks_[hook].name);
    }
  }
  return out;
}

void FrontEndOnBridge::clearEvents() {
  chip_.clearLog();
  hooks_.clear();
}

}  // namespace si2168b_test
