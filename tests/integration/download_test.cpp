/*
 * Tests the installer's configuration decoding, its configuration fetch and file downloads against
 * a local HTTPS server whose authority is trusted through SSL_CERT_FILE. `download_file` reports
 * progress through an `EventSink`, checks a cancel callback, and on any failure leaves neither the
 * target nor its `.part` file. The cases cover a status error, a dropped body, a stalled body, a
 * redirect to http, a foreign authority and a closed port. Other tests check cancellation during a
 * stall, tunnelling through a CONNECT proxy, skipping interim 1xx answers, and a 1 MiB cap on the
 * configuration. The fixture's stall handler blocks on a condition variable until it is released,
 * and `TearDown` releases it so that server threads can finish.
 */
#include "services/installer/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "services/installer/setup_config.h"
#include "support/canned_https_server.h"
#include "support/connect_proxy.h"
#include "support/fixtures.h"
#include "support/https_server.h"
#include "support/scoped_env.h"

namespace tarnwick::services {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Records the events a download sends.
class EventRecorder {
  public:
    // Appended under `mutex_` by the sink. The tests read it only after the download has returned.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    EventSink sink() {
        // The sink captures `this`, so the recorder must outlive every download that uses it.
        return [this](std::string_view event, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(mutex_);
            events.emplace_back(std::string(event), payload);
        };
    }

  private:
    std::mutex mutex_;
};

// One HTTPS server per test, trusted through SSL_CERT_FILE.
class Https : public ::testing::Test {
  protected:
    // Members are built in declaration order: `dir_`, then certificates in `dir_/tls`, then the
    // trust variable, then the server using those certificates.
    Https()
        : certificates_(test::make_test_certificates(dir_ / "tls")),
          trust_("SSL_CERT_FILE", certificates_.ca.string()) {}
    // Without this release, a handler still waiting would hold the server's shutdown for up to its
    // 30-second timeout.
    void TearDown() override { release_stall(); }

    // A body that sends one byte and then nothing until the test releases it.
    void serve_stall(const std::string& path) {
        // The declared length is 100000, but only one byte is ever sent.
        server_.server().Get(path, [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                100000, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The first call sends one byte and asks for more, so the client sees progress
                    // and then silence.
                    if (offset == 0) {
                        sink.write("s", 1);
                        return true;
                    }
                    std::unique_lock lock(mutex_);
                    // Wakes on release or after 30 seconds; returning false then ends the response
                    // short of its declared length.
                    wake_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
                    return false;
                });
        });
    }

    void release_stall() {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock so that a waiter testing its predicate cannot miss the
        // wake-up; setting it twice is harmless.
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

// Decodes despite unknown fields, a mistyped "url" nested in "extra", a null `target_subfolder`
// and a duplicate key inside "comment". Only the known components and their own fields are held to
// the rules.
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

    // In order: a duplicate top-level component, a duplicate field, a missing version, a
    // non-string url, a non-boolean `is_exe`, a numeric `target_subfolder`, trailing text, a
    // wrong-case key, an HTML page and an empty body.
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
        // Every broken document gets the same error text.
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
    // The 404's HTML body gets the decoding error, not a status error: the body is decoded
    // whatever the status.
    auto missing = fetch_setup_config(server_.url("/missing.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "error decoding response body");
    std::string plain = "http://127.0.0.1:" + std::to_string(server_.port()) + "/setup.json";
    // A plain-http address is refused before any request is sent.
    EXPECT_EQ(fetch_setup_config(plain).error(),
              "error sending request for url (" + plain + "): only https addresses are allowed");
}

TEST_F(Https, DownloadsWithProgress) {
    const std::string thousand(1000, 'k');
    server_.server().Get("/pieces", [&](const httplib::Request&, httplib::Response& response) {
        // Declared length 1000, sent as 999 bytes and then 1, giving two progress reports.
        response.set_content_provider(
            1000, "application/octet-stream",
            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // 999 bytes, then the last one.
                std::size_t size = offset == 0 ? 999 : 1;
                // On the second call `offset` is 999, so this sends the last byte.
                sink.write(thousand.data() + offset, size);
                return true;
            });
    });
    server_.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& response) {
        // A chunked body of three bytes with no declared length.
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
        // The redirect is followed to `/empty`, which must still leave a file, of size zero.
        response.set_redirect(server_.url("/empty"));
    });
    server_.start();

    EventRecorder app;
    auto done =
        download_file("php", server_.url("/pieces"), dir_ / "php.zip", app.sink(), never_cancelled);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(dir_ / "php.zip"), thousand);
    // One event per piece: 999 of 1000 gives 99 and 1000 of 1000 gives 100, as whole percentages.
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].first, "install-progress");
    EXPECT_EQ(app.events[0].second.dump(),
              R"({"component":"php","progress":99,"status":"Downloading php..."})");
    EXPECT_EQ(app.events[1].second.dump(),
              R"({"component":"php","progress":100,"status":"Downloading php..."})");

    // Cleared so that the check below covers only the chunked and redirected downloads.
    app.events.clear();
    ASSERT_TRUE(download_file("laragon", server_.url("/chunked"), dir_ / "chunked", app.sink(),
                              never_cancelled));
    EXPECT_EQ(read_file(dir_ / "chunked"), "abc");
    ASSERT_TRUE(download_file("laragon", server_.url("/moved"), dir_ / "empty", app.sink(),
                              never_cancelled));
    EXPECT_TRUE(fs::exists(dir_ / "empty"));
    EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
    // Neither the chunked body nor the empty one produced a progress event.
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
                                          // 5000 of the 100000 declared bytes arrive before the
                                          // drop.
                                          std::string some(5000, 'c');
                                          sink.write(some.data(), some.size());
                                          return true;
                                      });
    });
    serve_stall("/stall");
    server_.server().Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
        // Redirects to plain http; the error names the `/to-http` address, not the target.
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
        auto done = download_file("php", server_.url(row.path), dir_ / "php.zip", app.sink(),
                                  never_cancelled, {.stall_seconds = 2});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().substr(0, row.error.size()), row.error) << done.error();
        EXPECT_FALSE(fs::exists(dir_ / "php.zip"));
        EXPECT_FALSE(fs::exists(dir_ / "php.zip.part"));
    }
    // Lets the stalled handler return; the server keeps running for the checks below.
    release_stall();

    // A server whose certificate another authority signed is refused before anything is sent.
    TempDir other;
    auto foreign = test::make_test_certificates(other / "tls");
    // Trusting only another authority's certificate makes this server's certificate fail
    // verification.
    test::ScopedEnv trust_other("SSL_CERT_FILE", foreign.ca.string());
    EventRecorder app;
    auto refused = download_file("php", server_.url("/missing"), dir_ / "php.zip", app.sink(),
                                 never_cancelled);
    ASSERT_FALSE(refused);
    // An exact match: a refused connection adds no cause after the address.
    EXPECT_EQ(refused.error(), "error sending request for url (" + server_.url("/missing") + ")");
    // Nor is anything fetched from a port that does not answer.
    EXPECT_EQ(
        download_file("php", "https://127.0.0.1:1/x", dir_ / "php.zip", app.sink(), never_cancelled)
            .error(),
        "error sending request for url (https://127.0.0.1:1/x)");
}

