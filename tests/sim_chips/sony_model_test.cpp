/*
 * Drives the demodulator model over the simulated I2C bus as a driver would and checks its
 * registers, tuner gate, lock status and transport stream port. The fixture's helpers turn a
 * space, bank and register into bus transfers, and start() brings the chip to the point where it
 * may lock. Whether it does depends on the catalogue of what is on air, the scenario, the tuner
 * frequency and the virtual clock. The order matters: a soft reset has to follow the tuner
 * setting, because a retune ends the acquisition.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/clock.h"
#include "sim/bridge/bridge_model.h"
#include "sim/chips/sony/sony_demod_model.h"
#include "sim/usb/i2c_bus.h"

namespace {

using Space = sim::SonyDemodModel::Space;

constexpr UCHAR kSonyBus = 1;
constexpr UCHAR kDemod = 0xC8;
constexpr std::uint32_t kCh27KHz = 557143;   // 1/7 MHz above the channel's centre
constexpr std::uint32_t kCh28KHz = 563143;   // nothing on air
// The catalogue's 11727480 kHz less 1049480 kHz leaves a converter offset of 10678000 kHz.
constexpr std::uint32_t kBs1KHz = 1049480;   // BS1 after the dish's converter

// The two satellite entries share one carrier and differ in the TSID, so a test can ask for a
// stream by its id or by its place on the carrier.
sim::broadcast::Catalogue testCatalogue() {
  return *sim::broadcast::Catalogue::parse(
      "557000000 6000000 0x7FE0 isdb-t ch27.ts\n"
      "11727480000 34500000 0x4010 isdb-s bs1_4010.ts\n"
      "11727480000 34500000 0x4011 isdb-s bs1_4011.ts\n");
}

class SonyModel : public ::testing::Test {
 protected:
  // Selects the bank through register 0x00 on every call, so calls need no order among themselves.
  // The control space answers 4 above the demodulator's address, at 0xCC. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void put(Space space, BYTE bank, BYTE reg, BYTE value) {
    const UCHAR address = space == Space::kDemod ? kDemod : kDemod + 4;
    const BYTE select[] = {0x00, bank};
    const BYTE data[] = {reg, value};
    ASSERT_EQ(i2c_.write(kSonyBus, address, select), sim::I2cResult::Ok);
    ASSERT_EQ(i2c_.write(kSonyBus, address, data), sim::I2cResult::Ok);
  }
  // Reads take three transfers: bank select, register number, then the read itself. EXPECT is used
  // because ASSERT cannot return from a function with a value; 0xEE is what comes back if the read
  // fills in nothing.
  BYTE get(Space space, BYTE bank, BYTE reg) {
    const UCHAR address = space == Space::kDemod ? kDemod : kDemod + 4;
    const BYTE select[] = {0x00, bank};
    BYTE value = 0xEE;
    EXPECT_EQ(i2c_.write(kSonyBus, address, select), sim::I2cResult::Ok);
    EXPECT_EQ(i2c_.write(kSonyBus, address, std::span(&reg, 1)), sim::I2cResult::Ok);
    EXPECT_EQ(i2c_.read(kSonyBus, address, std::span(&value, 1)), sim::I2cResult::Ok);
    return value;
  }
  // What the driver's start and soft reset leave: the system active, output on, acquisition started.
  void start(BYTE system, std::uint32_t tunerKHz) {
    put(Space::kControl, 0x00, 0x17, system);
    chip_.setTunerFrequency(tunerKHz);
    softReset();
  }
  // Writing 0xC3 as 0 also turns the output back on, so this undoes an earlier output-off as well
  // as starting acquisition.
  void softReset() {
    put(Space::kDemod, 0x00, 0xFE, 0x01);
    put(Space::kDemod, 0x00, 0xC3, 0x00);
  }
  // The type says how tsid is read: with 0 it is the stream's id, with 1 its place on the carrier,
  // counted from 0. An id of 0x4011 goes out as 0x40, then 0x11.
  void selectStream(std::uint16_t tsid, BYTE type) {
    put(Space::kDemod, 0xC0, 0xE9, static_cast<BYTE>(tsid >> 8));
    put(Space::kDemod, 0xC0, 0xEA, static_cast<BYTE>(tsid));
    put(Space::kDemod, 0xC0, 0xEB, type);
  }
  BYTE isdbtStatus() { return get(Space::kDemod, 0x60, 0x10); }
  BYTE isdbsStatus() { return get(Space::kDemod, 0xA0, 0x12); }

  // Declaration order matters: the scoped clock refers to clock_, and the chip to the bus and to
  // onAir_, so each must be built before its user and outlive it.
  win32::VirtualClock clock_;
  win32::ScopedClock scoped_{clock_};
  sim::I2cBus i2c_;
  sim::OnAir onAir_{testCatalogue()};
  sim::SonyDemodModel chip_{i2c_, kSonyBus, kDemod, &onAir_};
};

TEST_F(SonyModel, BanksSelectPerSpaceAndWrittenValuesReadBack) {
  put(Space::kDemod, 0x10, 0x20, 0x55);
  put(Space::kControl, 0x10, 0x20, 0x66);
  EXPECT_EQ(get(Space::kDemod, 0x10, 0x20), 0x55);
  EXPECT_EQ(get(Space::kControl, 0x10, 0x20), 0x66);
  EXPECT_EQ(get(Space::kDemod, 0x11, 0x20), 0x00);
  // A block write runs on through the registers; a bank byte inside it selects the bank.
  const BYTE block[] = {0x00, 0x20, 0x01, 0x02, 0x03};
  // The first byte is the starting register: 0x20 goes to register 0x00 and selects the bank, then
  // 1, 2 and 3 land in registers 0x01 to 0x03 of bank 0x20.
  ASSERT_EQ(i2c_.write(kSonyBus, kDemod, block), sim::I2cResult::Ok);
  EXPECT_EQ(chip_.reg(Space::kDemod, 0x20, 0x03), 0x03);
  EXPECT_EQ(chip_.writes().back(), (sim::SonyDemodModel::Write{Space::kDemod, 0x20, 0x03, 0x03}));
  EXPECT_EQ(get(Space::kDemod, 0x00, 0xFD), 0x90);
  EXPECT_EQ(get(Space::kControl, 0x00, 0xFD), 0x90);
  chip_.setChipId(0x92);
  EXPECT_EQ(get(Space::kControl, 0x00, 0xFD), 0x92);
}

TEST_F(SonyModel, TheRepeaterRegisterOpensTheTunerGate) {
  put(Space::kControl, 0x00, 0x08, 0x01);
  EXPECT_TRUE(chip_.tunerGate().open());
  put(Space::kControl, 0x00, 0x08, 0x00);
  EXPECT_FALSE(chip_.tunerGate().open());
  put(Space::kControl, 0x01, 0x08, 0x01);
  EXPECT_FALSE(chip_.tunerGate().open()) << "only bank 0x00 holds the repeater";
}

struct LockCase {
  const char* what;
  sim::SonyScenario::Lock lock;
  std::uint32_t delayMs;
  std::uint32_t tunerKHz;
  std::int64_t afterMs;
  BYTE status;  // bank 0x60 register 0x10
};

TEST_F(SonyModel, IsdbtLockFollowsTheCatalogueAndTheScenario) {
  using L = sim::SonyScenario::Lock;
  const LockCase cases[] = {
      {"on air, at once", L::kOnAir, 0, kCh27KHz, 0, 0x03},
      {"on air, before the delay", L::kOnAir, 300, kCh27KHz, 299, 0x00},
      {"on air, at the delay", L::kOnAir, 300, kCh27KHz, 300, 0x03},
      {"nothing on air", L::kOnAir, 0, kCh28KHz, 1000, 0x00},
      {"never", L::kNever, 0, kCh27KHz, 1000, 0x00},
      {"cannot lock", L::kCannotLock, 0, kCh27KHz, 0, 0x10},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.what);
    chip_.setScenario({.lock = c.lock, .lockDelayMs = c.delayMs, .isdbtCn = 0x1234});
    start(0x06, c.tunerKHz);
    // The delay runs from the soft reset in start(): with 300 ms, a read at 299 still gives 0x00
    // and one at 300 gives 0x03.
    clock_.advanceMs(c.afterMs);
    EXPECT_EQ(isdbtStatus(), c.status);
    // The two low bits mean locked, so 0x10 (cannot lock) counts as unlocked. The scenario's
    // 0x1234 then reads as 0x12 and 0x34, and as zeros without a lock.
    const bool locked = (c.status & 0x03) != 0;
    EXPECT_EQ(get(Space::kDemod, 0x60, 0x28), locked ? 0x12 : 0x00);
    EXPECT_EQ(get(Space::kDemod, 0x60, 0x29), locked ? 0x34 : 0x00);
    put(Space::kControl, 0x00, 0x17, 0x01);  // back to no system
  }
}

TEST_F(SonyModel, LockNeedsTheSoftResetTheOutputOnAndAnUnchangedTuner) {
  put(Space::kControl, 0x00, 0x17, 0x06);
  chip_.setTunerFrequency(kCh27KHz);
  EXPECT_EQ(isdbtStatus(), 0x00) << "no acquisition before the soft reset";
  softReset();
  EXPECT_EQ(isdbtStatus(), 0x03);
  put(Space::kDemod, 0x00, 0xC3, 0x01);
  EXPECT_EQ(isdbtStatus(), 0x00) << "output held off";
  softReset();
  chip_.setTunerFrequency(kCh28KHz);
  chip_.setTunerFrequency(kCh27KHz);
  EXPECT_EQ(isdbtStatus(), 0x00) << "a retuned tuner waits for the next soft reset";
  softReset();
  EXPECT_TRUE(chip_.locked());
  EXPECT_EQ(chip_.activeSystem(), sim::SonyDemodModel::System::kIsdbT);
}

TEST_F(SonyModel, IsdbsLocksToTheWantedStreamOfTheCarrier) {
  chip_.setScenario({.isdbsCn = 0x0ABC});
  struct Case {
    std::uint16_t tsid;
    BYTE type;
    bool locked;
    // Place 1 is the second stream, 0x4011, and place 2 is past the end. Type 2 does not lock even
    // with an id that is on air.
    std::uint16_t tsidOnPort;
  } const cases[] = {
      {0x4011, 0, true, 0x4011}, {0x4012, 0, false, 0}, {1, 1, true, 0x4011}, {2, 1, false, 0}, {0x4010, 2, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tsid);
    selectStream(c.tsid, c.type);
    start(0x0C, kBs1KHz);
    EXPECT_EQ(isdbsStatus(), c.locked ? 0x60 : 0x00);
    EXPECT_EQ(get(Space::kDemod, 0xA1, 0x10), c.locked ? 0x01 : 0x00);
    EXPECT_EQ(get(Space::kDemod, 0xA1, 0x11), c.locked ? 0x0A : 0x00);
    EXPECT_EQ(get(Space::kDemod, 0xA1, 0x12), c.locked ? 0xBC : 0x00);
    EXPECT_EQ(chip_.portTuning().tsid, c.tsidOnPort);
  }
  EXPECT_EQ(isdbtStatus(), 0x00) << "the terrestrial status stays a plain register on satellite";
}

TEST_F(SonyModel, ThePortCarriesTheStreamWhileLockedWithItsLinesDriven) {
  sim::BridgeModel bridge;
  chip_.connectPort(bridge, 2);
  bridge.setReg(0, 0xDA4C + 2, 1);  // TS port 2 enabled
  start(0x06, kCh27KHz);
  // The chip is already locked here, so the lines alone keep the port from counting. Driving them
  // below is enough, with no further soft reset.
  EXPECT_EQ(bridge.streamingPorts(), 0) << "lines float at power-on";
  put(Space::kDemod, 0x00, 0xC4, 0x80);  // one serial line, line 0
  put(Space::kDemod, 0x00, 0x81, 0xFE);
  EXPECT_EQ(bridge.streamingPorts(), 1);
  const sim::PortTuning tuning = chip_.portTuning();
  EXPECT_TRUE(tuning.locked);
  EXPECT_EQ(tuning.frequencyKHz, kCh27KHz);
  EXPECT_EQ(tuning.tsid, 0x7FE0);
  put(Space::kDemod, 0x00, 0xC3, 0x01);
  EXPECT_EQ(bridge.streamingPorts(), 0);
}

}  // namespace
