/*
 * Drives a Si2168B front end through calls that take the API's own codes, translate them by lookup
 * table and pass them to the L2 and L1 layers. Until SiLabs_API_SW_Init or
 * SiLabs_API_Frontend_Chip has set the chip code, the SiLabs_API calls for switching, locking and
 * status refuse the front end. The standard stored in the front end links these calls: a switch
 * sets it, a lock request compares against it, and a status read that finds a lock updates it. A
 * status read clears the selected groups, runs the commands and translates the replies held in the
 * shared rsp record. Detection needs no front end, only an I2C context.
 */
#include "drivers/frontends/si2168b/silabs_api.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "drivers/frontends/si2168b/si2168b_properties.h"
#include "drivers/frontends/si2168b/si2168b_trace.h"

namespace {

// ---- Code translations, one table per direction, rows as the chip's documentation lists them.
struct CodePair {
  INT from;
  INT to;
};
// The two directions are not exact inverses: API code 4 goes out as 100, but 100 has no row in the
// table below and would come back as -1. A new standard needs a row in both tables to survive the
// round trip.
constexpr CodePair kStandardToChip[] = {{0, 2}, {1, 3}, {4, 100}, {5, 7}, {7, 1}};
constexpr CodePair kStandardFromChip[] = {{1, 7}, {2, 0}, {3, 1}, {7, 5}};
// Here -1 is a listed input that maps to chip code 0. It differs from an unlisted constellation,
// such as 6, for which the lookup itself returns -1.
constexpr CodePair kConstellationToChip[] = {{-1, 0}, {0, 7}, {1, 8}, {2, 9}, {3, 10}, {4, 11}, {5, 3}};
constexpr CodePair kConstellationFromChip[] = {{3, 5}, {7, 0}, {8, 1}, {9, 2}, {10, 3}, {11, 4}};
constexpr CodePair kStreamToChip[] = {{0, 0}, {1, 1}};
constexpr CodePair kStreamFromChip[] = {{0, 0}, {1, 1}};
constexpr CodePair kFftFromChip[] = {{11, 0}, {12, 1}, {13, 2}, {14, 3}, {15, 4}};
constexpr CodePair kGuardIntervalFromChip[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}};
// The gaps matter: chip codes 6, 8, 9 and 11 have no row and are reported as -1, so the table
// cannot be replaced by an offset.
constexpr CodePair kCodeRateFromChip[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {7, 5}, {10, 8}, {12, 10}, {13, 11}};
constexpr CodePair kHierarchyFromChip[] = {{1, 0}, {2, 1}, {3, 2}, {5, 3}};
constexpr CodePair kPilotPatternFromChip[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}};
constexpr CodePair kT2VersionFromChip[] = {{0, 111}, {1, 121}, {2, 131}};

// The switch has no default, which lets a compiler warn when a new enumerator lacks its case. A
// value outside the enumeration gets an empty span, and the lookup then ends in -1.
std::span<const CodePair> tableOf(SiLabs_CodeTable table) {
  switch (table) {
    case SiLabs_CodeTable::kStandardToChip: return kStandardToChip;
    case SiLabs_CodeTable::kStandardFromChip: return kStandardFromChip;
    case SiLabs_CodeTable::kConstellationToChip: return kConstellationToChip;
    case SiLabs_CodeTable::kConstellationFromChip: return kConstellationFromChip;
    case SiLabs_CodeTable::kStreamToChip: return kStreamToChip;
    case SiLabs_CodeTable::kStreamFromChip: return kStreamFromChip;
    case SiLabs_CodeTable::kFftFromChip: return kFftFromChip;
    case SiLabs_CodeTable::kGuardIntervalFromChip: return kGuardIntervalFromChip;
    case SiLabs_CodeTable::kCodeRateFromChip: return kCodeRateFromChip;
    case SiLabs_CodeTable::kHierarchyFromChip: return kHierarchyFromChip;
    case SiLabs_CodeTable::kPilotPatternFromChip: return kPilotPatternFromChip;
    case SiLabs_CodeTable::kT2VersionFromChip: return kT2VersionFromChip;
  }
  return {};
}

INT translate(SiLabs_CodeTable table, INT code) { return SiLabs_TranslateCode(table, code); }
// A status field of unsigned type takes an unknown chip code as -1, as the API reports it.
ULONG translated(SiLabs_CodeTable table, INT code) { return static_cast<ULONG>(SiLabs_TranslateCode(table, code)); }

// ---- The clock input codes of the status, by the clock mode in force.
struct ClockRow {
  INT clockMode;
  ULONG inputCode;
};
constexpr ClockRow kClockInputs[] = {{575, 33}, {1536, 34}, {3328, 32}};

// Not the inverse of SiLabs_API_SetTerClock: input 33 there selects mode 1536, which is reported
// here as 34. A mode without a row gives 0.
ULONG clockInputOf(INT clockMode) {
  for (const ClockRow& row : kClockInputs)
    if (row.clockMode == clockMode) return row.inputCode;
  return 0;
}

// The pin and loop-mode codes that the FEF and AGC set-ups turn into the commands' 2..5.
INT pinCode(INT signal) { return signal >= 10 && signal <= 13 ? signal - 8 : 1; }

