#include "framework/plugins/dialog.hpp"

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

}  // namespace fw::plugins
