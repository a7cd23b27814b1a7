#include "services/installer/download.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "runtime/runtime.h"
#include "services/installer/cancel.h"
#include "services/installer/setup_config.h"
#include "support/fixtures.h"
#include "support/https_server.h"
#include "support/scoped_env.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Records the events a download sends.
class EventRecorder final : public AppHandle {
  public:
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    runtime::Runtime& runtime() override { return runtime_; }
    AppSettings& settings() override { return settings_; }
    std::filesystem::path app_data_dir() override { return "/nonexistent/tarnwick-installer"; }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events.emplace_back(std::string(event), payload);
    }

  private:
    std::mutex mutex_;
    runtime::Runtime runtime_{{.workers = 1}};
    AppSettings settings_;
};

// One HTTPS server per test, trusted through SSL_CERT_FILE.
class Https : public ::testing::Test {
  protected:
    Https()
        : certificates_(test::make_test_certificates(dir_ / "tls")),
          trust_("SSL_CERT_FILE", certificates_.ca.string()) {}
    void TearDown() override { release_stall(); }

    // A body that sends one byte and then nothing until the test releases it.
    void serve_stall(const std::string& path) {
        server_.server().Get(path, [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                100000, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        sink.write("s", 1);
                        return true;
                    }
                    std::unique_lock lock(mutex_);
                    wake_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
                    return false;
                });
        });
    }

    void release_stall() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

    TempDir dir_;
    test::TestCertificates certificates_;
    test::ScopedEnv trust_;
    test::HttpsServer server_{certificates_};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

const std::string GOOD_CONFIG = R"({
  "laragon": {"url": "https://example.test/laragon.exe", "version": "6.0", "is_exe": true, "extra": [1, {"url": 5}]},
  "php": {"url": "https://example.test/php.zip", "version": "8.3.0", "target_subfolder": null},
  "phpmyadmin": {"url": "https://example.test/pma.zip", "version": "5.2", "target_subfolder": "etc/apps/pma"},
  "comment": {"laragon": 1, "laragon": 2}
})";

TEST(SetupConfig, DocumentRules) {
    auto good = decode_setup_config(GOOD_CONFIG);
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->laragon.url, "https://example.test/laragon.exe");
    EXPECT_EQ(good->laragon.is_exe, true);
    EXPECT_FALSE(good->php.target_subfolder);
    EXPECT_EQ(good->phpmyadmin.target_subfolder, "etc/apps/pma");

    const std::vector<std::string> broken = {
        R"({"laragon": {"url": "a", "version": "1"}, "laragon": {"url": "a", "version": "1"}, "php": {"url": "a", "version": "1"}, "phpmyadmin": {"url": "a", "version": "1"}})",
        R"({"laragon": {"url": "a", "url": "b", "version": "1"}, "php": {"url": "a", "version": "1"}, "phpmyadmin": {"url": "a", "version": "1"}})",
        R"({"laragon": {"url": "a", "version": "1"}, "php": {"url": "a"}, "phpmyadmin": {"url": "a", "version": "1"}})",
        R"({"laragon": {"url": 5, "version": "1"}, "php": {"url": "a", "version": "1"}, "phpmyadmin": {"url": "a", "version": "1"}})",
        R"({"laragon": {"url": "a", "version": "1", "is_exe": "yes"}, "php": {"url": "a", "version": "1"}, "phpmyadmin": {"url": "a", "version": "1"}})",
        R"({"laragon": {"url": "a", "version": "1"}, "php": {"url": "a", "version": "1", "target_subfolder": 3}, "phpmyadmin": {"url": "a", "version": "1"}})",
        R"({"laragon": {"url": "a", "version": "1"}, "php": {"url": "a", "version": "1"}, "phpmyadmin": {"url": "a", "version": "1"}} trailing)",
        R"({"Laragon": {"url": "a", "version": "1"}, "php": {"url": "a", "version": "1"}, "phpmyadmin": {"url": "a", "version": "1"}})",
        "<html><body>404 Not Found</body></html>",
        "",
    };
    for (const auto& document : broken) {
        SCOPED_TRACE(document);
        auto decoded = decode_setup_config(document);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), "error decoding response body");
    }
}

