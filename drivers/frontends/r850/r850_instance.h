// The R850 driver's instance record and its register shadow, shared by the tuning and calibration
// layers. Every register change goes into the shadow first and is then sent as a one-register
// write or as a block write of the shadow.
#pragma once

#include "drivers/frontends/r850/r850.h"
#include "drivers/frontends/r850/r850_tables.h"

namespace r850 {

inline constexpr int kImagePoints = 10;

// An image-rejection correction and what the tuner measured with it. The correction registers
// hold sign and magnitude: magnitude in bits 0-3, bit 5 set for negative.
struct ImagePoint {
  BYTE reg21;
  BYTE reg20;
  BYTE iqcap;  // 0..2, register 21 bits 6-7
  BYTE level;
};

struct FilterResult {
  BYTE calibrated;
  BYTE code;
  BYTE halfStep;
  BYTE bandwidth;
};

struct Instance {
  RegisterImage shadow;  // registers 8..47
  BYTE chipFlag;         // 1 unless the chip identified itself late
  ULONG ifKHz;           // used by the synthesiser step
  BYTE crystalLevelFound;
  BYTE crystalLevelUsed;
  BYTE loBelow;
  BYTE reg19Base;
  BYTE initialised;
  BYTE imageCalibrationDone;
  BYTE imageOutOfRange;
  ULONG lastStandard;
  StandardRecord standard;
  TrackingRecord tracking;
  GainRecord gain;
  ImagePoint image[kImagePoints];
  // Per standard row (0..30, and one row for every standard from 31 on).
  FilterResult filter[kStandardCount + 1];
  // Bandwidth and half step the last filter calibration ended with.
  BYTE calibrationBandwidth;
  BYTE calibrationHalfStep;
};

// The instance a tuner uses; null when the board gives it none.
Instance* instanceOf(BYTE TunerDeviceID);
// As R850_Initialization leaves it.
void resetInstance(Instance& in);

// One call's view of a tuner: its instance, and the transfers that reach its chip.
class Tuner {
 public:
  Tuner(Instance& in, Demodulator* demodulator, BYTE id) : in_(in), demodulator_(demodulator), id_(id) {}

  Instance& state() { return in_; }
  BYTE& reg(int r) { return in_.shadow[r - kFirstRegister]; }
  // Sets the bits of `mask` in the shadow of register r to `value` (shifted to the mask's low bit).
  void setBits(int r, BYTE mask, unsigned value);

  bool write(int r);               // one register from the shadow
  bool setAndWrite(int r, BYTE mask, unsigned value) {
    setBits(r, mask, value);
    return write(r);
  }
  bool writeShadow();              // registers 8..47 in one block
  bool writeImage(const RegisterImage& image);  // into the shadow, then registers 0..47 in one block
  // Reads `count` (1..3) status registers from register 0.
  bool readStatus(BYTE* out, int count);
  void delayMs(ULONG ms);

 private:
  Instance& in_;
  Demodulator* demodulator_;
  BYTE id_;
};

// Tuning steps the calibrations share (tuning).
bool trackingAndImageCorrection(Tuner& t, ULONG loKHz, ULONG standard);
// Programs the synthesiser for `loKHz` (standard kNoStandard for the calibrations).
bool setPll(Tuner& t, ULONG loKHz, ULONG standard);

// Calibrations (calibrations).
bool checkCrystal(Tuner& t);
// The channel filter for a standard; false when a transfer failed.
bool calibrateFilter(Tuner& t, ULONG calibrationIfKHz, BYTE bandwidthClass, BYTE* code);
bool calibrateImage(Tuner& t);

}  // namespace r850
