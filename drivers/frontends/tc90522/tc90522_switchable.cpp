// The TC90522 operations that differ on the switchable single-tuner board: both halves set up at
// every initialisation, the preparation before a tune in place of the reset, the channel search
// and partial reception with their own values. Every other operation (lock, C/N, bit errors, TSID)
// is the common one, on the half the board's selector picks.
#include <span>

#include "drivers/boards/common/multituner.h"
#include "drivers/frontends/tc90522/tc90522.h"
#include "drivers/frontends/tc90522/tc90522_switchable_tables.h"

namespace tc90522::switchable {
namespace {

ULONG writeHalf(Demodulator* d, BYTE id, BYTE psk, BYTE reg, BYTE value) {
  return psk ? TC90522DemodulatorPSK_I2C_Write(d, id, reg, value) : TC90522DemodulatorOFDM_I2C_Write(d, id, reg, value);
}

// Writes the script in order; false at the first write that fails.
bool run(Demodulator* d, BYTE id, std::span<const HalfWrite> script) {
  for (const HalfWrite& w : script)
    if (!writeHalf(d, id, w.psk, w.reg, w.value)) return false;
  return true;
}

bool run(Demodulator* d, BYTE id, BYTE psk, std::span<const RegisterValue> script) {
  for (const RegisterValue& w : script)
    if (!writeHalf(d, id, psk, w.reg, w.value)) return false;
  return true;
}


}  // namespace
}  // namespace tc90522::switchable

// The search and partial-reception tables are named in full below: tc90522 has tables of the same
// names, and its sources may share a compilation unit with this one.
using namespace tc90522::switchable;

ULONG TC90522Switchable_Initialization(Demodulator* demodulator, BYTE TunerDeviceID) {
  if (!TC90522_ValidTunerId(TunerDeviceID)) return 0;
  return run(demodulator, TunerDeviceID, kInitialisation) ? 1 : 0;
}

ULONG TC90522Switchable_PrepareTune(Demodulator* demodulator, BYTE TunerDeviceID, BOOLEAN isdbs) {
  if (!TC90522_ValidTunerId(TunerDeviceID)) return 0;
  return run(demodulator, TunerDeviceID, isdbs ? std::span<const HalfWrite>(kPrepareIsdbS)
                                               : std::span<const HalfWrite>(kPrepareIsdbT))
             ? 1
             : 0;
}

ULONG TC90522Switchable_ChannelSearch(Demodulator* demodulator, BYTE TunerDeviceID, BOOLEAN isdbs) {
  if (!TC90522_ValidTunerId(TunerDeviceID)) return 0;
  MultiTuner_Delay(tc90522::kSearchSettleMs);
  return (isdbs ? run(demodulator, TunerDeviceID, kPsk, tc90522::kSearchPsk)
                : run(demodulator, TunerDeviceID, kOfdm, tc90522::switchable::kSearchOfdm))
             ? 1
             : 0;
}

ULONG TC90522Switchable_SetPartialReceiption(Demodulator* demodulator, BYTE TunerDeviceID, ULONG enable) {
  if (!TC90522_ValidTunerId(TunerDeviceID)) return 0;
  // A write that fails leaves the half in the other mode: say so.
  if (!run(demodulator, TunerDeviceID, kOfdm, tc90522::kPartialRestart)) return 0;
  return run(demodulator, TunerDeviceID, kOfdm,
             enable ? std::span<const tc90522::RegisterValue>(tc90522::switchable::kPartialOn)
                    : std::span<const tc90522::RegisterValue>(tc90522::switchable::kPartialOff))
             ? 1
             : 0;
}
