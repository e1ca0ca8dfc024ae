// The R850's calibrations: the crystal check that picks the crystal drive, the channel-filter
// calibration of each standard, and the image-rejection calibration at five test frequencies per
// LO side. All of them measure the level detector of register 1 and search register settings for
// the lowest level (image) or a drop past a margin (filter).
#include <algorithm>
#include <iterator>

#include "drivers/frontends/r850/r850_instance.h"

namespace r850 {
namespace {

// ---- Level detector ----

constexpr ULONG kLevelSettleMs = 2;
constexpr BYTE kLevelMask = 0x3F;

// Register 1 bits 0-5 after the detector settles; one retry. A reading that never came is a
// failure, not a level: taking it as 0 would make it the best point of every search.
bool readLevel(Tuner& t, BYTE* level) {
  t.delayMs(kLevelSettleMs);
  BYTE status[2] = {};
  if (!t.readStatus(status, 2) && !t.readStatus(status, 2)) return false;
  *level = status[1] & kLevelMask;
  return true;
}

// ---- Crystal check ----

constexpr ULONG kCrystalSettleMs = 20;
constexpr BYTE kCrystalLocked = 0x40;  // register 2 bit 6
constexpr BYTE kCrystalLevelLow = 49;
constexpr BYTE kCrystalLevelHigh = 61;
constexpr BYTE kCrystalDriveLevels = 4;

// ---- Filter calibration ----

constexpr int kFilterMargin = 16;
constexpr ULONG kFilterToneKHz = 72000;  // the calibration tone sits at LO + IF
constexpr ULONG kFilterSettleMs = 5;
constexpr BYTE kGainFirst = 5;
constexpr BYTE kGainLast = 15;
constexpr BYTE kGainEnough = 40;
constexpr ULONG kWideIfKHz = 10000;  // from here the filter is checked against a second tone
constexpr ULONG kWideCheckIfKHz = 8500;
constexpr ULONG kWideCheckLoKHz = 63500;
constexpr int kWideCheckMargin = 8;
constexpr BYTE kFilterBandwidths[] = {0, 2, 3};
constexpr BYTE kProbeCode = 13;
constexpr BYTE kCodeCount = 16;

// ---- Image rejection ----

constexpr ULONG kImageIfKHz = 5300;
constexpr BYTE kWalkLimit = 9;     // a walk stops before a magnitude of 9 is passed
constexpr BYTE kWalkTolerance = 2; // a walk goes on through levels this far above the best
constexpr BYTE kOutOfRange = 7;    // a correction this large means the calibration did not converge

struct TestTone {
  ULONG kHz;
  BYTE reg36Bits0to3;
};
// Points 0..4 (LO above the RF) and 5..9 (LO below) share their tones pairwise.
constexpr TestTone kTestTones[5] = {{136000, 0xA}, {326400, 0x5}, {544000, 0x2}, {816000, 0x0}, {204000, 0x8}};

struct PointPlan {
  BYTE point;
  bool full;
  BYTE from;  // the point whose result a short search starts from
};
constexpr PointPlan kLoBelowPlan[] = {{7, true, 0}, {6, false, 7}, {5, false, 6}, {8, true, 0}, {9, false, 6}};
constexpr PointPlan kLoAbovePlan[] = {{2, true, 0}, {1, false, 2}, {0, false, 1}, {3, false, 2}, {4, false, 1}};

// ---- Correction values: sign and magnitude ----

constexpr BYTE kMagnitude = 0x0F;
constexpr BYTE kNegative = 0x20;
constexpr BYTE kCorrectionBits = kMagnitude | kNegative;
constexpr BYTE kPlusOne = 0x01;
constexpr BYTE kMinusOne = kNegative | 0x01;

constexpr BYTE magnitude(BYTE v) { return v & kMagnitude; }
constexpr int signOf(BYTE v) { return (v & kNegative) ? -1 : 1; }  // a zero keeps the sign it had

// One step in direction `dir` (+1 or -1). A step towards zero keeps the sign down to magnitude 0;
// the next one goes on with magnitude 1 of the other sign.
constexpr BYTE step(BYTE v, int dir) {
  const BYTE m = magnitude(v);
  if (dir == signOf(v)) return static_cast<BYTE>((v & kNegative) | (m < kMagnitude ? m + 1 : m));
  if (m > 0) return static_cast<BYTE>((v & kNegative) | (m - 1));
  return static_cast<BYTE>((dir < 0 ? kNegative : 0) | 1);
}
constexpr BYTE awayFromZero(BYTE v) { return step(v, signOf(v)); }
constexpr BYTE towardsZero(BYTE v) { return step(v, -signOf(v)); }
// n steps from v towards zero and on past it in the same direction.
constexpr BYTE towardsZero(BYTE v, int n) {
  const int dir = -signOf(v);
  for (int i = 0; i < n; ++i) v = step(v, dir);
  return v;
}
static_assert(towardsZero(0x01) == 0x00 && towardsZero(0x00) == kMinusOne && towardsZero(0x20) == kPlusOne);
static_assert(towardsZero(0x01, 2) == kMinusOne && towardsZero(0x00, 2) == (kNegative | 2));
static_assert(awayFromZero(0x22) == 0x23 && awayFromZero(0x00) == kPlusOne && awayFromZero(0x20) == kMinusOne);

// ---- Search ----

struct Point {
  BYTE reg20 = 0;
  BYTE reg21 = 0;
  BYTE iqcap = 0;
  BYTE level = 0;
};

enum class Axis { k20, k21 };

BYTE& onAxis(Point& p, Axis a) { return a == Axis::k20 ? p.reg20 : p.reg21; }

// The first of three keeps its place unless another is strictly lower: it is compared with the
// third, then with the second.
Point minimumOfThree(Point (&c)[3]) {
  if (c[0].level > c[2].level) c[0] = c[2];
  if (c[0].level > c[1].level) c[0] = c[1];
  return c[0];
}

class ImageSearch {
 public:
  explicit ImageSearch(Tuner& t) : t_(t) {}

