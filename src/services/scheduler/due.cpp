/*
 * Reads a schedule's time of day and the RFC 3339 stamps kept as `last_run`, and works out when a
 * schedule falls due on a zone's wall clock. latest_due walks back from tomorrow's local date
 * through the days the frequency names, at most 32 days, and turns each wanted wall-clock time
 * into instants through the zone. due_time bounds that instant from below by the previous pass,
 * the last run, the first failed pass or the pass's own minute, and drops one a full period old. A
 * PassClock fixes the clock and its local reading once for every schedule of a pass.
 */
#include "services/scheduler/due.h"

#include <cctype>

namespace tarnwick::services {

namespace {

using namespace std::chrono;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits.
std::optional<int> fixed_digits(std::string_view& text, std::size_t count) {
    // The digits are consumed only when all `count` are there, so a failed read leaves `text` as
    // it was.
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
    // Leading white space stays consumed even when no digit follows. A third digit is left unread:
    // in "123:00" the hour is 12, and the caller then fails on the "3".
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
    // " 7: 5" reads as 7:05, since white space may come before each number; "07:05 " fails on its
    // trailing space.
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
        // Each fraction digit is worth a tenth of the one before, starting at 100 ms, so ".25"
        // gives 250,000,000 ns. After the ninth digit the scale has fallen to 0, so later digits
        // are read but add nothing.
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
        // The offset is subtracted below, so "10:00:00-05:30" gives an offset of −330 minutes and
        // becomes 15:30:00 UTC.
        offset = sign * (hours{*offset_hours} + minutes{*offset_minutes});
    } else {
        return std::nullopt;
    }
    if (!text.empty()) return std::nullopt;

    date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                             date::day{static_cast<unsigned>(*day)}};
    // Second 60 is the leap second RFC 3339 allows.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    // A leap second 60 is added as a plain 60 seconds, so "23:59:60Z" lands on 00:00:00 of the
    // next day.
    auto wall = date::sys_days{ymd} + hours{*hour} + minutes{*minute} + seconds{*second} + fraction;
    return time_point_cast<nanoseconds>(wall - offset);
}

