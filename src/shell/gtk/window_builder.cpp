/*
 * Builds one toplevel GtkWindow and its web view from a WindowConfig. It applies the window
 * attributes, fills a user content manager with the bootstrap script and, when present, the probe
 * script, and registers the named script message handler. The view is created over the shared web
 * context, placed in the window and shown, while the window itself stays hidden for the caller to
 * show.
 */
#include "shell/gtk/window_builder.h"

#include <cstdlib>
#include <string_view>

#include "shell/gtk/probe_script.h"

namespace tarnwick::shell::gtk {

namespace {

// Only the app's own pages, and only their top frame, get the scripts (and with them the key).
void add_page_script(WebKitUserContentManager* content, const std::string& source) {
    const char* allowed[] = {"tarnwick://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference, so ours is dropped here.
    webkit_user_script_unref(script);
}

void apply_attributes(GtkWindow* window, const WindowConfig& config) {
    gtk_window_set_title(window, config.title.c_str());
    // The casts truncate: a width of 800.7 becomes 800.
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_focus_on_map(window, config.focus);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    // GTK_WIN_POS_CENTER takes effect when the window is first shown.
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    // An RGBA visual is set only when the screen offers one; app-paintable keeps GTK from painting
    // an opaque background over it.
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(GTK_WIDGET(window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }
}

}  // namespace

BuiltWindow build_window(const WindowConfig& config, WebKitWebContext* context,
                         const std::string& bootstrap_script, const char* message_handler) {
    BuiltWindow built;
    built.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    apply_attributes(built.window, config);

    built.content = webkit_user_content_manager_new();
    add_page_script(built.content, bootstrap_script);
    // The probe is added only when its source is non-empty, and it gets the same URI limits.
    if (auto probe = probe_page_script(); !probe.empty()) add_page_script(built.content, probe);
    webkit_user_content_manager_register_script_message_handler(built.content, message_handler);

    // Both are construct properties, so they are passed to g_object_new. Every window built with
    // the same context shares it.
    built.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", built.content, nullptr));
    // The desktop suite reads the pages' console lines (and with them any page error) from the
    // program's standard output.
    if (const char* console = std::getenv("TARNWICK_CONSOLE_TO_STDOUT");
        console != nullptr && std::string_view(console) == "1")
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(built.view), TRUE);
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        // All four components are zero, so whatever lies behind the page shows through.
        webkit_web_view_set_background_color(built.view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(built.window), GTK_WIDGET(built.view));
    // Only the view is shown here; showing the window is left to the caller.
    gtk_widget_show(GTK_WIDGET(built.view));
    return built;
}

}  // namespace tarnwick::shell::gtk
