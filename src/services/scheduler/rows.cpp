/*
 * Turns raw store rows into settings rows and schedule rows, and folds the settings into the
 * scheduler's connection and backup options. RowReader fetches each named column, checks its
 * storage class and range, and words every error with the row's identifying column value, so a
 * failed decode says which row broke. decode_schedule_row keeps only the first failing column's
 * error. scheduler_settings reads the key-value rows into one SchedulerSettings.
 */
#include "services/scheduler/rows.h"

#include <fmt/format.h>

#include <limits>

#include "services/password_protection.h"

namespace tarnwick::services {

namespace {

std::string_view storage_class(const StoreValue& value) {
    constexpr std::string_view names[] = {"NULL", "INTEGER", "REAL", "TEXT", "BLOB"};
    // The variant index picks the name, so this table must follow the order of StoreValue's
    // alternatives.
    return names[value.index()];
}

// How an error names the row: by the raw value of a column that identifies it.
std::string row_label(const StoreRow& row, std::string_view what, std::string_view column) {
    // Gives text such as "schedule with id 7" or "settings row with key "port"". Without that
    // column the text is only `what`; a REAL or BLOB value is shown by its class name.
    const StoreValue* value = row.find(column);
    if (!value) return std::string(what);
    if (const auto* number = std::get_if<std::int64_t>(value))
        return fmt::format("{} with {} {}", what, column, *number);
    if (const auto* text = std::get_if<std::string>(value))
        return fmt::format("{} with {} \"{}\"", what, column, *text);
    return fmt::format("{} with {} {}", what, column, storage_class(*value));
}

// Decodes the columns of one row, naming the row in every error.
class RowReader {
  public:
    // The row is named by `what` and the value of its column `key_column`, only when an error
    // needs it.
    RowReader(const StoreRow& row, std::string_view what, std::string_view key_column)
        : row_(row), what_(what), key_column_(key_column) {}

    std::expected<const StoreValue*, std::string> column(std::string_view name) const {
        const StoreValue* value = row_.find(name);
        if (!value) return std::unexpected(fmt::format("no column {} in the {}", name, label()));
        return value;
    }

    // TEXT, or nothing for NULL.
    std::expected<std::optional<std::string>, std::string> optional_text(
        std::string_view name) const {
        auto value = column(name);
        if (!value) return std::unexpected(value.error());
        // NULL is accepted here; any class other than TEXT is a mismatch.
        if (std::holds_alternative<std::monostate>(**value)) return std::nullopt;
        if (const auto* text = std::get_if<std::string>(*value)) return *text;
        return std::unexpected(mismatch(name, **value, "a text"));
    }

    std::expected<std::string, std::string> text(std::string_view name) const {
        auto value = optional_text(name);
        if (!value) return std::unexpected(value.error());
        // NULL reads as an empty string.
        return value->value_or(std::string());
    }

    // INTEGER in the signed 32-bit range, or nothing for NULL.
    std::expected<std::optional<std::int32_t>, std::string> optional_int32(
        std::string_view name) const {
        auto value = column(name);
        if (!value) return std::unexpected(value.error());
        if (std::holds_alternative<std::monostate>(**value)) return std::nullopt;
        const auto* number = std::get_if<std::int64_t>(*value);
        if (!number) return std::unexpected(mismatch(name, **value, "an integer"));
        // An INTEGER of 2147483648 fails here rather than wrapping.
        if (*number < std::numeric_limits<std::int32_t>::min() ||
            *number > std::numeric_limits<std::int32_t>::max()) {
            return std::unexpected(
                fmt::format("column {} of the {}: {} is outside the signed 32-bit range", name,
                            label(), *number));
        }
        return static_cast<std::int32_t>(*number);
    }

    std::expected<std::int32_t, std::string> int32(std::string_view name) const {
        auto value = optional_int32(name);
        if (!value) return std::unexpected(value.error());
        // NULL reads as 0, so a NULL id or is_active decodes as 0.
        return value->value_or(0);
    }

  private:
    std::string mismatch(std::string_view name, const StoreValue& value,
                         std::string_view wanted) const {
        return fmt::format("column {} of the {}: {} value where {} is expected", name, label(),
                           storage_class(value), wanted);
    }

    // The label is built only when an error needs it, so a row that decodes never formats one.
    std::string label() const { return row_label(row_, what_, key_column_); }

    // The row is held by reference, so the reader must not outlive the row it was made for.
    const StoreRow& row_;
    std::string_view what_;
    std::string_view key_column_;
};

}  // namespace

std::expected<SettingRow, std::string> decode_setting_row(const StoreRow& row) {
    RowReader reader(row, "settings row", "key");
    auto key = reader.text("key");
    if (!key) return std::unexpected(key.error());
    auto value = reader.text("value");
    if (!value) return std::unexpected(value.error());
    return SettingRow{std::move(*key), std::move(*value)};
}

std::expected<ScheduleRow, std::string> decode_schedule_row(const StoreRow& row) {
    RowReader reader(row, "schedule", "id");
    ScheduleRow schedule;
    // One place for the error path of every field.
    std::string error;
    // Once an error is kept, later fields are skipped. The error returned is therefore the first
    // failing column in the order below, and the half-filled schedule is dropped.
    auto take = [&error](auto decoded, auto& field) {
        if (!error.empty()) return;
        if (!decoded) {
            error = decoded.error();
            return;
        }
        field = std::move(*decoded);
    };
    take(reader.int32("id"), schedule.id);
    take(reader.text("name"), schedule.name);
    take(reader.text("databases"), schedule.databases);
    take(reader.text("frequency"), schedule.frequency);
    take(reader.text("time"), schedule.time);
    take(reader.optional_int32("day_of_week"), schedule.day_of_week);
    take(reader.optional_int32("day_of_month"), schedule.day_of_month);
    take(reader.optional_text("backup_type"), schedule.backup_type);
    take(reader.int32("is_active"), schedule.is_active);
    take(reader.optional_text("last_run"), schedule.last_run);
    if (!error.empty()) return std::unexpected(error);
    return schedule;
}

std::optional<std::uint16_t> read_port(std::string_view text) {
    // A single leading "+" is allowed. "+" alone leaves nothing and fails, as does "" or a sign or
    // space anywhere else.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so "65536" fails on its last digit and a long digit string can
        // never overflow the 32-bit sum. Leading zeros pass: "0080" gives 80.
        if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

SchedulerSettings scheduler_settings(const std::vector<SettingRow>& rows) {
    SchedulerSettings settings;
    // Keys not listed are ignored, and a key seen twice keeps its last value. A key never seen
    // keeps the default of SchedulerSettings.
    for (const auto& row : rows) {
        if (row.key == "host") {
            settings.host = row.value;
        } else if (row.key == "port") {
            // A port that does not read falls back to 3306.
            settings.port = read_port(row.value).value_or(3306);
        } else if (row.key == "user") {
            settings.user = row.value;
        } else if (row.key == "password") {
            settings.password = unprotect_password(row.value);
        } else if (row.key == "backup_path") {
            settings.backup_path = row.value;
        } else if (row.key == "compress_backups") {
            // Only the exact text "true" turns compression on; "True" or "1" leave it off.
            settings.compress_backups = row.value == "true";
        }
    }
    return settings;
}

}  // namespace tarnwick::services
