#include "services/scheduler/due.h"

#include <cctype>

namespace tarnwick::services {

namespace {

using namespace std::chrono;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits.
std::optional<int> fixed_digits(std::string_view& text, std::size_t count) {
    if (text.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return value;
}

// White space, then one or two digits.
std::optional<int> short_number(std::string_view& text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
    int value = text.front() - '0';
    text.remove_prefix(1);
    if (!text.empty() && is_digit(text.front())) {
        value = value * 10 + (text.front() - '0');
        text.remove_prefix(1);
    }
    return value;
}

bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<TimeOfDay> read_time_of_day(std::string_view text) {
    auto hour = short_number(text);
    if (!hour || !take(text, ':')) return std::nullopt;
    auto minute = short_number(text);
    if (!minute || !text.empty()) return std::nullopt;
    if (*hour > 23 || *minute > 59) return std::nullopt;
    return TimeOfDay{*hour, *minute};
}

std::optional<Instant> read_rfc3339(std::string_view text) {
    auto year = fixed_digits(text, 4);
    if (!year || !take(text, '-')) return std::nullopt;
    auto month = fixed_digits(text, 2);
    if (!month || !take(text, '-')) return std::nullopt;
    auto day = fixed_digits(text, 2);
    if (!day) return std::nullopt;
    if (text.empty() || (text.front() != 'T' && text.front() != 't' && text.front() != ' '))
        return std::nullopt;
    text.remove_prefix(1);
    auto hour = fixed_digits(text, 2);
    if (!hour || !take(text, ':')) return std::nullopt;
    auto minute = fixed_digits(text, 2);
    if (!minute || !take(text, ':')) return std::nullopt;
    auto second = fixed_digits(text, 2);
    if (!second) return std::nullopt;
    nanoseconds fraction{0};
    if (take(text, '.')) {
        if (text.empty() || !is_digit(text.front())) return std::nullopt;
        std::int64_t scale = 100'000'000;
        while (!text.empty() && is_digit(text.front())) {
            fraction += nanoseconds{(text.front() - '0') * scale};
            scale /= 10;
            text.remove_prefix(1);
        }
    }
    minutes offset{0};
    if (take(text, 'Z') || take(text, 'z')) {
    } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        int sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
        auto offset_hours = fixed_digits(text, 2);
        if (!offset_hours || !take(text, ':')) return std::nullopt;
        auto offset_minutes = fixed_digits(text, 2);
        if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
        offset = sign * (hours{*offset_hours} + minutes{*offset_minutes});
    } else {
        return std::nullopt;
    }
    if (!text.empty()) return std::nullopt;

    date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                             date::day{static_cast<unsigned>(*day)}};
    // Second 60 is the leap second RFC 3339 allows.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    auto wall = date::sys_days{ymd} + hours{*hour} + minutes{*minute} + seconds{*second} + fraction;
    return time_point_cast<nanoseconds>(wall - offset);
}

LocalMinute local_minute(LocalInstant local) {
    auto day = date::floor<date::days>(local);
    date::hh_mm_ss clock_time{floor<seconds>(local - day)};
    return {static_cast<int>(clock_time.hours().count()),
            static_cast<int>(clock_time.minutes().count()),
            static_cast<int>(date::weekday{day}.c_encoding()),
            static_cast<int>(static_cast<unsigned>(date::year_month_day{day}.day()))};
}

bool is_due(const ScheduleRow& schedule, LocalInstant local, Instant now) {
    return is_due(schedule, local_minute(local), now);
}

bool is_due(const ScheduleRow& schedule, const LocalMinute& local, Instant now) {
    auto wanted = read_time_of_day(schedule.time);
    if (!wanted || wanted->hour != local.hour || wanted->minute != local.minute) return false;

    if (schedule.last_run) {
        if (auto last = read_rfc3339(*schedule.last_run)) {
            if (duration_cast<seconds>(now - *last) < LAST_RUN_GUARD) return false;
        }
    }

    if (schedule.frequency == "daily") return true;
    if (schedule.frequency == "weekly") return schedule.day_of_week == local.weekday;
    if (schedule.frequency == "monthly") return schedule.day_of_month == local.day;
    return false;
}

std::vector<Instant> pass_minutes(std::optional<Instant> last_clock, Instant clock) {
    if (!last_clock || clock <= *last_clock) return {clock};
    auto last_minute = floor<minutes>(*last_clock);
    auto this_minute = floor<minutes>(clock);
    auto first = last_minute + minutes{1};
    if (this_minute - first >= minutes{CATCH_UP_MINUTES})
        first = this_minute - minutes{CATCH_UP_MINUTES - 1};
    std::vector<Instant> result;
    for (auto minute = first; minute <= this_minute; minute += minutes{1}) result.push_back(minute);
    return result;
}

}  // namespace tarnwick::services
