#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"

namespace tarnwick::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "sql", "gz"
};

// The options a page passes to plugin:dialog|open.
struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::vector<DialogFilter> filters;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
};

// Reads {"options": {...}} of plugin:dialog|open; missing options mean the defaults. The error
// is the text for the page.
[[nodiscard]] std::expected<OpenDialogOptions, std::string> parse_open_dialog_args(
    const nlohmann::ordered_json& args);

// The open dialog. `done` is called exactly once, from any thread, with a path text, an array
// of path texts when `multiple`, null when cancelled, or a failure text.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void open(std::string_view window_label, const OpenDialogOptions& options,
                      std::function<void(Answer)> done) = 0;
};

// Answers from a queue that tests fill; an empty queue answers null, as a cancelled dialog does.
class QueuedDialogs final : public Dialogs {
  public:
    void push(nlohmann::ordered_json answer);
    void open(std::string_view window_label, const OpenDialogOptions& options,
              std::function<void(Answer)> done) override;
    // The options of every open call so far, oldest first.
    [[nodiscard]] std::vector<OpenDialogOptions> seen() const;

  private:
    mutable std::mutex mutex_;
    std::deque<nlohmann::ordered_json> answers_;
    std::vector<OpenDialogOptions> seen_;
};

}  // namespace tarnwick::shell
