// The two records through which the demodulator library's integration layer drives a tuner: one
// for terrestrial and one for satellite reception. A tuner driver fills them with its address, the
// front end's I2C record and its function slots; a null slot is skipped by the caller.
//
// Results are the library's (sony_dmd.h). The slots run with the demodulator's repeater open.
#pragma once

#include "drivers/frontends/sony/sony_dmd.h"

struct SonyHelene;

struct TerrestrialTunerInterface {
  BYTE i2cAddress;
  SonyI2c* i2c;
  ULONG flags;
  ULONG frequencyKHz;  // of the current tune, 0 when none
  ULONG system;
  ULONG bandwidth;  // MHz
  ULONG (*Initialize)(TerrestrialTunerInterface* tuner);
  ULONG (*Tune)(TerrestrialTunerInterface* tuner, ULONG frequencyKHz, ULONG system, ULONG bandwidth);
  ULONG (*Sleep)(TerrestrialTunerInterface* tuner);
  ULONG (*Shutdown)(TerrestrialTunerInterface* tuner);
  ULONG (*ReadRfLevel)(TerrestrialTunerInterface* tuner, LONG* rfLevel);
  void* reserved;
  SonyHelene* helene;
};

struct SatelliteTunerInterface {
  BYTE i2cAddress;
  SonyI2c* i2c;
  ULONG flags;
  ULONG frequencyKHz;  // of the current tune, 0 when none
  ULONG system;
  ULONG symbolRateKsps;
  ULONG symbolRateLimitKsps;
  ULONG (*Initialize)(SatelliteTunerInterface* tuner);
  ULONG (*Tune)(SatelliteTunerInterface* tuner, ULONG frequencyKHz, ULONG system, ULONG symbolRateKsps);
  ULONG (*Sleep)(SatelliteTunerInterface* tuner);
  ULONG (*Shutdown)(SatelliteTunerInterface* tuner);
  ULONG (*AgcToRfLevel)(SatelliteTunerInterface* tuner, ULONG agc, LONG* rfLevel);
  SonyHelene* helene;
};
