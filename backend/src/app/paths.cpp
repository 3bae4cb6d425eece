#include "app/paths.hpp"

#include <cerrno>
#include <common/long_path.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/platform.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace parcelo::app {
namespace {

common::Result<void> write_atomically(const std::filesystem::path& file, const std::string& text) {
    std::string tmp = file.string() + ".tmp-" + std::to_string(fw::platform::current_pid());
    auto out = platform::File::create_or_truncate(tmp);
    if (!out.valid())
        return common::make_error("cannot write the port file " + tmp + ": " +
                                  std::strerror(errno));
    bool ok = out.write_all(text);
    int err = errno;
    ok = out.close() && ok;
    if (!ok || !platform::rename_replacing(tmp, file)) {
        if (ok) err = errno;
        platform::remove_file(tmp);
        return common::make_error("cannot write the port file " + file.string() + ": " +
                                  std::strerror(err));
    }
    return {};
}

}  // namespace

common::Result<std::filesystem::path> data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "com.parcelo.app";
    const char* home = std::getenv("HOME");
    std::string base = home && *home ? home : "";
    if (base.empty()) {
        if (auto account = platform::account_home()) base = account->string();
    }
    if (base.empty()) return common::make_error("neither XDG_DATA_HOME nor HOME names a folder");
    return std::filesystem::path(base) / ".local" / "share" / "com.parcelo.app";
}

std::optional<std::string> port_dir_argument(const std::vector<std::string>& args) {
    const std::string option = "-Dapp.port.dir=";
    std::optional<std::string> found;
    for (const auto& a : args) {
        if (a.rfind(option, 0) == 0)
            found = common::remove_long_path_markers(a.substr(option.size()));
    }
    return found;
}

common::Result<void> write_port_files(const std::filesystem::path& dir, int port, long pid) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return common::make_error("cannot create the port folder " + dir.string() + ": " +
                                  ec.message());
    std::string text = std::to_string(port);
    // Both files hold just the port number without a line end: port 40123 and process 77 give
    // port_77.txt and port.txt, each with "40123". If the first fails, port.txt is left as it was.
    auto pid_file = write_atomically(dir / ("port_" + std::to_string(pid) + ".txt"), text);
    if (!pid_file) return pid_file;
    return write_atomically(dir / "port.txt", text);
}

}  // namespace parcelo::app
