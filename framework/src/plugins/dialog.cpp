/*
 * Turns the page's ask, confirm, message, open and save calls into native dialogs and answers each
 * call when its dialog closes. on_invoke recognises the command and moves the rest to the main
 * thread, where the arguments are parsed into a MessageDialog or FileDialog and given to the
 * backend with a callback that resolves the call. A bad argument rejects the call before a dialog
 * is built. In the GTK backend, present() ties a Pending record to each dialog, which makes the
 * callback run once whether the user responds or the dialog is destroyed.
 */
#include "framework/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/page_scripts.hpp"
#include "framework/window.hpp"

namespace fw::plugins {
namespace {

using nlohmann::json;

Error arg_error(const Invoke& invoke, std::string_view key, std::string_view what) {
    return make_error("invalid args `" + std::string(key) + "` for command `" + invoke.name() +
                      "`: " + std::string(what));
}

// An optional text argument of `from` (the arguments or their `options`).
Result<std::string> optional_text(const Invoke& invoke, const json& from, const char* key,
                                  std::string fallback) {
    // A missing key and an explicit null both give the fallback, while an empty string counts as a
    // given value and is returned as it is.
    auto it = from.find(key);
    if (it == from.end() || it->is_null()) return fallback;
    if (!it->is_string()) return arg_error(invoke, key, "expected a string");
    return it->get<std::string>();
}

Result<bool> optional_flag(const Invoke& invoke, const json& from, const char* key) {
    auto it = from.find(key);
    if (it == from.end() || it->is_null()) return false;
    if (!it->is_boolean()) return arg_error(invoke, key, "expected a boolean");
    return it->get<bool>();
}

std::string window_title(const Invoke& invoke) {
    if (auto w = invoke.window()) return w->title();
    return {};
}

void* parent_of(const Invoke& invoke) {
    auto w = invoke.window();
    return w ? w->native_handle() : nullptr;
}

enum class Question { ask, confirm, message };

// The first bad argument ends the parse with its error. The cancel label is set only for ask and
// confirm, and the backend relies on that: an unset label means a single button and no question
// icon. Without labels in the arguments, ask gets Yes and No, confirm gets OK and Cancel, and
// message just OK.
Result<MessageDialog> parse_message(const Invoke& invoke, Question q) {
    MessageDialog d;
    auto message = invoke.string_arg("message");
    if (!message) return message.error();
    d.message = std::move(message.value());
    const json& args = invoke.args();
    auto title = optional_text(invoke, args, "title", window_title(invoke));
    if (!title) return title.error();
    d.title = std::move(title.value());
    auto kind = optional_text(invoke, args, "kind", "info");
    if (!kind) return kind.error();
    if (kind.value() == "info") {
        d.kind = MessageDialog::Kind::info;
    } else if (kind.value() == "warning") {
        d.kind = MessageDialog::Kind::warning;
    } else if (kind.value() == "error") {
        d.kind = MessageDialog::Kind::error;
    } else {
        return arg_error(invoke, "kind", "expected \"info\", \"warning\" or \"error\"");
    }
    auto ok = optional_text(invoke, args, "okLabel", q == Question::ask ? "Yes" : "OK");
    if (!ok) return ok.error();
    d.ok_label = std::move(ok.value());
    if (q != Question::message) {
        auto cancel =
            optional_text(invoke, args, "cancelLabel", q == Question::ask ? "No" : "Cancel");
        if (!cancel) return cancel.error();
        d.cancel_label = std::move(cancel.value());
    }
    return d;
}

// A missing or null list gives no filters. One malformed entry fails the whole call, so a dialog
// is not shown with only part of its filters.
Result<std::vector<FileFilter>> parse_filters(const Invoke& invoke, const json& options) {
    std::vector<FileFilter> out;
    auto it = options.find("filters");
    if (it == options.end() || it->is_null()) return out;
    auto bad = [&] {
        return arg_error(invoke, "filters", "expected a list of {name, extensions}");
    };
    if (!it->is_array()) return bad();
    for (const json& f : *it) {
        if (!f.is_object() || !f.value("name", json()).is_string() ||
            !f.value("extensions", json()).is_array())
            return bad();
        FileFilter filter{f["name"].get<std::string>(), {}};
        for (const json& e : f["extensions"]) {
            if (!e.is_string()) return bad();
            filter.extensions.push_back(e.get<std::string>());
        }
        out.push_back(std::move(filter));
    }
    return out;
}

Result<FileDialog> parse_file(const Invoke& invoke, bool save) {
    // The options sit under `options`; a call that gives them at the top level is read the same.
    const json& args = invoke.args();
    const json* options = &args;
    if (auto it = args.find("options"); it != args.end() && !it->is_null()) {
        if (!it->is_object()) return arg_error(invoke, "options", "expected an object");
        options = &*it;
    }
    FileDialog d;
    d.save = save;
    auto title = optional_text(invoke, *options, "title", window_title(invoke));
    if (!title) return title.error();
    d.title = std::move(title.value());
    auto path = optional_text(invoke, *options, "defaultPath", "");
    if (!path) return path.error();
    d.default_path = std::move(path.value());
    // directory and multiple are read for open only; for save they are not even checked and keep
    // the values FileDialog starts with.
    if (!save) {
        auto directory = optional_flag(invoke, *options, "directory");
        if (!directory) return directory.error();
        auto multiple = optional_flag(invoke, *options, "multiple");
        if (!multiple) return multiple.error();
        d.directory = directory.value();
        d.multiple = multiple.value();
    }
    auto filters = parse_filters(invoke, *options);
    if (!filters) return filters.error();
    d.filters = std::move(filters.value());
    return d;
}

}  // namespace

Dialog::Dialog() : Dialog(make_gtk_dialog_backend()) {}
Dialog::Dialog(std::unique_ptr<DialogBackend> backend) : m_backend(std::move(backend)) {}
Dialog::~Dialog() = default;

std::string Dialog::page_script() const { return std::string(fw::page_script("dialog")); }

// Returns true once the command is recognised, even though the answer comes later; false means the
// command is not one of these five and the call is left unanswered.
bool Dialog::on_invoke(std::string_view command, const InvokePtr& invoke) {
    std::optional<Question> question;
    if (command == "ask") question = Question::ask;
    if (command == "confirm") question = Question::confirm;
    if (command == "message") question = Question::message;
    bool file = command == "open" || command == "save";
    if (!question && !file) return false;

    // Dialogs belong to the main thread; the call is answered from the dialog's response.
    std::shared_ptr<DialogBackend> backend = m_backend;
    // The lambda holds its own share of the backend and of the call, so both stay alive even if
    // this Dialog goes before the main thread gets to it. command is a view whose text may not
    // last that long, so the choice is captured as question and save instead.
    invoke->app().run_on_main([backend, invoke, question, save = command == "save"] {
        if (question) {
            auto d = parse_message(*invoke, *question);
            if (!d) return invoke->reject(d.error().message);
            Question q = *question;
            // A message has nothing to decide and resolves to null however it was closed; ask and
            // confirm resolve to the boolean the backend reports.
            backend->show_message(parent_of(*invoke), d.value(), [invoke, q](bool ok) {
                invoke->resolve(q == Question::message ? json(nullptr) : json(ok));
            });
            return;
        }
        auto d = parse_file(*invoke, save);
        if (!d) return invoke->reject(d.error().message);
        bool many = d.value().multiple;
        backend->show_file(parent_of(*invoke), d.value(),
                           [invoke, many](std::optional<std::vector<std::string>> paths) {
                               // Cancelling resolves to null rather than rejecting. Otherwise the
                               // shape follows the request: with multiple set, even one file comes
                               // as a list such as ["/a.txt"], and without it as the plain string
                               // "/a.txt".
                               if (!paths || paths->empty()) return invoke->resolve(nullptr);
                               invoke->resolve(many ? json(*paths) : json(paths->front()));
                           });
    });
    return true;
}

// ---------------------------------------------------------------------------------------------
// GTK dialogs. Each is shown without gtk_dialog_run (which would spin a nested loop); its
// "response" answers the call, and a dialog destroyed without one (its parent window went away)
// answers as cancelled.

namespace {

// One per shown dialog, owned by the dialog object and freed in on_forget. The answered flag keeps
// done from running a second time, since on_forget also runs after an ordinary response.
struct Pending {
    std::function<void(GtkDialog*, int response)> done;
    bool answered = false;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    if (!p->answered) {
        // Set before the call so that nothing done() triggers on this dialog can answer again.
        // done() must run before the destroy below because show_file reads the selected names from
        // the living dialog.
        p->answered = true;
        p->done(dialog, response);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// GObject calls this when it drops the attached data as the dialog goes away. The widget is no
// longer usable, so done gets a null dialog, and a callback that needs the dialog must check for
// that.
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
    // From here the dialog owns p. The signal handler gets the same raw pointer, which stays valid
    // because the data lives as long as the dialog that emits the signal.
    g_object_set_data_full(G_OBJECT(dialog), "parcelo-pending", p, on_forget);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), p);
    gtk_window_present(GTK_WINDOW(dialog));
}

class GtkDialogBackend final : public DialogBackend {
public:
    void show_message(void* parent, const MessageDialog& d,
                      std::function<void(bool)> done) override {
        // An explicit warning or error wins over the question icon. With kind info, an ask has a
        // cancel label and shows as a question, while a message has none and shows as information.
        GtkMessageType type = d.kind == MessageDialog::Kind::warning ? GTK_MESSAGE_WARNING
                              : d.kind == MessageDialog::Kind::error ? GTK_MESSAGE_ERROR
                              : d.cancel_label                       ? GTK_MESSAGE_QUESTION
                                                                     : GTK_MESSAGE_INFO;
        // The text goes through "%s" because this parameter is a printf format: a message such as
        // "100% done" would otherwise be read as containing a conversion.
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
            // Extensions are expected without the dot: "png" becomes the pattern "*.png".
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
    // Tries the path as a folder first. For a save, "/home/u/report.txt" otherwise splits into the
    // folder "/home/u" and the suggested name "report.txt"; if that folder does not exist, the
    // name is still suggested. For an open, the path selects the file itself.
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
