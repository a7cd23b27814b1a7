#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "host/app.h"

namespace tarnwick::shell::gtk {

// The tray icon as a GtkStatusIcon: reports left-button presses and releases, opens its menu on a
// right click, shows a tooltip. Lives until the program ends.
class StatusTray {
  public:
    // `image` may be null: a themed icon stands in.
    [[nodiscard]] static std::expected<std::unique_ptr<StatusTray>, std::string> create(
        TrayIconSpec spec, GdkPixbuf* image);
    ~StatusTray();
    StatusTray(const StatusTray&) = delete;
    StatusTray& operator=(const StatusTray&) = delete;

    // Main thread only. False when the menu has no item of that id.
    bool set_item_text(std::string_view item_id, const std::string& text);

    struct Parts;

  private:
    explicit StatusTray(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace tarnwick::shell::gtk