constexpr ULONG kNoErrorCount = 65535;
constexpr ULONG kSelectPlpSettleMs = 300;
constexpr INT kPartNumberBase = 2100;

// The guard at the head of the public calls. Its failure value differs by call: some return 0
// because nonzero means success, others return -1 because 0 is their success.
bool isSi2168B(const SiLabs_FrontEnd* front_end) { return front_end->chip == kSiLabsChipSi2168B; }

Si2168B_FrontEnd* l2Of(SiLabs_FrontEnd* front_end) { return &front_end->Si2168B_FE_Obj; }
Si2168B_Api* apiOf(SiLabs_FrontEnd* front_end) { return &front_end->Si2168B_FE_Obj.demod; }

// The mantissa counts tenths: mantissa 25 with exponent 6 is 25 / 10 / 10^6 = 2.5e-6.
double errorRate(BYTE mantissa, BYTE exponent) { return mantissa / 10.0 / std::pow(10.0, exponent); }

// One error-rate measurement into its status fields; stored only when the chip gives an exponent.
void storeRate(BYTE error, BYTE mantissa, BYTE exponent, double& rate, INT& mant, INT& exp) {
  // Leaving early keeps what clearForSelection put there, so a mantissa of -1 still means "not
  // measured" to later readers. For mantissa 25 and exponent 6 the fields become 2.5e-6, 25 and 5;
  // the stored exponent is one less than the chip's.
  if (error != NO_Si2168B_ERROR || exponent == 0) return;
  rate = errorRate(mantissa, exponent);
  mant = mantissa;
  exp = exponent - 1;
}

// Resets only the groups named in the selection; fields of other groups keep whatever the caller's
// record held. The values mark missing data until a command replaces them, so this must run before
// the first reply is stored.
void clearForSelection(SiLabs_FrontEndStatus* s, ULONG selection) {
  if (selection & kSiLabsStatusCommon) {
    s->lock_a = 0;
    s->lock_b = 0;
    s->error_count = kNoErrorCount;
    s->ts_bit_rate = 0;
    s->ts_clock = 0;
  }
  if (selection & kSiLabsStatusLevels) {
    s->rf_level = 0;
    s->agc_level = 0;
  }
  if (selection & kSiLabsStatusRates) {
    s->rate_b = s->rate_c = s->rate_d = 0;
    // -1 cannot come from the chip's unsigned byte, so it tells SiLabs_EstimateCableIndicators
    // that no rate was measured. A zero could not do that, since it is a possible mantissa.
    s->rate_b_mant = s->rate_c_mant = s->rate_d_mant = -1;
    s->rate_b_exp = s->rate_c_exp = s->rate_d_exp = 0;
  }
  if (selection & kSiLabsStatusStandard) {
    s->c_n = 0;
    s->c_n_100 = 0;
    s->freq_offset = 0;
    s->timing_offset = 0;
    s->bandwidth_Hz = 0;
    s->stream = 0;
    s->fft_mode = 0;
    s->guard_interval = 0;
    s->constellation = 0;
    s->symbol_rate = 0;
    s->code_rate_hp = 0;
    s->code_rate_lp = 0;
    s->hierarchy = 0;
    s->spectral_inversion = 0;
    s->code_rate = -1;
    s->identifier = 0;
    s->tx_mode = s->rotated = s->short_frame = s->t2_mode = 0;
    s->bw_ext = 0;
    s->fef = 0;
    s->pilot_pattern = 0;
    s->t2_version = -1;
    s->num_plp = -1;
    s->plp_id = 0;
    s->tx_id_b6 = 0;
  }
  if (selection & kSiLabsStatusIndicators) {
    // Both indicators must still be -1 when SiLabs_EstimateCableIndicators runs, because that is
    // its sign that the chip supplied none. Si2168B_L2_DemodStatus turns a leftover -1 into 0 only
    // afterwards.
    s->indicator1 = -1;
    s->indicator2 = -1;
  }
}

void fillCn(SiLabs_FrontEndStatus* s, BYTE quarterDb) {
  // The chip's unit is a quarter of a dB: a reading of 90 gives c_n 22.5 and c_n_100 2250.
  s->c_n = quarterDb * 0.25;
  s->c_n_100 = static_cast<ULONG>(quarterDb) * 25;
}

