#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::services {

// What an initialised data folder was made by and with. A template serves a server only when
// every part is the same: the programs where they were found, the server's `--version` answer
// and the initialiser's options (the folders it was given left out).
struct TemplateKey {
    std::filesystem::path server;
    std::filesystem::path installer;
    std::string version;
    std::vector<std::string> options;
    bool operator==(const TemplateKey&) const = default;
};

// Why no template could be used.
struct TemplateFailure {
    // The initialiser itself failed: the server cannot be initialised at all. Otherwise the
    // templates' folder could not be used, and the caller initialises a data folder of its own.
    bool initialiser = false;
    std::string text;
};

// Fills `folder` (a fresh 0700 folder of the caller's) with a data folder `data` and a temporary
// folder `tmp`, the initialiser writing nothing outside `folder`.
using TemplateMaker = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// The per-user folder of the templates, created 0700 when missing: the application's cache
// folder. Refused when it is not a folder of this user's alone (a link, another owner, open to
// others).
[[nodiscard]] std::expected<std::filesystem::path, std::string> template_home();

// The name of the template of the programs in `key`, one per server program:
// "verify-template-" and 16 hexadecimal digits drawn from the programs' paths.
[[nodiscard]] std::string template_folder_name(const TemplateKey& key);

// Copies the data folder of the template of `key` in `home` into `data`, an empty folder of the
// caller's. A template that is missing, not a 0700 folder of this user's (a link included),
// incomplete or changed since it was made (its manifest lists every folder and every file's
// size), or made by and with anything else, is made again first with `make`: in a folder of a
// unique name, renamed into place once complete, so two makers never meet (the second discards
// its own and uses the first's). The answer tells whether this call made it.
[[nodiscard]] std::expected<bool, TemplateFailure> copy_template(const std::filesystem::path& home,
                                                                 const TemplateKey& key,
                                                                 const TemplateMaker& make,
                                                                 const std::filesystem::path& data);

// Takes the template of `key` out of use (a server would not start from its copy): the next
// copy_template makes it again.
void discard_template(const std::filesystem::path& home, const TemplateKey& key);

// Whether `name`, a file name alone, is that of a template being made or being discarded, as
// only this program names them: a template's name, ".making-" or ".discard-", six letters or
// digits. A template itself is not.
[[nodiscard]] bool is_half_made_template_name(const std::string& name);

}  // namespace tarnwick::services
