// The front-end API and the L2 layer on the simulated bridge: one SiLabs_FrontEnd set up as the
// DVB-T/T2 board sets it up at power-on (clock 16 MHz from code 32, FEF signal 10, AGC zeros,
// bridge connection), over the chip model with the 4.0b2 patch expected.
//
// `events()` is what the chip received, in order, with the terrestrial-tuner hooks (which move no
// bytes) interleaved where they ran: each command as its bytes in hex ("c0 0d 01"), the patch lines
// of one load folded into "patch", a hook as its name ("StartHook").
#pragma once

#include <string>
#include <vector>

#include "drivers/frontends/si2168b/si2168b_l2.h"
#include "drivers/frontends/si2168b/silabs_api.h"
#include "tests/frontends_si2168b/si2168b_on_bridge.h"

namespace si2168b_test {

class FrontEndOnBridge : public Si2168BOnBridge {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The board's set-up of the front-end record for tuner 0.
  void setUpFrontEnd();
  // The board's first tune: the switch to DVB-T2.
  void switchToDvbt2();
  // The board's lock request: DVB-T2 with automatic DVB-T/T2 detection, PLP 0, any T2 lock mode,
  // the tuner in front set to `kHz`. Returns the result and the virtual time it took.
  struct LockResult {
    INT result;
    std::int64_t ms;
  };
  LockResult lockTo(std::uint32_t kHz, INT bandwidthHz);

  // What the chip received since the last clearEvents().
  std::vector<std::string> events() const;
  void clearEvents();

  SiLabs_FrontEnd fe_{};
  Si2168B_Api& api() { return fe_.Si2168B_FE_Obj.demod; }
  std::vector<std::vector<std::uint8_t>> patch_;

 private:
  static void recordTrace(const char* line);
  struct Hook {
    std::size_t afterWrites;
    std::string name;
  };
  std::vector<Hook> hooks_;
  static FrontEndOnBridge* current_;
};

}  // namespace si2168b_test
