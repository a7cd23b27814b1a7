#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "host/app.h"

namespace tarnwick::shell::gtk {

// One window with its web view. Operations may be issued from any thread; each is carried out on
// the main thread, in order. The object outlives its GTK window, so a worker holding it after the
// window was closed for good gets a failure, never a dangling pointer.
class ShellWindow final : public Window {
  public:
    ShellWindow(std::string label, GtkWindow* window, WebKitWebView* view, double width,
                double height);

    std::string label() const override { return label_; }
    WindowResult show() override;
    WindowResult hide() override;
    WindowResult set_focus() override;
    WindowResult unminimize() override;
    WindowResult maximize() override;
    WindowResult unmaximize() override;
    WindowResult set_size(double logical_width, double logical_height) override;
    WindowResult center() override;
    WindowResult close() override;

    // Main thread only. Null once the window is gone.
    [[nodiscard]] GtkWindow* gtk_window() const { return alive_ ? window_ : nullptr; }
    [[nodiscard]] WebKitWebView* web_view() const { return alive_ ? view_ : nullptr; }
    [[nodiscard]] bool alive() const { return alive_; }
    void mark_destroyed() { alive_ = false; }

    // Main thread only: hands one JSON text to the page's receive function, as an argument.
    void deliver(const std::string& text);

  private:
    template <typename Op>
    WindowResult post(Op op);
    void center_now();
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);

    std::string label_;
    GtkWindow* window_;
    WebKitWebView* view_;
    std::atomic<bool> alive_{true};
    // The size last asked for: an unmapped window reports no size of its own yet, and a shown one
    // its old size until the resize has been carried out (main thread only).
    double width_;
    double height_;
    bool resize_pending_ = false;
};

}  // namespace tarnwick::shell::gtk
