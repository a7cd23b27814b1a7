#include "services/database/private_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>

#include "platform/current_user.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/socket_path.h"
#include "platform/system_error.h"
#include "services/database/data_template.h"
#include "text/ascii.h"
#include "text/decode.h"

namespace tarnwick::services {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Between looks at a server that is starting; a look also notices a server that has ended.
constexpr milliseconds POLL_INTERVAL{25};
// One client run that asks the server's version, or a session's first answer or its end.
constexpr milliseconds CLIENT_BOUND{10'000};
// How much of a log's end goes into a failure text.
constexpr std::size_t LOG_TAIL_BYTES = 8192;
constexpr std::size_t LOG_TAIL_LINES = 6;

// The initialisation's buffer pool: it loads the system tables alone. The server's is sized to
// the backup (buffer_pool.h).
constexpr const char* INITIAL_BUFFER_POOL = "--innodb-buffer-pool-size=64M";
// The redo log is made with the data folder, so a template's is the size of every start's; a
// load's checkpoints then wait less for pages to be written. Made at its full size but left
// unwritten, it costs the template and each copy only what InnoDB wrote of it.
constexpr const char* REDO_LOG = "--innodb-log-file-size=512M";

std::string seconds_text(milliseconds bound) {
    return fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(bound).count());
}

std::string path_option(std::string_view name, const fs::path& path) {
    return fmt::format("--{}={}", name, path.string());
}

// The lines of a log's end that say what went wrong: those naming an error, else the last ones.
std::string log_tail(const fs::path& log) {
    std::ifstream file(log, std::ios::binary);
    if (!file) return "no log was written";
    file.seekg(0, std::ios::end);
    auto size = static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0));
    std::size_t from = size > LOG_TAIL_BYTES ? size - LOG_TAIL_BYTES : 0;
    file.seekg(static_cast<std::streamoff>(from));
    std::string bytes(size - from, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::istringstream text(text::decode_output(bytes));
    std::vector<std::string> all, errors;
    for (std::string line; std::getline(text, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (line.find("ERROR") != std::string::npos) errors.push_back(line);
        all.push_back(line);
    }
    const auto& chosen = errors.empty() ? all : errors;
    if (chosen.empty()) return "its log is empty";
    std::string result;
    std::size_t first = chosen.size() > LOG_TAIL_LINES ? chosen.size() - LOG_TAIL_LINES : 0;
    for (std::size_t i = first; i < chosen.size(); ++i) {
        if (!result.empty()) result += "\n";
        result += chosen[i];
    }
    return result;
}

// Runs a program to its end within `bound`, its output in `log`: the exit code, or a failure
// for a program that did not start or was ended for taking too long.
std::expected<std::uint32_t, std::string> run_bounded(const fs::path& program,
                                                      std::vector<std::string> args,
                                                      const fs::path& log, milliseconds bound,
                                                      const platform::Confinement* confinement) {
    auto process = platform::BackgroundProcess::start({.program = program,
                                                       .args = std::move(args),
                                                       .output_file = log,
                                                       .confinement = confinement});
    if (!process)
        return std::unexpected(
            fmt::format("{} could not be started: {}", program.string(), process.error()));
    auto code = process->wait_for(bound);
    if (!code) {
        process->kill();
        (void)process->wait_for(milliseconds::max());
        return std::unexpected(
            fmt::format("{} did not end within {} seconds", program.string(), seconds_text(bound)));
    }
    return *code;
}

std::optional<fs::path> client_program() {
    const char* path = std::getenv("PATH");
    return platform::find_program("mysql", path ? path : "");
}

constexpr std::string_view PRIVATE_FOLDER_PREFIX = "tarnwick-verify-";
constexpr std::size_t PRIVATE_FOLDER_DIGITS = 16;

// A folder of this server alone, 0700 like the temporary folder it is made in.
std::expected<fs::path, std::string> create_private_folder() {
    auto temp = platform::user_temp_dir();
    if (!temp)
        return std::unexpected(
            fmt::format("Failed to create the private server's folder: {}", temp.error()));
    std::random_device random;
    std::uniform_int_distribution<std::uint64_t> any;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = *temp / fmt::format("{}{:016x}", PRIVATE_FOLDER_PREFIX, any(random));
        std::error_code error;
        if (!fs::create_directory(folder, error)) {
            if (error)
                return std::unexpected(
                    fmt::format("Failed to create the private server's folder: {}",
                                platform::system_error_text(error.value())));
            continue;  // a name already taken
        }
        for (const auto& made :
             {folder, folder / "data", folder / "tmp", folder / "files", folder / "plugins"}) {
            if (made != folder) fs::create_directory(made, error);
            // Nothing is ever written into the plugin folder, so no plugin can be made there.
            auto mode = made == folder / "plugins" ? fs::perms::owner_read | fs::perms::owner_exec
                                                   : fs::perms::owner_all;
            if (!error) fs::permissions(made, mode, fs::perm_options::replace, error);
            if (error) {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
                return std::unexpected(
                    fmt::format("Failed to create the private server's folder: {}",
                                platform::system_error_text(error.value())));
            }
        }
        return folder;
    }
    return std::unexpected(
        std::string("Failed to create the private server's folder: every "
                    "name tried was taken"));
}

