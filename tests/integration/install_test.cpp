/*
 * Runs the one-click install against a small machine of its own and checks what it leaves behind.
 * The fixture builds that machine: a drive C: folder, a registry under a temporary config folder,
 * a private temporary folder, a shell script standing in for Laragon's installer, two zip
 * archives, and an HTTPS server that serves them with a setup.json built from config_. Each test
 * calls install(), which passes a Recorder's environment to start_one_click_install. The Recorder
 * keeps the statuses, progress events and signature checks, and lets a test set the cancel flag on
 * a chosen status. serve_file counts requests and can hold one path's answer back until the test
 * releases it.
 */
#include "services/installer/install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/installer_launch.h"
#include "platform/registry.h"
#include "services/installer/download.h"
#include "support/fixtures.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/zip_writer.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The install's environment with the machine's installer launch and downloads; records what the
// install sends and which files it checked. `on_status` runs on each status, for a test's own
// moves; `cancel` is the test's cancel flag.
struct Recorder {
    // Each "install-status" payload in the order it was emitted; tests compare the whole list or
    // single indexes into it.
    std::vector<std::string> statuses;
    std::vector<nlohmann::ordered_json> progress;
    // Called right after a status is recorded, so a test can act at one exact step, such as
    // setting cancel or removing the hold file.
    std::function<void(const std::string&)> on_status;
    // What verify_signature answers; false makes the install refuse to run the downloaded Laragon
    // installer.
    bool accept_signature = true;
    // Every path handed to verify_signature, so a test can check which downloads had their
    // signature checked.
    std::vector<fs::path> checked;
    // Atomic because it is written from on_status and read through the cancelled callback.
    std::atomic<bool> cancel{false};

    // The lambdas capture this, so the Recorder must outlive the install call; running the
    // installer and downloading use the real platform and download code.
    InstallerEnvironment environment() {
        return {
            .verify_signature =
                [this](const fs::path& file) {
                    checked.push_back(file);
                    return accept_signature;
                },
            .run_installer = platform::run_installer,
            .download = download_file,
            .cancelled = [this] { return cancel.load(); },
            .emit =
                [this](std::string_view event, const nlohmann::ordered_json& payload) {
                    // Events other than these two names are ignored.
                    if (event == "install-status") {
                        statuses.push_back(payload.get<std::string>());
                        if (on_status) on_status(statuses.back());
                    } else if (event == "install-progress") {
                        progress.push_back(payload);
                    }
                },
        };
    }
};

