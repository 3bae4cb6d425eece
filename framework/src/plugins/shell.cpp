#include "framework/plugins/shell.hpp"

#include <algorithm>
#include <string_view>

#include "framework/app.hpp"
#include "framework/page_scripts.hpp"
#include "framework/platform.hpp"

namespace fw::plugins {

std::string Shell::page_script() const { return std::string(fw::page_script("shell")); }

bool Shell::open_rule(const std::string& target) {
    // The built-in rule "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" written out: one of the
    // schemes, a word character, then one more character that is not a line break (what "." of
    // the rule's ECMAScript syntax matches).
    auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (!target.starts_with(scheme) || target.size() < scheme.size() + 2) continue;
        char first = target[scheme.size()], next = target[scheme.size() + 1];
        if (word(first) && next != '\n' && next != '\r') return true;
    }
    return false;
}

const std::vector<std::string>& Shell::allowed_openers() {
    // `with` comes from the page: only a known opener may be named, never a path or another
    // program, so a page cannot make the shell run a program of its choosing.
    static const std::vector<std::string> names = {"xdg-open", "gio",          "gnome-open",
                                                   "kde-open", "wslview",      "firefox",
                                                   "chromium", "google-chrome"};
    return names;
}

namespace {

void open(const InvokePtr& invoke) {
    auto path = invoke->string_arg("path");
    if (!path) return invoke->reject(path.error().message);
    std::string with;
    if (auto w = invoke->optional_arg("with")) {
        if (!w->is_string())
            return invoke->reject("invalid args `with` for command `" + invoke->name() +
                                  "`: expected a string");
        with = w->get<std::string>();
        const auto& known = Shell::allowed_openers();
        if (std::find(known.begin(), known.end(), with) == known.end())
            return invoke->reject("shell open: unknown program `" + with + "` in `with`");
    }
    if (!Shell::open_rule(path.value()))
        return invoke->reject("shell open: the target `" + path.value() +
                              "` is not allowed: it must begin with mailto:, tel:, http:// or "
                              "https:// followed by a word character");
    auto r = platform::open_with_system(path.value(), with);
    if (!r) return invoke->reject("shell open: " + r.error().message);
    invoke->resolve();
}

}  // namespace

bool Shell::on_invoke(std::string_view command, const InvokePtr& invoke) {
    if (command == "open") {
        open(invoke);
    } else if (command == "execute" || command == "spawn") {
        invoke->reject("shell " + std::string(command) +
                       ": no program is allowed, the shell plugin has no configured programs");
    } else if (command == "kill" || command == "stdin_write") {
        invoke->reject("shell " + std::string(command) +
                       ": no such child process, the shell plugin starts none");
    } else {
        return false;
    }
    return true;
}

}  // namespace fw::plugins
