/*
 * Parses the page's open-dialog arguments into OpenDialogOptions. It also provides QueuedDialogs,
 * which answers each open from a queue of prepared answers instead of showing a dialog. The parser
 * checks the type of every option that is given and returns the first error it finds.
 * QueuedDialogs guards its answer queue and its record of seen options with one mutex, so pushes,
 * opens and reads may come from different threads.
 */
#include "shell/dialogs.h"

#include <fmt/format.h>

namespace tarnwick::shell {

using nlohmann::ordered_json;

namespace {

std::string bad_option(std::string_view key, std::string_view expected) {
    return fmt::format("invalid dialog option `{}`: expected {}", key, expected);
}

}  // namespace

std::expected<OpenDialogOptions, std::string> parse_open_dialog_args(const ordered_json& args) {
    OpenDialogOptions options;
    // Missing args, args that are not an object, and a missing or null "options" all mean the
    // defaults, not an error.
    if (!args.is_object() || !args.contains("options") || args["options"].is_null()) return options;
    const auto& given = args["options"];
    if (!given.is_object()) return std::unexpected(bad_option("options", "an object"));

    for (auto [key, target] :
         {std::pair{"directory", &options.directory}, std::pair{"multiple", &options.multiple}}) {
        // A null option counts as not given and keeps its default value.
        if (!given.contains(key) || given[key].is_null()) continue;
        if (!given[key].is_boolean()) return std::unexpected(bad_option(key, "true or false"));
        *target = given[key].get<bool>();
    }
    for (auto [key, target] :
         {std::pair{"title", &options.title}, std::pair{"defaultPath", &options.default_path}}) {
        if (!given.contains(key) || given[key].is_null()) continue;
        if (!given[key].is_string()) return std::unexpected(bad_option(key, "a string"));
        *target = given[key].get<std::string>();
    }
    if (given.contains("filters") && !given["filters"].is_null()) {
        const auto& filters = given["filters"];
        if (!filters.is_array()) return std::unexpected(bad_option("filters", "an array"));
        for (const auto& filter : filters) {
            // Each filter must be an object with a string name and an array of extensions. One bad
            // filter fails the whole parse, for example {"name":"Images"} without extensions.
            if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
                !filter.contains("extensions") || !filter["extensions"].is_array()) {
                return std::unexpected(
                    bad_option("filters", "objects with a name and a list of extensions"));
            }
            DialogFilter parsed{filter["name"].get<std::string>(), {}};
            for (const auto& extension : filter["extensions"]) {
                if (!extension.is_string())
                    return std::unexpected(bad_option("filters", "extensions as strings"));
                parsed.extensions.push_back(extension.get<std::string>());
            }
            options.filters.push_back(std::move(parsed));
        }
    }
    return options;
}

void QueuedDialogs::push(ordered_json answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void QueuedDialogs::open(std::string_view, const OpenDialogOptions& options,
                         std::function<void(Answer)> done) {
    // When the queue is empty, the answer stays JSON null, but the options are still recorded.
    ordered_json answer = nullptr;
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(options);
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    // done is called after the lock is released, so a callback that calls push or seen does not
    // block on the same non-recursive mutex.
    done(std::move(answer));
}

std::vector<OpenDialogOptions> QueuedDialogs::seen() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while other opens go on.
    return seen_;
}

}  // namespace tarnwick::shell