// The standard's own status (selection bit 3); false when a command failed.
bool readStandardStatus(Si2168B_Api* api, SiLabs_FrontEndStatus* s) {
  const Si2168B_Rsp& rsp = api->rsp;
  // Taken from the property record, not measured, so it shows the configured bandwidth: bw 8
  // becomes 8000000. It is filled in before the standard is looked at, so an unknown standard gets
  // it too.
  s->bandwidth_Hz = static_cast<ULONG>(api->prop.dd_mode.bw) * 1000000;
  switch (s->standard) {
    case kSiLabsStandardDvbt: {
      // Both commands must succeed before anything is copied, so a failure leaves the remaining
      // fields as they were cleared. The code reads both replies after the second command and thus
      // relies on rsp holding them side by side.
      if (Si2168B_L1_DVBT_STATUS(api, 0) != NO_Si2168B_ERROR) return false;
      if (Si2168B_L1_DVBT_TPS_EXTRA(api) != NO_Si2168B_ERROR) return false;
      const auto& t = rsp.dvbt_status;
      s->lock_a = t.state_flags[0];
      s->lock_b = t.state_flags[1];
      fillCn(s, t.cnr);
      s->freq_offset = t.afc_freq;
      s->timing_offset = t.timing_offset;
      // The stream is the one requested through the hierarchy property; the fields around it come
      // from the chip's reply.
      s->stream = translated(SiLabs_CodeTable::kStreamFromChip, api->prop.dvbt_hierarchy.stream);
      s->fft_mode = translated(SiLabs_CodeTable::kFftFromChip, t.fft_mode);
      s->guard_interval = translated(SiLabs_CodeTable::kGuardIntervalFromChip, t.guard_int);
      s->constellation = translated(SiLabs_CodeTable::kConstellationFromChip, t.constellation);
      s->symbol_rate = 0;
      s->code_rate_hp = translated(SiLabs_CodeTable::kCodeRateFromChip, t.rate_hp);
      s->code_rate_lp = translated(SiLabs_CodeTable::kCodeRateFromChip, t.rate_lp);
      s->hierarchy = translated(SiLabs_CodeTable::kHierarchyFromChip, t.hierarchy);
      s->spectral_inversion = t.sp_inv;
      s->identifier = static_cast<USHORT>(rsp.dvbt_tps_extra.cell_id);
      return true;
    }
    case kSiLabsStandardDvbt2: {
      if (Si2168B_L1_DVBT2_STATUS(api, 0) != NO_Si2168B_ERROR) return false;
      if (Si2168B_L1_DVBT2_TX_ID(api) != NO_Si2168B_ERROR) return false;
      const auto& t = rsp.dvbt2_status;
      s->lock_a = t.state_flags[0];
      s->lock_b = t.state_flags[1];
      fillCn(s, t.cnr);
      s->freq_offset = t.afc_freq;
      s->timing_offset = t.timing_offset;
      s->stream = 0;
      s->fft_mode = translated(SiLabs_CodeTable::kFftFromChip, t.fft_mode);
      s->guard_interval = translated(SiLabs_CodeTable::kGuardIntervalFromChip, t.guard_int);
      s->constellation = translated(SiLabs_CodeTable::kConstellationFromChip, t.constellation);
      s->symbol_rate = 0;
      s->spectral_inversion = t.sp_inv;
      s->code_rate = translate(SiLabs_CodeTable::kCodeRateFromChip, t.code_rate);
      s->identifier = rsp.dvbt2_tx_id.cell_id;
      s->tx_mode = t.tx_mode;
      s->rotated = t.rotated;
      s->short_frame = t.short_frame;
      s->t2_mode = t.t2_mode;
      s->bw_ext = t.bw_ext;
      s->fef = t.fef;
      s->pilot_pattern = translated(SiLabs_CodeTable::kPilotPatternFromChip, t.pilot_pattern);
      s->t2_version = translate(SiLabs_CodeTable::kT2VersionFromChip, t.t2_version);
      s->num_plp = t.num_plp;
      s->plp_id = t.plp_id;
      s->tx_id_b6 = rsp.dvbt2_tx_id.b6;
      return true;
    }
    case kSiLabsStandardDvbc: {
      if (Si2168B_L1_DVBC_STATUS(api, 0) != NO_Si2168B_ERROR) return false;
      const auto& c = rsp.dvbc_status;
      s->lock_a = c.state_flags[0];
      s->lock_b = c.state_flags[1];
      fillCn(s, c.cnr);
      s->freq_offset = c.afc_freq;
      s->timing_offset = c.timing_offset;
      s->constellation = translated(SiLabs_CodeTable::kConstellationFromChip, c.constellation);
      // The property holds thousands of symbols per second, so a rate of 6900 is reported as
      // 6900000. Like the bandwidth, it is the configured value and not a measured one.
      s->symbol_rate = static_cast<ULONG>(api->prop.dvbc_symbol_rate.rate) * 1000;
      s->spectral_inversion = c.sp_inv;
      return true;
    }
    case kSiLabsStandardMcns: {
      if (Si2168B_L1_MCNS_STATUS(api, 0) != NO_Si2168B_ERROR) return false;
      const auto& c = rsp.mcns_status;
      s->lock_a = c.state_flags[0];
      s->lock_b = c.state_flags[1];
      fillCn(s, c.cnr);
      s->freq_offset = c.afc_freq;
      s->timing_offset = c.timing_offset;
      s->constellation = translated(SiLabs_CodeTable::kConstellationFromChip, c.constellation);
      s->symbol_rate = static_cast<ULONG>(api->prop.mcns_symbol_rate.rate) * 1000;
      s->spectral_inversion = c.sp_inv;
      return true;
    }
    // A standard without a status command of its own is no failure. Only the bandwidth has been
    // set, and the lock fields are untouched, which is why the caller checks the standard before
    // using lock_b.
    default: return true;
  }
}