TEST_F(Https, ACancelEndsADownloadEvenWhileItStalls) {
    serve_stall("/stall");
    server_.start();
    // The flag is set when the first piece has been reported, so the cancel lands while the
    // transfer waits for more.
    std::atomic<bool> cancel{false};
    // The sink sets the flag at the first progress report, and the cancel callback reads it while
    // the body stalls.
    auto done = download_file(
        "php", server_.url("/stall"), dir_ / "php.zip",
        [&](std::string_view, const nlohmann::ordered_json&) { cancel = true; },
        [&] { return cancel.load(); });
    // Released before any assertion, so the handler is freed even if one fails and returns early.
    release_stall();
    ASSERT_FALSE(done);
    // A cancel gives exactly "Cancelled" and leaves no partial file.
    EXPECT_EQ(done.error(), "Cancelled");
    EXPECT_FALSE(fs::exists(dir_ / "php.zip.part"));
}

// A company proxy: https_proxy names it, and libcurl tunnels through it with CONNECT. The proxy's
// own "200 Connection established" is not the server's answer.
TEST_F(Https, DownloadsAndTheConfigurationGoThroughAProxy) {
    server_.server().Get("/php.zip", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("zip bytes", "application/zip");
    });
    server_.server().Get("/setup.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(GOOD_CONFIG, "application/json");
    });
    server_.start();
    test::ConnectProxy proxy;
    // Only the lower-case variable is set, and the upper-case and no-proxy variables are cleared,
    // so nothing else in the environment changes which proxy is used or lets the request bypass
    // it.
    test::ScopedEnv https_proxy("https_proxy", proxy.url());
    test::ScopedEnv upper("HTTPS_PROXY", std::nullopt);
    test::ScopedEnv no_proxy("no_proxy", std::nullopt);
    test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

    EventRecorder app;
    auto done = download_file("php", server_.url("/php.zip"), dir_ / "php.zip", app.sink(),
                              never_cancelled);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(dir_ / "php.zip"), "zip bytes");
    // One event: the whole small body arrives at once, so progress goes straight to 100.
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].second.dump(),
              R"({"component":"php","progress":100,"status":"Downloading php..."})");
    auto config = fetch_setup_config(server_.url("/setup.json"));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->php.version, "8.3.0");
    // One tunnel for the download and one for the configuration fetch.
    EXPECT_EQ(proxy.tunnels(), 2);
}

