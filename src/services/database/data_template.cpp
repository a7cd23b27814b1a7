#include "services/database/data_template.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "text/ascii.h"

namespace tarnwick::services {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::string_view TEMPLATE_PREFIX = "verify-template-";
constexpr std::size_t NAME_DIGITS = 16;
constexpr std::string_view MAKING = ".making-";
constexpr std::string_view DISCARD = ".discard-";
constexpr std::size_t UNIQUE_CHARS = 6;  // what create_unique_private_folder adds
constexpr const char* MANIFEST = "manifest.json";
// A manifest lists a few hundred files; anything far larger is not one of ours.
constexpr std::uintmax_t MANIFEST_LIMIT = 1 << 20;
// Changes whenever what a template holds or how it is checked changes.
constexpr int FORMAT = 1;

// What a data folder holds: its folders, and its files with their sizes, by relative path.
struct Tree {
    std::vector<std::string> folders;
    std::map<std::string, std::uint64_t> files;
    bool operator==(const Tree&) const = default;
};

// Only folders and regular files of this user's: a link, a device or a pipe is never part of a
// template, and never followed.
std::optional<Tree> list_tree(const fs::path& root) {
    Tree tree;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        auto relative = path.lexically_relative(root).generic_string();
        auto status = it->symlink_status(error);
        if (error) return std::nullopt;
        if (fs::is_directory(status) && platform::is_own_folder(path)) {
            tree.folders.push_back(relative);
        } else if (fs::is_regular_file(status) && platform::is_own_regular_file(path)) {
            auto size = fs::file_size(path, error);
            if (error) return std::nullopt;
            tree.files.emplace(relative, size);
        } else {
            return std::nullopt;
        }
    }
    if (error) return std::nullopt;
    std::ranges::sort(tree.folders);
    return tree;
}

json key_json(const TemplateKey& key) {
    return {{"server", key.server.string()},
            {"installer", key.installer.string()},
            {"version", key.version},
            {"options", key.options}};
}

std::string dump(const json& value) {
    return value.dump(1, ' ', false, json::error_handler_t::replace);
}

std::string manifest_text(const TemplateKey& key, const Tree& tree) {
    json files = json::array();
    for (const auto& [path, size] : tree.files) files.push_back({{"path", path}, {"size", size}});
    return dump(
        {{"format", FORMAT}, {"key", key_json(key)}, {"folders", tree.folders}, {"files", files}});
}

std::optional<std::string> read_manifest(const fs::path& path) {
    if (!platform::is_own_regular_file(path)) return std::nullopt;
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error || size > MANIFEST_LIMIT) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) return std::nullopt;
    return text;
}

// The template's data folder tree when the template serves `key` as it was made.
std::optional<Tree> check_template(const fs::path& folder, const TemplateKey& key) {
    if (!platform::is_private_folder(folder) || !platform::is_private_folder(folder / "data"))
        return std::nullopt;
    auto manifest = read_manifest(folder / MANIFEST);
    if (!manifest) return std::nullopt;
    auto tree = list_tree(folder / "data");
    // The manifest is written from the tree the maker listed, so the two texts match exactly.
    if (!tree || *manifest != manifest_text(key, *tree)) return std::nullopt;
    return tree;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Out of the way at once (a rename), then removed: a reader never meets a template half gone
// under the template's own name. A link is removed itself, never what it leads to.
void move_aside(const fs::path& home, const std::string& name) {
    fs::path path = home / name;
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) return;
    if (!fs::is_directory(status)) {
        platform::remove_file_quietly(path);
        return;
    }
    auto aside = platform::create_unique_private_folder(home / (name + std::string(DISCARD)));
    if (!aside) return;
    // A folder renamed over an empty one replaces it; failed or not, the aside folder goes.
    (void)platform::rename_over(path, *aside);
    remove_quietly(*aside);
}

// Holes in place of what was allocated but never written (a redo log is made at its full size):
// the template then costs the disk its data alone.
std::expected<void, std::string> make_sparse(const fs::path& data, const Tree& tree) {
    for (const auto& [relative, size] : tree.files) {
        fs::path file = data / relative;
        fs::path copy = file;
        copy += ".sparse";
        auto copied = platform::clone_file(file, copy);
        if (!copied) return std::unexpected(copied.error());
        auto renamed = platform::rename_over(copy, file);
        if (!renamed) {
            platform::remove_file_quietly(copy);
            return std::unexpected(renamed.error());
        }
    }
    return {};
}

