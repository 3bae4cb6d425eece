// The shell's eight commands for the pages. Every window may call them.
#pragma once

#include <string>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "states.hpp"

// Runs the command named by the call and answers it; false for a name that is not ours.
// get_backend_port starts its lookup on the async runtime and answers from there.
bool dispatch_command(const fw::InvokePtr& invoke);

// The answer of read_config: {"appName": "<name>"}, the name JSON-escaped.
std::string read_config_text(const std::optional<std::string>& product_name);
// Appends "[<level>] <message>\n" to frontend.log in the per-run temporary folder; nothing when
// the folder is not known yet. Failures are ignored.
void append_frontend_log(TempDirState& temp_dir, const std::string& level,
                         const std::string& message);
