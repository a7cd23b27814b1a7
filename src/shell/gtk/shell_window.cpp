#include "shell/gtk/shell_window.h"

#include <fmt/format.h>

#include <cmath>

#include "shell/bridge.h"
#include "shell/gtk/main_thread.h"

namespace tarnwick::shell::gtk {

ShellWindow::ShellWindow(std::string label, GtkWindow* window, WebKitWebView* view, double width,
                         double height)
    : label_(std::move(label)), window_(window), view_(view), width_(width), height_(height) {
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    // The size asked for has arrived; from now on the window's own size is the one to centre.
    if (event->width == static_cast<int>(std::lround(self->width_)) &&
        event->height == static_cast<int>(std::lround(self->height_))) {
        self->resize_pending_ = false;
    }
    return FALSE;
}

template <typename Op>
WindowResult ShellWindow::post(Op op) {
    if (!alive_) return std::unexpected(fmt::format("The window \"{}\" no longer exists", label_));
    on_main_thread([this, op = std::move(op)] {
        if (alive_) op();
    });
    return {};
}

WindowResult ShellWindow::show() {
    return post([this] { gtk_widget_show(GTK_WIDGET(window_)); });
}

WindowResult ShellWindow::hide() {
    return post([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

WindowResult ShellWindow::set_focus() {
    return post([this] {
        gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    });
}

WindowResult ShellWindow::unminimize() {
    return post([this] { gtk_window_deiconify(window_); });
}

WindowResult ShellWindow::maximize() {
    return post([this] { gtk_window_maximize(window_); });
}

WindowResult ShellWindow::unmaximize() {
    return post([this] { gtk_window_unmaximize(window_); });
}

WindowResult ShellWindow::set_size(double logical_width, double logical_height) {
    return post([this, logical_width, logical_height] {
        width_ = logical_width;
        height_ = logical_height;
        resize_pending_ = true;
        // GTK sizes are logical pixels already; the scale factor is applied by GDK.
        gtk_window_resize(window_, static_cast<int>(std::lround(logical_width)),
                          static_cast<int>(std::lround(logical_height)));
    });
}

WindowResult ShellWindow::center() {
    return post([this] { center_now(); });
}

void ShellWindow::center_now() {
    GtkWidget* widget = GTK_WIDGET(window_);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = nullptr;
    GdkWindow* surface = gtk_widget_get_window(widget);
    bool mapped = gtk_widget_get_mapped(widget) && surface != nullptr;
    if (mapped) monitor = gdk_display_get_monitor_at_window(display, surface);
    if (monitor == nullptr) monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // A shown window reports its old size until the resize asked for has been carried out, so
    // right after set_size it is centred with the new size.
    int width = static_cast<int>(std::lround(width_));
    int height = static_cast<int>(std::lround(height_));
    if (mapped && !resize_pending_) gtk_window_get_size(window_, &width, &height);
    gtk_window_move(window_, area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
}

WindowResult ShellWindow::close() {
    // The same path as the close button: delete-event, where the window-event handler may turn
    // it into hiding. gtk_window_close would ignore a window that was never shown (a --minimized
    // start never shows the splash), and that window would then keep the program alive.
    return post([this] {
        GdkEvent* request = gdk_event_new(GDK_DELETE);
        gboolean stopped = FALSE;
        g_signal_emit_by_name(window_, "delete-event", request, &stopped);
        gdk_event_free(request);
        if (!stopped && alive_) gtk_widget_destroy(GTK_WIDGET(window_));
    });
}

void ShellWindow::deliver(const std::string& text) {
    if (!alive_) return;
    // Only the app's own pages have a receive function, and only they may see answers.
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_app_page_uri(uri)) return;
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "text", g_variant_new_take_string(valid));
    // The text travels as the function's argument: it is never part of the script's source.
    webkit_web_view_call_async_javascript_function(
        view_,
        "if (window.__TARNWICK__ && window.__TARNWICK__.receive) "
        "window.__TARNWICK__.receive(text);",
        -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tarnwick::shell::gtk
