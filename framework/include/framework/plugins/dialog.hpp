// The dialog plugin ("dialog"): native dialogs for the pages, shown on the main thread and answered
// asynchronously (a dialog never blocks the event loop; the page's promise settles when the user
// answers). Its page script replaces window.alert and window.confirm.
//
// Commands and their arguments (keys in camel case, all optional unless marked):
//   plugin:dialog|ask      {message*, title, kind, okLabel, cancelLabel}  -> true | false
//                          buttons "Yes" / "No" unless labelled
//   plugin:dialog|confirm  {message*, title, kind, okLabel, cancelLabel}  -> true | false
//                          buttons "OK" / "Cancel" unless labelled
//   plugin:dialog|message  {message*, title, kind, okLabel}               -> null, once closed
//                          one button, "OK" unless labelled
//   plugin:dialog|open     {options: {directory, multiple, title, defaultPath, filters}}
//                          -> the chosen path, a list of paths when `multiple`, or null when
//                          cancelled; `directory` picks folders only
//   plugin:dialog|save     {options: {title, defaultPath, filters}}       -> a path or null
// `kind` is "info" (the default), "warning" or "error". `title` defaults to the calling window's
// title. `filters` is a list of {name, extensions: ["csv", ...]}. Closing a question without an
// answer (Escape, the window's close button) answers false. A bad argument fails the call with
// "invalid args `<key>` for command `<name>`: ...".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace fw::plugins {

struct MessageDialog {
    enum class Kind { info, warning, error };
    std::string message;
    std::string title;
    Kind kind = Kind::info;
    std::string ok_label;
    std::optional<std::string> cancel_label;  // none: a single button
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialog {
    bool save = false;
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::string default_path;
    std::vector<FileFilter> filters;
};

// What shows the dialogs: GTK here; tests answer with a stand-in. Called on the main thread; each
// call answers exactly once through its callback, later, on the main thread.
class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    // `parent` is the calling window's native handle (may be null). true: the OK button.
    virtual void show_message(void* parent, const MessageDialog& dialog,
                              std::function<void(bool ok)> done) = 0;
    // The chosen paths, or nothing when cancelled.
    virtual void show_file(void* parent, const FileDialog& dialog,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

// GTK 3 dialogs (src/wkg.dialog.cpp, with the window system's GTK code).
std::unique_ptr<DialogBackend> make_gtk_dialog_backend();

class Dialog final : public Plugin {
public:
    Dialog();
    explicit Dialog(std::unique_ptr<DialogBackend> backend);
    ~Dialog() override;

    std::string_view name() const override { return "dialog"; }
    std::string page_script() const override;
    bool on_invoke(std::string_view command, const InvokePtr& invoke) override;

private:
    std::shared_ptr<DialogBackend> m_backend;
};

}  // namespace fw::plugins
