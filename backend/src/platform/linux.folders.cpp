// The Linux side of folders.hpp.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.hpp"

namespace parcelo::platform {

bool make_folder(const std::filesystem::path& path) { return ::mkdir(path.c_str(), 0755) == 0; }

Folder& Folder::operator=(Folder&& o) noexcept {
    if (this != &o) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
}

Folder::~Folder() {
    if (m_fd >= 0) ::close(m_fd);
}

Folder Folder::open(const std::filesystem::path& path) {
    Folder f;
    f.m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return f;
}

bool Folder::sync() { return ::fsync(m_fd) == 0; }

std::optional<std::filesystem::path> account_home() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

}  // namespace parcelo::platform
