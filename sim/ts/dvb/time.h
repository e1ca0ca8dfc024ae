// Broadcast time codes: Modified Julian Date with BCD hours/minutes/seconds (start times, UTC_time)
// and BCD durations.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/ts/bytes.h"

namespace sim::ts::dvb {

// Seconds since 1970-01-01 00:00:00 of the given civil date and time (proleptic Gregorian).
int64_t secondsFromCivil(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0, unsigned second = 0);
// MJD of the day that contains `seconds` (MJD 40587 is 1970-01-01).
uint16_t mjdFromSeconds(int64_t seconds);

// Five bytes: 16-bit MJD then hh mm ss in BCD. No value writes all ones ("undefined").
void writeMjdBcd(ByteWriter& w, std::optional<int64_t> seconds);
// Three bytes of BCD hh mm ss. No value writes all ones ("undefined"); hours wrap at 100.
void writeBcdDuration(ByteWriter& w, std::optional<uint32_t> seconds);
uint8_t toBcd(unsigned v);

}  // namespace sim::ts::dvb