  bool full(Point* out);
  bool shortFrom(const Point& start, Point* out);

 private:
  bool measure(Point& p) {
    if (!t_.setAndWrite(20, kCorrectionBits, p.reg20)) return false;
    if (!t_.setAndWrite(21, kCorrectionBits, p.reg21)) return false;
    return readLevel(t_, &p.level);
  }
  bool walk(Axis a);
  bool fivePointSweep(Axis a);
  bool threePointSweep(Axis a, Point around);
  bool threeByThree();
  bool iqcap();

  Tuner& t_;
  Point best_;
  Point candidates_[3];
};

// Steps one register away from zero from the best point while the levels stay near the best.
bool ImageSearch::walk(Axis a) {
  Point trial = best_;
  while (magnitude(trial.reg20) < kWalkLimit && magnitude(trial.reg21) < kWalkLimit) {
    onAxis(trial, a) = awayFromZero(onAxis(trial, a));
    if (!measure(trial)) return false;
    if (trial.level <= best_.level)
      best_ = trial;
    else if (trial.level > best_.level + kWalkTolerance)
      break;
  }
  return true;
}

// Around the best's value on one axis: the value, one and two away from zero, one and two towards
// zero (on past it). The first three, or the last three when the lowest level lies there, go into
// the minimum of three.
bool ImageSearch::fivePointSweep(Axis a) {
  Point q[5];
  for (Point& p : q) p = best_;
  const BYTE x = onAxis(best_, a);
  onAxis(q[1], a) = awayFromZero(x);
  onAxis(q[2], a) = awayFromZero(awayFromZero(x));
  onAxis(q[3], a) = towardsZero(x);
  onAxis(q[4], a) = towardsZero(x, 2);
  int winner = 0;
  for (int i = 0; i < 5; ++i) {
    if (!measure(q[i])) return false;
    if (q[i].level < q[winner].level) winner = i;
  }
  const int first = winner <= 2 ? 0 : 2;
  std::copy(q + first, q + first + 3, candidates_);
  best_ = minimumOfThree(candidates_);
  return true;
}

// The value, one away from zero and one towards it (from zero: +1 and -1).
bool ImageSearch::threePointSweep(Axis a, Point around) {
  const BYTE x = onAxis(around, a);
  const bool zero = magnitude(x) == 0;
  for (Point& p : candidates_) p = around;
  onAxis(candidates_[1], a) = zero ? kPlusOne : awayFromZero(x);
  onAxis(candidates_[2], a) = zero ? kMinusOne : towardsZero(x);
  for (Point& p : candidates_)
    if (!measure(p)) return false;
  best_ = minimumOfThree(candidates_);
  return true;
}

// Three rows of register 20 (one towards zero, the best, one away; from zero +1 and -1), each a
// three-point sweep of register 21 around the best.
bool ImageSearch::threeByThree() {
  const Point centre = best_;
  const bool zero = magnitude(centre.reg20) == 0;
  const BYTE rows[3] = {zero ? kPlusOne : towardsZero(centre.reg20), centre.reg20,
                        zero ? kMinusOne : awayFromZero(centre.reg20)};
  Point winners[3];
  for (int r = 0; r < 3; ++r) {
    Point around = centre;
    around.reg20 = rows[r];
    if (!threePointSweep(Axis::k21, around)) return false;
    winners[r] = best_;
  }
  best_ = minimumOfThree(winners);
  return true;
}

bool ImageSearch::iqcap() {
  if (!t_.setAndWrite(20, kCorrectionBits, best_.reg20)) return false;
  if (!t_.setAndWrite(21, kCorrectionBits, best_.reg21)) return false;
  BYTE chosen = 0;
  BYTE lowest = best_.level;
  for (BYTE iq = 0; iq < 3; ++iq) {
    BYTE level = 0;
    if (!t_.setAndWrite(21, 0xC0, iq) || !readLevel(t_, &level)) return false;
    if (level <= lowest) {
      chosen = iq;
      lowest = level;
    }
  }
  best_.iqcap = chosen;
  best_.level = lowest;
  return true;
}

struct PatternPoint {
  signed char reg20;
  signed char reg21;
};
constexpr PatternPoint kCross[9] = {{0, 0}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}, {0, 2}, {0, -2}, {2, 0}, {-2, 0}};

// Where the lowest point of the cross lies: the axis to walk first and the three cross points to
// start from (register 21 leaning up, down; register 20 up, down; the centre).
struct Lean {
  Axis axis;
  int candidates[3];
};
constexpr Lean kLeans[5] = {{Axis::k21, {0, 1, 5}}, {Axis::k21, {0, 2, 6}}, {Axis::k20, {0, 3, 7}},
                            {Axis::k20, {0, 4, 8}}, {Axis::k20, {0, 3, 4}}};

constexpr BYTE encode(int v) { return static_cast<BYTE>(v < 0 ? (kNegative | -v) : v); }

bool ImageSearch::full(Point* out) {
  if (!t_.setAndWrite(41, 0xF0, 0xF)) return false;
  Point cross[9];
  int bestIndex = 0;
  for (int i = 0; i < 9; ++i) {
    cross[i].reg20 = encode(kCross[i].reg20);
    cross[i].reg21 = encode(kCross[i].reg21);
    if (!measure(cross[i])) return false;
    if (cross[i].level < cross[bestIndex].level) bestIndex = i;
  }
  // The side the cross leans to gives the first axis and its three candidates.
  const int c20 = kCross[bestIndex].reg20;
  const int c21 = kCross[bestIndex].reg21;
  const Lean& lean = c21 > 0 ? kLeans[0] : c21 < 0 ? kLeans[1] : c20 > 0 ? kLeans[2] : c20 < 0 ? kLeans[3] : kLeans[4];
  const Axis first = lean.axis;
  const int* pick = lean.candidates;
  for (int i = 0; i < 3; ++i) candidates_[i] = cross[pick[i]];
  best_ = minimumOfThree(candidates_);

  // Each sweep ends in the minimum of its three candidates.
  const Axis second = first == Axis::k21 ? Axis::k20 : Axis::k21;
  if (!walk(first) || !fivePointSweep(second)) return false;
  if (!walk(second) || !threePointSweep(first, best_)) return false;
  if (!threeByThree() || !iqcap()) return false;

  if (!t_.setAndWrite(20, kCorrectionBits, 0) || !t_.setAndWrite(21, kCorrectionBits, 0) ||
      !t_.setAndWrite(21, 0xC0, 0))
    return false;
  *out = best_;
  return true;
}

bool ImageSearch::shortFrom(const Point& start, Point* out) {
  if (!t_.setAndWrite(41, 0xF0, 0xF)) return false;
  best_ = start;
  best_.iqcap = 0;
  if (!threeByThree() || !iqcap()) return false;
  *out = best_;
  return true;
}

bool calibratePoint(Tuner& t, const PointPlan& plan, bool loBelow) {
  Instance& in = t.state();
  const BYTE p = plan.point;
  const TestTone& tone = kTestTones[p % 5];
  const bool special = loBelow ? p == 9 : p == 4;  // the 204000 kHz tone has gain and detector settings of its own

  t.setBits(36, 0x0F, tone.reg36Bits0to3);
  t.setBits(35, 0x4E, 0);
  t.setBits(35, 0x11, 0x11);
  if (!t.write(35) || !t.write(36)) return false;

  const ULONG lo = loBelow ? tone.kHz + kImageIfKHz : tone.kHz - kImageIfKHz;
  if (!trackingAndImageCorrection(t, lo, kNoStandard)) return false;
  in.ifKHz = kImageIfKHz;
  if (!setPll(t, lo, kNoStandard)) return false;

  t.setBits(19, 0x07, in.reg19Base);
  t.setBits(19, 0x10, loBelow ? 1 : 0);
  if (!t.write(19)) return false;
  if (loBelow) {
    if (!t.setAndWrite(41, 0x0F, special ? 0x7 : 0x6)) return false;
    if (!t.setAndWrite(36, 0x30, special ? 1 : 3)) return false;
  } else {
    if (!t.setAndWrite(36, 0x30, special ? 1 : 3)) return false;
    if (!t.setAndWrite(41, 0x0F, 0x8)) return false;
  }

  ImageSearch search(t);
  Point result;
  if (plan.full) {
    if (!search.full(&result)) return false;
  } else {
    const ImagePoint& from = in.image[plan.from];
    if (!search.shortFrom({from.reg20, from.reg21, from.iqcap, from.level}, &result)) return false;
  }
  in.image[p] = {result.reg21, result.reg20, result.iqcap, result.level};
  if (magnitude(result.reg20) >= kOutOfRange || magnitude(result.reg21) >= kOutOfRange) in.imageOutOfRange = 1;
  return true;
}

}  // namespace

