// The user's folders on Linux (XDG base directories).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "framework/platform.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;

// An environment variable that holds an absolute path (XDG ignores relative ones).
std::optional<fs::path> env_dir(const char* name) {
    // Unset, empty and relative values all count as not set, so callers move on to their next
    // choice.
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// HOME comes first; the user database entry for the real uid is the fallback when HOME is
// unusable.
Result<fs::path> home_dir() {
    if (auto h = env_dir("HOME")) return *h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return fs::path(pw->pw_dir);
    return make_error("the home folder is unknown: HOME is not set");
}

// A folder that must belong to the user alone: created 0700 when missing, refused when it is
// owned by someone else or open to others.
Result<fs::path> private_dir(const fs::path& dir) {
    // An existing entry is no error here, because the checks below decide whether it is
    // acceptable.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error("cannot create " + dir.string() + ": " + std::strerror(errno), errno);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path fails the directory test even
    // if it points to a proper folder.
    if (::lstat(dir.c_str(), &st) != 0)
        return make_error("cannot read " + dir.string() + ": " + std::strerror(errno), errno);
    // The mask 077 covers all group and other bits: 0755 leaves 055 and is refused, 0700 leaves 0
    // and passes.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return make_error(dir.string() + " is not a private folder of this user");
    return dir;
}

}  // namespace

Result<fs::path> roaming_data_dir() {
    if (auto d = env_dir("XDG_DATA_HOME")) return *d;
    auto home = home_dir();
    if (!home) return home.error();
    return *home / ".local" / "share";
}

Result<fs::path> local_data_dir() { return roaming_data_dir(); }

Result<fs::path> executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("cannot find the executable: " + ec.message(), ec.value());
    return exe.parent_path();
}

// Folders named by the environment are returned without the ownership check; only the one under
// /tmp goes through private_dir. Its name ends in the uid, as in "user-1000".
Result<fs::path> user_temp_dir() {
    if (auto d = env_dir("TMPDIR")) return *d;
    if (auto d = env_dir("XDG_RUNTIME_DIR")) return *d;
    const char* user = std::getenv("USER");
    std::string name = std::string(user && *user ? user : "user") + "-" + std::to_string(getuid());
    return private_dir(fs::path("/tmp") / name);
}

// Past the first line XDG_RUNTIME_DIR is unusable, so the fallback yields TMPDIR or the private
// folder under /tmp.
Result<fs::path> user_runtime_dir() {
    if (auto d = env_dir("XDG_RUNTIME_DIR")) return *d;
    return user_temp_dir();
}

// The kernel ends each argument with a zero byte, so spaces and newlines inside arguments survive.
// If the file cannot be opened, the list is empty.
std::vector<std::string> command_line() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) out.push_back(arg);
    return out;
}

}  // namespace fw::platform
