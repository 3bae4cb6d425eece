// Whether a file can be created in a folder, asked by creating one. Linux: linux.write_probe.cpp
// (mkstemp, then close and unlink); Windows: windows.write_probe.cpp (CREATE_NEW on a fresh name,
// removed when closed). The engine's file seam (files.hpp) is the natural home of this once both
// exist side by side.
#pragma once

#include <common/result.hpp>
#include <filesystem>
#include <string>

namespace parcelo::platform {

// Creates an empty file of a name no other file has (it begins with `prefix`) in `folder`, and
// removes it again. The error's message is the system's reason, e.g. "Permission denied".
common::Result<void> probe_writable(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace parcelo::platform
