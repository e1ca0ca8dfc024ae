// One or two R850 models wired straight to the driver's transfers, on a virtual clock that moves
// by itself through every wait.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "drivers/frontends/r850/r850.h"
#include "drivers/frontends/r850/r850_instance.h"
#include "platform/win32/clock.h"
#include "sim/chips/r850/r850_model.h"
#include "tests/frontends_r850/r850_board.h"

namespace r850_test {

using Model = sim::R850Model;

// The crystal drive, filter and image answers most tests plant.
inline void plantDefaults(Model& m) {
  m.setCrystalAnswer(1);
  m.setFilterAnswer({.bandwidth = 2, .code = 6});
  m.setImageAnswer(5, {2, -1, 0});
  m.setImageAnswer(6, {2, -2, 1});
  m.setImageAnswer(7, {3, -2, 1});
  m.setImageAnswer(8, {-4, 3, 2});
  m.setImageAnswer(9, {1, -3, 0});
}

// The register value of a signed correction.
inline BYTE correction(int v) { return static_cast<BYTE>(v < 0 ? 0x20 | -v : v); }

class R850Test : public ::testing::Test {
 protected:
  R850Test() {
    clock_.setAutoAdvance(true);
    board_.wire(0, &chip_);
    board_.wire(1, &chip2_);
    setBoard(&board_);
    plantDefaults(chip_);
    plantDefaults(chip2_);
  }
  ~R850Test() override { setBoard(nullptr); }

  ULONG init(ULONG standard = kR850StandardIsdbT, BYTE id = 0) {
    if (R850_Initialization(&demodulator_, id) != 1) return 0;
    return R850_Init(&demodulator_, id, standard);
  }
  ULONG tune(ULONG rfKHz, ULONG standard = kR850StandardIsdbT, BYTE id = 0) {
    return R850_SetPllData(&demodulator_, id, R850_INFO{rfKHz, standard, 1, 0});
  }
  r850::Instance& state(BYTE id = 0) { return *r850::instanceOf(id); }
  std::int64_t nowMs() { return clock_.monotonic() / win32::kTicksPerMs; }
  // Block writes from register 0: the register images.
  static int imageWrites(const Model& m) {
    int n = 0;
    for (const Model::Write& w : m.writes()) n += w.start == 0 && w.data.size() == 48;
    return n;
  }

  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  Model chip_;
  Model chip2_;
  DirectBoard board_;
  Demodulator demodulator_{};
};

// Within one synthesiser step (reference / 64 at the VCO) of the LO asked for.
inline ::testing::AssertionResult decodesTo(const Model::Synthesiser& s, double loKHz) {
  const double step = s.referenceKHz / 64.0 / s.divider;
  if (s.referenceKHz != 0 && std::fabs(s.loKHz - loKHz) <= step + 1e-6) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "decoded " << s.loKHz << " kHz (divider " << s.divider << ", N " << s.n
                                       << ", reference " << s.referenceKHz << ") for " << loKHz;
}

}  // namespace r850_test
