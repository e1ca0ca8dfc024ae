// ISDB-S: the stream by its TSID, start from idle, stop to idle, lock and C/N.
#include "drivers/frontends/sony/sony_dmd_isdbs.h"

#include <array>

#include "drivers/frontends/sony/sony_access.h"
#include "drivers/frontends/sony/sony_dmd_config.h"

using namespace sony_access;

namespace {

// The wanted stream: bank 0xC0, TSID high, TSID low, TSID type.
constexpr BYTE kBankTsid = 0xC0;
// First of three consecutive registers, 0xE9..0xEB, filled by one block write.
constexpr BYTE kRegTsid = 0xE9;
// Relative numbers therefore run from 0 to 7.
constexpr USHORT kRelativeNumbers = 8;  // streams on one carrier
// Status, bank 0xA0, 0x10..0x12.
constexpr BYTE kBankIsdbsStatus = 0xA0;
// Read as three bytes: index 0 is 0x10 and index 2 is 0x12, while the byte of 0x11 is ignored.
constexpr BYTE kRegIsdbsStatus = 0x10;
constexpr BYTE kStatus10Bit5 = 0x20;
// Decides sony_dmd_isdbs_CheckTuneLock; IsISDBSDmdLocked looks at the other bit, so the two can
// disagree.
constexpr BYTE kStatus12TuneLock = 0x40;
constexpr BYTE kStatus12DmdLock = 0x20;
// C/N, bank 0xA1, 0x10..0x12: 0x10 bit 0 valid, 13-bit value in 0x11 (high five bits) and 0x12.
constexpr BYTE kBankCn = 0xA1;
constexpr BYTE kRegCn = 0x10;

// The chip's C/N calibration: measurement value (strictly decreasing) and C/N in 1/1000 dB.
struct CnPoint {
  // A larger measurement means a poorer signal: 1455 stands for 0 dB and 20 for 20 dB.
  USHORT value;
  ULONG cnr;
};
// 0 to 17.6 dB in 0.1 dB steps, then the last fifteen points up to 20 dB.
constexpr USHORT kCnValuesByTenth[177] = {
    1455, 1431, 1406, 1383, 1360, 1337, 1314, 1292, 1270, 1249, 1228, 1206, 1185, 1164, 1143, 1123, 1103, 1084,
    1064, 1046, 1027, 1007, 988,  969,  950,  932,  914,  897,  879,  863,  846,  829,  813,  797,  781,  765,
    750,  735,  720,  706,  692,  678,  665,  652,  639,  626,  613,  601,  589,  577,  566,  555,  544,  533,
    522,  512,  502,  492,  482,  472,  463,  454,  444,  435,  426,  418,  409,  401,  393,  385,  377,  369,
    361,  353,  346,  339,  331,  324,  317,  311,  304,  298,  292,  286,  280,  274,  268,  263,  257,  252,
    247,  242,  236,  231,  226,  221,  216,  212,  207,  202,  198,  194,  190,  185,  181,  177,  174,  170,
    166,  163,  159,  155,  152,  149,  145,  142,  139,  136,  133,  130,  127,  124,  122,  119,  116,  114,
    111,  109,  107,  104,  102,  100,  97,   95,   93,   91,   89,   87,   85,   83,   81,   79,   78,   76,
    74,   73,   71,   69,   68,   66,   65,   63,   62,   60,   59,   58,   56,   55,   54,   52,   51,   50,
    49,   48,   47,   46,   45,   44,   43,   42,   41,   40,   39,   38,   37,   36,   35};
// These points carry their own C/N because their steps are uneven, 0.1 or 0.2 dB, so an index
// cannot give it.
constexpr CnPoint kCnTail[15] = {{34, 17800}, {33, 17900}, {32, 18000}, {31, 18200}, {30, 18300},
                                 {29, 18500}, {28, 18700}, {27, 18900}, {26, 19000}, {25, 19200},
                                 {24, 19300}, {23, 19500}, {22, 19700}, {21, 19900}, {20, 20000}};

// Joins both lists at compile time: index 56 becomes {502, 5600}, index 176 ends the even steps
// with {35, 17600}, and the tail fills 177 to 191.
constexpr std::array<CnPoint, 192> makeCnTable() {
  std::array<CnPoint, 192> table{};
  for (ULONG i = 0; i < 177; ++i) table[i] = {kCnValuesByTenth[i], 100 * i};
  for (ULONG i = 0; i < 15; ++i) table[177 + i] = kCnTail[i];
  return table;
}

// Equal neighbours fail too, since the search could then return either of two C/N values for one
// measurement.
constexpr bool strictlyDecreasing(const std::array<CnPoint, 192>& table) {
  for (std::size_t i = 1; i < table.size(); ++i)
    if (table[i].value >= table[i - 1].value) return false;
  return true;
}

constexpr std::array<CnPoint, 192> kCnTable = makeCnTable();
static_assert(strictlyDecreasing(kCnTable), "the bisection needs strictly decreasing values");

// Stops the stream while the demodulator keeps running, for a change of channel within ISDB-S.
constexpr Step kStopTsOutput[] = {{D, 0x00, 0xC3, 1, {0x01}}};

// Between the TS output set-up and the start flag: the chip's ISDB-S mode.
constexpr Step kStartBeforeFlag[] = {
    {C, 0x00, 0x17, 1, {0x0C}},
    {D, 0x00, 0x2D, 1, {0x00}},
    {D, kKeepBank, 0xA9, 1, {0x00}},
    {D, kKeepBank, 0x2C, 1, {0x01}},
    {C, kKeepBank, 0x28, 1, {0x31}},
    {D, kKeepBank, 0x4B, 1, {0x31}},
    {D, kKeepBank, 0x6A, 1, {0x00}},
    {C, kKeepBank, 0x18, 1, {0x00}},
    {D, 0x00, 0x20, 1, {0x01}},
    {D, kKeepBank, 0xCE, 2, {0x00, 0x00}},
    {D, 0xAE, 0x20, 3, {0x07, 0x37, 0x0A}},
};
constexpr BYTE kBankStartFlag = 0xA0;
// Written from option 44 at the start and cleared as the last step of a stop.
constexpr BYTE kRegStartFlag = 0xD7;
// The stop writes 0x1F to the same register before it floats the lines.
constexpr Step kStartAfterFlag[] = {{D, 0x00, 0x80, 1, {0x10}, 0x1F}};

constexpr Step kIsdbsStopBeforePins[] = {
    {D, 0x00, 0xC3, 1, {0x01}},
    {D, kKeepBank, 0x80, 1, {0x1F}, 0x1F},
};
// Goes back through the mode registers of kStartBeforeFlag in reverse order, from 0x18 to 0x17,
// with 0xFE added on the way. A register added to the start list may need its counterpart here.
constexpr Step kStopAfterPins[] = {
    {C, 0x00, 0x18, 1, {0x01}},
    {D, 0x00, 0x6A, 1, {0x11}},
    {D, kKeepBank, 0x4B, 1, {0x21}},
    {C, kKeepBank, 0x28, 1, {0x13}},
    {D, kKeepBank, 0xFE, 1, {0x01}},
    {D, kKeepBank, 0x2C, 1, {0x00}},
    {D, kKeepBank, 0xA9, 1, {0x00}},
    {D, kKeepBank, 0x2D, 1, {0x00}},
    {C, kKeepBank, 0x17, 1, {0x01}},
    {D, kBankStartFlag, kRegStartFlag, 1, {0x00}},
};

// Both fields are needed: a tune sets the system before the start has succeeded, so an idle record
// can already name ISDB-S.
bool activeIsdbs(const SonyDemodulator* dmd) {
  return dmd->state == kSonyStateActive && dmd->system == kSonySystemIsdbS;
}

// Sets up the output interface first and drives the data lines last, once the mode and the flag
// are written. The first failure ends the sequence, and the tune then leaves the state at idle.
ULONG startIsdbsFromIdle(SonyDemodulator* dmd) {
  ULONG result = sony_dmd_SetTsOutputMode(dmd, kSonySystemIsdbS);
  if (result != kSonyResultOk) return result;
  // Built here rather than as a constant because its byte comes from the record. It names its own
  // bank, as the list before it ends in bank 0xAE.
  const Step flag[] = {{D, kBankStartFlag, kRegStartFlag, 1, {BYTE(dmd->isdbsStartFlag == 1 ? 1 : 0)}}};
  result = runSteps(dmd, kStartBeforeFlag);
  if (result == kSonyResultOk) result = runSteps(dmd, flag);
  if (result == kSonyResultOk) result = runSteps(dmd, kStartAfterFlag);
  if (result == kSonyResultOk) result = sony_dmd_SetTsPinsHiZ(dmd, 0);
  return result;
}

// Floats the lines between the two lists, after the output is stopped and before the mode
// registers are put back.
ULONG stopIsdbsToIdle(SonyDemodulator* dmd) {
  ULONG result = runSteps(dmd, kIsdbsStopBeforePins);
  if (result == kSonyResultOk) result = sony_dmd_SetTsPinsHiZ(dmd, 1);
  if (result == kSonyResultOk) result = runSteps(dmd, kStopAfterPins);
  return result;
}

// The C/N of measurement value m: the calibration point with that value, or between two points
// the one with the larger value (the lower C/N).
ULONG cnrOf(ULONG m) {
  // Both ends are clamped, so a measurement of 0 gives 20 dB and anything from 1455 up gives 0 dB.
  // The search below relies on m lying strictly between the two ends.
  if (m >= kCnTable.front().value) return kCnTable.front().cnr;
  if (m <= kCnTable.back().value) return kCnTable.back().cnr;
  // Throughout the loop, the value at lo is above m and the value at hi is below it. For m = 1400
  // it closes in on indexes 2 (1406) and 3 (1383) and returns 200, that is 0.2 dB.
  std::size_t lo = 0, hi = kCnTable.size() - 1;
  while (hi - lo > 1) {
    const std::size_t k = (lo + hi) / 2;
    if (m == kCnTable[k].value) return kCnTable[k].cnr;
    // Values fall as the index rises, so a smaller m lies in the upper half.
    if (m < kCnTable[k].value) lo = k;
    else hi = k;
  }
  return m == kCnTable[hi].value ? kCnTable[hi].cnr : kCnTable[lo].cnr;
}

}  // namespace

