// Linux stand-in for the Windows copy program, for the one form Tarnwick runs:
//   robocopy SOURCE TARGET /E /MT:n /R:n /W:n
// Copies the whole tree of SOURCE into TARGET (empty folders too, TARGET created when missing),
// leaves files of TARGET that SOURCE lacks alone, skips files that are already the same (size and
// modification time), copies with n threads and retries a failed file R times W seconds apart.
// Exit code bits as robocopy's: 1 files copied, 2 extra files or folders in the target, 8 some
// files or folders could not be copied, 16 fatal (bad arguments, unreadable source, no target).
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "text/ascii.h"

namespace {

using tarnwick::text::equals_ignoring_case;

constexpr int COPIED = 1;
constexpr int EXTRAS = 2;
constexpr int FAILED = 8;
constexpr int FATAL = 16;

// Serializes report() output from the copy threads. Lines on stdout are printed only by the main
// thread, during the walk and after the threads are joined.
std::mutex output_mutex;

// With the C library's English messages, error 2 gives "No such file or directory (os error 2)".
std::string error_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

template <typename... Args>
void report(fmt::format_string<Args...> format, Args&&... args) {
    // Both prints run under one lock, so another thread's message cannot land between a message
    // and its newline.
    std::lock_guard lock(output_mutex);
    fmt::print(stderr, format, std::forward<Args>(args)...);
    fmt::print(stderr, "\n");
}

// "/MT:32" and the like: the option's name, a colon, a decimal number within the bounds.
std::optional<unsigned> numeric_option(std::string_view arg, std::string_view name, unsigned low,
                                       unsigned high) {
    // Needs at least one character after the name, which matches ignoring case, so "/mt:4" counts.
    // from_chars takes no sign and the end check refuses trailing text, so "/MT:+4", "/MT:4x",
    // "/MT:0" and "/MT:129" all fail for bounds 1 to 128.
    if (arg.size() <= name.size() || !equals_ignoring_case(arg.substr(0, name.size()), name))
        return std::nullopt;
    std::string_view digits = arg.substr(name.size());
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// info is the source's stat taken during the walk, or the link's own lstat for a dangling link.
// same_file_already compares it against the target.
struct Job {
    std::string source;
    std::string target;
    struct stat info;
};

struct Options {
    std::string source;
    std::string target;
    unsigned threads = 8;
    unsigned retries = 0;
    unsigned wait_seconds = 0;
};

std::optional<Options> parse(int argc, char** argv) {
    // Exactly six arguments in a fixed order. For example, "src dst /e /mt:4 /r:2 /w:1" gives 4
    // threads, 2 retries and a 1-second wait. Any other order or extra switch is refused.
    if (argc != 7) return std::nullopt;
    Options options{argv[1], argv[2]};
    if (!equals_ignoring_case(argv[3], "/E")) return std::nullopt;
    auto threads = numeric_option(argv[4], "/MT:", 1, 128);
    auto retries = numeric_option(argv[5], "/R:", 0, 1'000'000);
    auto wait = numeric_option(argv[6], "/W:", 0, 86'400);
    if (!threads || !retries || !wait) return std::nullopt;
    options.threads = *threads;
    options.retries = *retries;
    options.wait_seconds = *wait;
    return options;
}

// Copies one file's bytes, mode and times. The target is never followed if it is a link.
std::optional<int> copy_file(const Job& job) {
    int in = ::open(job.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat info {};
    // A source that opens but is not a regular file gives EINVAL.
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(in);
        return error;
    }
    // O_TRUNC empties a partial copy left by an earlier attempt. O_NOFOLLOW makes the open fail
    // rather than write through a link at the target. The file stays 0600 until fchmod gives it
    // the source's mode below.
    int out =
        ::open(job.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    bool plain_copy = false;
    // copy_file_range moves up to 1 GiB per call inside the kernel until it returns 0 at end of
    // file. On EXDEV, ENOSYS, EINVAL or EOPNOTSUPP the loop switches for good to 64 KiB reads and
    // writes. With null offsets, both ways use the descriptors' own offsets, so the switch
    // continues where the kernel copy stopped.
    for (;;) {
        ssize_t copied = plain_copy ? 0 : ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (!plain_copy && copied < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            plain_copy = true;
        }
        if (plain_copy) {
            char buffer[1 << 16];
            ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = errno;
                break;
            }
            if (got == 0) break;
            for (ssize_t done = 0; done < got;) {
                ssize_t written = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
                if (written < 0 && errno == EINTR) continue;
                if (written < 0) {
                    error = errno;
                    break;
                }
                done += written;
            }
            if (error != 0) break;
            continue;
        }
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0) {
            error = errno;
            break;
        }
        if (copied == 0) break;
    }
    // The mode mask keeps setuid, setgid and sticky bits. Times are set last because the writes
    // above would change the modification time, which same_file_already compares on the next run.
    if (error == 0 && ::fchmod(out, info.st_mode & 07777) != 0) error = errno;
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (error == 0 && ::futimens(out, times) != 0) error = errno;
    // A close error counts only when nothing failed earlier. A failed copy leaves a partial
    // target, which the next attempt truncates.
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    if (error != 0) return error;
    return std::nullopt;
}

bool same_file_already(const Job& job) {
    struct stat target {};
    // Uses lstat, so a link at the target is never taken for the same file. Size and modification
    // time must match to the nanosecond, which copy_file's futimens makes true for its own copies.
    if (::lstat(job.target.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
    return target.st_size == job.info.st_size && target.st_mtim.tv_sec == job.info.st_mtim.tv_sec &&
           target.st_mtim.tv_nsec == job.info.st_mtim.tv_nsec;
}

// Works in two phases. walk runs on the main thread, creating folders, listing file jobs and
// counting extras. copy_all then copies those jobs on worker threads. The counters the workers
// touch are atomic; extras_ and folders_ are changed only during the walk.
class Copier {
  public:
    explicit Copier(Options options) : options_(std::move(options)) {}

    int run() {
        struct stat source {};
        if (::stat(options_.source.c_str(), &source) != 0) {
            report("ERROR: cannot access the source folder {}: {}", options_.source,
                   error_text(errno));
            return FATAL;
        }
        if (!S_ISDIR(source.st_mode)) {
            report("ERROR: the source {} is not a folder: {}", options_.source,
                   error_text(ENOTDIR));
            return FATAL;
        }
        if (auto error = make_folders(options_.target)) {
            report("ERROR: cannot create the target folder {}: {}", options_.target,
                   error_text(*error));
            return FATAL;
        }
        // Records the target folder's device and inode so that a target lying inside the source is
        // not walked into itself. If stat fails, target_id_ stays all zeros.
        struct stat target {};
        if (::stat(options_.target.c_str(), &target) == 0)
            target_id_ = {target.st_dev, target.st_ino};
        if (!walk(options_.source, options_.target, true)) return FATAL;
        copy_all();
        // For example, 3 copied, 1 extra and none failed gives 1 | 2 = 3.
        int code =
            (copied_ > 0 ? COPIED : 0) | (extras_ > 0 ? EXTRAS : 0) | (failed_ > 0 ? FAILED : 0);
        fmt::print(
            "Dirs: {} created or present, Files: {} copied, {} skipped, {} failed, Extras: {}\n",
            folders_, copied_.load(), skipped_.load(), failed_.load(), extras_);
        return code;
    }

  private:
    // mkdir -p, with an existing non-folder on the way an error.
    static std::optional<int> make_folders(const std::string& path) {
        // Recurses on the parent before creating the path. For "a/b/c" with only "a" present, it
        // creates "a/b" and then "a/b/c". A slash at index 0 ends the recursion.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) return std::nullopt;
            return ENOTDIR;
        }
        auto slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            if (auto error = make_folders(path.substr(0, slash))) return error;
        }
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
        return std::nullopt;
    }

    // Creates the target folders and lists the files to copy; notes extras in the target.
    bool walk(const std::string& source, const std::string& target, bool root) {
        DIR* dir = ::opendir(source.c_str());
        // An unreadable source root is fatal. Any other unreadable folder counts one failure and
        // the walk goes on.
        if (dir == nullptr) {
            report("ERROR: cannot read the folder {}: {}", source, error_text(errno));
            if (root) return false;
            ++failed_;
            return true;
        }
        struct stat self {};
        // visiting_ holds the folders on the current path. Because stat follows links, a link back
        // to an ancestor would otherwise be walked without end.
        if (::fstat(::dirfd(dir), &self) == 0) visiting_.insert({self.st_dev, self.st_ino});
        std::set<std::string> names;
        std::vector<std::pair<std::string, std::string>> folders;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.insert(name);
            std::string from = join(source, name);
            std::string to = join(target, name);
            struct stat info {};
            if (::stat(from.c_str(), &info) != 0) {
                // A link to nothing: the copy fails (and is retried) like any unreadable file.
                struct stat link {};
                ::lstat(from.c_str(), &link);
                jobs_.push_back({from, to, link});
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                std::pair id{info.st_dev, info.st_ino};
                if (id == target_id_ || visiting_.contains(id))
                    continue;  // the target itself, or a loop
                folders.emplace_back(from, to);
            } else if (S_ISREG(info.st_mode)) {
                jobs_.push_back({from, to, info});
            } else {
                report("ERROR: cannot copy {}: not a regular file or folder", from);
                ++failed_;
            }
        }
        ::closedir(dir);
        // Subfolders are walked after closedir, so open directory streams do not pile up with
        // depth.
        for (const auto& [from, to] : folders) {
            struct stat existing {};
            // A file in the target where the source has a folder fails that folder and its whole
            // subtree.
            if (::lstat(to.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
                report("ERROR: cannot create the folder {}: {}", to, error_text(EEXIST));
                ++failed_;
                continue;
            }
            if (::mkdir(to.c_str(), 0777) != 0 && errno != EEXIST) {
                report("ERROR: cannot create the folder {}: {}", to, error_text(errno));
                ++failed_;
                continue;
            }
            ++folders_;
            walk(from, to, false);
        }
        // Removed on the way out, so a folder reached again along another path is not taken for a
        // loop.
        visiting_.erase({self.st_dev, self.st_ino});
        count_extras(target, names);
        return true;
    }

    // Any target entry, file or folder, whose name the source folder lacks is printed as "*EXTRA
    // path" and counted, and it is left in place.
    void count_extras(const std::string& target, const std::set<std::string>& names) {
        DIR* dir = ::opendir(target.c_str());
        if (dir == nullptr) return;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || names.contains(name)) continue;
            fmt::print("*EXTRA {}\n", join(target, name));
            ++extras_;
        }
        ::closedir(dir);
    }

