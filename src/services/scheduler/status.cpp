/*
 * Turns each pass's outcome into what the user sees: report_pass records it in the application's
 * scheduler state, refreshes the tray line and the pages only when the failure text changed, and
 * notifies when the state reports a new kind.
 */
#include "services/scheduler/status.h"

#include <fmt/format.h>

#include <cstdio>

namespace tarnwick::services {

namespace {

// A menu line stays readable; the whole text is in the notification and on the pages.
constexpr std::size_t TRAY_LINE_FAILURE_LENGTH = 90;

std::string shortened(const std::string& text) {
    if (text.size() <= TRAY_LINE_FAILURE_LENGTH) return text;
    std::size_t cut = TRAY_LINE_FAILURE_LENGTH;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

}  // namespace

std::string scheduler_tray_line(const std::string& failure) {
    if (failure.empty()) return "● Scheduler: Running";
    return fmt::format("⚠ Scheduler: {}", shortened(failure));
}

void report_pass(AppHandle& app, const std::expected<void, PassFailure>& outcome) {
    std::string failure = outcome ? std::string() : outcome.error().text;
    std::string kind = outcome ? std::string() : outcome.error().kind;
    auto& state = app.scheduler_state();
    // Taken before record is called, so it compares against the state as it was before this pass.
    bool changed = state.failure() != failure;
    bool new_kind = state.record(kind, failure);
    if (changed) {
        (void)app.set_tray_item_text("status", scheduler_tray_line(failure));
        app.emit(
            "scheduler-status",
            nlohmann::ordered_json{{"failure", failure.empty() ? nlohmann::ordered_json()
                                                               : nlohmann::ordered_json(failure)}});
    }
    // No notification is shown for a failure that says it was already notified.
    if (new_kind && !outcome.error().notified) {
        if (auto shown = app.notify("Scheduler Problem", failure); !shown) {
            fmt::print(stderr, "Scheduler notification failed: {}\n", shown.error());
            std::fflush(stderr);
        }
    }
}

}  // namespace tarnwick::services
