/*
 * Keeps the stack's tuner record and answers for it without any bus traffic. SW_Init points the
 * record at its own L0 record and binds the code; the start, resume and FEF hooks then trace their
 * call and answer by that code, so one of the two binding calls must come first.
 */
#include "drivers/frontends/si2168b/silabs_ter_tuner.h"

#include "drivers/frontends/si2168b/si2168b_trace.h"

namespace {

INT answer(const SiLabs_TER_Tuner_Context* tuner) { return tuner->tunerCode == kSiLabsTerTunerCode ? 0 : -1; }

}  // namespace

INT SiLabs_TER_Tuner_SW_Init(SiLabs_TER_Tuner_Context* tuner, BYTE address) {
  tuner->i2c = &tuner->i2cObj;
  // Both pointers lead into this same record, so a copied or moved record would still use the old
  // one's i2cObj.
  tuner->i2cCopy = &tuner->i2cObj;
  L0_Init(tuner->i2c);
  L0_SetAddress(tuner->i2c, address, 0);
  tuner->fefOn = 0;
  return SiLabs_TER_Tuner_Bind(tuner, kSiLabsTerTunerCode, 0);
}

INT SiLabs_TER_Tuner_Bind(SiLabs_TER_Tuner_Context* tuner, ULONG tunerCode, ULONG tunerIndex) {
  tuner->tunerCode = tunerCode;
  tuner->tunerIndex = tunerIndex;
  return answer(tuner);
}

INT SiLabs_TER_Tuner_StartHook(SiLabs_TER_Tuner_Context* tuner) {
  Si2168B_Trace("(SiLabs_TER_Tuner_StartHook)");
  return answer(tuner);
}

INT SiLabs_TER_Tuner_ResumeHook(SiLabs_TER_Tuner_Context* tuner) {
  Si2168B_Trace("(SiLabs_TER_Tuner_ResumeHook)");
  return answer(tuner);
}

INT SiLabs_TER_Tuner_FefHook(SiLabs_TER_Tuner_Context* tuner, INT on) {
  Si2168B_Trace("(SiLabs_TER_Tuner_FefHook) %d", on);
  tuner->fefOn = on != 0 ? 1 : 0;
  return answer(tuner);
}

// Answers 0 whatever code is bound.
INT SiLabs_TER_Tuner_DTVTune(SiLabs_TER_Tuner_Context*, ULONG frequency, ULONG bandwidthMHz, INT mode) {
  Si2168B_Trace("(SiLabs_TER_Tuner_DTVTune) %u Hz, %u MHz, mode %d", static_cast<unsigned>(frequency),
                static_cast<unsigned>(bandwidthMHz), mode);
  return 0;
}