// The probe's wait for clear-to-send: reads `length` bytes until the first shows CTS, a read fails
// or the probe's time, counted from `start`, runs out.
bool probeWaitForCts(L0_I2cContext* i2c, INT length, BYTE* response, ULONG start) {
  // The time limit is shared by the whole probe, so once it is used up the loop body never runs
  // and the response stays unwritten. Callers may look at the response only when the result is
  // true.
  while (L0_SystemTime() - start < kSiLabsProbeCtsTimeoutMs) {
    if (L0_ReadResponse(i2c, length, response) != length) return false;
    // Bit 7 of the first byte is the clear-to-send flag. Each pass reads the full length again, so
    // the bytes returned belong to the same read that showed the flag.
    if (response[0] & 0x80) return true;
  }
  return false;
}

}  // namespace

// A linear search in which the first matching row wins. The -1 for an unlisted code is passed on
// as it is, both into the L2 calls and, converted to unsigned, into status fields.
INT SiLabs_TranslateCode(SiLabs_CodeTable table, INT code) {
  for (const CodePair& pair : tableOf(table))
    if (pair.from == code) return pair.to;
  return -1;
}

INT SiLabs_API_Frontend_Chip(SiLabs_FrontEnd* front_end, ULONG chip) {
  front_end->chip = chip;
  return static_cast<INT>(chip);
}

// Accepts a front end whose chip is still 0 or already the Si2168B. The chip code is written only
// after the L2 initialisation succeeds, so a failed first attempt leaves the front end refused by
// the other calls.
INT SiLabs_API_SW_Init(SiLabs_FrontEnd* front_end, INT demodAdd, INT code2, INT code3) {
  if (front_end->chip != 0 && !isSi2168B(front_end)) return 0;
  // Packs three codes with code2 above code3: demodAdd 0xC8, code2 0x14 and code3 0x01 give
  // 0x1401C8. The fields stay apart only while demodAdd and code3 fit in eight bits.
  front_end->config_code = static_cast<ULONG>(demodAdd) | static_cast<ULONG>(code2) << 16 |
                           static_cast<ULONG>(code3) << 8;
  // With no standard recorded, the first SiLabs_API_LockToCarrier finds a mismatch and performs
  // the switch.
  front_end->standard = kSiLabsStandardUnset;
  // This pointer refers to a member of the same structure, so a front end copied or moved after
  // this call would still point into the old one.
  front_end->Si2168B_FE = l2Of(front_end);
  if (!Si2168B_L2_SW_Init(l2Of(front_end), static_cast<BYTE>(demodAdd), static_cast<BYTE>(code2), front_end)) {
    Si2168B_Trace("(SiLabs_API_SW_Init) Si2168B_L2_SW_Init failed !");
    return 0;
  }
  front_end->chip = kSiLabsChipSi2168B;
  return 1;
}

// Only records the clock settings in the API context; no command is sent here. Input 33 selects
// mode 1536, 44 selects 3328, and every other input falls back to 575.
INT SiLabs_API_SetTerClock(SiLabs_FrontEnd* front_end, INT clock_source, INT clock_input, INT clock_freq,
                           INT clock_control) {
  if (!isSi2168B(front_end)) return -1;
  Si2168B_Api* api = apiOf(front_end);
  api->tunerTerClock = clock_source;
  api->tunerTerClockMode = clock_input == 33 ? 1536 : clock_input == 44 ? 3328 : 575;
  api->tunerTerClockFreq = clock_freq;
  api->tunerTerClockControl = clock_control;
  return 0;
}

// Prepares the FEF fields without sending a command. Mode 1 with pin 11 and level 1 gives flag 3
// and inversion 0. Modes other than 1 zero the signal and level, and these then come out as flag 1
// and inversion 1.
INT SiLabs_API_TER_FEF_Config(SiLabs_FrontEnd* front_end, INT fef_mode, INT fef_pin, INT fef_level) {
  if (!isSi2168B(front_end)) return -1;
  Si2168B_Api* api = apiOf(front_end);
  if (fef_mode == 1) {
    api->fefMode = 1;
    api->fefSignal = fef_pin;
    api->fefLevel = fef_level;
  } else if (fef_mode == 2) {
    api->fefMode = 2;
    api->fefSignal = 0;
    api->fefLevel = 0;
  } else {
    api->fefMode = 0;
    api->fefSignal = 0;
    api->fefLevel = 0;
  }
  api->cmd.dvbt2_fef.fef_tuner_flag = static_cast<BYTE>(pinCode(api->fefSignal));
  api->cmd.dvbt2_fef.fef_tuner_flag_inv = api->fefLevel != 0 ? 0 : 1;
  return 0;
}

// Prepares the AGC command fields without sending them. A mode of 12 becomes 4, and one outside 10
// to 13, including 0, becomes 1. terAgc is set as soon as either mode is nonzero.
// Si2168B_L2_DemodStatus later passes the inversions stored here when it reads the levels.
INT SiLabs_API_SetTerAgc(SiLabs_FrontEnd* front_end, INT agc1_mode, INT agc2_mode, INT agc1_inversion,
                         INT agc2_inversion) {
  if (!isSi2168B(front_end)) return -1;
  Si2168B_Api* api = apiOf(front_end);
  auto& agc = api->cmd.dd_ext_agc_ter;
  agc.agc_1_mode = static_cast<BYTE>(pinCode(agc1_mode));
  agc.agc_1_inv = agc1_inversion != 0 ? 1 : 0;
  agc.agc_2_mode = static_cast<BYTE>(pinCode(agc2_mode));
  agc.agc_2_inv = agc2_inversion != 0 ? 1 : 0;
  api->terAgc = agc1_mode != 0 || agc2_mode != 0 ? 1 : 0;
  return 0;
}

