#include "services/installer/install.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <vector>

#include "platform/files.h"
#include "platform/installer_launch.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "services/diagnostics/environments.h"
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

// One download of the install: the name its progress is reported under, where it comes from,
// the file it goes to and the status for a fresh download and for a file already there.
struct Download {
    const char* component;
    InstallComponent source;
    fs::path file;
    const char* downloading;
    const char* found;
};

// An archive the install unpacks below the Laragon folder, into `target` (checked).
struct Archive {
    Download download;
    std::string target;
    const char* extracting;
};

// What the install works from once its folder and configuration are in hand.
struct Plan {
    fs::path folder;  // the download folder
    Download laragon;
    Archive php;
    Archive phpmyadmin;
};

const std::string DEFAULT_PHP_TARGET = "bin/php/php-8.3";
const std::string DEFAULT_PHPMYADMIN_TARGET = "etc/apps/phpMyAdmin";

// The folder an archive goes to: its configured target once checked against the other archive's
// (configured or default), else its default.
std::expected<std::string, std::string> archive_target(const char* component,
                                                       const InstallComponent& own,
                                                       const std::string& own_default,
                                                       const InstallComponent& other,
                                                       const std::string& other_default) {
    if (!own.target_subfolder) return own_default;
    return target_folder(component, *own.target_subfolder,
                         other.target_subfolder.value_or(other_default));
}

// Sends "install-status" with the text as a JSON string.
void emit_status(const InstallerEnvironment& environment, const std::string& text) {
    environment.emit("install-status", nlohmann::ordered_json(text));
}

// The download folder, made when missing and checked to be private.
std::expected<fs::path, std::string> download_folder() {
    auto temp = platform::user_temp_dir();
    if (!temp) return std::unexpected(temp.error());
    fs::path folder = *temp / "tarnwick_installer";
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error))) {
        fs::create_directories(folder, error);
        if (error) return std::unexpected(platform::system_error_text(error.value()));
    }
    if (auto owned = check_private_folder(folder); !owned) return std::unexpected(owned.error());
    return folder;
}

// The install's steps in order, over one plan and one environment.
class Install {
  public:
    Install(const InstallerEnvironment& environment, Plan plan, HttpLimits limits)
        : environment_(environment), plan_(std::move(plan)), limits_(limits) {}

