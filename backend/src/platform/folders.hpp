// The engine's folders behind one seam: made one at a time, flushed to disk once names in them
// changed, and the user's home. Linux: linux.folders.cpp; Windows: windows.folders.cpp. Failures
// leave errno set as in files.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

namespace parcelo::platform {

// Makes the folder `path` (mkdir 0755; Windows CreateDirectoryW), whose parent exists: EEXIST
// when something has that name already.
bool make_folder(const std::filesystem::path& path);

// An open folder, closed with the object, for flushing the names in it to disk.
class Folder {
public:
    Folder() = default;
    Folder(Folder&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    Folder& operator=(Folder&& o) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // Linux: open with O_DIRECTORY. Windows: checks that `path` is a folder
    // (GetFileAttributesW); nothing stays open.
    static Folder open(const std::filesystem::path& path);
    bool valid() const { return m_fd >= 0; }
    // The names made, renamed or removed in the folder on disk (fsync). Windows: nothing to do,
    // since every rename there is written through (rename_noreplace) and NTFS journals names.
    bool sync();

private:
    int m_fd = -1;
};

// The home folder of the user this process runs as, from the user database (getpwuid; Windows
// the profile folder, FOLDERID_Profile); nothing when it has none.
std::optional<std::filesystem::path> account_home();

}  // namespace parcelo::platform