// The folder an installation's programs stand in is a bin, sbin or scripts folder of it; the
// installation is the folder above (its share, lib and plugins beneath it). A program in a folder
// of the root (/bin) brings its own folder alone, never the whole file system.
fs::path installation_of(const fs::path& program) {
    fs::path folder = program.parent_path();
    fs::path above = folder.parent_path();
    return above == above.root_path() ? folder : above;
}

// The shell and the tools an installer script runs, the libraries, the system's configuration
// and what a server reads of the machine; the devices are those every program opens.
constexpr const char* SYSTEM_READ[] = {
    "/usr",  "/bin", "/sbin",     "/lib",      "/lib64",      "/lib32",      "/etc",
    "/proc", "/sys", "/dev/null", "/dev/zero", "/dev/random", "/dev/urandom"};

// What the server, its initialiser and its clients may reach: the system's and the
// installations' folders to read, and `write_folder` alone to write.
platform::ConfinementRules confinement_rules(const ServerPrograms& server_programs,
                                             const fs::path& write_folder) {
    platform::ConfinementRules rules;
    for (const char* path : SYSTEM_READ) rules.read_and_run.emplace_back(path);
    // Each program where it was found and where its links lead, which is what the kernel checks.
    std::vector<fs::path> programs{server_programs.server, server_programs.installer};
    if (auto client = client_program()) programs.push_back(*client);
    for (const auto& program : programs) {
        if (program.empty()) continue;
        rules.read_and_run.push_back(installation_of(program));
        std::error_code error;
        auto resolved = fs::canonical(program, error);
        if (!error && resolved != program) rules.read_and_run.push_back(installation_of(resolved));
    }
    // Output a tool throws away goes to the null device.
    rules.write = {write_folder, "/dev/null"};
    return rules;
}

// The confinement of those rules; none where the system has none, and then `reason` says why.
std::expected<std::optional<platform::Confinement>, std::string> make_confinement(
    const platform::ConfinementRules& rules, std::string& reason) {
    auto made = platform::Confinement::create(rules);
    if (made) return std::optional<platform::Confinement>(std::move(*made));
    if (!made.error().unavailable)
        return std::unexpected(
            fmt::format("the confinement could not be made: {}", made.error().text));
    reason = made.error().text;
    return std::optional<platform::Confinement>();
}

}  // namespace

std::expected<void, std::string> PrivateServer::confine() {
    auto made = make_confinement(confinement_rules(programs_, folder_), unconfined_reason_);
    if (!made) return std::unexpected(made.error());
    if (*made) confinement_.emplace(std::move(**made));
    return {};
}

std::expected<void, std::string> PrivateServer::name_socket() {
    socket_ = folder_ / "mysqld.sock";
    if (socket_.string().size() <= platform::socket_path_limit()) return {};
    // A temporary folder of a long name leaves the socket no room: it is named through a short
    // link to the folder instead. The socket itself is still made in the folder, the one place
    // the confinement lets the server write.
    auto link = platform::create_short_link(folder_);
    if (!link)
        return std::unexpected(fmt::format("no short name could be made for the socket of {}: {}",
                                           socket_.string(), link.error()));
    socket_link_ = *link;
    socket_ = socket_link_ / "mysqld.sock";
    return {};
}