INT SiLabs_API_HW_Connect(SiLabs_FrontEnd* front_end, INT connection_mode) {
  if (!isSi2168B(front_end)) return 0;
  Si2168B_FrontEnd* l2 = l2Of(front_end);
  L0_Connect(&l2->demod.i2c, connection_mode);
  L0_Connect(&l2->tuner_ter.i2cObj, connection_mode);
  return 1;
}

// Parallel and GPIF send their pin shapes before the mode property, so the shapes are written by
// the time the mode changes. An unlisted mode selects tristate and returns 0. Otherwise the return
// value echoes ts_mode and says nothing about the result of the property writes.
INT SiLabs_API_TS_Mode(SiLabs_FrontEnd* front_end, INT ts_mode) {
  if (!isSi2168B(front_end)) return -1;
  Si2168B_Api* api = apiOf(front_end);
  auto& par = api->prop.dd_ts_setup_par;
  BYTE mode = Si2168B_DD_TS_MODE_TRISTATE;
  INT result = ts_mode;
  switch (ts_mode) {
    case kSiLabsTsTristate: mode = Si2168B_DD_TS_MODE_TRISTATE; break;
    case kSiLabsTsSerial: mode = Si2168B_DD_TS_MODE_SERIAL; break;
    case kSiLabsTsParallel:
      par.ts_data_shape = 2;
      par.ts_clk_shape = 2;
      Si2168B_SetProperty(api, Si2168B_DD_TS_SETUP_PAR_PROP);
      mode = Si2168B_DD_TS_MODE_PARALLEL;
      break;
    case kSiLabsTsGpif:
      // 7 in the record; the two-bit fields carry 3.
      par.ts_data_shape = 7;
      par.ts_clk_shape = 7;
      Si2168B_SetProperty(api, Si2168B_DD_TS_SETUP_PAR_PROP);
      mode = Si2168B_DD_TS_MODE_GPIF;
      break;
    case kSiLabsTsOff: mode = Si2168B_DD_TS_MODE_OFF; break;
    default: result = 0; break;
  }
  api->prop.dd_ts_mode.mode = mode;
  Si2168B_SetProperty(api, Si2168B_DD_TS_MODE_PROP);
  return result;
}

// The front end takes over the new standard only on success. After a failure it keeps the old one,
// so a lock request for the new standard still sees a mismatch and tries the switch again. init_ok
// mirrors the latest result either way.
INT SiLabs_API_switch_to_standard(SiLabs_FrontEnd* front_end, INT standard, BYTE force_full_init) {
  if (!isSi2168B(front_end)) return 0;
  const INT chipStandard = translate(SiLabs_CodeTable::kStandardToChip, standard);
  const INT result = Si2168B_L2_switch_to_standard(l2Of(front_end), chipStandard, force_full_init);
  front_end->init_ok = static_cast<ULONG>(result);
  if (result) front_end->standard = standard;
  else Si2168B_Trace("(SiLabs_API_switch_to_standard) switch to standard %d failed !", standard);
  return result;
}

// Switches first when the requested standard differs from the stored one, without forcing a full
// initialisation. The stored standard may have been changed by a status read that found another
// signal locked. The three unnamed arguments are ignored.
INT SiLabs_API_LockToCarrier(SiLabs_FrontEnd* front_end, INT standard, INT freq, INT bandwidth_Hz, INT stream,
                             ULONG symbol_rate_bps, INT constellation, INT, INT, INT, INT plp_id, INT T2_lock_mode) {
  if (!isSi2168B(front_end)) return 0;
  if (front_end->standard != standard && !SiLabs_API_switch_to_standard(front_end, standard, 0)) return 0;
  return Si2168B_L2_lock_to_carrier(l2Of(front_end), translate(SiLabs_CodeTable::kStandardToChip, standard), freq,
                                    bandwidth_Hz, translate(SiLabs_CodeTable::kStreamToChip, stream),
                                    symbol_rate_bps, translate(SiLabs_CodeTable::kConstellationToChip, constellation),
                                    plp_id, T2_lock_mode);
}

// A selection of 0 means all groups. When neither levels nor tuner are asked for, the demodulator
// is read whatever the stored standard; otherwise that standard decides which parts are read. For
// code 4 only the tuner call is made, so the demodulator fields of the record are not even
// cleared.
INT SiLabs_API_FE_status_selection(SiLabs_FrontEnd* front_end, SiLabs_FrontEndStatus* status, ULONG selection) {
  if (!isSi2168B(front_end)) return 0;
  if (selection == 0) selection = kSiLabsStatusAll;
  if ((selection & (kSiLabsStatusLevels | kSiLabsStatusTuner)) == 0) {
    Si2168B_L2_DemodStatus(front_end, status, selection);
    return 1;
  }
  switch (front_end->standard) {
    case kSiLabsStandardNone: status->standard = kSiLabsStandardNone; return 0;
    case 4: Si2168B_L2_TunerStatus(front_end, status); return 1;
    case 0: case 1: case 5: case 7: case 8:
      Si2168B_L2_TunerStatus(front_end, status);
      Si2168B_L2_DemodStatus(front_end, status, selection);
      return 1;
    case 2: case 3: case 6: Si2168B_L2_DemodStatus(front_end, status, selection); return 1;
    default: return 0;  // -1 after the software initialisation: nothing to read yet
  }
}

