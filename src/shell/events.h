#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarnwick::shell {

// {"kind":"event","event":NAME,"payload":VALUE}: the text a page's receive function parses.
[[nodiscard]] std::string event_text(std::string_view event, const nlohmann::ordered_json& payload);

// Delivers events to every registered page. Sinks are called on the emitting thread, outside the
// hub's lock: a sink that must run on another thread (a web view's) carries the text over itself.
class EventHub {
  public:
    using Sink = std::function<void(const std::string& text)>;

    // Registers a sink for the pages of window `label`; answers an id for remove_sink.
    std::uint64_t add_sink(std::string label, Sink sink);
    void remove_sink(std::uint64_t id);

    // Sends event_text(event, payload) to every sink. Callable from any thread.
    void emit(std::string_view event, const nlohmann::ordered_json& payload);

    // A fresh listener id for plugin:event|listen (the page keeps its handlers itself).
    std::uint64_t next_listener_id();

  private:
    struct Entry {
        std::string label;
        Sink sink;
    };
    std::mutex mutex_;
    std::map<std::uint64_t, Entry> sinks_;
    std::uint64_t next_sink_id_ = 1;
    std::uint64_t next_listener_id_ = 1;
};

}  // namespace tarnwick::shell
