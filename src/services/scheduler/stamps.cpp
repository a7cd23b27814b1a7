/*
 * Formats local times as text: split breaks a local instant into a calendar date and a time of
 * day, which both formats print zero-padded, and the completion stamp then adds the fraction and
 * the offset.
 */
#include "services/scheduler/stamps.h"

#include <fmt/format.h>

namespace tarnwick::services {

namespace {

using namespace std::chrono;

struct Parts {
    date::year_month_day ymd;
    date::hh_mm_ss<nanoseconds> time;
};

// Flooring to whole days keeps instants before the epoch on their own calendar date instead of
// rounding toward zero.
Parts split(LocalInstant local) {
    auto day = date::floor<date::days>(local);
    return {date::year_month_day{day}, date::hh_mm_ss<nanoseconds>{local - day}};
}

}  // namespace

std::string file_stamp(LocalInstant local) {
    auto [ymd, time] = split(local);
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::string completion_stamp(const LocalReading& reading) {
    auto [ymd, time] = split(reading.time);
    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    time.hours().count(), time.minutes().count(), time.seconds().count());
    auto fraction = time.subseconds().count();
    if (fraction != 0) {
        // Subseconds are nanoseconds: 120000000 prints ".120", 250000 prints ".000250", and 1500
        // prints ".000001500".
        if (fraction % 1'000'000 == 0) {
            text += fmt::format(".{:03}", fraction / 1'000'000);
        } else if (fraction % 1'000 == 0) {
            text += fmt::format(".{:06}", fraction / 1'000);
        } else {
            text += fmt::format(".{:09}", fraction);
        }
    }
    // The offset is printed as whole minutes from its absolute value, with the sign set apart:
    // -330 minutes gives "-05:30".
    auto offset = duration_cast<minutes>(reading.offset).count();
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    text += fmt::format("{}{:02}:{:02}", sign, offset / 60, offset % 60);
    return text;
}

}  // namespace tarnwick::services