INT Si2168B_L2_TunerStatus(SiLabs_FrontEnd* front_end, SiLabs_FrontEndStatus*) {
  Si2168B_FrontEnd* l2 = l2Of(front_end);
  Si2168B_L2_GateOn(l2);
  Si2168B_L2_GateOff(l2);
  return 1;
}

INT Si2168B_L2_DemodStatus(SiLabs_FrontEnd* front_end, SiLabs_FrontEndStatus* status, ULONG selection) {
  Si2168B_FrontEnd* l2 = l2Of(front_end);
  Si2168B_Api* api = &l2->demod;
  clearForSelection(status, selection);
  if (front_end->standard == kSiLabsStandardNone) {
    status->standard = kSiLabsStandardNone;
    return 1;
  }
  status->clock_mode = clockInputOf(api->tunerTerClockMode);

  // A reference, not a copy: after Si2168B_L1_DD_STATUS it shows the new reply. If the common
  // group is not selected, it still shows the reply of an earlier read, and the standard and lock
  // below are then taken from that.
  const auto& common = api->rsp.dd_status;
  if (selection & kSiLabsStatusCommon) {
    if (Si2168B_L1_DD_STATUS(api, 0) != NO_Si2168B_ERROR) return 0;
    status->lock_a = common.state_flags[0];
    status->lock_b = common.state_flags[1];
    // The chip reports rate and clock in units of ten: a reading of 2400 is stored as 24000.
    status->ts_bit_rate = static_cast<ULONG>(common.ts_bit_rate) * 10;
    status->ts_clock = static_cast<ULONG>(common.ts_clk_freq) * 10;
    // The count is requested only while the second lock flag is set. Without lock, or if the
    // command fails, error_count stays at 65535 from clearForSelection.
    if (common.state_flags[1] && Si2168B_L1_DD_ERROR_COUNT(api, 0) == NO_Si2168B_ERROR)
      status->error_count = api->rsp.dd_error_count.count;
  }
  status->standard = translate(SiLabs_CodeTable::kStandardFromChip, common.modulation);
  // Lock as the last status read says: the common one, or the standard's own when read below.
  bool lockB = common.state_flags[1] != 0;

  if (selection & kSiLabsStatusLevels) {
    switch (status->standard) {
      case kSiLabsStandardDvbt: case kSiLabsStandardDvbc: case kSiLabsStandardDvbt2: case kSiLabsStandardMcns: {
        // Modes 0 leave the loops as configured; the response carries the levels.
        const auto& agc = api->cmd.dd_ext_agc_ter;
        if (Si2168B_L1_DD_EXT_AGC_TER(api, 0, agc.agc_1_inv, 0, agc.agc_2_inv, agc.agc_1_kloop, agc.agc_2_kloop,
                                      agc.agc_1_min, agc.agc_2_min) == NO_Si2168B_ERROR)
          status->agc_level = api->rsp.dd_ext_agc_ter.agc_2_level;
        // Comes from the tuner record kept in software; no tuner access takes place here.
        status->tuner_rf_level = l2->tuner_ter.rfLevel;
        break;
      }
      default: break;
    }
  }

  if ((selection & kSiLabsStatusRates) && common.state_flags[1]) {
    const Si2168B_Rsp& rsp = api->rsp;
    switch (status->standard) {
      case kSiLabsStandardDvbt2: {
        // The result goes into a variable first because C++ does not fix the order in which
        // arguments are evaluated. With the command inside the storeRate call, mant and exp could
        // be read before the new reply arrived. Each rate stands alone: a failed one does not stop
        // the next.
        BYTE e = Si2168B_L1_DD_RATE_B(api, 0);
        storeRate(e, rsp.dd_rate_b.mant, rsp.dd_rate_b.exp, status->rate_b, status->rate_b_mant, status->rate_b_exp);
        e = Si2168B_L1_DD_RATE_D(api, 0);
        storeRate(e, rsp.dd_rate_d.mant, rsp.dd_rate_d.exp, status->rate_d, status->rate_d_mant, status->rate_d_exp);
        e = Si2168B_L1_DD_RATE_C(api, 0);
        storeRate(e, rsp.dd_rate_c.mant, rsp.dd_rate_c.exp, status->rate_c, status->rate_c_mant, status->rate_c_exp);
        break;
      }
      case kSiLabsStandardDvbt: case kSiLabsStandardDvbc: case kSiLabsStandardMcns: {
        BYTE e = Si2168B_L1_DD_RATE_B(api, 0);
        storeRate(e, rsp.dd_rate_b.mant, rsp.dd_rate_b.exp, status->rate_b, status->rate_b_mant, status->rate_b_exp);
        e = Si2168B_L1_DD_RATE_C(api, 0);
        storeRate(e, rsp.dd_rate_c.mant, rsp.dd_rate_c.exp, status->rate_c, status->rate_c_mant, status->rate_c_exp);
        break;
      }
      case 4: return 1;
      default: break;
    }
  }

  if (selection & kSiLabsStatusStandard) {
    if (!readStandardStatus(api, status)) return 0;
    // Only these four standards had their lock flags written by readStandardStatus. For others
    // status->lock_b may be an old value of the caller's, so lockB keeps the common flag.
    if (status->standard == kSiLabsStandardDvbt || status->standard == kSiLabsStandardDvbt2 ||
        status->standard == kSiLabsStandardDvbc || status->standard == kSiLabsStandardMcns)
      lockB = status->lock_b != 0;
  }

  if ((selection & kSiLabsStatusIndicators) && lockB &&
      Si2168B_L1_DD_INDICATORS(api, static_cast<BYTE>(l2->tuner_ter.rfLevel)) == NO_Si2168B_ERROR) {
    status->indicator1 = api->rsp.dd_indicators.indicator1;
    status->indicator2 = api->rsp.dd_indicators.indicator2;
  }
  // Runs after the chip's own indicators so that it fills in only when they are absent. It works
  // from c_n and constellation in the record, which are fresh only if the standard group was
  // selected as well.
  if (selection & kSiLabsStatusIndicators) SiLabs_EstimateCableIndicators(status);
  if (status->indicator1 == -1) status->indicator1 = 0;
  if (status->indicator2 == -1) status->indicator2 = 0;

  // A locked signal tells which standard is on air: the next lock request switches back if needed.
  if (lockB) front_end->standard = status->standard;
  return 1;
}

