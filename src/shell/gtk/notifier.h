#pragma once

#include <expected>
#include <string>

namespace tarnwick::shell::gtk {

// Desktop notifications through libnotify (the session's notification daemon).
class Notifier {
  public:
    explicit Notifier(const std::string& app_name);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Callable from any thread; waits for the daemon to take the notification.
    [[nodiscard]] std::expected<void, std::string> notify(const std::string& title,
                                                          const std::string& body);
};

}  // namespace tarnwick::shell::gtk
