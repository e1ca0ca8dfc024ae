/*
 * Converts between civil dates, seconds since 1970 and the broadcast's MJD and BCD forms, rounding
 * towards the past so that times before 1970 fall on the right day.
 */
#include "sim/ts/dvb/time.h"

namespace sim::ts::dvb {

int64_t secondsFromCivil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    // Days from civil: count from 0000-03-01 so that the leap day ends the year.
    int y = year - (month <= 2 ? 1 : 0);
    // Division truncates towards zero, so negative years are shifted first to get the floor.
    int era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months count from March as 0: for 1 April, (153 * 1 + 2) / 5 = 31, the days of March.
    unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

uint16_t mjdFromSeconds(int64_t seconds) {
    // Second -1 gives day -1, thus MJD 40586.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    return static_cast<uint16_t>(40587 + days);
}

uint8_t toBcd(unsigned v) { return static_cast<uint8_t>(((v / 10 % 10) << 4) | (v % 10)); }

void writeMjdBcd(ByteWriter& w, std::optional<int64_t> seconds) {
    if (!seconds) {
        w.fill(5, 0xFF);
        return;
    }
    int64_t s = *seconds;
    // Wraps negative remainders, so second -1 becomes 23:59:59.
    int64_t inDay = ((s % 86400) + 86400) % 86400;
    w.u16(mjdFromSeconds(s));
    w.u8(toBcd(static_cast<unsigned>(inDay / 3600))).u8(toBcd(static_cast<unsigned>(inDay / 60 % 60))).u8(toBcd(static_cast<unsigned>(inDay % 60)));
}

void writeBcdDuration(ByteWriter& w, std::optional<uint32_t> seconds) {
    if (!seconds) {
        w.fill(3, 0xFF);
        return;
    }
    uint32_t s = *seconds;
    w.u8(toBcd(s / 3600 % 100)).u8(toBcd(s / 60 % 60)).u8(toBcd(s % 60));
}

}  // namespace sim::ts::dvb