// A machine of its own: drive C: in a temporary folder, the registry in a temporary config
// folder, a private temporary folder, and an HTTPS server with the configuration and downloads.
class Install : public ::testing::Test {
  protected:
    // Members are built in declaration order, so dir_ exists before the certificates and the
    // environment values that point into it. SSL_CERT_FILE makes downloads trust the test CA,
    // TARNWICK_DRIVES maps C: to dir_/c, and INSTALLER_EXIT is the exit code the installer script
    // ends with.
    Install()
        : certificates_(test::make_test_certificates(dir_ / "tls")),
          trust_("SSL_CERT_FILE", certificates_.ca.string()),
          drives_("TARNWICK_DRIVES", "C=" + (dir_ / "c").string()),
          config_home_("XDG_CONFIG_HOME", (dir_ / "config").string()),
          exit_code_("INSTALLER_EXIT", "0") {
        fs::create_directories(dir_ / "c");
        // The installer script below creates Laragon here, so the install is expected to detect it
        // at this path. The script writes laragon.ini with CRLF endings, an indented
        // php_version=php-7.4 line and a mysql-8.0.30 bin folder, and it waits while dir_/hold
        // exists.
        laragon_ = (dir_ / "c" / "laragon").string();
        // Laragon's own installer, as far as the install relies on it.
        test::write_script(dir_ / "laragon_setup",
                           "echo run >> '" + (dir_ / "installer_runs").string() +
                               "'\n"
                               "while [ -e '" +
                               (dir_ / "hold").string() +
                               "' ]; do sleep 0.05; done\n"
                               "L='" +
                               laragon_ +
                               "'\n"
                               "mkdir -p \"$L/bin/mysql/mysql-8.0.30/bin\" \"$L/usr\"\n"
                               "touch \"$L/laragon.exe\"\n"
                               "printf '[php]\\r\\n  php_version=php-7.4\\r\\nOther=1\\r\\n' > "
                               "\"$L/usr/laragon.ini\"\n"
                               "exit $INSTALLER_EXIT\n");
        fs::create_directories(dir_ / "php" / "php-8.3.1" / "ext");
        write_file(dir_ / "php" / "php-8.3.1" / "php.exe", "php binary");
        write_file(dir_ / "php" / "php-8.3.1" / "ext" / "php_pdo.dll", "pdo");
        // Every entry sits under one top folder, php-8.3.1; the whole install test expects php.exe
        // at bin/php/php-8.3/php.exe, so that top folder does not survive unpacking.
        test::write_zip(dir_ / "php.zip", {{.name = "php-8.3.1/php.exe", .data = "php binary"},
                                           {.name = "php-8.3.1/ext/php_pdo.dll", .data = "pdo"}});
        test::write_zip(dir_ / "pma.zip",
                        {{.name = "phpMyAdmin-5.2/index.php", .data = "<?php"},
                         {.name = "phpMyAdmin-5.2/config.inc.php", .data = "cfg"}});
        // Each file is read when it is requested, so a test that rewrites dir_/php.zip changes
        // what the next download gets.
        serve_file("/laragon.exe", dir_ / "laragon_setup");
        serve_file("/php.zip", dir_ / "php.zip");
        serve_file("/pma.zip", dir_ / "pma.zip");
        // config_ is read on every request, so a test can change the configuration between
        // installs without restarting the server.
        server_.server().Get("/setup.json",
                             [this](const httplib::Request&, httplib::Response& response) {
                                 response.set_content(config_, "application/json");
                             });
        server_.start();
        // A null target_subfolder leaves both components in their default folders, bin/php/php-8.3
        // and etc/apps/phpMyAdmin.
        config_ = config_with("null", "null");
    }

    // The two targets are spliced into the JSON as they are, so callers pass JSON literals: null
    // or a quoted string such as "\"bin/php\"".
    std::string config_with(const std::string& php_target, const std::string& pma_target) {
        return R"({"laragon": {"url": ")" + server_.url("/laragon.exe") + R"(", "version": "6"},
                   "php": {"url": ")" +
               server_.url("/php.zip") + R"(", "version": "8.3", "target_subfolder": )" +
               php_target + R"(},
                   "phpmyadmin": {"url": ")" +
               server_.url("/pma.zip") + R"(", "version": "5.2", "target_subfolder": )" +
               pma_target + "}}";
    }

    // Counts the request under mutex_. For held_path_, it then waits up to 30 s for released_,
    // which keeps that download in flight while a test cancels.
    void serve_file(const std::string& path, const fs::path& file) {
        server_.server().Get(
            path, [this, path, file](const httplib::Request&, httplib::Response& response) {
                {
                    std::lock_guard lock(mutex_);
                    ++requests_[path];
                }
                if (path == held_path_) {
                    std::unique_lock lock(mutex_);
                    wake_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
                }
                response.set_content(read_file(file), "application/octet-stream");
            });
    }

