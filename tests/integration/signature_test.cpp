/*
 * Checks that installer signature verification accepts only a file signed under the authority
 * named by SSL_CERT_FILE, and that the one-click install command runs that same check on a file it
 * downloads over HTTPS. The first test builds a signed file, an unsigned file, a tampered copy, a
 * file signed by an unrelated signer and a missing path, then checks each under different trust
 * settings. The second test serves a setup document and the signed file from a local HTTPS server
 * and drives the install through the test host's command table. ScopedEnv restores each variable
 * it sets when it goes out of scope.
 */
#include <gtest/gtest.h>

#include "platform/installer_launch.h"
#include "support/fixtures.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/signed_pe.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(InstallerSignature, OnlyAFileSignedUnderTheTrustedAuthorityVerifies) {
    TempDir dir;
    // Two signers, each with an authority of its own; only the first authority is ever trusted
    // below.
    auto signer = test::make_code_signer(dir / "ours");
    auto stranger = test::make_code_signer(dir / "theirs");
    test::write_small_pe(dir / "plain.exe");
    test::sign_pe(signer, dir / "plain.exe", dir / "signed.exe");
    // The same bytes signed by the other signer, so this file differs from signed.exe only in
    // whose authority vouches for it.
    test::sign_pe(stranger, dir / "plain.exe", dir / "foreign.exe");
    std::string changed = read_file(dir / "signed.exe");
    // A copy of the signed file with one byte changed, so its contents no longer match the
    // signature it carries.
    changed[0x201] = static_cast<char>(0x90);  // inside the signed code
    write_file(dir / "changed.exe", changed);

    {
        // The inner block restores SSL_CERT_FILE before the last check, which then runs under a
        // different trust setting.
        test::ScopedEnv trust("SSL_CERT_FILE", signer.ca.string());
        EXPECT_TRUE(platform::verify_installer_signature(dir / "signed.exe"));
        EXPECT_FALSE(platform::verify_installer_signature(dir / "plain.exe"));
        EXPECT_FALSE(platform::verify_installer_signature(dir / "changed.exe"));
        EXPECT_FALSE(platform::verify_installer_signature(dir / "foreign.exe"));
        // A path that does not exist gives false rather than an error.
        EXPECT_FALSE(platform::verify_installer_signature(dir / "missing.exe"));
    }
    // With SSL_CERT_FILE unset, the test's own authority is no longer trusted, so even the
    // correctly signed file fails.
    test::ScopedEnv system_bundle("SSL_CERT_FILE", std::nullopt);
    EXPECT_FALSE(platform::verify_installer_signature(dir / "signed.exe"));
}

// Through the command table of the test host: the real check passes on the signed file, which
// is then started and cannot run here.
TEST(InstallerSignature, TheCommandRunsTheRealCheck) {
    TempDir dir;
    auto signer = test::make_code_signer(dir / "code");
    test::write_small_pe(dir / "plain.exe");
    test::sign_pe(signer, dir / "plain.exe", dir / "signed.exe");
    // The HTTPS server gets certificates of its own, separate from the code-signing authority.
    auto tls = test::make_test_certificates(dir / "tls");
    // One file trusted for both: the HTTPS server's authority and the code-signing one.
    write_file(dir / "trust.pem", read_file(tls.ca) + read_file(signer.ca));
    test::HttpsServer server(tls);
    // All three components in the setup document point to the same URL, so every download the
    // command makes gets the signed file.
    server.server().Get("/setup.json", [&](const httplib::Request&, httplib::Response& response) {
        auto url = server.url("/laragon.exe");
        response.set_content(R"({"laragon": {"url": ")" + url + R"(", "version": "6"},
            "php": {"url": ")" + url +
                                 R"(", "version": "8"}, "phpmyadmin": {"url": ")" + url +
                                 R"(", "version": "5"}})",
                             "application/json");
    });
    server.server().Get("/laragon.exe", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(read_file(dir / "signed.exe"), "application/octet-stream");
    });
    server.start();
    // trust.pem holds both authorities, so the download's TLS check and the installer's signature
    // check can both pass.
    test::ScopedEnv trust("SSL_CERT_FILE", (dir / "trust.pem").string());
    test::PrivateTempFolder temp;

    auto answer = test::testhost_invoke(
        "start_one_click_install",
        nlohmann::ordered_json{{"configUrl", server.url("/setup.json")}}.dump());
    // The error comes from starting the downloaded file. The command therefore got past the
    // download and the signature check, and failed only at execution, because this system cannot
    // run that file.
    EXPECT_EQ(answer, nlohmann::ordered_json(
                          {{"error", "Failed to start installer: Exec format error (os error 8)"}}))
        << answer.dump();

    // A call without configUrl is refused with an argument error that names the missing key.
    EXPECT_EQ(test::testhost_invoke("start_one_click_install", "{}"),
              nlohmann::ordered_json(
                  {{"error",
                    "invalid args `configUrl` for command `start_one_click_install`: command "
                    "start_one_click_install missing required key configUrl"}}));
    // cancel_install answers ok with a null value.
    EXPECT_EQ(test::testhost_invoke("cancel_install", "{}"),
              nlohmann::ordered_json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace tarnwick
