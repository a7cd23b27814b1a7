#include "platform/confinement.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/system_error.h"

// The test host and the tests define this to run without confinement; the program never does, so
// in it the reference stays empty and nothing can turn the confinement off.
extern "C" bool tarnwick_test_confinement_off() __attribute__((weak));

namespace tarnwick::platform {

namespace {

// Landlock's interface as the kernel documents it. The system headers of Debian 12 stop at its
// second version; what came later (truncation, TCP) is defined here.
constexpr unsigned CREATE_RULESET_VERSION = 1U << 0;
constexpr int RULE_PATH_BENEATH = 1;

constexpr std::uint64_t FS_EXECUTE = 1ULL << 0;
constexpr std::uint64_t FS_WRITE_FILE = 1ULL << 1;
constexpr std::uint64_t FS_READ_FILE = 1ULL << 2;
constexpr std::uint64_t FS_READ_DIR = 1ULL << 3;
constexpr std::uint64_t FS_REMOVE_DIR = 1ULL << 4;
constexpr std::uint64_t FS_REMOVE_FILE = 1ULL << 5;
constexpr std::uint64_t FS_MAKE_CHAR = 1ULL << 6;
constexpr std::uint64_t FS_MAKE_DIR = 1ULL << 7;
constexpr std::uint64_t FS_MAKE_REG = 1ULL << 8;
constexpr std::uint64_t FS_MAKE_SOCK = 1ULL << 9;
constexpr std::uint64_t FS_MAKE_FIFO = 1ULL << 10;
constexpr std::uint64_t FS_MAKE_BLOCK = 1ULL << 11;
constexpr std::uint64_t FS_MAKE_SYM = 1ULL << 12;
constexpr std::uint64_t FS_REFER = 1ULL << 13;     // version 2
constexpr std::uint64_t FS_TRUNCATE = 1ULL << 14;  // version 3
constexpr std::uint64_t NET_BIND_TCP = 1ULL << 0;  // version 4
constexpr std::uint64_t NET_CONNECT_TCP = 1ULL << 1;

// Truncation and TCP are what the rules here cannot do without.
constexpr long NEEDED_VERSION = 4;

struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
};

struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

// Every file-system right up to version 3 is handled, so what no rule grants is refused.
constexpr std::uint64_t HANDLED_FS = FS_EXECUTE | FS_WRITE_FILE | FS_READ_FILE | FS_READ_DIR |
                                     FS_REMOVE_DIR | FS_REMOVE_FILE | FS_MAKE_CHAR | FS_MAKE_DIR |
                                     FS_MAKE_REG | FS_MAKE_SOCK | FS_MAKE_FIFO | FS_MAKE_BLOCK |
                                     FS_MAKE_SYM | FS_REFER | FS_TRUNCATE;
constexpr std::uint64_t READ_AND_RUN = FS_EXECUTE | FS_READ_FILE | FS_READ_DIR;
// No devices, pipes or links are made, and nothing written is run.
constexpr std::uint64_t WRITE = FS_READ_FILE | FS_READ_DIR | FS_WRITE_FILE | FS_TRUNCATE |
                                FS_REMOVE_DIR | FS_REMOVE_FILE | FS_MAKE_DIR | FS_MAKE_REG |
                                FS_MAKE_SOCK | FS_REFER;
// The rights a rule on a file rather than a folder may hold.
constexpr std::uint64_t FILE_RIGHTS = FS_EXECUTE | FS_WRITE_FILE | FS_READ_FILE | FS_TRUNCATE;

long landlock_version() {
    long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CREATE_RULESET_VERSION);
    return version < 0 ? 0 : version;
}

std::string rule_failure(const std::filesystem::path& path, int error) {
    return fmt::format("{}: {}", path.string(), system_error_text(error));
}

// Adds one rule; a path that does not exist adds none.
std::expected<void, std::string> add_rule(int ruleset, const std::filesystem::path& path,
                                          std::uint64_t rights) {
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(rule_failure(path, errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(rule_failure(path, error));
    }
    PathBeneathAttr rule{S_ISDIR(info.st_mode) ? rights : rights & FILE_RIGHTS, fd};
    long added = ::syscall(SYS_landlock_add_rule, ruleset, RULE_PATH_BENEATH, &rule, 0);
    int error = errno;
    ::close(fd);
    if (added != 0) return std::unexpected(rule_failure(path, error));
    return {};
}

}  // namespace

std::expected<Confinement, ConfinementFailure> Confinement::create(const ConfinementRules& rules) {
    if (tarnwick_test_confinement_off != nullptr && tarnwick_test_confinement_off())
        return std::unexpected(ConfinementFailure{true, "switched off for this test"});
    long version = landlock_version();
    if (version < NEEDED_VERSION)
        return std::unexpected(ConfinementFailure{
            true, version == 0 ? "this kernel has no Landlock"
                               : fmt::format("this kernel's Landlock is version {}, not {}",
                                             version, NEEDED_VERSION)});
    RulesetAttr attr{HANDLED_FS, NET_BIND_TCP | NET_CONNECT_TCP};
    int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) return std::unexpected(ConfinementFailure{false, last_system_error_text()});
    Confinement made(ruleset);
    for (const auto& path : rules.read_and_run) {
        auto added = add_rule(ruleset, path, READ_AND_RUN);
        if (!added) return std::unexpected(ConfinementFailure{false, added.error()});
    }
    for (const auto& path : rules.write) {
        auto added = add_rule(ruleset, path, WRITE);
        if (!added) return std::unexpected(ConfinementFailure{false, added.error()});
    }
    return made;
}

Confinement::Confinement(Confinement&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

Confinement& Confinement::operator=(Confinement&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Confinement::~Confinement() {
    if (handle_ >= 0) ::close(handle_);
}

}  // namespace tarnwick::platform
