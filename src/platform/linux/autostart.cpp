#include "platform/autostart.h"

namespace tarnwick::platform {

std::filesystem::path autostart_entry_path(const AutostartEntry&) { return {}; }
std::expected<bool, std::string> autostart_is_enabled(const AutostartEntry&) { return false; }
std::expected<void, std::string> autostart_enable(const AutostartEntry&) {
    return std::unexpected(std::string("not built yet"));
}
std::expected<void, std::string> autostart_disable(const AutostartEntry&) { return {}; }
std::expected<std::filesystem::path, std::string> current_executable() {
    return std::unexpected(std::string("not built yet"));
}

}  // namespace tarnwick::platform