std::expected<PrivateServer, std::string> PrivateServer::initialise(
    const ServerPrograms& programs, PrivateServerBounds bounds, std::uint64_t buffer_pool_bytes) {
    auto folder = create_private_folder();
    if (!folder) return std::unexpected(folder.error());
    // From here on the folder goes with the object, whichever way this ends.
    PrivateServer server(programs, bounds, std::move(*folder));
    server.buffer_pool_bytes_ = buffer_pool_bytes;
    auto named = server.name_socket();
    if (!named)
        return std::unexpected(
            fmt::format("The private server could not be initialised: {}", named.error()));
    auto confined = server.confine();
    if (!confined)
        return std::unexpected(
            fmt::format("The private server could not be initialised: {}", confined.error()));
    auto version = server.read_version();
    if (!version)
        return std::unexpected(
            fmt::format("The private server could not be initialised: {}", version.error()));
    auto initialised = server.initialise_data();
    if (!initialised)
        return std::unexpected(
            fmt::format("The private server could not be initialised: {}", initialised.error()));
    return server;
}

// The version line tells a template made by another release; mariadbd is MariaDB's name, and a
// mysqld says in that line whose server it is.
std::expected<void, std::string> PrivateServer::read_version() {
    fs::path log = folder_ / "version.log";
    auto ran = run_bounded(programs_.server, {"--no-defaults", "--version"}, log, CLIENT_BOUND,
                           confinement());
    if (!ran) return std::unexpected(ran.error());
    std::ifstream file(log, std::ios::binary);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (*ran != 0 || line.empty())
        return std::unexpected(
            fmt::format("{} --version failed: {}", programs_.server.string(), log_tail(log)));
    version_ = line;
    mariadb_ =
        programs_.server.filename() == "mariadbd" || line.find("MariaDB") != std::string::npos;
    return {};
}

std::expected<std::vector<std::string>, std::string> PrivateServer::initialiser_args(
    const fs::path& data, const fs::path& tmp) const {
    std::vector<std::string> args{"--no-defaults"};
    if (mariadb_) {
        if (programs_.installer.empty())
            return std::unexpected(
                fmt::format("no mariadb-install-db or mysql_install_db was found for {}",
                            programs_.server.string()));
        // The installer's own server is the one of the installation found: its base folder is
        // the parent of the server's folder. No host name lookup (--force): no network at all.
        // The installer has no switch for its help tables or the sys schema; a template pays
        // for them once.
        args.insert(args.end(),
                    {path_option("datadir", data),
                     path_option("basedir", programs_.server.parent_path().parent_path()),
                     "--force", "--auth-root-authentication-method=normal", "--skip-test-db",
                     "--skip-name-resolve", path_option("tmpdir", tmp), INITIAL_BUFFER_POOL,
                     REDO_LOG, "--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0"});
    } else {
        args.insert(args.end(), {"--initialize-insecure", path_option("datadir", data),
                                 path_option("tmpdir", tmp), INITIAL_BUFFER_POOL});
    }
    if (auto superuser = platform::superuser_name()) args.push_back("--user=" + *superuser);
    return args;
}

std::expected<void, std::string> PrivateServer::run_initialiser(
    const fs::path& data, const fs::path& tmp, const fs::path& log,
    const platform::Confinement* confinement) const {
    auto args = initialiser_args(data, tmp);
    if (!args) return std::unexpected(args.error());
    const fs::path& program = mariadb_ ? programs_.installer : programs_.server;
    auto ran = run_bounded(program, std::move(*args), log, bounds_.initialise, confinement);
    if (!ran) return std::unexpected(ran.error());
    if (*ran != 0)
        return std::unexpected(
            fmt::format("{} ended with exit code {}: {}", program.string(), *ran, log_tail(log)));
    return {};
}

