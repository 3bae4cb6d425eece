// The engine's folders behind one seam: made one at a time, flushed to disk once names in them
// changed, and the user's home. Linux: linux.folders.cpp; Windows: windows.folders.cpp. Failures
// leave errno set as in files.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.hpp"

namespace parcelo::platform {

// Makes the folder `path` (mkdir 0755; Windows CreateDirectoryW), whose parent exists: EEXIST
// when something has that name already.
bool make_folder(const std::filesystem::path& path);

// An open folder, closed with the object: names in it are looked up, created and renamed from
// it without walking the folder's path again each time, and flushed to disk.
class Folder {
public:
    Folder() = default;
    Folder(Folder&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)), m_path(std::move(o.m_path)) {}
    Folder& operator=(Folder&& o) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // Linux: open with O_DIRECTORY. Windows: checks that `path` is a folder
    // (GetFileAttributesW); nothing stays open.
    static Folder open(const std::filesystem::path& path);
    bool valid() const { return m_fd >= 0; }
    const std::filesystem::path& path() const { return m_path; }
    // The names made, renamed or removed in the folder on disk (fsync). Windows: nothing to do,
    // since every rename there is written through (rename_noreplace) and NTFS journals names.
    bool sync() const;

    // The calls of files.hpp on a file `name` of this folder (openat, fstatat and renameat2
    // against the folder's descriptor; Windows: by the joined path).
    File create_new(const std::string& name, Access access) const;
    File open_read(const std::string& name) const;
    // Whether `name` exists here, following a link as std::filesystem::exists does.
    bool has(const std::string& name) const;
    bool rename_noreplace(const std::string& from, const std::string& to) const;

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};

// The home folder of the user this process runs as, from the user database (getpwuid; Windows
// the profile folder, FOLDERID_Profile); nothing when it has none.
std::optional<std::filesystem::path> account_home();

}  // namespace parcelo::platform
