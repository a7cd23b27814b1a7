#pragma once

#include <string>
#include <string_view>

namespace tarnwick::services {

// A database, table or column name as a MySQL statement takes it: in backticks, each backtick in
// it doubled, so no name can end the identifier and add words of its own.
[[nodiscard]] inline std::string quoted_identifier(std::string_view name) {
    std::string quoted = "`";
    for (char c : name) {
        quoted += c;
        if (c == '`') quoted += '`';
    }
    quoted += '`';
    return quoted;
}

}  // namespace tarnwick::services
