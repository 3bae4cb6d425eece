/*
 * Opens paths, links or the folder holding an item through the platform's opener when the page
 * asks for it. on_invoke checks the arguments of its three commands, passes the target to
 * open_path and answers the call from the result before it returns.
 */
#include "framework/plugins/opener.hpp"

#include <algorithm>
#include <filesystem>

#include "framework/app.hpp"
#include "framework/page_scripts.hpp"
#include "framework/platform.hpp"
#include "framework/plugins/shell.hpp"

namespace fw::plugins {

std::string Opener::page_script() const {
    return m_open_links ? std::string(fw::page_script("opener")) : std::string();
}

Result<void> Opener::open_path(const std::string& path, const std::string& with) {
    return platform::open_with_system(path, with);
}

namespace {

// `with`, when given, must name a known opener (a page chooses it).
Result<std::string> with_arg(const Invoke& invoke) {
    auto w = invoke.optional_arg("with");
    if (!w) return std::string();
    if (!w->is_string())
        return make_error("invalid args `with` for command `" + invoke.name() +
                          "`: expected a string");
    std::string name = w->get<std::string>();
    const auto& known = Shell::allowed_openers();
    if (std::find(known.begin(), known.end(), name) == known.end())
        return make_error("opener: unknown program `" + name + "` in `with`");
    return name;
}

// Schemes are matched in lower case only and need something after them: "tel:1" passes, a bare
// "tel:" does not.
bool is_link(const std::string& url) {
    for (std::string_view p : {"http://", "https://", "mailto:", "tel:"})
        if (url.size() > p.size() && url.compare(0, p.size(), p) == 0) return true;
    return false;
}

void answer(const InvokePtr& invoke, const Result<void>& r) {
    if (r) return invoke->resolve();
    invoke->reject("opener: " + r.error().message);
}

}  // namespace

// Returns true for a rejected call too, since a rejection is also an answer; false is kept for
// commands not handled here.
bool Opener::on_invoke(std::string_view command, const InvokePtr& invoke) {
    if (command != "open_path" && command != "open_url" && command != "reveal_item_in_dir")
        return false;
    bool url = command == "open_url";
    auto target = invoke->string_arg(url ? "url" : "path");
    if (!target) {
        invoke->reject(target.error().message);
        return true;
    }
    // Opens the containing folder: "/a/b.txt" opens "/a", while a bare "b.txt" has no parent and
    // is passed on itself. The with argument is not read for this command.
    if (command == "reveal_item_in_dir") {
        std::filesystem::path p(target.value());
        answer(invoke, open_path(p.has_parent_path() ? p.parent_path().string() : p.string()));
        return true;
    }
    auto with = with_arg(*invoke);
    if (!with) {
        invoke->reject(with.error().message);
        return true;
    }
    if (url && !is_link(target.value())) {
        invoke->reject("opener: `" + target.value() + "` is not a web, mail or telephone address");
        return true;
    }
    answer(invoke, open_path(target.value(), with.value()));
    return true;
}

}  // namespace fw::plugins
