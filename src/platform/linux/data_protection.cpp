#include "platform/data_protection.h"

namespace tarnwick::platform {

std::expected<std::string, std::string> protect_for_user(std::string_view) {
    return std::unexpected(std::string("not built yet"));
}
std::expected<std::string, std::string> unprotect_for_user(std::string_view) {
    return std::unexpected(std::string("not built yet"));
}

}  // namespace tarnwick::platform