// Does not look at the state, because the tune calls it both at idle and while ISDB-S runs.
ULONG sony_dmd_isdbs_SetTSID(SonyDemodulator* dmd, USHORT tsid, ULONG tsidType) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (tsidType == kSonyTsidTypeRelative && tsid >= kRelativeNumbers) return kSonyResultBadArgument;
  if (selectBank(dmd->i2c, dmd->demodAddress, kBankTsid) != kSonyResultOk) return kSonyResultI2cError;
  if (tsidType != kSonyTsidTypeId && tsidType != kSonyTsidTypeRelative) return kSonyResultBadArgument;
  // TSID 0x4010 by id is sent as 0x40, 0x10, 0x00; relative stream 3 as 0x00, 0x03, 0x01.
  const BYTE data[] = {BYTE(tsid >> 8), BYTE(tsid), BYTE(tsidType)};
  return asI2cError(writeBlock(dmd->i2c, dmd->demodAddress, kRegTsid, data, sizeof data));
}

// Takes one of three paths: a running ISDB-S gets just the new TSID and a stopped output, another
// running system is brought to idle first, and an idle chip goes through the full start.
ULONG sony_dmd_isdbs_Tune(SonyDemodulator* dmd, const ISDBSTuneParameter* param) {
  if (dmd == nullptr || param == nullptr) return kSonyResultBadArgument;
  if (dmd->state != kSonyStateIdle && dmd->state != kSonyStateActive) return kSonyResultWrongState;

  if (activeIsdbs(dmd)) {
    // Another stream or carrier on the running demodulator: the new TSID and the output off until
    // the soft reset that follows the tuner's tune.
    ULONG result = sony_dmd_isdbs_SetTSID(dmd, param->tsid, param->tsidType);
    if (result == kSonyResultOk) result = runSteps(dmd, kStopTsOutput);
    return result;
  }
  // Reached while active only with another system. A failed stop returns before the system code is
  // overwritten.
  if (dmd->state == kSonyStateActive) {
    const ULONG result = sony_dmd_Idle(dmd);  // stops ISDB-T first
    if (result != kSonyResultOk) return result;
  }
  dmd->system = kSonySystemIsdbS;
  ULONG result = sony_dmd_isdbs_SetTSID(dmd, param->tsid, param->tsidType);
  if (result == kSonyResultOk) result = startIsdbsFromIdle(dmd);
  if (result != kSonyResultOk) return result;  // still idle: the next tune starts again
  // Set last, so the lock and C/N monitors refuse to read until the whole start has succeeded.
  dmd->state = kSonyStateActive;
  return kSonyResultOk;
}

