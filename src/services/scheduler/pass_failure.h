#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace tarnwick::services {

// Kinds of pass failure: the user is notified once per kind until a pass goes well again.
inline constexpr std::string_view STORE_UNREADABLE = "store-unreadable";
inline constexpr std::string_view STORE_LOCKED = "store-locked";
inline constexpr std::string_view RECORD_NOT_STORED = "record-not-stored";
inline constexpr std::string_view PASS_FAILED = "pass-failed";

// What went wrong in a pass, as the tray line, the pages and the notification say it.
struct PassFailure {
    std::string kind;
    std::string text;
    // Already notified where it happened; the loop only shows it.
    bool notified = false;
    bool operator==(const PassFailure&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const PassFailure& failure) {
        return out << failure.kind << ": " << failure.text;
    }
};

}  // namespace tarnwick::services
