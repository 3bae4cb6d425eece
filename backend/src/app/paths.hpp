// Where the backend keeps its data and how it reads its command line.
#pragma once

#include <common/result.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parcelo::app {

// The application-data folder shared with the shell: $XDG_DATA_HOME/com.parcelo.app, where a
// relative or empty XDG_DATA_HOME is ignored, else ~/.local/share/com.parcelo.app.
common::Result<std::filesystem::path> data_dir();

// The value of -Dapp.port.dir=... among the arguments (the JVM options the shell passes are
// ignored otherwise); the `\\?\` markers removed. The last one wins.
std::optional<std::string> port_dir_argument(const std::vector<std::string>& args);

// Writes port_<pid>.txt and port.txt into `dir` (created when missing), each first under a
// temporary name and then renamed, so a reader never sees a half-written file.
common::Result<void> write_port_files(const std::filesystem::path& dir, int port, long pid);

}  // namespace parcelo::app