// At idle it succeeds without bus traffic. If the stop sequence fails, the state is not changed
// here and the error goes to the caller.
ULONG sony_dmd_isdbs_Stop(SonyDemodulator* dmd) {
  if (dmd == nullptr) return kSonyResultBadArgument;
  if (dmd->state != kSonyStateIdle && dmd->state != kSonyStateActive) return kSonyResultWrongState;
  if (activeIsdbs(dmd)) {
    const ULONG result = stopIsdbsToIdle(dmd);
    if (result != kSonyResultOk) return result;
  }
  dmd->state = kSonyStateIdle;
  return kSonyResultOk;
}

// Writes the three results, each 0 or 1, after the read has succeeded; on an error the caller's
// variables keep their old contents.
ULONG sony_dmd_isdbs_MonitorSyncStat(SonyDemodulator* dmd, BYTE* status10Bit5, BYTE* tuneLock, BYTE* dmdLock) {
  if (dmd == nullptr || status10Bit5 == nullptr || tuneLock == nullptr || dmdLock == nullptr)
    return kSonyResultBadArgument;
  if (!activeIsdbs(dmd)) return kSonyResultWrongState;
  BYTE status[3] = {};
  if (selectBank(dmd->i2c, dmd->demodAddress, kBankIsdbsStatus) != kSonyResultOk ||
      readRegister(dmd->i2c, dmd->demodAddress, kRegIsdbsStatus, status, sizeof status) != kSonyResultOk)
    return kSonyResultI2cError;
  *status10Bit5 = (status[0] & kStatus10Bit5) != 0 ? 1 : 0;
  *tuneLock = (status[2] & kStatus12TuneLock) != 0 ? 1 : 0;
  *dmdLock = (status[2] & kStatus12DmdLock) != 0 ? 1 : 0;
  return kSonyResultOk;
}

