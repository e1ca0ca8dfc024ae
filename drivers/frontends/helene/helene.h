// The HELENE tuner: one chip for terrestrial and satellite reception, hanging behind its
// demodulator's I2C repeater at address 0xC0 on the five-stream board.
//
// The driver fills the two tuner interfaces of the demodulator library's integration layer
// (sony_tuner.h), initialises the chip, tunes it in either band and puts it to sleep. Every access
// goes through the front end's SonyI2c record with the tuner's own address; the caller opens the
// repeater around each call. Results are the demodulator library's: 0 done, 1 bad argument, 2 I2C
// failure, 3 wrong state, 4 the chip reports a failure at initialisation, 7 frequency out of
// range, 8 unsupported chip or configuration.
//
// Only crystal selector 0 with configuration flags 0 is supported; others are refused with 8.
#pragma once

#include "drivers/frontends/sony/sony_dmd.h"
#include "drivers/frontends/sony/sony_tuner.h"

inline constexpr BYTE kHeleneI2cAddress = 0xC0;

// Tuner states.
inline constexpr ULONG kHeleneStateCreated = 0;
inline constexpr ULONG kHeleneStateSleep = 1;
inline constexpr ULONG kHeleneStateTerrestrial = 2;
inline constexpr ULONG kHeleneStateSatellite = 3;

// Tuner modes: 1..28 terrestrial (rows of the mode table), 29..31 satellite.
inline constexpr ULONG kHeleneModeIsdbt6 = 11;
inline constexpr ULONG kHeleneModeIsdbs = 29;
inline constexpr ULONG kHeleneFirstTerrestrialMode = 1;
inline constexpr ULONG kHeleneLastTerrestrialMode = 28;
inline constexpr ULONG kHeleneFirstSatelliteMode = 29;
inline constexpr ULONG kHeleneLastSatelliteMode = 31;
inline constexpr int kHeleneModeColumns = 13;

// Configuration flags the chip's options hang on (only 0 is supported).
inline constexpr ULONG kHeleneFlagNoSettingBytes = 0x80000000;  // bit 31
inline constexpr ULONG kHeleneFlagBit30 = 0x40000000;

struct HeleneModeRow {
  BYTE c[kHeleneModeColumns];
};

struct SonyHelene {
  ULONG xtalSelector;  // 0..3; this system uses 0
  BYTE i2cAddress;
  SonyI2c* i2c;
  ULONG flags;
  ULONG state;
  ULONG frequencyKHz;    // satellite: a multiple of 4 kHz
  ULONG mode;
  ULONG symbolRateKsps;  // satellite only, else 0
  BYTE satelliteOption;  // read by the satellite tune; 0 here
  const HeleneModeRow* modeTable;  // modes 0..28
  BYTE settingBytes[2];
  ULONG reserved;
};

ULONG sony_tuner_helene_Create(TerrestrialTunerInterface* terrestrial, SatelliteTunerInterface* satellite,
                               ULONG xtalSelector, BYTE i2cAddress, SonyI2c* i2c, ULONG flags, SonyHelene* helene);
ULONG sony_tuner_helene_CreateCore(SonyHelene* helene, ULONG xtalSelector, BYTE i2cAddress, SonyI2c* i2c,
                                   ULONG flags);

// The terrestrial interface initialises the chip; the satellite one only clears its own record.
ULONG sony_tuner_helene_terr_Initialize(TerrestrialTunerInterface* tuner);
ULONG sony_tuner_helene_terr_Tune(TerrestrialTunerInterface* tuner, ULONG frequencyKHz, ULONG system,
                                  ULONG bandwidth);
ULONG sony_tuner_helene_sat_Initialize(SatelliteTunerInterface* tuner);
ULONG sony_tuner_helene_sat_Tune(SatelliteTunerInterface* tuner, ULONG frequencyKHz, ULONG system,
                                 ULONG symbolRateKsps);
// Puts the chip to sleep from either band; the Sleep and Shutdown slots of both interfaces.
ULONG sony_tuner_helene_Sleep(TerrestrialTunerInterface* tuner);
ULONG sony_tuner_helene_Sleep(SatelliteTunerInterface* tuner);

// The mode a (system, bandwidth) or satellite system tunes in; 1 when there is none.
ULONG sony_tuner_helene_TerrestrialMode(ULONG system, ULONG bandwidth, ULONG* mode);
ULONG sony_tuner_helene_SatelliteMode(ULONG system, ULONG* mode);

// The chip-level steps under the interfaces, by mode.
ULONG sony_tuner_helene_ChipInitialize(SonyHelene* helene);
ULONG sony_tuner_helene_TerrestrialTune(SonyHelene* helene, ULONG frequencyKHz, ULONG mode);
ULONG sony_tuner_helene_TerrestrialTuneEnd(SonyHelene* helene);
ULONG sony_tuner_helene_SatelliteTune(SonyHelene* helene, ULONG frequencyKHz, ULONG mode, ULONG symbolRateKsps);
ULONG sony_tuner_helene_ChipSleep(SonyHelene* helene);