// Scales the value into 1 to 10 while counting decades, then interpolates linearly between table
// points. 250 becomes 2.5 with two decades and gives 2.39794. Between points the result is
// slightly low: 5 gives about 0.6918, where the true logarithm is 0.6990.
double SiLabs_Log10(double value) {
  struct Point {
    double x, log;
  };
  static constexpr Point kPoints[] = {{1.0, 0.0},           {1.1, 0.0413926852},  {1.3, 0.1139433523},
                                      {1.7, 0.2304489214},  {2.5, 0.3979400087},  {4.1, 0.6127838567},
                                      {5.9, 0.7708520116},  {7.3, 0.8633228601},  {8.7, 0.9395192526},
                                      {10.0, 1.0}};
  // Written as a negation so that NaN is caught along with zero and negative values; zero would
  // otherwise never leave the scaling loop below.
  if (!(value > 0)) return -1000;
  // Infinity divided by ten stays infinite, so the first loop would not end.
  if (std::isinf(value)) return 1000;
  double decades = 0;
  while (value >= 10) {
    value /= 10;
    ++decades;
  }
  while (value < 1) {
    value *= 10;
    --decades;
  }
  // The bound i + 2 stops the search at the last segment, so kPoints[i + 1] stays inside the
  // table.
  std::size_t i = 0;
  while (i + 2 < std::size(kPoints) && value > kPoints[i + 1].x) ++i;
  const Point& a = kPoints[i];
  const Point& b = kPoints[i + 1];
  return decades + a.log + (value - a.x) * (b.log - a.log) / (b.x - a.x);
}

// Estimates quality as an error-rate term scaled by the C/N margin. With constellation 2
// (reference 26 dB), C/N 27 dB and an error rate of 1e-5, the margin is 1, the term 60 and the
// factor 0.8, so indicator1 is 48 and indicator2 is 1.
void SiLabs_EstimateCableIndicators(SiLabs_FrontEndStatus* status) {
  // C/N (dB) for quasi-error-free cable reception, by the API's constellation code (16- to 256-QAM).
  static constexpr double kReferenceCn[] = {20.0, 23.0, 26.0, 29.0, 32.0};
  if (status->standard != kSiLabsStandardDvbc || status->indicator1 != -1 || status->indicator2 != -1) return;
  // The field is unsigned, so an untranslatable constellation, stored as -1, is a huge number and
  // is rejected here before it can index the table.
  if (status->constellation >= std::size(kReferenceCn)) return;
  const double margin = status->c_n - kReferenceCn[status->constellation];
  // The error-rate term: full below 1e-7, nothing above 1e-3, 20 log10(1/BER) - 40 between.
  double berTerm = 100;
  // Without a measurement the term stays at 100 and the margin alone decides. A measured rate of 0
  // also keeps 100, as it is below 1e-7 and never reaches the logarithm. At 1e-3 the formula still
  // gives 20; just above, the term drops to 0.
  if (status->rate_b_mant >= 0) {
    const double ber = status->rate_b;
    if (ber > 1e-3) berTerm = 0;
    else if (ber >= 1e-7) berTerm = -20 * SiLabs_Log10(ber) - 40;
  }
  double quality = berTerm;
  // The factor climbs from 0 at a margin of -7 to 1 at 3, so it meets both outer cases without a
  // jump.
  if (margin < -7) quality = 0;
  else if (margin < 3) quality = ((margin - 3) / 10 + 1) * berTerm;
  // Adding 0.5 before the cast rounds correctly because the clamped quality is not negative. The
  // margin can be negative, hence lround.
  status->indicator1 = static_cast<INT>(std::clamp(quality, 0.0, 100.0) + 0.5);
  status->indicator2 = static_cast<INT>(std::lround(std::clamp(margin, -128.0, 127.0)));
}

