/*
 * Builds a GtkStatusIcon and its popup menu from a TrayIconSpec, and routes their GTK signals back
 * to the spec's callbacks. Everything lives in one heap-allocated Parts whose address is handed to
 * every icon signal, so it must not move while the icon exists; StatusTray holds it through a
 * unique_ptr and cannot be copied. Each menu item gets its own ItemTarget, which points at the
 * Parts and at the item's id and is freed by GLib when the item's handler goes away. Item ids and
 * widgets sit in two vectors at the same index, and set_item_text relies on that.
 */
#include "shell/gtk/status_tray.h"

#include <gtk/gtk.h>

// GtkStatusIcon is deprecated in favour of desktop-specific trays, but it is the one that reports
// the left button and shows a tooltip on XEmbed trays.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tarnwick::shell::gtk {

struct StatusTray::Parts {
    TrayIconSpec spec;
    GtkStatusIcon* icon = nullptr;
    GtkWidget* menu = nullptr;
    // Each id sits behind its own unique_ptr, so its address stays fixed when the vector grows;
    // the ItemTargets hold those addresses.
    std::vector<std::unique_ptr<std::string>> item_ids;
    std::vector<GtkWidget*> item_widgets;  // beside item_ids, owned by the menu
};

namespace {

// X button numbers: 1, 2 and 3 are the left, middle and right buttons. Any other number gives no
// button, and the event is ignored.
std::optional<MouseButton> button_of(guint button) {
    switch (button) {
        case 1:
            return MouseButton::left;
        case 2:
            return MouseButton::middle;
        case 3:
            return MouseButton::right;
        default:
            return std::nullopt;
    }
}

// Connected to both press and release. GTK delivers a double click as two presses followed by a
// GDK_2BUTTON_PRESS, so the single clicks are reported before the double click.
gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* parts = static_cast<StatusTray::Parts*>(data);
    auto button = button_of(event->button);
    if (!button || !parts->spec.on_icon_event) return FALSE;
    TrayIconEvent reported;
    reported.button = *button;
    // Double and triple clicks are both reported as double_click, and their state is left unset.
    if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
        reported.kind = TrayIconEvent::Kind::double_click;
    } else {
        reported.kind = TrayIconEvent::Kind::click;
        reported.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down;
    }
    parts->spec.on_icon_event(reported);
    // Not handled: the right button still opens the menu through popup-menu.
    return FALSE;
}

// Passing gtk_status_icon_position_menu with the icon places the menu next to the tray icon. The
// button and time come from the signal, so GTK can tie the popup to that press.
void on_popup(GtkStatusIcon* icon, guint button, guint activate_time, gpointer data) {
    auto* parts = static_cast<StatusTray::Parts*>(data);
    gtk_menu_popup(GTK_MENU(parts->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, activate_time);
}

// The activate signal comes from a left click. It opens the menu only when the spec asks for that,
// as if button 1 had been pressed at the current event time.
void on_activate_left(GtkStatusIcon* icon, gpointer data) {
    auto* parts = static_cast<StatusTray::Parts*>(data);
    if (parts->spec.menu_on_left_click) on_popup(icon, 1, gtk_get_current_event_time(), data);
}

struct ItemTarget {
    StatusTray::Parts* parts;
    const std::string* id;
};

}  // namespace

std::expected<std::unique_ptr<StatusTray>, std::string> StatusTray::create(TrayIconSpec spec,
                                                                           GdkPixbuf* image) {
    auto parts = std::make_unique<Parts>();
    parts->spec = std::move(spec);
    parts->menu = gtk_menu_new();
    if (parts->menu == nullptr)
        return std::unexpected(std::string("Failed to create the tray menu"));
    // A new menu has a floating reference; sinking it gives the Parts a real one, which the
    // destructor releases.
    g_object_ref_sink(parts->menu);
    for (const auto& item : parts->spec.menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        if (widget == nullptr)
            return std::unexpected("Failed to create the tray menu item " + item.id);
        gtk_widget_set_sensitive(widget, item.enabled);
        parts->item_ids.push_back(std::make_unique<std::string>(item.id));
        parts->item_widgets.push_back(widget);
        // Points at the string inside item_ids rather than at the loop variable, so the id stays
        // valid after create returns.
        auto* target = new ItemTarget{parts.get(), parts->item_ids.back().get()};
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                auto* target = static_cast<ItemTarget*>(data);
                if (target->parts->spec.on_menu_event)
                    target->parts->spec.on_menu_event(*target->id);
            }),
            target, [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); },
            GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), widget);
        gtk_widget_show(widget);
    }

    // Without an image, a themed icon name stands in.
    parts->icon = image != nullptr ? gtk_status_icon_new_from_pixbuf(image)
                                   : gtk_status_icon_new_from_icon_name("application-x-executable");
    if (parts->icon == nullptr)
        return std::unexpected(std::string("Failed to create the tray icon"));
    // The tooltip text also serves as the icon's title.
    gtk_status_icon_set_tooltip_text(parts->icon, parts->spec.tooltip.c_str());
    gtk_status_icon_set_title(parts->icon, parts->spec.tooltip.c_str());
    g_signal_connect(parts->icon, "button-press-event", G_CALLBACK(on_button), parts.get());
    g_signal_connect(parts->icon, "button-release-event", G_CALLBACK(on_button), parts.get());
    g_signal_connect(parts->icon, "popup-menu", G_CALLBACK(on_popup), parts.get());
    g_signal_connect(parts->icon, "activate", G_CALLBACK(on_activate_left), parts.get());
    gtk_status_icon_set_visible(parts->icon, TRUE);
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<StatusTray>(new StatusTray(std::move(parts)));
}

StatusTray::StatusTray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

bool StatusTray::set_item_text(std::string_view item_id, const std::string& text) {
    // Linear search over the parallel vectors; when ids repeat, only the first matching item is
    // renamed.
    for (std::size_t i = 0; i < parts_->item_ids.size(); ++i) {
        if (*parts_->item_ids[i] != item_id) continue;
        gtk_menu_item_set_label(GTK_MENU_ITEM(parts_->item_widgets[i]), text.c_str());
        return true;
    }
    return false;
}

StatusTray::~StatusTray() {
    if (parts_->icon != nullptr) g_object_unref(parts_->icon);
    if (parts_->menu != nullptr) {
        // Destroying the menu removes its items and their handlers, and the unref then drops the
        // reference sunk in create.
        gtk_widget_destroy(parts_->menu);
        g_object_unref(parts_->menu);
    }
}

}  // namespace tarnwick::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
