// The shell plugin ("shell"): opens outside links with the system's handler. Its page script,
// once the document is ready, sends every click on a link with target "_blank" to a web, mail or
// telephone address through plugin:shell|open and cancels the click.
//
// Commands:
//   plugin:shell|open  {path*, with}  -> null. `path` must pass open_rule(); `with` names one of
//                      the known openers (allowed_openers()) to use instead of the system's.
//   plugin:shell|execute, spawn, kill, stdin_write: the plugin runs with no configuration, so no
//                      program is allowed and no child exists; each fails with its reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin.hpp"

namespace fw::plugins {

class Shell final : public Plugin {
public:
    std::string_view name() const override { return "shell"; }
    std::string page_script() const override;
    bool on_invoke(std::string_view command, const InvokePtr& invoke) override;

    // The built-in rule for targets: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+".
    static bool open_rule(const std::string& target);
    // The programs `with` may name (bare names, no paths).
    static const std::vector<std::string>& allowed_openers();
};

}  // namespace fw::plugins