TEST_F(Https, FetchingTheConfigurationWhateverTheStatus) {
    server_.server().Get("/setup.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(GOOD_CONFIG, "application/json");
    });
    server_.server().Get("/missing.json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<html>Not Found</html>", "text/html");
    });
    server_.start();
    auto good = fetch_setup_config(server_.url("/setup.json"));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->php.version, "8.3.0");
    auto missing = fetch_setup_config(server_.url("/missing.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "error decoding response body");
    std::string plain = "http://127.0.0.1:" + std::to_string(server_.port()) + "/setup.json";
    EXPECT_EQ(fetch_setup_config(plain).error(),
              "error sending request for url (" + plain + "): only https addresses are allowed");
}

TEST_F(Https, DownloadsWithProgress) {
    const std::string thousand(1000, 'k');
    server_.server().Get("/pieces", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            1000, "application/octet-stream",
            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // 999 bytes, then the last one.
                std::size_t size = offset == 0 ? 999 : 1;
                sink.write(thousand.data() + offset, size);
                return true;
            });
    });
    server_.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [&](std::size_t, httplib::DataSink& sink) {
                                                  sink.write("abc", 3);
                                                  sink.done();
                                                  return true;
                                              });
    });
    server_.server().Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "application/octet-stream");
    });
    server_.server().Get("/moved", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server_.url("/empty"));
    });
    server_.start();

    EventRecorder app;
    auto done = download_file("php", server_.url("/pieces"), dir_ / "php.zip", app);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(dir_ / "php.zip"), thousand);
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].first, "install-progress");
    EXPECT_EQ(app.events[0].second.dump(),
              R"({"component":"php","progress":99,"status":"Downloading php..."})");
    EXPECT_EQ(app.events[1].second.dump(),
              R"({"component":"php","progress":100,"status":"Downloading php..."})");

    app.events.clear();
    ASSERT_TRUE(download_file("laragon", server_.url("/chunked"), dir_ / "chunked", app));
    EXPECT_EQ(read_file(dir_ / "chunked"), "abc");
    ASSERT_TRUE(download_file("laragon", server_.url("/moved"), dir_ / "empty", app));
    EXPECT_TRUE(fs::exists(dir_ / "empty"));
    EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
    EXPECT_TRUE(app.events.empty());
}

TEST_F(Https, FailedDownloadsLeaveNoFile) {
    server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<html>Not Found</html>", "text/html");
    });
    server_.server().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100000, "application/octet-stream",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset > 0) return false;  // the connection drops
                                          std::string some(5000, 'c');
                                          sink.write(some.data(), some.size());
                                          return true;
                                      });
    });
    serve_stall("/stall");
    server_.server().Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("http://127.0.0.1:" + std::to_string(server_.port()) + "/missing");
    });
    server_.start();

    struct Row {
        const char* path;
        std::string error;  // the answer's start
    };
    const std::vector<Row> rows = {
        {"/missing", "HTTP status 404 for url (" + server_.url("/missing") + ")"},
        {"/cut", "error reading response body for url (" + server_.url("/cut") + "): "},
        {"/stall", "error reading response body for url (" + server_.url("/stall") + "): "},
        {"/to-http", "error sending request for url (" + server_.url("/to-http") +
                         "): only https addresses are allowed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EventRecorder app;
        auto done = download_file("php", server_.url(row.path), dir_ / "php.zip", app,
                                  {.stall_seconds = 2});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().substr(0, row.error.size()), row.error) << done.error();
        EXPECT_FALSE(fs::exists(dir_ / "php.zip"));
        EXPECT_FALSE(fs::exists(dir_ / "php.zip.part"));
    }
    release_stall();

    // A server whose certificate another authority signed is refused before anything is sent.
    TempDir other;
    auto foreign = test::make_test_certificates(other / "tls");
    test::ScopedEnv trust_other("SSL_CERT_FILE", foreign.ca.string());
    EventRecorder app;
    auto refused = download_file("php", server_.url("/missing"), dir_ / "php.zip", app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "error sending request for url (" + server_.url("/missing") + ")");
    // Nor is anything fetched from a port that does not answer.
    EXPECT_EQ(download_file("php", "https://127.0.0.1:1/x", dir_ / "php.zip", app).error(),
              "error sending request for url (https://127.0.0.1:1/x)");
}

TEST_F(Https, ACancelEndsADownloadEvenWhileItStalls) {
    serve_stall("/stall");
    server_.start();
    // The recorder sets the flag when the first piece has been reported, so the cancel lands
    // while the transfer waits for more.
    class CancelOnFirstEvent final : public AppHandle {
      public:
        runtime::Runtime& runtime() override { return runtime_; }
        AppSettings& settings() override { return settings_; }
        std::filesystem::path app_data_dir() override { return "/nonexistent/tarnwick-installer"; }
        void emit(std::string_view, const nlohmann::ordered_json&) override {
            INSTALL_CANCELLED = true;
        }

      private:
        runtime::Runtime runtime_{{.workers = 1}};
        AppSettings settings_;
    } app;
    auto done = download_file("php", server_.url("/stall"), dir_ / "php.zip", app);
    INSTALL_CANCELLED = false;
    release_stall();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Cancelled");
    EXPECT_FALSE(fs::exists(dir_ / "php.zip.part"));
}

}  // namespace
}  // namespace tarnwick::services
