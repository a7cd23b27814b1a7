/*
 * Tests drive application code through FakeShell and then inspect what it recorded. Each window is
 * a FakeWindow that appends "{label} {op}" to the shell's public `log` vector, so window
 * operations and shell calls appear in one ordered list. Before acting, a test sets public fields
 * to pick outcomes: `monitor`, `tray_failure`, `exit_delivers`, `notify_failure`, and each
 * window's `failing`. Only tray texts, notifications and events are appended under a mutex, and
 * `log` pushes take no lock.
 */
#pragma once

// A stand-in for the desktop shell: windows that record their operations into one shared log,
// a primary monitor, the tray and exit requests of the application, and the notifications and
// events it was asked to send.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/app.h"
#include "runtime/runtime.h"

namespace tarnwick::test {

// An operation is logged before its failure check, so a failed operation still appears in the log.
class FakeWindow final : public Window {
  public:
    // The window holds `log` by reference, so the vector must outlive it; FakeShell passes its own
    // `log` member.
    FakeWindow(std::string label, std::vector<std::string>& log)
        : label_(std::move(label)), log_(log) {}

    // Operations named here ("show", "close", ...) fail with "{label} {op} failed".
    std::set<std::string> failing;

    std::string label() const override { return label_; }
    WindowResult show() override { return record("show"); }
    WindowResult hide() override { return record("hide"); }
    WindowResult set_focus() override { return record("focus"); }
    WindowResult unminimize() override { return record("unminimize"); }
    WindowResult maximize() override { return record("maximize"); }
    WindowResult unmaximize() override { return record("unmaximize"); }
    // Sizes are logged with trimmed numbers, so set_size(800.5, 600) records "size 800.5x600", and
    // its failure key is "size".
    WindowResult set_size(double width, double height) override {
        return record("size " + format_number(width) + "x" + format_number(height));
    }
    WindowResult center() override { return record("center"); }
    WindowResult close() override { return record("close"); }

  private:
    // std::to_string prints six decimals: "800.500000" loses its trailing zeros to give "800.5",
    // and "600.000000" becomes "600." and then "600".
    static std::string format_number(double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    }
    WindowResult record(const std::string& op) {
        log_.push_back(label_ + " " + op);
        // Only the first word is matched against `failing`, so every size shares the one key
        // "size".
        std::string name = op.substr(0, op.find(' '));
        if (failing.contains(name)) return std::unexpected(label_ + " " + name + " failed");
        return {};
    }
    std::string label_;
    std::vector<std::string>& log_;
};

// One notification as the application was asked to show it.
struct Notification {
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
};

// One event as the application was asked to send it to the pages.
struct SentEvent {
    std::string event;
    nlohmann::ordered_json payload;
    bool operator==(const SentEvent&) const = default;
};

class FakeShell final : public AppHandle {
  public:
    std::vector<std::string> log;
    // primary_monitor returns this value and logs "monitor"; setting it to nullopt makes the
    // lookup come back empty.
    std::optional<MonitorInfo> monitor = MonitorInfo{1920, 1080, 1.0};
    std::filesystem::path data_dir = "/nonexistent/tarnwick-test";
    std::optional<TrayIconSpec> tray;
    std::optional<std::string> tray_failure;
    // Returned by request_exit after it logs the code.
    bool exit_delivers = true;

    FakeWindow& add_window(const std::string& label) {
        // Assigning through operator[] replaces any window already under this label, destroying
        // the old one.
        auto& slot = windows_[label];
        slot = std::make_unique<FakeWindow>(label, log);
        return *slot;
    }
    // After this, window() answers nullptr for the label.
    void close_for_good(const std::string& label) { windows_.erase(label); }

    runtime::Runtime& runtime() override { return runtime_; }
    AppSettings& settings() override { return settings_; }
    // The map key is std::string with the default comparator, so the view is copied into a string
    // for the lookup.
    Window* window(std::string_view label) override {
        auto found = windows_.find(std::string(label));
        return found == windows_.end() ? nullptr : found->second.get();
    }
    std::optional<MonitorInfo> primary_monitor() override {
        log.push_back("monitor");
        return monitor;
    }
    std::filesystem::path app_data_dir() override { return data_dir; }
    // "tray" is logged first; on failure `tray` keeps its previous value.
    std::expected<void, std::string> add_tray_icon(TrayIconSpec spec) override {
        log.push_back("tray");
        if (tray_failure) return std::unexpected(*tray_failure);
        tray = std::move(spec);
        return {};
    }
    // Every change of a tray item's text, as "{id} {text}".
    std::vector<std::string> tray_texts;
    std::expected<void, std::string> set_tray_item_text(std::string_view item_id,
                                                        const std::string& text) override {
        // The lock serializes appends from concurrent callers; `notify` and `emit` take the same
        // mutex.
        std::lock_guard lock(record_mutex_);
        tray_texts.push_back(std::string(item_id) + " " + text);
        return {};
    }
    bool request_exit(int code) override {
        log.push_back("request_exit " + std::to_string(code));
        return exit_delivers;
    }
    void exit_now(int code) override { log.push_back("exit_now " + std::to_string(code)); }

    // Every notification asked for, shown or not; with `notify_failure` set, showing fails.
    std::vector<Notification> notifications;
    std::optional<std::string> notify_failure;
    std::vector<SentEvent> events;

    std::expected<void, std::string> notify(const std::string& title,
                                            const std::string& body) override {
        std::lock_guard lock(record_mutex_);
        // The request is recorded before the failure check, so failed notifications are still
        // listed.
        notifications.push_back({title, body});
        if (notify_failure) return std::unexpected(*notify_failure);
        return {};
    }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(record_mutex_);
        events.push_back({std::string(event), payload});
    }

  private:
    std::mutex record_mutex_;
    // The runtime is built with a single worker.
    runtime::Runtime runtime_{{.workers = 1}};
    AppSettings settings_;
    // unique_ptr keeps each window at a stable address, so references from add_window and pointers
    // from window() stay valid until the label is erased or replaced.
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace tarnwick::test
