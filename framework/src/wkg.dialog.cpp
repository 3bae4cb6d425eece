// The dialog plugin's backend on GTK 3, beside the window system's GTK code (the plugin itself
// holds no GTK).
#include <gtk/gtk.h>

#include "framework/plugins/dialog.hpp"

namespace fw::plugins {

// GTK dialogs. Each is shown without gtk_dialog_run (which would spin a nested loop); its
// "response" answers the call, and a dialog destroyed without one (its parent window went away)
// answers as cancelled.

namespace {

struct Pending {
    std::function<void(GtkDialog*, int response)> done;
    bool answered = false;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    if (!p->answered) {
        p->answered = true;
        p->done(dialog, response);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_forget(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    if (!p->answered) {
        p->answered = true;
        p->done(nullptr, GTK_RESPONSE_DELETE_EVENT);
    }
    delete p;
}

void present(GtkWidget* dialog, void* parent, std::function<void(GtkDialog*, int)> done) {
    if (parent && GTK_IS_WINDOW(parent))
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    auto* p = new Pending{std::move(done)};
    g_object_set_data_full(G_OBJECT(dialog), "parcelo-pending", p, on_forget);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), p);
    gtk_window_present(GTK_WINDOW(dialog));
}

class GtkDialogBackend final : public DialogBackend {
public:
    void show_message(void* parent, const MessageDialog& d,
                      std::function<void(bool)> done) override {
        GtkMessageType type = d.kind == MessageDialog::Kind::warning ? GTK_MESSAGE_WARNING
                              : d.kind == MessageDialog::Kind::error ? GTK_MESSAGE_ERROR
                              : d.cancel_label                       ? GTK_MESSAGE_QUESTION
                                                                     : GTK_MESSAGE_INFO;
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                                   GTK_BUTTONS_NONE, "%s", d.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
        if (d.cancel_label)
            gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        present(dialog, parent, [done = std::move(done)](GtkDialog*, int response) {
            done(response == GTK_RESPONSE_OK);
        });
    }

    void show_file(void* parent, const FileDialog& d,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
        GtkFileChooserAction action = d.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            d.title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
            d.save ? "_Save" : (d.directory ? "_Select" : "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, d.multiple && !d.save);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, d.save);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        apply_default_path(chooser, d);
        for (const FileFilter& f : d.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const std::string& ext : f.extensions)
                gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
        present(dialog, parent, [done = std::move(done)](GtkDialog* dlg, int response) {
            if (!dlg || response != GTK_RESPONSE_ACCEPT) return done(std::nullopt);
            std::vector<std::string> paths;
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
            for (GSList* it = files; it; it = it->next) {
                paths.emplace_back(static_cast<char*>(it->data));
                g_free(it->data);
            }
            g_slist_free(files);
            done(std::move(paths));
        });
    }

private:
    static void apply_default_path(GtkFileChooser* chooser, const FileDialog& d) {
        if (d.default_path.empty()) return;
        bool is_dir = g_file_test(d.default_path.c_str(), G_FILE_TEST_IS_DIR);
        if (is_dir) {
            gtk_file_chooser_set_current_folder(chooser, d.default_path.c_str());
        } else if (d.save) {
            // A file name, possibly with its folder.
            gchar* dir = g_path_get_dirname(d.default_path.c_str());
            gchar* base = g_path_get_basename(d.default_path.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, dir);
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(chooser, d.default_path.c_str());
        }
    }
};

}  // namespace

std::unique_ptr<DialogBackend> make_gtk_dialog_backend() {
    return std::make_unique<GtkDialogBackend>();
}

}  // namespace fw::plugins
