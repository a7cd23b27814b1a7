/*
 * Wraps libnotify. The constructor registers the app name for the process, and the destructor
 * unregisters it. notify shows one notification and turns any failure into text.
 */
#include "shell/gtk/notifier.h"

#include <libnotify/notify.h>

namespace tarnwick::shell::gtk {

Notifier::Notifier(const std::string& app_name) { notify_init(app_name.c_str()); }

Notifier::~Notifier() { notify_uninit(); }

std::expected<void, std::string> Notifier::notify(const std::string& title,
                                                  const std::string& body) {
    // When the constructor's notify_init failed, the error is answered here before any
    // notification is made.
    if (!notify_is_initted())
        return std::unexpected(std::string("Notifications are not initialised"));
    NotifyNotification* notification =
        notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (shown) return {};
    // The message is copied into a string before the GError holding it is freed.
    std::string text = error ? error->message : "The notification could not be shown";
    if (error) g_error_free(error);
    return std::unexpected(text);
}

}  // namespace tarnwick::shell::gtk
