#include "services/installer/install.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/installer_launch.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "services/diagnostics/environments.h"
#include "services/installer/cancel.h"
#include "services/installer/download.h"
#include "services/installer/laragon_config.h"
#include "services/installer/setup_config.h"
#include "services/installer/zip_extract.h"
#include "services/stack_files.h"
#include "text/ascii.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, std::string>;

const std::string CANCELLED = "Cancelled";

// A part of a folder as Windows reads it: trailing dots and spaces are not part of a name there,
// so "data." and "data " are "data".
std::string windows_name(std::string_view part) {
    auto end = part.find_last_not_of(". ");
    return std::string(part.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// The parts of a relative folder as the file system reads them: "." and empty parts dropped,
// each part by its Windows reading; "" for a part that reads as nothing or climbs ("..", "...").
std::vector<std::string> folder_parts(std::string_view folder) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t end = folder.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = folder.size();
        std::string_view part = folder.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(windows_name(part));
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> lowered(std::vector<std::string> parts) {
    for (auto& part : parts) part = text::ascii_lower(part);
    return parts;
}

bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
    return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

// Whether unpacking into `parts` (lower case) would replace what Laragon or the install keeps:
// the MySQL data ("data"), the user's projects ("www"), the settings ("etc", apart from the
// folders of single apps in "etc/apps"), laragon.ini ("usr") and the MySQL server the PATH
// update names ("bin/mysql"); nor may it replace "bin" whole.
bool replaces_what_is_kept(const std::vector<std::string>& parts) {
    const std::vector<std::vector<std::string>> kept_whole_and_inside = {
        {"data"}, {"www"}, {"usr"}, {"bin", "mysql"}};
    for (const auto& folder : kept_whole_and_inside)
        if (is_prefix(parts, folder) || is_prefix(folder, parts)) return true;
    if (is_prefix(parts, {"bin"})) return true;
    if (parts.front() == "etc") return !(parts.size() >= 3 && parts[1] == "apps");
    return false;
}

// The extraction replaces its target whole, so a target must lie strictly inside the Laragon
// folder and hold nothing else the install relies on. Answers the folder to use, read as the
// file system reads it ("bin/php/php-8.4/." is "bin/php/php-8.4"), or the refusal.
std::expected<std::string, std::string> target_folder(const char* component,
                                                      const std::string& value,
                                                      const std::string& other) {
    auto invalid = [&] {
        return std::unexpected(
            fmt::format("Invalid target_subfolder for {}: {}", component, value));
    };
    if (value.empty() || value.find('\0') != std::string::npos) return invalid();
    if (value[0] == '/' || value[0] == '\\') return invalid();
    // A drive ("C:php") or a stream of a file ("bin:x") on Windows.
    if (value.find(':') != std::string::npos) return invalid();
    auto parts = folder_parts(value);
    if (parts.empty()) return invalid();
    for (const auto& part : parts)
        if (part.empty()) return invalid();
    auto compared = lowered(parts);
    if (replaces_what_is_kept(compared)) return invalid();
    auto other_parts = lowered(folder_parts(other));
    if (is_prefix(compared, other_parts) || is_prefix(other_parts, compared)) return invalid();
    std::string folder;
    for (const auto& part : parts) folder += (folder.empty() ? "" : "/") + part;
    return folder;
}

// The download folder must be this user's own folder, not a link, so nobody else can put a
// file there for the install to run or unpack.
Result check_private_folder(const fs::path& folder) {
    if (!platform::is_own_folder(folder))
        return std::unexpected(fmt::format(
            "The download folder {} is not a private folder of this user", path_text(folder)));
    return {};
}

}  // namespace

void emit_install_status(AppHandle& app, const std::string& status) {
    app.emit("install-status", nlohmann::ordered_json(status));
}

bool check_install_cancelled(const DownloadPaths& paths) {
    if (!INSTALL_CANCELLED.load()) return false;
    std::error_code ignored;
    for (const auto* file : {&paths.laragon, &paths.php, &paths.phpmyadmin})
        fs::remove(*file, ignored);
    fs::remove_all(paths.folder, ignored);
    return true;
}

Result start_one_click_install(AppHandle& app, const std::string& config_url, HttpLimits limits) {
    INSTALL_CANCELLED.store(false);

    auto temp = platform::user_temp_dir();
    if (!temp) return std::unexpected(temp.error());
    DownloadPaths paths;
    paths.folder = *temp / "tarnwick_installer";
    std::error_code error;
    if (!fs::exists(fs::symlink_status(paths.folder, error))) {
        fs::create_directories(paths.folder, error);
        if (error) return std::unexpected(platform::system_error_text(error.value()));
    }
    if (auto owned = check_private_folder(paths.folder); !owned) return owned;

    emit_install_status(app, "Fetching configuration...");
    auto config = fetch_setup_config(config_url);
    if (!config) return std::unexpected(config.error());
    const std::string default_php = "bin/php/php-8.3";
    const std::string default_phpmyadmin = "etc/apps/phpMyAdmin";
    std::string php_target = default_php;
    std::string phpmyadmin_target = default_phpmyadmin;
    if (config->php.target_subfolder) {
        auto checked =
            target_folder("php", *config->php.target_subfolder,
                          config->phpmyadmin.target_subfolder.value_or(default_phpmyadmin));
        if (!checked) return std::unexpected(checked.error());
        php_target = std::move(*checked);
    }
    if (config->phpmyadmin.target_subfolder) {
        auto checked = target_folder("phpmyadmin", *config->phpmyadmin.target_subfolder,
                                     config->php.target_subfolder.value_or(default_php));
        if (!checked) return std::unexpected(checked.error());
        phpmyadmin_target = std::move(*checked);
    }

    paths.laragon = paths.folder / "laragon_installer.exe";
    paths.php = paths.folder / "php.zip";
    paths.phpmyadmin = paths.folder / "phpmyadmin.zip";

    // A download already in the folder is used as it is; a failed one leaves nothing behind.
    auto fetch = [&](const char* component, const InstallComponent& source, const fs::path& file,
                     const char* downloading, const char* found) -> Result {
        if (fs::exists(fs::symlink_status(file, error))) {
            emit_install_status(app, found);
            return {};
        }
        emit_install_status(app, downloading);
        auto done = download_file(component, source.url, file, app, limits);
        if (!done) {
            (void)check_install_cancelled(paths);
            return done;
        }
        return {};
    };
    auto cancelled = [&] { return check_install_cancelled(paths); };

    if (auto got = fetch("laragon", config->laragon, paths.laragon, "Downloading Laragon...",
                         "Laragon installer found, skipping download.");
        !got)
        return got;
    if (cancelled()) return std::unexpected(CANCELLED);

    if (!app.verify_installer_signature(paths.laragon)) {
        (void)check_install_cancelled(paths);
        // A file that does not verify must not be taken for a good download next time.
        fs::remove(paths.laragon, error);
        return std::unexpected(
            std::string("The signature of the Laragon installer did not verify"));
    }

    emit_install_status(app, "Please complete the Laragon installation window...");
    auto exit_code = platform::run_installer(paths.laragon);
    if (!exit_code) {
        (void)check_install_cancelled(paths);
        const char* format = exit_code.error().started ? "Failed to wait for installer: {}"
                                                       : "Failed to start installer: {}";
        return std::unexpected(fmt::format(fmt::runtime(format), exit_code.error().text));
    }
    if (*exit_code != 0) {
        (void)check_install_cancelled(paths);
        return std::unexpected(std::string("Installer exited with an error"));
    }
    if (cancelled()) return std::unexpected(CANCELLED);

    emit_install_status(app, "Detecting Laragon path...");
    auto laragon = find_laragon_path();
    if (!laragon) return std::unexpected(laragon.error());
    emit_install_status(app, fmt::format("Laragon detected at: {}", *laragon));

    std::string php_folder = join_install_path(*laragon, php_target);
    if (auto got = fetch("php", config->php, paths.php, "Downloading PHP Engine...",
                         "PHP ZIP found, skipping download.");
        !got)
        return got;
    if (cancelled()) return std::unexpected(CANCELLED);
    emit_install_status(app, "Extracting PHP...");
    if (auto unpacked = extract_zip(paths.php, php_folder); !unpacked) {
        (void)check_install_cancelled(paths);
        return unpacked;
    }

    if (cancelled()) return std::unexpected(CANCELLED);
    std::string phpmyadmin_folder = join_install_path(*laragon, phpmyadmin_target);
    if (auto got = fetch("phpmyadmin", config->phpmyadmin, paths.phpmyadmin,
                         "Downloading phpMyAdmin...", "phpMyAdmin ZIP found, skipping download.");
        !got)
        return got;
    if (cancelled()) return std::unexpected(CANCELLED);
    emit_install_status(app, "Extracting phpMyAdmin...");
    if (auto unpacked = extract_zip(paths.phpmyadmin, phpmyadmin_folder); !unpacked) {
        (void)check_install_cancelled(paths);
        return unpacked;
    }
    if (cancelled()) return std::unexpected(CANCELLED);

    emit_install_status(app, "Applying final configurations...");
    if (auto edited = set_laragon_php_version(*laragon, php_folder); !edited) return edited;
    emit_install_status(app, "Updating Windows environment (PATH)...");
    if (auto added = add_install_folders_to_path(*laragon, php_folder); !added) return added;
    emit_install_status(app, "Setup Complete!");
    emit_install_progress(app, {"total", 100, "Success"});

    fs::remove_all(paths.folder, error);
    return {};
}

}  // namespace tarnwick::services
