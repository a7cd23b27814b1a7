/*
 * Shows the desktop's native file chooser for a page's open request. open moves all GTK work to
 * the main thread, builds the chooser from the options and hands a heap PendingDialog to the
 * "response" signal. on_response turns the chosen file names into the JSON answer, releases the
 * chooser and the record, and only then calls done. Each open therefore ends in exactly one done
 * call, once a response arrives.
 */
#include "shell/gtk/file_dialogs.h"

#include <filesystem>

#include "shell/gtk/main_thread.h"

namespace tarnwick::shell::gtk {

namespace {

// Holds the chooser's creation reference and the page's callback from show until the response.
struct PendingDialog {
    GtkFileChooserNative* chooser;
    bool multiple;
    std::function<void(Answer)> done;
};

// Both cases of each letter: the desktop's file names are case-sensitive, the user's backups
// may be named "DUMP.SQL".
std::string pattern_for(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = static_cast<char>(g_ascii_tolower(c));
        char upper = static_cast<char>(g_ascii_toupper(c));
        // Digits and punctuation have no case and are copied as they are.
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    // Stays null for a cancel or for any response other than accept, such as closing the chooser.
    nlohmann::ordered_json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::ordered_json paths = nlohmann::ordered_json::array();
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.push_back(static_cast<const char*>(item->data));
        }
        g_slist_free_full(files, g_free);
        // With multiple set, the answer is the whole array, even an empty one. Otherwise it is the
        // first name, or null if nothing came back.
        if (pending->multiple) {
            answer = paths;
        } else if (!paths.empty()) {
            answer = paths.front();
        }
    }
    // Moved out first so the record and the chooser are gone before done runs; done may open
    // another dialog.
    auto done = std::move(pending->done);
    g_object_unref(pending->chooser);
    delete pending;
    done(std::move(answer));
}

}  // namespace

void FileDialogs::open(std::string_view window_label, const OpenDialogOptions& options,
                       std::function<void(Answer)> done) {
    on_main_thread(
        [this, label = std::string(window_label), options, done = std::move(done)]() mutable {
            GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
            const char* title = options.title ? options.title->c_str()
                                              : (options.directory ? "Choose a folder" : "Open");
            GtkFileChooserNative* chooser =
                gtk_file_chooser_native_new(title, parent_of_(label), action, nullptr, nullptr);
            GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
            gtk_file_chooser_set_select_multiple(as_chooser, options.multiple);
            gtk_file_chooser_set_local_only(as_chooser, TRUE);
            // Filters are applied only when choosing files; a folder choice ignores them.
            if (!options.directory) {
                for (const auto& filter : options.filters) {
                    GtkFileFilter* file_filter = gtk_file_filter_new();
                    gtk_file_filter_set_name(file_filter, filter.name.c_str());
                    for (const auto& extension : filter.extensions) {
                        gtk_file_filter_add_pattern(file_filter, pattern_for(extension).c_str());
                    }
                    gtk_file_chooser_add_filter(as_chooser, file_filter);
                }
            }
            if (options.default_path) {
                std::error_code error;
                // The error_code form answers false instead of throwing for a missing or
                // unreadable path, which is then offered as a file name.
                if (std::filesystem::is_directory(*options.default_path, error)) {
                    gtk_file_chooser_set_current_folder(as_chooser, options.default_path->c_str());
                } else {
                    gtk_file_chooser_set_filename(as_chooser, options.default_path->c_str());
                }
            }
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
            // Freed in on_response, which is the only place that ever deletes it.
            auto* pending = new PendingDialog{chooser, options.multiple, std::move(done)};
            g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        });
}

}  // namespace tarnwick::shell::gtk
