#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/scheduler/store.h"

namespace tarnwick::services {

// One row of "SELECT * FROM settings".
struct SettingRow {
    std::string key;
    std::string value;
};

// One row of "SELECT * FROM schedules WHERE is_active = 1".
struct ScheduleRow {
    std::int32_t id = 0;
    std::string name{};
    std::string databases{};
    std::string frequency{};
    std::string time{};
    std::optional<std::int32_t> day_of_week{};
    std::optional<std::int32_t> day_of_month{};
    std::optional<std::string> backup_type{};
    std::int32_t is_active = 0;
    std::optional<std::string> last_run{};
};

// Columns are taken by name, by their storage class: TEXT for texts (NULL as empty or absent),
// INTEGER in the signed 32-bit range for integers (NULL as 0 or absent). Anything else, or a
// missing column, is an error naming the row and the column.
[[nodiscard]] std::expected<SettingRow, std::string> decode_setting_row(const StoreRow& row);
[[nodiscard]] std::expected<ScheduleRow, std::string> decode_schedule_row(const StoreRow& row);

// What a pass takes from the settings rows.
struct SchedulerSettings {
    std::string host = "localhost";
    std::uint16_t port = 3306;
    std::string user = "root";
    std::string password;
    std::string backup_path;
    bool compress_backups = false;
};

// Start values, then each row whose key is exactly one of the six sets its field.
[[nodiscard]] SchedulerSettings scheduler_settings(const std::vector<SettingRow>& rows);

// An optional "+" and decimal digits only, 0 to 65535; nothing for any other text.
[[nodiscard]] std::optional<std::uint16_t> read_port(std::string_view text);

}  // namespace tarnwick::services
