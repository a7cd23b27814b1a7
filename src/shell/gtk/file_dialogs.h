#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/dialogs.h"

namespace tarnwick::shell::gtk {

// The open dialog as the desktop's own file chooser (a portal where there is one).
class FileDialogs final : public Dialogs {
  public:
    // `parent_of` answers the GTK window of a label, or null.
    explicit FileDialogs(std::function<GtkWindow*(std::string_view label)> parent_of)
        : parent_of_(std::move(parent_of)) {}

    void open(std::string_view window_label, const OpenDialogOptions& options,
              std::function<void(Answer)> done) override;

  private:
    std::function<GtkWindow*(std::string_view)> parent_of_;
};

}  // namespace tarnwick::shell::gtk
