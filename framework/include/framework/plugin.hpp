#pragma once

#include <string>
#include <string_view>

#include "framework/command.hpp"
#include "framework/event.hpp"
#include "framework/result.hpp"

namespace fw {

class AppHandle;

// A plugin joins the builder in registration order. Its commands are "plugin:<name>|<command>".
class Plugin {
public:
    virtual ~Plugin() = default;

    virtual std::string_view name() const = 0;
    // Called while the application is built, in registration order. An error ends the build.
    // The single-instance plugin may end the process here (hand-over, exit code 0).
    virtual Result<void> initialize(AppHandle&) { return {}; }
    // Script put into every page at document start, before the page's own scripts.
    virtual std::string page_script() const { return {}; }
    // A "plugin:<name>|<command>" call that passed the permission check; `command` is the part
    // after "|". Return false when there is no handler ("Command <full name> not found").
    virtual bool on_invoke(std::string_view /*command*/, const InvokePtr&) { return false; }
    virtual void on_run_event(AppHandle&, const RunEvent&) {}
};

}  // namespace fw
