// Files and folders on Linux: whole-file reads, private folders and who owns one, and a path's
// own bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/platform.hpp"
#include "linux.platform.error.hpp"

namespace fw::platform {

using posix::system_error;

Result<std::string> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_error(errno);
    FileHandle owner(fd);
    std::string content;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error(errno);
        if (n == 0) return content;
        content.append(buf, static_cast<std::size_t>(n));
    }
}

Result<void> create_private_folder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
    return {};
}

FolderOwner folder_owner(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return FolderOwner::missing;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0)
        return FolderOwner::this_user_alone;
    return FolderOwner::other;
}

std::string native_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_text(std::string_view text) { return std::string(text); }

}  // namespace fw::platform