    void copy_all() {
        std::atomic<std::size_t> next{0};
        // Each worker claims the next index by atomic increment, so each job is copied by exactly
        // one thread. A worker stops once the index it claims passes the end of the list.
        auto worker = [&] {
            for (std::size_t i = next++; i < jobs_.size(); i = next++) copy_one(jobs_[i]);
        };
        std::vector<std::thread> threads;
        // Starts one thread per job, up to /MT. With 3 jobs and /MT:8 only 3 threads start; with
        // no jobs one thread starts and stops at once.
        unsigned count =
            std::min<std::size_t>(options_.threads, std::max<std::size_t>(jobs_.size(), 1));
        for (unsigned i = 0; i < count; ++i) threads.emplace_back(worker);
        for (auto& thread : threads) thread.join();
    }

    void copy_one(const Job& job) {
        if (same_file_already(job)) {
            ++skipped_;
            return;
        }
        struct stat target {};
        if (::lstat(job.target.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            report("ERROR: cannot copy {}: the target {} is a folder", job.source, job.target);
            ++failed_;
            return;
        }
        // Makes up to retries + 1 attempts, so /R:2 /W:5 tries three times and waits 10 seconds in
        // all before giving up.
        for (unsigned attempt = 0;; ++attempt) {
            auto error = copy_file(job);
            if (!error) {
                ++copied_;
                return;
            }
            if (attempt >= options_.retries) {
                report("ERROR: cannot copy {} to {}: {}", job.source, job.target,
                       error_text(*error));
                ++failed_;
                return;
            }
            report("ERROR: copying {}: {}. Waiting {} seconds... Retrying...", job.source,
                   error_text(*error), options_.wait_seconds);
            std::this_thread::sleep_for(std::chrono::seconds(options_.wait_seconds));
        }
    }

    Options options_;
    // Filled only by walk. The workers read it without locks, and they start only after it is
    // complete.
    std::vector<Job> jobs_;
    std::set<std::pair<dev_t, ino_t>> visiting_;
    std::pair<dev_t, ino_t> target_id_{};
    std::atomic<std::size_t> copied_{0};
    std::atomic<std::size_t> skipped_{0};
    std::atomic<std::size_t> failed_{0};
    std::size_t extras_ = 0;
    std::size_t folders_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        report("ERROR: invalid parameters. Usage: robocopy SOURCE TARGET /E /MT:n /R:n /W:n");
        return FATAL;
    }
    return Copier(std::move(*options)).run();
}