bool calibrateImage(Tuner& t) {
  const bool loBelow = t.state().loBelow != 0;
  for (const PointPlan& plan : loBelow ? kLoBelowPlan : kLoAbovePlan)
    if (!calibratePoint(t, plan, loBelow)) return false;
  return true;
}

bool checkCrystal(Tuner& t) {
  Instance& in = t.state();
  t.setBits(47, 0x02, 0);
  if (!in.chipFlag) t.setBits(47, 0x01, 0);
  if (!t.write(47)) return false;

  t.setBits(29, 0xF0, 0);
  t.reg(34) &= 0x27;
  t.reg(27) = static_cast<BYTE>((t.reg(27) & 0x92) | 0x12);
  t.reg(30) = static_cast<BYTE>((t.reg(30) & 0xE8) | 0x08);
  if (!t.write(27) || !t.write(30) || !t.write(34) || !t.write(29)) return false;

  t.reg(33) |= 0xF8;
  if (!t.write(33)) return false;
  t.setBits(34, 0x08, 0);
  t.setBits(34, 0x80, 1);
  if (!t.write(34)) return false;
  t.reg(31) = static_cast<BYTE>((t.reg(31) & 0xC0) | 0x40);
  if (!t.write(31)) return false;
  if (!t.setAndWrite(31, 0x40, 0)) return false;

  in.crystalLevelFound = 3;
  for (BYTE n = 0; n < kCrystalDriveLevels; ++n) {
    if (!t.setAndWrite(34, 0x30, 3u - n)) return false;
    t.delayMs(kCrystalSettleMs);
    BYTE status[3] = {};
    if (!t.readStatus(status, 3)) continue;  // no reading: this drive did not answer
    const BYTE level = status[2] & kLevelMask;
    if ((status[2] & kCrystalLocked) && level >= kCrystalLevelLow && level <= kCrystalLevelHigh) {
      in.crystalLevelFound = n;
      break;
    }
  }
  return true;
}

