// The Linux side of folders.hpp.
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/folders.hpp"

namespace parcelo::platform {

// Makes only the last component; a missing parent fails with ENOENT.
bool make_folder(const std::filesystem::path& path) { return ::mkdir(path.c_str(), 0755) == 0; }

Folder& Folder::operator=(Folder&& o) noexcept {
    if (this != &o) {
        // The old descriptor would leak if it were overwritten. The source is left with -1, so its
        // destructor closes nothing.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(o.m_fd, -1);
        m_path = std::move(o.m_path);
    }
    return *this;
}

Folder::~Folder() {
    if (m_fd >= 0) ::close(m_fd);
}

Folder Folder::open(const std::filesystem::path& path) {
    Folder f;
    // O_DIRECTORY makes this fail with ENOTDIR on anything but a folder. The path stays empty on
    // failure.
    f.m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f.m_fd >= 0) f.m_path = path;
    return f;
}

// Flushing a file does not ensure that its name is on disk; that takes an fsync of the folder.
bool Folder::sync() const { return ::fsync(m_fd) == 0; }

File Folder::create_new(const std::string& name, Access access) const {
    int flags = O_CREAT | O_EXCL | O_CLOEXEC;
    flags |= access == Access::read_write ? O_RDWR
             : access == Access::append   ? O_WRONLY | O_APPEND
                                          : O_WRONLY;
    // Resolved from the open descriptor, so it reaches the same folder even after that was
    // renamed.
    return File(::openat(m_fd, name.c_str(), flags, 0644));
}

File Folder::open_read(const std::string& name) const {
    return File(::openat(m_fd, name.c_str(), O_RDONLY | O_CLOEXEC));
}

bool Folder::has(const std::string& name) const {
    struct stat st {};
    // Flags of 0 follow links, so a dangling link counts as missing, as does any other failure.
    return ::fstatat(m_fd, name.c_str(), &st, 0) == 0;
}

bool Folder::rename_noreplace(const std::string& from, const std::string& to) const {
    return syscall(SYS_renameat2, m_fd, from.c_str(), m_fd, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::optional<std::filesystem::path> account_home() {
    // getpwuid returns storage that a later call may overwrite, so the folder is copied into a
    // path at once. An empty entry counts as none.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

}  // namespace parcelo::platform