    // A path that was never requested reads as 0, because operator[] inserts it.
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return requests_[path];
    }

    // As the command starts it: the cancel is cleared first.
    std::expected<void, std::string> install() {
        // A cancel set during an earlier install stays set afterwards, so it has to be cleared
        // here or the next install would stop at its first check.
        recorder_.cancel = false;
        return start_one_click_install(recorder_.environment(), server_.url("/setup.json"));
    }

    // The install downloads into this folder; tests expect it to be gone after a success or a
    // cancel, and kept after a failed extraction.
    fs::path download_folder() const { return temp_.path() / "tarnwick_installer"; }

    // Reads the user's Path from HKCU\Environment in the test registry; returns nullopt when the
    // key can't be opened or the lookup gives nothing.
    std::optional<platform::RegistryValue> user_path() {
        auto key = platform::RegistryKey::open(platform::RegistryHive::current_user, "Environment",
                                               platform::RegistryAccess::read);
        if (!key) return std::nullopt;
        auto value = key->value("Path");
        return value ? *value : std::nullopt;
    }

    // Declared first so it is destroyed last, after the server and the environment values that
    // point into it.
    TempDir dir_;
    test::TestCertificates certificates_;
    test::ScopedEnv trust_;
    test::ScopedEnv drives_;
    test::ScopedEnv config_home_;
    test::ScopedEnv exit_code_;
    test::PrivateTempFolder temp_;
    // Declared after certificates_ because it is built from them.
    test::HttpsServer server_{certificates_};
    Recorder recorder_;
    std::string laragon_;
    std::string config_;
    // Guards requests_ and released_; wake_ wakes the held request once released_ is set.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, int> requests_;
    std::string held_path_;
    bool released_ = false;
};

// The full run with no targets given: each status in order, progress ending at 100 for "total",
// and only the Laragon installer having its signature checked.
TEST_F(Install, AWholeInstallSetsUpLaragonPhpPhpMyAdminAndThePath) {
    auto done = install();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(recorder_.statuses, (std::vector<std::string>{
                                      "Fetching configuration...",
                                      "Downloading Laragon...",
                                      "Please complete the Laragon installation window...",
                                      "Detecting Laragon path...",
                                      "Laragon detected at: " + laragon_,
                                      "Downloading PHP Engine...",
                                      "Extracting PHP...",
                                      "Downloading phpMyAdmin...",
                                      "Extracting phpMyAdmin...",
                                      "Applying final configurations...",
                                      "Updating Windows environment (PATH)...",
                                      "Setup Complete!",
                                  }));
    ASSERT_FALSE(recorder_.progress.empty());
    EXPECT_EQ(recorder_.progress.back().dump(),
              R"({"component":"total","progress":100,"status":"Success"})");
    EXPECT_EQ(recorder_.progress.front()["component"], "laragon");
    EXPECT_EQ(recorder_.checked,
              (std::vector<fs::path>{download_folder() / "laragon_installer.exe"}));

    EXPECT_EQ(read_file(laragon_ + "/bin/php/php-8.3/php.exe"), "php binary");
    EXPECT_EQ(read_file(laragon_ + "/bin/php/php-8.3/ext/php_pdo.dll"), "pdo");
    EXPECT_EQ(read_file(laragon_ + "/etc/apps/phpMyAdmin/index.php"), "<?php");
    // The script wrote CRLF lines and an indented php-7.4 entry; the install leaves LF lines, no
    // indent, the PHP folder's version and the Other key kept.
    EXPECT_EQ(read_file(laragon_ + "/usr/laragon.ini"), "[php]\nphp_version=php-8.3\nOther=1");
    auto path = user_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->type, platform::RegistryType::expand_string);
    // The leading ";" is there because the Path was empty before; the install adds the PHP folder
    // and the MySQL bin folder that the installer script created.
    EXPECT_EQ(path->text,
              ";" + laragon_ + "/bin/php/php-8.3;" + laragon_ + "/bin/mysql/mysql-8.0.30/bin");
    EXPECT_GE(platform::environment_change_announcements(), 1);
    EXPECT_FALSE(fs::exists(download_folder()));

    // Again on the same Laragon folder: nothing more is appended to the PATH.
    recorder_.statuses.clear();
    // The second install on the same Laragon folder must not add the same folders to the Path
    // again.
    ASSERT_TRUE(install());
    EXPECT_EQ(user_path()->text, path->text);
}

// The served php.zip is not a zip, so the first install fails while extracting it and keeps the
// downloaded files. The rerun takes both files from the download folder: each URL is requested
// only once, yet the installer still runs a second time.
TEST_F(Install, ARerunAfterAFailedExtractionUsesWhatWasDownloaded) {
    write_file(dir_ / "php.zip", "not an archive");
    auto failed = install();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("invalid Zip archive: ", 0), 0u) << failed.error();
    EXPECT_TRUE(fs::exists(download_folder() / "php.zip"));

    recorder_.statuses.clear();
    ASSERT_FALSE(install());
    EXPECT_EQ(recorder_.statuses[1], "Laragon installer found, skipping download.");
    // Index 5 is where "Downloading PHP Engine..." stands in a full run.
    EXPECT_EQ(recorder_.statuses[5], "PHP ZIP found, skipping download.");
    EXPECT_EQ(requests("/php.zip"), 1);
    EXPECT_EQ(requests("/laragon.exe"), 1);
    EXPECT_EQ(read_file(dir_ / "installer_runs"), "run\nrun\n");
}