namespace {

// How far back a due time is looked for: the longest period, a month of 31 days, and a day more
// for the zones whose clocks go back over midnight.
constexpr int DAYS_LOOKED_BACK = 32;

// The latest day at or before `from` that the frequency names; none for a frequency or day that
// never is due.
std::optional<date::local_days> named_day_at_or_before(const ScheduleRow& schedule,
                                                       date::local_days from) {
    if (schedule.frequency == "daily") return from;
    if (schedule.frequency == "weekly") {
        if (!schedule.day_of_week || *schedule.day_of_week < 0 || *schedule.day_of_week > 6)
            return std::nullopt;
        // c_encoding counts Sunday as 0, the numbering `day_of_week` is checked against. For a
        // Wednesday (3) and day_of_week 1, (3 + 7 − 1) % 7 = 2 days back gives the Monday.
        unsigned today = date::weekday{from}.c_encoding();
        return from - date::days{(today + 7 - static_cast<unsigned>(*schedule.day_of_week)) % 7};
    }
    if (schedule.frequency == "monthly") {
        if (!schedule.day_of_month || *schedule.day_of_month < 1 || *schedule.day_of_month > 31)
            return std::nullopt;
        date::year_month_day ymd{from};
        // A 31st lies at most two months back.
        for (int back = 0; back <= 2; ++back) {
            // From 15 March with day_of_month 31, 31 March lies after `from` and 31 February is no
            // date, so 31 January is returned.
            auto month = date::year_month{ymd.year(), ymd.month()} - date::months{back};
            date::year_month_day day{month / static_cast<unsigned>(*schedule.day_of_month)};
            if (day.ok() && date::local_days{day} <= from) return date::local_days{day};
        }
    }
    return std::nullopt;
}

// The local date and time one period after `local`: a day, a week, or a month (to the same day
// of the next month, or its last day when it has fewer).
LocalInstant one_period_after(const ScheduleRow& schedule, LocalInstant local) {
    if (schedule.frequency == "weekly") return local + date::days{7};
    if (schedule.frequency != "monthly") return local + date::days{1};
    auto day = date::floor<date::days>(local);
    // Adding a month keeps the day number and can make a date that does not exist. From 31 January
    // that is 31 February, which is replaced by the last day of February; the time of day is
    // carried over unchanged.
    date::year_month_day next = date::year_month_day{day} + date::months{1};
    if (!next.ok())
        next = date::year_month_day_last{next.year(), date::month_day_last{next.month()}};
    return LocalInstant{date::local_days{next}} + (local - day);
}

struct DueTime {
    Instant at;
    LocalInstant local;
};

// Nothing for a time that does not read, for a frequency that names no day, or when no named day
// in the window has a match. `local` is the wall-clock time the instant was found for, which
// due_time's one-period check uses.
std::optional<DueTime> latest_due(const ScheduleRow& schedule, const PassClock& pass) {
    auto wanted = read_time_of_day(schedule.time);
    if (!wanted) return std::nullopt;
    auto today = date::floor<date::days>(pass.local);
    auto oldest = today - date::days{DAYS_LOOKED_BACK};
    // From tomorrow's date: where the clocks go back over midnight, a moment before the clock
    // can show a later date than the clock itself.
    for (auto from = today + date::days{1}; from >= oldest;) {
        auto day = named_day_at_or_before(schedule, from);
        if (!day || *day < oldest) return std::nullopt;
        LocalInstant local = *day + hours{wanted->hour} + minutes{wanted->minute};
        // The local time is cut to whole seconds, and its matches are tried from the last to the
        // first; the first one at or before the pass's clock is taken. When none qualifies, the
        // search moves to the named day before.
        auto matches = pass.zone->to_instants(floor<seconds>(local));
        for (int i = matches.count - 1; i >= 0; --i) {
            Instant at = matches.at[static_cast<std::size_t>(i)];
            if (at <= pass.clock) return DueTime{at, local};
        }
        from = *day - date::days{1};
    }
    return std::nullopt;
}

}  // namespace

PassClock::PassClock(const Zone& on, Instant now, std::optional<Instant> previous,
                     std::optional<Instant> first_failed)
    : zone(&on),
      clock(now),
      local(on.to_local(now).time),
      last_clock(previous),
      failed_since(first_failed) {}

std::optional<Instant> latest_due_time(const ScheduleRow& schedule, const Zone& zone,
                                       Instant clock) {
    auto due = latest_due(schedule, PassClock(zone, clock, std::nullopt));
    if (!due) return std::nullopt;
    return due->at;
}

std::optional<Instant> due_time(const ScheduleRow& schedule, const PassClock& pass,
                                std::optional<Instant> ran_ahead) {
    auto due = latest_due(schedule, pass);
    if (!due) return std::nullopt;

    std::optional<Instant> last_run;
    if (schedule.last_run) {
        // A `last_run` that does not read, lies after the pass's clock, or equals `ran_ahead` is
        // treated as no run at all.
        if (auto read = read_rfc3339(*schedule.last_run);
            read && *read <= pass.clock && read != ran_ahead)
            last_run = read;
    }
    // Due times after `after` count.
    Instant after = floor<minutes>(pass.clock) - nanoseconds{1};
    if (pass.last_clock && *pass.last_clock < pass.clock)
        after = *pass.last_clock;
    else if (!pass.last_clock && last_run)
        after = *last_run;
    else if (!pass.last_clock && pass.failed_since && *pass.failed_since < pass.clock)
        after = floor<minutes>(*pass.failed_since) - nanoseconds{1};
    if (last_run) after = std::max(after, *last_run);
    if (due->at <= after) return std::nullopt;

    // For a monthly schedule on day 31 due 31 March 02:00, one period later is 30 April 02:00
    // (April's last day). A pass on 30 April at or after 02:00 therefore skips that due time.
    if (pass.local >= one_period_after(schedule, due->local)) return std::nullopt;
    return due->at;
}

}  // namespace tarnwick::services
