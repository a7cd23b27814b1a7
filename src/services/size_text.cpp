#include "services/size_text.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tarnwick::services {

std::string size_text(std::uint64_t bytes) {
    constexpr std::array<std::string_view, 5> UNITS{"Bytes", "KB", "MB", "GB", "TB"};
    // Compared with whole powers of 1024, so no rounding moves a count across a unit.
    std::size_t unit = 0;
    while (unit + 1 < UNITS.size() && bytes >= (std::uint64_t{1} << (10 * (unit + 1)))) ++unit;
    std::string number =
        fmt::format("{:.2f}", static_cast<double>(bytes) /
                                  static_cast<double>(std::uint64_t{1} << (10 * unit)));
    while (number.ends_with('0')) number.pop_back();
    if (number.ends_with('.')) number.pop_back();
    return fmt::format("{} {}", number, UNITS[unit]);
}

}  // namespace tarnwick::services
