// Shows a folder in the user's file manager. The folder is handed to the opener as one argument
// of its own (no shell, nothing else run): $PARCELO_OPENER when set (tests record the call with
// it), else xdg-open. The opener runs in the background; its exit is collected off the caller's
// thread.
#pragma once

#include <common/result.hpp>
#include <filesystem>

namespace parcelo::api {

common::Result<void> show_folder(const std::filesystem::path& folder);

}  // namespace parcelo::api
