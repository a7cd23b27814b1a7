#include "host/app.h"

#include <cstdlib>

#include "platform/installer_launch.h"

namespace tarnwick {

void AppHandle::exit_now(int code) { std::exit(code); }

bool AppHandle::verify_installer_signature(const std::filesystem::path& file) {
    return platform::verify_installer_signature(file);
}

}  // namespace tarnwick