    // Runs the steps; the cancel is checked between each two of them and nowhere else here.
    Result run() {
        const std::array<std::function<Result()>, 7> steps = {
            [this] { return fetch(plan_.laragon); },
            [this] { return run_laragon_installer(); },
            [this] { return find_laragon_and_fetch(plan_.php.download); },
            [this] { return unpack(plan_.php); },
            [this] { return fetch(plan_.phpmyadmin.download); },
            [this] { return unpack(plan_.phpmyadmin); },
            [this] { return configure(); },
        };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (i > 0 && discard_if_cancelled()) return std::unexpected(CANCELLED);
            if (auto done = steps[i](); !done) return done;
        }
        return {};
    }

  private:
    void status(const std::string& text) { emit_status(environment_, text); }

    // False while no cancel is set; once one is, deletes the downloads and their folder (failures
    // passed over) and answers true.
    bool discard_if_cancelled() {
        if (!environment_.cancelled()) return false;
        std::error_code ignored;
        for (const auto* download :
             {&plan_.laragon, &plan_.php.download, &plan_.phpmyadmin.download})
            fs::remove(download->file, ignored);
        fs::remove_all(plan_.folder, ignored);
        return true;
    }

    // A failure of a step the user may have cancelled under way: the cancel still discards the
    // downloads, and the failure is the answer.
    Result failed(Result failure) {
        (void)discard_if_cancelled();
        return failure;
    }

    // A download already in the folder is used as it is; a failed one leaves nothing behind.
    Result fetch(const Download& download) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(download.file, error))) {
            status(download.found);
            return {};
        }
        status(download.downloading);
        auto done = environment_.download(download.component, download.source.url, download.file,
                                          environment_.emit, environment_.cancelled, limits_);
        if (!done) return failed(done);
        return {};
    }

    // Unpacks one archive into its folder below the Laragon folder.
    Result unpack(const Archive& archive) {
        status(archive.extracting);
        auto unpacked =
            extract_zip(archive.download.file, folder_of(archive), environment_.cancelled);
        if (!unpacked) return failed(unpacked);
        return {};
    }

    std::string folder_of(const Archive& archive) const {
        return join_install_path(laragon_, archive.target);
    }

    // Laragon's own installer, only once its signature verifies; a failed run or a non-zero exit
    // ends the install.
    Result run_laragon_installer() {
        if (!environment_.verify_signature(plan_.laragon.file)) {
            (void)discard_if_cancelled();
            // A file that does not verify must not be taken for a good download next time.
            std::error_code error;
            fs::remove(plan_.laragon.file, error);
            return std::unexpected(
                std::string("The signature of the Laragon installer did not verify"));
        }
        status("Please complete the Laragon installation window...");
        auto exit_code = environment_.run_installer(plan_.laragon.file);
        if (!exit_code) {
            const char* format = exit_code.error().started ? "Failed to wait for installer: {}"
                                                           : "Failed to start installer: {}";
            return failed(
                std::unexpected(fmt::format(fmt::runtime(format), exit_code.error().text)));
        }
        if (*exit_code != 0)
            return failed(std::unexpected(std::string("Installer exited with an error")));
        return {};
    }

    // The Laragon folder is looked for right before the first archive is fetched, with no cancel
    // check between the two.
    Result find_laragon_and_fetch(const Download& first_archive) {
        status("Detecting Laragon path...");
        auto laragon = find_laragon_path();
        if (!laragon) return std::unexpected(laragon.error());
        laragon_ = std::move(*laragon);
        status(fmt::format("Laragon detected at: {}", laragon_));
        return fetch(first_archive);
    }

    // laragon.ini and the user's PATH name the PHP folder; the downloads go once all is done.
    Result configure() {
        std::string php_folder = folder_of(plan_.php);
        status("Applying final configurations...");
        if (auto edited = set_laragon_php_version(laragon_, php_folder); !edited) return edited;
        status("Updating Windows environment (PATH)...");
        if (auto added = add_install_folders_to_path(laragon_, php_folder); !added) return added;
        status("Setup Complete!");
        emit_install_progress(environment_.emit, {"total", 100, "Success"});
        std::error_code error;
        fs::remove_all(plan_.folder, error);
        return {};
    }

    const InstallerEnvironment& environment_;
    Plan plan_;
    HttpLimits limits_;
    std::string laragon_;  // the Laragon folder, once found
};

// The download folder, the configuration and the archives' checked targets; nothing is
// downloaded yet.
std::expected<Plan, std::string> make_plan(const InstallerEnvironment& environment,
                                           const std::string& config_url) {
    auto folder = download_folder();
    if (!folder) return std::unexpected(folder.error());
    emit_status(environment, "Fetching configuration...");
    auto config = fetch_setup_config(config_url);
    if (!config) return std::unexpected(config.error());
    auto php_target = archive_target("php", config->php, DEFAULT_PHP_TARGET, config->phpmyadmin,
                                     DEFAULT_PHPMYADMIN_TARGET);
    if (!php_target) return std::unexpected(php_target.error());
    auto phpmyadmin_target =
        archive_target("phpmyadmin", config->phpmyadmin, DEFAULT_PHPMYADMIN_TARGET, config->php,
                       DEFAULT_PHP_TARGET);
    if (!phpmyadmin_target) return std::unexpected(phpmyadmin_target.error());
    return Plan{
        .folder = *folder,
        .laragon = {"laragon", config->laragon, *folder / "laragon_installer.exe",
                    "Downloading Laragon...", "Laragon installer found, skipping download."},
        .php = {{"php", config->php, *folder / "php.zip", "Downloading PHP Engine...",
                 "PHP ZIP found, skipping download."},
                std::move(*php_target),
                "Extracting PHP..."},
        .phpmyadmin = {{"phpmyadmin", config->phpmyadmin, *folder / "phpmyadmin.zip",
                        "Downloading phpMyAdmin...", "phpMyAdmin ZIP found, skipping download."},
                       std::move(*phpmyadmin_target),
                       "Extracting phpMyAdmin..."},
    };
}

}  // namespace

Result start_one_click_install(const InstallerEnvironment& environment,
                               const std::string& config_url, HttpLimits limits) {
    auto plan = make_plan(environment, config_url);
    if (!plan) return std::unexpected(plan.error());
    return Install(environment, std::move(*plan), limits).run();
}

}  // namespace tarnwick::services