std::expected<bool, TemplateFailure> make_template(const fs::path& home, const TemplateKey& key,
                                                   const TemplateMaker& make) {
    const std::string name = template_folder_name(key);
    auto store_failure = [](const std::string& what) {
        return std::unexpected(TemplateFailure{false, what});
    };
    auto making = platform::create_unique_private_folder(home / (name + std::string(MAKING)));
    if (!making) return store_failure(making.error());
    auto made = make(*making);
    if (!made) {
        remove_quietly(*making);
        return std::unexpected(TemplateFailure{true, made.error()});
    }
    auto tree = list_tree(*making / "data");
    if (!tree) {
        remove_quietly(*making);
        return store_failure("the initialised data folder holds what a template cannot");
    }
    if (auto sparse = make_sparse(*making / "data", *tree); !sparse) {
        remove_quietly(*making);
        return store_failure(sparse.error());
    }
    // Written last: a folder without its manifest is never taken for a template.
    auto manifest = platform::FileHandle::create_new(*making / MANIFEST, 0600);
    std::expected<void, int> written = manifest ? manifest->write_all(manifest_text(key, *tree))
                                                : std::unexpected(manifest.error());
    if (written) written = manifest->sync_and_close();
    if (!written) {
        remove_quietly(*making);
        return store_failure(fmt::format("the template's manifest could not be written: {}",
                                         platform::system_error_text(written.error())));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (platform::rename_over(*making, home / name)) return true;
        // Another maker was first: its template serves as well, and this one goes.
        if (check_template(home / name, key)) {
            remove_quietly(*making);
            return false;
        }
        move_aside(home, name);
    }
    remove_quietly(*making);
    return store_failure("the template could not be put in place");
}

std::expected<void, std::string> copy_tree(const fs::path& from, const Tree& tree,
                                           const fs::path& to) {
    std::error_code error;
    for (const auto& folder : tree.folders) {
        fs::create_directory(to / folder, error);
        if (!error)
            fs::permissions(to / folder, fs::perms::owner_all, fs::perm_options::replace, error);
        if (error) return std::unexpected(error.message());
    }
    for (const auto& [relative, size] : tree.files) {
        auto copied = platform::clone_file(from / relative, to / relative);
        if (!copied) return std::unexpected(copied.error());
    }
    return {};
}

// Two verifications of this process make a missing template once; between processes the rename
// decides.
std::mutex& making_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::expected<fs::path, std::string> template_home() {
    auto home = platform::app_cache_dir(platform::APP_IDENTIFIER);
    if (!home) return std::unexpected(home.error());
    if (auto made = platform::create_private_folders(*home); !made)
        return std::unexpected(made.error());
    if (!platform::is_private_folder(*home))
        return std::unexpected(
            fmt::format("{} is not a folder of this user's alone", home->string()));
    return *home;
}

std::string template_folder_name(const TemplateKey& key) {
    // FNV-1a: the name only tells programs apart; the manifest holds the whole key.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto& part : {key.server.string(), key.installer.string()}) {
        for (unsigned char c : part + '\0') {
            hash ^= c;
            hash *= 0x100000001b3ULL;
        }
    }
    return fmt::format("{}{:016x}", TEMPLATE_PREFIX, hash);
}

std::expected<bool, TemplateFailure> copy_template(const fs::path& home, const TemplateKey& key,
                                                   const TemplateMaker& make,
                                                   const fs::path& data) {
    const fs::path folder = home / template_folder_name(key);
    bool made = false;
    std::optional<Tree> tree;
    {
        std::lock_guard lock(making_mutex());
        tree = check_template(folder, key);
        if (!tree) {
            auto making = make_template(home, key, make);
            if (!making) return std::unexpected(making.error());
            made = *making;
            tree = check_template(folder, key);
            if (!tree)
                return std::unexpected(
                    TemplateFailure{false, "the template changed as soon as it was made"});
        }
    }
    if (auto copied = copy_tree(folder / "data", *tree, data); !copied) {
        // Whatever was copied goes; the caller starts over in the same folder.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(data, ignored))
            remove_quietly(entry.path());
        return std::unexpected(TemplateFailure{false, copied.error()});
    }
    return made;
}

void discard_template(const fs::path& home, const TemplateKey& key) {
    std::lock_guard lock(making_mutex());
    move_aside(home, template_folder_name(key));
}

bool is_half_made_template_name(const std::string& name) {
    std::string_view rest = name;
    if (!rest.starts_with(TEMPLATE_PREFIX)) return false;
    rest.remove_prefix(TEMPLATE_PREFIX.size());
    if (rest.size() < NAME_DIGITS || !text::is_lower_hex(rest.substr(0, NAME_DIGITS))) return false;
    rest.remove_prefix(NAME_DIGITS);
    for (std::string_view kind : {MAKING, DISCARD}) {
        if (rest.starts_with(kind)) {
            rest.remove_prefix(kind.size());
            return rest.size() == UNIQUE_CHARS && text::is_ascii_alnum(rest);
        }
    }
    return false;
}

}  // namespace tarnwick::services
