/*
 * Builds the single JSON text that pages parse for an event and fans it out to every registered
 * sink. The sink map, its id counter and the listener id counter share one mutex, while each emit
 * serialises its payload once, before taking the lock.
 */
#include "shell/events.h"

#include <vector>

namespace tarnwick::shell {

using nlohmann::ordered_json;

std::string event_text(std::string_view event, const ordered_json& payload) {
    ordered_json text{{"kind", "event"}, {"event", event}, {"payload", payload}};
    // Indent -1 gives compact one-line text, and the replace handler substitutes invalid UTF-8 in
    // strings instead of throwing.
    return text.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::uint64_t EventHub::add_sink(std::string label, Sink sink) {
    std::lock_guard lock(mutex_);
    auto id = next_sink_id_++;
    sinks_.emplace(id, Entry{std::move(label), std::move(sink)});
    return id;
}

void EventHub::remove_sink(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    sinks_.erase(id);
}

void EventHub::emit(std::string_view event, const ordered_json& payload) {
    auto text = event_text(event, payload);
    std::vector<Sink> targets;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called after it is released: a sink that called add_sink or
        // remove_sink would otherwise block forever on this non-recursive mutex.
        for (const auto& [id, entry] : sinks_) targets.push_back(entry.sink);
    }
    for (const auto& sink : targets) sink(text);
}

std::uint64_t EventHub::next_listener_id() {
    std::lock_guard lock(mutex_);
    return next_listener_id_++;
}

}  // namespace tarnwick::shell
