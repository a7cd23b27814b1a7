// Where the time of a verification in a private server goes: the program's own steps, timed one
// by one.
//   tarnwick-verify-bench FILE
// Prints one line "initialise START load LOAD count COUNT stop STOP total TOTAL" in seconds; the
// load is the restore into the sandbox (its scan included), the count the one statement after it.
// The initialisation copies the server program's template (made first when there is none), and
// the buffer pool is sized to FILE, as a verification's are.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "services/database/buffer_pool.h"
#include "services/database/private_server.h"
#include "services/database/restore.h"
#include "services/database/server_programs.h"

using namespace tarnwick;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tarnwick-verify-bench FILE\n", stderr);
        return 2;
    }
    const char* path = std::getenv("PATH");
    auto programs = services::find_server_programs(path ? path : "");
    if (!programs) {
        std::fputs("no server program on PATH\n", stderr);
        return 1;
    }
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
    auto t0 = clock::now();
    auto server = services::PrivateServer::initialise(*programs, {},
                                                      services::buffer_pool_for_backup(argv[1]));
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    auto t1 = clock::now();
    if (auto started = server->start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    auto t2 = clock::now();
    auto connection = server->connection();
    // Held to the server's confinement and counted in its own session, as a verification is.
    auto created =
        services::run_mysql("mysql", connection, {"-e", "CREATE DATABASE `tnwk_verify_bench`;"},
                            nullptr, platform::STDOUT_LIMIT, nullptr, server->confinement());
    auto restored =
        services::restore_database(connection, "tnwk_verify_bench", argv[1], "",
                                   services::LoadScope::named_databases, server->confinement());
    auto t3 = clock::now();
    auto counted = server->ask(
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
        "'tnwk_verify_bench';");
    auto t4 = clock::now();
    server->stop();
    auto t5 = clock::now();
    if (!created || created->exit_code != 0 || !restored || !counted) {
        std::fprintf(stderr, "%s\n",
                     (!created                  ? created.error()
                      : created->exit_code != 0 ? created->stderr_bytes
                      : !restored               ? restored.error()
                                                : counted.error())
                         .c_str());
        return 1;
    }
    fmt::print(
        "initialise {:.2f} start {:.2f} load {:.2f} count {:.2f} stop {:.2f} total {:.2f} "
        "(buffer pool {} MiB{})\n",
        seconds(t1 - t0), seconds(t2 - t1), seconds(t3 - t2), seconds(t4 - t3), seconds(t5 - t4),
        seconds(t5 - t0), services::buffer_pool_for_backup(argv[1]) >> 20,
        server->from_template() ? "" : ", no template");
    return 0;
}