std::expected<void, std::string> PrivateServer::initialise_data() {
    // Made with the folders' names left out, which differ from one making to the next.
    auto options = initialiser_args("{data}", "{tmp}");
    if (!options) return std::unexpected(options.error());
    TemplateKey key{programs_.server, programs_.installer, version_, std::move(*options)};
    auto home = template_home();
    if (home) {
        // The template is made in a folder of its own, under the rules of the server's but
        // writing that folder alone.
        auto make = [this](const fs::path& making) -> std::expected<void, std::string> {
            for (const auto* name : {"data", "tmp"}) {
                if (auto made = platform::create_private_folders(making / name); !made)
                    return std::unexpected(made.error());
            }
            std::string reason;
            auto confinement = make_confinement(confinement_rules(programs_, making), reason);
            if (!confinement) return std::unexpected(confinement.error());
            return run_initialiser(making / "data", making / "tmp", making / "initialise.log",
                                   *confinement ? &**confinement : nullptr);
        };
        auto copied = copy_template(*home, key, make, folder_ / "data");
        if (copied) {
            template_home_ = *home;
            template_key_ = std::move(key);
            return {};
        }
        if (copied.error().initialiser) return std::unexpected(copied.error().text);
    }
    // No template can be kept (no cache folder of the user's): a data folder of its own.
    return run_initialiser(folder_ / "data", folder_ / "tmp", folder_ / "initialise.log",
                           confinement());
}

std::vector<std::string> PrivateServer::server_options() const {
    // The server may run whatever the file holds, as the user: it reaches nothing but its own
    // folder. No network (its socket is in the 0700 folder), no events that fire later, no
    // plugins to load (some open network connections or files), no tables whose files lie
    // elsewhere (DATA DIRECTORY), and file reads and writes of SQL kept to an empty folder of its
    // own. Grants are checked as on any server: a server without them refuses events, and the
    // file cannot shut the program out, since the program's own session is open before the load.
    std::vector<std::string> args{
        "--no-defaults", path_option("datadir", folder_ / "data"), path_option("socket", socket_),
        path_option("pid-file", folder_ / "mysqld.pid"),
        path_option("log-error", folder_ / "error.log"), path_option("tmpdir", folder_ / "tmp"),
        path_option("secure-file-priv", folder_ / "files"),
        path_option("plugin-dir", folder_ / "plugins"), "--skip-networking",
        "--event-scheduler=OFF", "--skip-log-bin", "--skip-slave-start", "--skip-name-resolve",
        fmt::format("--innodb-buffer-pool-size={}", buffer_pool_bytes_),
        // Rows of a dump's extended inserts, however long.
        "--max-allowed-packet=1G"};
    if (mariadb_) {
        // Nothing here needs to outlive the server: no waits for the disk, and a shutdown that
        // leaves the redo log unapplied. DATA DIRECTORY and INDEX DIRECTORY are ignored.
        args.insert(args.end(),
                    {REDO_LOG, "--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0",
                     "--innodb-fast-shutdown=3", "--symbolic-links=0"});
    } else {
        // MySQL's X protocol listens on a port and a socket of its own. Its symbolic links are
        // off already, and InnoDB's DATA DIRECTORY must lie in innodb_directories, left empty.
        args.insert(args.end(), {"--innodb-flush-log-at-trx-commit=0", "--loose-mysqlx=OFF"});
    }
    if (auto superuser = platform::superuser_name()) args.push_back("--user=" + *superuser);
    return args;
}

std::expected<void, std::string> PrivateServer::start() {
    if (server_) return {};
    auto started = platform::BackgroundProcess::start({.program = programs_.server,
                                                       .args = server_options(),
                                                       .output_file = folder_ / "server.log",
                                                       .confinement = confinement()});
    if (!started)
        return std::unexpected(
            fmt::format("The private server could not be started: {}", started.error()));
    server_.emplace(std::move(*started));
    auto answering = wait_until_answering();
    if (!answering)
        return std::unexpected(
            fmt::format("The private server could not be started: {}", answering.error()));
    return {};
}