// Each row presses cancel on one status. An installer that exits with an error wins over the
// cancel. A cancel during the final configuration is ignored, and the install succeeds. Every row
// expects the download folder to be gone.
TEST_F(Install, CancelsAtEachPoint) {
    struct Row {
        const char* name;
        const char* installer_exit;
        std::string cancel_at;  // the status on which the test presses cancel
        bool hold_installer;    // cancel while Laragon's installer is still open
        std::string answer;
        bool downloads_gone;
    };
    const std::vector<Row> rows = {
        {"while the installer runs, exit 0", "0",
         "Please complete the Laragon installation window...", true, "Cancelled", true},
        {"while the installer runs, exit 3", "3",
         "Please complete the Laragon installation window...", true,
         "Installer exited with an error", true},
        {"before the PHP archive's members", "0", "Extracting PHP...", false, "Cancelled", true},
        {"during the final configuration", "0", "Applying final configurations...", false, "",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The installer script inherits this value for this row only.
        test::ScopedEnv code("INSTALLER_EXIT", row.installer_exit);
        // Removed so every row runs the installer and detects Laragon afresh.
        fs::remove_all(laragon_);
        recorder_.statuses.clear();
        // While the hold file exists the installer script keeps looping; on_status removes it, so
        // the installer ends only after cancel is set.
        if (row.hold_installer) write_file(dir_ / "hold", "");
        recorder_.on_status = [&](const std::string& status) {
            if (status != row.cancel_at) return;
            recorder_.cancel = true;
            fs::remove(dir_ / "hold");
        };
        auto done = install();
        // Cleared because the closure refers to this row, which is gone in the next pass.
        recorder_.on_status = nullptr;
        if (row.answer.empty()) {
            EXPECT_TRUE(done) << done.error();
            EXPECT_TRUE(recorder_.cancel.load());  // stays set until the next install
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), row.answer);
        }
        EXPECT_EQ(!fs::exists(download_folder()), row.downloads_gone);
    }
}

// The server holds /php.zip back while cancel is set on that download's status. The install must
// return "Cancelled" before the server answers; released_ is set only afterwards, so the held
// server thread can finish.
TEST_F(Install, ACancelDuringADownloadEndsIt) {
    held_path_ = "/php.zip";
    recorder_.on_status = [&](const std::string& status) {
        if (status != "Downloading PHP Engine...") return;
        recorder_.cancel = true;
    };
    auto done = install();
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Cancelled");
    EXPECT_FALSE(fs::exists(download_folder()));
}

// A refused signature means the installer script never starts and the downloaded installer is
// deleted.
TEST_F(Install, AnInstallerThatDoesNotVerifyNeverRuns) {
    recorder_.accept_signature = false;
    auto done = install();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "The signature of the Laragon installer did not verify");
    EXPECT_FALSE(fs::exists(dir_ / "installer_runs"));
    EXPECT_FALSE(fs::exists(download_folder() / "laragon_installer.exe"));
}

