// The desktop suite's installer source, made with the same test support as the installer's own
// tests: a per-run authority vouching for a loopback HTTPS server, and another for a code-signing
// certificate, a small Windows executable signed under it and the same one unsigned.
//   tarnwick-install-server FOLDER WORK
// writes WORK/trust.pem (both authorities), WORK/signed.exe and WORK/unsigned.exe, then serves
// FOLDER over HTTPS on 127.0.0.1 and writes the port to WORK/https.port, until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fixtures.h"
#include "support/https_server.h"
#include "support/signed_pe.h"

namespace fs = std::filesystem;
using namespace tarnwick::test;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnwick-install-server FOLDER WORK\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const fs::path work = argv[2];
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        auto certificates = make_test_certificates(work / "tls");
        auto signer = make_code_signer(work / "signer");
        write_file(work / "trust.pem", read_file(certificates.ca) + read_file(signer.ca));
        write_small_pe(work / "unsigned.exe");
        sign_pe(signer, work / "unsigned.exe", work / "signed.exe");

        HttpsServer server(certificates);
        if (!server.server().set_mount_point("/", folder.string()))
            throw std::runtime_error("cannot serve " + folder.string());
        server.start();
        write_file(work / "https.port.part", std::to_string(server.port()));
        fs::rename(work / "https.port.part", work / "https.port");
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwick-install-server: %s\n", error.what());
        return 1;
    }
    return 0;
}