std::expected<void, std::string> PrivateServer::wait_until_answering() {
    auto client = client_program();
    if (!client)
        return std::unexpected(
            fmt::format("mysql was not found: {}", platform::system_error_text(ENOENT)));
    auto leading = mysql_connection_args(connection());
    if (!leading) return std::unexpected(leading.error());
    // One row without heading per statement, written out as soon as it is answered.
    std::vector<std::string> session_args = leading->args;
    session_args.insert(session_args.end(), {"-N", "--unbuffered"});
    const fs::path& socket = socket_;
    auto deadline = std::chrono::steady_clock::now() + bounds_.start;
    for (;;) {
        if (auto code = server_->wait_for(milliseconds(0))) {
            // The server's own log, or what it wrote before it had one.
            std::error_code error;
            fs::path log = folder_ / "error.log";
            if (!fs::exists(log, error)) log = folder_ / "server.log";
            return std::unexpected(fmt::format("{} ended with exit code {}: {}",
                                               programs_.server.string(), *code, log_tail(log)));
        }
        std::error_code error;
        if (fs::exists(socket, error)) {
            // The session that answers first is the one kept; a client that cannot connect yet
            // ends at once.
            auto session =
                platform::BackgroundProcess::start({.program = *client,
                                                    .args = session_args,
                                                    .output_file = folder_ / "session.log",
                                                    .confinement = confinement(),
                                                    .conversation = true});
            if (session && session->say("SELECT 1;\n")) {
                auto left = std::chrono::duration_cast<milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                auto answer = session->read_line(std::clamp(left, milliseconds(0), CLIENT_BOUND));
                if (answer == "1") {
                    session_.emplace(std::move(*session));
                    return {};
                }
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(fmt::format("{} did not answer on its socket within {} seconds",
                                               programs_.server.string(),
                                               seconds_text(bounds_.start)));
        // Sleeps, and wakes early for a server that ends.
        (void)server_->wait_for(POLL_INTERVAL);
    }
}

std::expected<std::string, std::string> PrivateServer::ask(const std::string& statement) {
    if (!session_ || !session_->say(statement + "\n"))
        return std::unexpected(std::string("the private server's session has ended"));
    auto answer = session_->read_line(milliseconds::max());
    if (!answer) {
        // A statement that fails ends the client: nothing further can be asked.
        session_.reset();
        return std::unexpected(fmt::format("the private server's session gave no answer: {}",
                                           log_tail(folder_ / "session.log")));
    }
    return *answer;
}

void PrivateServer::discard_template() {
    if (!template_home_.empty()) services::discard_template(template_home_, template_key_);
}

void PrivateServer::stop() {
    if (session_) {
        session_->end_input();
        if (!session_->wait_for(CLIENT_BOUND)) session_->kill();
        session_.reset();
    }
    if (server_) {
        // The server's own way to shut down, which no account of it is needed for.
        server_->terminate();
        if (!server_->wait_for(bounds_.shutdown)) {
            server_->kill();
            (void)server_->wait_for(milliseconds::max());
        }
        server_.reset();
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        folder_.clear();
    }
    if (!socket_link_.empty()) {
        platform::remove_file_quietly(socket_link_);
        socket_link_.clear();
    }
}

PrivateServer::PrivateServer(PrivateServer&& other) noexcept
    : programs_(std::move(other.programs_)),
      bounds_(other.bounds_),
      folder_(std::move(other.folder_)),
      socket_(std::move(other.socket_)),
      socket_link_(std::move(other.socket_link_)),
      buffer_pool_bytes_(other.buffer_pool_bytes_),
      version_(std::move(other.version_)),
      mariadb_(other.mariadb_),
      template_home_(std::move(other.template_home_)),
      template_key_(std::move(other.template_key_)),
      confinement_(std::move(other.confinement_)),
      unconfined_reason_(std::move(other.unconfined_reason_)),
      server_(std::move(other.server_)),
      session_(std::move(other.session_)) {
    other.folder_.clear();
    other.socket_link_.clear();
    other.server_.reset();
    other.session_.reset();
}

PrivateServer::~PrivateServer() { stop(); }

ConnectionValues PrivateServer::connection() const { return {"", 0, "root", "", socket_.string()}; }

std::optional<std::int64_t> PrivateServer::pid() const {
    if (!server_) return std::nullopt;
    return server_->pid();
}

std::expected<PrivateServer, std::string> start_private_server(const ServerPrograms& programs,
                                                               PrivateServerBounds bounds,
                                                               std::uint64_t buffer_pool_bytes) {
    auto server = PrivateServer::initialise(programs, bounds, buffer_pool_bytes);
    if (!server) return std::unexpected(server.error());
    auto started = server->start();
    if (started) return server;
    // A template the server cannot start from (damaged in a way its manifest does not show) is
    // made again for the next one.
    server->discard_template();
    return std::unexpected(started.error());
}

bool is_private_server_folder_name(const std::string& name) {
    if (!name.starts_with(PRIVATE_FOLDER_PREFIX) ||
        name.size() != PRIVATE_FOLDER_PREFIX.size() + PRIVATE_FOLDER_DIGITS)
        return false;
    return text::is_lower_hex(std::string_view(name).substr(PRIVATE_FOLDER_PREFIX.size()));
}

}  // namespace tarnwick::services