bool calibrateFilter(Tuner& t, ULONG calibrationIfKHz, BYTE bandwidthClass, BYTE* code) {
  Instance& in = t.state();
  *code = 0;
  in.calibrationBandwidth = 0;
  in.calibrationHalfStep = 0;

  if (!t.writeImage(kFilterCalibrationImage)) return false;
  in.ifKHz = calibrationIfKHz;
  if (!setPll(t, kFilterToneKHz - calibrationIfKHz, kNoStandard)) return false;

  // Enough gain that the tone stands clear of the detector's floor.
  BYTE reference = 0;
  for (BYTE g = kGainFirst; g <= kGainLast; ++g) {
    if (!t.setAndWrite(41, 0xF0, g)) return false;
    t.delayMs(kFilterSettleMs);
    if (!readLevel(t, &reference)) return false;
    if (reference > kGainEnough) break;
  }

  // A wide filter is measured against a second tone; one that passes it far better is broken.
  BYTE wideReference = 0;
  const bool wide = calibrationIfKHz >= kWideIfKHz;
  if (wide) {
    in.ifKHz = kWideCheckIfKHz;
    if (!setPll(t, kWideCheckLoKHz, kNoStandard)) return false;
    t.delayMs(kFilterSettleMs);
    if (!readLevel(t, &wideReference)) return false;
    if (wideReference > reference + kWideCheckMargin) return true;  // bandwidth 0, half step 0, code 0
    in.ifKHz = calibrationIfKHz;
    if (!setPll(t, kFilterToneKHz - calibrationIfKHz, kNoStandard)) return false;
  }

  // The narrowest bandwidth whose filter, closed to code 13, cuts the tone by the margin.
  BYTE bandwidth = 3;
  for (std::size_t step = bandwidthClass == 2 ? 1 : 0; step < std::size(kFilterBandwidths); ++step) {
    const BYTE bw = kFilterBandwidths[step];
    t.reg(23) = static_cast<BYTE>((t.reg(23) & 0xCF) | bw * 32);
    if (!t.write(23)) return false;
    BYTE open = 0;
    BYTE closed = 0;
    if (!t.setAndWrite(23, 0x1E, 0)) return false;
    t.delayMs(kFilterSettleMs);
    if (!readLevel(t, &open)) return false;
    if (!t.setAndWrite(23, 0x1E, kProbeCode)) return false;
    t.delayMs(kFilterSettleMs);
    if (!readLevel(t, &closed)) return false;
    if (open > closed + kFilterMargin) {
      bandwidth = bw;
      break;
    }
  }
  in.calibrationBandwidth = bandwidth;

  // The first code that cuts the tone by the margin, or the half step below it when that does.
  BYTE found = kCodeCount - 1;
  BYTE half = 0;
  BYTE cutReference = wideReference;
  for (BYTE c = 0; c < kCodeCount; ++c) {
    BYTE level = 0;
    if (!t.setAndWrite(23, 0x1E, c)) return false;
    t.delayMs(kFilterSettleMs);
    if (!readLevel(t, &level)) return false;
    if (c == 0 && !wide) cutReference = level;
    if (level + kFilterMargin >= cutReference) continue;
    found = c;
    if (c > 0) {
      t.setBits(23, 0x1E, c - 1u);
      t.setBits(23, 0x01, 1);
      if (!t.write(23)) return false;
      t.delayMs(kFilterSettleMs);
      BYTE below = 0;
      if (!readLevel(t, &below)) return false;
      if (below + kFilterMargin < cutReference) {
        found = static_cast<BYTE>(c - 1);
        half = 1;
      }
    }
    break;
  }
  *code = found;
  in.calibrationHalfStep = half;
  return true;
}

}  // namespace r850