// Leaves the null and state checks to the monitor, whose codes pass through unchanged, so a result
// other than 0 does not always mean a lost lock.
ULONG IsISDBSDmdLocked(SonyDemodulator* dmd) {
  BYTE bit5 = 0, tuneLock = 0, dmdLock = 0;
  const ULONG result = sony_dmd_isdbs_MonitorSyncStat(dmd, &bit5, &tuneLock, &dmdLock);
  if (result != kSonyResultOk) return result;
  return dmdLock != 0 ? kSonyResultOk : kSonyResultNotReported;
}

// A missing lock is not an error here: the result is still kSonyResultOk, and a polling caller has
// to look at lockState.
ULONG sony_dmd_isdbs_CheckTuneLock(SonyDemodulator* dmd, ULONG* lockState) {
  if (dmd == nullptr || lockState == nullptr) return kSonyResultBadArgument;
  if (dmd->state != kSonyStateActive) return kSonyResultWrongState;
  BYTE bit5 = 0, tuneLock = 0, dmdLock = 0;
  const ULONG result = sony_dmd_isdbs_MonitorSyncStat(dmd, &bit5, &tuneLock, &dmdLock);
  if (result != kSonyResultOk) return result;
  // Satellite reception has no cannot-lock report: the wait runs to its limit.
  *lockState = tuneLock != 0 ? kSonyLockLocked : kSonyLockNotYet;
  return kSonyResultOk;
}

// Bytes 0x01, 0x02, 0x00 give the measurement 512 and so 5500, which is 5.5 dB. The mask drops the
// top three bits of the second byte, which are not part of the number.
ULONG sony_dmd_isdbs_MonitorCNR(SonyDemodulator* dmd, ULONG* cnr) {
  if (dmd == nullptr || cnr == nullptr) return kSonyResultBadArgument;
  if (!activeIsdbs(dmd)) return kSonyResultWrongState;
  BYTE data[3] = {};
  if (selectBank(dmd->i2c, dmd->demodAddress, kBankCn) != kSonyResultOk ||
      readRegister(dmd->i2c, dmd->demodAddress, kRegCn, data, sizeof data) != kSonyResultOk)
    return kSonyResultI2cError;
  // Without the valid bit the other two bytes are not used and *cnr is left alone.
  if ((data[0] & 0x01) == 0) return kSonyResultNotReported;
  *cnr = cnrOf(ULONG{data[1] & 0x1Fu} << 8 | data[2]);
  return kSonyResultOk;
}