// Each row must fail with the raw target echoed back. The rows cover empty, absolute,
// drive-relative and escaping paths, names that differ only in case, a trailing dot or space,
// reserved folders, the other component's folder, the same folder for both, and a stream suffix.
// All the checks happen before any download, so after every row the installer has still not been
// requested.
TEST_F(Install, TargetFoldersOutsideTheirPlaceAreRefusedBeforeAnyDownload) {
    struct Row {
        std::string php;
        std::string pma;
        std::string error;
    };
    const std::vector<Row> rows = {
        {R"("")", "null", "Invalid target_subfolder for php: "},
        {R"("/abs")", "null", "Invalid target_subfolder for php: /abs"},
        {R"("\\abs")", "null", "Invalid target_subfolder for php: \\abs"},
        {R"("C:php")", "null", "Invalid target_subfolder for php: C:php"},
        {R"("bin/../../x")", "null", "Invalid target_subfolder for php: bin/../../x"},
        {R"("./.")", "null", "Invalid target_subfolder for php: ./."},
        {R"("usr")", "null", "Invalid target_subfolder for php: usr"},
        {R"("BIN")", "null", "Invalid target_subfolder for php: BIN"},
        {R"("bin\\mysql")", "null", "Invalid target_subfolder for php: bin\\mysql"},
        {"null", R"("bin/php")", "Invalid target_subfolder for phpmyadmin: bin/php"},
        {R"("etc/apps/phpMyAdmin/php")", "null",
         "Invalid target_subfolder for php: etc/apps/phpMyAdmin/php"},
        {R"("www")", R"("www")", "Invalid target_subfolder for php: www"},
        // The MySQL data and the user's projects, whole or in part, and Laragon's settings.
        {R"("data")", "null", "Invalid target_subfolder for php: data"},
        {R"("Data/mysql-8")", "null", "Invalid target_subfolder for php: Data/mysql-8"},
        {"null", R"("www/shop")", "Invalid target_subfolder for phpmyadmin: www/shop"},
        {R"("data.")", "null", "Invalid target_subfolder for php: data."},
        {R"("www /x")", "null", "Invalid target_subfolder for php: www /x"},
        {R"("./data/.")", "null", "Invalid target_subfolder for php: ./data/."},
        {R"("etc")", "null", "Invalid target_subfolder for php: etc"},
        {"null", R"("etc/apps")", "Invalid target_subfolder for phpmyadmin: etc/apps"},
        {"null", R"("etc/nginx/sites")",
         "Invalid target_subfolder for phpmyadmin: etc/nginx/sites"},
        {R"("usr/php")", "null", "Invalid target_subfolder for php: usr/php"},
        {R"("bin/mysql/mysql-8.0.30")", "null",
         "Invalid target_subfolder for php: bin/mysql/mysql-8.0.30"},
        {R"("bin/php:stream")", "null", "Invalid target_subfolder for php: bin/php:stream"},
        {R"("bin/.../x")", "null", "Invalid target_subfolder for php: bin/.../x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.php + " " + row.pma);
        // The server picks up the new config_ on the next request.
        config_ = config_with(row.php, row.pma);
        auto done = install();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), row.error);
    }
    EXPECT_EQ(requests("/laragon.exe"), 0);
    // A fuller version folder is fine, and its name becomes the version in laragon.ini.
    config_ = config_with(R"("bin/php/php-8.3.1-Win32")", R"("etc/apps/pma")");
    auto done = install();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(laragon_ + "/usr/laragon.ini"),
              "[php]\nphp_version=php-8.3.1-Win32\nOther=1");
    EXPECT_TRUE(fs::exists(laragon_ + "/etc/apps/pma/index.php"));

    // "x/." is the folder x: unpacked there, named so in laragon.ini and the PATH.
    config_ = config_with(R"("bin/php/php-8.4/.")", R"("./etc/apps//pma2/")");
    done = install();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(laragon_ + "/usr/laragon.ini"), "[php]\nphp_version=php-8.4\nOther=1");
    EXPECT_EQ(read_file(laragon_ + "/bin/php/php-8.4/php.exe"), "php binary");
    EXPECT_TRUE(fs::exists(laragon_ + "/etc/apps/pma2/index.php"));
    auto path = user_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->text.ends_with(";" + laragon_ + "/bin/php/php-8.4")) << path->text;
}

// A symlink in place of the download folder makes the install stop before it downloads anything.
TEST_F(Install, TheDownloadFolderMustBeThisUsersOwn) {
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", download_folder());
    auto done = install();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "The download folder " + download_folder().string() +
                                " is not a private folder of this user");
    EXPECT_EQ(requests("/laragon.exe"), 0);
}

}  // namespace
}  // namespace tarnwick::services