// An id from 0 to 255 selects that PLP and returns at once. A negative id hands the choice back to
// the chip, which takes a restart and blocks the caller for 300 ms.
INT SiLabs_API_SelectPlp(SiLabs_FrontEnd* front_end, INT plp_id) {
  if (!isSi2168B(front_end)) return -1;
  Si2168B_Api* api = apiOf(front_end);
  if (plp_id > 0xFF) return -1;
  if (plp_id >= 0) return Si2168B_L1_DVBT2_PLP_SELECT(api, static_cast<BYTE>(plp_id), 1) == NO_Si2168B_ERROR ? 0 : -1;
  if (Si2168B_L1_DVBT2_PLP_SELECT(api, 0, 0) != NO_Si2168B_ERROR) return -1;
  if (Si2168B_L1_DD_RESTART(api) != NO_Si2168B_ERROR) return -1;
  // The acquisition starts over on the chip's own choice of PLP.
  L0_SystemWait(static_cast<INT>(kSelectPlpSettleMs));
  return 0;
}

// When the stored standard is not DVB-T2 this returns 0 but writes neither output, so callers
// should preset them. Either pointer may be null if that value is not wanted.
INT SiLabs_API_GetPlpIdAndType(SiLabs_FrontEnd* front_end, INT, INT plp_num, INT* plp_id, INT* plp_type) {
  if (!isSi2168B(front_end)) return -1;
  if (front_end->standard != kSiLabsStandardDvbt2) return 0;
  if (plp_num < 0 || plp_num > 0xFF) return -1;
  Si2168B_Api* api = apiOf(front_end);
  if (Si2168B_L1_DVBT2_PLP_INFO(api, static_cast<BYTE>(plp_num)) != NO_Si2168B_ERROR) return -1;
  if (plp_id != nullptr) *plp_id = api->rsp.dvbt2_plp_info.plp_id;
  if (plp_type != nullptr) *plp_type = api->rsp.dvbt2_plp_info.plp_type;
  return 0;
}

// Found chips are packed from index 0 in probe order, and entries beyond the returned count are
// left untouched. The address list must not hold more than kSiLabsProbeMax entries, since each
// could add one.
INT SiLabs_API_Auto_Detect_Demods(L0_I2cContext* i2c, INT* Nb_FrontEnd, std::span<INT, kSiLabsProbeMax> demod_code,
                                  std::span<INT, kSiLabsProbeMax> demod_add) {
  // Clock from the crystal (mode 575, tuning capacitor 12), then a power-up from ROM.
  static constexpr BYTE kStartClock[] = {0xC0, 0x12, 0x00, 0x0C, 0x3F, 0x02, 0x16, 0, 0, 0, 0, 0, 0};
  static constexpr BYTE kPowerUp[] = {0xC0, 0x06, 0x01, 0x0F, 0x00, 0x20, 0x00, 0x01};
  static constexpr BYTE kPartInfo[] = {0x02};
  constexpr INT kPartInfoLength = 13;
  INT count = 0;
  // A chip that reads back without ever clearing to send would hold the probe for good: the whole
  // probe gets one time budget, after which the remaining addresses count as empty.
  const ULONG start = L0_SystemTime();
  for (const BYTE address : kSiLabsProbeAddresses) {
    L0_SetAddress(i2c, address, 0);
    L0_WriteCommand(i2c, sizeof kStartClock, kStartClock);
    L0_WriteCommand(i2c, sizeof kPowerUp, kPowerUp);
    BYTE status[1];
    // The result is ignored on purpose of the flow below: the part request goes out either way,
    // and only the wait after it decides whether a chip is present.
    probeWaitForCts(i2c, 1, status, start);
    L0_WriteCommand(i2c, sizeof kPartInfo, kPartInfo);
    BYTE partInfo[kPartInfoLength];
    if (probeWaitForCts(i2c, kPartInfoLength, partInfo, start)) {
      // The third byte carries the last two digits of the part number: 68 + 2100 gives 2168.
      demod_code[static_cast<std::size_t>(count)] = partInfo[2] + kPartNumberBase;
      demod_add[static_cast<std::size_t>(count)] = address;
      Si2168B_Trace("(SiLabs_API_Auto_Detect_Demods) Si%d at 0x%02x", partInfo[2] + kPartNumberBase, address);
      ++count;
    } else {
      Si2168B_Trace("(SiLabs_API_Auto_Detect_Demods) no chip at this address !");
    }
  }
  if (Nb_FrontEnd != nullptr) *Nb_FrontEnd = count;
  return count;
}

// The return value is the resulting gate state, 1 for open here and 0 for closed in
// SiLabs_API_TunerGateOff, so 0 from that call is not a failure; -1 is.
INT SiLabs_API_TunerGateOn(SiLabs_FrontEnd* front_end) {
  if (!isSi2168B(front_end)) return -1;
  Si2168B_L2_GateOn(l2Of(front_end));
  return 1;
}

INT SiLabs_API_TunerGateOff(SiLabs_FrontEnd* front_end) {
  if (!isSi2168B(front_end)) return -1;
  Si2168B_L2_GateOff(l2Of(front_end));
  return 0;
}
