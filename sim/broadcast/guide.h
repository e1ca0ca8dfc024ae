// The programme guide of the simulated services: a fixed day of programmes repeated over the days
// after the start date, each service starting at its own place in the day so that guides differ.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sim::broadcast {

struct Programme {
    uint16_t eventId = 0;
    int64_t start = 0;         // seconds since 1970 in the time base of the caller's day
    uint32_t duration = 0;     // seconds
    std::string_view title;    // UTF-8
    std::string_view text;     // UTF-8
    uint8_t genre = 0;         // content nibble level 1
    uint8_t subGenre = 0;
};

// Programmes from `day0` (midnight) for `days` days; Japanese titles when `japanese`.
std::vector<Programme> programmeGuide(int64_t day0, unsigned days, unsigned serviceIndex, bool japanese);

// The programme running at `t` and the one after it (nullptr when there is none).
struct PresentFollowing {
    const Programme* present = nullptr;
    const Programme* following = nullptr;
};
PresentFollowing presentFollowing(const std::vector<Programme>& guide, int64_t t);

}  // namespace sim::broadcast