// Answers below 200 (100 Continue, 102 Processing, 103 Early Hints) come before the real one; the
// download is judged by the answer after them, directly and through a proxy alike.
TEST_F(Https, InterimAnswersBeforeTheResponseArePassedOver) {
    // Its certificates are already trusted; the canned server below uses the same ones.
    server_.start();  // only for the trust file's certificate
    struct Row {
        std::string interim;
        std::string final_status;
        std::optional<std::string> error;  // none: the body is downloaded
    };
    const std::vector<Row> rows = {
        {"HTTP/1.1 103 Early Hints\r\nLink: </php.css>; rel=preload\r\n\r\n", "200 OK", {}},
        {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n",
         "200 OK",
         {}},
        {"HTTP/1.1 103 Early Hints\r\nLink: </php.css>; rel=preload\r\n\r\n", "404 Not Found",
         "HTTP status 404 for url ($URL)"},
    };
    const std::string body = "php archive bytes";
    for (bool through_proxy : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.interim + row.final_status + (through_proxy ? " (proxy)" : ""));
            // Sends exactly this raw text: the interim answers, then the final status with a
            // Content-Length, `Connection: close` and the body.
            test::CannedHttpsServer canned(
                certificates_, row.interim + "HTTP/1.1 " + row.final_status +
                                   "\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body);
            std::optional<test::ConnectProxy> proxy;
            if (through_proxy) proxy.emplace();
            // With no proxy, the variable is cleared rather than set.
            test::ScopedEnv https_proxy("https_proxy",
                                        proxy ? std::optional(proxy->url()) : std::nullopt);
            test::ScopedEnv upper("HTTPS_PROXY", std::nullopt);
            test::ScopedEnv no_proxy("no_proxy", std::nullopt);
            test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

            EventRecorder app;
            auto url = canned.url("/php.zip");
            auto done = download_file("php", url, dir_ / "php.zip", app.sink(), never_cancelled);
            if (row.error) {
                ASSERT_FALSE(done);
                auto expected = *row.error;
                // Puts the canned server's address in place of "$URL", whose length is 4.
                expected.replace(expected.find("$URL"), 4, url);
                EXPECT_EQ(done.error(), expected);
                EXPECT_FALSE(fs::exists(dir_ / "php.zip"));
            } else {
                ASSERT_TRUE(done) << done.error();
                EXPECT_EQ(read_file(dir_ / "php.zip"), body);
                ASSERT_FALSE(app.events.empty());
                EXPECT_EQ(app.events.back().second["progress"], 100);
            }
            // One request each time: interim answers must not make the client ask again.
            EXPECT_EQ(canned.requests(), 1);
            // Through the proxy, each row opens exactly one tunnel.
            if (proxy) EXPECT_EQ(proxy->tunnels(), 1);
            // Removed so that a later failing row can check that no file exists.
            fs::remove(dir_ / "php.zip");
        }
    }
}

// The document is a few hundred bytes; a server that sends more than 1 MiB, or never stops, gets
// the answer of a body that does not decode as soon as the limit is passed.
TEST_F(Https, TheConfigurationIsAtMostOneMebibyte) {
    // 1048576 bytes.
    constexpr std::size_t MIB = 1 << 20;
    // Pads with spaces after the closing brace. Trailing whitespace keeps the JSON valid, so the
    // MiB document decodes and the one a byte larger fails on size alone.
    auto padded = [](std::size_t size) {
        std::string document = GOOD_CONFIG;
        document.resize(size, ' ');
        return document;
    };
    for (std::size_t size : {MIB, MIB + 1}) {
        server_.server().Get(
            "/" + std::to_string(size) + ".json",
            [document = padded(size)](const httplib::Request&, httplib::Response& response) {
                response.set_content(document, "application/json");
            });
    }
    server_.server().Get("/endless.json", [](const httplib::Request&, httplib::Response& response) {
        // Never calls `done`. Without a cap the fetch would not end: after the 12-byte opening, 15
        // chunks of 65536 make 983052 bytes and the 16th passes 1048576.
        response.set_chunked_content_provider("application/json",
                                              [](std::size_t offset, httplib::DataSink& sink) {
                                                  static const std::string spaces(64 * 1024, ' ');
                                                  if (offset == 0)
                                                      return sink.write("{\"laragon\": ", 12);
                                                  return sink.write(spaces.data(), spaces.size());
                                              });
    });
    server_.start();
    auto exact = fetch_setup_config(server_.url("/" + std::to_string(MIB) + ".json"));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->php.version, "8.3.0");
    for (std::string path :
         {"/" + std::to_string(MIB + 1) + ".json", std::string("/endless.json")}) {
        auto refused = fetch_setup_config(server_.url(path));
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error(), "error decoding response body") << path;
    }
}

}  // namespace
}  // namespace tarnwick::services
